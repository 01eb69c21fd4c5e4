#pragma once
// A compact copy of what minimap2's index answers for each of its
// minimizers, for one-sequence indexes.
//
// The read table maps every read onto each candidate allele in turn, and
// seeding asks the candidate's index about each of the read's thousands of
// minimizers, most of them absent from it. minimap2 keeps an index as
// buckets of small hash tables, each a few separate allocations; with thirty
// candidates a read goes round, every question chased several pointers
// through memory that had left the cache (a tenth of call-reads' cycles). An
// IndexLookup holds, in one flat open-addressing table, the very pointer and
// count minimap2 gives for every minimizer the index holds, and "none" for
// every other. While an IndexLookupScope is open on a thread, minimap2's
// look-ups in that index (and no other) are answered from it (reached
// through the linker's --wrap, see the align layer's CMakeLists.txt), so the
// seeds are the ones minimap2 finds alone.
//
// Alignment asks the same index for the target bases of every stretch it
// aligns, and minimap2 unpacks them from four bits a base, one base at a
// time (a twentieth of the read table). The lookup keeps the sequence
// unpacked, base codes exactly as minimap2 stores them, and answers those
// questions with one copy.
#include <minimap.h>

#include <cstdint>
#include <span>
#include <vector>

namespace loxtyper::align {

class IndexLookup {
public:
    // `keys` are the hashes of every minimizer `index` holds (in any order,
    // repeats allowed), as a SketchCapture around mm_idx_str takes them.
    // The lookup does not own the index, which must outlive it.
    IndexLookup(const mm_idx_t* index, std::span<const std::uint64_t> keys);

    const mm_idx_t* index() const { return index_; }

    // What minimap2's mm_idx_getseq2(index, is_rev, rid, st, en, seq) returns
    // and writes: the bases [st, en) of the sequence, or, with `is_rev`, of its
    // reverse complement.
    int bases(bool is_rev, std::uint32_t rid, std::uint32_t st, std::uint32_t en, std::uint8_t* seq) const;

    // What minimap2's mm_idx_get(index, minimizer, n) returns.
    const std::uint64_t* find(std::uint64_t minimizer, int* n) const {
        for (std::size_t at = slot_of(minimizer);; at = (at + 1) & mask_) {
            const Entry& e = entries_[at];
            if (e.minimizer == minimizer) {
                *n = e.n;
                return e.positions;
            }
            if (e.minimizer == kEmpty) {
                *n = 0;
                return nullptr;
            }
        }
    }

private:
    // minimap2's minimizer keys are hashes of at most 56 bits.
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
    struct Entry {
        std::uint64_t minimizer = kEmpty;
        const std::uint64_t* positions = nullptr;
        std::int32_t n = 0;
    };
    std::size_t slot_of(std::uint64_t minimizer) const {
        return static_cast<std::size_t>((minimizer * 0x9E3779B97F4A7C15ull) >> shift_) & mask_;
    }

    const mm_idx_t* index_;
    std::vector<Entry> entries_;
    std::vector<std::uint8_t> codes_;  // base codes of the whole index, by offset
    std::size_t mask_ = 0;
    int shift_ = 0;
};

// Puts `lookup` in use on the calling thread until the scope ends.
class IndexLookupScope {
public:
    explicit IndexLookupScope(const IndexLookup* lookup);
    ~IndexLookupScope();
    IndexLookupScope(const IndexLookupScope&) = delete;
    IndexLookupScope& operator=(const IndexLookupScope&) = delete;

private:
    const IndexLookup* outer_;
};

}  // namespace loxtyper::align
