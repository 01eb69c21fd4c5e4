#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace loxtyper::cli {

// Shared by extract-asm and call-contigs, which accept the same options.
struct ExtractAsmSettings {
    std::filesystem::path aligned_assembly;
    std::filesystem::path hap1_fa;
    std::optional<std::filesystem::path> hap2_fa;
    std::filesystem::path output_dir;
    std::vector<std::string> loci;
    std::int32_t min_length = 1000;
    bool full_length = false;
    std::size_t max_matches = 10;
    std::uint32_t min_mapq = 50;
    std::size_t threads = 1;
    std::uint8_t verbosity = 0;
    std::string log_level = "Warn";
    // Reference tables written by make-dbs, used instead of the carried ones.
    std::optional<std::filesystem::path> db;
    // call-contigs only: the sample name of the reports, instead of the BAM
    // file name, and --rank protein.
    std::optional<std::string> sample;
    bool protein_rank = false;

    std::string debug_string() const;
};

// The MHC contigs of haplotype `hap` (1 or 2) and the loci cut from them, in `dir`.
std::filesystem::path contig_file(const std::filesystem::path& dir, int hap);
std::filesystem::path target_file(const std::filesystem::path& dir, int hap);

// extract-asm: writes the MHC contigs of each haplotype and the target loci
// cut from them into the output directory. Returns the exit status.
int loxtyper_extract_main(ExtractAsmSettings settings);

// The run frame of both assembly commands (logger, settings line); false
// when it cannot start.
bool start_extract_run(const ExtractAsmSettings& settings);

// The extraction itself, shared with call-contigs, inside a started frame:
// the target FASTA files written, in haplotype order (a haplotype without
// target regions has none), or the exit status of a run that ended on an
// error it logged.
struct Extraction {
    std::vector<std::filesystem::path> targets;
    int status = 0;
    bool ok() const { return status == 0; }
};
Extraction extract_targets(const ExtractAsmSettings& settings);

}  // namespace loxtyper::cli
