#pragma once
// The typing result of one query sequence (HlaType) and the exon-level tables
// it carries; the best matches, the locus of the call and the record ordering
// every report relies on.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/align/scoring.hpp"

namespace loxtyper::utils {

// One row of the exon score table: one exon of one allele against the query.
struct ExonScore {
    std::string locus;
    std::uint32_t exon = 0;
    bool is_partial = false;
    std::string id;
    std::optional<std::int32_t> score;  // none when the exon did not align

    bool operator==(const ExonScore&) const = default;
};

// One row of the candidate table: an allele with the smallest summed exon score.
struct CdnaCandidate {
    std::string id;
    bool all_null = false;
    std::int32_t sum_score = 0;
    std::uint32_t exon_count = 0;
    std::vector<std::uint32_t> exons;  // ascending
    std::string locus;
    std::string allele;

    bool operator==(const CdnaCandidate&) const = default;
};

struct CdnaResult {
    std::vector<ExonScore> exon_scores;  // sorted by id, then exon
    std::optional<std::vector<CdnaCandidate>> best;

    bool operator==(const CdnaResult&) const = default;
};

// Ranked genomic matches, best first.
struct MatchResult {
    std::optional<std::vector<AlleleMatch>> matches;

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
std::optional<std::vector<const AlleleMatch*>> get_best(const HlaType& t);
// The locus of the first best match, or "Unknown".
std::string get_locus(const HlaType& t);
// Locus ascending; within a locus, records with matches first, then best
// allele names descending, then query names descending.
int compare(const HlaType& a, const HlaType& b);
// Stable sort by compare.
void sort_hla_types(std::vector<HlaType>& types);
// "Rec: {name:<45}{call:<35} ex:{exon} ncode:{noncode} cov:{coverage}"
std::string display(const HlaType& t);

}  // namespace loxtyper::utils
