// call-consensus run through the built program. The sample FASTA is made at
// test time from the carried reference tables (whole genes, one reversed, one
// with a planted exon change, one cut to exons 2 to 4, one homozygous locus),
// so no sequence is kept in the source tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loxtyper/carried/embedded.hpp"
#include "loxtyper/reference/database.hpp"
#include "support/alleles.hpp"
#include "support/html_page.hpp"
#include "support/run.hpp"

namespace fs = std::filesystem;
using loxtyper::test::fresh_dir;
using loxtyper::test::read_text;
using loxtyper::test::Reference;
using loxtyper::test::run_loxtyper;
using loxtyper::test::write_text;
using Rows = std::vector<std::vector<std::string>>;

namespace {

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// Splits on tabs without dropping empty fields, so a line ending in a tab yields a last field of
// "". The summary relies on that: its 14th column is mostly empty. Empty text gives no rows, while
// a blank line gives one row with one empty field.
Rows parse_tsv(const std::string& text) {
    Rows rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        while (true) {
            const auto tab = line.find('\t', start);
            // On the last field tab is npos, so the count is huge and substr clamps it to the end
            // of the line; the break has to come after this push, or that field would be lost.
            fields.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        rows.push_back(std::move(fields));
    }
    return rows;
}

// Copies the sequence back to front, then swaps each base for its partner: "AACG" becomes "GCAA"
// and then "CGTT". Lower-case letters and N pass through unchanged.
std::string revcomp(const std::string& seq) {
    std::string out(seq.rbegin(), seq.rend());
    for (char& c : out) {
        switch (c) {
            case 'A': c = 'T'; break;
            case 'T': c = 'A'; break;
            case 'C': c = 'G'; break;
            case 'G': c = 'C'; break;
            default: break;
        }
    }
    return out;
}

// Puts a description after the name, so a test that looks a record up by name also checks that the
// query id stops at the first space. Bases are wrapped at 70 per line; an empty sequence gives a
// header alone.
std::string fasta_record(const std::string& name, const std::string& seq) {
    std::string out = ">" + name + " made at test time\n";
    for (std::size_t i = 0; i < seq.size(); i += 70) out += seq.substr(i, 70) + "\n";
    return out;
}

// One query of the made-up sample and the call it must get.
struct Query {
    std::string name, locus;
    // The bases as written to the FASTA, so already reversed, changed or cut; qLen is compared
    // with the length of this string, not with that of the source allele.
    std::string sequence;
    std::string allele;  // the allele it was made from
    // How sequence was derived from allele. The tests switch on it to choose the expected row, so
    // a new kind needs a case in the set-up and in both summary checks.
    enum class Kind { Whole, Reversed, ExonChange, Cut } kind = Kind::Whole;
};

// What one run left behind: exit status and stderr in result, plus the text of three report files.
// The table has no header row, whereas the summary starts with kHeader.
struct RunOutput {
    loxtyper::test::RunResult result;
    fs::path dir;
    std::string table, summary, json;
};

// Runs the program into its own directory under callcons/, named by test, and reads the reports
// back without looking at the exit status; callers check that themselves. Give each run a distinct
// name, since tests compare the outputs of different runs.
RunOutput call_consensus(const fs::path& fasta, const std::string& test, std::vector<std::string> extra = {}) {
    RunOutput run;
    run.dir = fresh_dir("callcons/" + test);
    std::vector<std::string> args{"call-consensus", "-f", fasta.string(), "-o", run.dir.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    run.result = run_loxtyper(args);
    run.table = read_text(run.dir / "loxtyper_report.tsv");
    run.summary = read_text(run.dir / "loxtyper_summary.tsv");
    run.json = read_text(run.dir / "loxtyper_report.json");
    return run;
}

// Ends in a tab before the newline, so there are 14 columns and the last has no name; that one
// carries the "!!" mark. Tests index rows by position here: 3 is gType, 6 gEdit, 7 cdnaType, 9
// exEdit, 12 Type.
const std::string kHeader =
    "queryId\tqLen\tnMatches\tgType\tgPctId\tgPctCov\tgEdit\tcdnaType\texCovered\texEdit\tcoverage\terrRate\tType\t\n";

// Keeps the first n colon-separated fields after the star by stepping from colon to colon. With n
// = 3, "HLA-A*01:01:01:01" stops at the third colon and gives "HLA-A*01:01:01". A name with no
// star, or with fewer than n colons, comes back whole.
std::string cut_fields(const std::string& allele, int n) {
    const auto star = allele.find('*');
    std::size_t pos = star;
    for (int i = 0; i < n && pos != std::string::npos; ++i) pos = allele.find(':', pos + 1);
    return allele.substr(0, pos);
}

// Builds the sample and runs the program on it twice, once for the whole suite, because the tests
// only read the results. State is held in static pointers made in SetUpTestSuite, checked in SetUp
// before each test and freed in TearDownTestSuite.
class CallConsensusSample : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ref_ = new Reference();
        // Leaves the other pointers null; SetUp then turns each test into a skip that shows the
        // reference error.
        if (!ref_->error().empty()) return;
        struct Plan {
            std::string locus;
            std::vector<std::string> preferred;
            // Applies to the second query of the locus; the first is made from a whole, unchanged
            // gene in every plan.
            Query::Kind second;
        };
        // Order matters: each plan adds two queries, so plan i fills positions 2i and 2i + 1 of
        // queries_. The JSON test counts on this, taking index 0 for the first HLA-A query and
        // index 3 for the changed HLA-B one.
        const std::vector<Plan> plans = {
            {"HLA-A", {"HLA-A*01:01:01:01", "HLA-A*02:01:01:01"}, Query::Kind::Reversed},
            {"HLA-B", {"HLA-B*07:02:01:01", "HLA-B*08:01:01:01"}, Query::Kind::ExonChange},
            {"HLA-C", {"HLA-C*07:01:01:01", "HLA-C*07:02:01:01"}, Query::Kind::Cut},
            {"HLA-DRB1", {"HLA-DRB1*15:01:01:01"}, Query::Kind::Whole},
            {"HLA-DQB1", {"HLA-DQB1*06:02:01:01", "HLA-DQB1*03:01:01:01"}, Query::Kind::Whole},
            {"HLA-DPB1", {"HLA-DPB1*04:01:01:01", "HLA-DPB1*02:01:02:01"}, Query::Kind::Whole},
        };
        queries_ = new std::vector<Query>();
        std::string fasta;
        for (const auto& plan : plans) {
            const auto first = ref_->pick(plan.locus, {plan.preferred.front()});
            // The homozygous locus uses the same allele twice.
            const auto second = plan.preferred.size() == 1 ? first : ref_->pick(plan.locus, {plan.preferred.back()});
            ASSERT_TRUE(first && second) << "no whole-gene allele for " << plan.locus;
            // A plan with two names must end up with two different alleles, or the locus would not
            // test a heterozygous call. The one-name plan is exempt because it repeats its allele
            // on purpose.
            ASSERT_TRUE(plan.preferred.size() == 1 || first->name != second->name) << plan.locus;
            // Drops the four characters "HLA-", so "HLA-DRB1" gives the query names sample_DRB1_1
            // and sample_DRB1_2.
            const std::string short_locus = plan.locus.substr(4);
            Query q1{"sample_" + short_locus + "_1", plan.locus, first->sequence, first->name, Query::Kind::Whole};
            // Starts out with the whole gene; the switch below replaces the sequence but leaves
            // the allele name, which stays the source that the expected calls are worked out from.
            Query q2{"sample_" + short_locus + "_2", plan.locus, second->sequence, second->name, plan.second};
            switch (plan.second) {
                case Query::Kind::Reversed: q2.sequence = revcomp(second->sequence); break;
                case Query::Kind::ExonChange: {
                    // Exon 3 is fixed here and named again in the JSON test as "Exon_3"; the two
                    // must change together. The tests also expect this to be a single mismatch,
                    // counted as one edit.
                    const auto planted = ref_->plant_exon_change(*second, plan.locus, 3);
                    ASSERT_TRUE(planted) << "no place for an exon change in " << second->name;
                    q2.sequence = *planted;
                    break;
                }
                case Query::Kind::Cut: q2.sequence = Reference::cut_exons(*second, 2, 4); break;
                case Query::Kind::Whole: break;
            }
            // Must come before the moves below, which empty q1 and q2 of their strings.
            for (const Query* q : {&q1, &q2}) fasta += fasta_record(q->name, q->sequence);
            queries_->push_back(std::move(q1));
            queries_->push_back(std::move(q2));
        }
        const fs::path dir = fresh_dir("callcons/sample_input");
        fasta_ = new fs::path(dir / "sample.fasta");
        write_text(*fasta_, fasta);
        // Runs at the default log level, while the second run adds -v. The logging test needs that
        // difference: it expects silence from this run and Info lines from the other.
        one_thread_ = new RunOutput(call_consensus(*fasta_, "sample_j1", {"-j", "1"}));
        // Assigned last, so a non-null two_threads_ means that the whole set-up went through. A
        // failed ASSERT above returns early and leaves it null.
        two_threads_ = new RunOutput(call_consensus(*fasta_, "sample_j2", {"-j", "2", "-v"}));
    }
    // Deleting null is fine when set-up stopped early. The pointers are reset so that a repeated
    // run of the suite in the same process cannot see results from the previous round.
    static void TearDownTestSuite() {
        delete ref_;
        delete queries_;
        delete fasta_;
        delete one_thread_;
        delete two_threads_;
        ref_ = nullptr;
        queries_ = nullptr;
        fasta_ = nullptr;
        one_thread_ = two_threads_ = nullptr;
    }
    void SetUp() override {
        // Has to be tested before the pointer check, because unreadable tables also leave
        // two_threads_ null and should give a skip, not a failure.
        if (!ref_->error().empty()) GTEST_SKIP() << "carried tables unreadable: " << ref_->error();
        ASSERT_NE(two_threads_, nullptr);
    }

    static inline Reference* ref_ = nullptr;
    static inline std::vector<Query>* queries_ = nullptr;
    static inline fs::path* fasta_ = nullptr;
    static inline RunOutput* one_thread_ = nullptr;
    static inline RunOutput* two_threads_ = nullptr;
};

// Skips the header row and keys each row by its queryId. A repeated id overwrites the earlier row,
// so comparing the map's size with the number of queries shows up both lost and doubled records.
std::map<std::string, std::vector<std::string>> summary_by_query(const std::string& summary) {
    std::map<std::string, std::vector<std::string>> out;
    const Rows rows = parse_tsv(summary);
    for (std::size_t i = 1; i < rows.size(); ++i) out[rows[i][0]] = rows[i];
    return out;
}

}  // namespace

TEST_F(CallConsensusSample, GenotypeTableNamesTheAllelesOfEachLocus) {
    const RunOutput& run = *two_threads_;
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const auto summary = summary_by_query(run.summary);
    ASSERT_EQ(summary.size(), queries_->size()) << run.summary;

    // The call each query must get, and its best allele (which the report
    // orders by, descending, within a locus).
    std::map<std::string, std::pair<std::string, std::string>> expected;  // name -> (best allele, call)
    for (const Query& q : *queries_) {
        const auto& row = summary.at(q.name);
        switch (q.kind) {
            case Query::Kind::Whole:
            case Query::Kind::Reversed:
                EXPECT_EQ(row[3], q.allele) << q.name;
                // The genotype table names the locus in its first column, so a call there is just
                // the part after the star, such as "01:01:01:01".
                expected[q.name] = {q.allele, q.allele.substr(q.allele.find('*') + 1)};
                break;
            case Query::Kind::ExonChange:
                EXPECT_EQ(row[3], q.allele) << q.name;
                // The source allele is still the best match and still sets the report order, but
                // the call printed is the bare locus, "HLA-B".
                expected[q.name] = {q.allele, q.locus};
                break;
            case Query::Kind::Cut: {
                // Several alleles may share exons 2 to 4 and the introns
                // between them; the best one must hold the cut sequence whole.
                const auto seq = ref_->sequence_of(row[3]);
                ASSERT_TRUE(seq) << row[3];
                EXPECT_NE(seq->find(q.sequence), std::string_view::npos) << row[3];
                // Column 2 is nMatches. A single match allows the full name; with several, the
                // fourth field is undecided and the call is cut to three, for example
                // "HLA-C*07:02:01:01" to "07:02:01" once the locus is removed.
                const std::string call = row[2] == "1" ? row[3] : cut_fields(row[3], 3);
                expected[q.name] = {row[3], call.substr(call.find('*') + 1)};
                break;
            }
        }
    }
    // Per locus: the first record in report order (best allele, then query
    // name, both descending) goes to haplotype 2, the right half.
    std::string table;
    // Steps by two because the set-up stored the two queries of a locus next to each other.
    for (std::size_t i = 0; i < queries_->size(); i += 2) {
        const Query& a = (*queries_)[i];
        const Query& b = (*queries_)[i + 1];
        const auto ka = std::make_pair(expected[a.name].first, a.name);
        const auto kb = std::make_pair(expected[b.name].first, b.name);
        // Pairs compare by allele first and by query name on a tie. With B*07:02:01:01 and the
        // changed B*08:01:01:01, the second is greater, so the line reads "07:02:01:01/HLA-B". For
        // the homozygous locus the name ending in _2 wins.
        const Query& hap2 = ka > kb ? a : b;
        const Query& hap1 = ka > kb ? b : a;
        table += a.locus + "\t" + expected[hap1.name].second + "/" + expected[hap2.name].second + "\n";
    }
    // Loci in byte order.
    Rows want = parse_tsv(table);
    // The plans list DRB1, DQB1, DPB1, the reverse of byte order, so the expected rows need
    // sorting. The program's own rows are left as they came, which makes the comparison check
    // their order too.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(parse_tsv(run.table), want) << run.table;
}

TEST_F(CallConsensusSample, SummaryMarksExonChangesAndCutQueries) {
    const RunOutput& run = *two_threads_;
    ASSERT_TRUE(run.summary.starts_with(kHeader)) << run.summary;
    const auto summary = summary_by_query(run.summary);
    for (const Query& q : *queries_) {
        ASSERT_TRUE(summary.contains(q.name)) << q.name;
        const auto& row = summary.at(q.name);
        // Fatal on purpose, since the checks below index up to column 13.
        ASSERT_EQ(row.size(), 14u) << q.name;
        EXPECT_EQ(row[1], std::to_string(q.sequence.size())) << q.name;
        EXPECT_EQ(row[10], "1") << q.name;
        EXPECT_EQ(row[11], "N/A") << q.name;
        switch (q.kind) {
            case Query::Kind::Whole:
            case Query::Kind::Reversed:
                EXPECT_EQ(row[2], "1") << q.name;
                EXPECT_EQ(row[4], "100.0") << q.name;
                EXPECT_EQ(row[5], "100.0") << q.name;
                EXPECT_EQ(row[6], "0") << q.name;
                EXPECT_EQ(row[9], "0") << q.name;
                EXPECT_EQ(row[12], q.allele) << q.name;
                EXPECT_EQ(row[13], "") << q.name;
                break;
            case Query::Kind::ExonChange:
                // One changed base inside an exon counts in both gEdit and exEdit. The cDNA type
                // keeps three fields of the source allele while the final Type falls back to the
                // locus.
                EXPECT_EQ(row[6], "1") << q.name;
                EXPECT_EQ(row[7], cut_fields(q.allele, 3)) << q.name;
                EXPECT_EQ(row[9], "1") << q.name;
                EXPECT_EQ(row[12], q.locus) << q.name;
                EXPECT_EQ(row[13], "!!") << q.name;
                break;
            case Query::Kind::Cut:
                // nMatches, gType and Type are left out here because a cut sequence may fit
                // several alleles; the genotype test works those out from the reference instead.
                EXPECT_EQ(row[4], "100.0") << q.name;
                EXPECT_EQ(row[6], "0") << q.name;
                EXPECT_EQ(row[8], "2,3,4") << q.name;
                EXPECT_EQ(row[9], "0") << q.name;
                EXPECT_EQ(row[13], "") << q.name;
                break;
        }
    }
}

TEST_F(CallConsensusSample, JsonReportHoldsEveryLocusPair) {
    const RunOutput& run = *two_threads_;
    EXPECT_NE(run.json.back(), '\n');
    const auto doc = nlohmann::json::parse(run.json);
    EXPECT_EQ(doc["sample_id"], "sample.fasta");
    // Pins the program version as well as the release of the carried tables, so a version bump has
    // to be made here too.
    EXPECT_EQ(doc["version"], "loxtyper 0.3.0;" + std::string(loxtyper::carried::release()));
    std::vector<std::string> loci;
    // nlohmann::json keeps object keys sorted, so the loci come out in byte order whatever their
    // order in the file; the list compared below is written in that order.
    for (const auto& [locus, pairs] : doc["hla_calls"].items()) {
        loci.push_back(locus);
        ASSERT_EQ(pairs.size(), 1u) << locus;
        // The pair is keyed by query name, not by allele, so the homozygous locus also has two
        // entries.
        EXPECT_EQ(pairs[0].size(), 2u) << locus;
        for (const auto& [name, matches] : pairs[0].items()) {
            ASSERT_FALSE(matches.empty()) << name;
            EXPECT_LE(matches.size(), 10u) << name;
            EXPECT_TRUE(matches[0]["reads"].is_null()) << name;
        }
    }
    EXPECT_EQ(loci, (std::vector<std::string>{"HLA-A", "HLA-B", "HLA-C", "HLA-DPB1", "HLA-DQB1", "HLA-DRB1"}));
    // The path runs locus, first pair, query name, then best match.
    const auto& a1 = doc["hla_calls"]["HLA-A"][0][(*queries_)[0].name][0];
    EXPECT_EQ(a1["star_name"], (*queries_)[0].allele);
    EXPECT_EQ(a1["coding_diffs"], 0);
    EXPECT_EQ(a1["differences"], nlohmann::json::array());
    // Index 3 is the second HLA-B query, the one with the planted exon change.
    const auto& b2 = doc["hla_calls"]["HLA-B"][0][(*queries_)[3].name][0];
    EXPECT_EQ(b2["match_name"], "HLA-B");
    ASSERT_EQ(b2["differences"].size(), 1u);
    EXPECT_EQ(b2["differences"][0]["kind"], "Mismatch");
    EXPECT_EQ(b2["differences"][0]["feat"], "Exon_3");
}

TEST_F(CallConsensusSample, ThreadCountDoesNotChangeTheReport) {
    ASSERT_EQ(one_thread_->result.status, 0) << one_thread_->result.err;
    // Guards against a false pass, since two empty reports would compare equal.
    EXPECT_FALSE(one_thread_->table.empty());
    EXPECT_EQ(one_thread_->table, two_threads_->table);
    EXPECT_EQ(one_thread_->summary, two_threads_->summary);
    EXPECT_EQ(one_thread_->json, two_threads_->json);
}

TEST_F(CallConsensusSample, ResultsAreLoggedAtInfo) {
    const std::string& err = two_threads_->result.err;
    // The level, padding and module name are part of the expected text, so moving this log call to
    // another module breaks the test.
    EXPECT_TRUE(contains(err, "INFO  loxtyper::cli::callcons_cli] Typing sequences in " + fasta_->string() + "..."))
        << err;
    for (const Query& q : *queries_) EXPECT_TRUE(contains(err, "] Rec: " + q.name)) << q.name;
    // The default level (Warn) keeps a good run quiet.
    EXPECT_EQ(one_thread_->result.err, "");
}

TEST_F(CallConsensusSample, DebugTablesAreWrittenPerTypedRecord) {
    const Query& a1 = (*queries_)[0];
    const fs::path dir = fresh_dir("callcons/debug_input");
    // A fixed seed, and taking the raw generator output modulo 4 rather than using a distribution,
    // gives the same bases with every standard library.
    std::mt19937 rng(7);
    std::string random;
    for (int i = 0; i < 3000; ++i) random.push_back("ACGT"[rng() % 4]);
    write_text(dir / "debug.fasta", fasta_record("contig/1", a1.sequence) + fasta_record("contig/2", random));
    // The second v is needed for the DEBUG line checked below.
    const RunOutput run = call_consensus(dir / "debug.fasta", "debug", {"--debug", "-vv"});
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(loxtyper::test::non_log_lines(run.result.err), std::vector<std::string>{}) << "minimap2 stays quiet";
    // The slash in "contig/1" must become an underscore, or the name would point into a
    // subdirectory. The random record is not typed and so gets no tables.
    EXPECT_TRUE(fs::exists(run.dir / "contig_1.cdna.parquet"));
    EXPECT_TRUE(fs::exists(run.dir / "contig_1.cdna_best.parquet"));
    EXPECT_FALSE(fs::exists(run.dir / "contig_2.cdna.parquet"));
    EXPECT_TRUE(contains(run.result.err, "DEBUG loxtyper::utils::export] No results cdf/alleles for contig/2"))
        << run.result.err;
    // Without --debug nothing but the report is written.
    const RunOutput plain = call_consensus(dir / "debug.fasta", "no_debug");
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(plain.dir)) files.insert(e.path().filename().string());
    // Compares the exact set of names, so adding or renaming an output file means changing this
    // list.
    EXPECT_EQ(files, (std::set<std::string>{"loxtyper_calls.tsv", "loxtyper_report.html", "loxtyper_report.json",
                                            "loxtyper_report.tsv", "loxtyper_summary.tsv"}));
}

TEST_F(CallConsensusSample, UnusableRecordsAreSkippedOrLeftUncalled) {
    const Query& a1 = (*queries_)[0];
    std::mt19937 rng(11);
    std::string random;
    for (int i = 0; i < 3000; ++i) random.push_back("ACGT"[rng() % 4]);
    // The usable record comes after the three broken ones, which shows that reading carries on
    // past each of them. The last two are well formed but match no locus.
    const std::string fasta = ">\n" + a1.sequence.substr(0, 500) + "\n" +   // no name
                              ">no_sequence\n" +                            // no sequence
                              ">bad\xff\xfe name\n" + a1.sequence + "\n" +  // not UTF-8
                              fasta_record("good", a1.sequence) +           //
                              fasta_record("all_n", std::string(2000, 'N')) + fasta_record("random", random);
    const fs::path dir = fresh_dir("callcons/bad_records_input");
    write_text(dir / "bad.fasta", fasta);
    const RunOutput run = call_consensus(dir / "bad.fasta", "bad_records", {"-v"});
    EXPECT_EQ(run.result.status, 0);
    const std::string& err = run.result.err;
    EXPECT_TRUE(contains(err, "] Typing good")) << err;
    EXPECT_FALSE(contains(err, "] Typing no_sequence")) << err;
    EXPECT_FALSE(contains(err, "] Typing bad")) << err;
    EXPECT_TRUE(contains(err, "WARN  loxtyper::utils::caller] No locus identified for random")) << err;
    EXPECT_TRUE(contains(err, "WARN  loxtyper::utils::caller] No locus identified for all_n")) << err;
    const std::string call = a1.allele.substr(a1.allele.find('*') + 1);
    // A lone call goes to the right half, leaving NoCall on the left. The all-N and random records
    // share a single Unknown line, and the records that were skipped leave no trace in the table.
    EXPECT_EQ(run.table, a1.locus + "\tNoCall/" + call + "\nUnknown\tNoCall/NoCall\n");
    const auto summary = parse_tsv(run.summary);
    ASSERT_EQ(summary.size(), 2u) << run.summary;
    EXPECT_EQ(summary[1][0], "good");
    const auto doc = nlohmann::json::parse(run.json);
    EXPECT_EQ(doc["hla_calls"]["Unknown"], nlohmann::json::parse("[{}]"));
}

// Finding no records is logged as an error, yet the program still exits with 0 and writes its
// reports: an empty table, a summary with just its header and an empty object of calls.
TEST(CallConsensusInput, EmptyFileGivesAReportWithoutCalls) {
    const fs::path dir = fresh_dir("callcons/empty_input");
    write_text(dir / "empty.fasta", "");
    const RunOutput run = call_consensus(dir / "empty.fasta", "empty");
    EXPECT_EQ(run.result.status, 0);
    EXPECT_TRUE(contains(run.result.err, "ERROR loxtyper::utils::caller] No results generated! If " +
                                             (dir / "empty.fasta").string() + " is gzipped, please decompress"))
        << run.result.err;
    EXPECT_EQ(run.table, "");
    EXPECT_EQ(run.summary, kHeader);
    EXPECT_EQ(nlohmann::json::parse(run.json)["hla_calls"], nlohmann::json::object());
}

TEST(CallConsensusInput, FileNameThatIsNotUtf8GivesAValidSampleId) {
    const fs::path dir = fresh_dir("callcons/not_utf8_name");
    write_text(dir / "s\xff\xfe.fasta", "");
    const RunOutput run = call_consensus(dir / "s\xff\xfe.fasta", "not_utf8_name_out");
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    // Each of the two invalid bytes is replaced by U+FFFD, which is EF BF BD in UTF-8. Without
    // that the parse itself would throw, as nlohmann::json rejects text that is not valid UTF-8.
    EXPECT_EQ(nlohmann::json::parse(run.json)["sample_id"], "s\xEF\xBF\xBD\xEF\xBF\xBD.fasta");
}

// Calls the program directly, because call_consensus would make a usable output directory and try
// to read reports. The cases are a missing input, a directory given as input and a missing output
// directory.
TEST(CallConsensusInput, BadPathsStopBeforeTyping) {
    const fs::path dir = fresh_dir("callcons/paths");
    write_text(dir / "in.fasta", ">x\nACGT\n");
    struct Case {
        std::string fasta, out, message;
    };
    const std::vector<Case> cases = {
        {(dir / "missing.fasta").string(), dir.string(), "Invalid fasta path: " + (dir / "missing.fasta").string()},
        {dir.string(), dir.string(), "Invalid fasta path: " + dir.string()},
        {(dir / "in.fasta").string(), (dir / "no_such_dir").string(),
         "Invalid output path: " + (dir / "no_such_dir").string()},
    };
    for (const auto& c : cases) {
        // With -v the Info line "Typing sequences in" would show up if the run got that far, which
        // gives the check for "Typing" below its meaning.
        const auto r = run_loxtyper({"call-consensus", "-f", c.fasta, "-o", c.out, "-v"});
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_TRUE(contains(r.err, "ERROR loxtyper::cli::callcons_cli] " + c.message)) << r.err;
        EXPECT_FALSE(contains(r.err, "Typing")) << r.err;
    }
    // The program must not create a missing output directory, nor leave a report in the one that
    // the first two cases pass as output.
    EXPECT_FALSE(fs::exists(dir / "no_such_dir"));
    EXPECT_FALSE(fs::exists(dir / "loxtyper_report.tsv"));
}

TEST(CallConsensusInput, ExampleSampleGetsItsPlantedCalls) {
    const fs::path fasta = fs::path(LOXTYPER_SHARED_DIR) / "examples" / "consensus.fasta";
    if (!fs::exists(fasta)) GTEST_SKIP() << fasta << " not present";
    const RunOutput run = call_consensus(fasta, "example", {"-j", "2"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    std::map<std::string, std::string> rows;
    for (const auto& row : parse_tsv(run.table)) rows[row[0]] = row[1];
    // Accepts the two alleles on either side of the slash, so these checks do not depend on
    // haplotype order.
    auto either = [](const std::string& a, const std::string& b) {
        return std::set<std::string>{a + "/" + b, b + "/" + a};
    };
    EXPECT_TRUE(either("01:01:01:01", "26:01:01:01").contains(rows["HLA-A"])) << rows["HLA-A"];
    // B*35:08:01:01 with an exon-3 change: the locus alone.
    EXPECT_TRUE(either("HLA-B", "38:01:01:01").contains(rows["HLA-B"])) << rows["HLA-B"];
    // C*04:01:01:01 with an intron-2 change: three fields still.
    EXPECT_TRUE(either("04:01:01", "12:03:01:01").contains(rows["HLA-C"])) << rows["HLA-C"];
    EXPECT_TRUE(either("03:02:01:01", "05:01:01:01").contains(rows["HLA-DQB1"])) << rows["HLA-DQB1"];
    // Four of the seven loci are checked by allele above; the others just by being counted here.
    EXPECT_EQ(rows.size(), 7u) << run.table;

    const auto summary = summary_by_query(run.summary);
    ASSERT_TRUE(summary.contains("sample1_B_1"));
    EXPECT_EQ(summary.at("sample1_B_1")[7], "HLA-B*35:08:01");
    EXPECT_EQ(summary.at("sample1_B_1")[13], "!!");
    ASSERT_TRUE(summary.contains("sample1_C_1"));
    EXPECT_EQ(summary.at("sample1_C_1")[12], "HLA-C*04:01:01");
    // Contrast with the B record: one edit outside the exons costs the call its fourth field but
    // sets no "!!" mark.
    EXPECT_EQ(summary.at("sample1_C_1")[6], "1");
    EXPECT_EQ(summary.at("sample1_C_1")[13], "");

    // The page: the seven loci, every record's allele drawn, the exon-3
    // change of B*35:08:01:01 flagged and listed with its bases.
    const loxtyper::test::HtmlPage page(read_text(run.dir / "loxtyper_report.html"));
    ASSERT_TRUE(page.ok()) << page.error();
    // Seven loci with two calls each make 14, and the page has a link, a card and a feature
    // drawing for each.
    EXPECT_EQ(page.elements("a").size(), 14u);  // each call of the genotype links to its card
    EXPECT_EQ(page.elements("article").size(), 14u);
    EXPECT_EQ(page.elements("svg", "class", "features").size(), 14u);
    const std::string genotype = loxtyper::test::HtmlPage::text(page.elements("section", "id", "genotype").at(0));
    EXPECT_NE(genotype.find("locus only"), std::string::npos);
    // Each call's G group and confidence as the calls table gives them: the
    // B call with its exon change is the one low call (row and card).
    EXPECT_NE(genotype.find("HLA-B*35:08:01G"), std::string::npos) << genotype;
    // Each call shows its confidence twice, in the genotype row and on its card: 14 calls give 28
    // marks, 2 low for the B call and 26 high for the other 13.
    EXPECT_EQ(page.elements("span", "class", "conf conf-low").size(), 2u);
    EXPECT_EQ(page.elements("span", "class", "conf conf-high").size(), 26u);
    std::string b_card;
    for (const auto* card : page.elements("article")) {
        const std::string text = loxtyper::test::HtmlPage::text(card);
        // Matches the start of the card's text, so a card that mentions this query further down is
        // not picked. If no card fits, b_card stays empty and the checks below fail.
        if (text.rfind("sample1_B_1", 0) == 0) b_card = text;
    }
    EXPECT_NE(b_card.find("Exon_3"), std::string::npos) << b_card;
    EXPECT_NE(b_card.find("1 exon difference"), std::string::npos) << b_card;
}
