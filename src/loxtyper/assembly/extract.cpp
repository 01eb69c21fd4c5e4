/*
 * Finds the stretch of contig that belongs to each target locus. build_extract_guide loads the
 * guide sequences, and get_target_coords maps them onto an index of the contigs and collects the
 * usable hits of all sequences in one list. That list is then merged per locus, settled between
 * loci and padded. The order is fixed: conflict resolution expects one locus's hits to be merged
 * already, and padding comes last so that the added bases cannot create overlaps.
 */
#include "loxtyper/assembly/extract.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "loxtyper/base/log.hpp"
#include "loxtyper/carried/guide.hpp"

namespace loxtyper::assembly {
namespace {

// The tuple holds references into r, so it must not outlive the region. It serves both as sort
// order and as identity.
auto region_key(const TargetRegion& r) { return std::tie(r.locus, r.contig, r.start, r.stop); }

bool overlaps(const TargetRegion& a, const TargetRegion& b) {
    // Both comparisons are strict because stop is exclusive: 10..20 and 20..30 touch but do not
    // overlap.
    return a.contig == b.contig && b.stop > a.start && b.start < a.stop;
}

// Overlap by more than half of the shorter region.
bool competes(const TargetRegion& a, const TargetRegion& b) {
    // Equal keys are left out so that a region never competes with itself when a list is checked
    // against itself. The locus is not compared, which is why merge_locus_hits has to run first.
    if (!overlaps(a, b) || region_key(a) == region_key(b)) return false;
    const double shared = static_cast<double>(std::min(a.stop, b.stop) - std::max(a.start, b.start));
    const double shorter = static_cast<double>(std::min(a.stop - a.start, b.stop - b.start));
    // Exactly half is not enough: 100..300 and 250..350 share 50 of the shorter 100 bases and both
    // stay, while 240..350 shares 60 of 110 and competes.
    return shared / shorter > 0.5;
}

}  // namespace

Result<ExtractGuide> build_extract_guide(std::uint32_t min_mapq) {
    log::debug(kExtractTarget, "Building extraction guide");
    auto records = carried::carried_guide_records();
    if (!records) return records.error();
    ExtractGuide guide;
    guide.guide_records.reserve(records->size());
    for (carried::GuideRecord& rec : *records) {
        // The copy into the set must come before the next line, which moves the locus out of the
        // record.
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

void detail::collect_guide_hits(std::string_view locus, std::span<const align::AlignHit> hits, std::uint32_t min_length,
                                std::uint32_t min_mapq, std::vector<TargetRegion>& out) {
    for (const align::AlignHit& hit : hits) {
        // Skipped before the quality test, so a hit without a target name cannot end the walk.
        if (hit.target_name.empty()) continue;
        if (static_cast<std::int64_t>(hit.target_end) - hit.target_start >= static_cast<std::int64_t>(min_length)) {
            out.push_back(TargetRegion{std::string(locus), hit.target_name, hit.target_start, hit.target_end});
        }
        // Also reached by a hit that was too short to add: a confident but short placement still
        // ends the walk. With a min_mapq of 30, qualities 0, 35, 10 mean that the third hit is
        // never looked at.
        if (hit.mapq >= min_mapq) break;
    }
}

std::vector<TargetRegion> detail::merge_locus_hits(std::vector<TargetRegion> hits) {
    std::stable_sort(hits.begin(), hits.end(), [](const TargetRegion& a, const TargetRegion& b) {
        return std::tie(a.locus, a.contig, a.start) < std::tie(b.locus, b.contig, b.start);
    });
    std::vector<TargetRegion> merged;
    for (TargetRegion& hit : hits) {
        if (!merged.empty()) {
            // The sort puts hits that can join next to each other, so only the last region can
            // still grow. For one locus, 100..500, 200..300 and 501..700 become 100..700, while a
            // start of 502 would open a new region.
            TargetRegion& open = merged.back();
            // Compared with the furthest stop so far, not the previous hit's:
            // a short hit nested in a long one must not end the region.
            if (open.locus == hit.locus && open.contig == hit.contig && hit.start - open.stop <= 1) {
                open.stop = std::max(open.stop, hit.stop);
                continue;
            }
        }
        merged.push_back(std::move(hit));
    }
    return merged;
}

std::vector<TargetRegion> detail::resolve_conflicts(const std::vector<TargetRegion>& regions) {
    // Points into regions, which is not changed here, so the pointers stay valid to the end.
    std::vector<const TargetRegion*> conflicts;
    for (const TargetRegion& r : regions) {
        const bool in_conflict =
            std::any_of(regions.begin(), regions.end(), [&](const TargetRegion& o) { return competes(r, o); });
        const bool seen = std::any_of(conflicts.begin(), conflicts.end(),
                                      [&](const TargetRegion* c) { return region_key(*c) == region_key(r); });
        if (in_conflict && !seen) conflicts.push_back(&r);
    }
    if (conflicts.empty()) {
        log::debug(kExtractTarget, "No additional region merging");
        return regions;
    }
    log::debug(kExtractTarget, "Merging {} overlapping regions", conflicts.size());

    std::vector<TargetRegion> out;
    for (const TargetRegion& r : regions) {
        const bool conflicting = std::any_of(conflicts.begin(), conflicts.end(), [&](const TargetRegion* c) {
            // The stop is not needed: once merged, two regions of one locus on one contig cannot
            // share a start.
            return c->locus == r.locus && c->contig == r.contig && c->start == r.start;
        });
        if (!conflicting) out.push_back(r);
    }
    // The competing regions by locus, contig, start and stop: each stays
    // unless it overlaps one that already stayed. A region pushed out only by
    // one that was itself pushed out stays, so a chain of overlaps (A over B,
    // B over C, A clear of C) keeps A and C instead of losing C's locus.
    std::stable_sort(conflicts.begin(), conflicts.end(),
                     [](const TargetRegion* x, const TargetRegion* y) { return region_key(*x) < region_key(*y); });
    std::vector<const TargetRegion*> kept;
    for (const TargetRegion* r : conflicts) {
        // Among competing regions a single shared base is enough to be dropped, not only more than
        // half. The first in order always stays, so a conflict never empties the result.
        if (std::none_of(kept.begin(), kept.end(), [&](const TargetRegion* k) { return overlaps(*k, *r); })) {
            kept.push_back(r);
            out.push_back(*r);
        }
    }
    return out;
}

void detail::pad_regions(std::vector<TargetRegion>& regions) {
    for (TargetRegion& r : regions) {
        // A region 300..900 becomes 0..1400: the start is cut at 0, but the stop still gets its
        // full padding.
        r.start = std::max<std::int64_t>(0, r.start - kTargetPadding);
        r.stop += kTargetPadding;
    }
}

Result<std::vector<TargetRegion>> get_target_coords(const ExtractGuide& guide, const std::filesystem::path& contigs,
                                                    std::uint32_t min_length, unsigned index_threads) {
    log::info(kExtractTarget, "Getting target coordinates for {}", contigs.string());
    auto aligner = align::SeqAligner::with_preset("map-hifi", index_threads);
    if (!aligner) return aligner.error();
    if (auto st = aligner->load_index_file(contigs); !st) {
        return make_error(fmt::format("Could not index {}: {}", contigs.string(), st.error().message));
    }

    std::vector<TargetRegion> hits;
    for (const auto& [locus, sequence] : guide.guide_records) {
        if (!guide.target_loci.contains(locus)) continue;
        auto mapped = aligner->map(sequence, false);
        if (!mapped) return make_error(fmt::format("ERROR: Could not map guide seq: {}", mapped.error().message));
        // Hits of all guide sequences gather in one list before merging, so several sequences of
        // the same locus can contribute to one region.
        detail::collect_guide_hits(locus, *mapped, min_length, guide.min_mapq, hits);
    }
    if (hits.empty()) return make_error("No results");

    std::vector<TargetRegion> regions = detail::resolve_conflicts(detail::merge_locus_hits(std::move(hits)));
    detail::pad_regions(regions);
    return regions;
}

}  // namespace loxtyper::assembly
