// call-reads on reads as whole-genome long-read libraries give them: higher
// error rates that vary from read to read, uneven haplotype depth, reads too
// short for many to span the locus, alleles one exon base apart. One
// simulated sample per row, each called at -j 1 and -j 2: the calls must be
// right at three fields and the two reports the same.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/read_sim.hpp"
#include "support/run.hpp"

namespace fs = std::filesystem;
using loxtyper::test::read_text;
using loxtyper::test::ReadErrorProfile;
using loxtyper::test::ReadSimOptions;
using loxtyper::test::run_loxtyper;
using loxtyper::test::SimLocus;

namespace {

struct SampleRow {
    std::string name;
    SimLocus locus;
    double error_rate = 0.005;
    bool realistic = true;        // the varying, 70 % homopolymer error profile; false: today's clean reads
    std::size_t read_length = 0;  // fixed read length; 0: 8-20 kb
    std::uint64_t seed = 7;
    bool expect_partial_mode = false;
};

void PrintTo(const SampleRow& row, std::ostream* os) { *os << row.name; }

std::string three_fields(const std::string& allele) {
    std::size_t cut = allele.find('*');
    for (int i = 0; i < 3 && cut != std::string::npos; ++i) cut = allele.find(':', cut + 1);
    return allele.substr(0, cut);
}

// The best match of every call of the locus, at three fields, sorted; a call
// without a full star name counts as its bare text.
std::vector<std::string> calls_at_three_fields(const fs::path& out, const std::string& locus) {
    const auto doc = nlohmann::json::parse(read_text(out / "loxtyper_report.json"));
    std::vector<std::string> calls;
    if (!doc.at("hla_calls").contains(locus)) return calls;
    for (const auto& pair : doc.at("hla_calls").at(locus)) {
        for (const auto& [name, matches] : pair.items()) {
            const auto& best = matches.at(0);
            // A call whose best match still differs in an exon is no call at
            // three fields, whatever its nearest allele.
            if (best.at("coding_diffs").get<int>() > 0) {
                calls.push_back(locus + " (exon differences)");
            } else {
                calls.push_back(three_fields(best.at("star_name").get<std::string>()));
            }
        }
    }
    std::sort(calls.begin(), calls.end());
    return calls;
}

class CallReadsAccuracy : public testing::TestWithParam<SampleRow> {};

TEST_P(CallReadsAccuracy, CallsRightAtThreeFieldsOnOneOrTwoThreads) {
    const SampleRow& row = GetParam();
    const fs::path dir = loxtyper::test::fresh_dir("CallReadsAccuracy-" + row.name);
    const fs::path bam = dir / (row.name + ".bam");
    ReadSimOptions options;
    options.loci = {row.locus};
    options.error_rate = row.error_rate;
    if (row.realistic) options.profile = ReadErrorProfile{};
    if (row.read_length > 0) options.min_length = options.max_length = row.read_length;
    options.seed = row.seed;
    auto written = loxtyper::test::simulate_bam(bam, options);
    ASSERT_TRUE(written.ok()) << written.error().message;

    std::vector<std::string> expected = {three_fields(row.locus.allele1), three_fields(row.locus.allele2)};
    if (row.locus.allele1 == row.locus.allele2) expected.pop_back();
    std::sort(expected.begin(), expected.end());

    std::string reports[2];
    for (int j : {1, 2}) {
        const fs::path out = dir / ("j" + std::to_string(j));
        fs::create_directories(out);
        const auto r = run_loxtyper({"call-reads", "-a", bam.string(), "-o", out.string(), "--loci", row.locus.locus,
                                     "-j", std::to_string(j), "-v"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(calls_at_three_fields(out, row.locus.locus), expected) << "-j " << j << "\n" << r.err;
        if (row.expect_partial_mode) {
            EXPECT_THAT(r.err, testing::HasSubstr("partial-read mode"));
        }
        reports[j - 1] = read_text(out / "loxtyper_report.json") + read_text(out / "loxtyper_report.tsv") +
                         read_text(out / "loxtyper_summary.tsv");
    }
    EXPECT_EQ(reports[0], reports[1]);
}

SimLocus even(std::string locus, std::string a1, std::string a2, std::size_t per_haplotype) {
    return SimLocus{.locus = std::move(locus),
                    .allele1 = std::move(a1),
                    .allele2 = std::move(a2),
                    .spanning_per_haplotype = per_haplotype};
}

SimLocus uneven(std::string locus, std::string a1, std::string a2, std::size_t first, std::size_t second) {
    SimLocus l = even(std::move(locus), std::move(a1), std::move(a2), first);
    l.spanning_second = second;
    return l;
}

SimLocus by_depth(std::string locus, std::string a1, std::string a2, double depth) {
    SimLocus l = even(std::move(locus), std::move(a1), std::move(a2), 0);
    l.depth_per_haplotype = depth;
    return l;
}

const std::string kA1 = "HLA-A*01:01:01:01";
const std::string kA2 = "HLA-A*02:01:01:01";
const std::string kB7 = "HLA-B*07:02:01:01";
const std::string kB8 = "HLA-B*08:01:01:01";
const std::string kC1 = "HLA-C*07:01:01:01";
const std::string kC2 = "HLA-C*07:02:01:01";

INSTANTIATE_TEST_SUITE_P(
    Samples, CallReadsAccuracy,
    testing::Values(SampleRow{"errors_half_percent", even("HLA-B", kB7, kB8, 12), 0.005},
                    SampleRow{"errors_one_percent", even("HLA-A", kA1, kA2, 12), 0.01},
                    SampleRow{"depth_80_20_at_15x", uneven("HLA-C", kC1, kC2, 24, 6), 0.005},
                    SampleRow{"depth_80_20_at_30x", uneven("HLA-A", kA1, kA2, 48, 12), 0.005},
                    SampleRow{"depth_90_10_at_15x", uneven("HLA-B", kB7, kB8, 27, 3), 0.005},
                    SampleRow{"depth_90_10_at_30x", uneven("HLA-A", kA2, kA1, 54, 6), 0.005},
                    SampleRow{"reads_9kb_at_10x", by_depth("HLA-B", kB7, kB8, 10), 0.005, true, 9000, 7, true},
                    SampleRow{"one_exon_base_apart", even("HLA-A", "HLA-A*11:01:01:01", "HLA-A*11:02:01", 15), 0.005},
                    SampleRow{"ten_and_eleven_reads", uneven("HLA-A", kA1, kA2, 11, 10), 0.01},
                    SampleRow{"clean", even("HLA-C", kC1, kC2, 10), 0.002, false},
                    // DR7 (16.1 kb) and DR15 (11.1 kb) at one depth: 8-20 kb reads span
                    // the long allele a few times at most, the short one often.
                    SampleRow{"drb1_16kb_and_11kb_at_30x",
                              by_depth("HLA-DRB1", "HLA-DRB1*07:01:01:01", "HLA-DRB1*15:01:01:01", 30), 0.005, true, 0,
                              5}),
    [](const testing::TestParamInfo<SampleRow>& info) { return info.param.name; });

}  // namespace
