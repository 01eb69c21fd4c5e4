// The read QC of call-reads: the binomial test of the clusters' split, how a
// cluster's reads support its call against the runner-up, and the confidence
// rule that weighs the sequence's label with that evidence.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loxtyper/reads/consensus.hpp"
#include "loxtyper/reads/locus_view.hpp"
#include "loxtyper/typing/call_table.hpp"
#include "support/read_matches.hpp"

namespace loxtyper::typing {
namespace {

using test::exon;
using test::intron;
using test::read_match;
using test::snv;
using testing::HasSubstr;

TEST(EvenSplitP, TwoSidedExactTestAgainstAnEvenSplit) {
    struct Row {
        std::uint64_t n, k;
        double p;
    };
    // 2 * P(X <= 6), X ~ Binomial(30, 1/2) = 2 * 768212 / 2^30.
    const double p_30_6 = 2.0 * 768212.0 / 1073741824.0;
    for (const Row& row : {Row{0, 0, 1.0},                                  // no reads: nothing to test
                           Row{30, 15, 1.0},                                // even
                           Row{31, 15, 1.0},                                // as even as an odd count goes
                           Row{4, 0, 0.125},                                // 2 * 1/16
                           Row{30, 6, p_30_6},                              // 80:20 at 30 reads
                           Row{30, 24, p_30_6},                             // either side is the minor one
                           Row{30, 9, 2.0 * 22964087.0 / 1073741824.0}}) {  // 70:30 at 30 reads
        SCOPED_TRACE(testing::Message() << row.n << " reads, " << row.k << " in one cluster");
        EXPECT_NEAR(reads::even_split_p(row.n, row.k), row.p, 1e-12);
    }
}

// Reads 0-2 carry the exon-2 base that tells 01:01:01:01 from 02:01:01:01
// (the cluster's consensus against 02:01:01:01 differs there); read 3 has a
// read error there instead and aligns to 02:01:01:01 over exon 1 alone, so it
// does not show the site. 01:01:01:02 differs from the call in an intron
// only: it shares the coding sequence and is passed over.
TEST(ClusterSupport, CountsReadsThatTellTheCallFromTheNextCodingSequence) {
    const std::vector<std::string> names = {"r0", "r1", "r2", "r3"};
    const std::vector<std::string> candidates = {"01:01:01:01", "01:01:01:02", "02:01:01:01"};
    reads::AlignmentMatrix matrix(3, std::vector<std::optional<align::AlleleMatch>>(4));
    for (std::size_t r = 0; r < 4; ++r) {
        const bool error = r == 3;
        matrix[0][r] =
            read_match("01:01:01:01", error ? std::vector<align::Variant>{snv(400)} : std::vector<align::Variant>{});
        std::vector<align::Variant> to_02 = {snv(500, 'a', 'g', intron(1))};
        if (error) to_02.insert(to_02.begin(), snv(400));
        matrix[1][r] = read_match("01:01:01:02", to_02);
        if (error) {
            align::AlleleMatch exon1 = read_match("02:01:01:01", {}, 0, 300);
            exon1.covered_feat = {exon(1), intron(1)};
            matrix[2][r] = exon1;
        } else {
            matrix[2][r] = read_match("02:01:01:01", {snv(400)});
        }
    }
    const auto calls = reads::consensus_calls("HLA-A", names, reads::ClusterLabels(4, 0), matrix).value();
    ASSERT_EQ(calls.size(), 1U);
    ASSERT_EQ(get_best(calls[0])->front()->allele_id, "01:01:01:01");

    const auto support = reads::cluster_support(calls, names, candidates, matrix);
    ASSERT_TRUE(support.contains("HLA-A_0"));
    const ClusterSupport& s = support.at("HLA-A_0");
    EXPECT_EQ(s.reads, 4U);
    EXPECT_EQ(s.aligned, 4U);
    EXPECT_EQ(s.runner_up, "HLA-A*02:01:01:01");
    EXPECT_EQ(s.leading, 3U);
    ASSERT_TRUE(s.mean_accuracy);
    EXPECT_DOUBLE_EQ(*s.mean_accuracy, (3.0 + (1.0 - 1.0 / 1000.0)) / 4.0);

    // Only a pair of calls has a balance to test.
    EXPECT_FALSE(reads::split_p(calls));
}

// A read call of the sequence label "high" unless a row says otherwise.
CallRecord read_call(std::size_t reads, std::optional<double> balance, std::optional<double> balance_p,
                     std::size_t leading) {
    CallRecord r;
    r.best_allele = "HLA-A*01:01:01:01";
    r.tied = 1;
    r.tied_share_g = true;
    r.reads = reads;
    r.allele_balance = balance;
    ReadQc qc;
    qc.balance_p = balance_p;
    qc.cluster = ClusterSupport{reads, reads, 0.99, "HLA-A*01:02", leading};
    r.read_qc = qc;
    return r;
}

TEST(JudgeConfidence, ReadEvidenceCanOnlyLowerTheSequenceLabel) {
    struct Row {
        std::string name;
        CallRecord record;
        std::string label;
        std::string reason;  // a part of the reason; empty: none given
    };
    const double p_24_6 = reads::even_split_p(30, 6);
    std::vector<Row> rows;
    rows.push_back({"50:50 at 30 reads", read_call(15, 0.5, 1.0, 15), "high", ""});
    rows.push_back({"homozygous: one cluster, no balance", read_call(30, 1.0, std::nullopt, 30), "high", ""});
    rows.push_back({"80:20 at 30 reads, the major cluster", read_call(24, 0.8, p_24_6, 24), "medium",
                    "uneven clusters (minor 20 %, p 0.0014)"});
    rows.push_back({"80:20 at 30 reads, the minor cluster", read_call(6, 0.2, p_24_6, 6), "medium", "6 reads"});
    // A share that is significant only because of the depth is not uneven.
    rows.push_back({"40:60 at 500 reads", read_call(300, 0.6, reads::even_split_p(500, 200), 300), "high", ""});
    rows.push_back({"2 reads", read_call(2, 0.1, 1e-4, 2), "low", "2 reads in the cluster"});
    rows.push_back({"9 reads", read_call(9, 0.5, 1.0, 9), "medium", "9 reads in the cluster"});
    rows.push_back({"10 reads", read_call(10, 0.5, 1.0, 10), "high", ""});
    rows.push_back({"leads in half its reads", read_call(20, 0.5, 1.0, 10), "medium",
                    "leads HLA-A*01:02 by an exon edit in 10 of 20 reads"});
    rows.push_back({"leads in most of its reads", read_call(20, 0.5, 1.0, 11), "high", ""});
    CallRecord no_runner_up = read_call(20, 0.5, 1.0, 0);
    no_runner_up.read_qc->cluster->runner_up.clear();
    rows.push_back({"nothing to tell it from", no_runner_up, "high", ""});
    CallRecord partial = read_call(20, 0.5, 1.0, 20);
    partial.read_qc->partial_reads = true;
    rows.push_back({"partial-read mode", partial, "low", "partially-spanning"});
    CallRecord novel = read_call(20, 0.5, 1.0, 20);
    novel.exon_differences.push_back({});
    rows.push_back({"exon difference, good reads", novel, "low", "exon differences"});
    CallRecord tied = read_call(20, 0.5, 1.0, 20);
    tied.tied = 2;
    tied.tied_share_g = false;
    rows.push_back({"ties across G groups, good reads", tied, "medium", "G groups"});
    CallRecord none;
    none.read_qc = ReadQc{};
    rows.push_back({"no call", none, "none", ""});
    CallRecord sequence;
    sequence.best_allele = "HLA-A*01:01:01:01";
    sequence.tied = 1;
    sequence.tied_share_g = true;
    rows.push_back({"a sequence, no reads", sequence, "high", ""});

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Confidence c = judge_confidence(row.record);
        EXPECT_EQ(c.label, row.label);
        if (row.reason.empty()) {
            EXPECT_EQ(c.reason, "");
        } else {
            EXPECT_THAT(c.reason, HasSubstr(row.reason));
        }
        EXPECT_EQ(confidence_label(row.record), row.label);
    }
}

}  // namespace
}  // namespace loxtyper::typing
