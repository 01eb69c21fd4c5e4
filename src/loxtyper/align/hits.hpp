#pragma once
// What a mapping gives back: plain records of hits and their alignments,
// free of minimap2's own types, and the named sequences an index is built
// from. Code that only reads hits includes this header, not the aligner's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace loxtyper::align {

// The base-level alignment of a hit.
struct Alignment {
    std::int32_t nm = 0;                                // blen - mlen + ambiguous bases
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

}  // namespace loxtyper::align
