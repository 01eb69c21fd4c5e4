#pragma once
// FASTA input of the typing commands: plain or gzip-compressed files.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "loxtyper/base/result.hpp"

namespace loxtyper::io {

struct FastaRecord {
    std::string id;   // header text after '>' up to the first space, trimmed
    std::string seq;  // the sequence lines joined, line ends (and a CR before them) removed
};

// All acceptable records in file order. Records without an identifier or
// without sequence, and records holding text that is not valid UTF-8, are
// left out silently. Error when the file cannot be opened or read (a corrupt
// gzip stream included), naming the file.
Result<std::vector<FastaRecord>> read_fasta(const std::filesystem::path& path);
// The same over text already in memory.
std::vector<FastaRecord> parse_fasta(std::string_view text);

// Appends one FASTA record to `out`: ">" name, then the sequence in lines of
// at most `width` characters, each ended by a line feed (no line at all for
// an empty sequence).
void append_fasta_record(std::string& out, std::string_view name, std::string_view seq, std::size_t width = 60);

}  // namespace loxtyper::io
