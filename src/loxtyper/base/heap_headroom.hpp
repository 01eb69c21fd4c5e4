#pragma once
// Room made ahead on the main heap for a burst of allocations that stay, such
// as the reference tables decoded at start-up.
#include <cstddef>

namespace loxtyper {

// While alive, glibc's main heap has at least `bytes` free at its top: when
// it has less, it grows by `bytes` in one step, and the new stretch is
// marked for transparent huge pages. Decoding the tables writes some 40 MB
// of fresh heap; taken 4 KiB page by page that is over 10,000 faults into
// the kernel, a tenth of the CPU of a small call-reads run, against a few
// dozen in 2 MiB pages. Only speed depends on it: without glibc, off the
// main thread, where the heap cannot grow in place or the system gives no
// huge pages, allocation goes on as before.
//
// Setting any of glibc's heap parameters stops glibc adapting its mmap and
// trim thresholds for the rest of the process, so a scope that grows the
// heap sets them where glibc's adaptation leads (32 and 64 MiB): left at
// their starting 128 KiB, every larger buffer of a worker would come fresh
// from the kernel.
class HeapHeadroom {
public:
    explicit HeapHeadroom(std::size_t bytes);
    ~HeapHeadroom();
    HeapHeadroom(const HeapHeadroom&) = delete;
    HeapHeadroom& operator=(const HeapHeadroom&) = delete;

    // The free space at the top of the main heap once the scope opened; 0
    // where there is no glibc heap to measure.
    std::size_t room() const { return room_; }

private:
    std::size_t room_ = 0;
    bool tuned_ = false;  // glibc's parameters were set
};

}  // namespace loxtyper
