#pragma once
// The lines of an IPD-IMGT/HLA group file split by the plainest rule
// (`LOCUS*;member/member/...;GROUP`), so that tests check the reader against
// the real files independently of it.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace loxtyper::test {

// Calls f(name, group) for every member of every line, names with "HLA-";
// group is empty for a member listed in no group.
template <typename F>
void for_each_group_member(const std::filesystem::path& file, F&& f) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto a = line.find(';'), b = line.rfind(';');
        const std::string locus = "HLA-" + line.substr(0, a);
        const std::string group = line.substr(b + 1);
        std::stringstream members(line.substr(a + 1, b - a - 1));
        std::string m;
        while (std::getline(members, m, '/')) f(locus + m, group.empty() ? std::string() : locus + group);
    }
}

}  // namespace loxtyper::test
