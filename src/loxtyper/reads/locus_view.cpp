/*
 * Condenses the records of one locus into the figures a report shows: read counts, plotted points,
 * exon coverage, support per call and the balance between two calls. The functions are independent
 * of each other and change none of their inputs. Where the alignment table is used, its first
 * index follows the candidates and its second the read names, so both lists must keep the order
 * the table was built with. Calls refer to their reads by name, which is how a cluster is matched
 * to the table's columns.
 */
#include "loxtyper/reads/locus_view.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

namespace loxtyper::reads {

typing::ReadCounts read_counts(const GuidedSelection& selection, const ExcludedReads& excluded, std::size_t used) {
    typing::ReadCounts counts;
    counts.found = selection.records;
    counts.spanning = selection.seen;
    counts.used = used;
    // Both views point into `excluded`, which stays unchanged for the whole call, so no names are
    // copied.
    std::unordered_map<std::string_view, std::string_view> reason_of;
    // Walked backwards so that the smallest key is written last: a read named under both "a" and
    // "b" gets "b" first, then "a" overwrites it.
    for (auto it = excluded.rbegin(); it != excluded.rend(); ++it) {
        for (const std::string& name : it->second) reason_of[name] = it->first;  // the first key wins
    }
    // Counting over the sampled reads, not over the exclusion lists, ignores names outside the
    // sample.
    for (const SelectedRead& r : selection.reads) {
        if (const auto it = reason_of.find(r.name); it != reason_of.end()) ++counts.excluded[std::string(it->second)];
    }
    return counts;
}

std::vector<typing::ReadPoint> read_points(const std::vector<std::pair<double, double>>& plane,
                                           const ClusterLabels& labels) {
    std::vector<typing::ReadPoint> points;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // A plane that is not empty but shorter than the labels makes at() throw std::out_of_range
        // instead of reading past the end.
        const auto [x, y] = plane.empty() ? std::pair{0.0, 0.0} : plane.at(i);
        points.push_back({x, y, labels[i]});
    }
    return points;
}

namespace {

// The candidate row of the table for `allele_id`; none when it is no candidate.
const std::vector<std::optional<align::AlleleMatch>>* candidate_row(const std::vector<std::string>& candidates,
                                                                    const AlignmentMatrix& matrix,
                                                                    const std::string& allele_id) {
    const auto c = std::find(candidates.begin(), candidates.end(), allele_id);
    if (c == candidates.end()) return nullptr;
    // Points into the caller's table, so it is valid only as long as that table is.
    return &matrix[static_cast<std::size_t>(c - candidates.begin())];
}

// The exon differences of a cluster's consensus match: the sites where the
// cluster's reads, by majority, differ from that allele.
std::set<align::Variant> consensus_exon_sites(const align::AlleleMatch& consensus) {
    std::set<align::Variant> sites;
    for (const align::Variant& v : consensus.variants) {
        if (v.feature && v.feature->first == reference::Feature::Exon) sites.insert(v);
    }
    return sites;
}

// How many of `sites` a read's match shows.
std::size_t shown(const align::AlleleMatch& read, const std::set<align::Variant>& sites) {
    return static_cast<std::size_t>(std::count_if(read.variants.begin(), read.variants.end(),
                                                  [&](const align::Variant& v) { return sites.contains(v); }));
}

// A read's identity to the allele over its alignment; none for an empty span.
std::optional<double> identity(const align::AlleleMatch& m) {
    // Widened to 64 bits before subtracting. The span is measured on the allele: nm 5 over 1000
    // bases gives 0.995.
    const std::int64_t span = std::int64_t{m.tend.first} - m.tstart.first;
    if (span <= 0) return std::nullopt;
    // nm can exceed the span, for example through inserted bases; 120 over 100 would give -0.2 and
    // is held at 0.
    return std::max(0.0, 1.0 - static_cast<double>(m.nm) / static_cast<double>(span));
}

}  // namespace

std::map<std::string, std::map<std::int32_t, std::size_t>> called_exon_coverage(
    const std::vector<typing::HlaType>& calls, const std::vector<std::string>& read_names,
    const std::vector<std::string>& candidates, const AlignmentMatrix& matrix) {
    std::map<std::string, std::map<std::int32_t, std::size_t>> out;
    for (const typing::HlaType& call : calls) {
        const auto best = typing::get_best(call);
        if (!best || !call.reads) continue;
        const auto c = std::find(candidates.begin(), candidates.end(), best->front()->allele_id);
        if (c == candidates.end()) continue;
        const auto& row = matrix[static_cast<std::size_t>(c - candidates.begin())];
        const std::set<std::string_view> members(call.reads->begin(), call.reads->end());
        // Creates the entry before any read is looked at, so a call whose reads cover no exon
        // still appears, with an empty map.
        auto& coverage = out[call.name];
        // Bounded by both sizes, so a row shorter than the name list is not read past its end.
        for (std::size_t r = 0; r < read_names.size() && r < row.size(); ++r) {
            if (!row[r] || !members.contains(read_names[r])) continue;
            for (const auto& [kind, number] : row[r]->covered_feat) {
                if (kind == reference::Feature::Exon) ++coverage[number];
            }
        }
    }
    return out;
}

std::map<std::string, typing::ClusterSupport> cluster_support(const std::vector<typing::HlaType>& calls,
                                                              const std::vector<std::string>& read_names,
                                                              const std::vector<std::string>& candidates,
                                                              const AlignmentMatrix& matrix) {
    std::map<std::string, typing::ClusterSupport> out;
    for (const typing::HlaType& call : calls) {
        const auto best = typing::get_best(call);
        if (!best || !call.reads || !call.matches || !call.matches->matches) continue;
        const align::AlleleMatch& first = *best->front();
        const auto* row = candidate_row(candidates, matrix, first.allele_id);
        if (!row) continue;
        // Alleles of the same first three fields share their coding sequence:
        // reads cannot tell them apart by exons.
        const std::string coding = first.star_name.to_string(3);
        const std::vector<std::optional<align::AlleleMatch>>* runner_row = nullptr;
        const std::set<align::Variant> call_sites = consensus_exon_sites(first);
        std::set<align::Variant> runner_sites;
        typing::ClusterSupport support;
        // The runner-up is the first match in list order whose first three fields differ from the
        // call's, so the order of the matches decides it. After a call of 02:01:01:01, 02:01:01:02
        // is passed over and 02:01:02:01 is taken.
        for (const align::AlleleMatch& m : *call.matches->matches) {
            if (m.star_name.to_string(3) == coding) continue;
            support.runner_up = m.star_name.to_string();
            // Null when the runner-up is no candidate: it is still named in the result, but no
            // read can then be counted as leading.
            runner_row = candidate_row(candidates, matrix, m.allele_id);
            runner_sites = consensus_exon_sites(m);
            break;
        }
        const std::set<std::string_view> members(call.reads->begin(), call.reads->end());
        // Counts distinct names, including reads that have no alignment to the called allele;
        // those are missing from `aligned`.
        support.reads = members.size();
        double identity_sum = 0.0;
        for (std::size_t r = 0; r < read_names.size() && r < row->size(); ++r) {
            if (!members.contains(read_names[r]) || !(*row)[r]) continue;
            const align::AlleleMatch& to_call = *(*row)[r];
            if (const auto id = identity(to_call)) {
                identity_sum += *id;
                ++support.aligned;
            }
            // Placed after the identity sum, so a read without an alignment to the runner-up still
            // counts towards the mean accuracy.
            if (!runner_row || r >= runner_row->size() || !(*runner_row)[r]) continue;
            // Only the sites where the cluster differs from either allele
            // count: a read's own errors, and exons one record holds in part,
            // tell the alleles apart no more than they do.
            const align::AlleleMatch& to_runner = *(*runner_row)[r];
            // The read must show at least one more of the cluster's differences from the runner-up
            // than of its differences from the called allele. With 2 against 1 it leads; with 1
            // against 1 it does not.
            if (shown(to_runner, runner_sites) >= shown(to_call, call_sites) + 1) ++support.leading;
        }
        // Without an aligned read the mean keeps its initial state, which avoids a division by
        // zero.
        if (support.aligned > 0) support.mean_accuracy = identity_sum / static_cast<double>(support.aligned);
        out[call.name] = std::move(support);
    }
    return out;
}

std::optional<double> split_p(const std::vector<typing::HlaType>& calls) {
    if (calls.size() != 2 || !calls[0].reads || !calls[1].reads) return std::nullopt;
    const std::uint64_t a = calls[0].reads->size();
    const std::uint64_t b = calls[1].reads->size();
    // Passes the total and the smaller side, so the order of the calls does not matter: 30 and 20
    // reads give (50, 20) either way round.
    return even_split_p(a + b, std::min(a, b));
}

}  // namespace loxtyper::reads
