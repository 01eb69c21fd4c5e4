#pragma once
#include "cli/assembly_settings.hpp"

namespace loxtyper::cli {

// extract-asm: writes the MHC contigs of each haplotype and the target loci
// cut from them into the output directory. Returns the exit status.
int loxtyper_extract_main(ExtractAsmSettings settings);

}  // namespace loxtyper::cli
