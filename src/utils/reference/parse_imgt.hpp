#pragma once
// The hla.dat reader: streams the EMBL-style flat file of IPD-IMGT/HLA (plain
// or gzip) and keeps, per usable allele, the accession, name, features and
// sequence.
#include <filesystem>
#include <string_view>
#include <vector>

#include "utils/reference/database.hpp"
#include "utils/base/result.hpp"

namespace loxtyper::utils {

// The usable records in file order. Records without an allele name with '*'
// or without sequence letters, and records outside the layout hla.dat
// releases follow, are skipped with a warning naming their number. An error
// means the file itself could not be opened or read (missing, a directory,
// a truncated or corrupt gzip stream); it names the file.
Result<std::vector<AlleleRecord>> read_hla_dat(const std::filesystem::path& path);

}  // namespace loxtyper::utils
