#include "cli/report_output.hpp"

#include "cli/run_frame.hpp"

namespace loxtyper::cli {

bool write_report(const utils::SampleHlaGenotype& genotype, const std::filesystem::path& output_dir,
                  std::size_t max_matches, const DbChoice& tables, std::string_view target,
                  std::string_view failure) {
    auto st = utils::report_results(genotype, output_dir / "loxtyper_report", max_matches, tables.release());
    // The cause (a full disk, a read-only folder) is what the user acts on.
    if (!st) log::error(target, "{}: {}", failure, st.error().message);
    return static_cast<bool>(st);
}

}  // namespace loxtyper::cli
