#pragma once
// The project's own Parquet codec: exactly the subset the tool writes (plain
// encoding, data pages v2, ZSTD, RLE levels, optional columns, three-level
// lists, the ARROW:schema entry), and a reader for everything it writes.
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "loxtyper/base/result.hpp"
#include "loxtyper/base/table.hpp"
#include "loxtyper/io/output_file.hpp"

namespace loxtyper::parquet {

// An entry of the footer's key-value metadata, beside the ARROW:schema entry
// that the writer makes itself.
struct KeyValue {
    std::string key;
    std::string value;
};
using KeyValues = std::vector<KeyValue>;

// The complete file (magic, row groups, footer) for `table`, with
// `key_values` after ARROW:schema in the footer. Keys must be non-empty,
// distinct and other than ARROW:schema.
Result<std::string> encode(const table::Table& table, const KeyValues& key_values = {});
// The one way a Parquet file is written: encode(table, key_values) into an
// open output file, which the caller commits alone or with the files it
// belongs with. An encoding failure names the file.
Status write_table(io::OutputFile& file, const table::Table& table, const KeyValues& key_values = {});
// A table written alone to `path` through write_table, replacing the file
// whole once complete. A file that cannot be created is an error ("Could not
// create parquet file: ...") for the caller to weigh (a debug table is skipped).
Status write_file(const table::Table& table, const std::filesystem::path& path, const KeyValues& key_values = {});

// Decodes a file written by encode. Anything else it does not implement, and
// any damaged input, is an error naming what is wrong; never a crash.
Result<table::Table> decode(std::span<const unsigned char> bytes);
// The whole content of a file, for decode and read_key_values on one read.
Result<std::vector<unsigned char>> read_bytes(const std::filesystem::path& path);

// The footer's key-value entries other than ARROW:schema, in file order, from
// the footer alone (no column is decoded). An entry without a value reads as
// an empty text.
Result<KeyValues> read_key_values(std::span<const unsigned char> bytes);
// The value of `key` among `entries`, or nullptr.
const std::string* find_key_value(const KeyValues& entries, std::string_view key);

}  // namespace loxtyper::parquet
