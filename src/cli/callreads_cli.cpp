/*
 * Calls a set of loci from the reads of an aligned BAM file and writes one report for them
 * together. Settings and loci are checked first, then tables, workers, BAM reader and caller are
 * set up, and a loop takes the loci one by one through the same caller, router and sampler. Calls,
 * page views, skip reasons and the loci that used partial reads gather during the loop and move
 * into the genotype and the page after it. A locus without calls is kept with its reason, while an
 * error in a locus ends the run before any report is written.
 */
#include "cli/callreads_cli.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "cli/db_option.hpp"
#include "cli/report_output.hpp"
#include "cli/run_frame.hpp"
#include "loxtyper/base/log.hpp"
#include "loxtyper/base/log_targets.hpp"
#include "loxtyper/io/bam.hpp"
#include "loxtyper/reads/call_locus.hpp"
#include "loxtyper/reads/mhc_read_loci.hpp"
#include "loxtyper/reads/read_selection.hpp"
#include "loxtyper/typing/caller.hpp"
#include "loxtyper/typing/report.hpp"

namespace loxtyper::cli {
namespace {

namespace fs = std::filesystem;
using typing::HlaType;

std::string_view name_of(reads::Haplotype h) { return h == reads::Haplotype::One ? "One" : "Two"; }
std::string_view name_of(reads::ClusterModel m) { return m == reads::ClusterModel::RankChoice ? "RankChoice" : "Svt"; }
// Writes an optional value the way the settings line shows it: no preset gives None, Te gives
// Some(Te).
std::string name_of(const std::optional<Preset>& p) {
    if (!p) return "None";
    return *p == Preset::Te ? "Some(Te)" : "Some(Wgs)";
}

// A condition that leaves the run nothing sensible to do: logged with what
// caused it, and the run ends with a failure status.
int stop_run(std::string_view message) {
    log::error(kCallReadsTarget, "{}", message);
    return kRunFailed;
}

// Checks of the command line that need the file system, each ending the run
// with its message.
bool inputs_valid(const CallReadsSettings& s) {
    std::error_code ec;
    const fs::path& bam = s.aligned_reads;
    constexpr auto t = kCallReadsTarget;
    // Joined by &&, so only the first failing check logs its message, and the output directory is
    // looked at last.
    return check_path(fs::exists(bam, ec), t, "Aligned BAM does not exist: {} ", bam) &&
           check_path(bam.has_extension(), t, "Invalid BAM filename: {}", bam) &&
           check_path(bam.extension() == ".bam", t, "Aligned reads must be in BAM format: {} ", bam) &&
           check_output_dir(s.output_dir, t);
}

// The loci to call in byte order (all of them when none is given); none
// after logging the invalid names.
std::optional<std::vector<std::string>> selected_loci(const std::vector<std::string>& given) {
    const auto& coordinates = reads::READ_LOCI();
    // These names serve twice: as the answer when no loci are given, and as the choices listed
    // when a given name is wrong.
    std::vector<std::string> valid;
    for (const auto& [name, region] : coordinates) valid.push_back(name);
    if (given.empty()) return valid;
    // The set also drops repeats, so a locus named twice is called once: B, A, B gives A, B.
    const std::set<std::string> wanted(given.begin(), given.end());
    std::set<std::string> unknown;
    // Gathers the unknown names before failing, so one message lists them all. A single unknown
    // name refuses the whole selection, even when the others are valid.
    for (const auto& name : wanted) {
        if (!coordinates.contains(name)) unknown.insert(name);
    }
    if (!unknown.empty()) {
        log::error(kCallReadsTarget, "Invalid loci: {}\nValid choices\n{}",
                   quote_list({unknown.begin(), unknown.end()}, "{", "}"), fmt::join(valid, ","));
        return std::nullopt;
    }
    return std::vector<std::string>(wanted.begin(), wanted.end());  // std::set: byte order
}

// The library's options for every locus, from the settings.
reads::LocusCallOptions locus_options(const CallReadsSettings& s) {
    // The preset sets two switches. With Te, partial reads are neither selected nor used when
    // reads are few (false, false); with Wgs both are on (true, true). Without a preset the first
    // follows allow_partial and the second is on, so by default (false, true) partial reads are
    // left for the case of few reads.
    return {.selection = {s.max_depth, partial_reads_allowed(s)},
            .partial_when_few = !(s.preset && *s.preset == Preset::Te),
            .full_length = s.full_length,
            .haplotypes = s.haplotypes,
            .model = s.model,
            .maf = s.maf,
            .min_cdf = s.min_cdf,
            .minor_support = {},
            .seed = s.seed,
            .log_target = kCallReadsTarget};
}

}  // namespace

std::string CallReadsSettings::debug_string() const {
    return fmt::format(
        "CallReadsSettings {{ aligned_reads: {}, output_dir: {}, loci: {}, max_depth: {}, allow_partial: {}, "
        "full_length: {}, max_matches: {}, maf: {}, min_cdf: {}, haplotypes: {}, model: {}, preset: {}, seed: {}, "
        "threads: {}, verbosity: {}, log_level: {}, db: {} }}",
        quote_text(aligned_reads.string()), quote_text(output_dir.string()), quote_list(loci), max_depth, allow_partial,
        full_length, max_matches, maf, min_cdf ? fmt::format("Some({})", *min_cdf) : std::string("None"),
        name_of(haplotypes), name_of(model), name_of(preset), seed, common.threads, common.verbosity,
        quote_text(common.log_level), optional_path(common.db));
}

bool partial_reads_allowed(const CallReadsSettings& settings) {
    if (!settings.preset) return settings.allow_partial;
    if (*settings.preset == Preset::Te) {
        log::debug(kCallReadsTarget, "Using preset TE");
        return false;
    }
    // Wgs is the one preset left at this point. A preset added later would be treated as Wgs until
    // it has a branch of its own.
    log::debug(kCallReadsTarget, "Using preset WGS");
    return true;
}

int loxtyper_call_reads_main(CallReadsSettings settings) {
    if (!start_run(settings.common, kCallReadsTarget, settings.debug_string())) return kUsageError;
    // Comes before the loci are looked at, so a bad path gives kRunFailed even when a locus name
    // is wrong too; a wrong name alone gives kUsageError.
    if (!inputs_valid(settings)) return kRunFailed;

    const auto loci = selected_loci(settings.loci);
    if (!loci) return kUsageError;
    log::debug(kCallReadsTarget, "Extracting loci {}", fmt::join(*loci, ","));
    // Built once for the run, after the loci are accepted. Building it asks partial_reads_allowed,
    // which logs the preset, so that line appears once and not for each locus.
    const reads::LocusCallOptions options = locus_options(settings);

    const auto tables = choose_db(settings.common.db, kCallReadsTarget);
    if (!tables) return kRunFailed;
    const auto workers = make_workers(settings.common.threads, kCallReadsTarget);
    if (!workers) return kRunFailed;
    auto bam = io::BamReader::open(settings.aligned_reads);
    if (!bam) return stop_run("no bam reader: " + bam.error().message);
    // One caller for the run: it is read-only once built, so the workers
    // share it instead of each building its own guide index.
    auto caller = typing::get_caller(
        {.cdna_only = true,
         .require_exon2 = true,
         .multi_locus = true,
         .threads = workers->index_threads(),
         .exon_scoring = settings.fast_exons ? typing::ExonScoring::Placed : typing::ExonScoring::Exact,
         .db = tables->db,
         .ranking = settings.protein_rank ? typing::MatchRanking::Protein : typing::MatchRanking::Exon});
    if (!caller) return stop_run("Could not initialize thread-local caller: " + caller.error().message);

    // The router and the sampler are made outside the loop, so the loci share one of each, and the
    // sampler is seeded once for the run and not once for each locus.
    reads::ReadRouter router(*caller, *bam, kCallReadsTarget);
    reads::ReadSampler rng(settings.seed);
    std::vector<typing::HlaType> calls;
    // The third field starts as an empty vector and not as nullopt, because the loop dereferences
    // page.reads to append to it. The run information is still blank and is filled in before the
    // report is written.
    typing::ReportPage page{{}, nullptr, std::vector<typing::ReadLocusView>{}, std::nullopt};
    std::map<std::string, std::string> uncalled;
    std::vector<std::string> partial_read_loci;
    for (const std::string& locus : *loci) {
        auto locus_call = reads::call_locus(*caller, router, locus, options, rng, *workers);
        // An error ends the run here and drops the calls of the loci already done. A locus that
        // merely has nothing to call is no error and goes on with its skip reason.
        if (!locus_call) return stop_run(locus_call.error().message);
        if (locus_call->calls.empty()) uncalled[locus] = locus_call->skip_reason;
        for (typing::HlaType& call : locus_call->calls) calls.push_back(std::move(call));
        // Appended for loci without calls too, so the page has one view for each locus, in the
        // order of the loci.
        page.reads->push_back(std::move(locus_call->view));
        if (locus_call->partial_reads) partial_read_loci.push_back(locus);
    }
    // Takes the calls of all loci together, so it has to wait for the end of the loop, and it must
    // run before the calls move into the genotype.
    reads::check_drb_lineages(*loci, calls, kCallReadsTarget);

    // The last step to work on the calls in this vector; the genotype takes them over in the
    // sorted order.
    typing::sort_hla_types(calls);
    const std::string sample =
        sample_id(settings.sample, settings.aligned_reads, SampleName::Stem, kCallReadsTarget, "Unknown ID");
    auto genotype = typing::SampleHlaGenotype::from_vec_hla(sample, std::move(calls), false);
    // These two lists are set on the finished genotype, as from_vec_hla receives only the sample
    // name and the calls. They must be in place before write_report reads the genotype.
    genotype.uncalled = std::move(uncalled);
    genotype.partial_read_loci = std::move(partial_read_loci);
    // Must be set before the page is moved into write_report.
    page.run = run_info("call-reads");
    // call-reads words this failure its own way.
    return run_status(write_report(genotype, settings.output_dir, settings.max_matches, *tables,
                                   typing::CallSource::Reads, kCallReadsTarget, std::move(page),
                                   "Unable to write reults to report"));
}

}  // namespace loxtyper::cli
