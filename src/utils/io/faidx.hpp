#pragma once
// The tool's one door to htslib's indexed FASTA (faidx): plain or
// bgzip-compressed FASTA files read by name and range through their .fai
// index, which is built beside the file when it is missing.
#include <htslib/faidx.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "utils/base/result.hpp"

namespace loxtyper::utils {

class IndexedFasta {
public:
    // Opens `path` with its index, building "{path}.fai" (and ".gzi" for
    // bgzip input) when missing. Errors name the file: missing, empty, not
    // FASTA, compressed with plain gzip (htslib can only index bgzip), or an
    // index that cannot be built or read.
    static Result<IndexedFasta> open(const std::filesystem::path& path);

    IndexedFasta(IndexedFasta&& other) noexcept;
    IndexedFasta& operator=(IndexedFasta&& other) noexcept;
    IndexedFasta(const IndexedFasta&) = delete;
    IndexedFasta& operator=(const IndexedFasta&) = delete;
    ~IndexedFasta();

    // Sequence names in file order.
    std::vector<std::string> names() const;
    bool contains(const std::string& name) const;
    // The sequence's length; -1 when it is not in the file.
    std::int64_t length(const std::string& name) const;
    // Bases start..stop, 0-based and both included; a stop past the end of
    // the sequence is clamped to it. Errors name the sequence and the file.
    Result<std::string> fetch(const std::string& name, std::int64_t start, std::int64_t stop) const;
    // The whole sequence.
    Result<std::string> fetch(const std::string& name) const;

    const std::filesystem::path& path() const { return path_; }

private:
    IndexedFasta(faidx_t* fai, std::filesystem::path path) : fai_(fai), path_(std::move(path)) {}
    faidx_t* fai_ = nullptr;
    std::filesystem::path path_;
};

}  // namespace loxtyper::utils
