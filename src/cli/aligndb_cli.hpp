#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace loxtyper::cli {

struct AlignImgtSettings {
    std::optional<std::filesystem::path> fasta;
    std::vector<std::string> query_ids;
    std::vector<std::string> target_ids;
    std::vector<std::string> target_names;
    bool exact = false;
    std::size_t threads = 1;
    std::uint8_t verbosity = 0;
    std::string log_level = "Warn";
    // Reference tables written by make-dbs, used instead of the carried ones.
    std::optional<std::filesystem::path> db;

    std::string debug_string() const;
};

// Returns the exit status of the run.
int loxtyper_aligndb_main(AlignImgtSettings settings);

}  // namespace loxtyper::cli
