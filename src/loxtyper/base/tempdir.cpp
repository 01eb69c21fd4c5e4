/*
 * Makes a uniquely named directory and ties its life to one owning object, with an empty path
 * marking an owner that has nothing left to delete.
 */
#include "loxtyper/base/tempdir.hpp"

#include <stdlib.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace loxtyper {

Result<TempDir> TempDir::create(std::string_view prefix) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string templ = (base / fmt::format("{}XXXXXX", prefix)).string();
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) {
        return make_error(fmt::format("Could not create a temporary directory {}: {}", templ, std::strerror(errno)));
    }
    return TempDir(std::filesystem::path(buf.data()));
}

// A moved-from path has no guaranteed value; clearing it keeps the old owner from deleting the
// directory.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() noexcept {
    if (path_.empty()) return;
    std::error_code ec;
    // The error_code overload doesn't throw for filesystem errors, which go unreported here.
    std::filesystem::remove_all(path_, ec);
    path_.clear();
}

}  // namespace loxtyper
