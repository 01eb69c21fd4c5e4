#pragma once
// The calls of a call-reads JSON report as tests check them: per locus, each
// call's name, first best allele and the names of the reads it was made
// from, and the reasons given for loci without a call.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace loxtyper::test {

struct ReadCall {
    std::string name;                // "HLA-A_0"
    std::string allele;              // first best match, full name
    std::vector<std::string> reads;  // read names, as reported
};

struct ReadReport {
    std::map<std::string, std::vector<ReadCall>> calls;  // by locus
    std::map<std::string, std::string> uncalled;         // locus -> reason
};

ReadReport read_report(const std::filesystem::path& json_file);

// The rows of a headered tab-separated table (loxtyper_calls.tsv), each
// keyed by column name.
using TableRow = std::map<std::string, std::string>;
std::vector<TableRow> read_table(const std::filesystem::path& file);

// "HLA-A*01:01:01:01" -> "HLA-A*01:01:01".
std::string three_fields(const std::string& allele);

}  // namespace loxtyper::test
