// Replay main of a fuzz target where libFuzzer is not used: runs the files
// given as arguments, or else the target's seeds and a fixed series of
// mutations of them (flipped, cut, repeated and inserted bytes). The series
// depends on nothing but the seeds, so a failure can be replayed.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "fuzz_target.hpp"

namespace {

int run_one(const std::string& input) {
    return LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

std::string mutate(std::string s, std::mt19937_64& rng) {
    const auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
    switch (rng() % 5) {
        case 0:
            for (int i = 0; i < 4 && !s.empty(); ++i) s[pick(s.size())] ^= static_cast<char>(1u << (rng() % 8));
            break;
        case 1: s.resize(pick(s.size() + 1)); break;
        case 2:
            if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng() % 2 ? 0xff : 0x00);
            break;
        case 3: s += s.substr(pick(s.size())); break;
        default: s.insert(pick(s.size() + 1), std::string(1 + pick(8), static_cast<char>(rng()))); break;
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            std::ifstream in(argv[i], std::ios::binary);
            run_one(std::string(std::istreambuf_iterator<char>(in), {}));
        }
        return 0;
    }
    const auto seeds = fuzz_seeds();
    std::mt19937_64 rng(20261215);
    std::size_t runs = 0;
    for (const std::string& seed : seeds) {
        run_one(seed);
        ++runs;
        std::string current = seed;
        for (int i = 0; i < 150; ++i, ++runs) {
            current = i % 10 == 0 ? seed : mutate(current, rng);
            run_one(current);
        }
    }
    std::printf("%zu inputs run\n", runs);
    return 0;
}
