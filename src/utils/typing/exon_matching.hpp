#pragma once
// The first stage of typing: every distinct exon sequence of the query's loci
// is aligned to the query, each exon gets an edit score, the scores are summed
// per allele and the alleles with the lowest total become the candidates.
// Table logic is kept apart from minimap2 so that it can be checked on
// hand-made tables.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/align/aligners.hpp"
#include "utils/reference/database.hpp"
#include "utils/typing/hlatype.hpp"
#include "utils/base/result.hpp"

namespace loxtyper::utils {

// Exons 1 to 7 take part; 8 and higher never do.
inline constexpr std::uint32_t kMaxScoredExon = 7;

// The exon rows of `loci` with exon numbers 1 to 7, in table order.
std::vector<const ExonSequence*> select_exon_rows(const ExonDB& exons, std::span<const std::string> loci);

// The edit score of one exon from its hits on the query: none without a hit
// or base-level alignment; the hit's nm when it reaches within 3 bases of
// either end of the query (an exon cut off by the query's end is not
// penalised for its missing part); otherwise nm plus the exon bases left out
// of the hit, |query_len - block_len|.
std::optional<std::int32_t> exon_score(std::span<const AlignHit> hits);

// One row per allele of every row, with its score; sorted by ID, then exon.
// `scores[i]` belongs to `rows[i]`.
std::vector<ExonScore> explode_exon_scores(std::span<const ExonSequence* const> rows,
                                           std::span<const std::optional<std::int32_t>> scores);

// Maps every selected exon once against an exon aligner over `query`
// (`threads` for the aligner) and returns the exon score table. Mapping runs
// in parallel on the worker pool; the table does not depend on scheduling.
std::vector<ExonScore> score_exons(const ExonDB& exons, std::span<const std::string> loci, std::string_view query,
                                   unsigned threads);

// The candidates: with `all_lengths` false only alleles with the most exon
// rows take part; the lowest summed score over alleles with at least one
// aligned exon decides; with `require_exon2` an allele whose exon 2 did not
// align is dropped after that minimum is taken; alleles without a genomic
// record drop out. Candidates come by ID. Error "No exons align" when none
// remains.
Result<CdnaResult> get_cdna_matches(std::vector<ExonScore> exon_scores, bool all_lengths, bool require_exon2,
                                    const GenomicDB& genomic);

// Each candidate as an exon-level AlleleMatch (covered exons, one Generic
// difference per exon with a score above 0), sorted best first; candidates
// without any aligned exon are left out. None when there is no candidate table.
std::optional<std::vector<AlleleMatch>> to_allelematch(const CdnaResult& cdna);
// The same for one candidate alone; none when it is not a candidate or no
// exon of it aligned.
std::optional<AlleleMatch> to_allelematch(const CdnaResult& cdna, std::string_view id);

}  // namespace loxtyper::utils
