// call-reads end to end on reads simulated at test time from the carried
// release: the calls of heterozygous and homozygous loci under both
// clustering models, reproducibility across thread counts, and the inputs
// that must stop the run (or a locus) with a clear message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "loxtyper/io/bam.hpp"
#include "support/html_page.hpp"
#include "support/read_report.hpp"
#include "support/read_sim.hpp"
#include "support/run.hpp"

namespace fs = std::filesystem;
using loxtyper::test::fresh_dir;
using loxtyper::test::HtmlPage;
using loxtyper::test::read_text;
using loxtyper::test::ReadSimOptions;
using loxtyper::test::run_loxtyper;
using loxtyper::test::RunResult;
using loxtyper::test::SimLocus;
using loxtyper::test::three_fields;
using testing::HasSubstr;

namespace {

const SimLocus kHetA{"HLA-A", "HLA-A*01:01:01:01", "HLA-A*02:01:01:01", 10, 2};
const SimLocus kHetB{"HLA-B", "HLA-B*07:02:01:01", "HLA-B*08:01:01:01", 10, 2};
const SimLocus kHetC{"HLA-C", "HLA-C*07:01:01:01", "HLA-C*07:02:01:01", 10, 2};

fs::path simulate(const fs::path& dir, std::vector<SimLocus> loci, bool chr6 = true) {
    const fs::path bam = dir / "sample.bam";
    ReadSimOptions options;
    options.loci = std::move(loci);
    options.chr6_in_header = chr6;
    auto s = loxtyper::test::simulate_bam(bam, options);
    EXPECT_TRUE(s.ok()) << s.error().message;
    return bam;
}

struct Call {
    std::string name;                  // "HLA-A_0"
    std::string allele;                // best match, full name
    std::set<std::string> haplotypes;  // of its reads: "h1", "h2"
    bool partial_reads = false;
};

// The calls of the JSON report by locus, from the first best match of each.
std::map<std::string, std::vector<Call>> calls_of(const fs::path& out) {
    std::map<std::string, std::vector<Call>> calls;
    for (const auto& [locus, reported] : loxtyper::test::read_report(out / "loxtyper_report.json").calls) {
        for (const auto& r : reported) {
            Call c{r.name, r.allele, {}, false};
            for (const std::string& read : r.reads) {  // HLA-A_h1_7
                c.haplotypes.insert(read.substr(read.find("_h") + 1, 2));
                c.partial_reads |= read.find("partial") != std::string::npos;
            }
            calls[locus].push_back(c);
        }
    }
    return calls;
}

// Both alleles of every locus at three fields, each from the reads of one
// haplotype, and no partially-spanning read used.
void expect_heterozygous_calls(const fs::path& out, const std::vector<SimLocus>& loci) {
    const auto calls = calls_of(out);
    for (const SimLocus& l : loci) {
        SCOPED_TRACE(l.locus);
        ASSERT_TRUE(calls.contains(l.locus));
        const auto& c = calls.at(l.locus);
        ASSERT_EQ(c.size(), 2u);
        std::set<std::string> names, alleles;
        std::map<std::string, std::string> allele_of_haplotype;
        for (const Call& call : c) {
            names.insert(call.name);
            alleles.insert(three_fields(call.allele));
            EXPECT_EQ(call.haplotypes.size(), 1u) << call.name << " mixes the haplotypes";
            EXPECT_FALSE(call.partial_reads) << call.name;
            if (!call.haplotypes.empty()) allele_of_haplotype[*call.haplotypes.begin()] = three_fields(call.allele);
        }
        EXPECT_EQ(names, (std::set<std::string>{l.locus + "_0", l.locus + "_1"}));
        EXPECT_EQ(allele_of_haplotype["h1"], three_fields(l.allele1));
        EXPECT_EQ(allele_of_haplotype["h2"], three_fields(l.allele2));
    }
}

RunResult call_reads(const fs::path& bam, const fs::path& out, std::vector<std::string> extra) {
    fs::create_directories(out);
    std::vector<std::string> args = {"call-reads", "-a", bam.string(), "-o", out.string(), "-v"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_loxtyper(args);
}

class CallReadsSample : public testing::Test {
protected:
    // One heterozygous sample for the whole suite: simulating and aligning
    // the reads is the slow part.
    // ctest runs each test in a process of its own, in parallel: each process
    // simulates into a directory of its own.
    static void SetUpTestSuite() {
        dir_ = new fs::path(fresh_dir("CallReadsSample-" + std::to_string(::getpid())));
        bam_ = new fs::path(simulate(*dir_, {kHetA, kHetB, kHetC}));
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(*dir_, ec);
        delete dir_;
        delete bam_;
    }
    static fs::path* dir_;
    static fs::path* bam_;
};
fs::path* CallReadsSample::dir_ = nullptr;
fs::path* CallReadsSample::bam_ = nullptr;

}  // namespace

TEST_F(CallReadsSample, HeterozygousLociGiveBothAllelesAndTheSameReportOnOneOrTwoThreads) {
    const auto one = call_reads(*bam_, *dir_ / "j1", {"-j", "1"});
    ASSERT_EQ(one.status, 0) << one.err;
    // The partially-spanning reads never reach the reservoir.
    EXPECT_THAT(one.err, HasSubstr("Using 20/20 reads for locus HLA-A"));
    expect_heterozygous_calls(*dir_ / "j1", {kHetA, kHetB, kHetC});

    const auto two = call_reads(*bam_, *dir_ / "j2", {"-j", "2"});
    ASSERT_EQ(two.status, 0) << two.err;
    for (const char* file : {"loxtyper_report.tsv", "loxtyper_summary.tsv", "loxtyper_report.json"}) {
        EXPECT_EQ(read_text(*dir_ / "j1" / file), read_text(*dir_ / "j2" / file)) << file;
    }
    // Unphased, the first call of a locus sits in the second column.
    EXPECT_THAT(read_text(*dir_ / "j1" / "loxtyper_report.tsv"), HasSubstr("HLA-A\t"));

    // The page: per locus one plot of its 20 reads, split into the two
    // clusters the calls came from.
    const HtmlPage page(read_text(*dir_ / "j1" / "loxtyper_report.html"));
    ASSERT_TRUE(page.ok()) << page.error();
    // Every locus asked for has its card; the sample holds reads of class I only.
    const auto cards = page.elements("section", "class", "locus card");
    std::vector<const xmlNode*> loci;
    for (const auto* section : cards) {
        const std::string locus = HtmlPage::attr(section, "data-locus");
        if (locus == "HLA-A" || locus == "HLA-B" || locus == "HLA-C") loci.push_back(section);
    }
    ASSERT_EQ(loci.size(), 3u);
    EXPECT_GT(cards.size(), 3u);
    for (const auto* section : loci) {
        const std::string locus = HtmlPage::attr(section, "data-locus");
        const std::string text = HtmlPage::text(section);
        EXPECT_THAT(text, HasSubstr("cluster 0 (10 reads)")) << locus;
        EXPECT_THAT(text, HasSubstr("cluster 1 (10 reads)")) << locus;
        EXPECT_THAT(text, HasSubstr("24 found \xC2\xB7 20 spanning \xC2\xB7 20 used")) << locus;
    }
    EXPECT_EQ(page.elements("svg", "class", "plane").size(), 3u);
    EXPECT_EQ(page.elements("circle").size(), 60u);
}

TEST_F(CallReadsSample, RankChoiceElectsBothAlleles) {
    const auto r = call_reads(*bam_, *dir_ / "rankchoice", {"--model", "rankchoice", "-j", "2", "-vv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Finalists: ["));
    expect_heterozygous_calls(*dir_ / "rankchoice", {kHetA, kHetB, kHetC});
    // An election places the reads in no plane: each locus says so instead.
    const HtmlPage page(read_text(*dir_ / "rankchoice" / "loxtyper_report.html"));
    ASSERT_TRUE(page.ok()) << page.error();
    EXPECT_GT(page.elements("section", "class", "locus card").size(), 3u);
    EXPECT_TRUE(page.elements("svg", "class", "plane").empty());
    EXPECT_THAT(read_text(*dir_ / "rankchoice" / "loxtyper_report.html"), HasSubstr("rank-choice election"));
}

TEST_F(CallReadsSample, OneHaplotypeGivesOneCallPerLocus) {
    const auto r = call_reads(*bam_, *dir_ / "onehap", {"--haplotypes", "1", "--loci", "HLA-C,HLA-B", "-j", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto calls = calls_of(*dir_ / "onehap");
    EXPECT_EQ(calls.size(), 2u);
    for (const char* locus : {"HLA-B", "HLA-C"}) {
        ASSERT_EQ(calls.at(locus).size(), 1u) << locus;
        EXPECT_EQ(calls.at(locus)[0].name, std::string(locus) + "_0");
        EXPECT_EQ(calls.at(locus)[0].haplotypes, (std::set<std::string>{"h1", "h2"}));
    }
    // Loci are called in sorted order whatever order they were given in.
    EXPECT_LT(r.err.find("Calling locus HLA-B"), r.err.find("Calling locus HLA-C"));
}

TEST_F(CallReadsSample, PartialReadsAreTakenOnlyWhenAllowed) {
    // The reservoir counts what it was offered: 20 spanning reads, or all 24
    // overlapping ones with the wgs preset.
    const auto te = call_reads(*bam_, *dir_ / "te", {"--loci", "HLA-A", "--partial", "--preset", "te", "-d", "1"});
    EXPECT_THAT(te.err, HasSubstr("Using 1/20 reads for locus HLA-A"));
    const auto wgs = call_reads(*bam_, *dir_ / "wgs", {"--loci", "HLA-A", "--preset", "wgs", "-d", "1"});
    EXPECT_THAT(wgs.err, HasSubstr("Using 1/24 reads for locus HLA-A"));
}

TEST(CallReads, HomozygousLocusAtThirtyfoldGivesOneCall) {
    const fs::path dir = fresh_dir("CallReadsHomozygous");
    const SimLocus homozygous{"HLA-C", "HLA-C*07:02:01:01", "HLA-C*07:02:01:01", 30, 0};
    const auto bam = simulate(dir, {homozygous});
    const auto r = call_reads(bam, dir / "out", {"-j", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Using 50/60 reads for locus HLA-C"));
    EXPECT_THAT(r.err, HasSubstr("No Reads found for locus HLA-A!"));
    const auto calls = calls_of(dir / "out");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls.at("HLA-C").size(), 1u);
    EXPECT_EQ(calls.at("HLA-C")[0].name, "HLA-C_0");
    EXPECT_EQ(three_fields(calls.at("HLA-C")[0].allele), "HLA-C*07:02:01");
}

TEST(CallReads, ReadsOfAnotherLocusAreLeftOut) {
    // HLA-B alleles where HLA-A should be: every read types elsewhere.
    const fs::path dir = fresh_dir("CallReadsOtherLocus");
    const auto bam = simulate(dir, {{"HLA-A", "HLA-B*07:02:01:01", "HLA-B*08:01:01:01", 3, 0}});
    const auto r = call_reads(bam, dir / "out", {"--loci", "HLA-A"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Skipping read HLA-A_h1_0 from HLA-B"));
    EXPECT_THAT(r.err, HasSubstr("No Reads found for locus HLA-A!"));
    EXPECT_EQ(read_text(dir / "out" / "loxtyper_report.tsv"), "HLA-A\tNoCall/NoCall\n");
    EXPECT_EQ(loxtyper::test::read_report(dir / "out" / "loxtyper_report.json").uncalled.at("HLA-A"),
              "only reads of other loci (paralogs or neighbouring genes)");
}

TEST(CallReads, UnusableInputStopsWithAClearMessage) {
    using loxtyper::io::BamWriter;
    const fs::path dir = fresh_dir("CallReadsUnusable");
    const fs::path out = dir / "out";
    fs::create_directories(out);
    // Small hand-made BAM files: these runs stop before typing anything.
    auto write = [&](const std::string& name, const std::string& contig, bool index) {
        const fs::path bam = dir / name;
        auto w = BamWriter::create(bam, {{contig, loxtyper::test::kChr6Length}});
        EXPECT_TRUE(w.ok());
        // Starts inside HLA-A: spans nothing.
        EXPECT_TRUE(w->write({"inside", 0, 0, 29943000, 60, {{0, 8}}}, "ACGTACGT").ok());
        EXPECT_TRUE(w->close().ok());
        if (index) {
            EXPECT_TRUE(loxtyper::io::index_bam(bam).ok());
        }
        return bam.string();
    };
    const std::string good = write("good.bam", "chr6", true);
    const std::string noindex = write("noindex.bam", "chr6", false);
    const std::string nochr6 = write("nochr6.bam", "6", true);
    const std::string bytes = read_text(good);
    const fs::path cut = dir / "cut.bam";
    loxtyper::test::write_text(cut, bytes.substr(0, bytes.size() - 30));
    fs::copy_file(good + ".bai", cut.string() + ".bai");
    fs::copy_file(good, dir / "reads.BAM");
    fs::copy_file(good, dir / "reads");
    // An index older than its BAM would hide the reads written after it.
    const std::string stale = write("stale.bam", "chr6", true);
    fs::last_write_time(stale + ".bai", fs::last_write_time(stale) - std::chrono::seconds(5));
    const fs::path fifo = dir / "fifo.bam";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::string o = out.string();
    std::vector<Case> cases = {
        {{"-a", noindex, "-o", o}, 1, "] no bam reader: No index found for " + noindex},
        {{"-a", stale, "-o", o}, 1, "] no bam reader: The index " + stale + ".bai is older than " + stale},
        {{"-a", fifo.string(), "-o", o}, 1, "] no bam reader: " + fifo.string() + " is not a regular file"},
        {{"-a", good, "-o", good},
         1,
         "ERROR loxtyper::cli::callreads_cli] Invalid output path: " + good + ": Not a directory"},
        {{"-a", good, "-o", o, "--loci", "HLA-Q"}, 2, "] Invalid loci: {\"HLA-Q\"}"},
        {{"-a", good, "-o", o, "--loci", "A,B"}, 2, "] Invalid loci: {\"A\", \"B\"}"},
        {{"-a", nochr6, "-o", o}, 1, "] Cannot read the reads of HLA-A: bad fetch: Contig chr6 is not in the header"},
        {{"-a", cut.string(), "-o", o}, 1, "is truncated"},
        {{"-a", good, "-o", o, "--loci", "HLA-A"},
         0,
         "WARN  loxtyper::cli::callreads_cli] No Reads found for locus HLA-A!"},
        {{"-a", good, "-o", o, "--loci", "HLA-A,HLA-Z"},
         2,
         "ERROR loxtyper::cli::callreads_cli] Invalid loci: {\"HLA-Z\"}\n    Valid choices\n    "
         "HLA-A,HLA-B,HLA-C,HLA-DMA,HLA-DMB,HLA-DOA,HLA-DOB,HLA-DPA1,HLA-DPB1,HLA-DQA1,HLA-DQB1,HLA-DRA,"
         "HLA-DRB1,HLA-DRB3,HLA-DRB4,HLA-DRB5,HLA-E,HLA-F,HLA-G"},
        {{"-a", (dir / "reads.BAM").string(), "-o", o}, 1, "] Aligned reads must be in BAM format: "},
        {{"-a", (dir / "reads").string(), "-o", o}, 1, "] Invalid BAM filename: "},
        {{"-a", (dir / "absent.bam").string(), "-o", o}, 1, "] Aligned BAM does not exist: "},
        {{"-a", good, "-o", (dir / "absent").string()}, 1, "] Invalid output path: "},
        {{"-a", good, "-o", o, "--max_depth", "0"}, 2, "must be at least 1"},
    };
    // Fractions outside 0..1 (or no number at all) are usage errors.
    for (const char* option : {"--min_allele_freq", "--min_cdf"}) {
        for (const char* value : {"nan", "-1", "2", "inf", "-inf", "1.5e0", "x"}) {
            cases.push_back({{"-a", good, "-o", o, option, value}, 2, option});
        }
        cases.push_back({{"-a", good, "-o", o, "--loci", "HLA-A", option, "1"}, 0, "No Reads found for locus HLA-A"});
        cases.push_back({{"-a", good, "-o", o, "--loci", "HLA-A", option, "0"}, 0, "No Reads found for locus HLA-A"});
    }
    // A folder that cannot be written is found before any typing (where the
    // system has one that even this user cannot write).
    if (::access("/proc/sys", W_OK) != 0 && fs::is_directory("/proc/sys")) {
        cases.push_back({{"-a", good, "-o", "/proc/sys"}, 1, "] Invalid output path: /proc/sys: "});
    }
    for (const auto& c : cases) {
        std::vector<std::string> args = {"call-reads"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = run_loxtyper(args);
        EXPECT_EQ(r.status, c.status) << c.message << "\n" << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
}
