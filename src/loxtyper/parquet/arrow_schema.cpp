/*
 * Builds the Arrow IPC schema message for a table and turns bytes into base64 text. schema_message
 * makes one Field table per column, gathers them in a Schema, wraps that in a Message and puts an
 * eight-byte prefix before it. A flatbuffer is written from the inside out: strings, vectors and
 * nested tables must be finished before the table that points at them is started, and this sets
 * the order of steps throughout. Slots and enum values are given by hand, so a wrong constant
 * yields bytes that readers misread, not a build error.
 */
#include "loxtyper/parquet/arrow_schema.hpp"

#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace loxtyper::parquet::arrow {

namespace {

namespace fb = flatbuffers;

// Arrow's Message.fbs / Schema.fbs are built here table by table; the slot of
// field i of a table is 4 + 2 i, in the order the schema files declare them.
constexpr fb::voffset_t slot(int field) { return static_cast<fb::voffset_t>(4 + 2 * field); }

// Message { version, header_type, header, bodyLength, custom_metadata }
constexpr int kMessageVersion = 0, kMessageHeaderType = 1, kMessageHeader = 2;
// Schema { endianness, fields, custom_metadata, features }
constexpr int kSchemaFields = 1;
// Field { name, nullable, type_type, type, dictionary, children, custom_metadata }
constexpr int kFieldName = 0, kFieldNullable = 1, kFieldTypeType = 2, kFieldType = 3, kFieldChildren = 5;
// Int { bitWidth, is_signed }
constexpr int kIntBitWidth = 0, kIntIsSigned = 1;

// Members of the Type and MessageHeader unions; MetadataVersion V5.
constexpr std::uint8_t kTypeInt = 2, kTypeUtf8 = 5, kTypeBool = 6, kTypeList = 12;
constexpr std::uint8_t kHeaderSchema = 1;
// The enum counts from V1 = 0, so V5 is stored as 4.
constexpr std::int16_t kVersionV5 = 4;

enum class Leaf { Utf8, UInt32, Int32, Boolean };

// Types without stored parameters still need a table, because the type union has to point at
// something.
fb::uoffset_t empty_table(fb::FlatBufferBuilder& b) { return b.EndTable(b.StartTable()); }

// The trailing 0 is the field's default, and the builder by default leaves out a value equal to
// it. An unsigned type therefore stores no is_signed, which readers take as false.
fb::uoffset_t int_table(fb::FlatBufferBuilder& b, bool is_signed) {
    const auto start = b.StartTable();
    b.AddElement<std::int32_t>(slot(kIntBitWidth), 32, 0);
    b.AddElement<std::uint8_t>(slot(kIntIsSigned), is_signed ? 1 : 0, 0);
    return b.EndTable(start);
}

// A nullable field; with `list` it is a list whose nullable child "item" has the leaf type.
fb::Offset<fb::Table> field(fb::FlatBufferBuilder& b, const std::string& name, Leaf leaf, bool list) {
    // The child is built first, since the builder cannot start one table inside another. The
    // recursion is one level deep, as the child is a non-list.
    std::vector<fb::Offset<fb::Table>> children;
    if (list) children.push_back(field(b, "item", leaf, false));
    // Arrow readers insist on a children vector, empty for non-nested fields.
    const auto children_off = b.CreateVector(children);
    const auto name_off = b.CreateString(name);
    std::uint8_t type_type;
    fb::uoffset_t type_off;
    if (list) {
        type_type = kTypeList;
        type_off = empty_table(b);
    } else {
        switch (leaf) {
            case Leaf::Utf8:
                type_type = kTypeUtf8;
                type_off = empty_table(b);
                break;
            case Leaf::Boolean:
                type_type = kTypeBool;
                type_off = empty_table(b);
                break;
            case Leaf::UInt32:
                type_type = kTypeInt;
                type_off = int_table(b, false);
                break;
            case Leaf::Int32:
            // Sharing the Int32 branch with default makes sure type_type and type_off are set on
            // every path.
            default:
                type_type = kTypeInt;
                type_off = int_table(b, true);
                break;
        }
    }
    // Everything the field points at is finished by now, so only scalars and offsets are added
    // between start and end.
    const auto start = b.StartTable();
    b.AddOffset(slot(kFieldName), name_off);
    b.AddElement<std::uint8_t>(slot(kFieldNullable), 1, 0);
    b.AddElement<std::uint8_t>(slot(kFieldTypeType), type_type, 0);
    b.AddOffset(slot(kFieldType), fb::Offset<void>(type_off));
    b.AddOffset(slot(kFieldChildren), children_off);
    return fb::Offset<fb::Table>(b.EndTable(start));
}

}  // namespace

std::string schema_message(const table::Table& table) {
    fb::FlatBufferBuilder b(1024);
    std::vector<fb::Offset<fb::Table>> fields;
    for (const auto& c : table.columns) {
        // A new column type needs its own case here: a type without one adds no field, and the
        // schema would then have fewer fields than the table.
        switch (c.type()) {
            case table::ColumnType::Utf8: fields.push_back(field(b, c.name, Leaf::Utf8, false)); break;
            case table::ColumnType::UInt32: fields.push_back(field(b, c.name, Leaf::UInt32, false)); break;
            case table::ColumnType::Int32: fields.push_back(field(b, c.name, Leaf::Int32, false)); break;
            case table::ColumnType::Boolean: fields.push_back(field(b, c.name, Leaf::Boolean, false)); break;
            case table::ColumnType::ListUtf8: fields.push_back(field(b, c.name, Leaf::Utf8, true)); break;
            case table::ColumnType::ListUInt32: fields.push_back(field(b, c.name, Leaf::UInt32, true)); break;
        }
    }
    const auto fields_off = b.CreateVector(fields);
    auto start = b.StartTable();
    b.AddOffset(slot(kSchemaFields), fields_off);
    const fb::uoffset_t schema = b.EndTable(start);

    // bodyLength is not added, so readers see its default of 0.
    start = b.StartTable();
    b.AddElement<std::int16_t>(slot(kMessageVersion), kVersionV5, 0);
    b.AddElement<std::uint8_t>(slot(kMessageHeaderType), kHeaderSchema, 0);
    b.AddOffset(slot(kMessageHeader), fb::Offset<void>(schema));
    const fb::Offset<fb::Table> message(b.EndTable(start));
    b.Finish(message);

    const std::size_t size = b.GetSize();
    // Rounds up to a multiple of 8: 250 becomes 256, and 256 stays 256.
    const std::size_t padded = (size + 7) / 8 * 8;
    std::string out(8 + padded, '\0');
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>(0xFF);                            // continuation marker
        // The length counts the padding but not the prefix: 256 is stored as 00 01 00 00.
        out[4 + i] = static_cast<char>((padded >> (8 * i)) & 0xFF);  // little-endian length
    }
    std::memcpy(out.data() + 8, b.GetBufferPointer(), size);
    return out;
}

std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The cast to an unsigned byte comes before the shift, since a negative char would set the
        // higher bits too. "Man" gives 0x4D616E, split into 19, 22, 5, 46: "TWFu".
        const std::uint32_t v = (static_cast<std::uint8_t>(bytes[i]) << 16) |
                                (static_cast<std::uint8_t>(bytes[i + 1]) << 8) |
                                static_cast<std::uint8_t>(bytes[i + 2]);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One or two bytes are left, and the missing low bits stay zero: "M" gives "TQ==", "Ma"
        // gives "TWE=".
        std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

}  // namespace loxtyper::parquet::arrow
