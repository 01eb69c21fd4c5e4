/*
 * Builds two synthetic contigs, writes each to its own haplotype FASTA and then puts both into one
 * BAM; the returned text reports a failure of the BAM step.
 */
#include <random>
#include <vector>

#include "support/assembly_fixture.hpp"
#include "workflow/samples.hpp"

namespace loxtyper::test {

std::string write_contigs_sample(const std::filesystem::path& dir, const Allele& a_h1, const Allele& c_h1,
                                 const Allele& a_h2) {
    // The constant seed repeats the same random sequence in each run, so a failing test can be
    // reproduced.
    std::mt19937_64 rng(13);
    const SyntheticContig h1 =
        make_contig(rng, "zeta_h1", {{"HLA-A", a_h1.name, a_h1.sequence}, {"HLA-C", c_h1.name, c_h1.sequence}}, 2500);
    const SyntheticContig h2 = make_contig(rng, "alpha_h2", {{"HLA-A", a_h2.name, a_h2.sequence}}, 2500);
    write_contigs_fasta(dir / "hap1.fa", std::vector<SyntheticContig>{h1});
    write_contigs_fasta(dir / "hap2.fa", std::vector<SyntheticContig>{h2});
    const auto bam =
        write_assembly_bam(dir / "asm.bam", {{&h1, "chr6", 29900000, false}, {&h2, "chr6", 29900400, false}});
    return bam ? std::string() : bam.error().message;
}

}  // namespace loxtyper::test
