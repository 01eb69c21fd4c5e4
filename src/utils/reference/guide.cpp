/*
 * Turns the compressed guide that the program carries into records, and those into the settings
 * object for extraction. build_extract_guide calls carried_guide_records, which decompresses the
 * text and hands it to parse_guide, where guide_locus cuts the locus out of each name. An error at
 * any of these steps is returned to the caller, and no partial guide comes back.
 */
#include "utils/reference/guide.hpp"

#include <fmt/format.h>

#include "utils/reference/carried.hpp"
#include "utils/io/fasta.hpp"
#include "utils/io/gzip.hpp"
#include "utils/base/log.hpp"
#include "utils/base/log_targets.hpp"

namespace loxtyper::utils {

std::string_view guide_locus(std::string_view name) {
    const auto bar = name.find('|');
    if (bar == std::string_view::npos) return {};
    std::string_view rest = name.substr(bar + 1);
    // Without a second bar, find gives npos and substr keeps the whole rest. Both "x|HLA-A" and
    // "x|HLA-A|y" therefore give "HLA-A".
    return rest.substr(0, rest.find('|'));
}

Result<std::vector<GuideRecord>> parse_guide(std::string_view fasta_text) {
    std::vector<GuideRecord> records;
    for (FastaRecord& rec : parse_fasta(fasta_text)) {
        if (rec.id.find('|') == std::string::npos) {
            return make_error(fmt::format("Guide record {} names no locus", rec.id));
        }
        // guide_locus returns a view into rec.id, so the locus must be copied into its own string
        // before the next line moves the id away.
        std::string locus(guide_locus(rec.id));
        records.push_back(GuideRecord{std::move(rec.id), std::move(locus), std::move(rec.seq)});
    }
    if (records.empty()) return make_error("The guide holds no records");
    return records;
}

Result<std::vector<GuideRecord>> carried_guide_records() {
    auto text = gunzip(carried::guide_gz());
    if (!text) return make_error(fmt::format("Could not decompress the carried guide: {}", text.error().message));
    return parse_guide(*text);
}

Result<ExtractGuide> build_extract_guide(std::uint32_t min_mapq) {
    log::debug(kExtractTarget, "Building extraction guide");
    auto records = carried_guide_records();
    if (!records) return records.error();
    ExtractGuide guide;
    guide.guide_records.reserve(records->size());
    for (GuideRecord& rec : *records) {
        // The set takes its copy first, because the next line moves the locus out of the record.
        guide.valid_loci.insert(rec.locus);
        guide.guide_records.emplace_back(std::move(rec.locus), std::move(rec.sequence));
    }
    guide.target_loci = guide.valid_loci;
    guide.min_mapq = min_mapq;
    return guide;
}

std::string display(const ExtractGuide& guide) {
    std::string out = fmt::format("Extraction Guide\n{}:{}-{}\n{}\nvalid Loci:\n\n", guide.region_chrom,
                                  guide.region_start, guide.region_end, std::string(19, '-'));
    bool first = true;
    for (const std::string& locus : guide.valid_loci) {  // std::set: byte order
        if (!first) out.push_back('\n');
        first = false;
        out += locus;
    }
    return out;
}

}  // namespace loxtyper::utils
