#pragma once
// The verdict on one query against one allele (AlleleMatch): which features
// of the allele the alignment covers, which differences fall where, and the
// ordering that ranks candidate alleles (best first).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "loxtyper/align/aligners.hpp"
#include "loxtyper/align/variant.hpp"
#include "loxtyper/reference/imgt_structs.hpp"

namespace loxtyper::align {

// A position on the allele with the feature it falls strictly inside, if any.
using MatchBound = std::pair<std::int32_t, std::optional<FeatureLabel>>;

struct AlleleMatch {
    std::string allele_id;
    reference::StarAllele star_name;
    // Genomic match: allele sequence length; exon match: number of exons compared.
    std::int32_t length = 0;
    // Each with its feature, in ascending position order.
    std::vector<Variant> variants;
    MatchBound tstart;                       // 0-based alignment start on the allele
    MatchBound tend;                         // exclusive alignment end on the allele
    std::vector<FeatureLabel> covered_feat;  // in the allele's feature order
    std::vector<FeatureLabel> uncov_feat;
    // Genomic match: the hit's edit distance; exon match: summed exon scores.
    std::int32_t nm = 0;
    // Set only by read-based consensus.
    std::optional<float> err_rate;
    // Exon differences that change the protein (or whose effect is unknown);
    // set only when calls rank by protein, and then compared right after the
    // exon differences.
    std::optional<std::int32_t> nonsynonymous;

    bool operator==(const AlleleMatch&) const = default;
};

// Derived measures; computed on demand.
std::int32_t exon_diffs(const AlleleMatch& m);         // variants in exons
std::int32_t n_ex_cov(const AlleleMatch& m);           // covered exons
std::int32_t n_noncode_perfect(const AlleleMatch& m);  // covered introns without variants
std::uint32_t noncode_editdist(const AlleleMatch& m);  // summed sizes of intron/UTR variants
// Variants per feature label, in label order (variants without a feature are left out).
std::vector<std::pair<FeatureLabel, std::uint32_t>> var_counts(const AlleleMatch& m);

// The ranking: <0 when a is better, 0 when equal, >0 when b is better. Fewer
// exon differences, then (when both carry the count) fewer non-synonymous
// ones, then more covered exons, more perfect introns, smaller
// non-coding edit distance, longer alignment span.
int compare(const AlleleMatch& a, const AlleleMatch& b);
inline bool match_less(const AlleleMatch& a, const AlleleMatch& b) { return compare(a, b) < 0; }
// Stable: equal matches keep their input order.
void sort_matches(std::vector<AlleleMatch>& matches);

// Scores the first (primary) hit of a query against an allele's genomic
// sequence, giving each difference the feature that holds it. None when there
// is no hit or the hit carries no base-level alignment or no cs string.
// `spans` in ascending start order. (Takes views: vectors, moved or not,
// convert without a copy.)
std::optional<AlleleMatch> score_allele_alignment(std::string_view allele_id, std::string_view allele_name,
                                                  std::span<const AlignHit> hits,
                                                  std::span<const reference::FeatureSpan> spans);

// How many name fields a call shows: all four when nm is 0, an intron is
// perfect and the match is unique; three when no difference lies in an exon;
// else none (the locus alone).
std::size_t call_fields(const AlleleMatch& m, bool unique);
// The name after '*' with call_fields fields. E.g. "02:01:01" or "HLA-A".
std::string star_match(const AlleleMatch& m, bool unique);
// Whether the match covers an intron or a UTR.
bool covers_noncoding(const AlleleMatch& m);

// The JSON object of one match (keys in report order). "reads" is null and
// "coverage" 1 when no read list is given.
nlohmann::ordered_json to_json(const AlleleMatch& m, bool unique,
                               std::optional<std::vector<std::string>> reads = std::nullopt);

// The multi-line block of debug logs.
std::string display(const AlleleMatch& m);

}  // namespace loxtyper::align
