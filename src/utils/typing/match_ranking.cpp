/*
 * Sorts matches; for the Protein ranking each match's nonsynonymous count is first recomputed from
 * its exon differences, so no stale count reaches the sort.
 */
#include "utils/typing/match_ranking.hpp"

#include "utils/typing/exon_differences.hpp"

namespace loxtyper::utils {

void rank_matches(std::vector<AlleleMatch>& matches, MatchRanking ranking, const ReferenceDB* db) {
    if (ranking == MatchRanking::Protein) {
        for (AlleleMatch& m : matches) {
            m.nonsynonymous = static_cast<std::int32_t>(nonsynonymous_count(describe_exon_differences(m, db)));
        }
    }
    sort_matches(matches);
}

}  // namespace loxtyper::utils
