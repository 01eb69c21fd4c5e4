#include "cli/extract_cli.hpp"

#include "cli/run_frame.hpp"
#include "utils/assembly/extraction.hpp"

namespace loxtyper::cli {

int loxtyper_extract_main(ExtractAsmSettings settings) {
    if (!start_extract_run(settings)) return kUsageError;
    if (!assembly_inputs_valid(settings)) return kRunFailed;
    return extraction_status(utils::extract_targets(extraction_options(settings)));
}

}  // namespace loxtyper::cli
