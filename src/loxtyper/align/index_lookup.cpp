#include "loxtyper/align/index_lookup.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

extern "C" {
const std::uint64_t* __real_mm_idx_get(const mm_idx_t* mi, std::uint64_t minier, int* n);
const std::uint64_t* __wrap_mm_idx_get(const mm_idx_t* mi, std::uint64_t minier, int* n);
int __real_mm_idx_getseq(const mm_idx_t* mi, std::uint32_t rid, std::uint32_t st, std::uint32_t en, std::uint8_t* seq);
int __wrap_mm_idx_getseq(const mm_idx_t* mi, std::uint32_t rid, std::uint32_t st, std::uint32_t en, std::uint8_t* seq);
int __real_mm_idx_getseq2(const mm_idx_t* mi, int is_rev, std::uint32_t rid, std::uint32_t st, std::uint32_t en,
                          std::uint8_t* seq);
int __wrap_mm_idx_getseq2(const mm_idx_t* mi, int is_rev, std::uint32_t rid, std::uint32_t st, std::uint32_t en,
                          std::uint8_t* seq);
}

namespace loxtyper::align {
namespace {

thread_local const IndexLookup* lookup_in_use = nullptr;

}  // namespace

IndexLookup::IndexLookup(const mm_idx_t* index, std::span<const std::uint64_t> keys) : index_(index) {
    // At most half full, so that an absent key meets an empty slot soon.
    // Sized for every key given, repeats included: a minimizer at several
    // places is captured once a place, and the table drops the repeats.
    const std::size_t slots = std::bit_ceil(std::max<std::size_t>(2 * keys.size(), 16));
    mask_ = slots - 1;
    shift_ = 64 - std::countr_zero(slots);
    entries_.assign(slots, Entry{});
    for (const std::uint64_t key : keys) {
        std::size_t at = slot_of(key);
        while (entries_[at].minimizer != kEmpty && entries_[at].minimizer != key) at = (at + 1) & mask_;
        if (entries_[at].minimizer == key) continue;
        int n = 0;
        const std::uint64_t* positions = __real_mm_idx_get(index, key, &n);
        entries_[at] = Entry{key, positions, n};
    }
    // minimap2's four-bit packing: eight bases a word, the first in the low
    // bits; each sequence from its offset on.
    std::uint64_t total = 0;
    for (std::uint32_t r = 0; r < index->n_seq; ++r) total = std::max(total, index->seq[r].offset + index->seq[r].len);
    codes_.resize(index->S ? total : 0);
    for (std::uint64_t at = 0; at < codes_.size(); ++at) {
        codes_[at] = static_cast<std::uint8_t>(index->S[at >> 3] >> ((at & 7) << 2) & 0xf);
    }
}

int IndexLookup::bases(bool is_rev, std::uint32_t rid, std::uint32_t st, std::uint32_t en, std::uint8_t* seq) const {
    // The same bounds as minimap2's: an unknown sequence or a start past the
    // end is -1, an end past it is cut to it.
    if (rid >= index_->n_seq || st >= index_->seq[rid].len) return -1;
    const std::uint32_t len = index_->seq[rid].len;
    const std::uint8_t* codes = codes_.data() + index_->seq[rid].offset;
    en = std::min(en, len);
    if (en <= st) return static_cast<int>(en - st);
    if (!is_rev) {
        std::memcpy(seq, codes + st, en - st);
    } else {
        // [st, en) of the reverse complement is [len - en, len - st) read
        // backwards, A/C/G/T complemented and N kept.
        const std::uint8_t* from = codes + (len - st);
        for (std::uint32_t i = 0; i < en - st; ++i) {
            const std::uint8_t c = *--from;
            seq[i] = c < 4 ? static_cast<std::uint8_t>(3 - c) : c;
        }
    }
    return static_cast<int>(en - st);
}

IndexLookupScope::IndexLookupScope(const IndexLookup* lookup) : outer_(lookup_in_use) { lookup_in_use = lookup; }

IndexLookupScope::~IndexLookupScope() { lookup_in_use = outer_; }

}  // namespace loxtyper::align

extern "C" const std::uint64_t* __wrap_mm_idx_get(const mm_idx_t* mi, std::uint64_t minier, int* n) {
    const loxtyper::align::IndexLookup* lookup = loxtyper::align::lookup_in_use;
    if (lookup && lookup->index() == mi) return lookup->find(minier, n);
    return __real_mm_idx_get(mi, minier, n);
}

extern "C" int __wrap_mm_idx_getseq(const mm_idx_t* mi, std::uint32_t rid, std::uint32_t st, std::uint32_t en,
                                    std::uint8_t* seq) {
    const loxtyper::align::IndexLookup* lookup = loxtyper::align::lookup_in_use;
    if (lookup && lookup->index() == mi) return lookup->bases(false, rid, st, en, seq);
    return __real_mm_idx_getseq(mi, rid, st, en, seq);
}

extern "C" int __wrap_mm_idx_getseq2(const mm_idx_t* mi, int is_rev, std::uint32_t rid, std::uint32_t st,
                                     std::uint32_t en, std::uint8_t* seq) {
    const loxtyper::align::IndexLookup* lookup = loxtyper::align::lookup_in_use;
    if (lookup && lookup->index() == mi) return lookup->bases(is_rev != 0, rid, st, en, seq);
    return __real_mm_idx_getseq2(mi, is_rev, rid, st, en, seq);
}
