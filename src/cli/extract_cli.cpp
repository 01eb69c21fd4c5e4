#include "cli/extract_cli.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "cli/run_frame.hpp"
#include "utils/assembly/extract.hpp"
#include "utils/assembly/extract_fasta.hpp"
#include "utils/base/log.hpp"
#include "utils/io/faidx.hpp"
#include "utils/base/log_targets.hpp"

namespace loxtyper::cli {

namespace fs = std::filesystem;

fs::path contig_file(const fs::path& dir, int hap) { return dir / fmt::format("asm.contigs.h{}.contigs.fasta", hap); }
fs::path target_file(const fs::path& dir, int hap) { return dir / fmt::format("extracted.targets.h{}.fasta", hap); }

namespace {

std::string quoted_names(const std::vector<std::string>& names, const char* open, const char* close) {
    std::string out = open;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += "\"" + names[i] + "\"";
    }
    return out + close;
}

// The checks that come before any file is read, each ending the run with
// its message.
bool inputs_valid(const ExtractAsmSettings& s) {
    std::error_code ec;
    // A link counts too: the index would otherwise be written through it.
    std::vector<std::string> found;
    for (int hap : {1, 2}) {
        fs::path fai = contig_file(s.output_dir, hap);
        fai += ".fai";
        if (fs::exists(fs::symlink_status(fai, ec))) found.push_back(fai.string());
    }
    if (!found.empty()) {
        log::error(kExtractCliTarget, "Some data outputs already exist. Exiting. (found {})", fmt::join(found, ", "));
        return false;
    }
    const fs::path& bam = s.aligned_assembly;
    constexpr auto t = kExtractCliTarget;
    return check_path(fs::exists(bam, ec), t, "Assembly does not exist: {} ", bam) &&
           check_path(fs::is_regular_file(s.hap1_fa, ec), t, "Hap1 fasta does not exist: {} ", s.hap1_fa) &&
           (!s.hap2_fa || check_path(fs::is_regular_file(*s.hap2_fa, ec), t, "Hap2 fasta does not exist: {} ",
                                     *s.hap2_fa)) &&
           // One file for both haplotypes would call every locus homozygous.
           (!s.hap2_fa || check_path(!(s.hap1_fa == *s.hap2_fa || fs::equivalent(s.hap1_fa, *s.hap2_fa, ec)), t,
                                     "Hap1 and hap2 are the same file: {}", *s.hap2_fa)) &&
           check_path(bam.has_extension(), t, "Invalid assembly filename: {}", bam) &&
           check_path(bam.extension() == ".bam", t, "Assembly must be in BAM format: {} ", bam) &&
           // A file given as the directory fails here too, not at the first write.
           check_path(fs::is_directory(s.output_dir, ec), t, "Invalid output path: {}", s.output_dir);
}

bool choose_loci(const std::vector<std::string>& loci, utils::ExtractGuide& guide) {
    if (loci.empty()) {
        log::debug(kExtractCliTarget, "Extracting all loci");
        return true;
    }
    std::set<std::string> invalid;
    for (const std::string& locus : loci) {
        if (!guide.valid_loci.contains(locus)) invalid.insert(locus);
    }
    if (!invalid.empty()) {
        log::error(kExtractCliTarget, "Invalid loci: {}\n\n{}",
                   quoted_names({invalid.begin(), invalid.end()}, "{", "}"), utils::display(guide));
        return false;
    }
    guide.target_loci = std::set<std::string>(loci.begin(), loci.end());
    log::debug(kExtractCliTarget, "Extracting loci {}",
               fmt::join(guide.target_loci.begin(), guide.target_loci.end(), ","));
    return true;
}

}  // namespace

std::string ExtractAsmSettings::debug_string() const {
    return fmt::format(
        "ExtractAsmSettings {{ aligned_assembly: {}, hap1_fa: {}, hap2_fa: {}, output_dir: {}, loci: {}, "
        "min_length: {}, full_length: {}, max_matches: {}, min_mapq: {}, threads: {}, verbosity: {}, "
        "log_level: {}, db: {} }}",
        quote_text(aligned_assembly.string()), quote_text(hap1_fa.string()), optional_path(hap2_fa),
        quote_text(output_dir.string()), quote_list(loci), min_length, full_length, max_matches, min_mapq, threads,
        verbosity, quote_text(log_level), optional_path(db));
}

bool start_extract_run(const ExtractAsmSettings& s) {
    return start_run(s.verbosity, s.log_level, kExtractCliTarget, s.debug_string());
}

namespace {

// Every haplotype FASTA opened (and indexed) before anything is written, so
// unusable input costs no half-finished output.
std::optional<std::vector<utils::IndexedFasta>> open_haplotypes(const std::vector<fs::path>& haps,
                                                                const fs::path& output_dir) {
    std::vector<utils::IndexedFasta> fastas;
    for (const fs::path& h : haps) {
        // An assembly in a read-only folder gets its index in the output folder.
        auto fasta = utils::IndexedFasta::open(h, {.fallback_dir = output_dir});
        if (!fasta) {
            log::error(kExtractCliTarget, "ERROR: Could not open hap fasta: {}", fasta.error().message);
            return std::nullopt;
        }
        fastas.push_back(std::move(*fasta));
    }
    return fastas;
}

// Whether any MHC contig is in some haplotype FASTA; the missing ones are
// noted (normal when one haplotype of a two-haplotype assembly is given).
bool any_contig_present(const ExtractAsmSettings& s, const std::vector<std::string>& names,
                        const std::vector<utils::IndexedFasta>& fastas, const std::vector<std::string>& hap_names) {
    std::size_t found = 0;
    for (const std::string& name : names) {
        const bool anywhere =
            std::any_of(fastas.begin(), fastas.end(), [&](const utils::IndexedFasta& f) { return f.contains(name); });
        if (anywhere) {
            ++found;
        } else {
            log::info(kExtractCliTarget, "Contig {} of {} is in no haplotype FASTA", name, s.aligned_assembly.string());
        }
    }
    if (found == 0) {
        log::error(kExtractCliTarget, "None of the MHC contigs of {} is in {}", s.aligned_assembly.string(),
                   fmt::join(hap_names, " or "));
    }
    return found > 0;
}

// One contig file per haplotype, in haplotype order.
std::optional<std::vector<fs::path>> write_contig_files(const fs::path& output_dir,
                                                        const std::vector<utils::IndexedFasta>& fastas,
                                                        const std::vector<std::string>& names) {
    std::vector<fs::path> contig_files;
    for (std::size_t i = 0; i < fastas.size(); ++i) {
        const fs::path out = contig_file(output_dir, static_cast<int>(i) + 1);
        if (auto st = utils::write_contigs(fastas[i], names, out); !st) {
            log::error(kExtractCliTarget, "ERROR: Could not write contig file: {}", st.error().message);
            return std::nullopt;
        }
        contig_files.push_back(out);
    }
    return contig_files;
}

// One target file per haplotype whose contigs hold target regions.
std::optional<std::vector<fs::path>> write_target_files(const ExtractAsmSettings& s, const utils::ExtractGuide& guide,
                                                        const std::vector<fs::path>& contig_files) {
    // A negative minimum length sets no minimum.
    const auto min_length = static_cast<std::uint32_t>(std::max(s.min_length, 0));
    std::vector<fs::path> targets;
    for (std::size_t i = 0; i < contig_files.size(); ++i) {
        const fs::path& contigs = contig_files[i];
        auto regions = utils::get_target_coords(guide, contigs, min_length);
        if (!regions) {
            log::warn(kExtractCliTarget, "No target regions >= {} bp found in {}", min_length, contigs.string());
            log::trace(kExtractCliTarget, "{}", regions.error().message);
            continue;
        }
        log::info(kExtractCliTarget, "Extracting {} target regions from {}", regions->size(), contigs.string());
        auto indexed = utils::IndexedFasta::open(contigs);
        if (!indexed) {
            log::error(kExtractCliTarget, "ERROR: Could not open contig fasta: {}", indexed.error().message);
            return std::nullopt;
        }
        const fs::path out = target_file(s.output_dir, static_cast<int>(i) + 1);
        if (auto st = utils::write_targets(*indexed, *regions, out); !st) {
            log::error(kExtractCliTarget, "ERROR: Unable to extract target region: {}", st.error().message);
            return std::nullopt;
        }
        targets.push_back(out);
    }
    return targets;
}

}  // namespace

Extraction extract_targets(const ExtractAsmSettings& s) {
    const Extraction failed{{}, kRunFailed};
    auto guide = utils::build_extract_guide(s.min_mapq);
    if (!guide) {
        log_failure(kExtractCliTarget, "Could not build extraction guide", guide.error());
        return failed;
    }
    if (!inputs_valid(s)) return failed;
    if (!choose_loci(s.loci, *guide)) return {{}, kUsageError};

    log::info(kExtractCliTarget, "Extracting contig names from {} aligned to MHC", s.aligned_assembly.string());
    auto names = utils::mhc_contig_names(*guide, s.aligned_assembly);
    if (!names) {
        log::error(kExtractCliTarget, "Error extracting contigs: {}", names.error().message);
        return failed;
    }
    std::vector<fs::path> haps{s.hap1_fa};
    if (s.hap2_fa) haps.push_back(*s.hap2_fa);
    std::vector<std::string> hap_names;
    for (const fs::path& h : haps) hap_names.push_back(h.string());
    log::info(kExtractCliTarget, "Extracting contigs {} from {}", quoted_names(*names, "[", "]"),
              fmt::join(hap_names, " and "));

    const auto fastas = open_haplotypes(haps, s.output_dir);
    if (!fastas || !any_contig_present(s, *names, *fastas, hap_names)) return failed;
    const auto contig_files = write_contig_files(s.output_dir, *fastas, *names);
    if (!contig_files) return failed;
    auto targets = write_target_files(s, *guide, *contig_files);
    if (!targets) return failed;
    return {std::move(*targets), kRunSucceeded};
}

int loxtyper_extract_main(ExtractAsmSettings settings) {
    if (!start_extract_run(settings)) return kUsageError;
    return extract_targets(settings).status;
}

}  // namespace loxtyper::cli
