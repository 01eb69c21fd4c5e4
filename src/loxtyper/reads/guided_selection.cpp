/*
 * Chooses the reads of one locus in stages: fetch the records of its regions and of the alternate
 * contigs, map new ones onto the guide in parallel, sort them by how much of the locus's gene they
 * cover, then sample them into a reservoir. Gene placements are stored by record key and outlive a
 * single selection, so later loci reuse them. The counters filled along the way are what the
 * reason text for a locus without reads is built from.
 */
#include "loxtyper/reads/guided_selection.hpp"

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>

#include "loxtyper/base/log.hpp"
#include "loxtyper/base/log_targets.hpp"
#include "loxtyper/io/line_reader.hpp"

namespace loxtyper::reads {
namespace {

// A record fetched for a locus, before the guide has placed it.
struct Fetched {
    std::string name;
    std::string key;  // the record's identity across regions and loci
    std::string seq;
    bool by_reference = false;  // spanning already judged on GRCh38
    // Its hits on the guide when mapped by this call (earlier loci's
    // mappings keep only the genes they found).
    std::shared_ptr<const std::vector<align::AlignHit>> guide_hits;
};

// Several records can share a read name, so position and flag are part of the key. The same record
// returned by two overlapping queries gives the same key.
std::string record_key(const io::BamRecord& r) { return fmt::format("{}:{}:{}:{}", r.tid, r.pos, r.flag, r.name); }

// Regions are compared as whole values, so an alternate contig region counts as the locus's own
// only if the locus lists that very region.
bool own_region(const ReadLocus& locus, const LocusRegion& region) {
    return std::find(locus.regions.begin(), locus.regions.end(), region) != locus.regions.end();
}

}  // namespace

ReadRouter::ReadRouter(const typing::Caller& caller, const io::BamReader& bam, std::string_view log_target)
    : caller_(caller), bam_(bam), alt_regions_(alt_mhc_regions(bam)) {
    for (const LocusRegion& alt : alt_regions_) {
        log::info(log_target, "Reading the reads of the alternate MHC contig {} too", alt.chrom);
    }
}

Result<GuidedSelection> ReadRouter::select(const ReadLocus& locus, const GuidedSelectionOptions& options,
                                           ReadSampler& rng, const Workers& workers) {
    const io::BamReader& bam = bam_;
    std::vector<LocusRegion> regions = locus.regions;
    // The locus's own regions are queried first. A record is attributed to the first region that
    // returns it, so this order keeps region_records from losing records to an alternate region.
    regions.insert(regions.end(), alt_regions_.begin(), alt_regions_.end());
    GuidedSelection out;
    std::vector<Fetched> fetched;
    std::set<std::string> keys;
    for (const LocusRegion& region : regions) {
        const bool by_reference = locus.span_rule == SpanRule::Reference && own_region(locus, region);
        auto query =
            bam.query(region.chrom, static_cast<std::int64_t>(region.start), static_cast<std::int64_t>(region.end));
        if (!query) return make_error("bad fetch: " + query.error().message);
        io::BamRecord record;
        for (;;) {
            auto more = query->next(record);
            if (!more) return more.error();
            if (!*more) break;
            if (!io::valid_utf8(record.name)) {
                return make_error(fmt::format("Unable to get sequence name from bam record at {}:{}: {}", region.chrom,
                                              record.pos, "the name is not valid UTF-8"));
            }
            std::string key = record_key(record);
            // Repeats are dropped before any counter moves, so the counts below are of distinct
            // records.
            if (!keys.insert(key).second) continue;
            ++out.records;
            if (own_region(locus, region)) ++out.region_records;
            // Reads judged on the reference are filtered before mapping, which spares the guide
            // alignment for those that do not span the region.
            if (by_reference && !options.allow_partial) {
                auto end = io::reference_end(record);
                if (!end) return end.error();
                if (!spans_region(record.pos, *end, region)) {
                    ++out.partial;
                    log::trace(kGuidedSelectionTarget, "Skipping partially-spanning read: {}", record.name);
                    continue;
                }
            }
            fetched.push_back({record.name, std::move(key), query->sequence(), by_reference, nullptr});
        }
    }

    // Each record is mapped onto the guide once per run, in parallel; the
    // hits are gathered by record, so the outcome does not depend on order.
    std::vector<std::size_t> unmapped;
    // Records placed by an earlier call are skipped, so fetched and unmapped have different
    // indices; unmapped[i] leads back to the record.
    for (std::size_t i = 0; i < fetched.size(); ++i) {
        if (!genes_.contains(fetched[i].key)) unmapped.push_back(i);
    }
    // The results are sized up front so that each parallel task writes only its own slot and needs
    // no lock. A record without bases keeps the empty hit list it starts with.
    std::vector<Result<std::vector<align::AlignHit>>> hits(unmapped.size(), std::vector<align::AlignHit>{});
    workers.run([&] {
        tbb::parallel_for(std::size_t{0}, unmapped.size(), [&](std::size_t i) {
            const std::string& seq = fetched[unmapped[i]].seq;
            if (seq.empty()) return;  // nothing to place (a record stored without bases)
            hits[i] = caller_.guide_aligner.map(seq, false);
        });
    });
    // The shared map is filled on the calling thread after the parallel part, because concurrent
    // inserts into a std::map would be a data race.
    for (std::size_t i = 0; i < unmapped.size(); ++i) {
        if (!hits[i]) {
            return make_error(fmt::format("Cannot map read {} on the locus guide: {}", fetched[unmapped[i]].name,
                                          hits[i].error().message));
        }
        // The genes must be derived before the next statement moves the hits away.
        genes_[fetched[unmapped[i]].key] = genes_of_read(*hits[i]);
        fetched[unmapped[i]].guide_hits = std::make_shared<const std::vector<align::AlignHit>>(std::move(*hits[i]));
    }

    std::vector<SelectedRead> spanning, exons_only;
    std::vector<std::size_t> spanning_at, exons_at;  // fetch order, to merge the two lists
    for (std::size_t i = 0; i < fetched.size(); ++i) {
        Fetched& f = fetched[i];
        // Every fetched key was either in the map already or added just above, so at() finds it.
        const auto& genes = genes_.at(f.key);
        // A read can carry several genes; it counts for this locus if any of them matches, not
        // just the first.
        const auto gene =
            std::find_if(genes.begin(), genes.end(), [&](const GeneHit& g) { return g.locus == locus.name; });
        if (gene == genes.end()) {
            ++out.other_loci;
            log::info(kGuidedSelectionTarget, "Skipping read {} from {}", f.name,
                      genes.empty() ? std::string("no guide locus") : genes.front().locus);
            continue;
        }
        if (f.by_reference) {
            ++out.spanning;
            // Kept whole, so the guide's hits are the typing's.
            spanning.push_back({std::move(f.name), std::move(f.seq), true, std::move(f.guide_hits)});
            spanning_at.push_back(i);
            continue;
        }
        const GeneCover cover = gene_cover(*gene, caller_.exon_db().features(guide_accession(gene->guide_record)));
        const auto [from, to] = cut_bounds(*gene, f.seq.size());
        // The cut read gets no guide hits, because those describe positions on the uncut read.
        // With bounds 200 and 11200, substr takes 11000 bases from offset 200.
        SelectedRead cut{std::move(f.name), f.seq.substr(from, to - from), cover.whole, nullptr};
        // With allow_partial, a read that does not span joins the same list, but its flag still
        // says so and it is not counted as spanning.
        if (cover.whole || options.allow_partial) {
            if (cover.whole) ++out.spanning;
            spanning.push_back(std::move(cut));
            spanning_at.push_back(i);
        } else if (cover.exons_2_to_last) {
            // These reads are counted for every locus but enter the pool only for a long gene, in
            // the merge below.
            ++out.exons_only;
            exons_only.push_back(std::move(cut));
            exons_at.push_back(i);
        } else {
            ++out.partial;
            log::trace(kGuidedSelectionTarget, "Skipping partially-spanning read: {}", cut.name);
        }
    }

    std::vector<SelectedRead> pool = std::move(spanning);
    if (locus.long_gene && !options.allow_partial && !exons_only.empty()) {
        out.exon_reads_used = true;
        std::vector<SelectedRead> merged;
        std::size_t a = 0, b = 0;
        // Both lists are in fetch order, and merging by index restores it: spanning reads at 0 and
        // 3 with exon reads at 1 and 2 come out as 0, 1, 2, 3. The order offered to the reservoir
        // thus does not depend on how a read was classed.
        while (a < pool.size() || b < exons_only.size()) {
            if (b == exons_only.size() || (a < pool.size() && spanning_at[a] < exons_at[b])) {
                merged.push_back(std::move(pool[a++]));
            } else {
                merged.push_back(std::move(exons_only[b++]));
            }
        }
        pool = std::move(merged);
    }
    ReadReservoir reservoir(options.max_depth);
    for (SelectedRead& r : pool) {
        // The callback moves the bases out of the pool entry instead of copying them, so it can
        // deliver them only once and the pool must not be read afterwards.
        reservoir.offer(
            r.name, [&] { return std::move(r.seq); }, rng, r.spans, std::move(r.guide_hits));
    }
    ReadSelection taken = std::move(reservoir).take();
    out.reads = std::move(taken.reads);
    out.seen = taken.seen;
    return out;
}

std::string no_reads_reason(const ReadLocus& locus, const GuidedSelection& selection) {
    // Exon-only reads are included even where they were not used, so a locus that has nothing else
    // reports that no read spans the gene rather than that the gene is missing.
    const std::size_t of_gene = selection.spanning + selection.exons_only + selection.partial;
    if (of_gene == 0 && locus.presence_only) return "gene absent";
    if (selection.region_records == 0 && of_gene == 0) return "no reads in the region";
    if (of_gene == 0) {
        return selection.other_loci > 0 ? "only reads of other loci (paralogs or neighbouring genes)"
                                        : "no read carries the gene";
    }
    return "no read spans the gene";
}

std::string untyped_reason(const ReadLocus& locus, const ExcludedReads& excluded) {
    // The check for empty is needed because all_of is true for an empty range, which would pass
    // off a locus without exclusions as one whose reads went elsewhere. A single entry under
    // either failure key is enough to give the general reason.
    const bool all_elsewhere = !excluded.empty() && std::all_of(excluded.begin(), excluded.end(), [](const auto& e) {
        return e.first != kNoCallKey && e.first != kBadResultKey;
    });
    if (!all_elsewhere) return "no read typed to the locus";
    return locus.presence_only ? "gene absent" : "only paralog reads";
}

}  // namespace loxtyper::reads
