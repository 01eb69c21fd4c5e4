// Reading: the schema is mapped onto the table model first (flat optional or
// required leaves, standard three-level lists), then every column chunk is
// decoded page by page straight into the table's vectors. Every count, length
// and offset read from the file is checked before it is used.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "loxtyper/base/log.hpp"
#include "loxtyper/base/log_targets.hpp"
#include "loxtyper/parquet/footer.hpp"
#include "loxtyper/parquet/format.hpp"
#include "loxtyper/parquet/levels.hpp"
#include "loxtyper/parquet/parquet.hpp"
#include "loxtyper/parquet/zstd_codec.hpp"

namespace loxtyper::parquet {

namespace {

// Cursor::u32 and read_flat copy four file bytes straight into integers, which gives the right
// numbers only on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "plain values are read as little-endian");

using table::Column;
using table::ColumnType;
namespace f = format;

// Takes the raw number because chunk metadata may hold any value; the range check keeps the table
// lookup in bounds. The names must stay in the order of PhysicalType.
std::string_view physical_name(std::int32_t t) {
    static constexpr std::string_view names[] = {"BOOLEAN", "INT32",  "INT64",      "INT96",
                                                 "FLOAT",   "DOUBLE", "BYTE_ARRAY", "FIXED_LEN_BYTE_ARRAY"};
    return t >= 0 && t < 8 ? names[t] : "unknown";
}

// Returns an owning string, unlike physical_name, because an unknown codec is reported by its
// number in freshly formatted text.
std::string codec_name(std::int32_t c) {
    static constexpr std::string_view names[] = {"UNCOMPRESSED", "SNAPPY", "GZIP", "LZO",
                                                 "BROTLI",       "LZ4",    "ZSTD", "LZ4_RAW"};
    return c >= 0 && c < 8 ? std::string(names[c]) : fmt::format("codec {}", c);
}

// How one table column sits in the file.
struct ColumnPlan {
    // For a list this is the outer group's name, not that of its item.
    std::string name;
    ColumnType type;
    // The type of the stored leaf, for a list that of its items. Each chunk that is read must
    // declare the same one.
    f::PhysicalType physical;
    // The names from the column down to its leaf: one for a flat column, three for a list. A
    // chunk's path_in_schema must equal it.
    std::vector<std::string> path;
    // The definition level of a value that is really there; anything lower is a null or, in lists,
    // an empty row. An optional list of required items has 0 for null, 1 for empty and 2 for an
    // item.
    int max_def = 0;
    // 0 for flat columns, 1 for lists; read_page chooses between read_flat and read_list by it.
    int max_rep = 0;
    int def_list = 0;  // lists: the definition level of a present, empty list
};

// Maps a leaf to a table type, or names the column and what is unsupported about it. The caller
// must have checked that e.type is present, as it is dereferenced at once. The logical type
// decides first; the older converted type counts only when there is no logical one.
Result<ColumnType> leaf_type(const f::SchemaElement& e) {
    using K = f::LogicalType::Kind;
    // The enum has a fixed underlying type, so any number in the file can be cast; those without
    // an enumerator end up in the default case.
    const auto physical = static_cast<f::PhysicalType>(*e.type);
    switch (physical) {
        case f::PhysicalType::Boolean: return ColumnType::Boolean;
        case f::PhysicalType::Int32:
            if (e.logical.kind == K::Integer) {
                if (e.logical.bit_width != 32)
                    return Error{fmt::format("column {}: {}-bit integers are not supported", e.name,
                                             static_cast<int>(e.logical.bit_width))};
                return e.logical.is_signed ? ColumnType::Int32 : ColumnType::UInt32;
            }
            if (e.logical.kind != K::None)
                return Error{
                    fmt::format("column {}: INT32 with logical type {} is not supported", e.name, e.logical.other_id)};
            // A plain INT32 with no annotation is signed. Converted type 17 says the same, 13
            // makes it unsigned, and others are refused.
            if (!e.converted_type || *e.converted_type == static_cast<std::int32_t>(f::ConvertedType::Int32))
                return ColumnType::Int32;
            if (*e.converted_type == static_cast<std::int32_t>(f::ConvertedType::Uint32)) return ColumnType::UInt32;
            return Error{
                fmt::format("column {}: INT32 with converted type {} is not supported", e.name, *e.converted_type)};
        case f::PhysicalType::ByteArray:
            // An absent converted type compares unequal to Utf8, so raw bytes without any
            // annotation are refused instead of being taken for text.
            if (e.logical.kind == K::String ||
                (e.logical.kind == K::None && e.converted_type == static_cast<std::int32_t>(f::ConvertedType::Utf8)))
                return ColumnType::Utf8;
            return Error{
                fmt::format("column {}: BYTE_ARRAY values not annotated as UTF-8 text are not supported", e.name)};
        default:
            return Error{fmt::format("column {}: physical type {} is not supported", e.name, physical_name(*e.type))};
    }
}

// Walks the schema, a tree flattened depth first with the root at index 0. A flat column takes one
// element and a list three, so idx must land exactly on the end. For a root, a leaf and a list
// there are 5 elements and idx goes 1, 2, 5. The plans come out in schema order, which
// decode_checked relies on to pair them with column chunks.
Result<std::vector<ColumnPlan>> plan_columns(const std::vector<f::SchemaElement>& schema) {
    using K = f::LogicalType::Kind;
    constexpr auto kRequired = static_cast<std::int32_t>(f::Repetition::Required);
    constexpr auto kOptional = static_cast<std::int32_t>(f::Repetition::Optional);
    constexpr auto kRepeated = static_cast<std::int32_t>(f::Repetition::Repeated);
    if (schema.empty()) return Error{"Parquet schema is empty"};
    const std::int64_t n = schema[0].num_children.value_or(0);
    // Each column takes at least one element after the root, so a larger claim is impossible. The
    // negative test comes first because the cast would turn -1 into a huge number.
    if (n < 0 || static_cast<std::uint64_t>(n) > schema.size() - 1)
        return Error{fmt::format("Parquet schema root claims {} columns in {} elements", n, schema.size())};
    // A child count of 0 is treated like a missing one, so a typed element that spells it out
    // still passes as a leaf.
    const auto is_leaf = [](const f::SchemaElement& e) { return e.type && e.num_children.value_or(0) == 0; };

    std::vector<ColumnPlan> plans;
    std::size_t idx = 1;
    for (std::int64_t k = 0; k < n; ++k) {
        if (idx >= schema.size()) return Error{"Parquet schema ends before its last column"};
        const f::SchemaElement& e = schema[idx];
        // A missing repetition becomes -1, which matches no known value and is refused below.
        const std::int32_t rep = e.repetition.value_or(-1);
        if (rep != kRequired && rep != kOptional)
            return Error{
                fmt::format("column {}: repetition {} is not supported (only required and optional "
                            "columns and three-level lists)",
                            e.name, rep)};
        ColumnPlan plan;
        plan.name = e.name;
        if (is_leaf(e)) {
            auto type = leaf_type(e);
            if (!type) return type.error();
            plan.type = *type;
            plan.physical = static_cast<f::PhysicalType>(*e.type);
            plan.path = {e.name};
            // An optional flat column has level 0 for null and 1 for a value. A required one
            // stores no definition levels.
            plan.max_def = rep == kOptional ? 1 : 0;
            idx += 1;
        } else if (!e.type && e.num_children) {
            // As for leaves, the converted type is consulted only when no logical type is given.
            if (e.logical.kind != K::List &&
                !(e.logical.kind == K::None && e.converted_type == static_cast<std::int32_t>(f::ConvertedType::List)))
                return Error{
                    fmt::format("column {}: a group that is not a list (structs and maps are not supported)", e.name)};
            // The test on idx + 2 keeps the two lookups that follow inside the schema.
            if (*e.num_children != 1 || idx + 2 >= schema.size())
                return Error{fmt::format("column {}: not a standard three-level list", e.name)};
            const f::SchemaElement& mid = schema[idx + 1];
            const f::SchemaElement& item = schema[idx + 2];
            // The middle element must be an untyped repeated group with a single child, and that
            // child a leaf. This rules out nested lists and lists of structs.
            if (mid.type || mid.num_children.value_or(0) != 1 || mid.repetition != kRepeated || !is_leaf(item))
                return Error{fmt::format("column {}: not a standard three-level list", e.name)};
            const std::int32_t item_rep = item.repetition.value_or(-1);
            if (item_rep != kRequired && item_rep != kOptional)
                return Error{
                    fmt::format("column {}: list items with repetition {} are not supported", e.name, item_rep)};
            auto type = leaf_type(item);
            if (!type) return type.error();
            if (*type == ColumnType::Utf8)
                plan.type = ColumnType::ListUtf8;
            else if (*type == ColumnType::UInt32)
                plan.type = ColumnType::ListUInt32;
            else
                return Error{fmt::format("column {}: lists of {} are not supported", e.name, table::type_name(*type))};
            plan.physical = static_cast<f::PhysicalType>(*item.type);
            plan.path = {e.name, mid.name, item.name};
            // Each optional or repeated step on the path adds one level. An optional list of
            // optional items has def_list 1 and max_def 3: 0 null row, 1 empty list, 2 null item,
            // 3 item. With a required list of required items these are 0 and 1, so no level is
            // left to mean null.
            plan.def_list = rep == kOptional ? 1 : 0;
            plan.max_def = plan.def_list + 1 + (item_rep == kOptional ? 1 : 0);
            plan.max_rep = 1;
            idx += 3;
        } else {
            return Error{fmt::format("column {}: schema element with neither a type nor children", e.name)};
        }
        plans.push_back(std::move(plan));
    }
    // Elements left over mean that the root's child count and the tree disagree, so the plans
    // cannot be relied on.
    if (idx != schema.size())
        return Error{fmt::format("Parquet schema has {} elements beyond its {} columns", schema.size() - idx, n)};
    return plans;
}

// Makes the column with the storage its type needs. The emplace index selects the alternative that
// the readers later fetch through out.as, so the two must agree. Booleans are held as one byte
// each.
Column empty_column(const ColumnPlan& plan, std::size_t reserve) {
    Column c;
    c.name = plan.name;
    switch (plan.type) {
        case ColumnType::Utf8: c.data.emplace<0>().reserve(reserve); break;
        case ColumnType::UInt32: c.data.emplace<1>().reserve(reserve); break;
        case ColumnType::Int32: c.data.emplace<2>().reserve(reserve); break;
        case ColumnType::Boolean: c.data.emplace<3>().reserve(reserve); break;
        case ColumnType::ListUtf8: c.data.emplace<4>().reserve(reserve); break;
        case ColumnType::ListUInt32: c.data.emplace<5>().reserve(reserve); break;
    }
    // One entry per row, 1 for present and 0 for null, kept in step with the data while pages are
    // read.
    c.validity.reserve(reserve);
    return c;
}

// Plain values of one page, read with bounds checks.
struct Cursor {
    // The next unread byte. The reads move it towards end, and read_page requires the two to meet
    // once a page is done.
    const unsigned char* p;
    const unsigned char* end;

    // On failure both p and v are left as they were.
    bool u32(std::uint32_t& v) {
        if (end - p < 4) return false;
        std::memcpy(&v, p, 4);
        p += 4;
        return true;
    }
    // Reads a four-byte length and then that many bytes: 03 00 00 00 61 62 63 yields "abc" and
    // moves p by 7. The data pointer refers to the page itself, so callers must copy the text
    // before the buffer is used again. If only the text is short, p has already passed the length,
    // and callers give up on the page.
    bool bytes(const char*& data, std::uint32_t& len) {
        if (!u32(len) || static_cast<std::size_t>(end - p) < len) return false;
        data = reinterpret_cast<const char*>(p);
        p += len;
        return true;
    }
};

// Decodes the column chunks of one column, reusing its buffers.
class ChunkReader {
public:
    // Appends one chunk's rows to out, which already holds those of earlier row groups. On an
    // error out may be left partly filled; decode_checked then drops the whole table.
    Status read(std::span<const unsigned char> chunk, const f::ColumnMetaData& m, const ColumnPlan& plan,
                std::int64_t rg_rows, Column& out) {
        if (m.codec != static_cast<std::int32_t>(f::Codec::Zstd) &&
            m.codec != static_cast<std::int32_t>(f::Codec::Uncompressed))
            return Error{
                fmt::format("compression {} is not supported (only ZSTD and UNCOMPRESSED)", codec_name(m.codec))};
        codec_ = m.codec;
        std::int64_t values = 0;
        std::int64_t rows = 0;
        std::size_t pos = 0;
        // The metadata's value count, not the chunk's size, ends the loop. Values here are levels,
        // so nulls and empty lists count too.
        while (values < m.num_values) {
            if (pos >= chunk.size())
                return Error{fmt::format("chunk ends after {} of its {} values", values, m.num_values)};
            std::size_t header_size = 0;
            auto header = f::parse_page_header(chunk.subspan(pos), header_size);
            if (!header) return header.error();
            pos += header_size;
            const f::PageHeader& h = *header;
            // The size is tested for being negative before the cast, which would otherwise make it
            // enormous. The pos already stands behind the header, so what is left is the room for
            // the page body.
            if (h.compressed_page_size < 0 || static_cast<std::size_t>(h.compressed_page_size) > chunk.size() - pos)
                return Error{fmt::format("page at chunk byte {} claims {} bytes, {} left", pos - header_size,
                                         h.compressed_page_size, chunk.size() - pos)};
            const auto page = chunk.subspan(pos, static_cast<std::size_t>(h.compressed_page_size));
            pos += page.size();
            switch (static_cast<f::PageType>(h.type)) {
                case f::PageType::DataPageV2: break;
                case f::PageType::DictionaryPage: return Error{"dictionary pages are not supported"};
                case f::PageType::DataPage: return Error{"data pages of format version 1 are not supported"};
                default: return Error{fmt::format("page type {} is not supported", h.type)};
            }
            if (!h.data_page_header_v2) return Error{"data page v2 without its v2 header"};
            const f::DataPageHeaderV2& v2 = *h.data_page_header_v2;
            if (v2.num_values < 0 || v2.num_rows < 0 || v2.num_nulls < 0 || v2.num_nulls > v2.num_values)
                return Error{fmt::format("page counts out of range (values {}, nulls {}, rows {})", v2.num_values,
                                         v2.num_nulls, v2.num_rows)};
            // Subtracting what was already read, instead of adding the page's counts, cannot
            // overflow: both running totals stay at or below their limits.
            if (v2.num_values > m.num_values - values || v2.num_rows > rg_rows - rows)
                return Error{fmt::format("pages hold more than the chunk's {} values or the row group's {} rows",
                                         m.num_values, rg_rows)};
            if (auto st = read_page(page, h, v2, plan, out); !st) return st;
            values += v2.num_values;
            rows += v2.num_rows;
        }
        // A column short of rows would shift against the other columns of the table, so the totals
        // must match exactly.
        if (rows != rg_rows) return Error{fmt::format("chunk holds {} rows, its row group {}", rows, rg_rows)};
        return {};
    }

private:
    // A page body is repetition levels, then definition levels, then values, and only the values
    // may be compressed. The steps bound each section before using it, decode the levels, read the
    // values, and finally compare the page's own counts with what was found.
    Status read_page(std::span<const unsigned char> page, const f::PageHeader& h, const f::DataPageHeaderV2& v2,
                     const ColumnPlan& plan, Column& out) {
        if (v2.encoding != static_cast<std::int32_t>(f::Encoding::Plain))
            return Error{fmt::format("value encoding {} is not supported (only PLAIN)", v2.encoding)};
        // Widened to 64 bits so that adding two large 32-bit lengths cannot overflow before the
        // check.
        const std::int64_t rep_len = v2.repetition_levels_byte_length;
        const std::int64_t def_len = v2.definition_levels_byte_length;
        if (rep_len < 0 || def_len < 0 || rep_len + def_len > h.compressed_page_size ||
            rep_len + def_len > h.uncompressed_page_size)
            return Error{fmt::format("level lengths {} and {} do not fit the page", rep_len, def_len)};
        // Without this test the bytes would be skipped unseen, because no level decoding takes
        // place for such a column.
        if ((plan.max_rep == 0 && rep_len != 0) || (plan.max_def == 0 && def_len != 0))
            return Error{"levels present for a column that has none"};
        const auto n = static_cast<std::size_t>(v2.num_values);

        // Values section.
        const auto stored = page.subspan(static_cast<std::size_t>(rep_len + def_len));
        // The uncompressed size includes the levels, although they are stored as they are. With
        // 110 bytes in all, 4 of repetition and 6 of definition levels, the values must come to
        // 100.
        const auto values_size = static_cast<std::size_t>(h.uncompressed_page_size - rep_len - def_len);
        std::span<const unsigned char> values = stored;
        // In a ZSTD chunk a single page may still be marked as not compressed; its values are then
        // used in place. In an uncompressed chunk the flag makes no difference.
        if (v2.is_compressed && codec_ == static_cast<std::int32_t>(f::Codec::Zstd)) {
            auto d = decompressor_.decompress(stored, values_size, buffer_);
            if (!d) return d.error();
            values = *d;
        } else if (stored.size() != values_size) {
            return Error{fmt::format("uncompressed page of {} bytes claims {}", stored.size(), values_size)};
        }

        // Level counts are bounded before anything is allocated for them: a
        // flat column has one level per row, a list one per row or item, and
        // every item takes at least four bytes of values.
        if (plan.max_rep == 0 ? n != static_cast<std::size_t>(v2.num_rows)
                              : (n < static_cast<std::size_t>(v2.num_rows) ||
                                 n - static_cast<std::size_t>(v2.num_rows) > values.size() / 4))
            return Error{fmt::format("page of {} rows claims {} values", v2.num_rows, n)};
        // A null pointer means the column has no such levels. For def the flat reader takes that
        // as every value being present.
        const std::uint8_t* def = nullptr;
        const std::uint8_t* rep = nullptr;
        if (plan.max_rep > 0) {
            // The vector is a member, so its memory serves page after page. The pointer taken
            // below holds only until the next resize.
            rep_.resize(n);
            if (auto st = levels::decode(page.subspan(0, static_cast<std::size_t>(rep_len)),
                                         levels::bit_width(plan.max_rep), plan.max_rep, n, rep_.data());
                !st)
                return Error{"repetition levels: " + st.error().message};
            rep = rep_.data();
        }
        if (plan.max_def > 0) {
            def_.resize(n);
            if (auto st =
                    levels::decode(page.subspan(static_cast<std::size_t>(rep_len), static_cast<std::size_t>(def_len)),
                                   levels::bit_width(plan.max_def), plan.max_def, n, def_.data());
                !st)
                return Error{"definition levels: " + st.error().message};
            def = def_.data();
        }

        Cursor cur{values.data(), values.data() + values.size()};
        // Counts the values really read. For the rows [1,2], [] and null there are 4 levels and 2
        // values, so the page must declare 2 nulls.
        std::size_t present = 0;
        Status st = plan.max_rep == 0 ? read_flat(cur, def, n, plan, out, present)
                                      : read_list(cur, rep, def, n, v2.num_rows, plan, out, present);
        if (!st) return st;
        if (present != n - static_cast<std::size_t>(v2.num_nulls))
            return Error{
                fmt::format("page says {} nulls among {} values, its levels {}", v2.num_nulls, n, n - present)};
        // Leftover bytes show that levels and values do not belong together, even when the counts
        // agree.
        if (cur.p != cur.end) return Error{fmt::format("page has {} bytes after its values", cur.end - cur.p)};
        return {};
    }

    static Error short_values() { return Error{"page values end early"}; }

    // Adds one slot per level, null or not, so that position i in the data and in validity is the
    // same row. The page stores only the present values, so cur advances for those alone.
    Status read_flat(Cursor& cur, const std::uint8_t* def, std::size_t n, const ColumnPlan& plan, Column& out,
                     std::size_t& present) {
        const auto max_def = static_cast<std::uint8_t>(plan.max_def);
        auto& validity = out.validity;
        switch (plan.type) {
            case ColumnType::Utf8: {
                auto& v = out.as<std::string>();
                for (std::size_t i = 0; i < n; ++i) {
                    if (def == nullptr || def[i] == max_def) {
                        const char* data;
                        std::uint32_t len;
                        if (!cur.bytes(data, len)) return short_values();
                        v.emplace_back(data, len);
                        validity.push_back(1);
                        ++present;
                    } else {
                        // The empty text only holds the place; validity marks the row as null.
                        v.emplace_back();
                        validity.push_back(0);
                    }
                }
                return {};
            }
            case ColumnType::UInt32:
            case ColumnType::Int32: {
                // Both are four plain bytes; Int32 values are stored as their bit pattern.
                auto* vec_u = plan.type == ColumnType::UInt32 ? &out.as<std::uint32_t>() : nullptr;
                auto* vec_i = plan.type == ColumnType::Int32 ? &out.as<std::int32_t>() : nullptr;
                // Rows from earlier pages end here. The resize fills the new slots with zeros, so
                // a null needs no write of its own.
                const std::size_t base = vec_u ? vec_u->size() : vec_i->size();
                if (vec_u)
                    vec_u->resize(base + n);
                else
                    vec_i->resize(base + n);
                auto* dst = vec_u ? reinterpret_cast<unsigned char*>(vec_u->data() + base)
                                  : reinterpret_cast<unsigned char*>(vec_i->data() + base);
                for (std::size_t i = 0; i < n; ++i) {
                    if (def == nullptr || def[i] == max_def) {
                        if (cur.end - cur.p < 4) return short_values();
                        // Copied bytewise because a value in the page need not be aligned for an
                        // integer. The slot follows i while the source follows cur: levels 1, 0, 1
                        // with stored values 7 and 9 give 7, 0, 9.
                        std::memcpy(dst + 4 * i, cur.p, 4);
                        cur.p += 4;
                        validity.push_back(1);
                        ++present;
                    } else {
                        validity.push_back(0);
                    }
                }
                return {};
            }
            case ColumnType::Boolean: {
                auto& v = out.as<std::uint8_t>();
                // Counts present values only, as nulls take no bit. Bits are read from the lowest
                // up, so byte 0x05 with three present values gives 1, 0, 1.
                std::size_t bit = 0;
                const auto avail = static_cast<std::size_t>(cur.end - cur.p) * 8;
                for (std::size_t i = 0; i < n; ++i) {
                    if (def == nullptr || def[i] == max_def) {
                        if (bit >= avail) return short_values();
                        v.push_back((cur.p[bit >> 3] >> (bit & 7)) & 1);
                        ++bit;
                        validity.push_back(1);
                        ++present;
                    } else {
                        v.push_back(0);
                        validity.push_back(0);
                    }
                }
                // Moves past the last byte begun, padding bits included: 9 booleans take 2 bytes.
                // Without this the check for leftover bytes would fail.
                cur.p += (bit + 7) / 8;
                return {};
            }
            // Out of reach through read_page, since every list plan has max_rep 1 and goes to
            // read_list.
            default: return Error{"internal: list column read as flat"};
        }
    }

    // Rebuilds rows from level pairs. A repetition level of 0 starts a row and 1 adds to the
    // current one. With def_list 1 and max_def 2, repetition 0, 1, 0, 0 and definition 2, 2, 1, 0
    // give a row of two items, an empty row and a null row. Here read_item supplies the next
    // stored value and returns false when the page runs out.
    template <class Item, class ReadItem>
    Status read_list_items(const std::uint8_t* rep, const std::uint8_t* def, std::size_t n, std::int64_t num_rows,
                           const ColumnPlan& plan, Column& out, std::size_t& present, ReadItem read_item) {
        auto& v = out.as<std::vector<Item>>();
        auto& validity = out.validity;
        const int max_def = plan.max_def;
        bool open = false;  // the current row is a list with items
        std::int64_t rows = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const int d = def ? def[i] : max_def;
            if (rep[i] == 0) {
                ++rows;
                // A null row gets an empty vector as well, so that the data and validity stay
                // equally long.
                v.emplace_back();
                open = false;
                if (d < plan.def_list) {
                    validity.push_back(0);
                    continue;
                }
                validity.push_back(1);
                // At exactly def_list the row exists but is empty, so no value is read and the row
                // stays closed to further items.
                if (d == plan.def_list) continue;
            } else if (!open) {
                // The flag starts false on each call, so a page cannot go on with a row begun in
                // the page before.
                return Error{"a repetition level continues a row that has no items (or the page starts mid-row)"};
            }
            // With optional items, a level between def_list and max_def marks a null item, which
            // the plain vector of items has no way to hold.
            if (d != max_def) return Error{"null list items are not supported"};
            Item item;
            if (!read_item(item)) return short_values();
            v.back().push_back(std::move(item));
            ++present;
            open = true;
        }
        if (rows != num_rows) return Error{fmt::format("page says {} rows, its repetition levels {}", num_rows, rows)};
        return {};
    }

    // Picks the item type and how one item is read. The plan of a list is either ListUtf8 or
    // ListUInt32, so whatever is not text is read as integers.
    Status read_list(Cursor& cur, const std::uint8_t* rep, const std::uint8_t* def, std::size_t n,
                     std::int64_t num_rows, const ColumnPlan& plan, Column& out, std::size_t& present) {
        if (plan.type == ColumnType::ListUtf8) {
            return read_list_items<std::string>(rep, def, n, num_rows, plan, out, present, [&](std::string& s) {
                const char* data;
                std::uint32_t len;
                if (!cur.bytes(data, len)) return false;
                s.assign(data, len);
                return true;
            });
        }
        return read_list_items<std::uint32_t>(rep, def, n, num_rows, plan, out, present,
                                              [&](std::uint32_t& x) { return cur.u32(x); });
    }

    // Set by read for the current chunk and consulted by read_page for each of its pages.
    std::int32_t codec_ = 0;
    zstd::Decompressor decompressor_;
    zstd::Buffer buffer_;
    std::vector<std::uint8_t> def_, rep_;
};

// Works from the outside in: footer, schema, row counts, then the chunks. Nothing is reserved for
// columns until the row totals agree. Allocation may still throw here, which decode turns into an
// error.
Result<table::Table> decode_checked(std::span<const unsigned char> bytes) {
    auto footer = read_footer(bytes);
    if (!footer) return footer.error();
    const f::FileMetaData& meta = footer->meta;
    auto plans = plan_columns(meta.schema);
    if (!plans) return plans.error();

    if (meta.num_rows < 0 || meta.num_rows > INT32_MAX)
        return Error{fmt::format("Parquet file claims {} rows", meta.num_rows)};
    std::int64_t total = 0;
    for (const auto& rg : meta.row_groups) {
        // The running total never exceeds the file's row count, so the difference stays
        // non-negative and the sum cannot overflow.
        if (rg.num_rows < 0 || rg.num_rows > meta.num_rows - total)
            return Error{fmt::format("Parquet row groups hold more than the file's {} rows", meta.num_rows)};
        total += rg.num_rows;
        if (rg.columns.size() != plans->size())
            return Error{
                fmt::format("Parquet row group has {} column chunks for {} columns", rg.columns.size(), plans->size())};
    }
    if (total != meta.num_rows)
        return Error{fmt::format("Parquet row groups hold {} rows, the file {}", total, meta.num_rows)};

    // Reserve no more than the input could hold, whatever the footer claims.
    const auto reserve = static_cast<std::size_t>(std::min<std::int64_t>(meta.num_rows, bytes.size()));
    table::Table t;
    t.columns.reserve(plans->size());
    // One column per plan and in the same order, so a single index serves the plans, the chunks
    // and the table.
    for (const auto& p : *plans) t.columns.push_back(empty_column(p, reserve));

    ChunkReader reader;
    // Row groups form the outer loop because each read appends: taking them in file order keeps
    // the rows of all columns in step.
    for (std::size_t g = 0; g < meta.row_groups.size(); ++g) {
        const auto& rg = meta.row_groups[g];
        for (std::size_t c = 0; c < plans->size(); ++c) {
            const ColumnPlan& plan = (*plans)[c];
            const auto where = [&] { return fmt::format("column {} in row group {}", plan.name, g); };
            const auto& chunk = rg.columns[c];
            if (!chunk.meta_data) return Error{fmt::format("{}: chunk without metadata", where())};
            const f::ColumnMetaData& m = *chunk.meta_data;
            // Chunks are matched to columns by position; comparing path and type catches a file
            // whose chunks are in another order.
            if (m.path_in_schema != plan.path)
                return Error{fmt::format("{}: chunk path {} does not match the schema", where(),
                                         fmt::join(m.path_in_schema, "."))};
            if (m.type != static_cast<std::int32_t>(plan.physical))
                return Error{fmt::format("{}: chunk of type {}, the schema says {}", where(), physical_name(m.type),
                                         physical_name(static_cast<std::int32_t>(plan.physical)))};
            if (m.num_values < 0) return Error{fmt::format("{}: negative value count", where())};
            // An empty chunk in an empty row group adds nothing, so its offsets are not even
            // looked up. With rows but no values it goes on and fails the row count in
            // ChunkReader::read.
            if (m.num_values == 0 && rg.num_rows == 0) continue;
            auto span = chunk_bytes(bytes, *footer, g, c);
            if (!span) return span.error();
            if (auto st = reader.read(*span, m, plan, rg.num_rows, t.columns[c]); !st)
                return Error{fmt::format("{}: {}", where(), st.error().message)};
        }
    }
    for (auto& c : t.columns) {
        // While pages were read every row got an entry. A column without nulls drops them all, so
        // its validity ends up empty instead of full of ones.
        if (!c.has_nulls()) {
            c.validity.clear();
            c.validity.shrink_to_fit();
        }
    }
    log::debug(kParquetTarget, "decoded {} rows, {} columns from {} bytes", meta.num_rows, t.columns.size(),
               bytes.size());
    return t;
}

}  // namespace

// Damaged sizes can pass the checks and still ask for more memory than there is. Both exceptions
// that vectors and strings raise for this become ordinary errors here.
Result<table::Table> decode(std::span<const unsigned char> bytes) {
    try {
        return decode_checked(bytes);
    } catch (const std::bad_alloc&) {
        return Error{"Parquet data: out of memory while decoding (damaged sizes?)"};
    } catch (const std::length_error&) {
        return Error{"Parquet data: a size too large to hold (damaged sizes?)"};
    }
}

Result<std::vector<unsigned char>> read_bytes(const std::filesystem::path& path) {
    // The deleter closes the file on every way out, including an exception while bytes grows. It
    // is not called when the open failed and the pointer is null.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return Error{fmt::format("Could not open {}: {}", path.string(), std::strerror(errno))};
    std::vector<unsigned char> bytes;
    unsigned char buf[1 << 16];
    for (;;) {
        const std::size_t got = std::fread(buf, 1, sizeof buf, file.get());
        bytes.insert(bytes.end(), buf, buf + got);
        // A short read means the end of the file or a failure, and ferror below tells which. A
        // file of 100000 bytes takes reads of 65536 and 34464; one of exactly 65536 needs a second
        // read that returns 0.
        if (got < sizeof buf) break;
    }
    if (std::ferror(file.get()))
        return Error{fmt::format("Could not read {}: {}", path.string(), std::strerror(errno))};
    return bytes;
}

}  // namespace loxtyper::parquet
