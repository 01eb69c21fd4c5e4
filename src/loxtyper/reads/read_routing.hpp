#pragma once
// Which locus a read carries, decided on the read itself: the read is mapped
// onto the carried locus guide, and each stretch of it that hits a guide
// record is one gene of the read. A read spans a gene when its hit covers
// that guide record end to end (alleles of one gene differ in length by
// several kb, so the read must span the allele it carries, not GRCh38's), or
// covers its exons 2 to last. Before typing, the read is cut to the hit and a
// margin, so the exons of a neighbouring gene never score.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "loxtyper/align/aligners.hpp"
#include "loxtyper/base/result.hpp"
#include "loxtyper/reference/imgt_structs.hpp"

namespace loxtyper::reads {

// Bases a hit may leave uncovered at either end of its guide record and
// still span it: minimap2 may clip a few diverged UTR bases at the ends.
inline constexpr std::int32_t kGuideEndSlack = 200;
// Read bases beyond a hit that stops short of its record's end that show the
// read goes on past the gene: the allele it carries ends there (alleles of
// one gene are sequenced to different lengths), the read does not.
inline constexpr std::int32_t kReadBeyond = 500;
// Bases kept beyond the hit on either side when a read is cut.
inline constexpr std::int32_t kCutMargin = 500;

// One gene of a read: its best guide hit on one stretch of the read.
struct GeneHit {
    std::string locus;                            // of the guide record
    std::string guide_record;                     // the record's name
    std::int32_t query_start = 0, query_end = 0;  // in the read, end exclusive
    std::int32_t guide_start = 0, guide_end = 0;  // in the record, end exclusive
    std::int32_t guide_len = 0;
    bool reverse = false;
    std::int32_t read_len = 0;

    bool operator==(const GeneHit&) const = default;
};

// The genes of a read from its guide hits (minimap2's order, best first):
// every primary hit whose stretch of the read overlaps no better hit's by
// more than half of the shorter; further hits on the same record and strand
// widen that gene. A read of two neighbouring genes has two.
std::vector<GeneHit> genes_of_read(std::span<const align::AlignHit> guide_hits);

// The accession of a guide record name ("HLA00037_A_03-01-01-01_3502_bp|HLA-A"
// -> "HLA00037"): the record's exons are looked up under it.
std::string_view guide_accession(std::string_view record_name);

struct GeneCover {
    // Each end of the record is covered by the hit, or the read goes on
    // kReadBeyond bases past the hit on that side.
    bool whole = false;
    bool exons_2_to_last = false;  // it covers at least exon 2 to the last exon
};

// How much of its guide record a hit covers; `record_features` are the
// record's annotated features (empty when unknown: only `whole` can hold).
GeneCover gene_cover(const GeneHit& hit, std::span<const reference::FeatureSpan> record_features);

// [start, end) of the read kept for typing: the hit widened by kCutMargin on
// both sides, within the read.
std::pair<std::size_t, std::size_t> cut_bounds(const GeneHit& hit, std::size_t read_length);

}  // namespace loxtyper::reads
