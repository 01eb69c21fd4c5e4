// Choosing the reads of a locus from a BAM file: which records span the
// region, what the presets do to partial reads, the seeded reservoir, and
// which reads the exclusion lists leave out.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/callreads_cli.hpp"
#include "loxtyper/io/bam.hpp"
#include "loxtyper/reads/read_selection.hpp"
#include "loxtyper/reads/typed_reads.hpp"
#include "support/read_sim.hpp"
#include "support/run.hpp"

namespace fs = std::filesystem;
using loxtyper::io::BamReader;
using loxtyper::io::BamRecord;
using loxtyper::io::BamWriter;
using loxtyper::reads::HLA_COORDINATES;
using loxtyper::reads::ReadSampler;
using loxtyper::reads::ReadSelection;
using loxtyper::reads::ReadSelectionOptions;
using loxtyper::reads::select_reads;
using loxtyper::reads::SelectedRead;

namespace {

// One alignment to write. It covers the half-open reference stretch from pos to pos + ref_len,
// which is what the spanning test looks at.
struct Rec {
    std::string name;
    // 0-based, as BAM stores it: the first matched base, not the soft-clipped ones before it.
    std::int64_t pos;
    std::uint32_t ref_len;  // one M operation
    std::uint16_t flag = 0;
};

// Takes the records by value, so sorting them leaves the caller's list alone. A BAM index needs
// coordinate order. The stable sort also keeps records with equal pos in the order given, and
// tests that compare names in file order rely on that.
fs::path write_bam(const std::string& test, std::vector<Rec> recs) {
    const fs::path bam = loxtyper::test::fresh_dir(test) / "reads.bam";
    std::stable_sort(recs.begin(), recs.end(), [](const Rec& a, const Rec& b) { return a.pos < b.pos; });
    auto w = BamWriter::create(bam, {{"chr6", loxtyper::test::kChr6Length}});
    EXPECT_TRUE(w.ok());
    // Each record gets a CIGAR of 4 soft-clipped bases and ref_len matched ones. The clip uses up
    // read bases but no reference, so it moves neither end of the covered stretch. The sequence
    // has to count both: ref_len 50 takes 54 bases.
    for (const Rec& r : recs) {
        // Only the first bases are stored: the sequence need not match the CIGAR here.
        BamRecord b{r.name, r.flag, 0, r.pos, 0, {{4, 4}, {0, r.ref_len}}};
        EXPECT_TRUE(w->write(b, std::string(4 + r.ref_len, 'A')).ok());
    }
    // The file has to be complete on disk before it can be indexed, so closing comes first.
    EXPECT_TRUE(w->close().ok());
    EXPECT_TRUE(loxtyper::io::index_bam(bam).ok());
    return bam;
}

std::vector<std::string> names(const ReadSelection& s) {
    std::vector<std::string> out;
    for (const auto& r : s.reads) out.push_back(r.name);
    return out;
}

// Opens the BAM anew on each call, so calls share nothing but rng. That is passed by reference and
// keeps its advanced state for the next call. A failed selection is reported as a test failure and
// comes back empty.
ReadSelection select(const fs::path& bam, const std::string& locus, ReadSelectionOptions options, ReadSampler& rng) {
    auto reader = BamReader::open(bam);
    EXPECT_TRUE(reader.ok()) << reader.error().message;
    auto s = select_reads(*reader, HLA_COORDINATES().at(locus), options, rng);
    EXPECT_TRUE(s.ok()) << s.error().message;
    return s.ok() ? *s : ReadSelection{};
}

// n records that all span HLA-A, named r0, r1, ...
std::vector<Rec> spanning(std::size_t n) {
    // Record i starts 100 + i bases before the region and ends 200 - i bases after it. The last of
    // 200 records, r199, still reaches one base past the end; from i = 201 on they would fall
    // short. A higher number starts further left, so file order is the reverse of the numbering.
    const auto& a = HLA_COORDINATES().at("HLA-A");
    std::vector<Rec> recs;
    for (std::size_t i = 0; i < n; ++i) {
        std::string name = "r";
        name += std::to_string(i);  // (operator+ here trips a false -Wrestrict in GCC 12)
        recs.push_back({name, static_cast<std::int64_t>(a.start) - 100 - static_cast<std::int64_t>(i),
                        static_cast<std::uint32_t>(a.end - a.start) + 300});
    }
    return recs;
}

}  // namespace

TEST(ReadSelection, SpanningTestAtTheRegionBoundsAndThePresets) {
    const auto& a = HLA_COORDINATES().at("HLA-A");
    const auto s = static_cast<std::int64_t>(a.start);
    const auto len = static_cast<std::uint32_t>(a.end - a.start);
    // Flags and mapping quality never filter: a supplementary record counts.
    const fs::path bam = write_bam("ReadSelectionBounds", {{"exact", s, len},
                                                           {"late_start", s + 1, len},
                                                           {"early_end", s, len - 1},
                                                           {"wide_supplementary", s - 5, len + 10, 2048},
                                                           {"inside", s + 100, 50}});
    struct Case {
        const char* name;
        std::optional<loxtyper::cli::Preset> preset;
        bool partial_flag;
        std::vector<std::string> expected;
    };
    using loxtyper::cli::Preset;
    const std::vector<std::string> spanning_only = {"wide_supplementary", "exact"};
    const std::vector<std::string> all = {"wide_supplementary", "exact", "early_end", "late_start", "inside"};
    const std::vector<Case> cases = {
        {"default", std::nullopt, false, spanning_only},
        {"--partial", std::nullopt, true, all},
        {"te overrides --partial", Preset::Te, true, spanning_only},
        {"wgs without --partial", Preset::Wgs, false, all},
    };
    // The depth of 50 is far above five records, so nothing is replaced and the names come out in
    // file order. The count in seen covers only records that pass the spanning rule: 2 of the 5
    // when partial reads are not allowed.
    for (const Case& c : cases) {
        loxtyper::cli::CallReadsSettings settings;
        settings.preset = c.preset;
        settings.allow_partial = c.partial_flag;
        ReadSampler rng(42);
        const auto got = select(bam, "HLA-A", {50, loxtyper::cli::partial_reads_allowed(settings)}, rng);
        EXPECT_EQ(names(got), c.expected) << c.name;
        EXPECT_EQ(got.seen, c.expected.size()) << c.name;
    }
}

TEST(ReadSelection, ReservoirKeepsAtMostMaxDepthReproduciblyForASeed) {
    const fs::path few = write_bam("ReadSelectionFew", spanning(30));
    const fs::path many = write_bam("ReadSelectionMany", spanning(200));
    ReadSampler rng(42);
    const auto thirty = select(few, "HLA-A", {50, false}, rng);
    EXPECT_EQ(thirty.reads.size(), 30u);
    EXPECT_EQ(thirty.seen, 30u);

    // Separate generators: a and b start from the same seed and must give the same sample, while c
    // must give another.
    ReadSampler a(42), b(42), c(7);
    const auto first = select(many, "HLA-A", {50, false}, a);
    EXPECT_EQ(first.reads.size(), 50u);
    EXPECT_EQ(first.seen, 200u);
    EXPECT_EQ(names(select(many, "HLA-A", {50, false}, b)), names(first));
    EXPECT_NE(names(select(many, "HLA-A", {50, false}, c)), names(first));
    // Replacement spreads the sample over the whole input, not its first 50
    // records (r199 down to r150 in file order).
    const auto picked = names(first);
    EXPECT_TRUE(
        std::any_of(picked.begin(), picked.end(), [](const std::string& n) { return std::stoi(n.substr(1)) < 150; }));

    // One generator serves the loci in turn: a locus drawn before changes the
    // sample of the next.
    ReadSampler fresh(42), used(42);
    // The result is dropped; this call only advances the generator. Both selections in the next
    // check read the same file, so a difference can come only from the generator's state.
    select(many, "HLA-A", {50, false}, used);
    EXPECT_NE(names(select(many, "HLA-A", {50, false}, used)), names(select(many, "HLA-A", {50, false}, fresh)));
}

TEST(ReadSelection, ReservoirDrawsReplacementIndicesBelowTheCountSoFar) {
    // With room for 1, the second offer draws j from [0, 1): it always
    // replaces the first; [0, n] would keep it half of the time.
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        // A new reservoir and generator for each seed. If the draw could also leave the first read
        // in place half of the time, all 20 seeds would pass by luck only about once in a million
        // runs.
        loxtyper::reads::ReadReservoir reservoir(1);
        ReadSampler rng(seed);
        reservoir.offer(
            "a", [] { return std::string("A"); }, rng);
        reservoir.offer(
            "b", [] { return std::string("C"); }, rng);
        const auto s = std::move(reservoir).take();
        ASSERT_EQ(s.reads.size(), 1u);
        EXPECT_EQ(s.reads[0].name, "b") << seed;
    }
}

TEST(ReadSelection, DrawsAreFixedByTheSeedAlone) {
    // The same numbers under any standard library: a --seed picks the same reads.
    ReadSampler rng(42);
    // All draws come from one generator, so their order matters as well as their bounds. The list
    // includes a bound above 32 bits and a bound of 1, which can only give 0.
    const std::vector<std::uint64_t> bounds = {50, 51, 52, 1000, 3, 7, std::uint64_t{1} << 63, 10, 1};
    // Pinned values, each below its bound. If they change, existing seeds pick other reads.
    const std::vector<std::uint64_t> want = {37, 32, 39, 136, 2, 0, 5299475676119306768u, 3, 0};
    std::vector<std::uint64_t> got;
    for (std::uint64_t b : bounds) got.push_back(loxtyper::reads::draw_below(rng, b));
    EXPECT_EQ(got, want);
}

TEST(ReadSelection, BadRecordsAndQueriesStopTheSelection) {
    const auto& a = HLA_COORDINATES().at("HLA-A");
    // The byte 0xff cannot occur in UTF-8. The readable record comes first in the file, yet the
    // whole selection must fail instead of returning that one.
    const fs::path bam = write_bam("ReadSelectionBadName", {{"ok", static_cast<std::int64_t>(a.start) - 10, 5000},
                                                            {"bad\xff", static_cast<std::int64_t>(a.start) - 5, 5000}});
    auto reader = BamReader::open(bam);
    ASSERT_TRUE(reader.ok());
    ReadSampler rng(42);
    auto s = select_reads(*reader, a, {50, false}, rng);
    ASSERT_FALSE(s.ok());
    // rfind with position 0 tests for a prefix. The message shows the bad byte escaped, as a
    // backslash and xff.
    EXPECT_EQ(s.error().message.rfind("Unable to get sequence name from bam record Record { qname: \"bad\\xff\"", 0),
              0u)
        << s.error().message;

    // The header names chr6 alone, so this query must give an error, not an empty selection.
    loxtyper::reads::LocusRegion elsewhere{"chr1", 0, 10};
    auto fetch = select_reads(*reader, elsewhere, {50, false}, rng);
    ASSERT_FALSE(fetch.ok());
    EXPECT_EQ(fetch.error().message.rfind("bad fetch", 0), 0u) << fetch.error().message;
}

TEST(ReadSelection, ExcludedNamesLeaveEveryRecordOfThatName) {
    const std::vector<SelectedRead> reads = {{"a", "A"}, {"b", "C"}, {"a", "G"}, {"c", "T"}, {"d", "A"}};
    loxtyper::reads::ExcludedReads excluded;
    excluded["nocall"] = {"a"};
    excluded["HLA-B"] = {"d"};
    // The names under all keys count together, whatever the key. Both records named a go, though
    // their sequences differ, and the rest keep their order.
    const auto kept = loxtyper::reads::kept_reads(reads, excluded);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].name, "b");
    EXPECT_EQ(kept[1].name, "c");
    EXPECT_EQ(kept[1].seq, "T");
}

TEST(ReadSelection, TypedReadsOfAnotherLocusVoteButAreLeftOut) {
    using loxtyper::align::AlleleMatch;
    using loxtyper::typing::HlaType;
    // Builds a successful typing with one matched allele: loci is where the guide places the read,
    // name is the allele's own locus and type, and exon_variants is the number of exon 2
    // mismatches, which lowers the read's vote.
    auto typed = [](std::vector<std::string> loci, std::string allele_id, std::string name, int exon_variants) {
        AlleleMatch m;
        m.allele_id = std::move(allele_id);
        m.star_name = loxtyper::reference::StarAllele::from_string(name);
        for (int i = 0; i < exon_variants; ++i) {
            m.variants.push_back({static_cast<std::uint64_t>(10 + i), loxtyper::align::VarType::mismatch('a', 'c'),
                                  loxtyper::align::FeatureLabel{loxtyper::reference::Feature::Exon, 2}});
        }
        HlaType t;
        t.loci = std::make_pair(std::move(loci), false);
        t.matches = loxtyper::typing::MatchResult{std::vector<AlleleMatch>{m}};
        return loxtyper::Result<HlaType>(t);
    };
    const std::vector<SelectedRead> reads = {
        {"own", ""}, {"other", ""}, {"failed", ""}, {"empty", ""}, {"paralog", ""}};
    HlaType no_match;
    no_match.loci = std::make_pair(std::vector<std::string>{"HLA-A"}, false);
    // Results pair with reads by position, so both lists must keep the same order and length.
    const std::vector<loxtyper::Result<HlaType>> results = {
        typed({"HLA-A"}, "HLA00001", "HLA-A*01:01:01:01", 0),
        // Typed against HLA-A's alleles, but the guide places it at HLA-B.
        typed({"HLA-B"}, "HLA00001", "HLA-A*01:01:01:01", 1),
        loxtyper::Result<HlaType>(loxtyper::make_error("revcomp")),
        no_match,
        // Its best allele is of another locus: that locus's read, no vote here.
        typed({"HLA-A"}, "HLA00132", "HLA-B*07:02:01:01", 0),
    };
    const auto folded = loxtyper::reads::collect_typed_reads("HLA-A", reads, results);
    // A read votes exp(-exon mismatches): own gives 1 and other, with one mismatch, about 0.37,
    // together about 1.37. The paralog read matches without a mismatch but adds nothing to the
    // total.
    EXPECT_FLOAT_EQ(folded.collection.weight("HLA00001"), 1.0F + std::exp(-1.0F));
    EXPECT_FLOAT_EQ(folded.collection.total_weight, 1.0F + std::exp(-1.0F));
    // The key tells why a read is left out: nocall for a typing error, badresult for a typing
    // without matches. The read placed elsewhere is listed under the locus being called, the
    // paralog under its best allele's locus.
    EXPECT_EQ(folded.excluded,
              (loxtyper::reads::ExcludedReads{
                  {"nocall", {"failed"}}, {"HLA-A", {"other"}}, {"badresult", {"empty"}}, {"HLA-B", {"paralog"}}}));
    const auto kept = loxtyper::reads::kept_reads(reads, folded.excluded);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].name, "own");
}
