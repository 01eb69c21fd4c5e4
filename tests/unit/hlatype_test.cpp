// The typing record: best matches, locus, ordering and display, on hand-made
// matches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loxtyper/typing/hlatype.hpp"

namespace loxtyper::typing {
namespace {

// The display cases turn on the kind in these labels: an edit or a covered stretch counts as
// coding for an exon and as non-coding for an intron or UTR.
constexpr align::FeatureLabel kE2{reference::Feature::Exon, 2};
constexpr align::FeatureLabel kE3{reference::Feature::Exon, 3};
constexpr align::FeatureLabel kI2{reference::Feature::Intron, 2};
constexpr align::FeatureLabel kU5{reference::Feature::UTR, 5};

// A genomic-looking match: exons 2 and 3 and intron 2 covered, `intron_eds`
// 1-base deletions in intron 2 and `exon_mm` mismatches in exon 3.
align::AlleleMatch match(std::string name, int exon_mm = 0, int intron_eds = 0, std::int32_t span = 1000) {
    // With the defaults this is a perfect match: no variants and nm 0. The id is built from the
    // length of the name, so two names of equal length share one ("HLA-A*01:01:01:01" and
    // "HLA-A*01:01:01:02" both give HLA000017); tests tell matches apart by star_name.
    align::AlleleMatch m;
    m.allele_id = "HLA0000" + std::to_string(name.size());
    m.star_name = reference::StarAllele::from_string(name);
    m.length = 3000;
    // Deletions start at 500 and mismatches at 900, so for the few edits used here the variants
    // stay in ascending order, at distinct places, inside the default span of 0 to 1000.
    for (int i = 0; i < intron_eds; ++i)
        m.variants.push_back(align::Variant{std::uint64_t(500 + i), align::VarType::deletion("a"), kI2});
    for (int i = 0; i < exon_mm; ++i)
        m.variants.push_back(align::Variant{std::uint64_t(900 + i), align::VarType::mismatch('a', 'c'), kE3});
    m.tstart = {0, std::nullopt};
    m.tend = {span, std::nullopt};
    m.covered_feat = {kE2, kI2, kE3};
    // nm is set by hand and has to agree with the variants above. Each of them changes one base,
    // so the sum of the two counts is the distance: 1 mismatch and 2 deletions give 3.
    m.nm = exon_mm + intron_eds;
    return m;
}

HlaType record(std::string name, std::vector<align::AlleleMatch> matches) {
    HlaType t;
    t.name = std::move(name);
    // An empty vector still makes a result that is present but holds nothing, which is a different
    // state from the MatchResult{std::nullopt} built in the first test.
    t.matches = MatchResult{std::move(matches)};
    return t;
}

// Only the error is set and matches keeps its default. Such a record has no best match, and its
// locus reads "Unknown".
HlaType failed(std::string name) {
    HlaType t;
    t.name = std::move(name);
    t.error = "ERROR: Query does not align to expected loci";
    return t;
}

// Reduces the records to their names in the order they stand, so a sorted list can be compared in
// one assertion.
std::vector<std::string> names(const std::vector<HlaType>& v) {
    std::vector<std::string> out;
    for (const auto& t : v) out.push_back(t.name);
    return out;
}

TEST(HlaType, BestMatchesAreAllTiesOfTheFirst) {
    // The worse match stands third, between the ties. A search that stopped at the first match
    // that is no tie would return two entries instead of three.
    const HlaType t = record("q", {match("HLA-A*01:01:01:01"), match("HLA-A*01:01:01:02"), match("HLA-A*01:02", 1),
                                   match("HLA-A*01:01:01:03")});
    auto best = get_best(t);
    ASSERT_TRUE(best);
    ASSERT_EQ(best->size(), 3U);  // the whole list is examined, not only the leading run
    EXPECT_EQ((*best)[0]->star_name.to_string(), "HLA-A*01:01:01:01");
    // The last tie is the fourth input match, so the ties come back in input order with the
    // mismatched one left out.
    EXPECT_EQ((*best)[2]->star_name.to_string(), "HLA-A*01:01:01:03");
    EXPECT_EQ(get_locus(t), "HLA-A");

    // Three ways to have no best match: a list with nothing in it, a record with an error, and a
    // result without a list. All must give an empty answer rather than an empty list of ties.
    EXPECT_FALSE(get_best(record("empty", {})));
    EXPECT_FALSE(get_best(failed("f")));
    HlaType none;
    none.matches = MatchResult{std::nullopt};
    EXPECT_FALSE(get_best(none));
    EXPECT_EQ(get_locus(failed("f")), "Unknown");
}

TEST(HlaType, OrderingByLocusThenDescendingNames) {
    std::vector<HlaType> v{
        failed("x-unknown"),
        record("b1", {match("HLA-B*07:02:01")}),
        failed("a-nocall"),
        record("a1", {match("HLA-A*01:01:01:01")}),
        record("a2", {match("HLA-A*02:01:01:01")}),
        record("a3", {match("HLA-A*02:01:01:01")}),
        record("a0", {})  // no matches: locus Unknown
    };
    // Records without matches all sort under "Unknown", in input order.
    sort_hla_types(v);
    // HLA-A comes before HLA-B, and both before "Unknown". Within HLA-A the 02:01 alleles precede
    // 01:01, and a3 and a2, which share an allele, fall back on descending record names.
    // Descending names would also put a0 before a-nocall, so its last place shows that uncalled
    // records keep input order.
    EXPECT_EQ(names(v), (std::vector<std::string>{"a3", "a2", "a1", "b1", "x-unknown", "a-nocall", "a0"}));
    // Records without calls compare equal among themselves and keep input order.
    EXPECT_EQ(compare(failed("p"), failed("q")), 0);
    // A negative result puts the first record in front. With equal alleles the record name
    // decides, descending, so "z" precedes "a"; on the next line the allele decides, and 01:01
    // comes after 02:01.
    EXPECT_LT(compare(record("z", {match("HLA-A*02:01:01:01")}), record("a", {match("HLA-A*02:01:01:01")})), 0);
    EXPECT_GT(compare(record("a", {match("HLA-A*01:01")}), record("a", {match("HLA-A*02:01")})), 0);
    EXPECT_EQ(compare(record("a", {match("HLA-A*01:01")}), record("a", {match("HLA-A*01:01")})), 0);
}

TEST(HlaType, RecordWithoutCallSortsAfterCalledRecordOfSameLocusText) {
    // A bare "Unknown" locus name makes a called record share the locus text
    // of the uncalled ones.
    const HlaType called = record("c", {match("Unknown*01:01")});
    const HlaType uncalled = failed("u");
    EXPECT_EQ(get_locus(called), "Unknown");
    // The locus texts are equal here, so only the presence of a call can separate the two. Both
    // directions are checked because a sort needs a comparison that changes sign when its
    // arguments are swapped.
    EXPECT_LT(compare(called, uncalled), 0);
    EXPECT_GT(compare(uncalled, called), 0);
}

TEST(HlaType, DisplayForms) {
    // The name column is 45 characters wide and "q" takes one of them, which leaves 44 spaces.
    const std::string pad45(45 - 1, ' ');
    struct Case {
        const char* what;
        HlaType rec;
        std::string call;
        std::string tail;
    };
    align::AlleleMatch utr_only = match("HLA-A*03:01:01:01");
    utr_only.covered_feat = {kU5, kE2, kE3};
    // One variant that deletes two bases. The expected "ncode:2" shows that the distance counts
    // bases, not variants; nm is overwritten to agree with it.
    utr_only.variants = {align::Variant{10, align::VarType::deletion("ac"), kU5}};
    utr_only.nm = 2;
    align::AlleleMatch exon_only = match("HLA-A*03:01:01:01");
    // Without an intron or UTR covered, the non-coding distance is unknown rather than 0. The call
    // then stops at three fields even though the match is unique and has no edits.
    exon_only.covered_feat = {kE2, kE3};

    // The call gets shorter as the evidence gets weaker: four fields need a single best match with
    // non-coding sequence covered and no edits, a tie or a non-coding edit leaves three, and an
    // exon difference leaves the locus. A record without a list of reads shows cov:1, even when it
    // has no call.
    std::vector<Case> cases{
        {"unique perfect: four fields", record("q", {match("HLA-A*02:01:01:01")}), "HLA-A*02:01:01:01",
         "ex:0 ncode:0 cov:1"},
        {"tied perfect: three fields", record("q", {match("HLA-A*02:01:01:01"), match("HLA-A*02:01:01:02")}),
         "HLA-A*02:01:01", "ex:0 ncode:0 cov:1"},
        {"intron edits: three fields", record("q", {match("HLA-A*02:01:01:01", 0, 2)}), "HLA-A*02:01:01",
         "ex:0 ncode:2 cov:1"},
        {"exon difference: locus alone", record("q", {match("HLA-A*02:01:01:01", 1)}), "HLA-A", "ex:1 ncode:0 cov:1"},
        {"UTR covered counts as non-coding", record("q", {utr_only}), "HLA-A*03:01:01", "ex:0 ncode:2 cov:1"},
        {"exons only: no non-coding distance", record("q", {exon_only}), "HLA-A*03:01:01", "ex:0 ncode:N/A cov:1"},
        {"no call", failed("q"), "No Call", "ex:N/A ncode:N/A cov:1"},
    };
    for (const Case& c : cases) {
        std::string call = c.call;
        // The call column is 35 wide. resize would also cut a longer text, so this way of building
        // the expected line holds only for calls of up to 35 characters, as here.
        call.resize(35, ' ');
        EXPECT_EQ(display(c.rec), "Rec: q" + pad45 + call + " " + c.tail) << c.what;
    }

    HlaType reads = record("q", {match("HLA-A*02:01:01:01")});
    // Once the reads are listed, the coverage is their number.
    reads.reads = std::vector<std::string>{"r1", "r2", "r3"};
    EXPECT_THAT(display(reads), ::testing::EndsWith("cov:3"));

    // Longer values are not cut.
    const std::string long_name(50, 'n');
    // The name is longer than its 45 columns, so it gets no padding and the call follows it
    // directly. "No Call" has 7 characters, which leaves 35 - 7 = 28 spaces.
    EXPECT_EQ(display(failed(long_name)),
              "Rec: " + long_name + "No Call" + std::string(28, ' ') + " ex:N/A ncode:N/A cov:1");

    // Padding counts characters, not bytes or terminal columns: a wide
    // (CJK) and an accented character are one character each.
    EXPECT_EQ(display(failed("\xE6\x97\xA5\xC3\xA9")), "Rec: \xE6\x97\xA5\xC3\xA9" + std::string(43, ' ') + "No Call" +
                                                           std::string(28, ' ') + " ex:N/A ncode:N/A cov:1");
}

}  // namespace
}  // namespace loxtyper::typing
