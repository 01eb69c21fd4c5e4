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

#include "loxtyper/base/result.hpp"
#include "support/grch38.hpp"

namespace loxtyper::test {

struct SimLocus {
    std::string locus;                        // a key of READ_LOCI: the window lies around its (first) region
    std::string allele1;                      // full allele names of the carried release, e.g. "HLA-A*01:01:01:01"
    std::string allele2;                      // the same name for a homozygous locus
    std::size_t spanning_per_haplotype = 30;  // reads that span the locus
    std::size_t partial_per_haplotype = 0;    // reads that start or end inside it
    // Genes planted after the allele on haplotype 1 and 2, each behind a
    // spacer (the first of the flank both haplotypes share, the next ones of
    // random bases): allele names of the carried release, or
    // "guide:{locus}" for the first carried guide record of a locus the
    // tables lack (HLA-Y). Haplotype 1 is the window's reference, so a gene
    // planted on haplotype 2 only is one GRCh38 lacks: its reads are placed
    // where the mapper puts them, or, when they do not map, over the allele.
    // Each planted gene gets spanning_per_haplotype spanning reads.
    std::vector<std::string> extra1 = {}, extra2 = {};
    std::size_t spacer = 2500;
    // The window's reference is haplotype 1 without its planted genes, so
    // every planted gene is one GRCh38 lacks (DRB3, DRB4), whichever
    // haplotype carries it.
    bool planted_off_reference = false;
    // Partial reads start in intron 1 and reach past the allele's end: they
    // cover exon 2 to the last exon only.
    bool partial_from_exon2 = false;
    // Reads that span every gene of the haplotype (the allele and the genes
    // planted after it).
    std::size_t spanning_all_per_haplotype = 0;
    // The window on an alternate MHC contig instead of chr6, at this position.
    std::string contig = "chr6";
    std::int64_t contig_start = 0;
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

// Read names are "{locus}_h{1|2}_{n}" for spanning reads,
// "{locus}_h{1|2}_partial_{n}" for partial ones, "{locus}_h{1|2}_all_{n}" for
// reads over every gene of a haplotype, with the planted gene's locus for the
// reads of a planted gene. The header holds chr6 and the alternate contigs
// the loci name. The same options and seed give the same file.
Status simulate_bam(const std::filesystem::path& bam, const ReadSimOptions& options);

}  // namespace loxtyper::test
