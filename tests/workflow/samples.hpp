#pragma once
// Inputs of the cohort workflow test's samples that come from a command's own
// test fixture; one source file per fixture, as their headers are not meant
// to be included together.
#include <filesystem>
#include <string>

#include "support/alleles.hpp"

namespace loxtyper::test {

// An assembly in `dir`: asm.bam (indexed), hap1.fa with contig zeta_h1
// carrying `a_h1` and `c_h1`, hap2.fa with contig alpha_h2 carrying `a_h2`
// (so that name order and haplotype order differ). Returns an error text,
// empty on success.
std::string write_contigs_sample(const std::filesystem::path& dir, const Allele& a_h1, const Allele& c_h1,
                                 const Allele& a_h2);

// Long reads of an HLA-A heterozygote of the two named alleles, aligned and
// indexed in `bam`. Returns an error text, empty on success.
std::string write_reads_sample(const std::filesystem::path& bam, const std::string& allele1,
                               const std::string& allele2);

}  // namespace loxtyper::test
