// call-reads beyond HLA-A, -B and -C, end to end on reads simulated at test
// time: one table of samples over the DR block (DRB1 with a DRB3/4 paralog
// on one or both haplotypes), DPA1 and DPB1 (reads spanning both; reads
// covering DPB1 from exon 2 only), DQA1 on an alternate MHC contig, HLA-Y
// reads over HLA-A, and DRB3/4/5 on no, one or both haplotypes. Each sample
// is checked for its calls at three fields, the reasons of the loci left
// without a call (DRB3/4/5: present or absent, never a failed call), and
// that no read is counted for a locus it does not carry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/read_report.hpp"
#include "support/read_sim.hpp"
#include "support/run.hpp"

namespace loxtyper::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

struct Sample {
    std::string name;
    std::vector<SimLocus> loci;
    std::vector<std::string> args;  // beyond -a and -o
    // Locus -> the alleles called, at three fields, one per call.
    std::map<std::string, std::multiset<std::string>> calls;
    // Locus -> its reason when it has no call.
    std::map<std::string, std::string> uncalled;
    std::vector<std::string> log;  // lines the run logs
};

// The locus a simulated read carries: the text before "_h". Reads that span
// every gene of a haplotype ("_all_") may count for any of them.
bool read_of_locus(const std::string& read, const std::string& locus) {
    if (read.find("_all_") != std::string::npos) return true;
    return read.substr(0, read.find("_h")) == locus;
}

const std::string kDrbLoci = "HLA-DRB1,HLA-DRB3,HLA-DRB4,HLA-DRB5";

const std::vector<Sample>& samples() {
    static const std::vector<Sample> table = {
        {"dr53_dp_alt_hlay",
         {
             // DR1 (no DRB3/4/5) and DR4 with its DRB4 (DR53): DRB4 reads
             // land wherever the mapper puts them in the DRB1 window.
             SimLocus{.locus = "HLA-DRB1",
                      .allele1 = "HLA-DRB1*01:01:01",
                      .allele2 = "HLA-DRB1*04:01:01:01",
                      .spanning_per_haplotype = 8,
                      .extra2 = {"HLA-DRB4*01:03:01:01"}},
             // DPA1 and DPB1 as on GRCh38, 1.6 kb apart, with reads over both.
             SimLocus{.locus = "HLA-DPA1",
                      .allele1 = "HLA-DPA1*01:03:01:01",
                      .allele2 = "HLA-DPA1*02:01:01:01",
                      .spanning_per_haplotype = 8,
                      .extra1 = {"HLA-DPB1*04:01:01:01"},
                      .extra2 = {"HLA-DPB1*02:01:02:01"},
                      .spacer = 1582,
                      .spanning_all_per_haplotype = 2},
             SimLocus{.locus = "HLA-DQA1",
                      .allele1 = "HLA-DQA1*01:02:01:01",
                      .allele2 = "HLA-DQA1*05:05:01:02",
                      .spanning_per_haplotype = 8,
                      .contig = "chr6_GL000253v2_alt",
                      .contig_start = 1000000},
             // HLA-Y on haplotype 2, further from HLA-A than a read is long:
             // its reads fall over HLA-A.
             SimLocus{.locus = "HLA-A",
                      .allele1 = "HLA-A*01:01:01:01",
                      .allele2 = "HLA-A*02:01:01:01",
                      .spanning_per_haplotype = 8,
                      .extra2 = {"guide:HLA-Y"},
                      .spacer = 21000},
         },
         {},
         {{"HLA-DRB1", {"HLA-DRB1*01:01:01", "HLA-DRB1*04:01:01"}},
          {"HLA-DRB4", {"HLA-DRB4*01:03:01"}},
          {"HLA-DPA1", {"HLA-DPA1*01:03:01", "HLA-DPA1*02:01:01"}},
          {"HLA-DPB1", {"HLA-DPB1*04:01:01", "HLA-DPB1*02:01:02"}},
          {"HLA-DQA1", {"HLA-DQA1*01:02:01", "HLA-DQA1*05:05:01"}},
          {"HLA-A", {"HLA-A*01:01:01", "HLA-A*02:01:01"}}},
         {{"HLA-DRB3", "gene absent"},
          {"HLA-DRB5", "gene absent"},
          {"HLA-B", "no reads in the region"},
          {"HLA-DQB1", "no reads in the region"},
          {"HLA-G", "no reads in the region"}},
         {"chr6_GL000253v2_alt"}},
        {"drb1_homozygous_drb3_dpb1_exons",
         {
             SimLocus{.locus = "HLA-DRB1",
                      .allele1 = "HLA-DRB1*03:01:01:01",
                      .allele2 = "HLA-DRB1*03:01:01:01",
                      .spanning_per_haplotype = 8,
                      .extra1 = {"HLA-DRB3*01:01:02:01"},
                      .extra2 = {"HLA-DRB3*01:01:02:01"}},
             // Two spanning reads per haplotype: DPB1 is typed from the reads
             // that cover exon 2 to the last exon.
             SimLocus{.locus = "HLA-DPB1",
                      .allele1 = "HLA-DPB1*04:01:01:01",
                      .allele2 = "HLA-DPB1*02:01:02:01",
                      .spanning_per_haplotype = 2,
                      .partial_per_haplotype = 10,
                      .partial_from_exon2 = true},
         },
         {"--loci", "HLA-DRB1,HLA-DRB3,HLA-DRB4,HLA-DPB1"},
         {{"HLA-DRB1", {"HLA-DRB1*03:01:01"}},
          {"HLA-DRB3", {"HLA-DRB3*01:01:02"}},
          {"HLA-DPB1", {"HLA-DPB1*04:01:01", "HLA-DPB1*02:01:02"}}},
         {{"HLA-DRB4", "gene absent"}},
         {"from reads covering exons 2 to"}},
        // DRB3/4/5 present once each, on neither haplotype, on both.
        {"dr53_dr52",
         {SimLocus{.locus = "HLA-DRB1",
                   .allele1 = "HLA-DRB1*07:01:01:01",
                   .allele2 = "HLA-DRB1*11:01:01:01",
                   .spanning_per_haplotype = 8,
                   .extra1 = {"HLA-DRB4*01:01:01:01"},
                   .extra2 = {"HLA-DRB3*02:02:01:01"},
                   .planted_off_reference = true}},
         {"--loci", kDrbLoci},
         {{"HLA-DRB1", {"HLA-DRB1*07:01:01", "HLA-DRB1*11:01:01"}},
          {"HLA-DRB3", {"HLA-DRB3*02:02:01"}},
          {"HLA-DRB4", {"HLA-DRB4*01:01:01"}}},
         {{"HLA-DRB5", "gene absent"}},
         {}},
        {"dr1_homozygous",
         {SimLocus{.locus = "HLA-DRB1",
                   .allele1 = "HLA-DRB1*01:01:01",
                   .allele2 = "HLA-DRB1*01:01:01",
                   .spanning_per_haplotype = 8}},
         {"--loci", kDrbLoci},
         {{"HLA-DRB1", {"HLA-DRB1*01:01:01"}}},
         {{"HLA-DRB3", "gene absent"}, {"HLA-DRB4", "gene absent"}, {"HLA-DRB5", "gene absent"}},
         {}},
        {"dr51_homozygous",
         // DRB5 lies on GRCh38 (a DR51 haplotype), apart from DRB1.
         {SimLocus{.locus = "HLA-DRB1",
                   .allele1 = "HLA-DRB1*15:01:01:01",
                   .allele2 = "HLA-DRB1*15:01:01:01",
                   .spanning_per_haplotype = 8},
          SimLocus{.locus = "HLA-DRB5",
                   .allele1 = "HLA-DRB5*01:01:01",
                   .allele2 = "HLA-DRB5*01:01:01",
                   .spanning_per_haplotype = 8}},
         {"--loci", kDrbLoci},
         {{"HLA-DRB1", {"HLA-DRB1*15:01:01"}}, {"HLA-DRB5", {"HLA-DRB5*01:01:01"}}},
         {{"HLA-DRB3", "gene absent"}, {"HLA-DRB4", "gene absent"}},
         {}},
    };
    return table;
}

class CallReadsMhc : public testing::TestWithParam<std::size_t> {};

TEST_P(CallReadsMhc, CallsReasonsAndNoReadOfAnotherLocus) {
    const Sample& s = samples()[GetParam()];
    const fs::path dir = fresh_dir("CallReadsMhc-" + s.name + "-" + std::to_string(::getpid()));
    const fs::path bam = dir / (s.name + ".bam");
    ReadSimOptions options;
    options.loci = s.loci;
    ASSERT_TRUE(simulate_bam(bam, options).ok());

    std::string first_report;
    for (const char* threads : {"1", "2"}) {
        SCOPED_TRACE(std::string("-j ") + threads);
        const fs::path out = dir / (std::string("j") + threads);
        fs::create_directories(out);
        std::vector<std::string> args = {"call-reads", "-a", bam.string(), "-o", out.string(), "-v", "-j", threads};
        args.insert(args.end(), s.args.begin(), s.args.end());
        const RunResult r = run_loxtyper(args);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string& line : s.log) EXPECT_THAT(r.err, HasSubstr(line));
        // Every sample's DRB3/4/5 genes go with its DRB1 lineages.
        EXPECT_EQ(r.err.find("The DRB1 lineages"), std::string::npos) << "lineage warning";

        const ReadReport report = read_report(out / "loxtyper_report.json");
        for (const auto& [locus, alleles] : s.calls) {
            SCOPED_TRACE(locus);
            std::multiset<std::string> called;
            if (report.calls.contains(locus)) {
                for (const ReadCall& c : report.calls.at(locus)) called.insert(three_fields(c.allele));
            }
            EXPECT_EQ(called, alleles);
        }
        for (const auto& [locus, reason] : s.uncalled) {
            ASSERT_TRUE(report.uncalled.contains(locus)) << locus;
            EXPECT_THAT(report.uncalled.at(locus), HasSubstr(reason)) << locus;
        }
        // DRB3, DRB4 and DRB5 are present or absent, never a failed call.
        for (const std::string locus : {"HLA-DRB3", "HLA-DRB4", "HLA-DRB5"}) {
            if (report.uncalled.contains(locus)) {
                EXPECT_EQ(report.uncalled.at(locus), "gene absent") << locus;
            }
        }
        for (const auto& [locus, calls] : report.calls) {
            for (const ReadCall& c : calls) {
                for (const std::string& read : c.reads) {
                    EXPECT_TRUE(read_of_locus(read, locus)) << read << " counted for " << locus;
                }
            }
        }
        const std::string files = read_text(out / "loxtyper_report.tsv") + read_text(out / "loxtyper_report.json");
        if (first_report.empty()) {
            first_report = files;
        } else {
            EXPECT_EQ(files, first_report);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, CallReadsMhc, testing::Range<std::size_t>(0, samples().size()),
                         [](const testing::TestParamInfo<std::size_t>& info) { return samples()[info.param].name; });

}  // namespace
}  // namespace loxtyper::test
