#include "cli/makedbs_cli.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/run_frame.hpp"
#include "loxtyper/base/log.hpp"
#include "loxtyper/base/log_targets.hpp"
#include "loxtyper/reference/allele_groups.hpp"
#include "loxtyper/reference/parse_imgt.hpp"
#include "loxtyper/reference/reference_tables.hpp"

namespace loxtyper::cli {

std::string MakeDbSettings::debug_string() const {
    return fmt::format(
        "MakeDbSettings {{ imgt_dat_path: {}, output_dir: {}, verbosity: {}, log_level: {}, release: {}, "
        "groups_dir: {} }}",
        quote_text(imgt_dat_path.string()), quote_text(output_dir.string()), common.verbosity,
        quote_text(common.log_level), quote_optional(release), optional_path(groups_dir));
}

namespace {

std::string_view write_failure(reference::ReferenceTable table) {
    switch (table) {
        case reference::ReferenceTable::Gdna: return "Could not write gdna file";
        case reference::ReferenceTable::CdnaSequences: return "Could not write cdna sequence dataframe";
        case reference::ReferenceTable::CdnaPositions: return "Could not write cdna positions dataframe";
        case reference::ReferenceTable::Groups: return "Could not write the groups table";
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

// The input must exist and the tables go into a directory that exists
// already: a path naming anything else could only fail later, after all the
// reading.
bool paths_valid(const MakeDbSettings& s) {
    namespace fs = std::filesystem;
    std::error_code ec;
    return check_path(fs::exists(s.imgt_dat_path, ec), kMakeDbsTarget, "Invalid imgt path: {}", s.imgt_dat_path) &&
           check_path(fs::is_directory(s.output_dir, ec), kMakeDbsTarget, "Invalid output path: {}", s.output_dir);
}

// The records of hla.dat and the release it names; none after logging why.
std::optional<reference::HlaDatContents> read_input(const MakeDbSettings& s) {
    auto contents = reference::read_hla_dat_contents(s.imgt_dat_path);
    if (!contents) {
        // Why (an encrypted zip, a method it cannot unpack, two hla.dat
        // members) is what the user needs to see.
        log::error(kMakeDbsTarget, "Could not parse dat file: {}", contents.error().message);
        return std::nullopt;
    }
    // A file that is not hla.dat at all must not replace good tables by empty ones.
    if (contents->records.empty()) {
        log::error(kMakeDbsTarget, "No IMGT records found in {}", s.imgt_dat_path.string());
        return std::nullopt;
    }
    return std::move(*contents);
}

// The three tables; none after logging why.
std::optional<reference::ReferenceTables> build_tables(std::vector<reference::AlleleRecord> records) {
    auto tables = reference::build_reference_tables(std::move(records));
    if (!tables) {
        log_failure(kMakeDbsTarget, "Could not build gdf", tables.error());
        return std::nullopt;
    }
    return std::move(*tables);
}

// The groups table of --groups, or of the release folder's group files beside
// hla.dat; none without them. False after logging why the files given or
// found cannot be used.
bool add_groups(const MakeDbSettings& s, const std::optional<std::string>& dat_release,
                reference::ReferenceTables& tables) {
    std::optional<std::filesystem::path> dir = s.groups_dir;
    if (dir && !reference::has_group_files(*dir)) {
        log::error(kMakeDbsTarget, "Invalid groups path: {} must hold {} and {}", dir->string(), reference::kGGroupFile,
                   reference::kPGroupFile);
        return false;
    }
    if (!dir) dir = reference::groups_beside(s.imgt_dat_path);
    if (!dir) {
        log::info(kMakeDbsTarget, "No group files beside {}; the tables carry no G or P groups (--groups gives them)",
                  s.imgt_dat_path.string());
        return true;
    }
    auto groups = reference::read_groups_table(*dir, dat_release);
    if (!groups) {
        log::error(kMakeDbsTarget, "Could not read the group files: {}", groups.error().message);
        return false;
    }
    log::info(kMakeDbsTarget, "G and P groups of {} alleles from {}", groups->num_rows(), dir->string());
    tables.groups = std::move(*groups);
    return true;
}

// Whether the set was written; a failure is logged naming its table.
bool write_tables(const reference::ReferenceTables& tables, const std::filesystem::path& dir,
                  const std::optional<std::string>& release) {
    const auto failure = reference::save_reference_tables(tables, dir, release);
    if (failure) {
        if (failure->fault) {
            log::error(kMakeDbsTarget, "{}", failure->error.message);
        } else {
            log_failure(kMakeDbsTarget, write_failure(failure->table), failure->error);
        }
        return false;
    }
    log::info(kMakeDbsTarget, "Wrote {} ({} rows), {} ({} rows) and {} ({} rows) to {}",
              reference::file_name(reference::ReferenceTable::Gdna), tables.gdna.num_rows(),
              reference::file_name(reference::ReferenceTable::CdnaSequences), tables.cdna_sequences.num_rows(),
              reference::file_name(reference::ReferenceTable::CdnaPositions), tables.cdna_positions.num_rows(),
              dir.string());
    return true;
}

}  // namespace

// Internal faults (a table file that cannot be created, tables that cannot
// be built from records that were read) are logged and fail the run.
int loxtyper_makedbs_main(MakeDbSettings s) {
    if (!start_run(s.common, kMakeDbsTarget, s.debug_string())) return kUsageError;
    if (!paths_valid(s)) return kRunFailed;
    auto contents = read_input(s);
    if (!contents) return kRunFailed;
    const auto release = table_release(s, contents->release);
    auto tables = build_tables(std::move(contents->records));
    if (!tables) return kRunFailed;
    if (!add_groups(s, contents->release, *tables)) return kRunFailed;
    return run_status(write_tables(*tables, s.output_dir, release));
}

}  // namespace loxtyper::cli
