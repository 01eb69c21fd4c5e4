// The reader against damaged and foreign input: every case must end in an
// error that names the problem, never in a crash or a read out of bounds
// (run under -fsanitize=address to be sure of the latter).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "loxtyper/base/table.hpp"
#include "loxtyper/parquet/footer.hpp"
#include "loxtyper/parquet/format.hpp"
#include "loxtyper/parquet/parquet.hpp"
#include "support/parquet_layout.hpp"

namespace {

using namespace loxtyper;
using table::Column;
using table::Table;
namespace pf = parquet::format;

// Encodes one well-formed table, damages copies or prefixes of the bytes, and checks how the
// decoder answers. The sample is built once and shared; a test patches its bytes directly,
// rewrites the footer through with_footer or swaps a page header through with_page_header, then
// hands the result to expect_error or to parquet::decode itself. The edits address columns and
// schema entries by index, so the column order in sample_file must not change without them.
// SampleDecodes is the control: were the intact file refused, the failures elsewhere would prove
// nothing about the damage.
std::span<const unsigned char> as_bytes(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Small but complete: every type, nulls, empty lists, two pages in one column.
std::string sample_file() {
    Table t;
    const std::size_t rows = 300;
    std::vector<std::string> s(rows), big(rows);
    std::vector<std::uint32_t> u(rows);
    std::vector<std::int32_t> i32(rows);
    std::vector<std::uint8_t> b(rows);
    std::vector<std::vector<std::string>> ls(rows);
    std::vector<std::vector<std::uint32_t>> lu(rows);
    std::vector<std::uint8_t> valid(rows, 1);
    // The fixed seed gives the same table on every run, so a failing damage case can be repeated.
    std::mt19937 rng(11);
    for (std::size_t r = 0; r < rows; ++r) {
        s[r] = fmt::format("row{}", r);
        big[r] = std::string(4000, static_cast<char>('A' + r % 26));  // 1.2 MB: two pages
        u[r] = static_cast<std::uint32_t>(rng());
        i32[r] = -static_cast<std::int32_t>(r);
        b[r] = r % 3 == 0;
        // List lengths cycle through 0 to 3. Row 7 gets x0, x1, x2 and 0, 7, 14; row 4 gets an
        // empty list that is not null.
        for (std::size_t k = 0; k < r % 4; ++k) {
            ls[r].push_back(fmt::format("x{}", k));
            lu[r].push_back(static_cast<std::uint32_t>(k * r));
        }
        // Rows 0, 5, 10 and so on are null in S, U and LS, 60 of 300, and their values are reset
        // to the type's default. LU has no validity vector, so it keeps its items in these rows.
        if (r % 5 == 0) {
            valid[r] = 0;
            s[r].clear();
            u[r] = 0;
            ls[r].clear();
        }
    }
    // The order fixes the schema indices used below. Entry 0 is the root, S to B take entries 1 to
    // 5, and each list takes three: LS 6 to 8, LU 9 to 11. An empty validity vector stands for a
    // column without nulls.
    t.columns.push_back({"S", std::move(s), valid});
    t.columns.push_back({"Big", std::move(big), {}});
    t.columns.push_back({"U", std::move(u), valid});
    t.columns.push_back({"I", std::move(i32), {}});
    t.columns.push_back({"B", std::move(b), {}});
    t.columns.push_back({"LS", std::move(ls), valid});
    t.columns.push_back({"LU", std::move(lu), {}});
    auto bytes = parquet::encode(t);
    EXPECT_TRUE(bytes.ok());
    return *bytes;
}

// The static is filled on the first call and shared by the tests after that, so callers must copy
// it before changing a byte.
const std::string& sample() {
    static const std::string bytes = sample_file();
    return bytes;
}

// The fatal assertion leaves only this helper, so a caller looping over cases goes on to the next
// one. It also keeps error() from being read on a result that decoded.
void expect_error(const std::string& bytes, const std::string& needle) {
    auto r = parquet::decode(as_bytes(bytes));
    ASSERT_FALSE(r.ok()) << "decoded although it should fail with: " << needle;
    EXPECT_NE(r.error().message.find(needle), std::string::npos) << r.error().message;
}

// The file with its footer rewritten by `edit`.
std::string with_footer(const std::function<void(pf::FileMetaData&)>& edit) {
    const std::string& bytes = sample();
    auto footer = parquet::read_footer(as_bytes(bytes));
    EXPECT_TRUE(footer.ok());
    edit(footer->meta);
    // The old footer starts at data_end. Everything before it stays byte for byte, so the page
    // offsets in the metadata, which count from the start of the file, still hold unless the edit
    // changes them.
    std::string out = bytes.substr(0, footer->data_end);
    const std::size_t start = out.size();
    pf::serialize(footer->meta, out);
    const auto len = static_cast<std::uint32_t>(out.size() - start);
    // The footer length goes in as four bytes, lowest first: a length of 300 (0x12C) becomes 2C 01
    // 00 00. It is measured after the edit, so the frame is always consistent and the decoder has
    // to object to the content.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(len >> (8 * i)));
    out += "PAR1";
    return out;
}

// The file with the first page header of column `column` rewritten by `edit`,
// which must keep its encoded length.
std::string with_page_header(std::size_t column, const std::function<void(pf::PageHeader&)>& edit) {
    std::string bytes = sample();
    auto info = test::inspect_parquet(as_bytes(bytes));
    EXPECT_TRUE(info.ok());
    const auto& page = info->row_groups[0].columns[column].pages[0];
    pf::PageHeader h = page.header;
    edit(h);
    std::string encoded;
    pf::serialize(h, encoded);
    std::string original;
    pf::serialize(page.header, original);
    // The header is overwritten in place. A longer or shorter encoding would run into the page
    // body or leave old header bytes behind, and the case would then fail for a reason other than
    // the one it names.
    EXPECT_EQ(encoded.size(), original.size());
    bytes.replace(static_cast<std::size_t>(page.offset), encoded.size(), encoded);
    return bytes;
}

TEST(ParquetDamage, SampleDecodes) {
    auto t = parquet::decode(as_bytes(sample()));
    ASSERT_TRUE(t.ok()) << t.error().message;
    EXPECT_EQ(t->num_rows(), 300u);
    auto info = test::inspect_parquet(as_bytes(sample()));
    ASSERT_TRUE(info.ok());
    EXPECT_GE(info->row_groups[0].columns[1].pages.size(), 2u);
}

TEST(ParquetDamage, FrameErrorsAreNamed) {
    const std::string& good = sample();
    std::string bad_head = good;
    bad_head[0] = 'Q';
    std::string bad_tail = good;
    bad_tail.back() = 'Q';
    std::string zero_footer = good;
    std::string huge_footer = good;
    for (int i = 0; i < 4; ++i) {
        // The footer length occupies the four bytes before the closing PAR1, hence size - 8 to
        // size - 5. All bits set reads as 4294967295.
        zero_footer[good.size() - 8 + i] = 0;
        huge_footer[good.size() - 8 + i] = static_cast<char>(0xff);
    }
    // The last case passes its length, 12, because the string constructor would otherwise stop at
    // the first zero byte. It claims a 5-byte footer where none lies between the head and the
    // length field.
    const std::pair<std::string, const char*> cases[] = {
        {"", "too short"},
        {std::string("PAR1PAR1"), "too short"},
        {bad_head, "does not start with PAR1"},
        {bad_tail, "does not end with PAR1"},
        {zero_footer, "footer length 0 out of range"},
        {huge_footer, "footer length 4294967295 out of range"},
        {std::string("PAR1\x05\x00\x00\x00PAR1", 12), "out of range"},
    };
    for (const auto& [bytes, needle] : cases) {
        SCOPED_TRACE(needle);
        expect_error(bytes, needle);
    }
}

TEST(ParquetDamage, EveryTruncationIsAnError) {
    const std::string& good = sample();
    // Every prefix of the footer region and a stride through the pages.
    auto footer = parquet::read_footer(as_bytes(good));
    ASSERT_TRUE(footer.ok());
    // Steps 97 bytes at a time until 4,096 bytes before the footer, then one byte at a time. The
    // loop ends below the full size, since the whole file is the one prefix that must decode.
    for (std::size_t len = 0; len < good.size(); len += (len + 4096 < footer->data_end ? 97 : 1)) {
        auto r = parquet::decode(as_bytes(good).first(len));
        ASSERT_FALSE(r.ok()) << "prefix of " << len << " bytes decoded";
    }
}

TEST(ParquetDamage, CutFootersAndPagesAreErrors) {
    // Truncations that keep a valid frame: the footer cut and re-framed, and
    // the data region cut under an intact footer.
    const std::string& good = sample();
    auto footer = parquet::read_footer(as_bytes(good));
    ASSERT_TRUE(footer.ok());
    const std::size_t footer_len = good.size() - 8 - footer->data_end;
    // The length field is rewritten to match the cut, so the frame checks pass and the footer
    // parser itself must notice the missing end. With keep at 0 the frame check on the length
    // applies instead.
    for (std::size_t keep = 0; keep < footer_len; ++keep) {
        std::string cut = good.substr(0, footer->data_end + keep);
        for (int i = 0; i < 4; ++i) cut.push_back(static_cast<char>(keep >> (8 * i)));
        cut += "PAR1";
        auto r = parquet::decode(as_bytes(cut));
        ASSERT_FALSE(r.ok()) << "footer cut to " << keep << " bytes decoded";
    }
    // The bound leaves the leading PAR1 and at least one more byte, so the frame stays valid. The
    // footer keeps its offsets and sizes, which now reach past the shortened data.
    for (std::size_t drop = 1; drop < footer->data_end - 4; drop += 13) {
        std::string cut = good.substr(0, footer->data_end - drop) + good.substr(footer->data_end);
        auto r = parquet::decode(as_bytes(cut));
        ASSERT_FALSE(r.ok()) << "data region shortened by " << drop << " bytes decoded";
    }
}

TEST(ParquetDamage, RandomByteFlipsNeverCrash) {
    const std::string& good = sample();
    auto footer = parquet::read_footer(as_bytes(good));
    ASSERT_TRUE(footer.ok());
    std::mt19937 rng(2024);
    std::size_t refused = 0;
    const int rounds = 3000;
    for (int round = 0; round < rounds; ++round) {
        std::string bytes = good;
        // Each round flips one to four single bits. Two flips can hit the same bit and cancel out,
        // and some changes still decode, which is why a round may succeed and only the total is
        // checked.
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < flips; ++k) {
            // Half the flips land in the footer, where most structure is.
            const std::size_t pos =
                round % 2 ? footer->data_end + rng() % (good.size() - footer->data_end) : rng() % good.size();
            // XOR with one set bit always changes the byte, whatever it held.
            bytes[pos] = static_cast<char>(bytes[pos] ^ (1u << (rng() % 8)));
        }
        auto r = parquet::decode(as_bytes(bytes));
        if (!r.ok()) {
            ++refused;
            EXPECT_FALSE(r.error().message.empty());
        }
        (void)test::inspect_parquet(as_bytes(bytes));
    }
    // Most damage is noticed: levels, lengths, sizes, zstd frames all check.
    EXPECT_GT(refused, rounds / 2u);
}

TEST(ParquetDamage, UnsupportedFeaturesAreNamed) {
    struct Case {
        const char* needle;
        std::string bytes;
    };
    // The damaged files are built while this array is initialised, each from the untouched sample,
    // so no edit carries over to the next case.
    const Case cases[] = {
        {"SNAPPY", with_footer([](pf::FileMetaData& m) {
             m.row_groups[0].columns[0].meta_data->codec = static_cast<std::int32_t>(pf::Codec::Snappy);
         })},
        {"physical type INT64", with_footer([](pf::FileMetaData& m) {
             // Entry 3 is column U. Its integer annotations are removed along with the type
             // change, so that the physical type is what remains to be refused.
             m.schema[3].type = static_cast<std::int32_t>(pf::PhysicalType::Int64);
             m.schema[3].logical = {};
             m.schema[3].converted_type.reset();
         })},
        {"not annotated as UTF-8", with_footer([](pf::FileMetaData& m) {
             m.schema[1].logical = {};
             m.schema[1].converted_type.reset();
         })},
        {"16-bit integers", with_footer([](pf::FileMetaData& m) { m.schema[3].logical.bit_width = 16; })},
        {"not a list", with_footer([](pf::FileMetaData& m) {
             // Parquet can mark a list in two places, the logical type and the older converted
             // type. Both go, so neither can still identify LS as a list.
             m.schema[6].logical = {};
             m.schema[6].converted_type.reset();
         })},
        {"repetition 2", with_footer([](pf::FileMetaData& m) {
             m.schema[1].repetition = static_cast<std::int32_t>(pf::Repetition::Repeated);
         })},
        {"dictionary pages",
         with_page_header(0,
                          [](pf::PageHeader& h) { h.type = static_cast<std::int32_t>(pf::PageType::DictionaryPage); })},
        {"format version 1",
         with_page_header(2, [](pf::PageHeader& h) { h.type = static_cast<std::int32_t>(pf::PageType::DataPage); })},
        {"value encoding 8", with_page_header(0,
                                              [](pf::PageHeader& h) {
                                                  // The page body still holds plain values; only the
                                                  // declared encoding changes, so the refusal has to
                                                  // come from reading this field.
                                                  h.data_page_header_v2->encoding =
                                                      static_cast<std::int32_t>(pf::Encoding::RleDictionary);
                                              })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.needle);
        expect_error(c.bytes, c.needle);
    }
}

TEST(ParquetDamage, InconsistentCountsAreNamed) {
    struct Case {
        const char* needle;
        std::function<void(pf::FileMetaData&)> edit;
    };
    const Case cases[] = {
        {"row groups hold", [](pf::FileMetaData& m) { m.num_rows += 1; }},
        {"more than the chunk's 299 values",
         [](pf::FileMetaData& m) { m.row_groups[0].columns[0].meta_data->num_values -= 1; }},
        {"more than the chunk's",
         [](pf::FileMetaData& m) {
             // File and row group both drop to 299 rows, so their totals agree and the check
             // behind "row groups hold" stays quiet. The pages still carry 300 rows, which is what
             // must be noticed.
             m.num_rows -= 1;
             m.row_groups[0].num_rows -= 1;
         }},
        {"column chunks for", [](pf::FileMetaData& m) { m.row_groups[0].columns.pop_back(); }},
        {"outside the data region",
         [](pf::FileMetaData& m) { m.row_groups[0].columns[1].meta_data->total_compressed_size += 1 << 20; }},
        {"does not match the schema",
         [](pf::FileMetaData& m) { m.row_groups[0].columns[5].meta_data->path_in_schema[1] = "element"; }},
        {"without metadata", [](pf::FileMetaData& m) { m.row_groups[0].columns[0].meta_data.reset(); }},
        {"chunk holds 300 rows, its row group 301",
         [](pf::FileMetaData& m) {
             // The pages hold all the chunk's values but one row fewer than the group.
             m.num_rows += 1;
             // Both counts rise to 301 for the same reason: the totals agree, and the mismatch is
             // left between the group and its chunk.
             m.row_groups[0].num_rows += 1;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.needle);
        expect_error(with_footer(c.edit), c.needle);
    }
    // A page claiming more nulls than its levels show.
    expect_error(with_page_header(0, [](pf::PageHeader& h) { h.data_page_header_v2->num_nulls += 1; }), "nulls");
    // A zstd frame size that disagrees with the page header.
    expect_error(with_page_header(3, [](pf::PageHeader& h) { h.uncompressed_page_size += 4; }), "zstd");
}

}  // namespace
