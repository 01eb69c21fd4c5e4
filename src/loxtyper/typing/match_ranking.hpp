#pragma once
// How the matches of one query are put in order, best first, and how ties in
// exon differences are broken: by the non-coding sequence (the default), or
// first by how many of them change the protein, so that a novel allele whose
// only exon change is synonymous stays in its protein group. Every command
// that ranks matches (typing a sequence, the consensus calls of read
// clusters) ranks them here.
#include <cstdint>
#include <vector>

#include "loxtyper/align/scoring.hpp"
#include "loxtyper/reference/database.hpp"

namespace loxtyper::typing {

enum class MatchRanking : std::uint8_t { Exon, Protein };

// Sorts `matches` best first (stable). With Protein, each match first counts
// its non-synonymous exon differences, which needs the alleles' sequences and
// exon layouts from `db` (none: the carried tables are not consulted, and an
// exon difference whose codon is unknown counts as non-synonymous).
void rank_matches(std::vector<align::AlleleMatch>& matches, MatchRanking ranking, const reference::ReferenceDB* db);

}  // namespace loxtyper::typing
