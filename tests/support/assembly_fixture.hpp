#pragma once
// Synthetic genome assemblies for the assembly commands: contigs of random
// background with genes planted in them, their haplotype FASTA files, and an
// indexed BAM that places the contigs on GRCh38 chromosomes.
#include <cstdint>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "loxtyper/base/result.hpp"
#include "support/grch38.hpp"

namespace loxtyper::test {

struct Gene {
    std::string locus;
    std::string allele;  // what the gene is a copy of
    std::string sequence;
};

struct PlantedGene {
    Gene gene;
    std::int64_t start = 0;  // 0-based on the contig as written
    std::int64_t stop = 0;   // exclusive
};

struct SyntheticContig {
    std::string name;
    std::string sequence;
    std::vector<PlantedGene> genes;
};

std::string random_bases(std::mt19937_64& rng, std::size_t n);

// `text` written compressed with bgzip (BGZF blocks), or with plain gzip.
// Errors name the file.
Status write_bgzip(const std::filesystem::path& path, const std::string& text);
Status write_gzip(const std::filesystem::path& path, const std::string& text);

// `spacer` random bases, then each gene followed by `spacer` random bases.
// With `reverse` the finished contig is reverse-complemented (the planted
// spans then refer to the reversed sequence, which holds the genes reversed).
SyntheticContig make_contig(std::mt19937_64& rng, std::string name, const std::vector<Gene>& genes, std::size_t spacer,
                            bool reverse = false);

void write_contigs_fasta(const std::filesystem::path& path, std::span<const SyntheticContig> contigs);

// Where the alignment places a contig: 0-based position on "chr1", "chr6" or
// a contig of BamShape::alt_contigs, or nowhere (empty chromosome: an unmapped record).
struct Placement {
    const SyntheticContig* contig = nullptr;
    std::string chrom;
    std::int64_t pos = 0;
    bool reverse = false;
};

// A header contig beyond chr1 and chr6 (an alternate MHC haplotype).
struct BamContigName {
    std::string name;
    std::int64_t length = 0;
};

struct BamShape {
    bool indexed = true;                          // write the .bai beside it
    bool chr6 = true;                             // the header holds chr6 (else chr1 only)
    std::vector<BamContigName> alt_contigs = {};  // further header contigs, after chr6
};

// A coordinate-sorted BAM with header chr1 and chr6 (GRCh38 lengths), then
// the alternate contigs, and one
// record per placement (a whole-contig match).
Status write_assembly_bam(const std::filesystem::path& path, std::vector<Placement> placements, BamShape shape = {});

}  // namespace loxtyper::test
