// Indexed FASTA input: index building, range fetches with clamping, and the
// refusal of input htslib cannot index, each naming the file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/assembly_fixture.hpp"
#include "support/run.hpp"
#include "utils/io/faidx.hpp"
#include "utils/io/fasta.hpp"

namespace loxtyper::utils {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kFasta = ">one desc\nACGTACGTAC\nGTAC\n>two\nTTTTGGGGCC\nCCAA\n";

TEST(IndexedFasta, BuildsTheIndexAndFetchesRanges) {
    const fs::path dir = test::fresh_dir("faidx/plain_and_bgzf");
    test::write_text(dir / "plain.fa", kFasta);
    ASSERT_TRUE(test::write_bgzip(dir / "packed.fa.gz", kFasta));
    for (const char* name : {"plain.fa", "packed.fa.gz"}) {
        auto fasta = IndexedFasta::open(dir / name);
        ASSERT_TRUE(fasta) << fasta.error().message;
        EXPECT_TRUE(fs::exists(dir / (std::string(name) + ".fai"))) << name;
        EXPECT_EQ(fasta->names(), (std::vector<std::string>{"one", "two"})) << name;
        EXPECT_TRUE(fasta->contains("two"));
        EXPECT_FALSE(fasta->contains("three"));
        EXPECT_EQ(*fasta->fetch("one"), "ACGTACGTACGTAC") << name;
        // Both ends included; across a line end; a stop past the end is clamped.
        EXPECT_EQ(*fasta->fetch("two", 8, 11), "CCCC") << name;
        EXPECT_EQ(*fasta->fetch("two", 10, 1000000), "CCAA") << name;
        auto absent = fasta->fetch("three", 0, 5);
        ASSERT_FALSE(absent);
        EXPECT_THAT(absent.error().message, HasSubstr("three"));
    }
}

TEST(IndexedFasta, RefusesInputItCannotIndexNamingTheFile) {
    const fs::path dir = test::fresh_dir("faidx/refused");
    ASSERT_TRUE(test::write_gzip(dir / "plain_gzip.fa.gz", kFasta));
    test::write_text(dir / "reads.fq", "@r1\nACGT\n+\nIIII\n");
    test::write_text(dir / "empty.fa", "");
    test::write_text(dir / "ragged.fa", ">a\nACGTACGT\nAC\nACGTACGT\n");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain_gzip.fa.gz", "is gzip-compressed: decompress it or compress it with bgzip"},
        {"reads.fq", "is not FASTA"},
        {"empty.fa", "is empty"},
        {"ragged.fa", "Could not read or build the FASTA index"},
        {"missing.fa", "does not exist"},
    };
    for (const auto& [name, message] : cases) {
        auto fasta = IndexedFasta::open(dir / name);
        ASSERT_FALSE(fasta) << name;
        EXPECT_THAT(fasta.error().message, HasSubstr((dir / name).string())) << name;
        EXPECT_THAT(fasta.error().message, HasSubstr(message)) << name;
    }
}

TEST(FastaWriter, WritesLinesOfSixtyCharacters) {
    std::string out;
    append_fasta_record(out, "ctg", std::string(130, 'A'));
    append_fasta_record(out, "none", "");
    EXPECT_EQ(out, ">ctg\n" + std::string(60, 'A') + "\n" + std::string(60, 'A') + "\n" + std::string(10, 'A') +
                       "\n>none\n");
}

}  // namespace
}  // namespace loxtyper::utils
