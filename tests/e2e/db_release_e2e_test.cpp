// Reference tables of any IPD-IMGT/HLA release at run time, through the
// commands: the release each table records, hla.dat.zip as make-dbs input,
// and --db on the typing commands. Tables and queries of real releases are
// made at test time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "loxtyper/carried/embedded.hpp"
#include "loxtyper/carried/tables.hpp"
#include "loxtyper/io/gzip.hpp"
#include "loxtyper/parquet/parquet.hpp"
#include "loxtyper/reference/database.hpp"
#include "loxtyper/reference/db_dir.hpp"
#include "support/run.hpp"

namespace fs = std::filesystem;
using loxtyper::test::fresh_dir;
using loxtyper::test::read_text;
using loxtyper::test::run_loxtyper;
using loxtyper::test::write_text;
using testing::HasSubstr;
using testing::Not;

namespace {

// This made-up release is part of the source tree, whereas the real 3.22.0 file below lies in the
// shared directory and may be absent; tests that need it go through the Release3220 fixture.
const fs::path kBasic = fs::path(LOXTYPER_SOURCE_DIR) / "tests/data/imgt/basic.dat";
const fs::path kRelease3220 = fs::path(LOXTYPER_SHARED_DIR) / "imgt/3.22.0/hla.dat.gz";
const char* const kTables[] = {"gdna.parquet", "cdna.sequences.parquet", "cdna.positions.parquet"};
const char* const kReports[] = {"loxtyper_report.tsv", "loxtyper_summary.tsv", "loxtyper_report.json"};

// A zip archive of the given members (name, content), deflated.
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& members) {
    // The gtest assertions used here need a void function, and a failing one leaves this helper
    // without stopping the calling test.
    int code = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(za, nullptr) << "zip_open error " << code;
    for (const auto& [name, content] : members) {
        // The last argument, 0, leaves the buffer with the caller. libzip reads it when the
        // archive is closed, so the member contents must stay alive and unchanged until zip_close
        // returns.
        zip_source_t* src = zip_source_buffer(za, content.data(), content.size(), 0);
        ASSERT_NE(src, nullptr) << zip_strerror(za);
        // A successful zip_file_add hands the source over to the archive. After a failure it still
        // belongs to this function, so it is freed here before the archive is dropped unwritten.
        if (zip_file_add(za, name.c_str(), src, ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(src);
            zip_discard(za);
            FAIL() << zip_strerror(za);
        }
    }
    // Compression and writing happen in this call, so errors in either show up here and not in the
    // loop.
    ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
}

// A zip archive of one member under traditional PKWARE encryption; false
// when this libzip cannot write one.
bool write_encrypted_zip(const fs::path& path, const std::string& name, const std::string& content) {
    // Failure is returned, not asserted, because a libzip without this encryption is no fault of
    // the program under test; the caller then leaves out the password case.
    int code = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (za == nullptr) return false;
    zip_source_t* src = zip_source_buffer(za, content.data(), content.size(), 0);
    // A null source becomes index -1, so one test below covers a failed source, a failed add and a
    // refused encryption.
    const zip_int64_t index = src ? zip_file_add(za, name.c_str(), src, ZIP_FL_OVERWRITE) : -1;
    if (index < 0 || zip_file_set_encryption(za, static_cast<zip_uint64_t>(index), ZIP_EM_TRAD_PKWARE, "secret") != 0) {
        // Once the add has succeeded the archive owns the source, and freeing it here as well
        // would be a double free. That is why the index is checked again.
        if (src && index < 0) zip_source_free(src);
        zip_discard(za);
        return false;
    }
    return zip_close(za) == 0;
}

std::string gunzip_file(const fs::path& path) {
    const std::string gz = read_text(path);
    auto text = loxtyper::io::gunzip(
        std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(gz.data()), gz.size()));
    // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
    // and an empty text goes back to the caller.
    if (!text) ADD_FAILURE() << text.error().message;
    return text ? std::move(*text) : std::string();
}

// The imgt_release entry of a table file; "(none)" without one.
std::string table_release(const fs::path& path) {
    // Failures are folded into the returned text, so a comparison with the expected release prints
    // the cause. "(none)" keeps a table without the entry apart from one whose entry is empty.
    auto bytes = loxtyper::parquet::read_bytes(path);
    if (!bytes) return "(unreadable) " + bytes.error().message;
    auto entries = loxtyper::parquet::read_key_values(*bytes);
    if (!entries) return "(unreadable) " + entries.error().message;
    const std::string* value = loxtyper::parquet::find_key_value(*entries, loxtyper::reference::kReleaseKey);
    return value ? *value : "(none)";
}

// Counts direct entries without descending into subdirectories; an empty directory gives 0.
std::size_t entries_in(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// make-dbs of the tiny made-up release into a fresh directory.
fs::path basic_tables(const std::string& name, std::vector<std::string> extra = {}) {
    // Extra arguments go last, after the input and output. A failed run is recorded but the
    // directory is still returned, so the caller's own checks then fail too.
    const fs::path dir = fresh_dir(name);
    std::vector<std::string> args{"make-dbs", "-i", kBasic.string(), "-o", dir.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto r = run_loxtyper(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return dir;
}

}  // namespace

// The release comes from the file or --release; tables without one load as
// unknown, and tables of two releases side by side are refused.
TEST(DbRelease, OverrideUnknownAndMixedReleases) {
    const fs::path given = basic_tables("DbRelease.Given", {"--release", "Lab build 7"});
    for (const char* t : kTables) EXPECT_EQ(table_release(given / t), "Lab build 7") << t;

    // The same input without --release has no release to record. That is reported on stderr, but
    // the run still succeeds and writes its tables.
    const fs::path none = fresh_dir("DbRelease.None");
    const auto r = run_loxtyper({"make-dbs", "-i", kBasic.string(), "-o", none.string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.err, HasSubstr("names no IPD-IMGT/HLA release"));
    for (const char* t : kTables) EXPECT_EQ(table_release(none / t), "(none)") << t;
    auto unknown = loxtyper::reference::load_db_dir(none);
    ASSERT_TRUE(unknown) << unknown.error().message;
    EXPECT_EQ((*unknown)->release, loxtyper::reference::kUnknownRelease);
    EXPECT_EQ((*unknown)->genomic.records().size(), 2u);

    // The directory now has two tables without a release beside one that says "Lab build 7". A
    // missing release therefore counts as different from a named one, and the mix is refused
    // instead of taking the single name for the whole set.
    fs::copy_file(given / "cdna.positions.parquet", none / "cdna.positions.parquet",
                  fs::copy_options::overwrite_existing);
    auto mixed = loxtyper::reference::load_db_dir(none);
    ASSERT_FALSE(mixed);
    EXPECT_THAT(mixed.error().message, HasSubstr("different releases"));
    EXPECT_THAT(mixed.error().message, HasSubstr("Lab build 7"));

    // Leaving the option out is accepted above, but giving it an empty text is not, so a blank
    // value cannot pass for an unknown release.
    const auto empty = run_loxtyper({"make-dbs", "-i", kBasic.string(), "-o", none.string(), "--release", ""});
    EXPECT_EQ(empty.status, 2) << "an empty release text is a usage error";
}

TEST(DbRelease, BadZipsAndBadTableDirectoriesStopBeforeWritingAnything) {
    const fs::path dir = fresh_dir("DbRelease.BadInputs");
    const std::string dat = read_text(kBasic);
    // The archive and its content are sound and the member name alone is wrong, so the refusal has
    // to come from the search for hla.dat.
    write_zip(dir / "other_member.zip", {{"hla.xml", dat}});
    write_zip(dir / "good.zip", {{"hla.dat", dat}});
    const std::string good = read_text(dir / "good.zip");
    // A zip keeps its central directory at the end, so cutting the file in half removes the list
    // of members.
    write_text(dir / "truncated.zip", good.substr(0, good.size() / 2));
    // Damaged compressed data under an intact directory: the checksum fails.
    std::string damaged = good;
    // XOR with a nonzero value changes the byte whatever it was: 0x00 becomes 0x5A and 0x5A
    // becomes 0x00. The length stays the same, so the offsets in the directory still hold.
    damaged[damaged.size() / 4] = static_cast<char>(damaged[damaged.size() / 4] ^ 0x5A);
    write_text(dir / "damaged.zip", damaged);
    // The first four bytes are the signature of a zip member header, with no archive behind them.
    write_text(dir / "notzip.zip", "PK\x03\x04 but nothing more");
    // The members sit in different folders and still both count as hla.dat, so the choice between
    // them would be arbitrary and the archive is refused.
    write_zip(dir / "two_members.zip", {{"a/hla.dat", dat}, {"b/hla.dat", dat}});
    const bool encrypted = write_encrypted_zip(dir / "encrypted.zip", "hla.dat", dat);

    const fs::path tables = basic_tables("DbRelease.BadInputs.tables");
    // Builds a directory of good tables and applies one change to it. The tables are copied, so
    // the originals stay intact for the other variants and for the byte comparison at the end.
    const auto variant = [&](const std::string& name, const std::function<void(const fs::path&)>& change) {
        const fs::path d = dir / name;
        fs::create_directories(d);
        for (const char* t : kTables) fs::copy_file(tables / t, d / t);
        change(d);
        return d;
    };
    const fs::path missing_one = variant("missing_one", [](const fs::path& d) { fs::remove(d / "gdna.parquet"); });
    // A genuine table under the wrong file name: it can be read and comes from the same make-dbs
    // run, so the check of its columns is what has to catch it.
    const fs::path wrong_columns = variant("wrong_columns", [](const fs::path& d) {
        fs::copy_file(d / "gdna.parquet", d / "cdna.positions.parquet", fs::copy_options::overwrite_existing);
    });
    // The text begins and ends with PAR1, the marker Parquet files carry at both ends, so looking
    // at the markers alone would not reveal the damage.
    const fs::path corrupt = variant(
        "corrupt", [](const fs::path& d) { write_text(d / "cdna.sequences.parquet", "PAR1 not really a table PAR1"); });
    write_text(dir / "query.fasta", ">q\nACGTACGTACGTACGT\n");

    // The failing cases that take an output directory share this one, and it must still be empty
    // after each of them. The run that succeeds comes last because it fills the directory.
    const fs::path out = dir / "out";
    fs::create_directories(out);
    struct Case {
        std::vector<std::string> args;
        std::string message;  // text of the error line
    };
    const std::string o = out.string();
    const std::string q = (dir / "query.fasta").string();
    std::vector<Case> cases = {
        {{"make-dbs", "-i", (dir / "other_member.zip").string(), "-o", o}, "has no hla.dat member"},
        {{"make-dbs", "-i", (dir / "two_members.zip").string(), "-o", o}, "holds more than one hla.dat member"},
        {{"make-dbs", "-i", (dir / "truncated.zip").string(), "-o", o}, (dir / "truncated.zip").string()},
        {{"make-dbs", "-i", (dir / "damaged.zip").string(), "-o", o}, (dir / "damaged.zip").string()},
        {{"make-dbs", "-i", (dir / "notzip.zip").string(), "-o", o}, (dir / "notzip.zip").string()},
        {{"call-consensus", "-f", q, "-o", o, "--db", (dir / "absent").string()},
         "Reference directory " + (dir / "absent").string() + " does not exist"},
        {{"call-consensus", "-f", q, "-o", o, "--db", missing_one.string()},
         (missing_one / "gdna.parquet").string() + " is missing"},
        {{"call-consensus", "-f", q, "-o", o, "--db", wrong_columns.string()},
         (wrong_columns / "cdna.positions.parquet").string() + " has the columns ID Utf8, Locus Utf8"},
        {{"call-consensus", "-f", q, "-o", o, "--db", corrupt.string()},
         (corrupt / "cdna.sequences.parquet").string() + " is not a readable table"},
        {{"align-imgt", "-q", "HLA90001", "-t", "HLA90001", "--db", missing_one.string()},
         (missing_one / "gdna.parquet").string() + " is missing"},
    };
    // Added when this libzip could write the encrypted archive; otherwise the remaining cases run
    // without it.
    if (encrypted) cases.push_back({{"make-dbs", "-i", (dir / "encrypted.zip").string(), "-o", o}, "password"});
    for (const auto& c : cases) {
        // The cause is on the error line itself, at the default level.
        const auto r = run_loxtyper(c.args);
        // Status 1 marks a failure while running, as against 2 for a usage error: these command
        // lines are well formed and their inputs are at fault.
        EXPECT_EQ(r.status, 1) << c.message << "\n" << r.err;
        std::string error_lines;
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);) {
            // Keeping just the ERROR lines means that a cause logged at another level does not
            // satisfy the check below.
            if (line.find(" ERROR ") != std::string::npos) error_lines += line + "\n";
        }
        EXPECT_THAT(error_lines, HasSubstr(c.message)) << r.err;
        EXPECT_EQ(r.out, "") << c.message;
        EXPECT_EQ(entries_in(out), 0u) << c.message << ": nothing is written";
    }

    // The good archive reads like the file itself.
    const auto zipped = run_loxtyper({"make-dbs", "-i", (dir / "good.zip").string(), "-o", o});
    EXPECT_EQ(zipped.status, 0) << zipped.err;
    // Byte equality, although the input paths differ, also means that the tables hold no trace of
    // the file they were made from.
    for (const char* t : kTables) EXPECT_EQ(read_text(out / t), read_text(tables / t)) << t;
}

// The real release 3.22.0: its tables record it, read from gzip and from zip
// alike, and call-consensus --db types with them.
class Release3220 : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the tests of this fixture can rely
        // on the file being there.
        if (!fs::exists(kRelease3220)) GTEST_SKIP() << kRelease3220 << " is not available";
    }
};

TEST_F(Release3220, ZipAndGzipGiveTheSameTablesNamingTheRelease) {
    const fs::path dir = fresh_dir("Release3220.Zip");
    // The zip is made from the unpacked gzip text, so both runs see the same content and a
    // difference in the tables can come only from how it was read.
    write_zip(dir / "hla.dat.zip", {{"hla.dat", gunzip_file(kRelease3220)}});
    fs::create_directories(dir / "from_gz");
    fs::create_directories(dir / "from_zip");
    const auto gz = run_loxtyper({"make-dbs", "-i", kRelease3220.string(), "-o", (dir / "from_gz").string()});
    ASSERT_EQ(gz.status, 0) << gz.err;
    EXPECT_THAT(gz.err, HasSubstr("] Release IPD-IMGT/HLA 3.22.0 (read from " + kRelease3220.string() + ")\n"));
    const auto zip_run =
        run_loxtyper({"make-dbs", "-i", (dir / "hla.dat.zip").string(), "-o", (dir / "from_zip").string()});
    ASSERT_EQ(zip_run.status, 0) << zip_run.err;
    EXPECT_THAT(zip_run.err, HasSubstr("Processed 14010 IMGT records"));
    for (const char* t : kTables) {
        EXPECT_EQ(table_release(dir / "from_gz" / t), "IPD-IMGT/HLA 3.22.0") << t;
        const std::string a = read_text(dir / "from_gz" / t), b = read_text(dir / "from_zip" / t);
        // The check for emptiness stops two empty texts from passing as equal. A plain true/false
        // check also keeps whole binary tables out of the failure message. As the release was read
        // from the gzip tables above, equality extends it to the zip ones.
        EXPECT_TRUE(!a.empty() && a == b) << t << " differs between the gzip and the zip input";
    }
}

namespace {

struct Pick {
    std::string name, sequence;
};

// Searches the genomic records of one locus for a sequence that contains seq, an identical one
// included. The record with the given id is left out, since it would match itself; an empty id
// serves when the allele has no record in this database.
bool inside_another(const loxtyper::reference::ReferenceDB& db, const std::string& locus, const std::string& id,
                    std::string_view seq) {
    return std::any_of(db.genomic.records().begin(), db.genomic.records().end(), [&](const auto& r) {
        return r.locus == locus && r.id != id && r.sequence.find(seq) != std::string_view::npos;
    });
}

// True when the allele has at least one feature besides exons, which sets whole-gene entries apart
// from those known by their exons alone. An id without features gives false.
bool genomic(const loxtyper::reference::ReferenceDB& db, const std::string& id) {
    const auto spans = db.exons.features(id);
    return std::any_of(spans.begin(), spans.end(),
                       [](const auto& s) { return s.feature != loxtyper::reference::Feature::Exon; });
}

// queryId -> gType of a summary table.
std::map<std::string, std::string> best_genomic(const std::string& summary) {
    std::map<std::string, std::string> out;
    std::istringstream in(summary);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
        // The allele is the fourth tab-separated column, so a row needs at least four fields;
        // shorter ones are skipped. Should a query occur twice, its last row stands.
        if (f.size() > 3) out[f[0]] = f[3];
    }
    return out;
}

}  // namespace

TEST_F(Release3220, CallConsensusTypesWithTheTablesOfDb) {
    const fs::path dir = fresh_dir("Release3220.Db");
    const fs::path tables = dir / "tables";
    fs::create_directories(tables);
    const auto made = run_loxtyper({"make-dbs", "-i", kRelease3220.string(), "-o", tables.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    auto old_db = loxtyper::reference::load_db_dir(tables);
    ASSERT_TRUE(old_db) << old_db.error().message;
    auto carried = loxtyper::carried::load_carried_db();
    ASSERT_TRUE(carried) << carried.error().message;
    // These refer into the two loaded databases, which therefore have to stay alive until the
    // alleles have been picked.
    const auto& older = **old_db;
    const auto& newer = **carried;
    EXPECT_EQ(older.release, "IPD-IMGT/HLA 3.22.0");

    // An HLA-A allele both releases hold alike, and one that 3.22.0 lacks;
    // each whole-gene and inside no other allele, so it has one best match.
    std::optional<Pick> both, added;
    for (const auto& r : newer.genomic.records()) {
        if (both && added) break;
        // The locus and feature tests come first because the substring search runs over the
        // genomic records and is by far the costliest of the three.
        if (r.locus != "HLA-A" || !genomic(newer, r.id) || inside_another(newer, r.locus, r.id, r.sequence)) continue;
        const auto* old = older.genomic.find(r.id);
        // Uniqueness is checked again in the older release, since its other alleles need not be
        // those of the newer one. Without this the older tables could offer a second perfect match
        // and the expected name would not be certain.
        if (!both && old && old->sequence == r.sequence && old->allele == r.allele && genomic(older, r.id) &&
            !inside_another(older, r.locus, r.id, r.sequence)) {
            both = Pick{r.allele, std::string(r.sequence)};
        } else if (!added && !old && !inside_another(older, r.locus, "", r.sequence)) {
            added = Pick{r.allele, std::string(r.sequence)};
        }
    }
    ASSERT_TRUE(both && added) << "no suitable HLA-A alleles";
    const fs::path fasta = dir / "sample.fasta";
    write_text(fasta, ">in_both\n" + both->sequence + "\n>added_later\n" + added->sequence + "\n");

    // Runs the same two queries into a directory of their own, so that the choice of tables and
    // the thread count are what sets the runs apart.
    const auto call = [&](const std::string& name, std::vector<std::string> extra) {
        const fs::path out = dir / name;
        fs::create_directories(out);
        std::vector<std::string> args{"call-consensus", "-f", fasta.string(), "-o", out.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto r = run_loxtyper(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return std::make_pair(r, out);
    };
    const auto [with_carried, carried_out] = call("carried", {"-j", "2"});
    // -v is needed here because the line naming the tables is logged at Info level.
    const auto [with_db, db_out] = call("db_j1", {"--db", tables.string(), "-j", "1", "-v"});
    const auto [with_db2, db2_out] = call("db_j2", {"--db", tables.string(), "-j", "2"});

    EXPECT_THAT(with_db.err, HasSubstr("INFO  loxtyper::cli::callcons_cli] Using the reference tables in " +
                                       tables.string() + " (IPD-IMGT/HLA 3.22.0)\n"));
    EXPECT_THAT(with_carried.err, Not(HasSubstr("Using the reference tables")));

    const auto carried_calls = best_genomic(read_text(carried_out / "loxtyper_summary.tsv"));
    const auto db_calls = best_genomic(read_text(db_out / "loxtyper_summary.tsv"));
    EXPECT_EQ(carried_calls.at("in_both"), both->name);
    EXPECT_EQ(db_calls.at("in_both"), both->name);
    EXPECT_EQ(carried_calls.at("added_later"), added->name);
    // The allele has no record in the older tables, so getting its name here would mean that the
    // carried tables had been used in spite of --db.
    EXPECT_NE(db_calls.at("added_later"), added->name);
    EXPECT_THAT(db_calls.at("added_later"), HasSubstr("HLA-A*")) << "still typed, to an allele 3.22.0 holds";

    const auto version = [](const fs::path& out) {
        return nlohmann::json::parse(read_text(out / "loxtyper_report.json")).at("version").get<std::string>();
    };
    // The report's version joins program and release with a semicolon, and the release must be
    // that of the tables in use, not of the ones built in.
    EXPECT_EQ(version(db_out), "loxtyper 0.3.0;IPD-IMGT/HLA 3.22.0");
    EXPECT_EQ(version(carried_out), "loxtyper 0.3.0;" + std::string(loxtyper::carried::release()));
    for (const char* f : kReports) EXPECT_EQ(read_text(db_out / f), read_text(db2_out / f)) << f << ": -j 1 vs -j 2";

    // align-imgt takes its queries and targets from the same tables.
    const auto aligned = run_loxtyper({"align-imgt", "-q", "HLA00001", "-t", "HLA00001", "--db", tables.string()});
    // Aligning an allele with itself needs a single id, so the check depends on nothing but that
    // id being in the tables.
    EXPECT_EQ(aligned.status, 0) << aligned.err;
    EXPECT_THAT(aligned.out, HasSubstr("HLA00001"));
}

// The assembly and read commands take --db too; their settings line shows it.
TEST(DbRelease, EveryTypingCommandTakesDb) {
    struct Case {
        std::vector<std::string> args;
        std::string rendered;
    };
    // The input files and the directory "tables" are not made by this test. The runs may fail on
    // them, but the settings line has to be logged first. The closing " }" in the expected text
    // pins db as the last field, so a field added after it would need these strings changed.
    const std::vector<Case> cases = {
        {{"call-reads", "-a", "r.bam", "-o", "out", "--db", "tables", "-vv"}, R"(, db: Some("tables") })"},
        {{"call-reads", "-a", "r.bam", "-o", "out", "-vv"}, ", db: None }"},
        {{"extract-asm", "-a", "a.bam", "-p", "h1.fa", "-o", "out", "--db", "tables", "-vv"},
         R"(, db: Some("tables") })"},
        {{"call-contigs", "-a", "a.bam", "-p", "h1.fa", "-o", "out", "--db", "tables", "-vv"},
         R"(, db: Some("tables") })"},
        {{"align-imgt", "-q", "x", "--db", "tables", "-vv"}, R"(, db: Some("tables") })"},
    };
    for (const auto& c : cases) {
        const auto r = run_loxtyper(c.args);
        // Status 2 would mean that the parser rejected the option; any other outcome is accepted.
        EXPECT_NE(r.status, 2) << c.args.front() << " accepts --db\n" << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.rendered)) << c.args.front();
    }
}
