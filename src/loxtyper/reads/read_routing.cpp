/*
 * Works out from a read's guide hits which genes it carries, how completely each is covered, and
 * which part of the read to cut out for it. genes_of_read reduces the hits to one GeneHit per gene
 * copy, and gene_cover and cut_bounds each take such a hit. Query positions count along the read
 * as given, guide positions along the record, so strand matters wherever the two are related.
 */
#include "loxtyper/reads/read_routing.hpp"

#include <algorithm>

#include "loxtyper/carried/guide.hpp"

namespace loxtyper::reads {

std::vector<GeneHit> genes_of_read(std::span<const align::AlignHit> guide_hits) {
    std::vector<GeneHit> genes;
    for (const align::AlignHit& h : guide_hits) {
        if (!h.is_primary || h.target_name.empty()) continue;
        // Earlier hits claim their stretch of the read, so the order of the hits decides which
        // gene wins. A hit is dropped when more than half of the shorter one is shared: 0-3000 and
        // 2000-4000 share 1000 of 2000 and both stay, while one more shared base would drop the
        // second.
        const bool shadowed = std::any_of(genes.begin(), genes.end(), [&](const GeneHit& g) {
            const std::int32_t shared = std::min(g.query_end, h.query_end) - std::max(g.query_start, h.query_start);
            const std::int32_t shorter = std::min(g.query_end - g.query_start, h.query_end - h.query_start);
            return shared > 0 && 2 * static_cast<std::int64_t>(shared) > shorter;
        });
        if (shadowed) continue;
        // A long gene whose alignment minimap2 split in two (a large indel
        // between the read's allele and the record) is still one gene.
        const auto same = std::find_if(genes.begin(), genes.end(), [&](const GeneHit& g) {
            return g.guide_record == h.target_name && g.reverse == h.reverse;
        });
        if (same != genes.end()) {
            // The merged hit spans from the outermost start to the outermost end, gap included,
            // and that wider stretch is what later hits are tested against.
            same->query_start = std::min(same->query_start, h.query_start);
            same->query_end = std::max(same->query_end, h.query_end);
            same->guide_start = std::min(same->guide_start, h.target_start);
            same->guide_end = std::max(same->guide_end, h.target_end);
            continue;
        }
        genes.push_back(GeneHit{std::string(carried::guide_locus(h.target_name)), h.target_name, h.query_start,
                                h.query_end, h.target_start, h.target_end, h.target_len, h.reverse, h.query_len});
    }
    return genes;
}

// A name without an underscore comes back whole. The view borrows the caller's characters and must
// not outlive them.
std::string_view guide_accession(std::string_view record_name) { return record_name.substr(0, record_name.find('_')); }

GeneCover gene_cover(const GeneHit& hit, std::span<const reference::FeatureSpan> record_features) {
    GeneCover cover;
    // Read bases before the record's start and after its end, in the record's orientation.
    const std::int32_t before = hit.reverse ? hit.read_len - hit.query_end : hit.query_start;
    const std::int32_t after = hit.reverse ? hit.query_start : hit.read_len - hit.query_end;
    // Each end is judged alone: either the hit comes close enough to the record's end, or the read
    // runs on far enough past the hit. For a reverse hit at 1000-8000 of a 10000-base read,
    // `before` is 2000 and `after` is 1000.
    cover.whole = (hit.guide_start <= kGuideEndSlack || before >= kReadBeyond) &&
                  (hit.guide_len - hit.guide_end <= kGuideEndSlack || after >= kReadBeyond);
    const reference::FeatureSpan* exon2 = nullptr;
    const reference::FeatureSpan* last = nullptr;
    for (const reference::FeatureSpan& f : record_features) {
        if (f.feature != reference::Feature::Exon) continue;
        if (f.number == 2) exon2 = &f;
        if (!last || f.number > last->number) last = &f;
    }
    if (exon2 && last && last->number >= 2) {
        // Feature spans are 1-based and inclusive; the hit is 0-based, end exclusive.
        cover.exons_2_to_last = hit.guide_start <= static_cast<std::int32_t>(exon2->start) - 1 &&
                                hit.guide_end >= static_cast<std::int32_t>(last->stop);
    }
    // A wholly covered gene counts here too, even if its record lists no exon 2.
    cover.exons_2_to_last = cover.exons_2_to_last || cover.whole;
    return cover;
}

std::pair<std::size_t, std::size_t> cut_bounds(const GeneHit& hit, std::size_t read_length) {
    const std::int64_t start = std::max<std::int64_t>(0, std::int64_t{hit.query_start} - kCutMargin);
    const std::int64_t end =
        std::min<std::int64_t>(static_cast<std::int64_t>(read_length), std::int64_t{hit.query_end} + kCutMargin);
    // Taking the larger of the two keeps end from falling below start, so a length computed as end
    // - start cannot wrap around.
    return {static_cast<std::size_t>(start), static_cast<std::size_t>(std::max(start, end))};
}

}  // namespace loxtyper::reads
