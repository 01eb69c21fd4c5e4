/*
 * Reads, checks and builds the .fai index of a FASTA file. read_fai turns the index text into
 * entries, and check_fai then walks the FASTA with them, jumping from one header line to the next
 * by the sequence sizes the entries claim. The walk keeps a single position that moves only
 * forward, so a wrong size shows up as a missing header at the next stop. build_fai has htslib
 * write to temporary paths and commits them only after it succeeds.
 */
#include "loxtyper/io/fai_index.hpp"

#include <htslib/bgzf.h>
#include <htslib/faidx.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <memory>
#include <unordered_set>

#include "loxtyper/io/htslib_log.hpp"
#include "loxtyper/io/output_file.hpp"

namespace loxtyper::io {
namespace {

namespace fs = std::filesystem;

// The whole text must be one unsigned decimal number: "12x", "-1", an empty field and a value
// above 64 bits are all refused. `out` means something only when this returns true, as "12x" still
// stores 12.
bool parse_number(std::string_view text, std::uint64_t& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// The fields are views into `line` and last only as long as its buffer. There is at least one
// field, even for an empty line, and neighbouring or trailing tabs give empty fields, so the
// caller can rely on the count.
std::vector<std::string_view> split_tabs(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) return fields;
        start = tab + 1;
    }
}

// The longest header line the walk reads; a longer one ends the check
// (the index is then built afresh, which costs time but no correctness).
constexpr std::size_t kMaxHeaderBytes = std::size_t{1} << 20;

// Lets check_fai return from any point of the walk without closing the file by hand.
struct BgzfCloser {
    void operator()(BGZF* fp) const { bgzf_close(fp); }
};

// One line of the FASTA read at an uncompressed offset.
struct LineAt {
    std::string text;         // without the line end
    std::uint64_t bytes = 0;  // line end included
    bool at_end = false;      // nothing left to read at that offset
    bool too_long = false;
    bool failed = false;
};

// Each call seeks first, so calls do not depend on one another. On a compressed file the seek to
// an uncompressed offset needs the block index, which check_fai loads before the walk.
LineAt line_at(BGZF* fp, std::uint64_t offset) {
    LineAt out;
    if (bgzf_useek(fp, static_cast<off_t>(offset), SEEK_SET) < 0) {
        out.failed = true;
        return out;
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = bgzf_read(fp, buf, sizeof buf);
        if (n < 0) {
            out.failed = true;
            return out;
        }
        if (n == 0) {
            // A last line without a line feed also ends here, but with bytes counted, so it is
            // returned as a normal line and not as the end.
            out.at_end = out.bytes == 0;
            return out;
        }
        const std::string_view chunk(buf, static_cast<std::size_t>(n));
        const std::size_t nl = chunk.find('\n');
        if (nl != std::string_view::npos) {
            out.text.append(chunk.substr(0, nl));
            out.bytes += nl + 1;
            // `bytes` has already counted the carriage return: ">chr1\r\n" gives the text ">chr1"
            // and 7 bytes, which keeps offsets exact.
            if (!out.text.empty() && out.text.back() == '\r') out.text.pop_back();
            return out;
        }
        out.text.append(chunk);
        out.bytes += chunk.size();
        // Tested only after a chunk without a line feed, so memory stays bounded when a wrong
        // offset lands in a huge unbroken line.
        if (out.bytes > kMaxHeaderBytes) {
            out.too_long = true;
            return out;
        }
    }
}

// Empty text counts as blank, which is what lets header_at call front() on the lines that remain.
bool blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// The name htslib indexes a header under: the text after '>' up to the
// first white space.
std::string_view first_word(std::string_view header) {
    // The header must not be empty; header_at has already seen its '>'. With no white space after
    // it, the whole rest is the name.
    header.remove_prefix(1);
    const std::size_t end = header.find_first_of(" \t\r\v\f");
    return header.substr(0, end);
}

// Bytes of a sequence's lines, the last line end included.
std::uint64_t sequence_bytes(const FaiEntry& e) {
    // Also guards the next line against dividing by zero and against length - 1 wrapping around.
    if (e.length == 0 || e.line_bases == 0) return 0;
    // Counts the lines before the last one. The - 1 keeps an exact multiple from gaining an empty
    // line: 130 bases in lines of 60 (width 61) give full = 2, last = 10 and 2 * 61 + 10 + 1 = 133
    // bytes, while 120 bases give full = 1, last = 60 and 122 bytes.
    const std::uint64_t full = (e.length - 1) / e.line_bases;
    const std::uint64_t last = e.length - full * e.line_bases;
    return full * e.line_width + last + (e.line_width - e.line_bases);
}

}  // namespace

Result<std::vector<FaiEntry>> read_fai(const fs::path& fai) {
    std::ifstream in(fai, std::ios::binary);
    if (!in) return make_error(fmt::format("Could not read {}", fai.string()));
    std::vector<FaiEntry> entries;
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        const auto fields = split_tabs(line);
        FaiEntry e;
        // Five columns are the FASTA form; a FASTQ index has six and is refused. A width below the
        // base count is refused because sequence_bytes subtracts the two as unsigned numbers.
        if (fields.size() != 5 || fields[0].empty() || !parse_number(fields[1], e.length) ||
            !parse_number(fields[2], e.offset) || !parse_number(fields[3], e.line_bases) ||
            !parse_number(fields[4], e.line_width) || e.line_width < e.line_bases) {
            return make_error(fmt::format("Line {} of {} is not a FASTA index line", number, fai.string()));
        }
        e.name = std::string(fields[0]);
        entries.push_back(std::move(e));
    }
    // getline stops alike at the end and on a read error; only bad() tells them apart.
    if (in.bad()) return make_error(fmt::format("Could not read {}", fai.string()));
    return entries;
}

FaiCheck check_fai(const fs::path& fasta, const fs::path& gzi, const std::vector<FaiEntry>& entries) {
    const auto differs = [](std::string why) { return FaiCheck{false, std::move(why), std::nullopt}; };
    sync_htslib_verbosity();
    std::unique_ptr<BGZF, BgzfCloser> fp(bgzf_open(fasta.c_str(), "r"));
    if (!fp) return differs("the FASTA cannot be read");
    if (fp->is_compressed && (gzi.empty() || bgzf_index_load(fp.get(), gzi.c_str(), nullptr) != 0)) {
        return differs("its block index cannot be read");
    }
    // The views point into `entries`, which outlives the set.
    std::unordered_set<std::string_view> names;
    for (const auto& e : entries) names.insert(e.name);
    std::vector<const FaiEntry*> by_offset;
    for (const auto& e : entries) by_offset.push_back(&e);
    // The walk only goes forward, so it needs the entries by position, whatever order the index
    // lists them in.
    std::sort(by_offset.begin(), by_offset.end(), [](auto* a, auto* b) { return a->offset < b->offset; });

    std::uint64_t pos = 0;
    // The header expected at `pos` (none: the end of the file), blank lines
    // skipped on the way.
    const auto header_at = [&](const FaiEntry* expected) -> std::optional<FaiCheck> {
        for (;;) {
            const LineAt line = line_at(fp.get(), pos);
            if (line.failed) return differs(fmt::format("the FASTA cannot be read at byte {}", pos));
            if (line.too_long) return differs(fmt::format("the line at byte {} is too long for a header", pos));
            if (line.at_end) {
                if (!expected) return std::nullopt;
                return differs(fmt::format("the file ends before sequence {}", expected->name));
            }
            // A line that is not at the end has at least one byte, so each pass moves `pos` on and
            // the loop ends.
            if (blank(line.text)) {
                pos += line.bytes;
                continue;
            }
            if (line.text.front() != '>') {
                return differs(expected ? fmt::format("no header line before sequence {}", expected->name)
                                        : fmt::format("the file goes on past its last indexed sequence"));
            }
            const std::string_view word = first_word(line.text);
            // The header must end exactly where the bases start. ">chr1 desc\n" at byte 0 takes 11
            // bytes, so the offset must be 11; with the 133 sequence bytes worked out above, the
            // next header is looked for at 144.
            if (expected && word == expected->name && pos + line.bytes == expected->offset) {
                pos = expected->offset + sequence_bytes(*expected);
                return std::nullopt;
            }
            FaiCheck out = differs(expected ? fmt::format("sequence {} is not where the index says", expected->name)
                                            : fmt::format("sequence {} is not in the index", word));
            // The expected name at a wrong place is a stale offset and not a repeat, so it leaves
            // `repeated` unset.
            if ((!expected || word != expected->name) && names.contains(word)) out.repeated = std::string(word);
            return out;
        }
    };
    for (const FaiEntry* e : by_offset) {
        if (auto bad = header_at(e)) return *bad;
    }
    // After the last sequence only blank lines may follow.
    if (auto bad = header_at(nullptr)) return *bad;
    return {};
}

Status build_fai(const fs::path& fasta, const fs::path& fai, const fs::path& gzi) {
    std::vector<OutputFile> files;
    for (const fs::path& p : {fai, gzi}) {
        if (p.empty()) continue;
        auto file = OutputFile::create(p);
        if (!file) return file.error();
        // Closed at once, since htslib opens the temporary path itself and writes to it by name.
        if (auto st = file->close(); !st) return st;
        files.push_back(std::move(*file));
    }
    sync_htslib_verbosity();
    // The block index is second because the loop above takes `fai` first; this needs `fai` to be
    // non-empty. The string is kept in a variable so that the pointer passed below stays valid.
    const std::string gzi_temp = gzi.empty() ? std::string() : files[1].temp_path().string();
    if (fai_build3(fasta.c_str(), files[0].temp_path().c_str(), gzi.empty() ? nullptr : gzi_temp.c_str()) != 0) {
        return make_error(
            fmt::format("Could not read or build the FASTA index of {} (is it FASTA with lines of "
                        "equal length, and is its directory writable?)",
                        fasta.string()));
    }
    return commit_all(files);
}

}  // namespace loxtyper::io
