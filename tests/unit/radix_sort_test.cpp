// The sort of anchors and chain ends puts records in minimap2's order, equal
// keys included: its sort is not stable, and the chains depend on the order
// of tied anchors. Made-up records, each tagged with its first place.
#include <gtest/gtest.h>

#include <minimap.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "loxtyper/align/radix_sort.hpp"

// minimap2's own sort, behind the linker's wrapper.
extern "C" void __real_radix_sort_128x(mm128_t* beg, mm128_t* end);

namespace loxtyper::align {
namespace {

struct Shape {
    std::string name;
    std::uint64_t fixed;  // bits every key has above its varying part
    std::uint64_t half;   // bits half the keys have, as a strand or a second target
    std::uint64_t range;  // the varying part lies in [0, range); 0: any 64 bits
};

TEST(RadixSort, GivesMinimap2sOrderTiesIncluded) {
    const std::vector<Shape> shapes = {
        {"anchors on one target", 0, 0, 20000},
        {"anchors on both strands", 0, std::uint64_t{1} << 63, 20000},
        {"anchors on two targets", 0, std::uint64_t{1} << 32, 5000},
        {"chain scores, many ties", 0, 0, 40},
        {"one key throughout", 0, 0, 1},
        {"keys spread over every byte", 0, 0, 0},
        {"keys differing in the last byte only", 0x1234567890abcd00, 0, 256},
    };
    const std::vector<int> sizes = {0, 1, 2, 63, 64, 65, 200, 1000, 5000, 40000};
    std::mt19937_64 rng(7);
    for (const Shape& shape : shapes) {
        for (const int n : sizes) {
            for (int trial = 0; trial < 4; ++trial) {
                std::vector<mm128_t> records(static_cast<std::size_t>(n));
                for (int i = 0; i < n; ++i) {
                    std::uint64_t key = (shape.range == 0 ? rng() : rng() % shape.range) | shape.fixed;
                    if (rng() % 2 == 0) key |= shape.half;
                    records[static_cast<std::size_t>(i)] = {key, static_cast<std::uint64_t>(i)};
                }
                std::vector<mm128_t> theirs = records;
                __real_radix_sort_128x(theirs.data(), theirs.data() + theirs.size());
                radix_sort_128x(records.data(), records.data() + records.size());
                for (std::size_t i = 0; i < records.size(); ++i) {
                    ASSERT_EQ(records[i].x, theirs[i].x) << shape.name << ", " << n << " records, at " << i;
                    ASSERT_EQ(records[i].y, theirs[i].y) << shape.name << ", " << n << " records, at " << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace loxtyper::align
