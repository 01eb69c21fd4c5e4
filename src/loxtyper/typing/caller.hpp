#pragma once
// Everything typing one sequence needs (Caller): the guide index that finds a
// query's locus and strand, and the reference tables (carried, or --db). A caller is
// built once and then only read, so one caller serves every worker thread.
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "loxtyper/align/aligners.hpp"
#include "loxtyper/base/result.hpp"
#include "loxtyper/base/workers.hpp"
#include "loxtyper/io/fasta.hpp"
#include "loxtyper/reference/database.hpp"
#include "loxtyper/typing/exon_index.hpp"
#include "loxtyper/typing/exon_matching.hpp"
#include "loxtyper/typing/exon_scoring.hpp"
#include "loxtyper/typing/hlatype.hpp"
#include "loxtyper/typing/match_ranking.hpp"

namespace loxtyper::typing {

// The no-hit error of a query that maps to no guide locus.
inline constexpr std::string_view kNoLocusError = "ERROR: Query does not align to expected loci";
inline constexpr std::string_view kRevcompError = "ERROR: Could not revcomp query sequence.";
inline constexpr std::string_view kNulError = "ERROR: Query holds a NUL byte";

// How a caller types: fixed when it is built.
struct CallerOptions {
    bool cdna_only = false;      // type from exon matching alone
    bool require_exon2 = false;  // exon-2 candidates only
    bool multi_locus = false;    // also type secondary loci the query hits
    unsigned threads = 1;        // minimap2 index threads (Workers::index_threads; 0 counts as 1)
    // How exon rows are scored: by default only those whose score can change
    // the candidates are mapped; Every keeps every score (the debug tables).
    ExonScoring exon_scoring = ExonScoring::Exact;
    // The reference tables to type with (those of --db); none: the carried ones.
    std::shared_ptr<const reference::ReferenceDB> db = nullptr;
    MatchRanking ranking = MatchRanking::Exon;
};

struct GenomicTarget;

struct Caller {
    align::SeqAligner guide_aligner;                   // map-hifi over the carried guide, with record names
    std::shared_ptr<const reference::ReferenceDB> db;  // the reference tables, shared by all callers
    CallerOptions options;
    // The exon rows of each set of loci met so far, arranged for scoring and
    // kept for every later query (filled under its own lock).
    std::shared_ptr<ExonIndexCache> exon_indexes = std::make_shared<ExonIndexCache>();

    const reference::GenomicDB& genomic_db() const { return db->genomic; }
    const reference::ExonDB& exon_db() const { return db->exons; }

    // Types one query: locus and strand from the guide, exon candidates, then
    // (unless cDNA-only) genomic refinement. A query that finds no locus comes
    // back with `error` set; a query that finds no exon candidate comes back
    // without matches. Errors: a query that holds a NUL byte, which the
    // aligners cannot take (kNulError); a query on the reverse strand that
    // holds a character other than A, C, G, T, N or '-' (kRevcompError); the
    // faults of the steps (an aligner that cannot be built, a mapping
    // minimap2 fails, a guide record that names no locus). `locus`, when
    // given, replaces the guide's loci for the exon search. Its loops
    // run on the workers of the entry point that calls it (type_records,
    // call_locus), or on TBB's default pool when called on its own.
    // `guide_hits`, when given, are the hits of `seq` on this caller's guide
    // (guide_aligner.map(seq, false)) that the caller already has.
    Result<HlaType> type_sequence(std::string_view seq, std::string_view name, const std::optional<std::string>& locus,
                                  AlleleLengths lengths,
                                  const std::vector<align::AlignHit>* guide_hits = nullptr) const;

    // The candidate rule of this caller's exon-2 switch for `lengths`.
    CandidateFilter candidate_filter(AlleleLengths lengths) const;

    // get_cdna_matches with this caller's exon-2 switch and genomic table.
    Result<CdnaResult> get_cdna_matches(std::vector<ExonScore> exon_scores, AlleleLengths lengths) const;

    // Exon matching of `query` (already oriented) against the exons of
    // `loci`, scored as options.exon_scoring says: every exon mapped
    // (Every), or only those that can change the candidates (Exact: same
    // candidates and candidate scores; the exon score table then holds the
    // candidates' rows), or those left by floors at each exon's place (Placed).
    Result<CdnaResult> match_exons(std::string_view query, std::span<const std::string> loci, AlleleLengths lengths,
                                   std::string_view name) const;

    // Scores `query` (already oriented) against every candidate of `cdna`:
    // alleles with intron or UTR annotation by genomic alignment, exon-only
    // alleles from their exon scores. Best first.
    Result<MatchResult> refine_gdna_calls(std::string_view query, const CdnaResult& cdna) const;

    // Each query aligned to the genomic sequence of allele `id` and scored;
    // none for a query that does not map. Error when `id` has no genomic record.
    Result<std::vector<std::optional<align::AlleleMatch>>> align_id(std::string_view id,
                                                                    std::span<const reference::FeatureSpan> spans,
                                                                    std::span<const std::string_view> queries) const;

    // The aligner of align_id, built once for callers that bring queries in
    // parts. Errors as align_id's.
    Result<GenomicTarget> genomic_target(std::string_view id) const;
};

// One allele's genomic index with its record, for any number of queries
// (align_to).
struct GenomicTarget {
    std::string_view id;
    const reference::GenomicRecord* record = nullptr;
    align::SeqAligner aligner;
};

// align_id's result for `queries` with a target already built.
std::vector<std::optional<align::AlleleMatch>> align_to(const GenomicTarget& target,
                                                        std::span<const reference::FeatureSpan> spans,
                                                        std::span<const std::string_view> queries);

// Builds a caller: the guide index from the carried guide, indexed in memory
// (no temporary file), and the reference tables options.db, or without them
// the carried tables (decoded once per process). Errors: the index cannot be
// built ("ERROR: Unable to build guide index: {why}"), the tables cannot be read.
Result<Caller> get_caller(const CallerOptions& options);

// Reverse complement keeping case; '-', 'N' and 'n' stay. None when `seq`
// holds any other character than A, C, G, T (either case), N or '-'.
std::optional<std::string> reverse_complement(std::string_view seq);

}  // namespace loxtyper::typing
