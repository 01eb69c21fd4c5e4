#pragma once
// Inputs of the cohort workflow test's samples that come from a command's own
// test fixture; one source file per fixture, as their headers are not meant
// to be included together.
#include <filesystem>
#include <string>

#include "support/alleles.hpp"

namespace loxtyper::test {

// Long reads of an HLA-A heterozygote of the two named alleles, aligned and
// indexed in `bam`. Returns an error text, empty on success.
std::string write_reads_sample(const std::filesystem::path& bam, const std::string& allele1,
                               const std::string& allele2);

}  // namespace loxtyper::test
