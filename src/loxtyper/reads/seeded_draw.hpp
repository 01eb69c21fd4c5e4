#pragma once
// A draw from a seeded generator whose result depends on the seed alone. The
// standard library fixes the engines (std::mt19937_64 gives the same numbers
// everywhere) but not its distributions: std::uniform_int_distribution may
// turn the same engine output into other values under another standard
// library, and the same --seed would then keep other reads.
#include <cstdint>
#include <random>

namespace loxtyper::reads {

// A value from [0, bound), bound >= 1, uniformly: the high half of the
// 128-bit product of one engine output and `bound`, the output drawn again
// while the low half falls in the biased range (Lemire's multiply-and-reject;
// the values libstdc++ 11 and later give for the same engine).
inline std::uint64_t draw_below(std::mt19937_64& rng, std::uint64_t bound) {
    unsigned __int128 product = static_cast<unsigned __int128>(rng()) * bound;
    auto low = static_cast<std::uint64_t>(product);
    if (low < bound) {
        const std::uint64_t threshold = (0 - bound) % bound;
        while (low < threshold) {
            product = static_cast<unsigned __int128>(rng()) * bound;
            low = static_cast<std::uint64_t>(product);
        }
    }
    return static_cast<std::uint64_t>(product >> 64);
}

}  // namespace loxtyper::reads
