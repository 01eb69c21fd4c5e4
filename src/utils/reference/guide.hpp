#pragma once
// The locus guide the program carries: one or more whole-gene sequences per
// locus, under names that end in "|{locus}". The caller maps queries onto it
// to learn their locus; assembly extraction maps it onto contigs.
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/base/result.hpp"

namespace loxtyper::utils {

struct GuideRecord {
    std::string name;      // e.g. HLA00037_A_03-01-01-01_3502_bp|HLA-A
    std::string locus;     // the text after the first "|"
    std::string sequence;
};

// The locus of a guide record name: its second "|"-separated field; empty
// when the name has none.
std::string_view guide_locus(std::string_view name);

// Parses guide FASTA text. A record name without "|" is an error naming it.
Result<std::vector<GuideRecord>> parse_guide(std::string_view fasta_text);
// The carried guide, decompressed and parsed, in file order.
Result<std::vector<GuideRecord>> carried_guide_records();

struct ExtractGuide {
    std::string region_chrom = "chr6";
    // (locus, sequence) of every guide record, in file order.
    std::vector<std::pair<std::string, std::string>> guide_records;
    std::set<std::string> valid_loci;
    std::uint64_t region_start = 29885573;
    std::uint64_t region_end = 33131113;
    // The loci to extract; the driver narrows it to the user's choice.
    std::set<std::string> target_loci;
    std::uint32_t min_mapq = 0;
};

// The guide of assembly extraction over the carried resource, with every
// valid locus as a target. Logs "Building extraction guide" at debug level.
Result<ExtractGuide> build_extract_guide(std::uint32_t min_mapq);

// "Extraction Guide\nchr6:29885573-33131113\n-------------------\nvalid Loci:\n\n"
// followed by the valid loci in byte order, one per line.
std::string display(const ExtractGuide& guide);

}  // namespace loxtyper::utils
