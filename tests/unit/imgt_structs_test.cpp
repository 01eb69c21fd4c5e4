// Allele names, feature kinds and the two text helpers of the hla.dat reader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "loxtyper/base/log.hpp"
#include "loxtyper/reference/imgt_structs.hpp"

using loxtyper::reference::extract_imgt_seq;
using loxtyper::reference::Feature;
using loxtyper::reference::get_bounds;
using loxtyper::reference::parse_feature;
using loxtyper::reference::StarAllele;
using testing::HasSubstr;

// A name is cut at the first star into the locus and up to four fields parted by colons. Missing
// fields are nullopt, while a field that is there but has no text is an empty string: "HLA-A*" has
// one empty field and prints its star again, and "HLA-A*01::03" limited to two fields prints
// "HLA-A*01:".
TEST(StarAllele, ParsesAndPrintsNames) {
    using Fields = std::vector<std::optional<std::string>>;
    const auto none = std::nullopt;
    struct Case {
        std::string name;
        std::string locus;
        Fields fields;
        // to_string with no limit, then with 0, 1, 2, 3 and 4 fields.
        std::vector<std::string> printed;
    };
    // A fifth field and anything after a second star are dropped, so those names do not print back
    // as they were read. Blanks are kept in the locus. A limit above the number of fields present
    // prints just those that are there.
    const std::vector<Case> cases = {
        {"HLA-A*01:01:01:01",
         "HLA-A",
         {"01", "01", "01", "01"},
         {"HLA-A*01:01:01:01", "HLA-A", "HLA-A*01", "HLA-A*01:01", "HLA-A*01:01:01", "HLA-A*01:01:01:01"}},
        {"HLA-A*01:04:01:01N",
         "HLA-A",
         {"01", "04", "01", "01N"},
         {"HLA-A*01:04:01:01N", "HLA-A", "HLA-A*01", "HLA-A*01:04", "HLA-A*01:04:01", "HLA-A*01:04:01:01N"}},
        {"HLA-C*01:266N",
         "HLA-C",
         {"01", "266N", none, none},
         {"HLA-C*01:266N", "HLA-C", "HLA-C*01", "HLA-C*01:266N", "HLA-C*01:266N", "HLA-C*01:266N"}},
        {"MICA*001",
         "MICA",
         {"001", none, none, none},
         {"MICA*001", "MICA", "MICA*001", "MICA*001", "MICA*001", "MICA*001"}},
        {"HLA-A*", "HLA-A", {"", none, none, none}, {"HLA-A*", "HLA-A", "HLA-A*", "HLA-A*", "HLA-A*", "HLA-A*"}},
        {"HLA-A*01:02:03:04:05",
         "HLA-A",
         {"01", "02", "03", "04"},
         {"HLA-A*01:02:03:04", "HLA-A", "HLA-A*01", "HLA-A*01:02", "HLA-A*01:02:03", "HLA-A*01:02:03:04"}},
        {"HLA-B*07:02*extra",
         "HLA-B",
         {"07", "02", none, none},
         {"HLA-B*07:02", "HLA-B", "HLA-B*07", "HLA-B*07:02", "HLA-B*07:02", "HLA-B*07:02"}},
        {"*01", "", {"01", none, none, none}, {"*01", "", "*01", "*01", "*01", "*01"}},
        {"HLA-A*01::03",
         "HLA-A",
         {"01", "", "03", none},
         {"HLA-A*01::03", "HLA-A", "HLA-A*01", "HLA-A*01:", "HLA-A*01::03", "HLA-A*01::03"}},
        // Quotes from printed table cells are dropped when printing, kept when parsing.
        {"\"HLA-A\"*\"01\"",
         "\"HLA-A\"",
         {"\"01\"", none, none, none},
         {"HLA-A*01", "HLA-A", "HLA-A*01", "HLA-A*01", "HLA-A*01", "HLA-A*01"}},
        {" HLA-A *01",
         " HLA-A ",
         {"01", none, none, none},
         {" HLA-A *01", " HLA-A ", " HLA-A *01", " HLA-A *01", " HLA-A *01", " HLA-A *01"}},
    };
    for (const auto& c : cases) {
        const StarAllele a = StarAllele::from_string(c.name);
        EXPECT_EQ(a.locus, c.locus) << c.name;
        EXPECT_EQ(a.fields, c.fields) << c.name;
        EXPECT_EQ(a.to_string(), c.printed[0]) << c.name;
        // Entry 0 of printed is the form without a limit, so the form with n fields stands at n +
        // 1.
        for (std::size_t n = 0; n <= 4; ++n) EXPECT_EQ(a.to_string(n), c.printed[n + 1]) << c.name << " n=" << n;
    }
}

TEST(StarAllele, NameWithoutStarIsKeptAsABareLocusWithAWarning) {
    // The warning goes to stderr during parsing, so the capture has to start before from_string
    // and is ended straight after it.
    testing::internal::CaptureStderr();
    const StarAllele a = StarAllele::from_string("HLA-A");
    const std::string log = testing::internal::GetCapturedStderr();
    // Matched as a substring because a log line opens with the current time.
    EXPECT_THAT(log, HasSubstr("WARN  loxtyper::utils::imgt_structs] Bad record with name: HLA-A\n"));
    EXPECT_EQ(a.locus, "HLA-A");
    // The list is empty here, not four missing fields as for a name with a star. Code that reads a
    // field by position has to check the size first.
    EXPECT_TRUE(a.fields.empty());
    for (std::size_t n = 0; n <= 4; ++n) EXPECT_EQ(a.to_string(n), "HLA-A");
    EXPECT_EQ(a.to_string(), "HLA-A");
    // The debug form shows all four slots, including the missing ones that to_string leaves out.
    EXPECT_EQ(StarAllele::from_string("HLA-C*01:266N").debug_string(),
              R"(StarAllele { locus: "HLA-C", fields: [Some("01"), Some("266N"), None, None] })");
}

TEST(Feature, KindsParseCaseInsensitivelyAndPrintInTitleCase) {
    // The kinds are told apart by their letters alone, whatever the case, while feature_name gives
    // one fixed spelling for each, with UTR staying in capitals.
    const std::pair<const char*, Feature> cases[] = {
        {"EXON", Feature::Exon},     {"Exon", Feature::Exon}, {"exon", Feature::Exon}, {"intron", Feature::Intron},
        {"INTRON", Feature::Intron}, {"UTR", Feature::UTR},   {"utr", Feature::UTR},
    };
    for (const auto& [text, kind] : cases) EXPECT_EQ(parse_feature(text).value(), kind) << text;
    EXPECT_EQ(loxtyper::reference::feature_name(Feature::Exon), "Exon");
    EXPECT_EQ(loxtyper::reference::feature_name(Feature::Intron), "Intron");
    EXPECT_EQ(loxtyper::reference::feature_name(Feature::UTR), "UTR");
}

TEST(Feature, UnknownKindIsAnErrorNamingTheText) {
    // Blanks are not trimmed, so " exon" is as unknown as a kind outside the three.
    for (const std::string text : {"CDS", " exon"}) {
        const auto kind = parse_feature(text);
        ASSERT_FALSE(kind.ok()) << text;
        // The text is repeated exactly as given, leading blank included.
        EXPECT_EQ(kind.error().message, "Unknown feature type " + text);
    }
}

TEST(ImgtText, SequenceLinesKeepOnlyBasesInUpperCase) {
    // The blanks between the blocks and the running count at the end of the line both fall away,
    // which leaves the 20 bases.
    EXPECT_EQ(extract_imgt_seq("     gatcccgcag ctcagcggtc      60"), "GATCCCGCAGCTCAGCGGTC");
    // Letters other than A, C, G and T are dropped, not replaced: the 12 letters here give 8
    // bases. The result can therefore be shorter than the sequence in the file, and positions
    // after a dropped letter move down.
    EXPECT_EQ(extract_imgt_seq("acgtnNryACGT*-."), "ACGTACGT");
    // A line with nothing but its count gives an empty string, not an error.
    EXPECT_EQ(extract_imgt_seq("   120"), "");
}

TEST(ImgtText, BoundsAreTwoUnsignedNumbersJoinedByDots) {
    using B = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    // One leading plus sign is allowed, and a third number is ignored. The largest 32-bit value is
    // accepted, and one more gives nullopt instead of wrapping to 0. Marks for open ends such as
    // "<1", a missing number, a minus sign or a leading blank make the whole text invalid.
    const std::pair<const char*, B> cases[] = {
        {"301..373", B({301, 373})},     {"+1..+2", B({1, 2})},
        {"1..2..3", B({1, 2})},          {"0..4294967295", B({0, 4294967295u})},
        {"1..4294967296", std::nullopt}, {"<1..546", std::nullopt},
        {"1..546>", std::nullopt},       {"1.2", std::nullopt},
        {"..5", std::nullopt},           {"5..", std::nullopt},
        {"-1..5", std::nullopt},         {" 1..5", std::nullopt},
        {"++1..5", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(get_bounds(text), want) << text;
}
