#pragma once
// The typing result of one query sequence (HlaType), which carries its exon
// matching's tables; the best matches, the locus of the call and the record
// ordering every report relies on.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "loxtyper/align/scoring.hpp"
#include "loxtyper/typing/exon_matching.hpp"

namespace loxtyper::typing {

// Ranked genomic matches, best first.
struct MatchResult {
    std::optional<std::vector<align::AlleleMatch>> matches;

    bool operator==(const MatchResult&) const = default;
};

struct HlaType {
    std::optional<CdnaResult> cdna;
    std::optional<MatchResult> matches;
    // The loci found with the guide (sorted) and whether the query lies on the
    // guide's reverse strand.
    std::optional<std::pair<std::vector<std::string>, bool>> loci;
    std::string name;
    std::size_t length = 0;  // before any reverse complement
    std::optional<std::vector<std::string>> reads;
    std::optional<std::string> error;
    bool cdna_only = false;

    bool operator==(const HlaType&) const = default;
};

// Every match tied with the first under the match ordering, in list order;
// none (with a debug line) when there is no match.
std::optional<std::vector<const align::AlleleMatch*>> get_best(const HlaType& t);
// The locus of the first best match, or "Unknown".
std::string get_locus(const HlaType& t);
// Locus ascending; within a locus, records with matches first, then best
// allele names descending, then query names descending.
int compare(const HlaType& a, const HlaType& b);
// Stable sort by compare.
void sort_hla_types(std::vector<HlaType>& types);
// "Rec: {name:<45}{call:<35} ex:{exon} ncode:{noncode} cov:{coverage}"
std::string display(const HlaType& t);

}  // namespace loxtyper::typing
