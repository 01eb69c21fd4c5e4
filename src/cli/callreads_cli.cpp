#include "cli/callreads_cli.hpp"

#include <fmt/format.h>

#include "cli/run_frame.hpp"

namespace loxtyper::cli {
namespace {
std::string_view name_of(Haplotype h) { return h == Haplotype::One ? "One" : "Two"; }
std::string_view name_of(ClusterModel m) { return m == ClusterModel::RankChoice ? "RankChoice" : "Svt"; }
std::string name_of(const std::optional<Preset>& p) {
    if (!p) return "None";
    return *p == Preset::Te ? "Some(Te)" : "Some(Wgs)";
}
}  // namespace

std::string CallReadsSettings::debug_string() const {
    return fmt::format(
        "CallReadsSettings {{ aligned_reads: {}, output_dir: {}, loci: {}, max_depth: {}, allow_partial: {}, "
        "full_length: {}, max_matches: {}, maf: {}, min_cdf: {}, haplotypes: {}, model: {}, preset: {}, seed: {}, "
        "threads: {}, verbosity: {}, log_level: {} }}",
        quote_text(aligned_reads.string()), quote_text(output_dir.string()), quote_list(loci), max_depth, allow_partial,
        full_length, max_matches, maf, min_cdf, name_of(haplotypes), name_of(model), name_of(preset), seed, threads,
        verbosity, quote_text(log_level));
}

int loxtyper_call_reads_main(CallReadsSettings settings) {
    return not_available(settings.verbosity, settings.log_level, kCallReadsTarget, settings.debug_string());
}

}  // namespace loxtyper::cli
