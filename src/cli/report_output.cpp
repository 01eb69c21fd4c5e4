#include "cli/report_output.hpp"

#include "cli/run_frame.hpp"

namespace loxtyper::cli {

bool write_report(const utils::SampleHlaGenotype& genotype, const std::filesystem::path& output_dir,
                  std::size_t max_matches, const DbChoice& tables, std::string_view target,
                  std::string_view failure) {
    auto st = utils::report_results(genotype, output_dir / "loxtyper_report", max_matches, tables.release());
    if (!st) log_failure(target, failure, st.error());
    return static_cast<bool>(st);
}

}  // namespace loxtyper::cli
