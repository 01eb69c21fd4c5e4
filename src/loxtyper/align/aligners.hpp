#pragma once
// The tool's one door to minimap2: an index with its options (SeqAligner) and
// the three configurations typing uses (guide, genomic, exon).
#include <minimap.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "loxtyper/base/result.hpp"

namespace loxtyper::align {

// The base-level alignment of a hit.
struct Alignment {
    std::int32_t nm = 0;  // blen - mlen + ambiguous bases
    std::vector<std::pair<std::uint32_t, char>> cigar;  // (length, one of "MIDNSHP=X")
    std::string cigar_text;
    std::optional<std::string> cs;  // short form, only when asked for

    bool operator==(const Alignment&) const = default;
};

// One hit of a mapped query (coordinates 0-based, ends exclusive).
struct AlignHit {
    std::int32_t query_len = 0;
    std::int32_t query_start = 0;
    std::int32_t query_end = 0;
    bool reverse = false;
    std::string target_name;
    std::int32_t target_len = 0;
    std::int32_t target_start = 0;
    std::int32_t target_end = 0;
    std::int32_t match_len = 0;
    std::int32_t block_len = 0;
    std::uint32_t mapq = 0;
    bool is_primary = false;
    bool is_supplementary = false;
    std::optional<Alignment> alignment;

    bool operator==(const AlignHit&) const = default;
};

// One sequence to index, under its name.
struct NamedSequence {
    std::string_view name;
    std::string_view sequence;
};

// A minimap2 index with its options. Build it, then only map: mapping is
// const and thread-safe (each thread maps with its own minimap2 buffer).
class SeqAligner {
public:
    // minimap2's default index and mapping options, no index.
    SeqAligner();
    // Defaults with a minimap2 preset applied ("map-hifi", "sr", ...); error
    // for a preset minimap2 does not know.
    static Result<SeqAligner> with_preset(std::string_view preset, unsigned threads);

    ~SeqAligner();
    SeqAligner(SeqAligner&& other) noexcept;
    SeqAligner& operator=(SeqAligner&& other) noexcept;
    SeqAligner(const SeqAligner&) = delete;
    SeqAligner& operator=(const SeqAligner&) = delete;

    // Indexes one sequence named "N/A" with the current idxopt and sets
    // mapopt.mid_occ to 1000. Errors: "Index already set. Can not set sequence
    // as index.", "Sequence is empty", "Invalid Sequence" (holds a NUL byte).
    Status set_index_sequence(std::string_view seq);
    // Indexes sequences held in memory under their names, with the current
    // idxopt, and tunes mapopt to the index as the file reader does. Errors:
    // "Index already set. ...", "No sequences", a sequence that is empty or
    // holds a NUL byte (named).
    Status set_index_sequences(std::span<const NamedSequence> records);
    // Reads the first index part of a (gzip) FASTA file, with record names.
    // Errors: "Index already set. ...", "File does not exist", "File is
    // empty", or minimap2 failing to read it.
    Status load_index_file(const std::filesystem::path& path);

    // The hits of one query in minimap2's order (primary first); empty when
    // nothing maps. Errors: "No index", "Sequence is empty".
    Result<std::vector<AlignHit>> map(std::string_view query, bool with_cs) const;

    bool has_index() const { return index_ != nullptr; }
    const mm_idx_t* index() const { return index_; }

    mm_idxopt_t idxopt{};
    mm_mapopt_t mapopt{};
    unsigned threads = 1;

private:
    mm_idx_t* index_ = nullptr;
};

// map-hifi with matching score a = 2 and CIGAR output, over one allele's
// genomic sequence. A failure to build is logged and returned as "Could not
// build allele aligner: {why}".
Result<SeqAligner> get_g_aligner(std::string_view seq, unsigned threads);
// sr with k = 7, best_n = 1 and CIGAR output, over the query being typed.
// A failure to build: "Could not build exon aligner: {why}".
Result<SeqAligner> get_e_aligner(std::string_view seq, unsigned threads);
// map-hifi over every record of a gzip FASTA file (the locus guide).
Result<SeqAligner> get_guide_aligner(const std::filesystem::path& gz_fasta, unsigned threads);
// The same over records held in memory: no file is written or read.
Result<SeqAligner> get_guide_aligner(std::span<const NamedSequence> records, unsigned threads);

// Keeps minimap2's own unformatted messages off standard error, where only
// log lines belong. The builders call it.
void sync_minimap2_verbosity();

}  // namespace loxtyper::align
