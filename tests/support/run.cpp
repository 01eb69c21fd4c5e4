/*
 * Starts a command with posix_spawn, waits for it, and returns its exit status with what it wrote
 * to both output streams. Output goes to temporary files rather than pipes, so a large output
 * cannot stall the child while the parent sits in waitpid; the files are read once it has ended.
 * The other functions give a test process its own work folder, removed at the end when nothing
 * failed, and read, write and filter text.
 */
#include "support/run.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace loxtyper::test {
namespace {

// The child writes through a duplicate of this descriptor, which shares its file offset, so after
// a run the offset stands at the end of the output and has to go back to zero first.
std::string slurp_fd(int fd) {
    std::string out;
    char buf[65536];
    ::lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

// The name is removed while the descriptor is open, so no path is left to clean up and the space
// is freed with the last descriptor.
int temp_fd() {
    char name[] = "/tmp/loxtyper-test-XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::unlink(name);
    return fd;
}

}  // namespace

RunResult run(const std::vector<std::string>& argv) {
    const int out_fd = temp_fd();
    const int err_fd = temp_fd();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    RunResult result;
    // No PATH search takes place, so args[0] has to be a usable path. When the spawn fails, status
    // keeps its default of -1.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int wstatus = 0;
        ::waitpid(pid, &wstatus, 0);
        result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = slurp_fd(out_fd);
    result.err = slurp_fd(err_fd);
    ::close(out_fd);
    ::close(err_fd);
    return result;
}

RunResult run_loxtyper(const std::vector<std::string>& args) {
    std::vector<std::string> argv{LOXTYPER_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

namespace {

// A passing process leaves nothing behind, so that folders of earlier
// processes do not pile up run after run; a failing one keeps its files to
// look at.
class DropPassingWork : public ::testing::Environment {
public:
    void TearDown() override {
        if (::testing::UnitTest::GetInstance()->Failed()) return;
        std::error_code ec;
        std::filesystem::remove_all(process_work_dir(), ec);
    }
};

// Registered during static initialization, before the tests run; GoogleTest takes ownership of the
// object.
[[maybe_unused]] const auto* const kDropPassingWork = ::testing::AddGlobalTestEnvironment(new DropPassingWork);

}  // namespace

std::filesystem::path process_work_dir() {
    // ctest runs every test in a process of its own, several at once: a
    // folder per process keeps one test from clearing another's inputs.
    static const std::filesystem::path dir =
        std::filesystem::path(LOXTYPER_TEST_WORK_DIR) / ("p" + std::to_string(::getpid()));
    return dir;
}

std::filesystem::path fresh_dir(const std::string& name) {
    std::filesystem::path dir = process_work_dir() / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

std::vector<std::string> non_log_lines(const std::string& err) {
    // Level names are padded to five characters, hence the blank after WARN and INFO; the second
    // alternative takes lines indented by four spaces as continuations.
    static const std::regex kLogLine(
        R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (ERROR|WARN |INFO |DEBUG|TRACE) [a-z0-9_:]+\] .*|    .*)");
    std::vector<std::string> out;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        if (!std::regex_match(line, kLogLine)) out.push_back(line);
    }
    return out;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace loxtyper::test
