#pragma once
// The last step of the typing commands: the report files of the calls.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/db_option.hpp"
#include "loxtyper/typing/report.hpp"
#include "loxtyper/typing/report_page.hpp"

namespace loxtyper::cli {

// The file-name part that names a sample without --sample: call-consensus
// keeps the FASTA's whole file name, the commands that read a BAM drop its
// last extension ("sample7.asm.bam" gives "sample7.asm").
enum class SampleName { FileName, Stem };

// The sample of the reports: `given` (--sample) when set, else the part of
// `input`'s file name that `rule` keeps, made valid UTF-8 (the JSON report
// holds text only). "UnknownID" when that part is empty, after warning
// `unknown_warning` under `target`.
std::string sample_id(const std::optional<std::string>& given, const std::filesystem::path& input, SampleName rule,
                      std::string_view target, std::string_view unknown_warning);

inline constexpr std::string_view kReportFailed = "Unable to write results to report";

// Writes the report files of `genotype` and its page under the prefix
// "loxtyper_report" in `output_dir`, naming the release of `tables` and the
// groups they carry (whose features the page draws); `source` says what the
// typed sequences were. False after logging `failure` at error level and the
// error's text at trace level.
bool write_report(const typing::SampleHlaGenotype& genotype, const std::filesystem::path& output_dir,
                  std::size_t max_matches, const DbChoice& tables, typing::CallSource source, std::string_view target,
                  typing::ReportPage page, std::string_view failure = kReportFailed);

}  // namespace loxtyper::cli
