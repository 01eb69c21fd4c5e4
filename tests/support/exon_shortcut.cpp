/*
 * Runs two callers on the same query and collects each disagreement as text in one list. The
 * typings are compared first, from the loci through the candidates to the matches. The exact-match
 * premise is then tested directly against full scoring, which can expose a wrong exon score even
 * where both typings agree. Last, the bounded scoring is repeated on its own to learn how many
 * rows it mapped.
 */
#include "support/exon_shortcut.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "loxtyper/align/aligners.hpp"
#include "loxtyper/typing/exon_index.hpp"
#include "loxtyper/typing/exon_scoring.hpp"

namespace loxtyper::test {
namespace {

using typing::CdnaResult;
using typing::ExonScore;

// Rows keep their table order, so two results compare equal only when their rows also come in the
// same order.
std::vector<typing::ExonScore> rows_of(const std::vector<typing::ExonScore>& table, const std::string& id) {
    std::vector<typing::ExonScore> out;
    std::copy_if(table.begin(), table.end(), std::back_inserter(out),
                 [&](const typing::ExonScore& r) { return r.id == id; });
    return out;
}

// Stops at the first level that differs, because the per-candidate check needs one candidate table
// common to both sides. Exon scores are compared for candidates only, so a difference in the rows
// of any other id is not reported.
void compare_cdna(const std::optional<typing::CdnaResult>& every, const std::optional<typing::CdnaResult>& bounded,
                  std::vector<std::string>& diffs) {
    if (every.has_value() != bounded.has_value()) {
        diffs.push_back(fmt::format("exon candidates: {} with every exon, {} with the shortcut",
                                    every ? "some" : "none", bounded ? "some" : "none"));
        return;
    }
    if (!every) return;
    if (every->best != bounded->best) {
        diffs.push_back(fmt::format("candidate tables differ: {} and {} rows", every->best ? every->best->size() : 0,
                                    bounded->best ? bounded->best->size() : 0));
        return;
    }
    if (!every->best) return;
    for (const typing::CdnaCandidate& c : *every->best) {
        if (rows_of(every->exon_scores, c.id) != rows_of(bounded->exon_scores, c.id)) {
            diffs.push_back(fmt::format("exon scores of candidate {} differ", c.id));
        }
    }
}

// The assumption the shortcut rests on, checked row by row: an exon found
// exactly in the query is scored 0 by minimap2.
void check_exact_rows(const typing::Caller& caller, const typing::HlaType& typed, std::string_view seq,
                      const std::optional<std::string>& locus, std::vector<std::string>& diffs) {
    // Without loci there is no set of exons to index, so nothing can be checked.
    if (!typed.loci) return;
    std::string query(seq);
    // The second member of loci tells that the query has to be turned before its exons are looked
    // up.
    if (typed.loci->second) query = typing::reverse_complement(seq).value_or(query);
    // A locus given by the caller replaces the ones found by typing.
    const std::vector<std::string> loci = locus ? std::vector<std::string>{*locus} : typed.loci->first;
    const auto index = caller.exon_indexes->get(caller.exon_db(), loci);
    const std::vector<bool> exact = typing::exact_rows(*index, query);
    // A failure here or in the scoring below throws from value() and ends the test instead of
    // adding a difference.
    const align::SeqAligner aligner = align::get_e_aligner(query, 1).value();
    const typing::RowScores every = typing::score_every_row(*index, aligner).value();
    for (std::size_t r = 0; r < exact.size(); ++r) {
        // Both lists are indexed by the row numbers of the same index. An empty score also
        // compares unequal to 0, so an exact exon that minimap2 did not score is reported as
        // "none".
        if (exact[r] && every.score[r] != 0) {
            diffs.push_back(fmt::format("exon {} of {} ({} bases) occurs exactly but scores {}", index->rows[r]->exon,
                                        index->rows[r]->locus, index->rows[r]->sequence.size(),
                                        every.score[r] ? std::to_string(*every.score[r]) : "none"));
        }
    }
}

}  // namespace

ShortcutComparison compare_exon_shortcut(const typing::Caller& every, const typing::Caller& bounded,
                                         std::string_view seq, std::string_view name,
                                         const std::optional<std::string>& locus, typing::AlleleLengths lengths) {
    ShortcutComparison out;
    auto a = every.type_sequence(seq, name, locus, lengths);
    auto b = bounded.type_sequence(seq, name, locus, lengths);
    // Only one side failing is a difference. When both fail they count as agreeing, and rows and
    // mapped stay 0.
    if (a.ok() != b.ok()) {
        out.differences.push_back("one typing failed");
        return out;
    }
    if (!a.ok()) return out;
    if (a->loci != b->loci || a->error != b->error) out.differences.push_back("loci differ");
    compare_cdna(a->cdna, b->cdna, out.differences);
    if (a->matches != b->matches) out.differences.push_back("matches differ");
    check_exact_rows(every, *a, seq, locus, out.differences);
    if (b->loci) {
        std::string query(seq);
        if (b->loci->second) query = typing::reverse_complement(seq).value_or(query);
        const std::vector<std::string> loci = locus ? std::vector<std::string>{*locus} : b->loci->first;
        const auto index = bounded.exon_indexes->get(bounded.exon_db(), loci);
        // Only the mapped count is taken from this run. It uses the bounded caller's own index and
        // the filter for the same `lengths`, so that the count fits the typing above.
        const typing::RowScores s = typing::score_rows_bounded(*index, align::get_e_aligner(query, 1).value(), query,
                                                               bounded.candidate_filter(lengths))
                                        .value();
        out.rows = index->rows.size();
        out.mapped = s.mapped;
    }
    // The query's name is added here once, so the helpers need not know it and messages from many
    // queries can be told apart.
    for (std::string& d : out.differences) d = fmt::format("{}: {}", name, d);
    return out;
}

}  // namespace loxtyper::test
