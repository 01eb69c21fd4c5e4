/*
 * Checks a settings record and translates it for the extraction of targets from an aligned
 * assembly. The input checks only ask the file system about paths and stop at the first failure.
 * The option builder then copies the fields that extraction takes, leaving out the match limit,
 * the full-length switch and the common settings, and the status function turns the way extraction
 * stopped into an exit status.
 */
#include "cli/assembly_settings.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <system_error>
#include <vector>

#include "cli/run_frame.hpp"
#include "loxtyper/base/log_targets.hpp"

namespace loxtyper::cli {

namespace fs = std::filesystem;

std::string ExtractAsmSettings::debug_string() const {
    return fmt::format(
        "ExtractAsmSettings {{ aligned_assembly: {}, hap1_fa: {}, hap2_fa: {}, output_dir: {}, loci: {}, "
        "min_length: {}, full_length: {}, max_matches: {}, min_mapq: {}, threads: {}, verbosity: {}, "
        "log_level: {}, db: {} }}",
        quote_text(aligned_assembly.string()), quote_text(hap1_fa.string()), optional_path(hap2_fa),
        quote_text(output_dir.string()), quote_list(loci), min_length, full_length, max_matches, min_mapq,
        common.threads, common.verbosity, quote_text(common.log_level), optional_path(common.db));
}

bool start_extract_run(const ExtractAsmSettings& s) { return start_run(s.common, kExtractCliTarget, s.debug_string()); }

// The checks that come before any file is read, each ending the run with
// its message.
bool assembly_inputs_valid(const ExtractAsmSettings& s) {
    std::error_code ec;
    // A link counts too: the index would otherwise be written through it.
    std::vector<std::string> found;
    // Both haplotypes are looked at even when no second FASTA is given, and the hits are gathered
    // first so that one message names them all.
    for (int hap : {1, 2}) {
        // += adds text to the file name, where /= would add a path component: x.fa becomes
        // x.fa.fai.
        fs::path fai = assembly::contig_file(s.output_dir, hap);
        fai += ".fai";
        if (fs::exists(fs::symlink_status(fai, ec))) found.push_back(fai.string());
    }
    if (!found.empty()) {
        log::error(kExtractCliTarget, "Some data outputs already exist. Exiting. (found {})", fmt::join(found, ", "));
        return false;
    }
    const fs::path& bam = s.aligned_assembly;
    constexpr auto t = kExtractCliTarget;
    // The order matters: hap2_fa is dereferenced only behind the test that it is set, and the two
    // FASTA files are compared only once both are known to be regular files. Equal paths are
    // caught first; equivalent then catches two spellings or links of one file, such as a.fa and
    // ./a.fa. On an error the existence and type queries return false, so a path that cannot be
    // examined fails like a missing one. The extension test is case-sensitive, so x.BAM is
    // refused.
    return check_path(fs::exists(bam, ec), t, "Assembly does not exist: {} ", bam) &&
           check_path(fs::is_regular_file(s.hap1_fa, ec), t, "Hap1 fasta does not exist: {} ", s.hap1_fa) &&
           (!s.hap2_fa ||
            check_path(fs::is_regular_file(*s.hap2_fa, ec), t, "Hap2 fasta does not exist: {} ", *s.hap2_fa)) &&
           // One file for both haplotypes would call every locus homozygous.
           (!s.hap2_fa || check_path(!(s.hap1_fa == *s.hap2_fa || fs::equivalent(s.hap1_fa, *s.hap2_fa, ec)), t,
                                     "Hap1 and hap2 are the same file: {}", *s.hap2_fa)) &&
           check_path(bam.has_extension(), t, "Invalid assembly filename: {}", bam) &&
           check_path(bam.extension() == ".bam", t, "Assembly must be in BAM format: {} ", bam) &&
           // A file given as the directory fails here too, not at the first write.
           check_path(fs::is_directory(s.output_dir, ec), t, "Invalid output path: {}", s.output_dir);
}

assembly::ExtractionOptions extraction_options(const ExtractAsmSettings& s, unsigned index_threads) {
    return {.aligned_assembly = s.aligned_assembly,
            .hap1_fa = s.hap1_fa,
            .hap2_fa = s.hap2_fa,
            .output_dir = s.output_dir,
            .loci = s.loci,
            .min_length = s.min_length,
            .min_mapq = s.min_mapq,
            .index_threads = index_threads,
            .log_target = kExtractCliTarget};
}

int extraction_status(const assembly::Extraction& extraction) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // one added later. The return after the switch counts any other value as a failed run.
    switch (extraction.stop) {
        case assembly::Extraction::Stop::None: return kRunSucceeded;
        case assembly::Extraction::Stop::UnknownLoci: return kUsageError;
        case assembly::Extraction::Stop::Failed: return kRunFailed;
    }
    return kRunFailed;
}

}  // namespace loxtyper::cli
