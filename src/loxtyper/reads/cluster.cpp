/*
 * Splits the reads of one locus into two groups by either of two independent routes, both reading
 * the same candidate-by-read table of matches. The first picks one candidate as a common
 * reference, files each read's differences by position, turns them into a signed matrix, and runs
 * k-means on its rank-2 reconstruction. The second turns each read's matches into a ranking of
 * candidates, removes candidates round by round, and labels reads by which of two survivors they
 * rank higher. Reads are known by index throughout, so spans, matrix rows, ballots and labels must
 * all keep the same read order.
 */
#include "loxtyper/reads/cluster.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <sstream>

#include "loxtyper/base/log.hpp"
#include "loxtyper/base/log_targets.hpp"

namespace loxtyper::reads {
namespace {

// A position enters the matrix only when its second allele holds more than
// this share of the reads there: low enough for a haplotype of 10 % of the
// reads (the split of an uneven library) to show.
constexpr float kMinorAlleleShare = 0.05F;
// Singletons are read errors once there are this many reads.
constexpr std::size_t kSingletonReads = 3;

// Bits 32..47 of an insertion atom's position hold its index in the
// insertion, so atoms after the first sit beyond every read span.
constexpr std::uint64_t kAtomShift = 32;
constexpr std::uint64_t kAtomMask = std::uint64_t{0xFFFF} << kAtomShift;

// Indels of one base are the common read error: they count half.
double allele_weight(const align::Variant& v) { return align::is_indel(v) && v.kind.bases.size() == 1 ? 0.5 : 1.0; }

// One contender at a position together with its supporting reads. It holds copies, so the
// reference can join the list and the whole be sorted by support while the position map stays
// untouched.
struct Allele {
    align::Variant variant;
    std::vector<std::size_t> reads;
};

}  // namespace

// ---- svt ----------------------------------------------------------------------

void SvtCluster::insert(std::size_t read_index, const align::Variant& variant) {
    // Reads showing an equal difference share one list. This leaves read_spans alone, so a read
    // index filed here needs its span recorded before variant_matrix runs, which sizes its rows by
    // the spans.
    positions[variant.pos][variant].push_back(read_index);
}

// Files the differences first and the span last. The span's place in read_spans is the read's
// index, so a skipped or reordered read would shift the rows of those after it.
void SvtCluster::add_read(std::size_t read_index, const align::AlleleMatch& match) {
    const bool tracing = log::enabled(log::Level::Trace);
    if (tracing) log::trace(kClusterTarget, "Adding read index {} {} to svt", read_index, display(match));
    for (const align::Variant& v : match.variants) {
        if (!align::is_indel(v) || v.kind.bases.size() < 2) {
            insert(read_index, v);
            continue;
        }
        if (tracing) log::trace(kClusterTarget, "atomizing {} from {}", v.kind.bases, debug_string(v));
        // One-base atoms let reads with overlapping but unequal indels agree on the bases they
        // share. A deletion of ACG at 100 becomes A at 100, C at 101 and G at 102.
        for (std::size_t k = 0; k < v.kind.bases.size(); ++k) {
            align::Variant atom = v;
            if (v.kind.kind == align::VarKind::Deletion) {
                atom.kind = align::VarType::deletion(std::string(1, v.kind.bases[k]));
                atom.pos = v.pos + k;
            } else {
                atom.kind = align::VarType::insertion(std::string(1, v.kind.bases[k]));
                // Inserted bases have no reference positions of their own, so the index goes into
                // the high bits. The base with k = 3 at position 100 is filed at 3 * 2^32 + 100 =
                // 12884901988, while k = 0 stays at 100.
                atom.pos = (v.pos & ~kAtomMask) | ((std::uint64_t{k} << kAtomShift) & kAtomMask);
            }
            insert(read_index, atom);
        }
    }
    read_spans.emplace_back(match.tstart.first, match.tend.first);
}

// Weighs the contenders at each position and gives the two best supported one signed column; a
// position without a strong enough second adds none. The result has one column more than there are
// such positions.
Eigen::MatrixXd SvtCluster::variant_matrix() const {
    const std::size_t n_reads = read_spans.size();
    std::vector<Eigen::VectorXd> columns;
    std::vector<bool> listed(n_reads, false);
    for (const auto& [pos, variants] : positions) {
        std::vector<Allele> alleles;
        std::fill(listed.begin(), listed.end(), false);
        for (const auto& [v, reads] : variants) {
            // A skipped singleton also leaves its read unlisted, so that read can still count for
            // the reference below. With only two reads singletons stay, as they are all there is
            // to split on.
            if (n_reads >= kSingletonReads && reads.size() == 1) continue;
            alleles.push_back({v, reads});
            for (std::size_t r : reads) listed[r] = true;
        }
        // The reference pseudo-allele: the reads spanning p that show no
        // informative difference there.
        Allele ref{align::Variant{pos, align::VarType::refcall(1), std::nullopt}, {}};
        const auto p = static_cast<std::int64_t>(pos);
        for (std::size_t r = 0; r < n_reads; ++r) {
            // Both ends are exclusive: a span of (0, 100) supports the reference at 1 to 99. Later
            // insertion atoms lie past every span and get no reference reads, so they form a
            // column only when two different bases compete there.
            if (!listed[r] && read_spans[r].first < p && p < read_spans[r].second) ref.reads.push_back(r);
        }
        alleles.push_back(std::move(ref));
        // Stability settles the signs on ties: the reference was added last, so a difference with
        // equally many reads comes first and takes the positive side.
        std::stable_sort(alleles.begin(), alleles.end(),
                         [](const Allele& a, const Allele& b) { return a.reads.size() > b.reads.size(); });
        // Only the reference is left when every difference here was a singleton.
        if (alleles.size() < 2) continue;
        std::size_t total = 0;
        for (const Allele& a : alleles) total += a.reads.size();
        // The share is taken of the reads counted here, not of all reads, and must exceed the
        // limit: 2 of 40 is dropped, 2 of 39 passes.
        if (!(static_cast<float>(alleles[1].reads.size()) / static_cast<float>(total) > kMinorAlleleShare)) continue;

        // Reads that support neither of the two leading alleles, or do not span the position, keep
        // 0 and pull to neither side.
        Eigen::VectorXd col = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(n_reads));
        const double w_first = allele_weight(alleles[0].variant);
        const double w_second = allele_weight(alleles[1].variant);
        for (std::size_t r : alleles[0].reads) col(static_cast<Eigen::Index>(r)) = w_first;
        // Opposite signs push the two groups apart: a leading mismatch gives 1.0 and a one-base
        // deletion in second place -0.5. A read listed under both ends up with the second value.
        for (std::size_t r : alleles[1].reads) col(static_cast<Eigen::Index>(r)) = -w_second;
        columns.push_back(std::move(col));
    }
    // The extra column means a matrix without informative positions still has one column, which is
    // why callers test for fewer than two.
    Eigen::MatrixXd m(static_cast<Eigen::Index>(n_reads), static_cast<Eigen::Index>(columns.size() + 1));
    for (std::size_t c = 0; c < columns.size(); ++c) m.col(static_cast<Eigen::Index>(c)) = columns[c];
    m.col(m.cols() - 1).setOnes();
    return m;
}

Result<ClusterLabels> SvtCluster::cluster_reads(std::uint64_t seed) const {
    const Eigen::MatrixXd m = variant_matrix();
    // With no reads added this returns an empty list, which is how a locus without a cluster
    // reference ends up without labels.
    if (m.cols() < 2) {
        log::info(kClusterTarget, "No Variants to cluster");
        return ClusterLabels(read_spans.size(), 0);
    }
    if (log::enabled(log::Level::Trace)) {
        std::ostringstream shown;
        shown << m;
        log::trace(kClusterTarget, "Variant matrix\n{}", shown.str());
    }
    // The best rank-2 approximation keeps the two strongest read-separating
    // patterns and drops the scatter of read errors.
    const Eigen::BDCSVD<Eigen::MatrixXd> svd(m, Eigen::ComputeThinU | Eigen::ComputeThinV);
    // There are only min(rows, columns) singular values, so a single-row matrix has one and asking
    // for two would run out of range.
    const Eigen::Index rank = std::min<Eigen::Index>(2, svd.singularValues().size());
    // The product has the shape of the original matrix, with one row per read, so the k-means
    // labels come back in read order.
    const Eigen::MatrixXd reduced = svd.matrixU().leftCols(rank) * svd.singularValues().head(rank).asDiagonal() *
                                    svd.matrixV().leftCols(rank).transpose();
    KMeansOptions options;
    options.seed = seed;
    auto clustered = kmeans(reduced, options);
    if (!clustered) return clustered.error();
    return std::move(clustered->labels);
}

// Walks the candidates from heaviest to lightest and takes the first that qualifies. Weights 3, 5,
// 5 give the order 1, 2, 0, since the stable sort keeps ties in candidate order. Rows of the
// matrix must follow the same order as the candidates.
std::optional<std::size_t> choose_cluster_reference(const std::vector<std::string>& candidates,
                                                    const ReadCdnaCollection& collection,
                                                    const std::set<std::string>& partial_alleles,
                                                    const AlignmentMatrix& matrix) {
    std::vector<std::size_t> order(candidates.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return collection.weight(candidates[a]) > collection.weight(candidates[b]);
    });
    for (std::size_t c : order) {
        const std::string& name = candidates[c];
        if (partial_alleles.contains(name)) {
            log::trace(kClusterTarget, "Skipping partial allele {}", name);
            continue;
        }
        const auto& row = matrix[c];
        const auto aligned = static_cast<std::size_t>(
            std::count_if(row.begin(), row.end(), [](const auto& m) { return m.has_value(); }));
        // A single unaligned read rules the candidate out; svt_split relies on this when it
        // dereferences every entry of the chosen row.
        if (aligned < row.size()) {
            log::debug(kClusterTarget, "Skipping candidate {} with {}/{} read alignments", name, aligned,
                       candidates.size());
            continue;
        }
        log::debug(kClusterTarget, "Using {} for cluster alignment", name);
        return c;
    }
    return std::nullopt;
}

// Rebuilds the matrix and decomposes it as cluster_reads does. The right singular vectors are
// orthonormal, so distances between these points equal those between rows of the rank-2 matrix
// given to k-means, and V is not needed.
std::vector<std::pair<double, double>> SvtCluster::read_plane() const {
    const Eigen::MatrixXd m = variant_matrix();
    if (m.cols() < 2) return {};
    const Eigen::BDCSVD<Eigen::MatrixXd> svd(m, Eigen::ComputeThinU);
    const Eigen::VectorXd& sigma = svd.singularValues();
    std::vector<std::pair<double, double>> plane(static_cast<std::size_t>(m.rows()));
    for (Eigen::Index r = 0; r < m.rows(); ++r) {
        const double x = svd.matrixU()(r, 0) * sigma(0);
        const double y = sigma.size() > 1 ? svd.matrixU()(r, 1) * sigma(1) : 0.0;
        plane[static_cast<std::size_t>(r)] = {x, y};
    }
    return plane;
}

// Without a reference the cluster stays empty, and both labels and plane come back empty rather
// than as an error.
Result<SvtSplit> svt_split(const std::vector<std::string>& candidates, const ReadCdnaCollection& collection,
                           const std::set<std::string>& partial_alleles, const AlignmentMatrix& matrix,
                           std::uint64_t seed) {
    SvtCluster svt;
    if (const auto ref = choose_cluster_reference(candidates, collection, partial_alleles, matrix)) {
        const auto& row = matrix[*ref];
        for (std::size_t r = 0; r < row.size(); ++r) svt.add_read(r, *row[r]);
    }
    auto labels = svt.cluster_reads(seed);
    if (!labels) return labels.error();
    return SvtSplit{std::move(*labels), svt.read_plane()};
}

// Runs the full split and drops the plane, so both entry points give labels by the same path.
Result<ClusterLabels> svt_labels(const std::vector<std::string>& candidates, const ReadCdnaCollection& collection,
                                 const std::set<std::string>& partial_alleles, const AlignmentMatrix& matrix,
                                 std::uint64_t seed) {
    auto split = svt_split(candidates, collection, partial_alleles, matrix, seed);
    if (!split) return split.error();
    return std::move(split->labels);
}

// ---- rank-choice election -------------------------------------------------

namespace {

// Sort key of one candidate for one read; the exon count decides before the other is looked at.
struct BallotKey {
    std::size_t exon_mismatches = 0;
    std::size_t noncoding_mismatches = 0;
};

// Indels and differences without a feature add to neither count. Whatever is labelled with a
// feature other than an exon counts as non-coding.
BallotKey mismatch_counts(const align::AlleleMatch& m) {
    BallotKey k;
    for (const align::Variant& v : m.variants) {
        if (v.kind.kind != align::VarKind::Mismatch || !v.feature) continue;
        if (v.feature->first == reference::Feature::Exon) {
            ++k.exon_mismatches;
        } else {
            ++k.noncoding_mismatches;
        }
    }
    return k;
}

}  // namespace

Result<RankChoice> RankChoice::create(std::vector<std::string> candidates, const AlignmentMatrix& matrix,
                                      std::size_t n_reads) {
    // These checks keep every matrix[c][r] below in range. An empty candidate list with an empty
    // table passes and surfaces later as the error in election_labels.
    if (n_reads == 0 || matrix.size() != candidates.size() ||
        std::any_of(matrix.begin(), matrix.end(), [&](const auto& row) { return row.size() != n_reads; })) {
        return make_error(
            fmt::format("ERROR: election table does not fit its candidates and reads: {} candidates, "
                        "{} table rows, {} reads",
                        candidates.size(), matrix.size(), n_reads));
    }
    RankChoice rc;
    // Read before the move below empties the argument.
    const std::size_t n = candidates.size();
    rc.candidates = std::move(candidates);
    rc.active.assign(n, true);
    rc.ballots.reserve(n_reads);
    std::vector<BallotKey> keys(n);
    for (std::size_t r = 0; r < n_reads; ++r) {
        for (std::size_t c = 0; c < n; ++c) {
            // Keys are reused from read to read, so an unaligned candidate keeps a stale one; the
            // sort tests for alignment before it looks at keys.
            if (matrix[c][r]) keys[c] = mismatch_counts(*matrix[c][r]);
        }
        std::vector<std::size_t> ballot(n);
        std::iota(ballot.begin(), ballot.end(), std::size_t{0});
        std::stable_sort(ballot.begin(), ballot.end(), [&](std::size_t a, std::size_t b) {
            const auto& ma = matrix[a][r];
            const auto& mb = matrix[b][r];
            // Two unaligned candidates compare as equal, which keeps the ordering consistent and
            // leaves them in index order. Past this line both matches can be dereferenced.
            if (!ma || !mb) return ma.has_value() && !mb.has_value();
            // No number of non-coding mismatches outweighs an exonic one: 0 exonic and 5
            // non-coding ranks ahead of 1 and 0.
            if (keys[a].exon_mismatches != keys[b].exon_mismatches) {
                return keys[a].exon_mismatches < keys[b].exon_mismatches;
            }
            if (keys[a].noncoding_mismatches != keys[b].noncoding_mismatches) {
                return keys[a].noncoding_mismatches < keys[b].noncoding_mismatches;
            }
            return align::match_less(*ma, *mb);
        });
        rc.ballots.push_back(std::move(ballot));
    }
    return rc;
}

// Recounts from scratch each round and deactivates one candidate, so n candidates take n - 2
// removals. Votes of 4, 1, 1 remove index 2 and leave 0 and 1. Only the active flags change;
// ballots stay whole for election_labels.
void RankChoice::run_election() {
    log::info(kClusterTarget, "Running election for {} candidates", candidates.size());
    for (;;) {
        std::vector<std::uint64_t> votes(candidates.size(), 0);
        for (const auto& ballot : ballots) {
            // Skipping removed candidates passes a read's vote to its next choice. Ballots list
            // every candidate, so each read has a vote while anyone is active.
            const auto first = std::find_if(ballot.begin(), ballot.end(), [&](std::size_t c) { return active[c]; });
            if (first != ballot.end()) ++votes[*first];
        }
        const auto live = finalists();
        if (live.size() < 3) return;
        std::uint64_t lowest = votes[live.front()];
        for (std::size_t c : live) lowest = std::min(lowest, votes[c]);
        // Ties go against the candidate that comes last in candidate order.
        std::size_t out = live.front();
        for (std::size_t c : live) {
            if (votes[c] == lowest) out = c;
        }
        log::trace(kClusterTarget, "Removing lowest-ranked candidate: idx {} {}", out, candidates[out]);
        active[out] = false;
    }
}

// Before run_election this returns every candidate, as all start active.
std::vector<std::size_t> RankChoice::finalists() const {
    std::vector<std::size_t> out;
    for (std::size_t c = 0; c < active.size(); ++c) {
        if (active[c]) out.push_back(c);
    }
    return out;
}

// Looks at the first two finalists only, so run_election has to come first when there are more
// candidates than that.
Result<ClusterLabels> election_labels(const RankChoice& election) {
    const auto winners = election.finalists();
    if (winners.empty()) return make_error("Too many winners!");
    ClusterLabels labels(election.ballots.size(), 0);
    if (winners.size() == 1) return labels;
    const std::size_t w0 = winners[0];
    const std::size_t w1 = winners[1];
    for (std::size_t r = 0; r < election.ballots.size(); ++r) {
        const auto& ballot = election.ballots[r];
        const auto at0 = std::find(ballot.begin(), ballot.end(), w0);
        const auto at1 = std::find(ballot.begin(), ballot.end(), w1);
        // A later place in the ballot means less preferred. For finalists 0 and 2, the ballot 2,
        // 0, 1 has 0 at place 1 and 2 at place 0, giving label 1. Both are found, since a ballot
        // holds every index.
        labels[r] = at0 > at1 ? 1U : 0U;
    }
    return labels;
}

}  // namespace loxtyper::reads
