// The BAM reader and writer: a region query returns exactly the overlapping
// records with their fields and sequence, and each way a BAM input can be
// unusable is reported with the file's name.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "loxtyper/io/bam.hpp"
#include "support/run.hpp"

namespace fs = std::filesystem;
using loxtyper::io::BamContig;
using loxtyper::io::BamReader;
using loxtyper::io::BamRecord;
using loxtyper::io::BamWriter;
using loxtyper::io::CigarOp;
using loxtyper::io::index_bam;
using loxtyper::io::reference_end;

namespace {

// The operation codes of the BAM format; code 3 is N, which is why S does not follow D directly.
constexpr std::uint32_t M = 0, I = 1, D = 2, S = 4, H = 5;

struct Input {
    BamRecord rec;
    std::string seq;
};

// The tid is an index into the contig list that write_sample gives the writer, so 0 is chr6 and 1
// is chr1. A sequence has to be as long as its cigar says: for "span", 2 + 10 + 5 + 2 + 3 = 22
// bases, since the deletion and the hard clip hold none.
std::vector<Input> sample_records() {
    // chr6 first; records sorted by (tid, pos).
    return {
        {{"before", 0, 0, 900, 60, {{M, 50}}}, std::string(50, 'A')},
        {{"span", 0, 0, 990, 60, {{S, 2}, {M, 10}, {D, 3}, {M, 5}, {I, 2}, {M, 3}, {H, 7}}}, "GGACGTACGTACTTTTTCCGGG"},
        {{"supp", 2048, 0, 1005, 5, {{M, 4}}}, "ACMN"},
        {{"after", 0, 0, 2000, 60, {{M, 4}}}, "TTTT"},
        {{"other", 16, 1, 995, 60, {{M, 4}}}, "CCCC"},
    };
}

// Uses EXPECT throughout because ASSERT cannot be used in a function that returns a value. The
// file name is fixed, so a test that needs several samples has to pass a different folder for
// each.
fs::path write_sample(const fs::path& dir, bool with_index = true) {
    const fs::path bam = dir / "sample.bam";
    auto w = BamWriter::create(bam, {{"chr6", 170805979}, {"chr1", 248956422}});
    EXPECT_TRUE(w.ok()) << w.error().message;
    for (const auto& in : sample_records()) {
        auto st = w->write(in.rec, in.seq);
        EXPECT_TRUE(st.ok()) << st.error().message;
    }
    // The file has to be closed before it is indexed, so that the index is built over the finished
    // file.
    auto closed = w->close();
    EXPECT_TRUE(closed.ok()) << closed.error().message;
    if (with_index) {
        auto idx = index_bam(bam);
        EXPECT_TRUE(idx.ok()) << idx.error().message;
    }
    return bam;
}

// Collects the names in the order the query gives them, so comparing the result also checks the
// order.
std::vector<std::string> names_in(const BamReader& reader, const std::string& contig, std::int64_t s, std::int64_t e) {
    auto q = reader.query(contig, s, e);
    EXPECT_TRUE(q.ok()) << q.error().message;
    std::vector<std::string> names;
    BamRecord r;
    for (;;) {
        auto more = q->next(r);
        EXPECT_TRUE(more.ok()) << more.error().message;
        // An error and the end of the region both leave the loop; without the first, a reader that
        // keeps failing would never let it end.
        if (!more.ok() || !*more) break;
        names.push_back(r.name);
    }
    return names;
}

}  // namespace

TEST(Bam, RegionQueryReturnsOverlappingRecordsWithTheirFields) {
    const auto dir = loxtyper::test::fresh_dir("BamRegionQuery");
    const auto bam = write_sample(dir);
    auto reader = BamReader::open(bam);
    ASSERT_TRUE(reader.ok()) << reader.error().message;
    ASSERT_EQ(reader->contigs().size(), 2u);
    EXPECT_EQ(reader->contigs()[0].name, "chr6");
    EXPECT_EQ(reader->contigs()[0].length, 170805979);
    // The id of a contig is its place in the header, and an unknown name gives an empty optional.
    EXPECT_EQ(reader->contig_id("chr1"), 1);
    EXPECT_FALSE(reader->contig_id("chrX").has_value());

    // "before" ends at 950: outside [1000, 1010). "span" reaches 1011.
    EXPECT_EQ(names_in(*reader, "chr6", 1000, 1010), (std::vector<std::string>{"span", "supp"}));
    EXPECT_EQ(names_in(*reader, "chr6", 0, 3000), (std::vector<std::string>{"before", "span", "supp", "after"}));
    EXPECT_EQ(names_in(*reader, "chr1", 0, 3000), (std::vector<std::string>{"other"}));

    // The end is exclusive: "supp" starts at 1005, the last position inside, and is still
    // returned.
    auto q = reader->query("chr6", 1000, 1006);
    ASSERT_TRUE(q.ok());
    BamRecord r;
    ASSERT_TRUE(*q->next(r));
    EXPECT_EQ(r.name, "span");
    EXPECT_EQ(r.pos, 990);
    EXPECT_EQ(r.mapq, 60);
    EXPECT_EQ(r.cigar, sample_records()[1].rec.cigar);
    // The sequence belongs to the record that next() gave last, so it is read before the query
    // moves on.
    EXPECT_EQ(q->sequence(), "GGACGTACGTACTTTTTCCGGG");
    // Only the M and D lengths count, which gives 1011; the soft clip, the insertion and the hard
    // clip take up no reference bases.
    EXPECT_EQ(*reference_end(r), 990 + 10 + 3 + 5 + 3);
    ASSERT_TRUE(*q->next(r));
    EXPECT_EQ(r.flag, 2048);
    EXPECT_EQ(q->sequence(), "ACMN");  // IUPAC codes survive the 4-bit packing
    EXPECT_FALSE(*q->next(r));

    auto missing = reader->query("chrX", 0, 10);
    // An unknown contig is an error that names it, so it cannot be mistaken for a region without
    // reads.
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().message.find("chrX"), std::string::npos);
}

TEST(Bam, ReferenceEndCountsReferenceConsumingOperationsOnly) {
    struct Case {
        const char* name;
        std::int64_t pos;
        std::vector<CigarOp> cigar;
        std::int64_t end;  // -1: error expected
        const char* error;
    };
    // In the first case all codes count, 5 + 2 + 4 + 1 + 1 = 13, so the end is 113. In the second
    // only the 5 of M does, which gives 105. An empty cigar ends where it starts.
    const std::vector<Case> cases = {
        {"M D N = X consume", 100, {{0, 5}, {2, 2}, {3, 4}, {7, 1}, {8, 1}}, 113, ""},
        {"I S H P do not", 100, {{S, 3}, {0, 5}, {I, 7}, {6, 2}, {H, 9}}, 105, ""},
        {"empty cigar", 7, {}, 7, ""},
        {"code 9 is unknown", 100, {{0, 5}, {9, 1}}, -1, "Unexpected cigar operation"},
        {"unmapped position", -1, {{0, 5}}, -1, "invalid position, must be positive"},
    };
    for (const auto& c : cases) {
        BamRecord r;
        r.pos = c.pos;
        r.cigar = c.cigar;
        auto end = reference_end(r);
        // No valid end is negative, so the sign alone tells which cases expect an error.
        if (c.end < 0) {
            ASSERT_FALSE(end.ok()) << c.name;
            EXPECT_EQ(end.error().message, c.error) << c.name;
        } else {
            ASSERT_TRUE(end.ok()) << c.name;
            EXPECT_EQ(*end, c.end) << c.name;
        }
    }
}

TEST(Bam, UnusableInputsAreReportedByName) {
    const auto dir = loxtyper::test::fresh_dir("BamUnusable");
    const auto good = write_sample(dir);
    const std::string bytes = loxtyper::test::read_text(good);

    // Lies in a folder of its own, as write_sample would otherwise overwrite the good file, whose
    // index would then be found.
    const auto noindex = write_sample(loxtyper::test::fresh_dir("BamUnusableNoIndex"), false);
    const auto empty = dir / "empty.bam";
    loxtyper::test::write_text(empty, "");
    const auto cut = dir / "cut.bam";
    // The front of the file stays as it was, so it is still recognized as BAM and only its end is
    // missing.
    loxtyper::test::write_text(cut, bytes.substr(0, bytes.size() - 40));
    // The index is copied after the cut file is written, so neither a missing nor an outdated
    // index can be the reason for the refusal.
    fs::copy_file(good.string() + ".bai", cut.string() + ".bai");
    const auto text = dir / "text.bam";
    loxtyper::test::write_text(text, "@HD\tVN:1.6\n");
    // Written again after its index was built: the index would hide the new reads.
    const auto stale = write_sample(loxtyper::test::fresh_dir("BamUnusableStale"));
    // Sets the index five seconds back instead of writing the BAM again, so the result does not
    // hang on how finely the file system keeps time.
    fs::last_write_time(stale.string() + ".bai", fs::last_write_time(stale) - std::chrono::seconds(5));
    // A FIFO would block the open for ever; a directory is no file.
    const auto fifo = dir / "fifo.bam";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto folder = dir / "folder.bam";
    fs::create_directory(folder);

    struct Case {
        fs::path path;
        const char* says;
    };
    // Each message has to hold both the full path and the reason, so that a refusal for some other
    // cause does not pass.
    for (const auto& c : std::vector<Case>{{dir / "absent.bam", "Cannot open"},
                                           {noindex, "No index found"},
                                           {empty, "empty"},
                                           {cut, "truncated"},
                                           {text, "not a BAM file"},
                                           {stale, "is older than"},
                                           {fifo, "is not a regular file"},
                                           {folder, "is not a regular file"}}) {
        auto reader = BamReader::open(c.path);
        ASSERT_FALSE(reader.ok()) << c.path;
        EXPECT_NE(reader.error().message.find(c.path.string()), std::string::npos) << reader.error().message;
        EXPECT_NE(reader.error().message.find(c.says), std::string::npos) << reader.error().message;
    }
}
