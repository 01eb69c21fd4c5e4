// The hla.dat reader on small made-up records: what a record yields, which
// records are skipped and how, the tallies it logs, and the file forms and
// read failures it must tell apart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "loxtyper/base/log.hpp"
#include "loxtyper/reference/parse_imgt.hpp"
#include "support/log_capture.hpp"
#include "support/run.hpp"

namespace fs = std::filesystem;
using loxtyper::reference::AlleleRecord;
using loxtyper::reference::Feature;
using loxtyper::reference::FeatureSpan;
using loxtyper::reference::read_hla_dat;
using testing::HasSubstr;
using testing::Not;

namespace {

// Feeds hla.dat text to read_hla_dat and checks both the returned records and the captured log,
// because a skipped record shows up only in the log and the tallies. Most tests write their input
// into a fresh directory, partly assembled by record(), and read it through read_logged; several
// share the fixture basic.dat, which has two usable records, two unusable ones and a fifth that is
// never closed. Their counts depend on that make-up, so editing the fixture means updating them. A
// bad record is skipped and reading goes on, while a file that cannot be read gives an error
// instead of a partial list.
const fs::path kBasic = fs::path(LOXTYPER_SOURCE_DIR) / "tests/data/imgt/basic.dat";

// Result and log of one read, kept together because many tests need both.
struct Read {
    loxtyper::Result<std::vector<AlleleRecord>> records;
    std::string log;
};

Read read_logged(const fs::path& path, loxtyper::log::Level level = loxtyper::log::Level::Info) {
    // The result starts as an error, so if the callback never ran, the test would fail rather than
    // see an empty success.
    loxtyper::Result<std::vector<AlleleRecord>> records = loxtyper::make_error("not read");
    std::string log = loxtyper::test::stderr_at(level, [&] { records = read_hla_dat(path); });
    return Read{std::move(records), std::move(log)};
}

void write_gzip(const fs::path& path, const std::string& text) {
    gzFile f = gzopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // gzwrite returns the number of bytes it took, so a short write is caught here. Data still
    // buffered is written by gzclose, so its result has to be checked too.
    ASSERT_EQ(gzwrite(f, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
    ASSERT_EQ(gzclose(f), Z_OK);
}

// One record in the hla.dat layout: feature-table lines and sequence lines
// are given without their two-character codes.
std::string record(const std::string& id, const std::string& de, const std::vector<std::string>& ft,
                   const std::vector<std::string>& sq) {
    // The allele name ends at the comma after de. The header says 1 BP whatever sequence follows,
    // and records with longer sequences are still accepted.
    std::string out = "ID   " + id + "; SV 1; standard; DNA; HUM; 1 BP.\nXX\nDE   " + de + ", made-up\nXX\n";
    for (const auto& l : ft) out += "FT   " + l + "\n";
    out += "XX\nSQ   Sequence;\n";
    for (const auto& l : sq) out += "     " + l + "\n";
    // The closing // line completes the record; without it the reader leaves the record out.
    return out + "//\n";
}

}  // namespace

TEST(ParseImgt, ReadsFeaturesSequenceAndNameOfAMadeUpRelease) {
    const Read r = read_logged(kBasic);
    ASSERT_TRUE(r.records) << r.records.error().message;
    const auto& recs = *r.records;
    ASSERT_EQ(recs.size(), 2u);

    const AlleleRecord& a = recs[0];
    EXPECT_EQ(a.accession, "HLA90001");
    // The second DE line names the allele.
    EXPECT_EQ(a.allele.to_string(), "HLA-A*99:01:01:01");
    // Lower case, spaces, position numbers and n/N are dropped.
    EXPECT_EQ(a.sequence, "TTGACCTAGGAACGTTGCATGCGCATATCGGTACCTTGATCAGTCAGTCGTACACGTACG");
    // CDS join and "Exon" (capital) add nothing; the CDS's /partial does not leak.
    const std::vector<FeatureSpan> want = {
        {1, 10, 5, Feature::UTR, false},  {11, 20, 1, Feature::Exon, false}, {21, 30, 1, Feature::Intron, false},
        {31, 40, 2, Feature::Exon, true}, {41, 60, 3, Feature::UTR, false},
    };
    EXPECT_EQ(a.features, want);

    const AlleleRecord& b = recs[1];
    EXPECT_EQ(b.accession, "HLA90004");
    EXPECT_EQ(b.allele.to_string(), "HLA-B*99:04N");
    EXPECT_EQ(b.sequence, "GGGCCCAATTTTAAAC");
    // Exon 2 is followed by another feature line, exon 3 is the last line: neither partial.
    EXPECT_EQ(b.features,
              (std::vector<FeatureSpan>{{1, 8, 2, Feature::Exon, false}, {9, 16, 3, Feature::Exon, false}}));

    // Record 2 has no sequence, record 3 no '*'; the unterminated fifth is not counted.
    EXPECT_THAT(r.log, HasSubstr("Rec number 2 failed to parse\n"));
    // The name has no '*' and so no allele fields, which makes record 3 unusable. Record numbers
    // in the log start at 1 and include skipped records.
    EXPECT_THAT(r.log, HasSubstr("Bad record with name: HLA-A\n"));
    EXPECT_THAT(r.log, HasSubstr("Rec number 3 failed to parse\n"));
    EXPECT_THAT(r.log, Not(HasSubstr("Rec number 5")));
    // Two kept and two skipped make four, and both shares are taken from that total.
    EXPECT_THAT(r.log, HasSubstr("loxtyper::utils::parse_imgt] Processed 4 IMGT records\n"));
    EXPECT_THAT(r.log, HasSubstr("] 2(50.00%) Completed\n"));
    EXPECT_THAT(r.log, HasSubstr("] 2(50.00%) Skipped\n"));
}

TEST(ParseImgt, GzipCrlfAndInvalidUtf8LinesReadLikeThePlainFile) {
    const fs::path dir = loxtyper::test::fresh_dir("ParseImgt.Forms");
    const std::string text = loxtyper::test::read_text(kBasic);
    const auto plain = read_logged(kBasic);
    ASSERT_TRUE(plain.records);

    write_gzip(dir / "basic.dat.gz", text);
    const auto gz = read_logged(dir / "basic.dat.gz");
    ASSERT_TRUE(gz.records) << gz.records.error().message;

    // A carriage return goes in front of each line feed. If the reader kept it, it would end up in
    // names or sequences and the comparison below would fail.
    std::string crlf;
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    loxtyper::test::write_text(dir / "crlf.dat", crlf);
    const auto cr = read_logged(dir / "crlf.dat");
    ASSERT_TRUE(cr.records);

    // A line that is not UTF-8 is dropped whole: here a third DE line and a
    // sequence line, which would otherwise rename the allele and add bases.
    std::string bad = text;
    // Both inserts go into the first record. If the fixture no longer held the marker text, find
    // would return npos and insert would throw, so the case cannot pass without its bad lines.
    bad.insert(bad.find("XX\nKW"), "DE   HLA-A*98:\xff\xfe, not UTF-8\n");
    // 0xC3 opens a two-byte character, but 0x28 cannot continue one. The four a's before it are
    // valid, so keeping the good part of the line would lengthen the sequence.
    bad.insert(bad.find("//\nID   HLA90002"), "     aaaa\xc3\x28\n");
    loxtyper::test::write_text(dir / "bad.dat", bad);
    const auto bu = read_logged(dir / "bad.dat");
    ASSERT_TRUE(bu.records);

    for (const auto* other : {&gz, &cr, &bu}) {
        // Fatal, so the loop never indexes past a shorter list.
        ASSERT_EQ(other->records->size(), plain.records->size());
        for (std::size_t i = 0; i < plain.records->size(); ++i) {
            const auto& p = (*plain.records)[i];
            const auto& o = (*other->records)[i];
            EXPECT_EQ(o.accession, p.accession);
            EXPECT_EQ(o.allele, p.allele);
            EXPECT_EQ(o.sequence, p.sequence);
            EXPECT_EQ(o.features, p.features);
        }
    }
}

TEST(ParseImgt, EmptyFileLogsZeroRecordsAndNoPercentages) {
    const fs::path dir = loxtyper::test::fresh_dir("ParseImgt.Empty");
    loxtyper::test::write_text(dir / "empty.dat", "");
    const auto r = read_logged(dir / "empty.dat");
    ASSERT_TRUE(r.records);
    // An empty file is a success with no records, not an error.
    EXPECT_TRUE(r.records->empty());
    EXPECT_THAT(r.log, HasSubstr("] Processed 0 IMGT records\n"));
    // A share of nothing says nothing.
    EXPECT_THAT(r.log, Not(HasSubstr("NaN")));
    // With zero records a share would be 0 / 0, so the percentage lines must be missing
    // altogether.
    EXPECT_THAT(r.log, Not(HasSubstr("Completed")));
}

TEST(ParseImgt, FileCutInsideARecordWarnsAboutIt) {
    // The made-up release ends inside its last record.
    const auto cut = read_logged(kBasic);
    ASSERT_TRUE(cut.records);
    EXPECT_THAT(cut.log, HasSubstr("WARN  loxtyper::utils::parse_imgt] The last record of " + kBasic.string() +
                                   " (HLA90005) has no closing // line: the file may be cut short; the record is "
                                   "left out\n"));
    const fs::path dir = loxtyper::test::fresh_dir("ParseImgt.Cut");
    // Adding the closing line to the same text turns the fifth record into a kept one, so the
    // count rises from 2 to 3 and the warning disappears. This shows that the missing // was the
    // only thing wrong with it.
    loxtyper::test::write_text(dir / "whole.dat", loxtyper::test::read_text(kBasic) + "//\n");
    const auto whole = read_logged(dir / "whole.dat");
    ASSERT_TRUE(whole.records);
    EXPECT_THAT(whole.log, Not(HasSubstr("closing")));
    EXPECT_EQ(whole.records->size(), cut.records->size() + 1);
}

TEST(ParseImgt, ProgressIsLoggedEveryFiveHundredRecords) {
    const fs::path dir = loxtyper::test::fresh_dir("ParseImgt.Progress");
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        // Records 300 and 700 are unusable: they count towards the 500 step
        // but not towards the kept number that the line shows.
        const bool usable = i != 299 && i != 699;
        text += record("HLA" + std::to_string(10000 + i), usable ? "HLA-A*01:01" : "HLA-A",
                       {"exon            1..4", "                /number=\"1\""}, {"acgt"});
    }
    loxtyper::test::write_text(dir / "many.dat", text);
    const auto r = read_logged(dir / "many.dat");
    ASSERT_TRUE(r.records);
    EXPECT_EQ(r.records->size(), 998u);
    // At record 500 one has been skipped, so the line shows 499; at record 1,000 two have, so it
    // shows 998.
    EXPECT_THAT(r.log, HasSubstr("] Processed recs: 499\n"));
    EXPECT_THAT(r.log, HasSubstr("] Processed recs: 998\n"));
    EXPECT_THAT(r.log, HasSubstr("Rec number 700 failed to parse\n"));
    EXPECT_THAT(r.log, HasSubstr("] 998(99.80%) Completed\n"));
    EXPECT_THAT(r.log, HasSubstr("] 2(0.20%) Skipped\n"));
    // Nothing in between: one progress line per 500 records.
    std::size_t lines = 0;
    // Each search starts one past the last match, so every progress line is counted once. The
    // closing summary reads "Processed 1000 IMGT records" and does not match.
    for (std::size_t at = r.log.find("Processed recs:"); at != std::string::npos;
         at = r.log.find("Processed recs:", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 2u);
}

TEST(ParseImgt, RecordsOutsideTheSupportedLayoutAreSkippedWithTheirReason) {
    const fs::path dir = loxtyper::test::fresh_dir("ParseImgt.Unsupported");
    struct Case {
        std::string text;
        std::string reason;
    };
    // Ten bases, the length against which the locations below are judged.
    const std::string ok_seq = "acgtacgtac";
    // The order matters: case i must be record i + 1 in the log. Among the locations, 1..11 ends
    // past the 10 bases, 0..4 starts before position 1 and 5..4 ends before it starts. The last
    // two texts are written by hand because record() always adds an ID and a DE line.
    const std::vector<Case> cases = {
        {record("HLA80001", "HLA-A*01:01", {"exon            1..5", "intron          6..10", "  /number=\"1\""},
                {ok_seq}),
         "exon 1..5 is not followed by its /number line"},
        {record("HLA80002", "HLA-A*01:01", {"UTR             1..2", "exon            3..10"}, {ok_seq}),
         "exon 3..10 has no /number line"},
        {record("HLA80003", "HLA-A*01:01", {"exon            <1..10", "                /number=\"1\""}, {ok_seq}),
         "exon location <1..10 is not two numbers"},
        {record("HLA80004", "HLA-A*01:01", {"UTR             1..11"}, {ok_seq}),
         "UTR 1..11 lies outside the sequence of 10 bases"},
        {record("HLA80005", "HLA-A*01:01", {"intron          0..4", "                /number=\"1\""}, {ok_seq}),
         "intron 0..4 lies outside"},
        {record("HLA80006", "HLA-A*01:01", {"exon            5..4", "                /number=\"1\""}, {ok_seq}),
         "exon 5..4 lies outside"},
        {record("HLA80007", "HLA-A*01:01", {"exon            1..10", "   /number=\"99999999999\""}, {ok_seq}),
         "exon 1..10 has a /number above 4294967295"},
        {record("HLA80008", "HLA-A*01:01", {"exon            1..99999999999", "  /number=\"1\""}, {ok_seq}),
         "exon location 1..99999999999 is not two numbers up to 4294967295"},
        {"DE   HLA-A*01:01, no ID line\nSQ   x\n     acgt\n//\n", "the record has no ID line"},
        {"ID   HLA80010;\nSQ   x\n     acgt\n//\n", "the record has no DE line"},
    };
    std::string text;
    for (const auto& c : cases) text += c.text;
    // A blank line and a one-character line carry no code and are passed over.
    text += "\nX\n";
    // A good record after ten bad ones shows that nothing from a skipped record carries over into
    // the next.
    text += record("HLA80099", "HLA-A*01:01", {"exon            1..10", "                /number=\"7\""}, {ok_seq});
    loxtyper::test::write_text(dir / "odd.dat", text);

    const auto r = read_logged(dir / "odd.dat");
    ASSERT_TRUE(r.records);
    // Only the last record survives; the loop below then ties each reason to its record number.
    ASSERT_EQ(r.records->size(), 1u);
    EXPECT_EQ(r.records->front().accession, "HLA80099");
    EXPECT_EQ(r.records->front().features, (std::vector<FeatureSpan>{{1, 10, 7, Feature::Exon, false}}));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_THAT(r.log, HasSubstr("Rec number " + std::to_string(i + 1) + " failed to parse: " + cases[i].reason))
            << r.log;
    }
}

TEST(ParseImgt, FailedRecordIsShownAtDebugLevel) {
    const fs::path dir = loxtyper::test::fresh_dir("ParseImgt.Debug");
    // The record has no sequence, so it fails. The expected dump shows each line without its
    // two-letter code but with the spaces after it, and an empty list for the absent sequence
    // lines.
    loxtyper::test::write_text(dir / "one.dat", "ID   HLA70001; SV 1\nDE   HLA-A*01:01, x\nFT   UTR 1..2\n//\n");
    const auto r = read_logged(dir / "one.dat", loxtyper::log::Level::Debug);
    EXPECT_THAT(r.log, HasSubstr("ImgtRecord { id: Some(\"   HLA70001; SV 1\"), de: Some(\"   HLA-A*01:01, x\"), "
                                 "ft: [\"   UTR 1..2\"], sq: [] }"));
}

TEST(ParseImgt, UnreadableInputsAreErrorsNamingTheFile) {
    const fs::path dir = loxtyper::test::fresh_dir("ParseImgt.Unreadable");
    // A gzip stream large enough that zlib has returned data before it meets the cut.
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        text += record("HLA" + std::to_string(20000 + i), "HLA-A*01:01", {}, {"acgtacgtac ggtaccatga"});
    }
    write_gzip(dir / "whole.dat.gz", text);
    const std::string gz = loxtyper::test::read_text(dir / "whole.dat.gz");
    // Half the compressed bytes keep a valid gzip header, so the file opens normally and the cut
    // is met only while reading.
    loxtyper::test::write_text(dir / "truncated.dat.gz", gz.substr(0, gz.size() / 2));
    std::string corrupt = gz;
    // XOR with a nonzero mask changes each of the 64 bytes for certain, while the file keeps its
    // length.
    for (std::size_t i = gz.size() / 2; i < gz.size() / 2 + 64; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
    loxtyper::test::write_text(dir / "corrupt.dat.gz", corrupt);
    fs::create_directories(dir / "a_directory");

    // The control: the same data reads well when intact, so the failures below come from the
    // damage.
    ASSERT_TRUE(read_logged(dir / "whole.dat.gz").records);
    for (const char* name : {"truncated.dat.gz", "corrupt.dat.gz", "a_directory", "missing.dat"}) {
        const auto r = read_logged(dir / name);
        ASSERT_FALSE(r.records) << name;
        EXPECT_THAT(r.records.error().message, HasSubstr((dir / name).string())) << name;
    }
    EXPECT_THAT(read_logged(dir / "truncated.dat.gz").records.error().message, HasSubstr("truncated"));
    EXPECT_THAT(read_logged(dir / "a_directory").records.error().message, HasSubstr("directory"));
}
