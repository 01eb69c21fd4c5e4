/*
 * Loads a directory of reference tables and opens them as one shared, read-only database. Each
 * file is decoded and its columns are compared with the layout its builder gives for no input; its
 * release is read from the same bytes. Only when the required tables, and the groups table if
 * present, agree on the release are they passed on to have their look-ups built. That last step
 * also takes tables already in memory, with the genomic sequences inside the table or beside it.
 * The first error stops the load and is returned.
 */
#include "loxtyper/reference/db_dir.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>
#include <vector>

#include "loxtyper/base/heap_headroom.hpp"
#include "loxtyper/parquet/parquet.hpp"
#include "loxtyper/reference/reference_tables.hpp"

namespace loxtyper::reference {
namespace {

namespace fs = std::filesystem;
using table::ColumnType;

// The name is a view into the table it came from, so that table must outlive it.
struct NamedColumn {
    std::string_view name;
    ColumnType type;
};

// A table's columns in the form of a layout, so one rule describes and
// compares both.
std::vector<NamedColumn> columns_of(const table::Table& t) {
    std::vector<NamedColumn> out;
    out.reserve(t.columns.size());
    for (const auto& c : t.columns) out.push_back({c.name, c.type()});
    return out;
}

// The columns make-dbs writes, in order.
struct TableLayout {
    std::string_view file;
    std::vector<NamedColumn> columns;
};

// Taken from the tables make-dbs builds, here of no records, so that the
// builders alone say which columns a table has.
const std::array<TableLayout, 3>& table_layouts() {
    // Declared before the layouts and kept for the life of the program, because the layouts hold
    // views of its column names. The order of the layouts (genomic, exon sequences, positions) is
    // the one load_db_dir counts on when it hands the tables over by index.
    static const ReferenceTables empty = std::move(*build_reference_tables({}));
    static const std::array<TableLayout, 3> layouts = {
        TableLayout{kGdnaFile, columns_of(empty.gdna)},
        TableLayout{kCdnaSequencesFile, columns_of(empty.cdna_sequences)},
        TableLayout{kCdnaPositionsFile, columns_of(empty.cdna_positions)},
    };
    return layouts;
}

const TableLayout& groups_layout() {
    // The layout's names point into the table's columns: it lives as long.
    static const table::Table empty = build_groups_table({});
    static const TableLayout layout{kGroupsFile, columns_of(empty)};
    return layout;
}

std::string describe_columns(const std::vector<NamedColumn>& columns) {
    std::string out;
    for (const auto& c : columns) {
        if (!out.empty()) out += ", ";
        out += fmt::format("{} {}", c.name, table::type_name(c.type));
    }
    return out.empty() ? "none" : out;
}

bool columns_match(const std::vector<NamedColumn>& found, const std::vector<NamedColumn>& wanted) {
    // The four-iterator form of std::equal is false when the lengths differ, so a missing or extra
    // column fails just as a wrong type does. Order counts too: the same columns in another order
    // do not match.
    return std::equal(found.begin(), found.end(), wanted.begin(), wanted.end(),
                      [](const NamedColumn& a, const NamedColumn& b) { return a.name == b.name && a.type == b.type; });
}

struct LoadedTable {
    table::Table table;
    std::string release;
};

Result<LoadedTable> load_table(const fs::path& path, const TableLayout& layout) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return make_error(fmt::format("{} is missing", path.string()));
    if (!fs::is_regular_file(path, ec)) return make_error(fmt::format("{} is not a file", path.string()));
    auto bytes = parquet::read_bytes(path);
    if (!bytes) return bytes.error();
    auto t = parquet::decode(*bytes);
    if (!t) return make_error(fmt::format("{} is not a readable table: {}", path.string(), t.error().message));
    // The names in `found` view the table, so the comparison and its message must be done before
    // the table is moved into the result.
    if (const auto found = columns_of(*t); !columns_match(found, layout.columns)) {
        return make_error(fmt::format("{} has the columns {}; make-dbs writes {}", path.string(),
                                      describe_columns(found), describe_columns(layout.columns)));
    }
    auto entries = parquet::read_key_values(*bytes);
    if (!entries) return make_error(fmt::format("{}: {}", path.string(), entries.error().message));
    const std::string* release = parquet::find_key_value(*entries, kReleaseKey);
    // An absent and an empty release entry both become kUnknownRelease. Tables without one thus
    // agree with each other but not with a table that names its release.
    return LoadedTable{std::move(*t), release && !release->empty() ? *release : std::string(kUnknownRelease)};
}

}  // namespace

Result<std::shared_ptr<const ReferenceDB>> open_reference_db(ReferenceTables tables, std::string release) {
    // When gdna_sequences is set, the sequence text lives outside the table and must outlive the
    // returned database.
    auto genomic = tables.gdna_sequences
                       ? GenomicDB::from_table(std::move(tables.gdna), std::move(*tables.gdna_sequences))
                       : GenomicDB::from_table(std::move(tables.gdna));
    if (!genomic) return genomic.error();
    auto exons = ExonDB::from_tables(std::move(tables.cdna_positions), std::move(tables.cdna_sequences));
    if (!exons) return exons.error();
    auto db = std::make_shared<ReferenceDB>();
    db->genomic = std::move(*genomic);
    db->exons = std::move(*exons);
    db->release = std::move(release);
    // A table of no rows (the carried one of a release without group files)
    // is no groups at all.
    if (tables.groups && tables.groups->num_rows() > 0) {
        auto groups = GroupDB::from_table(*tables.groups);
        if (!groups) return groups.error();
        db->groups = std::move(*groups);
    }
    return std::shared_ptr<const ReferenceDB>(std::move(db));
}

Result<std::shared_ptr<const ReferenceDB>> load_db_dir(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) return make_error(fmt::format("Reference directory {} does not exist", dir.string()));
    if (!fs::is_directory(dir, ec)) {
        return make_error(fmt::format("Reference directory {} is not a directory", dir.string()));
    }
    // Set up before the first decode and held until the function returns. The size is 48 << 20, or
    // 50,331,648 bytes.
    const HeapHeadroom headroom(kTablesHeadroom);
    const auto& layouts = table_layouts();
    std::array<LoadedTable, 3> loaded;
    for (std::size_t k = 0; k < layouts.size(); ++k) {
        auto t = load_table(dir / layouts[k].file, layouts[k]);
        if (!t) return t.error();
        loaded[k] = std::move(*t);
    }
    // Accessions tie the three tables together; tables of two releases would
    // look each other's alleles up wrongly.
    for (std::size_t k = 1; k < layouts.size(); ++k) {
        if (loaded[k].release != loaded[0].release) {
            return make_error(fmt::format("The tables in {} come from different releases: {} names {}, {} names {}",
                                          dir.string(), layouts[0].file, loaded[0].release, layouts[k].file,
                                          loaded[k].release));
        }
    }
    std::string release = loaded[0].release;
    // Filled by position: genomic, exon sequences, positions, then no groups yet and no separate
    // sequences. The last makes open_reference_db read the Sequence column of the genomic table.
    ReferenceTables tables{
        std::move(loaded[0].table), std::move(loaded[1].table), std::move(loaded[2].table), {}, std::nullopt};
    // The groups table is optional (make-dbs writes it when the release's
    // group files were at hand), but when there it must be of the same release.
    if (std::error_code gec; fs::exists(dir / kGroupsFile, gec)) {
        // Once the file is there it has to load: damage or unexpected columns fail the whole
        // directory, not just the groups.
        auto groups = load_table(dir / kGroupsFile, groups_layout());
        if (!groups) return groups.error();
        if (groups->release != release) {
            return make_error(fmt::format("The tables in {} come from different releases: {} names {}, {} names {}",
                                          dir.string(), layouts[0].file, release, kGroupsFile, groups->release));
        }
        tables.groups = std::move(groups->table);
    }
    auto db = open_reference_db(std::move(tables), std::move(release));
    // Errors from building the look-ups do not say where the tables came from, so the directory is
    // added here.
    if (!db) return make_error(fmt::format("The tables in {}: {}", dir.string(), db.error().message));
    return db;
}

}  // namespace loxtyper::reference
