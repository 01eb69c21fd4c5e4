#pragma once
// A private temporary directory that is removed with everything in it when
// its owner goes out of scope, whatever happened in between.
#include <filesystem>
#include <string_view>

#include "loxtyper/base/result.hpp"

namespace loxtyper {

class TempDir {
public:
    // A fresh directory (mode 0700) under the system temporary directory,
    // named "{prefix}XXXXXX".
    static Result<TempDir> create(std::string_view prefix);

    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }

private:
    explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
    void remove() noexcept;
    std::filesystem::path path_;
};

}  // namespace loxtyper
