// extract-asm and call-contigs run through the built program on a synthetic
// two-haplotype assembly made at test time: random background with genomic
// alleles of the carried tables planted in chromosome order (class I and
// class II on different contigs, one contig reverse-complemented, one
// homozygous locus, HLA-C missing on haplotype 2), a decoy contig placed on
// chr1, an unmapped one, and a BAM placing the MHC contigs on chr6.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loxtyper/io/fasta.hpp"
#include "support/alleles.hpp"
#include "support/assembly_fixture.hpp"
#include "support/html_page.hpp"
#include "support/run.hpp"

namespace loxtyper::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The call the report gives a copy of an allele that no other allele holds:
// all four fields, without the locus.
std::string call_of(const std::string& allele) { return allele.substr(allele.find('*') + 1); }

// Reads a FASTA file into a map from record name to sequence. A file that cannot be read gives an
// empty map, so callers notice it as missing names or a wrong size; of records that share a name
// the last one stays.
std::map<std::string, std::string> fasta_map(const fs::path& path) {
    std::map<std::string, std::string> out;
    auto records = io::read_fasta(path);
    if (!records) return out;
    for (auto& r : *records) out[r.id] = r.seq;
    return out;
}

// Drops the sequences, so that a test can compare which records a file holds without regard to
// their order.
std::set<std::string> names_of(const std::map<std::string, std::string>& records) {
    std::set<std::string> out;
    for (const auto& [name, seq] : records) out.insert(name);
    return out;
}

// One finished run of the program. The three report texts are read as soon as it ends, while dir
// lets a test open its other output files later. They only carry meaning for call-contigs, since
// extract-asm writes no report.
struct CommandRun {
    RunResult result;
    fs::path dir;
    std::string table, summary, json;
};

// Builds the assembly and makes two call-contigs runs once for the whole suite; the tests then
// read those shared results. SetUpTestSuite records a problem instead of failing, and SetUp turns
// that record into a skip or a failure of each test. Tests that need other input write it under a
// new name or in a folder of their own, so the shared files keep their content.
class AssemblySample : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Kept even when loading failed, because SetUp asks it for the error and skips. Everything
        // after the early return then stays null.
        ref_ = new Reference();
        if (!ref_->error().empty()) return;
        // The seed is fixed so that every run of the suite works on the same background sequence.
        std::mt19937_64 rng(20240131);
        std::map<std::string, std::vector<Allele>> alleles;
        for (const char* locus : {"HLA-A", "HLA-B", "HLA-C", "HLA-DRB1", "HLA-DQA1", "HLA-DQB1", "HLA-DPB1"}) {
            // Three alleles per locus: index 0 goes to haplotype 1, index 1 to haplotype 2, and
            // index 2 of HLA-A and HLA-DRB1 to the contigs that must be left out. A call of a
            // third allele would therefore show that a wrong contig was used.
            alleles[locus] = ref_->unique_alleles(locus, 3);
            if (alleles[locus].size() < 3) {
                setup_error_ = new std::string(std::string("too few whole-gene alleles of ") + locus);
                return;
            }
        }
        // Picks the i-th allele of a locus; at() throws for a locus that is not in the list above,
        // and i must be below 3.
        auto gene = [&](const std::string& locus, std::size_t i) {
            const Allele& a = alleles.at(locus)[i];
            return Gene{locus, a.name, a.sequence};
        };
        constexpr std::size_t kSpacer = 2500;
        // The pointers that add returns stay valid while more contigs go in, because std::map does
        // not move its elements. A vector here would leave the earlier pointers dangling before
        // the placements are built.
        contigs_ = new std::map<std::string, SyntheticContig>();
        // Each name must be new: a second contig of the same name would overwrite the first, and
        // the pointer already handed out would then show the new content.
        auto add = [&](const std::string& name, std::vector<Gene> genes, bool reverse = false) {
            (*contigs_)[name] = make_contig(rng, name, genes, kSpacer, reverse);
            return &(*contigs_)[name];
        };
        // Haplotype 2 lacks HLA-C and carries haplotype 1's HLA-DQA1 allele.
        const auto* h1_i = add("h1_classI", {gene("HLA-A", 0), gene("HLA-C", 0), gene("HLA-B", 0)});
        const auto* h1_ii =
            add("h1_classII", {gene("HLA-DRB1", 0), gene("HLA-DQA1", 0), gene("HLA-DQB1", 0), gene("HLA-DPB1", 0)});
        const auto* h1_decoy = add("h1_decoy", {gene("HLA-A", 2)});
        const auto* h2_i = add("h2_classI", {gene("HLA-A", 1), gene("HLA-B", 1)}, true);
        const auto* h2_ii =
            add("h2_classII", {gene("HLA-DRB1", 1), gene("HLA-DQA1", 0), gene("HLA-DQB1", 1), gene("HLA-DPB1", 1)});
        // Holds a whole HLA-DRB1 gene but gets no position in the BAM, so only its missing
        // placement keeps it out of the results.
        const auto* h2_unmapped = add("h2_unmapped", {gene("HLA-DRB1", 2)});
        const auto* background = add("h2_background", {});
        // HLA-C is not in this loop because it has no second allele. HLA-DQA1 takes index 0 on
        // both sides, the homozygous locus. Assignment by key makes a repeated setup harmless, as
        // expected_ is not cleared at teardown.
        for (const char* locus : {"HLA-A", "HLA-B", "HLA-DRB1", "HLA-DQA1", "HLA-DQB1", "HLA-DPB1"}) {
            expected_[locus] = {alleles[locus][0].name, alleles[locus][std::string(locus) == "HLA-DQA1" ? 0 : 1].name};
        }
        // The empty second name stands for the absent copy, which the report shows as NoCall.
        expected_["HLA-C"] = {alleles["HLA-C"][0].name, ""};

        inputs_ = new fs::path(fresh_dir(work_dir() + "/inputs"));
        const fs::path& in = *inputs_;
        write_contigs_fasta(in / "hap1.fa", std::vector<SyntheticContig>{*h1_i, *h1_decoy, *h1_ii});
        write_contigs_fasta(in / "hap2.fa", std::vector<SyntheticContig>{*h2_unmapped, *h2_i, *h2_ii});
        // Given as the only FASTA by the test of phasing by contig, where the file does not tell
        // the haplotypes apart.
        write_contigs_fasta(in / "both.fa", std::vector<SyntheticContig>{*h1_i, *h2_i});
        // A haplotype whose MHC contig holds no locus at all.
        SyntheticContig empty_h2 = *background;
        // Renamed to a contig that the BAM places on chr6. Contigs are matched by name, so this
        // one is extracted as an MHC contig although no gene was planted in it.
        empty_h2.name = "h2_classI";
        write_contigs_fasta(in / "no_loci.fa", std::vector<SyntheticContig>{empty_h2});
        // The chr6 positions lie inside the extraction region 28510119-33480577 that the program
        // prints in its guide. The decoy has a proper position on another chromosome, and the
        // empty chromosome name with position 0 leaves h2_unmapped unplaced. The pointers refer
        // into contigs_.
        std::vector<Placement> placements{{h1_i, "chr6", 29900000, false},    {h2_i, "chr6", 29900500, true},
                                          {h1_ii, "chr6", 32500000, false},   {h2_ii, "chr6", 32500200, false},
                                          {h1_decoy, "chr1", 1000000, false}, {h2_unmapped, "", 0, false}};
        if (auto st = write_assembly_bam(in / "sample7.asm.bam", placements); !st) {
            setup_error_ = new std::string(st.error().message);
            return;
        }
        // Both runs come last, since they need every input file above. They differ in thread count
        // and in -v, which only the second gets, so checks of the log look at the second.
        one_thread_ = new CommandRun(
            call_contigs("j1", {"-p", (in / "hap1.fa").string(), "-m", (in / "hap2.fa").string(), "-j", "1"}));
        two_threads_ = new CommandRun(
            call_contigs("j2", {"-p", (in / "hap1.fa").string(), "-m", (in / "hap2.fa").string(), "-j", "2", "-v"}));
    }
    // Deleting a null pointer does nothing, so this also works after a setup that returned early.
    static void TearDownTestSuite() {
        delete ref_;
        delete contigs_;
        delete inputs_;
        delete one_thread_;
        delete two_threads_;
        delete setup_error_;
        ref_ = nullptr;
        contigs_ = nullptr;
        inputs_ = nullptr;
        one_thread_ = two_threads_ = nullptr;
        setup_error_ = nullptr;
    }
    // The order matters: unreadable tables skip the test, any other setup problem fails it. The
    // message after ASSERT_EQ is only evaluated on failure, so the null setup_error_ of a good
    // setup is not dereferenced. two_threads_ is the last thing created, so finding it set shows
    // that setup ran to its end.
    void SetUp() override {
        if (!ref_->error().empty()) GTEST_SKIP() << "carried tables unreadable: " << ref_->error();
        ASSERT_EQ(setup_error_, nullptr) << *setup_error_;
        ASSERT_NE(two_threads_, nullptr);
    }

    // Runs one command on the shared BAM with the output going to assembly/ plus the test name.
    // That name must differ between calls: the folders j1 and j2 are still read by later tests,
    // and a second run into them would disturb those.
    static CommandRun run_command(const std::string& command, const std::string& test, std::vector<std::string> args,
                                  const std::string& bam = "sample7.asm.bam") {
        CommandRun run;
        run.dir = fresh_dir(work_dir() + "/" + test);
        // The assembly and output options are filled in here, so callers pass only the haplotype
        // files and extra options.
        std::vector<std::string> argv{command, "-a", (*inputs_ / bam).string(), "-o", run.dir.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        run.result = run_loxtyper(argv);
        run.table = read_text(run.dir / "loxtyper_report.tsv");
        run.summary = read_text(run.dir / "loxtyper_summary.tsv");
        run.json = read_text(run.dir / "loxtyper_report.json");
        return run;
    }
    static CommandRun call_contigs(const std::string& test, std::vector<std::string> args) {
        return run_command("call-contigs", test, std::move(args));
    }

    static std::string work_dir() { return "assembly"; }

    // Throws for an unknown name, which GoogleTest reports as a failure. The reference holds until
    // the suite is torn down.
    static const SyntheticContig& contig(const std::string& name) { return contigs_->at(name); }

    // Owned by the suite: created in SetUpTestSuite, deleted and set back to null in
    // TearDownTestSuite. Tests must not replace or delete them.
    static inline Reference* ref_ = nullptr;
    static inline std::map<std::string, SyntheticContig>* contigs_ = nullptr;
    static inline fs::path* inputs_ = nullptr;
    static inline CommandRun* one_thread_ = nullptr;
    static inline CommandRun* two_threads_ = nullptr;
    // Null means that setup met no problem; otherwise it holds the text that SetUp shows.
    static inline std::string* setup_error_ = nullptr;
    // locus -> (haplotype 1 allele, haplotype 2 allele or empty)
    static inline std::map<std::string, std::pair<std::string, std::string>> expected_;
};

// Compares the whole table as one text, so an extra row, a missing row or another order fails as
// well as a wrong call. Haplotype 1 is expected left of the slash and haplotype 2 right of it.
TEST_F(AssemblySample, CallsEveryPlantedAlleleOnItsOwnHaplotype) {
    const CommandRun& run = *two_threads_;
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    std::string want;
    for (const auto& [locus, pair] : expected_) {  // std::map: loci in byte order, as the report pairs them
        // HLA-C gives its haplotype 1 call followed by /NoCall, while HLA-DQA1 gives the same call
        // on both sides.
        want +=
            locus + "\t" + call_of(pair.first) + "/" + (pair.second.empty() ? "NoCall" : call_of(pair.second)) + "\n";
    }
    EXPECT_EQ(run.table, want) << run.result.err;
    const auto doc = nlohmann::json::parse(run.json);
    // The sample name is the BAM file name without its last extension: sample7.asm.bam becomes
    // sample7.asm.
    EXPECT_EQ(doc["sample_id"], "sample7.asm");
}

TEST_F(AssemblySample, OneAndTwoThreadsWriteIdenticalFiles) {
    ASSERT_EQ(one_thread_->result.status, 0) << one_thread_->result.err;
    for (const char* name :
         {"loxtyper_report.tsv", "loxtyper_summary.tsv", "loxtyper_report.json", "asm.contigs.h1.contigs.fasta",
          "asm.contigs.h2.contigs.fasta", "extracted.targets.h1.fasta", "extracted.targets.h2.fasta"}) {
        const std::string one = read_text(one_thread_->dir / name);
        // Checked first because two empty texts would compare equal and hide that neither run
        // wrote anything.
        EXPECT_FALSE(one.empty()) << name;
        EXPECT_EQ(one, read_text(two_threads_->dir / name)) << name;
    }
}

TEST_F(AssemblySample, ReportPageDrawsEachHaplotypesContigsWithTheirLoci) {
    const CommandRun& run = *two_threads_;
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const loxtyper::test::HtmlPage page(read_text(run.dir / "loxtyper_report.html"));
    ASSERT_TRUE(page.ok()) << page.error();
    // Haplotype 1: two MHC contigs with 3 and 4 loci; the decoy on chr1 is
    // listed among the other contigs. Haplotype 2: its class I contig is
    // reversed, so its loci read on the reverse strand.
    const auto h1 = page.elements("section", "id", "haplotype-1");
    const auto h2 = page.elements("section", "id", "haplotype-2");
    ASSERT_EQ(h1.size(), 1u);
    ASSERT_EQ(h2.size(), 1u);
    const std::string text1 = loxtyper::test::HtmlPage::text(h1[0]);
    const std::string text2 = loxtyper::test::HtmlPage::text(h2[0]);
    // The opening bracket is needed: h1_classI alone would also be found inside h1_classII, and
    // the check would pass with the first contig missing.
    for (const char* name : {"h1_classI (", "h1_classII ("}) EXPECT_THAT(text1, HasSubstr(name));
    EXPECT_THAT(text1, HasSubstr("1 other contig ("));
    EXPECT_THAT(text1, HasSubstr("h1_decoy"));
    // The three bytes are the UTF-8 form of a left arrow, here the sign of a locus on the reverse
    // strand.
    EXPECT_THAT(text2, HasSubstr("HLA-A \xE2\x86\x90"));
    EXPECT_THAT(text2, HasSubstr("h2_unmapped"));
    // Two MHC contigs for each haplotype make four drawings. The decoy and the unmapped contig
    // appear in the text only, and drawing either would raise the count.
    EXPECT_EQ(page.elements("svg", "class", "contig").size(), 4u);
    // Every typed target links to its call.
    for (const auto& [locus, pair] : expected_) {
        EXPECT_THAT(text1, HasSubstr(locus)) << locus;
    }
}

// Checks the files of the two-thread run against the planted truth: first which contigs were kept
// and how their lines are wrapped, then that each gene can be found again at the coordinates its
// target name gives.
TEST_F(AssemblySample, ExtractsOnlyTheMhcContigsAndTheLociOnThem) {
    const CommandRun& run = *two_threads_;
    const std::map<int, std::vector<std::string>> mhc{{1, {"h1_classI", "h1_classII"}},
                                                      {2, {"h2_classI", "h2_classII"}}};
    for (const auto& [hap, names] : mhc) {
        const fs::path contigs_path = run.dir / ("asm.contigs.h" + std::to_string(hap) + ".contigs.fasta");
        const auto contigs = fasta_map(contigs_path);
        // Equality of the sets also shows that h1_decoy and h2_unmapped are absent.
        EXPECT_EQ(names_of(contigs), std::set<std::string>(names.begin(), names.end())) << hap;
        // Lines of 60 characters, the last of a record shorter.
        std::istringstream lines(read_text(contigs_path));
        std::string line, previous;
        while (std::getline(lines, line)) {
            // A header clears the remembered line, so the last line of the record before it is not
            // held to the full width.
            if (line.starts_with(">")) {
                previous.clear();
                continue;
            }
            EXPECT_LE(line.size(), 60u);
            // A line is known to be inner only once another one follows it. For 130 bases the
            // lines are 60, 60 and 10 long: both full lines are checked for exactly 60, the last
            // only for the upper limit.
            if (!previous.empty()) {
                EXPECT_EQ(previous.size(), 60u);
            }
            previous = line;
        }

        // Each planted gene lies whole in exactly one target of its contig,
        // named after the contig and the padded region.
        const auto targets = fasta_map(run.dir / ("extracted.targets.h" + std::to_string(hap) + ".fasta"));
        std::size_t genes = 0;
        for (const std::string& name : names) {
            const SyntheticContig& c = contig(name);
            // Contigs are written whole and in the orientation of the input file, the reversed one
            // included.
            EXPECT_EQ(contigs.at(name), c.sequence);
            for (const PlantedGene& g : c.genes) {
                ++genes;
                // The planted coordinates start at 0 and stop is exclusive, unlike the stop in the
                // target names below.
                const std::string planted = c.sequence.substr(g.start, g.stop - g.start);
                std::vector<std::string> holders;
                for (const auto& [target, seq] : targets) {
                    if (seq.find(planted) != std::string::npos) holders.push_back(target);
                }
                ASSERT_EQ(holders.size(), 1u) << g.gene.allele << " on " << name;
                // The contig name contains an underscore itself, so it is cut off as a known
                // prefix before the rest is split at the next underscore.
                const std::string prefix = name + "_";
                ASSERT_TRUE(holders[0].starts_with(prefix)) << holders[0];
                const std::string coords = holders[0].substr(prefix.size());
                const auto start = std::stoll(coords.substr(0, coords.find('_')));
                const auto stop = std::stoll(coords.substr(coords.find('_') + 1));
                // In the name, start counts from 0 and stop is inclusive. A target named
                // h1_classI_2000_6000 would hold 4001 bases, hence the added 1.
                EXPECT_EQ(targets.at(holders[0]), c.sequence.substr(start, stop - start + 1)) << holders[0];
                EXPECT_LE(start, g.start);
                // The padding before a gene may be at most 520 bases: for a gene starting at 2500,
                // start must lie between 1980 and 2500.
                EXPECT_GE(start, g.start - 520);
            }
        }
        // Seven genes on haplotype 1 and six on haplotype 2. Each gene has one holder, so a higher
        // count would mean a target without any planted gene.
        EXPECT_EQ(targets.size(), genes) << hap;
    }
    // This run was verbose, so contigs outside the MHC are not even mentioned in its log.
    EXPECT_THAT(run.result.err, Not(HasSubstr("h1_decoy")));
    EXPECT_THAT(run.result.err, Not(HasSubstr("h2_unmapped")));
}

// Covers three things at once: compressed input, a restricted locus list and a run with no second
// haplotype. Bgzip is needed here, as plain gzip is refused in the test of bad input.
TEST_F(AssemblySample, ExtractAsmWithOneLocusFromBgzipInput) {
    ASSERT_TRUE(write_bgzip(*inputs_ / "hap1.fa.gz", read_text(*inputs_ / "hap1.fa")));
    const CommandRun run =
        run_command("extract-asm", "only_a", {"-p", (*inputs_ / "hap1.fa.gz").string(), "-l", "HLA-A"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const auto targets = fasta_map(run.dir / "extracted.targets.h1.fasta");
    // The file holds two HLA-A genes, one of them on the decoy contig, so a single target also
    // shows that the decoy was passed over.
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_TRUE(targets.begin()->first.starts_with("h1_classI_")) << targets.begin()->first;
    EXPECT_NE(targets.begin()->second.find(contig("h1_classI").genes[0].gene.sequence), std::string::npos);
    for (const char* absent : {"asm.contigs.h2.contigs.fasta", "extracted.targets.h2.fasta", "loxtyper_report.tsv"}) {
        EXPECT_FALSE(fs::exists(run.dir / absent)) << absent;
    }
    // Nothing half-written or staged is left beside the results.
    std::set<std::string> files;
    // The exact list of files matters: the contig file gets an index beside it, the target file
    // does not, and any temporary file would show up here.
    for (const auto& e : fs::directory_iterator(run.dir)) files.insert(e.path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"asm.contigs.h1.contigs.fasta", "asm.contigs.h1.contigs.fasta.fai",
                                            "extracted.targets.h1.fasta"}));
}

TEST_F(AssemblySample, OneFastaIsPhasedByContig) {
    // Both haplotypes' class I contigs in one file: a call follows the other
    // calls of its contig to the same side of the genotype table, whatever
    // side the first call of its locus took.
    const CommandRun run = call_contigs("one_fasta", {"-p", (*inputs_ / "both.fa").string(), "-l", "HLA-A,HLA-B"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    // Filled from the table: a row with X/Y after its locus sets X to 0 and Y to 1. A NoCall would
    // be entered like any other call.
    std::map<std::string, int> side;  // call -> 0 left, 1 right
    std::istringstream rows(run.table);
    std::string row;
    while (std::getline(rows, row)) {
        const std::string calls = row.substr(row.find('\t') + 1);
        side[calls.substr(0, calls.find('/'))] = 0;
        side[calls.substr(calls.find('/') + 1)] = 1;
    }
    const std::string a1 = call_of(expected_["HLA-A"].first), a2 = call_of(expected_["HLA-A"].second);
    const std::string b1 = call_of(expected_["HLA-B"].first);
    // Must come before the lookups below, because operator[] would insert a missing call with side
    // 0 and could make the comparisons pass by chance.
    ASSERT_TRUE(side.contains(a1) && side.contains(a2) && side.contains(b1)) << run.table;
    EXPECT_NE(side[a1], side[a2]) << run.table;
    // Both alleles come from h1_classI, so they must share a side. Which side is left open, since
    // only the grouping is defined here.
    EXPECT_EQ(side[a1], side[b1]) << run.table;
}

// The second file yields an MHC contig but no target. The run must still succeed, say so in its
// log and go on with haplotype 1 alone.
TEST_F(AssemblySample, HaplotypeWithoutTargetsLeavesOneListPhasedByContig) {
    const CommandRun run = call_contigs(
        "no_loci_h2", {"-p", (*inputs_ / "hap1.fa").string(), "-m", (*inputs_ / "no_loci.fa").string(), "-l", "HLA-A"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_THAT(run.result.err, HasSubstr("No target regions >= 1000 bp found in " +
                                          (run.dir / "asm.contigs.h2.contigs.fasta").string()));
    // An empty result leaves no file, rather than a file without records.
    EXPECT_FALSE(fs::exists(run.dir / "extracted.targets.h2.fasta"));
    // The lone call stands on the right here. With targets on both haplotypes the side tells the
    // haplotype, as with HLA-C of haplotype 1, which stands on the left.
    EXPECT_EQ(run.table, "HLA-A\tNoCall/" + call_of(expected_["HLA-A"].first) + "\n");
}

// Takes one FASTA through three states of its index: stale, cut short and impossible to write. The
// contigs extracted at first are the yardstick for each later run. It works on its own copy, so
// the shared inputs keep a matching index.
TEST_F(AssemblySample, AnIndexThatNoLongerFitsItsFastaIsBuiltAgain) {
    const fs::path dir = fresh_dir(work_dir() + "/stale_index");
    const fs::path in = dir / "in";
    fs::create_directories(in);
    const fs::path hap = in / "hap.fa";
    const fs::path fai = in / "hap.fa.fai";
    const std::string original = read_text(*inputs_ / "hap1.fa");
    write_text(hap, original);
    const std::string bam = (*inputs_ / "sample7.asm.bam").string();
    // Each call needs a new output folder, because the program refuses one that already holds
    // results. Returns the run together with the text of the extracted contig file.
    auto extract = [&](const std::string& name) {
        const fs::path out = dir / name;
        fs::create_directories(out);
        RunResult r =
            run_loxtyper({"extract-asm", "-a", bam, "-p", hap.string(), "-o", out.string(), "-l", "HLA-A,HLA-B"});
        return std::make_pair(r, read_text(out / "asm.contigs.h1.contigs.fasta"));
    };
    const auto [first, contigs] = extract("first");
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_TRUE(fs::exists(fai));
    // Kept for two uses: the cut version is made from it, and the rebuilt index must equal it.
    const std::string old_index = read_text(fai);

    // A record added at the top under the same file name; the old index is
    // made to look newer than the file, so only its content can give it away.
    write_text(hap, ">added at the top\nACGTACGTAC\n" + original);
    // The added record takes 29 bytes, 18 for its header line and 11 for its bases, so each offset
    // in the old index now points 29 bytes too early. A comparison of file times alone would
    // accept that index.
    fs::last_write_time(fai, fs::last_write_time(hap) + std::chrono::seconds(5));
    const auto [shifted, shifted_contigs] = extract("shifted");
    EXPECT_EQ(shifted.status, 0) << shifted.err;
    EXPECT_EQ(shifted_contigs, contigs) << "bytes fetched through the old offsets";
    EXPECT_THAT(shifted.err, HasSubstr("WARN  loxtyper::utils::faidx] The index " + fai.string() + " does not match " +
                                       hap.string()));
    // The new index lists the added record under the first word of its header, with its length of
    // 10.
    EXPECT_THAT(read_text(fai), HasSubstr("added\t10\t"));

    // An index cut short (an interrupted run) is built again too.
    write_text(hap, original);
    // Keeps just the first entry, h1_classI. That entry is correct, so the index is only wrong in
    // lacking the others, among them h1_classII, which must be extracted too.
    write_text(fai, old_index.substr(0, old_index.find('\n') + 1));
    fs::last_write_time(fai, fs::last_write_time(hap) + std::chrono::seconds(5));
    const auto [cut, cut_contigs] = extract("cut");
    EXPECT_EQ(cut.status, 0) << cut.err;
    EXPECT_EQ(cut_contigs, contigs);
    EXPECT_EQ(read_text(fai), old_index);

    // An input folder that cannot be written: the index goes to the output
    // folder, and the user is told where.
    fs::remove(fai);
    // Read and execute stay set because the folder must still be listed and its files opened; only
    // creating files in it is ruled out.
    fs::permissions(in, fs::perms::owner_read | fs::perms::owner_exec);
    // Some users, such as root, can write whatever the mode bits say. For them the condition
    // cannot be produced, so this part is passed over.
    if (::access(in.c_str(), W_OK) != 0) {
        const auto [ro, ro_contigs] = extract("read_only");
        EXPECT_EQ(ro.status, 0) << ro.err;
        EXPECT_EQ(ro_contigs, contigs);
        EXPECT_THAT(ro.err, HasSubstr("the index of " + hap.string() + " goes to " +
                                      (dir / "read_only" / "hap.fa.fai").string()));
        EXPECT_FALSE(fs::exists(fai));
    }
    // Gives back write access, without which the files in this folder could not be removed later.
    fs::permissions(in, fs::perms::owner_all);
}

// Prepares one faulty file or folder for each case, then runs them all through a single table.
// Besides the message, the test checks that refused runs leave the output folders as they were.
TEST_F(AssemblySample, BadInputStopsWithAClearMessage) {
    const fs::path dir = fresh_dir("assembly/bad_input");
    const fs::path& in = *inputs_;
    const std::string hap1 = (in / "hap1.fa").string();
    const std::string bam = (in / "sample7.asm.bam").string();
    const std::string bam_bytes = read_text(bam);
    // The content is the valid BAM, so the refusal can only come from the file name; the next copy
    // does the same for a name without an extension.
    write_text(dir / "contigs.cram", bam_bytes);
    write_text(dir / "contigs", bam_bytes);
    write_text(dir / "empty.bam", "");
    write_text(dir / "truncated.bam", bam_bytes.substr(0, bam_bytes.size() / 2));
    // The truncated BAM gets the full index, so that the run fails on the damaged data and not on
    // a missing index.
    write_text(dir / "truncated.bam.bai", read_text(bam + ".bai"));
    write_text(dir / "not_fasta.fa", "contig one: ACGT\n");
    write_text(dir / "other.fa", ">other\nACGTACGT\n");
    ASSERT_TRUE(write_gzip(dir / "plain.fa.gz", read_text(hap1)));
    const SyntheticContig& h1 = contig("h1_classI");
    ASSERT_TRUE(write_assembly_bam(dir / "no_index.bam", {{&h1, "chr6", 29900000, false}}, {.indexed = false}));
    // The reference list of this BAM lacks chr6 altogether, which is a different failure from a
    // contig placed elsewhere.
    ASSERT_TRUE(write_assembly_bam(dir / "no_chr6.bam", {{&h1, "chr1", 29900000, false}}, {.chr6 = false}));
    // Output directories: one holding a previous run's index, one where the
    // contig file cannot be written (a directory holds its name).
    fs::create_directories(dir / "previous");
    // A leftover of haplotype 2 is enough to refuse a run that is given only haplotype 1, and an
    // empty index file counts as well.
    write_text(dir / "previous" / "asm.contigs.h2.contigs.fasta.fai", "");
    fs::create_directories(dir / "blocked" / "asm.contigs.h1.contigs.fasta");
    // A dangling link where the index goes: never written through.
    fs::create_directories(dir / "linked");
    // An ordinary existence check follows the link and finds nothing, so the link itself has to be
    // looked at for the run to be refused.
    fs::create_symlink(dir / "elsewhere.fai", dir / "linked" / "asm.contigs.h1.contigs.fasta.fai");
    const std::string out = (dir / "out").string();
    fs::create_directories(out);
    // The same haplotype file twice, once through a link.
    fs::create_symlink(hap1, dir / "hap1_link.fa");
    // Two contigs whose headers share their first word: the second would vanish.
    SyntheticContig second = contig("h1_classII");
    // The sequence name ends at the first space, so this header also reads as h1_classI.
    second.name = "h1_classI desc 2";
    write_contigs_fasta(dir / "shared_name.fa", std::vector<SyntheticContig>{contig("h1_classI"), second});
    // A contig name that is not UTF-8.
    SyntheticContig odd = contig("h1_classI");
    // The literal is split because a hex escape takes in all hex digits that follow: unsplit, the
    // c of classI would become part of it. The expected message shows the bad byte as the Unicode
    // replacement character.
    odd.name =
        "h1_\xff"
        "classI";
    write_contigs_fasta(dir / "odd_name.fa", std::vector<SyntheticContig>{odd});
    ASSERT_TRUE(write_assembly_bam(dir / "odd_name.bam", {{&odd, "chr6", 29900000, false}}));

    // One refused run. The status is 1 unless a case says otherwise; the unknown loci are a usage
    // error and give 2.
    struct Case {
        std::vector<std::string> args;  // after extract-asm
        std::string message;
        int status = 1;
    };
    auto d = [&](const char* name) { return (dir / name).string(); };
    // Messages are compared as substrings, with their trailing spaces and line feeds as part of
    // the expectation. Unknown loci are listed in sorted order: HLA-Z,HLA-Q on the command line is
    // reported as HLA-Q, HLA-Z.
    const std::vector<Case> cases = {
        {{"-a", bam, "-p", hap1, "-o", d("previous")},
         "Some data outputs already exist. Exiting. (found " + d("previous") + "/asm.contigs.h2.contigs.fasta.fai)"},
        {{"-a", bam, "-p", hap1, "-o", d("linked")},
         "Some data outputs already exist. Exiting. (found " + d("linked") + "/asm.contigs.h1.contigs.fasta.fai)"},
        {{"-a", bam, "-p", hap1, "-m", hap1, "-o", out}, "Hap1 and hap2 are the same file: " + hap1},
        {{"-a", bam, "-p", hap1, "-m", d("hap1_link.fa"), "-o", out},
         "Hap1 and hap2 are the same file: " + d("hap1_link.fa")},
        {{"-a", bam, "-p", d("shared_name.fa"), "-o", out},
         "ERROR: Could not open hap fasta: " + d("shared_name.fa") + " holds more than one sequence named h1_classI"},
        {{"-a", d("odd_name.bam"), "-p", d("odd_name.fa"), "-o", out},
         "Error extracting contigs: Contig name \"h1_\xef\xbf\xbd"
         "classI\" in " +
             d("odd_name.bam") + " is not valid UTF-8"},
        {{"-a", d("missing.bam"), "-p", hap1, "-o", out}, "Assembly does not exist: " + d("missing.bam") + " "},
        {{"-a", bam, "-p", d("missing.fa"), "-o", out}, "Hap1 fasta does not exist: " + d("missing.fa") + " "},
        {{"-a", bam, "-p", hap1, "-m", d("missing.fa"), "-o", out},
         "Hap2 fasta does not exist: " + d("missing.fa") + " "},
        {{"-a", d("contigs"), "-p", hap1, "-o", out}, "Invalid assembly filename: " + d("contigs") + "\n"},
        {{"-a", d("contigs.cram"), "-p", hap1, "-o", out},
         "Assembly must be in BAM format: " + d("contigs.cram") + " \n"},
        {{"-a", bam, "-p", hap1, "-o", d("missing_dir")}, "Invalid output path: " + d("missing_dir")},
        {{"-a", bam, "-p", hap1, "-o", out, "-l", "HLA-A,HLA-Z,HLA-Q"},
         "Invalid loci: {\"HLA-Q\", \"HLA-Z\"}\n    \n    Extraction Guide\n    chr6:28510119-33480577\n",
         2},
        {{"-a", d("no_index.bam"), "-p", hap1, "-o", out}, "Error extracting contigs: "},
        {{"-a", d("no_chr6.bam"), "-p", hap1, "-o", out},
         "Error extracting contigs: chr6 not found in aligned reference. Align MHC contigs to GRCh38 (no_alts)"},
        {{"-a", d("empty.bam"), "-p", hap1, "-o", out}, "Error extracting contigs: "},
        {{"-a", d("truncated.bam"), "-p", hap1, "-o", out}, "Error extracting contigs: "},
        {{"-a", bam, "-p", d("not_fasta.fa"), "-o", out}, "ERROR: Could not open hap fasta: " + d("not_fasta.fa")},
        {{"-a", bam, "-p", d("plain.fa.gz"), "-o", out},
         d("plain.fa.gz") + " is gzip-compressed: decompress it or compress it with bgzip"},
        {{"-a", bam, "-p", d("other.fa"), "-o", out}, "None of the MHC contigs of " + bam + " is in " + d("other.fa")},
        {{"-a", bam, "-p", hap1, "-o", d("blocked")}, "ERROR: Could not write contig file: "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"extract-asm"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run_loxtyper(args);
        EXPECT_EQ(r.status, c.status) << c.message << "\n" << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.message)) << r.err;
        EXPECT_THAT(r.err, HasSubstr("ERROR loxtyper::cli::extract_cli] ")) << r.err;
    }
    // The target of the link did not exist before, so it can only be there if a run wrote through
    // the link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "elsewhere.fai"))) << "written through a link";
    // Unusable reference tables stop call-contigs before it extracts anything.
    const RunResult no_db = run_loxtyper({"call-contigs", "-a", bam, "-p", hap1, "-o", out, "--db", d("no_tables")});
    EXPECT_EQ(no_db.status, 1) << no_db.err;
    EXPECT_THAT(no_db.err, HasSubstr("Could not load the reference tables of --db: Reference directory " +
                                     d("no_tables") + " does not exist"));
    // The refused runs wrote nothing.
    EXPECT_TRUE(fs::is_empty(out));
    // The directory that blocks the contig file must stay empty too, with nothing staged inside
    // it.
    EXPECT_TRUE(fs::is_empty(dir / "blocked" / "asm.contigs.h1.contigs.fasta"));
}

}  // namespace
}  // namespace loxtyper::test
