#pragma once
// What call-reads learnt at one locus beside its calls: the fate of its
// reads, their places in the clustering's plane, the exons each call's reads
// cover and how well each cluster's reads support its call. One record per
// locus (built in reads/locus_view): the report page draws it, the
// calls table and the JSON document report it as the locus's read QC.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace loxtyper::typing {

// What became of the reads of one locus.
struct ReadCounts {
    std::size_t found = 0;     // records the BAM returned for the region
    std::size_t spanning = 0;  // offered to the sample (all of them when partial reads are allowed)
    std::size_t used = 0;      // sampled, typed and kept for clustering
    // Sampled but left out, by reason ("nocall", "badresult" or another locus).
    std::map<std::string, std::size_t> excluded;
};

// A kept read in the plane of the clustering's two leading singular vectors.
struct ReadPoint {
    double x = 0.0;
    double y = 0.0;
    std::uint32_t cluster = 0;  // after the minor-cluster test
};

// How the reads of one cluster support its call, from each read's alignment
// to the candidate alleles.
struct ClusterSupport {
    std::size_t reads = 0;    // the cluster's reads
    std::size_t aligned = 0;  // of them, aligned to the called allele
    // Mean identity of the aligned reads to the called allele,
    // 1 - edit distance / aligned length; none when no read aligned.
    std::optional<double> mean_accuracy;
    // The best-ranked allele of the call with another coding sequence (other
    // first three fields): what the reads must tell the call from. Empty when
    // the call has no such match.
    std::string runner_up;
    // Reads with at least one exon edit fewer to the called allele than to
    // the runner-up, counting only the sites where the cluster's consensus
    // differs from either allele (not the read's own errors).
    std::size_t leading = 0;
};

struct ReadLocusView {
    std::string locus;
    ReadCounts counts;
    std::vector<ReadPoint> points;  // empty when the reads were not placed in a plane
    std::string plane_note;         // why there is no plane, when there is none
    std::string skipped;            // why the locus has no call, when it has none
    // Per call of the locus (named as in the report): reads of its cluster
    // covering each exon of its best allele, by exon number.
    std::map<std::string, std::map<std::int32_t, std::size_t>> exon_coverage;
    // Per call of the locus: how its cluster's reads support it.
    std::map<std::string, ClusterSupport> support;
    // With two calls: the two-sided binomial p of the smaller cluster's reads
    // under an even split of the two clusters' reads (even_split_p).
    std::optional<double> balance_p;
};

}  // namespace loxtyper::typing
