// The sample report: haplotype assignment, locus pairing and the three files,
// built from hand-made typing records (no alignment involved).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loxtyper/carried/embedded.hpp"
#include "loxtyper/typing/report.hpp"
#include "support/file_size_limit.hpp"
#include "support/run.hpp"

namespace fs = std::filesystem;
using namespace loxtyper;
using loxtyper::test::fresh_dir;
using loxtyper::test::read_text;

namespace {

// The JSON document as the report has always written it: the text before the
// keys added after "hla_calls", closed as before. The added keys only follow.
std::string existing_part(const std::string& json) {
    // The comma, line break and two spaces tie the search to a key at the top level of the
    // indented document. A document without that key comes back whole. Otherwise the cut takes the
    // comma too, and the closing brace makes the rest valid JSON again.
    const auto added = json.find(",\n  \"gl_strings\"");
    return added == std::string::npos ? json : json.substr(0, added) + "\n}";
}

const align::FeatureLabel kUtr1{reference::Feature::UTR, 1}, kUtr2{reference::Feature::UTR, 2};
const align::FeatureLabel kEx1{reference::Feature::Exon, 1}, kEx2{reference::Feature::Exon, 2},
    kEx3{reference::Feature::Exon, 3}, kEx4{reference::Feature::Exon, 4};
const align::FeatureLabel kIn1{reference::Feature::Intron, 1}, kIn2{reference::Feature::Intron, 2};
// Listed in gene order, with three exons: a match that covers all of it has 1,2,3 in the summary's
// exCovered column.
const std::vector<align::FeatureLabel> kWholeGene{kUtr1, kEx1, kIn1, kEx2, kIn2, kEx3, kUtr2};

align::AlleleMatch match(std::string id, std::string_view name, std::int32_t length, align::MatchBound start,
                         align::MatchBound end, std::vector<align::FeatureLabel> covered,
                         std::vector<align::FeatureLabel> uncovered = {}, std::vector<align::Variant> variants = {},
                         std::int32_t nm = 0) {
    // The error rate is not a parameter. It stays unset, shown as N/A in the summary and null in
    // the JSON, unless the caller sets it on the result, as small_sample does.
    align::AlleleMatch m;
    m.allele_id = std::move(id);
    m.star_name = reference::StarAllele::from_string(name);
    m.length = length;
    m.tstart = std::move(start);
    m.tend = std::move(end);
    m.covered_feat = std::move(covered);
    m.uncov_feat = std::move(uncovered);
    m.variants = std::move(variants);
    m.nm = nm;
    return m;
}

// A perfect whole-gene match: four fields when it is the only best match.
align::AlleleMatch perfect(std::string id, std::string_view name, std::int32_t length = 3000) {
    // Bounds at 0 and at the full length have no feature label, no variant is listed and nm stays
    // 0. Two such matches differ only in id, name and length.
    return match(std::move(id), name, length, {0, std::nullopt}, {length, std::nullopt}, kWholeGene);
}

typing::HlaType typed(std::string name, std::size_t length, std::vector<align::AlleleMatch> matches,
                      std::optional<std::vector<std::string>> reads = std::nullopt) {
    typing::HlaType t;
    t.name = std::move(name);
    t.length = length;
    // An empty list leaves matches unset rather than set to an empty result, which is how untyped
    // builds a sequence that has no type.
    if (!matches.empty()) t.matches = typing::MatchResult{std::move(matches)};
    t.reads = std::move(reads);
    return t;
}

typing::HlaType untyped(std::string name, std::size_t length) {
    typing::HlaType t = typed(std::move(name), length, {});
    t.error = "No locus identified";
    return t;
}

// One field for each file that write_report reads back. The calls table, the fourth file of a run,
// is not among them.
struct ReportFiles {
    std::string table, summary, json;
};

ReportFiles write_report(const std::string& test, const typing::SampleHlaGenotype& g, std::size_t max_matches) {
    // The callers pass different names, so their outputs do not share a directory. The prefix
    // names the table and the JSON, while the summary is found beside them as
    // loxtyper_summary.tsv.
    const fs::path dir = fresh_dir("report/" + test);
    const auto status = typing::report_results(g, dir / "loxtyper_report", max_matches, loxtyper::carried::release());
    // EXPECT and not ASSERT, because a fatal assertion can stand only in a function that returns
    // void. The error is read only when the status is a failure.
    EXPECT_TRUE(status.ok()) << (status.ok() ? "" : status.error().message);
    return {read_text(dir / "loxtyper_report.tsv"), read_text(dir / "loxtyper_summary.tsv"),
            read_text(dir / "loxtyper_report.json")};
}

// The line ends in a tab because the last column has no title. It is empty in ordinary rows and
// holds the !! mark when an exon differs.
const std::string kHeader =
    "queryId\tqLen\tnMatches\tgType\tgPctId\tgPctCov\tgEdit\tcdnaType\texCovered\texEdit\tcoverage\terrRate\tType\t\n";

// Keeps the order of the list, so the haplotype tests check the sorting of the calls as well as
// their haplotype.
std::vector<std::string> names(const std::vector<typing::HlaType>& calls) {
    std::vector<std::string> out;
    for (const auto& t : calls) out.push_back(t.name);
    return out;
}

// Two HLA-A sequences (one perfect, one with intron and UTR differences), one
// exon-only HLA-B sequence with reads and an error rate, and one sequence that
// found no locus.
std::vector<typing::HlaType> small_sample() {
    std::vector<typing::HlaType> calls;
    calls.push_back(typed("smp_A_1", 3503, {perfect("HLA00001", "HLA-A*01:01:01:01", 3503)}));
    // The match runs from 17 to 3400 on the allele, 3383 in all, the length of the query. nm is 3:
    // 1 for the mismatch and 2 for the deleted AC. Both differences lie outside the exons, so the
    // type loses its fourth field but keeps three.
    calls.push_back(typed("smp_A_2", 3383,
                          {match("HLA00050", "HLA-A*26:01:01:01", 3517, {17, kUtr1}, {3400, kUtr2}, kWholeGene, {},
                                 {align::Variant{1200, align::VarType::mismatch('C', 'T'), kIn2},
                                  align::Variant{3390, align::VarType::deletion("AC"), kUtr2}},
                                 3)}));
    // Start, end and length are 2, 3 and 2 here: the numbers of the first and last exon covered,
    // and how many there are. Exons 1 and 4 are listed as not covered, yet the type still has
    // three fields.
    align::AlleleMatch exon_only =
        match("HLA01075", "HLA-B*35:08:01:01", 2, {2, kEx2}, {3, kEx3}, {kEx2, kEx3}, {kEx1, kEx4});
    exon_only.err_rate = 0.0125f;
    calls.push_back(typed("smp_B_1", 546, {exon_only}, std::vector<std::string>{"read/1", "read/2"}));
    // With no match this call becomes the Unknown row of the table and an empty object in the
    // JSON, and it has no row in the summary.
    calls.push_back(untyped("smp_X", 800));
    return calls;
}

}  // namespace

TEST(Report, SmallSampleWritesTheExpectedFiles) {
    const auto g = typing::SampleHlaGenotype::from_vec_hla("smp.fasta", small_sample(), false);
    const auto files = write_report("golden", g, 10);

    // The first call of a locus sits in haplotype 2, the second column's right half.
    EXPECT_EQ(files.table,
              "HLA-A\t26:01:01/01:01:01:01\n"
              "HLA-B\tNoCall/35:08:01\n"
              "Unknown\tNoCall/NoCall\n");
    // 3 / 3383 and 3383 / 3517 in single precision: 99.9113... and 96.1899...,
    // cut (not rounded) to five characters.
    EXPECT_EQ(files.summary,
              kHeader +
                  "smp_A_2\t3383\t1\tHLA-A*26:01:01:01\t99.91\t96.18\t3\tHLA-A*26:01:01\t1,2,3\t0\t1\tN/A\t"
                  "HLA-A*26:01:01\t\n"
                  "smp_A_1\t3503\t1\tHLA-A*01:01:01:01\t100.0\t100.0\t0\tHLA-A*01:01:01\t1,2,3\t0\t1\tN/A\t"
                  "HLA-A*01:01:01:01\t\n"
                  "smp_B_1\t546\t1\tN/A\tN/A\tN/A\tN/A\tHLA-B*35:08:01\t2,3\t0\t2\t0.01250\tHLA-B*35:08:01\t\n");

    // Both HLA-A matches share this fragment. Its indentation is that of the document at this
    // depth, because the comparison below is made character by character.
    const std::string whole_gene =
        R"("covered_feat": [
              "UTR_1",
              "Exon_1",
              "Intron_1",
              "Exon_2",
              "Intron_2",
              "Exon_3",
              "UTR_2"
            ],)";
    // Within a pair the calls are keyed by name in sorted order, so smp_A_1 comes first here
    // although it comes second in the summary. The gene edit distance of 3 appears as
    // noncode_eddist, and the deletion's size 2 is the length of AC.
    const std::string expected_json = R"({
  "sample_id": "smp.fasta",
  "version": "loxtyper 0.3.0;)" + std::string(loxtyper::carried::release()) +
                                      R"(",
  "hla_calls": {
    "HLA-A": [
      {
        "smp_A_1": [
          {
            "allele_id": "HLA00001",
            "star_name": "HLA-A*01:01:01:01",
            "length": 3503,
            "match_name": "01:01:01:01",
            "query_start": 0,
            "query_end": 3503,
            )" + whole_gene + R"(
            "not_covered": [],
            "coding_diffs": 0,
            "noncode_eddist": 0,
            "error_rate": null,
            "coverage": 1,
            "reads": null,
            "differences": []
          }
        ],
        "smp_A_2": [
          {
            "allele_id": "HLA00050",
            "star_name": "HLA-A*26:01:01:01",
            "length": 3517,
            "match_name": "26:01:01",
            "query_start": 17,
            "query_end": 3400,
            )" + whole_gene + R"(
            "not_covered": [],
            "coding_diffs": 0,
            "noncode_eddist": 3,
            "error_rate": null,
            "coverage": 1,
            "reads": null,
            "differences": [
              {
                "kind": "Mismatch",
                "pos": 1200,
                "size": 1,
                "feat": "Intron_2"
              },
              {
                "kind": "Deletion",
                "pos": 3390,
                "size": 2,
                "feat": "UTR_2"
              }
            ]
          }
        ]
      }
    ],
    "HLA-B": [
      {
        "smp_B_1": [
          {
            "allele_id": "HLA01075",
            "star_name": "HLA-B*35:08:01:01",
            "length": 2,
            "match_name": "35:08:01",
            "query_start": 2,
            "query_end": 3,
            "covered_feat": [
              "Exon_2",
              "Exon_3"
            ],
            "not_covered": [
              "Exon_1",
              "Exon_4"
            ],
            "coding_diffs": 0,
            "noncode_eddist": 0,
            "error_rate": 0.0125,
            "coverage": 2,
            "reads": [
              "read/1",
              "read/2"
            ],
            "differences": []
          }
        ]
      }
    ],
    "Unknown": [
      {}
    ]
  }
})";
    EXPECT_EQ(existing_part(files.json), expected_json);
}

TEST(Report, MaxMatchesZeroEmptiesTheJsonArraysOnly) {
    // The limit bounds only the matches listed for a call in the JSON. With 0 the call names
    // remain as keys with empty arrays, and the other two files must be the same as with 10.
    const auto full = write_report("max10", typing::SampleHlaGenotype::from_vec_hla("s", small_sample(), false), 10);
    const auto none = write_report("max0", typing::SampleHlaGenotype::from_vec_hla("s", small_sample(), false), 0);
    EXPECT_EQ(none.table, full.table);
    EXPECT_EQ(none.summary, full.summary);
    const auto doc = nlohmann::json::parse(none.json);
    EXPECT_EQ(doc["hla_calls"]["HLA-A"][0]["smp_A_1"], nlohmann::json::array());
    EXPECT_EQ(doc["hla_calls"]["HLA-A"][0]["smp_A_2"], nlohmann::json::array());
    EXPECT_EQ(doc["hla_calls"]["HLA-B"][0]["smp_B_1"], nlohmann::json::array());
}

TEST(Report, UnphasedCallsFillHaplotypeTwoFirst) {
    // s2 carries the higher allele name, so it sorts before s3 within haplotype 1.
    std::vector<typing::HlaType> calls;
    calls.push_back(typed("s1", 3000, {perfect("HLA1", "HLA-A*01:01:01:01")}));
    calls.push_back(typed("s2", 3000, {perfect("HLA3", "HLA-A*03:01:01:01")}));
    calls.push_back(typed("s3", 3000, {perfect("HLA2", "HLA-A*02:01:01:01")}));
    calls.push_back(typed("s4", 3000, {perfect("HLA4", "HLA-C*07:01:01:01")}));
    // s1 and s4 are the first of their loci and go to haplotype 2. s2 and s3 find HLA-A already
    // taken there and both go to haplotype 1.
    const auto g = typing::SampleHlaGenotype::from_vec_hla("s", std::move(calls), false);
    EXPECT_EQ(names(g.hap2_calls), (std::vector<std::string>{"s1", "s4"}));
    EXPECT_EQ(names(g.hap1_calls), (std::vector<std::string>{"s2", "s3"}));
    const auto files = write_report("three_of_a_locus", g, 10);
    // The first HLA-A of each haplotype make a pair, s2 with s1. s3 has no partner left and gets a
    // row of its own with NoCall on the right.
    EXPECT_EQ(files.table,
              "HLA-A\t03:01:01:01/01:01:01:01\n"
              "HLA-A\t02:01:01:01/NoCall\n"
              "HLA-C\tNoCall/07:01:01:01\n");
    const auto doc = nlohmann::json::parse(files.json);
    // One object per table row: the pair of s1 and s2 shares the first, and s3 is alone in the
    // second.
    ASSERT_EQ(doc["hla_calls"]["HLA-A"].size(), 2u);
    EXPECT_TRUE(doc["hla_calls"]["HLA-A"][0].contains("s1") && doc["hla_calls"]["HLA-A"][0].contains("s2"));
    EXPECT_TRUE(doc["hla_calls"]["HLA-A"][1].contains("s3"));
}

TEST(Report, PhasedCallsFollowTheirNameKey) {
    std::vector<typing::HlaType> calls;
    // The key is the name without its last two fields, so ctg7_A_1 and ctg7_B_1 share ctg7. The
    // order of the calls matters: both keys have entered haplotype 2 through a new locus before
    // either comes up again.
    calls.push_back(typed("ctg7_A_1", 3000, {perfect("HLA1", "HLA-A*01:01:01:01")}));
    calls.push_back(typed("ctg9_B_1", 3000, {perfect("HLA2", "HLA-B*07:02:01:01")}));
    calls.push_back(typed("ctg9_A_1", 3000, {perfect("HLA3", "HLA-A*02:01:01:01")}));
    calls.push_back(typed("ctg7_B_1", 3000, {perfect("HLA4", "HLA-B*08:01:01:01")}));
    // ctg9_A joins ctg9's haplotype 2 though its locus is new to haplotype 1;
    // ctg7_B joins ctg7 in haplotype 2 though HLA-B was seen.
    const auto phased = typing::SampleHlaGenotype::from_vec_hla("s", calls, true);
    // Sorted by locus, and within a locus by allele name from high to low: A*02:01 before A*01:01,
    // then B*08:01 before B*07:02.
    EXPECT_EQ(names(phased.hap2_calls), (std::vector<std::string>{"ctg9_A_1", "ctg7_A_1", "ctg7_B_1", "ctg9_B_1"}));
    EXPECT_TRUE(phased.hap1_calls.empty());
    // Without phasing the names play no part: the second HLA-A and the second HLA-B both go to
    // haplotype 1, which splits each contig's calls over the two haplotypes.
    const auto unphased = typing::SampleHlaGenotype::from_vec_hla("s", calls, false);
    EXPECT_EQ(names(unphased.hap2_calls), (std::vector<std::string>{"ctg7_A_1", "ctg9_B_1"}));
    EXPECT_EQ(names(unphased.hap1_calls), (std::vector<std::string>{"ctg9_A_1", "ctg7_B_1"}));
}

TEST(Report, NameKeyDropsTheLastTwoFields) {
    // The first field stays even when there are fewer than three: a_b gives a, and a alone stays
    // a. Empty fields count like others, so a__ loses its two empty ones, and _x keeps an empty
    // first field.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ctg7_A_2", "ctg7"}, {"a_b_c_d", "a_b"}, {"a_b", "a"}, {"a", "a"}, {"_x", ""}, {"", ""}, {"a__", "a"},
    };
    for (const auto& [name, key] : cases) EXPECT_EQ(typing::name_key(name), key) << name;
}

TEST(Report, TiedBestMatchesAreCappedAndOnlyTheFirstCarriesReads) {
    std::vector<align::AlleleMatch> matches;
    for (const char* name : {"HLA-A*02:01:01:01", "HLA-A*02:01:01:02", "HLA-A*02:01:01:03", "HLA-A*02:01:01:04"}) {
        matches.push_back(perfect(std::string("id_") + name, name));
    }
    // Worse than the four (one perfect intron less): not a best match.
    matches.push_back(match("id_worse", "HLA-A*02:09", 3000, {0, std::nullopt}, {3000, std::nullopt},
                            {kUtr1, kEx1, kEx2, kIn2, kEx3, kUtr2}));
    std::vector<typing::HlaType> calls;
    // Four matches tie and the limit is 2. The summary still counts all 4, and only the JSON array
    // is cut.
    calls.push_back(typed("q", 3000, std::move(matches), std::vector<std::string>{"r1", "r2", "r3"}));
    const auto files = write_report("ties", typing::SampleHlaGenotype::from_vec_hla("s", std::move(calls), false), 2);

    // Not unique: three fields only.
    EXPECT_EQ(files.table, "HLA-A\tNoCall/02:01:01\n");
    EXPECT_EQ(files.summary, kHeader +
                                 "q\t3000\t4\tHLA-A*02:01:01:01\t100.0\t100.0\t0\tHLA-A*02:01:01\t1,2,3\t0\t3\tN/A\t"
                                 "HLA-A*02:01:01\t\n");
    const auto doc = nlohmann::json::parse(files.json);
    const auto& arr = doc["hla_calls"]["HLA-A"][0]["q"];
    ASSERT_EQ(arr.size(), 2u);
    EXPECT_EQ(arr[0]["star_name"], "HLA-A*02:01:01:01");
    EXPECT_EQ(arr[0]["match_name"], "02:01:01");
    EXPECT_EQ(arr[0]["reads"], (nlohmann::json{"r1", "r2", "r3"}));
    // Coverage is the number of reads, 3, for the match that carries them. The second match has
    // none and falls back to 1, like a call typed without reads.
    EXPECT_EQ(arr[0]["coverage"], 3);
    EXPECT_EQ(arr[1]["star_name"], "HLA-A*02:01:01:02");
    EXPECT_TRUE(arr[1]["reads"].is_null());
    EXPECT_EQ(arr[1]["coverage"], 1);
}

TEST(Report, ExonDifferenceGivesTheLocusAloneAndAMark) {
    std::vector<typing::HlaType> calls;
    // One mismatch in exon 3 counts twice in the summary: in gEdit, as any difference does, and in
    // exEdit, which takes the type down to the bare locus.
    calls.push_back(typed("q", 3000,
                          {match("HLA9", "HLA-B*35:08:01:01", 3000, {0, std::nullopt}, {3000, std::nullopt}, kWholeGene,
                                 {}, {align::Variant{700, align::VarType::mismatch('G', 'A'), kEx3}}, 1)}));
    const auto files =
        write_report("exon_diff", typing::SampleHlaGenotype::from_vec_hla("s", std::move(calls), false), 10);
    // With no fields left to print, the table shows the locus name itself, where other calls have
    // only the part after the star.
    EXPECT_EQ(files.table, "HLA-B\tNoCall/HLA-B\n");
    // (1 - 1/3000) * 100 = 99.9666...
    EXPECT_EQ(files.summary, kHeader +
                                 "q\t3000\t1\tHLA-B*35:08:01:01\t99.96\t100.0\t1\tHLA-B*35:08:01\t1,2,3\t1\t1\tN/A\t"
                                 "HLA-B\t!!\n");
}

TEST(Report, PercentagesAreCutToFiveCharacters) {
    // Five characters include the point, so 5.5 is filled up to 5.500, and 99.999 stays 99.99
    // where rounding would claim 100.0. NaN and inf are written as words and are not filled up.
    const std::vector<std::pair<float, std::string>> cases = {
        {99.87654f, "99.87"},
        {100.0f, "100.0"},
        {5.5f, "5.500"},
        {0.0f, "0.000"},
        {99.999f, "99.99"},
        // 0 / 0 over a zero span or length; the sign bit does not show.
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
        {-std::numeric_limits<float>::quiet_NaN(), "NaN"},
        {std::numeric_limits<float>::infinity(), "inf"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(typing::format_percent(value), text) << value;
}

TEST(Report, EmptySampleWritesHeaderAndEmptyCalls) {
    const auto files = write_report("empty", typing::SampleHlaGenotype::from_vec_hla("none", {}, false), 10);
    // The table has no header line, so a sample without calls leaves it empty, while the summary
    // still has its header.
    EXPECT_EQ(files.table, "");
    EXPECT_EQ(files.summary, kHeader);
    EXPECT_EQ(existing_part(files.json), "{\n  \"sample_id\": \"none\",\n  \"version\": \"" +
                                             typing::version_line(loxtyper::carried::release()) +
                                             "\",\n  \"hla_calls\": {}\n}");
    EXPECT_EQ(typing::version_line(loxtyper::carried::release()),
              "loxtyper 0.3.0;" + std::string(loxtyper::carried::release()));
}

TEST(Report, UncalledLociGetANoCallRowAndTheirReason) {
    std::vector<typing::HlaType> calls;
    calls.push_back(typed("HLA-DRB1_0", 3000, {perfect("HLA1", "HLA-DRB1*04:01:01:01")}));
    auto g = typing::SampleHlaGenotype::from_vec_hla("s", std::move(calls), false);
    // Given with HLA-DRB3 first, but written with HLA-A first: the uncalled loci are sorted among
    // themselves and come after HLA-DRB1, which was called.
    g.uncalled = {{"HLA-DRB3", "gene absent"}, {"HLA-A", "no reads in the region"}};
    const auto files = write_report("uncalled", g, 10);
    // After the called loci, in locus order.
    EXPECT_EQ(files.table,
              "HLA-DRB1\tNoCall/04:01:01:01\n"
              "HLA-A\tNoCall/NoCall\n"
              "HLA-DRB3\tNoCall/NoCall\n");
    const auto doc = nlohmann::json::parse(files.json);
    // An uncalled locus has the same shape as a pair without calls, one empty object. The reason
    // stands only under uncalled_loci.
    EXPECT_EQ(doc["hla_calls"]["HLA-A"], nlohmann::json::parse("[{}]"));
    EXPECT_EQ(doc["hla_calls"]["HLA-DRB3"], nlohmann::json::parse("[{}]"));
    EXPECT_EQ(doc["uncalled_loci"],
              nlohmann::json::parse(R"({"HLA-A": "no reads in the region", "HLA-DRB3": "gene absent"})"));
}

TEST(Report, HaplotypeListsArePairedAsGiven) {
    std::vector<typing::HlaType> hap1;
    hap1.push_back(typed("h1_a", 3000, {perfect("HLA2", "HLA-A*02:01:01:01")}));
    hap1.push_back(typed("h1_b", 3000, {perfect("HLA1", "HLA-A*01:01:01:01")}));
    hap1.push_back(typed("h1_c", 3000, {perfect("HLA3", "HLA-C*01:02:01:01")}));
    // Both HLA-A calls stay in haplotype 1, where from_vec_hla would have moved the first to
    // haplotype 2. Calls of one haplotype are not paired with each other, so each gets its own
    // row.
    const auto g = typing::SampleHlaGenotype::from_haplotypes("s", std::move(hap1), {});
    EXPECT_EQ(names(g.hap1_calls), (std::vector<std::string>{"h1_a", "h1_b", "h1_c"}));
    const auto files = write_report("haplotypes", g, 10);
    EXPECT_EQ(files.table,
              "HLA-A\t02:01:01:01/NoCall\n"
              "HLA-A\t01:01:01:01/NoCall\n"
              "HLA-C\t01:02:01:01/NoCall\n");
}

TEST(Report, FieldsWithTabsQuotesOrLineEndsAreQuoted) {
    // A tab, a quote, a carriage return or a line feed puts the field in quotes, and quotes inside
    // it are doubled. Spaces do not call for quoting, and an empty field stays empty.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain name", "plain name"}, {"a\tb", "\"a\tb\""}, {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"cr\r", "\"cr\r\""},         {"lf\n", "\"lf\n\""}, {"", ""},
    };
    for (const auto& [field, text] : cases) EXPECT_EQ(typing::tsv_field(field), text);

    std::vector<typing::HlaType> calls;
    calls.push_back(typed("odd\tname", 3000, {perfect("HLA1", "HLA-A*01:01:01:01")}));
    const auto files =
        write_report("quoted", typing::SampleHlaGenotype::from_vec_hla("s", std::move(calls), false), 10);
    // 11 characters: the 8 of the name, the two quotes around it and the tab that ends the field.
    EXPECT_EQ(files.summary.substr(kHeader.size(), 11), "\"odd\tname\"\t");
    // The quoting belongs to the tab-separated files alone. In the JSON the key is the plain name,
    // tab included, once parsed.
    EXPECT_TRUE(nlohmann::json::parse(files.json)["hla_calls"]["HLA-A"][0].contains("odd\tname"));
}

TEST(Report, UnwritableOutputsAreErrors) {
    const auto g = [] { return typing::SampleHlaGenotype::from_vec_hla("s", small_sample(), false); };

    // No directory to write into: nothing is written.
    const fs::path dir = fresh_dir("report/unwritable");
    const auto missing =
        typing::report_results(g(), dir / "absent" / "loxtyper_report", 10, loxtyper::carried::release());
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().message.find("absent"), std::string::npos) << missing.error().message;

    // The JSON file cannot be put in place: no file of the set is.
    fs::create_directory(dir / "loxtyper_report.json");
    const auto no_json = typing::report_results(g(), dir / "loxtyper_report", 10, loxtyper::carried::release());
    EXPECT_FALSE(no_json.ok());
    EXPECT_FALSE(fs::exists(dir / "loxtyper_report.tsv"));
    EXPECT_NE(no_json.error().message.find("Is a directory"), std::string::npos) << no_json.error().message;

    // A table whose buffered rows cannot reach the disk is a failure, not a
    // silently empty file, and leaves nothing behind.
    const fs::path full_dir = fresh_dir("report/disk_full");
    loxtyper::Status s;
    {
        // The inner block ends the life of the limit object before the checks below, so they run
        // outside it.
        loxtyper::test::FileSizeLimit full(0);
        s = typing::report_results(g(), full_dir / "loxtyper_report", 10, loxtyper::carried::release());
    }
    ASSERT_FALSE(s.ok());
    // The error has to name the file that failed, and the directory must be empty: neither outputs
    // nor temporaries remain.
    EXPECT_NE(s.error().message.find("loxtyper_report.tsv"), std::string::npos) << s.error().message;
    EXPECT_TRUE(fs::is_empty(full_dir));

    // A summary row too long for the write buffer goes to the disk at once
    // (the exons a match covers are listed in the summary only): its failure
    // is the summary's own, returned like the others (it used to end the
    // process with the temporaries of the set beside the outputs).
    const fs::path long_dir = fresh_dir("report/summary_row");
    align::AlleleMatch covering = perfect("HLA00001", "HLA-A*01:01:01:01", 3503);
    // The numbers 1 to 20000 alone come to 88894 digits, before any commas, all in one summary
    // field. The other files do not grow with them in the same way.
    for (std::int32_t n = 1; n <= 20'000; ++n) covering.covered_feat.emplace_back(reference::Feature::Exon, n);
    std::vector<typing::HlaType> calls;
    calls.push_back(typed("many_exons", 3503, {covering}));
    {
        loxtyper::test::FileSizeLimit full(0);
        s = typing::report_results(typing::SampleHlaGenotype::from_vec_hla("s", std::move(calls), false),
                                   long_dir / "loxtyper_report", 10, loxtyper::carried::release());
    }
    ASSERT_FALSE(s.ok());
    // rfind with position 0 can match only at the very start, so this asks whether the message
    // begins with the given words.
    EXPECT_EQ(s.error().message.rfind("Could not summarize call: ", 0), 0U) << s.error().message;
    EXPECT_TRUE(fs::is_empty(long_dir));
}

TEST(Report, FailedRunLeavesThePreviousReportSetWhole) {
    // The three files are replaced together: a run that cannot write one of
    // them leaves all three of the previous run, never a mixed set.
    const fs::path dir = fresh_dir("report/previous_set");
    const auto prefix = dir / "loxtyper_report";
    ASSERT_TRUE(typing::report_results(typing::SampleHlaGenotype::from_vec_hla("old", small_sample(), false), prefix,
                                       10, loxtyper::carried::release())
                    .ok());
    const std::string names[] = {"loxtyper_report.tsv", "loxtyper_summary.tsv", "loxtyper_report.json"};
    std::vector<std::string> before;
    for (const auto& n : names) before.push_back(read_text(dir / n));

    // Big enough for the tables, too small for the document.
    const std::uintmax_t limit = fs::file_size(dir / names[1]) + 16;
    // Without this the document might fit under the limit, the run would succeed, and the test
    // would prove nothing about a failure.
    ASSERT_LT(limit, fs::file_size(dir / names[2]));
    loxtyper::Status s;
    {
        loxtyper::test::FileSizeLimit full(limit);
        auto fewer = small_sample();
        // Drops smp_X and with it the Unknown row of the table. If the new table had replaced the
        // old one, the comparison with the saved text would show it.
        fewer.pop_back();  // other tables than the previous run's
        s = typing::report_results(typing::SampleHlaGenotype::from_vec_hla("new", std::move(fewer), false), prefix, 10,
                                   loxtyper::carried::release());
    }
    ASSERT_FALSE(s.ok());
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(read_text(dir / names[i]), before[i]) << names[i];
    // Counts the entries of the directory: the three files compared above plus the calls table. A
    // temporary left behind would make it five.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4) << "and the calls table";

    // A document that cannot be rendered (a name that is not text) takes the
    // two finished tables down with it.
    auto fewer = small_sample();
    // Removes smp_A_1, so table and summary would both differ from the saved ones if either had
    // been replaced.
    fewer.erase(fewer.begin());
    // The byte 0xff does not occur in valid UTF-8, so this sample id cannot become a JSON string.
    // No size limit is set here: the failure comes from the content alone.
    s = typing::report_results(typing::SampleHlaGenotype::from_vec_hla("new\xff", std::move(fewer), false), prefix, 10,
                               loxtyper::carried::release());
    ASSERT_FALSE(s.ok());
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(read_text(dir / names[i]), before[i]) << names[i];
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4) << "and the calls table";
}
