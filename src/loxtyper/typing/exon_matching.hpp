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

#include "loxtyper/align/aligners.hpp"
#include "loxtyper/align/scoring.hpp"
#include "loxtyper/base/result.hpp"
#include "loxtyper/reference/database.hpp"

namespace loxtyper::typing {

// One row of the exon score table: one exon of one allele against the query.
struct ExonScore {
    std::string locus;
    std::uint32_t exon = 0;
    bool is_partial = false;
    std::string id;
    std::optional<std::int32_t> score;  // none when the exon did not align

    bool operator==(const ExonScore&) const = default;
};

// One row of the candidate table: an allele with the smallest summed exon score.
struct CdnaCandidate {
    std::string id;
    bool all_null = false;
    std::int32_t sum_score = 0;
    std::uint32_t exon_count = 0;
    std::vector<std::uint32_t> exons;  // ascending
    std::string locus;
    std::string allele;

    bool operator==(const CdnaCandidate&) const = default;
};

struct CdnaResult {
    std::vector<ExonScore> exon_scores;  // sorted by id, then exon
    std::optional<std::vector<CdnaCandidate>> best;

    bool operator==(const CdnaResult&) const = default;
};

// Exons 1 to 7 take part; 8 and higher never do.
inline constexpr std::uint32_t kMaxScoredExon = 7;

// The exon rows of `loci` with exon numbers 1 to 7, in table order.
std::vector<const reference::ExonSequence*> select_exon_rows(const reference::ExonDB& exons,
                                                             std::span<const std::string> loci);

// Exon hits reaching this close to an end of the query count as cut off by it.
inline constexpr std::int32_t kExonEndSlack = 3;

// The edit score of one exon from its hits on the query: none without a hit
// or base-level alignment; the hit's nm when it reaches within 3 bases of
// either end of the query (an exon cut off by the query's end is not
// penalised for its missing part); otherwise nm plus the exon bases left out
// of the hit, |query_len - block_len|.
std::optional<std::int32_t> exon_score(std::span<const align::AlignHit> hits);

// One row per allele of every row, with its score; sorted by ID, then exon.
// `scores[i]` belongs to `rows[i]`.
std::vector<ExonScore> explode_exon_scores(std::span<const reference::ExonSequence* const> rows,
                                           std::span<const std::optional<std::int32_t>> scores);

// Maps every selected exon once against an exon aligner over `query`
// (`threads` for the aligner) and returns the exon score table. Mapping runs
// in parallel on the worker pool; the table does not depend on scheduling.
// Errors: the aligner cannot be built, minimap2 fails on an exon ("ERROR:
// Could not map exon: {why}").
Result<std::vector<ExonScore>> score_exons(const reference::ExonDB& exons, std::span<const std::string> loci,
                                           std::string_view query, unsigned threads);

// Which alleles compete for a call: every record, or (--full_length) only
// those with the most exon rows, the full-length records.
enum class AlleleLengths { All, FullLengthOnly };
// The one place the --full_length flag turns into the choice.
constexpr AlleleLengths allele_lengths(bool full_length_only) {
    return full_length_only ? AlleleLengths::FullLengthOnly : AlleleLengths::All;
}

// Which alleles may become exon-stage candidates.
struct CandidateFilter {
    // False: only the alleles with the most exon rows take part.
    bool all_lengths = true;
    // An allele whose exon 2 did not align is dropped (after the minima are taken).
    bool require_exon2 = false;
};

// One allele's exon scores taken together: what the candidate rule reads.
struct AlleleSummary {
    bool all_null = true;     // no exon of the allele aligned
    bool has_exon2 = true;    // false when its exon-2 row did not align
    std::int64_t sum = 0;     // summed scores of its aligned exons
    std::size_t aligned = 0;  // exons with a score
};

// The sums an allele must reach to be a candidate. An allele none of whose
// exons aligned neither competes nor sets them.
struct CandidateBounds {
    std::optional<std::int64_t> lowest;
    std::size_t most_aligned = 0;
    // A missing score adds nothing to a sum, so an allele whose differing exon
    // is too divergent to align at all can undercut a closer allele that
    // aligns everywhere. The alleles of lowest sum among those with the most
    // aligned exons are candidates too; genomic ranking decides between them.
    std::optional<std::int64_t> lowest_of_most;
};
CandidateBounds candidate_bounds(std::span<const AlleleSummary> summaries);
// candidate_bounds gathered one summary at a time, for callers that never
// keep the summaries.
class CandidateBoundsBuilder {
public:
    void add(const AlleleSummary& s);
    const CandidateBounds& bounds() const { return b_; }

private:
    CandidateBounds b_;
};
// Whether an allele is a candidate under bounds taken over all competing alleles.
bool is_candidate(const AlleleSummary& s, const CandidateBounds& b, bool require_exon2);
// The candidate row of an allele from its summary, its exon rows (sorted by
// exon) and its genomic record.
CdnaCandidate make_cdna_candidate(const AlleleSummary& s, std::span<const ExonScore> rows,
                                  const reference::GenomicRecord& rec);
// Candidates by sum; equal sums keep their order (ID order).
void sort_candidates(std::vector<CdnaCandidate>& best);

// The error of exon matching that leaves no candidate: a query like any
// other that no allele fits, unlike the faults that stop typing it.
inline constexpr std::string_view kNoExonsError = "No exons align";

// The candidates: the alleles of the lowest summed score over alleles with at
// least one aligned exon, and those of the lowest sum among the alleles with
// the most aligned exons, as `filter` allows; alleles without a genomic
// record drop out. Candidates come by sum, then ID. Error "No exons align"
// when none remains.
Result<CdnaResult> get_cdna_matches(std::vector<ExonScore> exon_scores, const CandidateFilter& filter,
                                    const reference::GenomicDB& genomic);

// Each candidate as an exon-level AlleleMatch (covered exons, one Generic
// difference per exon with a score above 0), sorted best first; candidates
// without any aligned exon are left out. None when there is no candidate table.
std::optional<std::vector<align::AlleleMatch>> to_allelematch(const CdnaResult& cdna);
// The same for one candidate alone; none when it is not a candidate or no
// exon of it aligned.
std::optional<align::AlleleMatch> to_allelematch(const CdnaResult& cdna, std::string_view id);

}  // namespace loxtyper::typing
