#pragma once
// Where the class I loci lie on GRCh38 (HLA_COORDINATES), and the choice of
// the reads of one locus from an indexed BAM file: the reads that span the
// locus, sampled down to a fixed depth with the run's seeded generator.
#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "loxtyper/base/result.hpp"
#include "loxtyper/io/bam.hpp"
#include "loxtyper/reads/consensus.hpp"
#include "loxtyper/reads/read_votes.hpp"
#include "loxtyper/reads/seeded_draw.hpp"
#include "loxtyper/typing/hlatype.hpp"

namespace loxtyper::reads {

// 0-based, end exclusive.
struct LocusRegion {
    std::string chrom;
    std::uint64_t start = 0;
    std::uint64_t end = 0;

    bool operator==(const LocusRegion&) const = default;
};

// "{chrom}:{start}-{end}"
std::string to_string(const LocusRegion& region);

// HLA-A, HLA-B and HLA-C; built on first use, then read-only.
const std::map<std::string, LocusRegion>& HLA_COORDINATES();

// The one generator of a call-reads run: every locus draws from it in turn.
using ReadSampler = std::mt19937_64;

struct ReadSelectionOptions {
    std::size_t max_depth = 50;  // reservoir size; must be at least 1
    bool allow_partial = false;  // keep reads that do not span the whole region
};

struct SelectedRead {
    std::string name;
    std::string seq;
    // The read spans the whole gene; false for one that covers only part of
    // it (exons 2 to last, or less in partial-read mode).
    bool spans = true;
};

struct ReadSelection {
    std::vector<SelectedRead> reads;  // the reservoir, at most max_depth reads
    std::size_t seen = 0;             // spanning (or, partial allowed, all) records offered to it
    std::size_t found = 0;            // every record the region query returned
};

// Whether a read at [pos, end) covers the whole region (bounds inclusive).
bool spans_region(std::int64_t pos, std::int64_t end, const LocusRegion& region);

// Reservoir sampling: the first max_depth offers are kept; the n-th offer
// after that (n counted from 0 over all offers) draws j from [0, n) and
// replaces element j when j < max_depth. The sequence is asked for only when
// the read is stored; `spans` goes with it.
class ReadReservoir {
public:
    explicit ReadReservoir(std::size_t max_depth) : max_depth_(max_depth) {}

    template <class GetSeq>
    void offer(const std::string& name, GetSeq&& get_seq, ReadSampler& rng, bool spans = true) {
        if (max_depth_ == 0) {
            // Nothing to keep, and [0, n) would be drawn from while still empty.
        } else if (seen_ < max_depth_) {
            reads_.push_back({name, get_seq(), spans});
        } else {
            const std::size_t j = draw_below(rng, seen_);
            if (j < max_depth_) reads_[j] = {name, get_seq(), spans};
        }
        ++seen_;
    }

    ReadSelection take() && { return {std::move(reads_), seen_}; }

private:
    std::size_t max_depth_;
    std::size_t seen_ = 0;
    std::vector<SelectedRead> reads_;
};

// Every record the BAM returns for the region (whatever its flags or mapping
// quality), filtered by spans_region unless partial reads are allowed, then
// sampled. Errors, each ending the run: "bad fetch: ..." (the region cannot
// be queried, for instance no such contig), a record that cannot be read,
// "Unexpected cigar operation", "invalid position, must be positive", and
// "Unable to get sequence name from bam record ..." (a name that is not UTF-8).
Result<ReadSelection> select_reads(const io::BamReader& bam, const LocusRegion& region,
                                   const ReadSelectionOptions& options, ReadSampler& rng);

// ---- reads left out of a locus ---------------------------------------------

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
