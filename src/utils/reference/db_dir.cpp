/*
 * Loads a directory of reference tables into one shared, read-only ReferenceDB. load_db_dir walks
 * the table specs in order, and load_table checks that each file exists, decodes and has exactly
 * the expected columns, then reads its release. Only when the releases agree are the tables moved
 * into open_reference_db, which builds the genomic and exon look-ups and can also be called with
 * tables already in memory. The first failure stops the load and is returned as an error.
 */
#include "utils/reference/db_dir.hpp"

#include <fmt/format.h>

#include <array>
#include <system_error>
#include <utility>
#include <vector>

#include "utils/parquet/parquet.hpp"

namespace loxtyper::utils {
namespace {

namespace fs = std::filesystem;
using table::ColumnType;

struct ColumnSpec {
    std::string_view name;
    ColumnType type;
};

// The columns make-dbs writes, in order.
struct TableSpec {
    std::string_view file;
    std::vector<ColumnSpec> columns;
};

// The order of the entries matters: load_db_dir passes the loaded tables on by position, so it
// must match the field order of ReferenceTables.
const std::array<TableSpec, 3>& table_specs() {
    static const std::array<TableSpec, 3> specs = {
        TableSpec{kGdnaFile,
                  {{"ID", ColumnType::Utf8},
                   {"Locus", ColumnType::Utf8},
                   {"Allele", ColumnType::Utf8},
                   {"Sequence", ColumnType::Utf8}}},
        TableSpec{kCdnaSequencesFile,
                  {{"Sequence", ColumnType::Utf8},
                   {"Locus", ColumnType::Utf8},
                   {"Exon", ColumnType::UInt32},
                   {"Is_partial", ColumnType::Boolean},
                   {"ID", ColumnType::ListUtf8}}},
        TableSpec{kCdnaPositionsFile,
                  {{"ID", ColumnType::Utf8},
                   {"Feature", ColumnType::Utf8},
                   {"Number", ColumnType::UInt32},
                   {"Start", ColumnType::UInt32},
                   {"Stop", ColumnType::UInt32},
                   {"Is_partial", ColumnType::Boolean}}},
    };
    return specs;
}

std::string describe_columns(const table::Table& t) {
    std::string out;
    for (const auto& c : t.columns) {
        if (!out.empty()) out += ", ";
        out += fmt::format("{} {}", c.name, table::type_name(c.type()));
    }
    // Keeps the error message readable for a table without columns; the overload for a spec always
    // has some to list.
    return out.empty() ? "none" : out;
}

std::string describe_columns(const TableSpec& spec) {
    std::string out;
    for (const auto& c : spec.columns) {
        if (!out.empty()) out += ", ";
        out += fmt::format("{} {}", c.name, table::type_name(c.type));
    }
    return out;
}

// Order counts as well as names and types, so a swapped or additional column is a mismatch.
// Comparing the sizes first lets the loop index both lists.
bool columns_match(const table::Table& t, const TableSpec& spec) {
    if (t.columns.size() != spec.columns.size()) return false;
    for (std::size_t i = 0; i < spec.columns.size(); ++i) {
        if (t.columns[i].name != spec.columns[i].name || t.columns[i].type() != spec.columns[i].type) return false;
    }
    return true;
}

struct LoadedTable {
    table::Table table;
    std::string release;
};

Result<LoadedTable> load_table(const fs::path& path, const TableSpec& spec) {
    // With an error code, the file system checks return false instead of throwing, so a path that
    // cannot be examined is also reported as missing.
    std::error_code ec;
    if (!fs::exists(path, ec)) return make_error(fmt::format("{} is missing", path.string()));
    if (!fs::is_regular_file(path, ec)) return make_error(fmt::format("{} is not a file", path.string()));
    // The raw bytes are kept because they are read twice, once for the table and once for the
    // key-value entries.
    auto bytes = parquet::read_bytes(path);
    if (!bytes) return bytes.error();
    auto t = parquet::decode(*bytes);
    if (!t) return make_error(fmt::format("{} is not a readable table: {}", path.string(), t.error().message));
    if (!columns_match(*t, spec)) {
        return make_error(fmt::format("{} has the columns {}; make-dbs writes {}", path.string(),
                                      describe_columns(*t), describe_columns(spec)));
    }
    auto entries = parquet::read_key_values(*bytes);
    if (!entries) return make_error(fmt::format("{}: {}", path.string(), entries.error().message));
    const std::string* release = parquet::find_key_value(*entries, kReleaseKey);
    // A missing or empty entry becomes kUnknownRelease. Three tables without a release therefore
    // agree with each other, while one beside tables that name a release is refused.
    return LoadedTable{std::move(*t), release && !release->empty() ? *release : std::string(kUnknownRelease)};
}

}  // namespace

Result<std::shared_ptr<const ReferenceDB>> open_reference_db(ReferenceTables tables, std::string release) {
    auto genomic = GenomicDB::from_table(std::move(tables.gdna));
    if (!genomic) return genomic.error();
    // Positions come before sequences here. Both are plain tables, so a swap would compile and
    // show up only as a missing column at run time.
    auto exons = ExonDB::from_tables(std::move(tables.cdna_positions), std::move(tables.cdna_sequences));
    if (!exons) return exons.error();
    // Filled while still mutable, then returned as a pointer to const, so those who share it
    // cannot change it through that pointer.
    auto db = std::make_shared<ReferenceDB>();
    db->genomic = std::move(*genomic);
    db->exons = std::move(*exons);
    db->release = std::move(release);
    return std::shared_ptr<const ReferenceDB>(std::move(db));
}

Result<std::shared_ptr<const ReferenceDB>> load_db_dir(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) return make_error(fmt::format("Reference directory {} does not exist", dir.string()));
    if (!fs::is_directory(dir, ec)) {
        return make_error(fmt::format("Reference directory {} is not a directory", dir.string()));
    }
    const auto& specs = table_specs();
    std::array<LoadedTable, 3> loaded;
    for (std::size_t k = 0; k < specs.size(); ++k) {
        auto t = load_table(dir / specs[k].file, specs[k]);
        if (!t) return t.error();
        loaded[k] = std::move(*t);
    }
    // Accessions tie the three tables together; tables of two releases would
    // look each other's alleles up wrongly.
    for (std::size_t k = 1; k < specs.size(); ++k) {
        // Comparing each table with the first is enough to prove all equal. Releases X, X, Y pass
        // at k = 1 and fail at k = 2, and the message names the first and third files.
        if (loaded[k].release != loaded[0].release) {
            return make_error(fmt::format("The tables in {} come from different releases: {} names {}, {} names {}",
                                          dir.string(), specs[0].file, loaded[0].release, specs[k].file,
                                          loaded[k].release));
        }
    }
    std::string release = loaded[0].release;
    auto db = open_reference_db(
        ReferenceTables{std::move(loaded[0].table), std::move(loaded[1].table), std::move(loaded[2].table)},
        std::move(release));
    // Adds the directory to the message, since open_reference_db sees only tables and cannot name
    // it.
    if (!db) return make_error(fmt::format("The tables in {}: {}", dir.string(), db.error().message));
    return db;
}

}  // namespace loxtyper::utils
