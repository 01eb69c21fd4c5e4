// The per-sequence debug tables: their columns, and the files they go to.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "loxtyper/io/line_reader.hpp"
#include "loxtyper/parquet/parquet.hpp"
#include "loxtyper/typing/exon_matching.hpp"
#include "loxtyper/typing/export.hpp"
#include "support/run.hpp"

namespace loxtyper::typing {
namespace {

namespace fs = std::filesystem;
using table::ColumnType;

// Names and types are kept as pairs in column order, so comparing two schemas also catches a
// column that has moved.
std::vector<std::pair<std::string, ColumnType>> schema(const table::Table& t) {
    std::vector<std::pair<std::string, ColumnType>> out;
    for (const auto& c : t.columns) out.emplace_back(c.name, c.type());
    return out;
}

// Exon 2 has score 0 and exon 3 has none, which lets the tests see whether an absent score stays
// distinct from a perfect one in the tables and in the files.
CdnaResult sample() {
    CdnaResult r;
    r.exon_scores = {{"HLA-A", 2, false, "HLA00001", 0}, {"HLA-A", 3, true, "HLA00001", std::nullopt}};
    r.best = std::vector<CdnaCandidate>{{"HLA00001", false, 0, 2, {2, 3}, "HLA-A", "HLA-A*01:01:01:01"}};
    return r;
}

TEST(Export, TablesHaveTheDebugColumns) {
    const CdnaResult r = sample();
    const table::Table scores = exon_score_table(r.exon_scores);
    EXPECT_EQ(schema(scores), (std::vector<std::pair<std::string, ColumnType>>{{"Locus", ColumnType::Utf8},
                                                                               {"Exon", ColumnType::UInt32},
                                                                               {"Is_partial", ColumnType::Boolean},
                                                                               {"ID", ColumnType::Utf8},
                                                                               {"score", ColumnType::Int32}}));
    const table::Column& score = *scores.find("score");
    EXPECT_FALSE(score.is_null(0));
    EXPECT_TRUE(score.is_null(1));
    // Boolean columns are held as one byte per row, hence the integer type in this comparison.
    EXPECT_EQ(scores.find("Is_partial")->as<std::uint8_t>(), (std::vector<std::uint8_t>{0, 1}));

    const table::Table best = candidate_table(*r.best);
    EXPECT_EQ(schema(best), (std::vector<std::pair<std::string, ColumnType>>{{"ID", ColumnType::Utf8},
                                                                             {"all_null", ColumnType::Boolean},
                                                                             {"sum_score", ColumnType::Int32},
                                                                             {"exon_count", ColumnType::UInt32},
                                                                             {"exons", ColumnType::ListUInt32},
                                                                             {"Locus", ColumnType::Utf8},
                                                                             {"Allele", ColumnType::Utf8}}));
    // The exon list stays a single nested value for its row; it is not spread over several rows.
    EXPECT_EQ(best.find("exons")->as<std::vector<std::uint32_t>>().front(), (std::vector<std::uint32_t>{2, 3}));
}

// The files are read back and decoded, so the test covers the written bytes and not just the
// success flag. The slash in the record name becomes an underscore, as a slash would point into
// another directory.
TEST(Export, WritesBothTablesUnderTheRecordName) {
    const fs::path dir = test::fresh_dir("export_debug");
    HlaType t;
    t.name = "contig/1";
    t.cdna = sample();
    ASSERT_TRUE(write_debug_tables(t, dir));
    const std::string scores = test::read_text(dir / "contig_1.cdna.parquet");
    const std::string best = test::read_text(dir / "contig_1.cdna_best.parquet");
    auto back = parquet::decode({reinterpret_cast<const unsigned char*>(scores.data()), scores.size()});
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->num_rows(), 2U);
    // The empty score has to survive the round trip as null and not come back as 0.
    EXPECT_TRUE(back->find("score")->is_null(1));
    auto back_best = parquet::decode({reinterpret_cast<const unsigned char*>(best.data()), best.size()});
    ASSERT_TRUE(back_best) << back_best.error().message;
    EXPECT_EQ(back_best->find("Allele")->as<std::string>().front(), "HLA-A*01:01:01:01");

    // A name too long for a file name is cut at a character boundary, and two
    // long names with one start still get two files.
    const std::string long_a = std::string(150, 'a') + "\xc3\xa9" + std::string(200, 'b') + "/1";
    // Differs from the first name only in its last byte, far behind the long common start. A stem
    // made by cutting alone would be the same for both, and the second record would overwrite the
    // first one's tables.
    const std::string long_b = std::string(150, 'a') + "\xc3\xa9" + std::string(200, 'b') + "/2";
    const std::string stem_a = debug_file_stem(long_a);
    EXPECT_LE(stem_a.size(), kMaxDebugStem);
    EXPECT_NE(stem_a, debug_file_stem(long_b));
    // The stem must depend on the name alone. The existence check below computes it again to find
    // the file that was written.
    EXPECT_EQ(stem_a, debug_file_stem(long_a));
    // The two-byte character sits at bytes 150 and 151, and a cut between them would leave invalid
    // UTF-8.
    EXPECT_TRUE(io::valid_utf8(stem_a));
    for (const std::string& name : {long_a, long_b}) {
        t.name = name;
        ASSERT_TRUE(write_debug_tables(t, dir)) << name.size();
        EXPECT_TRUE(fs::exists(dir / (debug_file_stem(name) + ".cdna_best.parquet")));
    }
    // A table that cannot be written is an error for the caller to log, not the end of the run.
    t.name = "x";
    // The directory does not exist and is not created by the call, so opening the file fails and
    // the failure is returned.
    EXPECT_FALSE(write_debug_tables(t, dir / "missing_dir"));

    // No tables: nothing written, not an error.
    HlaType none;
    none.name = "x/y";
    // A record without exon tables is an ordinary outcome, so it reports success and leaves no
    // empty file behind.
    ASSERT_TRUE(write_debug_tables(none, dir));
    EXPECT_FALSE(fs::exists(dir / "x_y.cdna.parquet"));
}

}  // namespace
}  // namespace loxtyper::typing
