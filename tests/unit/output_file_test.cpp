// The one file writer: nothing appears under the final name before commit,
// an abandoned or failed file leaves the old one untouched, and a set of
// files is replaced only as a whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "loxtyper/io/output_file.hpp"
#include "support/file_size_limit.hpp"
#include "support/run.hpp"

namespace fs = std::filesystem;
using loxtyper::test::FileSizeLimit;
using loxtyper::test::read_text;
using loxtyper::test::write_text;
using namespace loxtyper;
using loxtyper::Status;
using testing::HasSubstr;

namespace {

// Counts whatever lies in the directory, so a temporary file left behind shows up as one entry too
// many.
std::size_t entries(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

}  // namespace

TEST(OutputFile, AppearsWholeOnCommitAndNeverBefore) {
    const fs::path dir = loxtyper::test::fresh_dir("OutputFile.Commit");
    const fs::path path = dir / "out.bin";
    write_text(path, "old");

    // Pieces around the buffer size, so buffered and direct writes interleave.
    std::mt19937 rng(7);
    std::string want;
    for (std::size_t n : {10u, 70000u, 3u, 65536u, 65535u, 200000u, 1u}) {
        std::string piece(n, '\0');
        for (char& c : piece) c = static_cast<char>(rng());
        want += piece;
    }
    {
        auto file = io::OutputFile::create(path);
        ASSERT_TRUE(file) << file.error().message;
        ASSERT_TRUE(file->write(want));
        // Closing completes the temporary file but does not publish it: the final name still holds
        // the old content, and the temporary file is still there.
        ASSERT_TRUE(file->close());
        EXPECT_EQ(read_text(path), "old");
        EXPECT_TRUE(fs::exists(file->temp_path()));
    }
    EXPECT_EQ(read_text(path), "old") << "an uncommitted file must not replace the old one";
    EXPECT_EQ(entries(dir), 1u) << "the temporary file is removed when dropped";

    auto file = io::OutputFile::create(path);
    ASSERT_TRUE(file);
    std::size_t at = 0;
    // The same sizes as above, in the same order, cut the 401085 bytes of want back into its
    // pieces, so this file gets the same sequence of writes as the dropped one.
    for (std::size_t n : {10u, 70000u, 3u, 65536u, 65535u, 200000u, 1u}) {
        ASSERT_TRUE(file->write(std::string_view(want).substr(at, n)));
        at += n;
    }
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(read_text(path), want);
    EXPECT_EQ(entries(dir), 1u);
    EXPECT_FALSE(file->write("late")) << "a committed file takes no more bytes";

    // umask can only be read by setting it, so it is set to 0 and put back at once. It belongs to
    // the whole process, so no other thread should create files between the two calls.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The finished file must have the mode of a file created in the ordinary way: with a mask of
    // 022 that is 0666 & ~022 = 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(OutputFile, FailuresNameTheFinalFile) {
    const fs::path dir = loxtyper::test::fresh_dir("OutputFile.Failures");
    // The missing directory already fails create. The message must give the path the caller asked
    // for, not that of a temporary file.
    auto missing = io::OutputFile::create(dir / "no-such-dir" / "x.tsv");
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().message, HasSubstr((dir / "no-such-dir" / "x.tsv").string()));

    const fs::path path = dir / "big.bin";
    write_text(path, "old");
    {
        // The limit is below the 5000 bytes written, so the write fails part of the way. The block
        // ends the limit before the checks that follow.
        FileSizeLimit limit(1000);
        const Status st = io::write_file(path, std::string(5000, 'x'));
        ASSERT_FALSE(st);
        EXPECT_THAT(st.error().message, HasSubstr("Could not write " + path.string()));
    }
    EXPECT_EQ(read_text(path), "old");
    EXPECT_EQ(entries(dir), 1u);
}

TEST(OutputFile, CommitAllReplacesTheSetOnlyWhenEveryFileIsComplete) {
    const fs::path dir = loxtyper::test::fresh_dir("OutputFile.CommitAll");
    const std::vector<std::string> names = {"a.tsv", "b.tsv", "c.json"};
    for (const auto& n : names) write_text(dir / n, "old " + n);

    // big is the index of the file that gets 5000 bytes instead of 10; passing names.size() makes
    // none of them big.
    auto open_all = [&](std::size_t big) {
        std::vector<io::OutputFile> files;
        for (std::size_t k = 0; k < names.size(); ++k) {
            auto f = io::OutputFile::create(dir / names[k]);
            EXPECT_TRUE(f);
            // Small enough to stay in the buffer: a failure shows only at close.
            EXPECT_TRUE(f->write(std::string(k == big ? 5000 : 10, 'n')));
            files.push_back(std::move(*f));
        }
        return files;
    };
    {
        auto files = open_all(1);
        // Set only after the files are filled, so that the writes succeed and the failure comes
        // inside commit_all. The 10 bytes of the first file fit under the limit, while the 5000 of
        // the second do not.
        FileSizeLimit limit(1000);
        const Status st = io::commit_all(files);
        ASSERT_FALSE(st);
        EXPECT_THAT(st.error().message, HasSubstr((dir / "b.tsv").string()));
        EXPECT_TRUE(files[1].failed());
        // The first file is sound in itself, yet it must not be published either: below, all three
        // names still hold their old text.
        EXPECT_FALSE(files[0].failed());
    }
    for (const auto& n : names) EXPECT_EQ(read_text(dir / n), "old " + n) << n;
    // The block has ended and dropped the uncommitted files, so their temporary files must be gone
    // as well.
    EXPECT_EQ(entries(dir), names.size());

    auto files = open_all(names.size());
    ASSERT_TRUE(io::commit_all(files));
    for (const auto& n : names) EXPECT_EQ(read_text(dir / n), std::string(10, 'n')) << n;
    EXPECT_EQ(entries(dir), names.size());
}

TEST(OutputFileDeathTest, SignalThatEndsTheProcessRemovesTheTemporaryFiles) {
    for (const int signo : {SIGINT, SIGTERM, SIGHUP}) {
        const fs::path dir = loxtyper::test::fresh_dir("OutputFile.Signal");
        write_text(dir / "report.tsv", "old");
        // The statement runs in a child process that holds a committed file, one still being
        // written and one closed but not committed. Each step has its own exit code, so a wrong
        // ending tells which one failed; 7 means that raise returned. KilledBySignal accepts only
        // a death by the signal itself, so cleaning up and then exiting normally would fail.
        EXPECT_EXIT(
            {
                auto done = io::OutputFile::create(dir / "summary.tsv");
                auto open = io::OutputFile::create(dir / "report.tsv");
                auto closed = io::OutputFile::create(dir / "report.json");
                if (!done || !open || !closed) std::_Exit(3);
                if (!done->write("done") || !done->commit()) std::_Exit(4);
                if (!open->write(std::string(100000, 'x'))) std::_Exit(5);
                if (!closed->write("{}") || !closed->close()) std::_Exit(6);
                std::raise(signo);
                std::_Exit(7);
            },
            testing::KilledBySignal(signo), "");
        // The committed file and the untouched old one; no temporary file.
        std::vector<std::string> names;
        // Read in the parent after the child has died, so only what the child left on disk counts.
        // The order of a directory listing is not fixed, hence the unordered match.
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        EXPECT_THAT(names, testing::UnorderedElementsAre("summary.tsv", "report.tsv")) << strsignal(signo);
        EXPECT_EQ(read_text(dir / "report.tsv"), "old");
    }
}
