#pragma once
// Which alleles of its locus one read votes for. A read's exon scores count
// its own sequencing errors as well as true differences, and an allele whose
// record holds only some exons (often exons 2 and 3) collects only the errors
// of those exons: compared on raw sums it would beat the full-length record
// of the read's true allele on most reads with 0.5-1 % errors. Here every
// allele is judged over the same exons, the exons that the read's
// best-matching full-length record covers; an exon an allele's record lacks
// costs what that full-length record scored there, so read errors favour no
// record for being short.
#include <span>
#include <string>
#include <vector>

#include "loxtyper/reference/database.hpp"
#include "loxtyper/typing/exon_matching.hpp"

namespace loxtyper::reads {

struct AlleleVote {
    std::string allele_id;
    float weight = 0.0F;  // e^-k, k the exons where the allele and the read differ
};

struct ReadVoteOptions {
    // Only the alleles with the most exon records take part (full-length calling).
    bool full_length_only = false;
};

// What a locus's reads vote with.
struct ReadVoter {
    const reference::GenomicDB& genomic;
    ReadVoteOptions options;
};

// An exon the allele's record has but that did not align, where the
// reference record's did: far more than read errors give.
inline constexpr std::int64_t kUnalignedExonCost = 100;

// The alleles with the lowest cost over the reference record's aligned exons,
// ties broken by more exons aligned on the allele's own record; all alleles
// equal on both, in ID order. Only alleles with a genomic record vote. The
// reference record is the allele with the most aligned exons and, among
// those, the lowest summed score (the first by ID on ties). Empty when no
// exon aligned. `exon_scores` is sorted by ID, then exon (as typing gives it).
std::vector<AlleleVote> read_vote(std::span<const typing::ExonScore> exon_scores, const reference::GenomicDB& genomic,
                                  const ReadVoteOptions& options);

}  // namespace loxtyper::reads
