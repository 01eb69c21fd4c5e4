#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/common_settings.hpp"
#include "loxtyper/reads/call_locus.hpp"

namespace loxtyper::cli {

using reads::ClusterModel;
using reads::Haplotype;
enum class Preset { Te, Wgs };

struct CallReadsSettings {
    std::filesystem::path aligned_reads;
    std::filesystem::path output_dir;
    std::vector<std::string> loci;
    std::size_t max_depth = 50;
    bool allow_partial = false;
    bool full_length = false;
    std::size_t max_matches = 10;
    double maf = 0.05;
    // The binomial test of the minor cluster, off unless given.
    std::optional<double> min_cdf;
    reads::Haplotype haplotypes = reads::Haplotype::Two;
    reads::ClusterModel model = reads::ClusterModel::Svt;
    std::optional<Preset> preset;
    std::uint64_t seed = 42;
    RunSettings common;
    // The sample name of the reports, instead of the BAM file name.
    std::optional<std::string> sample;
    // --rank protein: tied exon differences broken by protein changes first.
    bool protein_rank = false;
    // --fast_exons: exon rows scored at their place (ExonScoring::Placed).
    bool fast_exons = false;

    std::string debug_string() const;
};

// Partial reads after the preset: te forbids them, wgs allows them, otherwise
// the partial switch decides.
bool partial_reads_allowed(const CallReadsSettings& settings);

// Returns the exit status of the run.
int loxtyper_call_reads_main(CallReadsSettings settings);

}  // namespace loxtyper::cli
