#pragma once
// The RLE / bit-packed hybrid encoding of repetition and definition levels
// (and of nothing else here). In v2 data pages the levels carry no length
// prefix: the page header gives their byte length.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "loxtyper/base/result.hpp"

namespace loxtyper::parquet::levels {

// Bits needed for levels 0..max_level.
int bit_width(int max_level);

// Appends `values` (each < 2^bit_width, bit_width 1..8): runs of eight or more
// equal values as RLE runs, everything else in bit-packed groups of eight.
void encode(std::span<const std::uint8_t> values, int bit_width, std::string& out);

// Decodes exactly `count` levels from `in` into `out` (room for `count`).
// Levels above `max_level`, and input that ends before `count` levels, are errors.
Status decode(std::span<const unsigned char> in, int bit_width, int max_level, std::size_t count, std::uint8_t* out);

}  // namespace loxtyper::parquet::levels
