#pragma once
// Reuse of minimap2's pure steps on one thread.
//
// Typing maps the same sequences again and again: a read against every
// candidate allele (the read sketched anew for each) and the exon sequences
// of a locus onto read after read; and much of each alignment is one stretch
// of read against one stretch of allele or exon that an earlier mapping
// aligned already, since the reads of a haplotype agree nearly everywhere,
// as do the candidates. While a ReuseScope lives on a thread, minimap2
// called on that thread looks the sketch of a query and the alignment of a
// stretch up by their complete inputs (every base and parameter, compared in
// full) and copies the earlier result instead of computing it again. Both
// steps are pure functions of those inputs, so the hits are the ones
// minimap2 computes alone.
#include <cstddef>

namespace loxtyper::align {

struct ReuseCounts {
    std::size_t sketches = 0;  // asked for under a scope that reuses them
    std::size_t sketches_reused = 0;
    std::size_t alignments = 0;
    std::size_t alignments_reused = 0;
};

// What a scope reuses. A query's sketch pays to keep only when the same
// query comes back with other targets.
enum class Reuse { Alignments, SketchesAndAlignments };

// Puts the calling thread's memo in use until the scope ends; an inner scope
// leaves the outer one's choice. The memo lives as long as the thread and
// holds at most kReuseBytes.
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

}  // namespace loxtyper::align
