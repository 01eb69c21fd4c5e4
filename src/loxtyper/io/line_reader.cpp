/*
 * Puts a gzip or plain file and a zip member behind one stream, and checks or repairs UTF-8 text.
 * InputStream::open picks the source once, and read() and close() then forward to whichever the
 * variant holds. Both UTF-8 functions step through the text with the same utf8_length(), so they
 * agree on what is well formed.
 */
#include "loxtyper/io/line_reader.hpp"

#include <cstdint>
#include <cstring>

namespace loxtyper::io {

Result<InputStream> InputStream::open(const std::filesystem::path& path, const InputOptions& options) {
    // Both conditions are needed: a file without a zip signature goes to GzReader even when a
    // member name is set.
    if (!options.zip_member.empty() && looks_like_zip(path)) {
        auto zip = ZipMemberReader::open(path, options.zip_member);
        if (!zip) return zip.error();
        return InputStream(std::move(*zip));
    }
    auto gz = GzReader::open(path);
    if (!gz) return gz.error();
    return InputStream(std::move(*gz));
}

Result<std::size_t> InputStream::read(char* buf, unsigned len) {
    return std::visit([&](auto& source) { return source.read(buf, len); }, source_);
}

Status InputStream::close() {
    return std::visit([](auto& source) { return source.close(); }, source_);
}

namespace {

// The length of the well-formed UTF-8 sequence at p (1 to 4), or 0 when the
// bytes there are not one (no overlong forms, surrogates or code points
// above U+10FFFF).
int utf8_length(const unsigned char* p, const unsigned char* end) {
    const unsigned char c = *p;
    if (c < 0x80) return 1;
    int extra;
    // Narrowing the second byte is enough to exclude bad code points without decoding: ED A0 80
    // would be the surrogate U+D800, and A0 is above the limit 9F set for ED.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Needs extra + 1 bytes in all: with extra = 2 and two bytes left, the sequence is truncated.
    if (end - p <= extra) return 0;
    if (p[1] < lo || p[1] > hi) return 0;
    for (int i = 2; i <= extra; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
    }
    return extra + 1;
}

}  // namespace

bool valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        // Inputs are almost always ASCII: skip it eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            // An ASCII byte has its top bit clear, so one mask tests eight bytes in any byte
            // order. On a hit p stays put, and the code below advances one sequence before this
            // loop is tried again.
            if (word & 0x8080808080808080ULL) break;
            p += 8;
        }
        // The fast loop may have consumed the text exactly, and utf8_length() reads *p without
        // checking.
        if (p >= end) break;
        const int n = utf8_length(p, end);
        if (n == 0) return false;
        p += n;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const int n = utf8_length(p, end);
        if (n == 0) {
            out.append("\xEF\xBF\xBD");  // U+FFFD REPLACEMENT CHARACTER
            // Moves on by a single byte, so a truncated two-byte remnant yields two replacements
            // and no valid character is swallowed.
            ++p;
        } else {
            out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
            p += n;
        }
    }
    return out;
}

}  // namespace loxtyper::io
