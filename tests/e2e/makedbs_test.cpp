// make-dbs run through the built program: a real release end to end, and every
// way the run can fail without damaging the tables already in place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/makedbs_cli.hpp"
#include "loxtyper/parquet/parquet.hpp"
#include "support/parquet_file.hpp"
#include "support/run.hpp"

namespace fs = std::filesystem;
using loxtyper::test::read_text;
using loxtyper::test::run_loxtyper;
using loxtyper::test::write_text;
using testing::HasSubstr;
using testing::Not;

namespace {

// The list also fixes the entry counts of 3 further down. groups.parquet is not in it, because a
// run on kBasic leaves these three files, while the release run adds that fourth one.
const char* const kTables[] = {"gdna.parquet", "cdna.sequences.parquet", "cdna.positions.parquet"};
// This input gives 2 gdna rows, 4 sequences and 7 positions, and one record that fails to parse.
// Tests on it do not need the shared release files.
const fs::path kBasic = fs::path(LOXTYPER_SOURCE_DIR) / "tests/data/imgt/basic.dat";

// The texts are not Parquet, so a table that decode() can read afterwards must have come from the
// run.
void write_old_tables(const fs::path& dir) {
    for (const char* t : kTables) write_text(dir / t, std::string("old ") + t);
}

// The directory holds exactly the old tables, untouched, and nothing else.
void expect_old_tables(const fs::path& dir) {
    // Each text carries its own file name, so tables that changed places fail here as well as
    // changed ones.
    for (const char* t : kTables) EXPECT_EQ(read_text(dir / t), std::string("old ") + t) << t;
    // With the three names checked above, a count of 3 leaves no room for a temporary or a fourth
    // table.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3) << "no stray files";
}

// A read error is recorded with ADD_FAILURE, which unlike ASSERT_* is allowed in a function that
// returns a value. The caller then gets an empty table, so its row checks still run and no failed
// result is dereferenced.
loxtyper::table::Table decode(const fs::path& path) {
    auto t = loxtyper::test::read_parquet_file(path);
    if (!t) ADD_FAILURE() << path << ": " << t.error().message;
    return t ? std::move(*t) : loxtyper::table::Table{};
}

}  // namespace

TEST(MakeDbs, SettingsRenderForTheDebugLine) {
    loxtyper::cli::MakeDbSettings s{
        "/data/hla.dat", "out dir", {.verbosity = 2, .log_level = "Info"}, std::nullopt, std::nullopt};
    // The whole line is compared, so a new, renamed or reordered setting must be entered here too.
    // Strings are quoted, the verbosity is bare, and an unset optional prints as None.
    EXPECT_EQ(
        s.debug_string(),
        R"(MakeDbSettings { imgt_dat_path: "/data/hla.dat", output_dir: "out dir", verbosity: 2, log_level: "Info", release: None, groups_dir: None })");
    // Once set, both optionals change from None to a quoted value inside Some(...).
    s.release = "IPD-IMGT/HLA 3.55.0";
    s.groups_dir = "/data/wmda";
    EXPECT_THAT(
        s.debug_string(),
        HasSubstr(R"(log_level: "Info", release: Some("IPD-IMGT/HLA 3.55.0"), groups_dir: Some("/data/wmda") })"));
}

TEST(MakeDbs, Release3220EndToEnd) {
    const fs::path dat = fs::path(LOXTYPER_SHARED_DIR) / "imgt/3.22.0/hla.dat.gz";
    if (!fs::exists(dat)) GTEST_SKIP() << dat << " is not available";
    const fs::path out = loxtyper::test::fresh_dir("MakeDbs.Release3220");
    const auto r = run_loxtyper({"make-dbs", "-i", dat.string(), "-o", out.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // The expected log texts are anchored at their ends: "] 0(" cannot match a count such as 10(,
    // and the line end after 14000 rules out a longer number.
    EXPECT_THAT(r.err, HasSubstr("INFO  loxtyper::utils::parse_imgt] Processed 14010 IMGT records\n"));
    EXPECT_THAT(r.err, HasSubstr("] 14010(100.00%) Completed\n"));
    EXPECT_THAT(r.err, HasSubstr("] 0(0.00%) Skipped\n"));
    EXPECT_THAT(r.err, HasSubstr("] Processed recs: 14000\n"));
    EXPECT_THAT(r.err, Not(HasSubstr("WARN")));
    EXPECT_THAT(r.err, Not(HasSubstr("Parsed in settings"))) << "the settings line is at debug level";

    const auto gdna = decode(out / "gdna.parquet");
    EXPECT_EQ(gdna.num_rows(), 14010u);
    const auto positions = decode(out / "cdna.positions.parquet");
    EXPECT_EQ(positions.num_rows(), 45957u);
    std::map<std::string, std::size_t> kinds;
    // find() yields a pointer that is tested first. Without the column the map stays empty and the
    // comparison below fails, instead of the test crashing.
    if (const auto* f = positions.find("Feature")) {
        for (const auto& k : f->as<std::string>()) ++kinds[k];
    }
    // The three kinds account for every row of the positions table: 38038 + 6245 + 1674 = 45957.
    EXPECT_EQ(kinds, (std::map<std::string, std::size_t>{{"Exon", 38038}, {"Intron", 6245}, {"UTR", 1674}}));
    EXPECT_EQ(decode(out / "cdna.sequences.parquet").num_rows(), 13573u);
    // Loci without the HLA- prefix keep their bare gene names.
    std::map<std::string, std::size_t> loci;
    if (const auto* l = gdna.find("Locus")) {
        for (const auto& k : l->as<std::string>()) ++loci[k];
    }
    // operator[] inserts a zero for a locus that was never counted, so an absent locus fails the
    // check as 0 > 0.
    EXPECT_GT(loci["MICA"], 0u);
    EXPECT_GT(loci["HLA-A"], 0u);
    // The release folder's group files beside hla.dat: every name of both files once.
    EXPECT_THAT(r.err, HasSubstr("] G and P groups of 13641 alleles from "));
    EXPECT_EQ(decode(out / "groups.parquet").num_rows(), 13641u);
    // Four entries are the three tables of kTables and groups.parquet.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 4) << "no temporary files left";
}

TEST(MakeDbs, GroupsOfAnotherReleaseOrAMissingFolderAreRefused) {
    const fs::path shared = fs::path(LOXTYPER_SHARED_DIR) / "imgt";
    const fs::path dat = shared / "3.22.0/hla.dat.gz";
    if (!fs::exists(dat) || !fs::exists(shared / "3.31.0/wmda")) GTEST_SKIP() << "release files not available";
    const fs::path out = loxtyper::test::fresh_dir("MakeDbs.Groups");
    // The dat file is of 3.22.0 and the folder given with --groups of 3.31.0. The message must
    // name both, so that a user sees which input to change.
    const auto other = run_loxtyper(
        {"make-dbs", "-i", dat.string(), "-o", out.string(), "--groups", (shared / "3.31.0/wmda").string()});
    EXPECT_EQ(other.status, 1);
    EXPECT_THAT(other.err, HasSubstr("are of IPD-IMGT/HLA 3.31.0, the hla.dat of IPD-IMGT/HLA 3.22.0"));
    const auto missing =
        run_loxtyper({"make-dbs", "-i", kBasic.string(), "-o", out.string(), "--groups", (out / "nowhere").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.err, HasSubstr("Invalid groups path: " + (out / "nowhere").string()));
    // Both refused runs share this directory, so one count at the end covers them both.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 0) << "nothing written";
}

TEST(MakeDbs, ReplacesOlderTablesAndLogsAtTheChosenLevel) {
    const fs::path out = loxtyper::test::fresh_dir("MakeDbs.Replace");
    write_old_tables(out);
    // -vv is given together with --log-level Warn, and the debug lines expected below show that
    // the verbosity flags win over the named level.
    const auto r = run_loxtyper({"make-dbs", "-i", kBasic.string(), "-o", out.string(), "--log-level", "Warn", "-vv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err,
                HasSubstr("DEBUG loxtyper::cli::makedbs_cli] Parsed in settings: MakeDbSettings { imgt_dat_path: "));
    EXPECT_THAT(r.err, HasSubstr("at debug level Debug\n"));
    EXPECT_EQ(decode(out / "gdna.parquet").num_rows(), 2u);
    EXPECT_EQ(decode(out / "cdna.positions.parquet").num_rows(), 7u);
    EXPECT_EQ(decode(out / "cdna.sequences.parquet").num_rows(), 4u);
    // The old texts stood under these same three names, so the count stays at 3 when the run
    // replaces them and removes its temporaries.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 3);
    // One closing line says where the tables went and how big they are.
    EXPECT_THAT(r.err,
                HasSubstr("INFO  loxtyper::cli::makedbs_cli] Wrote gdna.parquet (2 rows), cdna.sequences.parquet "
                          "(4 rows) and cdna.positions.parquet (7 rows) to " +
                          out.string() + "\n"));

    // The same command without -vv lets Warn take effect: INFO lines vanish, while the message on
    // record 2 stays. Status 0 shows that a record that cannot be parsed does not fail the run.
    const auto quiet = run_loxtyper({"make-dbs", "-i", kBasic.string(), "-o", out.string(), "--log-level", "Warn"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_THAT(quiet.err, Not(HasSubstr("INFO")));
    EXPECT_THAT(quiet.err, HasSubstr("Rec number 2 failed to parse"));
}

TEST(MakeDbs, FailuresEndTheRunAndLeaveTheOldTablesInPlace) {
    const fs::path dir = loxtyper::test::fresh_dir("MakeDbs.Failures");
    // The output directory sits one level below the bad inputs, so that expect_old_tables() counts
    // only what a run puts there.
    const fs::path out = dir / "out";
    fs::create_directories(out);
    // A directory passes the check that the input path exists, so this case fails later, in
    // parsing, with another message than a missing file.
    fs::create_directories(dir / "a_directory");
    // A gzip file cut in half.
    const fs::path whole = fs::path(LOXTYPER_SHARED_DIR) / "imgt/3.22.0/hla.dat.gz";
    std::string gz = fs::exists(whole) ? read_text(whole) : std::string();
    write_text(dir / "truncated.dat.gz", gz.substr(0, gz.size() / 2));
    // This file can be read to its end but holds no record. The run must stop there, before it
    // replaces good tables with empty ones.
    write_text(dir / "notes.txt", "These are notes,\nnot an hla.dat file.\n");

    struct Case {
        std::vector<std::string> args;
        std::string error;  // the error-level line
        std::string trace;  // a text of the trace line that follows it (with -vvv)
    };
    const std::string o = out.string();
    const std::vector<Case> cases = {
        {{"-i", (dir / "missing.dat").string(), "-o", o}, "Invalid imgt path: " + (dir / "missing.dat").string(), ""},
        {{"-i", kBasic.string(), "-o", (dir / "missing_out").string()},
         "Invalid output path: " + (dir / "missing_out").string(),
         ""},
        {{"-i", kBasic.string(), "-o", (dir / "notes.txt").string()},
         "Invalid output path: " + (dir / "notes.txt").string(),
         ""},
        {{"-i", (dir / "a_directory").string(), "-o", o}, "Could not parse dat file: ", ""},
        {{"-i", (dir / "truncated.dat.gz").string(), "-o", o},
         "Could not parse dat file: Could not read " + (dir / "truncated.dat.gz").string(),
         ""},
        {{"-i", (dir / "notes.txt").string(), "-o", o}, "No IMGT records found in " + (dir / "notes.txt").string(), ""},
    };
    for (const auto& c : cases) {
        // The tables are written afresh for each case, so damage done by one case is not reported
        // again by the next.
        write_old_tables(out);
        std::vector<std::string> args{"make-dbs"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("-vvv");
        const auto r = run_loxtyper(args);
        EXPECT_EQ(r.status, 1) << c.error << "\n" << r.err;
        EXPECT_THAT(r.err, HasSubstr("ERROR loxtyper::cli::makedbs_cli] " + c.error));
        if (!c.trace.empty()) {
            EXPECT_THAT(r.err, testing::ContainsRegex("TRACE loxtyper::cli::makedbs_cli\\] [^\n]*" + c.trace)) << r.err;
        }
        expect_old_tables(out);
    }
    // A missing output directory is refused, not created.
    EXPECT_FALSE(fs::exists(dir / "missing_out"));
}

TEST(MakeDbs, ReadOnlyOutputDirectoryIsAnInternalFault) {
    // Read and execute stay set for everyone, because the tables must still be listed and read
    // while nothing can be created beside them.
    const auto read_only = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    const fs::path own = loxtyper::test::fresh_dir("MakeDbs.ReadOnly");
    write_old_tables(own);
    fs::permissions(own, read_only);
    // The mode bits do not bind root, so access() is asked whether the directory is really closed
    // to this user. If it is, the program can be run directly.
    if (::access(own.c_str(), W_OK) != 0) {
        const auto r = run_loxtyper({"make-dbs", "-i", kBasic.string(), "-o", own.string()});
        // Write permission comes back before the checks, so the directory can be cleared later
        // whatever they find.
        fs::permissions(own, fs::perms::owner_all);
        EXPECT_NE(r.status, 0) << r.err;
        EXPECT_THAT(r.err, HasSubstr("ERROR: Could not create parquet file"));
        expect_old_tables(own);
        return;
    }
    fs::permissions(own, fs::perms::owner_all);
    // Root writes anywhere: the program runs as an unprivileged user, on
    // copies of itself and its input in a directory that user can reach (the
    // build tree may sit under a home directory only root can enter).
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "the directory stays writable and there is no way to drop privileges";
    }
    // mkdtemp() overwrites the XXXXXX in place, hence a writable string whose value afterwards is
    // the real path.
    std::string templ = (fs::temp_directory_path() / "loxtyper-readonly-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr) << templ;
    const fs::path dir = templ;
    const fs::path bin = dir / "loxtyper", dat = dir / "basic.dat", out = dir / "out";
    fs::copy_file(LOXTYPER_BIN, bin);
    fs::copy_file(kBasic, dat);
    fs::create_directory(out);
    // The tables, like the copies above, go in before the modes are narrowed.
    write_old_tables(out);
    fs::permissions(dat, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(out, read_only);
    // mkdtemp() creates a directory that only its owner may enter. This mode opens it to the
    // unprivileged user, still without write permission.
    fs::permissions(dir, read_only);
    const std::vector<std::string> as_nobody{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    // A --help run as that user comes first. It tells a program that cannot be started there,
    // which skips the test, from a make-dbs run that fails as expected.
    auto probe = as_nobody;
    probe.insert(probe.end(), {bin.string(), "--help"});
    const bool reachable = loxtyper::test::run(probe).status == 0;
    if (reachable) {
        auto argv = as_nobody;
        argv.insert(argv.end(), {bin.string(), "make-dbs", "-i", dat.string(), "-o", out.string()});
        const auto r = loxtyper::test::run(argv);
        EXPECT_NE(r.status, 0) << r.err;
        EXPECT_THAT(r.err, HasSubstr("ERROR: Could not create parquet file"));
        expect_old_tables(out);
    }
    // Write permission is restored and the copies are removed before the skip below, because
    // GTEST_SKIP returns from the test at once.
    fs::permissions(dir, fs::perms::owner_all);
    fs::permissions(out, fs::perms::owner_all);
    fs::remove_all(dir);
    if (!reachable) GTEST_SKIP() << "user 65534 cannot run a program in " << dir.parent_path();
}
