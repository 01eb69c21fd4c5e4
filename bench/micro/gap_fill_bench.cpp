// Gap filling between a chain's anchors: minimap2's ksw_extd2_sse over the
// whole matrix against the banded fill with its bound (global_band), on
// made-up stretches of 200 bases like those of the read table: the same
// bases with a few substitutions, with a homopolymer indel besides, and with
// a 12-base indel (left to ksw after the first band when it cannot pay).
// Scores of minimap2's map-hifi preset. The banded benchmarks count the
// stretches it answered.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "loxtyper/align/global_band.hpp"

namespace {

using namespace loxtyper::align;
using Bases = std::vector<std::uint8_t>;

struct Pair {
    Bases query, target;
};

// `indel` bases dropped from the query's middle (0: none).
std::vector<Pair> stretches(int substitutions, int indel) {
    std::mt19937 rng(7);
    std::vector<Pair> out(256);
    for (Pair& p : out) {
        p.target.resize(200);
        for (auto& c : p.target) c = static_cast<std::uint8_t>(rng() % 4);
        p.query = p.target;
        for (int s = 0; s < substitutions; ++s) {
            auto& c = p.query[rng() % p.query.size()];
            c = static_cast<std::uint8_t>((c + 1) % 4);
        }
        if (indel > 0) p.query.erase(p.query.begin() + 100, p.query.begin() + 100 + indel);
    }
    return out;
}

std::vector<std::int8_t> map_hifi_matrix() {
    std::vector<std::int8_t> mat(25);
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) mat[static_cast<std::size_t>(i * 5 + j)] = i == 4 || j == 4 ? -1 : i == j ? 1 : -4;
    }
    return mat;
}

template <bool kBanded>
void BM_GapFill(benchmark::State& state) {
    const std::vector<Pair> pairs = stretches(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::vector<std::int8_t> mat = map_hifi_matrix();
    std::size_t i = 0;
    std::int64_t answered = 0;
    ksw_extz_t ez{};
    for (auto _ : state) {
        const Pair& p = pairs[i++ % pairs.size()];
        const auto qlen = static_cast<int>(p.query.size());
        const auto tlen = static_cast<int>(p.target.size());
        if (kBanded) {
            answered += global_align_banded(nullptr, qlen, p.query.data(), tlen, p.target.data(), 5, mat.data(), 6, 2,
                                            26, 1, &ez);
        } else {
            __real_ksw_extd2_sse(nullptr, qlen, p.query.data(), tlen, p.target.data(), 5, mat.data(), 6, 2, 26, 1,
                                 30001, -1, -1, KSW_EZ_APPROX_MAX, &ez);
        }
        benchmark::DoNotOptimize(ez.score);
    }
    kfree(nullptr, ez.cigar);
    if (kBanded) state.counters["answered"] = static_cast<double>(answered) / static_cast<double>(state.iterations());
}

// {substitutions, indel length}
void Shapes(benchmark::internal::Benchmark* b) {
    for (const auto& [subs, indel] : {std::pair{2, 0}, std::pair{2, 1}, std::pair{6, 0}, std::pair{2, 12}}) {
        b->Args({subs, indel});
    }
}

BENCHMARK(BM_GapFill<false>)->Name("ksw_whole_matrix")->Apply(Shapes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GapFill<true>)->Name("banded")->Apply(Shapes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
