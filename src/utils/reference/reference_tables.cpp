/*
 * Builds three tables from allele records and writes each to its own Parquet file. The genomic
 * table comes straight from the records; the exon and position tables are both derived from an
 * intermediate feature table with one row per feature span, which is not saved. Columns are
 * parallel vectors, so entry i of each column belongs to row i. Each output table is sorted, and
 * save_reference_tables commits the files together once all of them have been written.
 */
#include "utils/reference/reference_tables.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <tuple>
#include <unordered_map>
#include <variant>

#include "utils/base/log.hpp"
#include "utils/io/output_file.hpp"
#include "utils/parquet/parquet.hpp"
#include "utils/reference/db_dir.hpp"

namespace loxtyper::utils {
namespace {

namespace fs = std::filesystem;
using table::Column;
using table::ColumnType;
using table::make_column;

// Returns a pointer into the table's own storage, not a copy, so the table must outlive it and the
// column must not be changed meanwhile. A missing column, another element type or any null is an
// error, which lets callers index the vector without further checks.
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
// The macro holds a return statement, so the first column that fails ends feature_columns with
// that column's error. The braces give each use its own scope, which lets the name c be reused.
#define LOXTYPER_TAKE(field, type, name)              \
    {                                                 \
        auto c = column_values<type>(t, name);        \
        if (!c) return c.error();                     \
        f.field = *c;                                 \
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

// Identifies one distinct exon. The views point into the strings of the feature table, so a key is
// valid only while that table stays unchanged.
struct ExonKey {
    std::string_view sequence;
    std::string_view locus;
    std::uint32_t exon;
    bool is_partial;
    bool operator==(const ExonKey&) const = default;
};

// Mixes in every member that operator== compares, so equal keys hash alike. The exon number is
// shifted left by one to leave the lowest bit for the partial flag: exon 2 gives 4 when complete
// and 5 when partial.
struct ExonKeyHash {
    std::size_t operator()(const ExonKey& k) const noexcept {
        std::size_t h = std::hash<std::string_view>{}(k.sequence);
        h ^= std::hash<std::string_view>{}(k.locus) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h ^= (static_cast<std::size_t>(k.exon) << 1 | static_cast<std::size_t>(k.is_partial)) + 0x9e3779b97f4a7c15ULL +
             (h << 6) + (h >> 2);
        return h;
    }
};

}  // namespace

// Writes one row per record, ordered by accession. Row indices are sorted instead of the records,
// because the input is const and its sequences are long.
Result<table::Table> build_gdna_table(const std::vector<AlleleRecord>& records) {
    std::vector<std::size_t> order(records.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // A stable sort keeps records with the same accession in their input order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return records[a].accession < records[b].accession; });
    std::vector<std::string> id, locus, allele, sequence;
    id.reserve(order.size());
    locus.reserve(order.size());
    allele.reserve(order.size());
    sequence.reserve(order.size());
    for (std::size_t i : order) {
        const AlleleRecord& r = records[i];
        id.push_back(r.accession);
        locus.push_back(r.allele.locus);
        allele.push_back(r.allele.to_string());
        sequence.push_back(r.sequence);
    }
    table::Table t;
    t.columns.push_back(make_column("ID", std::move(id)));
    t.columns.push_back(make_column("Locus", std::move(locus)));
    t.columns.push_back(make_column("Allele", std::move(allele)));
    t.columns.push_back(make_column("Sequence", std::move(sequence)));
    return t;
}

// Flattens the records into one row per feature span, in record order and then in the order of the
// record's features. The first span with bad bounds ends the build with an error naming the
// feature and accession.
Result<table::Table> build_feature_table(const std::vector<AlleleRecord>& records) {
    std::size_t n = 0;
    for (const auto& r : records) n += r.features.size();
    std::vector<std::string> id, sequence, locus, feature;
    std::vector<std::uint32_t> start, stop, number;
    std::vector<std::uint8_t> partial;
    id.reserve(n);
    sequence.reserve(n);
    locus.reserve(n);
    feature.reserve(n);
    start.reserve(n);
    stop.reserve(n);
    number.reserve(n);
    partial.reserve(n);
    for (const auto& r : records) {
        for (const FeatureSpan& f : r.features) {
            // Positions count from 1 and include both ends. Checking for zero and for start beyond
            // stop first keeps the unsigned arithmetic below from wrapping round.
            if (f.start == 0 || f.start > f.stop || f.stop > r.sequence.size()) {
                return make_error(fmt::format("{} {}..{} of {} lies outside its sequence of {} bases",
                                              feature_name(f.feature), f.start, f.stop, r.accession,
                                              r.sequence.size()));
            }
            id.push_back(r.accession);
            // Exon rows alone carry their bases, since the exon table is the one that reads this
            // column; other features get an empty string. Start 3 and stop 5 become substr(2, 3),
            // which is bases 3 to 5.
            sequence.push_back(f.feature == Feature::Exon ? r.sequence.substr(f.start - 1, f.stop - f.start + 1)
                                                          : std::string());
            locus.push_back(r.allele.locus);
            start.push_back(f.start);
            stop.push_back(f.stop);
            feature.emplace_back(feature_name(f.feature));
            number.push_back(f.number);
            partial.push_back(f.is_partial ? 1 : 0);
        }
    }
    table::Table t;
    t.columns.push_back(make_column("ID", std::move(id)));
    t.columns.push_back(make_column("Sequence", std::move(sequence)));
    t.columns.push_back(make_column("Locus", std::move(locus)));
    t.columns.push_back(make_column("Start", std::move(start)));
    t.columns.push_back(make_column("Stop", std::move(stop)));
    t.columns.push_back(make_column("Feature", std::move(feature)));
    t.columns.push_back(make_column("Number", std::move(number)));
    t.columns.push_back(make_column("Is_partial", std::move(partial)));
    return t;
}

// Collapses the exon rows of the feature table into one row per distinct sequence, locus, exon
// number and partial flag, with the IDs that share it in a list. Groups are collected in order of
// first appearance and sorted afterwards.
Result<table::Table> build_exon_table(const table::Table& features) {
    auto cols = feature_columns(features);
    if (!cols) return cols.error();
    const FeatureColumns& f = *cols;
    const std::size_t n = f.id->size();

    // The first row stands for the whole group: all its rows agree on the key, so the other
    // columns can be read from there.
    struct Group {
        std::uint32_t first_row;
        std::vector<std::string> ids;
    };
    std::vector<Group> groups;
    std::unordered_map<ExonKey, std::uint32_t, ExonKeyHash> index;
    for (std::size_t i = 0; i < n; ++i) {
        // The text must match what feature_name gives for Feature::Exon, as build_feature_table
        // stored it; otherwise no group would form.
        if ((*f.feature)[i] != "Exon") continue;
        // With the partial flag in the key, a partial exon is kept apart from a complete one with
        // the same bases.
        const ExonKey key{(*f.sequence)[i], (*f.locus)[i], (*f.number)[i], (*f.is_partial)[i] != 0};
        // A new key is mapped to the current size of groups, which is the position the next line
        // fills. For a known key try_emplace changes nothing, and the iterator leads to the
        // existing group.
        auto [it, fresh] = index.try_emplace(key, static_cast<std::uint32_t>(groups.size()));
        if (fresh) groups.push_back(Group{static_cast<std::uint32_t>(i), {}});
        // IDs are not deduplicated: an allele with two rows of the same key is listed twice.
        groups[it->second].ids.push_back((*f.id)[i]);
    }
    // Locus and exon number order the table; sequence and partial flag settle
    // the rest, so the table does not depend on the order of the input records.
    const auto key_of = [&](const Group& g) {
        const std::uint32_t r = g.first_row;
        return std::tuple<std::string_view, std::uint32_t, std::string_view, bool>(
            (*f.locus)[r], (*f.number)[r], (*f.sequence)[r], (*f.is_partial)[r] != 0);
    };
    // No two groups share a key, so the comparison never ties and an unstable sort still gives one
    // fixed order.
    std::sort(groups.begin(), groups.end(), [&](const Group& a, const Group& b) { return key_of(a) < key_of(b); });

    std::vector<std::string> sequence, locus;
    std::vector<std::uint32_t> exon;
    std::vector<std::uint8_t> partial;
    std::vector<std::vector<std::string>> ids;
    sequence.reserve(groups.size());
    locus.reserve(groups.size());
    exon.reserve(groups.size());
    partial.reserve(groups.size());
    ids.reserve(groups.size());
    for (Group& g : groups) {
        const std::uint32_t r = g.first_row;
        sequence.push_back((*f.sequence)[r]);
        locus.push_back((*f.locus)[r]);
        exon.push_back((*f.number)[r]);
        partial.push_back((*f.is_partial)[r]);
        // IDs were gathered in input order; sorting them makes the list independent of it too.
        std::sort(g.ids.begin(), g.ids.end());
        ids.push_back(std::move(g.ids));
    }
    table::Table t;
    t.columns.push_back(make_column("Sequence", std::move(sequence)));
    t.columns.push_back(make_column("Locus", std::move(locus)));
    t.columns.push_back(make_column("Exon", std::move(exon)));
    t.columns.push_back(make_column("Is_partial", std::move(partial)));
    t.columns.push_back(make_column("ID", std::move(ids)));
    return t;
}

// Keeps one row for each feature, exon or not, but drops sequence and locus. Rows are ordered by
// ID and then by start, so the features of an allele follow one another along its sequence.
Result<table::Table> build_positions_table(const table::Table& features) {
    auto cols = feature_columns(features);
    if (!cols) return cols.error();
    const FeatureColumns& f = *cols;
    std::vector<std::size_t> order(f.id->size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Rows equal in both ID and start keep the order they have in the feature table.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (const int c = (*f.id)[a].compare((*f.id)[b]); c != 0) return c < 0;
        return (*f.start)[a] < (*f.start)[b];
    });
    std::vector<std::string> id, feature;
    std::vector<std::uint32_t> number, start, stop;
    std::vector<std::uint8_t> partial;
    id.reserve(order.size());
    feature.reserve(order.size());
    number.reserve(order.size());
    start.reserve(order.size());
    stop.reserve(order.size());
    partial.reserve(order.size());
    for (std::size_t i : order) {
        id.push_back((*f.id)[i]);
        feature.push_back((*f.feature)[i]);
        number.push_back((*f.number)[i]);
        start.push_back((*f.start)[i]);
        stop.push_back((*f.stop)[i]);
        partial.push_back((*f.is_partial)[i]);
    }
    table::Table t;
    t.columns.push_back(make_column("ID", std::move(id)));
    t.columns.push_back(make_column("Feature", std::move(feature)));
    t.columns.push_back(make_column("Number", std::move(number)));
    t.columns.push_back(make_column("Start", std::move(start)));
    t.columns.push_back(make_column("Stop", std::move(stop)));
    t.columns.push_back(make_column("Is_partial", std::move(partial)));
    return t;
}

// Takes the records by value so that it can drop them midway. A failure of the genomic table is
// returned, while later failures go to log::fatal; the code after those calls dereferences the
// result, so it relies on log::fatal not returning.
Result<ReferenceTables> build_reference_tables(std::vector<AlleleRecord> records) {
    auto gdna = build_gdna_table(records);
    if (!gdna) return gdna.error();
    auto features = build_feature_table(records);
    if (!features) log::fatal("ERROR: Could not build db", features.error().message);
    // The genomic and feature tables hold their own copies by now, so the records and their long
    // sequences can be destroyed before the remaining tables are built.
    records = {};
    auto exons = build_exon_table(*features);
    if (!exons) log::fatal("ERROR: Could not compress exons into sequences df", exons.error().message);
    auto positions = build_positions_table(*features);
    if (!positions) log::fatal("ERROR: Could not create positions df", positions.error().message);
    return ReferenceTables{std::move(*gdna), std::move(*exons), std::move(*positions)};
}

std::string_view file_name(ReferenceTable table) {
    switch (table) {
        case ReferenceTable::Gdna: return kGdnaFile;
        case ReferenceTable::CdnaSequences: return kCdnaSequencesFile;
        case ReferenceTable::CdnaPositions: return kCdnaPositionsFile;
    }
    // Reached only by a value outside the listed cases.
    return "?";
}

// Returns nothing on success, or the table at fault with its error. All three outputs are created
// before anything is encoded, and commit_all runs only after each one has been written and closed,
// so an earlier failure returns without committing.
std::optional<TableWriteFailure> save_reference_tables(const ReferenceTables& tables, const fs::path& dir,
                                                        const std::optional<std::string>& release) {
    constexpr ReferenceTable kOrder[3] = {ReferenceTable::Gdna, ReferenceTable::CdnaSequences,
                                          ReferenceTable::CdnaPositions};
    // Must list the tables in the same order as kOrder, because the index k pairs table, file and
    // reported name.
    const table::Table* contents[3] = {&tables.gdna, &tables.cdna_sequences, &tables.cdna_positions};
    parquet::KeyValues key_values;
    if (release) key_values.push_back({std::string(kReleaseKey), *release});

    std::vector<OutputFile> files;
    files.reserve(3);
    for (const ReferenceTable t : kOrder) {
        auto file = OutputFile::create(dir / file_name(t));
        if (!file) {
            files.clear();  // log::fatal does not unwind: remove what exists now
            log::fatal("ERROR: Could not create parquet file", file.error().message);
        }
        files.push_back(std::move(*file));
    }
    for (std::size_t k = 0; k < 3; ++k) {
        auto bytes = parquet::encode(*contents[k], key_values);
        // An encoding error is turned into a Status so that it leaves through the same return as a
        // failed write or close. Closing is tried only after a successful write.
        Status st = bytes ? files[k].write(*bytes) : Status(bytes.error());
        if (st) st = files[k].close();
        if (!st) return TableWriteFailure{kOrder[k], st.error()};
    }
    if (auto st = commit_all(files); !st) {
        // Finds the first file that reports a failure. The search stops at index 2, so the last
        // table is named when neither of the first two has failed.
        std::size_t k = 0;
        while (k + 1 < 3 && !files[k].failed()) ++k;
        return TableWriteFailure{kOrder[k], st.error()};
    }
    return std::nullopt;
}

}  // namespace loxtyper::utils
