/*
 * Derives read counts, plot points and per-exon coverage for a locus from finished selection,
 * clustering and calling results. The functions are independent of each other and change none of
 * their inputs.
 */
#include "utils/reads/locus_view.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

namespace loxtyper::utils {

ReadCounts read_counts(const GuidedSelection& selection, const ExcludedReads& excluded, std::size_t used) {
    ReadCounts counts;
    counts.found = selection.records;
    counts.spanning = selection.seen;
    counts.used = used;
    std::unordered_map<std::string_view, std::string_view> reason_of;
    // Going backwards lets earlier keys overwrite later ones, so a read listed under keys A and B
    // is counted once, under A.
    for (auto it = excluded.rbegin(); it != excluded.rend(); ++it) {
        for (const std::string& name : it->second) reason_of[name] = it->first;  // the first key wins
    }
    // Counting runs over the selected reads, so an excluded name outside the selection adds
    // nothing.
    for (const SelectedRead& r : selection.reads) {
        if (const auto it = reason_of.find(r.name); it != reason_of.end()) ++counts.excluded[std::string(it->second)];
    }
    return counts;
}

std::vector<ReadPoint> read_points(const std::vector<std::pair<double, double>>& plane, const ClusterLabels& labels) {
    std::vector<ReadPoint> points;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // Without a plane each point sits at the origin; otherwise it needs an entry per label, or
        // at() throws.
        const auto [x, y] = plane.empty() ? std::pair{0.0, 0.0} : plane.at(i);
        points.push_back({x, y, labels[i]});
    }
    return points;
}

std::map<std::string, std::map<std::int32_t, std::size_t>> called_exon_coverage(
    const std::vector<HlaType>& calls, const std::vector<std::string>& read_names,
    const std::vector<std::string>& candidates, const AlignmentMatrix& matrix) {
    std::map<std::string, std::map<std::int32_t, std::size_t>> out;
    for (const HlaType& call : calls) {
        const auto best = get_best(call);
        if (!best || !call.reads) continue;
        // Only the first of the best matches stands for the call, and its row supplies the
        // coverage.
        const auto c = std::find(candidates.begin(), candidates.end(), best->front()->allele_id);
        if (c == candidates.end()) continue;
        const auto& row = matrix[static_cast<std::size_t>(c - candidates.begin())];
        const std::set<std::string_view> members(call.reads->begin(), call.reads->end());
        auto& coverage = out[call.name];
        for (std::size_t r = 0; r < read_names.size() && r < row.size(); ++r) {
            // Entry r of the row and of read_names must be the same read.
            if (!row[r] || !members.contains(read_names[r])) continue;
            for (const auto& [kind, number] : row[r]->covered_feat) {
                if (kind == Feature::Exon) ++coverage[number];
            }
        }
    }
    return out;
}

}  // namespace loxtyper::utils
