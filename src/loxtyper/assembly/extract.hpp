#pragma once
// Where the HLA loci lie on assembly contigs: the extraction guide (the
// carried locus guide with the MHC region of GRCh38) and the target regions
// found by mapping the guide's sequences onto one haplotype's contigs.
#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "loxtyper/align/aligners.hpp"
#include "loxtyper/base/log_targets.hpp"
#include "loxtyper/base/result.hpp"
#include "loxtyper/reference/grch38_mhc.hpp"

namespace loxtyper::assembly {

struct ExtractGuide {
    std::string region_chrom{reference::kMhcChrom};
    // (locus, sequence) of every guide record, in file order.
    std::vector<std::pair<std::string, std::string>> guide_records;
    std::set<std::string> valid_loci;
    // The GRC's MHC region: HLA-F and HLA-G lie well before the classical
    // genes, and a contig that ends before HLA-A must still be found.
    std::uint64_t region_start = reference::kMhcStart;
    std::uint64_t region_end = reference::kMhcEnd;
    // The loci to extract; the driver narrows it to the user's choice.
    std::set<std::string> target_loci;
    std::uint32_t min_mapq = 0;
};

// The guide of assembly extraction over the carried resource, with every
// valid locus as a target. Logs "Building extraction guide" at debug level.
Result<ExtractGuide> build_extract_guide(std::uint32_t min_mapq);

// "Extraction Guide\nchr6:28510119-33480577\n-------------------\nvalid Loci:\n\n"
// followed by the valid loci in byte order, one per line.
std::string display(const ExtractGuide& guide);

// A stretch of one contig given to one locus, 0-based. Guide hits carry
// minimap2's exclusive end as `stop`; extraction then cuts start..stop.
struct TargetRegion {
    std::string locus;
    std::string contig;
    std::int64_t start = 0;
    std::int64_t stop = 0;

    bool operator==(const TargetRegion&) const = default;
};

// Bases added on either side of a region; the start stops at 0.
inline constexpr std::int64_t kTargetPadding = 500;

// The steps of locate_targets, each tested on its own.
namespace detail {

// The hits of one guide sequence, best first, that become regions: every hit
// with a target name spanning at least `min_length` bases, up to and
// including the first hit whose mapping quality reaches `min_mapq` (a unique
// placement ends the walk).
void collect_guide_hits(std::string_view locus, std::span<const align::AlignHit> hits, std::uint32_t min_length,
                        std::uint32_t min_mapq, std::vector<TargetRegion>& out);

// Sorts the hits by locus, contig and start and merges the hits of one locus
// on one contig into the union of their intervals (hits 1 base apart
// included), so a locus's own hits never compete with each other.
std::vector<TargetRegion> merge_locus_hits(std::vector<TargetRegion> hits);

// Regions of different loci that overlap by more than half of the shorter
// one compete; taken by locus, contig, start and stop, a competing region
// stays unless it overlaps one that stayed before it (so of two competitors
// the locus that sorts first wins, and a region pushed out only by a loser
// stays). The others come first, in input order, then the winners in that
// order.
std::vector<TargetRegion> resolve_conflicts(const std::vector<TargetRegion>& regions);

// Widens every region by kTargetPadding on both sides (start not below 0; the
// stop is left for the fetch to clamp at the contig end).
void pad_regions(std::vector<TargetRegion>& regions);

}  // namespace detail

// The padded target regions of the guide's target loci on the contigs of one
// FASTA file: the guide sequences are mapped onto a map-hifi index of the
// file (built on `index_threads`: Workers::index_threads), and their hits
// merged and settled as above.
// Error "No results" when no hit is long enough; an error naming the file
// when it cannot be indexed; "ERROR: Could not map guide seq: {why}" when
// minimap2 fails on a guide sequence.
Result<std::vector<TargetRegion>> get_target_coords(const ExtractGuide& guide, const std::filesystem::path& contigs,
                                                    std::uint32_t min_length, unsigned index_threads);

}  // namespace loxtyper::assembly
