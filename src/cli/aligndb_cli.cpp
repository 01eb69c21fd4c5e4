/*
 * Aligns query sequences to reference alleles and writes the report to standard output. Control
 * passes a row of gates, and the first that fails ends the run with its status: run frame, tables,
 * settings, queries and targets, workers, aligner, alignment, rendering. The resolved targets
 * serve three steps, the check that something can be aligned, the aligner's preparation and the
 * rendering, so these work on one list in one order. Rendering has finished before the first byte
 * goes out, so a failed alignment or rendering leaves no half-written report.
 */
#include "cli/aligndb_cli.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "cli/db_option.hpp"
#include "cli/run_frame.hpp"
#include "loxtyper/align/allele_aligner.hpp"
#include "loxtyper/base/log.hpp"
#include "loxtyper/base/log_targets.hpp"
#include "loxtyper/carried/tables.hpp"
#include "loxtyper/reference/database.hpp"

namespace loxtyper::cli {

std::string AlignImgtSettings::debug_string() const {
    return fmt::format(
        "AlignImgtSettings {{ fasta: {}, query_ids: {}, target_ids: {}, target_names: {}, exact: {}, threads: {}, "
        "verbosity: {}, log_level: {}, db: {} }}",
        optional_path(fasta), quote_list(query_ids), quote_list(target_ids), quote_list(target_names), exact,
        common.threads, common.verbosity, quote_text(common.log_level), optional_path(common.db));
}

namespace {

// The exit status after logging the first check that fails, in this order
// (kRunSucceeded when all hold). Missing queries or targets are usage errors.
int settings_status(const AlignImgtSettings& s) {
    // A FASTA path is enough by itself, so query_ids are only required when there is none. With
    // both given, both go on to collect_queries.
    if (s.fasta) {
        std::error_code ec;
        const auto status = std::filesystem::status(*s.fasta, ec);
        // The error code form of status does not throw, so a path that cannot be examined ends
        // with the same message as one that is missing. Existence is the only test here: a folder
        // passes it and is left to the step that reads the queries.
        if (ec || !std::filesystem::exists(status)) {
            log::error(kAlignDbTarget, "Invalid fasta path: {}", s.fasta->string());
            return kRunFailed;
        }
    } else if (s.query_ids.empty()) {
        log::error(kAlignDbTarget, "Must supply fasta and/or query_ids for query sequence(s)");
        return kUsageError;
    }
    // Stands before the target check, so exact with no targets gives kRunFailed and not
    // kUsageError.
    if (s.exact) {
        log::error(kAlignDbTarget, "Exact match (-e) not implemented yet");
        return kRunFailed;
    }
    if (s.target_ids.empty() && s.target_names.empty()) {
        log::error(kAlignDbTarget, "Must provide target ids and/or names");
        return kUsageError;
    }
    return kRunSucceeded;
}

// Every name and accession that found nothing is warned about; a run with no
// query or no target in the tables at all has nothing to align and fails.
bool anything_to_align(const AlignImgtSettings& s, const reference::GenomicDB& db,
                       const std::vector<std::string>& targets, const std::vector<align::Query>& queries) {
    for (const std::string& name : align::names_selecting_nothing(db, s.target_names)) {
        log::warn(kAlignDbTarget, "Target name {} matches no allele", name);
    }
    for (const std::string& id : s.query_ids) {
        // An unknown accession is only worth a warning, since the FASTA file or another accession
        // may still supply a query.
        if (db.find(id) == nullptr) {
            log::warn(kAlignDbTarget, "Query {} matches no accession (-q takes accessions such as HLA00001)", id);
        }
    }
    // Both conditions are tested before returning, so a run that lacks queries and targets logs
    // two errors at once.
    bool ok = true;
    if (queries.empty()) {
        log::error(kAlignDbTarget, "No query sequences to align");
        ok = false;
    }
    // One target found in the tables is enough to go on. none_of is also true for an empty list,
    // so names that resolved to nothing fail here too, and the message then says "the names"
    // because it has no ids to list.
    if (std::none_of(targets.begin(), targets.end(), [&](const std::string& id) { return db.find(id) != nullptr; })) {
        log::error(kAlignDbTarget, "No targets to align to: none of {} is in the tables",
                   targets.empty() ? std::string("the names") : fmt::format("{}", fmt::join(targets, ",")));
        ok = false;
    }
    return ok;
}

// A step that ends the run: its message and cause (when there is one) at
// error level.
int fail(std::string_view message, const std::optional<Error>& cause) {
    // With a cause the line reads "message: cause". Callers whose message already says everything
    // pass {} as the cause and get the message alone.
    if (cause) {
        log::error(kAlignDbTarget, "{}: {}", message, cause->message);
    } else {
        log::error(kAlignDbTarget, "{}", message);
    }
    return kRunFailed;
}

}  // namespace

int loxtyper_aligndb_main(AlignImgtSettings settings) {
    if (!start_run(settings.common, kAlignDbTarget, settings.debug_string())) return kUsageError;

    // Only the reference tables of a caller are used here, so they are taken
    // directly; the guide index a full caller would build is never needed.
    const auto tables = choose_db(settings.common.db, kAlignDbTarget);
    if (!tables) return kRunFailed;
    auto db = carried::tables_or_carried(tables->db);
    if (!db) {
        log_failure(kAlignDbTarget, "Could not load caller", db.error());
        return kRunFailed;
    }
    // Runs after the tables are loaded, so unusable tables are reported first even when the
    // command line also lacks queries or targets.
    if (const int status = settings_status(settings); status != kRunSucceeded) return status;

    const auto targets = align::resolve_targets((*db)->genomic, settings.target_names, settings.target_ids);
    auto queries = align::collect_queries(settings.fasta, settings.query_ids, (*db)->genomic);
    if (!queries) return fail("Cannot open query fasta", queries.error());
    if (!anything_to_align(settings, (*db)->genomic, targets, *queries)) return kRunFailed;

    log::info(kAlignDbTarget, "Aligning {} query sequences to {} targets", queries->size(), targets.size());

    const auto workers = make_workers(settings.common.threads, kAlignDbTarget);
    if (!workers) return kRunFailed;
    const auto aligner = align::AlleleAligner::prepare(*db, targets, workers->index_threads());
    if (!aligner) return fail(aligner.error().message, {});
    auto results = aligner->align(*queries, *workers);
    if (!results) return fail("ERROR align {id}", results.error());

    auto text = align::render_report(*queries, targets, *results, *workers);
    if (!text) {
        log::error(kAlignDbTarget, "Could not serialize results: {}", text.error().message);
        return kRunFailed;
    }
    for (const auto& piece : *text) {
        // With an item size of 1, fwrite returns the number of bytes written, so a smaller count
        // means the write failed. An empty piece gives 0 for 0 and passes.
        if (std::fwrite(piece.data(), 1, piece.size(), stdout) != piece.size()) {
            return fail("ERROR: Could not write results to standard output", {});
        }
    }
    // stdout is buffered, so an error such as a full disk may only show when the buffer is
    // emptied. Without this check the run could return success with its report cut short.
    if (std::fflush(stdout) != 0) return fail("ERROR: Could not write results to standard output", {});
    return kRunSucceeded;
}

}  // namespace loxtyper::cli
