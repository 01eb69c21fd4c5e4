#pragma once
// GRCh38 chromosome lengths the synthetic BAM headers carry.
#include <cstdint>

namespace loxtyper::test {

inline constexpr std::int64_t kChr1Length = 248956422;
inline constexpr std::int64_t kChr6Length = 170805979;

}  // namespace loxtyper::test
