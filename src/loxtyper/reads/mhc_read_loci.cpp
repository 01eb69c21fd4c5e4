#include "loxtyper/reads/mhc_read_loci.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "loxtyper/reference/grch38_mhc.hpp"

namespace loxtyper::reads {
namespace {

// 1-based inclusive GRCh38 coordinates, widened by the margin, as 0-based
// [start, end).
LocusRegion widened(std::uint64_t first, std::uint64_t last) {
    // Only the start loses 1: a 1-based inclusive end is the same number as a 0-based exclusive
    // one. HLA-DRA, 32439842 to 32445051, becomes [32434841, 32450051). The arithmetic is
    // unsigned, so `first` must be greater than the margin or the start wraps around.
    return LocusRegion{std::string(reference::kMhcChrom), first - 1 - kReadRegionMargin, last + kReadRegionMargin};
}

// Leaves presence_only false; the table builder sets it afterwards for the loci that need it.
ReadLocus guided(std::string name, std::uint64_t first, std::uint64_t last, bool long_gene = false) {
    return ReadLocus{std::move(name), {widened(first, last)}, SpanRule::Guide, long_gene, false};
}

}  // namespace

const std::map<std::string, ReadLocus>& READ_LOCI() {
    static const std::map<std::string, ReadLocus> table = [] {
        std::map<std::string, ReadLocus> t;
        for (const auto& [name, region] : HLA_COORDINATES()) {
            t[name] = ReadLocus{name, {region}, SpanRule::Reference, false, false};
        }
        // The reference alleles on the primary assembly, cross-checked between
        // RefSeq, Ensembl and GENCODE: DRB1*15:01:01:01, DQA1*01:02:01:01,
        // DQB1*06:02:01:01, DPB1*04:01:01:01; annotation spans for the rest.
        const ReadLocus loci[] = {
            guided("HLA-DRB1", 32578769, 32589848, true),
            guided("HLA-DQA1", 32636717, 32643200),
            guided("HLA-DQB1", 32660031, 32667132),
            guided("HLA-DPA1", 33064319, 33074093, true),
            guided("HLA-DPB1", 33075676, 33087201, true),
            guided("HLA-DRA", 32439842, 32445051),
            guided("HLA-DRB5", 32517353, 32530287, true),
            guided("HLA-E", 30489406, 30494205),
            guided("HLA-F", 29722775, 29727296),
            guided("HLA-G", 29826967, 29831125),
            guided("HLA-DMA", 32948618, 32953097),
            guided("HLA-DMB", 32934636, 32941028),
            guided("HLA-DOA", 33004182, 33009591),
            guided("HLA-DOB", 32812763, 32817002),
            // Not on the primary assembly: their reads land on DRB1, DRB5 or
            // between them, so they are looked for over the whole DR block.
            guided("HLA-DRB3", 32439842, 32589848, true),
            guided("HLA-DRB4", 32439842, 32589848, true),
        };
        for (const ReadLocus& l : loci) t[l.name] = l;
        // Has to follow the copy above, which would otherwise overwrite the flag. operator[]
        // inserts a missing key, so a name not listed above would silently become a locus without
        // regions.
        for (const char* name : {"HLA-DRB3", "HLA-DRB4", "HLA-DRB5"}) t[name].presence_only = true;
        return t;
    }();
    return table;
}

const std::vector<std::string>& drb_family() {
    static const std::vector<std::string> family = {"HLA-DRB1", "HLA-DRB3", "HLA-DRB4", "HLA-DRB5"};
    return family;
}

bool decided_by_exons(std::string_view locus) {
    const auto& f = drb_family();
    return std::find(f.begin(), f.end(), locus) != f.end();
}

std::vector<LocusRegion> alt_mhc_regions(const io::BamReader& bam) {
    std::vector<LocusRegion> out;
    for (const io::BamContig& c : bam.contigs()) {
        // Contig names are compared exactly, so a header that spells them differently yields no
        // regions.
        if (std::find(reference::kMhcAltContigs.begin(), reference::kMhcAltContigs.end(), c.name) ==
            reference::kMhcAltContigs.end())
            continue;
        // A negative length is raised to 0 before the cast, giving an empty region where the cast
        // alone would give a huge end.
        out.push_back(LocusRegion{c.name, 0, static_cast<std::uint64_t>(std::max<std::int64_t>(c.length, 0))});
    }
    return out;
}

std::optional<std::string> expected_drb345(std::string_view drb1_allele) {
    const auto star = drb1_allele.find('*');
    if (star == std::string_view::npos) return std::nullopt;
    const std::string_view rest = drb1_allele.substr(star + 1);
    // Takes the text between the star and the first colon: "HLA-DRB1*15:01:01:01" gives "15" and
    // so HLA-DRB5. Without a colon, find returns npos and substr keeps everything after the star.
    const std::string_view field = rest.substr(0, rest.find(':'));
    // First fields by serological lineage.
    static const std::map<std::string_view, std::string_view> lineage = {
        {"01", ""},         {"08", ""},         {"10", ""},  // DR1, DR8, DR10
        {"15", "HLA-DRB5"}, {"16", "HLA-DRB5"},              // DR51
        {"03", "HLA-DRB3"}, {"11", "HLA-DRB3"}, {"12", "HLA-DRB3"}, {"13", "HLA-DRB3"}, {"14", "HLA-DRB3"},  // DR52
        {"04", "HLA-DRB4"}, {"07", "HLA-DRB4"}, {"09", "HLA-DRB4"},                                          // DR53
    };
    const auto it = lineage.find(field);
    if (it == lineage.end()) return std::nullopt;
    // An empty text here is an answer, no further gene expected, and callers must keep it apart
    // from nullopt, which means the lineage is not known.
    return std::string(it->second);
}

std::optional<std::string> drb_lineage_mismatch(const std::vector<std::string>& drb1_alleles,
                                                const std::set<std::string>& drb345_found) {
    // A set, because two alleles may bring the same gene: first fields 03 and 11 together expect
    // HLA-DRB3 once.
    std::set<std::string> expected;
    for (const std::string& allele : drb1_alleles) {
        const auto gene = expected_drb345(allele);
        // One unknown lineage leaves the expected set incomplete, so comparing it could warn
        // without cause.
        if (!gene) return std::nullopt;
        if (!gene->empty()) expected.insert(*gene);
    }
    // Whole sets are compared, so a missing gene and a surplus one both lead to the warning. First
    // fields 15 and 04 expect HLA-DRB4 and HLA-DRB5; finding only HLA-DRB5 is reported.
    if (expected == drb345_found) return std::nullopt;
    auto listed = [](const std::set<std::string>& genes) {
        return genes.empty() ? std::string("none") : fmt::format("{}", fmt::join(genes, ", "));
    };
    return fmt::format("The DRB1 lineages of {} bring {}, but the reads show {}", fmt::join(drb1_alleles, ", "),
                       listed(expected), listed(drb345_found));
}

}  // namespace loxtyper::reads
