/*
 * Fills in each match's non-synonymous count when protein ranking is chosen, then sorts; under
 * Exon ranking the counts keep whatever value they arrived with.
 */
#include "loxtyper/typing/match_ranking.hpp"

#include "loxtyper/typing/exon_differences.hpp"

namespace loxtyper::typing {

void rank_matches(std::vector<align::AlleleMatch>& matches, MatchRanking ranking, const reference::ReferenceDB* db) {
    if (ranking == MatchRanking::Protein) {
        for (align::AlleleMatch& m : matches) {
            m.nonsynonymous = static_cast<std::int32_t>(nonsynonymous_count(describe_exon_differences(m, db)));
        }
    }
    align::sort_matches(matches);
}

}  // namespace loxtyper::typing
