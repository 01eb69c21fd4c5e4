#pragma once
// The typing results of a locus's reads folded into read weights and the
// reads left out, by reason.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "loxtyper/base/result.hpp"
#include "loxtyper/reads/consensus.hpp"
#include "loxtyper/reads/read_selection.hpp"
#include "loxtyper/reads/read_votes.hpp"
#include "loxtyper/typing/hlatype.hpp"

namespace loxtyper::reads {

inline constexpr std::string_view kNoCallKey = "nocall";
inline constexpr std::string_view kBadResultKey = "badresult";

// Read names by the reason they were left out: "nocall" (typing failed),
// "badresult" (no best match) or the locus the read typed to instead.
using ExcludedReads = std::map<std::string, std::vector<std::string>>;

// The reads whose name is under no key, in their original order. Two records
// with one name (primary and supplementary) stand or fall together.
std::vector<SelectedRead> kept_reads(const std::vector<SelectedRead>& reads, const ExcludedReads& excluded);

struct TypedReads {
    ReadCdnaCollection collection;
    ExcludedReads excluded;
    // Per read (read order): the alleles it voted for; empty for a read that
    // did not vote or voted by its best matches.
    std::vector<std::vector<AlleleVote>> votes;
};

// Folds the typing results of a locus's reads (one per read, in read order)
// into the read weights and the exclusion lists: a failed typing goes under
// "nocall"; a read whose typing does not name `locus` goes under the locus of
// its best match but still votes, since its exon matches against this locus's
// alleles say which of them the sample carries, unless its best matches are
// alleles of another locus (a read searched against its paralogs too): then
// it is that locus's read and does not vote; a result without best match
// goes under "badresult". Folding in read order keeps the summed weights
// (floating point) independent of which typing task finished first.
// With a voter, a result that holds its exon score table votes by read_vote
// (alleles judged over the same exons); without one, or without that table,
// by its best matches (ReadCdnaCollection::update).
TypedReads collect_typed_reads(const std::string& locus, const std::vector<SelectedRead>& reads,
                               const std::vector<Result<typing::HlaType>>& results, const ReadVoter* voter = nullptr);

}  // namespace loxtyper::reads
