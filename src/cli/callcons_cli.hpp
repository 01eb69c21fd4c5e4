#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace loxtyper::cli {

struct CallConsensusSettings {
    std::filesystem::path fasta;
    std::filesystem::path output_dir;
    bool cdna = false;
    bool require2 = false;
    bool full_length = false;
    std::size_t threads = 1;
    std::size_t max_matches = 10;
    std::uint8_t verbosity = 0;
    std::string log_level = "Warn";
    bool debug = false;
    // Reference tables written by make-dbs, used instead of the carried ones.
    std::optional<std::filesystem::path> db;
    // The sample name of the reports, instead of the FASTA file name.
    std::optional<std::string> sample;
    // --rank protein: tied exon differences broken by protein changes first.
    bool protein_rank = false;

    std::string debug_string() const;
};

// Returns the exit status of the run.
int loxtyper_callcons_main(CallConsensusSettings settings);

}  // namespace loxtyper::cli
