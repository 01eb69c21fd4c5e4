// The FASTA reader: record splitting, identifiers, line ends, records that
// must be dropped, gzip input and read errors.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "loxtyper/io/fasta.hpp"
#include "loxtyper/io/line_reader.hpp"
#include "support/run.hpp"

namespace fs = std::filesystem;
using loxtyper::io::FastaRecord;
using loxtyper::io::parse_fasta;
using loxtyper::io::read_fasta;

namespace {

using Records = std::vector<std::pair<std::string, std::string>>;

// Reduces records to id and sequence pairs, which compare and print with the standard operators,
// so a whole result can be checked in one expectation.
Records flat(const std::vector<FastaRecord>& recs) {
    Records out;
    for (const auto& r : recs) out.emplace_back(r.id, r.seq);
    return out;
}

// Returns void because the ASSERT macros leave the function with a plain return. A failure here
// marks the test as failed but does not stop the caller.
void write_gzip(const fs::path& path, const std::string& text) {
    gzFile f = gzopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(gzwrite(f, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
    // gzclose flushes what zlib still buffers, so a write error may first show here.
    ASSERT_EQ(gzclose(f), Z_OK);
}

// A random multi-record FASTA with lines of 60, so that records and lines
// cross the reader's buffer boundaries.
std::string random_fasta(std::size_t n_records, std::size_t seq_len, Records& expected) {
    // The fixed seed makes each run produce the same text, so a failure can be repeated.
    std::mt19937 rng(7);
    const char bases[] = "ACGT";
    std::string text;
    for (std::size_t i = 0; i < n_records; ++i) {
        std::string seq;
        // Record i is i bases longer than the first, which varies the last line. With seq_len
        // 3000, record 0 ends on a full line of 60 and record 1 on a line of a single base.
        for (std::size_t j = 0; j < seq_len + i; ++j) seq.push_back(bases[rng() % 4]);
        const std::string id = "rec" + std::to_string(i);
        text += ">" + id + " some description\n";
        for (std::size_t j = 0; j < seq.size(); j += 60) text += seq.substr(j, 60) + "\n";
        // Pairs are appended without clearing, so the caller must pass an empty list. The
        // description stays out because the reader is expected to drop it.
        expected.emplace_back(id, seq);
    }
    return text;
}

}  // namespace

TEST(Fasta, ParsesTextCases) {
    struct Case {
        const char* name;
        std::string text;
        Records expected;
    };
    // An invalid byte drops its whole record, and reading resumes at the next header. The bytes c0
    // af are a two-byte spelling of a one-byte character, which UTF-8 forbids, and e2 82 lacks its
    // third byte. A byte-order mark is removed at the very start of the input. Elsewhere it hides
    // the '>' behind it, so that line joins the sequence and the two records become one.
    const std::vector<Case> cases = {
        {"plain lines joined", ">a\nACGT\nTTGA\n>b\nGG\n", {{"a", "ACGTTTGA"}, {"b", "GG"}}},
        {"CRLF line ends", ">a desc\r\nAC\r\nGT\r\n>b\r\nTT\r\n", {{"a", "ACGT"}, {"b", "TT"}}},
        {"no final line feed", ">a\nAC\nGT", {{"a", "ACGT"}}},
        {"final CR without line feed", ">a\nACGT\r", {{"a", "ACGT"}}},
        {"blank lines", "\n>a\n\nAC\n\n\nGT\n\n>b\nT\n", {{"a", "ACGT"}, {"b", "T"}}},
        {"header description dropped", ">q1 HLA-A*01:01 some words\nACGT\n", {{"q1", "ACGT"}}},
        {"header trimmed of tab and CR", ">q1\t\r\nAC\n", {{"q1", "AC"}}},
        {"missing name skipped", ">\nACGT\n> desc only\nTT\n>ok\nGG\n", {{"ok", "GG"}}},
        {"empty sequence skipped", ">empty\n>next\nAC\n>tail\n", {{"next", "AC"}}},
        {"text before first header ignored", "junk line\nACGT\n>a\nGG\n", {{"a", "GG"}}},
        {"invalid UTF-8 in sequence skips record", ">bad\nAC\xff\xfeGT\n>good\nAC\n", {{"good", "AC"}}},
        {"invalid UTF-8 in header skips record", ">b\xc3\x28\nACGT\n>good\nTT\n", {{"good", "TT"}}},
        {"valid multi-byte UTF-8 kept", ">caf\xc3\xa9\nAC\n", {{"caf\xc3\xa9", "AC"}}},
        {"overlong encoding rejected", ">x\nA\xc0\xaf\n>y\nC\n", {{"y", "C"}}},
        {"truncated multi-byte at line end rejected", ">x\nA\xe2\x82\n>y\nC\n", {{"y", "C"}}},
        {"empty input", "", {}},
        {"same name twice kept twice", ">a\nA\n>a\nC\n", {{"a", "A"}, {"a", "C"}}},
        {"byte-order mark before the first header", "\xEF\xBB\xBF>a\nAC\n>b\nG\n", {{"a", "AC"}, {"b", "G"}}},
        {"byte-order mark elsewhere is not text", ">a\nAC\n\xEF\xBB\xBF>b\nG\n", {{"a", "AC\xEF\xBB\xBF>bG"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(flat(parse_fasta(c.text)), c.expected) << c.name;
    }
}

TEST(Fasta, ReadsPlainAndGzipFilesAcrossBufferBoundaries) {
    const auto dir = loxtyper::test::fresh_dir("FastaFiles");
    Records expected;
    // About 300 kB: many 8 KiB reads, lines and headers split between them.
    const std::string text = random_fasta(100, 3000, expected);
    loxtyper::test::write_text(dir / "q.fa", text);
    write_gzip(dir / "q.fa.gz", text);
    // One expected list serves the plain file, the gzip file and the in-memory parse below, so the
    // three routes must agree exactly.
    for (const char* name : {"q.fa", "q.fa.gz"}) {
        auto recs = read_fasta(dir / name);
        ASSERT_TRUE(recs.ok()) << name << ": " << recs.error().message;
        EXPECT_EQ(flat(*recs), expected) << name;
    }
    EXPECT_EQ(flat(parse_fasta(text)), expected);
}

TEST(Fasta, ReadErrorsNameTheFile) {
    const auto dir = loxtyper::test::fresh_dir("FastaErrors");
    Records expected;
    const std::string text = random_fasta(20, 2000, expected);
    write_gzip(dir / "full.fa.gz", text);
    // Holds the compressed bytes as stored, so the damage below hits the gzip stream and not the
    // text inside it.
    const std::string gz = loxtyper::test::read_text(dir / "full.fa.gz");
    // Cut in the middle of the deflate stream, and corrupted inside it.
    loxtyper::test::write_text(dir / "truncated.fa.gz", gz.substr(0, gz.size() / 2));
    std::string corrupt = gz;
    // The gzip header written here takes 10 bytes, so starting at 20 leaves the file recognisable
    // as gzip and damages the compressed data. XOR with a nonzero value changes every byte it
    // touches.
    for (std::size_t i = 20; i < 60; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
    loxtyper::test::write_text(dir / "corrupt.fa.gz", corrupt);

    for (const char* name : {"missing.fa", "truncated.fa.gz", "corrupt.fa.gz"}) {
        auto recs = read_fasta(dir / name);
        // The message is built only when the assertion fails, which means recs holds a value, so
        // calling size() on it is valid there.
        ASSERT_FALSE(recs.ok()) << name << " read " << recs->size() << " records";
        EXPECT_NE(recs.error().message.find((dir / name).string()), std::string::npos) << recs.error().message;
    }
    // On some platforms a directory can be opened and fails only when read, so the error has to
    // surface from either step.
    auto as_dir = read_fasta(dir);
    ASSERT_FALSE(as_dir.ok());
    EXPECT_NE(as_dir.error().message.find(dir.string()), std::string::npos);
}

TEST(Fasta, EmptyFileHasNoRecords) {
    const auto dir = loxtyper::test::fresh_dir("FastaEmpty");
    loxtyper::test::write_text(dir / "empty.fa", "");
    // An empty file is a valid result with zero records here, unlike IndexedFasta::open, which
    // refuses one.
    auto recs = read_fasta(dir / "empty.fa");
    ASSERT_TRUE(recs.ok()) << recs.error().message;
    EXPECT_TRUE(recs->empty());
}

TEST(LineReader, LinesAreBoundedAndTheErrorNamesTheFile) {
    const auto dir = loxtyper::test::fresh_dir("LineBound");
    // Small chunk and bound: a line up to the bound passes across reads.
    loxtyper::test::write_text(dir / "ok.txt", std::string(100, 'A') + "\nB\n" + std::string(100, 'C'));
    std::vector<std::size_t> lengths;
    // A line of 100 characters spans at least seven reads of 16 and sits exactly on the bound, so
    // the limit is inclusive. The last line has no line feed and must still be delivered.
    auto ok =
        loxtyper::io::for_each_line<16, 100>(dir / "ok.txt", [&](std::string_view l) { lengths.push_back(l.size()); });
    ASSERT_TRUE(ok.ok()) << ok.error().message;
    EXPECT_EQ(lengths, (std::vector<std::size_t>{100, 1, 100}));

    // The short first line is within the bound, so the failure must come from the second, which
    // exceeds 100 long before its 5000 characters end.
    loxtyper::test::write_text(dir / "long.txt", "A\n" + std::string(5000, 'x'));
    auto bad = loxtyper::io::for_each_line<16, 100>(dir / "long.txt", [](std::string_view) {});
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().message.find((dir / "long.txt").string()), std::string::npos) << bad.error().message;
}

TEST(Utf8, InvalidBytesAreReplaced) {
    using loxtyper::io::to_valid_utf8;
    EXPECT_EQ(to_valid_utf8("sample.fa"), "sample.fa");
    EXPECT_EQ(to_valid_utf8("caf\xc3\xa9"), "caf\xc3\xa9");
    // Each bad byte gets its own replacement character (EF BF BD), so two bad bytes give two. The
    // same holds for the cut sequence below, which is not merged into one.
    EXPECT_EQ(to_valid_utf8("a\xff\xfe.fa"), "a\xEF\xBF\xBD\xEF\xBF\xBD.fa");
    EXPECT_EQ(to_valid_utf8("x\xe2\x82"), "x\xEF\xBF\xBD\xEF\xBF\xBD");  // cut multi-byte sequence
    // Covers an overlong form and ed a0 80, which would encode a surrogate. What matters is that
    // the output itself passes the validator.
    EXPECT_TRUE(loxtyper::io::valid_utf8(to_valid_utf8("\xc0\xaf\xed\xa0\x80 ok")));
}
