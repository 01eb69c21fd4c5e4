/*
 * Converts Parquet file metadata and page headers to and from their Thrift form. The writing half
 * sends fields out in ascending id order and leaves optional ones out when unset. In the reading
 * half, read_fields drives each struct: a lambda picks fields by id and skips unknown ones, and
 * Required then checks that the mandatory ones were there. Parse helpers return no errors; they
 * record them in the shared Reader, and the public parse functions test it once at the end. The
 * literal ids are the format itself, so both halves must agree on them.
 */
#include "loxtyper/parquet/format.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <string_view>

#include "loxtyper/parquet/thrift.hpp"

namespace loxtyper::parquet::format {

using thrift::FieldHeader;
using thrift::Reader;
using thrift::Type;
using thrift::Writer;

// ---- writing ------------------------------------------------------------------

namespace {

// Writes field 10 of a SchemaElement, whose struct the caller must have open. The logical type is
// a union, so exactly one member struct is written inside it, and the member's id tells readers
// the kind. None and Other write nothing at all, so a kind that was read as Other is lost when
// written back.
void write_logical(Writer& w, const LogicalType& lt) {
    if (lt.kind == LogicalType::Kind::None || lt.kind == LogicalType::Kind::Other) return;
    w.begin_struct(10);
    switch (lt.kind) {
        case LogicalType::Kind::String: w.begin_struct(1); break;  // StringType {}
        case LogicalType::Kind::List: w.begin_struct(3); break;    // ListType {}
        case LogicalType::Kind::Integer:
            w.begin_struct(10);  // IntType
            w.field_i8(1, lt.bit_width);
            w.field_bool(2, lt.is_signed);
            break;
        // Not reached, since both kinds return above. A kind that opened no member struct here
        // would leave the two end_struct calls below unbalanced.
        case LogicalType::Kind::None:
        case LogicalType::Kind::Other: break;
    }
    // The first call closes the member, the second the union around it.
    w.end_struct();
    w.end_struct();
}

// In a Parquet schema a group has num_children and no type, while a leaf has a type, so both are
// written only when set. Presence carries meaning here: writing 0 for an unset value would change
// the schema.
void write_schema_element(Writer& w, const SchemaElement& e) {
    w.begin_struct_element();
    if (e.type) w.field_i32(1, *e.type);
    if (e.repetition) w.field_i32(3, *e.repetition);
    w.field_binary(4, e.name);
    if (e.num_children) w.field_i32(5, *e.num_children);
    if (e.converted_type) w.field_i32(6, *e.converted_type);
    write_logical(w, e.logical);
    w.end_struct();
}

// Writes only the fields; write_row_group opens and closes the struct around them. The element
// count passed to begin_list must match the elements that follow, because readers rely on it to
// find the next field.
void write_column_meta(Writer& w, const ColumnMetaData& m) {
    w.field_i32(1, m.type);
    w.begin_list(2, Type::I32, m.encodings.size());
    for (auto e : m.encodings) w.element_i32(e);
    w.begin_list(3, Type::Binary, m.path_in_schema.size());
    for (const auto& p : m.path_in_schema) w.element_binary(p);
    w.field_i32(4, m.codec);
    w.field_i64(5, m.num_values);
    w.field_i64(6, m.total_uncompressed_size);
    w.field_i64(7, m.total_compressed_size);
    w.field_i64(9, m.data_page_offset);
    // Left out when the chunk has no dictionary page; chunk_bytes then starts at data_page_offset.
    if (m.dictionary_page_offset) w.field_i64(11, *m.dictionary_page_offset);
}

// Each chunk is a list element with its metadata nested as field 3, so every begin_struct_element
// and begin_struct needs its own end_struct, also when the metadata is absent.
void write_row_group(Writer& w, const RowGroup& rg) {
    w.begin_struct_element();
    w.begin_list(1, Type::Struct, rg.columns.size());
    for (const auto& c : rg.columns) {
        w.begin_struct_element();
        if (c.file_path) w.field_binary(1, *c.file_path);
        w.field_i64(2, c.file_offset);
        if (c.meta_data) {
            w.begin_struct(3);
            write_column_meta(w, *c.meta_data);
            w.end_struct();
        }
        w.end_struct();
    }
    w.field_i64(2, rg.total_byte_size);
    w.field_i64(3, rg.num_rows);
    if (rg.file_offset) w.field_i64(5, *rg.file_offset);
    if (rg.total_compressed_size) w.field_i64(6, *rg.total_compressed_size);
    // The format stores the ordinal in 16 bits, so it holds row groups up to 32767.
    if (rg.ordinal) w.field_i16(7, static_cast<std::int16_t>(*rg.ordinal));
    w.end_struct();
}

}  // namespace

void serialize(const FileMetaData& meta, std::string& out) {
    Writer w(out);
    w.field_i32(1, meta.version);
    w.begin_list(2, Type::Struct, meta.schema.size());
    for (const auto& e : meta.schema) write_schema_element(w, e);
    w.field_i64(3, meta.num_rows);
    w.begin_list(4, Type::Struct, meta.row_groups.size());
    for (const auto& rg : meta.row_groups) write_row_group(w, rg);
    // An empty list is left out entirely, so a file without entries has no field 5.
    if (!meta.key_value_metadata.empty()) {
        w.begin_list(5, Type::Struct, meta.key_value_metadata.size());
        for (const auto& kv : meta.key_value_metadata) {
            w.begin_struct_element();
            w.field_binary(1, kv.key);
            if (kv.value) w.field_binary(2, *kv.value);
            w.end_struct();
        }
    }
    if (meta.created_by) w.field_binary(6, *meta.created_by);
    w.end_message();
}

// The v2 data page header is the only page-specific part written. The has_ flags set by
// parse_page_header are not carried over.
void serialize(const PageHeader& header, std::string& out) {
    Writer w(out);
    w.field_i32(1, header.type);
    w.field_i32(2, header.uncompressed_page_size);
    w.field_i32(3, header.compressed_page_size);
    if (header.data_page_header_v2) {
        const auto& v2 = *header.data_page_header_v2;
        w.begin_struct(8);
        w.field_i32(1, v2.num_values);
        w.field_i32(2, v2.num_nulls);
        w.field_i32(3, v2.num_rows);
        w.field_i32(4, v2.encoding);
        w.field_i32(5, v2.definition_levels_byte_length);
        w.field_i32(6, v2.repetition_levels_byte_length);
        w.field_bool(7, v2.is_compressed);
        w.end_struct();
    }
    w.end_message();
}

// ---- reading ------------------------------------------------------------------

namespace {

// The reader delivers 64-bit integers, so a value outside 32 bits is refused rather than cut:
// 4294967297 would otherwise become 1. The 0 returned on failure is a placeholder, and callers
// need r.ok() to tell it from a real 0.
std::int32_t read_i32(Reader& r, const FieldHeader& f, std::string_view what) {
    const std::int64_t v = r.read_int(f, what);
    if (v < INT32_MIN || v > INT32_MAX) {
        r.fail(fmt::format("{} = {} does not fit 32 bits", what, v));
        return 0;
    }
    return static_cast<std::int32_t>(v);
}

// True means the struct is open and the caller owes an end_struct; after false it must not call
// it.
bool enter_struct(Reader& r, const FieldHeader& f, std::string_view what) {
    if (!r.ok()) return false;
    if (f.type != Type::Struct) {
        r.fail(fmt::format("{} is not a Thrift struct", what));
        return false;
    }
    r.begin_struct();
    return r.ok();
}

// Tracks the required fields of one struct.
class Required {
public:
    void seen(int id) {
        // Bit n stands for field id n, so ids 1 and 4 give a mask of 18. Other ids are ignored
        // because a shift by 32 or more is undefined; required ids must therefore stay below 32.
        if (id >= 0 && id < 32) mask_ |= 1u << id;
    }
    // Fails the reader naming the first missing field of `names` (index = field id).
    void check(Reader& r, std::string_view what, std::initializer_list<std::pair<int, const char*>> fields) const {
        // After an earlier failure the remaining fields were not read, so calling them missing
        // would be misleading.
        if (!r.ok()) return;
        for (const auto& [id, name] : fields) {
            if ((mask_ & (1u << id)) == 0) {
                r.fail(fmt::format("{} lacks its required field {}", what, name));
                return;
            }
        }
    }

private:
    std::uint32_t mask_ = 0;
};

// Walks the fields of one struct up to its stop marker, handing each to
// `on_field` (which skips those it does not read); the ids seen, for the
// check of the required ones.
template <class OnField>
Required read_fields(Reader& r, OnField on_field) {
    Required req;
    // A Stop header is the only way out, so the loop depends on next_field giving one after a
    // failure as well. on_field must consume the value of each field, by reading or skipping it,
    // or the next header would be read from the wrong place.
    for (;;) {
        const FieldHeader f = r.next_field();
        if (f.type == Type::Stop) break;
        // Marked before the value is read: this records presence only, and a bad value is reported
        // through the reader.
        req.seen(f.id);
        on_field(f);
    }
    return req;
}

// A struct field, its fields read by `parse_body`.
template <class ParseBody>
void parse_struct(Reader& r, const FieldHeader& f, std::string_view what, ParseBody parse_body) {
    // When the struct cannot be entered, the body does not run and end_struct is not called, which
    // keeps the nesting balanced.
    if (!enter_struct(r, f, what)) return;
    parse_body();
    r.end_struct();
}

// A field whose presence matters (to refuse what is not supported) but whose
// value is not read.
void note_present(Reader& r, const FieldHeader& f, bool& present) {
    present = true;
    // The value still has to be passed over so that the next field header is found.
    r.skip(f.type);
}

// Both fields are required, since an integer annotation means nothing without its width and sign.
void parse_int_type(Reader& r, LogicalType& lt) {
    const Required req = read_fields(r, [&](const FieldHeader& f) {
        switch (f.id) {
            case 1: lt.bit_width = static_cast<std::int8_t>(r.read_int(f, "IntType.bitWidth")); break;
            case 2: lt.is_signed = r.read_bool(f, "IntType.isSigned"); break;
            default: r.skip(f.type);
        }
    });
    req.check(r, "IntType", {{1, "bitWidth"}, {2, "isSigned"}});
}

// The member's id alone decides the kind, so the String and List bodies are skipped. An unknown
// member is no error: it becomes Other and keeps its id in other_id. With no member, kind stays as
// it was; with several, the last one wins.
void parse_logical(Reader& r, LogicalType& lt) {
    read_fields(r, [&](const FieldHeader& f) {
        switch (f.id) {
            case 1:
                lt.kind = LogicalType::Kind::String;
                r.skip(f.type);
                break;
            case 3:
                lt.kind = LogicalType::Kind::List;
                r.skip(f.type);
                break;
            case 10:
                lt.kind = LogicalType::Kind::Integer;
                // The kind is set before the body is parsed, so a failure inside leaves a
                // half-filled type; the reader's error makes the caller drop the whole result.
                parse_struct(r, f, "IntType", [&] { parse_int_type(r, lt); });
                break;
            default:
                lt.kind = LogicalType::Kind::Other;
                lt.other_id = f.id;
                r.skip(f.type);
        }
    });
}

// A list field of structs, each parsed by `parse_one` into its own element.
template <class T, class Parse>
void parse_struct_list(Reader& r, const FieldHeader& f, const char* what, std::vector<T>& out, Parse parse_one) {
    const std::size_t n = r.read_list_header(f, Type::Struct, what);
    // The elements are created up front and filled in place. After a failure the loop stops and
    // the rest keep their initial values. parse_one must read up to the element's stop marker, as
    // the next element starts right behind it.
    out.resize(n);
    for (std::size_t i = 0; i < n && r.ok(); ++i) {
        r.begin_struct();
        parse_one(r, out[i]);
        r.end_struct();
    }
}

// A field 2 that is absent leaves the value unset, which differs from an empty value; the writing
// half keeps that difference.
void parse_key_value(Reader& r, KeyValue& kv) {
    read_fields(r, [&](const FieldHeader& f) {
        if (f.id == 1)
            kv.key = r.read_binary(f, "KeyValue.key");
        else if (f.id == 2)
            kv.value = r.read_binary(f, "KeyValue.value");
        else
            r.skip(f.type);
    });
}

// Only the name is required. The other fields stay unset when absent, so callers can tell a
// missing type from type 0. Fields without a case here, such as id 2, are skipped and their
// content is lost.
void parse_schema_element(Reader& r, SchemaElement& e) {
    const Required req = read_fields(r, [&](const FieldHeader& f) {
        switch (f.id) {
            case 1: e.type = read_i32(r, f, "SchemaElement.type"); break;
            case 3: e.repetition = read_i32(r, f, "SchemaElement.repetition_type"); break;
            case 4: e.name = r.read_binary(f, "SchemaElement.name"); break;
            case 5: e.num_children = read_i32(r, f, "SchemaElement.num_children"); break;
            case 6: e.converted_type = read_i32(r, f, "SchemaElement.converted_type"); break;
            case 10: parse_struct(r, f, "SchemaElement.logicalType", [&] { parse_logical(r, e.logical); }); break;
            default: r.skip(f.type);
        }
    });
    req.check(r, "SchemaElement", {{4, "name"}});
}

// Fills an element that the caller has just created. The offsets and sizes are taken as they
// stand, negative ones included; chunk_bytes checks those it uses against the data region.
void parse_column_meta(Reader& r, ColumnMetaData& m) {
    const Required req = read_fields(r, [&](const FieldHeader& f) {
        switch (f.id) {
            case 1: m.type = read_i32(r, f, "ColumnMetaData.type"); break;
            case 2: {
                const std::size_t n = r.read_list_header(f, Type::I32, "ColumnMetaData.encodings");
                m.encodings.reserve(n);
                // r.ok() ends the loop at the first bad element instead of running through the
                // whole announced count.
                for (std::size_t i = 0; i < n && r.ok(); ++i)
                    m.encodings.push_back(static_cast<std::int32_t>(r.read_int_element(Type::I32)));
                break;
            }
            case 3: {
                const std::size_t n = r.read_list_header(f, Type::Binary, "ColumnMetaData.path_in_schema");
                m.path_in_schema.reserve(n);
                for (std::size_t i = 0; i < n && r.ok(); ++i) m.path_in_schema.push_back(r.read_binary_element());
                break;
            }
            case 4: m.codec = read_i32(r, f, "ColumnMetaData.codec"); break;
            case 5: m.num_values = r.read_int(f, "ColumnMetaData.num_values"); break;
            case 6: m.total_uncompressed_size = r.read_int(f, "ColumnMetaData.total_uncompressed_size"); break;
            case 7: m.total_compressed_size = r.read_int(f, "ColumnMetaData.total_compressed_size"); break;
            case 9: m.data_page_offset = r.read_int(f, "ColumnMetaData.data_page_offset"); break;
            case 11: m.dictionary_page_offset = r.read_int(f, "ColumnMetaData.dictionary_page_offset"); break;
            // Only the presence of statistics is kept, not their content.
            case 12: note_present(r, f, m.has_statistics); break;
            default: r.skip(f.type);
        }
    });
    // The dictionary page offset is not listed, because a chunk without a dictionary has none.
    req.check(r, "ColumnMetaData",
              {{1, "type"},
               {2, "encodings"},
               {3, "path_in_schema"},
               {4, "codec"},
               {5, "num_values"},
               {6, "total_uncompressed_size"},
               {7, "total_compressed_size"},
               {9, "data_page_offset"}});
}

// The metadata is optional at this level, and so is file_path: the parse accepts chunks that
// chunk_bytes later refuses for lacking the one or having the other.
void parse_column_chunk(Reader& r, ColumnChunk& c) {
    const Required req = read_fields(r, [&](const FieldHeader& f) {
        switch (f.id) {
            case 1: c.file_path = r.read_binary(f, "ColumnChunk.file_path"); break;
            case 2: c.file_offset = r.read_int(f, "ColumnChunk.file_offset"); break;
            case 3:
                // emplace runs only once the struct has been entered, so an absent or wrongly
                // typed field leaves meta_data empty.
                parse_struct(r, f, "ColumnChunk.meta_data", [&] { parse_column_meta(r, c.meta_data.emplace()); });
                break;
            default: r.skip(f.type);
        }
    });
    req.check(r, "ColumnChunk", {{2, "file_offset"}});
}

// Middle level of the nesting: parse_file_metadata calls this for each row group, and it calls
// parse_column_chunk for each column. Nothing compares the number of columns with the schema here.
void parse_row_group(Reader& r, RowGroup& rg) {
    const Required req = read_fields(r, [&](const FieldHeader& f) {
        switch (f.id) {
            case 1: parse_struct_list(r, f, "RowGroup.columns", rg.columns, parse_column_chunk); break;
            case 2: rg.total_byte_size = r.read_int(f, "RowGroup.total_byte_size"); break;
            case 3: rg.num_rows = r.read_int(f, "RowGroup.num_rows"); break;
            case 5: rg.file_offset = r.read_int(f, "RowGroup.file_offset"); break;
            case 6: rg.total_compressed_size = r.read_int(f, "RowGroup.total_compressed_size"); break;
            // Read with the 32-bit helper, though the writing half stores it in 16 bits.
            case 7: rg.ordinal = read_i32(r, f, "RowGroup.ordinal"); break;
            default: r.skip(f.type);
        }
    });
    req.check(r, "RowGroup", {{1, "columns"}, {2, "total_byte_size"}, {3, "num_rows"}});
}

// is_compressed is not among the required fields; when absent, it keeps the value h was created
// with.
void parse_data_page_v2(Reader& r, DataPageHeaderV2& h) {
    const Required req = read_fields(r, [&](const FieldHeader& f) {
        switch (f.id) {
            case 1: h.num_values = read_i32(r, f, "DataPageHeaderV2.num_values"); break;
            case 2: h.num_nulls = read_i32(r, f, "DataPageHeaderV2.num_nulls"); break;
            case 3: h.num_rows = read_i32(r, f, "DataPageHeaderV2.num_rows"); break;
            case 4: h.encoding = read_i32(r, f, "DataPageHeaderV2.encoding"); break;
            case 5:
                h.definition_levels_byte_length = read_i32(r, f, "DataPageHeaderV2.definition_levels_byte_length");
                break;
            case 6:
                h.repetition_levels_byte_length = read_i32(r, f, "DataPageHeaderV2.repetition_levels_byte_length");
                break;
            case 7: h.is_compressed = r.read_bool(f, "DataPageHeaderV2.is_compressed"); break;
            case 8: note_present(r, f, h.has_statistics); break;
            default: r.skip(f.type);
        }
    });
    req.check(r, "DataPageHeaderV2",
              {{1, "num_values"},
               {2, "num_nulls"},
               {3, "num_rows"},
               {4, "encoding"},
               {5, "definition_levels_byte_length"},
               {6, "repetition_levels_byte_length"}});
}

}  // namespace

// `bytes` must begin at the first byte of the metadata, without the length and magic that follow
// it in the file; read_footer cuts it out that way.
Result<FileMetaData> parse_file_metadata(std::span<const unsigned char> bytes) {
    Reader r(bytes);
    FileMetaData meta;
    const Required req = read_fields(r, [&](const FieldHeader& f) {
        switch (f.id) {
            case 1: meta.version = read_i32(r, f, "FileMetaData.version"); break;
            case 2: parse_struct_list(r, f, "FileMetaData.schema", meta.schema, parse_schema_element); break;
            case 3: meta.num_rows = r.read_int(f, "FileMetaData.num_rows"); break;
            case 4: parse_struct_list(r, f, "FileMetaData.row_groups", meta.row_groups, parse_row_group); break;
            case 5:
                parse_struct_list(r, f, "FileMetaData.key_value_metadata", meta.key_value_metadata, parse_key_value);
                break;
            case 6: meta.created_by = r.read_binary(f, "FileMetaData.created_by"); break;
            // Field 8 names the encryption algorithm. Its presence is enough for read_footer to
            // refuse the file.
            case 8: note_present(r, f, meta.encrypted); break;
            default: r.skip(f.type);
        }
    });
    req.check(r, "FileMetaData", {{1, "version"}, {2, "schema"}, {3, "num_rows"}, {4, "row_groups"}});
    // One test covers all nested parsing, since every helper reports to the same reader. A partly
    // filled meta is dropped here.
    if (!r.ok()) return Error{"Parquet footer: " + r.error()};
    return meta;
}

// `bytes` may run on past the header, whose length is not known beforehand. On success header_size
// is the number of bytes the header took, so the page's data begins at that offset; on an error it
// is left unchanged.
Result<PageHeader> parse_page_header(std::span<const unsigned char> bytes, std::size_t& header_size) {
    Reader r(bytes);
    PageHeader h;
    const Required req = read_fields(r, [&](const FieldHeader& f) {
        switch (f.id) {
            case 1: h.type = read_i32(r, f, "PageHeader.type"); break;
            case 2: h.uncompressed_page_size = read_i32(r, f, "PageHeader.uncompressed_page_size"); break;
            case 3: h.compressed_page_size = read_i32(r, f, "PageHeader.compressed_page_size"); break;
            // For v1 data pages and dictionary pages only the presence of their header is noted;
            // the v2 header is the one whose fields are read.
            case 5: note_present(r, f, h.has_data_page_header_v1); break;
            case 7: note_present(r, f, h.has_dictionary_page_header); break;
            case 8:
                parse_struct(r, f, "PageHeader.data_page_header_v2",
                             [&] { parse_data_page_v2(r, h.data_page_header_v2.emplace()); });
                break;
            default: r.skip(f.type);
        }
    });
    req.check(r, "PageHeader", {{1, "type"}, {2, "uncompressed_page_size"}, {3, "compressed_page_size"}});
    if (!r.ok()) return Error{"page header: " + r.error()};
    // Taken after the stop marker has been read, so the marker is counted.
    header_size = r.position();
    return h;
}

}  // namespace loxtyper::parquet::format
