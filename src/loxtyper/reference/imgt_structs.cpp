/*
 * Reads the small pieces of text that allele records are made of: star allele names, feature
 * kinds, position ranges and sequence lines. Malformed text is answered in different ways: a bad
 * range or number gives no value, an unknown feature an error, and a name without a star a warning
 * and a bare locus. Quote stripping and feature parsing also serve the look-ups built from the
 * decoded tables.
 */
#include "loxtyper/reference/imgt_structs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "loxtyper/base/log.hpp"
#include "loxtyper/base/log_targets.hpp"
#include "loxtyper/base/quote.hpp"

namespace loxtyper::reference {
namespace {

// std::from_chars takes no leading plus, so one is removed first. The whole text must then be
// digits that fit 32 bits: +12 gives 12, while 12a, -1 and 4294967296 give nothing.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

StarAllele StarAllele::from_string(std::string_view name) {
    StarAllele a;
    const auto star = name.find('*');
    if (star == std::string_view::npos) {
        log::warn(kImgtStructsTarget, "Bad record with name: {}", name);
        a.locus = std::string(name);
        return a;
    }
    a.locus = std::string(name.substr(0, star));
    std::string_view rest = name.substr(star + 1);
    if (auto second = rest.find('*'); second != std::string_view::npos) rest = rest.substr(0, second);
    a.fields.assign(4, std::nullopt);
    std::size_t i = 0;
    while (i < 4) {
        const auto colon = rest.find(':');
        // Without a colon, substr takes all that is left. A*01:02 fills two of the four slots and
        // leaves two null; a fifth field is dropped.
        a.fields[i++] = std::string(rest.substr(0, colon));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return a;
}

std::string StarAllele::to_string(std::optional<std::size_t> n_fields) const {
    std::string out(strip_quotes(locus));
    const std::size_t limit = n_fields.value_or(4);
    bool first = true;
    for (std::size_t i = 0; i < fields.size() && i < limit; ++i) {
        // Null fields are skipped, and the first field written gets the star. With fields 01, 01,
        // 01, 02N and a limit of 2, locus A reads A*01:01; a limit of 0 leaves the bare locus.
        if (!fields[i]) continue;
        out.push_back(first ? '*' : ':');
        first = false;
        out.append(strip_quotes(*fields[i]));
    }
    return out;
}

std::string StarAllele::debug_string() const {
    std::string out = fmt::format("StarAllele {{ locus: \"{}\", fields: [", locus);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out.append(", ");
        out.append(fields[i] ? fmt::format("Some(\"{}\")", *fields[i]) : std::string("None"));
    }
    out.append("] }");
    return out;
}

std::string_view feature_name(Feature feature) {
    switch (feature) {
        case Feature::Exon: return "Exon";
        case Feature::Intron: return "Intron";
        case Feature::UTR: return "UTR";
    }
    return "?";
}

std::optional<Feature> feature_of(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "exon") return Feature::Exon;
    if (lower == "intron") return Feature::Intron;
    if (lower == "utr") return Feature::UTR;
    return std::nullopt;
}

Result<Feature> parse_feature(std::string_view text) {
    if (const auto kind = feature_of(text)) return *kind;
    return make_error(fmt::format("Unknown feature type {}", text));
}

// Removes every quote at both ends, not just one pair. The result is a view into the given text,
// which must outlive it.
std::string_view strip_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

std::string ImgtRecord::debug_string() const {
    return fmt::format("ImgtRecord {{ id: {}, de: {}, ft: {}, sq: {} }}", quote_optional(id), quote_optional(de),
                       quote_list(ft), quote_list(sq));
}

// Appends without clearing `out`, so successive lines can build one sequence. Spaces, digits and
// other letters are dropped: "acg t 60" adds ACGT.
void append_imgt_seq(std::string_view line, std::string& out) {
    for (char c : line) {
        switch (c) {
            case 'a':
            case 'A': out.push_back('A'); break;
            case 'c':
            case 'C': out.push_back('C'); break;
            case 'g':
            case 'G': out.push_back('G'); break;
            case 't':
            case 'T': out.push_back('T'); break;
            default: break;
        }
    }
}

std::string extract_imgt_seq(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    append_imgt_seq(line, out);
    return out;
}

// 1..300 gives (1, 300), and so does 1..300..5, as the text after a second pair of dots is
// ignored. Other text beside a number, as in complement(1..300), gives no value.
std::optional<std::pair<std::uint32_t, std::uint32_t>> get_bounds(std::string_view text) {
    const auto dots = text.find("..");
    if (dots == std::string_view::npos) return std::nullopt;
    std::string_view second = text.substr(dots + 2);
    if (auto more = second.find(".."); more != std::string_view::npos) second = second.substr(0, more);
    auto start = parse_u32(text.substr(0, dots));
    auto stop = parse_u32(second);
    if (!start || !stop) return std::nullopt;
    return std::make_pair(*start, *stop);
}

bool is_exon_only(std::span<const FeatureSpan> spans) {
    // An empty list of spans counts as exon only, because none_of is true for no elements.
    return std::none_of(spans.begin(), spans.end(), [](const FeatureSpan& s) { return is_noncoding(s.feature); });
}

}  // namespace loxtyper::reference
