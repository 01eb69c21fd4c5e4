// The calls table and the JSON keys added beside the report: G and P groups
// of the carried release (checked against the release's own group file, read
// here at test time), ties with null alleles, exon differences with their
// codon, GL Strings, and the earlier part of the JSON document unchanged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/alleles.hpp"
#include "support/group_lines.hpp"
#include "support/read_report.hpp"
#include "support/run.hpp"

namespace fs = std::filesystem;
using loxtyper::test::fresh_dir;
using loxtyper::test::read_table;
using loxtyper::test::read_text;
using loxtyper::test::run_loxtyper;
using loxtyper::test::write_text;
using testing::HasSubstr;

namespace {

using Row = loxtyper::test::TableRow;

// allele -> G group as the carried release's file states it (alleles alone
// named by themselves), split by the plainest rule.
std::map<std::string, std::string> real_g_groups() {
    std::map<std::string, std::string> out;
    loxtyper::test::for_each_group_member(
        fs::path(LOXTYPER_SHARED_DIR) / "imgt/3.31.0/wmda/hla_nom_g.txt",
        [&](const std::string& name, const std::string& group) { out[name] = group.empty() ? name : group; });
    return out;
}

struct CallsRun {
    loxtyper::test::RunResult result;
    fs::path dir;
};

CallsRun call_consensus(const fs::path& fasta, const std::string& name, std::vector<std::string> extra = {}) {
    CallsRun run{{}, fresh_dir("calls/" + name)};
    std::vector<std::string> args{"call-consensus", "-f", fasta.string(), "-o", run.dir.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    run.result = run_loxtyper(args);
    return run;
}

TEST(CallsTable, ExampleSampleOneRowPerCopyWithTheReleaseGroups) {
    const fs::path fasta = fs::path(LOXTYPER_SHARED_DIR) / "examples" / "consensus.fasta";
    if (!fs::exists(fasta)) GTEST_SKIP() << fasta << " not present";
    const auto groups = real_g_groups();
    if (groups.empty()) GTEST_SKIP() << "the 3.31.0 group file is not available";
    const CallsRun run = call_consensus(fasta, "example");
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const auto rows = read_table(run.dir / "loxtyper_calls.tsv");
    ASSERT_EQ(rows.size(), 14u);  // seven loci, two copies each
    for (const Row& r : rows) {
        ASSERT_TRUE(groups.contains(r.at("best_allele"))) << r.at("best_allele");
        EXPECT_EQ(r.at("g_group"), groups.at(r.at("best_allele")));
        EXPECT_EQ(r.at("release"), "IPD-IMGT/HLA 3.31.0 (2018-01)");
        EXPECT_EQ(r.at("n_tied"), "1");
        EXPECT_THAT(r.at("haplotype"), testing::AnyOf("1", "2"));
    }
    // The locus-only B call names its nearest allele and the changed base:
    // exon 3, coding position, codon and amino-acid change.
    const Row* b = nullptr;
    for (const Row& r : rows) {
        if (r.at("source") == "sample1_B_1") b = &r;
    }
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->at("call"), "HLA-B");
    EXPECT_EQ(b->at("fields_resolved"), "0");
    EXPECT_EQ(b->at("confidence"), "low");
    EXPECT_EQ(b->at("best_allele"), "HLA-B*35:08:01:01");
    EXPECT_THAT(b->at("exon_differences"),
                testing::MatchesRegex("Exon3:c\\.[0-9]+[ACGT]>[ACGT]:p\\.[A-Z*][0-9]+([A-Z*]|=)"));

    // The JSON document: its first three keys exactly as before, then the new ones.
    const std::string text = read_text(run.dir / "loxtyper_report.json");
    auto doc = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"sample_id", "version", "hla_calls", "gl_strings", "groups",
                                              "exon_differences", "calls"}));
    ASSERT_EQ(doc["calls"].size(), rows.size());
    EXPECT_EQ(doc["calls"][2]["source"], rows[2].at("source"));
    EXPECT_EQ(doc["calls"][2]["confidence"], rows[2].at("confidence"));
    const std::string gl_a = doc["gl_strings"]["HLA-A"];
    EXPECT_EQ(gl_a, "HLA-A*01:01:01:01+HLA-A*26:01:01:01");
    EXPECT_EQ(doc["groups"]["HLA-A*01:01:01:01"]["g_group"], groups.at("HLA-A*01:01:01:01"));
    const auto& diff = doc["exon_differences"]["sample1_B_1"]["HLA-B*35:08:01:01"];
    ASSERT_EQ(diff.size(), 1u);
    EXPECT_EQ(diff[0]["exon"], 3);
    EXPECT_TRUE(diff[0]["synonymous"].is_boolean());
    EXPECT_EQ(diff[0]["codon"].get<int>(), (diff[0]["cdna_position"].get<int>() - 1) / 3 + 1);
    // Without the new keys the document is, byte for byte, the one the
    // report has always written: they only follow it.
    for (const char* key : {"gl_strings", "groups", "exon_differences", "calls"}) doc.erase(key);
    const std::string before = doc.dump(2);
    ASSERT_GT(text.size(), before.size());
    EXPECT_EQ(text.substr(0, before.size() - 2), before.substr(0, before.size() - 2));
    EXPECT_EQ(text.substr(before.size() - 2, 4), ",\n  ");
}

TEST(CallsTable, ExonTwoThreeFragmentShowsItsGroupAndTheNullAlleleAmongItsTies) {
    const loxtyper::test::Reference ref;
    if (!ref.error().empty()) GTEST_SKIP() << ref.error();
    const auto a = ref.pick("HLA-A", {"HLA-A*01:01:01:01"});
    ASSERT_TRUE(a && a->name == "HLA-A*01:01:01:01");
    const fs::path dir = fresh_dir("calls/fragment_input");
    write_text(dir / "fragment.fasta", ">frag_A_1\n" + loxtyper::test::Reference::cut_exons(*a, 2, 3) + "\n");
    const CallsRun run = call_consensus(dir / "fragment.fasta", "fragment");
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const auto rows = read_table(run.dir / "loxtyper_calls.tsv");
    ASSERT_EQ(rows.size(), 1u);
    const Row& r = rows[0];
    EXPECT_EQ(r.at("g_group"), "HLA-A*01:01:01G");
    EXPECT_NE(r.at("n_tied"), "1");
    EXPECT_EQ(r.at("tied_same_g"), "yes");
    EXPECT_THAT(r.at("tied_null_or_low"), HasSubstr("HLA-A*01:04N"));
    EXPECT_EQ(r.at("confidence"), "medium");
    EXPECT_EQ(r.at("sample"), "fragment.fasta");
}

}  // namespace
