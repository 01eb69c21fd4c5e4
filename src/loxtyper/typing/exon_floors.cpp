#include "loxtyper/typing/exon_floors.hpp"

#include <algorithm>
#include <memory>

#include "loxtyper/typing/exon_index.hpp"

namespace loxtyper::typing {
namespace {

// Any character but A, C, G or T matches every base here.
constexpr std::uint8_t kAnyBase = kNotBase;

// Costs, in half edits.
constexpr std::int32_t kMismatch = 2;
constexpr std::int32_t kRowBaseSkipped = 2;
constexpr std::int32_t kQueryBaseSkipped = 1;
constexpr std::int32_t kUnalignedEnd = 1;  // a row base, each
constexpr std::int32_t kOff = 1 << 28;     // a cell outside the query

// The floor from the best finish found and the cap, in edits.
std::int32_t floor_of(std::int32_t best, std::int32_t cap2) { return (std::min(best, cap2) + 1) / 2; }

}  // namespace

bool PrefixFloors::fits_inside(Band band, std::size_t row_length, std::size_t query_length) {
    const std::int32_t width = band.hi - band.lo + 1;
    return width > 0 && width <= kMaxFloorBand && band.lo >= 1 &&
           static_cast<std::int64_t>(band.hi) + static_cast<std::int64_t>(row_length) <=
               static_cast<std::int64_t>(query_length);
}

PrefixFloors::PrefixFloors(std::string_view query, Band band, std::int32_t cap, std::size_t longest)
    : band_(band),
      cap2_(2 * std::max(cap, 0)),
      width_(std::clamp(band.hi - band.lo + 1, 0, kMaxFloorBand)),
      all_(width_ == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width_) - 1),
      text_lo_(static_cast<std::size_t>(std::max(band.lo - 1, 0))),
      // Left unset: a depth writes every level the next one reads.
      levels_(std::make_unique_for_overwrite<std::uint64_t[]>((longest + 1) * static_cast<std::size_t>(cap2_))),
      row_min_(longest + 1),
      prefix_best_(longest + 1) {
    // Cell k at depth i reads query base i - 1 + lo + k.
    // Only the bases the band reaches for rows of up to `longest` bases.
    const std::size_t reach = static_cast<std::size_t>(std::max(band.hi + 1, 1)) + longest;
    const std::size_t end = std::min(query.size(), reach);
    const std::size_t len = end > text_lo_ ? end - text_lo_ : 0;
    for (auto& bits : same_) bits.assign(len / 64 + 2, 0);
    for (std::size_t p = 0; p < len; ++p) {
        const std::uint8_t b = base_code(query[text_lo_ + p]);
        for (std::uint8_t a = 0; a < 4; ++a) {
            if (a == b || b == kAnyBase) same_[a][p / 64] |= std::uint64_t{1} << (p % 64);
        }
    }
}

std::uint64_t PrefixFloors::matches(std::uint8_t row_base, std::int32_t depth) const {
    if (row_base == kAnyBase) return all_;
    const auto at = static_cast<std::size_t>(depth - 1 + band_.lo) - text_lo_;
    const std::vector<std::uint64_t>& bits = same_[row_base];
    const std::size_t w = at / 64;
    const std::size_t s = at % 64;
    std::uint64_t v = bits[w] >> s;
    if (s != 0) v |= bits[w + 1] << (64 - s);
    return v & all_;
}

// The levels work as the cost table of band_score_floor, kept as bit sets:
// level c of a depth holds the cells costing at most c, and each step of
// that table (match, mismatch, row base skipped, start after unaligned
// bases, then query bases skipped along the depth) is a shift or a mask.
std::int32_t PrefixFloors::next(std::string_view row, std::size_t shared) {
    const auto m = static_cast<std::int32_t>(row.size());
    if (width_ == 0 || m == 0 || cap2_ == 0) return 0;
    const auto levels = static_cast<std::size_t>(cap2_);
    // The levels and the query's bit sets reach rows of `longest` bases; a
    // longer row breaks the constructor's terms and gets no floor (the next
    // row then shares only depth 0 with what is kept).
    if (row.size() >= row_min_.size()) {
        depth_ = std::min<std::size_t>(depth_, 1);
        return 0;
    }
    if (depth_ == 0) {
        std::fill_n(levels_.get(), levels, all_);
        row_min_[0] = 0;
        prefix_best_[0] = 0;
        depth_ = 1;
    }
    const auto best_at = [&](std::int32_t i) { return std::min(m * kUnalignedEnd, m + prefix_best_[i]); };
    // Costs never fall along an alignment, and one that starts after depth
    // i leaves at least i + 1 row bases unaligned: past `still`, nothing
    // beats the best finish so far or stays under the cap.
    const auto done_at = [&](std::int32_t i) {
        const std::int32_t still = std::min(row_min_[i], (i + 1) * kUnalignedEnd);
        return still >= best_at(i) || still >= cap2_;
    };
    const std::size_t start = std::min<std::size_t>(std::min(shared, depth_ - 1), row.size());
    for (std::size_t i = 0; i <= start; ++i) {
        const auto d = static_cast<std::int32_t>(i);
        if (!done_at(d)) continue;
        depth_ = std::min(depth_, i + 1);
        return floor_of(best_at(d), cap2_);
    }
    for (auto i = static_cast<std::int32_t>(start) + 1; i <= m; ++i) {
        const std::uint64_t same = matches(base_code(row[i - 1]), i);
        const std::uint64_t* prev = levels_.get() + static_cast<std::size_t>(i - 1) * levels;
        std::uint64_t* cur = levels_.get() + static_cast<std::size_t>(i) * levels;
        // Levels only grow with the cost: below the cheapest level of the
        // depth before (and below a start after i unaligned bases) every
        // level is empty, and from a level that holds the whole band on
        // every level does.
        const std::int32_t empty_below = std::min({row_min_[i - 1], i * kUnalignedEnd, cap2_});
        // The empty levels need no zeros but the two just below: the next
        // depth starts no lower than this one, and looks back at most two
        // levels (a mismatch or a skipped row base).
        static_assert(kMismatch == 2 && kRowBaseSkipped == 2, "the levels a step looks back at");
        if (empty_below >= 1) cur[empty_below - 1] = 0;
        if (empty_below >= 2) cur[empty_below - 2] = 0;
        // Locals, not members: the stores to `cur` may alias a member, and
        // level c - 1 read back from memory would stall every level.
        const std::uint64_t all = all_;
        const std::int32_t top = cap2_;
        static_assert(kQueryBaseSkipped == 1, "`below` holds the level one cost lower");
        std::uint64_t below = 0;  // level c - 1 of this depth
        std::int32_t low = kOff;
        for (std::int32_t c = empty_below; c < top; ++c) {
            std::uint64_t v = prev[c] & same;
            if (c >= kMismatch) v |= prev[c - kMismatch];
            if (c >= kRowBaseSkipped) v |= prev[c - kRowBaseSkipped] >> 1;
            if (i * kUnalignedEnd <= c) v |= all;
            // A chain of skipped query bases adds one a base: level c - 1,
            // already closed, shifted once closes level c.
            v |= (below << 1) & all;
            cur[c] = v;
            below = v;
            if (v != 0 && low == kOff) low = c;
            if (v == all) {
                for (std::int32_t rest = c + 1; rest < top; ++rest) cur[rest] = all;
                break;
            }
        }
        row_min_[i] = low;
        prefix_best_[i] = std::min(prefix_best_[i - 1], low < kOff ? low - i : kOff);
        depth_ = static_cast<std::size_t>(i) + 1;
        if (i == m || done_at(i)) return floor_of(best_at(i), cap2_);
    }
    return floor_of(best_at(m), cap2_);
}

std::int32_t band_score_floor(std::string_view row, std::string_view query, Band band, std::int32_t cap) {
    if (PrefixFloors::fits_inside(band, row.size(), query.size())) {
        PrefixFloors floors(query, band, cap, row.size());
        return floors.next(row, 0);
    }
    // A band too wide for one bit set, as when a short row places an exon
    // and a whole row may start anywhere along it, is taken as narrower bands
    // that overlap by twice the cap. Each step off a diagonal costs at least
    // half an edit, so an alignment under the cap strays across fewer
    // diagonals than that and lies wholly inside one of them: the least of
    // their floors is the floor of the whole band.
    const std::int32_t overlap = 2 * std::max(cap, 0);
    const std::int32_t stride = kMaxFloorBand - overlap;
    const bool in_query = band.lo >= 1 && static_cast<std::int64_t>(band.hi) + static_cast<std::int64_t>(row.size()) <=
                                              static_cast<std::int64_t>(query.size());
    if (stride <= 0 || !in_query) {
        return detail::band_score_floor_by_cells(row, query, band, cap);
    }
    std::int32_t least = cap;
    for (std::int32_t lo = band.lo;; lo += stride) {
        const Band part{lo, std::min(band.hi, lo + kMaxFloorBand - 1)};
        PrefixFloors floors(query, part, cap, row.size());
        least = std::min(least, floors.next(row, 0));
        if (part.hi == band.hi || least == 0) break;
    }
    return least;
}

std::int32_t detail::band_score_floor_by_cells(std::string_view row, std::string_view query, Band band,
                                               std::int32_t cap) {
    const auto m = static_cast<std::int32_t>(row.size());
    const auto n = static_cast<std::int32_t>(query.size());
    const std::int32_t width = band.hi - band.lo + 1;
    if (width <= 0 || m == 0 || cap <= 0) return 0;
    const std::int32_t cap2 = 2 * cap;
    // Cell k of depth i: the cheapest alignment of row[0, i) ending at query
    // position i + band.lo + k, row bases before its start left unaligned.
    // One cell past the band keeps the skipped-row-base step in range.
    std::vector<std::int32_t> prev(static_cast<std::size_t>(width) + 1, kOff);
    std::vector<std::int32_t> cur(static_cast<std::size_t>(width) + 1, kOff);
    std::int32_t best = kOff;
    for (std::int32_t k = 0; k < width; ++k) {
        const std::int32_t j = band.lo + k;
        if (j >= 0 && j <= n) {
            prev[k] = 0;
            best = m * kUnalignedEnd;
        }
    }
    for (std::int32_t i = 1; i <= m; ++i) {
        const std::uint8_t a = base_code(row[i - 1]);
        const std::int32_t start_here = i * kUnalignedEnd;
        const std::int32_t k_lo = std::max(0, -(i + band.lo));
        const std::int32_t k_hi = std::min(width - 1, n - (i + band.lo));
        std::fill(cur.begin(), cur.end(), kOff);
        std::int32_t low = kOff;
        for (std::int32_t k = k_lo; k <= k_hi; ++k) {
            const std::int32_t j = i + band.lo + k;
            std::int32_t v = std::min(start_here, prev[k + 1] + kRowBaseSkipped);
            if (j >= 1) {
                const std::uint8_t b = base_code(query[j - 1]);
                const bool same = a == b || a == kAnyBase || b == kAnyBase;
                v = std::min(v, prev[k] + (same ? 0 : kMismatch));
            }
            if (k > k_lo) v = std::min(v, cur[k - 1] + kQueryBaseSkipped);
            cur[k] = v;
            low = std::min(low, v);
        }
        if (low < kOff) best = std::min(best, low + (m - i) * kUnalignedEnd);
        const std::int32_t still = std::min(low, (i + 1) * kUnalignedEnd);
        if (still >= best || still >= cap2) break;
        std::swap(prev, cur);
    }
    return floor_of(best, cap2);
}

}  // namespace loxtyper::typing
