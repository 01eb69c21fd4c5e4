#pragma once
// Reuse of minimap2's pure steps on one thread.
//
// Typing maps the same sequences again and again: a read against every
// candidate allele (the read sketched anew for each) and the exon sequences
// of a locus onto read after read; and much of each alignment is one stretch
// of read against one stretch of allele or exon that an earlier mapping
// aligned already, since the reads of a haplotype agree nearly everywhere,
// as do the candidates. While a ReuseScope lives on a thread, minimap2
// called on that thread looks the sketch of a query, the thinning of a long
// query's sketch and the alignment of a stretch up by their complete inputs
// (every base, minimizer and parameter, compared in full) and copies the
// earlier result instead of computing it again. The three steps are pure
// functions of those inputs, so the hits are the ones minimap2 computes alone.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace loxtyper::align {

struct ReuseCounts {
    std::size_t sketches = 0;  // asked for under a scope that reuses them
    std::size_t sketches_reused = 0;
    std::size_t alignments = 0;
    std::size_t alignments_reused = 0;
    std::size_t thinnings = 0;  // of sketches over the occurrence cap, under a scope that reuses sketches
    std::size_t thinnings_reused = 0;
};

// What a scope reuses. A query's sketch pays to keep only when the same
// query comes back with other targets.
enum class Reuse { Alignments, SketchesAndAlignments };

// Puts the calling thread's memo in use until the scope ends; an inner scope
// leaves the outer one's choice. The memo lives as long as the thread and
// holds at most kReuseBytes, besides the last eight sketches of texts up to
// 32 kB, kept with their text, and, when it reuses sketches, the last four
// thinned sketches of up to 8,192 minimizers, kept with the sketch they came
// from.
class ReuseScope {
public:
    explicit ReuseScope(Reuse what);
    ~ReuseScope();
    ReuseScope(const ReuseScope&) = delete;
    ReuseScope& operator=(const ReuseScope&) = delete;

private:
    bool outer_;
};

inline constexpr std::size_t kReuseBytes = std::size_t{1} << 20;  // 1 MiB a thread

// The calling thread's counts so far.
ReuseCounts reuse_counts();

// Sketches of a fixed set of sequences, kept as long as the store and shared
// by every thread. The exon rows of a locus are mapped onto read after read,
// far more of them than a thread's memo holds, and each mapping sketched its
// row again. While a SketchScope lives on a thread, minimap2's sketch of one
// of the store's sequences (the very bytes the store was given, in full,
// with the parameters of its first sketch) comes from the store, worked out
// on first use.
class SketchStore {
public:
    // The sequences must outlive the store and stay where they are.
    explicit SketchStore(std::span<const std::string_view> sequences);
    ~SketchStore();
    SketchStore(const SketchStore&) = delete;
    SketchStore& operator=(const SketchStore&) = delete;

    // How many of its sequences have a sketch kept.
    std::size_t kept() const;

    struct Slots;

private:
    friend class SketchScope;
    std::unique_ptr<Slots> slots_;
};

// What all stores of the process keep at most, counted as about eight bytes
// a minimizer: beyond it, sketches are worked out as usual. About the
// sketches of every exon row of HLA-A, -B and -C at the usual spacing.
inline constexpr std::size_t kSketchStoreBytes = std::size_t{2} << 20;

// Puts `store` in use on the calling thread until the scope ends.
class SketchScope {
public:
    explicit SketchScope(const SketchStore& store);
    ~SketchScope();
    SketchScope(const SketchScope&) = delete;
    SketchScope& operator=(const SketchScope&) = delete;

    // The next sketch is most likely of the store's sequence `slot` (in the
    // order the store was given them): it is checked there first, by its
    // address, instead of being looked up.
    void expect(std::size_t slot);

private:
    const SketchStore::Slots* outer_;
    std::size_t outer_expected_;
};

// The keys (hashes) of every minimizer sketched on the calling thread while
// the capture is the innermost one there, however the sketch was come by:
// what an index built in the meantime holds.
class SketchCapture {
public:
    SketchCapture();
    ~SketchCapture();
    SketchCapture(const SketchCapture&) = delete;
    SketchCapture& operator=(const SketchCapture&) = delete;

    const std::vector<std::uint64_t>& keys() const { return keys_; }
    void add(std::uint64_t key) { keys_.push_back(key); }

private:
    SketchCapture* outer_;
    std::vector<std::uint64_t> keys_;
};

}  // namespace loxtyper::align
