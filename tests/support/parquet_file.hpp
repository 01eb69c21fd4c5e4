#pragma once
// A Parquet file read back whole, for tests that check what a command or a
// writer left on disk. The program itself reads its tables through db_dir.
#include <filesystem>

#include "loxtyper/base/result.hpp"
#include "loxtyper/base/table.hpp"

namespace loxtyper::test {

// parquet::decode of the file's bytes; errors name the file.
Result<table::Table> read_parquet_file(const std::filesystem::path& path);

}  // namespace loxtyper::test
