#pragma once
// Lloyd's k-means with k-means++ seeding, reproducible for a seed: the one
// clusterer of read-based calling.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <Eigen/Dense>

#include "loxtyper/base/result.hpp"

namespace loxtyper::reads {

struct KMeansOptions {
    std::size_t clusters = 2;
    std::size_t runs = 10;             // independent k-means++ starts; lowest inertia wins
    std::size_t max_iterations = 300;  // per run
    double tolerance = 1e-4;           // stop when the centroids move less (Euclidean, all together)
    std::uint64_t seed = 42;
};

struct KMeansResult {
    Eigen::MatrixXd centroids;          // clusters x columns
    std::vector<std::uint32_t> labels;  // nearest final centroid per row (lower index on ties)
    double inertia = 0.0;               // summed squared distance to the assigned centroid
};

// Lloyd's k-means with k-means++ seeding over the rows of `points`, drawing
// from one std::mt19937_64 seeded with options.seed. Error when there are
// fewer rows than clusters.
Result<KMeansResult> kmeans(const Eigen::MatrixXd& points, const KMeansOptions& options);

}  // namespace loxtyper::reads
