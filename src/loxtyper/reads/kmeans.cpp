/*
 * Groups the rows of a matrix around k centres and keeps the best of several independent starts.
 * Each run seeds its centres from the data, then alternates between assigning rows and averaging
 * them until the centres settle. All runs draw in turn from one generator, so the number and order
 * of draws are part of what makes a seed reproducible.
 */
#include "loxtyper/reads/kmeans.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <random>

namespace loxtyper::reads {
namespace {

// Draws made by hand from the raw generator so that a seed gives the same
// clustering with every standard library.
std::size_t draw_index(std::mt19937_64& rng, std::size_t n) { return static_cast<std::size_t>(rng() % n); }
// Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The result
// lies in [0, 1) and never reaches 1.
double draw_unit(std::mt19937_64& rng) { return static_cast<double>(rng() >> 11) * 0x1.0p-53; }

// Index of the nearest centroid (the lower index on ties) and its squared distance.
std::pair<std::uint32_t, double> nearest(const Eigen::MatrixXd& centroids, const Eigen::MatrixXd& points,
                                         Eigen::Index row) {
    std::uint32_t best = 0;
    double best_d = std::numeric_limits<double>::infinity();
    for (Eigen::Index c = 0; c < centroids.rows(); ++c) {
        const double d = (points.row(row) - centroids.row(c)).squaredNorm();
        // The strict comparison is what leaves a tie with the lower index.
        if (d < best_d) {
            best_d = d;
            best = static_cast<std::uint32_t>(c);
        }
    }
    return {best, best_d};
}

// k-means++: the first centre uniformly, each further one with probability
// proportional to its squared distance from the nearest chosen centre.
Eigen::MatrixXd seed_centroids(const Eigen::MatrixXd& points, std::size_t k, std::mt19937_64& rng) {
    const auto n = static_cast<std::size_t>(points.rows());
    Eigen::MatrixXd centroids(static_cast<Eigen::Index>(k), points.cols());
    centroids.row(0) = points.row(static_cast<Eigen::Index>(draw_index(rng, n)));
    std::vector<double> d2(n);
    for (std::size_t c = 1; c < k; ++c) {
        // Only the first c rows are filled so far; the rest of the matrix is uninitialised and
        // must not reach nearest().
        const Eigen::MatrixXd chosen = centroids.topRows(static_cast<Eigen::Index>(c));
        double total = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            d2[i] = nearest(chosen, points, static_cast<Eigen::Index>(i)).second;
            total += d2[i];
        }
        std::size_t pick = n - 1;
        if (total > 0.0) {
            const double target = draw_unit(rng) * total;
            double running = 0.0;
            for (std::size_t i = 0; i < n; ++i) {
                running += d2[i];
                // Strict, so a point at distance 0, which adds nothing to the running sum, cannot
                // be picked. With distances 0, 1, 3 and a draw of 0.5 the target is 2; the sums
                // run 0, 1, 4 and index 2 is taken.
                if (target < running) {
                    pick = i;
                    break;
                }
            }
        } else {
            // Every point sits on a chosen centre: any of them will do.
            pick = draw_index(rng, n);
        }
        centroids.row(static_cast<Eigen::Index>(c)) = points.row(static_cast<Eigen::Index>(pick));
    }
    return centroids;
}

KMeansResult lloyd(const Eigen::MatrixXd& points, Eigen::MatrixXd centroids, const KMeansOptions& options) {
    const Eigen::Index n = points.rows();
    const Eigen::Index k = centroids.rows();
    std::vector<std::uint32_t> labels(static_cast<std::size_t>(n), 0);
    for (std::size_t iter = 0; iter < options.max_iterations; ++iter) {
        for (Eigen::Index i = 0; i < n; ++i) labels[static_cast<std::size_t>(i)] = nearest(centroids, points, i).first;
        Eigen::MatrixXd sums = Eigen::MatrixXd::Zero(k, points.cols());
        std::vector<std::size_t> sizes(static_cast<std::size_t>(k), 0);
        for (Eigen::Index i = 0; i < n; ++i) {
            sums.row(labels[static_cast<std::size_t>(i)]) += points.row(i);
            ++sizes[labels[static_cast<std::size_t>(i)]];
        }
        Eigen::MatrixXd next = centroids;  // an emptied cluster keeps its centre
        for (Eigen::Index c = 0; c < k; ++c) {
            if (sizes[static_cast<std::size_t>(c)] > 0) {
                next.row(c) = sums.row(c) / static_cast<double>(sizes[static_cast<std::size_t>(c)]);
            }
        }
        // One norm over the whole matrix: two centres that move by 3 and 4 give 5, not 3.5 or 4.
        const double moved = (next - centroids).norm();
        centroids = std::move(next);
        if (moved <= options.tolerance) break;
    }
    KMeansResult out;
    out.labels.resize(static_cast<std::size_t>(n));
    // The centres moved after the last assignment in the loop, so labels and inertia are taken
    // afresh here to match the centroids returned.
    for (Eigen::Index i = 0; i < n; ++i) {
        const auto [label, d] = nearest(centroids, points, i);
        out.labels[static_cast<std::size_t>(i)] = label;
        out.inertia += d;
    }
    out.centroids = std::move(centroids);
    return out;
}

}  // namespace

Result<KMeansResult> kmeans(const Eigen::MatrixXd& points, const KMeansOptions& options) {
    // Rejecting these inputs also guarantees at least one row, which the modulo in draw_index and
    // the n - 1 in seed_centroids rely on.
    if (options.clusters == 0 || static_cast<std::size_t>(points.rows()) < options.clusters) {
        return make_error(fmt::format("k-means: {} points cannot form {} clusters", points.rows(), options.clusters));
    }
    // Created once, outside the loop: reseeding per run would make every start identical.
    std::mt19937_64 rng(options.seed);
    std::optional<KMeansResult> best;
    // At least one run takes place even when runs is 0, so best holds a value when it is
    // dereferenced below.
    for (std::size_t run = 0; run < std::max<std::size_t>(options.runs, 1); ++run) {
        KMeansResult r = lloyd(points, seed_centroids(points, options.clusters, rng), options);
        // On equal inertia the earlier run stays.
        if (!best || r.inertia < best->inertia) best = std::move(r);
    }
    return std::move(*best);
}

}  // namespace loxtyper::reads
