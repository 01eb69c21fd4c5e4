#pragma once
// Every log target of the program, each defined once: a module logs under
// "loxtyper::utils::<module>", a command driver under "loxtyper::cli::<driver>".
// The module targets keep the name the library had before its layers got
// namespaces of their own: users and their log filters know them by it.
// A new module or driver that logs adds its target here.
#include <string_view>

namespace loxtyper {

inline constexpr std::string_view kParquetTarget = "loxtyper::utils::parquet";
inline constexpr std::string_view kImgtStructsTarget = "loxtyper::utils::imgt_structs";
inline constexpr std::string_view kParseImgtTarget = "loxtyper::utils::parse_imgt";
inline constexpr std::string_view kExtractTarget = "loxtyper::utils::extract";
inline constexpr std::string_view kAlignersTarget = "loxtyper::utils::aligners";
inline constexpr std::string_view kCallerTarget = "loxtyper::utils::caller";
inline constexpr std::string_view kHlaTypeTarget = "loxtyper::utils::hlatype";
inline constexpr std::string_view kExportTarget = "loxtyper::utils::export";
inline constexpr std::string_view kReportTarget = "loxtyper::utils::report";
inline constexpr std::string_view kAlleleAlignerTarget = "loxtyper::utils::allele_aligner";
inline constexpr std::string_view kClusterTarget = "loxtyper::utils::cluster";
inline constexpr std::string_view kConsensusTarget = "loxtyper::utils::consensus";
inline constexpr std::string_view kHg38LociTarget = "loxtyper::utils::hg38_loci";
inline constexpr std::string_view kGuidedSelectionTarget = "loxtyper::utils::guided_selection";
inline constexpr std::string_view kFaidxTarget = "loxtyper::utils::faidx";
inline constexpr std::string_view kHtslibTarget = "loxtyper::utils::htslib";

}  // namespace loxtyper

namespace loxtyper::cli {

inline constexpr std::string_view kMakeDbsTarget = "loxtyper::cli::makedbs_cli";
inline constexpr std::string_view kCallConsTarget = "loxtyper::cli::callcons_cli";
inline constexpr std::string_view kExtractCliTarget = "loxtyper::cli::extract_cli";
inline constexpr std::string_view kCallContigsTarget = "loxtyper::cli::callcontigs_main";
inline constexpr std::string_view kCallReadsTarget = "loxtyper::cli::callreads_cli";
inline constexpr std::string_view kAlignDbTarget = "loxtyper::cli::aligndb_cli";

}  // namespace loxtyper::cli
