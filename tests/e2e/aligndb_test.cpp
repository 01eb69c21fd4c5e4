// align-imgt: target and query selection, the scored document it prints, its
// validation messages and its behaviour on bad input. Allele sequences come
// from the carried tables at test time; nothing derived from them is kept in
// the source tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "loxtyper/align/allele_aligner.hpp"
#include "loxtyper/carried/tables.hpp"
#include "loxtyper/reference/database.hpp"
#include "support/run.hpp"
#include "support/workers.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using loxtyper::reference::Feature;
using loxtyper::reference::FeatureSpan;
using loxtyper::reference::GenomicDB;
using loxtyper::reference::ReferenceDB;
using loxtyper::test::fresh_dir;
using loxtyper::test::run_loxtyper;
using loxtyper::test::write_text;
using testing::HasSubstr;
using testing::Not;

namespace {

const ReferenceDB& db() {
    static const auto loaded = loxtyper::carried::load_carried_db();
    if (!loaded) ADD_FAILURE() << loaded.error().message;
    return **loaded;
}

const loxtyper::reference::GenomicRecord& rec(const std::string& id) {
    const auto* r = db().genomic.find(id);
    if (r == nullptr) throw std::runtime_error("carried tables lack " + id);
    return *r;
}

const FeatureSpan& feature(const std::string& id, Feature kind, std::uint32_t number) {
    for (const auto& f : db().exons.features(id)) {
        if (f.feature == kind && f.number == number) return f;
    }
    throw std::runtime_error("no such feature in " + id);
}

bool exon_only(const std::string& id) {
    const auto spans = db().exons.features(id);
    return std::none_of(spans.begin(), spans.end(), [](const FeatureSpan& f) { return f.feature != Feature::Exon; });
}

// The first accession of the carried tables known by its exons only.
std::string an_exon_only_accession() {
    for (const auto& r : db().genomic.records()) {
        if (exon_only(r.id)) return r.id;
    }
    throw std::runtime_error("carried tables hold no exon-only allele");
}

std::string fasta_lines(const std::string& header, std::string_view seq) {
    std::string out = ">" + header + "\n";
    for (std::size_t i = 0; i < seq.size(); i += 60) {
        out += seq.substr(i, 60);
        out += '\n';
    }
    return out;
}

std::string random_bases(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s.push_back("ACGT"[rng() % 4]);
    return s;
}

char other_base(char a, char b = 'N') {
    for (char c : std::string("ACGT")) {
        if (c != std::toupper(a) && c != std::toupper(b)) return c;
    }
    return 'A';
}

// Runs align-imgt and parses its standard output (which must be one pretty
// document and a line feed).
struct AlignRun {
    loxtyper::test::RunResult r;
    json doc;
};
AlignRun align(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"align-imgt"};
    argv.insert(argv.end(), args.begin(), args.end());
    AlignRun out{run_loxtyper(argv), json()};
    EXPECT_EQ(out.r.status, 0) << out.r.err;
    if (!out.r.out.empty()) {
        out.doc = json::parse(out.r.out);
        EXPECT_EQ(out.r.out, out.doc.dump(2) + "\n") << "2-space pretty print with one final line feed";
    }
    return out;
}

std::size_t count(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (auto p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1)) ++n;
    return n;
}

}  // namespace

TEST(AlleleAligner, TargetsByPrefixInNameOrderThenIdsEachOnce) {
    // Prefixes are plain text: "HLA-A*01:1" ends inside the second field and
    // takes 01:10 and 01:100 but not 01:01.
    loxtyper::table::Table t;
    auto col = [](const char* name, std::vector<std::string> v) {
        return loxtyper::table::Column{name, std::move(v), {}};
    };
    t.columns.push_back(col("ID", {"X1", "X2", "X3", "X4", "X5"}));
    t.columns.push_back(col("Locus", {"HLA-A", "HLA-A", "HLA-A", "HLA-B", "HLA-A"}));
    t.columns.push_back(
        col("Allele", {"HLA-A*01:01:01:01", "HLA-A*01:10", "HLA-A*01:100", "HLA-B*01:10", "HLA-A*01:01:02"}));
    t.columns.push_back(col("Sequence", {"A", "C", "G", "T", "A"}));
    auto gdb = GenomicDB::from_table(std::move(t));
    ASSERT_TRUE(gdb.ok()) << gdb.error().message;

    using loxtyper::align::resolve_targets;
    using V = std::vector<std::string>;
    EXPECT_EQ(resolve_targets(*gdb, {"HLA-A*01:1"}, {}), (V{"X2", "X3"}));
    EXPECT_EQ(resolve_targets(*gdb, {"HLA-A*01:1", "HLA-A*01:01"}, {}), (V{"X2", "X3", "X1", "X5"}));
    EXPECT_EQ(resolve_targets(*gdb, {"HLA-A*01:01:01:01", "HLA-A"}, {"X9", "X1", "X9"}),
              (V{"X1", "X2", "X3", "X5", "X9"}));
    EXPECT_EQ(resolve_targets(*gdb, {"hla-a"}, {}), V{}) << "case-sensitive";
    EXPECT_EQ(resolve_targets(*gdb, {"HLA-C"}, {}), V{});
}

// The document as a general JSON writer lays it out: what the report's own
// writer must reproduce byte for byte.
static std::string reference_document(const std::vector<loxtyper::align::Query>& queries,
                                      const std::vector<std::string>& targets,
                                      const std::vector<loxtyper::align::QueryMatches>& results) {
    std::string id = "Query ";
    for (std::size_t i = 0; i < queries.size(); ++i) id += (i ? "," : "") + queries[i].name;
    id += "; Targets ";
    for (std::size_t i = 0; i < targets.size(); ++i) id += (i ? "," : "") + targets[i];
    std::map<std::string, json> per_query;
    for (std::size_t i = 0; i < queries.size(); ++i) {
        json value = nullptr;
        if (results[i]) {
            value = json::object();
            for (const auto& [acc, m] : *results[i]) value[acc] = loxtyper::align::to_json(m, true);
        }
        per_query[queries[i].name] = value;
    }
    json doc = json::object();
    doc["id"] = id;
    doc["hla_alignments"] = json::object();
    for (auto& [name, value] : per_query) doc["hla_alignments"][name] = value;
    return doc.dump(2) + "\n";
}

TEST(AlleleAligner, DocumentIsTheSameForAnyWorkerCountAndLaidOutAsJson) {
    // Several queries (one aligning nowhere, one name repeated) against a
    // name-selected group of alleles, on one worker and on two.
    std::vector<loxtyper::align::Query> queries;
    for (const char* id : {"HLA00005", "HLA00001", "HLA00002"}) queries.push_back({id, std::string(rec(id).sequence)});
    queries.push_back({"noise", random_bases(2000, 3)});
    queries.push_back({"HLA00005", std::string(rec("HLA00001").sequence)});
    const std::string prefix = rec("HLA00001").allele.substr(0, 13);  // e.g. HLA-A*01:01:0
    const auto targets = loxtyper::align::resolve_targets(db().genomic, {prefix}, {"HLA00005"});
    ASSERT_GT(targets.size(), 2u);
    auto shared = loxtyper::carried::load_carried_db();
    ASSERT_TRUE(shared.ok());
    const auto aligner = loxtyper::align::AlleleAligner::prepare(*shared, targets, 1).value();
    std::string docs[2];
    for (int workers : {1, 2}) {
        const auto pool = loxtyper::test::workers(static_cast<std::size_t>(workers));
        [&] {
            auto results = aligner.align(queries, pool);
            ASSERT_TRUE(results.ok()) << results.error().message;
            auto text = loxtyper::align::render_report(queries, targets, *results, pool);
            ASSERT_TRUE(text.ok()) << text.error().message;
            docs[workers - 1] = loxtyper::align::join(*text);
            if (workers == 1) {
                EXPECT_EQ(docs[0], reference_document(queries, targets, *results));
                // A match carrying an error rate (set by read-based calling
                // only) is written the same way too.
                ASSERT_TRUE((*results)[1].has_value());
                (*results)[1]->begin()->second.err_rate = 0.0125f;
                EXPECT_EQ(loxtyper::align::join(*loxtyper::align::render_report(queries, targets, *results, pool)),
                          reference_document(queries, targets, *results));
            }
        }();
    }
    EXPECT_EQ(docs[0], docs[1]);
    EXPECT_THAT(docs[0], HasSubstr("\"noise\": null"));

    // No query at all, and text that is not UTF-8 (which cannot be written).
    const auto one = loxtyper::test::workers(1);
    auto empty = loxtyper::align::render_report({}, {"X1"}, {}, one);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(loxtyper::align::join(*empty), "{\n  \"id\": \"Query ; Targets X1\",\n  \"hla_alignments\": {}\n}\n");
    EXPECT_FALSE(loxtyper::align::render_report({}, {"X\xff"}, {}, one).ok());
}

TEST(AlignImgt, AccessionAlignedToItselfIsOnePerfectMember) {
    const auto run = align({"-q", "HLA00001", "-t", "HLA00001"});
    const auto& doc = run.doc;
    ASSERT_TRUE(doc.is_object()) << run.r.err;
    EXPECT_EQ(doc.begin().key(), "id");
    EXPECT_EQ(doc["id"], "Query HLA00001; Targets HLA00001");
    const auto& per_query = doc["hla_alignments"];
    ASSERT_EQ(per_query.size(), 1u);
    ASSERT_EQ(per_query["HLA00001"].size(), 1u);
    const auto& m = per_query["HLA00001"]["HLA00001"];

    std::vector<std::string> keys;
    for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"allele_id", "star_name", "length", "match_name", "query_start",
                                              "query_end", "covered_feat", "not_covered", "coding_diffs",
                                              "noncode_eddist", "error_rate", "coverage", "reads", "differences"}));
    const auto& r = rec("HLA00001");
    EXPECT_EQ(m["allele_id"], "HLA00001");
    EXPECT_EQ(m["star_name"], r.allele);
    EXPECT_EQ(m["match_name"], r.allele.substr(r.allele.find('*') + 1));
    EXPECT_EQ(m["length"], r.sequence.size());
    EXPECT_EQ(m["query_start"], 0);
    EXPECT_EQ(m["query_end"], r.sequence.size());
    EXPECT_EQ(m["covered_feat"].size(), db().exons.features("HLA00001").size());
    EXPECT_EQ(m["not_covered"], json::array());
    EXPECT_EQ(m["coding_diffs"], 0);
    EXPECT_EQ(m["noncode_eddist"], 0);
    EXPECT_TRUE(m["error_rate"].is_null());
    EXPECT_EQ(m["coverage"], 1);
    EXPECT_TRUE(m["reads"].is_null());
    EXPECT_EQ(m["differences"], json::array());
    EXPECT_THAT(run.r.out, HasSubstr("\n  \"hla_alignments\": {\n    \"HLA00001\": {\n      \"HLA00001\": {\n"));
}

TEST(AlignImgt, FastaQueriesReportTheirDifferencesWhereTheyLie) {
    // q1: HLA00001 with one base changed in exon 2 and one base inserted in
    // intron 1; noise: random bases that align nowhere; HLA00002: a FASTA
    // record named like an accession that -q names again (the later wins).
    const auto& r = rec("HLA00001");
    const auto& exon2 = feature("HLA00001", Feature::Exon, 2);
    const auto& intron1 = feature("HLA00001", Feature::Intron, 1);
    const std::size_t mis = (exon2.start + exon2.stop) / 2;            // 1-based
    const std::size_t ins_after = (intron1.start + intron1.stop) / 2;  // 1-based
    ASSERT_LT(ins_after, mis);
    std::string q(r.sequence);
    q[mis - 1] = other_base(q[mis - 1]);
    q.insert(ins_after, 1, other_base(q[ins_after - 1], q[ins_after]));

    const auto dir = fresh_dir("AlignImgtFasta");
    write_text(dir / "q.fa", fasta_lines("q1 HLA-A with two edits", q) + fasta_lines("noise", random_bases(3000, 5)) +
                                 fasta_lines("HLA00002", r.sequence));
    const auto run = align({"-f", (dir / "q.fa").string(), "-q", "HLA00002", "-t", "HLA00001,HLA00002", "-v"});
    const auto& doc = run.doc;
    EXPECT_EQ(doc["id"], "Query q1,noise,HLA00002,HLA00002; Targets HLA00001,HLA00002");
    EXPECT_THAT(run.r.err, HasSubstr("Aligning 4 query sequences to 2 targets"));

    const auto& al = doc["hla_alignments"];
    std::vector<std::string> names;
    for (auto it = al.begin(); it != al.end(); ++it) names.push_back(it.key());
    EXPECT_EQ(names, (std::vector<std::string>{"HLA00002", "noise", "q1"})) << "byte order, one per name";
    EXPECT_TRUE(al["noise"].is_null());

    const auto& m = al["q1"]["HLA00001"];
    EXPECT_EQ(m["coding_diffs"], 1);
    EXPECT_EQ(m["noncode_eddist"], 1);
    EXPECT_EQ(m["match_name"], r.locus) << "an exon difference leaves only the locus";
    EXPECT_EQ(m["differences"], json::parse(fmt::format(R"([{{"kind":"Insertion","pos":{},"size":1,"feat":"Intron_1"}},
                                          {{"kind":"Mismatch","pos":{},"size":1,"feat":"Exon_2"}}])",
                                                        ins_after, mis)));

    // The later HLA00002 (the allele's own sequence) replaced the FASTA record
    // of that name (HLA00001's sequence).
    ASSERT_TRUE(al["HLA00002"].contains("HLA00002"));
    EXPECT_EQ(al["HLA00002"]["HLA00002"]["differences"], json::array());
    EXPECT_EQ(al["HLA00002"]["HLA00002"]["noncode_eddist"], 0);
}

TEST(AlignImgt, TargetSelectionAndSkippedTargets) {
    const auto& r = rec("HLA00001");
    const std::string exon_only_id = an_exon_only_accession();
    const auto dir = fresh_dir("AlignImgtTargets");
    write_text(dir / "q.fa", fasta_lines("q1", r.sequence));

    {  // A name without "HLA-" selects like the full name; a prefix that selects
       // nothing is warned about by name, and the other names still count.
        const auto run = align({"-q", "HLA00001", "-n", r.allele.substr(4) + ",HLA-NOPE*"});
        EXPECT_TRUE(run.doc["hla_alignments"]["HLA00001"].contains("HLA00001")) << run.r.out;
        EXPECT_THAT(run.r.err, HasSubstr("WARN  loxtyper::cli::aligndb_cli] Target name HLA-NOPE* matches no allele"));
    }
    {  // The same accession twice by id and once by its full name: aligned once.
        const auto run = align({"-q", "HLA00001", "-t", "HLA00001,HLA00001", "-n", r.allele});
        const std::string id = run.doc["id"];
        EXPECT_EQ(count(id, "HLA00001"), 2u) << id;  // once as query, once as target
        EXPECT_EQ(run.doc["hla_alignments"]["HLA00001"].size(), 1u);
    }
    {  // An exon-only allele and an unknown accession among the targets: warned
       // about for each query, never in the output.
        const auto run =
            align({"-f", (dir / "q.fa").string(), "-q", "HLA00001", "-t", exon_only_id + ",HLA99999,HLA00001"});
        EXPECT_EQ(count(run.r.err, "Skipping exon-only record " + exon_only_id), 2u) << run.r.err;
        EXPECT_EQ(count(run.r.err, "WARN  loxtyper::utils::allele_aligner] No data found for HLA99999"), 2u)
            << run.r.err;
        EXPECT_THAT(run.r.err, Not(HasSubstr("ERROR"))) << "a warning is not worded as an error";
        EXPECT_THAT(run.r.err, HasSubstr("WARN  loxtyper::utils::allele_aligner] Skipping exon-only"));
        for (const char* q : {"q1", "HLA00001"}) {
            const auto& per_target = run.doc["hla_alignments"][q];
            ASSERT_TRUE(per_target.is_object()) << q;
            EXPECT_EQ(per_target.size(), 1u);
            EXPECT_TRUE(per_target.contains("HLA00001"));
        }
    }
}

TEST(AlignImgt, ValidationStopsAtTheFirstFailingCheck) {
    const std::string missing = (fresh_dir("AlignImgtValidation") / "missing.fa").string();
    struct Case {
        std::vector<std::string> args;
        std::string message;
        int status;  // missing queries or targets are usage errors
    };
    const std::vector<Case> cases = {
        {{"-f", missing, "-q", "HLA00001", "-t", "HLA00001"}, "Invalid fasta path: " + missing, 1},
        {{"-f", missing, "-e"}, "Invalid fasta path: " + missing, 1},
        {{"-t", "HLA00001"}, "Must supply fasta and/or query_ids for query sequence(s)", 2},
        {{"-e"}, "Must supply fasta and/or query_ids for query sequence(s)", 2},
        {{"-q", "HLA00001", "-t", "HLA00001", "-e"}, "Exact match (-e) not implemented yet", 1},
        {{"-q", "HLA00001", "-e"}, "Exact match (-e) not implemented yet", 1},
        {{"-q", "HLA00001"}, "Must provide target ids and/or names", 2},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {"align-imgt"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = run_loxtyper(argv);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_EQ(r.out, "") << c.message;
        EXPECT_THAT(r.err, HasSubstr("ERROR loxtyper::cli::aligndb_cli] " + c.message)) << r.err;
        EXPECT_EQ(count(r.err, "\n"), 1u) << "only the first failing check is reported: " << r.err;
    }
}

TEST(AlignImgt, NothingToAlignIsAnErrorNamingWhatMatchedNothing) {
    // Not UTF-8, no name, no sequence, and an accession the tables lack: no
    // query at all. Each lookup that found nothing is named; the run fails
    // and prints no document.
    const auto dir = fresh_dir("AlignImgtBadInput");
    write_text(dir / "bad.fa", ">bad\nAC\xff\xfe\n>\nACGT\n>empty\n\n>alsoempty\n");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> says;
    };
    const std::string bad = (dir / "bad.fa").string();
    const std::vector<Case> cases = {
        {{"-f", bad, "-q", "HLA99999", "-t", "HLA00001,HLA99999"},
         {"WARN  loxtyper::cli::aligndb_cli] Query HLA99999 matches no accession",
          "ERROR loxtyper::cli::aligndb_cli] No query sequences to align"}},
        // A name given where an accession belongs.
        {{"-q", "HLA-A*01:01:01:01", "-t", "HLA00001"},
         {"Query HLA-A*01:01:01:01 matches no accession (-q takes accessions such as HLA00001)",
          "No query sequences to align"}},
        {{"-q", "HLA00001", "-n", "HLA-NOPE*"},
         {"WARN  loxtyper::cli::aligndb_cli] Target name HLA-NOPE* matches no allele",
          "ERROR loxtyper::cli::aligndb_cli] No targets to align to"}},
        {{"-q", "HLA00001", "-t", "HLA99999"}, {"No targets to align to: none of HLA99999 is in the tables"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {"align-imgt"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = run_loxtyper(argv);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
        for (const auto& text : c.says) EXPECT_THAT(r.err, HasSubstr(text));
    }

    // Binary garbage and a directory given as the FASTA path never crash.
    std::string garbage;
    for (int i = 0; i < 5000; ++i) garbage.push_back(static_cast<char>((i * 131) % 256));
    write_text(dir / "garbage.fa", garbage);
    const auto g = run_loxtyper({"align-imgt", "-f", (dir / "garbage.fa").string(), "-t", "HLA00001"});
    EXPECT_EQ(g.status, 1);
    EXPECT_THAT(g.err, HasSubstr("No query sequences to align"));
    const auto d = run_loxtyper({"align-imgt", "-f", dir.string(), "-t", "HLA00001"});
    EXPECT_NE(d.status, 0);
    EXPECT_THAT(d.err, HasSubstr("Cannot open query fasta"));
    EXPECT_EQ(d.out, "");

    // A target named with bytes that are not UTF-8 cannot be written into the
    // document: an error line and nothing on standard output.
    const auto u = run_loxtyper({"align-imgt", "-q", "HLA00001", "-t", "HLA00001,X\xff"});
    EXPECT_EQ(u.status, 1);
    EXPECT_EQ(u.out, "");
    EXPECT_THAT(u.err, HasSubstr("ERROR loxtyper::cli::aligndb_cli] Could not serialize results: "));
}

TEST(AlignImgt, OutputIsTheSameForAnyThreadCount) {
    const auto dir = fresh_dir("AlignImgtThreads");
    write_text(dir / "q.fa", fasta_lines("q1", rec("HLA00002").sequence) + fasta_lines("q2", rec("HLA00005").sequence));
    const std::string prefix = rec("HLA00001").allele.substr(0, 13);
    std::string outs[2];
    for (int j : {1, 2}) {
        const auto run = align(
            {"-f", (dir / "q.fa").string(), "-q", "HLA00001", "-n", prefix, "-t", "HLA00005", "-j", std::to_string(j)});
        outs[j - 1] = run.r.out;
    }
    EXPECT_EQ(outs[0], outs[1]);
    EXPECT_THAT(outs[0], HasSubstr("\"q2\""));
}
