#pragma once
// The file frame shared by the reader and the inspection: leading and
// trailing magic, the footer length, the footer itself, and the byte range of
// one column chunk checked against the data region.
#include <cstddef>
#include <span>
#include <string>

#include "utils/parquet/format.hpp"
#include "utils/base/result.hpp"

namespace loxtyper::parquet {

inline constexpr char kMagic[4] = {'P', 'A', 'R', '1'};

struct Footer {
    format::FileMetaData meta;
    // Column chunks lie in [4, data_end).
    std::size_t data_end = 0;
};

Result<Footer> read_footer(std::span<const unsigned char> bytes);

// The bytes of column `column` of row group `row_group`, from its first page
// (a dictionary page when there is one) through total_compressed_size.
Result<std::span<const unsigned char>> chunk_bytes(std::span<const unsigned char> bytes, const Footer& footer,
                                                   std::size_t row_group, std::size_t column);

}  // namespace loxtyper::parquet
