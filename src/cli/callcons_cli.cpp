/*
 * Types the records of one FASTA file and writes a report on them. Paths, tables and workers are
 * settled before typing starts, and a failure in one of them ends the run. The results are first
 * read record by record for the log and, in a debug run, for the debug tables; then they move into
 * the genotype and must not be read again. The outcome of writing the report becomes the exit
 * status.
 */
#include "cli/callcons_cli.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/db_option.hpp"
#include "cli/report_output.hpp"
#include "cli/run_frame.hpp"
#include "loxtyper/base/log.hpp"
#include "loxtyper/base/log_targets.hpp"
#include "loxtyper/typing/caller.hpp"
#include "loxtyper/typing/caller_batch.hpp"
#include "loxtyper/typing/export.hpp"
#include "loxtyper/typing/hlatype.hpp"
#include "loxtyper/typing/report.hpp"

namespace loxtyper::cli {

std::string CallConsensusSettings::debug_string() const {
    return fmt::format(
        "CallConsensusSettings {{ fasta: {}, output_dir: {}, cdna: {}, require2: {}, full_length: {}, threads: {}, "
        "max_matches: {}, verbosity: {}, log_level: {}, debug: {}, db: {} }}",
        quote_text(fasta.string()), quote_text(output_dir.string()), cdna, require2, full_length, common.threads,
        max_matches, common.verbosity, quote_text(common.log_level), debug, optional_path(common.db));
}

// Every stop is logged and fails the run.
int loxtyper_callcons_main(CallConsensusSettings settings) {
    namespace fs = std::filesystem;
    if (!start_run(settings.common, kCallConsTarget, settings.debug_string())) return kUsageError;

    // The two path checks are joined by ||, so the output directory is not looked at once the
    // FASTA path has failed.
    std::error_code ec;
    // Checked before any typing, so that a mistyped directory costs nothing.
    if (!check_path(fs::is_regular_file(settings.fasta, ec), kCallConsTarget, "Invalid fasta path: {}",
                    settings.fasta) ||
        !check_output_dir(settings.output_dir, kCallConsTarget)) {
        return kRunFailed;
    }
    const auto tables = choose_db(settings.common.db, kCallConsTarget);
    if (!tables) return kRunFailed;
    const auto workers = make_workers(settings.common.threads, kCallConsTarget);
    if (!workers) return kRunFailed;

    log::info(kCallConsTarget, "Typing sequences in {}...", settings.fasta.string());
    // The debug tables show every exon score.
    const typing::CallerOptions options{
        .cdna_only = settings.cdna,
        .require_exon2 = settings.require2,
        .threads = workers->index_threads(),
        .exon_scoring = settings.debug        ? typing::ExonScoring::Every
                        : settings.fast_exons ? typing::ExonScoring::Placed
                                              : typing::ExonScoring::Exact,
        .db = tables->db,
        .ranking = settings.protein_rank ? typing::MatchRanking::Protein : typing::MatchRanking::Exon};
    // In the options above debug outranks fast_exons: with both set the exons are scored with
    // Every, and Placed applies only when debug is off.
    auto results =
        typing::call_fasta_recs(settings.fasta, options, typing::allele_lengths(settings.full_length), *workers);
    if (!results) {
        log_failure(kCallConsTarget, "No results returned", results.error());
        return kRunFailed;
    }

    // Read by const reference because the same records are moved into the genotype after the loop.
    for (const typing::HlaType& record : *results) {
        const std::string text = display(record);
        log::info(kCallConsTarget, "{}", text);
        if (!settings.debug) continue;
        // Logs the record without exon tables itself.
        if (auto s = typing::write_debug_tables(record, settings.output_dir); !s) {
            // A debug table that cannot be written is logged and the loop goes on to the next
            // record. The exit status does not change, since it comes from the report alone.
            log_failure(kCallConsTarget, fmt::format("Could not export debug dataframe {}", text), s.error());
        }
    }

    const std::string sample =
        sample_id(settings.sample, settings.fasta, SampleName::FileName, kCallConsTarget, "Unknown ID");
    // The last argument is false because the records of a FASTA file are not taken to follow each
    // other on one haplotype, as call-contigs does for the targets of a single list.
    const auto genotype = typing::SampleHlaGenotype::from_vec_hla(sample, std::move(*results), false);
    // The two nullopt fields are where call-reads puts its locus views and call-contigs its
    // haplotype contigs; a run on plain sequences has neither.
    return run_status(write_report(
        genotype, settings.output_dir, settings.max_matches, *tables, typing::CallSource::Record, kCallConsTarget,
        typing::ReportPage{run_info("call-consensus"), nullptr, std::nullopt, std::nullopt}));
}

}  // namespace loxtyper::cli
