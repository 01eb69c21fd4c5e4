#pragma once
// extract-asm's work, shared with call-contigs: the MHC contigs of each
// haplotype written beside the target loci cut from them. One entry point,
// one options record; the messages go to the log target the command gives.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace loxtyper::assembly {

struct ExtractionOptions {
    std::filesystem::path aligned_assembly;  // the contigs aligned to GRCh38 (BAM)
    std::filesystem::path hap1_fa;
    std::optional<std::filesystem::path> hap2_fa;
    std::filesystem::path output_dir;
    std::vector<std::string> loci;   // none: every locus of the guide
    std::int32_t min_length = 1000;  // of a target region; negative: no minimum
    std::uint32_t min_mapq = 50;     // of a guide hit counted as unique
    unsigned index_threads = 1;      // of the contigs' minimap2 index: Workers::index_threads
    std::string_view log_target;     // where every step and stop is logged
};

// The MHC contigs of haplotype `hap` (1 or 2) and the loci cut from them, in `dir`.
std::filesystem::path contig_file(const std::filesystem::path& dir, int hap);
std::filesystem::path target_file(const std::filesystem::path& dir, int hap);

// What an extraction gave: the target FASTA files written, in haplotype
// order (a haplotype without target regions has none), or why it stopped
// (logged): a usage error (loci the guide does not know) or a failure.
struct Extraction {
    enum class Stop { None, Failed, UnknownLoci };
    std::vector<std::filesystem::path> targets;
    Stop stop = Stop::None;
    bool ok() const { return stop == Stop::None; }
};

// The loci asked for checked against the extraction guide, the MHC contigs
// named by the BAM, every haplotype FASTA opened (and indexed) before
// anything is written, then the contig files and the target files. The
// driver has checked the paths.
Extraction extract_targets(const ExtractionOptions& options);

}  // namespace loxtyper::assembly
