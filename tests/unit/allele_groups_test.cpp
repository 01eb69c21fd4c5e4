// The G and P group files: hand-written lines in every form the files use,
// the damaged lines they must refuse, and the real files of two releases
// (read at test time from the shared data, never copied here).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "loxtyper/parquet/parquet.hpp"
#include "loxtyper/reference/allele_groups.hpp"
#include "support/group_lines.hpp"
#include "support/run.hpp"

namespace fs = std::filesystem;
using namespace loxtyper;
using testing::HasSubstr;

namespace {

// Made-up lines in the files' layout: a header, a group with expression
// suffixes, alleles in no group, a class II locus.
constexpr const char* kMadeUp =
    "# file: hla_nom_g.txt\n"
    "# date: 2001-02-03\n"
    "# version: IPD-IMGT/HLA 9.9.0\n"
    "# origin: somewhere\n"
    "A*;91:01:01:01/91:01:01:02N/91:01:38L/91:04N;91:01:01G\n"
    "A*;91:01:02;\r\n"
    "\n"
    "DRB1*;99:01:01:01/99:02;99:01:01G\n";

TEST(GroupFile, ReadsHeaderAndEveryMemberForm) {
    auto f = reference::parse_group_file(kMadeUp, "made-up");
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_EQ(f->version, "IPD-IMGT/HLA 9.9.0");
    EXPECT_EQ(f->date, "2001-02-03");
    ASSERT_EQ(f->members.size(), 7u);
    EXPECT_EQ(f->members[1].allele, "HLA-A*91:01:01:02N");
    EXPECT_EQ(f->members[1].group, "HLA-A*91:01:01G");
    EXPECT_EQ(f->members[2].allele, "HLA-A*91:01:38L");
    EXPECT_EQ(f->members[4].allele, "HLA-A*91:01:02");
    EXPECT_EQ(f->members[4].group, "");
    EXPECT_EQ(f->members[6].allele, "HLA-DRB1*99:02");
    EXPECT_EQ(f->members[6].group, "HLA-DRB1*99:01:01G");
}

TEST(GroupFile, DamagedLinesNameTheirLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"# version: x\nA*;01:01\n", "made-up line 2 is not LOCUS*;ALLELE/ALLELE/...;GROUP"},
        {"A*;01:01;01:01G;extra\n", "line 1 is not"},
        {"A;01:01;\n", "line 1 names no locus"},
        {"A*;01:01//01:02;G\n", "line 1 names the allele \"\""},
        {"A*;01 01;\n", "line 1 names the allele \"01 01\""},
        {"A*;01:01;\nA*;01:01;\n", "line 2 names HLA-A*01:01 a second time"},
        {"A*;01:01;0 1G\n", "line 1 names the group"},
    };
    for (const auto& [text, error] : cases) {
        auto f = reference::parse_group_file(text, "made-up");
        ASSERT_FALSE(f) << text;
        EXPECT_THAT(f.error().message, HasSubstr(error)) << text;
    }
}

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(GroupFile, TableHoldsEveryNameOnceWithNullsForFilesThatLackIt) {
    const fs::path dir = loxtyper::test::fresh_dir("GroupFile.Table");
    write(dir / "hla_nom_g.txt", kMadeUp);
    write(dir / "hla_nom_p.txt",
          "# version: IPD-IMGT/HLA 9.9.0\nA*;91:01:01:01/91:01:02/91:01:38L;91:01P\nDRA*;01:01;\n");
    auto files = reference::read_group_files(dir);
    ASSERT_TRUE(files) << files.error().message;
    const loxtyper::table::Table t = reference::build_groups_table(*files);
    EXPECT_EQ(t.num_rows(), 8u);  // seven of the G file, DRA only in the P file
    // Through the project's codec and back, as make-dbs writes and --db reads it.
    auto bytes = loxtyper::parquet::encode(t);
    ASSERT_TRUE(bytes);
    auto decoded =
        loxtyper::parquet::decode(std::span(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()));
    ASSERT_TRUE(decoded) << decoded.error().message;
    auto db = reference::GroupDB::from_table(*decoded);
    ASSERT_TRUE(db) << db.error().message;
    const reference::AlleleGroups* null_allele = db->find("HLA-A*91:01:01:02N");
    ASSERT_NE(null_allele, nullptr);
    EXPECT_EQ(null_allele->g, "HLA-A*91:01:01G");
    EXPECT_EQ(null_allele->p, std::nullopt) << "a null allele has no protein group";
    const reference::AlleleGroups* alone = db->find("HLA-A*91:01:02");
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(reference::reported_group(alone->g, "HLA-A*91:01:02"), "HLA-A*91:01:02") << "alone: its own name";
    EXPECT_EQ(reference::reported_group(alone->p, "HLA-A*91:01:02"), "HLA-A*91:01P");
    EXPECT_EQ(db->find("HLA-DRA*01:01")->g, std::nullopt);
    EXPECT_EQ(db->find("HLA-B*07:02"), nullptr);

    // The group files of one release only, and of the release of the hla.dat.
    auto other = reference::read_groups_table(dir, std::string("IPD-IMGT/HLA 3.31.0"));
    ASSERT_FALSE(other);
    EXPECT_THAT(other.error().message, HasSubstr("are of IPD-IMGT/HLA 9.9.0, the hla.dat of IPD-IMGT/HLA 3.31.0"));
    write(dir / "hla_nom_p.txt", "# version: IPD-IMGT/HLA 9.8.0\nA*;91:01:01:01;91:01P\n");
    auto mixed = reference::read_group_files(dir);
    ASSERT_FALSE(mixed);
    EXPECT_THAT(mixed.error().message, HasSubstr("of IPD-IMGT/HLA 9.8.0"));
}

// The names and groups of the real files, split here by the plainest rule,
// independently of the reader.
struct Expected {
    std::set<std::string> names;
    std::vector<std::pair<std::string, std::string>> grouped;  // name, group of grouped lines
};

Expected split_real(const fs::path& file) {
    Expected e;
    loxtyper::test::for_each_group_member(file, [&](const std::string& name, const std::string& group) {
        e.names.insert(name);
        if (!group.empty()) e.grouped.emplace_back(name, group);
    });
    return e;
}

TEST(GroupFile, RealFilesOfTwoReleases) {
    for (const std::string release : {"3.22.0", "3.31.0"}) {
        const fs::path dir = fs::path(LOXTYPER_SHARED_DIR) / "imgt" / release / "wmda";
        if (!reference::has_group_files(dir)) GTEST_SKIP() << dir << " is not available";
        auto table = reference::read_groups_table(dir, "IPD-IMGT/HLA " + release);
        ASSERT_TRUE(table) << table.error().message;
        const Expected g = split_real(dir / "hla_nom_g.txt");
        const Expected p = split_real(dir / "hla_nom_p.txt");
        std::set<std::string> all = g.names;
        all.insert(p.names.begin(), p.names.end());
        EXPECT_EQ(table->num_rows(), all.size()) << release;
        auto db = reference::GroupDB::from_table(*table);
        ASSERT_TRUE(db);
        ASSERT_GT(g.grouped.size(), 1000u);
        // Every hundredth grouped name of each file.
        for (std::size_t i = 0; i < g.grouped.size(); i += 100) {
            const reference::AlleleGroups* found = db->find(g.grouped[i].first);
            ASSERT_NE(found, nullptr) << g.grouped[i].first;
            EXPECT_EQ(found->g, g.grouped[i].second);
        }
        for (std::size_t i = 0; i < p.grouped.size(); i += 100) {
            const reference::AlleleGroups* found = db->find(p.grouped[i].first);
            ASSERT_NE(found, nullptr) << p.grouped[i].first;
            EXPECT_EQ(found->p, p.grouped[i].second);
        }
        auto files = reference::read_group_files(dir);
        ASSERT_TRUE(files);
        EXPECT_EQ(files->release, "IPD-IMGT/HLA " + release);
    }
}

}  // namespace
