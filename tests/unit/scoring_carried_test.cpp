// Scoring real alignments on a carried allele: the query is HLA00001
// (HLA-A*01:01:01:01) with planted edits, built at test time from the carried
// tables, aligned with the genomic aligner and scored.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "loxtyper/align/aligners.hpp"
#include "loxtyper/align/scoring.hpp"
#include "loxtyper/carried/tables.hpp"
#include "loxtyper/reference/database.hpp"

namespace loxtyper::reference {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr std::string_view kId = "HLA00001";
constexpr std::string_view kName = "HLA-A*01:01:01:01";

// Never returns its input: A becomes C and anything else becomes A, so a base replaced with the
// result is a real mismatch.
char other_base(char c) { return c == 'A' ? 'C' : 'A'; }

// Loads the database once for the suite, then gives each test its own copy of the allele's
// sequence and feature spans. Tests edit a copy of seq_, pass it to score() and compare the match
// with positions taken from spans_. Span coordinates are 1-based with stop included, while string
// indexes are 0-based, hence the many +1 and -1 below.
class CarriedAllele : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto db = carried::load_carried_db();
        // A failed load leaves db_ null, which SetUp checks before any test body runs.
        ASSERT_TRUE(db.ok()) << db.error().message;
        db_ = *db;
    }
    static void TearDownTestSuite() { db_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(db_);
        const GenomicRecord* rec = db_->genomic.find(kId);
        ASSERT_NE(rec, nullptr);
        // The expected star_match results are fields of this name, so a record under the same id
        // with another name must stop the test here.
        ASSERT_EQ(rec->allele, kName);
        seq_ = rec->sequence;
        const auto spans = db_->exons.features(kId);
        spans_.assign(spans.begin(), spans.end());
        ASSERT_FALSE(spans_.empty());
    }

    // The reference points into spans_, so it holds only while that vector is left unchanged.
    const FeatureSpan& span(Feature kind, std::uint32_t number) const {
        auto it = std::find_if(spans_.begin(), spans_.end(),
                               [&](const FeatureSpan& s) { return s.feature == kind && s.number == number; });
        EXPECT_NE(it, spans_.end()) << feature_name(kind) << " " << number;
        return *it;
    }

    // Labels come out in the order of spans_, which matters because the callers compare them
    // element by element. The parameter is a plain function pointer, so only lambdas without
    // captures fit.
    std::vector<align::FeatureLabel> labels_where(bool (*keep)(const FeatureSpan&)) const {
        std::vector<align::FeatureLabel> out;
        for (const auto& s : spans_) {
            if (keep(s)) out.emplace_back(s.feature, static_cast<std::int32_t>(s.number));
        }
        return out;
    }

    // The unedited allele is the target and the argument is the query. Positions in the result
    // therefore count along the allele, and bases erased from the query show up as a deletion.
    std::optional<align::AlleleMatch> score(const std::string& query) const {
        const align::SeqAligner g = align::get_g_aligner(seq_, 1).value();
        auto hits = g.map(query, true);
        EXPECT_TRUE(hits.ok());
        return align::score_allele_alignment(kId, kName, *hits, spans_);
    }

    int count(Feature kind) const {
        return static_cast<int>(
            std::count_if(spans_.begin(), spans_.end(), [&](const FeatureSpan& s) { return s.feature == kind; }));
    }

    static std::shared_ptr<const ReferenceDB> db_;
    std::string seq_;
    std::vector<FeatureSpan> spans_;
};
std::shared_ptr<const ReferenceDB> CarriedAllele::db_;

// 0-based index near the middle of a feature where deleting two bases cannot
// slide left or right, so the aligner has one place to put the gap.
std::size_t unambiguous_deletion(const std::string& s, const FeatureSpan& f) {
    // Stopping at i + 3 < f.stop keeps s[i + 2], the last base looked at, inside the feature.
    for (std::size_t i = (f.start + f.stop) / 2; i + 3 < f.stop; ++i) {
        // Deleting the pair one base to the left gives the same string when s[i - 1] == s[i + 1],
        // and one to the right when s[i] == s[i + 2]. In ACAG, for example, removing CA or AC
        // leaves AG either way.
        if (s[i - 1] != s[i + 1] && s[i] != s[i + 2]) return i;
    }
    ADD_FAILURE() << "no unambiguous deletion site";
    return 0;
}

// 0-based index j such that inserting `base` after s[j] is unambiguous.
std::size_t unambiguous_insertion(const std::string& s, std::size_t from, char& base) {
    // No end test is needed: s[j] and s[j + 1] rule out at most two of the four bases, so the
    // first j already yields one.
    for (std::size_t j = from;; ++j) {
        for (char b : {'A', 'C', 'G', 'T'}) {
            if (b != s[j] && b != s[j + 1]) {
                base = b;
                return j;
            }
        }
    }
}

TEST_F(CarriedAllele, PlantedEditsLandInTheirFeatures) {
    const FeatureSpan& exon3 = span(Feature::Exon, 3);
    const FeatureSpan& intron2 = span(Feature::Intron, 2);
    const FeatureSpan& utr3 = span(Feature::UTR, 3);
    // Leaves at least 80 bases of the UTR after the insertion planted below, so that it lies well
    // away from the feature's end.
    ASSERT_GT(utr3.stop - utr3.start, 120u);

    // The midpoint of 1-based coordinates, less one for the string index: a span of 101 to 200
    // gives 150 - 1 = 149.
    const std::size_t sub = (exon3.start + exon3.stop) / 2 - 1;  // 0-based
    const std::size_t del = unambiguous_deletion(seq_, intron2);
    char ins_base = 'A';
    const std::size_t ins = unambiguous_insertion(seq_, utr3.start + 40, ins_base);  // insert after seq_[ins]

    ASSERT_LT(del + 2, sub);  // intron 2 lies before exon 3
    std::string query = seq_;
    // Edit from the back so that the earlier indexes still hold.
    query.insert(ins + 1, 1, ins_base);
    // The insertion behind this point has not moved it, and the deletion in front of it is still
    // to come, so sub means the same base in query and seq_.
    query[sub] = other_base(seq_[sub]);
    query.erase(del, 2);

    // Setting bit 0x20 turns an ASCII capital into its small letter; the variants are expected to
    // carry bases in lower case.
    auto lower = [](char c) { return static_cast<char>(c | 0x20); };
    const auto m = score(query);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->allele_id, kId);
    EXPECT_EQ(m->length, static_cast<std::int32_t>(seq_.size()));
    // Variants are expected in allele order with 1-based positions. The insertion is placed at the
    // base it follows, so ins + 1 is the 1-based position of seq_[ins].
    EXPECT_THAT(
        m->variants,
        ElementsAre(align::Variant{del + 1, align::VarType::deletion({lower(seq_[del]), lower(seq_[del + 1])}),
                                   align::FeatureLabel{Feature::Intron, 2}},
                    align::Variant{sub + 1, align::VarType::mismatch(lower(seq_[sub]), lower(other_base(seq_[sub]))),
                                   align::FeatureLabel{Feature::Exon, 3}},
                    align::Variant{ins + 1, align::VarType::insertion(std::string(1, lower(ins_base))),
                                   align::FeatureLabel{Feature::UTR, 3}}));
    EXPECT_EQ(m->tstart, (align::MatchBound{0, std::nullopt}));
    EXPECT_EQ(m->tend, (align::MatchBound{static_cast<std::int32_t>(seq_.size()), std::nullopt}));
    EXPECT_THAT(m->covered_feat, ElementsAreArray(labels_where([](const FeatureSpan&) { return true; })));
    EXPECT_TRUE(m->uncov_feat.empty());
    // Two deleted bases, one substituted and one inserted: 2 + 1 + 1 = 4. The exon holds one of
    // them and the non-coding features the other three.
    EXPECT_EQ(m->nm, 4);
    EXPECT_EQ(align::exon_diffs(*m), 1);
    EXPECT_EQ(align::n_ex_cov(*m), count(Feature::Exon));
    // Only introns enter this count: intron 2 costs one, while the insertion in the UTR costs
    // nothing.
    EXPECT_EQ(align::n_noncode_perfect(*m), count(Feature::Intron) - 1);
    EXPECT_EQ(align::noncode_editdist(*m), 3u);
    // A difference in an exon leaves just the gene name, whichever flag is passed.
    EXPECT_EQ(align::star_match(*m, true), "HLA-A");
    EXPECT_EQ(align::star_match(*m, false), "HLA-A");
}

TEST_F(CarriedAllele, NameResolutionFollowsTheDifferences) {
    const auto exact = score(seq_);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->nm, 0);
    EXPECT_TRUE(exact->variants.empty());
    EXPECT_EQ(align::n_noncode_perfect(*exact), count(Feature::Intron));
    // The flag matters only for a match without differences: true gives all four fields, false
    // stops at three.
    EXPECT_EQ(align::star_match(*exact, true), "01:01:01:01");
    EXPECT_EQ(align::star_match(*exact, false), "01:01:01");

    // A non-coding difference only: three fields whatever the flag.
    std::string query = seq_;
    const std::size_t del = unambiguous_deletion(seq_, span(Feature::Intron, 2));
    query.erase(del, 2);
    const auto intronic = score(query);
    ASSERT_TRUE(intronic);
    EXPECT_EQ(intronic->nm, 2);
    EXPECT_EQ(align::exon_diffs(*intronic), 0);
    EXPECT_EQ(align::star_match(*intronic, true), "01:01:01");
    EXPECT_EQ(align::star_match(*intronic, false), "01:01:01");

    // The exact match outranks it.
    EXPECT_LT(compare(*exact, *intronic), 0);
}

TEST_F(CarriedAllele, TruncatedQueryCoversOnlyItsFeatures) {
    const FeatureSpan& exon2 = span(Feature::Exon, 2);
    const FeatureSpan& exon4 = span(Feature::Exon, 4);
    // From the first base of exon 2 to the last of exon 4. With spans starting at 101 and stopping
    // at 500, this is substr(100, 400).
    const auto m = score(seq_.substr(exon2.start - 1, exon4.stop - exon2.start + 1));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->tstart.first, static_cast<std::int32_t>(exon2.start - 1));
    // The end bound is 0-based and exclusive, so it equals the 1-based stop of the last covered
    // feature.
    EXPECT_EQ(m->tend.first, static_cast<std::int32_t>(exon4.stop));
    // Both ends lie on feature boundaries, so neither is strictly inside one.
    EXPECT_EQ(m->tstart.second, std::nullopt);
    EXPECT_EQ(m->tend.second, std::nullopt);
    const std::vector<align::FeatureLabel> covered = {
        {Feature::Exon, 2}, {Feature::Intron, 2}, {Feature::Exon, 3}, {Feature::Intron, 3}, {Feature::Exon, 4}};
    EXPECT_EQ(m->covered_feat, covered);
    std::vector<align::FeatureLabel> uncovered;
    // Whatever is not in the covered list must be reported as uncovered, in the order of spans_.
    for (const auto& s : spans_) {
        const align::FeatureLabel l{s.feature, static_cast<std::int32_t>(s.number)};
        if (std::find(covered.begin(), covered.end(), l) == covered.end()) uncovered.push_back(l);
    }
    EXPECT_EQ(m->uncov_feat, uncovered);
    EXPECT_EQ(align::n_ex_cov(*m), 3);
    EXPECT_EQ(align::n_noncode_perfect(*m), 2);

    // Cut inside exons 2 and 4: the bounds name them.
    const auto inner = score(seq_.substr(exon2.start + 19, exon4.stop - exon2.start - 40));
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->tstart,
              (align::MatchBound{static_cast<std::int32_t>(exon2.start + 19), align::FeatureLabel{Feature::Exon, 2}}));
    EXPECT_EQ(inner->tend.second, (align::FeatureLabel{Feature::Exon, 4}));
    EXPECT_EQ(inner->covered_feat, covered);
}

}  // namespace
}  // namespace loxtyper::reference
