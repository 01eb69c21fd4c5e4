// Splitting a locus's reads into haplotypes: which differences become columns
// of the svt matrix, the clustering of that matrix, the choice of the
// reference allele, k-means itself, and the rank-choice election.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "loxtyper/base/log.hpp"
#include "loxtyper/reads/cluster.hpp"
#include "support/log_capture.hpp"
#include "support/read_matches.hpp"

namespace loxtyper::reads {
namespace {

using test::del;
using test::exon;
using test::ins;
using test::intron;
using test::read_match;
using test::snv;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// `n` reads against one reference, read i with variants(i), all spanning [0, 1000).
SvtCluster svt_of(std::size_t n, const std::function<std::vector<align::Variant>(std::size_t)>& variants) {
    SvtCluster svt;
    for (std::size_t i = 0; i < n; ++i) svt.add_read(i, read_match("01:01", variants(i)));
    return svt;
}

std::vector<align::Variant> if_below(std::size_t i, std::size_t carriers, std::vector<align::Variant> v) {
    return i < carriers ? v : std::vector<align::Variant>{};
}

// Two haplotypes differing at several positions, with scattered read errors.
std::vector<align::Variant> haplotype_read(std::size_t i, std::size_t half) {
    std::vector<align::Variant> v;
    if (i < half) {
        v = {snv(120), del(340, "g"), snv(610)};
    } else {
        v = {snv(200, 'c', 't'), ins(480, "tt"), snv(700, 'g', 'a')};
    }
    if (i % 4 == 1) v.push_back(snv(900 + i));  // singleton errors
    std::sort(v.begin(), v.end(), [](const align::Variant& a, const align::Variant& b) { return a.pos < b.pos; });
    return v;
}

// Reads in one cluster share a label; the two clusters differ.
void expect_split(const ClusterLabels& labels, std::size_t half) {
    ASSERT_GT(labels.size(), half);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(labels[i], i < half ? labels[0] : 1 - labels[0]) << "read " << i;
    }
}

// ---- the svt matrix ------------------------------------------------------------

// A twentieth, so that a haplotype of 10 % of the reads still shows.
TEST(SvtMatrix, ColumnsOnlyWhereASecondAlleleHoldsMoreThanATwentieth) {
    struct Case {
        const char* what;
        std::size_t reads, carriers;
        Eigen::Index columns;
    };
    const Case cases[] = {
        {"singleton of 20", 20, 1, 1},
        {"19 of 20", 20, 19, 1},
        {"18 of 20", 20, 18, 2},
        {"9 of 10", 10, 9, 2},
        {"2 of 2", 2, 2, 1},
        {"1 of 2: kept below 3 reads", 2, 1, 2},
        {"1 of 3: a singleton", 3, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto m =
            svt_of(c.reads, [&](std::size_t i) { return if_below(i, c.carriers, {snv(500)}); }).variant_matrix();
        EXPECT_EQ(m.rows(), static_cast<Eigen::Index>(c.reads));
        EXPECT_EQ(m.cols(), c.columns);
        EXPECT_TRUE(m.col(m.cols() - 1).isOnes());
    }
}

TEST(SvtMatrix, SnvColumnIsPlusOneForTheMajorAlleleMinusOneForTheMinor) {
    const auto m = svt_of(10, [](std::size_t i) { return if_below(i, 8, {snv(500)}); }).variant_matrix();
    ASSERT_EQ(m.cols(), 2);
    for (Eigen::Index r = 0; r < 10; ++r) EXPECT_EQ(m(r, 0), r < 8 ? 1.0 : -1.0);
}

TEST(SvtMatrix, MultiBaseIndelsSplitIntoOneBaseAtoms) {
    // A 3-base deletion in half the reads: three columns whose deletion side
    // counts half; the reference side counts 1.
    const SvtCluster d = svt_of(10, [](std::size_t i) { return if_below(i, 5, {del(400, "gca")}); });
    EXPECT_THAT(d.positions.at(401), ElementsAre(testing::Pair(del(401, "c"), ElementsAre(0, 1, 2, 3, 4))));
    const auto m = d.variant_matrix();
    ASSERT_EQ(m.cols(), 4);
    for (Eigen::Index c = 0; c < 3; ++c) {
        for (Eigen::Index r = 0; r < 10; ++r) EXPECT_EQ(m(r, c), r < 5 ? 0.5 : -1.0) << r << "," << c;
    }

    // Insertion atoms after the first move beyond every read span: no read
    // is on their reference side, so only the first atom makes a column.
    const SvtCluster i = svt_of(10, [](std::size_t r) { return if_below(r, 5, {ins(400, "tga")}); });
    EXPECT_TRUE(i.positions.contains(400));
    EXPECT_TRUE(i.positions.contains(400 + (std::uint64_t{1} << 32)));
    EXPECT_TRUE(i.positions.contains(400 + (std::uint64_t{2} << 32)));
    EXPECT_EQ(i.positions.at(400 + (std::uint64_t{2} << 32)).begin()->first.kind, align::VarType::insertion("a"));
    EXPECT_EQ(i.variant_matrix().cols(), 2);
}

TEST(SvtMatrix, ReferenceSideCountsOnlyReadsStrictlySpanningThePosition) {
    // 3 carriers; 7 other reads, of which 4 end before the position or at it.
    SvtCluster svt;
    for (std::size_t i = 0; i < 10; ++i) {
        std::vector<align::Variant> v = if_below(i, 3, {snv(500)});
        svt.add_read(i, read_match("01:01", v, 0, i >= 6 ? 500 : 1000));
    }
    const auto m = svt.variant_matrix();
    ASSERT_EQ(m.cols(), 2);
    for (Eigen::Index r = 0; r < 10; ++r) EXPECT_EQ(m(r, 0), r < 3 ? 1.0 : (r < 6 ? -1.0 : 0.0)) << r;
}

// ---- clustering ----------------------------------------------------------------

TEST(SvtCluster, SeparatesTwoHaplotypesTheSameWayForASeed) {
    const SvtCluster svt = svt_of(20, [](std::size_t i) { return haplotype_read(i, 11); });
    const auto a = svt.cluster_reads(42);
    ASSERT_TRUE(a);
    expect_split(*a, 11);
    const auto b = svt.cluster_reads(42);
    ASSERT_TRUE(b);
    EXPECT_EQ(*a, *b);
    const auto other_seed = svt.cluster_reads(7);
    ASSERT_TRUE(other_seed);
    expect_split(*other_seed, 11);
}

TEST(SvtCluster, TwoReadsWithOneDifferenceEndApart) {
    const auto labels = svt_of(2, [](std::size_t i) { return if_below(i, 1, {snv(500)}); }).cluster_reads(42);
    ASSERT_TRUE(labels);
    EXPECT_NE((*labels)[0], (*labels)[1]);
}

TEST(SvtCluster, NothingToSeparateGivesOneCluster) {
    const SvtCluster svt = svt_of(6, [](std::size_t i) { return if_below(i, 1, {snv(500)}); });
    const std::string err = test::stderr_at(log::Level::Info, [&] {
        const auto labels = svt.cluster_reads(42);
        ASSERT_TRUE(labels);
        EXPECT_EQ(*labels, ClusterLabels(6, 0));
    });
    EXPECT_THAT(err, HasSubstr("No Variants to cluster"));
}

// ---- cluster reference -----------------------------------------------------------

TEST(ClusterReference, HeaviestCandidateAlignedByEveryReadAndNotExonOnly) {
    const std::vector<std::string> candidates = {"01:01", "02:01", "03:01", "04:01"};
    ReadCdnaCollection weights("HLA-A");
    weights.read_weights = {{"01:01", 1.0F}, {"02:01", 9.0F}, {"03:01", 5.0F}, {"04:01", 1.0F}};
    weights.total_weight = 16.0F;
    AlignmentMatrix matrix(4);
    for (std::size_t c = 0; c < 4; ++c) {
        for (std::size_t r = 0; r < 3; ++r) matrix[c].push_back(read_match(candidates[c]));
    }
    matrix[2][1].reset();  // 03:01 misses a read
    const std::set<std::string> partial = {"02:01"};

    // 02:01 is exon-only, 03:01 incomplete; of the equal weights the earlier candidate wins.
    EXPECT_EQ(choose_cluster_reference(candidates, weights, partial, matrix), 0U);
    EXPECT_EQ(choose_cluster_reference(candidates, weights, {}, matrix), 1U);

    for (auto& row : matrix) row[0].reset();
    EXPECT_EQ(choose_cluster_reference(candidates, weights, partial, matrix), std::nullopt);
    const auto labels = svt_labels(candidates, weights, partial, matrix, 42);
    ASSERT_TRUE(labels);
    EXPECT_TRUE(labels->empty());
}

TEST(ClusterReference, SvtLabelsClusterTheReadsAgainstTheReference) {
    const std::vector<std::string> candidates = {"01:01"};
    ReadCdnaCollection weights("HLA-A");
    weights.read_weights = {{"01:01", 1.0F}};
    AlignmentMatrix matrix(1);
    for (std::size_t r = 0; r < 12; ++r) matrix[0].push_back(read_match("01:01", haplotype_read(r, 6)));
    const auto labels = svt_labels(candidates, weights, {}, matrix, 42);
    ASSERT_TRUE(labels);
    expect_split(*labels, 6);
}

// ---- k-means ---------------------------------------------------------------------

TEST(KMeans, FindsSeparatedGroupsReproducibly) {
    Eigen::MatrixXd points(7, 2);
    points << 0, 0, 0.1, 0, 0, 0.2, 5, 5, 5.1, 4.9, 4.8, 5, 0.1, 0.1;
    KMeansOptions options;
    options.seed = 3;
    const auto a = kmeans(points, options);
    ASSERT_TRUE(a);
    const std::uint32_t near = a->labels[0];
    EXPECT_THAT(a->labels, ElementsAre(near, near, near, 1 - near, 1 - near, 1 - near, near));
    const auto b = kmeans(points, options);
    ASSERT_TRUE(b);
    EXPECT_EQ(a->labels, b->labels);
    EXPECT_EQ(a->centroids, b->centroids);
    EXPECT_NEAR(a->centroids(1 - near, 0), (5 + 5.1 + 4.8) / 3, 1e-12);

    const auto identical = kmeans(Eigen::MatrixXd::Ones(4, 3), options);
    ASSERT_TRUE(identical);
    EXPECT_EQ(identical->inertia, 0.0);

    EXPECT_FALSE(kmeans(Eigen::MatrixXd::Ones(1, 3), options));
}

// ---- rank-choice election ------------------------------------------------------

TEST(RankChoiceBallots, RankByAlignmentThenExonThenNoncodingMismatches) {
    const std::vector<std::string> candidates = {"A", "B", "C", "D"};
    AlignmentMatrix matrix(4, std::vector<std::optional<align::AlleleMatch>>(2));
    // Read 0: A one exonic mismatch, B clean exons but intron mismatches,
    // C not aligned, D one intron mismatch.
    matrix[0][0] = read_match("A", {snv(100, 'a', 'g', exon(2))});
    matrix[1][0] = read_match("B", {snv(300, 'a', 'g', intron(1)), snv(310, 'a', 'g', intron(1))});
    matrix[3][0] = read_match("D", {snv(300, 'a', 'g', intron(1))});
    // Read 1: indels are not mismatches, so the match ordering decides: C and
    // D (clean, tied, in index order), B (an intron with a difference), A (an
    // exon difference).
    matrix[0][1] = read_match("A", {del(100, "a", exon(2))});
    matrix[1][1] = read_match("B", {del(300, "a", intron(1))});
    matrix[2][1] = read_match("C");
    matrix[3][1] = read_match("D");
    const RankChoice rc = RankChoice::create(candidates, matrix, 2).value();
    EXPECT_THAT(rc.ballots[0], ElementsAre(3, 1, 0, 2));
    EXPECT_THAT(rc.ballots[1], ElementsAre(2, 3, 1, 0));
}

RankChoice election(std::size_t n_candidates, std::vector<std::vector<std::size_t>> ballots) {
    RankChoice rc;
    for (std::size_t c = 0; c < n_candidates; ++c) rc.candidates.push_back(fmt::format("c{}", c));
    rc.active.assign(n_candidates, true);
    rc.ballots = std::move(ballots);
    return rc;
}

TEST(RankChoiceElection, EliminatesTheFewestVotesLastIndexFirst) {
    // First preferences 4, 1, 3, 1: c3 goes first (tie, higher index), its
    // ballot moves to c1, then c1 (2 votes) goes.
    std::vector<std::vector<std::size_t>> ballots(4, {0, 1, 2, 3});
    ballots.push_back({1, 2, 0, 3});
    for (int i = 0; i < 3; ++i) ballots.push_back({2, 0, 1, 3});
    ballots.push_back({3, 1, 0, 2});
    RankChoice rc = election(4, ballots);
    const std::string err = test::stderr_at(log::Level::Trace, [&] { rc.run_election(); });
    const auto first = err.find("Removing lowest-ranked candidate: idx 3 c3");
    const auto second = err.find("Removing lowest-ranked candidate: idx 1 c1");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_THAT(rc.finalists(), ElementsAre(0, 2));

    // Each read goes to the finalist it ranks higher.
    const auto labels = election_labels(rc);
    ASSERT_TRUE(labels);
    EXPECT_EQ(*labels, (ClusterLabels{0, 0, 0, 0, 1, 1, 1, 1, 0}));
}

TEST(RankChoiceElection, FiveTwoTwoDropsTheLastCandidate) {
    std::vector<std::vector<std::size_t>> ballots(5, {0, 1, 2});
    ballots.insert(ballots.end(), 2, {1, 0, 2});
    ballots.insert(ballots.end(), 2, {2, 1, 0});
    RankChoice rc = election(3, ballots);
    rc.run_election();
    EXPECT_THAT(rc.finalists(), ElementsAre(0, 1));
}

TEST(RankChoiceElection, FewCandidates) {
    RankChoice two = election(2, {{1, 0}, {0, 1}, {1, 0}});
    const std::string err = test::stderr_at(log::Level::Trace, [&] { two.run_election(); });
    EXPECT_THAT(err, Not(HasSubstr("Removing")));
    EXPECT_EQ(*election_labels(two), (ClusterLabels{1, 0, 1}));

    RankChoice one = election(1, {{0}, {0}});
    one.run_election();
    EXPECT_EQ(*election_labels(one), (ClusterLabels{0, 0}));

    // Kept reads but no candidate: nothing to elect.
    RankChoice none = RankChoice::create({}, {}, 3).value();
    none.run_election();
    const auto labels = election_labels(none);
    ASSERT_FALSE(labels);
    EXPECT_EQ(labels.error().message, "Too many winners!");
}

}  // namespace
}  // namespace loxtyper::reads
