#pragma once
#include "cli/extract_cli.hpp"

namespace loxtyper::cli {

void loxtyper_callcontigs_main(ExtractAsmSettings settings);

}  // namespace loxtyper::cli
