#include "cli/report_output.hpp"

#include "cli/run_frame.hpp"

namespace loxtyper::cli {

bool write_report(const utils::SampleHlaGenotype& genotype, const std::filesystem::path& output_dir,
                  std::size_t max_matches, const DbChoice& tables, utils::CallSource source,
                  std::string_view target, std::string_view failure) {
    // The carried tables are decoded once per process: typing has done it already.
    const auto db = utils::tables_or_carried(tables.db);
    const utils::ReportOptions options{max_matches, tables.release(), db ? db->get() : nullptr, source};
    auto st = utils::report_results(genotype, output_dir / "loxtyper_report", options);
    // The cause (a full disk, a read-only folder) is what the user acts on.
    if (!st) log::error(target, "{}: {}", failure, st.error().message);
    return static_cast<bool>(st);
}

}  // namespace loxtyper::cli
