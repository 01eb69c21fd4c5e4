/*
 * Encodes and decodes Thrift compact protocol values. The writer appends straight to the string it
 * was given; the reader moves a position over a byte span. Both keep a stack with the last field
 * id of each open struct, because a field header can store just the distance from the previous id,
 * so begin and end calls must pair up and fields must be handled in stream order. Reader errors
 * are sticky: the first message is kept, the position jumps to the end, and later reads yield
 * zero, false or empty values until the caller looks at ok().
 */
#include "loxtyper/parquet/thrift.hpp"

#include <fmt/format.h>

namespace loxtyper::parquet::thrift {

namespace {
// Deeper nesting than this is never written by a Parquet writer; refusing it
// keeps skipping hostile input from exhausting the stack.
constexpr int kMaxDepth = 64;

// The fallback is reachable: list_header() casts a raw nibble to Type, so 13 to 15 can arrive here
// while an error message is being built.
std::string_view type_text(Type t) {
    switch (t) {
        case Type::Stop: return "stop";
        case Type::BoolTrue:
        case Type::BoolFalse: return "bool";
        case Type::Byte: return "i8";
        case Type::I16: return "i16";
        case Type::I32: return "i32";
        case Type::I64: return "i64";
        case Type::Double: return "double";
        case Type::Binary: return "binary";
        case Type::List: return "list";
        case Type::Set: return "set";
        case Type::Map: return "map";
        case Type::Struct: return "struct";
    }
    return "unknown";
}
}  // namespace

// ---- writer -------------------------------------------------------------------

void Writer::varint(std::uint64_t v) {
    // Low seven bits go first, and the high bit says another byte follows. 300 becomes 0xAC 0x02:
    // 300 & 0x7f is 0x2C, plus the flag, then 300 >> 7 is 2.
    while (v >= 0x80) {
        out_.push_back(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out_.push_back(static_cast<char>(v));
}

void Writer::zigzag(std::int64_t v) {
    // Folds the sign into the lowest bit so small negative numbers stay short: 0, -1, 1, -2 become
    // 0, 1, 2, 3. The right shift gives all ones for a negative value and zero otherwise.
    varint((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
}

void Writer::field_header(std::int16_t id, Type type) {
    std::int16_t& last = last_ids_.back();
    const int delta = id - last;
    // Short form: distance in the upper nibble, type in the lower. An I32 field with id 3 after id
    // 1 is the single byte 0x25. A distance of zero, below zero or above 15 takes the long form,
    // whose zero upper nibble tells the reader that a zigzag id follows.
    if (delta > 0 && delta <= 15) {
        out_.push_back(static_cast<char>((delta << 4) | static_cast<int>(type)));
    } else {
        out_.push_back(static_cast<char>(type));
        zigzag(id);
    }
    last = id;
}

// The value travels as the type code in the header, so no value byte follows.
void Writer::field_bool(std::int16_t id, bool value) { field_header(id, value ? Type::BoolTrue : Type::BoolFalse); }

void Writer::field_i8(std::int16_t id, std::int8_t value) {
    field_header(id, Type::Byte);
    // A single raw byte, unlike the wider integers, which are zigzag varints.
    out_.push_back(static_cast<char>(value));
}

void Writer::field_int(std::int16_t id, Type type, std::int64_t value) {
    field_header(id, type);
    zigzag(value);
}

void Writer::field_i16(std::int16_t id, std::int16_t value) { field_int(id, Type::I16, value); }
void Writer::field_i32(std::int16_t id, std::int32_t value) { field_int(id, Type::I32, value); }
void Writer::field_i64(std::int16_t id, std::int64_t value) { field_int(id, Type::I64, value); }

void Writer::field_binary(std::int16_t id, std::string_view value) {
    field_header(id, Type::Binary);
    element_binary(value);
}

void Writer::begin_struct(std::int16_t id) {
    // The header must come before the push, since its id is relative to the enclosing struct. The
    // pushed 0 makes the first id inside the new struct count from zero.
    field_header(id, Type::Struct);
    last_ids_.push_back(0);
}

// List elements have no field header, so only the id tracking is opened; end_struct() closes it as
// for a struct field.
void Writer::begin_struct_element() { last_ids_.push_back(0); }

void Writer::end_struct() {
    out_.push_back(static_cast<char>(Type::Stop));
    last_ids_.pop_back();
}

// Nothing is popped here: the bottom entry of last_ids_ belongs to the message and was not pushed
// by a begin call.
void Writer::end_message() { out_.push_back(static_cast<char>(Type::Stop)); }

void Writer::begin_list(std::int16_t id, Type element, std::size_t size) {
    field_header(id, Type::List);
    // Sizes 0 to 14 fit in the upper nibble, so three I32 elements give 0x35. Nibble 15 is the
    // marker for a varint size, which is why exactly 15 elements already need the long form.
    if (size < 15) {
        out_.push_back(static_cast<char>((size << 4) | static_cast<int>(element)));
    } else {
        out_.push_back(static_cast<char>(0xf0 | static_cast<int>(element)));
        varint(size);
    }
}

void Writer::element_i32(std::int32_t value) { zigzag(value); }

void Writer::element_binary(std::string_view value) {
    varint(value.size());
    out_.append(value);
}

// ---- reader -------------------------------------------------------------------

void Reader::fail(std::string message) {
    // Later failures are usually consequences of the first, so they don't replace it. The message
    // must not be empty, because ok() tests for an empty string.
    if (error_.empty()) error_ = std::move(message);
    // With no bytes left, further calls to byte() fail too, and no loop can go on consuming data.
    pos_ = bytes_.size();
}

std::uint8_t Reader::byte() {
    // The 0 returned at the end is also a legal byte, so callers have to check ok() before giving
    // it a meaning.
    if (pos_ >= bytes_.size()) {
        fail(fmt::format("Thrift data ends early at byte {}", bytes_.size()));
        return 0;
    }
    return bytes_[pos_++];
}

std::uint64_t Reader::varint() {
    std::uint64_t v = 0;
    // Ten rounds, with shifts 0 to 63, are enough for 64 bits. Without the bound, a run of bytes
    // with the high bit set would shift past the width of the result.
    for (int shift = 0; shift < 64; shift += 7) {
        const std::uint8_t b = byte();
        if (!ok()) return 0;
        v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
        if ((b & 0x80) == 0) return v;
    }
    fail(fmt::format("Thrift varint longer than 10 bytes at byte {}", pos_));
    return 0;
}

FieldHeader Reader::next_field() {
    if (!ok()) return {};
    const std::uint8_t b = byte();
    if (!ok()) return {};
    const auto type = static_cast<Type>(b & 0x0f);
    // Also the result on errors, so a loop that ends on Stop terminates either way and must check
    // ok() to tell the two apart.
    if (type == Type::Stop) return {};
    if ((b & 0x0f) > static_cast<int>(Type::Struct)) {
        fail(fmt::format("Thrift field of unknown type {} at byte {}", b & 0x0f, pos_ - 1));
        return {};
    }
    std::int16_t& last = last_ids_.back();
    std::int64_t id;
    // Undoes the writer's short form: 0x25 after id 1 gives distance 2, so id 3 and type I32. A
    // zero upper nibble means the id itself follows.
    if ((b >> 4) != 0) {
        id = last + (b >> 4);
    } else {
        id = zigzag();
    }
    if (!ok()) return {};
    // The id is held in 64 bits so that this check sees the full value before it is narrowed and
    // stored as the base for the next field.
    if (id < INT16_MIN || id > INT16_MAX) {
        fail(fmt::format("Thrift field id {} out of range", id));
        return {};
    }
    last = static_cast<std::int16_t>(id);
    return {static_cast<std::int16_t>(id), type};
}

void Reader::begin_struct() {
    // The depth and the id stack grow even on failure, so the caller's matching end_struct() stays
    // balanced.
    if (++depth_ > kMaxDepth) fail("Thrift structures nested too deeply");
    last_ids_.push_back(0);
}

void Reader::end_struct() {
    --depth_;
    // The bottom entry has to remain, because next_field() uses back() without checking for an
    // empty stack.
    if (last_ids_.size() > 1) last_ids_.pop_back();
}

bool Reader::expect(const FieldHeader& field, Type type, std::string_view what) {
    if (!ok()) return false;
    if (field.type != type) {
        fail(fmt::format("{} has Thrift type {}, expected {}", what, type_text(field.type), type_text(type)));
        return false;
    }
    return true;
}

bool Reader::read_bool(const FieldHeader& field, std::string_view what) {
    if (!ok()) return false;
    // Consumes nothing, since next_field() already read the value as part of the type.
    if (field.type == Type::BoolTrue) return true;
    if (field.type == Type::BoolFalse) return false;
    fail(fmt::format("{} has Thrift type {}, expected bool", what, type_text(field.type)));
    return false;
}

std::int64_t Reader::read_int(const FieldHeader& field, std::string_view what) {
    if (!ok()) return 0;
    switch (field.type) {
        case Type::Byte: return static_cast<std::int8_t>(byte());
        // The three widths share one encoding, so each is accepted and returned as 64 bits;
        // narrowing is up to the caller.
        case Type::I16:
        case Type::I32:
        case Type::I64: return zigzag();
        default: fail(fmt::format("{} has Thrift type {}, expected an integer", what, type_text(field.type))); return 0;
    }
}

std::string Reader::read_binary(const FieldHeader& field, std::string_view what) {
    if (!expect(field, Type::Binary, what)) return {};
    return read_binary_element();
}

std::string Reader::read_binary_element() {
    const std::uint64_t n = varint();
    if (!ok()) return {};
    // Compared with the remaining bytes rather than by adding to pos_, which could wrap for a huge
    // n. It also comes before the string is allocated.
    if (n > bytes_.size() - pos_) {
        fail(fmt::format("Thrift binary of {} bytes at byte {} runs past the end ({} bytes)", n, pos_, bytes_.size()));
        return {};
    }
    std::string s(reinterpret_cast<const char*>(bytes_.data() + pos_), static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return s;
}

std::int64_t Reader::read_int_element(Type element) {
    if (!ok()) return 0;
    if (element == Type::Byte) return static_cast<std::int8_t>(byte());
    return zigzag();
}

std::size_t Reader::read_list_header(const FieldHeader& field, Type element, std::string_view what) {
    if (!expect(field, Type::List, what)) return 0;
    const auto [size, type] = list_header();
    if (!ok()) return 0;
    // Bool elements may carry either boolean code.
    const bool same = type == element || (element == Type::BoolTrue && type == Type::BoolFalse) ||
                      (element == Type::I32 && (type == Type::I16 || type == Type::I64));
    // An I32 request also accepts I16 and I64 lists, since read_int_element() decodes them all as
    // zigzag varints.
    if (!same) {
        fail(fmt::format("{} is a list of {}, expected {}", what, type_text(type), type_text(element)));
        return 0;
    }
    // Every element takes at least one byte; a larger count is damage.
    if (size > bytes_.size() - pos_) {
        fail(fmt::format("{} claims {} elements, more than the {} bytes left", what, size, bytes_.size() - pos_));
        return 0;
    }
    return static_cast<std::size_t>(size);
}

std::pair<std::uint64_t, Type> Reader::list_header() {
    const std::uint8_t b = byte();
    if (!ok()) return {0, Type::Stop};
    std::uint64_t size = b >> 4;
    // 0x35 means three elements of type 5; an upper nibble of 15 means the real count follows as a
    // varint.
    if (size == 15) size = varint();
    return {size, static_cast<Type>(b & 0x0f)};
}

// Starts from the current depth, so structs entered by the caller and structs being skipped count
// toward the same limit.
void Reader::skip(Type type) { skip_value(type, depth_); }

namespace {

// Bools inside collections take one byte each, not a field-header type.
Type element_type(Type t) { return t == Type::BoolTrue || t == Type::BoolFalse ? Type::Byte : t; }

}  // namespace

void Reader::skip_value(Type type, int depth) {
    if (!ok()) return;
    if (depth > kMaxDepth) {
        fail("Thrift structures nested too deeply");
        return;
    }
    switch (type) {
        case Type::Stop: fail("Thrift stop marker where a value was expected"); return;
        case Type::BoolTrue:
        case Type::BoolFalse: return;  // a bool field's value is in its header
        case Type::Byte: byte(); return;
        // The number is thrown away, so finding its last byte is enough and zigzag decoding is
        // left out.
        case Type::I16:
        case Type::I32:
        case Type::I64: varint(); return;
        case Type::Double: skip_bytes(8, "double"); return;
        case Type::Binary: {
            const std::uint64_t n = varint();
            if (ok()) skip_bytes(n, "binary");
            return;
        }
        case Type::List:
        case Type::Set: skip_list(depth); return;
        case Type::Map: skip_map(depth); return;
        case Type::Struct: skip_struct(depth); return;
    }
    fail(fmt::format("Thrift value of unknown type {}", static_cast<int>(type)));
}

void Reader::skip_bytes(std::uint64_t n, std::string_view what) {
    if (n > bytes_.size() - pos_) {
        fail(fmt::format("Thrift {} runs past the end", what));
        return;
    }
    pos_ += static_cast<std::size_t>(n);
}

void Reader::skip_list(int depth) {
    const auto [size, type] = list_header();
    if (!ok()) return;
    // Each element takes at least one byte: a larger count is damage.
    if (size > bytes_.size() - pos_) {
        fail("Thrift list runs past the end");
        return;
    }
    const Type elem = element_type(type);
    // Testing ok() in the loop ends it at the first damaged element instead of running through the
    // whole claimed count.
    for (std::uint64_t i = 0; i < size && ok(); ++i) skip_value(elem, depth + 1);
}

void Reader::skip_map(int depth) {
    const std::uint64_t size = varint();
    // An empty map is only its zero size; the byte with the key and value types is absent, so
    // reading one would swallow the next field.
    if (!ok() || size == 0) return;
    if (size > bytes_.size() - pos_) {
        fail("Thrift map runs past the end");
        return;
    }
    const std::uint8_t kv = byte();
    const Type key = element_type(static_cast<Type>(kv >> 4));
    const Type value = element_type(static_cast<Type>(kv & 0x0f));
    for (std::uint64_t i = 0; i < size && ok(); ++i) {
        skip_value(key, depth + 1);
        skip_value(value, depth + 1);
    }
}

void Reader::skip_struct(int depth) {
    // Gives the skipped struct its own id base. The enclosing struct's last id is untouched, so
    // its next short header still resolves correctly. Errors leave the loop through break, which
    // keeps the pop paired.
    last_ids_.push_back(0);
    for (;;) {
        const FieldHeader f = next_field();
        if (!ok() || f.type == Type::Stop) break;
        skip_value(f.type, depth + 1);
    }
    last_ids_.pop_back();
}

}  // namespace loxtyper::parquet::thrift
