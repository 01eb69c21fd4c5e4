#pragma once
// Scoring the exon rows of an ExonIndex against one query, and the exon
// matching result (CdnaResult) from those scores. Mapping every distinct exon
// of a locus costs thousands of minimap2 calls per query; most of them cannot
// change which alleles become candidates, so by default rows found exactly
// in the query score 0 and the others are mapped only while they still can.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "loxtyper/align/aligners.hpp"
#include "loxtyper/base/result.hpp"
#include "loxtyper/typing/exon_index.hpp"
#include "loxtyper/typing/exon_matching.hpp"

namespace loxtyper::typing {

// How the exon rows of a query are scored.
enum class ExonScoring {
    Exact,   // score_rows_bounded: the candidates of mapping every row, exactly
    Every,   // score_every_row: every score, for the debug tables
    Placed,  // score_rows_placed: faster, assuming long exons align at their place
};

// The scores of the rows of one index against one query.
struct RowScores {
    std::vector<std::optional<std::int32_t>> score;  // per row, where known; none: did not align
    std::vector<std::uint8_t> known;                 // per row, 1 when known
    std::size_t mapped = 0;                          // rows that went through minimap2
    std::size_t exact = 0;                           // rows scored 0 for an exact occurrence
};

// Every row mapped against the exon aligner over the query. Error "ERROR:
// Could not map exon: {why}" when minimap2 fails on a row.
Result<RowScores> score_every_row(const ExonIndex& index, const align::SeqAligner& aligner);

// Only the rows whose score can change the candidates under `filter`: rows
// that decide by exact occurrence and occur in `query` score 0 unmapped,
// the others are mapped round by round until every allele either has all
// its scores or provably is no candidate. The candidates and their scores
// equal those of score_every_row. Errors as score_every_row.
Result<RowScores> score_rows_bounded(const ExonIndex& index, const align::SeqAligner& aligner, std::string_view query,
                                     const CandidateFilter& filter);

// As score_rows_bounded, but not exact by construction: every row of at
// least 64 bases is taken to align, at the place in the query where its
// exon's exact or mapped rows lie (when that place is well inside the
// query), so a floor taken there without minimap2 (band_score_floor) rules
// alleles out, and minimap2 maps only the rows of the alleles those floors
// leave at the lowest bound. The
// candidates differ from those of mapping every row only where a long exon
// aligns elsewhere or not at all.
Result<RowScores> score_rows_placed(const ExonIndex& index, const align::SeqAligner& aligner, std::string_view query,
                                    const CandidateFilter& filter);

// The exon matching result of get_cdna_matches from row scores. Its exon
// score table holds every allele's rows when every row is known, otherwise
// the candidates' rows only (the others' scores were never all taken).
// Error "No exons align" when no candidate remains.
Result<CdnaResult> cdna_matches(const ExonIndex& index, const RowScores& scores, const CandidateFilter& filter,
                                const reference::GenomicDB& genomic);

}  // namespace loxtyper::typing
