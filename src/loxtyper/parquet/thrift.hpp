#pragma once
// Thrift compact protocol, the encoding of every Parquet footer and page
// header. The writer produces exactly what the format structs need; the reader
// walks untrusted bytes: every length is checked against what is left, and
// once anything is wrong it stops reading and keeps the first error.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace loxtyper::parquet::thrift {

// Compact protocol element types.
enum class Type : std::uint8_t {
    Stop = 0,
    BoolTrue = 1,
    BoolFalse = 2,
    Byte = 3,
    I16 = 4,
    I32 = 5,
    I64 = 6,
    Double = 7,
    Binary = 8,
    List = 9,
    Set = 10,
    Map = 11,
    Struct = 12,
};

class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    void field_bool(std::int16_t id, bool value);
    void field_i8(std::int16_t id, std::int8_t value);
    void field_i16(std::int16_t id, std::int16_t value);
    void field_i32(std::int16_t id, std::int32_t value);
    void field_i64(std::int16_t id, std::int64_t value);
    void field_binary(std::int16_t id, std::string_view value);
    // A struct field: write its fields, then end_struct().
    void begin_struct(std::int16_t id);
    void end_struct();
    // A list field of `size` elements; elements follow with the element writers.
    void begin_list(std::int16_t id, Type element, std::size_t size);
    // A struct element of a list: write its fields, then end_struct().
    void begin_struct_element();
    void element_i32(std::int32_t value);
    void element_binary(std::string_view value);
    // Ends the outermost (message) struct.
    void end_message();

private:
    void field_header(std::int16_t id, Type type);
    // i16, i32 and i64 share the zigzag varint encoding; only the type differs.
    void field_int(std::int16_t id, Type type, std::int64_t value);
    void varint(std::uint64_t v);
    void zigzag(std::int64_t v);

    std::string& out_;
    std::vector<std::int16_t> last_ids_{0};
};

struct FieldHeader {
    std::int16_t id = 0;
    Type type = Type::Stop;
};

class Reader {
public:
    explicit Reader(std::span<const unsigned char> bytes) : bytes_(bytes) {}

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    std::size_t position() const { return pos_; }

    // The next field of the current struct; type Stop at its end (or on error).
    FieldHeader next_field();
    // Call on entering a nested struct (field or list element) and on leaving it.
    void begin_struct();
    void end_struct();

    // Field values, read by the reader's expectation of the field's type: a
    // field of another type is an error naming `what`.
    bool read_bool(const FieldHeader& field, std::string_view what);
    std::int64_t read_int(const FieldHeader& field, std::string_view what);
    std::string read_binary(const FieldHeader& field, std::string_view what);
    // Starts a list field; returns the element count (0 on error) after checking
    // that the elements have type `element` and can fit in the bytes left.
    std::size_t read_list_header(const FieldHeader& field, Type element, std::string_view what);
    std::int64_t read_int_element(Type element);
    std::string read_binary_element();

    // Skips a value of the given type, nested structures included.
    void skip(Type type);
    void fail(std::string message);

private:
    std::uint64_t varint();
    std::int64_t zigzag() {
        const std::uint64_t v = varint();
        return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
    }
    std::uint8_t byte();
    void skip_value(Type type, int depth);
    // A list header's element count and type (the count is 0 after a failure).
    std::pair<std::uint64_t, Type> list_header();
    // The pieces of skip_value, one per kind of value that takes bytes.
    void skip_bytes(std::uint64_t n, std::string_view what);
    void skip_list(int depth);
    void skip_map(int depth);
    void skip_struct(int depth);
    bool expect(const FieldHeader& field, Type type, std::string_view what);

    std::span<const unsigned char> bytes_;
    std::size_t pos_ = 0;
    std::string error_;
    std::vector<std::int16_t> last_ids_{0};
    int depth_ = 0;
};

}  // namespace loxtyper::parquet::thrift
