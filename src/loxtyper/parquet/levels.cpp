/*
 * Turns arrays of small level numbers into a stream of runs and back. Each run opens with a varint
 * header whose lowest bit tells its kind: 1 for bit-packed groups of eight, 0 for one value
 * repeated. The encoder walks its input once and holds short stretches back as a pending range,
 * which must be written out before a repeated run so that the output keeps the input's order. The
 * decoder reads run by run until it has the count it was asked for. The bit width is not in the
 * stream, so both sides must be given the same one.
 */
#include "loxtyper/parquet/levels.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace loxtyper::parquet::levels {

namespace {

void put_varint(std::uint64_t v, std::string& out) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

// Packs values[0..n) LSB first, padded with zeros to whole groups of eight.
void put_bit_packed(const std::uint8_t* values, std::size_t n, int bit_width, std::string& out) {
    const std::size_t groups = (n + 7) / 8;
    // The header counts groups, not values, so the reader cannot tell padding from levels and
    // needs the true count from elsewhere.
    put_varint((groups << 1) | 1, out);
    const std::size_t start = out.size();
    // Eight values of w bits fill exactly w bytes. The zero fill matters because the loop only ORs
    // bits in. Values 1, 2, 3 at width 2 give header 0x03, then bytes 0x39 and 0x00.
    out.resize(start + groups * static_cast<std::size_t>(bit_width), '\0');
    auto* dst = reinterpret_cast<unsigned char*>(out.data() + start);
    std::size_t bit = 0;
    for (std::size_t i = 0; i < n; ++i, bit += static_cast<std::size_t>(bit_width)) {
        const unsigned v = values[i];
        dst[bit >> 3] |= static_cast<unsigned char>(v << (bit & 7));
        // A value may straddle two bytes: at width 3 the third one starts at bit 6, leaving two
        // bits here and one for the next byte.
        if ((bit & 7) + static_cast<std::size_t>(bit_width) > 8)
            dst[(bit >> 3) + 1] |= static_cast<unsigned char>(v >> (8 - (bit & 7)));
    }
}

}  // namespace

// The smallest w with 2^w above max_level: 0 gives 0, 1 gives 1, 2 and 3 give 2.
int bit_width(int max_level) {
    int w = 0;
    while ((1 << w) <= max_level) ++w;
    return w;
}

void encode(std::span<const std::uint8_t> values, int bit_width, std::string& out) {
    const std::size_t n = values.size();
    std::size_t i = 0;
    std::size_t bp_start = 0;
    std::size_t bp_count = 0;
    auto flush = [&] {
        if (bp_count == 0) return;
        put_bit_packed(values.data() + bp_start, bp_count, bit_width, out);
        bp_count = 0;
    };
    while (i < n) {
        std::size_t run = 1;
        while (i + run < n && values[i + run] == values[i]) ++run;
        if (run >= 8) {
            // Pending values come earlier in the input, so they must go out before this run.
            flush();
            put_varint(static_cast<std::uint64_t>(run) << 1, out);
            out.push_back(static_cast<char>(values[i]));  // bit widths up to 8: one byte
            i += run;
        } else {
            // Eight values at a time, so that only the last group is ever padded.
            if (bp_count == 0) bp_start = i;
            // This may take the head of a longer run: after 3 zeros and 20 ones, the group holds 3
            // zeros and 5 ones, and the other 15 ones become an RLE run.
            const std::size_t take = std::min<std::size_t>(8, n - i);
            bp_count += take;
            i += take;
        }
    }
    flush();
}

Status decode(std::span<const unsigned char> in, int bit_width, int max_level, std::size_t count, std::uint8_t* out) {
    // With a single possible level nothing is stored, so the input is not read at all.
    if (bit_width == 0) {
        std::memset(out, 0, count);
        return {};
    }
    if (bit_width > 8) return Error{fmt::format("level bit width {} is not supported", bit_width)};
    const std::size_t size = in.size();
    const unsigned mask = (1u << bit_width) - 1;
    std::size_t pos = 0;
    std::size_t n = 0;
    while (n < count) {
        // Run header: an unsigned varint of at most 32 bits.
        std::uint64_t header = 0;
        int shift = 0;
        for (;;) {
            if (pos >= size) return Error{fmt::format("levels end after {} of {} values", n, count)};
            const unsigned char b = in[pos++];
            header |= static_cast<std::uint64_t>(b & 0x7f) << shift;
            if ((b & 0x80) == 0) break;
            shift += 7;
            // A fifth byte must be the last. Five bytes carry at most 35 bits, which the 64-bit
            // header holds.
            if (shift > 28) return Error{"level run header longer than 5 bytes"};
        }
        if (header & 1) {
            const std::uint64_t run_values = (header >> 1) * 8;
            const std::uint64_t run_bytes = (header >> 1) * static_cast<std::uint64_t>(bit_width);
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(run_values, count - n));
            // Only the bytes of the levels still wanted are required, so a final group whose
            // padding was cut off is accepted.
            const std::size_t need = (take * static_cast<std::size_t>(bit_width) + 7) / 8;
            if (need > size - pos)
                return Error{fmt::format("bit-packed level run needs {} bytes, {} left", need, size - pos)};
            const unsigned char* src = in.data() + pos;
            std::size_t bit = 0;
            for (std::size_t i = 0; i < take; ++i, bit += static_cast<std::size_t>(bit_width)) {
                const std::size_t byte = bit >> 3;
                unsigned v = src[byte];
                // A level of up to 8 bits touches at most two bytes. When the second lies beyond
                // need, the level ends within the first.
                if (byte + 1 < need) v |= static_cast<unsigned>(src[byte + 1]) << 8;
                const unsigned level = (v >> (bit & 7)) & mask;
                if (level > static_cast<unsigned>(max_level))
                    return Error{fmt::format("level {} above the maximum {}", level, max_level)};
                out[n + i] = static_cast<std::uint8_t>(level);
            }
            n += take;
            // Steps over the whole run including its padding, but not past the end of the input.
            pos += static_cast<std::size_t>(std::min<std::uint64_t>(run_bytes, size - pos));
        } else {
            const std::uint64_t run = header >> 1;
            if (pos >= size) return Error{"level RLE run lacks its value"};
            const unsigned level = in[pos++];  // bit widths up to 8: one byte
            if (level > static_cast<unsigned>(max_level))
                return Error{fmt::format("level {} above the maximum {}", level, max_level)};
            // A run longer than the levels still wanted is clipped, so out is never overrun. A run
            // of length zero adds nothing but still uses up input, so the loop ends.
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(run, count - n));
            std::memset(out + n, static_cast<int>(level), take);
            n += take;
        }
    }
    return {};
}

}  // namespace loxtyper::parquet::levels
