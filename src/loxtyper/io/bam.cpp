/*
 * Reads indexed BAM files region by region and writes new ones, wrapping htslib's raw handles in
 * move-only owners. Opening a reader checks the file, header and index before any query can be
 * made; a query then pairs an iterator with one record buffer that it refills at each step.
 * Queries borrow the reader's file handle, so they depend on it staying open and in place. On the
 * writing side the header goes out first, then the records, then the close, and only after that
 * can the index be built. Failures come back as error results that name the file or the bad value.
 */
#include "loxtyper/io/bam.hpp"

#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/sam.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "loxtyper/base/log.hpp"
#include "loxtyper/io/htslib_log.hpp"

namespace loxtyper::io {
namespace {

std::string describe(const std::filesystem::path& path) { return path.string(); }

// The index htslib would pick for `bam`, in its order: ".csi" before ".bai",
// each appended to the name and then in place of its extension. Empty when
// there is none.
std::filesystem::path find_index(const std::filesystem::path& bam) {
    std::error_code ec;
    // For "x.bam" the candidates are tried as x.bam.csi, x.csi, x.bam.bai, x.bai. A candidate
    // whose status cannot be read counts as absent, because `ec` is not looked at.
    for (const char* ext : {".csi", ".bai"}) {
        std::filesystem::path replaced = bam;
        replaced.replace_extension(ext);
        for (const std::filesystem::path& candidate : {std::filesystem::path(bam.string() + ext), replaced}) {
            if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
        }
    }
    return {};
}

}  // namespace

// The end is exclusive: pos 100 with 5S10M2D3I20M gives 100 + 10 + 2 + 20 = 132, since clips and
// insertions take up no reference. An empty CIGAR returns pos itself.
Result<std::int64_t> reference_end(const BamRecord& record) {
    if (record.pos < 0) return make_error("invalid position, must be positive");
    std::int64_t end = record.pos;
    for (const auto& c : record.cigar) {
        // Must come before bam_cigar_type, whose lookup has meaning only for known operation
        // codes.
        if (c.op >= 9) return make_error("Unexpected cigar operation");
        // Bit 2 of the type marks operations that consume the reference; bit 1 marks those that
        // consume the query.
        if (bam_cigar_type(c.op) & 2) end += c.len;
    }
    return end;
}

// ---- query --------------------------------------------------------------------

BamQuery::~BamQuery() {
    // Both pointers are null in a query that was moved from, so nothing is freed twice.
    if (itr_) hts_itr_destroy(itr_);
    if (rec_) bam_destroy1(rec_);
}

BamQuery::BamQuery(BamQuery&& other) noexcept
    : reader_(std::exchange(other.reader_, nullptr)),
      itr_(std::exchange(other.itr_, nullptr)),
      rec_(std::exchange(other.rec_, nullptr)) {}

BamQuery& BamQuery::operator=(BamQuery&& other) noexcept {
    if (this != &other) {
        this->~BamQuery();
        reader_ = std::exchange(other.reader_, nullptr);
        itr_ = std::exchange(other.itr_, nullptr);
        rec_ = std::exchange(other.rec_, nullptr);
    }
    return *this;
}

// Each call overwrites rec_, the buffer that sequence() decodes from. `out` is left as it was at
// the end of the region and on an error, and its string and vector can be reused from one record
// to the next.
Result<bool> BamQuery::next(BamRecord& out) {
    const int r = sam_itr_next(reader_->file_, itr_, rec_);
    // htslib returns -1 for a normal end and lower values for a failure; treating both alike would
    // pass off a damaged file as a short region.
    if (r == -1) return false;
    if (r < -1) {
        return make_error("Cannot read a record of " + describe(reader_->path_) + ": the file is truncated or corrupt");
    }
    const bam1_core_t& core = rec_->core;
    out.name.assign(bam_get_qname(rec_));
    out.flag = core.flag;
    out.tid = core.tid;
    out.pos = core.pos;
    out.mapq = core.qual;
    out.cigar.resize(core.n_cigar);
    const std::uint32_t* cigar = bam_get_cigar(rec_);
    for (std::uint32_t i = 0; i < core.n_cigar; ++i) {
        // BAM packs an operation into 32 bits, length above and code in the low four: 10S is
        // stored as 10 * 16 + 4 = 164 and unpacked to op 4, len 10.
        out.cigar[i] = CigarOp{bam_cigar_op(cigar[i]), bam_cigar_oplen(cigar[i])};
    }
    return true;
}

// Call it only after next has returned true. Bases are stored as 4-bit codes, two to a byte, in
// the orientation of the alignment, so a reverse-strand read comes out as its reverse complement.
// A record stored without bases gives an empty string.
std::string BamQuery::sequence() const {
    const auto n = static_cast<std::size_t>(rec_->core.l_qseq);
    std::string seq(n, 'N');
    const std::uint8_t* packed = bam_get_seq(rec_);
    for (std::size_t i = 0; i < n; ++i) seq[i] = seq_nt16_str[bam_seqi(packed, i)];
    return seq;
}

// ---- reader -------------------------------------------------------------------

void BamReader::release() {
    if (index_) hts_idx_destroy(index_);
    if (header_) sam_hdr_destroy(header_);
    if (file_) hts_close(file_);
    // Nulling the handles makes a second release harmless and leaves the object ready for move
    // assignment to fill.
    index_ = nullptr;
    header_ = nullptr;
    file_ = nullptr;
}

BamReader::~BamReader() { release(); }

// Queries keep the address of the reader that made them, so a reader must not be moved while one
// of its queries is in use.
BamReader::BamReader(BamReader&& other) noexcept
    : path_(std::move(other.path_)),
      file_(std::exchange(other.file_, nullptr)),
      header_(std::exchange(other.header_, nullptr)),
      index_(std::exchange(other.index_, nullptr)),
      contigs_(std::move(other.contigs_)) {}

BamReader& BamReader::operator=(BamReader&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        file_ = std::exchange(other.file_, nullptr);
        header_ = std::exchange(other.header_, nullptr);
        index_ = std::exchange(other.index_, nullptr);
        contigs_ = std::move(other.contigs_);
    }
    return *this;
}

// The checks run from cheap to costly, and each early return lets the destructor of `reader`
// release whatever was opened so far.
Result<BamReader> BamReader::open(const std::filesystem::path& path) {
    sync_htslib_verbosity();
    const std::string name = describe(path);
    // With the error_code overload a missing path does not throw; it passes this test and is
    // reported by hts_open below.
    std::error_code ec;
    // A FIFO or a device would block or never end; a directory is no file.
    if (const auto st = std::filesystem::status(path, ec);
        std::filesystem::exists(st) && !std::filesystem::is_regular_file(st)) {
        return make_error(name + " is not a regular file");
    }
    BamReader reader;
    reader.path_ = path;
    reader.file_ = hts_open(name.c_str(), "r");
    if (!reader.file_) return make_error("Cannot open " + name);
    const htsFormat* format = hts_get_format(reader.file_);
    // hts_open also accepts SAM and CRAM, so the format is tested here. The test has to precede
    // the end-of-file check, which reads the BGZF member of the file handle's union.
    if (format->format != bam) {
        return make_error(name + " is not a BAM file" + (format->format == empty_format ? " (it is empty)" : ""));
    }
    // A BAM file always ends with an empty BGZF block; without it the file
    // was cut short and the reads past the cut would be silently missing.
    if (bgzf_check_EOF(reader.file_->fp.bgzf) == 0) {
        return make_error(name + " is truncated: it lacks the BGZF end-of-file marker");
    }
    reader.header_ = sam_hdr_read(reader.file_);
    if (!reader.header_) return make_error("Cannot read the BAM header of " + name + " (truncated or corrupt)");
    // Contigs are kept in header order, so a position in contigs_ is also the tid found in records
    // and returned by contig_id.
    const int n = sam_hdr_nref(reader.header_);
    reader.contigs_.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        reader.contigs_.push_back(BamContig{sam_hdr_tid2name(reader.header_, i), sam_hdr_tid2len(reader.header_, i)});
    }
    const std::filesystem::path index = find_index(path);
    // An index older than its BAM hides every read written after it: the
    // regions come back short and the calls are wrong without a word.
    if (!index.empty()) {
        std::error_code index_ec, bam_ec;
        const auto index_time = std::filesystem::last_write_time(index, index_ec);
        const auto bam_time = std::filesystem::last_write_time(path, bam_ec);
        // Times are compared only when both could be read, and an index exactly as old as the BAM
        // is accepted.
        if (!index_ec && !bam_ec && index_time < bam_time) {
            return make_error("The index " + index.string() + " is older than " + name +
                              ": reads written since are missing from it. Index the BAM again (samtools index " + name +
                              ")");
        }
    }
    // Passing the path found above makes htslib load the very index whose age was checked. The
    // silent flag leaves the reporting to the error below, which covers both an absent index and
    // one that fails to load.
    reader.index_ =
        index.empty() ? nullptr : sam_index_load3(reader.file_, name.c_str(), index.c_str(), HTS_IDX_SILENT_FAIL);
    if (!reader.index_) {
        return make_error("No index found for " + name + ": sort it and build the index next to it (" + name +
                          ".bai), for example with `samtools index " + name + "`");
    }
    return reader;
}

std::optional<std::int32_t> BamReader::contig_id(std::string_view name) const {
    // The view may not be null-terminated, so it is copied for the C call. Any negative answer
    // becomes nullopt.
    const int tid = sam_hdr_name2tid(header_, std::string(name).c_str());
    if (tid < 0) return std::nullopt;
    return tid;
}

// All queries of one reader move the position of the same file handle, although the method is
// const. Finish one query before advancing another, and give each thread a reader of its own.
Result<BamQuery> BamReader::query(std::string_view contig, std::int64_t start, std::int64_t end) const {
    const auto tid = contig_id(contig);
    if (!tid) return make_error("Contig " + std::string(contig) + " is not in the header of " + describe(path_));
    hts_itr_t* itr = sam_itr_queryi(index_, *tid, start, end);
    if (!itr) {
        return make_error("The index of " + describe(path_) + " cannot serve the region " + std::string(contig) + ":" +
                          std::to_string(start) + "-" + std::to_string(end));
    }
    bam1_t* rec = bam_init1();
    if (!rec) {
        // No BamQuery owns the iterator yet, so it has to be freed by hand on this path.
        hts_itr_destroy(itr);
        return make_error("Out of memory for a BAM record");
    }
    return BamQuery(this, itr, rec);
}

// ---- writer -------------------------------------------------------------------

BamWriter::~BamWriter() {
    // The result of hts_close is dropped here, so a caller who must know that the data reached the
    // file has to call close() first.
    if (rec_) bam_destroy1(rec_);
    if (header_) sam_hdr_destroy(header_);
    if (file_) hts_close(file_);
}

BamWriter::BamWriter(BamWriter&& other) noexcept
    : path_(std::move(other.path_)),
      file_(std::exchange(other.file_, nullptr)),
      header_(std::exchange(other.header_, nullptr)),
      rec_(std::exchange(other.rec_, nullptr)) {}

BamWriter& BamWriter::operator=(BamWriter&& other) noexcept {
    if (this != &other) {
        this->~BamWriter();
        path_ = std::move(other.path_);
        file_ = std::exchange(other.file_, nullptr);
        header_ = std::exchange(other.header_, nullptr);
        rec_ = std::exchange(other.rec_, nullptr);
    }
    return *this;
}

// The order of `contigs` sets the tids: a record with tid 0 lies on contigs[0].
Result<BamWriter> BamWriter::create(const std::filesystem::path& path, const std::vector<BamContig>& contigs) {
    sync_htslib_verbosity();
    const std::string name = describe(path);
    BamWriter writer;
    writer.path_ = path;
    writer.header_ = sam_hdr_init();
    writer.rec_ = bam_init1();
    if (!writer.header_ || !writer.rec_) return make_error("Out of memory for the BAM header of " + name);
    if (sam_hdr_add_line(writer.header_, "HD", "VN", "1.6", "SO", "coordinate", nullptr) < 0) {
        return make_error("Cannot build the BAM header of " + name);
    }
    for (const auto& c : contigs) {
        const std::string len = std::to_string(c.length);
        if (sam_hdr_add_line(writer.header_, "SQ", "SN", c.name.c_str(), "LN", len.c_str(), nullptr) < 0) {
            return make_error("Cannot add contig " + c.name + " to the BAM header of " + name);
        }
    }
    // Opened only once the header is complete, so a failure while building it neither creates nor
    // truncates a file.
    writer.file_ = hts_open(name.c_str(), "wb");
    if (!writer.file_) return make_error("Cannot create " + name);
    if (sam_hdr_write(writer.file_, writer.header_) < 0) return make_error("Cannot write the BAM header of " + name);
    return writer;
}

// Coordinate order is not checked here. For a mapped record with bases, bam_set1 rejects a
// sequence whose length differs from the query length of the CIGAR: 5M1I4M needs 10 bases.
Status BamWriter::write(const BamRecord& record, std::string_view seq) {
    if (!file_) return make_error("BAM file " + describe(path_) + " is closed");
    std::vector<std::uint32_t> cigar;
    cigar.reserve(record.cigar.size());
    for (const auto& c : record.cigar) cigar.push_back(bam_cigar_gen(c.len, c.op));
    // The -1, -1, 0 say that there is no mate and no template length; the null pointer stands for
    // absent qualities, and the last 0 reserves no room for tags.
    if (bam_set1(rec_, record.name.size(), record.name.c_str(), record.flag, record.tid, record.pos, record.mapq,
                 cigar.size(), cigar.data(), -1, -1, 0, seq.size(), seq.data(), nullptr, 0) < 0) {
        return make_error("Cannot encode record " + record.name + " for " + describe(path_));
    }
    if (sam_write1(file_, header_, rec_) < 0)
        return make_error("Cannot write record " + record.name + " to " + describe(path_));
    return {};
}

Status BamWriter::close() {
    if (!file_) return {};
    // file_ is nulled before the result is known, so even after a failed close the destructor does
    // not close again, write reports a closed file and another close() succeeds.
    const int r = hts_close(std::exchange(file_, nullptr));
    if (r != 0) return make_error("Cannot finish writing " + describe(path_));
    return {};
}

// Close the writer first: closing flushes the last blocks and adds the end-of-file marker.
Status index_bam(const std::filesystem::path& path) {
    sync_htslib_verbosity();
    const std::string name = describe(path);
    // A minimum shift of 0 selects the .bai format, which reaches only to position 2^29
    // (536,870,912) on a contig.
    if (sam_index_build(name.c_str(), 0) != 0) return make_error("Cannot build the index of " + name);
    return {};
}

}  // namespace loxtyper::io
