#pragma once
// Line-by-line reading of text inputs (hla.dat, FASTA) that may be plain or
// gzip-compressed, or (where the reader names a member) one member of a zip
// archive.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "loxtyper/base/result.hpp"
#include "loxtyper/io/gzip.hpp"
#include "loxtyper/io/zip.hpp"

namespace loxtyper::io {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool valid_utf8(std::string_view text);
// `text` with every byte that starts no well-formed UTF-8 sequence replaced by
// U+FFFD, for names that must go into text formats (JSON).
std::string to_valid_utf8(std::string_view text);

// The longest line a text input may hold. Far above any FASTA sequence line
// (even an unwrapped MHC contig) or hla.dat line, yet a file without line
// feeds (/dev/zero, a binary file) ends with an error instead of filling the
// memory.
inline constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;

struct InputOptions {
    // When set, a zip archive is read through its member of this name;
    // otherwise a zip file is read like any other (as bytes).
    std::string_view zip_member;
};

// The bytes of an input: through zlib (plain or gzip), or a zip member.
class InputStream {
public:
    static Result<InputStream> open(const std::filesystem::path& path, const InputOptions& options);
    // Bytes read into `buf`; 0 only at the proper end of the data.
    Result<std::size_t> read(char* buf, unsigned len);
    Status close();

private:
    template <class Source>
    explicit InputStream(Source&& source) : source_(std::in_place_type<Source>, std::move(source)) {}
    std::variant<GzReader, ZipMemberReader> source_;
};

// Calls on_line(std::string_view) for every line of the file, without its
// line feed and without a carriage return before it; the last line needs no
// line feed. The file is read through a buffer of kChunk bytes. A line longer
// than kMaxLine bytes is an error naming the file.
template <std::size_t kChunk = 8 * 1024, std::size_t kMaxLine = kMaxLineBytes, class OnLine>
Status for_each_line(const std::filesystem::path& path, OnLine&& on_line, const InputOptions& options = {}) {
    auto file = InputStream::open(path, options);
    if (!file) return file.error();
    std::array<char, kChunk> buf;
    std::string carry;  // a line that spans two reads
    auto emit = [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        on_line(line);
    };
    for (;;) {
        auto n = file->read(buf.data(), static_cast<unsigned>(buf.size()));
        if (!n) return n.error();
        if (*n == 0) break;
        std::string_view chunk(buf.data(), *n);
        while (!chunk.empty()) {
            const auto nl = chunk.find('\n');
            if (nl == std::string_view::npos) {
                if (carry.size() + chunk.size() > kMaxLine) {
                    return make_error(path.string() + ": a line is longer than " + std::to_string(kMaxLine) +
                                      " bytes; this is not a text file of the expected kind");
                }
                carry.append(chunk);
                break;
            }
            if (carry.empty()) {
                emit(chunk.substr(0, nl));
            } else {
                carry.append(chunk.substr(0, nl));
                emit(carry);
                carry.clear();
            }
            chunk.remove_prefix(nl + 1);
        }
    }
    if (auto closed = file->close(); !closed) return closed.error();
    if (!carry.empty()) emit(carry);
    return {};
}

}  // namespace loxtyper::io
