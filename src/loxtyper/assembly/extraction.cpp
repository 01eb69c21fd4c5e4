/*
 * Runs the extraction as a chain in which each stage feeds the next: the guide, the contig names,
 * the opened haplotypes, the contig files and last the target files. The helpers log their own
 * errors and return false or an empty optional, which extract_targets turns into a stop value
 * without logging again. Haplotypes are known by their position in the list alone: index i becomes
 * file number i + 1 in both writing stages, so the order of the list must not change on the way.
 */
#include "loxtyper/assembly/extraction.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>

#include "loxtyper/assembly/extract.hpp"
#include "loxtyper/assembly/extract_fasta.hpp"
#include "loxtyper/base/log.hpp"
#include "loxtyper/io/faidx.hpp"

namespace loxtyper::assembly {

namespace fs = std::filesystem;

// The haplotype number keeps the files of both haplotypes apart in one folder: 2 gives
// asm.contigs.h2.contigs.fasta here and extracted.targets.h2.fasta below.
fs::path contig_file(const fs::path& dir, int hap) { return dir / fmt::format("asm.contigs.h{}.contigs.fasta", hap); }
fs::path target_file(const fs::path& dir, int hap) { return dir / fmt::format("extracted.targets.h{}.fasta", hap); }

namespace {

// Names A and B in braces come out as {"A", "B"}; an empty list leaves just the opening and
// closing marks.
std::string quoted_names(const std::vector<std::string>& names, const char* open, const char* close) {
    std::string out = open;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += "\"" + names[i] + "\"";
    }
    return out + close;
}

// Narrows the guide in place, but only once every name has been found valid: on false the guide is
// as it was. An empty list is no error and keeps the target loci the guide was built with.
bool choose_loci(const std::vector<std::string>& loci, ExtractGuide& guide, std::string_view target) {
    if (loci.empty()) {
        log::debug(target, "Extracting all loci");
        return true;
    }
    // A set, so that an unknown locus asked for twice is listed once, and the message is in sorted
    // order. All unknown names are gathered before the stop, so one run shows them all.
    std::set<std::string> invalid;
    for (const std::string& locus : loci) {
        if (!guide.valid_loci.contains(locus)) invalid.insert(locus);
    }
    if (!invalid.empty()) {
        log::error(target, "Invalid loci: {}\n\n{}", quoted_names({invalid.begin(), invalid.end()}, "{", "}"),
                   display(guide));
        return false;
    }
    // Replaces the guide's targets rather than adding to them; repeated names collapse here too.
    guide.target_loci = std::set<std::string>(loci.begin(), loci.end());
    log::debug(target, "Extracting loci {}", fmt::join(guide.target_loci.begin(), guide.target_loci.end(), ","));
    return true;
}

}  // namespace

namespace {

// Every haplotype FASTA opened (and indexed) before anything is written, so
// unusable input costs no half-finished output.
std::optional<std::vector<io::IndexedFasta>> open_haplotypes(const std::vector<fs::path>& haps,
                                                             const fs::path& output_dir, std::string_view target) {
    std::vector<io::IndexedFasta> fastas;
    for (const fs::path& h : haps) {
        // An assembly in a read-only folder gets its index in the output folder.
        auto fasta = io::IndexedFasta::open(h, {.fallback_dir = output_dir});
        // The first haplotype that fails ends the whole step; those opened before it are released
        // with the vector.
        if (!fasta) {
            log::error(target, "ERROR: Could not open hap fasta: {}", fasta.error().message);
            return std::nullopt;
        }
        // Pushed in the order of haps, on which the file numbers given later depend.
        fastas.push_back(std::move(*fasta));
    }
    return fastas;
}

// Whether any MHC contig is in some haplotype FASTA; the missing ones are
// noted (normal when one haplotype of a two-haplotype assembly is given).
bool any_contig_present(const ExtractionOptions& s, const std::vector<std::string>& names,
                        const std::vector<io::IndexedFasta>& fastas, const std::vector<std::string>& hap_names) {
    // Counts contig names, not files: a name held by both haplotypes adds one.
    std::size_t found = 0;
    for (const std::string& name : names) {
        const bool anywhere =
            std::any_of(fastas.begin(), fastas.end(), [&](const io::IndexedFasta& f) { return f.contains(name); });
        if (anywhere) {
            ++found;
        } else {
            log::info(s.log_target, "Contig {} of {} is in no haplotype FASTA", name, s.aligned_assembly.string());
        }
    }
    // An empty name list ends here as well, since the loop never ran and found is still 0.
    if (found == 0) {
        log::error(s.log_target, "None of the MHC contigs of {} is in {}", s.aligned_assembly.string(),
                   fmt::join(hap_names, " or "));
    }
    return found > 0;
}

// One contig file per haplotype, in haplotype order.
std::optional<std::vector<fs::path>> write_contig_files(const fs::path& output_dir,
                                                        const std::vector<io::IndexedFasta>& fastas,
                                                        const std::vector<std::string>& names,
                                                        std::string_view target) {
    std::vector<fs::path> contig_files;
    for (std::size_t i = 0; i < fastas.size(); ++i) {
        // The index counts from 0 and the file names from 1, so the first FASTA gives h1.
        const fs::path out = contig_file(output_dir, static_cast<int>(i) + 1);
        // Each haplotype is given the full name list. The earlier check only proved that some name
        // is in some FASTA, so names may be absent from this one.
        if (auto st = write_contigs(fastas[i], names, out); !st) {
            log::error(target, "ERROR: Could not write contig file: {}", st.error().message);
            return std::nullopt;
        }
        contig_files.push_back(out);
    }
    return contig_files;
}

// One target file per haplotype whose contigs hold target regions.
std::optional<std::vector<fs::path>> write_target_files(const ExtractionOptions& s, const ExtractGuide& guide,
                                                        const std::vector<fs::path>& contig_files) {
    // A negative minimum length sets no minimum.
    const auto min_length = static_cast<std::uint32_t>(std::max(s.min_length, 0));
    // May end up shorter than contig_files, as skipped haplotypes add nothing.
    std::vector<fs::path> targets;
    for (std::size_t i = 0; i < contig_files.size(); ++i) {
        const fs::path& contigs = contig_files[i];
        auto regions = get_target_coords(guide, contigs, min_length, s.index_threads);
        // An error here means that this haplotype has nothing to extract, not that the run failed:
        // it is warned about and skipped, and the underlying message shows only at trace level.
        if (!regions) {
            log::warn(s.log_target, "No target regions >= {} bp found in {}", min_length, contigs.string());
            log::trace(s.log_target, "{}", regions.error().message);
            continue;
        }
        log::info(s.log_target, "Extracting {} target regions from {}", regions->size(), contigs.string());
        // The regions were found in the contig file, so they are cut from that file and not from
        // the haplotype FASTA it came from.
        auto indexed = io::IndexedFasta::open(contigs);
        if (!indexed) {
            log::error(s.log_target, "ERROR: Could not open contig fasta: {}", indexed.error().message);
            return std::nullopt;
        }
        // Numbered by i and not by targets.size(): if haplotype 1 was skipped, haplotype 2 still
        // writes its h2 file.
        const fs::path out = target_file(s.output_dir, static_cast<int>(i) + 1);
        if (auto st = write_targets(*indexed, *regions, out); !st) {
            log::error(s.log_target, "ERROR: Unable to extract target region: {}", st.error().message);
            return std::nullopt;
        }
        targets.push_back(out);
    }
    return targets;
}

}  // namespace

Extraction extract_targets(const ExtractionOptions& s) {
    const Extraction failed{{}, Extraction::Stop::Failed};
    auto guide = build_extract_guide(s.min_mapq);
    if (!guide) {
        log::error(s.log_target, "Could not build extraction guide");
        log::trace(s.log_target, "{}", guide.error().message);
        return failed;
    }
    // Checked before the BAM is read, and given its own stop value so that the caller can tell a
    // wrong request from a failed run.
    if (!choose_loci(s.loci, *guide, s.log_target)) return {{}, Extraction::Stop::UnknownLoci};

    log::info(s.log_target, "Extracting contig names from {} aligned to MHC", s.aligned_assembly.string());
    auto names = mhc_contig_names(*guide, s.aligned_assembly);
    if (!names) {
        log::error(s.log_target, "Error extracting contigs: {}", names.error().message);
        return failed;
    }
    // hap1 goes in first and so always gets number 1; without hap2 the later stages loop once.
    std::vector<fs::path> haps{s.hap1_fa};
    if (s.hap2_fa) haps.push_back(*s.hap2_fa);
    std::vector<std::string> hap_names;
    for (const fs::path& h : haps) hap_names.push_back(h.string());
    log::info(s.log_target, "Extracting contigs {} from {}", quoted_names(*names, "[", "]"),
              fmt::join(hap_names, " and "));

    const auto fastas = open_haplotypes(haps, s.output_dir, s.log_target);
    // The order of the tests matters: fastas may be dereferenced only once it is known to hold a
    // value.
    if (!fastas || !any_contig_present(s, *names, *fastas, hap_names)) return failed;
    const auto contig_files = write_contig_files(s.output_dir, *fastas, *names, s.log_target);
    if (!contig_files) return failed;
    auto targets = write_target_files(s, *guide, *contig_files);
    if (!targets) return failed;
    // Stop::None does not promise any files: when every haplotype was skipped, the list is empty
    // and ok() is still true.
    return {std::move(*targets), Extraction::Stop::None};
}

}  // namespace loxtyper::assembly
