#pragma once
// The project's own Parquet codec: exactly the subset the tool writes (plain
// encoding, data pages v2, ZSTD, RLE levels, optional columns, three-level
// lists, the ARROW:schema entry), and a reader for everything it writes.
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

#include "utils/base/result.hpp"
#include "utils/base/table.hpp"

namespace loxtyper::parquet {

// The complete file (magic, row groups, footer) for `table`.
Result<std::string> encode(const table::Table& table);
// Writes encode(table) to `path`, replacing it whole once complete (io/output_file).
Status write_file(const table::Table& table, const std::filesystem::path& path);

// Decodes a file written by encode. Anything else it does not implement, and
// any damaged input, is an error naming what is wrong; never a crash.
Result<table::Table> decode(std::span<const unsigned char> bytes);
Result<table::Table> read_file(const std::filesystem::path& path);

}  // namespace loxtyper::parquet
