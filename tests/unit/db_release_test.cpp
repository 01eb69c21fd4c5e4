// The release an hla.dat names, and the footer entries that carry it into
// every table.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "loxtyper/parquet/parquet.hpp"
#include "loxtyper/reference/parse_imgt.hpp"
#include "support/run.hpp"

namespace fs = std::filesystem;
using loxtyper::test::fresh_dir;
using loxtyper::test::write_text;

// A release named in a comment line is preferred to the DT lines, wherever their versions lie.
// Without a usable one the highest DT release counts, and without either the file still reads well
// but has no release.
TEST(DbRelease, CommentLineNamesTheReleaseElseTheHighestDateLine) {
    const std::string body =
        "ID   HLA00001; SV 1; standard; DNA; HUM; 8 BP.\nXX\nDE   HLA-A*01:01, made-up\nXX\n"
        "SQ   Sequence 8 BP;\n     acgtacgt          8\n//\n";
    const auto dt = [](const std::string& rel) { return "DT   01-AUG-1989 (Rel. " + rel + ", Created)\n"; };
    const std::string cc = "CC   IPD-IMGT/HLA Release Version 3.22.0\n";
    struct Case {
        std::string what, head;
        std::optional<std::string> release;
    };
    // Field by field, 3.10.0 is above 3.9.0 because 10 > 9, whereas plain text order would pick
    // 3.9.0. The highest also stands between the two others, so neither the first nor the last
    // line would pass.
    const std::vector<Case> cases = {
        {"comment line wins over later dates", dt("3.30.0") + cc, "IPD-IMGT/HLA 3.22.0"},
        {"dates compare field by field as numbers", dt("1.00.0") + dt("3.10.0") + dt("3.9.0"), "IPD-IMGT/HLA 3.10.0"},
        {"comment line with trailing words",
         "CC   IPD-IMGT/HLA Release Version 3.31.0 (feature table and sequence only)\n", "IPD-IMGT/HLA 3.31.0"},
        {"a # comment line", "# IPD-IMGT/HLA Release Version 3.55.0\n", "IPD-IMGT/HLA 3.55.0"},
        {"not a version", "CC   IPD-IMGT/HLA Release Version unknown\n" + dt("soon"), std::nullopt},
        {"no release at all", "", std::nullopt},
    };
    const fs::path dir = fresh_dir("DbRelease.Detect");
    for (const auto& c : cases) {
        // All cases share this path, so each write must replace the previous text. The file is
        // `body` twice, with the head inserted after the first XX line of the second copy.
        const fs::path path = dir / "hla.dat";
        // The release lines sit in the second record, as they would in any.
        write_text(path, body + body.substr(0, body.find("XX\n") + 3) + c.head + body.substr(body.find("XX\n") + 3));
        auto contents = loxtyper::reference::read_hla_dat_contents(path);
        ASSERT_TRUE(contents) << contents.error().message;
        // Both records carry the accession HLA00001, and both are kept: reading does not merge
        // duplicates.
        EXPECT_EQ(contents->records.size(), 2u) << c.what;
        EXPECT_EQ(contents->release, c.release) << c.what;
    }
}

TEST(DbRelease, ParquetFooterKeepsKeyValueEntries) {
    loxtyper::table::Table t;
    t.columns.push_back(loxtyper::table::make_column("ID", std::vector<std::string>{"HLA00001"}));
    auto bytes = loxtyper::parquet::encode(t, {{"imgt_release", "IPD-IMGT/HLA 3.22.0"}, {"note", ""}});
    ASSERT_TRUE(bytes) << bytes.error().message;
    // The span only views `bytes`, which must stay alive and unchanged for the reads below.
    const std::span<const unsigned char> span(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size());
    auto entries = loxtyper::parquet::read_key_values(span);
    ASSERT_TRUE(entries) << entries.error().message;
    ASSERT_EQ(entries->size(), 2u) << "ARROW:schema is left out";
    EXPECT_EQ((*entries)[0].key, "imgt_release");
    EXPECT_EQ((*entries)[0].value, "IPD-IMGT/HLA 3.22.0");
    // An entry with an empty value is still found, which keeps it distinct from a key that is
    // absent.
    EXPECT_EQ(*loxtyper::parquet::find_key_value(*entries, "note"), "");
    EXPECT_TRUE(loxtyper::parquet::decode(span)) << "the entries do not disturb decoding";

    // Refused in turn are the key reserved for the Arrow schema, an empty key, and a key given
    // twice, which would make the look-up ambiguous.
    for (const auto& bad :
         std::vector<loxtyper::parquet::KeyValues>{{{"ARROW:schema", "x"}}, {{"", "x"}}, {{"a", "1"}, {"a", "2"}}}) {
        EXPECT_FALSE(loxtyper::parquet::encode(t, bad)) << bad.front().key;
    }
}
