// The read QC of call-reads end to end, on reads simulated at test time: a
// sample with 80:20 haplotype depths states its balance and gets a lower
// confidence than a 50:50 one, a locus asked for without reads has its row
// and reason, and --rank is taken by call-reads without changing the default.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/read_report.hpp"
#include "support/read_sim.hpp"
#include "support/run.hpp"

namespace fs = std::filesystem;
using loxtyper::test::fresh_dir;
using loxtyper::test::read_table;
using loxtyper::test::read_text;
using loxtyper::test::run_loxtyper;
using loxtyper::test::TableRow;
using testing::HasSubstr;

namespace {

// HLA-A with `first` and `second` spanning reads on its two haplotypes.
fs::path simulate(const fs::path& dir, const std::string& name, std::size_t first, std::size_t second) {
    loxtyper::test::SimLocus locus{.locus = "HLA-A",
                                   .allele1 = "HLA-A*01:01:01:01",
                                   .allele2 = "HLA-A*02:01:01:01",
                                   .spanning_per_haplotype = first};
    locus.spanning_second = second;
    loxtyper::test::ReadSimOptions options;
    options.loci = {locus};
    const fs::path bam = dir / (name + ".bam");
    const auto s = loxtyper::test::simulate_bam(bam, options);
    EXPECT_TRUE(s.ok()) << s.error().message;
    return bam;
}

const char* const kReportFiles[] = {"loxtyper_report.tsv", "loxtyper_summary.tsv", "loxtyper_report.json",
                                    "loxtyper_calls.tsv"};

// Calls `bam` on one and on two threads into out/j1 and out/j2, which must
// hold the same report; returns out/j1.
fs::path call_reads(const fs::path& bam, const fs::path& out, std::vector<std::string> extra) {
    for (const char* j : {"1", "2"}) {
        const fs::path dir = out / (std::string("j") + j);
        fs::create_directories(dir);
        std::vector<std::string> args = {"call-reads", "-a", bam.string(), "-o", dir.string(), "-j", j};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto r = run_loxtyper(args);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    for (const char* file : kReportFiles) {
        EXPECT_EQ(read_text(out / "j1" / file), read_text(out / "j2" / file)) << file;
    }
    return out / "j1";
}

std::vector<TableRow> rows_of(const std::vector<TableRow>& rows, const std::string& locus) {
    std::vector<TableRow> out;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(out),
                 [&](const TableRow& r) { return r.at("locus") == locus; });
    return out;
}

int rank(const std::string& confidence) {
    if (confidence == "high") return 3;
    if (confidence == "medium") return 2;
    if (confidence == "low") return 1;
    return 0;
}

TEST(CallReadsQc, UnevenDepthStatesItsBalanceAndLowersTheConfidenceAndAnEmptyLocusHasItsRow) {
    const fs::path dir = fresh_dir("CallReadsQc-balance");
    const fs::path even = call_reads(simulate(dir, "even", 15, 15), dir / "even", {"--loci", "HLA-A,HLA-C"});
    const fs::path uneven = call_reads(simulate(dir, "uneven", 24, 6), dir / "uneven", {"--loci", "HLA-A,HLA-C"});

    const auto even_a = rows_of(read_table(even / "loxtyper_calls.tsv"), "HLA-A");
    const auto uneven_a = rows_of(read_table(uneven / "loxtyper_calls.tsv"), "HLA-A");
    ASSERT_EQ(even_a.size(), 2U);
    ASSERT_EQ(uneven_a.size(), 2U);
    int worst_even = 3;
    for (const TableRow& r : even_a) {
        SCOPED_TRACE("even " + r.at("source"));
        EXPECT_EQ(r.at("reads"), "15");
        EXPECT_EQ(r.at("allele_balance"), "0.500");
        EXPECT_EQ(r.at("balance_p"), "1");
        EXPECT_EQ(r.at("reads_found"), "30");
        EXPECT_EQ(r.at("reads_used"), "30");
        EXPECT_EQ(r.at("partial_reads"), "no");
        EXPECT_GT(std::stod(r.at("mean_read_accuracy")), 0.99);
        // The two alleles differ in exons 2 and 3: every read tells them apart.
        EXPECT_FALSE(r.at("runner_up").empty());
        EXPECT_EQ(r.at("reads_leading"), "15");
        EXPECT_THAT(r.at("exon_coverage"), HasSubstr("2:15,3:15"));
        worst_even = std::min(worst_even, rank(r.at("confidence")));
    }
    std::vector<std::string> balances;
    for (const TableRow& r : uneven_a) {
        SCOPED_TRACE("uneven " + r.at("source"));
        balances.push_back(r.at("allele_balance"));
        // 2 P(X <= 6) for X ~ Binomial(30, 1/2).
        EXPECT_EQ(r.at("balance_p"), "0.00143");
        EXPECT_LT(rank(r.at("confidence")), worst_even) << r.at("confidence_reason");
        EXPECT_THAT(r.at("confidence_reason"), HasSubstr("uneven clusters (minor 20 %"));
    }
    std::sort(balances.begin(), balances.end());
    EXPECT_EQ(balances, (std::vector<std::string>{"0.200", "0.800"}));

    // HLA-C was asked for and has no reads: its row says why, in the table
    // and the document alike.
    for (const fs::path& out : {even, uneven}) {
        const auto c = rows_of(read_table(out / "loxtyper_calls.tsv"), "HLA-C");
        ASSERT_EQ(c.size(), 1U);
        EXPECT_EQ(c[0].at("call"), "NoCall");
        EXPECT_EQ(c[0].at("confidence"), "none");
        EXPECT_EQ(c[0].at("haplotype"), "");
        EXPECT_EQ(c[0].at("reads_found"), "0");
        EXPECT_FALSE(c[0].at("note").empty());
        const auto doc = nlohmann::json::parse(read_text(out / "loxtyper_report.json"));
        EXPECT_EQ(doc.at("uncalled_loci").at("HLA-C").get<std::string>(), c[0].at("note"));
        const auto& last = doc.at("calls").back();
        EXPECT_EQ(last.at("locus"), "HLA-C");
        EXPECT_EQ(last.at("note"), c[0].at("note"));
        EXPECT_EQ(last.at("reads_found"), 0);
        EXPECT_THAT(read_text(out / "loxtyper_report.tsv"), HasSubstr("HLA-C\tNoCall/NoCall\n"));
    }
    // The document carries the same QC as numbers, the exon coverage by exon.
    const auto doc = nlohmann::json::parse(read_text(uneven / "loxtyper_report.json"));
    const auto& first = doc.at("calls").at(0);
    EXPECT_NEAR(first.at("balance_p").get<double>(), 0.00143, 1e-5);
    EXPECT_TRUE(first.at("exon_coverage").contains("2"));
    EXPECT_EQ(first.at("reads_excluded"), nlohmann::json::object());
}

TEST(CallReadsQc, RankIsTakenAndTheDefaultIsTheExonRanking) {
    const fs::path dir = fresh_dir("CallReadsQc-rank");
    const fs::path bam = simulate(dir, "sample", 10, 10);
    const fs::path by_default = call_reads(bam, dir / "default", {"--loci", "HLA-A"});
    const fs::path exon = call_reads(bam, dir / "exon", {"--loci", "HLA-A", "--rank", "exon"});
    const fs::path protein = call_reads(bam, dir / "protein", {"--loci", "HLA-A", "--rank", "protein"});
    for (const char* file : kReportFiles) {
        EXPECT_EQ(read_text(by_default / file), read_text(exon / file)) << file;
    }
    // The two alleles differ by protein changes: no tie for the protein
    // ranking to break, so the calls stay.
    EXPECT_EQ(read_text(by_default / "loxtyper_report.tsv"), read_text(protein / "loxtyper_report.tsv"));
    const auto bad = run_loxtyper({"call-reads", "-a", bam.string(), "-o", dir.string(), "--rank", "amino"});
    EXPECT_EQ(bad.status, 2) << bad.err;
}

}  // namespace
