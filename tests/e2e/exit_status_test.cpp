// The exit status a script or workflow manager sees: 0 a run that did its
// job, 1 a run that ended on an error it logged, 2 a usage error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run.hpp"

namespace fs = std::filesystem;
using loxtyper::test::fresh_dir;
using loxtyper::test::run;
using loxtyper::test::run_loxtyper;
using loxtyper::test::write_text;
using testing::HasSubstr;

namespace {

struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;  // a text of standard error (the log line at fault)
};

void expect_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        const auto r = run_loxtyper(c.args);
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.message)) << line;
    }
}

}  // namespace

TEST(ExitStatus, RunsThatEndOnAnErrorFail) {
    const fs::path dir = fresh_dir("ExitStatus.Errors");
    const std::string out = dir.string();
    const std::string missing = (dir / "missing").string();
    write_text(dir / "in.fasta", ">x\nACGTACGTACGT\n");
    const std::string fasta = (dir / "in.fasta").string();
    // A report file that cannot be created: a directory holds its name.
    fs::create_directories(dir / "blocked" / "loxtyper_report.tsv");
    std::vector<Case> cases = {
        {{"make-dbs", "-i", missing, "-o", out}, 1, "ERROR loxtyper::cli::makedbs_cli] Invalid imgt path: " + missing},
        {{"make-dbs", "-i", fasta, "-o", missing}, 1, "ERROR loxtyper::cli::makedbs_cli] Invalid output path: "},
        {{"make-dbs", "-i", fasta, "-o", out}, 1, "ERROR loxtyper::cli::makedbs_cli] No IMGT records found in "},
        {{"call-consensus", "-f", missing, "-o", out}, 1, "ERROR loxtyper::cli::callcons_cli] Invalid fasta path: "},
        {{"call-consensus", "-f", fasta, "-o", missing}, 1, "] Invalid output path: " + missing},
        {{"call-consensus", "-f", fasta, "-o", (dir / "blocked").string()},
         1,
         "ERROR loxtyper::cli::callcons_cli] Unable to write results to report"},
        {{"align-imgt", "-f", missing, "-t", "HLA00001"}, 1, "] Invalid fasta path: " + missing},
        // Nothing found to align: no query, or no target in the tables.
        {{"align-imgt", "-q", "HLA99999", "-t", "HLA00001"}, 1, "ERROR loxtyper::cli::aligndb_cli] No query sequences"},
        {{"align-imgt", "-q", "HLA00001", "-t", "HLA99999"},
         1,
         "ERROR loxtyper::cli::aligndb_cli] No targets to align"},
        {{"align-imgt", "-q", "HLA00001", "-n", "HLA-Q*01"},
         1,
         "ERROR loxtyper::cli::aligndb_cli] No targets to align"},
        // Inputs without line ends end with an error instead of filling the memory.
        {{"make-dbs", "-i", "/dev/zero", "-o", out, "-vvv"}, 1, "/dev/zero: a line is longer than"},
        {{"align-imgt", "-f", "/dev/zero", "-t", "HLA00001"}, 1, "/dev/zero: a line is longer than"},
    };
    // The run frame's own stop, in every command.
    const std::vector<std::vector<std::string>> commands = {
        {"make-dbs", "-i", fasta, "-o", out},
        {"call-consensus", "-f", fasta, "-o", out},
        {"align-imgt", "-q", "HLA00001", "-t", "HLA00001"},
        {"extract-asm", "-a", "a.bam", "-p", "h1.fa", "-o", out},
        {"call-contigs", "-a", "a.bam", "-p", "h1.fa", "-o", out},
        {"call-reads", "-a", "r.bam", "-o", out},
    };
    for (auto args : commands) {
        args.insert(args.end(), {"--log-level", "Loud"});
        cases.push_back({args, 2, "] Log level Loud unexpected. Valid parameters: Error, Warn, Info, Debug, Trace."});
    }
    expect_cases(cases);
}

TEST(ExitStatus, FileSizeLimitIsAnErrorThatLeavesNoTemporaries) {
    // A shell's `ulimit -f` with the signal at its default disposition: the
    // write past the limit fails, the run ends with status 1 and removes its
    // unfinished files instead of being killed by SIGXFSZ.
    if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "no prlimit";
    const fs::path dir = fresh_dir("ExitStatus.FileSize");
    const fs::path dat = fs::path(LOXTYPER_SOURCE_DIR) / "tests/data/imgt/basic.dat";
    // Only the program is limited: its log goes through a pipe to a process
    // without the limit, and the shell reports its exit status.
    const auto r = run({"/bin/sh", "-c", "(/usr/bin/prlimit --fsize=512 \"$@\" 2>&1; echo \"exit status $?\") | cat",
                        "sh", LOXTYPER_BIN, "make-dbs", "-i", dat.string(), "-o", dir.string(), "-vvv"});
    EXPECT_THAT(r.out, HasSubstr("exit status 1\n"));
    EXPECT_THAT(r.out, HasSubstr("File too large"));
    EXPECT_TRUE(fs::is_empty(dir)) << "temporary files left behind";
}

TEST(ExitStatus, SuccessAndUsageErrors) {
    expect_cases({
        {{"align-imgt", "-q", "HLA00001", "-t", "HLA00001"}, 0, ""},
        {{"call-reads", "--help"}, 0, ""},
        {{"call-consensus", "-f", "in.fa"}, 2, "--outdir is required"},
        {{"align-imgt", "-q", "HLA00001", "-t", "HLA00001", "--threads", "many"}, 2, "many"},
        {{"align-imgt", "-t", "HLA00001"}, 2, "] Must supply fasta and/or query_ids for query sequence(s)"},
        {{"align-imgt", "-q", "HLA00001"}, 2, "] Must provide target ids and/or names"},
        {{"call-reads", "-a", "r.bam", "-o", ".", "--min_cdf", "nan"}, 2, "--min_cdf"},
        {{"call-consensus", "-f", "in.fa", "-o", ".", "--log-level", "Loud"}, 2, "Log level Loud unexpected"},
    });
    // Help lists the statuses for scripts to rely on.
    for (const char* command : {"make-dbs", "call-consensus", "align-imgt"}) {
        const auto help = run_loxtyper({command, "--help"});
        EXPECT_THAT(help.out, HasSubstr("Exit status: 0")) << command;
    }
}

TEST(ExitStatus, HelpOrVersionThatCannotBeWrittenFails) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (const char* flag : {"--help", "--version"}) {
        const auto r = run({"/bin/sh", "-c", std::string("exec \"$0\" ") + flag + " >/dev/full", LOXTYPER_BIN});
        EXPECT_EQ(r.status, 1) << flag << "\n" << r.err;
    }
}
