/*
 * Carries one locus from its reads in the BAM to its consensus calls. type_reads turns the
 * selected reads into kept reads and candidate alleles, build_alignment_table sets each kept read
 * against each candidate, and that one matrix feeds both cluster_labels and consensus_calls. Kept
 * reads, read names, labels and matrix columns share one order, so none of them may be reordered
 * between steps. A locus that cannot be called returns early with a skip_reason and no calls,
 * while an error result is left for failures that should end the run.
 */
#include "utils/reads/call_locus.hpp"

#include <oneapi/tbb/parallel_for.h>

#include <utility>

#include "utils/base/log.hpp"
#include "utils/base/quote.hpp"
#include "utils/reads/candidate_alignment.hpp"
#include "utils/reads/cluster.hpp"

namespace loxtyper::utils {
namespace {

// Everything one locus passes from read typing to clustering.
struct LocusReads {
    std::vector<SelectedRead> kept;
    ReadCdnaCollection collection;
    std::vector<std::string> candidates;
};

// A locus's reads typed one by one on the workers, folded in reservoir
// order, and the candidate alleles picked from their weights.
LocusReads type_reads(const Caller& caller, const std::string& locus, const std::vector<SelectedRead>& reservoir,
                      const LocusCallOptions& options, tbb::task_arena& workers) {
    // Each task writes its own slot, so the parallel loop needs no lock and the results stay in
    // reservoir order however the tasks are scheduled.
    std::vector<Result<HlaType>> typed(reservoir.size(), make_error("not typed"));
    const std::optional<std::string> locus_arg = locus;
    workers.execute([&] {
        tbb::parallel_for(std::size_t{0}, reservoir.size(), [&](std::size_t i) {
            typed[i] = caller.type_sequence(reservoir[i].seq, reservoir[i].name, locus_arg, !options.full_length);
        });
    });
    TypedReads folded = collect_typed_reads(locus, reservoir, typed);
    LocusReads out{kept_reads(reservoir, folded.excluded), std::move(folded.collection), {}};
    // Works on out.collection because folded.collection was moved from on the line above.
    out.candidates = filter_candidates(out.collection);
    log::info(options.log_target, "Found {} candidate alleles", out.candidates.size());
    log::trace(options.log_target, "Candidates:\n{}", quote_list(out.candidates));
    return out;
}

// The cluster label of every kept read, or why the locus cannot be split (it
// is then skipped); an error ends the run.
struct Clustering {
    // In the order of LocusReads::kept; call_locus takes an empty vector as the sign to skip the
    // locus.
    ClusterLabels labels;
    std::string skip_reason;  // set when there are no labels
};

Result<Clustering> cluster_labels(const LocusCallOptions& options, const LocusReads& reads,
                                  const AlignmentTable& table) {
    const std::size_t n = reads.kept.size();
    // One haplotype needs no split, so the matrix is not consulted: three kept reads get the
    // labels 0, 0, 0.
    if (options.haplotypes == Haplotype::One) return Clustering{ClusterLabels(n, 0), {}};
    if (options.model == ClusterModel::Svt) {
        auto labels = svt_labels(reads.candidates, reads.collection, table.partial_alleles, table.matrix, options.seed);
        if (!labels) return labels.error();
        // Empty labels mean the locus cannot be split, which is a skip; an error from svt_labels
        // is passed on and ends the run.
        if (labels->empty()) return Clustering{{}, "no full-length candidate aligns to every read"};
        return Clustering{std::move(*labels), {}};
    }
    auto election = RankChoice::create(reads.candidates, table.matrix, n);
    election.run_election();
    std::vector<std::string> finalists;
    // finalists() yields indexes into the election's own candidates; the names are gathered for
    // the log line alone.
    for (std::size_t i : election.finalists()) finalists.push_back(election.candidates[i]);
    log::debug(options.log_target, "Finalists: {}", quote_list(finalists));
    auto labels = election_labels(election);
    // Unlike the svt branch, a failed election only skips the locus, with the error text as its
    // reason.
    if (!labels) {
        log::error(options.log_target, "{}", labels.error().message);
        return Clustering{{}, labels.error().message};
    }
    return Clustering{std::move(*labels), {}};
}

// "{step}: {error}", the error that ends the run.
Error failed(const std::string& step, const Error& error) { return make_error(step + ": " + error.message); }

}  // namespace

Result<LocusCall> call_locus(const Caller& caller, const BamReader& bam, const std::string& locus,
                             const LocusCallOptions& options, ReadSampler& rng, tbb::task_arena& workers) {
    const auto target = options.log_target;
    // The locus must be a name the coordinate table holds, as there is no branch for a missing
    // one.
    const LocusRegion& region = HLA_COORDINATES().at(locus);
    log::info(target, "Calling locus {}: {}", locus, to_string(region));
    auto selected = select_reads(bam, region, options.selection, rng);
    if (!selected) return failed("Cannot read the reads of " + locus, selected.error());
    log::info(target, "Using {}/{} reads for locus {}", selected->reads.size(), selected->seen, locus);

    LocusReads reads = type_reads(caller, locus, selected->reads, options, workers);
    LocusCall out;
    if (reads.kept.empty()) {
        log::warn(target, "No Reads found for locus {}!", locus);
        out.skip_reason = "no reads";
        return out;
    }
    if (reads.candidates.empty()) {
        log::warn(target, "No candidate alleles for locus {}: no allele holds 5% of the read weight", locus);
        out.skip_reason = "no allele holds 5% of the read weight";
        return out;
    }
    // These are views into reads.kept, which must stay unchanged until the table is built. Names
    // are copied in the same pass, so entry i is the same read in both lists.
    std::vector<std::string_view> seqs;
    for (const auto& r : reads.kept) {
        seqs.push_back(r.seq);
        out.read_names.push_back(r.name);
    }
    Result<AlignmentTable> table = make_error("not built");
    // Entering the arena here makes the parallel loops inside build_alignment_table run on
    // `workers`.
    workers.execute([&] { table = build_alignment_table(caller, reads.candidates, seqs); });
    if (!table) return failed("Cannot build the alignment table of " + locus, table.error());

    auto clustering = cluster_labels(options, reads, *table);
    if (!clustering) return failed("Cannot cluster the reads of " + locus, clustering.error());
    if (clustering->labels.empty()) {
        log::warn(target, "Locus {} not called: {}", locus, clustering->skip_reason);
        out.skip_reason = std::move(clustering->skip_reason);
        return out;
    }
    out.labels = std::move(clustering->labels);
    // Edits the labels in place, so it has to come before consensus_calls groups the reads by
    // them.
    minor_cluster_test(out.labels, options.maf, options.min_cdf);
    out.calls = consensus_calls(locus, out.read_names, out.labels, table->matrix);
    return out;
}

}  // namespace loxtyper::utils
