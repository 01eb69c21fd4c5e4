#pragma once
// One sample's typing results as a two-haplotype genotype per locus, and its
// three report files: the genotype table, the per-sequence summary table and
// the JSON document with the detailed matches.
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "loxtyper/base/result.hpp"
#include "loxtyper/typing/call_table.hpp"
#include "loxtyper/typing/hlatype.hpp"

namespace loxtyper::typing {

struct SampleHlaGenotype {
    std::string sample;
    std::vector<HlaType> hap1_calls;  // sorted by the HlaType ordering
    std::vector<HlaType> hap2_calls;  // sorted by the HlaType ordering
    // Loci asked for that have no call, with the reason (call-reads: no
    // reads, none spanning, only paralog reads, gene absent, ...). Each gets
    // a "NoCall/NoCall" row after the called loci, an empty pair in the
    // document's calls and its reason under "uncalled_loci"; without any,
    // the files are as they always were.
    std::map<std::string, std::string> uncalled;
    // Loci called from reads that span the locus only in part, because too
    // few reads spanned it ("partial_read_loci" in the JSON document, when any).
    std::vector<std::string> partial_read_loci;

    // Unphased, the first call of a locus goes to haplotype 2 and every later
    // one to haplotype 1. Phased, a call whose name key (the name without its
    // last two "_" fields) already sits in a haplotype follows it there.
    static SampleHlaGenotype from_vec_hla(std::string sample, std::vector<HlaType> calls, bool phased);
    // The lists as given (already sorted by the caller).
    static SampleHlaGenotype from_haplotypes(std::string sample, std::vector<HlaType> hap1, std::vector<HlaType> hap2);
};

// "ctg7_A_2" -> "ctg7", "a_b" -> "a", "a" -> "a".
std::string_view name_key(std::string_view name);

// "loxtyper 0.3.0;{release}": the two-line version text on one line, naming
// the release of the reference tables the calls were made with.
std::string version_line(std::string_view release);

struct ReportPage;

struct ReportOptions {
    std::size_t max_matches = 0;  // best matches per sequence in the JSON document
    std::string_view release;     // ReferenceDB::release of the tables used
    // The tables used, for G and P groups and exon layouts; none leaves those
    // parts of the calls table and the JSON document empty.
    const reference::ReferenceDB* db = nullptr;
    CallSource source = CallSource::Record;
    // With a page, the report page prefix.html joins the set.
    const ReportPage* page = nullptr;
};

// Writes prefix.tsv (genotype table), loxtyper_summary.tsv and
// loxtyper_calls.tsv beside it and prefix.json (and, asked for, the report
// page prefix.html), replacing the previous files together, once all are
// complete, or not at all. The three first files keep the form scripts read;
// the calls table and the JSON keys after "hla_calls" carry groups, GL
// Strings and exon differences.
Status report_results(const SampleHlaGenotype& genotype, const std::filesystem::path& prefix,
                      const ReportOptions& options);

// report_results without tables: the calls table and the JSON document name
// no groups and no codons.
Status report_results(const SampleHlaGenotype& genotype, const std::filesystem::path& prefix, std::size_t max_matches,
                      std::string_view release);

// Walks two haplotypes, each sorted by locus, in locus order: calls of the
// same locus are visited as a pair, a call alone at its locus with none
// beside it. Stops at the first failure.
template <class Visit>
Status pair_by_locus(const std::vector<HlaType>& hap1, const std::vector<HlaType>& hap2, Visit&& visit) {
    std::size_t i = 0, j = 0;
    while (i < hap1.size() || j < hap2.size()) {
        Status s;
        if (i < hap1.size() && j < hap2.size()) {
            const std::string l1 = get_locus(hap1[i]);
            const std::string l2 = get_locus(hap2[j]);
            if (l1 < l2) {
                s = visit(&hap1[i++], nullptr);
            } else if (l1 > l2) {
                s = visit(nullptr, &hap2[j++]);
            } else {
                s = visit(&hap1[i++], &hap2[j++]);
            }
        } else if (i < hap1.size()) {
            s = visit(&hap1[i++], nullptr);
        } else {
            s = visit(nullptr, &hap2[j++]);
        }
        if (!s) return s;
    }
    return {};
}

// The report's number forms, exposed for tests.
// A percentage in single precision: five decimals, then its first five characters.
std::string format_percent(float value);
// A field of the tab-separated tables: quoted (inner quotes doubled) only when
// it holds a tab, a double quote, a carriage return or a line feed.
std::string tsv_field(std::string_view field);

}  // namespace loxtyper::typing
