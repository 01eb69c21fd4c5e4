#pragma once
// The file frame shared by the reader and the inspection: leading and
// trailing magic, the footer length, the footer itself, and the byte range of
// one column chunk checked against the data region.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "loxtyper/base/result.hpp"
#include "loxtyper/parquet/format.hpp"
#include "loxtyper/parquet/parquet.hpp"

namespace loxtyper::parquet {

inline constexpr char kMagic[4] = {'P', 'A', 'R', '1'};
// The key-value entry that carries the Arrow schema, written by the writer itself.
inline constexpr std::string_view kArrowSchemaKey = "ARROW:schema";

struct Footer {
    format::FileMetaData meta;
    // Column chunks lie in [4, data_end).
    std::size_t data_end = 0;
};

Result<Footer> read_footer(std::span<const unsigned char> bytes);

// Error unless the keys of `entries` are non-empty, distinct and other than
// ARROW:schema (the writer's check before it adds them to a footer).
Status check_key_values(const KeyValues& entries);

// The bytes of column `column` of row group `row_group`, from its first page
// (a dictionary page when there is one) through total_compressed_size.
Result<std::span<const unsigned char>> chunk_bytes(std::span<const unsigned char> bytes, const Footer& footer,
                                                   std::size_t row_group, std::size_t column);

}  // namespace loxtyper::parquet
