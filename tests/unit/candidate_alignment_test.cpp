// The alignment table of call-reads: exon-only candidates aligned exon by
// exon (positions along the concatenated exons, unmapped exons recorded),
// genomic candidates aligned whole, and the candidate named when one fails.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "loxtyper/reads/candidate_alignment.hpp"
#include "loxtyper/typing/caller.hpp"
#include "support/workers.hpp"

using loxtyper::align::AlleleMatch;
using loxtyper::align::FeatureLabel;
using loxtyper::align::Variant;
using loxtyper::align::VarType;
using loxtyper::reads::NumberedExon;
using loxtyper::reference::Feature;
using loxtyper::reference::StarAllele;

namespace {

// The generator is taken by reference and moves on with every call, so successive exons and flanks
// get different bases while a fixed seed keeps the run repeatable.
std::string random_bases(std::size_t n, std::mt19937& rng) {
    std::string s(n, 'a');
    for (auto& c : s) c = "acgt"[rng() % 4];
    return s;
}

// Never returns its argument: a gives c, and everything else gives a.
char other_base(char c) { return c == 'a' ? 'c' : 'a'; }

FeatureLabel exon(int n) { return {Feature::Exon, n}; }

// Members are initialised in the order written, so the generator must stay ahead of the exon
// strings and these ahead of the list built from them. Each test gets a fresh fixture and
// therefore the same three exons of 150, 200 and 180 bases.
struct ExonCase : testing::Test {
    std::mt19937 rng{11};
    std::string e1 = random_bases(150, rng);
    std::string e2 = random_bases(200, rng);
    std::string e3 = random_bases(180, rng);
    std::vector<NumberedExon> exons{{1, e1}, {2, e2}, {3, e3}};
    StarAllele name = StarAllele::from_string("HLA-A*99:01");

    // An empty result means either that no exon mapped or that exon_match failed; the second case
    // is also recorded as a test failure.
    std::optional<AlleleMatch> align(const std::string& read) {
        // Each exon mapped onto the read on its own, as the table does per distinct exon.
        const auto aligner = loxtyper::align::get_e_aligner(read, 1).value();
        std::vector<std::optional<loxtyper::align::AlignHit>> hits;
        for (const NumberedExon& e : exons) hits.push_back(loxtyper::reads::usable_first_hit(aligner, e.seq));
        // The callback receives the index into exons, not the exon number, and returns null for an
        // exon without a usable hit. The pointers lead into hits, which is complete by now and
        // must not grow while they are in use.
        auto m = loxtyper::reads::exon_match("HLA99999", name, exons,
                                             [&](std::size_t e) { return hits[e] ? &*hits[e] : nullptr; });
        EXPECT_TRUE(m.ok()) << m.error().message;
        return m.ok() ? *m : std::nullopt;
    }
};

}  // namespace

TEST_F(ExonCase, AnUnmappedMiddleExonIsRecordedAndLaterExonsShiftedPastIt) {
    std::string e3_read = e3;
    e3_read[20] = other_base(e3[20]);
    // Exon 2 is left out: 500 random bases stand between exons 1 and 3.
    const auto m = align(random_bases(300, rng) + e1 + random_bases(500, rng) + e3_read + random_bases(300, rng));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->allele_id, "HLA99999");
    EXPECT_EQ(m->covered_feat, (std::vector<FeatureLabel>{exon(1), exon(3)}));
    EXPECT_EQ(m->uncov_feat, (std::vector<FeatureLabel>{exon(2)}));
    // The length is that of all exons together, 150 + 200 + 180 = 530, including the exon that did
    // not map.
    EXPECT_EQ(m->length, 530);
    EXPECT_EQ(m->tstart, (loxtyper::align::MatchBound{0, exon(1)}));
    // The end of exon 3 is shifted past the missing exon too: 150 + 200 + 180, not 150 + 180.
    EXPECT_EQ(m->tend, (loxtyper::align::MatchBound{530, exon(3)}));
    EXPECT_EQ(m->nm, 1);
    // Base 21 of exon 3, after the 150 + 200 bases of exons 1 and 2; the
    // allele's base is the reference side.
    ASSERT_EQ(m->variants.size(), 1u);
    EXPECT_EQ(m->variants[0], (Variant{371, VarType::mismatch(e3[20], e3_read[20]), exon(3)}));
}

TEST_F(ExonCase, TheFirstMappedExonStartsTheMatchUnshifted) {
    std::string e2_read = e2;
    e2_read[5] = other_base(e2[5]);
    const auto m = align(random_bases(400, rng) + e2_read + random_bases(400, rng) + e3 + random_bases(200, rng));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->covered_feat, (std::vector<FeatureLabel>{exon(2), exon(3)}));
    // Exon 1 does not map either, but it lies before the first mapped exon and so is not recorded
    // as uncovered, unlike the middle exon in the previous test.
    EXPECT_TRUE(m->uncov_feat.empty());
    EXPECT_EQ(m->tstart, (loxtyper::align::MatchBound{0, exon(2)}));
    ASSERT_EQ(m->variants.size(), 1u);
    // Index 5 is base 6 of exon 2. The 150 bases of exon 1 are not added, or this would read 156.
    EXPECT_EQ(m->variants[0].pos, 6u);
    EXPECT_EQ(m->length, 530);

    // With no exon mapped there is no match at all, which is not an error.
    EXPECT_FALSE(align(random_bases(2000, rng)).has_value());
}

TEST_F(ExonCase, AnExonCutByTheReadStartKeepsItsOwnPositions) {
    // The read begins at exon base 31: the hit starts inside the exon, and a
    // difference at exon base 60 is reported there, not 30 bases further on.
    std::string e1_read = e1.substr(30);
    // The read lost the first 30 bases of the exon, so its index 29 is index 59 of the exon, which
    // is base 60.
    e1_read[29] = other_base(e1[59]);
    const auto m = align(e1_read + random_bases(500, rng) + e2 + random_bases(300, rng));
    ASSERT_TRUE(m.has_value());
    // The start bound is 0-based, so 30 skipped bases give 30, while variant positions are
    // 1-based.
    EXPECT_EQ(m->tstart, (loxtyper::align::MatchBound{30, exon(1)}));
    ASSERT_EQ(m->variants.size(), 1u);
    EXPECT_EQ(m->variants[0], (Variant{60, VarType::mismatch(e1[59], e1_read[29]), exon(1)}));
}

TEST(AlignmentTable, GenomicAndExonOnlyCandidatesAgainstTheCarriedRelease) {
    auto caller = loxtyper::typing::get_caller({.cdna_only = true, .require_exon2 = true, .multi_locus = true});
    ASSERT_TRUE(caller.ok()) << caller.error().message;
    const auto* genomic = caller->genomic_db().find("HLA00001");
    ASSERT_NE(genomic, nullptr);
    std::string exon_only;
    for (const auto& rec : caller->genomic_db().records()) {
        const auto spans = caller->exon_db().features(rec.id);
        // The check for empty spans is needed because all_of is true for an empty range, and an
        // allele without exons could not be aligned exon by exon.
        if (rec.locus.find("A") != std::string::npos && rec.allele.starts_with("HLA-A*") && !spans.empty() &&
            std::all_of(spans.begin(), spans.end(), [](const auto& s) { return s.feature == Feature::Exon; })) {
            exon_only = rec.id;
            break;
        }
    }
    ASSERT_FALSE(exon_only.empty());

    std::mt19937 rng(5);
    const std::string read = random_bases(3000, rng) + std::string(genomic->sequence) + random_bases(3000, rng);
    // The second read is the first 2000 bases of the 3000 random ones in front of the allele, so
    // it holds nothing of the allele. Both are views into the same string, which must outlive the
    // table's construction.
    const std::string_view reads[] = {read, std::string_view(read).substr(0, 2000)};
    const std::vector<std::string> candidates = {"HLA00001", exon_only};
    auto table = loxtyper::reads::build_alignment_table(*caller, candidates, reads, loxtyper::test::workers(2));
    ASSERT_TRUE(table.ok()) << table.error().message;
    EXPECT_EQ(table->partial_alleles, (std::set<std::string>{exon_only}));
    // Rows are candidates and columns are reads, so matrix[1][0] is the exon-only allele on the
    // first read.
    ASSERT_EQ(table->matrix.size(), 2u);
    ASSERT_EQ(table->matrix[0].size(), 2u);
    ASSERT_TRUE(table->matrix[0][0].has_value());
    EXPECT_TRUE(table->matrix[0][0]->variants.empty());
    // The match reaches the last base of the allele, so it was aligned whole and not exon by exon.
    EXPECT_EQ(table->matrix[0][0]->tend.first, static_cast<std::int32_t>(genomic->sequence.size()));
    ASSERT_TRUE(table->matrix[1][0].has_value());
    EXPECT_TRUE(table->matrix[1][0]->covered_feat.size() >= 2u);
    // Random bases only: nothing maps.
    EXPECT_FALSE(table->matrix[0][1].has_value());
    EXPECT_FALSE(table->matrix[1][1].has_value());

    const std::vector<std::string> unknown = {"HLA00001", "HLA99999"};
    auto failed = loxtyper::reads::build_alignment_table(*caller, unknown, reads, loxtyper::test::workers(2));
    ASSERT_FALSE(failed.ok());
    // Searching backwards from position 0 makes this a test for a prefix: the message must open
    // with the candidate that failed, not the valid one listed before it.
    EXPECT_EQ(failed.error().message.rfind("Unable to align candidate HLA99999: ", 0), 0u) << failed.error().message;
}
