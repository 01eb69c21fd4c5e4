#include "cli/callcontigs_main.hpp"

#include "cli/run_frame.hpp"
#include "utils/base/log_targets.hpp"

namespace loxtyper::cli {

int loxtyper_callcontigs_main(ExtractAsmSettings settings) {
    return not_available(settings.verbosity, settings.log_level, kCallContigsTarget, settings.debug_string());
}

}  // namespace loxtyper::cli
