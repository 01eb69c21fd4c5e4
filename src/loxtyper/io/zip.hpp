#pragma once
// The tool's one owner of libzip: one member of a zip archive read as a
// stream (hla.dat as IPD-IMGT/HLA ships it, inside hla.dat.zip).
#include <zip.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "loxtyper/base/result.hpp"

namespace loxtyper::io {

// True when the file begins with a zip signature (a local file header, or
// the end record of an empty archive). False for anything else, including a
// file that cannot be read: opening it then reports why.
bool looks_like_zip(const std::filesystem::path& path);

// An open member of an open archive; both are closed on destruction.
class ZipMemberReader {
public:
    // The member named `member`; failing that, the only member whose name
    // without its folders is `member` (an archive that keeps it in a folder).
    // Errors name the archive: not a zip archive, damaged, no such member.
    static Result<ZipMemberReader> open(const std::filesystem::path& archive, std::string_view member);

    ZipMemberReader(ZipMemberReader&& other) noexcept;
    ZipMemberReader& operator=(ZipMemberReader&&) = delete;
    ZipMemberReader(const ZipMemberReader&) = delete;
    ZipMemberReader& operator=(const ZipMemberReader&) = delete;
    ~ZipMemberReader();

    // Bytes read into `buf`; 0 only at the proper end of the member, whose
    // checksum libzip has then verified.
    Result<std::size_t> read(char* buf, unsigned len);
    Status close();

private:
    ZipMemberReader(zip_t* archive, zip_file_t* file, std::string what)
        : archive_(archive), file_(file), what_(std::move(what)) {}

    zip_t* archive_ = nullptr;
    zip_file_t* file_ = nullptr;
    std::string what_;  // "member M of A", for messages
};

}  // namespace loxtyper::io
