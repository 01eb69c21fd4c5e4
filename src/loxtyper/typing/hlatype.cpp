#include "loxtyper/typing/hlatype.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "loxtyper/base/compare.hpp"
#include "loxtyper/base/log.hpp"
#include "loxtyper/base/log_targets.hpp"

namespace loxtyper::typing {
namespace {

// The best matches without the debug line: the ordering asks for them on
// every comparison of a sort.
std::optional<std::vector<const align::AlleleMatch*>> best_matches(const HlaType& t) {
    if (!t.matches || !t.matches->matches || t.matches->matches->empty()) return std::nullopt;
    const std::vector<align::AlleleMatch>& list = *t.matches->matches;
    std::vector<const align::AlleleMatch*> best;
    // The whole list is examined: a tie need not sit next to the first match
    // if the list was not sorted.
    for (const align::AlleleMatch& m : list) {
        if (compare(m, list.front()) == 0) best.push_back(&m);
    }
    return best;
}

std::string_view locus_of(const std::optional<std::vector<const align::AlleleMatch*>>& best) {
    if (!best) return "Unknown";
    return best->front()->star_name.locus;
}

// Left-aligned in a field of `width` characters (code points). fmt's own
// padding counts terminal columns, which would give wide characters (CJK
// names) two and shift every later column of the log line.
std::string pad_chars(std::string_view text, std::size_t width) {
    const std::size_t chars = static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    std::string out(text);
    if (chars < width) out.append(width - chars, ' ');
    return out;
}

}  // namespace

std::optional<std::vector<const align::AlleleMatch*>> get_best(const HlaType& t) {
    auto best = best_matches(t);
    if (!best) log::debug(kHlaTypeTarget, "No calls for {}", t.name);
    return best;
}

std::string get_locus(const HlaType& t) { return std::string(locus_of(get_best(t))); }

int compare(const HlaType& a, const HlaType& b) {
    const auto best_a = best_matches(a);
    const auto best_b = best_matches(b);
    // std::string_view compares bytes as unsigned char, i.e. byte order.
    if (int c = three_way(locus_of(best_a), locus_of(best_b))) return c;
    if (!best_a) return best_b ? 1 : 0;
    if (!best_b) return -1;
    // Descending within a locus: b's name before a's makes a the lesser.
    const std::string name_a = best_a->front()->star_name.to_string();
    const std::string name_b = best_b->front()->star_name.to_string();
    if (int c = three_way(name_b, name_a)) return c;
    return three_way(b.name, a.name);
}

void sort_hla_types(std::vector<HlaType>& types) {
    std::stable_sort(types.begin(), types.end(), [](const HlaType& a, const HlaType& b) { return compare(a, b) < 0; });
}

std::string display(const HlaType& t) {
    std::string call = "No Call";
    std::string exon = "N/A";
    std::string noncode = "N/A";
    if (const auto best = get_best(t)) {
        const align::AlleleMatch& m = *best->front();
        call = m.star_name.to_string(align::call_fields(m, best->size() == 1));
        exon = fmt::format("{}", align::exon_diffs(m));
        if (align::covers_noncoding(m)) noncode = fmt::format("{}", align::noncode_editdist(m));
    }
    const std::size_t coverage = t.reads ? t.reads->size() : 1;
    return fmt::format("Rec: {}{} ex:{} ncode:{} cov:{}", pad_chars(t.name, 45), pad_chars(call, 35), exon, noncode,
                       coverage);
}

}  // namespace loxtyper::typing
