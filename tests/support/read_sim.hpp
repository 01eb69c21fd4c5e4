#pragma once
// Long reads simulated from the carried release for call-reads tests and
// benchmarks: per locus, a window of random flanking sequence around a
// genomic allele that starts at the locus's GRCh38 start, reads of 8-20 kb
// drawn from two haplotypes with a few homopolymer indel errors, aligned to
// the window with minimap2 and written to chr6 of a sorted, indexed BAM.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "utils/base/result.hpp"

namespace loxtyper::test {

// GRCh38's chr6: the length call-reads BAM headers carry.
inline constexpr std::int64_t kChr6Length = 170805979;

struct SimLocus {
    std::string locus;    // a key of HLA_COORDINATES
    std::string allele1;  // full allele names of the carried release, e.g. "HLA-A*01:01:01:01"
    std::string allele2;  // the same name for a homozygous locus
    std::size_t spanning_per_haplotype = 30;  // reads that span the locus
    std::size_t partial_per_haplotype = 0;    // reads that start or end inside it
    // Haplotype 2's spanning reads when its depth differs from haplotype 1's
    // (an uneven library: 24 and 6 for 80:20).
    std::optional<std::size_t> spanning_second;
    // Above 0: reads laid uniformly along the window at this depth per
    // haplotype instead of the counts above, as a whole-genome library gives
    // them; whether a read spans the locus is left to where it falls.
    double depth_per_haplotype = 0.0;
};

// Errors as older chemistries and lower-quality reads show them: most are
// indels of one base in a homopolymer run, and the rate varies from read to
// read.
struct ReadErrorProfile {
    double homopolymer_share = 0.7;  // of the errors: indels of one base inside runs of 2 or more
    double rate_spread = 0.5;        // a read's rate is drawn from rate * [1 - spread, 1 + spread]
};

struct ReadSimOptions {
    std::vector<SimLocus> loci;
    std::size_t min_length = 8000;
    std::size_t max_length = 20000;
    // Per base. Without a profile 9 in 10 errors are single-base homopolymer
    // indels, at one rate for every read.
    double error_rate = 0.002;
    std::optional<ReadErrorProfile> profile;
    std::uint64_t seed = 1;
    bool chr6_in_header = true;  // false: the contig is named "6"
};

// Read names are "{locus}_h{1|2}_{n}" for spanning reads and
// "{locus}_h{1|2}_partial_{n}" for the others. The same options and seed give
// the same file.
Status simulate_bam(const std::filesystem::path& bam, const ReadSimOptions& options);

}  // namespace loxtyper::test
