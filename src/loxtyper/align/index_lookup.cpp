#include "loxtyper/align/index_lookup.hpp"

#include <algorithm>
#include <bit>

extern "C" {
const std::uint64_t* __real_mm_idx_get(const mm_idx_t* mi, std::uint64_t minier, int* n);
const std::uint64_t* __wrap_mm_idx_get(const mm_idx_t* mi, std::uint64_t minier, int* n);
}

namespace loxtyper::align {
namespace {

thread_local const IndexLookup* lookup_in_use = nullptr;

}  // namespace

IndexLookup::IndexLookup(const mm_idx_t* index, std::vector<std::uint64_t> keys) : index_(index) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

    // At most half full, so that an absent key meets an empty slot soon.
    const std::size_t slots = std::bit_ceil(std::max<std::size_t>(2 * keys.size(), 16));
    mask_ = slots - 1;
    shift_ = 64 - std::countr_zero(slots);
    entries_.assign(slots, Entry{});
    for (const std::uint64_t key : keys) {
        int n = 0;
        const std::uint64_t* positions = __real_mm_idx_get(index, key, &n);
        std::size_t at = slot_of(key);
        while (entries_[at].minimizer != kEmpty) at = (at + 1) & mask_;
        entries_[at] = Entry{key, positions, n};
    }
}

IndexLookupScope::IndexLookupScope(const IndexLookup* lookup) : outer_(lookup_in_use) { lookup_in_use = lookup; }

IndexLookupScope::~IndexLookupScope() { lookup_in_use = outer_; }

}  // namespace loxtyper::align

extern "C" const std::uint64_t* __wrap_mm_idx_get(const mm_idx_t* mi, std::uint64_t minier, int* n) {
    const loxtyper::align::IndexLookup* lookup = loxtyper::align::lookup_in_use;
    if (lookup && lookup->index() == mi) return lookup->find(minier, n);
    return __real_mm_idx_get(mi, minier, n);
}
