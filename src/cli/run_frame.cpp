/*
 * Holds the steps drivers share around their own work: noting the command line, starting the
 * logger, checking paths and making workers. note_invocation fills two unguarded globals that
 * run_info reads later, so it has to come first for the report to show the command line. The
 * checks log their own failure and return false or none, which leaves the driver only the exit
 * status to choose.
 */
#include "cli/run_frame.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace loxtyper::cli {
namespace {
std::string g_command_line;
// Set at program start too, so run_info has a usable start time even before note_invocation.
std::chrono::steady_clock::time_point g_started = std::chrono::steady_clock::now();
}  // namespace

std::string shell_quote(std::string_view arg) {
    // An empty argument is not plain: unquoted, it would vanish from the command line.
    const bool plain = !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("_-./=:,+@%").find(c) != std::string_view::npos;
    });
    if (plain) return std::string(arg);
    std::string out = "'";
    for (char c : arg) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so this closes them, adds an escaped
            // quote and reopens them: it's becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    out.push_back('\'');
    return out;
}

void note_invocation(int argc, const char* const* argv) {
    g_started = std::chrono::steady_clock::now();
    g_command_line.clear();
    for (int i = 0; i < argc; ++i) {
        if (i) g_command_line.push_back(' ');
        g_command_line += shell_quote(argv[i]);
    }
}

typing::RunInfo run_info(std::string command) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - g_started;
    return {std::move(command), g_command_line, elapsed.count()};
}

std::optional<log::Level> resolve_log_level(std::uint8_t verbosity, std::string_view log_level) {
    switch (verbosity) {
        // Only this case can give none, since the name is not looked at when a count is given.
        case 0: return log::parse_level(log_level);
        case 1: return log::Level::Info;
        case 2: return log::Level::Debug;
        default: return log::Level::Trace;
    }
}

bool start_run(const LogSettings& logging, std::string_view target, const std::string& settings_debug) {
    auto level = resolve_log_level(logging.verbosity, logging.log_level);
    if (!level) {
        // The message must show whatever the default level is.
        log::init(log::Level::Error);
        log::error(target, "Log level {} unexpected. Valid parameters: Error, Warn, Info, Debug, Trace.",
                   logging.log_level);
        return false;
    }
    log::init(*level);
    log::debug(target, "Parsed in settings: {} at debug level {}", settings_debug, log::level_name(*level));
    return true;
}

bool check_path(bool holds, std::string_view target, std::string_view message, const std::filesystem::path& path) {
    // The path is filled in first and logged as an argument, so braces in a path are not read as
    // placeholders. message is a run-time format string, and fmt throws if it is malformed.
    if (!holds) log::error(target, "{}", fmt::format(fmt::runtime(message), path.string()));
    return holds;
}

bool check_output_dir(const std::filesystem::path& dir, std::string_view target) {
    std::error_code ec;
    // The error_code overload reports a failed lookup as false instead of throwing.
    if (!std::filesystem::exists(dir, ec)) {
        log::error(target, "Invalid output path: {}", dir.string());
        return false;
    }
    int cause = 0;
    if (!std::filesystem::is_directory(dir, ec)) {
        cause = ENOTDIR;
    } else if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        // errno is saved at once, because later calls may overwrite it.
        cause = errno;
    }
    if (cause != 0) log::error(target, "Invalid output path: {}: {}", dir.string(), std::strerror(cause));
    return cause == 0;
}

void log_failure(std::string_view target, std::string_view message, const Error& error) {
    log::error(target, "{}", message);
    log::trace(target, "{}", error.message);
}

std::size_t thread_bound() { return 4 * Workers::processors(); }

std::size_t bounded_threads(std::size_t threads, std::string_view target) {
    const std::size_t bound = thread_bound();
    // A request of 0 passes through here unchanged. With 8 processors the bound is 32, so 32 is
    // kept and 33 is cut to 32.
    if (threads <= bound) return threads;
    log::warn(target, "Asked for {} threads; using {}, four per processor", threads, bound);
    return bound;
}

std::optional<Workers> make_workers(std::size_t threads, std::string_view target) {
    auto workers = Workers::make(bounded_threads(threads, target));
    if (!workers) {
        // The message names the number asked for, which may be larger than the capped number
        // tried.
        log_failure(target, fmt::format("Unable to set global threadpool ({})", threads), workers.error());
        return std::nullopt;
    }
    return std::move(*workers);
}

}  // namespace loxtyper::cli
