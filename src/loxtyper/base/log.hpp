#pragma once
// The tool's logger: one line per record on standard error,
//   [2024-01-31T09:15:02.417Z INFO  loxtyper::utils::caller] message
// written whole from any thread. Each module logs under its own target.
#include <fmt/format.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace loxtyper::log {

enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "Error", "Warn", ... as the settings and the run frame print them.
std::string_view level_name(Level level);
// Inverse of level_name, in any case ("debug", "DEBUG").
std::optional<Level> parse_level(std::string_view text);

// Sets the minimum level (process-wide). Before init the level is Warn.
void init(Level level);
Level current_level();
bool enabled(Level level);

// Formats one record (continuation lines indented) and writes it whole.
void write(Level level, std::string_view target, std::string_view message);
// The record text without the trailing newline, for tests.
std::string format_line(Level level, std::string_view target, std::string_view message, bool colour = false);

template <class... A>
void log(Level level, std::string_view target, fmt::format_string<A...> f, A&&... args) {
    if (!enabled(level)) return;
    write(level, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... args) {
    log(Level::Error, target, f, std::forward<A>(args)...);
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... args) {
    log(Level::Warn, target, f, std::forward<A>(args)...);
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... args) {
    log(Level::Info, target, f, std::forward<A>(args)...);
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... args) {
    log(Level::Debug, target, f, std::forward<A>(args)...);
}
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... args) {
    log(Level::Trace, target, f, std::forward<A>(args)...);
}

// ---- progress of a long step ------------------------------------------------
// One line on standard error that says how far a long step has come, redrawn
// in place at most four times a second and erased when the step ends. Shown
// only when standard error is a terminal and the level is above Error, so
// logs and workflow files never hold it. A log record written meanwhile
// erases the line first; the next update draws it again. One at a time.
class Progress {
public:
    // `what` names the step ("HLA-A: reads typed"); `total` is the count
    // that ends it (0: unknown).
    Progress(std::string what, std::size_t total);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress();

    // Counts `n` more items done; any thread.
    void advance(std::size_t n = 1);
    bool shown() const { return active_; }

private:
    void draw(bool force);
    std::string what_;
    std::size_t total_;
    bool active_;
    std::atomic<std::size_t> done_{0};
    std::atomic<std::int64_t> next_draw_ns_{0};
    std::int64_t started_ns_;
};

// Whether progress lines are drawn: standard error is a terminal and the level above Error.
bool progress_wanted();

}  // namespace loxtyper::log
