#pragma once
// A look at how a Parquet file is laid out (footer, row groups, column
// chunks, page headers) without decoding its values: what the tests check the
// writer's properties against.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "loxtyper/base/result.hpp"
#include "loxtyper/parquet/format.hpp"

namespace loxtyper::test {

namespace format = parquet::format;

struct PageInfo {
    format::PageHeader header;
    std::int64_t offset = 0;  // of the page header in the file
};

struct ChunkInfo {
    format::ColumnMetaData meta;
    std::vector<PageInfo> pages;
};

struct RowGroupInfo {
    std::int64_t num_rows = 0;
    std::vector<ChunkInfo> columns;
};

struct FileInfo {
    format::FileMetaData meta;  // row_groups as stored, for the raw fields
    std::vector<RowGroupInfo> row_groups;
    // The value of a key-value entry, or nullptr.
    const std::string* key_value(std::string_view key) const;
};

// Reads the footer and walks every chunk's page headers.
Result<FileInfo> inspect_parquet(std::span<const unsigned char> bytes);

}  // namespace loxtyper::test
