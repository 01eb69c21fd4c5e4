// The progress line of long steps: drawn and erased on a terminal (a
// pseudo-terminal made by script(1)), never in a log file, never at level
// Error; at info level the last line says what was typed and where.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/run_frame.hpp"
#include "support/run.hpp"

namespace fs = std::filesystem;
using loxtyper::test::fresh_dir;
using loxtyper::test::RunResult;
using testing::HasSubstr;
using testing::Not;

namespace {

constexpr std::string_view kErase = "\r\x1b[K";

fs::path example() { return fs::path(LOXTYPER_SHARED_DIR) / "examples" / "consensus.fasta"; }

// The program on a pseudo-terminal: script(1) gives it one for standard
// input, output and error, and copies what it writes to our standard output.
RunResult on_terminal(const std::vector<std::string>& args) {
    std::string command = loxtyper::cli::shell_quote(LOXTYPER_BIN);
    for (const auto& a : args) command += " " + loxtyper::cli::shell_quote(a);
    return loxtyper::test::run({"/usr/bin/script", "-qec", command, "/dev/null"});
}

class Progress : public testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(example())) GTEST_SKIP() << example() << " not present";
        if (::access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no script(1) to make a terminal";
        out_ = fresh_dir("progress-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
    std::vector<std::string> args(std::vector<std::string> extra) const {
        std::vector<std::string> a{"call-consensus", "-f", example().string(), "-o", out_.string(), "-j", "2"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    fs::path out_;
};

TEST_F(Progress, DrawnAndErasedOnATerminal) {
    const RunResult r = on_terminal(args({}));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_THAT(r.out, HasSubstr("records typed"));
    // The line is erased last: nothing of it stays on the screen.
    ASSERT_GE(r.out.size(), kErase.size());
    EXPECT_EQ(r.out.substr(r.out.rfind('\r')), kErase) << r.out;
}

TEST_F(Progress, NeverInAFileOrAtLevelError) {
    const RunResult to_file = loxtyper::test::run_loxtyper(args({"-v"}));
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    EXPECT_THAT(to_file.err, Not(HasSubstr("records typed")));
    EXPECT_THAT(to_file.err, Not(HasSubstr("\x1b[K")));
    // At info level the last line tells what was typed, where and how fast.
    const std::string last = to_file.err.substr(to_file.err.rfind('\n', to_file.err.size() - 2) + 1);
    EXPECT_THAT(last, HasSubstr("Typed "));
    EXPECT_THAT(last, HasSubstr(out_.string()));
    EXPECT_THAT(last, HasSubstr("loxtyper_report.html"));

    const RunResult quiet = on_terminal(args({"--log-level", "Error"}));
    ASSERT_EQ(quiet.status, 0) << quiet.out;
    EXPECT_THAT(quiet.out, Not(HasSubstr("records typed")));
}

}  // namespace
