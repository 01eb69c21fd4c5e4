/*
 * Simulates reads of one HLA-A locus carrying both alleles and turns the simulator's result into
 * an empty string or its error message.
 */
#include "support/read_sim.hpp"
#include "workflow/samples.hpp"

namespace loxtyper::test {

std::string write_reads_sample(const std::filesystem::path& bam, const std::string& allele1,
                               const std::string& allele2) {
    ReadSimOptions options;
    options.loci = {SimLocus{"HLA-A", allele1, allele2, 10, 0}};
    const auto written = simulate_bam(bam, options);
    return written ? std::string() : written.error().message;
}

}  // namespace loxtyper::test
