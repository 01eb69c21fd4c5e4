/*
 * Builds the reference tables from parsed allele records and saves them as Parquet files.
 * build_reference_tables makes the genomic table and an intermediate feature table from the
 * records, then derives the exon and positions tables from the feature table alone. Those two
 * steps fetch their columns through feature_columns, which checks names, types and nulls once so
 * that the loops can index freely. save_reference_tables creates every output file, then writes
 * and closes them in turn, and commits them together last.
 */
#include "loxtyper/reference/reference_tables.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <tuple>
#include <unordered_map>
#include <variant>

#include "loxtyper/base/log.hpp"
#include "loxtyper/io/output_file.hpp"
#include "loxtyper/parquet/parquet.hpp"
#include "loxtyper/reference/db_dir.hpp"

namespace loxtyper::reference {
namespace {

namespace fs = std::filesystem;
using table::Column;
using table::ColumnType;
using table::TableBuilder;

// The pointer returned borrows from t, so the table must outlive it. A missing column, another
// element type or a null gives an error, so callers can read the values without further checks.
template <class T>
Result<const std::vector<T>*> column_values(const table::Table& t, std::string_view name) {
    const Column* c = t.find(name);
    if (c == nullptr) return make_error(fmt::format("feature table has no column {}", name));
    if (!std::holds_alternative<std::vector<T>>(c->data)) {
        return make_error(fmt::format("feature table: column {} has type {}", name, table::type_name(c->type())));
    }
    if (c->has_nulls()) return make_error(fmt::format("feature table: column {} holds nulls", name));
    return &c->as<T>();
}

// The columns of the intermediate feature table that the output tables use.
struct FeatureColumns {
    // The pointers refer to columns of one table, where the same index in each means the same row.
    // They are valid as long as that table is.
    const std::vector<std::string>* id;
    const std::vector<std::string>* sequence;
    const std::vector<std::string>* locus;
    const std::vector<std::uint32_t>* start;
    const std::vector<std::uint32_t>* stop;
    const std::vector<std::string>* feature;
    const std::vector<std::uint32_t>* number;
    const std::vector<std::uint8_t>* is_partial;
};

Result<FeatureColumns> feature_columns(const table::Table& t) {
    FeatureColumns f{};
// The return inside the macro leaves feature_columns itself, so the first column that fails its
// check decides the error.
#define LOXTYPER_TAKE(field, type, name)       \
    {                                          \
        auto c = column_values<type>(t, name); \
        if (!c) return c.error();              \
        f.field = *c;                          \
    }
    LOXTYPER_TAKE(id, std::string, "ID")
    LOXTYPER_TAKE(sequence, std::string, "Sequence")
    LOXTYPER_TAKE(locus, std::string, "Locus")
    LOXTYPER_TAKE(start, std::uint32_t, "Start")
    LOXTYPER_TAKE(stop, std::uint32_t, "Stop")
    LOXTYPER_TAKE(feature, std::string, "Feature")
    LOXTYPER_TAKE(number, std::uint32_t, "Number")
    LOXTYPER_TAKE(is_partial, std::uint8_t, "Is_partial")
#undef LOXTYPER_TAKE
    return f;
}

// Exon rows with equal keys are merged into one output row. The partial flag is part of the key,
// so a partial and a complete exon with the same bases stay apart. The views point into the
// feature table, which must outlive the key.
struct ExonKey {
    std::string_view sequence;
    std::string_view locus;
    std::uint32_t exon;
    bool is_partial;
    bool operator==(const ExonKey&) const = default;
};

struct ExonKeyHash {
    std::size_t operator()(const ExonKey& k) const noexcept {
        std::size_t h = std::hash<std::string_view>{}(k.sequence);
        h ^= std::hash<std::string_view>{}(k.locus) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        // The shift leaves the lowest bit to the partial flag: exon 2 gives 4 when complete and 5
        // when partial.
        h ^= (static_cast<std::size_t>(k.exon) << 1 | static_cast<std::size_t>(k.is_partial)) + 0x9e3779b97f4a7c15ULL +
             (h << 6) + (h >> 2);
        return h;
    }
};

}  // namespace

Result<table::Table> detail::build_gdna_table(const std::vector<AlleleRecord>& records) {
    // Sorts indices rather than the records, which are const and carry long sequences. The stable
    // sort keeps records with equal accessions in input order.
    std::vector<std::size_t> order(records.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return records[a].accession < records[b].accession; });
    TableBuilder<std::string, std::string, std::string, std::string> rows({"ID", "Locus", "Allele", "Sequence"},
                                                                          order.size());
    for (std::size_t i : order) {
        const AlleleRecord& r = records[i];
        rows.add_row(r.accession, r.allele.locus, r.allele.to_string(), r.sequence);
    }
    return std::move(rows).finish();
}

Result<table::Table> detail::build_feature_table(const std::vector<AlleleRecord>& records) {
    std::size_t n = 0;
    for (const auto& r : records) n += r.features.size();
    TableBuilder<std::string, std::string, std::string, std::uint32_t, std::uint32_t, std::string, std::uint32_t,
                 std::uint8_t>
        rows({"ID", "Sequence", "Locus", "Start", "Stop", "Feature", "Number", "Is_partial"}, n);
    for (const auto& r : records) {
        for (const FeatureSpan& f : r.features) {
            // Guards the substr below: a start of 0 would wrap around in start - 1. The check is
            // repeated here because the records may come from a caller other than the file reader.
            if (f.start == 0 || f.start > f.stop || f.stop > r.sequence.size()) {
                return make_error(fmt::format("{} {}..{} of {} lies outside its sequence of {} bases",
                                              feature_name(f.feature), f.start, f.stop, r.accession,
                                              r.sequence.size()));
            }
            rows.add_row(
                r.accession,
                f.feature == Feature::Exon ? r.sequence.substr(f.start - 1, f.stop - f.start + 1) : std::string(),
                r.allele.locus, f.start, f.stop, std::string(feature_name(f.feature)), f.number, f.is_partial);
        }
    }
    return std::move(rows).finish();
}

Result<table::Table> detail::build_exon_table(const table::Table& features) {
    auto cols = feature_columns(features);
    if (!cols) return cols.error();
    const FeatureColumns& f = *cols;
    const std::size_t n = f.id->size();

    struct Group {
        // Any row of the group would do, as they share all key columns; the first one is used to
        // read those values back.
        std::uint32_t first_row;
        std::vector<std::string> ids;
    };
    std::vector<Group> groups;
    std::unordered_map<ExonKey, std::uint32_t, ExonKeyHash> index;
    for (std::size_t i = 0; i < n; ++i) {
        // The spelling must match exactly; a row with any other text is passed over without an
        // error.
        if ((*f.feature)[i] != "Exon") continue;
        const ExonKey key{(*f.sequence)[i], (*f.locus)[i], (*f.number)[i], (*f.is_partial)[i] != 0};
        // groups.size() is the index a new group will get, so the push below has to follow
        // directly. For a key already present the map keeps its old index and fresh is false.
        auto [it, fresh] = index.try_emplace(key, static_cast<std::uint32_t>(groups.size()));
        if (fresh) groups.push_back(Group{static_cast<std::uint32_t>(i), {}});
        // One entry per row, so an ID whose feature rows hold the same key twice is listed twice.
        groups[it->second].ids.push_back((*f.id)[i]);
    }
    // Locus and exon number order the table; sequence and partial flag settle
    // the rest, so the table does not depend on the order of the input records.
    const auto key_of = [&](const Group& g) {
        const std::uint32_t r = g.first_row;
        return std::tuple<std::string_view, std::uint32_t, std::string_view, bool>(
            (*f.locus)[r], (*f.number)[r], (*f.sequence)[r], (*f.is_partial)[r] != 0);
    };
    // No two groups have equal keys, so an unstable sort still gives one fixed order.
    std::sort(groups.begin(), groups.end(), [&](const Group& a, const Group& b) { return key_of(a) < key_of(b); });

    TableBuilder<std::string, std::string, std::uint32_t, std::uint8_t, std::vector<std::string>> rows(
        {"Sequence", "Locus", "Exon", "Is_partial", "ID"}, groups.size());
    for (Group& g : groups) {
        const std::uint32_t r = g.first_row;
        // The IDs were gathered in row order; sorting them removes the last dependence on input
        // order.
        std::sort(g.ids.begin(), g.ids.end());
        rows.add_row((*f.sequence)[r], (*f.locus)[r], (*f.number)[r], (*f.is_partial)[r], std::move(g.ids));
    }
    return std::move(rows).finish();
}

Result<table::Table> detail::build_positions_table(const table::Table& features) {
    auto cols = feature_columns(features);
    if (!cols) return cols.error();
    const FeatureColumns& f = *cols;
    // Orders rows by ID, then by start, so the features of one allele stand together from left to
    // right. Rows equal in both keep their input order.
    std::vector<std::size_t> order(f.id->size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (const int c = (*f.id)[a].compare((*f.id)[b]); c != 0) return c < 0;
        return (*f.start)[a] < (*f.start)[b];
    });
    TableBuilder<std::string, std::string, std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t> rows(
        {"ID", "Feature", "Number", "Start", "Stop", "Is_partial"}, order.size());
    for (std::size_t i : order) {
        rows.add_row((*f.id)[i], (*f.feature)[i], (*f.number)[i], (*f.start)[i], (*f.stop)[i], (*f.is_partial)[i]);
    }
    return std::move(rows).finish();
}

namespace {

// An internal fault's error: what failed, then why.
Error fault(std::string_view what, const Error& cause) {
    return make_error(fmt::format("{}: {}", what, cause.message));
}

}  // namespace

// Takes the records by value so that it can release them partway through; a caller that still
// needs them must pass a copy.
Result<ReferenceTables> build_reference_tables(std::vector<AlleleRecord> records) {
    auto gdna = detail::build_gdna_table(records);
    if (!gdna) return gdna.error();
    auto features = detail::build_feature_table(records);
    if (!features) return fault("ERROR: Could not build db", features.error());
    // Frees the sequences before the next two tables are built, which read the feature table only.
    // This must stay below the last use of records.
    records = {};
    auto exons = detail::build_exon_table(*features);
    if (!exons) return fault("ERROR: Could not compress exons into sequences df", exons.error());
    auto positions = detail::build_positions_table(*features);
    if (!positions) return fault("ERROR: Could not create positions df", positions.error());
    return ReferenceTables{std::move(*gdna), std::move(*exons), std::move(*positions), std::nullopt, std::nullopt};
}

std::string_view file_name(ReferenceTable table) {
    switch (table) {
        case ReferenceTable::Gdna: return kGdnaFile;
        case ReferenceTable::CdnaSequences: return kCdnaSequencesFile;
        case ReferenceTable::CdnaPositions: return kCdnaPositionsFile;
        case ReferenceTable::Groups: return kGroupsFile;
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

std::optional<TableWriteFailure> save_reference_tables(const ReferenceTables& tables, const fs::path& dir,
                                                       const std::optional<std::string>& release) {
    // The pointers refer into tables. The groups table is written only when present, so three or
    // four files result.
    std::vector<std::pair<ReferenceTable, const table::Table*>> order = {
        {ReferenceTable::Gdna, &tables.gdna},
        {ReferenceTable::CdnaSequences, &tables.cdna_sequences},
        {ReferenceTable::CdnaPositions, &tables.cdna_positions}};
    if (tables.groups) order.emplace_back(ReferenceTable::Groups, &*tables.groups);
    parquet::KeyValues key_values;
    // The same metadata goes into each file; without a release the list stays empty.
    if (release) key_values.push_back({std::string(kReleaseKey), *release});

    // files[k] belongs to order[k] throughout. All files are created before the first is written,
    // so a file that cannot be created is noticed before any table has been encoded.
    std::vector<io::OutputFile> files;
    files.reserve(order.size());
    for (const auto& [t, contents] : order) {
        auto file = io::OutputFile::create(dir / file_name(t));
        // The last value is set to true here alone, which tells a failed creation from a failed
        // write or commit.
        if (!file) return TableWriteFailure{t, fault("ERROR: Could not create parquet file", file.error()), true};
        files.push_back(std::move(*file));
    }
    for (std::size_t k = 0; k < order.size(); ++k) {
        Status st = parquet::write_table(files[k], *order[k].second, key_values);
        // Closing is tried only after a successful write, so st keeps the first error.
        if (st) st = files[k].close();
        if (!st) return TableWriteFailure{order[k].first, st.error()};
    }
    // Runs once every file is written and closed, so a failure in a later table is met before any
    // file is committed.
    if (auto st = io::commit_all(files); !st) {
        // Looks for the first file that reports a failure, to name its table. If none does, the
        // loop stops at the last entry, so k stays a valid index.
        std::size_t k = 0;
        while (k + 1 < order.size() && !files[k].failed()) ++k;
        return TableWriteFailure{order[k].first, st.error()};
    }
    return std::nullopt;
}

}  // namespace loxtyper::reference
