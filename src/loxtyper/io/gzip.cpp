/*
 * Reads gzip data in two ways on top of zlib. GzReader wraps a gzFile for reading a file piece by
 * piece, and gunzip inflates a buffer in memory with a raw z_stream. Both turn zlib's codes into
 * error results, and both release their zlib state in destructors, so early returns need no
 * clean-up.
 */
#include "loxtyper/io/gzip.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace loxtyper::io {
namespace {

// An inflate stream, ended whatever happens.
class Inflater {
public:
    Inflater() = default;
    // zlib's inner state points back to its z_stream, so a copy would be unusable and would end
    // the same state twice.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater() {
        if (ready_) inflateEnd(&zs_);
    }

    Status init() {
        // 16 + MAX_WBITS: expect a gzip header and trailer.
        const int rc = inflateInit2(&zs_, 16 + MAX_WBITS);
        if (rc != Z_OK) return make_error(fmt::format("zlib could not start inflating (code {})", rc));
        ready_ = true;
        return {};
    }

    z_stream& stream() { return zs_; }

private:
    z_stream zs_{};
    bool ready_ = false;
};

}  // namespace

Result<GzReader> GzReader::open(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return make_error(fmt::format("Could not open {}: {}", path.string(), std::strerror(errno)));
    }
    // Opening a directory for reading can succeed and fail only at the first read, so it is
    // refused here with a clear message.
    if (S_ISDIR(st.st_mode)) return make_error(fmt::format("Could not read {}: it is a directory", path.string()));
    // gzopen can fail for lack of memory without setting errno; clearing it first keeps an old
    // value from being reported as the reason.
    errno = 0;
    gzFile f = ::gzopen(path.c_str(), "rb");
    if (f == nullptr) {
        const char* why = errno != 0 ? std::strerror(errno) : "out of memory";
        return make_error(fmt::format("Could not open {}: {}", path.string(), why));
    }
    // A larger zlib buffer means fewer read calls on big inputs.
    if (::gzbuffer(f, 1u << 17) != 0) {
        ::gzclose_r(f);
        return make_error(fmt::format("Could not set the read buffer of {}", path.string()));
    }
    return GzReader(f, path.string());
}

GzReader::GzReader(GzReader&& other) noexcept : f_(std::exchange(other.f_, nullptr)), path_(std::move(other.path_)) {}

GzReader::~GzReader() {
    if (f_ != nullptr) ::gzclose_r(f_);
}

// `len` must be above zero, or the 0 returned would look like the end. A truncated stream may
// first deliver the bytes it still holds; the error then comes with the call that returns none.
Result<std::size_t> GzReader::read(char* buf, unsigned len) {
    const int n = ::gzread(f_, buf, len);
    if (n < 0) return make_error(describe());
    if (n == 0) {
        // zlib reports a truncated stream as a short read with the error
        // recorded, not as -1: look before calling it the end.
        int err = Z_OK;
        ::gzerror(f_, &err);
        if (err != Z_OK) return make_error(describe());
    }
    return static_cast<std::size_t>(n);
}

Status GzReader::close() {
    // The pointer is cleared before the result is known, since gzclose_r frees the stream even
    // when it reports an error and the destructor must not close it again.
    const int rc = ::gzclose_r(std::exchange(f_, nullptr));
    if (rc != Z_OK) return make_error(fmt::format("Could not close {} (zlib error {})", path_, rc));
    return {};
}

std::string GzReader::describe() const {
    int err = Z_OK;
    const char* msg = ::gzerror(f_, &err);
    // For Z_ERRNO the reason is in errno, so this must run before another call can change it.
    std::string text = err == Z_ERRNO ? std::string(std::strerror(errno)) : std::string(msg ? msg : "");
    if (err == Z_BUF_ERROR) text = "unexpected end of file (truncated gzip stream)";
    return fmt::format("Could not read {}: {}", path_, text);
}

Result<std::string> gunzip(std::span<const unsigned char> bytes) {
    if (bytes.empty()) return make_error("gzip data is empty");
    // All input is handed over at once, and zlib counts it in a uInt.
    if (bytes.size() > std::numeric_limits<uInt>::max()) return make_error("gzip data is too large");
    Inflater inflater;
    if (auto st = inflater.init(); !st) return st.error();
    z_stream& zs = inflater.stream();
    zs.next_in = const_cast<Bytef*>(bytes.data());
    zs.avail_in = static_cast<uInt>(bytes.size());

    std::string out;
    char buf[64 * 1024];
    while (true) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        // Appended before the code is examined, because the call that reports the end can also
        // deliver the last bytes. Content of 100,000 bytes comes as 65,536 and then 34,464.
        out.append(buf, sizeof buf - zs.avail_out);
        if (rc == Z_STREAM_END) {
            if (zs.avail_in == 0) break;
            // Another gzip member follows.
            if (inflateReset(&zs) != Z_OK) return make_error("zlib could not reset between gzip members");
            // The reset keeps the input position, so the next round starts at the following
            // member's header; trailing bytes that are not gzip end as corrupt data.
            continue;
        }
        // Z_BUF_ERROR means no progress was possible; with no input left, the stream stopped
        // before its trailer.
        if (rc == Z_BUF_ERROR && zs.avail_in == 0) return make_error("gzip data is truncated");
        if (rc != Z_OK) {
            return make_error(fmt::format("gzip data is corrupt: {}", zs.msg ? zs.msg : "unknown zlib error"));
        }
    }
    return out;
}

}  // namespace loxtyper::io
