#pragma once
// The locus guide the program carries: one or more whole-gene sequences per
// locus, under names that end in "|{locus}". The caller maps queries onto it
// to learn their locus; assembly extraction maps it onto contigs.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "loxtyper/base/result.hpp"

namespace loxtyper::carried {

struct GuideRecord {
    std::string name;   // e.g. HLA00037_A_03-01-01-01_3502_bp|HLA-A
    std::string locus;  // the text after the first "|"
    std::string sequence;
};

// The locus of a guide record name: its second "|"-separated field; empty
// when the name has none.
std::string_view guide_locus(std::string_view name);

// Parses guide FASTA text. A record name without "|" is an error naming it.
Result<std::vector<GuideRecord>> parse_guide(std::string_view fasta_text);
// The carried guide, decompressed and parsed, in file order.
Result<std::vector<GuideRecord>> carried_guide_records();

}  // namespace loxtyper::carried
