#pragma once
// The .fai index of a FASTA file, kept honest: an index left by an earlier
// version of the file (or cut short by an interrupt) would make htslib fetch
// the wrong bytes without a word, so an existing index is checked against the
// FASTA before use, and a new one is built beside its final name and renamed
// into place.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "loxtyper/base/result.hpp"

namespace loxtyper::io {

// One line of a .fai file (FASTA flavour).
struct FaiEntry {
    std::string name;
    std::uint64_t length = 0;  // bases
    std::uint64_t offset = 0;  // first base, in uncompressed bytes
    std::uint64_t line_bases = 0;
    std::uint64_t line_width = 0;  // bytes per line, line end included
};

// The entries of a .fai file in file order; error naming the file when it
// cannot be read or a line is not a FASTA index line.
Result<std::vector<FaiEntry>> read_fai(const std::filesystem::path& fai);

// What a walk of the FASTA's header lines found against an index.
struct FaiCheck {
    bool matches = true;
    std::string why;                      // when it does not match
    std::optional<std::string> repeated;  // a header whose first word names an indexed sequence again
};

// Walks the FASTA along the index: every indexed sequence must follow a
// header line whose first word is its name, the sequence must end where the
// next header (or the file) begins, and nothing may be left over. One short
// read per sequence, whatever the size of the file. `gzi` is the block index
// of a bgzip-compressed FASTA (empty for plain files).
FaiCheck check_fai(const std::filesystem::path& fasta, const std::filesystem::path& gzi,
                   const std::vector<FaiEntry>& entries);

// Builds the index of `fasta` (and, when `gzi` is not empty, its block index)
// into temporary files beside `fai` and `gzi`, renamed into place together
// once complete: never written through a link, never seen half-written.
Status build_fai(const std::filesystem::path& fasta, const std::filesystem::path& fai,
                 const std::filesystem::path& gzi);

}  // namespace loxtyper::io
