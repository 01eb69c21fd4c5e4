#pragma once
// What the report page shows of one locus of call-reads, taken from the
// records the calling steps already hold: the fate of the reads, their
// places in the clustering's plane, the exons each call's reads cover.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "loxtyper/reads/consensus.hpp"
#include "loxtyper/reads/guided_selection.hpp"
#include "loxtyper/reads/typed_reads.hpp"
#include "loxtyper/typing/report_page.hpp"

namespace loxtyper::reads {

// Found and spanning from the selection; each sampled read left out counted
// once, under the first reason (in key order) that names it; `used` kept reads.
typing::ReadCounts read_counts(const GuidedSelection& selection, const ExcludedReads& excluded, std::size_t used);

// One point per kept read (label), at the origin when the plane is empty (no
// position separates the reads). The plane must be empty or hold one place per label.
std::vector<typing::ReadPoint> read_points(const std::vector<std::pair<double, double>>& plane,
                                           const ClusterLabels& labels);

// Per call: of the reads of its cluster (the call's read names), how many
// cover each exon of its best allele in their alignment to that allele
// (the candidate's row of the table). A call whose allele is not a
// candidate is left out.
std::map<std::string, std::map<std::int32_t, std::size_t>> called_exon_coverage(
    const std::vector<typing::HlaType>& calls, const std::vector<std::string>& read_names,
    const std::vector<std::string>& candidates, const AlignmentMatrix& matrix);

// Per call: how the reads of its cluster support its best allele (the
// candidate's row of the table) against the runner-up (ClusterSupport). A
// call whose allele is not a candidate is left out.
std::map<std::string, typing::ClusterSupport> cluster_support(const std::vector<typing::HlaType>& calls,
                                                              const std::vector<std::string>& read_names,
                                                              const std::vector<std::string>& candidates,
                                                              const AlignmentMatrix& matrix);

// With exactly two calls, the even_split_p of their read counts; else none
// (a homozygous call has no balance to test).
std::optional<double> split_p(const std::vector<typing::HlaType>& calls);

}  // namespace loxtyper::reads
