#pragma once
// The steps every driver takes before its own work: resolve the log level,
// start the logger, log the parsed settings at debug level.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/common_settings.hpp"
#include "loxtyper/base/log.hpp"
#include "loxtyper/base/quote.hpp"
#include "loxtyper/base/result.hpp"
#include "loxtyper/base/workers.hpp"
#include "loxtyper/typing/report_page.hpp"

namespace loxtyper::cli {

// A non-zero count wins: 1 Info, 2 Debug, 3+ Trace; otherwise the exact level name.
std::optional<log::Level> resolve_log_level(std::uint8_t verbosity, std::string_view log_level);

// What a driver returns, the process's exit status: a run that did its job
// (some records may have been skipped, each logged), one that ended on an
// error it logged, or a usage error the parser could not see (a log level or
// locus name it does not know, options that only make sense together).
inline constexpr int kRunSucceeded = 0;
inline constexpr int kRunFailed = 1;
inline constexpr int kUsageError = 2;
inline int run_status(bool succeeded) { return succeeded ? kRunSucceeded : kRunFailed; }

// Runs the frame. Returns false after logging the log-level error; the driver
// then returns kUsageError at once.
bool start_run(const LogSettings& logging, std::string_view target, const std::string& settings_debug);

// A step that failed: `message` at error level, then the error's own text at
// trace level.
void log_failure(std::string_view target, std::string_view message, const Error& error);

// Whether a check of `path` holds; when not, logs `message` with the path in
// place of its "{}" as the run's error under `target`. Drivers check their
// paths before any work.
bool check_path(bool holds, std::string_view target, std::string_view message, const std::filesystem::path& path);

// Whether `dir` can take the run's output files: it exists, is a directory
// and is writable. Otherwise logs "Invalid output path: {dir}" under
// `target`, with the cause ("Not a directory", "Read-only file system", ...)
// when the path exists. Checked before any work, so a long run does not end
// on it.
bool check_output_dir(const std::filesystem::path& dir, std::string_view target);

// The most worker threads a run uses: four per processor. More only cost
// memory and start-up time (thousands take seconds to start; the system
// refuses a million), never speed.
std::size_t thread_bound();
// `threads` capped at thread_bound(), with a warning naming both when the
// request is larger; 0 (one worker per processor) stays 0.
std::size_t bounded_threads(std::size_t threads, std::string_view target);

// The run's workers, made once from -j and handed to every library call that
// runs in parallel (0 = one per processor; a larger request than
// thread_bound() is capped with a warning). None after logging "Unable to set
// global threadpool ({threads})".
std::optional<Workers> make_workers(std::size_t threads, std::string_view target);

// The command line and the start of the run, noted by main before anything
// else; the report page tells them.
void note_invocation(int argc, const char* const* argv);
// `command`, the noted command line (each argument quoted for a POSIX
// shell where it needs it) and the seconds since it was noted.
typing::RunInfo run_info(std::string command);
// `arg` as a POSIX shell reads it back: unchanged when plain, else in single quotes.
std::string shell_quote(std::string_view arg);

// Some("path") quoted, or None: how settings lines show an optional path.
inline std::string optional_path(const std::optional<std::filesystem::path>& p) {
    return quote_optional(p ? std::optional<std::string>(p->string()) : std::nullopt);
}

}  // namespace loxtyper::cli
