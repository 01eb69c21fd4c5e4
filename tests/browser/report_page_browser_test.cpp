// The pages of the three typing commands in a real browser (the example
// consensus sample, a simulated read sample, a simulated assembly): Chromium's
// headless shell loads each from disk (nothing from the network), its DOM
// holds the genotype, the calls and the command's own sections, and a
// phone-sized screenshot shows something.
#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/alleles.hpp"
#include "support/assembly_fixture.hpp"
#include "support/html_page.hpp"
#include "support/read_sim.hpp"
#include "support/run.hpp"

namespace fs = std::filesystem;

namespace loxtyper::test {
namespace {

// Names are the outer loop and directories the inner one, so a headless shell anywhere on the
// search path wins over a full chromium in /usr/bin. None when no candidate is executable.
std::optional<fs::path> find_browser() {
    const char* path_env = std::getenv("PATH");
    std::vector<fs::path> dirs{"/usr/bin", "/usr/lib/chromium"};
    // Splits PATH at its colons, after the two fixed directories: "/a:/b" adds /a, then /b. An
    // unset PATH counts as empty and adds nothing.
    for (std::string_view rest = path_env ? path_env : ""; !rest.empty();) {
        const auto colon = rest.find(':');
        dirs.emplace_back(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
    }
    for (const char* name : {"chromium-headless-shell", "headless_shell", "chromium"}) {
        for (const fs::path& d : dirs) {
            if (::access((d / name).c_str(), X_OK) == 0) return d / name;
        }
    }
    return std::nullopt;
}

RunResult browse(const fs::path& browser, std::vector<std::string> args, const fs::path& page) {
    // The profile directory lies beside the page, so the browser does not use the profile of
    // whoever runs the tests, and both runs on one page share it.
    std::vector<std::string> argv{browser.string(), "--headless",
                                  "--no-sandbox",   "--disable-gpu",
                                  "--no-first-run", "--user-data-dir=" + (page.parent_path() / "profile").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("file://" + fs::absolute(page).string());
    return run(argv);
}

// The filtered scanlines of a PNG, inflated. A blank page gives a handful of
// byte values (the filter types and one colour); a drawn one gives many.
std::set<unsigned char> png_byte_values(const std::string& png) {
    // A PNG may split one zlib stream over several IDAT chunks, so their data is joined before
    // inflating; a single chunk need not inflate on its own.
    std::string idat;
    // Chunks start after the 8-byte signature. The condition keeps the 8 bytes of length and type
    // within the string before they are read.
    for (std::size_t at = 8; at + 8 <= png.size();) {
        // The cast to unsigned char comes first because char may be signed: a byte of 0x80 or more
        // would otherwise be sign-extended and spoil the length.
        const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(png[k])); };
        const std::uint32_t len = (b(at) << 24) | (b(at + 1) << 16) | (b(at + 2) << 8) | b(at + 3);
        if (png.compare(at + 4, 4, "IDAT") == 0) idat.append(png, at + 8, len);
        // The 12 bytes are length, type and checksum, which the length field does not count: an
        // IHDR at 8 with 13 data bytes puts the next chunk at 33.
        at += 12 + len;
    }
    std::set<unsigned char> values;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return values;
    z.next_in = reinterpret_cast<Bytef*>(idat.data());
    z.avail_in = static_cast<uInt>(idat.size());
    std::vector<unsigned char> out(1 << 16);
    int rc = Z_OK;
    // Each pass refills the same 64 KiB buffer. The loop ends at the end of the stream, on an
    // error, or when the input runs out and no progress is possible, so a cut-off image still
    // yields the values inflated so far.
    while (rc == Z_OK) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        // Only the part of the buffer written in this pass counts; the rest is zeros or output of
        // an earlier pass. The last pass is included, since the status is tested after the insert.
        values.insert(out.begin(), out.begin() + static_cast<long>(out.size() - z.avail_out));
    }
    inflateEnd(&z);
    return values;
}

// Opens the page, finds every section `ids` names in the DOM the browser
// built (and the genotype, the calls and the footer of every page), and
// takes a phone-sized screenshot that must not be blank.
void expect_page_in_browser(const fs::path& browser, const fs::path& page, const std::vector<std::string>& ids) {
    // A failing ASSERT leaves only this helper; the calling test carries on with its next
    // statement.
    ASSERT_TRUE(fs::exists(page)) << page;
    const RunResult dom = browse(browser, {"--dump-dom"}, page);
    ASSERT_EQ(dom.status, 0) << dom.err;
    // The ids are matched as text in the dumped DOM, quotes included, so "reads" looks for
    // id="reads" and is not satisfied by the bare word elsewhere on the page.
    std::vector<std::string> wanted{"id=\"genotype\"", "id=\"calls\"", "<footer>"};
    for (const std::string& id : ids) wanted.push_back("id=\"" + id + "\"");
    for (const std::string& w : wanted) EXPECT_NE(dom.out.find(w), std::string::npos) << w << " in " << page;

    const fs::path shot = page.parent_path() / "phone.png";
    const RunResult shown =
        browse(browser, {"--screenshot=" + shot.string(), "--window-size=412,1800", "--hide-scrollbars"}, page);
    ASSERT_EQ(shown.status, 0) << shown.err;
    ASSERT_TRUE(fs::exists(shot)) << shown.err;
    // Counts distinct byte values, not bytes: 33 different values are the least that pass.
    EXPECT_GT(png_byte_values(read_text(shot)).size(), 32u) << "the screenshot looks blank: " << shot;
}

// Looks up the browser once per test and gives each test a working directory named after it.
class ReportPageInBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, which is why the bodies dereference
        // browser_ without a check.
        browser_ = find_browser();
        if (!browser_)
            GTEST_SKIP() << "no chromium-headless-shell or chromium: scripts/setup.sh --test-deps installs it";
        dir_ = fresh_dir("browser-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
    std::optional<fs::path> browser_;
    fs::path dir_;
};

TEST_F(ReportPageInBrowser, CallReadsPageShowsEveryLocusAndIsNotBlank) {
    ReadSimOptions sim;
    // Three loci with two different alleles each; the checks below expect every one of them on the
    // page.
    sim.loci = {{"HLA-A", "HLA-A*01:01:01:01", "HLA-A*02:01:01:01", 10, 0},
                {"HLA-B", "HLA-B*07:02:01:01", "HLA-B*08:01:01:01", 10, 0},
                {"HLA-C", "HLA-C*07:01:01:01", "HLA-C*07:02:01:01", 10, 0}};
    const fs::path bam = dir_ / "sample.bam";
    const auto simulated = simulate_bam(bam, sim);
    ASSERT_TRUE(simulated) << simulated.error().message;
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    const RunResult typed = run_loxtyper({"call-reads", "-a", bam.string(), "-o", out.string(), "-j", "2"});
    ASSERT_EQ(typed.status, 0) << typed.err;
    const fs::path page = out / "loxtyper_report.html";
    expect_page_in_browser(*browser_, page, {"reads"});

    const std::string text = read_text(page);
    // This looks at the file as written to disk, whereas the helper above searched the DOM after
    // the browser had loaded it.
    for (const char* locus : {"HLA-A", "HLA-B", "HLA-C"}) {
        EXPECT_NE(text.find(std::string("data-locus=\"") + locus + "\""), std::string::npos) << locus;
    }
    const HtmlPage parsed(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // One plane per simulated locus: an extra drawing fails the test just as a missing one does.
    EXPECT_EQ(parsed.elements("svg", "class", "plane").size(), 3u);
}

TEST_F(ReportPageInBrowser, ExampleConsensusPageOpens) {
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    const fs::path fasta = fs::path(LOXTYPER_SHARED_DIR) / "examples" / "consensus.fasta";
    const RunResult typed = run_loxtyper({"call-consensus", "-f", fasta.string(), "-o", out.string()});
    ASSERT_EQ(typed.status, 0) << typed.err;
    expect_page_in_browser(*browser_, out / "loxtyper_report.html", {});
}

TEST_F(ReportPageInBrowser, AssemblyPageOpensWithBothHaplotypesContigs) {
    const Reference ref;
    if (!ref.error().empty()) GTEST_SKIP() << "carried tables unreadable: " << ref.error();
    const auto a = ref.unique_alleles("HLA-A", 2);
    const auto b = ref.unique_alleles("HLA-B", 2);
    // Both sizes are asserted before anything is indexed, as the contigs below use elements 0 and
    // 1 of each list.
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    // The fixed seed repeats the same random draws on every run. Both contigs draw from this one
    // generator, so swapping the two calls would change their sequences.
    std::mt19937_64 rng(22);
    const auto h1 =
        make_contig(rng, "h1_mhc", {{"HLA-A", a[0].name, a[0].sequence}, {"HLA-B", b[0].name, b[0].sequence}}, 2000);
    // The second haplotype carries element 1 of each list where the first carries element 0, so
    // the two differ at both loci.
    const auto h2 = make_contig(rng, "h2_mhc",
                                {{"HLA-A", a[1].name, a[1].sequence}, {"HLA-B", b[1].name, b[1].sequence}}, 2000, true);
    write_contigs_fasta(dir_ / "hap1.fa", std::vector<SyntheticContig>{h1});
    write_contigs_fasta(dir_ / "hap2.fa", std::vector<SyntheticContig>{h2});
    // The BAM is built from the same contig objects as the two FASTA files, so its records and the
    // sequences given with -p and -m belong together.
    const auto bam =
        write_assembly_bam(dir_ / "asm.bam", {{&h1, "chr6", 29900000, false}, {&h2, "chr6", 29900000, true}});
    ASSERT_TRUE(bam) << bam.error().message;
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    const RunResult typed =
        run_loxtyper({"call-contigs", "-a", (dir_ / "asm.bam").string(), "-p", (dir_ / "hap1.fa").string(), "-m",
                      (dir_ / "hap2.fa").string(), "-o", out.string()});
    ASSERT_EQ(typed.status, 0) << typed.err;
    expect_page_in_browser(*browser_, out / "loxtyper_report.html", {"contigs", "haplotype-1", "haplotype-2"});
}

}  // namespace
}  // namespace loxtyper::test
