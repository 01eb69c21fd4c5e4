// The carried locus guide: decompression, records and loci.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "loxtyper/carried/embedded.hpp"
#include "loxtyper/carried/guide.hpp"
#include "loxtyper/io/gzip.hpp"

namespace loxtyper::carried {
namespace {

using ::testing::HasSubstr;

// The guide is decompressed once, on first use, and shared by later calls. A load failure is
// thrown because a function returning a reference has no other way to report it, and the test
// framework turns the exception into a failed test.
const std::vector<GuideRecord>& guide() {
    static const std::vector<GuideRecord> records = [] {
        auto r = carried_guide_records();
        if (!r) throw std::runtime_error(r.error().message);
        return std::move(*r);
    }();
    return records;
}

std::string gzip(const std::string& text) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // format.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    // deflateBound gives the largest size the output can need, so one deflate call with Z_FINISH
    // completes the stream. The string is cut to the real size afterwards.
    std::string out(deflateBound(&zs, text.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// The span borrows the string's memory, so the string must outlive it. The temporaries passed
// below last until the end of their full expression, which covers the gunzip call.
std::span<const unsigned char> bytes(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(Guide, CarriedGuideHas76RecordsOf43Loci) {
    const auto& recs = guide();
    // Stops the test on a wrong count, since fixed positions are read below.
    ASSERT_EQ(recs.size(), 76U);
    EXPECT_EQ(recs.front().name, "HLA15561_A_02-01-01-09_3411_bp|HLA-A");
    EXPECT_EQ(recs.back().name, "HLA14072_HLA-HFE_001-01-03_7962_bp|HLA-HFE");
    EXPECT_EQ(recs[71].name, "HLA00132_HLA_B-07-02-01-01_4081_bp|HLA-B");

    std::set<std::string> loci;
    std::map<std::string, std::string> by_accession;
    for (const auto& r : recs) {
        loci.insert(r.locus);
        EXPECT_EQ(r.locus, r.name.substr(r.name.find('|') + 1));
        // The name carries the sequence length: "..._{length}_bp|locus".
        const auto bp = r.name.rfind("_bp|");
        // Searching back from just before "_bp|" finds the underscore in front of the length. In
        // the first record's name this yields 3411, which must equal the size of its sequence.
        const auto len_start = r.name.rfind('_', bp - 1) + 1;
        EXPECT_EQ(r.name.substr(len_start, bp - len_start), std::to_string(r.sequence.size())) << r.name;
        EXPECT_EQ(r.sequence.find_first_not_of("ACGT"), std::string::npos) << r.name;
        // Repeated accessions carry the same sequence.
        const std::string acc = r.name.substr(0, r.name.find('_'));
        // emplace keeps an existing entry and reports fresh as false, so a repeat is compared with
        // the first sequence seen. With 76 records and 74 accessions, this happens twice.
        const auto [it, fresh] = by_accession.emplace(acc, r.sequence);
        if (!fresh) {
            EXPECT_EQ(it->second, r.sequence) << acc;
        }
    }
    EXPECT_EQ(loci.size(), 43U);
    EXPECT_EQ(by_accession.size(), 74U);
    for (const char* l : {"HLA-A", "HLA-DRB4", "HLA-HFE", "MICA", "TAP1", "HLA-DRB8"}) EXPECT_TRUE(loci.count(l)) << l;
}

TEST(Guide, ParsesGuideTextAndRejectsNamesWithoutLocus) {
    // The locus is the text between the first and second bars, so a further field is ignored.
    // Wrapped sequence lines are joined.
    auto ok = parse_guide(">x_1_bp|HLA-A\nACGT\nAC\n>y|HLA-B|extra\nGG\n");
    ASSERT_TRUE(ok) << ok.error().message;
    ASSERT_EQ(ok->size(), 2U);
    EXPECT_EQ((*ok)[0].sequence, "ACGTAC");
    EXPECT_EQ((*ok)[0].locus, "HLA-A");
    EXPECT_EQ((*ok)[1].locus, "HLA-B");

    // One name without a bar fails the whole parse, even though the record before it is good.
    auto bad = parse_guide(">x_1_bp|HLA-A\nACGT\n>nolocus\nAC\n");
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error().message, HasSubstr("nolocus"));
    EXPECT_EQ(guide_locus("HLA00037_A_03_3502_bp|HLA-A"), "HLA-A");
    EXPECT_EQ(guide_locus("no-bar"), "");
}

TEST(Guide, GunzipHandlesMembersAndRejectsBrokenData) {
    // Two gzip members back to back form one valid stream. The second carries on the record begun
    // in the first, so stopping after one member would silently lose GT.
    const std::string two = gzip(">a|L\nAC\n") + gzip("GT\n");
    auto out = io::gunzip(bytes(two));
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(*out, ">a|L\nAC\nGT\n");

    const std::string whole = gzip(std::string(5000, 'A'));
    // Half a stream ends before its end marker and has to be reported differently from data that
    // was never gzip.
    EXPECT_THAT(io::gunzip(bytes(whole.substr(0, whole.size() / 2))).error().message, HasSubstr("truncated"));
    EXPECT_THAT(io::gunzip(bytes(std::string("not gzip at all"))).error().message, HasSubstr("corrupt"));
    // Empty input is an error too, not an empty text.
    EXPECT_FALSE(io::gunzip({}));
}

}  // namespace
}  // namespace loxtyper::carried
