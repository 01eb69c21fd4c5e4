#pragma once
// What the report page shows of one haplotype of call-contigs: its MHC
// contigs with their lengths and the typed loci on each.
#include <filesystem>
#include <string>
#include <vector>

#include "loxtyper/base/result.hpp"
#include "loxtyper/typing/hlatype.hpp"
#include "loxtyper/typing/report_page.hpp"

namespace loxtyper::typing {

// The contigs of `contig_file` (file order) with the calls of `typed` placed
// on them by their target names "{contig}_{start}_{stop}"; a call whose name
// is not of that form, or names another contig, is left out. The contigs of
// the haplotype's `fasta` that are not MHC contigs are counted, the first
// `max_listed` named. Errors: a FASTA file cannot be opened.
Result<HaplotypeContigs> haplotype_contigs(int haplotype, const std::filesystem::path& fasta,
                                           const std::filesystem::path& contig_file, const std::vector<HlaType>& typed,
                                           std::size_t max_listed = 50);

}  // namespace loxtyper::typing
