/*
 * Reads a file's bytes and decodes them into a table, putting the path before a decode error and
 * passing a read error on unchanged.
 */
#include "support/parquet_file.hpp"

#include <fmt/format.h>

#include "loxtyper/parquet/parquet.hpp"

namespace loxtyper::test {

Result<table::Table> read_parquet_file(const std::filesystem::path& path) {
    auto bytes = parquet::read_bytes(path);
    if (!bytes) return bytes.error();
    auto t = parquet::decode(*bytes);
    if (!t) return Error{fmt::format("{}: {}", path.string(), t.error().message)};
    return t;
}

}  // namespace loxtyper::test
