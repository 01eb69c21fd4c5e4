#pragma once
// The choice of the reads of one locus from an indexed BAM file: the reads
// that span the locus, sampled down to a fixed depth with the run's seeded
// generator.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "loxtyper/align/hits.hpp"
#include "loxtyper/base/result.hpp"
#include "loxtyper/io/bam.hpp"
#include "loxtyper/reads/hg38_loci.hpp"
#include "loxtyper/reads/seeded_draw.hpp"

namespace loxtyper::reads {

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
    // The hits of `seq` on the locus guide, where routing mapped this very
    // sequence: typing the read then need not map it again.
    std::shared_ptr<const std::vector<align::AlignHit>> guide_hits;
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
    void offer(const std::string& name, GetSeq&& get_seq, ReadSampler& rng, bool spans = true,
               std::shared_ptr<const std::vector<align::AlignHit>> guide_hits = nullptr) {
        if (max_depth_ == 0) {
            // Nothing to keep, and [0, n) would be drawn from while still empty.
        } else if (seen_ < max_depth_) {
            reads_.push_back({name, get_seq(), spans, std::move(guide_hits)});
        } else {
            const std::size_t j = draw_below(rng, seen_);
            if (j < max_depth_) reads_[j] = {name, get_seq(), spans, std::move(guide_hits)};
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

}  // namespace loxtyper::reads
