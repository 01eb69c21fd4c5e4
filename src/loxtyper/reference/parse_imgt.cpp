/*
 * Reads allele records from a flat text file line by line and turns them into AlleleRecord values,
 * together with the release the file names. DatReader sorts lines by their two-character code into
 * one PendingRecord; a "//" line hands that buffer to interpret, which either builds an
 * AlleleRecord or gives a Rejection. Lines with other codes go to ReleaseFinder. A rejected record
 * is counted, logged and dropped while reading goes on, but an error from the line reader ends the
 * read and discards what was gathered. DatReader::finish has to come after the last line, as it
 * moves the records out.
 */
#include "loxtyper/reference/parse_imgt.hpp"

#include <fmt/format.h>
#include "loxtyper/io/line_reader.hpp"

#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include "loxtyper/base/log.hpp"
#include "loxtyper/base/log_targets.hpp"

namespace loxtyper::reference {
namespace {

namespace fs = std::filesystem;

// Byte length of the white-space character starting at s[i] (Unicode
// White_Space, as the file is UTF-8), or 0.
std::size_t space_len(std::string_view s, std::size_t i) {
    // Reads without a bounds check: i must lie inside s, and a test on b(1) or b(2) has to follow
    // a check of how many bytes are left.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned char c = b(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    // Continuation bytes (0x80 to 0xBF) end here too, so a scan that lands in the middle of a
    // character never takes it for a space.
    if (c < 0xC2) return 0;
    const std::size_t left = s.size() - i;
    if (c == 0xC2 && left >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (left < 3) return 0;
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
    if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
        return 3;
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
    return 0;
}

std::string_view trim(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t n = space_len(s, i);
        if (n == 0) break;
        i += n;
    }
    s.remove_prefix(i);
    // Trailing: walk back to the start of each character and test it.
    while (!s.empty()) {
        // Steps back over UTF-8 continuation bytes to the lead byte. For a trailing no-break space
        // (C2 A0) start moves from A0 to C2, space_len returns 2, and both bytes are removed
        // together.
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        const std::size_t n = space_len(s, start);
        if (n == 0 || start + n != s.size()) break;
        s.remove_suffix(n);
    }
    return s;
}

// Up to three white-space separated words of `s` (enough to tell "exactly two").
std::size_t split_words(std::string_view s, std::string_view (&words)[3]) {
    // A result of 3 means three words or more. Entries of words past the returned count are left
    // untouched.
    std::size_t count = 0, i = 0;
    while (i < s.size() && count < 3) {
        while (i < s.size()) {
            const std::size_t n = space_len(s, i);
            if (n == 0) break;
            i += n;
        }
        if (i >= s.size()) break;
        const std::size_t begin = i;
        while (i < s.size() && space_len(s, i) == 0) ++i;
        words[count++] = s.substr(begin, i - begin);
    }
    return count;
}

// The digits of the first `/number="<digits>"` in `line`, read as u32: the
// same text the pattern /number="(\d+)" finds, without a regex per line.
enum class NumberMatch { Found, Absent, TooLarge };
// Writes out on Found and leaves it alone otherwise.
NumberMatch match_number(std::string_view line, std::uint32_t& out) {
    static constexpr std::string_view kKey = "/number=\"";
    std::size_t from = 0;
    while (true) {
        const std::size_t at = line.find(kKey, from);
        if (at == std::string_view::npos) return NumberMatch::Absent;
        std::size_t i = at + kKey.size(), j = i;
        while (j < line.size() && line[j] >= '0' && line[j] <= '9') ++j;
        // At least one digit and the closing quote are required. If either is missing, the search
        // resumes one byte further on, so /number="x" followed by /number="2" still yields 2.
        if (j > i && j < line.size() && line[j] == '"') {
            std::uint64_t v = 0;
            for (std::size_t k = i; k < j; ++k) {
                v = v * 10 + static_cast<std::uint64_t>(line[k] - '0');
                // Testing after each digit stops v just past 32 bits, so the 64-bit sum cannot
                // overflow however long the digit run is. 4294967295 is accepted and 4294967296 is
                // TooLarge.
                if (v > std::numeric_limits<std::uint32_t>::max()) return NumberMatch::TooLarge;
            }
            out = static_cast<std::uint32_t>(v);
            return NumberMatch::Found;
        }
        from = at + 1;
    }
}

// Lines of one kind for the current record, in one reused buffer so that a
// record costs no allocation per line.
class LineStore {
public:
    void clear() {
        bytes_.clear();
        ends_.clear();
    }
    void push(std::string_view line) {
        bytes_.append(line);
        ends_.push_back(bytes_.size());
    }
    std::size_t size() const { return ends_.size(); }
    std::size_t total_bytes() const { return bytes_.size(); }
    // The view points into bytes_, so it must not be used after the next push or clear.
    std::string_view operator[](std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(bytes_).substr(begin, ends_[i] - begin);
    }
    std::vector<std::string> to_vector() const {
        std::vector<std::string> out;
        out.reserve(size());
        for (std::size_t i = 0; i < size(); ++i) out.emplace_back((*this)[i]);
        return out;
    }

private:
    std::string bytes_;
    std::vector<std::size_t> ends_;
};

struct PendingRecord {
    // Kept apart from the text because an ID or DE line with nothing after its code still counts
    // as present.
    bool has_id = false, has_de = false;
    std::string id, de;
    LineStore ft, sq;

    // Has to run between records; otherwise the FT and sequence lines of one record would be
    // joined to those of the next.
    void clear() {
        has_id = has_de = false;
        id.clear();
        de.clear();
        ft.clear();
        sq.clear();
    }
    ImgtRecord to_imgt_record() const {
        ImgtRecord r;
        if (has_id) r.id = id;
        if (has_de) r.de = de;
        r.ft = ft.to_vector();
        r.sq = sq.to_vector();
        return r;
    }
};

// Why a record was not usable: empty for the ordinary cases (no '*' name, no
// sequence), otherwise the way it leaves the supported layout.
struct Rejection {
    std::string reason;
};

// The first failed check decides the reason. The record is only read, so the caller can still dump
// its raw lines after a rejection, and the result owns copies of its text, so it outlives the
// buffer.
std::variant<AlleleRecord, Rejection> interpret(const PendingRecord& rec) {
    if (!rec.has_id) return Rejection{"the record has no ID line"};
    if (!rec.has_de) return Rejection{"the record has no DE line"};

    std::string_view accession = trim(rec.id);
    // Cuts at the first ';', so "HLA00001; SV 1" becomes "HLA00001". Without a ';' find returns
    // npos and the whole text stays.
    accession = accession.substr(0, accession.find(';'));
    std::string_view name = trim(rec.de);
    name = name.substr(0, name.find(','));
    StarAllele allele = StarAllele::from_string(name);
    if (allele.fields.empty()) return Rejection{};

    // Counted before the features are read, because their bounds are checked against it. The
    // letters counted are the ones append_imgt_seq keeps; blanks and position numbers on a
    // sequence line do not count.
    std::size_t n_bases = 0;
    for (std::size_t i = 0; i < rec.sq.size(); ++i) {
        for (char c : rec.sq[i]) {
            switch (c) {
                case 'a':
                case 'c':
                case 'g':
                case 't':
                case 'A':
                case 'C':
                case 'G':
                case 'T': ++n_bases; break;
                default: break;
            }
        }
    }
    if (n_bases == 0) return Rejection{};

    std::vector<FeatureSpan> features;
    for (std::size_t i = 0; i < rec.ft.size(); ++i) {
        std::string_view words[3];
        // A feature line is a kind and a location, such as "exon 301..373". A qualifier such as
        // /number="2" is a single word and is passed over here, which is why the loop need not
        // skip the lines it looks ahead to.
        if (split_words(rec.ft[i], words) != 2) continue;
        const std::string_view kind = words[0];
        const bool is_utr = kind == "UTR";
        if (!is_utr && kind != "exon" && kind != "intron") continue;

        const auto bounds = get_bounds(words[1]);
        if (!bounds) {
            return Rejection{
                fmt::format("{} location {} is not two numbers up to 4294967295 joined by ..", kind, words[1])};
        }
        FeatureSpan span;
        span.start = bounds->first;
        span.stop = bounds->second;
        // Locations are 1-based and inclusive, so stop may equal n_bases: 301..373 fits 373 bases
        // but not 372. One bad feature rejects the whole record.
        if (span.start == 0 || span.start > span.stop || span.stop > n_bases) {
            return Rejection{fmt::format("{} {} lies outside the sequence of {} bases", kind, words[1], n_bases)};
        }
        if (is_utr) {
            // A UTR takes its number from its position instead of a /number line: 5 if it starts
            // at the first base, 3 anywhere else.
            span.number = span.start == 1 ? 5 : 3;
            span.feature = Feature::UTR;
        } else {
            // The number must stand on the very next FT line; a feature on the last FT line
            // therefore has none.
            if (i + 1 >= rec.ft.size()) return Rejection{fmt::format("{} {} has no /number line", kind, words[1])};
            switch (match_number(rec.ft[i + 1], span.number)) {
                case NumberMatch::Found: break;
                case NumberMatch::Absent:
                    return Rejection{fmt::format("{} {} is not followed by its /number line", kind, words[1])};
                case NumberMatch::TooLarge:
                    return Rejection{fmt::format("{} {} has a /number above 4294967295", kind, words[1])};
            }
            // The marker is looked for on the line after /number alone. If the record has no such
            // line, the feature counts as complete.
            span.is_partial = i + 2 < rec.ft.size() && rec.ft[i + 2].find("partial") != std::string_view::npos;
            span.feature = kind == "exon" ? Feature::Exon : Feature::Intron;
        }
        features.push_back(span);
    }

    AlleleRecord out;
    out.accession = std::string(accession);
    out.allele = std::move(allele);
    out.sequence.reserve(n_bases);
    for (std::size_t i = 0; i < rec.sq.size(); ++i) append_imgt_seq(rec.sq[i], out.sequence);
    out.features = std::move(features);
    return out;
}

// total must not be zero; finish checks this before calling. 3 of 8 gives "37.50".
std::string percent(std::size_t part, std::size_t total) {
    return fmt::format("{:.2f}", static_cast<double>(part) * 100.0 / static_cast<double>(total));
}

// The release a file belongs to. The comment line that names it wins; the
// highest "Rel." of the DT (date) lines stands in for files without one.
class ReleaseFinder {
public:
    // line must not be empty, since its first character is read; DatReader passes on lines of two
    // bytes or more.
    void line(std::string_view code, std::string_view line) {
        if (code == "DT") {
            consider(after(line, "(Rel. "), from_dates_);
        } else if (code == "CC" || line.front() == '#') {
            consider(after(line, "IPD-IMGT/HLA Release Version "), from_comment_);
        }
    }
    std::optional<std::string> release() const {
        const Best& best = from_comment_.text.empty() ? from_dates_ : from_comment_;
        if (best.text.empty()) return std::nullopt;
        return "IPD-IMGT/HLA " + best.text;
    }

private:
    // An empty text means that no version has been found yet. Otherwise fields holds the numbers
    // of text, used for comparing.
    struct Best {
        std::vector<unsigned> fields;
        std::string text;
    };
    static std::string_view after(std::string_view line, std::string_view key) {
        const auto at = line.find(key);
        // An absent key gives an empty view, which consider turns down, so such a line leaves the
        // best version as it was.
        return at == std::string_view::npos ? std::string_view() : line.substr(at + key.size());
    }
    // A version x.y.z at the start of `text` (digits and dots, at least one
    // dot), compared field by field as numbers: 3.10.0 is above 3.9.0.
    static void consider(std::string_view text, Best& best) {
        std::size_t end = 0;
        while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) ++end;
        // Whatever follows the version is cut off: "3.22.0, Created" leaves "3.22.0".
        text = text.substr(0, end);
        if (text.empty() || text.front() == '.' || text.back() == '.' || text.find('.') == std::string_view::npos ||
            text.find("..") != std::string_view::npos)
            return;
        // Starts with one zero field so that the first digit has a place to go. "3.10.0" becomes
        // {3, 10, 0}.
        std::vector<unsigned> fields{0};
        for (const char c : text) {
            if (c == '.') {
                fields.push_back(0);
            } else if (fields.back() < 100000) {
                // The limit keeps a field at 999999 or below, so a long run of digits cannot
                // overflow it. Further digits are ignored in the comparison but stay in the text.
                fields.back() = fields.back() * 10 + static_cast<unsigned>(c - '0');
            }
        }
        // Vectors compare field by field from the left, and on a tie the version seen first stays.
        // The text is copied because the view belongs to the current line.
        if (best.text.empty() || fields > best.fields) best = Best{std::move(fields), std::string(text)};
    }

    Best from_comment_, from_dates_;
};

class DatReader {
public:
    void line(std::string_view line) {
        if (!io::valid_utf8(line)) return;
        // A line too short to carry a code (a blank line) holds nothing to keep.
        if (line.size() < 2) return;
        const std::string_view code = line.substr(0, 2);
        const std::string_view content = line.substr(2);
        if (code == "  ") {
            rec_.sq.push(content);
        } else if (code == "FT") {
            rec_.ft.push(content);
        } else if (code == "ID") {
            // A repeated ID or DE line replaces the earlier one, whereas FT and sequence lines add
            // up.
            rec_.id.assign(content);
            rec_.has_id = true;
        } else if (code == "DE") {
            rec_.de.assign(content);
            rec_.has_de = true;
        } else if (code == "//") {
            finish_record();
        } else {
            release_.line(code, line);
        }
    }

    HlaDatContents finish(const fs::path& path) {
        // A file cut short (a failed download, a full disk) ends inside a
        // record: it is left out, and the user must hear that the set is
        // not the whole release.
        if (rec_.has_id || rec_.has_de || rec_.ft.size() > 0 || rec_.sq.size() > 0) {
            std::string_view name = "no ID line";
            if (rec_.has_id) {
                name = rec_.id;
                // For a blank ID the search returns npos, and min brings that down to the length,
                // leaving an empty name instead of cutting past the end.
                name.remove_prefix(std::min(name.size(), name.find_first_not_of(' ')));
                name = name.substr(0, name.find_first_of("; "));
            }
            log::warn(kParseImgtTarget,
                      "The last record of {} ({}) has no closing // line: the file may be cut short; "
                      "the record is left out",
                      path.string(), name);
            rec_.clear();
        }
        // Covers closed records only; an unfinished last record enters neither count.
        const std::size_t total = kept_ + skipped_;
        log::info(kParseImgtTarget, "Processed {} IMGT records", total);
        // No share of nothing: an empty file gets its own error from the caller.
        if (total > 0) {
            log::info(kParseImgtTarget, "{}({}%) Completed", kept_, percent(kept_, total));
            log::info(kParseImgtTarget, "{}({}%) Skipped", skipped_, percent(skipped_, total));
        }
        return HlaDatContents{std::move(out_), release_.release()};
    }

private:
    void finish_record() {
        ++counter_;
        // Must come before rec_.clear() below, as must the debug dump, since both read the
        // buffered lines.
        auto result = interpret(rec_);
        if (auto* rec = std::get_if<AlleleRecord>(&result)) {
            out_.push_back(std::move(*rec));
            ++kept_;
        } else {
            ++skipped_;
            const auto& why = std::get<Rejection>(result).reason;
            if (why.empty()) {
                log::warn(kParseImgtTarget, "Rec number {} failed to parse", counter_);
            } else {
                log::warn(kParseImgtTarget, "Rec number {} failed to parse: {}", counter_, why);
            }
            // Checked first so that the raw lines are not copied into an ImgtRecord when debug
            // output is off.
            if (log::enabled(log::Level::Debug))
                log::debug(kParseImgtTarget, "{}", rec_.to_imgt_record().debug_string());
        }
        // The interval counts kept and skipped records, but the number logged is the kept ones:
        // 500 records with 20 skipped log 480.
        if ((kept_ + skipped_) % 500 == 0) log::info(kParseImgtTarget, "Processed recs: {}", kept_);
        rec_.clear();
    }

    PendingRecord rec_;
    ReleaseFinder release_;
    std::vector<AlleleRecord> out_;
    std::size_t counter_ = 0, kept_ = 0, skipped_ = 0;
};

}  // namespace

Result<HlaDatContents> read_hla_dat_contents(const fs::path& path) {
    DatReader reader;
    const io::InputOptions options{.zip_member = kHlaDatZipMember};
    if (auto st = io::for_each_line(
            path, [&](std::string_view line) { reader.line(line); }, options);
        !st)
        return st.error();
    return reader.finish(path);
}

Result<std::vector<AlleleRecord>> read_hla_dat(const fs::path& path) {
    auto contents = read_hla_dat_contents(path);
    if (!contents) return contents.error();
    return std::move(contents->records);
}

}  // namespace loxtyper::reference
