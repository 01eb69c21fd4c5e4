// Locating loci on assembly contigs: the MHC contigs a BAM names, the hit walk, the merging of one locus's
// hits, conflicts between loci, padding, and get_target_coords over contigs
// made at test time from random bases and carried guide sequences.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "loxtyper/assembly/extract.hpp"
#include "loxtyper/assembly/extract_fasta.hpp"
#include "support/assembly_fixture.hpp"
#include "support/run.hpp"

namespace loxtyper::assembly {

// Found by argument-dependent lookup, so outside the anonymous namespace.
void PrintTo(const TargetRegion& r, std::ostream* os) {
    *os << r.locus << "@" << r.contig << ":" << r.start << "-" << r.stop;
}

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using Regions = std::vector<TargetRegion>;

TargetRegion R(std::string locus, std::string contig, std::int64_t start, std::int64_t stop) {
    return TargetRegion{std::move(locus), std::move(contig), start, stop};
}

// Sets only the fields the hit walk needs here: target name, span and mapping quality. The rest
// keep their defaults.
align::AlignHit hit(std::string target, std::int32_t start, std::int32_t end, std::uint32_t mapq) {
    align::AlignHit h;
    h.target_name = std::move(target);
    h.target_start = start;
    h.target_end = end;
    h.mapq = mapq;
    return h;
}

TEST(ExtractGuide, BuiltFromTheCarriedGuideAndDisplayed) {
    auto g = build_extract_guide(30);
    ASSERT_TRUE(g) << g.error().message;
    // There are more records than loci because a locus can have several guide sequences. Code that
    // wants one sequence per locus has to choose among them, as the fixture below does.
    EXPECT_EQ(g->guide_records.size(), 76U);
    EXPECT_EQ(g->guide_records.front().first, "HLA-A");
    EXPECT_EQ(g->valid_loci.size(), 43U);
    // A new guide targets every valid locus. Callers narrow the search by replacing target_loci,
    // which leaves valid_loci as it was.
    EXPECT_EQ(g->target_loci, g->valid_loci);
    EXPECT_EQ(g->min_mapq, 30U);

    const std::string expected =
        "Extraction Guide\nchr6:28510119-33480577\n-------------------\nvalid Loci:\n\n"
        "HLA-A\nHLA-B\nHLA-C\nHLA-DMA\nHLA-DMB\nHLA-DOA\nHLA-DOB\nHLA-DPA1\nHLA-DPA2\nHLA-DPB1\nHLA-DPB2\n"
        "HLA-DQA1\nHLA-DQA2\nHLA-DQB1\nHLA-DQB2\nHLA-DRA\nHLA-DRB1\nHLA-DRB2\nHLA-DRB3\nHLA-DRB4\nHLA-DRB5\n"
        "HLA-DRB6\nHLA-DRB7\nHLA-DRB8\nHLA-E\nHLA-F\nHLA-G\nHLA-H\nHLA-HFE\nHLA-J\nHLA-K\nHLA-L\nHLA-N\n"
        "HLA-P\nHLA-S\nHLA-T\nHLA-U\nHLA-V\nHLA-W\nHLA-Y\nMICA\nMICB\nTAP1";
    // Compared as a whole string, so the order of the loci and the missing newline at the end are
    // part of what is fixed here.
    EXPECT_EQ(display(*g), expected);
}

TEST(TargetCoords, HitWalkStopsAtTheFirstUniqueHit) {
    struct Case {
        const char* what;
        std::vector<align::AlignHit> hits;
        Regions want;
    };
    // The walk runs with a minimum length of 1000 and a minimum quality of 50. In the second case
    // c1 is kept at 3000 bases, c2 is dropped at 890, c3 is kept and ends the walk because its
    // quality is exactly 50, and c4 is not reached. Length is tested apart from quality: the
    // 999-base hit adds no region yet still ends the walk, while a hit of exactly 1000 bases is
    // long enough.
    const std::vector<Case> cases = {
        {"a unique best hit contributes alone",
         {hit("c1", 0, 3000, 60), hit("c2", 0, 3000, 0)},
         {R("L", "c1", 0, 3000)}},
        {"hits below min_mapq all count while long enough, up to the unique one",
         {hit("c1", 0, 3000, 3), hit("c2", 10, 900, 3), hit("c3", 5, 2005, 50), hit("c4", 0, 5000, 60)},
         {R("L", "c1", 0, 3000), R("L", "c3", 5, 2005)}},
        {"a short unique hit still ends the walk", {hit("c1", 0, 999, 60), hit("c2", 0, 3000, 0)}, {}},
        {"a hit without a target name is skipped, whatever its quality",
         {hit("", 0, 3000, 60), hit("c2", 0, 1000, 10)},
         {R("L", "c2", 0, 1000)}},
    };
    for (const Case& c : cases) {
        // A fresh list for each case keeps the regions of one case out of the next.
        Regions out;
        assembly::detail::collect_guide_hits("L", c.hits, 1000, 50, out);
        EXPECT_EQ(out, c.want) << c.what;
    }
}

TEST(TargetCoords, MergesOneLocusHitsIntoTheUnionOfTheirIntervals) {
    struct Case {
        const char* what;
        Regions hits;
        Regions want;
    };
    // Hits of the same locus and contig join when the next start is at most 1 past the stop
    // reached so far: 2001 joins 2000, and 2002 does not. In the nested case the sorted order is
    // 0-5000, 100-200, 3000-4000, so the stop has to stay at the largest value seen, 5000, for the
    // last hit to fall inside.
    const std::vector<Case> cases = {
        {"1 apart merges", {R("L", "c", 1000, 2000), R("L", "c", 2001, 3000)}, {R("L", "c", 1000, 3000)}},
        {"2 apart stays apart",
         {R("L", "c", 1000, 2000), R("L", "c", 2002, 3000)},
         {R("L", "c", 1000, 2000), R("L", "c", 2002, 3000)}},
        // Compared with the previous hit's stop only, the third hit would
        // open a second region that then conflicts with the first.
        {"a short hit nested in a long one does not split the region",
         {R("L", "c", 3000, 4000), R("L", "c", 0, 5000), R("L", "c", 100, 200)},
         {R("L", "c", 0, 5000)}},
        {"other contigs and loci are merged apart, sorted by locus and contig",
         {R("M", "c", 0, 100), R("L", "d", 50, 150), R("L", "c", 50, 150), R("L", "c", 0, 100)},
         {R("L", "c", 0, 150), R("L", "d", 50, 150), R("M", "c", 0, 100)}},
    };
    for (const Case& c : cases) EXPECT_EQ(assembly::detail::merge_locus_hits(c.hits), c.want) << c.what;
}

TEST(TargetCoords, OverlappingLociKeepTheOneThatSortsFirst) {
    struct Case {
        const char* what;
        Regions regions;
        Regions want;
    };
    // The overlap is divided by the length of the shorter region. For DRB1 and DRB4 it is 1000 of
    // 1500 bases, about 67 %, though only 10 % of the longer one. In the chain, HLA-B shares 600
    // of 1000 bases with HLA-A and goes out. HLA-C lies wholly inside HLA-B but does not overlap
    // HLA-A, so it stays: a region is compared only with those already kept.
    const std::vector<Case> cases = {
        {"60 % of the shorter: DRB1 wins",
         {R("HLA-DRB1", "c", 0, 1000), R("HLA-DRB3", "c", 400, 1400)},
         {R("HLA-DRB1", "c", 0, 1000)}},
        {"40 % of the shorter: both stay",
         {R("HLA-DRB1", "c", 0, 1000), R("HLA-DRB3", "c", 600, 1600)},
         {R("HLA-DRB1", "c", 0, 1000), R("HLA-DRB3", "c", 600, 1600)}},
        {"measured against the shorter region",
         {R("HLA-DRB1", "c", 0, 10000), R("HLA-DRB4", "c", 9000, 10500)},
         {R("HLA-DRB1", "c", 0, 10000)}},
        {"three loci on one gene: only the first stays; others keep their place first",
         {R("HLA-A", "c", 0, 100), R("HLA-DRB1", "c", 1000, 2000), R("HLA-DRB3", "c", 1100, 2000),
          R("HLA-DRB4", "c", 1000, 1900)},
         {R("HLA-A", "c", 0, 100), R("HLA-DRB1", "c", 1000, 2000)}},
        {"a region pushed out only by a region that is itself pushed out stays",
         {R("HLA-A", "c", 0, 1000), R("HLA-B", "c", 400, 1400), R("HLA-C", "c", 1000, 1300)},
         {R("HLA-A", "c", 0, 1000), R("HLA-C", "c", 1000, 1300)}},
        {"the same span on different contigs does not compete",
         {R("HLA-B", "c1", 0, 1000), R("HLA-C", "c2", 0, 1000)},
         {R("HLA-B", "c1", 0, 1000), R("HLA-C", "c2", 0, 1000)}},
    };
    for (const Case& c : cases) EXPECT_EQ(assembly::detail::resolve_conflicts(c.regions), c.want) << c.what;
}

TEST(TargetCoords, PaddingStopsAtTheContigStart) {
    // Regions are changed in place, by 500 bases on each side. The first start would be -200 and
    // is held at 0, the second lands on 0 exactly, and the third has room on both sides.
    Regions regions{R("L", "c", 300, 2000), R("L", "c", 500, 600), R("L", "c", 10000, 12000)};
    assembly::detail::pad_regions(regions);
    EXPECT_EQ(regions, (Regions{R("L", "c", 0, 2500), R("L", "c", 0, 1100), R("L", "c", 9500, 12500)}));
}

// The contigs looked for: those the BAM places in the GRC's MHC region of chr6
// (HLA-F and HLA-G lie well before HLA-A) or anywhere on an alternate MHC
// contig of its header; nothing elsewhere on chr6 or on other chromosomes.
TEST(MhcContigNames, GrcRegionAndAlternateContigs) {
    std::mt19937_64 rng(3);
    std::vector<test::SyntheticContig> contigs;
    // Each contig is 2000 bases long and named for where it will be placed, so the expected list
    // can be read against the positions below.
    for (const char* name : {"before", "hla_f", "after_b", "end", "past_end", "on_alt", "decoy", "unmapped"}) {
        contigs.push_back({name, test::random_bases(rng, 2000), {}});
    }
    // The placement keeps a pointer into the vector, so it may be used only once the vector has
    // its final size; a later push_back could move the contigs and leave the pointer dangling.
    auto at = [&](std::size_t i, std::string chrom, std::int64_t pos) {
        return test::Placement{&contigs[i], std::move(chrom), pos, false};
    };
    const fs::path dir = test::fresh_dir("extract/mhc_contig_names");
    // Both extra contigs are in the header, but only the alternate MHC one may make its contigs
    // count. The decoy shows that being listed there is not enough.
    const test::BamShape shape{.alt_contigs = {{"chr6_GL000251v2_alt", 4795265}, {"chrUn_decoy", 10000}}};
    // The region ends at 33480577 and that end is exclusive: the contig placed right there is left
    // out, while the one at 33478000 ends at 33480000 and is still inside. The empty chromosome
    // name stands for an unmapped contig. The names are expected back in alphabetical order, not
    // in the order written here.
    ASSERT_TRUE(test::write_assembly_bam(
        dir / "asm.bam",
        {at(0, "chr6", 28500000), at(1, "chr6", 29700000), at(2, "chr6", 31400000), at(3, "chr6", 33478000),
         at(4, "chr6", 33480577), at(5, "chr6_GL000251v2_alt", 1000000), at(6, "chrUn_decoy", 100), at(7, "", 0)},
        shape));
    auto guide = build_extract_guide(50);
    ASSERT_TRUE(guide) << guide.error().message;
    auto names = mhc_contig_names(*guide, dir / "asm.bam");
    ASSERT_TRUE(names) << names.error().message;
    // "before" ends at 28,502,000, before the region; "past_end" starts at its end.
    EXPECT_EQ(*names, (std::vector<std::string>{"after_b", "end", "hla_f", "on_alt"}));
}

// A contig of random bases with carried guide sequences planted in it.
class GuideContigs : public ::testing::Test {
protected:
    // Runs once before the first test of the fixture, since building the guide and the contigs for
    // each test would repeat the same work. The tests share the outcome and must leave it
    // unchanged. The generator has a fixed seed, so the bases are the same in every run.
    static void SetUpTestSuite() {
        auto g = build_extract_guide(50);
        if (!g) throw std::runtime_error(g.error().message);
        guide_ = new ExtractGuide(std::move(*g));
        std::mt19937_64 rng(7);
        auto random_bases = [&](std::size_t n) { return test::random_bases(rng, n); };
        // Takes the first guide sequence of a locus. A missing locus throws, because planting an
        // empty sequence would make the later checks meaningless.
        auto first_of = [&](const std::string& locus) {
            for (const auto& [l, seq] : guide_->guide_records) {
                if (l == locus) return seq;
            }
            throw std::runtime_error("no guide record for " + locus);
        };
        const std::string a = first_of("HLA-A"), b = first_of("HLA-B");
        std::string contig = random_bases(3000);
        // The gene's bounds are read from the contig's length just before and just after its
        // sequence is appended, so the stop is exclusive and the order of these lines matters. The
        // first gene starts at 3000.
        a_start_ = static_cast<std::int64_t>(contig.size());
        contig += a;
        a_stop_ = static_cast<std::int64_t>(contig.size());
        contig += random_bases(4000);
        b_start_ = static_cast<std::int64_t>(contig.size());
        contig += b;
        b_stop_ = static_cast<std::int64_t>(contig.size());
        contig += random_bases(3000);
        const fs::path dir = test::fresh_dir("extract/guide_contigs");
        path_ = new fs::path(dir / "contigs.fasta");
        // The second contig is random background with no planted gene. A region reported on it is
        // a false hit, which the contig name checks catch.
        test::write_text(*path_, ">ctg1\n" + contig + "\n>empty_background\n" + random_bases(5000) + "\n");
    }
    static void TearDownTestSuite() {
        delete guide_;
        delete path_;
    }
    // The guide and the path are held by pointer because they can only be made at run time, in
    // SetUpTestSuite, and are released in TearDownTestSuite.
    static inline ExtractGuide* guide_ = nullptr;
    static inline fs::path* path_ = nullptr;
    static inline std::int64_t a_start_ = 0, a_stop_ = 0, b_start_ = 0, b_stop_ = 0;

    // The hit of a planted gene may miss a few bases at its ends (minimap2
    // reports chained seeds); the padding then covers the whole gene.
    static void expect_padded_gene(const TargetRegion& r, std::int64_t start, std::int64_t stop) {
        // The four bounds together say that the region contains the whole gene and reaches past it
        // by no more than the padding on either side.
        EXPECT_LE(r.start, start);
        EXPECT_GE(r.start, start - kTargetPadding);
        EXPECT_GE(r.stop, stop);
        EXPECT_LE(r.stop, stop + kTargetPadding);
        EXPECT_EQ(r.contig, "ctg1");
    }
};

TEST_F(GuideContigs, EachPlantedGeneIsOneRegionOfItsOwnLocus) {
    auto regions = get_target_coords(*guide_, *path_, 1000, 2);
    ASSERT_TRUE(regions) << regions.error().message;
    bool a_found = false, b_found = false;
    for (const TargetRegion& r : *regions) {
        EXPECT_EQ(r.contig, "ctg1");
        // The usual overlap test for half-open spans. A region that touches the first gene must
        // carry the name HLA-A: guide sequences of related loci may hit the same gene, and HLA-A
        // sorts before the other loci, so it is the one that conflict resolution keeps.
        if (r.stop > a_start_ && r.start < a_stop_) {
            EXPECT_EQ(r.locus, "HLA-A");
            expect_padded_gene(r, a_start_, a_stop_);
            a_found = true;
        }
        if (r.locus == "HLA-B") {
            expect_padded_gene(r, b_start_, b_stop_);
            b_found = true;
        }
    }
    // Without this check an empty or incomplete list would pass, because the loop above tests only
    // the regions it is given.
    EXPECT_TRUE(a_found && b_found) << regions->size();
}

TEST_F(GuideContigs, OnlyTheChosenLociAreMapped) {
    // Works on a copy, since the other tests read the shared guide with its full list of targets.
    ExtractGuide only_a = *guide_;
    only_a.target_loci = {"HLA-A"};
    auto regions = get_target_coords(only_a, *path_, 1000, 2);
    ASSERT_TRUE(regions) << regions.error().message;
    // With one target locus, the second planted gene must add no region of its own, not even under
    // the name HLA-A.
    ASSERT_EQ(regions->size(), 1u);
    EXPECT_EQ((*regions)[0].locus, "HLA-A");
    expect_padded_gene((*regions)[0], a_start_, a_stop_);
}

TEST_F(GuideContigs, NoLongEnoughHitOrNoFileIsAnError) {
    // A minimum of 100000 bases is more than any hit here reaches, so the run ends with an error
    // and not with an empty list.
    auto none = get_target_coords(*guide_, *path_, 100000, 2);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "No results");
    auto missing = get_target_coords(*guide_, path_->parent_path() / "missing.fasta", 1000, 2);
    ASSERT_FALSE(missing);
    // The message has to name the file, so that the user can see which path was wrong.
    EXPECT_THAT(missing.error().message, HasSubstr("missing.fasta"));
}

}  // namespace
}  // namespace loxtyper::assembly
