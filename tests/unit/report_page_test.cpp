// The report page read back as XML: well formed, every name from input
// escaped, the sections each command asks for.
#include "loxtyper/typing/report_page.hpp"
#include "loxtyper/carried/tables.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loxtyper/reference/database.hpp"
#include "support/alleles.hpp"
#include "support/html_page.hpp"

namespace loxtyper::typing {
namespace {

using test::HtmlPage;

// Tag brackets, both kinds of quote and letters outside ASCII sit in one string, so a single name
// tries several escapes at once. It serves as sample id and as a call name, and must read back
// unchanged.
const std::string kHostile = "<script>alert(\"x\")</script>' Ω Müller";

// A call whose best match is `allele` with one exon mismatch at `pos`.
HlaType call(const std::string& name, const test::Allele& allele, std::uint64_t pos) {
    align::AlleleMatch m;
    m.allele_id = allele.id;
    m.star_name = reference::StarAllele::from_string(allele.name);
    m.length = static_cast<std::int32_t>(allele.sequence.size());
    // The bounds at 0 and at the full length carry no feature label: the match runs from one end
    // of the allele to the other.
    m.tstart = {0, std::nullopt};
    m.tend = {m.length, std::nullopt};
    for (const reference::FeatureSpan& f : allele.spans) {
        m.covered_feat.push_back({f.feature, static_cast<std::int32_t>(f.number)});
    }
    for (const reference::FeatureSpan& f : allele.spans) {
        if (f.feature == reference::Feature::Exon && f.number == 3) {
            // The position counts along the allele: with pos 10 it lies 10 past the start of exon
            // 3. The allele must list an exon 3 span, or no variant is added to match the edit
            // distance of 1 set below.
            m.variants.push_back(
                {f.start + pos, align::VarType::mismatch('a', 'g'), align::FeatureLabel{reference::Feature::Exon, 3}});
        }
    }
    m.nm = 1;
    HlaType t;
    t.name = name;
    t.length = allele.sequence.size();
    t.matches = MatchResult{std::vector<align::AlleleMatch>{m}};
    return t;
}

// The calls-table records of a genotype, built as the report builds them.
CallRecordsByLocus records_of(const SampleHlaGenotype& g, const reference::ReferenceDB* db) {
    CallRecordsByLocus out;
    const CallContext context{g.sample, "r", db, CallSource::Record};
    (void)pair_by_locus(g.hap1_calls, g.hap2_calls, [&](const HlaType* h1, const HlaType* h2) {
        // Either side of a pair may be null, where one haplotype has no call for the locus. Index
        // 0 is haplotype 1 and index 1 is haplotype 2, so i + 1 is the number to record and 1 - i
        // the partner, passed on even when null.
        const HlaType* members[2] = {h1, h2};
        for (int i = 0; i < 2; ++i) {
            if (!members[i]) continue;
            CallRecord r = call_record(*members[i], i + 1, members[1 - i], context);
            // The locus is read before the record is moved out, since push_back runs only once
            // out[r.locus] has been evaluated. Haplotype 1 goes in first, so it leads within a
            // pair.
            out[r.locus].push_back(std::move(r));
        }
        return Status{};
    });
    return out;
}

class ReportPageTest : public testing::Test {
protected:
    void SetUp() override {
        // Skipping here, or failing an assertion below, keeps the test body from running, so the
        // tests can use a1_, a2_ and db_ without checking them again.
        if (!ref_.error().empty()) GTEST_SKIP() << "carried tables unreadable: " << ref_.error();
        a1_ = ref_.pick("HLA-A", {"HLA-A*01:01:01:01"});
        a2_ = ref_.pick("HLA-A", {"HLA-A*02:01:01:01"});
        ASSERT_TRUE(a1_ && a2_);
        auto db = carried::load_carried_db();
        ASSERT_TRUE(db) << db.error().message;
        db_ = *db;
    }
    test::Reference ref_;
    std::optional<test::Allele> a1_, a2_;
    // Owns the database for the whole test. Call contexts and pages get only the raw pointer from
    // db_.get(), so this member must outlive them.
    std::shared_ptr<const reference::ReferenceDB> db_;
};

TEST_F(ReportPageTest, NamesFromInputAreEscapedAndEveryCallHasItsDetails) {
    std::vector<HlaType> calls{call(kHostile, *a1_, 10), call("rec\"2\"&<b>", *a2_, 20)};
    // Both calls are of HLA-A and unphased, so the first goes to haplotype 2 and the second to
    // haplotype 1, and they share one table row.
    const auto genotype = SampleHlaGenotype::from_vec_hla(kHostile, std::move(calls), false);
    ReportPage page{{"call-consensus", "loxtyper call-consensus -f '<x>.fa'", 1.5}, db_.get(), {}, {}};
    const std::string html =
        render_report_page(genotype, records_of(genotype, db_.get()), page, 10, "IPD-IMGT/HLA 3.31.0");

    // The raw text is searched before it is parsed, so attributes are covered as well as text. It
    // also means that the page can have no script element of its own.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    const HtmlPage parsed(html);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_TRUE(parsed.elements("script").empty());
    EXPECT_EQ(HtmlPage::text(parsed.elements("h1").at(0)), kHostile);
    EXPECT_EQ(HtmlPage::text(parsed.elements("title").at(0)), "loxtyper report: " + kHostile);
    // One row for the locus, each call linking to its card.
    const auto links = parsed.elements("a");
    ASSERT_EQ(links.size(), 2u);
    // Its G groups and confidence: an exon difference leaves the locus alone, low.
    const std::string row = HtmlPage::text(parsed.elements("tr", "data-locus", "HLA-A").at(0));
    EXPECT_NE(row.find("A*01:01:01G"), std::string::npos) << row;
    EXPECT_NE(row.find("A*02:01:01G"), std::string::npos) << row;
    EXPECT_EQ(parsed.elements("span", "class", "conf conf-low").size(), 4u);  // two rows, two cards
    EXPECT_NE(row.find("locus only"), std::string::npos) << row;
    std::vector<std::string> names;
    for (const auto* a : links) {
        // The link is a fragment, a # followed by an id. Dropping the first character leaves the
        // id that exactly one card must carry.
        const std::string target = HtmlPage::attr(a, "href").substr(1);
        const auto card = parsed.elements("article", "id", target);
        ASSERT_EQ(card.size(), 1u) << target;
        // names.size() is the number of links handled so far, so link 0 is read with h3 0 and link
        // 1 with h3 1. Another h3 ahead of the cards would shift them.
        names.push_back(HtmlPage::text(parsed.elements("h3").at(names.size())));
        EXPECT_NE(HtmlPage::text(card[0]).find("Exon_3"), std::string::npos);
        EXPECT_NE(HtmlPage::text(card[0]).find("Exon differences: Exon3:c."), std::string::npos);
    }
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{kHostile, "rec\"2\"&<b>"}));
    // Each call's allele drawn feature by feature, exon 3 not identical.
    const auto drawings = parsed.elements("svg");
    ASSERT_EQ(drawings.size(), 2u);
    EXPECT_EQ(parsed.elements("path").size(), 2u);  // one mark per difference
    EXPECT_NE(html.find("Exon_3: "), std::string::npos);
    // The run's account in the footer.
    const std::string footer = HtmlPage::text(parsed.elements("footer").at(0));
    EXPECT_NE(footer.find("loxtyper call-consensus -f '<x>.fa'"), std::string::npos);
    EXPECT_NE(footer.find("IPD-IMGT/HLA 3.31.0"), std::string::npos);
    EXPECT_NE(footer.find("1.5 s"), std::string::npos);
}

TEST_F(ReportPageTest, ReadLociGetOnePlotEachAndContigsAreDrawnWithTheirLoci) {
    std::vector<HlaType> calls{call("HLA-A_0", *a1_, 10), call("HLA-A_1", *a2_, 20)};
    calls[0].reads = std::vector<std::string>{"r1", "r2"};
    calls[1].reads = std::vector<std::string>{"r3"};
    auto genotype = SampleHlaGenotype::from_vec_hla("s", std::move(calls), false);
    // HLA-B has no call, only this reason, and must still show as a row with NoCall on both sides.
    genotype.uncalled["HLA-B"] = "no reads";
    const auto records = records_of(genotype, nullptr);
    // The map's 2 and 1 add up to the third count, 3, and the first count is what the section
    // prints as 40 found. Three points follow, each drawn as one circle.
    ReadLocusView a{"HLA-A",
                    {40, 30, 3, {{"HLA-B", 2}, {"nocall", 1}}},
                    {{0.1, 2.0, 0}, {0.2, 2.1, 0}, {-1.0, 0.5, 1}},
                    "",
                    "",
                    {{"HLA-A_0", {{2, 2}, {3, 1}}}, {"HLA-A_1", {{2, 1}, {3, 1}}}}};
    // No points, only a reason: the locus still gets its section but no plot, hence one plane for
    // two sections below.
    ReadLocusView b{"HLA-B", {0, 0, 0, {}}, {}, "", "no reads", {}};
    ReportPage page{{"call-reads", "loxtyper call-reads", 2.0}, nullptr, std::vector{a, b}, std::nullopt};
    const HtmlPage reads(render_report_page(genotype, records, page, 10, "r"));
    ASSERT_TRUE(reads.ok()) << reads.error();
    const auto sections = reads.elements("section", "class", "locus card");
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(HtmlPage::attr(sections[0], "data-locus"), "HLA-A");
    const auto plots = reads.elements("svg", "class", "plane");
    ASSERT_EQ(plots.size(), 1u);
    EXPECT_EQ(reads.elements("circle").size(), 3u);
    EXPECT_NE(HtmlPage::text(sections[0]).find("typed to HLA-B: 2"), std::string::npos);
    EXPECT_NE(HtmlPage::text(sections[0]).find("40 found"), std::string::npos);
    EXPECT_NE(HtmlPage::text(sections[1]).find("Not called: no reads"), std::string::npos);
    // The reads of a paralog show among the genotype's flags; the locus
    // without reads has its row, and each locus links to its reads.
    const auto a_row = reads.elements("tr", "data-locus", "HLA-A");
    ASSERT_EQ(a_row.size(), 1u);
    // Only the 2 reads typed to HLA-B are counted as paralogs. The 1 under nocall is not added, or
    // the flag would say 3.
    EXPECT_NE(HtmlPage::text(a_row[0]).find("2 reads of paralogs left out"), std::string::npos);
    const auto b_row = reads.elements("tr", "data-locus", "HLA-B");
    ASSERT_EQ(b_row.size(), 1u);
    // The text of neighbouring cells is joined with nothing between, so the two NoCall cells and
    // the reason run together.
    EXPECT_NE(HtmlPage::text(b_row[0]).find("NoCallNoCallnot called: no reads"), std::string::npos)
        << HtmlPage::text(b_row[0]);
    // at(0) throws when no link points there, so the lookup itself is the check. HLA-B is the
    // second view given, hence locus-2.
    EXPECT_EQ(HtmlPage::attr(reads.elements("a", "href", "#locus-2").at(0), "href"), "#locus-2");
    EXPECT_EQ(HtmlPage::attr(reads.elements("section", "id", "locus-2").at(0), "data-locus"), "HLA-B");

    // One contig has markup in its name and a locus from 100 to 3600. The other has no locus and
    // must be shown all the same, with its length.
    HaplotypeContigs h1{1,
                        "hap1.fa",
                        {{"ctg<1>", 100000, {{"HLA-A", "ctg<1>_100_3600", 100, 3600, true}}}, {"empty", 5000, {}}},
                        3,
                        {"chrUn_decoy", "x"}};
    ReportPage contigs{{"call-contigs", "c", 1.0}, nullptr, std::nullopt, std::vector{h1}};
    const HtmlPage drawn(render_report_page(genotype, records, contigs, 10, "r"));
    ASSERT_TRUE(drawn.ok()) << drawn.error();
    const std::string text = HtmlPage::text(drawn.elements("section", "id", "contigs").at(0));
    EXPECT_NE(text.find("ctg<1> (100000 bp)"), std::string::npos);
    EXPECT_NE(text.find("HLA-A \xE2\x86\x90"), std::string::npos);  // reverse strand
    EXPECT_NE(text.find("empty (5000 bp)"), std::string::npos);
    EXPECT_NE(text.find("3 other contigs"), std::string::npos);
    EXPECT_NE(text.find("chrUn_decoy"), std::string::npos);
}

// The page states each call as its record does (groups, confidence, ties),
// whatever judged them, and escapes what the records carry.
TEST_F(ReportPageTest, GenotypeShowsEachRecordsGroupConfidenceAndTies) {
    std::vector<HlaType> calls{call("rec1", *a1_, 10), call("rec2", *a2_, 20)};
    const auto genotype = SampleHlaGenotype::from_vec_hla("s", std::move(calls), false);
    auto records = records_of(genotype, db_.get());
    ASSERT_EQ(records["HLA-A"].size(), 2u);
    // Index 0 is the record of haplotype 1, which is rec2, the second call given. The reference
    // stays valid through the lookup below, as reading an existing key moves nothing in the map.
    CallRecord& tied = records["HLA-A"][0];
    tied.fields = 3;
    tied.tied = 3;
    tied.tied_share_g = false;
    tied.tied_expression = {"HLA-A*01:04N", "HLA-A*24:<b>Q"};
    tied.g_group = "A*01:01:01G<i>";
    // A call with an exon mismatch is judged low, as the first test shows. Other values here prove
    // that the page prints the record's confidence and does not judge the call again.
    tied.confidence = "medium";
    records["HLA-A"][1].confidence = "high";
    // The page gets no database, so the G group it shows has to come from the record.
    ReportPage page{{"call-consensus", "c", 1.0}, nullptr, std::nullopt, std::nullopt};
    const std::string html = render_report_page(genotype, records, page, 10, "r");
    const HtmlPage parsed(html);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // The page draws no i or b element itself, so one found here would have leaked out of a
    // record's group or tied allele.
    EXPECT_TRUE(parsed.elements("i").empty());
    EXPECT_TRUE(parsed.elements("b").empty());
    const std::string row = HtmlPage::text(parsed.elements("tr", "data-locus", "HLA-A").at(0));
    for (const char* text :
         {"A*01:01:01G<i>", "3 tied alleles of several G groups", "null allele among ties: HLA-A*01:04N",
          "low or questionable expression among ties: HLA-A*24:<b>Q"}) {
        EXPECT_NE(row.find(text), std::string::npos) << text << " in " << row;
    }
    EXPECT_EQ(parsed.elements("span", "class", "conf conf-medium").size(), 2u);  // row and card
    EXPECT_EQ(parsed.elements("span", "class", "conf conf-high").size(), 2u);
    EXPECT_TRUE(parsed.elements("span", "class", "conf conf-low").empty());
}

}  // namespace
}  // namespace loxtyper::typing
