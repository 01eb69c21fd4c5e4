// The reference tables: building them from records, writing them, and the
// look-ups over them, on made-up records and on the carried release.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <tuple>

#include "loxtyper/carried/embedded.hpp"
#include "loxtyper/carried/tables.hpp"
#include "loxtyper/parquet/parquet.hpp"
#include "loxtyper/reference/database.hpp"
#include "loxtyper/reference/reference_tables.hpp"
#include "loxtyper/reference/sequence_pack.hpp"
#include "support/parquet_file.hpp"
#include "support/run.hpp"

namespace fs = std::filesystem;
using namespace loxtyper;
using loxtyper::table::Column;
using loxtyper::table::ColumnType;
using loxtyper::table::Table;
using testing::HasSubstr;

namespace {

// Only `name` is parsed, through `StarAllele::from_string`. The accession, sequence and spans are
// moved in unchecked, so a test can build a record whose spans do not fit its sequence.
reference::AlleleRecord rec(std::string acc, std::string name, std::string seq,
                            std::vector<reference::FeatureSpan> features) {
    return reference::AlleleRecord{std::move(acc), reference::StarAllele::from_string(name), std::move(seq),
                                   std::move(features)};
}

// Positions are 1-based and both ends are included: exon(3, 5, 1) on TTTGGCCCACGTTAA covers the
// three bases TGG, and exon(1, 4, 2) covers the whole of ACGT.
reference::FeatureSpan exon(std::uint32_t start, std::uint32_t stop, std::uint32_t n, bool partial = false) {
    return reference::FeatureSpan{start, stop, n, reference::Feature::Exon, partial};
}

// Pairs follow the column order of the table, so comparing two of these lists pins the order of
// the columns as well as their names and types.
std::vector<std::pair<std::string, ColumnType>> schema(const Table& t) {
    std::vector<std::pair<std::string, ColumnType>> out;
    for (const auto& c : t.columns) out.emplace_back(c.name, c.type());
    return out;
}

// The reference points into `t`, so the table must outlive it. A missing column throws with its
// name, which gtest reports as a failure of that test instead of a null pointer being followed.
template <class T>
const std::vector<T>& col(const Table& t, std::string_view name) {
    const Column* c = t.find(name);
    if (c == nullptr) throw std::runtime_error("no column " + std::string(name));
    return c->as<T>();
}

// Records in descending accession order, sharing exon sequences in every way
// the exon table must tell apart.
std::vector<reference::AlleleRecord> sample_records() {
    // The spans of HLA00005 tile its 15 bases without a gap: TT, TGG, CCC, ACGT, TAA. Moving one
    // boundary changes the text expected in the feature and exon tables, so the expectations below
    // must change with it.
    return {
        // UTR, exon 1, intron 1, exon 2 (ACGT), UTR
        rec("HLA00005", "HLA-A*01:05", "TTTGGCCCACGTTAA",
            {{1, 2, 5, reference::Feature::UTR, false},
             exon(3, 5, 1),
             {6, 8, 1, reference::Feature::Intron, false},
             exon(9, 12, 2),
             {13, 15, 3, reference::Feature::UTR, false}}),
        rec("HLA00004", "HLA-A*01:04", "ACGT", {exon(1, 4, 2)}),        // same exon 2 as HLA00005
        rec("HLA00003", "HLA-A*01:03", "ACGT", {exon(1, 4, 2, true)}),  // partial: its own row
        rec("HLA00002", "HLA-B*01:02", "ACGT", {exon(1, 4, 2)}),        // other locus
        rec("HLA00001", "HLA-A*01:01:01:01N", "ACGTACGT",
            {exon(5, 8, 3), exon(1, 4, 2)}),  // exon 3 ACGT; exon 2 shared
    };
}

}  // namespace

TEST(BuildTables, GdnaAndPositionsAreSortedByAccessionWhateverTheInputOrder) {
    const auto records = sample_records();
    auto gdna = reference::detail::build_gdna_table(records);
    ASSERT_TRUE(gdna);
    EXPECT_EQ(schema(*gdna), (std::vector<std::pair<std::string, ColumnType>>{{"ID", ColumnType::Utf8},
                                                                              {"Locus", ColumnType::Utf8},
                                                                              {"Allele", ColumnType::Utf8},
                                                                              {"Sequence", ColumnType::Utf8}}));
    // The input runs from HLA00005 down to HLA00001, so this order can only come from sorting by
    // accession.
    EXPECT_EQ(col<std::string>(*gdna, "ID"),
              (std::vector<std::string>{"HLA00001", "HLA00002", "HLA00003", "HLA00004", "HLA00005"}));
    // HLA-B belongs to HLA00002. Finding it in the second row shows that the other cells moved
    // along with their ID when the rows were sorted.
    EXPECT_EQ(col<std::string>(*gdna, "Locus"),
              (std::vector<std::string>{"HLA-A", "HLA-B", "HLA-A", "HLA-A", "HLA-A"}));
    // The allele passes through `StarAllele` on its way in, so this checks that all four fields
    // and the trailing N come out as written.
    EXPECT_EQ(col<std::string>(*gdna, "Allele")[0], "HLA-A*01:01:01:01N");
    EXPECT_EQ(col<std::string>(*gdna, "Sequence")[4], "TTTGGCCCACGTTAA");

    // Unlike the other two tables, this one keeps the order of the input: the expected sequences
    // begin with the five spans of HLA00005, the first record given.
    auto features = reference::detail::build_feature_table(records);
    ASSERT_TRUE(features);
    EXPECT_EQ(schema(*features),
              (std::vector<std::pair<std::string, ColumnType>>{{"ID", ColumnType::Utf8},
                                                               {"Sequence", ColumnType::Utf8},
                                                               {"Locus", ColumnType::Utf8},
                                                               {"Start", ColumnType::UInt32},
                                                               {"Stop", ColumnType::UInt32},
                                                               {"Feature", ColumnType::Utf8},
                                                               {"Number", ColumnType::UInt32},
                                                               {"Is_partial", ColumnType::Boolean}}));
    // Exon text is cut from the record; UTRs and introns carry none.
    EXPECT_EQ(col<std::string>(*features, "Sequence"),
              (std::vector<std::string>{"", "TGG", "", "ACGT", "", "ACGT", "ACGT", "ACGT", "ACGT", "ACGT"}));

    // Positions are derived from the feature table, not from the records. Sequence and Locus are
    // dropped on the way and the rows are sorted.
    auto positions = reference::detail::build_positions_table(*features);
    ASSERT_TRUE(positions);
    EXPECT_EQ(schema(*positions),
              (std::vector<std::pair<std::string, ColumnType>>{{"ID", ColumnType::Utf8},
                                                               {"Feature", ColumnType::Utf8},
                                                               {"Number", ColumnType::UInt32},
                                                               {"Start", ColumnType::UInt32},
                                                               {"Stop", ColumnType::UInt32},
                                                               {"Is_partial", ColumnType::Boolean}}));
    EXPECT_EQ(col<std::string>(*positions, "ID"),
              (std::vector<std::string>{"HLA00001", "HLA00001", "HLA00002", "HLA00003", "HLA00004", "HLA00005",
                                        "HLA00005", "HLA00005", "HLA00005", "HLA00005"}));
    // HLA00001 listed exon 3 before exon 2: its rows follow the sequence.
    EXPECT_EQ(col<std::uint32_t>(*positions, "Start"), (std::vector<std::uint32_t>{1, 5, 1, 1, 1, 1, 3, 6, 9, 13}));
    // Number cannot serve as the sort key within an allele. The leading UTR of HLA00005 is
    // numbered 5 and the closing one 3, so its numbers read 5, 1, 1, 2, 3 when the rows follow the
    // sequence.
    EXPECT_EQ(col<std::uint32_t>(*positions, "Number"), (std::vector<std::uint32_t>{2, 3, 2, 2, 2, 5, 1, 1, 2, 3}));
    EXPECT_EQ(
        col<std::string>(*positions, "Feature"),
        (std::vector<std::string>{"Exon", "Exon", "Exon", "Exon", "Exon", "UTR", "Exon", "Intron", "Exon", "UTR"}));
    // Boolean columns are held as one `std::uint8_t` per row. The single 1 is at index 3, the row
    // of HLA00003, whose exon was marked partial.
    EXPECT_EQ(col<std::uint8_t>(*positions, "Is_partial"), (std::vector<std::uint8_t>{0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
}

// Four fields make up the key of a group. ACGT occurs in all five records, yet it fills four rows,
// because the locus, the exon number or the partial flag differs between them.
TEST(BuildTables, ExonTableGroupsBySequenceLocusNumberAndPartialFlag) {
    auto features = reference::detail::build_feature_table(sample_records());
    ASSERT_TRUE(features);
    auto exons = reference::detail::build_exon_table(*features);
    ASSERT_TRUE(exons);
    EXPECT_EQ(schema(*exons), (std::vector<std::pair<std::string, ColumnType>>{{"Sequence", ColumnType::Utf8},
                                                                               {"Locus", ColumnType::Utf8},
                                                                               {"Exon", ColumnType::UInt32},
                                                                               {"Is_partial", ColumnType::Boolean},
                                                                               {"ID", ColumnType::ListUtf8}}));
    using Row = std::tuple<std::string, std::string, std::uint32_t, bool, std::set<std::string>>;
    // The IDs go into a set, so this comparison ignores their order within a row. The order of the
    // rows themselves still counts, since `rows` is a vector.
    std::vector<Row> rows;
    for (std::size_t i = 0; i < exons->num_rows(); ++i) {
        const auto& ids = col<std::vector<std::string>>(*exons, "ID")[i];
        rows.emplace_back(col<std::string>(*exons, "Locus")[i], col<std::string>(*exons, "Sequence")[i],
                          col<std::uint32_t>(*exons, "Exon")[i], col<std::uint8_t>(*exons, "Is_partial")[i] != 0,
                          std::set<std::string>(ids.begin(), ids.end()));
    }
    // Sorted by locus, then exon; no UTR or intron text among the sequences.
    const std::vector<Row> want = {
        {"HLA-A", "TGG", 1, false, {"HLA00005"}},  {"HLA-A", "ACGT", 2, false, {"HLA00001", "HLA00004", "HLA00005"}},
        {"HLA-A", "ACGT", 2, true, {"HLA00003"}},  {"HLA-A", "ACGT", 3, false, {"HLA00001"}},
        {"HLA-B", "ACGT", 2, false, {"HLA00002"}},
    };
    EXPECT_EQ(rows, want);

    // The same records in another order give the same table.
    auto reversed = sample_records();
    std::reverse(reversed.begin(), reversed.end());
    // The reversed records give a feature table in another row order, so the exon builder has to
    // settle the order by itself.
    auto exons2 = reference::detail::build_exon_table(*reference::detail::build_feature_table(reversed));
    ASSERT_TRUE(exons2);
    EXPECT_EQ(col<std::string>(*exons2, "Sequence"), col<std::string>(*exons, "Sequence"));
    // Here the ID lists are compared as vectors, so the order of the accessions within a group
    // must not depend on the input either.
    EXPECT_EQ(col<std::vector<std::string>>(*exons2, "ID"), col<std::vector<std::string>>(*exons, "ID"));
}

// On the four bases of ACGT the spans fail in turn by stopping at 5, starting at 0 and stopping
// before their start. The intron 2..9 shows that bounds are checked even for features whose text
// is not stored.
TEST(BuildTables, FeatureOutsideItsSequenceIsAnError) {
    for (const reference::FeatureSpan& f : {exon(3, 5, 1), exon(0, 2, 1), exon(3, 2, 1),
                                            reference::FeatureSpan{2, 9, 1, reference::Feature::Intron, false}}) {
        auto t = reference::detail::build_feature_table({rec("HLA00009", "HLA-A*01:01", "ACGT", {f})});
        ASSERT_FALSE(t) << f.start << ".." << f.stop;
        // The accession must be in the message, as it is what leads back to the bad record among
        // thousands.
        EXPECT_THAT(t.error().message, HasSubstr("HLA00009"));
    }
}

TEST(ParquetWriteFile, RoundTripsAndReplacesAnExistingFileWholly) {
    const fs::path dir = loxtyper::test::fresh_dir("ParquetWriteFile.RoundTrip");
    const auto records = sample_records();
    auto features = reference::detail::build_feature_table(records);
    ASSERT_TRUE(features);
    auto exons = reference::detail::build_exon_table(*features);
    ASSERT_TRUE(exons);
    const fs::path path = dir / "cdna.sequences.parquet";
    // One MiB of filler is far more than the new table needs. Were the file overwritten in place
    // without being cut, the tail of x's would remain and the size check below would fail.
    loxtyper::test::write_text(path, std::string(1 << 20, 'x'));  // an older, larger file

    ASSERT_TRUE(loxtyper::parquet::write_file(*exons, path));
    auto back = loxtyper::test::read_parquet_file(path);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(schema(*back), schema(*exons));
    // `data` holds the typed cells of a column, so equality covers the element type and the
    // values, including the lists of IDs.
    for (std::size_t c = 0; c < exons->columns.size(); ++c) EXPECT_EQ(back->columns[c].data, exons->columns[c].data);
    EXPECT_LT(fs::file_size(path), std::uintmax_t{1} << 20);

    // Readable and writable by all, as far as the umask allows; no temporary left behind.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // POSIX offers no plain read of the umask: it is learned by setting it, which is why it was
    // set to 0 and put back at once. The process must not create files between those two calls.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // With a umask of 022, for example, the expected mode is 0666 & ~022 = 0644. A temporary file
    // created with a private mode and then renamed would fail here unless its mode was widened.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    // The single directory entry is the target itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(ParquetWriteFile, UncreatableFileIsAnErrorTheCallerHandles) {
    // A debug table that cannot be written must not end a typing run, so the
    // failure comes back to the caller instead of stopping the process.
    const fs::path dir = loxtyper::test::fresh_dir("ParquetWriteFile.Uncreatable");
    const Table t = *reference::detail::build_gdna_table(sample_records());
    // The parent directory does not exist, so the file cannot be created, whichever user runs the
    // test.
    auto st = loxtyper::parquet::write_file(t, dir / "missing_dir" / "gdna.parquet");
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message.find("Could not create parquet file"), std::string::npos) << st.error().message;
    // An empty directory shows that the failed write neither created `missing_dir` nor left a
    // partial file beside it.
    EXPECT_TRUE(fs::is_empty(dir));
}

// All quotes at either end go, even in unequal numbers: two before x and three after it leave x.
// Spaces inside the quotes and a quote between other characters stay, and a cell of nothing but
// quotes becomes empty.
TEST(TrimQuotes, DropsOnlySurroundingDoubleQuotes) {
    const std::pair<const char*, const char*> cases[] = {
        {"\"HLA-A\"", "HLA-A"}, {"HLA-A", "HLA-A"}, {"\"\"x\"\"\"", "x"}, {"\" a b \"", " a b "}, {"a\"b", "a\"b"},
        {"\"\"", ""},           {"", ""},           {"42", "42"},
    };
    for (const auto& [cell, want] : cases) EXPECT_EQ(reference::trim_quotes(cell), want) << cell;
}

TEST(GenomicDb, LooksUpAccessionsLikeAScanFromTheTop) {
    Table t = *reference::detail::build_gdna_table(sample_records());
    // A duplicate accession: the first row in table order answers.
    for (auto& c : t.columns) {
        // All four columns are text, so one cell type serves for the whole loop. Each column must
        // gain exactly one cell, or the table would have columns of unequal length.
        auto& v = c.as<std::string>();
        v.push_back(c.name == "ID" ? "HLA00003" : c.name == "Sequence" ? "GG" : "\"X\"");
    }
    auto db = reference::GenomicDB::from_table(t);
    ASSERT_TRUE(db) << db.error().message;
    auto r = db->get_rec("HLA00005");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, "HLA00005");
    EXPECT_EQ(r->locus, "HLA-A");
    EXPECT_EQ(r->allele, "HLA-A*01:05");
    EXPECT_EQ(r->sequence, "TTTGGCCCACGTTAA");
    // The appended row carries GG for the same accession, so ACGT proves that the earlier row won.
    EXPECT_EQ(db->get_rec("HLA00003")->sequence, "ACGT");
    // A prefix of existing accessions is no match. `find` reports absence with a null pointer,
    // while `get_rec` returns an error that names the accession.
    EXPECT_EQ(db->find("HLA0000"), nullptr);

    auto missing = db->get_rec("HLA99999");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "ERROR: No data found for HLA99999");

    // A copy answers on its own rows, its sequences kept alive without the original.
    const reference::GenomicDB copy = *db;
    // Replacing `db` with one built from an empty table discards the rows the copy was made from.
    // A copy that still pointed into them would fail the checks that follow. It also shows that no
    // records at all make a valid table.
    db = reference::GenomicDB::from_table(*reference::detail::build_gdna_table({}));
    ASSERT_NE(copy.find("HLA00002"), nullptr);
    EXPECT_EQ(copy.find("HLA00002")->locus, "HLA-B");
    // HLA00002 is the second row in sorted order. Comparing addresses shows that the index of the
    // copy leads to its own records, not to those of the database it was copied from.
    EXPECT_EQ(copy.find("HLA00002"), &copy.records()[1]);
    EXPECT_EQ(copy.find("HLA00005")->sequence, "TTTGGCCCACGTTAA");

    Table bad = *reference::detail::build_gdna_table(sample_records());
    // Column 1 is Locus. Under another name it counts as missing, and the error must say which
    // column was wanted.
    bad.columns[1].name = "Gene";
    auto err = reference::GenomicDB::from_table(bad);
    ASSERT_FALSE(err);
    EXPECT_THAT(err.error().message, HasSubstr("Locus"));
}

// Sequences may be given beside the table instead of in a column. They are matched to the rows by
// position, so both must be in the same order.
TEST(GenomicDb, SequencesKeptApartAreTakenRowByRow) {
    Table t = *reference::detail::build_gdna_table(sample_records());
    const auto at =
        std::find_if(t.columns.begin(), t.columns.end(), [](const Column& c) { return c.name == "Sequence"; });
    ASSERT_NE(at, t.columns.end());
    // This copy owns the text that the database will view, so it must outlive `db` and must not be
    // changed while `db` is in use.
    const std::vector<std::string> kept = at->as<std::string>();
    Table without = t;
    // `at` is an iterator into `t`, so it is turned into an offset before it is applied to the
    // copy.
    without.columns.erase(without.columns.begin() + (at - t.columns.begin()));

    const std::vector<std::string_view> views(kept.begin(), kept.end());
    auto db = reference::GenomicDB::from_table(without, views);
    ASSERT_TRUE(db) << db.error().message;
    const auto whole = reference::GenomicDB::from_table(t);
    ASSERT_TRUE(whole);
    ASSERT_EQ(db->records().size(), whole->records().size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // Equal addresses, not merely equal text, show that the sequences were not copied when the
        // database was built.
        EXPECT_EQ(db->records()[i].sequence.data(), kept[i].data()) << "viewed where it lies";
        EXPECT_EQ(db->records()[i].id, whole->records()[i].id);
        EXPECT_EQ(db->records()[i].sequence, whole->records()[i].sequence);
    }

    // Four sequences for five rows would leave a row without text, so the counts must agree before
    // anything is paired.
    const std::vector<std::string_view> one_short(views.begin(), views.end() - 1);
    auto short_err = reference::GenomicDB::from_table(without, one_short);
    ASSERT_FALSE(short_err);
    EXPECT_EQ(short_err.error().message,
              fmt::format("genomic table: {} rows but {} sequences", views.size(), one_short.size()));
    // `t` still has its Sequence column. With the views as well there would be two sources for the
    // same text, so the call is refused instead of one being preferred.
    auto twice = reference::GenomicDB::from_table(t, views);
    ASSERT_FALSE(twice);
    EXPECT_THAT(twice.error().message, HasSubstr("Sequence given twice"));
}

// The good cases include no sequences at all as distinct from one empty sequence, an empty one
// between others, and one of 70000 bases, which is more than a 16-bit length could hold.
TEST(SequencePack, RoundTripsAndRefusesWhatDoesNotFitTheLayout) {
    for (const std::vector<std::string>& seqs :
         {std::vector<std::string>{}, {""}, {"ACGT", "", "GGGTTTAAAC", "N"}, {std::string(70000, 'C'), "A"}}) {
        const std::string packed = reference::pack_sequences(seqs);
        const auto bytes = std::as_bytes(std::span(packed));
        auto back = reference::unpack_sequences({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(std::vector<std::string>(back->begin(), back->end()), seqs);
    }

    const std::string good = reference::pack_sequences(std::vector<std::string>{"ACGT", "GG"});
    // Overwrites eight bytes at `at`, lowest byte first: 1000 is 0x3e8 and becomes e8 03 followed
    // by six zeros. The string is taken by value, so `good` stays intact for the next case.
    const auto u64_at = [](std::string s, std::size_t at, std::uint64_t v) {
        for (std::size_t i = 0; i < 8; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
        return s;
    };
    // The offsets used here follow the layout: the count is at byte 8, the end of sequence 0 at 16
    // and that of sequence 1 at 24. Ends count from the first base, so ACGT and GG end at 4 and 6.
    // An end of 7 overruns the six bases, and one base added leaves 1 byte over.
    const std::pair<std::string, const char*> damaged[] = {
        {"", "no header"},
        {good.substr(0, 12), "no header"},
        {"X" + good.substr(1), "no header"},
        {u64_at(good, 8, 1000), "1000 sequences do not fit"},
        {u64_at(good, 16, 7), "sequence 0 ends at 7"},                 // past the bases
        {u64_at(u64_at(good, 16, 4), 24, 3), "sequence 1 ends at 3"},  // before its start
        {good + "T", "1 bytes after the last sequence"},
    };
    for (const auto& [bytes, want] : damaged) {
        auto out = reference::unpack_sequences({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
        ASSERT_FALSE(out) << want;
        EXPECT_THAT(out.error().message, HasSubstr(want));
        EXPECT_THAT(out.error().message, HasSubstr("Packed sequences"));
    }
}

TEST(ExonDb, FeaturesComeByStartAndUnknownAccessionsHaveNone) {
    auto features = reference::detail::build_feature_table(sample_records());
    ASSERT_TRUE(features);
    auto positions = reference::detail::build_positions_table(*features);
    auto exons = reference::detail::build_exon_table(*features);
    ASSERT_TRUE(positions && exons);
    // Shuffle the positions rows: the look-up orders by start itself.
    Table shuffled = *positions;
    // Each column is reversed in the same way, so the rows stay whole and only their order
    // changes. The visit is needed because the columns hold different cell types.
    for (auto& c : shuffled.columns) {
        std::visit([](auto& v) { std::reverse(v.begin(), v.end()); }, c.data);
    }
    auto db = reference::ExonDB::from_tables(shuffled, *exons);
    ASSERT_TRUE(db) << db.error().message;
    auto spans = db->get_gene_features("HLA00005");
    ASSERT_TRUE(spans);
    EXPECT_EQ(*spans, (std::vector<reference::FeatureSpan>{{1, 2, 5, reference::Feature::UTR, false},
                                                           exon(3, 5, 1),
                                                           {6, 8, 1, reference::Feature::Intron, false},
                                                           exon(9, 12, 2),
                                                           {13, 15, 3, reference::Feature::UTR, false}}));
    // This record listed exon 3 before exon 2, and the look-up returns them by start.
    EXPECT_EQ(*db->get_gene_features("HLA00001"), (std::vector<reference::FeatureSpan>{exon(1, 4, 2), exon(5, 8, 3)}));
    // An unknown accession gives a successful, empty list here, whereas `GenomicDB::get_rec`
    // reports an error for it. Callers must test for emptiness themselves.
    EXPECT_TRUE(db->get_gene_features("HLA99999")->empty());
    EXPECT_EQ(db->exon_sequences().size(), 5u);
    EXPECT_EQ(db->exon_sequences()[1].ids, (std::vector<std::string>{"HLA00001", "HLA00004", "HLA00005"}));
}

TEST(ExonDb, RowsWithUnexpectedCellsAreSkipped) {
    auto features = reference::detail::build_feature_table(sample_records());
    auto positions = *reference::detail::build_positions_table(*features);
    auto exons = *reference::detail::build_exon_table(*features);
    // A null Stop in the first row of HLA00005 (its 5' UTR) drops that row only.
    Table with_null = positions;
    Column& stop = *std::find_if(with_null.columns.begin(), with_null.columns.end(),
                                 [](const Column& c) { return c.name == "Stop"; });
    // Validity holds one flag per row, 1 for a present cell and 0 for a null. It is filled with
    // ones first so that a single row can then be marked.
    stop.validity.assign(stop.size(), 1);
    // Row 5 follows the two rows of HLA00001 and one each of HLA00002, HLA00003 and HLA00004. The
    // null leaves four of the five features, and exon 1 becomes the first.
    stop.validity[5] = 0;
    auto db = reference::ExonDB::from_tables(with_null, exons);
    ASSERT_TRUE(db);
    EXPECT_EQ(db->get_gene_features("HLA00005")->size(), 4u);
    EXPECT_EQ(db->get_gene_features("HLA00005")->front(), exon(3, 5, 1));

    // Numbers stored as signed integers are not the expected cells: no row is usable.
    Table signed_numbers = positions;
    for (auto& c : signed_numbers.columns) {
        if (c.name != "Number") continue;
        const auto& u = c.as<std::uint32_t>();
        // The new vector is complete before the assignment replaces the column's data. `u` refers
        // to the old data and must not be used afterwards.
        c.data = std::vector<std::int32_t>(u.begin(), u.end());
    }
    auto db2 = reference::ExonDB::from_tables(signed_numbers, exons);
    ASSERT_TRUE(db2);
    EXPECT_TRUE(db2->get_gene_features("HLA00005")->empty());

    Table no_start = positions;
    // Column 3 is Start. A missing column refuses the tables as a whole, in contrast to unusable
    // cells, which cost only their own rows.
    no_start.columns.erase(no_start.columns.begin() + 3);
    EXPECT_FALSE(reference::ExonDB::from_tables(no_start, exons));
}

TEST(ExonDb, UnknownFeatureTextRefusesTheTables) {
    auto features = reference::detail::build_feature_table(sample_records());
    auto positions = *reference::detail::build_positions_table(*features);
    const auto exons = *reference::detail::build_exon_table(*features);
    for (auto& c : positions.columns) {
        if (c.name == "Feature") c.as<std::string>()[2] = "CDS";  // the row of HLA00002
    }
    // Every allele with that feature would be typed wrongly: no look-up is
    // answered from such tables.
    auto db = reference::ExonDB::from_tables(positions, exons);
    // The error comes from building the database, although a single row is affected and no look-up
    // has asked for its allele.
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message, "Unknown feature type CDS");
}

// ---- the carried release ----------------------------------------------------------------

TEST(CarriedDb, HoldsTheWholeReleaseWithItsFeatureCounts) {
    auto db = carried::load_carried_db();
    ASSERT_TRUE(db) << db.error().message;
    // Both calls must yield the same pointer, so the second does not decode the tables again.
    EXPECT_EQ(carried::load_carried_db()->get(), db->get()) << "decoded once and shared";
    const auto& genomic = (*db)->genomic.records();
    EXPECT_EQ(genomic.size(), 17602u);
    EXPECT_TRUE(std::is_sorted(
        genomic.begin(), genomic.end(),
        [](const reference::GenomicRecord& a, const reference::GenomicRecord& b) { return a.id < b.id; }));
    EXPECT_EQ((*db)->exons.exon_sequences().size(), 16157u);

    // The positions table is decoded directly here, so its raw row count can be compared with what
    // the loaded database holds.
    auto positions = loxtyper::parquet::decode(loxtyper::carried::cdna_positions());
    ASSERT_TRUE(positions) << positions.error().message;
    EXPECT_EQ(positions->num_rows(), 83986u);
    std::map<std::string, std::size_t> kinds;
    for (const auto& f : col<std::string>(*positions, "Feature")) ++kinds[f];
    // The three kinds add up to the row count above: 56310 + 21276 + 6400 = 83986.
    EXPECT_EQ(kinds, (std::map<std::string, std::size_t>{{"Exon", 56310}, {"Intron", 21276}, {"UTR", 6400}}));

    // Every exon row of the positions table is in exactly one exon-sequence list.
    std::size_t listed = 0;
    for (const auto& e : (*db)->exons.exon_sequences()) listed += e.ids.size();
    EXPECT_EQ(listed, 56310u);
}

TEST(CarriedDb, LookUpsOfTheFirstAlleleAndOfAnAbsentOne) {
    auto db = carried::load_carried_db();
    ASSERT_TRUE(db) << db.error().message;
    auto a = (*db)->genomic.get_rec("HLA00001");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->id, "HLA00001");
    EXPECT_EQ(a->locus, "HLA-A");
    EXPECT_EQ(a->allele, "HLA-A*01:01:01:01");
    // The length agrees with the last feature, whose stop is 3503, so the features reach the final
    // base.
    EXPECT_EQ(a->sequence.size(), 3503u);
    EXPECT_EQ(a->sequence.find_first_not_of("ACGT"), std::string::npos);

    auto missing = (*db)->genomic.get_rec("HLA99999");
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().message, HasSubstr("HLA99999"));

    auto spans = (*db)->exons.get_gene_features("HLA00001");
    ASSERT_TRUE(spans);
    ASSERT_EQ(spans->size(), 17u);  // UTR, 8 exons, 7 introns, UTR
    EXPECT_EQ(spans->front(), (reference::FeatureSpan{1, 300, 5, reference::Feature::UTR, false}));
    EXPECT_EQ(spans->back(), (reference::FeatureSpan{3204, 3503, 3, reference::Feature::UTR, false}));
    EXPECT_TRUE(std::is_sorted(
        spans->begin(), spans->end(),
        [](const reference::FeatureSpan& x, const reference::FeatureSpan& y) { return x.start < y.start; }));
    // Exon 1 starts at 301, right after the UTR that ends at 300, and covers 73 bases.
    EXPECT_EQ((*spans)[1], exon(301, 373, 1));
    EXPECT_TRUE((*db)->exons.get_gene_features("HLA99999")->empty());
}
