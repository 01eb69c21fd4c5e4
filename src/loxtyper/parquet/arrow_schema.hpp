#pragma once
// The `ARROW:schema` footer entry: an Arrow IPC schema message, base64
// encoded, that lets Arrow-based readers restore the exact column types
// (UInt32 rather than Int64, Utf8 rather than Binary, list child "item").
#include <string>
#include <string_view>

#include "loxtyper/base/table.hpp"

namespace loxtyper::parquet::arrow {

// The encapsulated IPC message: 0xFFFFFFFF, the metadata length, the
// flatbuffer Message (header Schema, version V5, body length 0), zero padding
// to a multiple of 8 bytes. Every field is nullable.
std::string schema_message(const table::Table& table);

// Standard base64 with padding.
std::string base64(std::string_view bytes);

// The footer value: base64(schema_message(table)).
inline std::string schema_entry(const table::Table& table) { return base64(schema_message(table)); }

}  // namespace loxtyper::parquet::arrow
