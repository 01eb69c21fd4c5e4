// Round trips through the Parquet codec, and the file layout the writer
// promises (row groups, pages, compression, schema, footer entries), checked
// on the footer and page headers the writer produced.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "loxtyper/base/table.hpp"
#include "loxtyper/parquet/arrow_schema.hpp"
#include "loxtyper/parquet/format.hpp"
#include "loxtyper/parquet/levels.hpp"
#include "loxtyper/parquet/parquet.hpp"
#include "support/parquet_file.hpp"
#include "support/parquet_layout.hpp"
#include "support/run.hpp"

namespace {

using namespace loxtyper;
using table::Column;
using table::ColumnType;
using table::Table;

// Encodes tables, decodes them again and compares, and separately inspects the encoded bytes to
// pin down their layout. all_types supplies the data, round_trip takes it through encode and
// decode, and expect_same compares the two tables column by column; the layout tests use
// test::inspect_parquet instead, since a round trip alone would also pass with other page sizes or
// annotations. Further tests cover the level encoding, base64, tables the writer must refuse and
// writing to disk. The expected schema indices, null counts and page counts follow from the
// generated data, so changing a generator means recomputing them.
std::span<const unsigned char> as_bytes(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Every column type; `nulls` gives every column a different null pattern, and
// the lists mix null, empty and filled rows.
Table all_types(std::size_t rows, bool nulls, std::uint32_t seed = 1) {
    // All values come from one generator in a fixed order, so the same arguments give the same
    // table. Adding or removing a draw shifts the values after it.
    std::mt19937 rng(seed);
    std::vector<std::string> utf8;
    std::vector<std::uint32_t> u32;
    std::vector<std::int32_t> i32;
    std::vector<std::uint8_t> boolean;
    std::vector<std::vector<std::string>> lstr;
    std::vector<std::vector<std::uint32_t>> lu32;
    for (std::size_t r = 0; r < rows; ++r) {
        // Every ninth row is an empty string, which must not turn into a null. The others end in a
        // two-byte UTF-8 character, so byte length and character count differ.
        utf8.push_back(r % 9 == 0 ? std::string() : fmt::format("v{}\xc3\xa9", rng()));
        u32.push_back(static_cast<std::uint32_t>(rng()));  // spans the unsigned range above 2^31
        i32.push_back(static_cast<std::int32_t>(rng()));
        boolean.push_back(static_cast<std::uint8_t>(rng() & 1));
        std::vector<std::string> ls;
        std::vector<std::uint32_t> lu;
        // Rows 1, 5, 9 and so on always get an empty list; the others get 0 to 11 items. Both list
        // columns share n, so their lists have equal lengths in every row.
        const std::size_t n = r % 4 == 1 ? 0 : rng() % 12;  // runs of items long enough for RLE levels
        for (std::size_t k = 0; k < n; ++k) {
            ls.push_back(fmt::format("HLA{}", rng() % 100000));
            lu.push_back(static_cast<std::uint32_t>(rng()));
        }
        lstr.push_back(std::move(ls));
        lu32.push_back(std::move(lu));
    }
    Table t;
    t.columns.push_back({"Text", std::move(utf8), {}});
    t.columns.push_back({"Unsigned", std::move(u32), {}});
    t.columns.push_back({"Signed", std::move(i32), {}});
    t.columns.push_back({"Flag", std::move(boolean), {}});
    t.columns.push_back({"Names", std::move(lstr), {}});
    t.columns.push_back({"Numbers", std::move(lu32), {}});
    if (nulls) {
        // Column c is null from row c onward in steps of period[c]: Text at rows 0, 3, 6, Numbers
        // at 5, 16, 27. With 2,000 rows Text has 667 nulls, the number the page header test
        // expects.
        const std::size_t period[] = {3, 5, 7, 2, 6, 11};
        for (std::size_t c = 0; c < t.columns.size(); ++c) {
            auto& col = t.columns[c];
            // The vector must exist at full length before single rows are cleared, because it
            // starts out empty.
            col.validity.assign(rows, 1);
            for (std::size_t r = c; r < rows; r += period[c]) col.validity[r] = 0;
        }
        // The null rows hold the type's default, as the table model asks.
        for (std::size_t r = 0; r < rows; ++r) {
            // expect_same compares the data of null rows as well, so a random value left under a
            // null would count as a difference when the decoder returns the default there.
            if (t.columns[0].is_null(r)) t.columns[0].as<std::string>()[r].clear();
            if (t.columns[1].is_null(r)) t.columns[1].as<std::uint32_t>()[r] = 0;
            if (t.columns[2].is_null(r)) t.columns[2].as<std::int32_t>()[r] = 0;
            if (t.columns[3].is_null(r)) t.columns[3].as<std::uint8_t>()[r] = 0;
            if (t.columns[4].is_null(r)) t.columns[4].as<std::vector<std::string>>()[r].clear();
            if (t.columns[5].is_null(r)) t.columns[5].as<std::vector<std::uint32_t>>()[r].clear();
        }
    }
    return t;
}

void expect_same(const Table& a, const Table& b) {
    // Fatal, because the loop indexes b with a's column count.
    ASSERT_EQ(a.columns.size(), b.columns.size());
    for (std::size_t c = 0; c < a.columns.size(); ++c) {
        SCOPED_TRACE(a.columns[c].name);
        EXPECT_EQ(a.columns[c].name, b.columns[c].name);
        EXPECT_EQ(a.columns[c].type(), b.columns[c].type());
        // Wrapped in EXPECT_TRUE, so a mismatch reports the column name from the trace rather than
        // the values, which can run to megabytes.
        EXPECT_TRUE(a.columns[c].data == b.columns[c].data);
        // Compared as vectors: a column written with an empty validity must come back with an
        // empty one, not with a vector of ones.
        EXPECT_EQ(a.columns[c].validity, b.columns[c].validity);
    }
}

Table round_trip(const Table& t) {
    auto bytes = parquet::encode(t);
    EXPECT_TRUE(bytes.ok()) << bytes.error().message;
    auto back = parquet::decode(as_bytes(*bytes));
    EXPECT_TRUE(back.ok()) << back.error().message;
    // A function that returns a value cannot use the fatal assertions, so a failed decode yields
    // an empty table. The caller's expect_same then stops at the column count instead of reading a
    // missing result.
    return back.ok() ? std::move(*back) : Table{};
}

TEST(ParquetRoundTrip, EveryTypeWithAndWithoutNulls) {
    for (const bool nulls : {false, true}) {
        SCOPED_TRACE(nulls ? "with nulls" : "without nulls");
        const Table t = all_types(1000, nulls);
        expect_same(t, round_trip(t));
    }
}

TEST(ParquetRoundTrip, NullListAndEmptyListStayApart) {
    Table t;
    // Rows 0, 1 and 3 all hold an empty vector, and only the validity tells the empty list in row
    // 0 from the nulls in rows 1 and 3. With an optional list of optional items, the definition
    // levels are 1, 0, 3, 0, 3, 3 and the repetition levels 0, 0, 0, 0, 0, 1.
    t.columns.push_back({"L", std::vector<std::vector<std::string>>{{}, {}, {"a"}, {}, {"b", "c"}}, {1, 0, 1, 0, 1}});
    t.columns.push_back(
        {"U", std::vector<std::vector<std::uint32_t>>{{}, {7}, {}, {}, {0xFFFFFFFFu}}, {0, 1, 1, 0, 1}});
    const Table back = round_trip(t);
    expect_same(t, back);
    EXPECT_TRUE(back.columns[0].is_null(1));
    EXPECT_FALSE(back.columns[0].is_null(0));
}

TEST(ParquetRoundTrip, AllNullAndSingleRowColumns) {
    Table t;
    // A column of nulls stores levels but no values, so its pages have an empty value section. The
    // three columns cover strings, bit-sized flags and lists.
    t.columns.push_back({"S", std::vector<std::string>(3), {0, 0, 0}});
    t.columns.push_back({"B", std::vector<std::uint8_t>(3), {0, 0, 0}});
    t.columns.push_back({"L", std::vector<std::vector<std::uint32_t>>(3), {0, 0, 0}});
    expect_same(t, round_trip(t));
    // The single row is row 0, whose text is empty.
    const Table one = all_types(1, false);
    expect_same(one, round_trip(one));
}

TEST(ParquetRoundTrip, EmptyTables) {
    const Table no_rows = all_types(0, false);
    const Table back = round_trip(no_rows);
    expect_same(no_rows, back);
    EXPECT_EQ(back.num_rows(), 0u);
    // The rule "at least one row group" holds for an empty table too.
    auto bytes = parquet::encode(no_rows);
    ASSERT_TRUE(bytes.ok());
    auto info = test::inspect_parquet(as_bytes(*bytes));
    ASSERT_TRUE(info.ok()) << info.error().message;
    ASSERT_EQ(info->row_groups.size(), 1u);
    EXPECT_EQ(info->row_groups[0].num_rows, 0);

    // No columns means no row count to take from one, so both directions must cope with a schema
    // that has only its root.
    const Table no_columns;
    EXPECT_TRUE(round_trip(no_columns).columns.empty());
}

TEST(ParquetLayout, RowGroupsFollowTheRowCount) {
    struct Case {
        std::size_t rows;
        std::vector<std::int64_t> groups;
    };
    // The expected sizes follow one rule: rows / 262,144 groups, at least one, of equal size, with
    // the remainder in the last. So 524,287 rows still make one group, 600,000 make two of
    // 300,000, and 786,434 make three with the 2 spare rows in the third.
    const Case cases[] = {
        {262'143, {262'143}},
        {262'144, {262'144}},
        {364'974, {364'974}},
        {524'287, {524'287}},
        {524'288, {262'144, 262'144}},
        {600'000, {300'000, 300'000}},
        {786'434, {262'144, 262'144, 262'146}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        Table t;
        std::vector<std::uint32_t> v(c.rows);
        for (std::size_t i = 0; i < c.rows; ++i) v[i] = static_cast<std::uint32_t>(i);
        std::vector<std::vector<std::string>> l(c.rows);
        // One row in a thousand holds a single item and the rest hold empty lists, so the list
        // column has rows to divide but hardly any values.
        for (std::size_t i = 0; i < c.rows; i += 1000) l[i] = {std::to_string(i)};
        t.columns.push_back({"N", std::move(v), {}});
        t.columns.push_back({"L", std::move(l), {}});
        auto bytes = parquet::encode(t);
        ASSERT_TRUE(bytes.ok());
        auto info = test::inspect_parquet(as_bytes(*bytes));
        ASSERT_TRUE(info.ok()) << info.error().message;
        std::vector<std::int64_t> groups;
        for (const auto& rg : info->row_groups) {
            groups.push_back(rg.num_rows);
            // One chunk per column in every row group.
            ASSERT_EQ(rg.columns.size(), 2u);
            // A flat column has one value or null per row, so its value count must equal the
            // group's rows.
            EXPECT_EQ(rg.columns[0].meta.num_values, rg.num_rows);
        }
        EXPECT_EQ(groups, c.groups);
        EXPECT_EQ(info->meta.num_rows, static_cast<std::int64_t>(c.rows));
        // The full comparison runs for the two-group case only. It shows that rows after the
        // boundary at 300,000 land in the right place and that lists are joined correctly across
        // groups.
        if (c.rows == 600'000) expect_same(t, round_trip(t));
    }
}

TEST(ParquetLayout, LargeChunksSplitIntoPagesOfAboutOneMebibyte) {
    // 3,000 strings of 1,300 bases: about 3.9 MB of plain values in one chunk.
    Table t;
    std::mt19937 rng(7);
    std::vector<std::string> seqs;
    std::vector<std::vector<std::string>> lists;
    for (int i = 0; i < 3000; ++i) {
        std::string s(1300, 'A');
        for (auto& ch : s) ch = "ACGT"[rng() & 3];
        seqs.push_back(std::move(s));
        // List lengths cycle through 0 to 4 items of 300 bytes, so a row adds between 0 and 1,216
        // bytes with the length prefixes.
        lists.push_back(std::vector<std::string>(i % 5, std::string(300, 'x')));
    }
    t.columns.push_back({"Sequence", std::move(seqs), {}});
    t.columns.push_back({"Parts", std::move(lists), {}});
    t.columns[1].validity.assign(3000, 1);
    // One null in the last row gives the list column a real validity vector; its 4 items are
    // cleared to match.
    t.columns[1].validity[2999] = 0;
    t.columns[1].as<std::vector<std::string>>()[2999].clear();

    auto bytes = parquet::encode(t);
    ASSERT_TRUE(bytes.ok());
    auto info = test::inspect_parquet(as_bytes(*bytes));
    ASSERT_TRUE(info.ok()) << info.error().message;
    ASSERT_EQ(info->row_groups.size(), 1u);
    // 3.9 MB of sequences and 1.8 MB of list items.
    const std::size_t min_pages[] = {4, 2};
    for (std::size_t c = 0; c < 2; ++c) {
        const auto& chunk = info->row_groups[0].columns[c];
        ASSERT_GE(chunk.pages.size(), min_pages[c]);
        std::int64_t rows = 0;
        for (std::size_t p = 0; p < chunk.pages.size(); ++p) {
            const auto& v2 = *chunk.pages[p].header.data_page_header_v2;
            // In a v2 page the uncompressed size includes both level sections, so they are
            // subtracted to leave the bytes of the values alone.
            const std::int64_t values = chunk.pages[p].header.uncompressed_page_size -
                                        v2.definition_levels_byte_length - v2.repetition_levels_byte_length;
            // Every page but the last reaches the page size; none is far beyond it.
            if (p + 1 < chunk.pages.size()) {
                EXPECT_GE(values, 1 << 20);
            }
            // A page closes with the row that takes it over the limit, so it can exceed 1 MiB by
            // one row at most: 1,304 bytes for a sequence, 1,216 for a list. The bound allows four
            // sequences' worth.
            EXPECT_LT(values, (1 << 20) + 4 * 1304);
            rows += v2.num_rows;
        }
        // The row counts of the pages must add up to the whole chunk, so no row is lost or counted
        // twice where a list column is split.
        EXPECT_EQ(rows, 3000);
    }
    expect_same(t, round_trip(t));
}

TEST(ParquetLayout, WriterPropertiesHoldInFooterAndPages) {
    const Table t = all_types(2000, true);
    auto bytes = parquet::encode(t);
    ASSERT_TRUE(bytes.ok());
    auto info = test::inspect_parquet(as_bytes(*bytes));
    ASSERT_TRUE(info.ok()) << info.error().message;
    using namespace parquet::format;

    EXPECT_EQ(info->meta.created_by.value_or(""), "loxtyper version 0.3.0");

    // Schema: every column optional, lists in three levels, the type annotations.
    const auto& s = info->meta.schema;
    // The schema is stored flat, parents before children: the root, four flat columns, then Names
    // at 5 to 7 and Numbers at 8 to 10. The indices in the table below come from this order.
    ASSERT_EQ(s.size(), 1u + 4u + 3u + 3u);
    EXPECT_EQ(s[0].num_children.value_or(-1), 6);
    EXPECT_FALSE(s[0].repetition.has_value());
    struct Leaf {
        std::size_t index;
        const char* name;
        PhysicalType type;
        std::optional<std::int32_t> converted;
        LogicalType::Kind logical;
        bool is_signed;
    };
    // Unsigned and Signed share the physical type Int32, so only the annotations tell them apart.
    // The sign column is compared for integers alone; in the other rows its value has no effect.
    const Leaf leaves[] = {
        {1, "Text", PhysicalType::ByteArray, 0, LogicalType::Kind::String, true},
        {2, "Unsigned", PhysicalType::Int32, 13, LogicalType::Kind::Integer, false},
        {3, "Signed", PhysicalType::Int32, 17, LogicalType::Kind::Integer, true},
        {4, "Flag", PhysicalType::Boolean, std::nullopt, LogicalType::Kind::None, true},
        {7, "item", PhysicalType::ByteArray, 0, LogicalType::Kind::String, true},
        {10, "item", PhysicalType::Int32, 13, LogicalType::Kind::Integer, false},
    };
    for (const auto& leaf : leaves) {
        SCOPED_TRACE(leaf.index);
        const auto& e = s[leaf.index];
        EXPECT_EQ(e.name, leaf.name);
        EXPECT_EQ(e.type, static_cast<std::int32_t>(leaf.type));
        EXPECT_EQ(e.repetition, static_cast<std::int32_t>(Repetition::Optional));
        EXPECT_EQ(e.converted_type, leaf.converted);
        EXPECT_EQ(e.logical.kind, leaf.logical);
        if (leaf.logical == LogicalType::Kind::Integer) {
            EXPECT_EQ(e.logical.bit_width, 32);
            EXPECT_EQ(e.logical.is_signed, leaf.is_signed);
        }
    }
    for (const std::size_t outer : {5u, 8u}) {
        EXPECT_FALSE(s[outer].type.has_value());
        EXPECT_EQ(s[outer].repetition, static_cast<std::int32_t>(Repetition::Optional));
        EXPECT_EQ(s[outer].num_children, 1);
        EXPECT_EQ(s[outer].converted_type, static_cast<std::int32_t>(ConvertedType::List));
        EXPECT_EQ(s[outer].logical.kind, LogicalType::Kind::List);
        EXPECT_EQ(s[outer + 1].name, "list");
        EXPECT_EQ(s[outer + 1].repetition, static_cast<std::int32_t>(Repetition::Repeated));
        EXPECT_EQ(s[outer + 1].num_children, 1);
    }

    // Chunks and pages: ZSTD, plain values in v2 pages, no dictionary, no statistics.
    ASSERT_EQ(info->row_groups.size(), 1u);
    const std::vector<std::vector<std::string>> paths = {
        {"Text"}, {"Unsigned"}, {"Signed"}, {"Flag"}, {"Names", "list", "item"}, {"Numbers", "list", "item"}};
    for (std::size_t c = 0; c < 6; ++c) {
        const auto& chunk = info->row_groups[0].columns[c];
        SCOPED_TRACE(c);
        EXPECT_EQ(chunk.meta.path_in_schema, paths[c]);
        EXPECT_EQ(chunk.meta.codec, static_cast<std::int32_t>(Codec::Zstd));
        EXPECT_FALSE(chunk.meta.dictionary_page_offset.has_value());
        EXPECT_FALSE(chunk.meta.has_statistics);
        ASSERT_FALSE(chunk.pages.empty());
        EXPECT_EQ(chunk.pages.front().offset, chunk.meta.data_page_offset);
        for (const auto& page : chunk.pages) {
            EXPECT_EQ(page.header.type, static_cast<std::int32_t>(PageType::DataPageV2));
            ASSERT_TRUE(page.header.data_page_header_v2.has_value());
            EXPECT_EQ(page.header.data_page_header_v2->encoding, static_cast<std::int32_t>(Encoding::Plain));
            EXPECT_TRUE(page.header.data_page_header_v2->is_compressed);
            EXPECT_FALSE(page.header.data_page_header_v2->has_statistics);
            // Every column is optional, so definition levels are written even where a page has no
            // nulls.
            EXPECT_GT(page.header.data_page_header_v2->definition_levels_byte_length, 0);
            // Only lists repeat, so repetition levels may appear in columns 4 and 5 and must be
            // absent from the flat ones.
            EXPECT_EQ(page.header.data_page_header_v2->repetition_levels_byte_length > 0, c >= 4);
        }
    }
    // Nulls of the flat columns are counted in the page header.
    EXPECT_EQ(info->row_groups[0].columns[0].pages[0].header.data_page_header_v2->num_nulls, 667);

    // The Arrow schema entry: an encapsulated IPC message, 8-byte aligned.
    const std::string* arrow_schema = info->key_value("ARROW:schema");
    ASSERT_NE(arrow_schema, nullptr);
    const std::string message = parquet::arrow::schema_message(t);
    // The footer stores the message as base64 text. Both sides use the library's own functions, so
    // the message frame is checked separately below and base64 in its own test.
    EXPECT_EQ(*arrow_schema, parquet::arrow::base64(message));
    ASSERT_GE(message.size(), 16u);
    EXPECT_EQ(message.substr(0, 4), std::string(4, '\xff'));
    // The length is stored lowest byte first. The casts keep bytes of 0x80 and above from being
    // sign-extended, which would overwrite the higher bits.
    const std::uint32_t length = static_cast<unsigned char>(message[4]) | static_cast<unsigned char>(message[5]) << 8 |
                                 static_cast<unsigned char>(message[6]) << 16 |
                                 static_cast<unsigned char>(message[7]) << 24;
    // The length leaves out the 4-byte marker and the length field itself, hence the 8.
    EXPECT_EQ(length + 8, message.size());
    EXPECT_EQ(message.size() % 8, 0u);
}

TEST(ParquetLayout, Base64MatchesKnownVectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"}};
    // One, two and three input bytes cover both padding forms and none. The last input has only
    // bytes above 0x7F, which would give other letters if char were sign-extended.
    for (const auto& [in, out] : cases) EXPECT_EQ(parquet::arrow::base64(in), out);
}

TEST(ParquetLevels, HybridEncodingRoundTripsEveryPattern) {
    std::mt19937 rng(3);
    for (const int max_level : {1, 2, 3, 7}) {
        // The encoded stream does not carry its width, so encoding and decoding must be given the
        // same one. Maximum 2 needs two bits, just like 3.
        const int width = parquet::levels::bit_width(max_level);
        // The sizes lie around 8, since bit-packed levels are stored in groups of eight: 7 and 9
        // leave a partly filled group, 8 and 64 fill theirs exactly.
        for (const std::size_t n : {1u, 7u, 8u, 9u, 64u, 1000u, 5000u}) {
            std::vector<std::uint8_t> v(n);
            // Mixed runs: long repeats (RLE) between stretches of noise (bit-packed).
            for (std::size_t i = 0; i < n;) {
                // About a third of the draws repeat a level 1 to 40 times, the rest add a single
                // one. The inner loop also moves i and stops at n, so the last run may be cut.
                const std::size_t run = (rng() % 3 == 0) ? 1 + rng() % 40 : 1;
                const auto level = static_cast<std::uint8_t>(rng() % (max_level + 1));
                for (std::size_t k = 0; k < run && i < n; ++k, ++i) v[i] = level;
            }
            std::string enc;
            parquet::levels::encode(v, width, enc);
            // 0xEE is above every level used, so a slot the decoder never wrote shows up in the
            // comparison.
            std::vector<std::uint8_t> dec(n, 0xEE);
            const auto st = parquet::levels::decode(as_bytes(enc), width, max_level, n, dec.data());
            ASSERT_TRUE(st.ok()) << st.error().message;
            EXPECT_EQ(dec, v) << "max level " << max_level << ", " << n << " values";
        }
    }
    // A level above the maximum is refused.
    std::string enc;
    const std::vector<std::uint8_t> v(10, 3);
    parquet::levels::encode(v, 2, enc);
    std::vector<std::uint8_t> dec(10);
    // Level 3 fits in two bits but exceeds the maximum of 2, so the width alone does not catch it.
    EXPECT_FALSE(parquet::levels::decode(as_bytes(enc), 2, 2, 10, dec.data()).ok());
}

TEST(ParquetWriter, RefusesInconsistentTables) {
    // The three tables break one rule each: columns of equal length, a validity vector that is
    // empty or as long as the data, and unique column names. The last pair differs in type, so the
    // name alone must be enough for the refusal.
    Table uneven;
    uneven.columns.push_back({"A", std::vector<std::uint32_t>{1, 2}, {}});
    uneven.columns.push_back({"B", std::vector<std::uint32_t>{1}, {}});
    Table bad_validity;
    bad_validity.columns.push_back({"A", std::vector<std::uint32_t>{1, 2}, {1}});
    Table twice;
    twice.columns.push_back({"A", std::vector<std::uint32_t>{1}, {}});
    twice.columns.push_back({"A", std::vector<std::string>{"x"}, {}});
    for (const Table* t : {&uneven, &bad_validity, &twice}) {
        auto r = parquet::encode(*t);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().message.find("A"), std::string::npos) << r.error().message;
    }
}

TEST(ParquetFiles, WritingOverALongerFileReplacesIt) {
    const std::filesystem::path dir = loxtyper::test::fresh_dir("parquet");
    const auto path = dir / "replace.parquet";
    ASSERT_TRUE(parquet::write_file(all_types(5000, true), path).ok());
    const auto long_size = std::filesystem::file_size(path);
    const Table small = all_types(3, false, 9);
    ASSERT_TRUE(parquet::write_file(small, path).ok());
    EXPECT_LT(std::filesystem::file_size(path), long_size);
    // Equal to the encoded size means nothing of the longer file is left behind. A Parquet reader
    // starts from the end of the file, so leftover bytes would make it find the old footer.
    EXPECT_EQ(std::filesystem::file_size(path), parquet::encode(small)->size());
    auto back = test::read_parquet_file(path);
    ASSERT_TRUE(back.ok()) << back.error().message;
    expect_same(small, *back);

    auto missing = test::read_parquet_file(dir / "absent.parquet");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().message.find("absent.parquet"), std::string::npos);
    // A missing parent directory must be reported as a failure.
    EXPECT_FALSE(parquet::write_file(small, dir / "no-such-dir" / "x.parquet").ok());
}

}  // namespace
