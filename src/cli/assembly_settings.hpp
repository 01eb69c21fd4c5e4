#pragma once
// The settings record of the two assembly commands, extract-asm and
// call-contigs, which accept the same options, and what both drivers do with
// it before their own work.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/common_settings.hpp"
#include "loxtyper/assembly/extraction.hpp"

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
    RunSettings common;
    // call-contigs only: the sample name of the reports, instead of the BAM
    // file name, and --rank protein.
    std::optional<std::string> sample;
    bool protein_rank = false;
    // --fast_exons: exon rows scored at their place (ExonScoring::Placed).
    bool fast_exons = false;

    std::string debug_string() const;
};

// The run frame of both assembly commands (logger, settings line); false
// when it cannot start.
bool start_extract_run(const ExtractAsmSettings& settings);

// The checks that come before any file is read, each ending the run with
// its message (outputs of an earlier run, missing or equal FASTA files, a BAM
// by its name, the output folder).
bool assembly_inputs_valid(const ExtractAsmSettings& settings);

// The options of the extraction both commands run, logged under extract-asm's
// target, its index built on `index_threads` (Workers::index_threads).
assembly::ExtractionOptions extraction_options(const ExtractAsmSettings& settings, unsigned index_threads);

// The exit status of an extraction that stopped (kRunSucceeded when it did not).
int extraction_status(const assembly::Extraction& extraction);

}  // namespace loxtyper::cli
