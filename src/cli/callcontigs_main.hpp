#pragma once
#include <filesystem>
#include <string>

#include "cli/assembly_settings.hpp"

namespace loxtyper::cli {

// call-contigs: extract-asm, then every target typed and reported phased by
// haplotype file (two files) or by contig (one). Returns the exit status.
int loxtyper_callcontigs_main(ExtractAsmSettings settings);

// The sample name of an assembly BAM: its file name without the last
// extension ("sample7.asm.bam" gives "sample7.asm"); "UnknownID" when the
// path names no file.
std::string assembly_sample_id(const std::filesystem::path& aligned_assembly);

}  // namespace loxtyper::cli
