#include "loxtyper/base/heap_headroom.hpp"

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
// Blocks that glibc serves from the heap (under its first mmap threshold,
// 128 KiB) and enough of them to use up any top of the heap left free.
constexpr std::size_t kProbeSize = 64 << 10;
constexpr int kMaxProbes = 64;

char* heap_end() { return static_cast<char*>(sbrk(0)); }

}  // namespace

HeapHeadroom::HeapHeadroom(std::size_t bytes) {
    if (bytes > static_cast<std::size_t>(INT32_MAX) || mallopt(M_TOP_PAD, static_cast<int>(bytes)) != 1) return;
    // The heap grows when a block no longer fits its free top; with the pad
    // set, it grows by the pad at once.
    char* const start = heap_end();
    std::vector<void*> probes;
    probes.reserve(kMaxProbes);
    while (probes.size() < kMaxProbes && heap_end() == start) {
        void* p = std::malloc(kProbeSize);
        if (p == nullptr) break;
        probes.push_back(p);
    }
    char* const end = heap_end();
    for (void* p : probes) std::free(p);
    if (start == reinterpret_cast<char*>(-1) || end <= start) return;
    grown_ = static_cast<std::size_t>(end - start);
    // Huge pages cover whole aligned 2 MiB stretches only. A kernel without
    // them refuses the advice (EINVAL), and the stretch is faulted in 4 KiB
    // pages as any heap is.
    const auto first = (reinterpret_cast<std::uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1);
    const auto last = reinterpret_cast<std::uintptr_t>(end) & ~(kHugePage - 1);
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

HeapHeadroom::~HeapHeadroom() {
    mallopt(M_TOP_PAD, kDefaultTopPad);
    mallopt(M_MMAP_THRESHOLD, kSettledMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, kSettledTrimThreshold);
}

#else

HeapHeadroom::HeapHeadroom(std::size_t) {}
HeapHeadroom::~HeapHeadroom() = default;

#endif

}  // namespace loxtyper
