#include "loxtyper/typing/exon_index.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "loxtyper/typing/exon_matching.hpp"

namespace loxtyper::typing {
namespace {

bool plain_bases(std::string_view seq) {
    return std::all_of(seq.begin(), seq.end(), [](char c) { return base_code(c) != kNotBase; });
}

std::uint64_t prefix_key(std::string_view seq) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < kExactKeyLength; ++i) key = key << 2 | base_code(seq[i]);
    return key;
}

// `row` (plain bases) at `start` of `query`, base for base.
bool occurs_at(std::string_view query, std::size_t start, std::string_view row) {
    if (start + row.size() > query.size()) return false;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (base_code(query[start + i]) != base_code(row[i])) return false;
    }
    return true;
}

// Bit sets over hashed keys (row prefixes, row stretches), `hashes` bits a
// key from multipliers of their own: a key with a bit clear was never added,
// while set bits may be other keys'.
constexpr std::uint64_t kKeyMultipliers[2] = {0x9E3779B97F4A7C15ULL, 0xC2B2AE3D27D4EB4FULL};

struct KeyBits {
    unsigned log2;    // of the number of bits
    unsigned hashes;  // bits a key, at most 2
};

std::size_t key_bit(KeyBits kind, std::uint64_t key, unsigned which) {
    return static_cast<std::size_t>((key * kKeyMultipliers[which]) >> (64 - kind.log2));
}

std::vector<std::uint64_t> empty_bits(KeyBits kind) {
    return std::vector<std::uint64_t>((std::size_t{1} << kind.log2) / 64, 0);
}

void add_key(std::vector<std::uint64_t>& bits, KeyBits kind, std::uint64_t key) {
    for (unsigned which = 0; which < kind.hashes; ++which) {
        const std::size_t bit = key_bit(kind, key, which);
        bits[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
}

bool may_hold(const std::vector<std::uint64_t>& bits, KeyBits kind, std::uint64_t key) {
    for (unsigned which = 0; which < kind.hashes; ++which) {
        const std::size_t bit = key_bit(kind, key, which);
        if (((bits[bit / 64] >> (bit % 64)) & 1U) == 0) return false;
    }
    return true;
}

// Row prefixes: small enough to stay in the first-level cache while a read
// is scanned, large enough that a locus's few thousand prefixes set a few
// percent.
constexpr KeyBits kPrefixBits{16, 1};
// Row stretches: 128 kB a set of loci, two bits a stretch. With one, a set of
// loci filled 3-4 % of the bits, and one read in eight at 15x had an end
// stretch that seemed to lie in some row, so that every row was read for
// nothing; with two, one read in ninety.
constexpr KeyBits kStretchBits{20, 2};

constexpr std::uint64_t kStretchMask = (std::uint64_t{1} << (2 * kMinExactHitLength)) - 1;

// Calls `found(stretch)` for every stretch of kMinExactHitLength plain bases
// of `seq` (2 bits a base); stops when it returns true.
template <class Found>
bool any_stretch(std::string_view seq, Found found) {
    std::uint64_t key = 0;
    std::size_t run = 0;
    for (char c : seq) {
        const std::uint8_t code = base_code(c);
        if (code == kNotBase) {
            run = 0;
            continue;
        }
        key = (key << 2 | code) & kStretchMask;
        if (++run >= kMinExactHitLength && found(key)) return true;
    }
    return false;
}

}  // namespace

PackedLists::PackedLists(const std::vector<std::vector<std::uint32_t>>& lists) {
    starts_.reserve(lists.size() + 1);
    for (const auto& list : lists) {
        items_.insert(items_.end(), list.begin(), list.end());
        starts_.push_back(items_.size());
    }
}

ExonIndex build_exon_index(const reference::ExonDB& exons, std::span<const std::string> loci) {
    ExonIndex index;
    index.rows = select_exon_rows(exons, loci);
    const std::size_t n_rows = index.rows.size();

    std::unordered_map<std::string_view, std::uint32_t> id_of;
    for (const reference::ExonSequence* row : index.rows) {
        for (const std::string& id : row->ids) id_of.emplace(id, 0);
    }
    index.allele_ids.reserve(id_of.size());
    for (const auto& [id, unused] : id_of) index.allele_ids.push_back(id);
    std::sort(index.allele_ids.begin(), index.allele_ids.end());
    for (std::uint32_t a = 0; a < index.allele_ids.size(); ++a) id_of[index.allele_ids[a]] = a;

    std::vector<std::vector<std::uint32_t>> allele_rows(index.allele_ids.size());
    std::vector<std::vector<std::uint32_t>> row_alleles(n_rows);
    index.exact_decides.resize(n_rows, false);
    for (std::uint32_t r = 0; r < n_rows; ++r) {
        const reference::ExonSequence& row = *index.rows[r];
        for (const std::string& id : row.ids) {
            const std::uint32_t a = id_of.at(id);
            allele_rows[a].push_back(r);
            row_alleles[r].push_back(a);
        }
        if (row.sequence.size() >= kExactExonMinLength && plain_bases(row.sequence)) {
            index.exact_decides[r] = true;
            index.by_prefix[prefix_key(row.sequence)].push_back(r);
        }
    }
    index.prefix_bits = empty_bits(kPrefixBits);
    for (const auto& [key, rows] : index.by_prefix) add_key(index.prefix_bits, kPrefixBits, key);
    index.stretch_bits = empty_bits(kStretchBits);
    for (const reference::ExonSequence* row : index.rows) {
        if (row->sequence.size() < kExactExonMinLength) continue;
        any_stretch(row->sequence, [&](std::uint64_t stretch) {
            add_key(index.stretch_bits, kStretchBits, stretch);
            return false;
        });
    }
    std::map<std::pair<std::string_view, std::uint32_t>, std::uint32_t> group_ids;
    index.group_of.reserve(n_rows);
    for (std::uint32_t r = 0; r < n_rows; ++r) {
        const auto [it, added] =
            group_ids.try_emplace({index.rows[r]->locus, index.rows[r]->exon}, index.exon_groups.size());
        if (added) index.exon_groups.emplace_back();
        index.exon_groups[it->second].rows.push_back(r);
        index.group_of.push_back(it->second);
    }
    for (ExonIndex::ExonGroup& g : index.exon_groups) {
        std::sort(g.rows.begin(), g.rows.end(),
                  [&](std::uint32_t x, std::uint32_t y) { return index.rows[x]->sequence < index.rows[y]->sequence; });
        g.shared.assign(g.rows.size(), 0);
        for (std::uint32_t r : g.rows) g.longest = std::max(g.longest, index.rows[r]->sequence.size());
        for (std::size_t i = 1; i < g.rows.size(); ++i) {
            const std::string& a = index.rows[g.rows[i - 1]]->sequence;
            const std::string& b = index.rows[g.rows[i]]->sequence;
            g.shared[i] =
                static_cast<std::uint32_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
        }
    }
    // The order the exon score table lists an allele's rows in.
    for (auto& rows : allele_rows) {
        std::stable_sort(rows.begin(), rows.end(),
                         [&](std::uint32_t x, std::uint32_t y) { return index.rows[x]->exon < index.rows[y]->exon; });
        index.most_rows = std::max(index.most_rows, rows.size());
    }
    std::vector<std::string_view> sequences;
    sequences.reserve(n_rows);
    for (const reference::ExonSequence* row : index.rows) sequences.push_back(row->sequence);
    index.sketches = std::make_shared<const align::SketchStore>(sequences);
    index.allele_rows = PackedLists(allele_rows);
    index.row_alleles = PackedLists(row_alleles);
    return index;
}

std::vector<std::int32_t> exact_row_starts(const ExonIndex& index, std::string_view query) {
    std::vector<std::int32_t> start_of(index.rows.size(), kNotFound);
    if (index.by_prefix.empty()) return start_of;
    std::uint64_t key = 0;
    std::size_t run = 0;  // plain bases ending at i
    for (std::size_t i = 0; i < query.size(); ++i) {
        const std::uint8_t code = base_code(query[i]);
        if (code == kNotBase) {
            run = 0;
            key = 0;
            continue;
        }
        key = key << 2 | code;  // 32 bases fill the 64 bits exactly
        if (++run < kExactKeyLength || !may_hold(index.prefix_bits, kPrefixBits, key)) continue;
        const auto it = index.by_prefix.find(key);
        if (it == index.by_prefix.end()) continue;
        const std::size_t start = i + 1 - kExactKeyLength;
        for (std::uint32_t r : it->second) {
            if (start_of[r] == kNotFound && occurs_at(query, start, index.rows[r]->sequence)) {
                start_of[r] = static_cast<std::int32_t>(start);
            }
        }
    }
    return start_of;
}

std::vector<bool> exact_rows(const ExonIndex& index, std::string_view query) {
    const std::vector<std::int32_t> start_of = exact_row_starts(index, query);
    std::vector<bool> found(start_of.size());
    for (std::size_t r = 0; r < found.size(); ++r) found[r] = start_of[r] != kNotFound;
    return found;
}

std::vector<bool> rows_touching_ends(const ExonIndex& index, std::string_view query) {
    constexpr std::size_t m = kMinExactHitLength;
    std::vector<bool> touching(index.rows.size(), false);
    if (query.size() < m) return touching;  // no hit can lie inside the query at all
    // The stretches a difference-free hit near an end would cover, 2 bits a
    // base; a stretch holding another character cannot be such a hit.
    std::vector<std::uint64_t> ends;
    const auto add = [&](std::size_t start) {
        std::uint64_t key = 0;
        for (std::size_t i = start; i < start + m; ++i) {
            const std::uint8_t code = base_code(query[i]);
            if (code == kNotBase) return;
            key = key << 2 | code;
        }
        ends.push_back(key);
    };
    for (std::size_t t = 0; t < std::size_t{kExonEndSlack} && t + m <= query.size(); ++t) add(t);
    for (std::size_t t = 0; t < std::size_t{kExonEndSlack} && t + m <= query.size(); ++t) add(query.size() - m - t);
    // Reads that span the gene end outside every exon: most often no stretch
    // lies in any row and the rows need not be read.
    std::erase_if(ends, [&](std::uint64_t stretch) { return !may_hold(index.stretch_bits, kStretchBits, stretch); });
    if (ends.empty()) return touching;
    for (std::size_t r = 0; r < index.rows.size(); ++r) {
        const std::string& seq = index.rows[r]->sequence;
        if (seq.size() < kExactExonMinLength) continue;
        touching[r] = any_stretch(
            seq, [&](std::uint64_t stretch) { return std::find(ends.begin(), ends.end(), stretch) != ends.end(); });
    }
    return touching;
}

std::shared_ptr<const ExonIndex> ExonIndexCache::get(const reference::ExonDB& exons,
                                                     std::span<const std::string> loci) {
    std::vector<std::string> key(loci.begin(), loci.end());
    const std::lock_guard lock(mutex_);
    auto& slot = by_loci_[std::move(key)];
    if (!slot) slot = std::make_shared<const ExonIndex>(build_exon_index(exons, loci));
    return slot;
}

}  // namespace loxtyper::typing
