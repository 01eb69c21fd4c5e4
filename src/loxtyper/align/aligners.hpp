#pragma once
// The tool's one door to minimap2: an index with its options (SeqAligner) and
// the three configurations typing uses (guide, genomic, exon). minimap2's own
// types stay in aligners.cpp; what a mapping returns is in hits.hpp.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "loxtyper/align/hits.hpp"
#include "loxtyper/base/result.hpp"

namespace loxtyper::align {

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

    // Every hit then carries its base-level alignment (minimap2's CIGAR
    // output), as the genomic and exon configurations have it.
    void enable_cigar();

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

    bool has_index() const;
    // How many sequences the index holds (0 without one).
    std::size_t sequence_count() const;

    // minimap2's options, index threads and index; complete only in
    // aligners.cpp, where the configurations tune it.
    struct State;
    State& state();

private:
    std::unique_ptr<State> state_;
};

// map-hifi with matching score a = 2 and CIGAR output, over one allele's
// genomic sequence. A failure to build is logged and returned as "Could not
// build allele aligner: {why}".
Result<SeqAligner> get_g_aligner(std::string_view seq, unsigned threads);
// sr with k = 7, best_n = 1 and CIGAR output, over the query being typed.
// A failure to build: "Could not build exon aligner: {why}".
Result<SeqAligner> get_e_aligner(std::string_view seq, unsigned threads);
// map-hifi over the locus guide's records held in memory: no file is written or read.
Result<SeqAligner> get_guide_aligner(std::span<const NamedSequence> records, unsigned threads);

// Keeps minimap2's own unformatted messages off standard error, where only
// log lines belong. The builders call it.
void sync_minimap2_verbosity();

}  // namespace loxtyper::align
