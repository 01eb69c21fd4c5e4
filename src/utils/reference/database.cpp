/*
 * Turns decoded reference tables into in-memory look-ups, and writes a table to disk. GenomicDB
 * keeps the rows as records with an index from accession to position. ExonDB sorts all features
 * into one flat vector, where each accession owns a run given by offset and count, and keeps the
 * exon sequences as a list. Columns are checked before rows are read, and long text is moved out
 * of the tables, which is why the builders take them by value.
 */
#include "utils/reference/database.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "utils/base/log.hpp"
#include "utils/io/output_file.hpp"
#include "utils/parquet/parquet.hpp"

namespace loxtyper::utils {
namespace {

namespace fs = std::filesystem;
using table::Column;
using table::ColumnType;


// The column `name` of type `type`, or an error naming the table and column.
Result<const Column*> need_column(const table::Table& t, std::string_view table_name, std::string_view name,
                                  ColumnType type) {
    const Column* c = t.find(name);
    if (c == nullptr) return make_error(fmt::format("{} table has no column {}", table_name, name));
    if (c->type() != type) {
        return make_error(fmt::format("{} table: column {} is {}, expected {}", table_name, name,
                                      table::type_name(c->type()), table::type_name(type)));
    }
    return c;
}

// need_column on a table the caller owns, for moving the cells out.
Result<Column*> need_owned_column(table::Table& t, std::string_view table_name, std::string_view name,
                                  ColumnType type) {
    // Reuses the const check, then turns the found address back into an index: a pointer two past
    // data() is columns[2]. This relies on find returning an address inside t.columns.
    auto c = need_column(t, table_name, name, type);
    if (!c) return c.error();
    return &t.columns[static_cast<std::size_t>(*c - t.columns.data())];
}

}  // namespace

// ---- trim_quotes -----------------------------------------------------------------

std::string trim_quotes(std::string_view cell) { return std::string(strip_quotes(cell)); }

// ---- save_df ---------------------------------------------------------------------

Status save_df(const table::Table& df, const fs::path& path) {
    // Created before encoding, so a path that cannot be opened fails without the cost of encoding
    // the table.
    auto file = OutputFile::create(path);
    // The caller decides what a failure means (a debug table is skipped).
    if (!file) return make_error(fmt::format("Could not create parquet file: {}", file.error().message));
    auto bytes = parquet::encode(df);
    if (!bytes) return make_error(fmt::format("Could not encode {}: {}", path.string(), bytes.error().message));
    // A failed write returns before commit, so incomplete output is not committed.
    if (auto st = file->write(*bytes); !st) return st;
    return file->commit();
}

// ---- GenomicDB ---------------------------------------------------------------------

GenomicDB::GenomicDB(const GenomicDB& other) : records_(other.records_) {
    // The other object's index cannot be copied, because its keys view strings in that object's
    // records. It is rebuilt over the copied records, and emplace again keeps the first row of a
    // duplicate accession.
    by_id_.reserve(records_.size());
    for (std::size_t i = 0; i < records_.size(); ++i) by_id_.emplace(records_[i].id, i);
}

GenomicDB& GenomicDB::operator=(const GenomicDB& other) {
    // Goes through the copy constructor, which rebuilds the index, and then moves the temporary
    // in.
    if (this != &other) *this = GenomicDB(other);
    return *this;
}

Result<GenomicDB> GenomicDB::from_table(table::Table gdna) {
    static constexpr std::string_view kNames[4] = {"ID", "Locus", "Allele", "Sequence"};
    // Held in the order of kNames, which must also be the field order of GenomicRecord, as take(0)
    // to take(3) fill it by position.
    std::vector<std::string>* cols[4] = {};
    for (int k = 0; k < 4; ++k) {
        auto c = need_owned_column(gdna, "genomic", kNames[k], ColumnType::Utf8);
        if (!c) return c.error();
        // A null here rejects the whole table, whereas ExonDB leaves out just the affected row.
        if ((*c)->has_nulls()) return make_error(fmt::format("genomic table: column {} holds nulls", kNames[k]));
        cols[k] = &(*c)->as<std::string>();
    }
    GenomicDB db;
    const std::size_t n = gdna.num_rows();
    db.records_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto take = [&](int k) {
            std::string& s = (*cols[k])[i];
            // Cells are stored without quotes; only text that itself starts or
            // ends with '"' needs the trimmed copy.
            if (!s.empty() && (s.front() == '"' || s.back() == '"')) return trim_quotes(s);
            // The lambda returns a std::string by value, so this empties the cell; each cell may
            // be taken only once.
            return std::move(s);
        };
        db.records_.push_back(GenomicRecord{take(0), take(1), take(2), take(3)});
    }
    // The index refers to the strings of records_, whose addresses a move of
    // the vector keeps.
    db.by_id_.reserve(n);
    // Indexing waits until records_ is full, so that no key views a string that growth of the
    // vector could still relocate.
    for (std::size_t i = 0; i < n; ++i) db.by_id_.emplace(db.records_[i].id, i);  // first row wins
    return db;
}

// Returns null for an unknown accession. The pointer leads into records_, so it must not outlive
// the database.
const GenomicRecord* GenomicDB::find(std::string_view id) const {
    const auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : &records_[it->second];
}

Result<GenomicRecord> GenomicDB::get_rec(std::string_view id) const {
    const GenomicRecord* rec = find(id);
    if (rec == nullptr) return make_error(fmt::format("ERROR: No data found for {}", id));
    // Copies the whole record, sequence included; find avoids that.
    return *rec;
}

// ---- ExonDB --------------------------------------------------------------------------

Result<ExonDB> ExonDB::from_tables(table::Table positions, table::Table sequences) {
    ExonDB db;

    // Positions. The ID column decides which rows an accession has; rows whose
    // other cells are not text, three u32 and a boolean are left out, as the
    // look-up skips them.
    auto id_col = need_column(positions, "positions", "ID", ColumnType::Utf8);
    if (!id_col) return id_col.error();
    const Column* cols[5] = {};
    static constexpr std::string_view kNames[5] = {"Feature", "Number", "Start", "Stop", "Is_partial"};
    for (int k = 0; k < 5; ++k) {
        cols[k] = positions.find(kNames[k]);
        if (cols[k] == nullptr) return make_error(fmt::format("positions table has no column {}", kNames[k]));
    }
    // A missing column is an error, but a wrong type only leaves `rows` empty: loading goes on,
    // and no accession has features.
    const bool typed = cols[0]->type() == ColumnType::Utf8 && cols[1]->type() == ColumnType::UInt32 &&
                       cols[2]->type() == ColumnType::UInt32 && cols[3]->type() == ColumnType::UInt32 &&
                       cols[4]->type() == ColumnType::Boolean;
    const Column& ids = **id_col;
    const auto& id_text = ids.as<std::string>();
    const std::size_t n = positions.num_rows();

    std::vector<std::uint32_t> rows;
    if (typed) {
        rows.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            bool usable = !ids.is_null(i);
            for (int k = 0; k < 5 && usable; ++k) usable = !cols[k]->is_null(i);
            if (usable) rows.push_back(static_cast<std::uint32_t>(i));
        }
    }
    const auto& feature = typed ? cols[0]->as<std::string>() : id_text;
    static const std::vector<std::uint32_t> kNone;
    const auto& number = typed ? cols[1]->as<std::uint32_t>() : kNone;
    const auto& start = typed ? cols[2]->as<std::uint32_t>() : kNone;
    const auto& stop = typed ? cols[3]->as<std::uint32_t>() : kNone;
    static const std::vector<std::uint8_t> kNoFlags;
    const auto& partial = typed ? cols[4]->as<std::uint8_t>() : kNoFlags;

    // Sorts row numbers, by accession and then by start, so that the rows of one accession form a
    // single run. Rows (B, 1), (A, 50), (A, 0) give the order 2, 1, 0; equal starts keep their
    // table order.
    std::stable_sort(rows.begin(), rows.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (const int c = id_text[a].compare(id_text[b]); c != 0) return c < 0;
        return start[a] < start[b];
    });
    db.spans_.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size();) {
        const std::string& id = id_text[rows[i]];
        // Where this accession's run begins in spans_. If A has three spans and B two, by_id_
        // holds (0, 3) for A and (3, 2) for B.
        const auto offset = static_cast<std::uint32_t>(db.spans_.size());
        for (; i < rows.size() && id_text[rows[i]] == id; ++i) {
            const std::uint32_t r = rows[i];
            const auto kind = feature_of(feature[r]);
            // Unknown feature text does not fail the load. The first such text is kept per
            // accession for check_feature_text, and the remaining rows are still added.
            if (!kind) {
                db.bad_feature_.try_emplace(id, feature[r]);
                continue;
            }
            db.spans_.push_back(FeatureSpan{start[r], stop[r], number[r], *kind, partial[r] != 0});
        }
        db.by_id_.try_emplace(id, offset, static_cast<std::uint32_t>(db.spans_.size()) - offset);
    }

    // Exon sequences.
    auto seq = need_owned_column(sequences, "exon sequences", "Sequence", ColumnType::Utf8);
    if (!seq) return seq.error();
    auto locus = need_owned_column(sequences, "exon sequences", "Locus", ColumnType::Utf8);
    if (!locus) return locus.error();
    auto exon = need_column(sequences, "exon sequences", "Exon", ColumnType::UInt32);
    if (!exon) return exon.error();
    auto is_partial = need_column(sequences, "exon sequences", "Is_partial", ColumnType::Boolean);
    if (!is_partial) return is_partial.error();
    auto list = need_owned_column(sequences, "exon sequences", "ID", ColumnType::ListUtf8);
    if (!list) return list.error();
    auto& seq_v = (*seq)->as<std::string>();
    auto& locus_v = (*locus)->as<std::string>();
    auto& list_v = (*list)->as<std::vector<std::string>>();
    const auto& exon_v = (*exon)->as<std::uint32_t>();
    const auto& partial_v = (*is_partial)->as<std::uint8_t>();
    const std::size_t m = sequences.num_rows();
    db.exon_sequences_.reserve(m);
    for (std::size_t i = 0; i < m; ++i) {
        // One null cell drops the row, and the test has to come before the moves below empty the
        // cells.
        if ((*seq)->is_null(i) || (*locus)->is_null(i) || (*exon)->is_null(i) || (*is_partial)->is_null(i) ||
            (*list)->is_null(i)) {
            continue;
        }
        db.exon_sequences_.push_back(ExonSequence{std::move(seq_v[i]), std::move(locus_v[i]), exon_v[i],
                                                  partial_v[i] != 0, std::move(list_v[i])});
    }
    return db;
}

// Reports on look-up what from_tables recorded, so an unknown feature matters only to a caller
// asking for that accession.
void ExonDB::check_feature_text(std::string_view id) const {
    if (bad_feature_.empty()) return;
    if (const auto it = bad_feature_.find(id); it != bad_feature_.end()) {
        log::fatal(fmt::format("Unknown feature type {}", it->second));
    }
}

// An unknown accession gives an empty span, not an error. The span views spans_ and is valid only
// while the database lives.
std::span<const FeatureSpan> ExonDB::features(std::string_view id) const {
    check_feature_text(id);
    const auto it = by_id_.find(id);
    if (it == by_id_.end()) return {};
    return std::span<const FeatureSpan>(spans_).subspan(it->second.first, it->second.second);
}

Result<std::vector<FeatureSpan>> ExonDB::get_gene_features(std::string_view id) const {
    const auto spans = features(id);
    // Copies the run so that the result does not depend on the database's lifetime.
    return std::vector<FeatureSpan>(spans.begin(), spans.end());
}

}  // namespace loxtyper::utils
