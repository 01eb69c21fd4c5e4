#pragma once
// The fields every command's settings record would otherwise repeat. Each
// record holds them as `common` and renders them in its own debug line, in
// the order that line has always had.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace loxtyper::cli {

// How much a run logs: the -v count wins over --log-level when not zero.
struct LogSettings {
    std::uint8_t verbosity = 0;
    std::string log_level = "Warn";
};

// The commands that type or align also run on workers (-j) and read the
// reference tables of --db when given, the carried ones otherwise.
struct RunSettings : LogSettings {
    std::size_t threads = 1;
    std::optional<std::filesystem::path> db;
};

}  // namespace loxtyper::cli
