#pragma once
// Floors under exon scores taken without minimap2, at the place an exon has
// in the query. They hold only for a hit at that place, so they serve the
// exon scoring that assumes every long exon aligns there (ExonScoring::Placed).
//
// Why a floor holds for such a hit. The exon aligner's hit of a row of m
// bases aligns row[qs, qe) with X mismatches, I row bases not in the query
// and D query bases not in the row, leaving c = qs + (m - qe) row bases
// unaligned. Away from the query's ends its score is
//   X + I + D + |c - D|  >=  X + I + max(c, D)  >=  (2X + 2I + D + c) / 2,
// so the cheapest alignment of the row inside the band under the costs
// mismatch 2, row base skipped 2, query base skipped 1, row base left
// unaligned at either end 1, halved and rounded up, is never above it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace loxtyper::typing {

// The diagonals (query position minus row position) a hit may run on.
struct Band {
    std::int32_t lo = 0;
    std::int32_t hi = 0;
};

// How far a row's hit may stray from the diagonal its exon was placed on
// (indels between the row, the allele that placed it and the query).
inline constexpr std::int32_t kPlaceSlack = 16;

// Floors of rows inside one band of one query, taken one row after another.
// Rows of one exon share long prefixes: taken in sorted order, a row reuses
// the alignment of the prefix it shares with the row before, and a row
// whose shared prefix already costs `cap` is done at once. A floor of `cap`
// or more comes back as `cap`. A base other than A, C, G or T matches
// anything, so N in a read never raises a floor. The band must be at most
// kMaxFloorBand diagonals wide and lie inside the query for every row
// (lo >= 1, hi + row length <= query length; fits_inside).
inline constexpr std::int32_t kMaxFloorBand = 64;

class PrefixFloors {
public:
    // `longest`: the most bases a row given to next() has.
    PrefixFloors(std::string_view query, Band band, std::int32_t cap, std::size_t longest);

    static bool fits_inside(Band band, std::size_t row_length, std::size_t query_length);

    // The floor of `row` for any hit inside the band more than 3 bases from
    // both query ends; `shared`: how many first bases it has in common with
    // the row of the call before (ignored on the first call).
    std::int32_t next(std::string_view row, std::size_t shared);

private:
    std::uint64_t matches(std::uint8_t row_base, std::int32_t depth) const;

    Band band_;
    std::int32_t cap2_;  // the cap in half edits: the levels kept per depth
    std::int32_t width_;
    std::uint64_t all_;                   // the band's cells
    std::size_t text_lo_;                 // the first query base the band reaches
    std::vector<std::uint64_t> same_[4];  // per base, the query bases that match it, a bit each
    // Per depth i of the last row, per cost c below the cap: the cells of the
    // band whose cheapest alignment costs at most c; the cheapest cell; the
    // lowest (cheapest - i) up to i, which gives the best finish for any
    // row length.
    std::unique_ptr<std::uint64_t[]> levels_;  // depth by depth, as many depths as row_min_
    std::vector<std::int32_t> row_min_;
    std::vector<std::int32_t> prefix_best_;
    std::size_t depth_ = 0;  // depths of the last row computed
};

// One row on its own, in any band.
std::int32_t band_score_floor(std::string_view row, std::string_view query, Band band, std::int32_t cap);

namespace detail {

// The same floor from the cost table cell by cell: what the bit sets of
// PrefixFloors must equal, and the way for bands they cannot take.
std::int32_t band_score_floor_by_cells(std::string_view row, std::string_view query, Band band, std::int32_t cap);

}  // namespace detail

}  // namespace loxtyper::typing
