#pragma once
// libzstd behind one owner per direction: the contexts are made once and
// reused for every page of a file, and every return value is checked.
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "loxtyper/base/result.hpp"

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

namespace loxtyper::parquet::zstd {

// Frees a context of either direction.
struct FreeContext {
    void operator()(ZSTD_CCtx_s* ctx) const;
    void operator()(ZSTD_DCtx_s* ctx) const;
};

class Compressor {
public:
    Compressor();

    // Appends one zstd frame (default level, content size recorded) holding `in`.
    Status compress(std::span<const unsigned char> in, std::string& out);

private:
    std::unique_ptr<ZSTD_CCtx_s, FreeContext> ctx_;
};

// A reusable output buffer that grows without zero-filling.
class Buffer {
public:
    unsigned char* reserve(std::size_t n) {
        if (n > capacity_) {
            data_ = std::make_unique_for_overwrite<unsigned char[]>(n);
            capacity_ = n;
        }
        return data_.get();
    }

private:
    std::unique_ptr<unsigned char[]> data_;
    std::size_t capacity_ = 0;
};

class Decompressor {
public:
    Decompressor();

    // Decompresses `in` (one or more frames) into `out`, which must come to
    // exactly `expected` bytes; any other size is an error, found from the
    // frame headers before anything is allocated when they record it.
    Result<std::span<const unsigned char>> decompress(std::span<const unsigned char> in, std::size_t expected,
                                                      Buffer& out);

private:
    std::unique_ptr<ZSTD_DCtx_s, FreeContext> ctx_;
};

}  // namespace loxtyper::parquet::zstd
