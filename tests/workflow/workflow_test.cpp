// The cohort workflow run with Snakemake on samples made at test time from the
// carried tables, and its merge script on made-up reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/alleles.hpp"
#include "support/html_page.hpp"
#include "support/run.hpp"
#include "workflow/samples.hpp"

namespace fs = std::filesystem;
using loxtyper::test::fresh_dir;
using loxtyper::test::read_text;
using loxtyper::test::Reference;
using loxtyper::test::RunResult;
using loxtyper::test::write_contigs_sample;
using loxtyper::test::write_reads_sample;
using loxtyper::test::write_text;

namespace {

const fs::path kSnakefile = fs::path(LOXTYPER_SOURCE_DIR) / "workflow" / "Snakefile";
const fs::path kMergeScript = fs::path(LOXTYPER_SOURCE_DIR) / "workflow" / "scripts" / "merge_cohort.py";

std::optional<fs::path> on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        const fs::path candidate = fs::path(dir) / program;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

std::string fasta_record(const std::string& name, const std::string& seq) {
    return ">" + name + " made at test time\n" + seq + "\n";
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// Runs the workflow in `dir` on `dir`/samples.tsv with the built loxtyper.
RunResult snakemake(const fs::path& exe, const fs::path& dir, std::vector<std::string> extra = {},
                    const std::string& loxtyper = LOXTYPER_BIN) {
    std::vector<std::string> argv{exe.string(), "-s", kSnakefile.string(), "-d", dir.string(), "--cores", "2",
                                  "--keep-going", "--config", "sheet=samples.tsv", "loxtyper=" + loxtyper,
                                  // the read sample holds HLA-A only
                                  "reads_args=--loci HLA-A"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return loxtyper::test::run(argv);
}

std::string two_fields(const std::string& allele) {
    const auto second = allele.find(':', allele.find('*'));
    return allele.substr(0, allele.find(':', second + 1));
}

// locus -> two-field allele -> resolved calls
using AlleleCounts = std::map<std::string, std::map<std::string, int>>;

// The allele table the merge must write: most frequent first within a
// locus, ties in name order.
std::string allele_table(const AlleleCounts& counts) {
    std::string out = "locus\tallele\tcount\tlocus_calls\tfrequency\n";
    for (const auto& [locus, alleles] : counts) {
        int total = 0;
        for (const auto& [allele, n] : alleles) total += n;
        std::vector<std::pair<int, std::string>> order;
        for (const auto& [allele, n] : alleles) order.emplace_back(-n, allele);
        std::sort(order.begin(), order.end());
        for (const auto& [minus_n, allele] : order) {
            char frequency[32];
            std::snprintf(frequency, sizeof frequency, "%.6f", static_cast<double>(-minus_n) / total);
            out += locus + "\t" + allele + "\t" + std::to_string(-minus_n) + "\t" + std::to_string(total) + "\t" +
                   frequency + "\n";
        }
    }
    return out;
}

fs::file_time_type mtime(const fs::path& p) { return fs::last_write_time(p); }

class CohortWorkflow : public ::testing::Test {
protected:
    void SetUp() override {
        const auto exe = on_path("snakemake");
        if (!exe) GTEST_SKIP() << "snakemake not installed (scripts/setup.sh --workflow installs it)";
        snakemake_ = *exe;
    }
    fs::path snakemake_;
};

// Three consensus samples: HLA-A in each (one homozygous, one with a single
// sequence), HLA-B with an exon change that leaves the call unresolved, HLA-C
// in two; an assembly with HLA-A on both haplotypes and HLA-C on one; and
// long reads of an HLA-A heterozygote.
TEST_F(CohortWorkflow, TypesEverySampleMergesRerunsNothingAndRedoesOnlyAChangedSample) {
    const Reference ref;
    if (!ref.error().empty()) GTEST_SKIP() << "carried tables unreadable: " << ref.error();
    const auto a1 = ref.pick("HLA-A", {"HLA-A*01:01:01:01"});
    const auto a2 = ref.pick("HLA-A", {"HLA-A*02:01:01:01"});
    const auto b = ref.pick("HLA-B", {"HLA-B*07:02:01:01"});
    const auto c1 = ref.pick("HLA-C", {"HLA-C*07:01:01:01"});
    const auto c2 = ref.pick("HLA-C", {"HLA-C*07:02:01:01"});
    ASSERT_TRUE(a1 && a2 && b && c1 && c2);
    ASSERT_NE(a1->name, a2->name);
    ASSERT_NE(c1->name, c2->name);
    const auto b_changed = ref.plant_exon_change(*b, "HLA-B", 3);
    ASSERT_TRUE(b_changed);

    const fs::path dir = fresh_dir("workflow/cohort");
    fs::create_directories(dir / "inputs");
    write_text(dir / "inputs" / "s1.fasta", fasta_record("s1_A_1", a1->sequence) +
                                                fasta_record("s1_A_2", a2->sequence) +
                                                fasta_record("s1_B_1", *b_changed));
    write_text(dir / "inputs" / "s2.fasta", fasta_record("s2_A_1", a2->sequence) +
                                                fasta_record("s2_A_2", a2->sequence) +
                                                fasta_record("s2_C_1", c1->sequence) +
                                                fasta_record("s2_C_2", c2->sequence));
    write_text(dir / "inputs" / "s3.fasta", fasta_record("s3_A_1", a1->sequence) +
                                                fasta_record("s3_C_1", c2->sequence) +
                                                fasta_record("s3_C_2", c1->sequence));
    const std::string reads_error = write_reads_sample(dir / "inputs" / "r1.bam", a1->name, a2->name);
    ASSERT_EQ(reads_error, "");
    fs::create_directories(dir / "inputs" / "asm1");
    const std::string contigs_error = write_contigs_sample(dir / "inputs" / "asm1", *a2, *c1, *a1);
    ASSERT_EQ(contigs_error, "");
    // Extra columns and cells of other kinds are allowed.
    write_text(dir / "samples.tsv",
               "sample\tkind\tfasta\tbam\thap1\thap2\tsite\n"
               "s1\tconsensus\tinputs/s1.fasta\t\t\t\tnorth\n"
               "s2\tconsensus\tinputs/s2.fasta\t\t\t\tsouth\n"
               "s3\tconsensus\tinputs/s3.fasta\t\t\t\t\n"
               "asm1\tcontigs\t\tinputs/asm1/asm.bam\tinputs/asm1/hap1.fa\tinputs/asm1/hap2.fa\t\n"
               "r1\treads\t\tinputs/r1.bam\t\t\t\n");

    const auto first = snakemake(snakemake_, dir);
    ASSERT_EQ(first.status, 0) << first.err;

    const std::string genotypes =
        "sample\tlocus\thap1\thap2\thap1_resolved\thap2_resolved\n"
        "s1\tHLA-A\t" + a1->name + "\t" + a2->name + "\ttrue\ttrue\n"
        "s1\tHLA-B\tHLA-B\tNoCall\tfalse\tfalse\n"
        "s2\tHLA-A\t" + a2->name + "\t" + a2->name + "\ttrue\ttrue\n"
        "s2\tHLA-C\t" + c1->name + "\t" + c2->name + "\ttrue\ttrue\n"
        "s3\tHLA-A\t" + a1->name + "\tNoCall\ttrue\tfalse\n"
        "s3\tHLA-C\t" + c2->name + "\t" + c1->name + "\ttrue\ttrue\n"
        // haplotype order from the assembly, not from the contig names
        "asm1\tHLA-A\t" + a2->name + "\t" + a1->name + "\ttrue\ttrue\n"
        "asm1\tHLA-C\t" + c1->name + "\tNoCall\ttrue\tfalse\n";
    // The read sample comes last; its two calls are read clusters, named in
    // no particular haplotype order, and the consensus of simulated reads may
    // leave the fourth field open.
    std::string table = read_text(dir / "results" / "cohort_genotypes.tsv");
    const auto reads_row = table.find("\nr1\t");
    ASSERT_NE(reads_row, std::string::npos) << table;
    std::istringstream row(table.substr(reads_row + 1));
    std::string line;
    std::getline(row, line);
    EXPECT_TRUE(row.peek() == EOF) << table;
    std::istringstream fields(line);
    std::vector<std::string> cells;
    for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
    ASSERT_EQ(cells.size(), 6u) << table;
    EXPECT_EQ(cells[1], "HLA-A");
    EXPECT_EQ((std::set<std::string>{two_fields(cells[2]), two_fields(cells[3])}),
              (std::set<std::string>{two_fields(a1->name), two_fields(a2->name)}));
    EXPECT_EQ(cells[4], "true");
    EXPECT_EQ(cells[5], "true");
    EXPECT_EQ(table.substr(0, reads_row + 1), genotypes);
    const AlleleCounts counts{{"HLA-A", {{two_fields(a1->name), 4}, {two_fields(a2->name), 5}}},
                              {"HLA-C", {{two_fields(c1->name), 3}, {two_fields(c2->name), 2}}}};
    EXPECT_EQ(read_text(dir / "results" / "cohort_alleles.tsv"), allele_table(counts));
    // The cohort page links every sample to its own page, which exists.
    const loxtyper::test::HtmlPage cohort(read_text(dir / "results" / "cohort_report.html"));
    ASSERT_TRUE(cohort.ok()) << cohort.error();
    const auto sample_links = cohort.elements("a");
    EXPECT_EQ(sample_links.size(), 5u);
    for (const auto* link : sample_links) {
        EXPECT_TRUE(fs::exists(dir / "results" / loxtyper::test::HtmlPage::attr(link, "href")))
            << loxtyper::test::HtmlPage::attr(link, "href");
    }

    // Everything up to date: nothing runs, nothing is rewritten.
    const fs::path r = dir / "results";
    const std::vector<fs::path> outputs{r / "s1" / "loxtyper_report.json", r / "s2" / "loxtyper_report.json",
                                        r / "s3" / "loxtyper_report.json", r / "cohort_genotypes.tsv",
                                        r / "cohort_alleles.tsv"};
    std::vector<fs::file_time_type> before;
    for (const auto& p : outputs) before.push_back(mtime(p));
    const auto again = snakemake(snakemake_, dir);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(contains(again.err + again.out, "Nothing to be done")) << again.err;
    for (std::size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(mtime(outputs[i]), before[i]) << outputs[i];

    // A changed input of s2 redoes s2 and the merge only. (Snakemake does not
    // rerun for a newer file under 100 kB whose content is unchanged.)
    std::string s2 = read_text(dir / "inputs" / "s2.fasta");
    for (auto at = s2.find(" made at test time"); at != std::string::npos; at = s2.find(" made at test time"))
        s2.replace(at, 18, " edited");
    write_text(dir / "inputs" / "s2.fasta", s2);
    const auto touched = snakemake(snakemake_, dir);
    ASSERT_EQ(touched.status, 0) << touched.err;
    EXPECT_EQ(mtime(outputs[0]), before[0]);
    EXPECT_NE(mtime(outputs[1]), before[1]);
    EXPECT_EQ(mtime(outputs[2]), before[2]);
    EXPECT_NE(mtime(outputs[3]), before[3]);
    EXPECT_NE(mtime(outputs[4]), before[4]);
    EXPECT_EQ(read_text(r / "cohort_genotypes.tsv"), table);
}

TEST_F(CohortWorkflow, SampleWithAMissingInputFailsAloneAndNoCohortTableIsWritten) {
    const Reference ref;
    if (!ref.error().empty()) GTEST_SKIP() << "carried tables unreadable: " << ref.error();
    const auto a = ref.pick("HLA-A", {"HLA-A*01:01:01:01"});
    ASSERT_TRUE(a);
    const fs::path dir = fresh_dir("workflow/missing_input");
    write_text(dir / "good.fasta", fasta_record("good_A_1", a->sequence));
    write_text(dir / "samples.tsv",
               "sample\tkind\tfasta\n"
               "lost\tconsensus\tnot_there.fasta\n"
               "good\tconsensus\tgood.fasta\n");
    const auto run = snakemake(snakemake_, dir);
    EXPECT_NE(run.status, 0);
    EXPECT_TRUE(contains(run.err, "for sample lost")) << run.err;
    EXPECT_TRUE(contains(run.err, "Invalid fasta path: not_there.fasta")) << run.err;
    EXPECT_TRUE(fs::exists(dir / "results" / "good" / "loxtyper_report.json"));
    EXPECT_FALSE(fs::exists(dir / "results" / "lost" / "loxtyper_report.json"));
    EXPECT_FALSE(fs::exists(dir / "results" / "cohort_genotypes.tsv"));
    EXPECT_FALSE(fs::exists(dir / "results" / "cohort_alleles.tsv"));
}

TEST_F(CohortWorkflow, FailingCommandEndsItsJobWithTheCommandsStatus) {
    const fs::path dir = fresh_dir("workflow/failing_command");
    write_text(dir / "fake_loxtyper", "#!/bin/sh\necho 'cannot go on' >&2\nexit 3\n");
    fs::permissions(dir / "fake_loxtyper", fs::perms::owner_all);
    write_text(dir / "in.fasta", ">x\nACGT\n");
    write_text(dir / "samples.tsv", "sample\tkind\tfasta\nx\tconsensus\tin.fasta\n");
    const auto run = snakemake(snakemake_, dir, {}, (dir / "fake_loxtyper").string());
    EXPECT_NE(run.status, 0);
    EXPECT_TRUE(contains(run.err, "loxtyper call-consensus failed for sample x (status 3)")) << run.err;
    EXPECT_TRUE(contains(run.err, "cannot go on")) << run.err;
}

TEST_F(CohortWorkflow, BadSampleSheetsStopBeforeAnyJob) {
    struct Case {
        std::string sheet, message;
    };
    const std::vector<Case> cases = {
        {"sample\tkind\tfasta\na\tconsensus\tx.fa\na\tconsensus\ty.fa\n", "sample 'a' is listed twice"},
        {"sample\tkind\tfasta\na\tclones\tx.fa\n", "kind 'clones' of sample 'a' is not one of consensus, contigs, reads"},
        {"sample\tkind\tbam\thap1\na\tcontigs\ta.bam\t\n", "sample 'a' of kind contigs needs a 'hap1' path"},
        {"sample\tkind\tfasta\n../up\tconsensus\tx.fa\n", "sample name '../up' must start with a letter or digit"},
        {"name\tkind\tfasta\n", "has no 'sample' column"},
    };
    const fs::path dir = fresh_dir("workflow/bad_sheets");
    for (const auto& c : cases) {
        write_text(dir / "samples.tsv", c.sheet);
        const auto run = snakemake(snakemake_, dir, {"--dry-run"});
        EXPECT_NE(run.status, 0) << c.message;
        EXPECT_TRUE(contains(run.err + run.out, c.message)) << c.message << "\n" << run.err;
    }
    EXPECT_FALSE(fs::exists(dir / "results"));
}

TEST_F(CohortWorkflow, ConfigurationReachesEachKindsCommand) {
    const fs::path dir = fresh_dir("workflow/config");
    write_text(dir / "samples.tsv",
               "sample\tkind\tfasta\tbam\thap1\thap2\n"
               "c\tconsensus\tc.fa\t\t\t\n"
               "a\tcontigs\t\ta.bam\th 1.fa\t\n"
               "r\treads\t\tr.bam\t\t\n");
    const auto run = snakemake(snakemake_, dir,
                               {"db=tables 3.55", "consensus_args=--full_length", "--dry-run", "--printshellcmds"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string shown = run.out + run.err;
    const std::string exe = LOXTYPER_BIN;
    for (const std::string& command :
         {exe + " call-consensus -f c.fa -o results/c -j 2 --db 'tables 3.55' --full_length",
          exe + " call-contigs -a a.bam -p 'h 1.fa' -o results/a -j 2 --db 'tables 3.55'",
          exe + " call-reads -a r.bam -o results/r -j 2 --db 'tables 3.55' --loci HLA-A"}) {
        EXPECT_TRUE(contains(shown, command)) << command << "\n" << shown;
    }
}

// The merge script alone, on made-up reports.
class CohortMerge : public ::testing::Test {
protected:
    void SetUp() override {
        const auto exe = on_path("python3");
        if (!exe) GTEST_SKIP() << "python3 not installed";
        python_ = *exe;
    }
    RunResult merge(const fs::path& dir, const std::vector<std::string>& reports) {
        std::vector<std::string> argv{python_.string(), kMergeScript.string(), "--genotypes",
                                      (dir / "genotypes.tsv").string(), "--alleles", (dir / "alleles.tsv").string(),
                                      "--page", (dir / "cohort.html").string()};
        argv.insert(argv.end(), reports.begin(), reports.end());
        return loxtyper::test::run(argv);
    }
    fs::path python_;
};

std::string match(const std::string& star_name, const std::string& match_name) {
    return R"({"allele_id": "HLA00001", "star_name": ")" + star_name + R"(", "match_name": ")" + match_name +
           R"(", "coding_diffs": 0})";
}

std::string report(const std::string& version, const std::string& calls) {
    return R"({"sample_id": "x", "version": ")" + version + R"(", "hla_calls": {)" + calls + "}}";
}

const std::string kRelease = "loxtyper 0.3.0;IPD-IMGT/HLA 3.55 (2024-01)";

TEST_F(CohortMerge, CallsAreResolvedOnlyWhenTheirTwoFieldAlleleIsCertain) {
    const fs::path dir = fresh_dir("workflow/merge_resolution");
    write_text(dir / "one.json",
               report(kRelease,
                      // unique four-field call, and a tie that agrees at two fields
                      R"("HLA-A": [{"q1": [)" + match("HLA-A*01:01:01:01", "01:01:01:01") + R"(], "q2": [)" +
                          match("HLA-A*02:01:01:01", "02:01:01") + "," + match("HLA-A*02:01:01:02", "02:01:01") +
                          // a tie that does not; an exon difference; no locus
                          R"(]}], "HLA-B": [{"q3": [)" + match("HLA-B*07:02:01:01", "07:02:01") + "," +
                          match("HLA-B*08:01:01:01", "07:02:01") + R"(]}], "HLA-C": [{"q4": [)" +
                          match("HLA-C*01:02:01:01", "HLA-C") + R"(]}], "Unknown": [{}])"));
    // A program release other than the first is fine when the IPD-IMGT/HLA release is the same.
    write_text(dir / "two.json", report("loxtyper 0.3.1;IPD-IMGT/HLA 3.55 (2024-01)",
                                        R"("HLA-A": [{"p1": [)" + match("HLA-A*01:01:02", "01:01:02") + "]}]"));
    const auto run = merge(dir, {"one=" + (dir / "one.json").string(), "two=" + (dir / "two.json").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_text(dir / "genotypes.tsv"),
              "sample\tlocus\thap1\thap2\thap1_resolved\thap2_resolved\n"
              "one\tHLA-A\tHLA-A*01:01:01:01\tHLA-A*02:01:01\ttrue\ttrue\n"
              "one\tHLA-B\tHLA-B*07:02:01\tNoCall\tfalse\tfalse\n"
              "one\tHLA-C\tHLA-C\tNoCall\tfalse\tfalse\n"
              "two\tHLA-A\tHLA-A*01:01:02\tNoCall\ttrue\tfalse\n");
    EXPECT_EQ(read_text(dir / "alleles.tsv"),
              "locus\tallele\tcount\tlocus_calls\tfrequency\n"
              "HLA-A\tHLA-A*01:01\t2\t3\t0.666667\n"
              "HLA-A\tHLA-A*02:01\t1\t3\t0.333333\n");

    // The page: one bar per allele, the samples with most unresolved calls
    // first, each linking to its own page.
    const loxtyper::test::HtmlPage page(read_text(dir / "cohort.html"));
    ASSERT_TRUE(page.ok()) << page.error();
    EXPECT_EQ(page.elements("div", "class", "bar").size(), 2u);
    const auto links = page.elements("a");
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(loxtyper::test::HtmlPage::attr(links[0], "href"), "one/loxtyper_report.html");
    EXPECT_EQ(loxtyper::test::HtmlPage::attr(links[1], "href"), "two/loxtyper_report.html");
}

TEST_F(CohortMerge, PageEscapesSampleNames) {
    const fs::path dir = fresh_dir("workflow/merge_page_names");
    write_text(dir / "r.json", report(kRelease, R"("HLA-A": [{"q": [)" + match("HLA-A*01:01:01:01", "01:01:01:01") +
                                                    "]}]"));
    const std::string name = "<script>x</script>\"'Ω";
    const auto run = merge(dir, {name + "=" + (dir / "r.json").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const loxtyper::test::HtmlPage page(read_text(dir / "cohort.html"));
    ASSERT_TRUE(page.ok()) << page.error();
    EXPECT_TRUE(page.elements("script").empty());
    const auto links = page.elements("a");
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(loxtyper::test::HtmlPage::text(links[0]), name);
}

TEST_F(CohortMerge, AssemblyCallsFollowTheHaplotypeOfTheirTargetFile) {
    const fs::path dir = fresh_dir("workflow/merge_haplotypes");
    write_text(dir / "extracted.targets.h1.fasta", ">ctgB_10_20\nACGT\n>ctgC_1_9\nACGT\n");
    write_text(dir / "extracted.targets.h2.fasta", ">ctgA_10_20\nACGT\n>ctgD_1_9\nACGT\n");
    write_text(dir / "loxtyper_report.json",
               report(kRelease, R"("HLA-A": [{"ctgA_10_20": [)" + match("HLA-A*02:01:01:01", "02:01:01:01") +
                                    R"(], "ctgB_10_20": [)" + match("HLA-A*01:01:01:01", "01:01:01:01") +
                                    R"(]}], "HLA-B": [{"ctgD_1_9": [)" + match("HLA-B*08:01:01:01", "08:01:01:01") +
                                    "]}]"));
    const auto run = merge(dir, {"asm=" + (dir / "loxtyper_report.json").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_text(dir / "genotypes.tsv"),
              "sample\tlocus\thap1\thap2\thap1_resolved\thap2_resolved\n"
              "asm\tHLA-A\tHLA-A*01:01:01:01\tHLA-A*02:01:01:01\ttrue\ttrue\n"
              "asm\tHLA-B\tNoCall\tHLA-B*08:01:01:01\tfalse\ttrue\n");
}

TEST_F(CohortMerge, RefusesReportsOfDifferentReleasesOrUnreadableOnes) {
    const fs::path dir = fresh_dir("workflow/merge_errors");
    write_text(dir / "new.json", report(kRelease, ""));
    write_text(dir / "old.json", report("loxtyper 0.3.0;IPD-IMGT/HLA 3.22.0", ""));
    write_text(dir / "cut.json", report(kRelease, "").substr(0, 40));
    write_text(dir / "bare.json", R"({"sample_id": "x", "hla_calls": {}})");
    struct Case {
        std::vector<std::string> reports;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"a=" + (dir / "new.json").string(), "b=" + (dir / "old.json").string(), "c=" + (dir / "new.json").string()},
         "Samples were typed against different IPD-IMGT/HLA releases (IPD-IMGT/HLA 3.55 (2024-01): a, c; "
         "IPD-IMGT/HLA 3.22.0: b)"},
        {{"a=" + (dir / "cut.json").string()}, "Report " + (dir / "cut.json").string() + " is not valid JSON"},
        {{"a=" + (dir / "bare.json").string()}, "Report " + (dir / "bare.json").string() + " has no version field"},
        {{"a=" + (dir / "none.json").string()}, "Cannot read report " + (dir / "none.json").string()},
    };
    for (const auto& c : cases) {
        const auto run = merge(dir, c.reports);
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        EXPECT_FALSE(fs::exists(dir / "genotypes.tsv")) << c.message;
        EXPECT_FALSE(fs::exists(dir / "alleles.tsv")) << c.message;
    }
}

}  // namespace
