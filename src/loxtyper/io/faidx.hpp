#pragma once
// The tool's one door to htslib's indexed FASTA (faidx): plain or
// bgzip-compressed FASTA files read by name and range through their .fai
// index, which is built beside the file when it is missing or does not
// describe the file as it is now.
#include <htslib/faidx.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "loxtyper/base/result.hpp"

namespace loxtyper::io {

struct FastaIndexOptions {
    // Where the index goes when the FASTA's own directory cannot take it
    // (read-only); empty: nowhere else, the open fails.
    std::filesystem::path fallback_dir;
};

class IndexedFasta {
public:
    // Opens `path` with its index "{path}.fai" (and ".gzi" for bgzip input).
    // An existing index is used only when it is not older than the file and
    // its sequences sit where it says; otherwise it is built again (a
    // warning says why and where). Errors name the file: missing, empty, not
    // FASTA, compressed with plain gzip (htslib can only index bgzip), two
    // sequences under one name (the first word of the header), or an index
    // that cannot be built or read.
    static Result<IndexedFasta> open(const std::filesystem::path& path, const FastaIndexOptions& options = {});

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
    // The index file in use.
    const std::filesystem::path& index_path() const { return index_path_; }

private:
    IndexedFasta(faidx_t* fai, std::filesystem::path path, std::filesystem::path index_path)
        : fai_(fai), path_(std::move(path)), index_path_(std::move(index_path)) {}
    faidx_t* fai_ = nullptr;
    std::filesystem::path path_;
    std::filesystem::path index_path_;
};

}  // namespace loxtyper::io
