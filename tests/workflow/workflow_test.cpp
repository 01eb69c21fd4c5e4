// The cohort workflow run with Snakemake on samples made at test time from the
// carried tables, and its merge script on made-up reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/alleles.hpp"
#include "support/group_lines.hpp"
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

// Both paths start from a macro set at build time, so the tests find the workflow whatever
// directory they are started in.
const fs::path kSnakefile = fs::path(LOXTYPER_SOURCE_DIR) / "workflow" / "Snakefile";
const fs::path kMergeScript = fs::path(LOXTYPER_SOURCE_DIR) / "workflow" / "scripts" / "merge_cohort.py";

// Walks the entries of PATH from left to right and returns the first match, as a shell would. With
// PATH unset the stream is empty, the loop never runs and the result is nullopt, which the
// fixtures below turn into a skipped test.
std::optional<fs::path> on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty entry, as in "/bin::/usr/bin", would otherwise give a path relative to the
        // current directory.
        if (dir.empty()) continue;
        const fs::path candidate = fs::path(dir) / program;
        std::error_code ec;
        // The error_code overload makes an unreadable entry count as no match instead of throwing.
        // The regular-file check is needed beside the access check because a directory of that
        // name can carry the execute bit too.
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// The text after the name is a FASTA description and not part of the record's name. The cohort
// test later searches for exactly this wording to edit a file without touching its sequences, so
// change both together.
std::string fasta_record(const std::string& name, const std::string& seq) {
    return ">" + name + " made at test time\n" + seq + "\n";
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// Runs the workflow in `dir` on `dir`/samples.tsv with the built loxtyper.
RunResult snakemake(const fs::path& exe, const fs::path& dir, std::vector<std::string> extra = {},
                    const std::string& loxtyper = LOXTYPER_BIN) {
    // The paths in a sample sheet are relative, and -d makes `dir` the folder they are resolved
    // in. --keep-going lets independent jobs finish after one has failed, which the missing-input
    // test depends on.
    std::vector<std::string> argv{exe.string(), "-s", kSnakefile.string(), "-d", dir.string(), "--cores", "2",
                                  "--keep-going", "--config", "sheet=samples.tsv", "loxtyper=" + loxtyper,
                                  // the read sample holds HLA-A only
                                  "reads_args=--loci HLA-A"};
    // The list above ends inside --config, so extras of the form key=value must come first to join
    // its entries, and a repeated key such as reads_args takes the place of the one above. An
    // extra that starts with dashes, such as --dry-run, ends the entries.
    argv.insert(argv.end(), extra.begin(), extra.end());
    return loxtyper::test::run(argv);
}

// Cuts before the second colon after the star: HLA-A*01:01:01:01 becomes HLA-A*01:01. A name that
// has two fields already comes back whole, because the last find gives npos. So does a bare gene
// name such as HLA-A: there `second` is npos, adding one wraps it to 0, and the search from the
// start finds no colon either.
std::string two_fields(const std::string& allele) {
    const auto second = allele.find(':', allele.find('*'));
    return allele.substr(0, allele.find(':', second + 1));
}

// locus -> two-field allele -> resolved calls
using AlleleCounts = std::map<std::string, std::map<std::string, int>>;

// The allele table the merge must write: most frequent first within a
// locus, ties in name order; `unresolved` calls count in each locus's
// total. (Every locus here has a resolved call.)
std::string allele_table(const AlleleCounts& counts, const std::map<std::string, int>& unresolved = {}) {
    std::string out = "locus\tallele\tcount\tlocus_calls\tfrequency\tunresolved_calls\n";
    // The map yields the loci in name order. A locus named in `unresolved` but absent from
    // `counts` gets no row here, so a caller that expects one has to add it.
    for (const auto& [locus, alleles] : counts) {
        const int open = unresolved.contains(locus) ? unresolved.at(locus) : 0;
        // Starting from the unresolved calls puts them in the denominator, so the frequencies of a
        // locus add up to less than 1 when some of its calls are open.
        int total = open;
        for (const auto& [allele, n] : alleles) total += n;
        std::vector<std::pair<int, std::string>> order;
        // Negated counts let one ascending sort of pairs do both orderings: the larger count comes
        // first, and equal counts fall back to the allele name. Counts 4 and 5 become -4 and -5,
        // and -5 sorts first.
        for (const auto& [allele, n] : alleles) order.emplace_back(-n, allele);
        std::sort(order.begin(), order.end());
        for (const auto& [minus_n, allele] : order) {
            char frequency[32];
            // The cast avoids integer division, which would give 0 for any allele short of the
            // whole total. For 5 calls of 9 the text is 0.555556.
            std::snprintf(frequency, sizeof frequency, "%.6f", static_cast<double>(-minus_n) / total);
            out += locus + "\t" + allele + "\t" + std::to_string(-minus_n) + "\t" + std::to_string(total) + "\t" +
                   frequency + "\t" + std::to_string(open) + "\n";
        }
    }
    return out;
}

fs::file_time_type mtime(const fs::path& p) { return fs::last_write_time(p); }

// Keeps empty pieces, so cells hold their column positions: "a\t\tb" gives three cells with an
// empty one in the middle. The result has at least one element, even for empty text, and a
// trailing separator adds an empty last piece.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::string::size_type from = 0;
    for (auto at = text.find(sep); at != std::string::npos; at = text.find(sep, from)) {
        out.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    out.push_back(text.substr(from));
    return out;
}

// The rows of a table file, each split into its cells.
std::vector<std::vector<std::string>> table_rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& line : split(text, '\n')) {
        // A file that ends in a newline leaves an empty last piece, which is not a row.
        if (!line.empty()) rows.push_back(split(line, '\t'));
    }
    return rows;
}

// allele -> G group as the carried release's group file states it.
std::map<std::string, std::string> real_g_groups() {
    std::map<std::string, std::string> out;
    // A member listed without a group stands for itself, so its own name is stored as its group.
    // The cohort test reads an empty map as a missing group file and then leaves out the group
    // comparison.
    loxtyper::test::for_each_group_member(
        fs::path(LOXTYPER_SHARED_DIR) / "imgt/3.31.0/wmda/hla_nom_g.txt",
        [&](const std::string& name, const std::string& group) { out[name] = group.empty() ? name : group; });
    return out;
}

class CohortWorkflow : public ::testing::Test {
protected:
    void SetUp() override {
        const auto exe = on_path("snakemake");
        // GTEST_SKIP returns from SetUp, and GoogleTest then does not run the test body, so no
        // test sees an empty `snakemake_`.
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
    // Missing reference tables skip the test instead of failing it, since no sample can be made
    // without them.
    if (!ref.error().empty()) GTEST_SKIP() << "carried tables unreadable: " << ref.error();
    const auto a1 = ref.pick("HLA-A", {"HLA-A*01:01:01:01"});
    const auto a2 = ref.pick("HLA-A", {"HLA-A*02:01:01:01"});
    const auto b = ref.pick("HLA-B", {"HLA-B*07:02:01:01"});
    const auto c1 = ref.pick("HLA-C", {"HLA-C*07:01:01:01"});
    const auto c2 = ref.pick("HLA-C", {"HLA-C*07:02:01:01"});
    // The picks are dereferenced from here on, so a missing allele has to end the test now.
    ASSERT_TRUE(a1 && a2 && b && c1 && c2);
    // The haplotype checks below tell the two copies apart by name alone; equal names would let
    // swapped columns pass.
    ASSERT_NE(a1->name, a2->name);
    ASSERT_NE(c1->name, c2->name);
    // The changed sequence no longer matches its source allele in an exon, so the cohort table is
    // expected to show the bare gene name HLA-B as an unresolved call.
    const auto b_changed = ref.plant_exon_change(*b, "HLA-B", 3);
    ASSERT_TRUE(b_changed);

    const fs::path dir = fresh_dir("workflow/cohort");
    fs::create_directories(dir / "inputs");
    // This sample gives the two HLA-A alleles in the order a1, a2 and one copy of HLA-B, so HLA-B
    // also shows how a missing second copy is written.
    write_text(dir / "inputs" / "s1.fasta", fasta_record("s1_A_1", a1->sequence) +
                                                fasta_record("s1_A_2", a2->sequence) +
                                                fasta_record("s1_B_1", *b_changed));
    // The same HLA-A sequence under two record names is a homozygote: it must fill both haplotype
    // columns and count twice in the allele table.
    write_text(dir / "inputs" / "s2.fasta",
               fasta_record("s2_A_1", a2->sequence) + fasta_record("s2_A_2", a2->sequence) +
                   fasta_record("s2_C_1", c1->sequence) + fasta_record("s2_C_2", c2->sequence));
    // HLA-C is given in the opposite order to s2, and the expected rows keep each sample's own
    // order. The single HLA-A record leaves hap2 as NoCall.
    write_text(dir / "inputs" / "s3.fasta", fasta_record("s3_A_1", a1->sequence) +
                                                fasta_record("s3_C_1", c2->sequence) +
                                                fasta_record("s3_C_2", c1->sequence));
    const std::string reads_error = write_reads_sample(dir / "inputs" / "r1.bam", a1->name, a2->name);
    ASSERT_EQ(reads_error, "");
    fs::create_directories(dir / "inputs" / "asm1");
    // Haplotype 1 carries a2 and c1, haplotype 2 carries a1. Its contig names sort the other way
    // round, so ordering the calls by name would swap the HLA-A columns and fail the check.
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

    // The first run does the whole work: five typing jobs and the merge. The later parts of this
    // test reuse its results, so their order must stay.
    const auto first = snakemake(snakemake_, dir);
    ASSERT_EQ(first.status, 0) << first.err;

    // Rows follow the order of the sample sheet, not of the names: asm1 comes after s3. A missing
    // copy is written NoCall, whereas a copy found but not resolved keeps a name; both have false
    // in their resolved column.
    const std::string genotypes =
        "sample\tlocus\thap1\thap2\thap1_resolved\thap2_resolved\n"
        "s1\tHLA-A\t" +
        a1->name + "\t" + a2->name +
        "\ttrue\ttrue\n"
        "s1\tHLA-B\tHLA-B\tNoCall\tfalse\tfalse\n"
        "s2\tHLA-A\t" +
        a2->name + "\t" + a2->name +
        "\ttrue\ttrue\n"
        "s2\tHLA-C\t" +
        c1->name + "\t" + c2->name +
        "\ttrue\ttrue\n"
        "s3\tHLA-A\t" +
        a1->name +
        "\tNoCall\ttrue\tfalse\n"
        "s3\tHLA-C\t" +
        c2->name + "\t" + c1->name +
        "\ttrue\ttrue\n"
        // haplotype order from the assembly, not from the contig names
        "asm1\tHLA-A\t" +
        a2->name + "\t" + a1->name +
        "\ttrue\ttrue\n"
        "asm1\tHLA-C\t" +
        c1->name + "\tNoCall\ttrue\tfalse\n";
    // The first six columns as they always were. The read sample comes last;
    // its two calls are read clusters, named in no particular haplotype
    // order, and the consensus of simulated reads may leave the fourth field
    // open.
    const std::string table = read_text(dir / "results" / "cohort_genotypes.tsv");
    const auto rows = table_rows(table);
    // One header, two rows each for s1, s2, s3 and asm1, and one for r1 make 10.
    ASSERT_EQ(rows.size(), 10u) << table;
    EXPECT_EQ(rows[0], (std::vector<std::string>{"sample", "locus", "hap1", "hap2", "hap1_resolved", "hap2_resolved",
                                                 "hap1_g_group", "hap2_g_group", "hap1_confidence", "hap2_confidence",
                                                 "gl_string"}));
    std::string first_columns;
    for (const auto& cells : rows) {
        ASSERT_EQ(cells.size(), 11u) << table;
        if (cells[0] == "r1") continue;
        // Puts the first six cells back together as a line, with tabs after the first five and a
        // newline after the sixth, so they can be compared with the text above. The header row
        // goes through here as well.
        for (std::size_t i = 0; i < 6; ++i) first_columns += cells[i] + (i < 5 ? "\t" : "\n");
    }
    EXPECT_EQ(first_columns, genotypes);
    const auto& reads_row = rows.back();
    ASSERT_EQ(reads_row[0], "r1") << table;
    EXPECT_EQ(reads_row[1], "HLA-A");
    // Comparing sets ignores which cluster came first, yet two calls of the same allele would
    // still fail, because the set would then hold one name instead of two.
    EXPECT_EQ((std::set<std::string>{two_fields(reads_row[2]), two_fields(reads_row[3])}),
              (std::set<std::string>{two_fields(a1->name), two_fields(a2->name)}));
    EXPECT_EQ(reads_row[4], "true");
    EXPECT_EQ(reads_row[5], "true");

    // G groups and the confidence of each call as its sample's calls table
    // gives them; the GL String of the locus as its sample's report gives it
    // (copies in the sample's own order, so compared here as a set).
    const auto g = real_g_groups();
    // An allele absent from the group file becomes "?", which shows up as a readable mismatch
    // where a plain at() would throw.
    auto g_of = [&](const std::string& allele) { return g.contains(allele) ? g.at(allele) : std::string("?"); };
    struct Expected {
        std::string g1, g2, confidence1, confidence2;
        // A multiset keeps repeats, so a homozygote must name its allele twice in the GL String.
        std::multiset<std::string> copies;
    };
    const std::map<std::pair<std::string, std::string>, Expected> expected{
        {{"s1", "HLA-A"}, {g_of(a1->name), g_of(a2->name), "high", "high", {a1->name, a2->name}}},
        // an exon differs: the nearest allele's group, and a low confidence
        {{"s1", "HLA-B"}, {g_of(b->name), "", "low", "", {b->name}}},
        {{"s2", "HLA-A"}, {g_of(a2->name), g_of(a2->name), "high", "high", {a2->name, a2->name}}},
        {{"s2", "HLA-C"}, {g_of(c1->name), g_of(c2->name), "high", "high", {c1->name, c2->name}}},
        {{"s3", "HLA-A"}, {g_of(a1->name), "", "high", "", {a1->name}}},
        {{"s3", "HLA-C"}, {g_of(c2->name), g_of(c1->name), "high", "high", {c1->name, c2->name}}},
        {{"asm1", "HLA-A"}, {g_of(a2->name), g_of(a1->name), "high", "high", {a1->name, a2->name}}},
        {{"asm1", "HLA-C"}, {g_of(c1->name), "", "high", "", {c1->name}}},
    };
    // Without the group file the confidences and GL Strings are still compared; the message keeps
    // the reduced check visible in the test output.
    if (g.empty()) std::cerr << "the 3.31.0 group file is not available: G groups not compared\n";
    for (const auto& cells : rows) {
        const auto found = expected.find({cells[0], cells[1]});
        // The header and the r1 row have no entry in the map and are passed over; r1 gets looser
        // checks after the loop.
        if (found == expected.end()) continue;
        const Expected& e = found->second;
        if (!g.empty()) {
            // Joining both sides into one string makes a swap visible in a single failure message.
            EXPECT_EQ(cells[6] + " " + cells[7], e.g1 + " " + e.g2) << cells[0] << " " << cells[1];
        }
        EXPECT_EQ(cells[8] + " " + cells[9], e.confidence1 + " " + e.confidence2) << cells[0] << " " << cells[1];
        // A GL String separates the copies of a locus with "+". For HLA-A of s2 the split gives a2
        // twice, and for a locus with one copy it gives a single piece.
        const auto copies = split(cells[10], '+');
        EXPECT_EQ(std::multiset<std::string>(copies.begin(), copies.end()), e.copies) << cells[0] << " " << cells[1];
    }
    const auto doc = nlohmann::json::parse(read_text(dir / "results" / "r1" / "loxtyper_report.json"));
    // The alleles called from simulated reads are not fixed in advance, so the cell is compared
    // with the sample's own report instead of a constant.
    EXPECT_EQ(reads_row[10], doc["gl_strings"]["HLA-A"].get<std::string>());
    // Cells 6 and 7 are the G groups, cells 8 and 9 the confidences. For the reads sample the test
    // asks only for a group of the right locus and a known confidence level.
    for (int i : {6, 7}) EXPECT_TRUE(g.empty() || contains(reads_row[i], "HLA-A*")) << reads_row[i];
    for (int i : {8, 9}) EXPECT_TRUE(reads_row[i] == "high" || reads_row[i] == "medium" || reads_row[i] == "low");

    // Every unresolved call (here the one of HLA-B) counts in its locus's
    // total; a locus of unresolved calls alone has a row without an allele.
    const AlleleCounts counts{{"HLA-A", {{two_fields(a1->name), 4}, {two_fields(a2->name), 5}}},
                              {"HLA-C", {{two_fields(c1->name), 3}, {two_fields(c2->name), 2}}}};
    // The counts follow from the samples. a1 is called in s1, s3, asm1 and r1, so 4; a2 in s1,
    // twice in s2, in asm1 and r1, so 5, which makes 5 of 9 or 0.555556. c1 is called in s2, s3
    // and asm1, c2 in s2 and s3, giving 0.600000 and 0.400000. NoCall copies are not counted.
    std::string alleles = allele_table(counts);
    // The helper writes no row for a locus without resolved calls, so it is added by hand.
    // Inserting before the first HLA-C keeps the loci in name order: HLA-A, HLA-B, HLA-C.
    alleles.insert(alleles.find("HLA-C"), "HLA-B\t\t0\t1\t0.000000\t1\n");
    EXPECT_EQ(read_text(dir / "results" / "cohort_alleles.tsv"), alleles);

    // Each job's log says what the command did.
    for (const char* sample : {"s1", "asm1", "r1"}) {
        EXPECT_TRUE(contains(read_text(dir / "results" / sample / "loxtyper.log"), " INFO ")) << sample;
    }

    // The cohort page links every sample to its own page, which exists.
    const loxtyper::test::HtmlPage cohort(read_text(dir / "results" / "cohort_report.html"));
    ASSERT_TRUE(cohort.ok()) << cohort.error();
    const auto sample_links = cohort.elements("a");
    // One link per sample is expected and no others, so any further anchor on the page changes
    // this number.
    EXPECT_EQ(sample_links.size(), 5u);
    for (const auto* link : sample_links) {
        // The links are relative to the page, which lies in the results folder.
        EXPECT_TRUE(fs::exists(dir / "results" / loxtyper::test::HtmlPage::attr(link, "href")))
            << loxtyper::test::HtmlPage::attr(link, "href");
    }

    // Everything up to date: nothing runs, nothing is rewritten.
    const fs::path r = dir / "results";
    // The checks below use positions in this list: 0 to 2 are the reports of s1, s2 and s3, and 3
    // and 4 are the cohort tables. Add new files at the end.
    const std::vector<fs::path> outputs{r / "s1" / "loxtyper_report.json", r / "s2" / "loxtyper_report.json",
                                        r / "s3" / "loxtyper_report.json", r / "cohort_genotypes.tsv",
                                        r / "cohort_alleles.tsv"};
    std::vector<fs::file_time_type> before;
    for (const auto& p : outputs) before.push_back(mtime(p));
    const auto again = snakemake(snakemake_, dir);
    ASSERT_EQ(again.status, 0) << again.err;
    // The message is looked for in both streams together, so the test does not depend on which one
    // Snakemake writes it to.
    EXPECT_TRUE(contains(again.err + again.out, "Nothing to be done")) << again.err;
    for (std::size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(mtime(outputs[i]), before[i]) << outputs[i];

    // A changed input of s2 redoes s2 and the merge only. (Snakemake does not
    // rerun for a newer file under 100 kB whose content is unchanged.)
    std::string s2 = read_text(dir / "inputs" / "s2.fasta");
    // The length 18 is that of the searched phrase with its leading space. The loop ends because
    // the replacement does not contain the phrase. Only descriptions change, so the file has new
    // content but the same sequences.
    for (auto at = s2.find(" made at test time"); at != std::string::npos; at = s2.find(" made at test time"))
        s2.replace(at, 18, " edited");
    write_text(dir / "inputs" / "s2.fasta", s2);
    const auto touched = snakemake(snakemake_, dir);
    ASSERT_EQ(touched.status, 0) << touched.err;
    // The reports of s1 and s3 must keep their times, while that of s2 and both cohort tables must
    // have new ones.
    EXPECT_EQ(mtime(outputs[0]), before[0]);
    EXPECT_NE(mtime(outputs[1]), before[1]);
    EXPECT_EQ(mtime(outputs[2]), before[2]);
    EXPECT_NE(mtime(outputs[3]), before[3]);
    EXPECT_NE(mtime(outputs[4]), before[4]);
    // The edit left the sequences alone, so the table written anew must have the same text as
    // after the first run.
    EXPECT_EQ(read_text(r / "cohort_genotypes.tsv"), table);
}

// One sample names a file that does not exist, the other is sound. The sound one must still be
// typed, but the cohort tables need the reports of both, so the merge must not leave a partial
// cohort behind.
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
    // The two messages are checked apart: one says which sample failed, the other gives the reason
    // with the path as written in the sheet.
    EXPECT_TRUE(contains(run.err, "for sample lost")) << run.err;
    EXPECT_TRUE(contains(run.err, "Invalid fasta path: not_there.fasta")) << run.err;
    EXPECT_TRUE(fs::exists(dir / "results" / "good" / "loxtyper_report.json"));
    EXPECT_FALSE(fs::exists(dir / "results" / "lost" / "loxtyper_report.json"));
    EXPECT_FALSE(fs::exists(dir / "results" / "cohort_genotypes.tsv"));
    EXPECT_FALSE(fs::exists(dir / "results" / "cohort_alleles.tsv"));
}

// A small shell script takes the place of loxtyper and exits with 3. Snakemake's own exit status
// need not be that number, so the test looks for it in the error text, together with what the
// script wrote to stderr.
TEST_F(CohortWorkflow, FailingCommandEndsItsJobWithTheCommandsStatus) {
    const fs::path dir = fresh_dir("workflow/failing_command");
    write_text(dir / "fake_loxtyper", "#!/bin/sh\necho 'cannot go on' >&2\nexit 3\n");
    // The script is started as a program, so it needs the execute bit, which a newly written text
    // file normally lacks.
    fs::permissions(dir / "fake_loxtyper", fs::perms::owner_all);
    write_text(dir / "in.fasta", ">x\nACGT\n");
    write_text(dir / "samples.tsv", "sample\tkind\tfasta\nx\tconsensus\tin.fasta\n");
    const auto run = snakemake(snakemake_, dir, {}, (dir / "fake_loxtyper").string());
    EXPECT_NE(run.status, 0);
    EXPECT_TRUE(contains(run.err, "loxtyper call-consensus failed for sample x (status 3)")) << run.err;
    EXPECT_TRUE(contains(run.err, "cannot go on")) << run.err;
}

// Each sheet is tried with --dry-run, so the error has to come from reading the sheet and not from
// a job. The input files named in the sheets are not created, and matching the message makes sure
// that the sheet's own mistake ended the run.
TEST_F(CohortWorkflow, BadSampleSheetsStopBeforeAnyJob) {
    struct Case {
        std::string sheet, message;
    };
    // Each case pairs a sheet with a piece of the message it must cause. Cohort_Genotypes.tsv is
    // refused although its case differs, because on a file system that ignores case it would be
    // the same path as the merge's table.
    const std::vector<Case> cases = {
        {"sample\tkind\tfasta\na\tconsensus\tx.fa\na\tconsensus\ty.fa\n", "sample 'a' is listed twice"},
        {"sample\tkind\tfasta\na\tclones\tx.fa\n",
         "kind 'clones' of sample 'a' is not one of consensus, contigs, reads"},
        {"sample\tkind\tbam\thap1\na\tcontigs\ta.bam\t\n", "sample 'a' of kind contigs needs a 'hap1' path"},
        {"sample\tkind\tfasta\n../up\tconsensus\tx.fa\n", "sample name '../up' must start with a letter or digit"},
        {"name\tkind\tfasta\n", "has no 'sample' column"},
        // a sample folder beside the merge's own files, in any case
        {"sample\tkind\tfasta\nmerge_cohort\tconsensus\tx.fa\n",
         "sample name 'merge_cohort' clashes with results/merge_cohort.log, which the cohort merge writes"},
        {"sample\tkind\tfasta\nCohort_Genotypes.tsv\tconsensus\tx.fa\n",
         "sample name 'Cohort_Genotypes.tsv' clashes with results/cohort_genotypes.tsv"},
        {"sample\tkind\tfasta\ncohort_alleles.tsv.partial\tconsensus\tx.fa\n",
         "sample name 'cohort_alleles.tsv.partial' clashes with results/cohort_alleles.tsv"},
    };
    const fs::path dir = fresh_dir("workflow/bad_sheets");
    for (const auto& c : cases) {
        // Each case overwrites the same sheet, so the runs must follow one another.
        write_text(dir / "samples.tsv", c.sheet);
        const auto run = snakemake(snakemake_, dir, {"--dry-run"});
        EXPECT_NE(run.status, 0) << c.message;
        EXPECT_TRUE(contains(run.err + run.out, c.message)) << c.message << "\n" << run.err;
    }
    // The folder is not emptied between cases, so this one check after the loop covers all of
    // them.
    EXPECT_FALSE(fs::exists(dir / "results"));
}

// Reads the planned shell commands from a dry run, so nothing is typed and the inputs named in the
// sheet need not exist. Each kind gets its own options on top of the shared table setting.
TEST_F(CohortWorkflow, ConfigurationReachesEachKindsCommand) {
    const fs::path dir = fresh_dir("workflow/config");
    write_text(dir / "samples.tsv",
               "sample\tkind\tfasta\tbam\thap1\thap2\n"
               "c\tconsensus\tc.fa\t\t\t\n"
               "a\tcontigs\t\ta.bam\th 1.fa\t\n"
               "r\treads\t\tr.bam\t\t\n");
    // Jobs log at info level unless their options choose a level.
    const auto run = snakemake(snakemake_, dir,
                               {"db=tables 3.55", "consensus_args=--full_length", "contigs_args=--log-level Debug",
                                "reads_args=--loci HLA-A -vv", "--dry-run", "--printshellcmds"});
    // Without this check a run that stopped early would show up as three missing commands instead
    // of its real error.
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string shown = run.out + run.err;
    const std::string exe = LOXTYPER_BIN;
    // Values with a space must appear quoted, here the table name and the path 'h 1.fa'. The empty
    // hap2 cell adds no second path. "--log-level info" appears for consensus only, since the
    // other two choose a level themselves, one with --log-level Debug and one with -vv.
    for (const std::string& command :
         {exe + " call-consensus -f c.fa -o results/c -j 2 --db 'tables 3.55' --log-level info --full_length",
          exe + " call-contigs -a a.bam -p 'h 1.fa' -o results/a -j 2 --db 'tables 3.55' --log-level Debug",
          exe + " call-reads -a r.bam -o results/r -j 2 --db 'tables 3.55' --loci HLA-A -vv"}) {
        EXPECT_TRUE(contains(shown, command)) << command << "\n" << shown;
    }
}

// The merge script alone, on made-up reports.
class CohortMerge : public ::testing::Test {
protected:
    void SetUp() override {
        const auto exe = on_path("python3");
        // As in the workflow fixture, the skip keeps the test body from running with an empty
        // interpreter path.
        if (!exe) GTEST_SKIP() << "python3 not installed";
        python_ = *exe;
    }
    // Calls the script directly, without Snakemake, so exit status and stderr are the script's
    // own. Each report is given as name=path, and the three outputs go to fixed names in `dir`,
    // where the tests read them back.
    RunResult merge(const fs::path& dir, const std::vector<std::string>& reports) {
        std::vector<std::string> argv{
            python_.string(), kMergeScript.string(),          "--genotypes", (dir / "genotypes.tsv").string(),
            "--alleles",      (dir / "alleles.tsv").string(), "--page",      (dir / "cohort.html").string()};
        argv.insert(argv.end(), reports.begin(), reports.end());
        return loxtyper::test::run(argv);
    }
    fs::path python_;
};

// One candidate of a call as a JSON object. Tests vary just the full allele name and the part of
// it that matched; the other fields are constant. The names are pasted in unescaped, so they must
// not contain quotes or backslashes.
std::string match(const std::string& star_name, const std::string& match_name) {
    return R"({"allele_id": "HLA00001", "star_name": ")" + star_name + R"(", "match_name": ")" + match_name +
           R"(", "coding_diffs": 0})";
}

// `calls` is pasted between the braces of hla_calls, so it must be a list of JSON members, and an
// empty string gives an empty object. The report has neither a calls table nor GL Strings; tests
// that need those build their own text.
std::string report(const std::string& version, const std::string& calls) {
    return R"({"sample_id": "x", "version": ")" + version + R"(", "hla_calls": {)" + calls + "}}";
}

// The part before the semicolon is the program release, the part after it the allele database
// release. The merge tests below accept reports that differ in the first and refuse those that
// differ in the second.
const std::string kRelease = "loxtyper 0.3.0;IPD-IMGT/HLA 3.55 (2024-01)";
// Eleven columns, so an expected row needs ten tabs even when its last cells are empty.
const std::string kGenotypeHeader =
    "sample\tlocus\thap1\thap2\thap1_resolved\thap2_resolved\thap1_g_group\thap2_g_group\thap1_confidence\t"
    "hap2_confidence\tgl_string\n";

// A row of a report's "calls": the sequence `source` of `locus` on side
// `haplotype` of the sample's genotype table; no best allele without a group.
std::string call_row(const std::string& locus, int haplotype, const std::string& source, const std::string& g_group,
                     const std::string& confidence) {
    // JSON null has to stand without quotes, so the quotes are added here for real values and not
    // in the template below.
    const std::string best = g_group.empty() ? "null" : "\"" + locus + "*x\"";
    const std::string group = g_group.empty() ? "null" : "\"" + g_group + "\"";
    return R"({"locus": ")" + locus + R"(", "haplotype": )" + std::to_string(haplotype) + R"(, "source": ")" + source +
           R"(", "best_allele": )" + best + R"(, "g_group": )" + group + R"(, "confidence": ")" + confidence + R"("})";
}

// Sequence q2 ties between 02:01:01:01 and 02:01:01:02, which share 02:01, so it is resolved and
// written as far as the match goes, HLA-A*02:01:01. Sequence q3 ties between 07:02 and 08:01, so
// it stays unresolved although its match name has three fields. Sequence q4 matched no further
// than the gene and is written as HLA-C. The "Unknown" locus gives no row.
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
    // (Reports without the calls table and GL Strings leave those columns empty.)
    write_text(dir / "two.json",
               report("loxtyper 0.3.1;IPD-IMGT/HLA 3.55 (2024-01)",
                      R"("HLA-A": [{"p1": [)" + match("HLA-A*01:01:02", "01:01:02") + R"(]}], "HLA-B": [{"p2": [)" +
                          match("HLA-B*07:02:01:01", "07:02:01:01") + "]}]"));
    // The two HLA-A*01:01 names differ in their later fields but fall together at two, so the
    // allele table counts 2 of 3, or 0.666667. HLA-B has one resolved and one unresolved call, so
    // 1 of 2.
    const auto run = merge(dir, {"one=" + (dir / "one.json").string(), "two=" + (dir / "two.json").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_text(dir / "genotypes.tsv"),
              kGenotypeHeader +
                  "one\tHLA-A\tHLA-A*01:01:01:01\tHLA-A*02:01:01\ttrue\ttrue\t\t\t\t\t\n"
                  "one\tHLA-B\tHLA-B*07:02:01\tNoCall\tfalse\tfalse\t\t\t\t\t\n"
                  "one\tHLA-C\tHLA-C\tNoCall\tfalse\tfalse\t\t\t\t\t\n"
                  "two\tHLA-A\tHLA-A*01:01:02\tNoCall\ttrue\tfalse\t\t\t\t\t\n"
                  "two\tHLA-B\tHLA-B*07:02:01:01\tNoCall\ttrue\tfalse\t\t\t\t\t\n");
    // Unresolved calls count in the total of their locus (a missing copy,
    // NoCall, does not); a locus of unresolved calls alone keeps a row.
    EXPECT_EQ(read_text(dir / "alleles.tsv"),
              "locus\tallele\tcount\tlocus_calls\tfrequency\tunresolved_calls\n"
              "HLA-A\tHLA-A*01:01\t2\t3\t0.666667\t0\n"
              "HLA-A\tHLA-A*02:01\t1\t3\t0.333333\t0\n"
              "HLA-B\tHLA-B*07:02\t1\t2\t0.500000\t1\n"
              "HLA-C\t\t0\t1\t0.000000\t1\n");

    // The page: one bar per allele, the samples with most unresolved calls
    // first, each linking to its own page.
    const loxtyper::test::HtmlPage page(read_text(dir / "cohort.html"));
    ASSERT_TRUE(page.ok()) << page.error();
    // The bars are for HLA-A*01:01, HLA-A*02:01 and HLA-B*07:02; the HLA-C row names no allele and
    // has none.
    EXPECT_EQ(page.elements("div", "class", "bar").size(), 3u);
    const auto links = page.elements("a");
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(loxtyper::test::HtmlPage::attr(links[0], "href"), "one/loxtyper_report.html");
    EXPECT_EQ(loxtyper::test::HtmlPage::attr(links[1], "href"), "two/loxtyper_report.html");
}

TEST_F(CohortMerge, PageEscapesSampleNames) {
    const fs::path dir = fresh_dir("workflow/merge_page_names");
    write_text(dir / "r.json",
               report(kRelease, R"("HLA-A": [{"q": [)" + match("HLA-A*01:01:01:01", "01:01:01:01") + "]}]"));
    // The name combines angle brackets, both kinds of quote and a letter outside ASCII, so it
    // tests markup, attributes and encoding at once. It has no equals sign, which separates name
    // and path in the argument.
    const std::string name = "<script>x</script>\"'Ω";
    const auto run = merge(dir, {name + "=" + (dir / "r.json").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const loxtyper::test::HtmlPage page(read_text(dir / "cohort.html"));
    ASSERT_TRUE(page.ok()) << page.error();
    // Had the name been written as markup, the parser would find a script element here.
    EXPECT_TRUE(page.elements("script").empty());
    const auto links = page.elements("a");
    ASSERT_EQ(links.size(), 1u);
    // The parser decodes entities, so equal text shows that the name was escaped exactly once and
    // no character was lost.
    EXPECT_EQ(loxtyper::test::HtmlPage::text(links[0]), name);
}

TEST_F(CohortMerge, AssemblyCallsFollowTheHaplotypeOfTheirTargetFile) {
    const fs::path dir = fresh_dir("workflow/merge_haplotypes");
    // The script is given only the report's path, so these files must lie beside the report under
    // these names. Their record names are the same as the sequence names in the report.
    write_text(dir / "extracted.targets.h1.fasta", ">ctgB_10_20\nACGT\n>ctgC_1_9\nACGT\n");
    write_text(dir / "extracted.targets.h2.fasta", ">ctgA_10_20\nACGT\n>ctgD_1_9\nACGT\n");
    write_text(
        dir / "loxtyper_report.json",
        report(kRelease, R"("HLA-A": [{"ctgA_10_20": [)" + match("HLA-A*02:01:01:01", "02:01:01:01") +
                             R"(], "ctgB_10_20": [)" + match("HLA-A*01:01:01:01", "01:01:01:01") +
                             R"(]}], "HLA-B": [{"ctgD_1_9": [)" + match("HLA-B*08:01:01:01", "08:01:01:01") + "]}]"));
    // The report lists ctgA first, but ctgA is in the h2 file, so its allele belongs in hap2 and
    // that of ctgB in hap1. HLA-B has only ctgD, also from h2, so NoCall must stand in hap1 and
    // the call must not move to the left.
    const auto run = merge(dir, {"asm=" + (dir / "loxtyper_report.json").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_text(dir / "genotypes.tsv"),
              kGenotypeHeader +
                  "asm\tHLA-A\tHLA-A*01:01:01:01\tHLA-A*02:01:01:01\ttrue\ttrue\t\t\t\t\t\n"
                  "asm\tHLA-B\tNoCall\tHLA-B*08:01:01:01\tfalse\ttrue\t\t\t\t\t\n");
}

// The G group and confidence of each side come from the calls row of its
// sequence, wherever the calls table puts it; the GL String from the report.
TEST_F(CohortMerge, GroupsAndConfidenceFollowTheirSequenceAndTheGlStringIsTheReports) {
    const fs::path dir = fresh_dir("workflow/merge_calls");
    // One allele is used for every sequence, even under HLA-B and HLA-C, so the allele name cannot
    // help to find the right calls row; the source name has to.
    const std::string a = match("HLA-A*01:01:01:01", "01:01:01:01");
    write_text(dir / "r.json",
               R"({"sample_id": "x", "version": ")" + kRelease +
                   R"(", "hla_calls": {)"
                   // the calls table has q2 on its left side, the cohort table lists q1 first
                   R"("HLA-A": [{"q1": [)" +
                   a + R"(], "q2": [)" + a +
                   R"(]}],)"
                   // a name that comes back in a second pair; a copy with no call
                   R"("HLA-B": [{"s": [)" +
                   a + R"(]}, {"s": [)" + a +
                   R"(]}],)"
                   R"("HLA-C": [{"c": [)" +
                   a +
                   R"(]}]},)"
                   R"("gl_strings": {"HLA-A": "A2+A1", "HLA-B": "B1+B2", "HLA-C": "C1"},)"
                   R"("calls": [)" +
                   call_row("HLA-A", 1, "q2", "G-q2", "medium") + "," + call_row("HLA-A", 2, "q1", "G-q1", "high") +
                   "," + call_row("HLA-B", 1, "s", "G-s1", "high") + "," + call_row("HLA-B", 1, "s", "G-s2", "low") +
                   "," + call_row("HLA-C", 1, "nothing", "", "none") + "," + call_row("HLA-C", 2, "c", "G-c", "high") +
                   "]}");
    // For HLA-A the rows must be matched by name, giving G-q1 to hap1 though it sits on side 2.
    // For HLA-B the name s occurs twice, so its rows are used in turn: G-s1 for the first pair,
    // G-s2 for the second. For HLA-C the row of "nothing" belongs to no sequence in the report,
    // and c takes G-c. A GL String is repeated on each row of its locus.
    const auto run = merge(dir, {"x=" + (dir / "r.json").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_text(dir / "genotypes.tsv"),
              kGenotypeHeader +
                  "x\tHLA-A\tHLA-A*01:01:01:01\tHLA-A*01:01:01:01\ttrue\ttrue\tG-q1\tG-q2\thigh\tmedium\tA2+A1\n"
                  "x\tHLA-B\tHLA-A*01:01:01:01\tNoCall\ttrue\tfalse\tG-s1\t\thigh\t\tB1+B2\n"
                  "x\tHLA-B\tHLA-A*01:01:01:01\tNoCall\ttrue\tfalse\tG-s2\t\tlow\t\tB1+B2\n"
                  "x\tHLA-C\tHLA-A*01:01:01:01\tNoCall\ttrue\tfalse\tG-c\t\thigh\t\tC1\n");
}

// On the page a sample with a low-confidence call comes before one with
// unresolved calls only, and each call shows its G group and confidence.
TEST_F(CohortMerge, PageListsLowConfidenceSamplesFirstWithGroupsAndConfidence) {
    const fs::path dir = fresh_dir("workflow/merge_page_order");
    const std::string a = match("HLA-A*01:01:01:01", "01:01:01:01");
    // Unlike report(), this also writes the calls table, from which the page takes group and
    // confidence.
    const auto sample = [&](const std::string& calls, const std::string& rows) {
        return R"({"sample_id": "x", "version": ")" + kRelease + R"(", "hla_calls": {)" + calls + R"(}, "calls": [)" +
               rows + "]}";
    };
    // "aa": one copy only (an unresolved NoCall), both rows high.
    write_text(dir / "aa.json", sample(R"("HLA-A": [{"p": [)" + a + "]}]", call_row("HLA-A", 1, "p", "G-p", "high")));
    // "zz": both copies resolved, one of them low.
    write_text(dir / "zz.json",
               sample(R"("HLA-A": [{"q1": [)" + a + R"(], "q2": [)" + a + "]}]",
                      call_row("HLA-A", 1, "q1", "G<q1>", "low") + "," + call_row("HLA-A", 2, "q2", "G-q2", "high")));
    // The sample "aa" is first both on the command line and by name, so only the low confidence
    // can bring "zz" to the top.
    const auto run = merge(dir, {"aa=" + (dir / "aa.json").string(), "zz=" + (dir / "zz.json").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const loxtyper::test::HtmlPage page(read_text(dir / "cohort.html"));
    ASSERT_TRUE(page.ok()) << page.error();
    std::vector<const xmlNode*> rows;
    for (const auto* tr : page.elements("tr")) {
        // Rows without a data-sample attribute, such as table headings, are not samples and are
        // left out.
        if (!loxtyper::test::HtmlPage::attr(tr, "data-sample").empty()) rows.push_back(tr);
    }
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(loxtyper::test::HtmlPage::attr(rows[0], "data-sample"), "zz");
    const std::string first = loxtyper::test::HtmlPage::text(rows[0]);
    // The angle brackets in the group name must come back as text, so this also checks that groups
    // are escaped on the page.
    EXPECT_TRUE(contains(first, "G<q1> low")) << first;
    EXPECT_TRUE(contains(first, "G-q2 high")) << first;
    EXPECT_TRUE(contains(loxtyper::test::HtmlPage::text(rows[1]), "G-p high"));
}

// Each bad input must end the script with an error that names the cause, before either table is
// written.
TEST_F(CohortMerge, RefusesReportsOfDifferentReleasesOrUnreadableOnes) {
    const fs::path dir = fresh_dir("workflow/merge_errors");
    write_text(dir / "new.json", report(kRelease, ""));
    // The program release is the same as in kRelease, so the refusal can come only from the
    // database release.
    write_text(dir / "old.json", report("loxtyper 0.3.0;IPD-IMGT/HLA 3.22.0", ""));
    // Forty characters end long before the closing braces, so the text begins like a report but
    // cannot be parsed.
    write_text(dir / "cut.json", report(kRelease, "").substr(0, 40));
    // This one is valid JSON, so it gets past parsing and fails on the absent version.
    write_text(dir / "bare.json", R"({"sample_id": "x", "hla_calls": {}})");
    struct Case {
        std::vector<std::string> reports;
        std::string message;
    };
    // The first case puts two samples of one release around one of another, so the message must
    // group a and c together. The file none.json is never written, which gives the unreadable
    // report.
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
        // The script is run directly, so its exact status can be checked, not just that it is
        // nonzero as in the Snakemake tests.
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        // The cases share one folder, so a table left by one of them would also fail the cases
        // after it; the first failure is the one to look at.
        EXPECT_FALSE(fs::exists(dir / "genotypes.tsv")) << c.message;
        EXPECT_FALSE(fs::exists(dir / "alleles.tsv")) << c.message;
    }
}

}  // namespace
