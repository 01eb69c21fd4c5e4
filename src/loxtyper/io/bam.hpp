#pragma once
// The tool's one door to htslib for BAM files: an indexed reader with region
// queries, and a small writer (sorted input) with index building.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loxtyper/base/result.hpp"

struct htsFile;
struct sam_hdr_t;
struct hts_idx_t;
struct hts_itr_t;
struct bam1_t;

namespace loxtyper::io {

// One CIGAR operation with htslib's operation code (0..8 = "MIDNSHP=X").
struct CigarOp {
    std::uint32_t op = 0;
    std::uint32_t len = 0;

    bool operator==(const CigarOp&) const = default;
};

struct BamRecord {
    std::string name;  // query name as stored (not checked for UTF-8)
    std::uint16_t flag = 0;
    std::int32_t tid = -1;
    std::int64_t pos = -1;  // 0-based leftmost reference position
    std::uint8_t mapq = 0;
    std::vector<CigarOp> cigar;
};

// pos + the summed lengths of the reference-consuming operations (M, D, N, =,
// X). Errors: "Unexpected cigar operation" (a code of 9 or more) and
// "invalid position, must be positive".
Result<std::int64_t> reference_end(const BamRecord& record);

struct BamContig {
    std::string name;
    std::int64_t length = 0;
};

class BamReader;

// The records of one region query, in file order. Borrows the reader, which
// must outlive it.
class BamQuery {
public:
    ~BamQuery();
    BamQuery(BamQuery&& other) noexcept;
    BamQuery& operator=(BamQuery&& other) noexcept;
    BamQuery(const BamQuery&) = delete;
    BamQuery& operator=(const BamQuery&) = delete;

    // Fills `out` with the next record; false at the end of the region. Error
    // naming the file when a record cannot be read (truncated or corrupt data).
    Result<bool> next(BamRecord& out);
    // The bases of the record last returned by next, one letter per base
    // ("=ACMGRSVTWYHKDBN"). Decoded on demand, so records that are only
    // counted cost no copy of their sequence.
    std::string sequence() const;

private:
    friend class BamReader;
    BamQuery(const BamReader* reader, hts_itr_t* itr, bam1_t* rec) : reader_(reader), itr_(itr), rec_(rec) {}
    const BamReader* reader_ = nullptr;
    hts_itr_t* itr_ = nullptr;
    bam1_t* rec_ = nullptr;
};

// A coordinate-sorted BAM file with its index (.bai or .csi next to it).
class BamReader {
public:
    // Errors name the file: missing or unreadable, not BAM, empty or truncated
    // (no end-of-file marker or an unreadable header), no index.
    static Result<BamReader> open(const std::filesystem::path& path);

    ~BamReader();
    BamReader(BamReader&& other) noexcept;
    BamReader& operator=(BamReader&& other) noexcept;
    BamReader(const BamReader&) = delete;
    BamReader& operator=(const BamReader&) = delete;

    const std::vector<BamContig>& contigs() const { return contigs_; }
    // Index of the contig in the header, if present.
    std::optional<std::int32_t> contig_id(std::string_view name) const;

    // Records overlapping [start, end) of the contig (0-based). Error when the
    // header has no such contig or the index cannot serve the query.
    Result<BamQuery> query(std::string_view contig, std::int64_t start, std::int64_t end) const;

private:
    friend class BamQuery;
    BamReader() = default;
    void release();
    std::filesystem::path path_;
    htsFile* file_ = nullptr;
    sam_hdr_t* header_ = nullptr;
    hts_idx_t* index_ = nullptr;
    std::vector<BamContig> contigs_;
};

// Writes a BAM file whose records the caller passes in coordinate order (the
// header says "SO:coordinate"); index it with index_bam after close.
class BamWriter {
public:
    static Result<BamWriter> create(const std::filesystem::path& path, const std::vector<BamContig>& contigs);

    ~BamWriter();
    BamWriter(BamWriter&& other) noexcept;
    BamWriter& operator=(BamWriter&& other) noexcept;
    BamWriter(const BamWriter&) = delete;
    BamWriter& operator=(const BamWriter&) = delete;

    // `seq` must hold one base per query-consuming CIGAR length; no base
    // qualities are stored.
    Status write(const BamRecord& record, std::string_view seq);
    // Flushes and closes; error naming the file when the data cannot be written.
    Status close();

private:
    BamWriter() = default;
    std::filesystem::path path_;
    htsFile* file_ = nullptr;
    sam_hdr_t* header_ = nullptr;
    bam1_t* rec_ = nullptr;
};

// Builds the .bai index next to a coordinate-sorted BAM file.
Status index_bam(const std::filesystem::path& path);

}  // namespace loxtyper::io
