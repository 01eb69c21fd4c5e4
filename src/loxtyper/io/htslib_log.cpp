#include "loxtyper/io/htslib_log.hpp"

#include <htslib/hts_log.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "loxtyper/base/log.hpp"
#include "loxtyper/base/log_targets.hpp"

namespace loxtyper::io {

void sync_htslib_verbosity() { hts_set_log_level(log::enabled(log::Level::Warn) ? HTS_LOG_WARNING : HTS_LOG_OFF); }

}  // namespace loxtyper::io

// Replaces htslib's own hts_log (the library calls it through the dynamic
// linker, so the program's definition wins): a stale index or a damaged
// block is told in the tool's log format instead of raw lines on stderr.
extern "C" void hts_log(enum htsLogLevel severity, const char* context, const char* format, ...) {
    if (severity > hts_get_log_level()) return;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    using loxtyper::log::Level;
    const Level level = severity <= HTS_LOG_WARNING ? Level::Warn
                        : severity == HTS_LOG_INFO  ? Level::Info
                        : severity == HTS_LOG_DEBUG ? Level::Debug
                                                    : Level::Trace;
    if (!loxtyper::log::enabled(level)) return;
    loxtyper::log::write(level, loxtyper::kHtslibTarget, std::string(context ? context : "htslib") + ": " + text);
}
