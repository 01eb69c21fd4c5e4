/*
 * Checks how a log line is laid out and how the log level is settled from the command line's count
 * and name. The line is matched against a pattern because it holds the current time, and the
 * levels are read from a table of cases.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <thread>

#include "cli/run_frame.hpp"
#include "loxtyper/base/log.hpp"

using loxtyper::log::Level;

TEST(Log, LineFormatHasUtcMillisecondsPaddedLevelTargetAndIndentedContinuations) {
    const std::string line = loxtyper::log::format_line(Level::Warn, "loxtyper::utils::caller", "first\nsecond");
    const std::regex re(
        R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z WARN  loxtyper::utils::caller\] first\n    second)");
    EXPECT_TRUE(std::regex_match(line, re)) << line;
    // The level is padded to five characters: ERROR fills them, while INFO gets an extra blank
    // before the target.
    EXPECT_NE(loxtyper::log::format_line(Level::Error, "t", "m").find(" ERROR t] m"), std::string::npos);
    EXPECT_NE(loxtyper::log::format_line(Level::Info, "t", "m").find(" INFO  t] m"), std::string::npos);
}

// A count above 0 decides alone, and the name is not even checked: 1 gives Info, 2 Debug, 3 or
// more Trace. Only a count of 0 lets the name decide.
TEST(Log, LevelResolutionCountWinsOverName) {
    using loxtyper::cli::resolve_log_level;
    struct Case {
        std::uint8_t v;
        const char* name;
        std::optional<Level> want;
    };
    const Case cases[] = {
        {0, "Info", Level::Info},
        {0, "Warn", Level::Warn},
        {0, "Trace", Level::Trace},
        {1, "Warn", Level::Info},
        {2, "Error", Level::Debug},
        {3, "Warn", Level::Trace},
        {4, "Warn", Level::Trace},
        {255, "nonsense", Level::Trace},
        // Names in any case; anything else is none.
        {0, "info", Level::Info},
        {0, "WARN", Level::Warn},
        {0, "dEbUg", Level::Debug},
        {0, "", std::nullopt},
        {0, "Warning", std::nullopt},
        {0, "Deb", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_log_level(c.v, c.name), c.want) << int(c.v) << " " << c.name;
    }
}
