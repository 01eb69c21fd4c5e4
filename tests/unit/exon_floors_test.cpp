// Floors under exon scores at an exon's place: the values the cost model
// gives on small hand-made cases, the bit sets equal to the cell-by-cell
// table, and rows taken in sorted order equal to rows taken alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "loxtyper/typing/exon_floors.hpp"

namespace loxtyper::typing {
namespace {

std::string random_bases(std::mt19937& rng, std::size_t n) {
    static const char kBases[] = "ACGT";
    std::uniform_int_distribution<int> base(0, 3);
    std::string s(n, 'A');
    for (char& c : s) c = kBases[base(rng)];
    return s;
}

// A row of 120 bases at position 200 of a 520-base query: its diagonal is 200.
struct Placed {
    std::string row;
    std::string query;
    Band band() const { return {200 - kPlaceSlack, 200 + kPlaceSlack}; }
};

Placed placed_row() {
    std::mt19937 rng(7);
    Placed p;
    p.row = random_bases(rng, 120);
    p.query = random_bases(rng, 200) + p.row + random_bases(rng, 200);
    return p;
}

TEST(ExonFloors, TheCostModelOnHandMadeRows) {
    const Placed p = placed_row();
    const auto floor_of = [&](const std::string& row) { return band_score_floor(row, p.query, p.band(), 20); };
    EXPECT_EQ(floor_of(p.row), 0);
    std::string two = p.row;
    two[30] = two[30] == 'A' ? 'C' : 'A';
    two[80] = two[80] == 'G' ? 'T' : 'G';
    EXPECT_EQ(floor_of(two), 2);  // two mismatches score 2
    // A base the query lacks costs a whole edit; one the row lacks half of
    // one (minimap2 scores it 2 when the hit covers the row end to end, 1
    // when it leaves a base unaligned), rounded up.
    EXPECT_EQ(floor_of(p.row.substr(0, 60) + "T" + p.row.substr(60)), 1);
    EXPECT_EQ(floor_of(p.row.substr(0, 60) + p.row.substr(61)), 1);
    // Unaligned row ends cost half an edit a base: a row hanging 6 bases past
    // its place can drop them for 3.
    EXPECT_EQ(band_score_floor("GTGTGT" + p.row, p.query, {200 - 6 - kPlaceSlack, 200 - 6 + kPlaceSlack}, 20),
              std::min(3, band_score_floor("GTGTGT" + p.row, p.query, {194 - kPlaceSlack, 194 + kPlaceSlack}, 20)));
    // N matches anything, on either side.
    std::string with_n = two;
    with_n[30] = 'N';
    EXPECT_EQ(floor_of(with_n), 1);
    // The cap: a row far from the query comes back at the cap.
    std::mt19937 rng(11);
    EXPECT_EQ(band_score_floor(random_bases(rng, 120), p.query, p.band(), 5), 5);
    // A band too wide for one bit set: an insertion of 7 query bases moves
    // the row's second half 7 diagonals on, across where one part of the
    // band would end if the parts overlapped by less than twice the cap.
    const std::string split = p.query.substr(0, 260) + "GGGGGGG" + p.query.substr(260);
    EXPECT_EQ(band_score_floor(p.row, split, {200 - 57, 200 + 100}, 5), 4);
    EXPECT_EQ(detail::band_score_floor_by_cells(p.row, split, {200 - 57, 200 + 100}, 5), 4);
    // A band that misses the place finds no cheap alignment.
    EXPECT_GT(band_score_floor(p.row, p.query, {300, 330}, 20), 10);
}

TEST(ExonFloors, BitSetsEqualTheCostTableCellByCell) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> pct(0, 99);
    // Every third band is too wide for one bit set and is taken in
    // overlapping parts; at the higher caps the parts would overlap wholly
    // and the table is used itself.
    for (int t = 0; t < 450; ++t) {
        const std::size_t len = 20 + rng() % 280;
        std::string row = random_bases(rng, len);
        // The query holds the row with substitutions, indels and an N or two.
        std::string at;
        for (char c : row) {
            const int r = pct(rng);
            if (r < 4) continue;
            if (r < 8) at += 'G';
            at += r < 12 ? 'T' : r < 14 ? 'N' : c;
        }
        if (t % 5 == 0) row[len / 3] = 'N';
        constexpr std::int32_t kPad = 300;
        const std::string query = random_bases(rng, kPad) + at + random_bases(rng, kPad);
        const std::uint32_t reach = t % 3 == 0 ? 200 : 30;
        const Band band{kPad - static_cast<std::int32_t>(rng() % reach),
                        kPad + static_cast<std::int32_t>(rng() % reach)};
        const std::int32_t cap = 1 + static_cast<std::int32_t>(rng() % (t % 3 == 0 ? 40 : 25));
        EXPECT_EQ(band_score_floor(row, query, band, cap), detail::band_score_floor_by_cells(row, query, band, cap))
            << "case " << t << ", band " << band.lo << ".." << band.hi << ", cap " << cap;
    }
}

TEST(ExonFloors, RowsInSortedOrderEqualRowsTakenAlone) {
    std::mt19937 rng(5);
    const std::string exon = random_bases(rng, 270);
    const std::string query = random_bases(rng, 300) + exon + random_bases(rng, 300);
    // Alleles of one exon: the same bases but for a few, some a base shorter.
    std::vector<std::string> rows;
    for (int i = 0; i < 200; ++i) {
        std::string r = exon;
        for (int k = 0; k < i % 9; ++k) r[rng() % r.size()] = "ACGT"[rng() % 4];
        if (i % 17 == 0) r.erase(rng() % r.size(), 1);
        rows.push_back(r);
    }
    std::sort(rows.begin(), rows.end());
    const Band band{300 - kPlaceSlack - 4, 300 + kPlaceSlack + 4};
    for (const std::int32_t cap : {1, 3, 8, 40}) {
        PrefixFloors floors(query, band, cap, 271);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::size_t shared =
                i == 0
                    ? 0
                    : static_cast<std::size_t>(
                          std::mismatch(rows[i - 1].begin(), rows[i - 1].end(), rows[i].begin(), rows[i].end()).first -
                          rows[i - 1].begin());
            EXPECT_EQ(floors.next(rows[i], shared), band_score_floor(rows[i], query, band, cap))
                << "row " << i << " cap " << cap;
        }
    }
}

}  // namespace
}  // namespace loxtyper::typing
