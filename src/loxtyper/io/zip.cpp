/*
 * Reads one member of a zip archive as a byte stream through libzip. open() finds the member by
 * name and returns a reader that owns both the archive and the member handle. read() then delivers
 * the bytes until close() or the destructor releases the two, the member before its archive.
 * Failures come back as Result or Status errors that carry the archive or member name.
 */
#include "loxtyper/io/zip.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace loxtyper::io {
namespace {

std::string zip_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The text is copied into a string before zip_error_fini, which may free the storage it points
    // to.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// The index of `member`, exact name first; -1 when absent or ambiguous.
zip_int64_t locate(zip_t* archive, std::string_view member, std::string& why) {
    const std::string name(member);
    if (const zip_int64_t i = zip_name_locate(archive, name.c_str(), 0); i >= 0) return i;
    // zip_name_locate with ZIP_FL_NODIR returns the first match only: count
    // them, so that two folders each holding the name are not a silent pick.
    const zip_int64_t n = zip_get_num_entries(archive, 0);
    zip_int64_t found = -1;
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* entry = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        if (entry == nullptr) continue;
        const std::string_view e(entry);
        // Accepts the name only as a whole last path component. For member "hla.dat" (7
        // characters), "db/hla.dat" (10) has '/' at index 2 and matches, while "myhla.dat" (9) has
        // 'y' at index 1 and does not. The size test comes first so that the index cannot wrap
        // below zero.
        if (e.size() > member.size() && e.ends_with(member) && e[e.size() - member.size() - 1] == '/') {
            if (found >= 0) {
                why = fmt::format("it holds more than one {} member", member);
                return -1;
            }
            found = i;
        }
    }
    if (found < 0) why = fmt::format("it has no {} member", member);
    return found;
}

}  // namespace

// Judges by the first four bytes, not by the file extension. The second signature is the end
// record, which comes first in an archive without entries. A file that cannot be opened or is
// shorter than four bytes gives false.
bool looks_like_zip(const std::filesystem::path& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) return false;
    unsigned char head[4] = {};
    if (std::fread(head, 1, sizeof head, f.get()) != sizeof head) return false;
    return head[0] == 'P' && head[1] == 'K' && ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6));
}

Result<ZipMemberReader> ZipMemberReader::open(const std::filesystem::path& archive, std::string_view member) {
    int code = 0;
    // ZIP_CHECKCONS: a damaged central directory is an error here rather
    // than a surprise later.
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (za == nullptr) {
        return make_error(fmt::format("Could not open zip archive {}: {}", archive.string(), zip_error_text(code)));
    }
    std::string why;
    const zip_int64_t index = locate(za, member, why);
    if (index < 0) {
        // The archive is not yet owned by a reader here, so each error return has to release it
        // itself.
        zip_discard(za);
        return make_error(fmt::format("Could not read zip archive {}: {}", archive.string(), why));
    }
    const char* name = zip_get_name(za, static_cast<zip_uint64_t>(index), 0);
    std::string what = fmt::format("member {} of {}", name ? name : std::string(member), archive.string());
    zip_file_t* zf = zip_fopen_index(za, static_cast<zip_uint64_t>(index), 0);
    if (zf == nullptr) {
        // Copied before the discard, because the message belongs to the archive.
        std::string text = zip_strerror(za);
        zip_discard(za);
        return make_error(fmt::format("Could not open {}: {}", what, text));
    }
    return ZipMemberReader(za, zf, std::move(what));
}

// Nulling the source handles leaves a single owner, so the moved-from destructor releases nothing.
ZipMemberReader::ZipMemberReader(ZipMemberReader&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)),
      file_(std::exchange(other.file_, nullptr)),
      what_(std::move(other.what_)) {}

ZipMemberReader::~ZipMemberReader() {
    if (file_ != nullptr) zip_fclose(file_);
    if (archive_ != nullptr) zip_discard(archive_);
}

// Returns 0 at the end of the member; a closed or moved-from reader gives an error instead, so it
// cannot be mistaken for the end.
Result<std::size_t> ZipMemberReader::read(char* buf, unsigned len) {
    if (file_ == nullptr) return make_error(fmt::format("{} is closed", what_));
    const zip_int64_t n = zip_fread(file_, buf, len);
    if (n < 0) return make_error(fmt::format("Could not read {}: {}", what_, zip_file_strerror(file_)));
    return static_cast<std::size_t>(n);
}

Status ZipMemberReader::close() {
    // The handles are cleared as they are released, so a second close() succeeds without effect
    // and the destructor finds nothing to do. The archive is discarded even when closing the
    // member failed, and the member's error is reported afterwards.
    const int rc = file_ != nullptr ? zip_fclose(std::exchange(file_, nullptr)) : 0;
    if (archive_ != nullptr) zip_discard(std::exchange(archive_, nullptr));
    if (rc != 0) return make_error(fmt::format("Could not close {}: {}", what_, zip_error_text(rc)));
    return {};
}

}  // namespace loxtyper::io
