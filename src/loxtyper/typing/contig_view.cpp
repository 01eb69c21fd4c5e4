/*
 * Places typed calls on the contigs of one haplotype, going by the target name each call carries.
 * The contig file sets the list and order of contigs, and a map from name to list position serves
 * both later passes: assembly names missing from it are counted as elsewhere, and calls whose
 * parsed contig is in it are attached there. Each contig's loci are sorted by start last.
 */
#include "loxtyper/typing/contig_view.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

#include "loxtyper/io/faidx.hpp"

namespace loxtyper::typing {
namespace {

struct TargetName {
    std::string contig;
    std::int64_t start = 0;
    std::int64_t stop = 0;
};

// The whole text must be one number: empty text, trailing characters as in "12a" and values beyond
// 64 bits give none.
std::optional<std::int64_t> number(std::string_view text) {
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// Splits from the right, so a contig name may itself hold underscores: "ctg_1_100_250" gives
// contig "ctg_1", start 100, stop 250.
std::optional<TargetName> parse_target(std::string_view name) {
    const auto last = name.rfind('_');
    // An underscore at index 0 must stop here: last - 1 would wrap round and the next search would
    // find the same underscore again.
    if (last == std::string_view::npos || last == 0) return std::nullopt;
    const auto second = name.rfind('_', last - 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto start = number(name.substr(second + 1, last - second - 1));
    const auto stop = number(name.substr(last + 1));
    if (!start || !stop) return std::nullopt;
    return TargetName{std::string(name.substr(0, second)), *start, *stop};
}

}  // namespace

Result<HaplotypeContigs> haplotype_contigs(int haplotype, const std::filesystem::path& fasta,
                                           const std::filesystem::path& contig_file, const std::vector<HlaType>& typed,
                                           std::size_t max_listed) {
    auto contigs = io::IndexedFasta::open(contig_file);
    if (!contigs) return contigs.error();
    auto assembly = io::IndexedFasta::open(fasta);
    if (!assembly) return assembly.error();
    HaplotypeContigs out{haplotype, fasta.string(), {}, 0, {}};
    std::map<std::string, std::size_t> at;
    for (const std::string& name : contigs->names()) {
        at[name] = out.contigs.size();
        out.contigs.push_back({name, contigs->length(name), {}});
    }
    for (const std::string& name : assembly->names()) {
        if (at.contains(name)) continue;
        ++out.elsewhere_total;
        if (out.elsewhere.size() < max_listed) out.elsewhere.push_back(name);
    }
    for (const HlaType& t : typed) {
        const auto target = parse_target(t.name);
        if (!target || !at.contains(target->contig)) continue;
        std::string locus = get_locus(t);
        if (locus == "Unknown" && t.loci && !t.loci->first.empty()) locus = t.loci->first.front();
        const bool reverse = t.loci && t.loci->second;
        out.contigs[at[target->contig]].loci.push_back({locus, t.name, target->start, target->stop, reverse});
    }
    for (auto& c : out.contigs) {
        // Stable, so calls with the same start keep their order in typed.
        std::stable_sort(c.loci.begin(), c.loci.end(),
                         [](const ContigLocus& a, const ContigLocus& b) { return a.start < b.start; });
    }
    return out;
}

}  // namespace loxtyper::typing
