#pragma once
// Splitting the kept reads of one locus into two haplotype clusters, by one
// of two models:
//   - svt: svt_labels (or, step by step, choose_cluster_reference,
//     SvtCluster::add_read / insert, SvtCluster::cluster_reads): the reads'
//     differences against one reference allele as a read-by-position matrix,
//     its rank-2 reconstruction (SVD) grouped by k-means;
//   - rankchoice: RankChoice::create, run_election, election_labels: an
//     instant-runoff election among the candidates in which each read ranks
//     them by how well it matches.
// Both give one label (0 or 1) per kept read; the labels go on to
// minor_cluster_test and consensus_calls (reads/consensus).
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "loxtyper/align/scoring.hpp"
#include "loxtyper/base/result.hpp"
#include "loxtyper/reads/consensus.hpp"
#include "loxtyper/reads/kmeans.hpp"

namespace loxtyper::reads {

// ---- svt ----------------------------------------------------------------------

struct SvtCluster {
    // position -> difference -> reads showing it (a read once per insert)
    std::map<std::uint64_t, std::map<align::Variant, std::vector<std::size_t>>> positions;
    // per added read, in read-index order: its match's (tstart, tend) positions
    std::vector<std::pair<std::int64_t, std::int64_t>> read_spans;

    void insert(std::size_t read_index, const align::Variant& variant);

    // Inserts the read's differences against the cluster reference, deletions
    // and insertions of several bases split into one-base atoms, and records
    // its span. Reads must be added in index order 0, 1, ...
    void add_read(std::size_t read_index, const align::AlleleMatch& match);

    // Rows: reads in index order; columns: the positions where a second
    // allele (a difference or the reference) holds more than 5 % of the
    // reads, ascending, then a constant column of 1.0.
    Eigen::MatrixXd variant_matrix() const;

    // One label per added read; all 0 (info "No Variants to cluster") when no
    // position separates the reads. Errors come from k-means.
    Result<ClusterLabels> cluster_reads(std::uint64_t seed) const;

    // Each added read in the plane of the variant matrix's two leading
    // singular vectors (its row of U·Σ, first two columns): the picture of
    // what k-means split. Empty when no position separates the reads.
    std::vector<std::pair<double, double>> read_plane() const;
};

// The most weighted candidate that is not exon-only and that every kept read
// aligned to; none when no candidate qualifies.
std::optional<std::size_t> choose_cluster_reference(const std::vector<std::string>& candidates,
                                                    const ReadCdnaCollection& collection,
                                                    const std::set<std::string>& partial_alleles,
                                                    const AlignmentMatrix& matrix);

// The whole svt model for one locus: reference choice, reads added in order,
// clustering with `seed`. An empty list when there is no cluster reference
// (the locus then makes no call). An error is fatal for the run.
Result<ClusterLabels> svt_labels(const std::vector<std::string>& candidates, const ReadCdnaCollection& collection,
                                 const std::set<std::string>& partial_alleles, const AlignmentMatrix& matrix,
                                 std::uint64_t seed);

// svt_labels with the reads' places in the clustering's plane
// (SvtCluster::read_plane), for the report page.
struct SvtSplit {
    ClusterLabels labels;
    std::vector<std::pair<double, double>> plane;
};
Result<SvtSplit> svt_split(const std::vector<std::string>& candidates, const ReadCdnaCollection& collection,
                           const std::set<std::string>& partial_alleles, const AlignmentMatrix& matrix,
                           std::uint64_t seed);

// ---- rank-choice election -------------------------------------------------

struct RankChoice {
    std::vector<std::string> candidates;
    std::vector<bool> active;
    // per read: every candidate index once, most preferred first
    std::vector<std::vector<std::size_t>> ballots;

    // One ballot per read. Preference: a candidate the read aligned to, then
    // fewer exonic mismatches, fewer non-coding mismatches, the better
    // AlleleMatch; index order on ties. The matrix must have one row per
    // candidate and n_reads >= 1 entries per row (an internal fault otherwise,
    // returned as its error).
    static Result<RankChoice> create(std::vector<std::string> candidates, const AlignmentMatrix& matrix,
                                     std::size_t n_reads);

    // Eliminates the candidate with the fewest first preferences (the highest
    // index among ties) until at most two remain active.
    void run_election();

    // Indices of the active candidates, ascending.
    std::vector<std::size_t> finalists() const;
};

// Labels from the finalists: with two (w0 < w1 by index), 1 for a read that
// ranks w1 above w0, else 0; with one, all 0. Error "Too many winners!" when
// there is no finalist (an election without candidates). Logs nothing: the
// caller reports the finalists and the error.
Result<ClusterLabels> election_labels(const RankChoice& election);

}  // namespace loxtyper::reads
