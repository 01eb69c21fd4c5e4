/*
 * Holds the settings of an alignment run and declares the function that consumes them and returns
 * an exit status.
 */
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "cli/common_settings.hpp"

namespace loxtyper::cli {

struct AlignImgtSettings {
    // Queries come from this file, from query_ids or from both.
    std::optional<std::filesystem::path> fasta;
    std::vector<std::string> query_ids;
    std::vector<std::string> target_ids;
    std::vector<std::string> target_names;
    bool exact = false;
    RunSettings common;

    std::string debug_string() const;
};

// Returns the exit status of the run.
int loxtyper_aligndb_main(AlignImgtSettings settings);

}  // namespace loxtyper::cli
