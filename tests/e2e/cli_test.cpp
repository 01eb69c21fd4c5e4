// The command line, run through the built program: statuses, version,
// enumerations, integer ranges, list options and the log-level frame.
#include <gtest/gtest.h>

#include "cli/run_frame.hpp"
#include "loxtyper/carried/embedded.hpp"
#include "support/run.hpp"

using loxtyper::test::run_loxtyper;

namespace {

// Plain, case-sensitive substring search. A failed check prints just "false", so callers stream
// the captured output to show what was searched.
bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

}  // namespace

TEST(Cli, NoArgumentsIsAUsageError) {
    const auto r = run_loxtyper({});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "make-dbs")) << r.err;
}

// The name and number are literals to be edited with each release bump, while the second line is
// taken from the embedded tables and follows them. Comparing the whole output also rules out extra
// lines.
TEST(Cli, VersionPrintsNameAndReleaseOnTwoLines) {
    for (const char* flag : {"--version", "-V"}) {
        const auto r = run_loxtyper({flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "loxtyper 0.3.0\n" + std::string(loxtyper::carried::release()) + "\n");
    }
    // Given after a command, the flag is checked for its first line alone.
    const auto sub = run_loxtyper({"make-dbs", "--version"});
    EXPECT_EQ(sub.status, 0);
    EXPECT_TRUE(contains(sub.out, "loxtyper 0.3.0\n"));
}

TEST(Cli, UsageErrorsExitWithStatusTwo) {
    // None of the named input files is made by the test, so status 2 has to come from the
    // arguments themselves. 4294967296 is 2^32, one past the largest unsigned 32-bit value; the
    // settings test passes 4294967295 to the same option and sees it accepted.
    const std::vector<std::vector<std::string>> cases = {
        {"frobnicate"},
        {"call-consensus", "-o", "out"},
        {"call-consensus", "-f", "in.fa"},
        {"call-reads", "-a", "x.bam", "-o", "out", "--haplotypes", "3"},
        {"call-reads", "-a", "x.bam", "-o", "out", "--model", "kmeans"},
        {"call-reads", "-a", "x.bam", "-o", "out", "--preset", "exome"},
        {"call-reads", "-a", "x.bam", "-o", "out", "--min_allele_freq", "abc"},
        {"align-imgt", "--threads", "-1"},
        {"align-imgt", "--threads", "2x"},
        {"extract-asm", "-a", "a.bam", "-p", "h1.fa", "-o", "out", "--min_mapq", "4294967296"},
        {"make-dbs", "-i", "hla.dat", "-o", "out", "--bogus"},
        // A list option given no item must not take the next option as its value.
        {"align-imgt", "-q", ",", "-t", "HLA00001"},
        {"align-imgt", "-q", "-t", "HLA00001"},
        {"align-imgt", "-q", "HLA00001", "-t", ",,"},
        {"extract-asm", "-a", "a.bam", "-p", "h1.fa", "-o", "out", "-l", ",", "-v"},
    };
    for (const auto& args : cases) {
        const auto r = run_loxtyper(args);
        EXPECT_EQ(r.status, 2) << args.back() << "\n" << r.err;
        // Usage errors go to stderr, so a caller that pipes stdout gets no stray text.
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    const auto r = run_loxtyper({"call-reads", "-a", "x.bam", "-o", "out", "--haplotypes", "3"});
    EXPECT_TRUE(contains(r.err, "1") && contains(r.err, "2")) << "accepted values are listed: " << r.err;
}

TEST(Cli, SettingsAreRenderedAtDebugLevelOnly) {
    // -v is Info: no settings line; -vv is Debug: the line with the parsed values.
    const auto info = run_loxtyper({"align-imgt", "-q", "x,y", "-q", "z", "-v"});
    EXPECT_FALSE(contains(info.err, "Parsed in settings")) << info.err;
    // Comma lists and repeated options add up in the order given: "x,y" then "z" becomes x, y, z.
    // The run ends with status 1 because --exact is refused, yet the settings line must already
    // have been logged by then.
    const auto debug = run_loxtyper({"align-imgt", "-q", "x,y", "-q", "z", "-vv", "--exact"});
    EXPECT_EQ(debug.status, 1) << "-e is refused";
    EXPECT_TRUE(contains(debug.err,
                         "DEBUG loxtyper::cli::aligndb_cli] Parsed in settings: AlignImgtSettings { "
                         "fasta: None, query_ids: [\"x\", \"y\", \"z\"]"))
        << debug.err;
    EXPECT_TRUE(contains(debug.err, " at debug level Debug")) << debug.err;

    // Four v's give Trace and override --log-level Error, so the count decides whenever both are
    // present.
    const auto reads = run_loxtyper({"call-reads", "-a", "r.bam", "-o", "out", "--model", "rankchoice", "--preset",
                                     "te", "-t", "1", "-vvvv", "--log-level", "Error"});
    EXPECT_TRUE(contains(reads.err, "haplotypes: One, model: RankChoice, preset: Some(Te)")) << reads.err;
    EXPECT_TRUE(contains(reads.err, "at debug level Trace")) << reads.err;

    // The value -5 is joined with "=" so that its leading dash cannot be read as a new option. The
    // trailing comma in the expected text pins the whole number: "min_length: -50," would not
    // match.
    const auto asm_ = run_loxtyper({"extract-asm", "-a", "a.bam", "-p", "h1.fa", "-o", "out", "--min_length=-5",
                                    "--min_mapq", "4294967295", "--log-level", "Debug"});
    EXPECT_TRUE(contains(asm_.err, "min_length: -5,")) << asm_.err;
    EXPECT_TRUE(contains(asm_.err, "min_mapq: 4294967295,")) << asm_.err;
}

TEST(Cli, UnknownLogLevelIsAUsageError) {
    const auto r = run_loxtyper({"call-consensus", "-f", "in.fa", "-o", "out", "--log-level", "loud"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err,
                         "ERROR loxtyper::cli::callcons_cli] Log level loud unexpected. Valid parameters: "
                         "Error, Warn, Info, Debug, Trace."))
        << r.err;
    // A count wins over a bad name.
    const auto counted = run_loxtyper({"call-consensus", "-f", "in.fa", "-o", "out", "-v", "--log-level", "loud"});
    // Neither the status nor the outcome for in.fa is checked here; what matters is that the bad
    // name draws no complaint once -v has set the level.
    EXPECT_FALSE(contains(counted.err, "unexpected")) << counted.err;
    // Level names in any case.
    for (const char* name : {"debug", "DEBUG", "dEbUg"}) {
        const auto any_case = run_loxtyper({"call-consensus", "-f", "in.fa", "-o", "out", "--log-level", name});
        EXPECT_FALSE(contains(any_case.err, "unexpected")) << any_case.err;
        // Whatever the spelling, the level is reported under its one canonical name.
        EXPECT_TRUE(contains(any_case.err, "at debug level Debug")) << any_case.err;
    }
}

TEST(Cli, HiddenOptionsWorkButStayOutOfHelp) {
    const auto help = run_loxtyper({"call-reads", "--help"});
    EXPECT_EQ(help.status, 0);
    // The settings test passes --model and finds it in the parsed values, so its absence here
    // means hidden, not removed.
    EXPECT_FALSE(contains(help.out, "--model"));
    EXPECT_TRUE(contains(help.out, "Input Options"));
    EXPECT_TRUE(contains(help.out, "Presets"));
    EXPECT_FALSE(contains(run_loxtyper({"extract-asm", "--help"}).out, "--min_mapq"));
    EXPECT_FALSE(contains(run_loxtyper({"call-consensus", "--help"}).out, "--debug"));
    const auto contigs = run_loxtyper({"call-contigs", "--help"});
    const auto extract = run_loxtyper({"extract-asm", "--help"});
    // Both commands show the same sentence, so rewording one of them means rewording the other.
    const auto description = "Extract HLA loci from assembled MHC contigs & call star alleles on extracted sequences";
    EXPECT_TRUE(contains(contigs.out, description));
    EXPECT_TRUE(contains(extract.out, description));
}

TEST(Cli, ThreadCountIsCappedAtFourPerProcessor) {
    // The bound comes from the program's own function, evaluated on the machine that also runs the
    // program, so the test holds for any processor count. With 8 processors, 32 threads pass
    // quietly and 33 draw the warning.
    const std::string bound = std::to_string(loxtyper::cli::thread_bound());
    const std::string past = std::to_string(loxtyper::cli::thread_bound() + 1);
    struct Case {
        std::string threads;
        bool warned;
    };
    // 2147483648 is 2^31, too large for a signed 32-bit integer, and 18446744073709551615 is 2^64
    // - 1. Both must be parsed in full and then capped, not rejected or wrapped to a small or
    // negative count.
    const std::vector<Case> cases = {
        {"0", false}, {bound, false}, {past, true}, {"2147483648", true}, {"18446744073709551615", true}};
    for (const auto& c : cases) {
        const auto r = run_loxtyper({"align-imgt", "-q", "HLA00001", "-t", "HLA00001", "-j", c.threads, "-vvv"});
        // Asking for too many threads is a warning, not an error: the run still succeeds, and
        // stderr holds nothing but log lines.
        EXPECT_EQ(r.status, 0) << c.threads << "\n" << r.err;
        EXPECT_EQ(loxtyper::test::non_log_lines(r.err), std::vector<std::string>{});
        // Comparing with the flag fails on a missing warning as well as on a needless one. The
        // message repeats the count as typed, which would expose a value that was narrowed on the
        // way.
        EXPECT_EQ(contains(r.err, "WARN  loxtyper::cli::aligndb_cli] Asked for " + c.threads + " threads; using " +
                                      bound + ", four per processor"),
                  c.warned)
            << r.err;
    }
}
