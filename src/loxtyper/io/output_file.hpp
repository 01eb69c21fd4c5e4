#pragma once
// The one way the program writes a file: buffered, into a temporary file
// beside the final name, and renamed into place only when it is complete. A
// reader never sees a half-written file under the final name, and a failed or
// abandoned write leaves the old file (if any) as it was. An interrupt or
// termination request that ends the process removes the temporary files
// first (unless the process handles that signal itself).
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "loxtyper/base/result.hpp"

namespace loxtyper::io {

class OutputFile {
public:
    // A new empty temporary file in the directory of `final_path`, created
    // with permissions 0666 as limited by the umask. Errors name the file.
    static Result<OutputFile> create(const std::filesystem::path& final_path);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the temporary file unless it was committed.
    ~OutputFile();

    // Appends `bytes`. A write error is reported here or by close/commit.
    Status write(std::string_view bytes);
    // Writes out the buffer and closes the temporary file, reporting any
    // failure; the file is not yet under its final name. Idempotent.
    Status close();
    // close(), then renames the temporary file to the final name.
    Status commit();
    // Drops the buffer and removes the temporary file (idempotent).
    void discard() noexcept;

    // Whether a write, close or rename of this file has failed.
    bool failed() const { return !error_.empty(); }
    const std::filesystem::path& path() const { return final_path_; }
    const std::filesystem::path& temp_path() const { return temp_path_; }

private:
    OutputFile(int fd, std::filesystem::path temp_path, std::filesystem::path final_path);
    Status flush();
    Status fail(std::string_view what, int err);

    int fd_ = -1;
    std::string buffer_;
    std::string error_;  // the first failure; later calls repeat it
    std::filesystem::path temp_path_;
    std::filesystem::path final_path_;
    int live_slot_ = -1;  // where the signal-time cleanup finds the temporary file
};

// Closes every file and, only when all of them were written, renames them
// into place one after another: a set of files that belong together (the
// report, the reference tables) is never replaced by a partial new set.
// On failure the uncommitted files are discarded.
Status commit_all(std::span<OutputFile> files);

// Writes all of `bytes` to `path` through an OutputFile.
Status write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace loxtyper::io
