#include "loxtyper/base/heap_headroom.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(__GLIBC__) && defined(__linux__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#define LOXTYPER_HEAP_HEADROOM 1
#endif

namespace loxtyper {

#ifdef LOXTYPER_HEAP_HEADROOM

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// glibc's defaults and the ceilings its adaptation moves towards on 64 bits.
constexpr int kDefaultTopPad = 128 << 10;
constexpr int kSettledMmapThreshold = 32 << 20;
constexpr int kSettledTrimThreshold = 64 << 20;
// Probes for the top of the heap: each asks for a little more than the
// free top holds, and for at least kMinProbe, which the free blocks left
// inside a heap seldom hold (they would serve smaller probes first), and at
// most kMaxProbe, under the mmap threshold set below.
constexpr std::size_t kProbeSlack = 64 << 10;
constexpr std::size_t kMinProbe = 4 << 20;
constexpr std::size_t kMaxProbe = 16 << 20;
constexpr int kMaxProbes = 16;

char* heap_end() { return static_cast<char*>(sbrk(0)); }

// The free space at the top of the main heap.
std::size_t free_top() { return mallinfo2().keepcost; }

}  // namespace

HeapHeadroom::HeapHeadroom(std::size_t bytes) {
    // Room freed by an earlier burst is already faulted in: nothing to gain.
    if (const std::size_t top = free_top(); top >= bytes) {
        room_ = top;
        return;
    }
    if (bytes > static_cast<std::size_t>(INT32_MAX) || mallopt(M_TOP_PAD, static_cast<int>(bytes)) != 1) return;
    tuned_ = true;
    mallopt(M_MMAP_THRESHOLD, kSettledMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, kSettledTrimThreshold);
    // The heap grows when a block no longer fits its free top; with the pad
    // set, it grows by the pad at once.
    char* const start = heap_end();
    std::vector<void*> probes;
    for (int i = 0; i < kMaxProbes && heap_end() == start; ++i) {
        void* p = std::malloc(std::clamp(free_top() + kProbeSlack, kMinProbe, kMaxProbe));
        if (p == nullptr) break;
        probes.push_back(p);
    }
    char* const end = heap_end();
    for (void* p : probes) std::free(p);
    room_ = free_top();
    if (start == reinterpret_cast<char*>(-1) || end <= start) return;
    // Huge pages cover whole aligned 2 MiB stretches only. A kernel without
    // them refuses the advice (EINVAL), and the stretch is faulted in 4 KiB
    // pages as any heap is.
    const auto first = (reinterpret_cast<std::uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1);
    const auto last = reinterpret_cast<std::uintptr_t>(end) & ~(kHugePage - 1);
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

HeapHeadroom::~HeapHeadroom() {
    if (tuned_) mallopt(M_TOP_PAD, kDefaultTopPad);
}

#else

HeapHeadroom::HeapHeadroom(std::size_t) {}
HeapHeadroom::~HeapHeadroom() = default;

#endif

}  // namespace loxtyper
