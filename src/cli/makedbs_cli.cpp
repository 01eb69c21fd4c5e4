#include "cli/makedbs_cli.hpp"

#include <fmt/format.h>

#include "cli/run_frame.hpp"
#include "utils/reference/database.hpp"
#include "utils/base/log_targets.hpp"

namespace loxtyper::cli {

std::string MakeDbSettings::debug_string() const {
    return fmt::format(
        "MakeDbSettings {{ imgt_dat_path: {}, output_dir: {}, verbosity: {}, log_level: {}, release: {} }}",
        quote_text(imgt_dat_path.string()), quote_text(output_dir.string()), verbosity, quote_text(log_level),
        release ? "Some(" + quote_text(*release) + ")" : std::string("None"));
}

int loxtyper_makedbs_main(MakeDbSettings s) {
    if (!start_run(s.verbosity, s.log_level, kMakeDbsTarget, s.debug_string())) return kRunFailed;
    // Failures are logged where they happen.
    return run_status(utils::make_reference_db(s.imgt_dat_path, s.output_dir, kMakeDbsTarget, s.release).ok());
}

}  // namespace loxtyper::cli
