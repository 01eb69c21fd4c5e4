/*
 * Writes a list of sequences as one block of bytes and reads such a block back as views into it.
 * Writer and reader share nothing but the layout, so a change to one must be matched in the other.
 * The reader checks the count and each end offset before it forms a view from them.
 */
#include "loxtyper/reference/sequence_pack.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

namespace loxtyper::reference {
namespace {

constexpr std::size_t kWord = sizeof(std::uint64_t);

// Low byte first, whatever the machine's own byte order: 258 goes out as 2, 1, then six zero
// bytes.
void put_u64(std::string& out, std::uint64_t v) {
    for (std::size_t i = 0; i < kWord; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xffU));
}

std::uint64_t get_u64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < kWord; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

Error damaged(std::string_view what) { return make_error(fmt::format("Packed sequences: {}", what)); }

}  // namespace

std::string pack_sequences(std::span<const std::string> sequences) {
    std::size_t bases = 0;
    for (const std::string& s : sequences) bases += s.size();
    std::string out;
    out.reserve(kSequencePackMagic.size() + kWord * (1 + sequences.size()) + bases);
    out.append(kSequencePackMagic);
    put_u64(out, sequences.size());
    std::uint64_t end = 0;
    // Running totals: "ACG" and "T" give the ends 3 and 4, and an empty sequence repeats the end
    // before it.
    for (const std::string& s : sequences) {
        end += s.size();
        put_u64(out, end);
    }
    for (const std::string& s : sequences) out.append(s);
    return out;
}

Result<std::vector<std::string_view>> unpack_sequences(std::span<const unsigned char> bytes) {
    const std::size_t head = kSequencePackMagic.size() + kWord;
    if (bytes.size() < head || std::memcmp(bytes.data(), kSequencePackMagic.data(), kSequencePackMagic.size()) != 0) {
        return damaged("no header");
    }
    const std::uint64_t n = get_u64(bytes.data() + kSequencePackMagic.size());
    // Dividing the bytes left avoids n * kWord, which could overflow for a huge n; past this check
    // neither that product nor the subtraction for `room` can wrap.
    if (n > (bytes.size() - head) / kWord)
        return damaged(fmt::format("{} sequences do not fit in {} bytes", n, bytes.size()));
    const unsigned char* ends = bytes.data() + head;
    const char* bases = reinterpret_cast<const char*>(ends + n * kWord);
    const std::uint64_t room = bytes.size() - head - n * kWord;
    std::vector<std::string_view> out;
    out.reserve(n);
    std::uint64_t start = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t end = get_u64(ends + i * kWord);
        if (end < start || end > room) {
            return damaged(fmt::format("sequence {} ends at {}, outside {}..{}", i, end, start, room));
        }
        out.emplace_back(bases + start, end - start);
        start = end;
    }
    if (start != room) return damaged(fmt::format("{} bytes after the last sequence", room - start));
    return out;
}

}  // namespace loxtyper::reference
