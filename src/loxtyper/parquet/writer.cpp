// Writing: every column optional, one chunk per column and row group, data
// pages v2 of about 1 MiB of plain values, levels RLE/bit-packed, values ZSTD
// compressed, no dictionary and no statistics, and the ARROW:schema entry.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "loxtyper/base/log.hpp"
#include "loxtyper/base/log_targets.hpp"
#include "loxtyper/base/version.hpp"
#include "loxtyper/io/output_file.hpp"
#include "loxtyper/parquet/arrow_schema.hpp"
#include "loxtyper/parquet/footer.hpp"
#include "loxtyper/parquet/format.hpp"
#include "loxtyper/parquet/levels.hpp"
#include "loxtyper/parquet/parquet.hpp"
#include "loxtyper/parquet/zstd_codec.hpp"

namespace loxtyper::parquet {

namespace {

// A row group per 512 x 512 rows (at least one), and pages cut once their
// plain values pass 1 MiB, the page size Arrow writers use by default.
constexpr std::size_t kRowGroupUnit = 262'144;
constexpr std::size_t kPageValueBytes = 1 << 20;

using table::Column;
using table::ColumnType;
namespace fmt_ = format;

// Being a list decides three things below: a nested schema path, the presence of repetition
// levels, and a maximum definition level of 3 instead of 1.
bool is_list(ColumnType t) { return t == ColumnType::ListUtf8 || t == ColumnType::ListUInt32; }

// A list maps to the type of its items, because only the leaf of a nested column stores data.
// Signed and unsigned integers share Int32; the schema annotation tells them apart.
fmt_::PhysicalType physical_type(ColumnType t) {
    switch (t) {
        case ColumnType::Utf8:
        case ColumnType::ListUtf8: return fmt_::PhysicalType::ByteArray;
        case ColumnType::Boolean: return fmt_::PhysicalType::Boolean;
        default: return fmt_::PhysicalType::Int32;
    }
}

void set_int32(fmt_::SchemaElement& e, fmt_::ConvertedType converted, bool is_signed) {
    // The same annotation is given in both the converted and the logical form, so a reader that
    // knows only one of them still learns the signedness.
    e.converted_type = static_cast<std::int32_t>(converted);
    e.logical.kind = fmt_::LogicalType::Kind::Integer;
    e.logical.bit_width = 32;
    e.logical.is_signed = is_signed;
}

// The leaf element of a column: its own element, or the list's "item".
fmt_::SchemaElement leaf_element(ColumnType t, std::string name) {
    fmt_::SchemaElement e;
    e.type = static_cast<std::int32_t>(physical_type(t));
    e.repetition = static_cast<std::int32_t>(fmt_::Repetition::Optional);
    e.name = std::move(name);
    switch (t) {
        case ColumnType::Utf8:
        case ColumnType::ListUtf8:
            e.converted_type = static_cast<std::int32_t>(fmt_::ConvertedType::Utf8);
            e.logical.kind = fmt_::LogicalType::Kind::String;
            break;
        case ColumnType::UInt32:
        case ColumnType::ListUInt32: set_int32(e, fmt_::ConvertedType::Uint32, false); break;
        case ColumnType::Int32: set_int32(e, fmt_::ConvertedType::Int32, true); break;
        case ColumnType::Boolean: break;
    }
    return e;
}

void append_schema(const Column& c, std::vector<fmt_::SchemaElement>& schema) {
    // The schema tree is stored flat, parents before children, with num_children telling a reader
    // where each subtree ends. A plain column adds one element; a list adds three, and their names
    // must match path_in_schema in ChunkWriter::write().
    if (!is_list(c.type())) {
        schema.push_back(leaf_element(c.type(), c.name));
        return;
    }
    fmt_::SchemaElement outer;
    // Optional here lets the list itself be null, while the repeated level below lets it be empty.
    // Together with the optional item this gives the definition levels 0 to 3.
    outer.repetition = static_cast<std::int32_t>(fmt_::Repetition::Optional);
    outer.name = c.name;
    outer.num_children = 1;
    outer.converted_type = static_cast<std::int32_t>(fmt_::ConvertedType::List);
    outer.logical.kind = fmt_::LogicalType::Kind::List;
    fmt_::SchemaElement middle;
    middle.repetition = static_cast<std::int32_t>(fmt_::Repetition::Repeated);
    middle.name = "list";
    middle.num_children = 1;
    schema.push_back(std::move(outer));
    schema.push_back(std::move(middle));
    schema.push_back(leaf_element(c.type(), "item"));
}

void put_u32(std::string& out, std::uint32_t v) {
    // Least significant byte first, whatever the host's byte order: 0x01020304 is written as 04 03
    // 02 01. Plain integers, string lengths and the footer length all use it.
    const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
    out.append(b, 4);
}

// Encodes the column chunks of one column, reusing its buffers from page to
// page and chunk to chunk.
class ChunkWriter {
public:
    // Appends the chunk of rows [begin, end) of `c` to the file bytes `out`.
    Result<fmt_::ColumnChunk> write(const Column& c, std::size_t begin, std::size_t end, std::string& out) {
        const ColumnType type = c.type();
        const bool list = is_list(type);
        // For lists, 0 is a null list, 1 an empty one and 3 a present item. Level 2 would be a
        // null item, which add_list_row() doesn't produce. Other columns use 0 for null and 1 for
        // present.
        const std::uint8_t max_def = list ? 3 : 1;

        fmt_::ColumnMetaData m;
        m.type = static_cast<std::int32_t>(physical_type(type));
        m.encodings = {static_cast<std::int32_t>(fmt_::Encoding::Plain),
                       static_cast<std::int32_t>(fmt_::Encoding::Rle)};
        m.path_in_schema = list ? std::vector<std::string>{c.name, "list", "item"} : std::vector<std::string>{c.name};
        m.codec = static_cast<std::int32_t>(fmt_::Codec::Zstd);
        // `out` holds the file from its first byte, so its current size is also the file offset of
        // the next page.
        m.data_page_offset = static_cast<std::int64_t>(out.size());

        const std::size_t chunk_start = out.size();
        // Needed although flush_page() resets too: a flush that failed returns before its reset
        // and leaves the old page in the buffers.
        reset_page();
        std::size_t page_first_row = begin;
        bool wrote_page = false;
        for (std::size_t row = begin; row < end; ++row) {
            add_row(c, row, max_def);
            // Tested after a whole row, so a list is never split across pages. A page can
            // therefore exceed the limit by up to one row's values.
            if (values_.size() >= kPageValueBytes) {
                // The row count includes the current row: if the page began at row 0 and row 9
                // passes the limit, it holds 10 rows and the next one starts at row 10.
                if (auto st = flush_page(c, row + 1 - page_first_row, list, max_def, out, m); !st) return st.error();
                page_first_row = row + 1;
                wrote_page = true;
            }
        }
        // A chunk without rows still gets one (empty) page for its offsets to point at.
        if (page_first_row < end || !wrote_page) {
            // Writes the rows left over since the last cut. When the final row itself triggered a
            // cut, page_first_row equals end and no extra page is added.
            if (auto st = flush_page(c, end - page_first_row, list, max_def, out, m); !st) return st.error();
        }
        // Measured from the bytes appended, so page headers and levels are included along with the
        // compressed values.
        m.total_compressed_size = static_cast<std::int64_t>(out.size() - chunk_start);

        fmt_::ColumnChunk chunk;
        // Has to be read before m is moved into the chunk on the next line.
        chunk.file_offset = m.data_page_offset;
        chunk.meta_data = std::move(m);
        return chunk;
    }

private:
    void reset_page() {
        def_.clear();
        rep_.clear();
        values_.clear();
        // Must be cleared together with values_, because it also gives the bit position of the
        // next boolean; a stale count would address a byte that isn't there.
        present_ = 0;
    }

    void add_row(const Column& c, std::size_t row, std::uint8_t max_def) {
        const bool null = c.is_null(row);
        switch (c.type()) {
            case ColumnType::Utf8: {
                // Each row adds a level, but a null adds no value bytes. Readers line the two up
                // again by walking the levels.
                def_.push_back(null ? 0 : 1);
                if (null) return;
                put_value(c.as<std::string>()[row]);
                ++present_;
                return;
            }
            case ColumnType::UInt32:
            case ColumnType::Int32: {
                def_.push_back(null ? 0 : 1);
                if (null) return;
                // The cast keeps the two's complement bits, so -1 is stored as FF FF FF FF, and
                // both integer types can share one put_value().
                const std::uint32_t v = c.type() == ColumnType::UInt32
                                            ? c.as<std::uint32_t>()[row]
                                            : static_cast<std::uint32_t>(c.as<std::int32_t>()[row]);
                put_value(v);
                ++present_;
                return;
            }
            case ColumnType::Boolean: {
                def_.push_back(null ? 0 : 1);
                if (null) return;
                // Plain booleans: one bit each, least significant first.
                if (present_ % 8 == 0) values_.push_back('\0');
                // Nulls take no bit, as present_ counts only present values. The rows true, null,
                // false, true fill bits 0 to 2 with 1, 0, 1 and give the byte 5.
                if (c.as<std::uint8_t>()[row] != 0)
                    values_.back() = static_cast<char>(values_.back() | (1 << (present_ % 8)));
                ++present_;
                return;
            }
            case ColumnType::ListUtf8: add_list_row<std::string>(c, row, null, max_def); return;
            case ColumnType::ListUInt32: add_list_row<std::uint32_t>(c, row, null, max_def); return;
        }
    }

    // A null or empty list is a single level entry without values; a list of
    // items repeats from its second item on.
    template <class T>
    void add_list_row(const Column& c, std::size_t row, bool null, std::uint8_t max_def) {
        // Null is tested first, so the stored vector of a null row isn't looked at. The two cases
        // differ only in the definition level, 0 or 1.
        if (null || c.as<std::vector<T>>()[row].empty()) {
            rep_.push_back(0);
            def_.push_back(null ? 0 : 1);
            return;
        }
        const auto& items = c.as<std::vector<T>>()[row];
        for (std::size_t k = 0; k < items.size(); ++k) {
            // Repetition 0 starts a new row and 1 continues the current list. A row [7, 9] adds
            // repetition levels 0, 1 and definition levels 3, 3.
            rep_.push_back(k == 0 ? 0 : 1);
            def_.push_back(max_def);
            put_value(items[k]);
        }
        // Counts items rather than rows, which flush_page() relies on when it derives the number
        // of nulls.
        present_ += items.size();
    }

    // Plain encoding: a byte array is its length, then its bytes.
    void put_value(const std::string& s) {
        put_u32(values_, static_cast<std::uint32_t>(s.size()));
        values_.append(s);
    }
    void put_value(std::uint32_t v) { put_u32(values_, v); }

    Status flush_page(const Column& c, std::size_t rows, bool list, std::uint8_t max_def, std::string& out,
                      fmt_::ColumnMetaData& m) {
        levels_.clear();
        // Repetition levels come first in a v2 page and definition levels directly after them. A
        // plain column has none, so its rep_len stays 0.
        if (list) levels::encode(rep_, 1, levels_);
        const std::size_t rep_len = levels_.size();
        levels::encode(def_, levels::bit_width(max_def), levels_);
        const std::size_t def_len = levels_.size() - rep_len;

        compressed_.clear();
        // Only the values are compressed. In a v2 page the levels stay uncompressed, so a reader
        // can use them without decompressing anything.
        if (auto st = compressor_.compress({reinterpret_cast<const unsigned char*>(values_.data()), values_.size()},
                                           compressed_);
            !st)
            return Error{fmt::format("column {}: {}", c.name, st.error().message)};

        constexpr std::size_t kMax = std::numeric_limits<std::int32_t>::max();
        const std::size_t uncompressed = levels_.size() + values_.size();
        const std::size_t compressed = levels_.size() + compressed_.size();
        // Page sizes and counts are stored as signed 32-bit numbers, so this must run before the
        // casts below. A single row with very large values can get here, since rows aren't split.
        if (uncompressed > kMax || compressed > kMax || def_.size() > kMax)
            return Error{
                fmt::format("column {}: a page of {} bytes is larger than Parquet allows", c.name, uncompressed)};

        fmt_::PageHeader h;
        h.type = static_cast<std::int32_t>(fmt_::PageType::DataPageV2);
        h.uncompressed_page_size = static_cast<std::int32_t>(uncompressed);
        h.compressed_page_size = static_cast<std::int32_t>(compressed);
        auto& v2 = h.data_page_header_v2.emplace();
        // Counts level entries, not rows. The rows [a, b], null and [] have definition levels 3,
        // 3, 0, 1, so there are 4 values in 3 rows.
        v2.num_values = static_cast<std::int32_t>(def_.size());
        // Every entry without a stored value counts, empty lists included: in the same example 4
        // entries minus 2 items leaves 2.
        v2.num_nulls = static_cast<std::int32_t>(def_.size() - present_);
        v2.num_rows = static_cast<std::int32_t>(rows);
        v2.encoding = static_cast<std::int32_t>(fmt_::Encoding::Plain);
        v2.definition_levels_byte_length = static_cast<std::int32_t>(def_len);
        v2.repetition_levels_byte_length = static_cast<std::int32_t>(rep_len);
        v2.is_compressed = true;

        header_.clear();
        fmt_::serialize(h, header_);
        // The header gives the byte lengths of both level sections, so this order is what lets a
        // reader find where the compressed values begin.
        out.append(header_);
        out.append(levels_);
        out.append(compressed_);

        m.num_values += static_cast<std::int64_t>(def_.size());
        // The header's own bytes belong to the chunk totals, although the page sizes inside the
        // header leave them out.
        m.total_uncompressed_size += static_cast<std::int64_t>(header_.size() + uncompressed);
        reset_page();
        return {};
    }

    zstd::Compressor compressor_;
    // One entry per row or list item; rep_ is filled for list columns only.
    std::vector<std::uint8_t> def_, rep_;
    std::string values_, levels_, compressed_, header_;
    std::size_t present_ = 0;  // values (list items) in the current page
};

// Establishes what the encoder relies on: rows are indexed in all columns up to the table's row
// count, so a shorter column would be read past its end.
Status check_table(const table::Table& t) {
    const std::size_t rows = t.num_rows();
    // Holds views into the table's own column names, which outlive this set.
    std::set<std::string_view> names;
    for (const auto& c : t.columns) {
        if (c.name.empty()) return Error{"Parquet writer: a column has an empty name"};
        if (!names.insert(c.name).second)
            return Error{fmt::format("Parquet writer: column name {} appears twice", c.name)};
        if (c.size() != rows)
            return Error{fmt::format("Parquet writer: column {} has {} rows, column {} has {}", c.name, c.size(),
                                     t.columns.front().name, rows)};
        // An empty validity vector is accepted for a column of any length; otherwise it needs one
        // entry per row.
        if (!c.validity.empty() && c.validity.size() != rows)
            return Error{fmt::format("Parquet writer: column {} has {} validity entries for {} rows", c.name,
                                     c.validity.size(), rows)};
    }
    return {};
}

// Consecutive parts of equal size, the last also taking the remainder.
std::vector<std::size_t> row_group_sizes(std::size_t rows) {
    // Rounding down makes groups larger than the unit instead of leaving a small one at the end.
    // 1,000,000 rows give 3 groups of 333,333, 333,333 and 333,334. An empty table still gets one
    // group of zero rows.
    const std::size_t groups = std::max<std::size_t>(1, rows / kRowGroupUnit);
    std::vector<std::size_t> sizes(groups, rows / groups);
    sizes.back() += rows % groups;
    return sizes;
}

}  // namespace

// Builds the whole file in memory: magic, then row groups, then the footer describing them. The
// footer comes last because its offsets and sizes are known only once the chunks are encoded. Both
// checks run first, so invalid input fails before any encoding.
Result<std::string> encode(const table::Table& table, const KeyValues& key_values) {
    if (auto st = check_table(table); !st) return st.error();
    if (auto st = check_key_values(key_values); !st) return st.error();

    fmt_::FileMetaData meta;
    meta.version = 2;
    meta.num_rows = static_cast<std::int64_t>(table.num_rows());
    fmt_::SchemaElement root;
    root.name = "schema";
    // Counts only direct children, the columns, although a list column adds three elements to the
    // flat schema.
    root.num_children = static_cast<std::int32_t>(table.columns.size());
    meta.schema.push_back(std::move(root));
    for (const auto& c : table.columns) append_schema(c, meta.schema);
    // The Arrow schema entry goes ahead of the caller's pairs.
    meta.key_value_metadata.push_back({std::string(kArrowSchemaKey), arrow::schema_entry(table)});
    for (const auto& kv : key_values) meta.key_value_metadata.push_back({kv.key, kv.value});
    meta.created_by = fmt::format("loxtyper version {}", kProgramVersion);

    std::string out(kMagic, sizeof kMagic);
    ChunkWriter writer;
    std::size_t begin = 0;
    // Sizes are consumed in order while `begin` tracks the first row of each group, so together
    // the groups cover every row once.
    for (const std::size_t rows : row_group_sizes(table.num_rows())) {
        fmt_::RowGroup rg;
        rg.num_rows = static_cast<std::int64_t>(rows);
        rg.file_offset = static_cast<std::int64_t>(out.size());
        rg.ordinal = static_cast<std::int32_t>(meta.row_groups.size());
        std::int64_t compressed = 0;
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            // Chunks of a group lie back to back in column order, the same order as the schema's
            // leaves. The one writer is shared, so its buffers keep their capacity across columns
            // and groups.
            auto chunk = writer.write(table.columns[i], begin, begin + rows, out);
            if (!chunk) return chunk.error();
            rg.total_byte_size += chunk->meta_data->total_uncompressed_size;
            compressed += chunk->meta_data->total_compressed_size;
            rg.columns.push_back(std::move(*chunk));
        }
        rg.total_compressed_size = compressed;
        meta.row_groups.push_back(std::move(rg));
        begin += rows;
    }

    const std::size_t footer_start = out.size();
    // The length stored after the footer covers just the serialized metadata. A reader starts at
    // the end of the file, checks the magic, reads this length and steps back by it to find the
    // footer.
    fmt_::serialize(meta, out);
    put_u32(out, static_cast<std::uint32_t>(out.size() - footer_start));
    out.append(kMagic, sizeof kMagic);
    log::debug(kParquetTarget, "encoded {} rows, {} columns, {} row groups into {} bytes", table.num_rows(),
               table.columns.size(), meta.row_groups.size(), out.size());
    return out;
}

Status write_table(io::OutputFile& file, const table::Table& table, const KeyValues& key_values) {
    // Encoding finishes before the first write, so a table that can't be encoded leaves the output
    // file untouched by this call.
    auto bytes = encode(table, key_values);
    if (!bytes) return make_error(fmt::format("Could not encode {}: {}", file.path().string(), bytes.error().message));
    return file.write(*bytes);
}

Status write_file(const table::Table& table, const std::filesystem::path& path, const KeyValues& key_values) {
    auto file = io::OutputFile::create(path);
    if (!file) return make_error(fmt::format("Could not create parquet file: {}", file.error().message));
    // An encoding or write error returns here, so commit() is reached only after all bytes were
    // written.
    if (auto st = write_table(*file, table, key_values); !st) return st;
    return file->commit();
}

}  // namespace loxtyper::parquet
