#pragma once
// The FASTA files of assembly extraction: the contigs that an alignment to
// GRCh38 places in the MHC region, copied per haplotype, and the target
// regions cut from them.
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "loxtyper/assembly/extract.hpp"
#include "loxtyper/base/result.hpp"
#include "loxtyper/io/faidx.hpp"

namespace loxtyper::assembly {

// Names of the records that the indexed BAM holds in the guide's region, or
// anywhere on an alternate MHC contig its header lists (each logged at info
// level), of any flag and mapping quality, sorted and without repeats. Errors: the BAM's
// own (missing, not BAM, truncated, no index), "{chrom} not found in aligned
// reference. Align MHC contigs to GRCh38 (no_alts)", "No contigs Extracted".
Result<std::vector<std::string>> mhc_contig_names(const ExtractGuide& guide, const std::filesystem::path& bam);

// Writes the whole sequence of each named contig that `fasta` holds, in the
// order given, to `out` (renamed into place when complete); names it does not
// hold are left out.
Status write_contigs(const io::IndexedFasta& fasta, std::span<const std::string> names,
                     const std::filesystem::path& out);

// The FASTA record name of a target: "{contig}_{start}_{stop}".
std::string target_name(const TargetRegion& region);

// Writes one record per region, in order: the bases start..stop of its contig
// (clamped at the contig end), named by target_name.
Status write_targets(const io::IndexedFasta& contigs, std::span<const TargetRegion> regions,
                     const std::filesystem::path& out);

}  // namespace loxtyper::assembly
