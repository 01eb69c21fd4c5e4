#pragma once
// The alignment table of one locus: every kept read measured against every
// candidate allele, always with the candidate as the reference side — by
// genomic alignment when the candidate's record has introns or UTRs, exon by
// exon when it has exons only (a "partial" allele).
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "loxtyper/align/aligners.hpp"
#include "loxtyper/align/scoring.hpp"
#include "loxtyper/base/result.hpp"
#include "loxtyper/base/workers.hpp"
#include "loxtyper/reads/consensus.hpp"
#include "loxtyper/typing/caller.hpp"

namespace loxtyper::reads {

struct AlignmentTable {
    AlignmentMatrix matrix;                 // per candidate (in order), per read (in order)
    std::set<std::string> partial_alleles;  // the candidates aligned exon by exon
};

// Builds the table on `workers`. Exon-only candidates share most of
// their exon sequences, so each distinct exon sequence is mapped once per
// read, onto one exon index per read. Error "Unable to align candidate {c}:
// ..." for the first failing candidate in candidate order: no feature list
// ("Cannot retrieve from db"), the genomic aligner's error, a missing genomic
// record, or a difference an exon comparison cannot express.
Result<AlignmentTable> build_alignment_table(const typing::Caller& caller, std::span<const std::string> candidates,
                                             std::span<const std::string_view> reads, const Workers& workers);

struct NumberedExon {
    std::uint32_t number = 0;
    std::string_view seq;
};

// The first hit of one exon on the read, when it has a cs string; nullptr
// when the exon does not map.
using ExonHitLookup = std::function<const align::AlignHit*(std::size_t exon_index)>;

// One read against an exon-only allele whose exons (ascending number) were
// mapped onto the read one by one. Positions run along the concatenated
// exons: a mapped exon's differences are shifted by the summed length of the
// exons before it, except for the first exon that maps, which starts the
// match. None when no exon maps.
Result<std::optional<align::AlleleMatch>> exon_match(std::string_view id, const reference::StarAllele& star_name,
                                                     std::span<const NumberedExon> exons, const ExonHitLookup& hit_of);

// The hit of `seq` that counts: the first, and only when it carries a
// base-level alignment with a cs string.
std::optional<align::AlignHit> usable_first_hit(const align::SeqAligner& aligner, std::string_view seq);

}  // namespace loxtyper::reads
