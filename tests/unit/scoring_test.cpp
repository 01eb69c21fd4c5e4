// Differences from cs strings, their inversion, and the scoring, ordering and
// serialisation of allele matches, on hand-made alignments.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "loxtyper/align/scoring.hpp"

namespace loxtyper::align {
namespace {

using ::testing::ElementsAre;

FeatureLabel exon(int n) { return {reference::Feature::Exon, n}; }
FeatureLabel intron(int n) { return {reference::Feature::Intron, n}; }
// Unlike exons and introns, which are counted from 1, a UTR carries the number 5 or 3 for the end
// of the allele it lies on, so utr(5) prints as UTR_5 or U5.
FeatureLabel utr(int n) { return {reference::Feature::UTR, n}; }

// Leaving out the feature gives a variant as parse_cs_tag returns it. Features come later, from
// invert or score_allele_alignment, and equality includes them, so a missing label makes a
// comparison fail.
Variant var(std::uint64_t pos, VarType kind, std::optional<FeatureLabel> feature = std::nullopt) {
    return Variant{pos, std::move(kind), feature};
}

// ---- parse_cs_tag ------------------------------------------------------------

struct CsCase {
    // Becomes the suffix of the generated test's name, so it must be unique in the suite and hold
    // only characters GoogleTest accepts there.
    std::string name;
    std::string cs;
    // Zero-based, while the positions in `expected` are one-based: with a start of 1000, ":120*ag"
    // covers bases 1001 to 1120 and puts the mismatch at 1121.
    std::uint64_t target_start;
    std::vector<Variant> expected;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const CsCase& c, std::ostream* os) { *os << '"' << c.cs << "\" from " << c.target_start; }

class ParseCsTag : public ::testing::TestWithParam<CsCase> {};

TEST_P(ParseCsTag, FindsTheOperationsAndPositions) {
    const CsCase& c = GetParam();
    EXPECT_EQ(parse_cs_tag(c.cs, c.target_start), c.expected) << c.cs;
}

// Positions follow the target, so what an operation adds to them depends on its kind. With start
// 9, ":3~gt120ag:5*ca" puts the intron at 10 + 3 = 13 and the mismatch at 13 + 120 + 5 = 138. In
// "*ag*ct-a+c" from 99 the deletion at 102 moves on to 103, and the insertion is then recorded at
// 103 - 1 = 102, the base before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCsTag,
    ::testing::Values(CsCase{"mismatch_after_long_run", ":120*ag:30", 1000, {var(1121, VarType::mismatch('a', 'g'))}},
                      CsCase{"insertion_keeps_position",
                             ":10+tt:5*ag",
                             0,
                             {var(10, VarType::insertion("tt")), var(16, VarType::mismatch('a', 'g'))}},
                      CsCase{"deletion_moves_position",
                             ":10-ac:5*ag",
                             0,
                             {var(11, VarType::deletion("ac")), var(18, VarType::mismatch('a', 'g'))}},
                      CsCase{"identical_only", ":3000", 0, {}}, CsCase{"empty", "", 7, {}},
                      CsCase{"insertion_before_first_base", "+gg:4", 0, {var(0, VarType::insertion("gg"))}},
                      CsCase{"intron_moves_by_its_length",
                             ":3~gt120ag:5*ca",
                             9,
                             {var(13, VarType::intron("gt", 120, "ag")), var(138, VarType::mismatch('c', 'a'))}},
                      // Upper-case (and long-form) operations are not operations: no variant,
                      // no movement of the position.
                      CsCase{"upper_case_ignored", ":10*AG:5*ag", 0, {var(16, VarType::mismatch('a', 'g'))}},
                      CsCase{"long_form_ignored", "=ACGT:5*ag-AC", 0, {var(6, VarType::mismatch('a', 'g'))}},
                      CsCase{"text_between_ignored", ":5xyz*ac", 0, {var(6, VarType::mismatch('a', 'c'))}},
                      // A mismatch needs two lower-case bases; after a failed start the scan
                      // resumes one character later, as a regex search does.
                      CsCase{"short_mismatch_skipped", "*a:3*gt", 0, {var(4, VarType::mismatch('g', 't'))}},
                      CsCase{"mismatch_of_non_bases_skipped", "*xy:2", 0, {}},
                      // An intron needs 2 bases, digits and 2 bases.
                      CsCase{"incomplete_intron_skipped", "~gt12a:4*ca", 0, {var(5, VarType::mismatch('c', 'a'))}},
                      CsCase{"intron_without_length_skipped", "~gtag:4*ca", 0, {var(5, VarType::mismatch('c', 'a'))}},
                      CsCase{"bare_signs_skipped",
                             "+:2-acgtn:1*tc",
                             0,
                             {var(3, VarType::deletion("acgtn")), var(9, VarType::mismatch('t', 'c'))}},
                      // Runs of bases stop at the first character outside [acgtn].
                      CsCase{"run_stops_at_upper_case",
                             "+acGT:2*ag",
                             0,
                             {var(0, VarType::insertion("ac")), var(3, VarType::mismatch('a', 'g'))}},
                      CsCase{"adjacent_operations",
                             "*ag*ct-a+c",
                             99,
                             {var(100, VarType::mismatch('a', 'g')), var(101, VarType::mismatch('c', 't')),
                              var(102, VarType::deletion("a")), var(102, VarType::insertion("c"))}},
                      CsCase{"colon_without_digits_skipped", ":*ag:", 0, {var(1, VarType::mismatch('a', 'g'))}}),
    [](const ::testing::TestParamInfo<CsCase>& info) { return info.param.name; });

// The documented definition of the operations, as a regex: the scanner must
// find the same leftmost, non-overlapping matches on any text.
std::vector<Variant> parse_with_regex(const std::string& cs, std::uint64_t target_start) {
    // The alternatives start with different characters, so the first character of a match is
    // enough to tell which one matched. The runs are greedy and end at the first character outside
    // their class.
    static const std::regex ops("(:[0-9]+)|(\\*[acgtn]{2})|(\\+[acgtn]+)|(-[acgtn]+)|(~[acgtn]{2}[0-9]+[acgtn]{2})");
    std::vector<Variant> out;
    // `pos` is the one-based position of the next target base not yet consumed, hence the one
    // added to the zero-based start.
    std::uint64_t pos = target_start + 1;
    for (auto it = std::sregex_iterator(cs.begin(), cs.end(), ops); it != std::sregex_iterator(); ++it) {
        const std::string m = it->str();
        const std::string value = m.substr(1);
        switch (m[0]) {
            case ':': pos += std::stoul(value); break;
            // A mismatch consumes one target base, so the variant takes the current position and
            // the counter then moves on by one. The first letter is the target base and the second
            // the query base.
            case '*': out.push_back(var(pos++, VarType::mismatch(value[0], value[1]))); break;
            case '-':
                out.push_back(var(pos, VarType::deletion(value)));
                // Deleted bases exist in the target, so the position passes over them: after
                // ":10-ac" from 0 the deletion sits at 11 and the next base is 13.
                pos += value.size();
                break;
            // Inserted bases are absent from the target, so the variant is tied to the last base
            // consumed and `pos` stays where it is. An insertion before the first base from start
            // 0 therefore gets position 0.
            case '+': out.push_back(var(pos - 1, VarType::insertion(value))); break;
            case '~': {
                // Two bases stand on each side of the digits, so the number is the value without
                // four characters: "gt120ag" has seven, and three from offset 2 give "120".
                const auto len = static_cast<std::uint32_t>(std::stoul(value.substr(2, value.size() - 4)));
                out.push_back(var(pos, VarType::intron(value.substr(0, 2), len, value.substr(value.size() - 2))));
                pos += len;
                break;
            }
        }
    }
    return out;
}

TEST(ParseCsTagAgainstRegex, SameMatchesOnRandomText) {
    // Dense in operation characters, bases of both cases, digits and noise.
    const std::string alphabet = ":*+-~=acgtnACGTN0123456789x";
    // A fixed seed gives the same texts on each run, so a failure can be repeated. The failing
    // text is printed by the assertion as well.
    std::mt19937 rng(2024);
    int with_variants = 0;
    for (int round = 0; round < 20000; ++round) {
        // Lengths run from 1 to 24. Texts this short often break off in the middle of an
        // operation, which tests how the scanner recovers from a partial match.
        std::string cs(1 + rng() % 24, ' ');
        for (char& c : cs) c = alphabet[rng() % alphabet.size()];
        const std::uint64_t start = rng() % 5000;
        const auto expected = parse_with_regex(cs, start);
        ASSERT_EQ(parse_cs_tag(cs, start), expected) << cs;
        with_variants += expected.empty() ? 0 : 1;
    }
    EXPECT_GT(with_variants, 2000);  // the texts do exercise the operations
}

TEST(VarType, SizesKindNamesAndCodes) {
    // The size is one for a mismatch, the number of bases for a deletion or insertion, and the
    // stored number for the other three kinds, whatever their flanking bases are.
    EXPECT_EQ(size(VarType::mismatch('a', 'c')), 1u);
    EXPECT_EQ(size(VarType::deletion("acg")), 3u);
    EXPECT_EQ(size(VarType::insertion("t")), 1u);
    EXPECT_EQ(size(VarType::intron("gt", 97, "ag")), 97u);
    EXPECT_EQ(size(VarType::refcall(12)), 12u);
    EXPECT_EQ(size(VarType::generic(4)), 4u);
    const std::vector<std::string_view> names = {"Mismatch", "Deletion", "Insertion", "Intron", "Refcall", "Generic"};
    // The index into `names` doubles as the numeric code, so this pins the order of the VarKind
    // enumerators as well as their spelling. Reordering them changes the codes and fails here.
    for (std::uint8_t code = 0; code < names.size(); ++code) {
        const auto kind = static_cast<VarKind>(code);
        EXPECT_EQ(kind_name(kind), names[code]);
        EXPECT_EQ(kind_code(kind), code);
    }
    const VarType in = VarType::intron("gt", 97, "ag");
    EXPECT_EQ(in.s1(), "gt");
    EXPECT_EQ(in.s2(), "ag");
}

// ---- invert --------------------------------------------------------------------

TEST(Invert, RewritesOneAlignmentFromTheQuerySide) {
    // Query = 10 bases, (ac missing), 5 bases, mismatch, extra t, 3 bases, mismatch.
    std::vector<Variant> vars = parse_cs_tag(":10-ac:5*ag+t:3*ct", 0);
    ASSERT_EQ(vars.size(), 4u);
    // `q` adds up the inserted bases passed so far and `t` the deleted ones. A target position
    // becomes a query position by adding q and subtracting t, so both have to start at zero for a
    // new alignment.
    std::uint64_t q = 0;
    std::uint64_t t = 0;
    // The variants must be inverted in alignment order, because each call reads the offsets left
    // by the earlier ones and updates them for the next.
    for (auto& v : vars) ASSERT_TRUE(invert(v, q, t, 3).ok());
    const auto e3 = exon(3);
    // A deletion turns into an insertion tied to the query base before it, so 11 becomes 10 and t
    // grows to 2. The mismatch moves from 18 to 18 - 2 = 16 with its bases swapped. The insertion
    // at 18 becomes a deletion of the following query base, 18 - 2 + 1 = 17, and q grows to 1. The
    // last mismatch is at 22 + 1 - 2 = 21.
    EXPECT_THAT(vars, ElementsAre(var(10, VarType::insertion("ac"), e3), var(16, VarType::mismatch('g', 'a'), e3),
                                  var(17, VarType::deletion("t"), e3), var(21, VarType::mismatch('t', 'c'), e3)));
    EXPECT_EQ(q, 1u);
    EXPECT_EQ(t, 2u);
}

// Offsets that are not zero on entry take part in the result: 50 + 30 - 5 = 75. A mismatch has the
// same length on both sides, so it leaves both offsets as they were.
TEST(Invert, StartsFromCarriedOffsets) {
    Variant v = var(50, VarType::mismatch('a', 'c'));
    std::uint64_t q = 30;
    std::uint64_t t = 5;
    ASSERT_TRUE(invert(v, q, t, 2).ok());
    EXPECT_EQ(v, var(75, VarType::mismatch('c', 'a'), exon(2)));
    EXPECT_EQ(q, 30u);
    EXPECT_EQ(t, 5u);
}

TEST(Invert, RefusesKindsWithoutAnInverse) {
    struct Case {
        VarType kind;
        // The text that the error message must end with, including the field names and quotes, so
        // a change to the debug form of VarType shows up here.
        std::string debug;
    };
    const std::vector<Case> cases = {
        {VarType::intron("gt", 120, "ag"), "Intron { s1: \"gt\", len: 120, s2: \"ag\" }"},
        {VarType::refcall(7), "Refcall { len: 7 }"},
        {VarType::generic(3), "Generic { ed: 3 }"},
    };
    for (const auto& c : cases) {
        Variant v = var(40, c.kind);
        const Variant before = v;
        std::uint64_t q = 4;
        std::uint64_t t = 2;
        const Status st = invert(v, q, t, 1);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().message, "Encountered unexpected variant in alignment: " + c.debug);
        // A refused call must leave the variant and both offsets untouched, so the caller still
        // holds consistent values after the error.
        EXPECT_EQ(v, before);
        EXPECT_EQ(q, 4u);
        EXPECT_EQ(t, 2u);
    }
}

// ---- score_allele_alignment ------------------------------------------------------

// A made-up allele of 200 bases: 5'UTR 1-10, exon 1 11-50, intron 1 51-100,
// exon 2 101-150, 3'UTR 151-200.
std::vector<reference::FeatureSpan> toy_spans() {
    // Each span lists its first and last base, one-based and inclusive, then its number and kind.
    // The spans touch without gaps and reach base 200, the target length used by toy_hit.
    return {
        {1, 10, 5, reference::Feature::UTR, false},      {11, 50, 1, reference::Feature::Exon, false},
        {51, 100, 1, reference::Feature::Intron, false}, {101, 150, 2, reference::Feature::Exon, false},
        {151, 200, 3, reference::Feature::UTR, false},
    };
}

// Builds a primary hit from a zero-based start and an end. The query length is taken from the
// target range and is not adjusted for insertions or deletions in `cs`; keeping the string
// consistent with the range is up to the test.
AlignHit toy_hit(std::int32_t tstart, std::int32_t tend, std::optional<std::string> cs, std::int32_t nm = 0) {
    AlignHit h;
    h.target_len = 200;
    h.target_start = tstart;
    h.target_end = tend;
    h.query_len = tend - tstart;
    h.query_end = tend - tstart;
    h.is_primary = true;
    h.alignment = Alignment{nm, {}, "", std::move(cs)};
    return h;
}

TEST(ScoreAlleleAlignment, AssignsFeaturesAndBounds) {
    // Starts inside exon 1 (0-based 20), ends inside exon 2 (120). Mismatches on
    // the first base of intron 1 (51) and of exon 2 (101), a deletion on the
    // last base of exon 1 (50).
    const std::vector<AlignHit> hits = {toy_hit(20, 120, ":29-a*ag:49*ct:19", 3), toy_hit(0, 200, ":200")};
    // From start 20 the string gives 21 + 29 = 50 for the deletion, 51 for the first mismatch and
    // 52 + 49 = 101 for the second. The last 19 bases run to 120, the end of the hit. The second
    // hit, a perfect one over the whole allele, must not influence the result.
    const auto m = score_allele_alignment("HLA99999", "HLA-A*99:01:01:02", hits, toy_spans());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->allele_id, "HLA99999");
    EXPECT_EQ(m->star_name.to_string(), "HLA-A*99:01:01:02");
    // The length is that of the whole allele, although the alignment covers only 100 of its bases.
    EXPECT_EQ(m->length, 200);
    EXPECT_EQ(m->nm, 3);
    EXPECT_FALSE(m->err_rate);
    EXPECT_THAT(m->variants,
                ElementsAre(var(50, VarType::deletion("a"), exon(1)), var(51, VarType::mismatch('a', 'g'), intron(1)),
                            var(101, VarType::mismatch('c', 't'), exon(2))));
    // Each bound keeps the position as the hit stores it and adds the feature around it: 20 lies
    // within 11-50 and 120 within 101-150.
    EXPECT_EQ(m->tstart, (MatchBound{20, exon(1)}));
    EXPECT_EQ(m->tend, (MatchBound{120, exon(2)}));
    EXPECT_THAT(m->covered_feat, ElementsAre(exon(1), intron(1), exon(2)));
    EXPECT_THAT(m->uncov_feat, ElementsAre(utr(5), utr(3)));
    EXPECT_EQ(exon_diffs(*m), 2);
    EXPECT_EQ(n_ex_cov(*m), 2);
    // Intron 1 is covered but holds the mismatch at 51, and neither UTR is covered, so no
    // non-coding feature is perfect. That one mismatch is also the whole non-coding distance.
    EXPECT_EQ(n_noncode_perfect(*m), 0);
    EXPECT_EQ(noncode_editdist(*m), 1u);
}

TEST(ScoreAlleleAlignment, BoundaryCoverageIsExclusive) {
    // The hit starts where the 5'UTR stops and ends where the 3'UTR starts
    // (both as stored): neither counts as covered, and neither bound falls
    // strictly inside a feature.
    const auto m =
        score_allele_alignment("X", "HLA-A*01", std::vector<AlignHit>{toy_hit(10, 151, ":141")}, toy_spans());
    ASSERT_TRUE(m);
    EXPECT_THAT(m->covered_feat, ElementsAre(exon(1), intron(1), exon(2)));
    EXPECT_THAT(m->uncov_feat, ElementsAre(utr(5), utr(3)));
    EXPECT_EQ(m->tstart, (MatchBound{10, std::nullopt}));
    EXPECT_EQ(m->tend, (MatchBound{151, std::nullopt}));
    // Intron 1 is the only covered feature outside the exons and has no variant, so it counts as
    // perfect.
    EXPECT_EQ(n_noncode_perfect(*m), 1);
    EXPECT_TRUE(m->variants.empty());
}

TEST(ScoreAlleleAlignment, DropsVariantsNoSpanHolds) {
    // Spans with a gap (51-60) and nothing after 100.
    const std::vector<reference::FeatureSpan> spans = {{11, 50, 1, reference::Feature::Exon, false},
                                                       {61, 100, 2, reference::Feature::Exon, false}};
    // Mismatches at 5 (before the first span), 11 (first base), 55 (gap),
    // 100 (last base), 150 (after the last span).
    const std::string cs = ":4*ag:5*ag:43*ag:44*ag:49*ag:10";
    // The bases at 11 and 100 are the ends of their spans and are kept, which shows that variant
    // lookup includes both ends, unlike the lookup of the bounds.
    const auto m = score_allele_alignment("X", "HLA-A*01", std::vector<AlignHit>{toy_hit(0, 160, cs)}, spans);
    ASSERT_TRUE(m);
    EXPECT_THAT(m->variants, ElementsAre(var(11, VarType::mismatch('a', 'g'), exon(1)),
                                         var(100, VarType::mismatch('a', 'g'), exon(2))));
    EXPECT_EQ(m->tstart, (MatchBound{0, std::nullopt}));
}

// Bases 61 to 90 are only part of intron 1 (51-100), yet the intron counts as covered: overlap is
// enough, and the feature need not be spanned from end to end.
TEST(ScoreAlleleAlignment, AlignmentInsideOneFeatureGivesBothBounds) {
    const auto m = score_allele_alignment("X", "HLA-A*01", std::vector<AlignHit>{toy_hit(60, 90, ":30")}, toy_spans());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->tstart.second, intron(1));
    EXPECT_EQ(m->tend.second, intron(1));
    EXPECT_THAT(m->covered_feat, ElementsAre(intron(1)));
    EXPECT_EQ(n_ex_cov(*m), 0);
}

TEST(ScoreAlleleAlignment, NoUsableHitGivesNoMatch) {
    EXPECT_FALSE(score_allele_alignment("X", "HLA-A*01", std::vector<AlignHit>{}, toy_spans()));
    AlignHit no_alignment = toy_hit(0, 200, ":200");
    no_alignment.alignment.reset();
    EXPECT_FALSE(score_allele_alignment("X", "HLA-A*01", std::vector<AlignHit>{no_alignment}, toy_spans()));
    // Only the first hit counts, even when a later one has a cs string.
    EXPECT_FALSE(score_allele_alignment(
        "X", "HLA-A*01", std::vector<AlignHit>{toy_hit(0, 200, std::nullopt), toy_hit(0, 200, ":200")}, toy_spans()));
}

// ---- ordering ------------------------------------------------------------------------

struct Shape {
    int exon_vars = 0;      // mismatches in exon 2
    int covered_exons = 2;  // exons 1..n covered
    // Covered introns without a difference. An intron that carries `noncode` comes on top of
    // these.
    int perfect_introns = 1;
    std::uint32_t noncode = 0;  // size of one intron-1 difference (0: none)
    int span = 1000;
};

// Intron 1 and 2 are covered; intron 1 holds the non-coding difference when
// there is one, and only introns without differences are perfect.
AlleleMatch shaped(const Shape& s, std::string id = "A") {
    // Builds a match directly instead of scoring an alignment, so each quantity the ordering looks
    // at can be changed while the rest stay equal.
    AlleleMatch m;
    m.allele_id = std::move(id);
    m.star_name = reference::StarAllele::from_string("HLA-A*01:01:01:01");
    for (int e = 1; e <= s.covered_exons; ++e) m.covered_feat.push_back(exon(e));
    // A non-coding difference gets an intron of its own after the perfect ones. With two perfect
    // introns and a distance of 50, introns 1 to 3 are covered and the variant lies in intron 3,
    // which keeps the perfect count at two.
    const int n_introns = s.perfect_introns + (s.noncode > 0 ? 1 : 0);
    for (int i = 1; i <= n_introns; ++i) m.covered_feat.push_back(intron(i));
    for (int v = 0; v < s.exon_vars; ++v) m.variants.push_back(var(200 + v, VarType::mismatch('a', 'c'), exon(2)));
    // A single generic variant has whatever size it is given, so any distance can be set without
    // building a sequence of that length.
    if (s.noncode > 0) m.variants.push_back(var(500, VarType::generic(s.noncode), intron(n_introns)));
    m.tstart = {100, std::nullopt};
    // The span is the distance between the two bounds, so only their difference matters here and
    // they need no feature.
    m.tend = {100 + s.span, std::nullopt};
    return m;
}

// The criteria are listed from strongest to weakest. The first cases vary one field and leave the
// others at their defaults, and the later ones set a stronger criterion against a weaker one that
// points the other way.
TEST(Ordering, EachCriterionDecidesInTurn) {
    struct Case {
        std::string why;
        Shape better;
        Shape worse;
    };
    const std::vector<Case> cases = {
        {"fewer exon differences", {.exon_vars = 0}, {.exon_vars = 1}},
        {"more covered exons", {.covered_exons = 3}, {.covered_exons = 2}},
        {"more perfect introns", {.perfect_introns = 2}, {.perfect_introns = 1}},
        {"smaller non-coding distance", {.noncode = 1}, {.noncode = 2}},
        {"longer span", {.span = 1001}, {.span = 1000}},
        // Earlier criteria outrank later ones.
        {"exon differences before coverage",
         {.exon_vars = 0, .covered_exons = 1},
         {.exon_vars = 1, .covered_exons = 5}},
        {"coverage before perfect introns",
         {.covered_exons = 3, .perfect_introns = 0},
         {.covered_exons = 2, .perfect_introns = 4}},
        {"perfect introns before distance",
         {.perfect_introns = 2, .noncode = 50},
         {.perfect_introns = 1, .noncode = 0}},
        {"distance before span", {.noncode = 1, .span = 10}, {.noncode = 2, .span = 5000}},
        // The distance is unsigned: a huge one must not wrap into a small signed number.
        {"distance compared unsigned", {.noncode = 1}, {.noncode = 0x80000000u}},
    };
    for (const auto& c : cases) {
        const AlleleMatch a = shaped(c.better, "better");
        const AlleleMatch b = shaped(c.worse, "worse");
        // A negative result means that the first argument is the better match. Both directions are
        // checked, so a comparison that ignores the order of its arguments fails.
        EXPECT_LT(compare(a, b), 0) << c.why;
        EXPECT_GT(compare(b, a), 0) << c.why;
        // The worse match goes in first, so a sort that leaves the list alone cannot pass.
        std::vector<AlleleMatch> list = {b, a};
        sort_matches(list);
        EXPECT_EQ(list.front().allele_id, "better") << c.why;
    }
}

TEST(Ordering, SortIsStableOnTies) {
    std::vector<AlleleMatch> list = {shaped({}, "t1"), shaped({.exon_vars = 1}, "w"), shaped({}, "t2"),
                                     shaped({.span = 2000}, "best"), shaped({}, "t3")};
    // The allele id takes no part in the comparison. Matches of the same shape tie, and t1, t2 and
    // t3 must then keep their order of entry.
    EXPECT_EQ(compare(list[0], list[2]), 0);
    sort_matches(list);
    std::vector<std::string> ids;
    for (const auto& m : list) ids.push_back(m.allele_id);
    EXPECT_THAT(ids, ElementsAre("best", "t1", "t2", "t3", "w"));
}

// ---- star_match, JSON, text form ----------------------------------------------------------

TEST(StarMatch, FieldsFollowDifferencesPerfectIntronsAndUniqueness) {
    AlleleMatch m = shaped({.perfect_introns = 2});
    m.star_name = reference::StarAllele::from_string("HLA-A*02:01:01:01");
    // All four fields need no exon difference, at least one perfect intron and a unique match.
    // Without uniqueness the name is cut to three fields.
    EXPECT_EQ(star_match(m, true), "02:01:01:01");
    EXPECT_EQ(star_match(m, false), "02:01:01");

    AlleleMatch intron_diff = shaped({.perfect_introns = 1, .noncode = 2});
    intron_diff.nm = 2;
    intron_diff.star_name = m.star_name;
    // One intron is still perfect here, but the difference in the other is enough to drop the
    // fourth field even for a unique match.
    EXPECT_EQ(star_match(intron_diff, true), "02:01:01");

    AlleleMatch no_perfect = shaped({.perfect_introns = 0});
    no_perfect.star_name = m.star_name;
    // With no perfect intron there is no evidence for the non-coding field, so a match without
    // differences still stops at three.
    EXPECT_EQ(star_match(no_perfect, true), "02:01:01");

    AlleleMatch exon_diff = shaped({.exon_vars = 1});
    exon_diff.nm = 1;
    exon_diff.star_name = m.star_name;
    // An exon difference means that the protein fields cannot be vouched for either, and only the
    // gene name remains.
    EXPECT_EQ(star_match(exon_diff, true), "HLA-A");

    AlleleMatch short_name = shaped({});
    short_name.star_name = reference::StarAllele::from_string("HLA-C*01:266N");
    // A name with fewer fields than the limit is returned with the fields it has, and the suffix
    // letter stays.
    EXPECT_EQ(star_match(short_name, false), "01:266N");
}

AlleleMatch json_match() {
    AlleleMatch m;
    m.allele_id = "HLA99999";
    m.star_name = reference::StarAllele::from_string("HLA-A*99:01:01:02N");
    m.length = 3000;
    // Covers a UTR, an exon, an intron and no feature at all. The non-coding distance is 2 + 3 = 5
    // from the insertion and the deletion; the generic variant has no feature and counts neither
    // there nor among the coding differences.
    m.variants = {var(120, VarType::insertion("tt"), utr(5)), var(400, VarType::mismatch('a', 'g'), exon(2)),
                  var(700, VarType::deletion("acg"), intron(2)), var(900, VarType::generic(4))};
    m.tstart = {5, utr(5)};
    m.tend = {2990, std::nullopt};
    m.covered_feat = {utr(5), exon(1), intron(1), exon(2), intron(2)};
    m.uncov_feat = {utr(3)};
    m.nm = 7;
    m.err_rate = 0.1f;
    return m;
}

// The tail shared by both expected texts, including the brackets that close the array and the
// object. The comparison is on the dumped string, so key order matters too.
constexpr std::string_view kJsonDiffs = R"("differences":[{"kind":"Insertion","pos":120,"size":2,"feat":"UTR_5"},)"
                                        R"({"kind":"Mismatch","pos":400,"size":1,"feat":"Exon_2"},)"
                                        R"({"kind":"Deletion","pos":700,"size":3,"feat":"Intron_2"},)"
                                        R"({"kind":"Generic","pos":900,"size":4,"feat":"None"}]})";

TEST(MatchJson, KeysTypesAndOrder) {
    const std::string head =
        R"({"allele_id":"HLA99999","star_name":"HLA-A*99:01:01:02N","length":3000,"match_name":"HLA-A",)"
        R"("query_start":5,"query_end":2990,"covered_feat":["UTR_5","Exon_1","Intron_1","Exon_2","Intron_2"],)"
        R"("not_covered":["UTR_3"],"coding_diffs":1,"noncode_eddist":5,"error_rate":0.1,)";
    // Without a read list the coverage is 1 and `reads` is null; with one, the coverage is the
    // number of reads.
    EXPECT_EQ(to_json(json_match(), true).dump(), head + R"("coverage":1,"reads":null,)" + std::string(kJsonDiffs));
    EXPECT_EQ(to_json(json_match(), true, std::vector<std::string>{"r1", "r2"}).dump(),
              head + R"("coverage":2,"reads":["r1","r2"],)" + std::string(kJsonDiffs));
}

// Widening 0.1f to double would print 0.10000000149011612, so the value has to be shortened as a
// float first. NaN and infinity have no JSON form and become null, like a missing rate.
TEST(MatchJson, ErrorRateIsShortestFloatOrNull) {
    struct Case {
        std::optional<float> value;
        std::string text;
    };
    const std::vector<Case> cases = {
        {0.1f, "0.1"},
        {0.25f, "0.25"},
        {0.33333334f, "0.33333334"},
        {1.0f, "1.0"},
        {std::nullopt, "null"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        AlleleMatch m = json_match();
        m.err_rate = c.value;
        EXPECT_EQ(to_json(m, false)["error_rate"].dump(), c.text);
    }
    // Awkward values still read back as the same float.
    for (float f : {1e-7f, 3.0e-5f, 0.07123f, 123456.79f}) {
        AlleleMatch m = json_match();
        m.err_rate = f;
        const std::string text = to_json(m, false)["error_rate"].dump();
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), f) << text;
    }
}

TEST(MatchDisplay, RowsAndTotals) {
    AlleleMatch m = json_match();
    m.variants.pop_back();  // the text form needs a feature on every variant
    // Added after the variant at 700 although its position is 410, so the row must place marks by
    // feature. Exon 2 then shows two marks, one for each variant, while the insertion of two bases
    // shows a single one.
    m.variants.push_back(var(410, VarType::mismatch('c', 't'), exon(2)));
    const std::string expected =
        "\n\nHLA-A*99:01:01:02N (HLA99999)\n"
        "Covered: | U5 | E1 | I1 | E2 | I2\n"
        "Diffs  : |  x |    |    | xx |  x\n"
        "\n"
        "Not cov: | U3\n"
        "n_exon_var: 2\n"
        "noncode_edit: 5\n"
        "tot_eddist: 7\n"
        "tstart: (5, Some((UTR, 5)))\n"
        "tend: (2990, None)\n"
        "allele length: 3000\n";
    EXPECT_EQ(display(m), expected);
}

}  // namespace
}  // namespace loxtyper::align
