#include "cli/callcontigs_main.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "cli/db_option.hpp"
#include "cli/report_output.hpp"
#include "cli/run_frame.hpp"
#include "utils/assembly/contig_view.hpp"
#include "utils/assembly/extraction.hpp"
#include "utils/base/log.hpp"
#include "utils/typing/caller.hpp"
#include "utils/typing/hlatype.hpp"
#include "utils/typing/report.hpp"
#include "utils/base/log_targets.hpp"

namespace loxtyper::cli {

namespace fs = std::filesystem;

std::string assembly_sample_id(const fs::path& aligned_assembly) {
    const fs::path stem = aligned_assembly.filename().stem();
    if (stem.empty()) {
        log::warn(kCallContigsTarget, "UnknownID");
        return "UnknownID";
    }
    return stem.string();
}

namespace {

// Each haplotype's MHC contigs with the loci typed on them, for the report
// page; a haplotype whose contigs cannot be read again is left out.
std::vector<utils::HaplotypeContigs> contig_views(
    const ExtractAsmSettings& s, const std::vector<fs::path>& targets,
    const std::vector<Result<std::vector<utils::HlaType>>>& typed) {
    std::vector<fs::path> fastas{s.hap1_fa};
    if (s.hap2_fa) fastas.push_back(*s.hap2_fa);
    std::vector<utils::HaplotypeContigs> views;
    for (int hap = 1; hap <= static_cast<int>(fastas.size()); ++hap) {
        static const std::vector<utils::HlaType> kNone;
        const std::vector<utils::HlaType>* calls = &kNone;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            if (targets[i] == utils::target_file(s.output_dir, hap) && typed[i]) {
                calls = &*typed[i];
            }
        }
        auto view = utils::haplotype_contigs(hap, fastas[hap - 1], utils::contig_file(s.output_dir, hap), *calls);
        if (!view) {
            log::warn(kCallContigsTarget, "The report page leaves out haplotype {}: {}", hap, view.error().message);
            continue;
        }
        views.push_back(std::move(*view));
    }
    return views;
}

}  // namespace

int loxtyper_callcontigs_main(ExtractAsmSettings settings) {
    // Sized before the frame starts the logger.
    const auto workers = make_workers(settings.threads, kCallContigsTarget);
    if (!workers) return kRunFailed;
    if (!start_extract_run(settings)) return kUsageError;
    // Unusable tables are refused before extraction writes anything.
    const auto tables = choose_db(settings.db, kCallContigsTarget);
    if (!tables) return kRunFailed;
    if (!assembly_inputs_valid(settings)) return kRunFailed;
    const utils::Extraction extraction = utils::extract_targets(extraction_options(settings, workers->index_threads()));
    if (!extraction.ok()) return extraction_status(extraction);
    const auto* targets = &extraction.targets;

    // Exon 2 required: a target cut from a contig is a whole gene.
    auto caller = utils::get_caller(utils::CallerOptions{
        .cdna_only = false, .require_exon2 = true, .multi_locus = false, .threads = workers->index_threads(),
        .db = tables->db,
        .ranking = settings.protein_rank ? utils::MatchRanking::Protein : utils::MatchRanking::Exon});
    if (!caller) {
        log_failure(kCallContigsTarget, "Could not build caller", caller.error());
        return kRunFailed;
    }
    // The result lists keep haplotype order whatever order the files finish in.
    auto typed = utils::call_fasta_files(*caller, *targets, !settings.full_length, *workers);

    // Read before the results move into the genotype.
    auto contigs = contig_views(settings, *targets, typed);
    std::vector<std::vector<utils::HlaType>> lists;
    for (std::size_t i = 0; i < targets->size(); ++i) {
        auto& result = typed[i];
        if (!result) {
            log::error(kCallContigsTarget, "Could not type extracted file {}", (*targets)[i].string());
            continue;
        }
        log::info(kCallContigsTarget, "Results for {}:", (*targets)[i].string());
        for (const utils::HlaType& t : *result) log::info(kCallContigsTarget, "{}", utils::display(t));
        lists.push_back(std::move(*result));
    }

    const std::string sample = settings.sample ? *settings.sample : assembly_sample_id(settings.aligned_assembly);
    utils::SampleHlaGenotype genotype;
    if (lists.size() == 1) {
        // One list: the targets of one contig follow each other onto one haplotype.
        genotype = utils::SampleHlaGenotype::from_vec_hla(sample, std::move(lists[0]), true);
    } else if (lists.size() == 2) {
        genotype = utils::SampleHlaGenotype::from_haplotypes(sample, std::move(lists[0]), std::move(lists[1]));
    } else {
        log::error(kCallContigsTarget, "No results to return");
        return kRunFailed;
    }
    utils::ReportPage page{run_info("call-contigs"), nullptr, std::nullopt, std::move(contigs)};
    return run_status(
        write_report(genotype, settings.output_dir, settings.max_matches, *tables, utils::CallSource::Contig,
                     kCallContigsTarget, std::move(page)));
}

}  // namespace loxtyper::cli
