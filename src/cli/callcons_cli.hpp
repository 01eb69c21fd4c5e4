#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include "cli/common_settings.hpp"

namespace loxtyper::cli {

struct CallConsensusSettings {
    std::filesystem::path fasta;
    std::filesystem::path output_dir;
    bool cdna = false;
    bool require2 = false;
    bool full_length = false;
    std::size_t max_matches = 10;
    bool debug = false;
    RunSettings common;
    // The sample name of the reports, instead of the FASTA file name.
    std::optional<std::string> sample;
    // --rank protein: tied exon differences broken by protein changes first.
    bool protein_rank = false;
    // --fast_exons: exon rows scored at their place (ExonScoring::Placed).
    bool fast_exons = false;

    std::string debug_string() const;
};

// Returns the exit status of the run.
int loxtyper_callcons_main(CallConsensusSettings settings);

}  // namespace loxtyper::cli
