/*
 * Turns gzipped FASTA text into guide records, taking each locus from the record name and stopping
 * at the first name without a "|".
 */
#include "loxtyper/carried/guide.hpp"

#include <fmt/format.h>

#include "loxtyper/carried/embedded.hpp"
#include "loxtyper/io/fasta.hpp"
#include "loxtyper/io/gzip.hpp"

namespace loxtyper::carried {

// The result is a view into `name`: "a|HLA-A|b" and "a|HLA-A" both give "HLA-A".
std::string_view guide_locus(std::string_view name) {
    const auto bar = name.find('|');
    if (bar == std::string_view::npos) return {};
    std::string_view rest = name.substr(bar + 1);
    return rest.substr(0, rest.find('|'));
}

Result<std::vector<GuideRecord>> parse_guide(std::string_view fasta_text) {
    std::vector<GuideRecord> records;
    for (io::FastaRecord& rec : io::parse_fasta(fasta_text)) {
        if (rec.id.find('|') == std::string::npos) {
            return make_error(fmt::format("Guide record {} names no locus", rec.id));
        }
        // Copied before rec.id is moved from, because guide_locus returns a view into that string.
        std::string locus(guide_locus(rec.id));
        records.push_back(GuideRecord{std::move(rec.id), std::move(locus), std::move(rec.seq)});
    }
    // Text without records is an error, so a successful result holds at least one.
    if (records.empty()) return make_error("The guide holds no records");
    return records;
}

Result<std::vector<GuideRecord>> carried_guide_records() {
    auto text = io::gunzip(carried::guide_gz());
    if (!text) return make_error(fmt::format("Could not decompress the carried guide: {}", text.error().message));
    return parse_guide(*text);
}

}  // namespace loxtyper::carried
