#pragma once
// Runs the built program (or any command) for end-to-end tests and captures
// its exit status, standard output and standard error.
#include <filesystem>
#include <string>
#include <vector>

namespace loxtyper::test {

struct RunResult {
    int status = -1;  // exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// argv[0] is the program path; no shell is involved.
RunResult run(const std::vector<std::string>& argv);
// Runs LOXTYPER_BIN with the given arguments.
RunResult run_loxtyper(const std::vector<std::string>& args);

// The work folder of this test process: LOXTYPER_TEST_WORK_DIR/p{pid}.
std::filesystem::path process_work_dir();
// A fresh, empty directory `name` (may hold slashes) in the process's work
// folder: no other test process clears it.
std::filesystem::path fresh_dir(const std::string& name);
// The lines of a program's standard error that are neither a log line nor a
// continuation line of one; a run leaves none.
std::vector<std::string> non_log_lines(const std::string& err);

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace loxtyper::test
