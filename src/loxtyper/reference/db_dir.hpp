#pragma once
// Reference tables on disk: the three files make-dbs writes into a directory,
// used in place of the carried ones, and the IPD-IMGT/HLA release each table
// records in its Parquet footer.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "loxtyper/base/result.hpp"
#include "loxtyper/reference/database.hpp"

namespace loxtyper::reference {

// The footer key-value entry that names the release a table was built from.
inline constexpr std::string_view kReleaseKey = "imgt_release";
// The release of tables that record none (built before tables carried it).
inline constexpr std::string_view kUnknownRelease = "IPD-IMGT/HLA release unknown";

inline constexpr std::string_view kGdnaFile = "gdna.parquet";
inline constexpr std::string_view kCdnaSequencesFile = "cdna.sequences.parquet";
inline constexpr std::string_view kCdnaPositionsFile = "cdna.positions.parquet";

// Heap made ahead (HeapHeadroom) for decoding one release's tables from a
// directory and building their look-ups: what a full release of today takes,
// with room. The carried tables, whose genomic sequences are read in place,
// take less (carried/tables.cpp).
inline constexpr std::size_t kTablesHeadroom = std::size_t{48} << 20;

// The read-only look-ups over three decoded tables of release `release`.
Result<std::shared_ptr<const ReferenceDB>> open_reference_db(ReferenceTables tables, std::string release);

// The tables make-dbs wrote into `dir`, with the groups table when there is
// one. Every table is read and its columns checked before any look-up is
// built; errors name the directory or the file at fault: missing, unreadable
// or damaged, columns other than make-dbs writes, or tables of different
// releases side by side.
Result<std::shared_ptr<const ReferenceDB>> load_db_dir(const std::filesystem::path& dir);

}  // namespace loxtyper::reference
