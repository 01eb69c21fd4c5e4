/*
 * Turns the exon scores of one read into weighted votes for alleles. Rows are first grouped by
 * allele, then one group is picked as the reference, and its scored exons become the common
 * yardstick on which every group is costed. The cheapest groups vote, each weighted by how many
 * exons cost it something. Grouping compares neighbouring rows only, so the input must arrive
 * sorted by ID.
 */
#include "loxtyper/reads/read_votes.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace loxtyper::reads {
namespace {

// The rows of one allele, and what they say.
struct AlleleRows {
    std::span<const typing::ExonScore> rows;
    std::size_t aligned = 0;
    std::int64_t sum = 0;

    // The two kinds of missing score are told apart through has_row: false means the record lacks
    // the exon, true with no score means the exon is there but did not align.
    std::optional<std::int32_t> score(std::uint32_t exon, bool& has_row) const {
        has_row = false;
        for (const typing::ExonScore& r : rows) {
            if (r.exon != exon) continue;
            has_row = true;
            if (r.score) return r.score;
        }
        return std::nullopt;
    }
};

std::vector<AlleleRows> group_rows(std::span<const typing::ExonScore> exon_scores, const reference::GenomicDB& genomic,
                                   const ReadVoteOptions& options) {
    std::vector<AlleleRows> groups;
    // Taken over all alleles, including those without a genomic record that are dropped below, so
    // it is the longest record in the input that sets the full-length mark.
    std::size_t most_rows = 0;
    for (std::size_t begin = 0; begin < exon_scores.size();) {
        std::size_t end = begin + 1;
        while (end < exon_scores.size() && exon_scores[end].id == exon_scores[begin].id) ++end;
        most_rows = std::max(most_rows, end - begin);
        if (genomic.find(exon_scores[begin].id) != nullptr) {
            AlleleRows g{exon_scores.subspan(begin, end - begin)};
            // Compared only once something has aligned, so an exon numbered 0 would not pass for a
            // repeat of this start value.
            std::uint32_t last_exon = 0;
            for (const typing::ExonScore& r : g.rows) {
                // One score per exon: the first row of an exon counts.
                if (!r.score || (g.aligned > 0 && r.exon == last_exon)) continue;
                ++g.aligned;
                g.sum += *r.score;
                last_exon = r.exon;
            }
            groups.push_back(g);
        }
        begin = end;
    }
    if (options.full_length_only) {
        std::erase_if(groups, [&](const AlleleRows& g) { return g.rows.size() != most_rows; });
    }
    return groups;
}

}  // namespace

std::vector<AlleleVote> read_vote(std::span<const typing::ExonScore> exon_scores, const reference::GenomicDB& genomic,
                                  const ReadVoteOptions& options) {
    const std::vector<AlleleRows> groups = group_rows(exon_scores, genomic, options);
    const AlleleRows* reference = nullptr;
    for (const AlleleRows& g : groups) {
        if (g.aligned == 0) continue;
        // Strict comparisons leave the earlier group in place on a full tie, which makes the
        // choice depend on input order alone.
        if (!reference || g.aligned > reference->aligned ||
            (g.aligned == reference->aligned && g.sum < reference->sum)) {
            reference = &g;
        }
    }
    // Past this point there is at least one group, so best is set by the loop below.
    if (!reference) return {};
    // The exons every allele is judged over, with the reference record's scores.
    std::map<std::uint32_t, std::int32_t> exons;
    for (const typing::ExonScore& r : reference->rows) {
        if (r.score) exons.emplace(r.exon, *r.score);
    }

    struct Cost {
        std::int64_t total = 0;
        std::size_t own = 0;      // exons judged on the allele's own score
        std::int32_t differ = 0;  // exons that cost something
    };
    std::vector<Cost> costs(groups.size());
    std::optional<std::size_t> best;
    const auto better = [](const Cost& a, const Cost& b) {
        return a.total != b.total ? a.total < b.total : a.own > b.own;
    };
    for (std::size_t i = 0; i < groups.size(); ++i) {
        Cost& c = costs[i];
        // With reference scores 1, 0, 2 on exons 2, 3, 4, a record holding only exons 2 and 3 and
        // scoring 1, 0 is charged 1 + 0 + 2 = 3 with own = 2. The reference also totals 3 but has
        // own = 3, so it wins the tie.
        for (const auto& [exon, reference_score] : exons) {
            bool has_row = false;
            const auto own = groups[i].score(exon, has_row);
            std::int64_t cost = reference_score;
            if (own) {
                cost = *own;
                ++c.own;
            } else if (has_row) {
                // Added on top of the reference score: where that is 2, the exon costs 102, and it
                // does not count as own.
                cost += kUnalignedExonCost;
            }
            c.total += cost;
            c.differ += cost > 0 ? 1 : 0;
        }
        if (!best || better(c, costs[*best])) best = i;
    }
    std::vector<AlleleVote> votes;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (better(costs[*best], costs[i])) continue;
        // The weight counts costly exons, not the size of the cost: 7 on a single exon gives e^-1,
        // about 0.37. Alleles tied on a total of 2 can therefore differ in weight, as 2 + 0 gives
        // e^-1 and 1 + 1 gives e^-2.
        votes.push_back({groups[i].rows.front().id, std::exp(-static_cast<float>(costs[i].differ))});
    }
    return votes;
}

}  // namespace loxtyper::reads
