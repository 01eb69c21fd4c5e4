/*
 * Compresses and decompresses zstd data through contexts that live as long as their owner.
 * Compression appends to the caller's string. Decompression first sums the sizes in the frame
 * headers and checks them against the expected size, and only then reserves buffer space and
 * decodes.
 */
#include "loxtyper/parquet/zstd_codec.hpp"

#include <fmt/format.h>
#include <zstd.h>

#include <new>

namespace loxtyper::parquet::zstd {

namespace {
// Exactly 1 GiB still passes, since the test is a strict greater-than.
constexpr std::size_t kMaxUnrecordedSize = std::size_t{1} << 30;

// The summed content sizes the frame headers record, walking frame by frame.
unsigned long long recorded_size(std::span<const unsigned char> in) {
    unsigned long long total = 0;
    while (!in.empty()) {
        const unsigned long long size = ZSTD_getFrameContentSize(in.data(), in.size());
        // One frame without a size makes the whole sum unknown, so later frames are not examined.
        if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return size;
        const std::size_t frame = ZSTD_findFrameCompressedSize(in.data(), in.size());
        // A zero length would loop forever, and one past the end would make subspan undefined.
        if (ZSTD_isError(frame) || frame == 0 || frame > in.size()) return ZSTD_CONTENTSIZE_ERROR;
        total += size;
        in = in.subspan(frame);
    }
    return total;
}
}  // namespace

void FreeContext::operator()(ZSTD_CCtx_s* ctx) const { ZSTD_freeCCtx(ctx); }
void FreeContext::operator()(ZSTD_DCtx_s* ctx) const { ZSTD_freeDCtx(ctx); }

Compressor::Compressor() : ctx_(ZSTD_createCCtx()) {
    if (!ctx_) throw std::bad_alloc();
}

Status Compressor::compress(std::span<const unsigned char> in, std::string& out) {
    const std::size_t bound = ZSTD_compressBound(in.size());
    const std::size_t start = out.size();
    // Makes room for the worst case behind the bytes already in the string; the unused tail is cut
    // off below.
    out.resize(start + bound);
    const std::size_t n =
        ZSTD_compressCCtx(ctx_.get(), out.data() + start, bound, in.data(), in.size(), ZSTD_CLEVEL_DEFAULT);
    if (ZSTD_isError(n)) {
        out.resize(start);
        return Error{fmt::format("zstd compression failed: {}", ZSTD_getErrorName(n))};
    }
    out.resize(start + n);
    return {};
}

Decompressor::Decompressor() : ctx_(ZSTD_createDCtx()) {
    if (!ctx_) throw std::bad_alloc();
}

Result<std::span<const unsigned char>> Decompressor::decompress(std::span<const unsigned char> in, std::size_t expected,
                                                                Buffer& out) {
    const unsigned long long recorded = recorded_size(in);
    if (recorded == ZSTD_CONTENTSIZE_ERROR) return Error{"zstd data is damaged (unreadable frame header)"};
    if (recorded != ZSTD_CONTENTSIZE_UNKNOWN && recorded != expected)
        return Error{fmt::format("zstd data holds {} bytes, the page header says {}", recorded, expected)};
    // Unrecorded sizes are trusted only up to a bound that no page of a sane
    // file reaches, so that damaged headers cannot demand any amount of memory.
    if (recorded == ZSTD_CONTENTSIZE_UNKNOWN && expected > kMaxUnrecordedSize)
        return Error{fmt::format("zstd data without recorded size claims {} bytes", expected)};
    // Growing replaces the block without copying, so spans returned earlier from this buffer then
    // dangle.
    unsigned char* dst = out.reserve(expected);
    // Empty input sums to 0 and gets here only when 0 bytes are expected; the pointer may be null.
    if (expected == 0 && in.empty()) return std::span<const unsigned char>(dst, 0);
    const std::size_t n = ZSTD_decompressDCtx(ctx_.get(), dst, expected, in.data(), in.size());
    if (ZSTD_isError(n)) return Error{fmt::format("zstd decompression failed: {}", ZSTD_getErrorName(n))};
    // Catches short output from frames without a recorded size, such as 80 bytes where 100 are
    // expected; longer output already fails in the decoder.
    if (n != expected) return Error{fmt::format("zstd data holds {} bytes, the page header says {}", n, expected)};
    return std::span<const unsigned char>(dst, n);
}

}  // namespace loxtyper::parquet::zstd
