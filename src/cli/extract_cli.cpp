/*
 * Runs extract-asm as a chain of checks, each ending the run with its own exit status, and starts
 * the extraction only when all have passed.
 */
#include "cli/extract_cli.hpp"

#include "cli/run_frame.hpp"
#include "loxtyper/assembly/extraction.hpp"
#include "loxtyper/base/log_targets.hpp"

namespace loxtyper::cli {

int loxtyper_extract_main(ExtractAsmSettings settings) {
    // Made before the frame starts the logger, as call-contigs does.
    const auto workers = make_workers(settings.common.threads, kExtractCliTarget);
    // Past this line workers holds a value, which the dereference below relies on.
    if (!workers) return kRunFailed;
    if (!start_extract_run(settings)) return kUsageError;
    if (!assembly_inputs_valid(settings)) return kRunFailed;
    return extraction_status(assembly::extract_targets(extraction_options(settings, workers->index_threads())));
}

}  // namespace loxtyper::cli
