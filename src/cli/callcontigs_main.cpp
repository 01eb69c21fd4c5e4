/*
 * Extracts target sequences from an assembly, types them and writes a report phased by haplotype.
 * Workers, run frame, tables, input checks and extraction each can end the run before the caller
 * is built. From then on typed[i] is the result for targets[i], a pairing that both the contig
 * views and the main loop rely on. The results are read for the page and the log before they move
 * into the genotype, and the number of lists left decides how that genotype is phased.
 */
#include "cli/callcontigs_main.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "cli/db_option.hpp"
#include "cli/report_output.hpp"
#include "cli/run_frame.hpp"
#include "loxtyper/assembly/extraction.hpp"
#include "loxtyper/base/log.hpp"
#include "loxtyper/base/log_targets.hpp"
#include "loxtyper/typing/caller.hpp"
#include "loxtyper/typing/caller_batch.hpp"
#include "loxtyper/typing/contig_view.hpp"
#include "loxtyper/typing/hlatype.hpp"
#include "loxtyper/typing/report.hpp"

namespace loxtyper::cli {

namespace fs = std::filesystem;

namespace {

// Each haplotype's MHC contigs with the loci typed on them, for the report
// page; a haplotype whose contigs cannot be read again is left out.
std::vector<typing::HaplotypeContigs> contig_views(const ExtractAsmSettings& s, const std::vector<fs::path>& targets,
                                                   const std::vector<Result<std::vector<typing::HlaType>>>& typed) {
    // Haplotype numbers start at 1 and vector positions at 0, so haplotype 1 is fastas[0] and
    // haplotype 2, when given, is fastas[1].
    std::vector<fs::path> fastas{s.hap1_fa};
    if (s.hap2_fa) fastas.push_back(*s.hap2_fa);
    std::vector<typing::HaplotypeContigs> views;
    for (int hap = 1; hap <= static_cast<int>(fastas.size()); ++hap) {
        // Stands in when a haplotype has no typed target file, so calls never is null and the
        // contigs are still shown, with no loci on them.
        static const std::vector<typing::HlaType> kNone;
        const std::vector<typing::HlaType>* calls = &kNone;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            // The file is matched by its path and not by its position: if targets held only the
            // file of haplotype 2, that file would be at index 0. A file whose typing failed is
            // passed over and leaves the empty list in place.
            if (targets[i] == assembly::target_file(s.output_dir, hap) && typed[i]) {
                calls = &*typed[i];
            }
        }
        auto view = typing::haplotype_contigs(hap, fastas[hap - 1], assembly::contig_file(s.output_dir, hap), *calls);
        if (!view) {
            log::warn(kCallContigsTarget, "The report page leaves out haplotype {}: {}", hap, view.error().message);
            continue;
        }
        // A haplotype left out makes this list shorter, so a position in it does not give the
        // haplotype number; that number is handed to haplotype_contigs instead.
        views.push_back(std::move(*view));
    }
    return views;
}

}  // namespace

int loxtyper_callcontigs_main(ExtractAsmSettings settings) {
    // Sized before the frame starts the logger.
    const auto workers = make_workers(settings.common.threads, kCallContigsTarget);
    if (!workers) return kRunFailed;
    if (!start_extract_run(settings)) return kUsageError;
    // Unusable tables are refused before extraction writes anything.
    const auto tables = choose_db(settings.common.db, kCallContigsTarget);
    if (!tables) return kRunFailed;
    if (!assembly_inputs_valid(settings)) return kRunFailed;
    const assembly::Extraction extraction =
        assembly::extract_targets(extraction_options(settings, workers->index_threads()));
    // Unknown loci come out as a usage error, any other stop as a failed run.
    if (!extraction.ok()) return extraction_status(extraction);
    // Points into extraction, which lives until the function returns, so the paths need no copy.
    const auto* targets = &extraction.targets;

    // Exon 2 required: a target cut from a contig is a whole gene.
    auto caller = typing::get_caller(typing::CallerOptions{
        .cdna_only = false,
        .require_exon2 = true,
        .multi_locus = false,
        .threads = workers->index_threads(),
        .exon_scoring = settings.fast_exons ? typing::ExonScoring::Placed : typing::ExonScoring::Exact,
        .db = tables->db,
        .ranking = settings.protein_rank ? typing::MatchRanking::Protein : typing::MatchRanking::Exon});
    if (!caller) {
        log_failure(kCallContigsTarget, "Could not build caller", caller.error());
        return kRunFailed;
    }
    // The result lists keep haplotype order whatever order the files finish in.
    auto typed = typing::call_fasta_files(*caller, *targets, typing::allele_lengths(settings.full_length), *workers);

    // Read before the results move into the genotype.
    auto contigs = contig_views(settings, *targets, typed);
    // Holds only the files that could be typed, so an index here need not match one in targets. If
    // the first of two files fails, the list of the second becomes lists[0].
    std::vector<std::vector<typing::HlaType>> lists;
    for (std::size_t i = 0; i < targets->size(); ++i) {
        auto& result = typed[i];
        // One file that fails does not end the run; the report is made from what the other gave.
        if (!result) {
            log::error(kCallContigsTarget, "Could not type extracted file {}", (*targets)[i].string());
            continue;
        }
        log::info(kCallContigsTarget, "Results for {}:", (*targets)[i].string());
        for (const typing::HlaType& t : *result) log::info(kCallContigsTarget, "{}", display(t));
        // Comes after the log lines because it empties the result; from here on the calls are
        // found in lists only.
        lists.push_back(std::move(*result));
    }

    const std::string sample =
        sample_id(settings.sample, settings.aligned_assembly, SampleName::Stem, kCallContigsTarget, "UnknownID");
    typing::SampleHlaGenotype genotype;
    // The count is of files typed, not of calls: a file that typed without error but gave no calls
    // still adds an empty list. Two targets of which one failed therefore take this branch, not
    // the one for two haplotypes.
    if (lists.size() == 1) {
        // One list: the targets of one contig follow each other onto one haplotype.
        genotype = typing::SampleHlaGenotype::from_vec_hla(sample, std::move(lists[0]), true);
    } else if (lists.size() == 2) {
        // Lists were added in target order, so lists[0] comes from the earlier haplotype file.
        genotype = typing::SampleHlaGenotype::from_haplotypes(sample, std::move(lists[0]), std::move(lists[1]));
    } else {
        // Reached when no file could be typed, and also for more than two lists, which the
        // genotype has no place for here.
        log::error(kCallContigsTarget, "No results to return");
        return kRunFailed;
    }
    typing::ReportPage page{run_info("call-contigs"), nullptr, std::nullopt, std::move(contigs)};
    return run_status(write_report(genotype, settings.output_dir, settings.max_matches, *tables,
                                   typing::CallSource::Contig, kCallContigsTarget, std::move(page)));
}

}  // namespace loxtyper::cli
