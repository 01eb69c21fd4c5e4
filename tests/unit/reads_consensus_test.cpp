// From typed reads to calls: read weights and the candidate threshold, the
// minor-cluster test, the per-cluster consensus (majority and homopolymer
// rules) and the calls it makes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "loxtyper/base/log.hpp"
#include "loxtyper/reads/consensus.hpp"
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

// An empty match list leaves `matches` unset rather than holding an empty result. The "no call"
// check below depends on this.
typing::HlaType typed_read(std::string name, std::vector<align::AlleleMatch> matches) {
    typing::HlaType t;
    t.name = std::move(name);
    if (!matches.empty()) t.matches = typing::MatchResult{std::move(matches)};
    return t;
}

// ---- read weights and candidates ---------------------------------------------

TEST(ReadCdnaCollection, WeighsEachBestMatchByItsExonDifferences) {
    ReadCdnaCollection c("HLA-A");
    // Two tied best matches, one exonic difference each; a worse third match
    // is not a best match and gets nothing.
    ASSERT_TRUE(c.update(typed_read("tied", {read_match("01:01", {snv(100)}), read_match("01:02", {snv(100)}),
                                             read_match("01:03", {snv(100), snv(200)})})));
    // The weight is exp(-n) for n exon differences, so one difference gives about 0.368. Each tied
    // allele gets that full weight; it is not shared between them.
    EXPECT_FLOAT_EQ(c.weight("01:01"), std::exp(-1.0F));
    EXPECT_FLOAT_EQ(c.weight("01:02"), std::exp(-1.0F));
    EXPECT_EQ(c.weight("01:03"), 0.0F);
    // The total grows by one read's weight, not by the sum over its tied alleles: 0.368 here and
    // not 0.736. An allele's weight divided by the total is thus a share of the reads' weight, and
    // tied alleles can each hold the same share.
    EXPECT_FLOAT_EQ(c.total_weight, std::exp(-1.0F));

    // A difference outside the exons does not lower the weight.
    ASSERT_TRUE(c.update(typed_read("exact", {read_match("02:01", {snv(100, 'a', 'g', intron(1))})})));
    // The only difference lies in intron 1, so n is 0 and the weight is exp(0) = 1.
    EXPECT_FLOAT_EQ(c.weight("02:01"), 1.0F);
    EXPECT_FLOAT_EQ(c.total_weight, std::exp(-1.0F) + 1.0F);

    const auto none = c.update(typed_read("r7", {}));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "Read r7 has no call");
    // A read without a call must leave the total as it was, or it would shrink the share of every
    // allele in the candidate filter.
    EXPECT_FLOAT_EQ(c.total_weight, std::exp(-1.0F) + 1.0F);
}

TEST(FilterCandidates, KeepsAllelesFromFivePercentInByteOrder) {
    ReadCdnaCollection c("HLA-A");
    // The fields are set directly, without `update`, so that the shares fall exactly on the
    // threshold. The weights add up to the total of 20, so 5 % is 1.0: "below" with 0.99 holds
    // 4.95 % and drops out, while a weight of 1.0 is still kept.
    c.read_weights = {{"b", 1.0F}, {"B", 14.0F}, {"A", 1.0F}, {"below", 0.99F}, {"C", 3.01F}};
    c.total_weight = 20.0F;
    // "A" and "b" hold exactly 5 %; lower-case sorts after upper-case.
    EXPECT_THAT(filter_candidates(c), ElementsAre("A", "B", "C", "b"));
}

// ---- minor-cluster test --------------------------------------------------------

ClusterLabels split(std::size_t zeros, std::size_t ones) {
    // Zeros come first, so read r is in cluster 0 exactly when r < `zeros`. Tests that build
    // variants from the read index rely on this order.
    ClusterLabels labels(zeros, 0);
    labels.insert(labels.end(), ones, 1);
    return labels;
}

TEST(MinorClusterTest, MergesClustersTooSmallOrTooUnlikely) {
    struct Case {
        std::size_t major, minor;
        // The chance of at most `minor` reads falling in one cluster if each of the 48 reads chose
        // a side by a fair coin flip. An even split gives a large value, a lopsided one a tiny
        // value.
        double cdf;
        bool removed;
    };
    // Each case has 48 reads, so the frequency is minor / 48: 3 gives 0.0625, 12 gives 0.25 and 13
    // gives 0.27. Failing either limit is enough for removal, as 36/12 shows: it passes on
    // frequency and fails on the CDF.
    const Case cases[] = {
        {45, 3, 6.563e-11, true},    // frequency 0.0625 < 0.1
        {30, 18, 0.055701, false},   // both tests pass
        {36, 12, 3.5863e-4, true},   // frequency passes, CDF below 0.001
        {35, 13, 1.0441e-3, false},  // CDF just above 0.001
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << "/" << c.minor);
        // The minor cluster may carry either label.
        ClusterLabels labels = split(c.minor, c.major);
        // The test relabels its argument in place, so the comparison below needs a copy taken
        // before the call.
        const ClusterLabels before = labels;
        const MinorClusterTest t = minor_cluster_test(labels, 0.1, 0.001);
        EXPECT_EQ(t.minor, c.minor);
        // The tolerance is relative (0.1 %) because the expected values run from about 1e-11 to
        // 0.06. A fixed tolerance wide enough for the largest would accept almost anything for the
        // smallest.
        EXPECT_NEAR(t.cdf, c.cdf, c.cdf * 1e-3);
        EXPECT_EQ(t.removed, c.removed);
        // Merging gives every read label 0, even though the major cluster carried label 1 going
        // in.
        EXPECT_EQ(labels, c.removed ? ClusterLabels(48, 0) : before);
    }
}

// With 20 reads in one cluster the minor count is 0, which is below the frequency limit. `removed`
// is therefore true although no label has to change.
TEST(MinorClusterTest, OneClusterIsAnEmptyMinorClusterAndIsLogged) {
    ClusterLabels labels(20, 0);
    const std::string err =
        test::stderr_at(log::Level::Debug, [&] { EXPECT_TRUE(minor_cluster_test(labels, 0.1, 0.001).removed); });
    EXPECT_THAT(err, HasSubstr("Removing cluster with 0 reads. Frequency: 0.00000 CDF: 0.00000"));

    // Without reads there is no cluster to remove, so the result is false, unlike the
    // single-cluster case above.
    ClusterLabels none;
    EXPECT_FALSE(minor_cluster_test(none, 0.1, 0.001).removed);
    EXPECT_EQ(reads::detail::binomial_cdf_half(0, 0), 1.0);
    EXPECT_DOUBLE_EQ(reads::detail::binomial_cdf_half(4, 0), 1.0 / 16);
    // Sum of the outcomes 0, 1 and 2 of four coin flips: (1 + 4 + 6) / 16.
    EXPECT_DOUBLE_EQ(reads::detail::binomial_cdf_half(4, 2), 11.0 / 16);
}

// A cluster that errors, chimeras or a paralog explain must go; a true
// haplotype of a few reads must stay, whatever the depth.
TEST(DistinctMinorCluster, KeepsAMinorClusterOnlyForASharedExonDifference) {
    struct Case {
        std::string name;
        std::size_t major, minor;
        // The differences of read r (r < major: the major cluster) from the allele.
        std::function<std::vector<align::Variant>(std::size_t)> variants;
        // Both the expected return value and whether the labels survive: when it is false, the
        // minor cluster is merged into label 0.
        bool kept;
    };
    // Five percent of 48 is 2.4 reads, so a difference carried by 2 reads (4.2 %) falls short,
    // while 8 reads (16.7 %) are well above.
    const std::size_t all = 48;
    const std::vector<Case> cases = {
        {"8 of 48 reads share an exon difference", 40, 8,
         [](std::size_t r) { return r >= 40 ? std::vector<align::Variant>{snv(100)} : std::vector<align::Variant>{}; },
         true},
        {"the allele is the minor cluster's: the major reads differ", 40, 8,
         [](std::size_t r) { return r < 40 ? std::vector<align::Variant>{snv(100)} : std::vector<align::Variant>{}; },
         true},
        {"3 reads of 48 that agree on nothing", 45, 3,
         [](std::size_t r) {
             // The position depends on the read, so reads 45, 46 and 47 differ at 145, 146 and 147
             // and no difference is shared.
             return r >= 45 ? std::vector<align::Variant>{snv(100 + r)} : std::vector<align::Variant>{};
         },
         false},
        {"2 reads share a difference: fewer than 5 % of 48", 46, 2,
         [](std::size_t r) { return r >= 46 ? std::vector<align::Variant>{snv(100)} : std::vector<align::Variant>{}; },
         false},
        {"a shared difference in an intron only", 40, 8,
         [](std::size_t r) {
             // Same reads and position as the first case; only the feature label changes, which
             // shows that a difference outside the exons does not count as support.
             return r >= 40 ? std::vector<align::Variant>{snv(100, 'a', 'g', intron(1))}
                            : std::vector<align::Variant>{};
         },
         false},
        {"both clusters show the difference", 40, 8, [](std::size_t) { return std::vector<align::Variant>{snv(100)}; },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.major + c.minor, all);
        std::vector<std::optional<align::AlleleMatch>> row;
        // One allele's row of the alignment matrix: entry r belongs to the read with label r, so
        // row and labels must have the same length and order.
        for (std::size_t r = 0; r < all; ++r) row.push_back(read_match("01:01", c.variants(r)));
        // The major cluster goes first here, because `variants` treats r < major as the major
        // cluster.
        ClusterLabels labels = split(c.major, c.minor);
        const ClusterLabels before = labels;
        EXPECT_EQ(distinct_minor_cluster(labels, row, MinorSupport{}), c.kept);
        EXPECT_EQ(labels, c.kept ? before : ClusterLabels(all, 0));
    }
    // With a single cluster there is nothing to keep apart: the result is false and the labels
    // stay as they are, even with no read aligned.
    ClusterLabels one(10, 0);
    EXPECT_FALSE(distinct_minor_cluster(one, std::vector<std::optional<align::AlleleMatch>>(10), MinorSupport{}));
    EXPECT_EQ(one, ClusterLabels(10, 0));
}

// ---- match consensus -----------------------------------------------------------

// `n` reads of one allele, read i with variants(i).
MatchConsensus consensus_of(std::size_t n, const std::function<std::vector<align::Variant>(std::size_t)>& variants) {
    // Read 0 serves as the template and is added again in the loop, since the constructor does not
    // count it as a read. If it did, 5 carriers of 10 would become 6 of 11 and pass the majority
    // rule.
    MatchConsensus mc(read_match("01:01", variants(0)));
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one.
    for (std::size_t i = 0; i < n; ++i) EXPECT_TRUE(mc.add(read_match("01:01", variants(i))).ok());
    return mc;
}

TEST(MatchConsensus, TakesDifferencesOfMoreThanHalfTheCoveringReads) {
    // 6 and 5 bracket the limit: 6 of 10 is more than half, while exactly half is not enough.
    for (std::size_t carriers : {8U, 6U, 5U, 2U}) {
        SCOPED_TRACE(carriers);
        const align::AlleleMatch m = consensus_of(10,
                                                  [&](std::size_t i) {
                                                      return i < carriers ? std::vector<align::Variant>{snv(500)}
                                                                          : std::vector<align::Variant>{};
                                                  })
                                         .consensus()
                                         .value();
        EXPECT_EQ(m.variants.size(), carriers > 5 ? 1U : 0U);
        EXPECT_EQ(m.nm, carriers > 5 ? 1 : 0);
    }
}

TEST(MatchConsensus, DepthCountsOnlyTheReadsSpanningThePosition) {
    // 4 of 10 reads show the SNV, but only 6 reach its position.
    MatchConsensus mc(read_match("01:01"));
    for (std::size_t i = 0; i < 10; ++i) {
        std::vector<align::Variant> v;
        if (i < 4) v.push_back(snv(800));
        ASSERT_TRUE(mc.add(read_match("01:01", v, 0, i < 6 ? 1000 : 700)).ok());
    }
    // 4 of 6 is a majority, whereas 4 of 10 would have dropped the SNV.
    const align::AlleleMatch m = mc.consensus().value();
    ASSERT_EQ(m.variants.size(), 1U);
    EXPECT_EQ(m.variants[0], snv(800));
}

TEST(MatchConsensus, HomopolymerLengthsPoolTheirSupport) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, align::Variant>> groups;  // (reads, variant); the rest of 10 show nothing
        std::optional<align::Variant> expected;
    };
    // A read with a longer run also supports each shorter length, and the longest length backed by
    // more than half of the reads wins. For 2, 3 and 3 reads with one, two and three bases the
    // support is 8, 6 and 3 of 10, so two bases are called. Runs of different bases, or insertions
    // mixed with deletions, are not pooled, and a pooled support of exactly 5 is still too little.
    const Case cases[] = {
        {"support [7, 3]", {{4, ins(300, "a")}, {3, ins(300, "aa")}}, ins(300, "a")},
        {"support [8, 6, 3]", {{2, ins(300, "a")}, {3, ins(300, "aa")}, {3, ins(300, "aaa")}}, ins(300, "aa")},
        {"deletions", {{4, del(300, "tt")}, {3, del(300, "t")}}, del(300, "t")},
        {"not one base", {{4, ins(300, "a")}, {3, ins(300, "ac")}}, std::nullopt},
        {"mixed kinds", {{4, ins(300, "a")}, {3, del(300, "a")}}, std::nullopt},
        {"too little support", {{3, ins(300, "a")}, {2, ins(300, "aa")}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const align::AlleleMatch m = consensus_of(10,
                                                  [&](std::size_t i) {
                                                      // Hands out the reads group by group. With groups of
                                                      // 4 and 3, reads 0-3 get the first variant, 4-6 the
                                                      // second and 7-9 none. `i` is the lambda's own copy,
                                                      // so reducing it does not disturb the caller's loop.
                                                      for (const auto& [reads, v] : c.groups) {
                                                          if (i < reads) return std::vector<align::Variant>{v};
                                                          i -= reads;
                                                      }
                                                      return std::vector<align::Variant>{};
                                                  })
                                         .consensus()
                                         .value();
        if (c.expected) {
            EXPECT_THAT(m.variants, ElementsAre(*c.expected));
        } else {
            EXPECT_TRUE(m.variants.empty());
        }
    }
}

TEST(MatchConsensus, SummarisesTheReads) {
    align::AlleleMatch first = read_match("01:01", {snv(150)}, 100, 900);
    first.covered_feat = {exon(3), {reference::Feature::UTR, 3}, intron(1), exon(1), {reference::Feature::UTR, 5}};
    MatchConsensus mc(first);
    ASSERT_TRUE(mc.add(first).ok());
    // The only read with the deletion, and the one with the widest span. One carrier of three is
    // no majority, so the deletion must not reach the consensus.
    align::AlleleMatch wider = read_match("01:01", {snv(150), del(600, "ca")}, 50, 950);
    wider.covered_feat = {exon(2)};
    ASSERT_TRUE(mc.add(wider).ok());
    ASSERT_TRUE(mc.add(read_match("01:01", {snv(150)}, 60, 900)).ok());

    const align::AlleleMatch m = mc.consensus().value();
    // The consensus spans from the smallest start to the largest end of its reads, even if a
    // single read reaches that far.
    EXPECT_EQ(m.tstart.first, 50);
    EXPECT_EQ(m.tend.first, 950);
    // Features come out in gene order, whatever order the reads listed them in. Intron 2 is
    // expected between exons 2 and 3 although neither list set above names it.
    EXPECT_THAT(m.covered_feat,
                ElementsAre(align::FeatureLabel{reference::Feature::UTR, 5}, exon(1), intron(1), exon(2), intron(2),
                            exon(3), align::FeatureLabel{reference::Feature::UTR, 3}));
    EXPECT_TRUE(m.uncov_feat.empty());
    EXPECT_THAT(m.variants, ElementsAre(snv(150)));
    EXPECT_EQ(m.nm, 1);
    // Read edit distances 1 + 3 + 1 over spans 800 + 900 + 840.
    ASSERT_TRUE(m.err_rate);
    // The rate is built from the reads' own edit distances, so the deletion dropped from the
    // consensus still counts. It is total errors over total span (about 0.00197), not the mean of
    // the three reads' rates (about 0.00192).
    EXPECT_FLOAT_EQ(*m.err_rate, 5.0F / 2540.0F);
}

// ---- calls -----------------------------------------------------------------------

TEST(ConsensusCalls, OneCallPerClusterBestMatchFirst) {
    // Candidates "01:01" and "02:01"; reads 0-2 carry 01:01, reads 3-5 02:01.
    // Read 0 did not align to 02:01, so cluster 0's entry for it is opened
    // by a later read.
    const std::vector<std::string> names = {"r0", "r1", "r2", "r3", "r4", "r5"};
    const ClusterLabels labels = {0, 0, 0, 1, 1, 1};
    // Rows are candidates and columns are reads, in the order of `names` and `labels`. An empty
    // entry means that the read did not align to that candidate.
    AlignmentMatrix matrix(2, std::vector<std::optional<align::AlleleMatch>>(6));
    for (std::size_t r = 0; r < 6; ++r) {
        const bool first = r < 3;
        // Alignments to 01:01 end at 990, so the call lengths below reveal which allele's match
        // they were taken from.
        matrix[0][r] =
            read_match("01:01", first ? std::vector<align::Variant>{} : std::vector<align::Variant>{snv(400)}, 0, 990);
        if (r != 0)
            matrix[1][r] =
                read_match("02:01", first ? std::vector<align::Variant>{snv(400)} : std::vector<align::Variant>{});
    }
    const std::vector<typing::HlaType> calls = consensus_calls("HLA-A", names, labels, matrix).value();
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].name, "HLA-A_0");
    EXPECT_THAT(*calls[0].reads, ElementsAre("r0", "r1", "r2"));
    EXPECT_EQ(calls[0].length, 990U);
    // Two optionals are nested here, and both must be set before the list is read.
    ASSERT_TRUE(calls[0].matches && calls[0].matches->matches);
    EXPECT_EQ(calls[0].matches->matches->at(0).allele_id, "01:01");
    EXPECT_EQ(calls[0].matches->matches->at(1).allele_id, "02:01");
    EXPECT_EQ(calls[1].name, "HLA-A_1");
    // The order follows the match, not the candidate index: cluster 1 matches 02:01 without a
    // difference and shows an SNV against 01:01.
    EXPECT_EQ(calls[1].matches->matches->at(0).allele_id, "02:01");
    // The length comes from the best match, here 02:01 with its span of 1000, and not from the 990
    // of 01:01.
    EXPECT_EQ(calls[1].length, 1000U);
    EXPECT_FALSE(calls[1].cdna || calls[1].loci || calls[1].error || calls[1].cdna_only);
}

TEST(ConsensusCalls, ClusterWithoutAnyAlignmentMakesNoCall) {
    AlignmentMatrix matrix(1, std::vector<std::optional<align::AlleleMatch>>(3));
    // Only read "a" aligned, so cluster 1 (reads "b" and "c") has nothing to build a consensus
    // from.
    matrix[0][0] = read_match("01:01");
    const std::string err = test::stderr_at(log::Level::Warn, [&] {
        // The empty cluster is skipped with a warning while the function as a whole still
        // succeeds, so the other cluster keeps its call and its name.
        const auto calls = consensus_calls("HLA-B", {"a", "b", "c"}, {0, 1, 1}, matrix).value();
        ASSERT_EQ(calls.size(), 1U);
        EXPECT_EQ(calls[0].name, "HLA-B_0");
    });
    EXPECT_THAT(err, HasSubstr("HLA-B_1"));
}

}  // namespace
}  // namespace loxtyper::reads
