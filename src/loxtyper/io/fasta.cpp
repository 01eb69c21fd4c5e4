/*
 * Turns FASTA text into records and writes records back as wrapped text. read_fasta and
 * parse_fasta differ only in where lines come from: both feed them one by one to a RecordBuilder,
 * which stores a record when the next header arrives. The last record has no header after it, so
 * both must call finish() once the lines run out.
 */
#include "loxtyper/io/fasta.hpp"

#include "loxtyper/io/line_reader.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace loxtyper::io {
namespace {

constexpr unsigned kReadBufferSize = 8 * 1024;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view trim(std::string_view s) {
    constexpr std::string_view ws = " \t\r\n\v\f";
    const auto first = s.find_first_not_of(ws);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(ws);
    return s.substr(first, last - first + 1);
}

// Turns lines into records. Lines arrive whole (without their line feed);
// a record is judged once the next header or the end of input is reached.
class RecordBuilder {
public:
    explicit RecordBuilder(std::vector<FastaRecord>& out) : out_(out) {}

    void line(std::string_view text) {
        // A byte-order mark some editors put first would hide the first header.
        if (first_line_ && text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
        first_line_ = false;
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (!text.empty() && text.front() == '>') {
            finish();
            in_record_ = true;
            // A header that is not valid UTF-8 still opens a record, marked invalid, so the
            // sequence lines under it are dropped and do not join the record before.
            valid_ = valid_utf8(text);
            if (valid_) {
                std::string_view header = text.substr(1);
                // Only a space ends the identifier: ">chr1 desc" gives "chr1", but a tab inside
                // stays part of it. "> chr1" gives an empty identifier, and finish() drops that
                // record.
                header = header.substr(0, header.find(' '));
                current_.id.assign(trim(header));
            }
            return;
        }
        // Text before the first header belongs to no record.
        if (!in_record_ || !valid_) return;
        // One bad line condemns the whole record, including the lines already joined.
        if (!valid_utf8(text)) {
            valid_ = false;
            return;
        }
        current_.seq.append(text);
    }

    void finish() {
        if (in_record_ && valid_ && !current_.id.empty() && !current_.seq.empty()) {
            out_.push_back(std::move(current_));
        }
        // Makes the moved-from record usable again and clears what a rejected one left behind.
        current_ = FastaRecord{};
        in_record_ = false;
        valid_ = true;
    }

private:
    std::vector<FastaRecord>& out_;
    FastaRecord current_;
    bool in_record_ = false;
    bool valid_ = true;
    bool first_line_ = true;
};

}  // namespace

Result<std::vector<FastaRecord>> read_fasta(const std::filesystem::path& path) {
    std::vector<FastaRecord> records;
    RecordBuilder builder(records);
    if (auto st = for_each_line(path, [&](std::string_view line) { builder.line(line); }); !st) return st.error();
    builder.finish();
    return records;
}

std::vector<FastaRecord> parse_fasta(std::string_view text) {
    std::vector<FastaRecord> records;
    RecordBuilder builder(records);
    while (!text.empty()) {
        const auto nl = text.find('\n');
        builder.line(text.substr(0, nl));
        // Text without a final line feed ends here, its last line already handled: ">a\nAC\nGT"
        // gives the record "a" with "ACGT".
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    builder.finish();
    return records;
}

void append_fasta_record(std::string& out, std::string_view name, std::string_view seq, std::size_t width) {
    out.push_back('>');
    out.append(name);
    out.push_back('\n');
    // `width` must be above zero, as it is the loop's step. With 60, a sequence of 130 characters
    // gives lines of 60, 60 and 10.
    for (std::size_t i = 0; i < seq.size(); i += width) {
        out.append(seq.substr(i, width));
        out.push_back('\n');
    }
}

}  // namespace loxtyper::io
