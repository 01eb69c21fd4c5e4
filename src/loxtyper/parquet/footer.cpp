/*
 * Checks the outer frame of a Parquet file held in memory and gives access to its footer,
 * key-value entries and column chunks. read_footer comes first: it locates and parses the footer
 * and sets data_end, the limit that chunk_bytes later checks each chunk against. The spans
 * returned by chunk_bytes point into the caller's bytes, so those must outlive them.
 */
#include "loxtyper/parquet/footer.hpp"

#include <fmt/format.h>

#include <cstring>
#include <set>

namespace loxtyper::parquet {

Result<Footer> read_footer(std::span<const unsigned char> bytes) {
    const std::size_t size = bytes.size();
    // Two 4-byte magics and the 4-byte length make 12. The subtractions from size below rely on
    // this check.
    if (size < 12) return Error{fmt::format("Parquet data of {} bytes is too short for a file (at least 12)", size)};
    if (std::memcmp(bytes.data(), kMagic, 4) != 0) return Error{"Parquet data does not start with PAR1"};
    if (std::memcmp(bytes.data() + size - 4, kMagic, 4) != 0)
        return Error{"Parquet data does not end with PAR1 (truncated or not a Parquet file)"};
    const unsigned char* p = bytes.data() + size - 8;
    const std::uint32_t footer_len = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                     (static_cast<std::uint32_t>(p[2]) << 16) |
                                     (static_cast<std::uint32_t>(p[3]) << 24);
    // Subtracting 12 keeps the leading magic out of the footer: in a file of 100 bytes the footer
    // has at most 88, which puts data_end at 4.
    if (footer_len == 0 || footer_len > size - 12)
        return Error{fmt::format("Parquet footer length {} out of range for a file of {} bytes", footer_len, size)};
    Footer footer;
    footer.data_end = size - 8 - footer_len;
    auto meta = format::parse_file_metadata(bytes.subspan(footer.data_end, footer_len));
    if (!meta) return meta.error();
    footer.meta = std::move(*meta);
    if (footer.meta.encrypted) return Error{"Parquet file is encrypted; encryption is not supported"};
    return footer;
}

// A missing value becomes an empty string, so callers cannot tell the two apart.
Result<KeyValues> read_key_values(std::span<const unsigned char> bytes) {
    auto footer = read_footer(bytes);
    if (!footer) return footer.error();
    KeyValues out;
    for (auto& kv : footer->meta.key_value_metadata) {
        if (kv.key == kArrowSchemaKey) continue;
        out.push_back({std::move(kv.key), kv.value ? std::move(*kv.value) : std::string()});
    }
    return out;
}

// The first match in order wins. The pointer refers into `entries` and is valid only while that is
// unchanged; nullptr means no such key.
const std::string* find_key_value(const KeyValues& entries, std::string_view key) {
    for (const auto& kv : entries) {
        if (kv.key == key) return &kv.value;
    }
    return nullptr;
}

Status check_key_values(const KeyValues& entries) {
    std::set<std::string_view> seen;
    for (const auto& kv : entries) {
        if (kv.key.empty()) return Error{"Parquet writer: a key-value entry has an empty key"};
        if (kv.key == kArrowSchemaKey)
            return Error{fmt::format("Parquet writer: the {} entry is the writer's own", kArrowSchemaKey)};
        if (!seen.insert(kv.key).second)
            return Error{fmt::format("Parquet writer: key-value entry {} appears twice", kv.key)};
    }
    return {};
}

// Both indexes must be in range, as they are used here without a check.
Result<std::span<const unsigned char>> chunk_bytes(std::span<const unsigned char> bytes, const Footer& footer,
                                                   std::size_t row_group, std::size_t column) {
    const auto& chunk = footer.meta.row_groups[row_group].columns[column];
    const std::string where = fmt::format("column chunk {} of row group {}", column, row_group);
    if (chunk.file_path) return Error{fmt::format("{} lies in another file ({})", where, *chunk.file_path)};
    if (!chunk.meta_data) return Error{fmt::format("{} has no metadata", where)};
    const auto& m = *chunk.meta_data;
    // A dictionary page lies before the data pages, so the chunk starts there when its offset is
    // set; an offset of 0 counts as absent.
    std::int64_t start = m.data_page_offset;
    if (m.dictionary_page_offset && *m.dictionary_page_offset > 0 && *m.dictionary_page_offset < start)
        start = *m.dictionary_page_offset;
    const auto end = static_cast<std::int64_t>(footer.data_end);
    // The length is compared with end - start because start plus a huge length could overflow.
    // With end 1000 and start 900, at most 100 bytes are accepted.
    if (start < 4 || start >= end || m.total_compressed_size <= 0 || m.total_compressed_size > end - start)
        return Error{fmt::format("{}: bytes from {} of length {} lie outside the data region [4, {})", where, start,
                                 m.total_compressed_size, end)};
    return bytes.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(m.total_compressed_size));
}

}  // namespace loxtyper::parquet
