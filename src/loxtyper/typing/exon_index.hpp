#pragma once
// The exon rows of a set of loci arranged for scoring query after query:
// alleles by integer id (in ID byte order) with their rows, and a look-up of
// the rows that occur exactly in a query. Built once per set of loci and
// shared by every query of a run through the caller's ExonIndexCache.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "loxtyper/align/reuse.hpp"
#include "loxtyper/reference/database.hpp"

namespace loxtyper::typing {

// minimap2's reading of a base: A, C, G, T in either case (0 to 3),
// everything else ambiguous (kNotBase).
inline constexpr std::uint8_t kNotBase = 4;
inline constexpr std::array<std::uint8_t, 256> kBaseCodes = [] {
    std::array<std::uint8_t, 256> codes{};
    codes.fill(kNotBase);
    codes['A'] = codes['a'] = 0;
    codes['C'] = codes['c'] = 1;
    codes['G'] = codes['g'] = 2;
    codes['T'] = codes['t'] = 3;
    return codes;
}();
inline std::uint8_t base_code(char c) { return kBaseCodes[static_cast<unsigned char>(c)]; }

// minimap2 (k = 7 on the query, sr chaining thresholds) misses many exons of
// 43 bases or fewer even where they occur exactly: an exact occurrence says
// nothing about their score, so they always go through the aligner.
inline constexpr std::size_t kExactExonMinLength = 44;

// Lists of numbers, one list per owner, packed one after another: the
// bounds of exon scoring walk an allele's rows for every allele in every
// round, where a vector per allele costs a pointer chase each.
class PackedLists {
public:
    PackedLists() = default;
    explicit PackedLists(const std::vector<std::vector<std::uint32_t>>& lists);

    std::span<const std::uint32_t> operator[](std::size_t owner) const {
        return {items_.data() + starts_[owner], starts_[owner + 1] - starts_[owner]};
    }
    std::size_t size() const { return starts_.size() - 1; }

private:
    std::vector<std::uint32_t> items_;
    std::vector<std::size_t> starts_{0};  // per owner, then one past the last item
};

struct ExonIndex {
    std::vector<const reference::ExonSequence*> rows;  // exons 1 to 7 of the loci, in table order
    std::vector<std::string_view> allele_ids;          // the distinct IDs, ascending byte order
    PackedLists allele_rows;                           // per allele, its rows by exon number (table order within one)
    PackedLists row_alleles;                           // per row, the alleles carrying it
    // Per row: at least kExactExonMinLength bases, all A, C, G or T, so that
    // an exact occurrence in the query decides its score.
    std::vector<bool> exact_decides;
    std::size_t most_rows = 0;  // the most rows any allele has
    // The rows of each exon (locus and number), sorted by sequence, with the
    // bases each shares with the one before: rows of one exon differ in few
    // places, so what is worked out for a prefix serves the rows after it.
    struct ExonGroup {
        std::vector<std::uint32_t> rows;
        std::vector<std::uint32_t> shared;
        std::size_t longest = 0;  // bases of its longest row
    };
    std::vector<ExonGroup> exon_groups;
    std::vector<std::uint32_t> group_of;  // per row
    // The rows' minimap2 sketches, worked out once for every query of the
    // run that maps them (align::SketchScope).
    std::shared_ptr<const align::SketchStore> sketches;
    // The first kExactKeyLength bases of every row whose exact occurrence
    // decides (2 bits a base) -> those rows.
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> by_prefix;
    // A bit set over those prefixes, hashed: a query position whose bit is
    // clear starts no row, and the map is not asked (most positions).
    std::vector<std::uint64_t> prefix_bits;
    // A bit set over hashed stretches of kMinExactHitLength plain bases of
    // the rows rows_touching_ends looks at, two bits a stretch: a stretch
    // with a bit clear lies in none of them (set bits may be others').
    std::vector<std::uint64_t> stretch_bits;
};

inline constexpr std::size_t kExactKeyLength = 32;
static_assert(kExactKeyLength <= kExactExonMinLength && kExactKeyLength * 2 <= 64);

// The index of the exon rows of `loci` (exons 1 to 7).
ExonIndex build_exon_index(const reference::ExonDB& exons, std::span<const std::string> loci);

// Per row of `index`: whether the row decides by exact occurrence and occurs
// in `query` base for base (either case; any other character than A, C, G, T
// matches nothing, as for minimap2 it is a mismatch).
std::vector<bool> exact_rows(const ExonIndex& index, std::string_view query);

// The same look-up, with where each row first occurs in `query`
// (kNotFound: nowhere).
inline constexpr std::int32_t kNotFound = -1;
std::vector<std::int32_t> exact_row_starts(const ExonIndex& index, std::string_view query);

// The fewest bases an exon hit with no difference covers: minimap2 drops a
// base-level hit whose alignment score peak (2 a base, matching score a = 2
// in the exon aligner) stays below min_dp_max = 40, or whose matching bases
// stay below min_chain_score = 25 (preset sr).
inline constexpr std::size_t kMinExactHitLength = 20;
static_assert(kMinExactHitLength * 2 <= 64);

// Per row of `index`: whether the row holds one of the stretches of
// kMinExactHitLength bases that start within 3 bases of the query's start or
// end within 3 bases of its end, so that a hit of the row with no difference
// could end there. Rows shorter than kExactExonMinLength are not looked at
// (false).
std::vector<bool> rows_touching_ends(const ExonIndex& index, std::string_view query);

// Indexes by set of loci, built on first use and kept for the run. Safe to
// use from many threads.
class ExonIndexCache {
public:
    std::shared_ptr<const ExonIndex> get(const reference::ExonDB& exons, std::span<const std::string> loci);

private:
    std::mutex mutex_;
    std::map<std::vector<std::string>, std::shared_ptr<const ExonIndex>> by_loci_;
};

}  // namespace loxtyper::typing
