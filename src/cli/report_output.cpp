/*
 * Names the sample and writes the report at the end of a typing run. write_report completes the
 * page with the tables, hands page and calls to report_results, and logs a summary only once the
 * files are written.
 */
#include "cli/report_output.hpp"

#include "cli/run_frame.hpp"

#include <set>
#include <string>

#include "loxtyper/base/log.hpp"
#include "loxtyper/carried/tables.hpp"
#include "loxtyper/io/line_reader.hpp"

namespace loxtyper::cli {

std::string sample_id(const std::optional<std::string>& given, const std::filesystem::path& input, SampleName rule,
                      std::string_view target, std::string_view unknown_warning) {
    if (given) return *given;
    const std::filesystem::path name = input.filename();
    // For "sample7.asm.bam", Stem gives "sample7.asm" and FileName keeps the whole name.
    const std::string id = io::to_valid_utf8((rule == SampleName::Stem ? name.stem() : name).string());
    if (!id.empty()) return id;
    log::warn(target, "{}", unknown_warning);
    return "UnknownID";
}

bool write_report(const typing::SampleHlaGenotype& genotype, const std::filesystem::path& output_dir,
                  std::size_t max_matches, const DbChoice& tables, typing::CallSource source, std::string_view target,
                  typing::ReportPage page, std::string_view failure) {
    // The carried tables are decoded once per process: typing has done it
    // already, and the page shares the callers' copy.
    const auto db = carried::tables_or_carried(tables.db);
    if (db) page.db = db->get();
    // The options hold plain pointers to page and to the tables owned by db, so both locals must
    // live until report_results returns.
    const typing::ReportOptions options{max_matches, tables.release(), db ? db->get() : nullptr, source, &page};
    auto st = typing::report_results(genotype, output_dir / "loxtyper_report", options);
    // The cause (a full disk, a read-only folder) is what the user acts on.
    if (!st) {
        log::error(target, "{}: {}", failure, st.error().message);
        return false;
    }
    std::set<std::string> loci;
    std::size_t calls = 0;
    for (const auto* hap : {&genotype.hap1_calls, &genotype.hap2_calls}) {
        for (const auto& t : *hap) {
            // Entries without a best call are left out of both totals.
            if (!typing::get_best(t)) continue;
            ++calls;
            // The set counts a locus once: one locus called on both haplotypes adds two calls but
            // one locus.
            loci.insert(typing::get_locus(t));
        }
    }
    log::info(target, "Typed {} calls at {} loci of {} in {:.1f} s; reports in {} (open {} in a browser)", calls,
              loci.size(), genotype.sample, run_info(page.run.command).seconds, output_dir.string(),
              typing::report_page_path(output_dir / "loxtyper_report").filename().string());
    return true;
}

}  // namespace loxtyper::cli
