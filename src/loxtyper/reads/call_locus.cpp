#include "loxtyper/reads/call_locus.hpp"

#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <set>
#include <unordered_set>
#include <utility>

#include "loxtyper/base/log.hpp"
#include "loxtyper/base/quote.hpp"
#include "loxtyper/reads/candidate_alignment.hpp"
#include "loxtyper/reads/cluster.hpp"
#include "loxtyper/reads/locus_view.hpp"
#include "loxtyper/reads/mhc_read_loci.hpp"

namespace loxtyper::reads {
namespace {

// Everything one locus passes from read typing to clustering.
struct LocusReads {
    std::vector<SelectedRead> kept;
    ReadCdnaCollection collection;
    std::vector<std::vector<AlleleVote>> votes;  // per kept read
    std::vector<std::string> candidates;
    ExcludedReads excluded;
};

// A locus's reads typed one by one on the workers, folded in reservoir
// order, and the candidate alleles picked from their weights.
LocusReads type_reads(const typing::Caller& caller, const std::string& locus,
                      const std::vector<SelectedRead>& reservoir, const LocusCallOptions& options,
                      const Workers& workers) {
    std::vector<Result<typing::HlaType>> typed(reservoir.size(), make_error("not typed"));
    // A DRB read is searched against every DRB locus: it counts here only
    // when this locus's alleles match its exons best.
    const std::optional<std::string> locus_arg =
        decided_by_exons(locus) ? std::nullopt : std::optional<std::string>(locus);
    {
        log::Progress progress(locus + ": reads typed", reservoir.size());
        workers.run([&] {
            tbb::parallel_for(std::size_t{0}, reservoir.size(), [&](std::size_t i) {
                typed[i] =
                    caller.type_sequence(reservoir[i].seq, reservoir[i].name, locus_arg,
                                         typing::allele_lengths(options.full_length), reservoir[i].guide_hits.get());
                progress.advance();
            });
        });
    }
    const ReadVoter voter{caller.genomic_db(), {.full_length_only = options.full_length}};
    TypedReads folded = collect_typed_reads(locus, reservoir, typed, &voter);
    LocusReads out{kept_reads(reservoir, folded.excluded), std::move(folded.collection), {}, {}, folded.excluded};
    std::unordered_set<std::string_view> left_out;
    for (const auto& [key, names] : folded.excluded) left_out.insert(names.begin(), names.end());
    for (std::size_t i = 0; i < reservoir.size(); ++i) {
        if (!left_out.contains(reservoir[i].name)) out.votes.push_back(std::move(folded.votes[i]));
    }
    out.candidates = filter_candidates(out.collection);
    log::info(options.log_target, "Found {} candidate alleles", out.candidates.size());
    log::trace(options.log_target, "Candidates:\n{}", quote_list(out.candidates));
    return out;
}

// The cluster label of every kept read, or why the locus cannot be split (it
// is then skipped); an error ends the run.
struct Clustering {
    ClusterLabels labels;
    std::string skip_reason;                       // set when there are no labels
    std::vector<std::pair<double, double>> plane;  // the reads in the svt plane, for the page
    std::string plane_note;                        // why there is no plane
};

Result<Clustering> cluster_labels(const LocusCallOptions& options, const LocusReads& reads,
                                  const AlignmentTable& table) {
    const std::size_t n = reads.kept.size();
    if (options.haplotypes == Haplotype::One) {
        return Clustering{ClusterLabels(n, 0), {}, {}, "One haplotype asked for: the reads were not clustered."};
    }
    if (options.model == ClusterModel::Svt) {
        auto split = svt_split(reads.candidates, reads.collection, table.partial_alleles, table.matrix, options.seed);
        if (!split) return split.error();
        if (split->labels.empty()) return Clustering{{}, "no full-length candidate aligns to every read", {}, {}};
        std::string note = split->plane.empty() ? "No position separates the reads: they form one cluster." : "";
        return Clustering{std::move(split->labels), {}, std::move(split->plane), std::move(note)};
    }
    auto created = RankChoice::create(reads.candidates, table.matrix, n);
    if (!created) return created.error();
    RankChoice& election = *created;
    election.run_election();
    std::vector<std::string> finalists;
    for (std::size_t i : election.finalists()) finalists.push_back(election.candidates[i]);
    log::debug(options.log_target, "Finalists: {}", quote_list(finalists));
    auto labels = election_labels(election);
    if (!labels) {
        log::error(options.log_target, "{}", labels.error().message);
        return Clustering{{}, labels.error().message, {}, {}};
    }
    return Clustering{std::move(*labels), {}, {}, "Clustered by a rank-choice election: the reads have no plane."};
}

bool same_best_allele(const typing::HlaType& a, const typing::HlaType& b) {
    const auto best_a = typing::get_best(a);
    const auto best_b = typing::get_best(b);
    return best_a && best_b && best_a->front()->allele_id == best_b->front()->allele_id;
}

// "{step}: {error}", the error that ends the run.
Error failed(const std::string& step, const Error& error) { return make_error(step + ": " + error.message); }

// The reads that span the gene in the cluster with fewer of them; none when
// the reads make one cluster. A long gene's cluster holds reads over its
// exons 2 to last too: a haplotype is short of spanning reads whatever their number.
std::optional<std::size_t> smaller_spanning(const ClusterLabels& labels, const std::vector<SelectedRead>& kept) {
    std::size_t reads[2] = {0, 0};
    std::size_t spanning[2] = {0, 0};
    for (std::size_t r = 0; r < labels.size(); ++r) {
        const std::size_t c = labels[r] == 0 ? 0 : 1;
        ++reads[c];
        if (kept[r].spans) ++spanning[c];
    }
    if (reads[0] == 0 || reads[1] == 0) return std::nullopt;
    return std::min(spanning[0], spanning[1]);
}

// The alleles each cluster's reads vote for most that the pooled threshold
// left out: a haplotype with fewer or noisier reads than the other can fall
// under 5 % of the pooled weight while its reads agree on it.
std::vector<std::string> missing_cluster_alleles(const LocusReads& reads, const ClusterLabels& labels) {
    std::set<std::string> missing;
    for (std::uint32_t label : {0U, 1U}) {
        ReadCdnaCollection cluster(reads.collection.locus);
        for (std::size_t r = 0; r < labels.size(); ++r) {
            if (labels[r] == label && !reads.votes[r].empty())
                (void)cluster.add_votes(reads.kept[r].name, reads.votes[r]);
        }
        float top = 0.0F;
        for (const auto& [id, w] : cluster.read_weights) top = std::max(top, w);
        for (const auto& [id, w] : cluster.read_weights) {
            if (w == top && !std::binary_search(reads.candidates.begin(), reads.candidates.end(), id)) {
                missing.insert(id);
            }
        }
    }
    return {missing.begin(), missing.end()};
}

// `extra` (sorted, none of them a candidate yet) joins the candidates of
// `reads` and their rows the table, candidates kept in byte order.
void add_candidates(LocusReads& reads, AlignmentTable& table, std::vector<std::string> extra, AlignmentTable rows) {
    std::vector<std::string> names;
    AlignmentMatrix matrix;
    std::size_t a = 0;
    std::size_t b = 0;
    while (a < reads.candidates.size() || b < extra.size()) {
        if (b == extra.size() || (a < reads.candidates.size() && reads.candidates[a] < extra[b])) {
            names.push_back(std::move(reads.candidates[a]));
            matrix.push_back(std::move(table.matrix[a++]));
        } else {
            names.push_back(std::move(extra[b]));
            matrix.push_back(std::move(rows.matrix[b++]));
        }
    }
    reads.candidates = std::move(names);
    table.matrix = std::move(matrix);
    table.partial_alleles.merge(rows.partial_alleles);
}

// A read that overlaps the gene only at its edge aligns to no genomic record
// and would keep every candidate from serving as the clustering's reference:
// with partial reads in the selection, the reads that the full-length
// candidate aligned to most reads does not align to are left out.
void drop_unaligned_reads(LocusReads& reads, AlignmentTable& table, std::string_view target) {
    std::optional<std::size_t> best;
    std::size_t best_count = 0;
    for (std::size_t c = 0; c < reads.candidates.size(); ++c) {
        if (table.partial_alleles.contains(reads.candidates[c])) continue;
        const auto& row = table.matrix[c];
        const auto count = static_cast<std::size_t>(
            std::count_if(row.begin(), row.end(), [](const auto& m) { return m.has_value(); }));
        if (!best || count > best_count) {
            best = c;
            best_count = count;
        }
    }
    if (!best || best_count == reads.kept.size()) return;
    const auto row = table.matrix[*best];
    log::debug(target, "Leaving out {} reads that do not align to {}", reads.kept.size() - best_count,
               reads.candidates[*best]);
    const auto filter = [&](auto& items) {
        std::size_t to = 0;
        for (std::size_t r = 0; r < row.size(); ++r) {
            if (!row[r]) continue;
            if (to != r) items[to] = std::move(items[r]);
            ++to;
        }
        items.resize(to);
    };
    filter(reads.kept);
    filter(reads.votes);
    for (auto& m : table.matrix) filter(m);
}

// What one pass over a locus's reads gave, and what decides whether the
// locus needs its partially-spanning reads too.
struct Pass {
    LocusCall call;
    std::size_t spanning = 0;  // reads at the locus that span the gene
    // Spanning reads of the cluster with fewer, before the minor-cluster
    // tests; none when the reads were not split.
    std::optional<std::size_t> smaller;
    // No record at the locus carries its gene, spanning or not: partial
    // reads cannot help (an absent DRB3/4/5, an empty region).
    bool gene_unseen = false;
};

Result<Pass> call_reads(const typing::Caller& caller, ReadRouter& router, const ReadLocus& read_locus,
                        const std::string& locus, const LocusCallOptions& options,
                        const ReadSelectionOptions& selection, ReadSampler& rng, const Workers& workers) {
    const auto target = options.log_target;
    const GuidedSelectionOptions guided{selection.max_depth, selection.allow_partial};
    auto selected = router.select(read_locus, guided, rng, workers);
    if (!selected) return failed("Cannot read the reads of " + locus, selected.error());
    log::info(target, "Using {}/{} reads for locus {}", selected->reads.size(), selected->seen, locus);
    if (selected->exon_reads_used) {
        log::info(target, "Typing {} from reads covering exons 2 to the last: {} reads span the whole gene", locus,
                  selected->spanning);
    }

    Pass pass;
    pass.spanning = selected->spanning;
    LocusCall& out = pass.call;
    out.view.locus = locus;
    out.view.counts = read_counts(*selected, {}, 0);
    if (selected->reads.empty()) {
        log::warn(target, "No Reads found for locus {}!", locus);
        out.skip_reason = no_reads_reason(read_locus, *selected);
        pass.gene_unseen = selected->spanning + selected->exons_only + selected->partial == 0;
        return pass;
    }
    LocusReads reads = type_reads(caller, locus, selected->reads, options, workers);
    out.view.counts = read_counts(*selected, reads.excluded, reads.kept.size());
    if (reads.kept.empty()) {
        log::warn(target, "No Reads found for locus {}!", locus);
        out.skip_reason = untyped_reason(read_locus, reads.excluded);
        return pass;
    }
    if (reads.candidates.empty()) {
        log::warn(target, "No candidate alleles for locus {}: no allele holds 5% of the read weight", locus);
        out.skip_reason = "no allele holds 5% of the read weight";
        return pass;
    }
    std::vector<std::string_view> seqs;
    for (const auto& r : reads.kept) seqs.push_back(r.seq);
    auto table = build_alignment_table(caller, reads.candidates, seqs, workers);
    if (!table) return failed("Cannot build the alignment table of " + locus, table.error());
    if (selection.allow_partial) {
        drop_unaligned_reads(reads, *table, target);
        if (reads.kept.empty()) {
            log::warn(target, "No Reads found for locus {}!", locus);
            out.skip_reason = "no reads";
            return pass;
        }
        seqs.clear();
        for (const auto& r : reads.kept) seqs.push_back(r.seq);
    }
    for (const auto& r : reads.kept) out.read_names.push_back(r.name);

    auto clustering = cluster_labels(options, reads, *table);
    if (!clustering) return failed("Cannot cluster the reads of " + locus, clustering.error());
    if (clustering->labels.empty()) {
        log::warn(target, "Locus {} not called: {}", locus, clustering->skip_reason);
        out.skip_reason = std::move(clustering->skip_reason);
        return pass;
    }
    out.labels = std::move(clustering->labels);
    pass.smaller = smaller_spanning(out.labels, reads.kept);
    // Without min_cdf the CDF test is off: a CDF is never below 0.
    const MinorClusterTest test = minor_cluster_test(out.labels, options.maf, options.min_cdf.value_or(0.0));
    if (!test.removed) {
        if (const auto ref =
                choose_cluster_reference(reads.candidates, reads.collection, table->partial_alleles, table->matrix)) {
            distinct_minor_cluster(out.labels, table->matrix[*ref], options.minor_support);
        }
    }

    std::vector<std::string> extra = missing_cluster_alleles(reads, out.labels);
    if (!extra.empty()) {
        log::debug(target, "Adding the best alleles of the read clusters: {}", quote_list(extra));
        auto rows = build_alignment_table(caller, extra, seqs, workers);
        if (!rows) return failed("Cannot build the alignment table of " + locus, rows.error());
        add_candidates(reads, *table, std::move(extra), std::move(*rows));
    }
    const auto make_calls = [&] {
        return consensus_calls(locus, out.read_names, out.labels, table->matrix, caller.options.ranking,
                               caller.db.get());
    };
    auto calls = make_calls();
    if (!calls) return calls.error();
    out.calls = std::move(*calls);
    if (out.calls.size() == 2 && same_best_allele(out.calls[0], out.calls[1])) {
        // Two clusters that call one allele are one haplotype split by read
        // errors (or one allele on both haplotypes): one call from all reads.
        log::debug(target, "Both clusters of {} call {}: one call", locus,
                   typing::get_best(out.calls[0])->front()->allele_id);
        std::fill(out.labels.begin(), out.labels.end(), 0);
        auto merged = make_calls();
        if (!merged) return merged.error();
        out.calls = std::move(*merged);
    }
    if (out.calls.empty()) out.skip_reason = "no read aligns to a candidate allele";
    if (options.haplotypes == Haplotype::Two && options.model == ClusterModel::Svt) {
        out.view.points = read_points(clustering->plane, out.labels);
    }
    out.view.plane_note = std::move(clustering->plane_note);
    out.view.exon_coverage = called_exon_coverage(out.calls, out.read_names, reads.candidates, table->matrix);
    out.view.support = cluster_support(out.calls, out.read_names, reads.candidates, table->matrix);
    out.view.balance_p = split_p(out.calls);
    return pass;
}

}  // namespace

Result<LocusCall> call_locus(const typing::Caller& caller, ReadRouter& router, const std::string& locus,
                             const LocusCallOptions& options, ReadSampler& rng, const Workers& workers) {
    const auto target = options.log_target;
    const ReadLocus& read_locus = READ_LOCI().at(locus);
    log::info(target, "Calling locus {}: {}", locus, to_string(read_locus.regions.front()));
    auto pass = call_reads(caller, router, read_locus, locus, options, options.selection, rng, workers);
    if (!pass) return pass.error();
    const std::size_t few = options.min_spanning_per_haplotype;
    const bool few_spanning = pass->spanning < 2 * few || (pass->smaller && *pass->smaller < few);
    if (options.haplotypes == Haplotype::One || options.selection.allow_partial || !options.partial_when_few ||
        !few_spanning || pass->gene_unseen) {
        pass->call.view.skipped = pass->call.skip_reason;
        return std::move(pass->call);
    }
    // A haplotype with one or two spanning reads is lost or mixed with the
    // other in clustering: the reads that cover only part of the locus
    // still cover its exons.
    log::info(target,
              "Locus {}: {} spanning reads, {} in the smaller cluster (fewer than {} per haplotype): calling it in "
              "partial-read mode",
              locus, pass->spanning, pass->smaller.value_or(0), few);
    ReadSelectionOptions partial = options.selection;
    partial.allow_partial = true;
    auto second = call_reads(caller, router, read_locus, locus, options, partial, rng, workers);
    if (!second) return second.error();
    second->call.partial_reads = !second->call.calls.empty();
    second->call.view.skipped = second->call.skip_reason;
    return std::move(second->call);
}

void check_drb_lineages(const std::vector<std::string>& loci, const std::vector<typing::HlaType>& calls,
                        std::string_view log_target) {
    for (const std::string& locus : drb_family()) {
        if (std::find(loci.begin(), loci.end(), locus) == loci.end()) return;
    }
    std::vector<std::string> drb1;
    std::set<std::string> found;
    for (const typing::HlaType& call : calls) {
        const std::string locus = typing::get_locus(call);
        const auto best = typing::get_best(call);
        if (locus == "HLA-DRB1" && best) drb1.push_back(best->front()->star_name.to_string());
        if (locus != "HLA-DRB1" && decided_by_exons(locus)) found.insert(locus);
    }
    if (drb1.empty()) return;
    if (auto warning = drb_lineage_mismatch(drb1, found)) log::warn(log_target, "{}", *warning);
}

}  // namespace loxtyper::reads
