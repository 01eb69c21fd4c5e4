#include "cli/run_frame.hpp"

#include <fmt/format.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <memory>

namespace loxtyper::cli {
namespace {
std::unique_ptr<tbb::global_control> g_pool_control;
std::unique_ptr<tbb::task_arena> g_pool;
std::string g_command_line;
std::chrono::steady_clock::time_point g_started = std::chrono::steady_clock::now();
}  // namespace

std::string shell_quote(std::string_view arg) {
    const bool plain = !arg.empty() && std::all_of(arg.begin(), arg.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("_-./=:,+@%").find(c) != std::string_view::npos;
    });
    if (plain) return std::string(arg);
    std::string out = "'";
    for (char c : arg) {
        if (c == '\'') {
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

utils::RunInfo run_info(std::string command) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - g_started;
    return {std::move(command), g_command_line, elapsed.count()};
}

std::optional<log::Level> resolve_log_level(std::uint8_t verbosity, std::string_view log_level) {
    switch (verbosity) {
        case 0: return log::parse_level(log_level);
        case 1: return log::Level::Info;
        case 2: return log::Level::Debug;
        default: return log::Level::Trace;
    }
}

bool start_run(std::uint8_t verbosity, std::string_view log_level, std::string_view target,
               const std::string& settings_debug) {
    auto level = resolve_log_level(verbosity, log_level);
    if (!level) {
        // The message must show whatever the default level is.
        log::init(log::Level::Error);
        log::error(target, "Log level {} unexpected. Valid parameters: Error, Warn, Info, Debug, Trace.", log_level);
        return false;
    }
    log::init(*level);
    log::debug(target, "Parsed in settings: {} at debug level {}", settings_debug, log::level_name(*level));
    return true;
}

bool check_path(bool holds, std::string_view target, std::string_view message, const std::filesystem::path& path) {
    if (!holds) log::error(target, "{}", fmt::format(fmt::runtime(message), path.string()));
    return holds;
}

bool check_output_dir(const std::filesystem::path& dir, std::string_view target) {
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) {
        log::error(target, "Invalid output path: {}", dir.string());
        return false;
    }
    int cause = 0;
    if (!std::filesystem::is_directory(dir, ec)) {
        cause = ENOTDIR;
    } else if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        cause = errno;
    }
    if (cause != 0) log::error(target, "Invalid output path: {}: {}", dir.string(), std::strerror(cause));
    return cause == 0;
}

void log_failure(std::string_view target, std::string_view message, const Error& error) {
    log::error(target, "{}", message);
    log::trace(target, "{}", error.message);
}

std::size_t thread_bound() {
    return 4 * static_cast<std::size_t>(std::max(1, tbb::info::default_concurrency()));
}

std::size_t bounded_threads(std::size_t threads, std::string_view target) {
    const std::size_t bound = thread_bound();
    if (threads <= bound) return threads;
    log::warn(target, "Asked for {} threads; using {}, four per processor", threads, bound);
    return bound;
}

std::optional<std::size_t> init_thread_pool(std::size_t threads, std::string_view target) {
    const std::size_t bounded = bounded_threads(threads, target);
    const std::size_t n =
        bounded == 0 ? static_cast<std::size_t>(std::max(0, tbb::info::default_concurrency())) : bounded;
    const auto refuse = [&](std::string_view why) -> std::optional<std::size_t> {
        log_failure(target, fmt::format("Unable to set global threadpool ({})", threads), make_error(std::string(why)));
        return std::nullopt;
    };
    if (g_pool_control) return refuse("The global thread pool has already been initialized.");
    if (n == 0) return refuse("No processors available");
    try {
        g_pool_control = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, n);
        // The calling thread takes part in the arena's work, so it counts as
        // one of the n workers.
        g_pool = std::make_unique<tbb::task_arena>(static_cast<int>(n), 1);
        g_pool->initialize();
    } catch (const std::exception& e) {
        g_pool.reset();
        g_pool_control.reset();
        return refuse(e.what());
    }
    return n;
}

tbb::task_arena& thread_pool() {
    if (g_pool) return *g_pool;
    static tbb::task_arena default_pool;
    return default_pool;
}

void run_in_thread_pool(const std::function<void()>& work) {
    if (g_pool) {
        g_pool->execute(work);
    } else {
        work();
    }
}

}  // namespace loxtyper::cli

namespace loxtyper::cli {

int not_available(std::uint8_t verbosity, std::string_view log_level, std::string_view target,
                  const std::string& settings_debug) {
    if (!start_run(verbosity, log_level, target, settings_debug)) return kRunFailed;
    log::error(target, "Command not available in this build");
    return kRunFailed;
}

}  // namespace loxtyper::cli
