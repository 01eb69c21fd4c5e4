#include "cli/makedbs_cli.hpp"

#include <fmt/format.h>

#include <system_error>

#include "cli/run_frame.hpp"
#include "utils/base/log.hpp"
#include "utils/base/log_targets.hpp"
#include "utils/reference/parse_imgt.hpp"
#include "utils/reference/reference_tables.hpp"

namespace loxtyper::cli {

std::string MakeDbSettings::debug_string() const {
    return fmt::format(
        "MakeDbSettings {{ imgt_dat_path: {}, output_dir: {}, verbosity: {}, log_level: {}, release: {} }}",
        quote_text(imgt_dat_path.string()), quote_text(output_dir.string()), verbosity, quote_text(log_level),
        release ? "Some(" + quote_text(*release) + ")" : std::string("None"));
}

namespace {

// Logs a failed step and its cause; the run then ends with failure.
int failed(std::string_view message, const Error& cause) {
    log::error(kMakeDbsTarget, "{}", message);
    log::trace(kMakeDbsTarget, "{}", cause.message);
    return kRunFailed;
}

std::string_view write_failure(utils::ReferenceTable table) {
    switch (table) {
        case utils::ReferenceTable::Gdna: return "Could not write gdna file";
        case utils::ReferenceTable::CdnaSequences: return "Could not write cdna sequence dataframe";
        case utils::ReferenceTable::CdnaPositions: return "Could not write cdna positions dataframe";
    }
    return "Could not write the tables";
}

// The release the tables record: --release, else the one the file names.
std::optional<std::string> table_release(const MakeDbSettings& s, const std::optional<std::string>& named) {
    if (s.release) {
        log::info(kMakeDbsTarget, "Release {} (given with --release)", *s.release);
        return s.release;
    }
    if (named) {
        log::info(kMakeDbsTarget, "Release {} (read from {})", *named, s.imgt_dat_path.string());
    } else {
        log::warn(kMakeDbsTarget, "{} names no IPD-IMGT/HLA release; the tables record none (--release gives one)",
                  s.imgt_dat_path.string());
    }
    return named;
}

}  // namespace

// Internal faults (a table file that cannot be created, tables that cannot
// be built from records that were read) end the process where they happen.
int loxtyper_makedbs_main(MakeDbSettings s) {
    namespace fs = std::filesystem;
    if (!start_run(s.verbosity, s.log_level, kMakeDbsTarget, s.debug_string())) return kRunFailed;
    std::error_code ec;
    if (!fs::exists(s.imgt_dat_path, ec)) {
        log::error(kMakeDbsTarget, "Invalid imgt path: {}", s.imgt_dat_path.string());
        return kRunFailed;
    }
    // The tables go into a directory that must exist already; a path naming
    // anything else could only fail later, after all the reading.
    if (!fs::is_directory(s.output_dir, ec)) {
        log::error(kMakeDbsTarget, "Invalid output path: {}", s.output_dir.string());
        return kRunFailed;
    }

    auto contents = utils::read_hla_dat_contents(s.imgt_dat_path);
    if (!contents) return failed("Could not parse dat file", contents.error());
    // A file that is not hla.dat at all must not replace good tables by empty ones.
    if (contents->records.empty()) {
        log::error(kMakeDbsTarget, "No IMGT records found in {}", s.imgt_dat_path.string());
        return kRunFailed;
    }
    const auto release = table_release(s, contents->release);
    auto tables = utils::build_reference_tables(std::move(contents->records));
    if (!tables) return failed("Could not build gdf", tables.error());
    if (auto failure = utils::save_reference_tables(*tables, s.output_dir, release)) {
        return failed(write_failure(failure->table), failure->error);
    }
    return kRunSucceeded;
}

}  // namespace loxtyper::cli
