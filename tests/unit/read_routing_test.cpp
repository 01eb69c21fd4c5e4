// Which locus a read carries: its genes from its guide hits, how much of a
// guide record a hit covers, where the read is cut, the loci call-reads
// types and the DRB3/4/5 gene each DRB1 lineage brings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loxtyper/base/workers.hpp"
#include "loxtyper/io/bam.hpp"
#include "loxtyper/reads/guided_selection.hpp"
#include "loxtyper/reads/mhc_read_loci.hpp"
#include "loxtyper/reads/read_routing.hpp"
#include "loxtyper/typing/caller.hpp"
#include "support/read_sim.hpp"
#include "support/run.hpp"

namespace loxtyper::reads {
namespace {

align::AlignHit guide_hit(std::string record, std::int32_t qs, std::int32_t qe, bool primary = true) {
    align::AlignHit h;
    h.target_name = std::move(record);
    h.query_start = qs;
    h.query_end = qe;
    h.target_start = 0;
    h.target_end = qe - qs;
    h.target_len = qe - qs;
    h.is_primary = primary;
    return h;
}

std::vector<std::string> loci_of(const std::vector<GeneHit>& genes) {
    std::vector<std::string> out;
    for (const GeneHit& g : genes) out.push_back(g.locus);
    return out;
}

TEST(ReadRouting, EachStretchOfTheReadIsOneGeneOfItsBestHit) {
    const std::string dpa1 = "HLA00499_DPA1_01-03-01-01_9775_bp|HLA-DPA1";
    const std::string dpb1 = "HLA17104_DPB1_02-01-02-13_11544_bp|HLA-DPB1";
    const std::string drb1 = "HLA00665_DRB1_01-02-01_11229_bp|HLA-DRB1";
    const std::string drb3 = "HLA00887_DRB3_01-01-02-01_12760_bp|HLA-DRB3";
    struct Case {
        const char* what;
        std::vector<align::AlignHit> hits;
        std::vector<std::string> loci;
    };
    const std::vector<Case> cases = {
        {"two neighbouring genes",
         {guide_hit(dpa1, 1000, 10800), guide_hit(dpb1, 12400, 24000)},
         {"HLA-DPA1", "HLA-DPB1"}},
        {"a paralog's hit over the same stretch",
         {guide_hit(drb1, 500, 12000), guide_hit(drb3, 600, 11800)},
         {"HLA-DRB1"}},
        {"a secondary hit", {guide_hit(drb3, 500, 12000), guide_hit(drb1, 20000, 30000, false)}, {"HLA-DRB3"}},
        {"one gene split in two hits", {guide_hit(drb1, 500, 6000), guide_hit(drb1, 6100, 12000)}, {"HLA-DRB1"}},
        {"no hit", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(loci_of(genes_of_read(c.hits)), c.loci) << c.what;
    }
    const auto genes = genes_of_read(cases[0].hits);
    EXPECT_EQ(guide_accession(genes[1].guide_record), "HLA17104");
    EXPECT_EQ(genes[1].query_start, 12400);
    const auto split = genes_of_read(cases[3].hits);
    ASSERT_EQ(split.size(), 1u);
    EXPECT_EQ(split[0].query_start, 500);
    EXPECT_EQ(split[0].query_end, 12000);
}

TEST(ReadRouting, SpanningIsJudgedOnTheGuideRecord) {
    // Exon 1 at 1-300, exon 2 at 4001-4270, last exon (4) at 9001-9200 of a
    // 10,000-base record.
    const std::vector<reference::FeatureSpan> features = {
        {1, 300, 1, reference::Feature::Exon, false},     {301, 4000, 1, reference::Feature::Intron, false},
        {4001, 4270, 2, reference::Feature::Exon, false}, {4271, 6000, 2, reference::Feature::Intron, false},
        {6001, 6282, 3, reference::Feature::Exon, false}, {6283, 9000, 3, reference::Feature::Intron, false},
        {9001, 9200, 4, reference::Feature::Exon, false}, {9201, 10000, 1, reference::Feature::UTR, false},
    };
    struct Case {
        std::int32_t start, end;
        bool whole, exons;
    };
    const std::vector<Case> cases = {
        {0, 10000, true, true},
        {kGuideEndSlack, 10000 - kGuideEndSlack, true, true},  // ends clipped within the slack
        {kGuideEndSlack + 1, 10000, false, true},              // misses part of exon 1
        {4000, 9200, false, true},                             // exon 2 to the last exon
        {4001, 9500, false, false},                            // one base of exon 2 missing
        {3000, 9199, false, false},                            // one base of the last exon missing
    };
    for (const Case& c : cases) {
        // The read ends where the hit does.
        GeneHit hit{"HLA-DPB1", "r|HLA-DPB1", 0, c.end - c.start, c.start, c.end, 10000, false, c.end - c.start};
        const GeneCover cover = gene_cover(hit, features);
        EXPECT_EQ(cover.whole, c.whole) << c.start << "-" << c.end;
        EXPECT_EQ(cover.exons_2_to_last, c.exons) << c.start << "-" << c.end;
        // Without the record's features only the whole record counts.
        EXPECT_EQ(gene_cover(hit, {}).exons_2_to_last, c.whole);
    }
    // A hit that stops 1000 bases short of the record's start, in a read
    // that goes on for kReadBeyond bases there (on the reverse strand, past
    // the hit's end): the read carries a shorter allele, whole.
    GeneHit shorter{"HLA-DPA1", "r|HLA-DPA1", 100, 9100, 1000, 10000, 10000, true, 9100 + kReadBeyond};
    EXPECT_TRUE(gene_cover(shorter, features).whole);
    shorter.read_len -= 1;
    EXPECT_FALSE(gene_cover(shorter, features).whole);
}

TEST(ReadRouting, ReadsAreCutToTheirGeneAndAMargin) {
    GeneHit hit{"HLA-DPA1", "r|HLA-DPA1", 300, 10300, 0, 10000, 10000, false, 30000};
    EXPECT_EQ(cut_bounds(hit, 30000), (std::pair<std::size_t, std::size_t>{0, 10300 + kCutMargin}));
    hit.query_start = 2000;
    EXPECT_EQ(cut_bounds(hit, 10500), (std::pair<std::size_t, std::size_t>{2000 - kCutMargin, 10500}));
}

// Typing a read reuses the hits routing found for that very sequence: they
// must be the guide's own, and the typing the same as with a fresh mapping.
// (A read cut to its gene carries none: its sequence is not the one mapped.)
TEST(ReadRouting, ReadsKeptWholeCarryTheirOwnGuideHits) {
    const auto dir = test::fresh_dir("read_routing_hits");
    test::ReadSimOptions sim;
    sim.loci = {{"HLA-A", "HLA-A*01:01:01:01", "HLA-A*02:01:01:01", 3, 2}};
    sim.error_rate = 0.005;
    ASSERT_TRUE(test::simulate_bam(dir / "reads.bam", sim).ok());
    auto bam = io::BamReader::open(dir / "reads.bam");
    ASSERT_TRUE(bam.ok());
    auto caller = typing::get_caller({.cdna_only = true, .require_exon2 = true, .multi_locus = true});
    ASSERT_TRUE(caller.ok());
    auto workers = Workers::make(2);
    ASSERT_TRUE(workers.ok());
    for (const bool allow_partial : {false, true}) {
        ReadRouter router(*caller, *bam, "read_routing_test");
        ReadSampler rng(7);
        auto selected =
            router.select(READ_LOCI().at("HLA-A"), {.max_depth = 50, .allow_partial = allow_partial}, rng, *workers);
        ASSERT_TRUE(selected.ok()) << selected.error().message;
        ASSERT_FALSE(selected->reads.empty());
        std::size_t with_hits = 0;
        for (const SelectedRead& r : selected->reads) {
            if (!r.guide_hits) continue;
            ++with_hits;
            const auto fresh = caller->guide_aligner.map(r.seq, false);
            ASSERT_TRUE(fresh.ok());
            EXPECT_EQ(*r.guide_hits, *fresh) << r.name;
            const auto reused =
                caller->type_sequence(r.seq, r.name, "HLA-A", typing::AlleleLengths::All, r.guide_hits.get());
            const auto mapped = caller->type_sequence(r.seq, r.name, "HLA-A", typing::AlleleLengths::All);
            ASSERT_TRUE(reused.ok() && mapped.ok()) << r.name;
            EXPECT_EQ(*reused, *mapped) << r.name;
        }
        EXPECT_EQ(with_hits, selected->reads.size()) << "reads on GRCh38's HLA-A region are kept whole";
    }
}

TEST(ReadLoci, EveryLocusWithItsRegionsAndRules) {
    const auto& loci = READ_LOCI();
    EXPECT_EQ(loci.size(), 19u);
    for (const auto& [name, region] : HLA_COORDINATES()) {
        ASSERT_TRUE(loci.contains(name));
        EXPECT_EQ(loci.at(name).regions, std::vector<LocusRegion>{region}) << name;
        EXPECT_EQ(loci.at(name).span_rule, SpanRule::Reference) << name;
    }
    // DRB1*15:01:01:01 on GRCh38, 1-based 32,578,769-32,589,848, with the margin.
    const std::vector<LocusRegion> drb1 = {{"chr6", 32578768 - kReadRegionMargin, 32589848 + kReadRegionMargin}};
    EXPECT_EQ(loci.at("HLA-DRB1").regions, drb1);
    EXPECT_TRUE(loci.at("HLA-DRB1").long_gene);
    EXPECT_FALSE(loci.at("HLA-DRB1").presence_only);
    // DRB3 and DRB4 are not on the primary assembly: the whole DR block, DRA to DRB1.
    for (const char* name : {"HLA-DRB3", "HLA-DRB4"}) {
        const LocusRegion& r = loci.at(name).regions.front();
        EXPECT_EQ(r.start, 32439841 - kReadRegionMargin) << name;
        EXPECT_EQ(r.end, 32589848 + kReadRegionMargin) << name;
        EXPECT_TRUE(loci.at(name).presence_only) << name;
    }
    EXPECT_TRUE(loci.at("HLA-DRB5").presence_only);
    EXPECT_TRUE(decided_by_exons("HLA-DRB1"));
    EXPECT_FALSE(decided_by_exons("HLA-DQB1"));
}

TEST(ReadLoci, Drb345GeneOfEachDrb1Lineage) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"HLA-DRB1*15:01:01:01", "HLA-DRB5"}, {"HLA-DRB1*03:01:01:01", "HLA-DRB3"}, {"HLA-DRB1*13:02:01", "HLA-DRB3"},
        {"HLA-DRB1*04:01:01:01", "HLA-DRB4"}, {"HLA-DRB1*07:01:01:01", "HLA-DRB4"}, {"HLA-DRB1*01:01:01:01", ""},
        {"HLA-DRB1*10:01:01:01", ""},         {"HLA-DRB1*99:01", std::nullopt},     {"DRB1", std::nullopt},
    };
    for (const auto& [allele, gene] : cases) EXPECT_EQ(expected_drb345(allele), gene) << allele;

    const std::vector<std::string> dr1_dr4 = {"HLA-DRB1*01:01:01", "HLA-DRB1*04:01:01:01"};
    EXPECT_EQ(drb_lineage_mismatch(dr1_dr4, {"HLA-DRB4"}), std::nullopt);
    EXPECT_EQ(drb_lineage_mismatch(dr1_dr4, {}),
              "The DRB1 lineages of HLA-DRB1*01:01:01, HLA-DRB1*04:01:01:01 bring HLA-DRB4, but the reads show none");
    EXPECT_THAT(*drb_lineage_mismatch({"HLA-DRB1*01:01:01"}, {"HLA-DRB3"}), testing::HasSubstr("bring none"));
    EXPECT_EQ(drb_lineage_mismatch({"HLA-DRB1*99:01"}, {"HLA-DRB3"}), std::nullopt);
}

}  // namespace
}  // namespace loxtyper::reads
