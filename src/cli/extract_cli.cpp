#include "cli/extract_cli.hpp"

#include <fmt/format.h>

#include "cli/run_frame.hpp"
#include "utils/base/log_targets.hpp"

namespace loxtyper::cli {

std::string ExtractAsmSettings::debug_string() const {
    return fmt::format(
        "ExtractAsmSettings {{ aligned_assembly: {}, hap1_fa: {}, hap2_fa: {}, output_dir: {}, loci: {}, "
        "min_length: {}, full_length: {}, max_matches: {}, min_mapq: {}, threads: {}, verbosity: {}, "
        "log_level: {}, db: {} }}",
        quote_text(aligned_assembly.string()), quote_text(hap1_fa.string()), optional_path(hap2_fa),
        quote_text(output_dir.string()), quote_list(loci), min_length, full_length, max_matches, min_mapq, threads,
        verbosity, quote_text(log_level), optional_path(db));
}

int loxtyper_extract_main(ExtractAsmSettings settings) {
    return not_available(settings.verbosity, settings.log_level, kExtractCliTarget, settings.debug_string());
}

}  // namespace loxtyper::cli
