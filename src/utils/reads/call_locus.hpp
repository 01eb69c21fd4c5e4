#pragma once
// call-reads for one locus, from read selection to its calls: the reads of
// the locus chosen from the BAM (utils/reads/hg38_loci), typed one by one
// against the locus's exon sequences and their votes folded into the
// candidate alleles, every read aligned to every candidate
// (utils/reads/candidate_alignment), the reads split into haplotypes
// (utils/reads/cluster), and one consensus call per haplotype
// (utils/reads/consensus).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <oneapi/tbb/task_arena.h>

#include "utils/base/result.hpp"
#include "utils/io/bam.hpp"
#include "utils/reads/consensus.hpp"
#include "utils/reads/hg38_loci.hpp"
#include "utils/typing/caller.hpp"
#include "utils/typing/hlatype.hpp"

namespace loxtyper::utils {

// How many haplotypes the reads of a locus are split into.
enum class Haplotype { One, Two };
// svt: the reads' differences against one allele, rank-2 SVD and k-means;
// rankchoice: an instant-runoff election among the candidates.
enum class ClusterModel { RankChoice, Svt };

struct LocusCallOptions {
    ReadSelectionOptions selection;
    // Type the reads against full-length records only.
    bool full_length = false;
    Haplotype haplotypes = Haplotype::Two;
    ClusterModel model = ClusterModel::Svt;
    // A minor cluster below this frequency, or less likely than min_cdf under
    // an even split, is merged into the major one.
    double maf = 0.1;
    double min_cdf = 0.001;
    // Seeds the clustering's k-means.
    std::uint64_t seed = 42;
    // Where the locus's progress and skips are logged.
    std::string_view log_target;
};

// What one locus gave.
struct LocusCall {
    std::vector<HlaType> calls;   // one per haplotype cluster; none when skipped
    std::string skip_reason;      // why the locus made no call (also logged as a warning)
    std::vector<std::string> read_names;  // the kept reads, in clustering order
    ClusterLabels labels;                 // one per kept read, after the minor-cluster test
};

// One locus from read selection to its calls, the typing and the alignment
// table on `workers`. The reads are drawn with `rng`, which every locus of a
// run shares in turn. A locus that cannot be called is skipped with a warning
// under options.log_target and its reason; an error (the BAM cannot be read,
// an alignment fails) ends the run and is returned as "{step}: {error}".
Result<LocusCall> call_locus(const Caller& caller, const BamReader& bam, const std::string& locus,
                             const LocusCallOptions& options, ReadSampler& rng, tbb::task_arena& workers);

}  // namespace loxtyper::utils
