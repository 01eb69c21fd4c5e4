#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include "cli/common_settings.hpp"

namespace loxtyper::cli {

struct MakeDbSettings {
    std::filesystem::path imgt_dat_path;
    std::filesystem::path output_dir;
    // make-dbs reports its progress unless told otherwise.
    LogSettings common{.verbosity = 0, .log_level = "Info"};
    // The release the tables record, instead of the one hla.dat names.
    std::optional<std::string> release;
    // Folder of hla_nom_g.txt and hla_nom_p.txt; without it the "wmda" folder
    // beside hla.dat is used when it holds them.
    std::optional<std::filesystem::path> groups_dir;

    std::string debug_string() const;
};

// Returns the exit status of the run.
int loxtyper_makedbs_main(MakeDbSettings settings);

}  // namespace loxtyper::cli
