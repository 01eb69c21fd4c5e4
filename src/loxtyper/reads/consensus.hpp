#pragma once
// Read-based calling, from the typed reads of one locus to its calls:
//   - ReadCdnaCollection::update, filter_candidates: the reads vote for the
//     alleles of their best matches; the alleles with >= 5 % of the weight
//     are the candidates (sorted by identifier).
//   - minor_cluster_test: merges a second cluster too small or too unlikely
//     to be a real haplotype into the first (binomial CDF at p = 1/2).
//   - MatchConsensus, consensus_calls: the reads of each cluster merged per
//     candidate into one consensus AlleleMatch, one HlaType per cluster named
//     "{locus}_{label}".
// The clustering itself (labels per read) lives in reads/cluster.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "loxtyper/align/scoring.hpp"
#include "loxtyper/base/result.hpp"
#include "loxtyper/reads/read_votes.hpp"
#include "loxtyper/typing/hlatype.hpp"
#include "loxtyper/typing/match_ranking.hpp"

namespace loxtyper::reads {

// Per candidate (candidate order), per kept read (kept-read order): the read's
// match against that candidate, if it aligned. Every row has one entry per read.
using AlignmentMatrix = std::vector<std::vector<std::optional<align::AlleleMatch>>>;

// One cluster label (0 or 1) per kept read, in kept-read order.
using ClusterLabels = std::vector<std::uint32_t>;

// Summed read weights per allele. Ordered maps keep every later step
// (candidate order, ties between equal weights) independent of hashing.
struct ReadCdnaCollection {
    std::string locus;
    std::map<std::string, float> read_weights;
    float total_weight = 0.0F;

    explicit ReadCdnaCollection(std::string locus_name) : locus(std::move(locus_name)) {}

    // Each best match of the read adds e^-k (k = its variants in exons) to
    // its allele; the total grows once, by the weight of the last best match.
    // Error "Read {name} has no call" when the result has no best match.
    // Float sums depend on the order of updates: feed the reads in a fixed
    // order (for instance reservoir order) when runs must be reproducible.
    Status update(const typing::HlaType& read_result);

    // Adds one read's votes (read_vote): each allele its weight, the total
    // the weight of the last. Error "Read {name} has no call" without votes.
    Status add_votes(std::string_view read_name, std::span<const AlleleVote> votes);

    // The allele's summed weight; 0 for an allele no read voted for.
    float weight(const std::string& allele_id) const;
};

// Alleles holding at least 5 % of the total weight, in ascending byte order.
std::vector<std::string> filter_candidates(const ReadCdnaCollection& collection);

// The tail the minor-cluster test uses, tested on its own.
namespace detail {

// P(X <= k) for X ~ Binomial(n, 1/2); 1 when k >= n.
double binomial_cdf_half(std::uint64_t n, std::uint64_t k);

}  // namespace detail

struct MinorClusterTest {
    std::uint64_t minor = 0;  // reads in the smaller cluster
    double frequency = 0.0;   // minor / n
    double cdf = 1.0;         // P(X <= minor), X ~ Binomial(n, 1/2)
    bool removed = false;     // the minor cluster was merged into cluster 0
};

// Sets every label to 0 (and logs "Removing cluster with ...") when the
// smaller cluster's frequency is below `maf` or its CDF below `min_cdf`;
// otherwise logs "Cluster MAF: ..." and leaves the labels alone. The CDF
// test, whether the split is likely under 50:50, removes true haplotypes of
// 15-20 % at any depth above about 20 reads: call-reads applies it only when
// asked (min_cdf 0 turns it off).
MinorClusterTest minor_cluster_test(ClusterLabels& labels, double maf, double min_cdf);

// What a minor cluster must show to stand as a haplotype of its own.
struct MinorSupport {
    std::size_t min_reads = 2;  // reads on the minor cluster's side of a difference
    double min_share = 0.05;    // the same as a share of the locus's reads
};

// The second test of a minor cluster: what read errors, chimeras or a
// paralog give is a small cluster whose reads differ from the other
// cluster's allele by no more than errors. The clusters must disagree, each
// by majority of its covering reads, on an exon difference of `row`'s
// matches (one per kept read, against one allele), the minor cluster's side
// of it held by at least max(min_reads, min_share of the reads). Otherwise
// every label becomes 0 (debug "Removing cluster with {} reads: no exon
// difference from the other cluster"). True when the clusters stay apart; a
// single cluster is left alone.
bool distinct_minor_cluster(ClusterLabels& labels, const std::vector<std::optional<align::AlleleMatch>>& row,
                            const MinorSupport& support);

// The reads of one cluster against one candidate allele, merged.
struct MatchConsensus {
    reference::StarAllele star_name;
    // position -> difference -> reads showing it
    std::map<std::uint64_t, std::map<align::Variant, std::uint32_t>> variant_counts;
    std::set<align::FeatureLabel> covered;  // by any read
    std::string allele_id;
    std::vector<std::pair<std::int32_t, std::int32_t>> read_spans;
    std::int64_t nm_sum = 0;  // over the reads
    std::int32_t length = 0;
    align::MatchBound start;
    align::MatchBound end;

    // Takes identity, length and bounds from `first` without counting it.
    explicit MatchConsensus(const align::AlleleMatch& first);

    // Counts one read's match. A match of another allele is an internal
    // fault ("ERROR: consensus of one allele fed a match of another: ...").
    Status add(const align::AlleleMatch& m);

    // The differences more than half of the covering reads show (and at least
    // 3 of them, or all where fewer cover), with the
    // homopolymer rule for split insertion/deletion lengths; err_rate is the
    // reads' summed edit distance over their summed span. An insertion or
    // deletion without bases is an internal fault.
    Result<align::AlleleMatch> consensus() const;
};

// Partitions the kept reads by label and makes one call per cluster (label
// order): its consensus matches against every candidate, best first, named
// "{locus}_{label}", with the cluster's read names. A cluster whose reads
// match no candidate makes no call (warning). Each call is logged ("Called:
// ..."). `labels` and `read_names` have one entry per kept read, every matrix
// row as well (an internal fault otherwise, returned as its error). The
// consensus matches are ranked by `ranking` (rank_matches, with `db` for the
// protein changes).
Result<std::vector<typing::HlaType>> consensus_calls(std::string_view locus, const std::vector<std::string>& read_names,
                                                     const ClusterLabels& labels, const AlignmentMatrix& matrix,
                                                     typing::MatchRanking ranking = typing::MatchRanking::Exon,
                                                     const reference::ReferenceDB* db = nullptr);

// Two-sided exact binomial test of a split of n reads against an even one:
// the probability of a minor cluster of k reads or fewer on either side,
// min(1, 2 P(X <= min(k, n - k))) for X ~ Binomial(n, 1/2); 1 for n = 0.
double even_split_p(std::uint64_t n, std::uint64_t k);

}  // namespace loxtyper::reads
