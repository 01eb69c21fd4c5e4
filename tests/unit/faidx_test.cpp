// Indexed FASTA input: index building, range fetches with clamping, and the
// refusal of input htslib cannot index, each naming the file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "loxtyper/io/faidx.hpp"
#include "loxtyper/io/fasta.hpp"
#include "support/assembly_fixture.hpp"
#include "support/run.hpp"

namespace loxtyper::io {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Both sequences hold 14 bases, wrapped as 10 and 4. The index finds a base by arithmetic on line
// lengths, so only the last line of a record may be shorter. The offsets, clamps and expected
// reads in the tests below depend on this exact text.
const std::string kFasta = ">one desc\nACGTACGTAC\nGTAC\n>two\nTTTTGGGGCC\nCCAA\n";

TEST(IndexedFasta, BuildsTheIndexAndFetchesRanges) {
    const fs::path dir = test::fresh_dir("faidx/plain_and_bgzf");
    test::write_text(dir / "plain.fa", kFasta);
    ASSERT_TRUE(test::write_bgzip(dir / "packed.fa.gz", kFasta));
    for (const char* name : {"plain.fa", "packed.fa.gz"}) {
        auto fasta = IndexedFasta::open(dir / name);
        ASSERT_TRUE(fasta) << fasta.error().message;
        // The suffix goes after the full file name, so the compressed input gets packed.fa.gz.fai
        // and not packed.fa.fai.
        EXPECT_TRUE(fs::exists(dir / (std::string(name) + ".fai"))) << name;
        EXPECT_EQ(fasta->names(), (std::vector<std::string>{"one", "two"})) << name;
        EXPECT_TRUE(fasta->contains("two"));
        EXPECT_FALSE(fasta->contains("three"));
        EXPECT_EQ(*fasta->fetch("one"), "ACGTACGTACGTAC") << name;
        // Both ends included; across a line end; a stop past the end is clamped.
        EXPECT_EQ(*fasta->fetch("two", 8, 11), "CCCC") << name;
        // Coordinates count from zero. "two" joins to TTTTGGGGCCCCAA, whose last base is at 13, so
        // 10 to 1000000 becomes 10 to 13 and reads CCAA.
        EXPECT_EQ(*fasta->fetch("two", 10, 1000000), "CCAA") << name;
        // A name the file lacks must give an error that quotes it, not an empty sequence that
        // could pass for a real result.
        auto absent = fasta->fetch("three", 0, 5);
        ASSERT_FALSE(absent);
        EXPECT_THAT(absent.error().message, HasSubstr("three"));
    }
}

TEST(IndexedFasta, RefusesInputItCannotIndexNamingTheFile) {
    const fs::path dir = test::fresh_dir("faidx/refused");
    // Ordinary gzip has no independent blocks to seek between, so the same text that works under
    // bgzip must be refused here.
    ASSERT_TRUE(test::write_gzip(dir / "plain_gzip.fa.gz", kFasta));
    test::write_text(dir / "reads.fq", "@r1\nACGT\n+\nIIII\n");
    test::write_text(dir / "empty.fa", "");
    // The middle line has 2 bases and is followed by one of 8, so no single line length can locate
    // the bases of this record.
    test::write_text(dir / "ragged.fa", ">a\nACGTACGT\nAC\nACGTACGT\n");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain_gzip.fa.gz", "is gzip-compressed: decompress it or compress it with bgzip"},
        {"reads.fq", "is not FASTA"},
        {"empty.fa", "is empty"},
        {"ragged.fa", "Could not read or build the FASTA index"},
        {"missing.fa", "does not exist"},
    };
    // missing.fa is deliberately not written above. Each message must hold the full path as well
    // as the reason.
    for (const auto& [name, message] : cases) {
        auto fasta = IndexedFasta::open(dir / name);
        ASSERT_FALSE(fasta) << name;
        EXPECT_THAT(fasta.error().message, HasSubstr((dir / name).string())) << name;
        EXPECT_THAT(fasta.error().message, HasSubstr(message)) << name;
    }
}

TEST(IndexedFasta, AnIndexIsUsedOnlyWhileItDescribesTheFile) {
    const fs::path dir = test::fresh_dir("faidx/stale");
    const fs::path fa = dir / "in.fa";
    const fs::path fai = dir / "in.fa.fai";
    test::write_text(fa, kFasta);
    ASSERT_TRUE(IndexedFasta::open(fa));
    // The first open wrote this index, so it is correct for kFasta. The cases below reuse it
    // against changed files.
    const std::string index = test::read_text(fai);
    struct Case {
        const char* what;
        std::string fasta;
        std::string index;  // written after the FASTA, so never older than it
        std::string two;    // what "two" then reads
    };
    // Adding ">zero\nAAAA\n" at the top moves "two" by 11 bytes, and growing "one" by GG moves it
    // by 2, so the saved index would read the wrong bytes. A record added at the end leaves "two"
    // where it was, so there only the check that the index file changed can catch a stale one. The
    // cut index keeps its first line, which describes "one" alone.
    const std::vector<Case> cases = {
        {"a record added at the top", ">zero\nAAAA\n" + kFasta, index, "TTTTGGGGCCCCAA"},
        {"a record added at the end", kFasta + ">three\nGG\n", index, "TTTTGGGGCCCCAA"},
        {"a sequence grown in place", ">one desc\nACGTACGTAC\nGTACGG\n>two\nTTTTGGGGCC\nCCAA\n", index,
         "TTTTGGGGCCCCAA"},
        {"an index cut short", kFasta, index.substr(0, index.find('\n') + 1), "TTTTGGGGCCCCAA"},
        {"an index that is not one", kFasta, "garbage\n", "TTTTGGGGCCCCAA"},
    };
    for (const Case& c : cases) {
        test::write_text(fa, c.fasta);
        // Writing the index second keeps its time from giving the mismatch away, so open must
        // compare the content with the FASTA.
        test::write_text(fai, c.index);
        auto fasta = IndexedFasta::open(fa);
        ASSERT_TRUE(fasta) << c.what << ": " << fasta.error().message;
        EXPECT_EQ(*fasta->fetch("two"), c.two) << c.what;
        EXPECT_NE(test::read_text(fai), c.index) << c.what << ": the index was not built again";
    }
    // An index older than the file is built again whatever it holds.
    test::write_text(fa, kFasta);
    test::write_text(fai, index);
    // The index matches kFasta exactly here, so its age is the one reason left to rebuild it.
    fs::last_write_time(fai, fs::last_write_time(fa) - std::chrono::seconds(5));
    ASSERT_TRUE(IndexedFasta::open(fa));
    // Equal times are accepted because a coarse file system clock may give both files the same
    // stamp.
    EXPECT_GE(fs::last_write_time(fai), fs::last_write_time(fa));
}

TEST(IndexedFasta, RefusesTwoSequencesUnderOneName) {
    const fs::path dir = test::fresh_dir("faidx/shared_name");
    for (const char* name : {"plain.fa", "packed.fa.gz"}) {
        // A name ends at the first blank, so "ctg desc 1" and "ctg desc 2" are both ctg. Another
        // record stands between them, so comparing neighbours alone would miss the clash.
        const std::string text = ">ctg desc 1\nACGT\n>other\nGGGG\n>ctg desc 2\nTTTT\n";
        if (std::string(name) == "plain.fa") {
            test::write_text(dir / name, text);
        } else {
            ASSERT_TRUE(test::write_bgzip(dir / name, text));
        }
        auto fasta = IndexedFasta::open(dir / name);
        ASSERT_FALSE(fasta) << name;
        EXPECT_THAT(fasta.error().message,
                    HasSubstr((dir / name).string() + " holds more than one sequence named ctg"));
    }
}

TEST(IndexedFasta, NeverWritesThroughALinkAtTheIndexPath) {
    const fs::path dir = test::fresh_dir("faidx/link");
    fs::create_directories(dir / "elsewhere");
    test::write_text(dir / "in.fa", kFasta);
    // The target does not exist, so a write that followed the link would create planted.fai, which
    // the check below looks for.
    fs::create_symlink(dir / "elsewhere" / "planted.fai", dir / "in.fa.fai");
    auto fasta = IndexedFasta::open(dir / "in.fa");
    ASSERT_TRUE(fasta) << fasta.error().message;
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "planted.fai"));
    // symlink_status does not follow links, so this holds only if the link itself was replaced by
    // a real file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "in.fa.fai")));
    EXPECT_EQ(*fasta->fetch("one"), "ACGTACGTACGTAC");
}

TEST(FastaWriter, WritesLinesOfSixtyCharacters) {
    std::string out;
    // 130 bases split into 60, 60 and 10. The second call must add to the string without clearing
    // it, and an empty sequence yields its header with no blank line after it.
    append_fasta_record(out, "ctg", std::string(130, 'A'));
    append_fasta_record(out, "none", "");
    EXPECT_EQ(
        out, ">ctg\n" + std::string(60, 'A') + "\n" + std::string(60, 'A') + "\n" + std::string(10, 'A') + "\n>none\n");
}

}  // namespace
}  // namespace loxtyper::io
