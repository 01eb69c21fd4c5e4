// The traps of the parser that the command frame guards: list values without
// an item that swallow the next option, list items that are options, octal
// and wrapped negative integers, integers past their field's range.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/common_settings.hpp"

namespace loxtyper::cli {
namespace {

struct ToySettings {
    std::vector<std::string> queries;
    std::vector<std::string> targets;
    RunSettings common;
};

struct Parsed {
    bool ok = false;
    ToySettings settings;
    std::string error;
};

// `args` parsed by a frame with two lists and one integer, as main binds them.
Parsed parse(const std::vector<std::string>& args) {
    CLI::App top{"", "loxtyper"};
    CommandFrame<ToySettings> c(top, "toy", "A command of lists and a count");
    c.add_list("-q,--qids", &ToySettings::queries, "Queries", "QIDS");
    c.add_list("-t,--targets", &ToySettings::targets, "Targets", "TARGETS");
    c.add_threads();
    c.add_verbosity("Log level");
    Parsed out;
    const Command command = c.finish([&out](ToySettings s) {
        out.settings = std::move(s);
        return 0;
    });
    std::vector<std::string> argv = {"toy"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> reversed(argv.rbegin(), argv.rend());  // the parser takes them last first
    try {
        top.parse(reversed);
    } catch (const CLI::ParseError& e) {
        out.error = e.what();
        return out;
    }
    out.ok = command.run() == 0;
    return out;
}

TEST(CommandLine, TheParserTrapsAreUsageErrorsOrPlainValues) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        std::vector<std::string> queries;
        std::size_t threads;
        std::string error;  // a part of the parser's message when not ok
    };
    const std::vector<Case> cases = {
        {{"-q", "a,b", "-q", "c"}, true, {"a", "b", "c"}, 1, ""},
        {{"-q", "a,,b,"}, true, {"a", "b"}, 1, ""},
        // A word without an item, which would leave -q wanting one and take -t as a query.
        {{"-q", ",", "-t", "X"}, false, {}, 1, "at least one item"},
        {{"-q", ",,"}, false, {}, 1, "at least one item"},
        // An item that looks like an option: a value was left out before it.
        {{"--qids=-x"}, false, {}, 1, "cannot begin with '-'"},
        {{"-q", "-x"}, false, {}, 1, ""},
        // Decimal, not octal; never a wrapped negative; within the field's range.
        {{"-j", "010"}, true, {}, 10, ""},
        {{"-j", "0"}, true, {}, 0, ""},
        {{"-j", "-1"}, false, {}, 1, "non-negative decimal integer"},
        {{"-j", "1e3"}, false, {}, 1, "non-negative decimal integer"},
        {{"-j", "18446744073709551615"}, true, {}, 18446744073709551615ULL, ""},
        {{"-j", "18446744073709551616"}, false, {}, 1, "out of range (0 to 18446744073709551615)"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        const Parsed p = parse(c.args);
        ASSERT_EQ(p.ok, c.ok) << shown << p.error;
        if (!c.ok) {
            EXPECT_NE(p.error.find(c.error), std::string::npos) << shown << p.error;
            continue;
        }
        EXPECT_EQ(p.settings.queries, c.queries) << shown;
        EXPECT_EQ(p.settings.common.threads, c.threads) << shown;
    }
}

TEST(CommandLine, SplitListDropsEmptyItems) {
    EXPECT_EQ(split_list({"a,,b", ",c,", ""}), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(split_list({",", ",,"}).empty());
}

}  // namespace
}  // namespace loxtyper::cli
