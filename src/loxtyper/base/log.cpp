/*
 * Writes log records and one progress line to standard error, both under g_write_mutex so that
 * neither cuts into the other. The flag g_progress_drawn links them: a draw sets it, and a record
 * or the end of the step erases the line and clears it. The level is a separate atomic, read
 * without the lock.
 */
#include "loxtyper/base/log.hpp"

#include <algorithm>
#include <cctype>

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace loxtyper::log {
namespace {

// Relaxed access is enough throughout, as no other data is published through the level.
std::atomic<Level> g_level{Level::Warn};
std::mutex g_write_mutex;
// Whether a progress line stands on the terminal now (under g_write_mutex).
bool g_progress_drawn = false;
// The carriage return goes back to the first column, and the escape code clears from there to the
// end of the line.
constexpr std::string_view kEraseLine = "\r\x1b[K";
constexpr std::int64_t kRedrawNs = 250'000'000;

// The steady clock keeps redraw periods and elapsed times right when the system time is changed;
// record timestamps use the system clock instead.
std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The terminal's width, so that the line never wraps (a wrapped line cannot
// be erased in place).
std::size_t terminal_width() {
    // A reported width of 10 or less, 0 included, counts as unknown and gives 80. This also keeps
    // the width - 1 in draw well above zero.
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 10) return ws.ws_col;
    return 80;
}

// Padded to five characters so that the targets line up.
std::string_view upper_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN ";
        case Level::Info: return "INFO ";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "?????";
}

std::string_view colour_of(Level level) {
    switch (level) {
        case Level::Error: return "\x1b[31m";
        case Level::Warn: return "\x1b[33m";
        case Level::Info: return "\x1b[32m";
        case Level::Debug: return "\x1b[34m";
        case Level::Trace: return "\x1b[35m";
    }
    return "";
}

void append_timestamp(std::string& out) {
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // Whole seconds go through gmtime_r and the rest is printed apart: 1706692502417 ms gives
    // 09:15:02 on 2024-01-31 and .417.
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[40];
    const int n =
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    out.append(buf, static_cast<size_t>(n));
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "Error";
        case Level::Warn: return "Warn";
        case Level::Info: return "Info";
        case Level::Debug: return "Debug";
        case Level::Trace: return "Trace";
    }
    return "?";
}

std::optional<Level> parse_level(std::string_view text) {
    const auto same = [](std::string_view a, std::string_view b) {
        // The sizes are compared first because std::equal would otherwise read past the end of a
        // shorter b. The casts are needed as tolower is undefined for negative char values.
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    for (Level l : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
        if (same(text, level_name(l))) return l;
    }
    return std::nullopt;
}

void init(Level level) { g_level.store(level, std::memory_order_relaxed); }
Level current_level() { return g_level.load(std::memory_order_relaxed); }
// Severer levels have lower numbers: at Info (3), Warn (2) passes and Debug (4) does not.
bool enabled(Level level) { return level <= g_level.load(std::memory_order_relaxed); }

std::string format_line(Level level, std::string_view target, std::string_view message, bool colour) {
    std::string out;
    out.reserve(64 + target.size() + message.size());
    out.push_back('[');
    append_timestamp(out);
    out.push_back(' ');
    if (colour) out.append(colour_of(level));
    out.append(upper_name(level));
    if (colour) out.append("\x1b[0m");
    out.push_back(' ');
    out.append(target);
    out.append("] ");
    for (char c : message) {
        out.push_back(c);
        if (c == '\n') out.append("    ");
    }
    return out;
}

void write(Level level, std::string_view target, std::string_view message) {
    static const bool colour = ::isatty(STDERR_FILENO) == 1;
    // Formatted before the lock is taken, so threads wait only for the output itself.
    std::string line = format_line(level, target, message, colour);
    line.push_back('\n');
    std::lock_guard<std::mutex> lock(g_write_mutex);
    if (g_progress_drawn) {
        // The erase code and the record leave in a single write.
        line.insert(0, kEraseLine);
        g_progress_drawn = false;
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

bool progress_wanted() { return ::isatty(STDERR_FILENO) == 1 && current_level() > Level::Error; }

Progress::Progress(std::string what, std::size_t total)
    : what_(std::move(what)), total_(total), active_(progress_wanted()), started_ns_(now_ns()) {
    // Forced, so the line stands at count 0 before any item is done.
    if (active_) draw(true);
}

Progress::~Progress() {
    if (!active_) return;
    std::lock_guard<std::mutex> lock(g_write_mutex);
    // A log record may have erased the line since the last draw; then there is nothing to remove.
    if (!g_progress_drawn) return;
    std::fwrite(kEraseLine.data(), 1, kEraseLine.size(), stderr);
    std::fflush(stderr);
    g_progress_drawn = false;
}

void Progress::advance(std::size_t n) {
    // fetch_add returns the count before the addition, so n is added again. With a total of 10 and
    // steps of 4 and 6, the second call gets 4 + 6 = 10 and forces the final draw.
    const std::size_t done = done_.fetch_add(n, std::memory_order_relaxed) + n;
    if (!active_) return;
    draw(done == total_);
}

void Progress::draw(bool force) {
    const std::int64_t now = now_ns();
    std::int64_t next = next_draw_ns_.load(std::memory_order_relaxed);
    if (!force && now < next) return;
    // One thread draws per period; the others go on with their work.
    if (!next_draw_ns_.compare_exchange_strong(next, now + kRedrawNs, std::memory_order_relaxed) && !force) return;
    std::unique_lock<std::mutex> lock(g_write_mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        // An ordinary update is dropped rather than held up by a busy lock; a forced one waits.
        if (!force) return;
        lock.lock();
    }
    // Read again under the lock, so the text includes items other threads have counted meanwhile.
    const std::size_t done = done_.load(std::memory_order_relaxed);
    const double secs = static_cast<double>(now - started_ns_) / 1e9;
    std::string text = total_ ? fmt::format("{} {}/{} ({:.0f} s)", what_, done, total_, secs)
                              : fmt::format("{} {} ({:.0f} s)", what_, done, secs);
    // One column stays free: 80 allows 79 bytes of text.
    const std::size_t width = terminal_width() - 1;
    if (text.size() > width) text.resize(width);
    text.insert(0, kEraseLine);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    g_progress_drawn = true;
}

}  // namespace loxtyper::log
