#pragma once
// The tool's one owner of zlib: streaming reads of plain or gzip files, and
// inflating gzip bytes held in memory (the carried guide).
#include <zlib.h>

#include <filesystem>
#include <span>
#include <string>

#include "loxtyper/base/result.hpp"

namespace loxtyper::io {

// An open zlib stream. gzread passes plain files through unchanged, so one
// reader serves both forms; every failure (a stream that ends before its gzip
// trailer included) becomes an error naming the file.
class GzReader {
public:
    static Result<GzReader> open(const std::filesystem::path& path);

    GzReader(GzReader&& other) noexcept;
    GzReader& operator=(GzReader&&) = delete;
    GzReader(const GzReader&) = delete;
    GzReader& operator=(const GzReader&) = delete;
    ~GzReader();

    // Bytes read into `buf`; 0 only at the proper end of the data.
    Result<std::size_t> read(char* buf, unsigned len);
    Status close();

private:
    GzReader(gzFile f, std::string path) : f_(f), path_(std::move(path)) {}
    std::string describe() const;

    gzFile f_ = nullptr;
    std::string path_;
};

// The whole content of a gzip stream (concatenated members included).
// Errors say what zlib found wrong.
Result<std::string> gunzip(std::span<const unsigned char> bytes);

}  // namespace loxtyper::io
