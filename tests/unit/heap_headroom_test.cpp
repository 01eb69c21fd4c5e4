// The headroom is a speed matter only, so a fault in it shows as nothing but
// a slower start or slower workers; these tests make both visible.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "loxtyper/base/heap_headroom.hpp"

namespace loxtyper {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__GLIBC__)
constexpr bool kGlibcHeap = false;  // a sanitizer's allocator has no glibc heap to grow
#else
constexpr bool kGlibcHeap = true;
#endif

// The main heap ends at the program break; glibc's mmap'd blocks lie above it.
bool on_main_heap(const void* p) { return static_cast<const char*>(p) < static_cast<const char*>(sbrk(0)); }

TEST(HeapHeadroom, GrowsTheMainHeapAtOnceAndThenKeepsLargeBuffersOnIt) {
    if (!kGlibcHeap) GTEST_SKIP() << "not glibc's allocator";
    // More than any test before this one, in the same process, can have
    // left free at the top of the heap (glibc trims a free top past the
    // trim threshold, at most 64 MiB), so the heap has to grow here.
    constexpr std::size_t kRoom = std::size_t{128} << 20;
    {
        const HeapHeadroom headroom(kRoom);
        EXPECT_GE(headroom.room(), kRoom);
        // What the decoding allocates inside the scope lands in that room.
        const char* const end = static_cast<const char*>(sbrk(0));
        std::vector<void*> blocks;
        for (int i = 0; i < 100; ++i) {
            blocks.push_back(std::malloc(20000));
            ASSERT_NE(blocks.back(), nullptr);
            std::memset(blocks.back(), 0x5a, 20000);
        }
        EXPECT_EQ(static_cast<const char*>(sbrk(0)), end);
        for (void* b : blocks) std::free(b);
    }
    // With glibc's adaptation stopped by the scope, megabyte buffers taken
    // and given back over and over must still come from the heap, not each
    // one fresh from the kernel (a worker's buffers, made again per query).
    for (int i = 0; i < 3; ++i) {
        void* buffer = std::malloc(std::size_t{3} << 20);
        ASSERT_NE(buffer, nullptr);
        EXPECT_TRUE(on_main_heap(buffer)) << "round " << i;
        std::free(buffer);
    }
}

}  // namespace
}  // namespace loxtyper
