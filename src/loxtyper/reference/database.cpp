/*
 * Turns the decoded reference tables into two read-only look-ups by accession, one for genomic
 * records and one for exon features with their exon sequences. The builders take their tables by
 * value, check the columns they need, then move the large text cells out instead of copying them.
 * The genomic look-up indexes string views into its own records, so the index is built last and
 * rebuilt for a copy. The exon look-up sorts the usable position rows and stores them as one flat
 * list, with an offset and count per accession.
 */
#include "loxtyper/reference/database.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "loxtyper/base/log.hpp"

namespace loxtyper::reference {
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
    auto c = need_column(t, table_name, name, type);
    if (!c) return c.error();
    // need_column hands back a pointer to const, so its distance from the first column gives the
    // index for a writable one: a match on the third column lies 2 past the start and yields
    // columns[2].
    return &t.columns[static_cast<std::size_t>(*c - t.columns.data())];
}

// The columns of the positions table. The ID column decides which rows an
// accession has; rows whose other cells are not text, three u32 and a boolean
// are left out, as the look-up skips them.
struct PositionColumns {
    const Column* id = nullptr;
    const Column* feature = nullptr;
    const Column* number = nullptr;
    const Column* start = nullptr;
    const Column* stop = nullptr;
    const Column* is_partial = nullptr;

    // Reads through the five pointers, so position_columns must have filled them first; it returns
    // an error for a missing column. ID is left out because its type was checked there already.
    bool typed() const {
        return feature->type() == ColumnType::Utf8 && number->type() == ColumnType::UInt32 &&
               start->type() == ColumnType::UInt32 && stop->type() == ColumnType::UInt32 &&
               is_partial->type() == ColumnType::Boolean;
    }
};

// Only the ID column must have the right type here; the other five need only exist. A wrong type
// among them shows up later in typed(), which leaves the index without rows rather than failing
// the load.
Result<PositionColumns> position_columns(const table::Table& positions) {
    auto id_col = need_column(positions, "positions", "ID", ColumnType::Utf8);
    if (!id_col) return id_col.error();
    PositionColumns c;
    c.id = *id_col;
    static constexpr std::string_view kNames[5] = {"Feature", "Number", "Start", "Stop", "Is_partial"};
    const Column** cols[5] = {&c.feature, &c.number, &c.start, &c.stop, &c.is_partial};
    for (int k = 0; k < 5; ++k) {
        *cols[k] = positions.find(kNames[k]);
        if (*cols[k] == nullptr) return make_error(fmt::format("positions table has no column {}", kNames[k]));
    }
    return c;
}

// The rows without a null cell, by accession, then start (table order among
// equals); none when the columns are not of the expected types.
std::vector<std::uint32_t> usable_rows_by_id(const PositionColumns& c, std::size_t n) {
    std::vector<std::uint32_t> rows;
    if (!c.typed()) return rows;
    const Column* cells[6] = {c.id, c.feature, c.number, c.start, c.stop, c.is_partial};
    rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        bool usable = true;
        for (int k = 0; k < 6 && usable; ++k) usable = !cells[k]->is_null(i);
        if (usable) rows.push_back(static_cast<std::uint32_t>(i));
    }
    const auto& id_text = c.id->as<std::string>();
    const auto& start = c.start->as<std::uint32_t>();
    // Rows 0 (B, start 5), 1 (A, start 9) and 2 (A, start 1) come out as 2, 1, 0. index_positions
    // relies on equal accessions standing next to each other.
    std::stable_sort(rows.begin(), rows.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (const int cmp = id_text[a].compare(id_text[b]); cmp != 0) return cmp < 0;
        return start[a] < start[b];
    });
    return rows;
}

// The exon-sequence table's rows without a null cell, cells moved out.
Result<std::vector<ExonSequence>> read_exon_sequences(table::Table& sequences) {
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
    // The five columns have passed their checks by now, so no cell is moved out of a table that is
    // then refused.
    auto& seq_v = (*seq)->as<std::string>();
    auto& locus_v = (*locus)->as<std::string>();
    auto& list_v = (*list)->as<std::vector<std::string>>();
    const auto& exon_v = (*exon)->as<std::uint32_t>();
    const auto& partial_v = (*is_partial)->as<std::uint8_t>();
    const std::size_t m = sequences.num_rows();
    std::vector<ExonSequence> out;
    out.reserve(m);
    for (std::size_t i = 0; i < m; ++i) {
        if ((*seq)->is_null(i) || (*locus)->is_null(i) || (*exon)->is_null(i) || (*is_partial)->is_null(i) ||
            (*list)->is_null(i)) {
            continue;
        }
        // Sequence, locus and ID list are left in a moved-from state, so the table's text must not
        // be read afterwards.
        out.push_back(ExonSequence{std::move(seq_v[i]), std::move(locus_v[i]), exon_v[i], partial_v[i] != 0,
                                   std::move(list_v[i])});
    }
    return out;
}

}  // namespace

// ---- trim_quotes -----------------------------------------------------------------

std::string trim_quotes(std::string_view cell) { return std::string(strip_quotes(cell)); }

// ---- GenomicDB ---------------------------------------------------------------------

GenomicDB::GenomicDB(const GenomicDB& other) : records_(other.records_), sequences_(other.sequences_) { index_ids(); }

// The copy constructor builds a temporary with an index into its own records, and the move
// assignment then takes over both. Copying the members one by one would leave by_id_ viewing the
// strings of `other`.
GenomicDB& GenomicDB::operator=(const GenomicDB& other) {
    if (this != &other) *this = GenomicDB(other);
    return *this;
}

void GenomicDB::index_ids() {
    // The index refers to the strings of records_, whose addresses a move of
    // the vector keeps.
    by_id_.clear();
    by_id_.reserve(records_.size());
    for (std::size_t i = 0; i < records_.size(); ++i) by_id_.emplace(records_[i].id, i);  // first row wins
}

// Gives a database that is not ready for look-ups: sequences are empty and by_id_ is unfilled.
// Both forms of from_table set the sequences, then call index_ids. The three columns are checked
// before a cell is moved, and a null in one of them is an error here, not a skipped row.
Result<GenomicDB> GenomicDB::from_columns(table::Table& gdna) {
    static constexpr std::string_view kNames[3] = {"ID", "Locus", "Allele"};
    std::vector<std::string>* cols[3] = {};
    for (int k = 0; k < 3; ++k) {
        auto c = need_owned_column(gdna, "genomic", kNames[k], ColumnType::Utf8);
        if (!c) return c.error();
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
            return std::move(s);
        };
        db.records_.push_back(GenomicRecord{take(0), take(1), take(2), {}});
    }
    return db;
}

// The sequence column is moved whole into a shared vector, and each record views its string there.
// Copies of the database share that vector, so the long sequences are held once however many
// copies are made.
Result<GenomicDB> GenomicDB::from_table(table::Table gdna) {
    auto db = from_columns(gdna);
    if (!db) return db.error();
    auto c = need_owned_column(gdna, "genomic", "Sequence", ColumnType::Utf8);
    if (!c) return c.error();
    if ((*c)->has_nulls()) return make_error("genomic table: column Sequence holds nulls");
    auto sequences = std::make_shared<std::vector<std::string>>(std::move((*c)->as<std::string>()));
    for (std::size_t i = 0; i < db->records_.size(); ++i) {
        std::string& s = (*sequences)[i];
        // Trimming comes before the view is taken, because assigning the trimmed text may change
        // the buffer the view would point to.
        if (!s.empty() && (s.front() == '"' || s.back() == '"')) s = trim_quotes(s);
        db->records_[i].sequence = s;
    }
    db->sequences_ = std::move(sequences);
    db->index_ids();
    return db;
}

Result<GenomicDB> GenomicDB::from_table(table::Table gdna, std::vector<std::string_view> sequences) {
    if (gdna.find("Sequence")) return make_error("genomic table: column Sequence given twice");
    auto db = from_columns(gdna);
    if (!db) return db.error();
    // Sequences are matched to rows by position alone, so with differing counts the pairing could
    // not be relied on.
    if (sequences.size() != db->records_.size()) {
        return make_error(
            fmt::format("genomic table: {} rows but {} sequences", db->records_.size(), sequences.size()));
    }
    for (std::size_t i = 0; i < sequences.size(); ++i) db->records_[i].sequence = sequences[i];
    db->index_ids();
    return db;
}

const GenomicRecord* GenomicDB::find(std::string_view id) const {
    const auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : &records_[it->second];
}

// The copy owns its id, locus and allele, but its sequence is still a view, so it must not outlive
// the text behind it.
Result<GenomicRecord> GenomicDB::get_rec(std::string_view id) const {
    const GenomicRecord* rec = find(id);
    if (rec == nullptr) return make_error(fmt::format("ERROR: No data found for {}", id));
    return *rec;
}

// ---- ExonDB --------------------------------------------------------------------------

Result<ExonDB> ExonDB::from_tables(table::Table positions, table::Table sequences) {
    ExonDB db;
    // Positions are only read, and the index copies what it keeps, while the sequence table gives
    // up its strings. An error in either step drops the half-built database with its partly filled
    // spans.
    if (auto s = db.index_positions(positions); !s) return s.error();
    auto exon_sequences = read_exon_sequences(sequences);
    if (!exon_sequences) return exon_sequences.error();
    db.exon_sequences_ = std::move(*exon_sequences);
    return db;
}

Status ExonDB::index_positions(const table::Table& positions) {
    auto columns = position_columns(positions);
    if (!columns) return columns.error();
    const std::vector<std::uint32_t> rows = usable_rows_by_id(*columns, positions.num_rows());
    // Also the way out when a column has an unexpected type, which must come before the typed
    // reads below. Every accession is then unknown to features().
    if (rows.empty()) return {};
    const auto& id_text = columns->id->as<std::string>();
    const auto& feature = columns->feature->as<std::string>();
    const auto& number = columns->number->as<std::uint32_t>();
    const auto& start = columns->start->as<std::uint32_t>();
    const auto& stop = columns->stop->as<std::uint32_t>();
    const auto& partial = columns->is_partial->as<std::uint8_t>();

    spans_.reserve(rows.size());
    // The outer loop has no step of its own: the inner one moves i past a whole accession. Sorted
    // rows A, A, B give the entries A (0, 2) and B (2, 1).
    for (std::size_t i = 0; i < rows.size();) {
        const std::string& id = id_text[rows[i]];
        const auto offset = static_cast<std::uint32_t>(spans_.size());
        for (; i < rows.size() && id_text[rows[i]] == id; ++i) {
            const std::uint32_t r = rows[i];
            // A feature the tables name but this program does not know would
            // type every allele that has it wrongly: the tables are refused.
            const auto kind = parse_feature(feature[r]);
            if (!kind) return kind.error();
            spans_.push_back(FeatureSpan{start[r], stop[r], number[r], *kind, partial[r] != 0});
        }
        by_id_.try_emplace(id, offset, static_cast<std::uint32_t>(spans_.size()) - offset);
    }
    return {};
}

std::span<const FeatureSpan> ExonDB::features(std::string_view id) const {
    const auto it = by_id_.find(id);
    if (it == by_id_.end()) return {};
    // No copy is made: the span views spans_ and must not outlive it. For an entry (2, 1) it
    // covers spans_[2] alone.
    return std::span<const FeatureSpan>(spans_).subspan(it->second.first, it->second.second);
}

Result<std::vector<FeatureSpan>> ExonDB::get_gene_features(std::string_view id) const {
    const auto spans = features(id);
    // Copies the spans, so the result stays usable after the database is gone.
    return std::vector<FeatureSpan>(spans.begin(), spans.end());
}

}  // namespace loxtyper::reference
