#pragma once
#include "cli/extract_cli.hpp"

namespace loxtyper::cli {

// Returns the exit status of the run.
int loxtyper_callcontigs_main(ExtractAsmSettings settings);

}  // namespace loxtyper::cli
