#include "cli/callreads_cli.hpp"

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "cli/db_option.hpp"
#include "cli/report_output.hpp"
#include "cli/run_frame.hpp"
#include "utils/base/log.hpp"
#include "utils/base/log_targets.hpp"
#include "utils/io/bam.hpp"
#include "utils/reads/candidate_alignment.hpp"
#include "utils/reads/cluster.hpp"
#include "utils/reads/consensus.hpp"
#include "utils/reads/hg38_loci.hpp"
#include "utils/typing/caller.hpp"
#include "utils/typing/report.hpp"

namespace loxtyper::cli {
namespace {

namespace fs = std::filesystem;
using utils::HlaType;

std::string_view name_of(Haplotype h) { return h == Haplotype::One ? "One" : "Two"; }
std::string_view name_of(ClusterModel m) { return m == ClusterModel::RankChoice ? "RankChoice" : "Svt"; }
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
    return check_path(fs::exists(bam, ec), t, "Aligned BAM does not exist: {} ", bam) &&
           check_path(bam.has_extension(), t, "Invalid BAM filename: {}", bam) &&
           check_path(bam.extension() == ".bam", t, "Aligned reads must be in BAM format: {} ", bam) &&
           check_path(fs::exists(s.output_dir, ec), t, "Invalid output path: {}", s.output_dir);
}

// Everything one locus passes from read typing to clustering.
struct LocusReads {
    std::vector<utils::SelectedRead> kept;
    utils::ReadCdnaCollection collection;
    std::vector<std::string> candidates;
};

// A locus's reads typed one by one on the worker pool, folded in reservoir
// order, and the candidate alleles picked from their weights.
LocusReads type_reads(const utils::Caller& caller, const std::string& locus,
                      const std::vector<utils::SelectedRead>& reservoir, bool full_length) {
    std::vector<Result<HlaType>> typed(reservoir.size(), make_error("not typed"));
    const std::optional<std::string> locus_arg = locus;
    run_in_thread_pool([&] {
        tbb::parallel_for(std::size_t{0}, reservoir.size(), [&](std::size_t i) {
            typed[i] = caller.type_sequence(reservoir[i].seq, reservoir[i].name, locus_arg, !full_length);
        });
    });
    utils::TypedReads folded = utils::collect_typed_reads(locus, reservoir, typed);
    LocusReads out{utils::kept_reads(reservoir, folded.excluded), std::move(folded.collection), {}};
    out.candidates = utils::filter_candidates(out.collection);
    log::info(kCallReadsTarget, "Found {} candidate alleles", out.candidates.size());
    log::trace(kCallReadsTarget, "Candidates:\n{}", quote_list(out.candidates));
    return out;
}

// The cluster label of every kept read, or why the locus cannot be split (it
// is then skipped); an error ends the run.
struct Clustering {
    utils::ClusterLabels labels;
    std::string skip_reason;  // set when there are no labels
};

Result<Clustering> cluster_labels(const CallReadsSettings& s, const LocusReads& reads,
                                  const utils::AlignmentTable& table) {
    const std::size_t n = reads.kept.size();
    if (s.haplotypes == Haplotype::One) return Clustering{utils::ClusterLabels(n, 0), {}};
    if (s.model == ClusterModel::Svt) {
        auto labels =
            utils::svt_labels(reads.candidates, reads.collection, table.partial_alleles, table.matrix, s.seed);
        if (!labels) return labels.error();
        if (labels->empty()) return Clustering{{}, "no full-length candidate aligns to every read"};
        return Clustering{std::move(*labels), {}};
    }
    auto election = utils::RankChoice::create(reads.candidates, table.matrix, n);
    election.run_election();
    std::vector<std::string> finalists;
    for (std::size_t i : election.finalists()) finalists.push_back(election.candidates[i]);
    log::debug(kCallReadsTarget, "Finalists: {}", quote_list(finalists));
    auto labels = utils::election_labels(election);
    if (!labels) {
        log::error(kCallReadsTarget, "{}", labels.error().message);
        return Clustering{{}, labels.error().message};
    }
    return Clustering{std::move(*labels), {}};
}

// The loci to call in byte order (all of them when none is given); none
// after logging the invalid names.
std::optional<std::vector<std::string>> selected_loci(const std::vector<std::string>& given) {
    const auto& coordinates = utils::HLA_COORDINATES();
    std::vector<std::string> valid;
    for (const auto& [name, region] : coordinates) valid.push_back(name);
    if (given.empty()) return valid;
    const std::set<std::string> wanted(given.begin(), given.end());
    std::set<std::string> unknown;
    for (const auto& name : wanted) {
        if (!coordinates.contains(name)) unknown.insert(name);
    }
    if (!unknown.empty()) {
        log::error(kCallReadsTarget, "Invalid loci: {}\nValid choices\n{}", quote_list({unknown.begin(), unknown.end()}, "{", "}"), fmt::join(valid, ","));
        return std::nullopt;
    }
    return std::vector<std::string>(wanted.begin(), wanted.end());  // std::set: byte order
}

// "{step}: {error}", the error that ends the run.
Error failed(const std::string& step, const Error& error) { return make_error(step + ": " + error.message); }

// One locus from read selection to its calls (none when the locus is
// skipped, with a warning that says why). An error ends the run.
Result<std::vector<HlaType>> call_locus(const CallReadsSettings& settings, const utils::Caller& caller,
                                        const utils::BamReader& bam, const std::string& locus,
                                        const utils::ReadSelectionOptions& selection, utils::ReadSampler& rng) {
    const utils::LocusRegion& region = utils::HLA_COORDINATES().at(locus);
    log::info(kCallReadsTarget, "Calling locus {}: {}", locus, utils::to_string(region));
    auto selected = utils::select_reads(bam, region, selection, rng);
    if (!selected) return failed("Cannot read the reads of " + locus, selected.error());
    log::info(kCallReadsTarget, "Using {}/{} reads for locus {}", selected->reads.size(), selected->seen, locus);

    LocusReads reads = type_reads(caller, locus, selected->reads, settings.full_length);
    if (reads.kept.empty()) {
        log::warn(kCallReadsTarget, "No Reads found for locus {}!", locus);
        return std::vector<HlaType>{};
    }
    if (reads.candidates.empty()) {
        log::warn(kCallReadsTarget, "No candidate alleles for locus {}: no allele holds 5% of the read weight", locus);
        return std::vector<HlaType>{};
    }
    std::vector<std::string_view> seqs;
    std::vector<std::string> names;
    for (const auto& r : reads.kept) {
        seqs.push_back(r.seq);
        names.push_back(r.name);
    }
    Result<utils::AlignmentTable> table = make_error("not built");
    run_in_thread_pool([&] { table = utils::build_alignment_table(caller, reads.candidates, seqs); });
    if (!table) return failed("Cannot build the alignment table of " + locus, table.error());

    auto clustering = cluster_labels(settings, reads, *table);
    if (!clustering) return failed("Cannot cluster the reads of " + locus, clustering.error());
    if (clustering->labels.empty()) {
        log::warn(kCallReadsTarget, "Locus {} not called: {}", locus, clustering->skip_reason);
        return std::vector<HlaType>{};
    }
    utils::minor_cluster_test(clustering->labels, settings.maf, settings.min_cdf);
    return utils::consensus_calls(locus, names, clustering->labels, table->matrix);
}

}  // namespace

std::string CallReadsSettings::debug_string() const {
    return fmt::format(
        "CallReadsSettings {{ aligned_reads: {}, output_dir: {}, loci: {}, max_depth: {}, allow_partial: {}, "
        "full_length: {}, max_matches: {}, maf: {}, min_cdf: {}, haplotypes: {}, model: {}, preset: {}, seed: {}, "
        "threads: {}, verbosity: {}, log_level: {}, db: {} }}",
        quote_text(aligned_reads.string()), quote_text(output_dir.string()), quote_list(loci), max_depth, allow_partial,
        full_length, max_matches, maf, min_cdf, name_of(haplotypes), name_of(model), name_of(preset), seed, threads,
        verbosity, quote_text(log_level), optional_path(db));
}

bool partial_reads_allowed(const CallReadsSettings& settings) {
    if (!settings.preset) return settings.allow_partial;
    if (*settings.preset == Preset::Te) {
        log::debug(kCallReadsTarget, "Using preset TE");
        return false;
    }
    log::debug(kCallReadsTarget, "Using preset WGS");
    return true;
}

int loxtyper_call_reads_main(CallReadsSettings settings) {
    if (!start_run(settings.verbosity, settings.log_level, kCallReadsTarget, settings.debug_string())) return kRunFailed;
    if (!inputs_valid(settings)) return kRunFailed;

    const auto loci = selected_loci(settings.loci);
    if (!loci) return kRunFailed;
    log::debug(kCallReadsTarget, "Extracting loci {}", fmt::join(*loci, ","));
    const utils::ReadSelectionOptions selection{settings.max_depth, partial_reads_allowed(settings)};

    const auto tables = choose_db(settings.db, kCallReadsTarget);
    if (!tables) return kRunFailed;
    if (!init_thread_pool(settings.threads, kCallReadsTarget)) return kRunFailed;
    auto bam = utils::BamReader::open(settings.aligned_reads);
    if (!bam) return stop_run("no bam reader: " + bam.error().message);
    // One caller for the run: it is read-only once built, so the workers
    // share it instead of each building its own guide index.
    auto caller =
        utils::get_caller({.cdna_only = true, .require_exon2 = true, .multi_locus = true, .db = tables->db});
    if (!caller) return stop_run("Could not initialize thread-local caller: " + caller.error().message);

    utils::ReadSampler rng(settings.seed);
    std::vector<HlaType> calls;
    for (const std::string& locus : *loci) {
        auto locus_calls = call_locus(settings, *caller, *bam, locus, selection, rng);
        if (!locus_calls) return stop_run(locus_calls.error().message);
        for (HlaType& call : *locus_calls) calls.push_back(std::move(call));
    }

    utils::sort_hla_types(calls);
    std::string sample = settings.sample ? *settings.sample : settings.aligned_reads.stem().string();
    if (sample.empty()) {
        log::warn(kCallReadsTarget, "Unknown ID");
        sample = "UnknownID";
    }
    const auto genotype = utils::SampleHlaGenotype::from_vec_hla(sample, std::move(calls), false);
    // call-reads words this failure its own way.
    return run_status(write_report(genotype, settings.output_dir, settings.max_matches, *tables,
                                   utils::CallSource::Reads, kCallReadsTarget,
                                   "Unable to write reults to report"));
}

}  // namespace loxtyper::cli
