// Exact-first, bounded exon scoring gives the candidates and candidate scores
// of mapping every exon sequence: on the example consensus sequences, on
// simulated long reads (spanning and partial, with errors) and on a spread of
// genomic alleles typed as themselves. bench/micro/exon_shortcut_bench runs the
// last over every genomic allele of the carried release.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "loxtyper/io/bam.hpp"
#include "loxtyper/io/fasta.hpp"
#include "loxtyper/reads/read_selection.hpp"
#include "loxtyper/typing/caller.hpp"
#include "loxtyper/typing/exon_index.hpp"
#include "loxtyper/typing/exon_scoring.hpp"
#include "support/exon_shortcut.hpp"
#include "support/read_sim.hpp"
#include "support/run.hpp"

namespace loxtyper::typing {
namespace {

namespace fs = std::filesystem;
using test::compare_exon_shortcut;

// Two callers alike but for the exon scoring.
struct CallerPair {
    Caller every;
    Caller bounded;
};

// `shortcut`: Exact, or Placed (not exact by construction, but equal on
// these samples).
CallerPair callers(CallerOptions options, ExonScoring shortcut = ExonScoring::Exact) {
    // The options are a copy, changed between the two builds, so the callers differ in this one
    // field and a difference in results can only come from the scoring mode.
    options.exon_scoring = ExonScoring::Every;
    auto every = get_caller(options);
    options.exon_scoring = shortcut;
    auto bounded = get_caller(options);
    if (!every || !bounded) throw std::runtime_error("cannot build the callers");
    return {std::move(*every), std::move(*bounded)};
}

// Types one sequence with both callers and reports each difference as a non-fatal failure, so a
// single run shows every sequence that disagrees. The count check holds the bounded caller to
// mapping no more exon rows than there are.
void expect_same(const CallerPair& c, std::string_view seq, std::string_view name,
                 const std::optional<std::string>& locus, AlleleLengths lengths) {
    const auto cmp = compare_exon_shortcut(c.every, c.bounded, seq, name, locus, lengths);
    for (const std::string& d : cmp.differences) ADD_FAILURE() << d;
    EXPECT_LE(cmp.mapped, cmp.rows) << name;
}

std::vector<io::FastaRecord> example_records() {
    auto records = io::read_fasta(fs::path(LOXTYPER_SHARED_DIR) / "examples" / "consensus.fasta");
    if (!records) throw std::runtime_error(records.error().message);
    return std::move(*records);
}

// Checks the index path against the plain score table with no shortcut on either side. If this
// fails, the trouble lies in the index or in how it groups rows, not in the bounds that the later
// tests exercise.
TEST(ExonScoring, MappingEveryRowThroughTheIndexEqualsTheExonScoreTable) {
    auto caller = get_caller({.exon_scoring = ExonScoring::Every});
    ASSERT_TRUE(caller.ok());
    for (const io::FastaRecord& rec : example_records()) {
        const auto typed = caller->type_sequence(rec.seq, rec.id, std::nullopt, AlleleLengths::All);
        ASSERT_TRUE(typed.ok());
        // Without a located locus there is no exon set to score, so the record is skipped.
        if (!typed->loci) continue;
        // The second member tells that the gene lies on the reverse strand. Both paths below take
        // the query as given, so it has to be turned to the gene's strand here.
        const std::string query = typed->loci->second ? *reverse_complement(rec.seq) : rec.seq;
        for (const bool all_lengths : {true, false}) {
            const CandidateFilter filter{.all_lengths = all_lengths, .require_exon2 = true};
            const std::vector<ExonScore> table = score_exons(caller->exon_db(), typed->loci->first, query, 1).value();
            const auto expected = get_cdna_matches(table, filter, caller->genomic_db());
            const auto index = build_exon_index(caller->exon_db(), typed->loci->first);
            // The same query, locus and filter go through the index: every row is scored by
            // mapping, then candidates are taken straight from the index and the row scores.
            const auto got = cdna_matches(index, score_every_row(index, align::get_e_aligner(query, 1).value()).value(),
                                          filter, caller->genomic_db());
            // Both paths may find no candidates, and that counts as agreement. Only when both
            // succeed are the full results compared, exon scores included.
            ASSERT_EQ(expected.ok(), got.ok()) << rec.id;
            if (expected.ok()) {
                EXPECT_EQ(*expected, *got) << rec.id;
            }
        }
    }
}

TEST(ExonScoring, ExactOccurrencesIgnoreCaseAndNeverCoverAnN) {
    auto caller = get_caller({});
    ASSERT_TRUE(caller.ok());
    const std::vector<std::string> loci{"HLA-A"};
    const ExonIndex index = build_exon_index(caller->exon_db(), loci);
    // The row count serves as the "not found" value. The loop stops at the first exon 3 row that
    // an exact occurrence may decide, and the assertion after it catches a search that found none.
    std::size_t row = index.rows.size();
    for (std::size_t r = 0; r < index.rows.size() && row == index.rows.size(); ++r) {
        if (index.exact_decides[r] && index.rows[r]->exon == 3) row = r;
    }
    ASSERT_LT(row, index.rows.size());
    std::string exon = index.rows[row]->sequence;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, and plain char may be signed.
    for (char& c : exon) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string flank(50, 'n');
    EXPECT_TRUE(exact_rows(index, flank + exon + flank)[row]);
    EXPECT_TRUE(exact_rows(index, exon)[row]);             // the whole query
    EXPECT_FALSE(exact_rows(index, exon.substr(1))[row]);  // cut by the query's start
    // A single N inside the exon is enough to rule out an exact occurrence, even though the other
    // bases agree and the flanks leave room on both sides.
    std::string with_n = exon;
    with_n[exon.size() / 2] = 'N';
    EXPECT_FALSE(exact_rows(index, flank + with_n + flank)[row]);
    // Short exons never decide by exact occurrence.
    for (std::size_t r = 0; r < index.rows.size(); ++r) {
        if (index.rows[r]->sequence.size() < kExactExonMinLength) {
            EXPECT_FALSE(index.exact_decides[r]);
        }
    }
}

TEST(ExonScoring, ShortcutKeepsTheCandidatesOfTheExampleConsensusSequences) {
    // Both shortcuts go through the same three settings: all allele lengths, full length only, and
    // exon 2 required. The filters decide which exon scores matter, so agreement under one setting
    // would not prove it for the others.
    for (const ExonScoring shortcut : {ExonScoring::Exact, ExonScoring::Placed}) {
        const CallerPair consensus = callers({}, shortcut);
        const CallerPair contigs = callers({.require_exon2 = true}, shortcut);
        for (const io::FastaRecord& rec : example_records()) {
            expect_same(consensus, rec.seq, rec.id, std::nullopt, AlleleLengths::All);
            expect_same(consensus, rec.seq, rec.id, std::nullopt, AlleleLengths::FullLengthOnly);
            expect_same(contigs, rec.seq, rec.id, std::nullopt, AlleleLengths::All);
        }
    }
}

TEST(ExonScoring, ShortcutKeepsTheCandidatesOfSimulatedReads) {
    const fs::path dir = loxtyper::test::fresh_dir("exon_scoring");
    const fs::path bam = dir / "reads.bam";
    test::ReadSimOptions sim;
    // Partial reads start or end inside the gene, some inside an exon.
    sim.loci = {{"HLA-A", "HLA-A*01:01:01:01", "HLA-A*02:01:01:01", 2, 4},
                {"HLA-B", "HLA-B*07:02:01:01", "HLA-B*08:01:01:01", 2, 4},
                {"HLA-C", "HLA-C*07:01:01:01", "HLA-C*07:02:01:01", 2, 4}};
    // The placed floors see read errors in the exons at 1 %.
    for (const double error_rate : {0.004, 0.01}) {
        // Each error rate writes the same BAM path again, so the reader is opened afresh inside
        // the loop, after the simulation has finished.
        sim.error_rate = error_rate;
        ASSERT_TRUE(test::simulate_bam(bam, sim).ok());
        auto reader = io::BamReader::open(bam);
        ASSERT_TRUE(reader.ok());
        for (const ExonScoring shortcut : {ExonScoring::Exact, ExonScoring::Placed}) {
            // At the higher error rate only the placed shortcut runs, so the three passes are
            // Exact and Placed at 0.004 and Placed at 0.01.
            if (error_rate > 0.005 && shortcut == ExonScoring::Exact) continue;
            // As call-reads types its reads.
            const CallerPair reads = callers({.cdna_only = true, .require_exon2 = true, .multi_locus = true}, shortcut);
            // The sampler is seeded anew for each shortcut, so both start their selection from the
            // same random state. Within a pass it is shared by the loci, which makes a later draw
            // depend on the earlier ones.
            reads::ReadSampler rng(42);
            for (const auto& [locus, region] : reads::HLA_COORDINATES()) {
                auto selected = reads::select_reads(*reader, region, {.max_depth = 100, .allow_partial = true}, rng);
                ASSERT_TRUE(selected.ok());
                // Guards against a loop that passes because it had hardly any reads to compare.
                EXPECT_GE(selected->reads.size(), 12U);
                for (const reads::SelectedRead& r : selected->reads)
                    expect_same(reads, r.seq, r.name, locus, AlleleLengths::All);
            }
        }
    }
}

TEST(ExonScoring, ShortcutKeepsTheCandidatesOfGenomicAllelesTypedAsThemselves) {
    for (const ExonScoring shortcut : {ExonScoring::Exact, ExonScoring::Placed}) {
        const CallerPair consensus = callers({}, shortcut);
        const CallerPair contigs = callers({.require_exon2 = true}, shortcut);
        const auto& records = consensus.every.genomic_db().records();
        std::size_t typed = 0;
        // A spread over the table: every locus, both annotation kinds.
        for (std::size_t i = 0; i < records.size(); i += records.size() / 12) {
            expect_same(consensus, records[i].sequence, records[i].allele, std::nullopt, AlleleLengths::All);
            expect_same(contigs, records[i].sequence, records[i].allele, std::nullopt, AlleleLengths::FullLengthOnly);
            ++typed;
        }
        EXPECT_GE(typed, 12U);
    }
}

}  // namespace
}  // namespace loxtyper::typing
