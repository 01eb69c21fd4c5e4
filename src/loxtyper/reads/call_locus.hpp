#pragma once
// call-reads for one locus, from read selection to its calls: the reads of
// the locus chosen from the BAM (reads/hg38_loci), typed one by one
// against the locus's exon sequences and their votes folded into the
// candidate alleles, every read aligned to every candidate
// (reads/candidate_alignment), the reads split into haplotypes
// (reads/cluster), and one consensus call per haplotype
// (reads/consensus).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loxtyper/base/result.hpp"
#include "loxtyper/base/workers.hpp"
#include "loxtyper/io/bam.hpp"
#include "loxtyper/reads/consensus.hpp"
#include "loxtyper/reads/guided_selection.hpp"
#include "loxtyper/reads/read_selection.hpp"
#include "loxtyper/reads/typed_reads.hpp"
#include "loxtyper/typing/caller.hpp"
#include "loxtyper/typing/hlatype.hpp"
#include "loxtyper/typing/report_page.hpp"

namespace loxtyper::reads {

// How many haplotypes the reads of a locus are split into.
enum class Haplotype { One, Two };
// svt: the reads' differences against one allele, rank-2 SVD and k-means;
// rankchoice: an instant-runoff election among the candidates.
enum class ClusterModel { RankChoice, Svt };

struct LocusCallOptions {
    ReadSelectionOptions selection;
    // Without partial reads in the selection: when a haplotype may have too
    // few spanning reads (fewer than twice min_spanning_per_haplotype at the
    // locus, or a cluster with fewer than min_spanning_per_haplotype spanning
    // reads), call the locus again with its partially-spanning reads.
    // Targeted sequencing, whose reads all span, turns it off.
    bool partial_when_few = true;
    std::size_t min_spanning_per_haplotype = 5;
    // Type the reads against full-length records only.
    bool full_length = false;
    Haplotype haplotypes = Haplotype::Two;
    ClusterModel model = ClusterModel::Svt;
    // A minor cluster below this frequency, or (when set) less likely than
    // min_cdf under an even split, is merged into the major one; so is one
    // that minor_support does not find distinct (distinct_minor_cluster).
    double maf = 0.05;
    std::optional<double> min_cdf;
    MinorSupport minor_support;
    // Seeds the clustering's k-means.
    std::uint64_t seed = 42;
    // Where the locus's progress and skips are logged.
    std::string_view log_target;
};

// What one locus gave: a plain record that reports read from.
struct LocusCall {
    std::vector<typing::HlaType> calls;   // one per haplotype cluster; none when skipped
    std::string skip_reason;              // why the locus made no call (also logged as a warning)
    std::vector<std::string> read_names;  // the kept reads, in clustering order
    ClusterLabels labels;                 // one per kept read, after the minor-cluster tests
    // The calls were made in partial-read mode: too few spanning reads.
    bool partial_reads = false;
    // What the report page shows of the locus: the fate of its reads, their
    // places in the svt clustering's plane, the exons each call's reads cover.
    typing::ReadLocusView view;
};

// One locus from read selection to its calls, the selection, the typing and
// the alignment table on `workers`. The reads are chosen by `router` (the
// run's one router over the BAM: it places each record on the guide once)
// and drawn with `rng`, which every locus of a run shares in turn. A locus
// that cannot be called is skipped with a warning under options.log_target
// and its reason; an error (the BAM cannot be read, an alignment fails) ends
// the run and is returned as "{step}: {error}".
Result<LocusCall> call_locus(const typing::Caller& caller, ReadRouter& router, const std::string& locus,
                             const LocusCallOptions& options, ReadSampler& rng, const Workers& workers);

// Warns under `log_target` when the DRB3/4/5 genes found among `calls`
// disagree with the DRB1 lineages called; only when DRB1 and all three were
// asked for (`loci`).
void check_drb_lineages(const std::vector<std::string>& loci, const std::vector<typing::HlaType>& calls,
                        std::string_view log_target);

}  // namespace loxtyper::reads
