#pragma once
#include "cli/assembly_settings.hpp"

namespace loxtyper::cli {

// call-contigs: extract-asm, then every target typed and reported phased by
// haplotype file (two files) or by contig (one). Returns the exit status.
int loxtyper_callcontigs_main(ExtractAsmSettings settings);

}  // namespace loxtyper::cli
