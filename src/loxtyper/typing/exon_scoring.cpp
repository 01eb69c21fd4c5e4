#include "loxtyper/typing/exon_scoring.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "loxtyper/align/reuse.hpp"
#include "loxtyper/base/first_error.hpp"
#include "loxtyper/base/log.hpp"
#include "loxtyper/typing/exon_floors.hpp"

namespace loxtyper::typing {
namespace {

// Why mapping can stop early, and why the candidates stay those of mapping
// every row.
//
// What is known of a row's score before mapping it:
//  - never below 0, and a row that does not align adds nothing to a sum;
//  - a row found exactly in the query scores 0, the score minimap2 gives a
//    full exact hit (its best possible alignment: nm 0, every base aligned).
//    Only rows of at least kExactExonMinLength plain bases take this path:
//    shorter ones may fail to chain at all and always go through the aligner;
//  - a row of at least kExactExonMinLength bases that is not found exactly
//    ("lifting") scores at least 1 whenever it aligns, unless a hit with no
//    difference ends within 3 bases of an end of the query (a read that
//    begins or ends inside the exon): a score of 0 away from the ends needs
//    nm 0 and every base of the exon aligned, which is an exact occurrence.
//    A difference-free hit covers at least kMinExactHitLength bases, so a
//    row that holds none of the query's end stretches of that length
//    (rows_touching_ends) cannot end there.
//
// So for an allele with rows not yet known, let
//   lb       = the sum of its known present scores, or, when none of its
//              rows is known to align, 1 if every unknown row is lifting
//              (it either aligns nowhere and never competes, or adds at
//              least 1 through the row that aligns), else 0;
//   possible = its known present rows plus its unknown rows.
// Whenever it competes (some row aligns) its true sum is at least lb and its
// true count of aligned rows at most possible. Take the rule's bounds over
// the competing alleles whose rows are all known (each with an exact
// summary): lowest L, most aligned M, lowest of most LM. If every other
// competing allele has
//   lb > L, and possible < M or (possible == M and lb > LM),
// then none of them can lower L (its sum exceeds L), raise M (its aligned
// count is at most M) or lower LM (with M aligned rows its sum exceeds LM),
// so the bounds over all alleles are L, M, LM and none of those alleles is a
// candidate of either kind. Candidates are then taken among the fully known
// alleles alone, with the same rule and the same scores as when every row is
// mapped.

constexpr std::int32_t kNoFloor = -1;

bool competes(const ExonIndex& index, std::uint32_t allele, const CandidateFilter& filter) {
    return filter.all_lengths || index.allele_rows[allele].size() == index.most_rows;
}

struct OpenAllele {
    std::uint32_t allele;
    std::int64_t lb;
    std::size_t possible;
};

bool cannot_be_candidate(const OpenAllele& a, const CandidateBounds& b) {
    if (!b.lowest || a.lb <= *b.lowest) return false;
    if (a.possible < b.most_aligned) return true;
    return a.possible == b.most_aligned && a.lb > *b.lowest_of_most;
}

// Known row `r` counted into an allele's summary.
void add_known_row(const ExonIndex& index, const RowScores& s, std::uint32_t r, AlleleSummary& sum) {
    if (const auto& score = s.score[r]) {
        sum.all_null = false;
        sum.sum += *score;
        ++sum.aligned;
    } else if (index.rows[r]->exon == 2) {
        sum.has_exon2 = false;
    }
}

AlleleSummary summarize(const ExonIndex& index, const RowScores& s, std::uint32_t allele) {
    AlleleSummary sum;
    for (std::uint32_t r : index.allele_rows[allele]) add_known_row(index, s, r, sum);
    return sum;
}

struct OpenAlleles {
    std::vector<std::uint32_t> alleles;
    std::vector<std::int64_t> lb;        // per open allele, the bound on its sum
    std::optional<std::int64_t> lowest;  // the lowest sum of the fully known alleles
    bool bounded = false;                // some competing allele is fully known and aligns
};

// Per allele, what open_alleles reads of its rows, kept up to date as rows
// become known or take floors: a round then reads one record an allele
// instead of walking every row of every allele again (a locus has thousands
// of alleles and a read takes several rounds).
class AlleleTallies {
public:
    struct Tally {
        AlleleSummary known;         // of its known rows
        std::int64_t floor_sum = 0;  // floors of its unknown lifting rows that have one
        std::uint32_t unknown = 0;   // rows not known
        std::uint32_t unknown_not_lifting = 0;
        std::uint32_t floored = 0;  // unknown lifting rows with a floor
    };

    // With `floors` (placed scoring), every unknown lifting row with a floor
    // (kNoFloor: none) is taken to align and to score at least it.
    AlleleTallies(const ExonIndex& index, const RowScores& s, const std::vector<std::uint8_t>& lifting,
                  const std::vector<std::int32_t>* floors)
        : index_(index), lifting_(lifting), floors_(floors), tallies_(index.allele_ids.size()) {
        for (std::uint32_t a = 0; a < tallies_.size(); ++a) {
            Tally& t = tallies_[a];
            for (std::uint32_t r : index.allele_rows[a]) {
                if (!s.known[r]) {
                    ++t.unknown;
                    if (!lifting[r]) ++t.unknown_not_lifting;
                    if (const std::int32_t f = floor_of(r); f != kNoFloor) {
                        ++t.floored;
                        t.floor_sum += f;
                    }
                } else {
                    add_known_row(index, s, r, t.known);
                }
            }
        }
    }

    const Tally& operator[](std::uint32_t allele) const { return tallies_[allele]; }

    // Row `r` has just become known, its score in `s`; its floor, if any, is
    // the one it had while unknown.
    void known(std::uint32_t r, const RowScores& s) {
        const std::int32_t f = floor_of(r);
        for (std::uint32_t a : index_.row_alleles[r]) {
            Tally& t = tallies_[a];
            --t.unknown;
            if (!lifting_[r]) --t.unknown_not_lifting;
            if (f != kNoFloor) {
                --t.floored;
                t.floor_sum -= f;
            }
            add_known_row(index_, s, r, t.known);
        }
    }

    // The floor of unknown row `r` is about to change from `before` to `after`.
    void floored(std::uint32_t r, std::int32_t before, std::int32_t after) {
        if (!lifting_[r]) return;
        for (std::uint32_t a : index_.row_alleles[r]) {
            Tally& t = tallies_[a];
            if (before == kNoFloor) {
                ++t.floored;
                t.floor_sum += after;
            } else {
                t.floor_sum += after - before;
            }
        }
    }

private:
    std::int32_t floor_of(std::uint32_t r) const { return floors_ && lifting_[r] ? (*floors_)[r] : kNoFloor; }

    const ExonIndex& index_;
    const std::vector<std::uint8_t>& lifting_;
    const std::vector<std::int32_t>* floors_;
    std::vector<Tally> tallies_;
};

// The competing alleles that are not fully known and not yet ruled out.
OpenAlleles open_alleles(const ExonIndex& index, const AlleleTallies& tallies, const CandidateFilter& filter) {
    // A fully known allele has its summary in its tally. The bounds are
    // gathered as the walk goes; the open alleles wait for them.
    CandidateBoundsBuilder known;
    std::vector<OpenAllele> open;
    open.reserve(index.allele_ids.size());
    for (std::uint32_t a = 0; a < index.allele_ids.size(); ++a) {
        if (!competes(index, a, filter)) continue;
        const AlleleTallies::Tally& t = tallies[a];
        if (t.unknown == 0) {
            known.add(t.known);
            continue;
        }
        const bool aligns = !t.known.all_null || t.floored > 0;  // some row known or taken to align
        const std::int64_t lb = !aligns && t.unknown_not_lifting == 0 ? 1 : t.known.sum + t.floor_sum;
        open.push_back(OpenAllele{a, lb, t.unknown + t.known.aligned});
    }
    const CandidateBounds& bounds = known.bounds();
    OpenAlleles out;
    out.bounded = bounds.lowest.has_value();
    out.lowest = bounds.lowest;
    for (const OpenAllele& o : open) {
        if (cannot_be_candidate(o, bounds)) continue;
        out.alleles.push_back(o.allele);
        out.lb.push_back(o.lb);
    }
    return out;
}

// Unknown rows of `open` by how many of them hold each.
std::vector<std::uint32_t> open_demand(const ExonIndex& index, const RowScores& s,
                                       const std::vector<std::uint32_t>& open) {
    std::vector<std::uint32_t> demand(index.rows.size(), 0);
    for (std::uint32_t a : open) {
        for (std::uint32_t r : index.allele_rows[a]) {
            if (!s.known[r]) ++demand[r];
        }
    }
    return demand;
}

// Greedy cover: `rows` by falling `demand`, each chosen when it holds an
// allele not covered yet, which it then covers.
void cover_by_demand(const ExonIndex& index, std::vector<std::uint32_t> rows, const std::vector<std::uint32_t>& demand,
                     std::vector<char>& covered, std::vector<char>& chosen) {
    std::stable_sort(rows.begin(), rows.end(), [&](std::uint32_t x, std::uint32_t y) { return demand[x] > demand[y]; });
    for (std::uint32_t r : rows) {
        for (std::uint32_t a : index.row_alleles[r]) {
            if (covered[a]) continue;
            covered[a] = 1;
            chosen[r] = 1;
        }
    }
}

// The open allele most likely to sum lowest: the least bound, then the most
// rows known to align (before any mapping, the rows found exactly), then the
// fewest unknown rows.
std::uint32_t likely_lowest(const ExonIndex& index, const RowScores& s, const OpenAlleles& open) {
    std::size_t pick = 0;
    std::size_t most_aligned = 0;
    std::size_t fewest_unknown = std::numeric_limits<std::size_t>::max();
    for (std::size_t i = 0; i < open.alleles.size(); ++i) {
        std::size_t aligned = 0;
        std::size_t unknown = 0;
        for (std::uint32_t r : index.allele_rows[open.alleles[i]]) {
            if (!s.known[r]) {
                ++unknown;
            } else if (s.score[r]) {
                ++aligned;
            }
        }
        const bool better = open.lb[i] != open.lb[pick]
                                ? open.lb[i] < open.lb[pick]
                                : aligned > most_aligned || (aligned == most_aligned && unknown < fewest_unknown);
        if (i == 0 || better) {
            pick = i;
            most_aligned = aligned;
            fewest_unknown = unknown;
        }
    }
    return open.alleles[pick];
}

// The rows to map next. An open allele without an unknown lifting row (its
// long rows all occur in the query, or cannot be told apart from a read's
// end) is a contender: all its unknown rows are mapped.
//
// A cover of the other open alleles rules out only those that score above
// the lowest sum, so it goes under the best bound to be had: before any
// allele is fully known, and after each cover while some open allele's bound
// is below the lowest sum, the contenders go alone, with the open allele
// likely_lowest picks. That one is most often the closest allele, and its
// sum bounds the others far tighter than a contender's or a poor allele's
// can (an exon-only allele whose rows touch a read's end may sum to 20 and
// more: a cover under no bound, or under such a one, mapped one row for
// nearly every allele of the locus).
//
// The cover: every other open allele most likely scores at least 1 on an
// unknown lifting row, which lifts its bound: one such row per allele, the
// rows shared by the most open alleles first.
std::vector<std::uint32_t> rows_to_map(const ExonIndex& index, const RowScores& s,
                                       const std::vector<std::uint8_t>& lifting, const OpenAlleles& open,
                                       bool complete_first) {
    std::vector<char> chosen(index.rows.size(), 0);
    std::vector<char> covered(index.allele_ids.size(), 1);  // alleles not open need no row
    for (std::uint32_t a : open.alleles) covered[a] = 0;
    for (std::uint32_t a : open.alleles) {
        bool has_lifting = false;
        for (std::uint32_t r : index.allele_rows[a]) {
            if (s.known[r]) continue;
            if (lifting[r]) has_lifting = true;
        }
        if (has_lifting) continue;
        covered[a] = 1;
        for (std::uint32_t r : index.allele_rows[a]) {
            if (!s.known[r]) chosen[r] = 1;
        }
    }
    if (complete_first) {
        for (std::uint32_t r : index.allele_rows[likely_lowest(index, s, open)]) {
            if (!s.known[r]) chosen[r] = 1;
        }
    } else {
        const std::vector<std::uint32_t> demand = open_demand(index, s, open.alleles);
        std::vector<std::uint32_t> by_demand;
        for (std::uint32_t r = 0; r < index.rows.size(); ++r) {
            if (!s.known[r] && lifting[r] && demand[r] > 0) by_demand.push_back(r);
        }
        cover_by_demand(index, by_demand, demand, covered, chosen);
    }
    std::vector<std::uint32_t> rows;
    for (std::uint32_t r = 0; r < index.rows.size(); ++r) {
        if (chosen[r]) rows.push_back(r);
    }
    return rows;
}

// Maps `rows` on the worker pool; each row's score lands in its own slot.
// With `diagonals`, the diagonal (query minus row position) of each row's
// first hit on the forward strand lands there too.
Status map_rows(const ExonIndex& index, const align::SeqAligner& aligner, std::span<const std::uint32_t> rows,
                RowScores& s, AlleleTallies* tallies, std::vector<std::int32_t>* diagonals = nullptr) {
    FirstError failed;
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, rows.size(), 64), [&](const tbb::blocked_range<std::size_t>& br) {
            // The same exons are mapped onto read after read of one haplotype.
            const align::ReuseScope reuse(align::Reuse::Alignments);
            std::optional<align::SketchScope> sketches;
            if (index.sketches) sketches.emplace(*index.sketches);
            for (std::size_t i = br.begin(); i != br.end(); ++i) {
                const std::uint32_t r = rows[i];
                if (sketches) sketches->expect(r);  // the store holds the rows in row order
                auto hits = aligner.map(index.rows[r]->sequence, false);
                if (!hits) {
                    failed.offer(i, make_error(fmt::format("ERROR: Could not map exon: {}", hits.error().message)));
                    return;
                }
                s.score[r] = exon_score(*hits);
                if (diagonals && !hits->empty() && hits->front().alignment && !hits->front().reverse) {
                    (*diagonals)[r] = hits->front().target_start - hits->front().query_start;
                }
            }
        });
    if (auto st = failed.status(); !st) return st;
    for (std::uint32_t r : rows) {
        if (s.known[r]) continue;
        s.known[r] = true;
        if (tallies) tallies->known(r, s);
    }
    s.mapped += rows.size();
    return {};
}

RowScores unknown_scores(const ExonIndex& index) {
    RowScores s;
    s.score.resize(index.rows.size());
    s.known.resize(index.rows.size(), false);
    return s;
}

// Rows found exactly in the query (`starts`) score 0, the others are unknown.
RowScores exact_scores(const ExonIndex& index, const std::vector<std::int32_t>& starts) {
    RowScores s = unknown_scores(index);
    for (std::size_t r = 0; r < starts.size(); ++r) {
        if (starts[r] == kNotFound) continue;
        s.score[r] = 0;
        s.known[r] = true;
        ++s.exact;
    }
    return s;
}

// The rows that score at least 1 whenever they align (see above).
std::vector<std::uint8_t> lifting_rows(const ExonIndex& index, std::string_view query,
                                       const std::vector<std::int32_t>& starts) {
    const std::vector<bool> touching = rows_touching_ends(index, query);
    std::vector<std::uint8_t> lifting(index.rows.size(), 0);
    for (std::size_t r = 0; r < starts.size(); ++r) {
        lifting[r] = starts[r] == kNotFound && !touching[r] && index.rows[r]->sequence.size() >= kExactExonMinLength;
    }
    return lifting;
}

// The exon score table rows of `alleles` (ascending ids), each allele's rows by exon.
std::vector<ExonScore> exon_score_rows(const ExonIndex& index, const RowScores& s,
                                       std::span<const std::uint32_t> alleles) {
    std::vector<ExonScore> table;
    for (std::uint32_t a : alleles) {
        for (std::uint32_t r : index.allele_rows[a]) {
            const reference::ExonSequence& row = *index.rows[r];
            table.push_back(
                ExonScore{row.locus, row.exon, row.is_partial, std::string(index.allele_ids[a]), s.score[r]});
        }
    }
    return table;
}

// Where each exon (locus and number) lies in the query: the diagonal of a
// row of it that occurs exactly or that minimap2 placed, and that row's
// length. Rows of one exon differ by substitutions, small indels and
// missing ends, so their hits run near that diagonal.
struct ExonPlaces {
    std::vector<std::int32_t> diagonal;  // per exon group; kNotFound: not placed yet
    std::vector<std::int32_t> length;    // per exon group, of the row that placed it
    std::vector<std::uint32_t> tries;    // per exon group, rows mapped without placing it

    explicit ExonPlaces(const ExonIndex& index)
        : diagonal(index.exon_groups.size(), kNotFound),
          length(index.exon_groups.size(), 0),
          tries(index.exon_groups.size(), 0) {}

    // The longest row found exactly places its exon best: it is most often
    // the whole exon, which every shorter row lies inside.
    void offer(const ExonIndex& index, std::uint32_t row, std::int32_t diag, bool replace_shorter) {
        const std::uint32_t e = index.group_of[row];
        const auto len = static_cast<std::int32_t>(index.rows[row]->sequence.size());
        if (diagonal[e] != kNotFound && !(replace_shorter && len > length[e])) return;
        diagonal[e] = diag;
        length[e] = len;
    }

    // The band a hit of `row` (placed) runs in: the exon's diagonal, moved by
    // as much as the row may lack at its start, widened by kPlaceSlack.
    Band band(const ExonIndex& index, std::uint32_t row) const {
        const std::uint32_t e = index.group_of[row];
        const auto len = static_cast<std::int32_t>(index.rows[row]->sequence.size());
        return {diagonal[e] - kPlaceSlack - std::max(0, len - length[e]),
                diagonal[e] + kPlaceSlack + std::max(0, length[e] - len)};
    }
};

// Per row, the cap its floor is of use up to (`cap` at most): what lifts the
// open allele holding it that has the least bound from its other rows above
// the lowest sum (at least 1).
std::vector<std::int32_t> floor_caps(const ExonIndex& index, const RowScores& s,
                                     const std::vector<std::uint8_t>& lifting, const OpenAlleles& open,
                                     const std::vector<std::int32_t>& floors, std::int32_t cap) {
    std::vector<std::int32_t> caps(index.rows.size(), cap);
    if (!open.lowest) return caps;
    std::vector<std::int64_t> least_rest(index.rows.size(), std::numeric_limits<std::int64_t>::max());
    for (std::size_t i = 0; i < open.alleles.size(); ++i) {
        for (std::uint32_t r : index.allele_rows[open.alleles[i]]) {
            const bool counted = !s.known[r] && lifting[r] && floors[r] != kNoFloor;
            least_rest[r] = std::min(least_rest[r], open.lb[i] - (counted ? floors[r] : 0));
        }
    }
    for (std::uint32_t r = 0; r < index.rows.size(); ++r) {
        if (least_rest[r] == std::numeric_limits<std::int64_t>::max()) continue;
        caps[r] =
            static_cast<std::int32_t>(std::clamp<std::int64_t>(cap - std::max<std::int64_t>(0, least_rest[r]), 1, cap));
    }
    return caps;
}

// minimap2 misses exon 7 rows (48 bases) with a difference or two even at
// their place: only rows of this many bases are taken to align.
constexpr std::size_t kPlacedExonMinLength = 64;

// Rows whose length is within this of the placing row's share one band (as
// wide as the widest of them needs), so that they can share prefixes.
constexpr std::int32_t kSharedBandLengths = 4;

// A floor that is of use is at most one above the lowest sum; floors are
// taken only once some sum is known. A floor's cost grows with its cap. The
// first allele completed may sum far above the lowest (an exon-only allele
// whose one unplaced row aligns badly), and floors under that sum would cost
// tens of cost levels a base:
// caps rise from the least bound a step at a time instead, while mapping
// the alleles at that bound brings the lowest sum down.
constexpr std::int64_t kFloorCapStep = 2;
constexpr std::uint32_t kNoRow = ~std::uint32_t{0};
// Rows of an exon mapped without placing it before it is left unplaced.
constexpr std::uint32_t kPlacingTries = 3;

}  // namespace

Result<RowScores> score_every_row(const ExonIndex& index, const align::SeqAligner& aligner) {
    RowScores s = unknown_scores(index);
    std::vector<std::uint32_t> rows(index.rows.size());
    for (std::uint32_t r = 0; r < rows.size(); ++r) rows[r] = r;
    if (auto st = map_rows(index, aligner, rows, s, nullptr); !st) return st.error();
    return s;
}

Result<RowScores> score_rows_bounded(const ExonIndex& index, const align::SeqAligner& aligner, std::string_view query,
                                     const CandidateFilter& filter) {
    const std::vector<std::int32_t> starts = exact_row_starts(index, query);
    RowScores s = exact_scores(index, starts);
    const std::vector<std::uint8_t> lifting = lifting_rows(index, query, starts);
    AlleleTallies tallies(index, s, lifting, nullptr);
    // Every round settles unknown rows: a cover at least one of every open
    // allele, a completing round all of one allele's, so this ends.
    bool covered_last = false;
    for (;;) {
        const OpenAlleles open = open_alleles(index, tallies, filter);
        if (open.alleles.empty()) break;
        const bool complete_first =
            !open.bounded || (covered_last && *std::min_element(open.lb.begin(), open.lb.end()) < *open.lowest);
        if (auto st = map_rows(index, aligner, rows_to_map(index, s, lifting, open, complete_first), s, &tallies);
            !st) {
            return st.error();
        }
        covered_last = !complete_first;
    }
    return s;
}

Result<RowScores> score_rows_placed(const ExonIndex& index, const align::SeqAligner& aligner, std::string_view query,
                                    const CandidateFilter& filter) {
    const std::vector<std::int32_t> starts = exact_row_starts(index, query);
    RowScores s = exact_scores(index, starts);
    const std::vector<std::uint8_t> lifting = lifting_rows(index, query, starts);
    ExonPlaces places(index);
    for (std::uint32_t r = 0; r < starts.size(); ++r) {
        if (starts[r] != kNotFound) places.offer(index, r, starts[r], true);
    }
    // A lifting row is taken to align once its exon is placed with room to
    // spare inside the query: then it scores at least its floor there (and
    // at least 1). Until then, and for rows near the query's ends, it counts
    // as in exact scoring. A floor equal to the cap it was taken with may be
    // taken again with a higher one.
    std::vector<std::int32_t> floors(index.rows.size(), kNoFloor);
    AlleleTallies tallies(index, s, lifting, &floors);
    const auto set_floor = [&](std::uint32_t r, std::int32_t f) {
        tallies.floored(r, floors[r], f);
        floors[r] = f;
    };
    std::vector<std::int32_t> floor_cap(index.rows.size(), 0);
    std::vector<std::int32_t> diagonals(index.rows.size(), kNotFound);
    const auto n = static_cast<std::int32_t>(query.size());
    // Inside the query with more than 3 bases to spare at both ends, where
    // the exon score has the form the floor bounds.
    const auto inside = [&](Band b, std::int32_t len) {
        return b.lo >= kExonEndSlack && b.hi + len + kExonEndSlack <= n;
    };
    for (;;) {
        const OpenAlleles open = open_alleles(index, tallies, filter);
        if (open.alleles.empty()) break;
        const std::vector<std::uint32_t> demand = open_demand(index, s, open.alleles);
        const auto wanted = [&](std::uint32_t r) { return lifting[r] && !s.known[r] && demand[r] > 0; };

        // First, one row of each exon not placed yet, to place it.
        std::vector<std::uint32_t> rows;
        for (std::uint32_t g = 0; g < index.exon_groups.size(); ++g) {
            if (places.diagonal[g] != kNotFound || places.tries[g] >= kPlacingTries) continue;
            std::uint32_t best = kNoRow;
            for (std::uint32_t r : index.exon_groups[g].rows) {
                if (wanted(r) && (best == kNoRow || demand[r] > demand[best])) best = r;
            }
            if (best != kNoRow) rows.push_back(best);
        }
        if (!rows.empty()) {
            std::sort(rows.begin(), rows.end());
            if (auto st = map_rows(index, aligner, rows, s, &tallies, &diagonals); !st) return st.error();
            for (std::uint32_t r : rows) {
                if (diagonals[r] != kNotFound && s.score[r]) {
                    places.offer(index, r, diagonals[r], false);
                } else {
                    ++places.tries[index.group_of[r]];
                }
            }
            continue;
        }

        // Until one allele is fully known nothing can be ruled out: complete
        // the allele likely_lowest picks first, before any floor, so that
        // the floors work against the lowest sum from the start. (Floored
        // first, under a fixed cap of 2, most rows reached the cap and were
        // floored again once the lowest sum was known; and most need no more
        // than the 1 every placed row scores, which a known lowest sum gives
        // them without working out: 5,100 floors worked out a read at 15x
        // became 1,900.)
        if (!open.lowest) {
            for (std::uint32_t r : index.allele_rows[likely_lowest(index, s, open)]) {
                if (!s.known[r]) rows.push_back(r);
            }
            std::sort(rows.begin(), rows.end());
            if (auto st = map_rows(index, aligner, rows, s, &tallies); !st) return st.error();
            continue;
        }

        // Then floors, which cost far less than mappings: every wanted row of
        // a placed exon not floored under its cap yet, row after row in
        // sorted order.
        const std::int64_t least_bound = *std::min_element(open.lb.begin(), open.lb.end());
        const std::int32_t cap = static_cast<std::int32_t>(
            std::min<std::int64_t>({*open.lowest + 1, least_bound + kFloorCapStep, std::int64_t{1} << 20}));
        // Once the lowest sum is known, a row's floor is of use only up to
        // what rules out the open allele that holds it with the least bound
        // from its other rows; most rows need no more than the 1 every
        // placed row scores, and get it without working out.
        const std::vector<std::int32_t> row_caps = floor_caps(index, s, lifting, open, floors, cap);
        const auto placed_inside = [&](std::uint32_t r) {
            const auto len = static_cast<std::int32_t>(index.rows[r]->sequence.size());
            return len >= static_cast<std::int32_t>(kPlacedExonMinLength) && inside(places.band(index, r), len);
        };
        // Of a placed exon too: the walk below takes placed exons only.
        const auto to_floor = [&](std::uint32_t r) {
            return wanted(r) && floor_cap[r] < row_caps[r] && !(floor_cap[r] > 0 && floors[r] < floor_cap[r]) &&
                   placed_inside(r);
        };
        bool floored = false;
        for (std::uint32_t g = 0; g < index.exon_groups.size(); ++g) {
            if (places.diagonal[g] == kNotFound) continue;
            const ExonIndex::ExonGroup& group = index.exon_groups[g];
            std::int32_t group_cap = 0;
            for (std::uint32_t r : group.rows) {
                if (!to_floor(r)) continue;
                if (row_caps[r] == 1) {
                    set_floor(r, 1);
                    floor_cap[r] = 1;
                    floored = true;
                } else {
                    group_cap = std::max(group_cap, row_caps[r]);
                }
            }
            if (group_cap == 0) continue;
            const Band shared_band{places.diagonal[g] - kPlaceSlack - kSharedBandLengths,
                                   places.diagonal[g] + kPlaceSlack + kSharedBandLengths};
            PrefixFloors prefix(query, shared_band, group_cap, group.longest);
            std::size_t run = 0;  // bases shared with the last row taken in the prefix walk
            for (std::size_t i = 0; i < group.rows.size(); ++i) {
                run = i == 0 ? 0 : std::min<std::size_t>(run, group.shared[i]);
                const std::uint32_t r = group.rows[i];
                if (!to_floor(r)) continue;
                const std::string& seq = index.rows[r]->sequence;
                const auto len = static_cast<std::int32_t>(seq.size());
                std::int32_t f = 0;
                if (std::abs(len - places.length[g]) <= kSharedBandLengths && inside(shared_band, len) &&
                    PrefixFloors::fits_inside(shared_band, seq.size(), query.size())) {
                    f = prefix.next(seq, run);
                    run = seq.size();
                } else {
                    f = band_score_floor(seq, query, places.band(index, r), group_cap);
                }
                set_floor(r, std::max(1, f));
                floor_cap[r] = group_cap;
                floored = true;
            }
        }
        if (floored) continue;

        // Last, minimap2 for the open alleles of the lowest bound: those the
        // floors could not rule out.
        std::vector<std::uint32_t> tied;
        for (std::size_t i = 0; i < open.alleles.size(); ++i) {
            if (open.lb[i] == least_bound) tied.push_back(open.alleles[i]);
        }
        // Then one unknown row of each tied allele, the most shared first,
        // and the bounds again.
        const std::vector<std::uint32_t> tied_demand = open_demand(index, s, tied);
        std::vector<std::uint32_t> unknown;
        for (std::uint32_t r = 0; r < index.rows.size(); ++r) {
            if (tied_demand[r] > 0) unknown.push_back(r);
        }
        std::vector<char> covered(index.allele_ids.size(), 1);
        for (std::uint32_t a : tied) covered[a] = 0;
        std::vector<char> chosen(index.rows.size(), 0);
        cover_by_demand(index, unknown, tied_demand, covered, chosen);
        for (std::uint32_t r = 0; r < index.rows.size(); ++r) {
            if (chosen[r]) rows.push_back(r);
        }
        if (auto st = map_rows(index, aligner, rows, s, &tallies); !st) return st.error();
    }
    return s;
}

Result<CdnaResult> cdna_matches(const ExonIndex& index, const RowScores& scores, const CandidateFilter& filter,
                                const reference::GenomicDB& genomic) {
    // Fully known competing alleles; the bounded scoring leaves the others
    // provably out of the candidates.
    std::vector<std::uint32_t> alleles;
    std::vector<AlleleSummary> summaries;
    bool complete = true;
    for (std::uint32_t a = 0; a < index.allele_ids.size(); ++a) {
        const auto& rows = index.allele_rows[a];
        const bool full = std::all_of(rows.begin(), rows.end(), [&](std::uint32_t r) { return scores.known[r]; });
        complete = complete && full;
        if (!full || !competes(index, a, filter)) continue;
        alleles.push_back(a);
        summaries.push_back(summarize(index, scores, a));
    }
    std::vector<CdnaCandidate> best;
    std::vector<std::uint32_t> kept;
    const CandidateBounds bounds = candidate_bounds(summaries);
    if (bounds.lowest) {
        for (std::size_t i = 0; i < alleles.size(); ++i) {
            if (!is_candidate(summaries[i], bounds, filter.require_exon2)) continue;
            const reference::GenomicRecord* rec = genomic.find(index.allele_ids[alleles[i]]);
            if (!rec) continue;
            const std::uint32_t one[1] = {alleles[i]};
            best.push_back(make_cdna_candidate(summaries[i], exon_score_rows(index, scores, one), *rec));
            kept.push_back(alleles[i]);
        }
    }
    if (best.empty()) return make_error(std::string(kNoExonsError));
    sort_candidates(best);
    std::vector<std::uint32_t> listed;
    if (complete) {
        listed.resize(index.allele_ids.size());
        for (std::uint32_t a = 0; a < listed.size(); ++a) listed[a] = a;
    } else {
        listed = std::move(kept);
    }
    return CdnaResult{exon_score_rows(index, scores, listed), std::move(best)};
}

}  // namespace loxtyper::typing
