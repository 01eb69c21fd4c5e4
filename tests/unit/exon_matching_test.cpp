// Exon scores, candidate selection and exon-level matches on hand-made
// tables (no minimap2, no IPD-IMGT/HLA data).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loxtyper/typing/exon_matching.hpp"

namespace loxtyper::typing {
namespace {

using ::testing::ElementsAre;

// An empty score means the exon did not align. It is kept apart from 0, which is an exon aligned
// without edits.
constexpr std::optional<std::int32_t> kNull = std::nullopt;

ExonScore es(std::string id, std::uint32_t exon, std::optional<std::int32_t> score) {
    return ExonScore{"HLA-A", exon, false, std::move(id), score};
}

// A genomic table holding every id given, as HLA-A*{id}.
reference::GenomicDB genomic(const std::vector<std::string>& ids) {
    // The four vectors grow in step, one entry per id, so row i of the table describes a single
    // allele. The sequence is the same short filler throughout, because candidate selection here
    // works from scores and ids alone.
    table::Table t;
    std::vector<std::string> id, locus, allele, seq;
    for (const auto& i : ids) {
        id.push_back(i);
        locus.push_back("HLA-A");
        allele.push_back("HLA-A*" + i);
        seq.push_back("ACGT");
    }
    t.columns.push_back({"ID", std::move(id), {}});
    t.columns.push_back({"Locus", std::move(locus), {}});
    t.columns.push_back({"Allele", std::move(allele), {}});
    t.columns.push_back({"Sequence", std::move(seq), {}});
    auto db = reference::GenomicDB::from_table(std::move(t));
    // The helper returns a plain database rather than a Result, so a failed build has to leave by
    // exception. GoogleTest reports that as a failure of the calling test.
    if (!db) throw std::runtime_error(db.error().message);
    return std::move(*db);
}

// Built on first use and then shared by the tests as a const reference. Ids outside 01 to 05, such
// as 99 below, therefore have no genomic record, and the filter cases rely on that.
const reference::GenomicDB& all_ids() {
    static const reference::GenomicDB db = genomic({"01", "02", "03", "04", "05"});
    return db;
}

// A failed result and a result without a candidate list both come back as an empty vector. The
// caller must check the result itself first if it has to tell them apart.
std::vector<std::string> candidate_ids(const Result<CdnaResult>& r) {
    std::vector<std::string> out;
    if (r && r->best) {
        for (const auto& c : *r->best) out.push_back(c.id);
    }
    return out;
}

// Block length is passed separately from the target span, so a case can give an aligned block that
// is shorter or longer than the exon. The distance to the query's ends follows from tstart, tend
// and tlen, since the exon is the one aligned to the sequence being typed.
align::AlignHit hit(std::int32_t nm, std::int32_t query_len, std::int32_t block_len, std::int32_t tstart,
                    std::int32_t tend, std::int32_t tlen) {
    align::AlignHit h;
    h.query_len = query_len;
    h.block_len = block_len;
    h.target_start = tstart;
    h.target_end = tend;
    h.target_len = tlen;
    // The alignment is optional and must be filled before nm is written through it, as writing
    // through an empty optional is undefined.
    h.alignment = align::Alignment{};
    h.alignment->nm = nm;
    return h;
}

// Away from the ends of the target, the score is nm plus the difference between exon length and
// block length: 2 + (90 - 80) = 12, and for the insertion 3 + (95 - 90) = 8. Less than 3 bases
// from either end only nm counts, so the same hit scores 2. In the boundary case both margins are
// exactly 3 (start 3, and 86 - 83), which still takes the full formula.
TEST(ExonScore, InsideHitsPayForUnalignedBasesEdgeHitsDoNot) {
    struct Case {
        const char* what;
        std::vector<align::AlignHit> hits;
        std::optional<std::int32_t> score;
    };
    // A perfect hit apart from the missing alignment, so the empty score expected for it can have
    // no other cause.
    align::AlignHit no_aln = hit(0, 90, 90, 100, 190, 1000);
    no_aln.alignment.reset();
    const std::vector<Case> cases{
        {"2 mismatches, 80 of 90 bases, inside", {hit(2, 90, 80, 100, 180, 1000)}, 12},
        {"same hit 1 base from the query start", {hit(2, 90, 80, 1, 81, 1000)}, 2},
        {"same hit 1 base from the query end", {hit(2, 90, 80, 919, 999, 1000)}, 2},
        {"exactly 3 bases from both ends counts as inside", {hit(2, 90, 80, 3, 83, 86)}, 12},
        {"block longer than the exon (insertion)", {hit(3, 90, 95, 100, 195, 1000)}, 8},
        {"only the first hit counts", {hit(0, 90, 90, 100, 190, 1000), hit(9, 90, 10, 500, 510, 1000)}, 0},
        {"no hit", {}, kNull},
        {"no base-level alignment", {no_aln}, kNull},
        {"empty exon", {hit(0, 0, 0, 100, 100, 1000)}, kNull},
    };
    for (const Case& c : cases) EXPECT_EQ(exon_score(c.hits), c.score) << c.what;
}

// Scores run parallel to the exon sequences, and each sequence's score is copied to every allele
// id that shares it. Here e3 with score 1 gives a row to both 01 and 02. The partial flag and an
// empty score are carried over unchanged, so an unaligned exon keeps its row.
TEST(ExonScore, ExplodedRowsSortByIdThenExon) {
    const reference::ExonSequence e3{"CCC", "HLA-A", 3, false, {"02", "01"}};
    const reference::ExonSequence e2{"GGG", "HLA-A", 2, true, {"02"}};
    const reference::ExonSequence e2b{"GGA", "HLA-A", 2, false, {"01"}};
    const std::vector<const reference::ExonSequence*> rows{&e3, &e2, &e2b};
    const std::vector<std::optional<std::int32_t>> scores{1, kNull, 4};
    EXPECT_THAT(explode_exon_scores(rows, scores),
                ElementsAre(es("01", 2, 4), es("01", 3, 1), ExonScore{"HLA-A", 2, true, "02", kNull}, es("02", 3, 1)));
}

// An allele with no aligned exon must not pass as a perfect total of 0. That is why 01 is absent
// from the result while 02 wins with 1 + 3 = 4.
TEST(CdnaMatches, LowestTotalOverAllelesWithAnAlignedExon) {
    // 01: nothing aligned; 02: total 4; 03: total 6 (exon 3 missing adds nothing).
    const std::vector<ExonScore> rows{es("01", 2, kNull), es("01", 3, kNull), es("02", 2, 1),
                                      es("02", 3, 3),     es("03", 2, 6),     es("03", 3, kNull)};
    auto r = get_cdna_matches(rows, {.all_lengths = true, .require_exon2 = false}, all_ids());
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->best->size(), 1U);
    const CdnaCandidate& c = r->best->front();
    EXPECT_EQ(c, (CdnaCandidate{"02", false, 4, 2, {2, 3}, "HLA-A", "HLA-A*02"}));
    EXPECT_EQ(r->exon_scores, rows);  // the whole table, unfiltered

    // 03 alone: its sum covers the aligned exon only.
    auto only3 = get_cdna_matches({es("03", 2, 6), es("03", 3, kNull)}, {.all_lengths = true, .require_exon2 = false},
                                  all_ids());
    ASSERT_TRUE(only3);
    EXPECT_EQ(only3->best->front().sum_score, 6);
    // The count takes in exon 3, which did not align: it counts the exons listed for the allele,
    // while the sum covers only the scored ones.
    EXPECT_EQ(only3->best->front().exon_count, 2U);
}

// Each case runs the whole selection. Two groups are candidates: alleles with the lowest sum, and
// alleles with the lowest sum among those with the most aligned exons. The exon 2 requirement and
// the genomic lookup only remove alleles from these groups; nothing moves up to fill a gap.
TEST(CdnaMatches, CandidateFilters) {
    struct Case {
        const char* what;
        std::vector<ExonScore> rows;
        bool all_lengths;
        bool require_exon2;
        std::vector<std::string> expected;  // empty: "No exons align"
    };
    // Both alleles sum to 0, so in the two cases that use this table only the length filter can
    // separate them.
    std::vector<ExonScore> full;  // 01 lists exons 1-7, 02 exons 2-3, all perfect
    for (std::uint32_t e = 1; e <= 7; ++e) full.push_back(es("01", e, 0));
    full.insert(full.end(), {es("02", 2, 0), es("02", 3, 0)});

    // In the case where 02 joins 01, 01 sums to 0 over two aligned exons, while 02 and 03 sum to 2
    // and 3 over three; 01 has the lowest sum and 02 the lowest among the best covered. In the
    // case with only unknown alleles, 99 holds the minimum of 0 and drops out for want of a
    // record, and 01 with its sum of 1 does not replace it.
    const std::vector<Case> cases{
        {"ties all kept, by ID", {es("02", 2, 1), es("01", 2, 1), es("03", 2, 2)}, true, false, {"01", "02"}},
        {"all lengths keeps short alleles", full, true, false, {"01", "02"}},
        {"full length drops short alleles", full, false, false, {"01"}},
        {"exon 2 missing is dropped with require_exon2",
         {es("01", 2, kNull), es("01", 3, 0), es("02", 3, 0), es("03", 2, 0), es("03", 3, 0)},
         true,
         true,
         {"02", "03"}},
        {"exon 2 missing stays without require_exon2",
         {es("01", 2, kNull), es("01", 3, 0), es("02", 3, 0)},
         true,
         false,
         {"01", "02"}},
        {"require_exon2 applies after the minimum",
         {es("01", 2, kNull), es("01", 3, 1), es("01", 4, 0), es("02", 2, 0), es("02", 3, 3), es("02", 4, kNull)},
         true,
         true,
         {}},
        // 01's exon 1 is too divergent to align and adds nothing to its sum;
        // 02 aligns everywhere with 2 edits and must reach genomic ranking.
        // 03 aligns everywhere too, but with more edits than 02.
        {"lowest sum among the alleles with the most aligned exons joins",
         {es("01", 1, kNull), es("01", 2, 0), es("01", 3, 0), es("02", 1, 2), es("02", 2, 0), es("02", 3, 0),
          es("03", 1, 3), es("03", 2, 0), es("03", 3, 0)},
         true,
         false,
         {"01", "02"}},
        {"candidates come by sum",
         {es("01", 1, 1), es("01", 2, 0), es("01", 3, 1), es("02", 1, kNull), es("02", 2, 0), es("02", 3, 0)},
         true,
         false,
         {"02", "01"}},
        // 03 has the most aligned exons and sets their lowest sum, then fails
        // the exon-2 requirement; 02, with more edits, does not take its place.
        {"the exon-2 requirement applies after both minima",
         {es("01", 1, kNull), es("01", 2, 0), es("01", 3, 0), es("02", 1, 0), es("02", 2, 9), es("02", 3, 0),
          es("03", 2, kNull), es("03", 3, 0), es("03", 4, 0), es("03", 5, 0)},
         true,
         true,
         {"01"}},
        {"every exon unaligned", {es("01", 2, kNull), es("02", 2, kNull)}, true, false, {}},
        {"empty table", {}, true, false, {}},
        {"alleles without a genomic record drop out", {es("99", 2, 0), es("01", 2, 0)}, true, false, {"01"}},
        {"only unknown alleles", {es("99", 2, 0), es("01", 2, 1)}, true, false, {}},
        {"unsorted input is grouped per allele",
         {es("02", 2, 0), es("01", 2, 0), es("02", 3, 1), es("01", 3, 0)},
         true,
         false,
         {"01"}},
    };
    for (const Case& c : cases) {
        auto r = get_cdna_matches(c.rows, {.all_lengths = c.all_lengths, .require_exon2 = c.require_exon2}, all_ids());
        // Losing every candidate is reported as an error, not as a success with an empty list. The
        // ASSERT checks come first because neither the message nor the candidates may be read from
        // a result in the other state.
        if (c.expected.empty()) {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error().message, "No exons align") << c.what;
        } else {
            ASSERT_TRUE(r) << c.what << ": " << r.error().message;
            EXPECT_EQ(candidate_ids(r), c.expected) << c.what;
        }
    }
}

TEST(CdnaMatches, ExonLevelMatches) {
    // 01: exon 2 perfect, exon 3 two edits, exon 4 unaligned; 02: exon 3 two
    // edits only (covers fewer exons, so ranks after 01); 03: all unaligned.
    CdnaResult cdna;
    // The candidates below are listed out of rank order on purpose, so the order of the matches
    // has to come from sorting. Both 01 and 02 have 2 edits, and 01 goes first because it covers
    // two exons against one.
    cdna.exon_scores = {es("01", 2, 0), es("01", 3, 2), es("01", 4, kNull), es("02", 3, 2), es("03", 2, kNull)};
    cdna.best = std::vector<CdnaCandidate>{{"02", false, 2, 1, {3}, "HLA-A", "HLA-A*02:01"},
                                           {"03", false, 0, 1, {2}, "HLA-A", "HLA-A*03:01"},
                                           {"01", false, 2, 3, {2, 3, 4}, "HLA-A", "HLA-A*01:01"}};
    auto matches = to_allelematch(cdna);
    ASSERT_TRUE(matches);
    ASSERT_EQ(matches->size(), 2U);  // 03 has no covered exon
    const align::AlleleMatch& m = matches->front();
    EXPECT_EQ(m.allele_id, "01");
    EXPECT_EQ(m.star_name.to_string(), "HLA-A*01:01");
    // Length is counted in covered exons, not bases: exons 2 and 3 give 2. The edit count is the
    // sum of their scores, 0 + 2.
    EXPECT_EQ(m.length, 2);
    EXPECT_EQ(m.nm, 2);
    EXPECT_THAT(m.covered_feat, ElementsAre(align::FeatureLabel{reference::Feature::Exon, 2},
                                            align::FeatureLabel{reference::Feature::Exon, 3}));
    EXPECT_THAT(m.uncov_feat, ElementsAre(align::FeatureLabel{reference::Feature::Exon, 4}));
    // An exon with edits becomes one generic variant that holds the number of edits, with the exon
    // number as its position. Exon 2 has score 0 and adds none.
    EXPECT_THAT(m.variants, ElementsAre(align::Variant{3, align::VarType::generic(2),
                                                       align::FeatureLabel{reference::Feature::Exon, 3}}));
    // The bounds are the first and last covered exons, again as exon numbers. Exon 4 is listed but
    // unaligned, so it does not move the end past 3.
    EXPECT_EQ(m.tstart, (align::MatchBound{2, align::FeatureLabel{reference::Feature::Exon, 2}}));
    EXPECT_EQ(m.tend, (align::MatchBound{3, align::FeatureLabel{reference::Feature::Exon, 3}}));
    EXPECT_FALSE(m.err_rate);
    EXPECT_EQ((*matches)[1].allele_id, "02");

    // One candidate alone.
    auto one = to_allelematch(cdna, "02");
    // Naming an id must give the same match as that allele's entry in the full list.
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, (*matches)[1]);
    // Two different reasons for having no match: 03 is a candidate without a covered exon, and 77
    // is not a candidate at all.
    EXPECT_FALSE(to_allelematch(cdna, "03"));
    EXPECT_FALSE(to_allelematch(cdna, "77"));

    // The exon scores are still there, but without a candidate list there is nothing to build
    // matches from.
    cdna.best.reset();
    EXPECT_FALSE(to_allelematch(cdna));
}

}  // namespace
}  // namespace loxtyper::typing
