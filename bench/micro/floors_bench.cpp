// Floors of placed exon rows (PrefixFloors), the bit-set cost table that
// placed exon scoring runs for every row it rules out: 600 made-up rows of
// one 270-base exon (a few substitutions each, some a base shorter), in
// sorted order so that each reuses the prefix it shares with the one before,
// against a read holding the exon, under the caps the scoring uses.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "loxtyper/typing/exon_floors.hpp"

namespace {

using namespace loxtyper::typing;

std::string random_bases(std::mt19937& rng, std::size_t n) {
    std::string s(n, 'A');
    for (char& c : s) c = "ACGT"[rng() % 4];
    return s;
}

struct Rows {
    std::string query;
    std::vector<std::string> rows;
    std::vector<std::size_t> shared;  // first bases in common with the row before
};

const Rows& rows() {
    static const Rows r = [] {
        std::mt19937 rng(17);
        Rows x;
        const std::string exon = random_bases(rng, 270);
        x.query = random_bases(rng, 3000) + exon + random_bases(rng, 3000);
        for (int i = 0; i < 600; ++i) {
            std::string row = exon;
            for (int k = 0; k < 1 + i % 12; ++k) row[rng() % row.size()] = "ACGT"[rng() % 4];
            if (i % 13 == 0) row.erase(rng() % row.size(), 1);
            x.rows.push_back(row);
        }
        std::sort(x.rows.begin(), x.rows.end());
        for (std::size_t i = 0; i < x.rows.size(); ++i) {
            const std::string& a = i == 0 ? x.rows[i] : x.rows[i - 1];
            x.shared.push_back(i == 0 ? 0
                                      : static_cast<std::size_t>(
                                            std::mismatch(a.begin(), a.end(), x.rows[i].begin(), x.rows[i].end())
                                                .first -
                                            a.begin()));
        }
        return x;
    }();
    return r;
}

void BM_PrefixFloors(benchmark::State& state) {
    const Rows& r = rows();
    const auto cap = static_cast<std::int32_t>(state.range(0));
    const Band band{3000 - kPlaceSlack - 4, 3000 + kPlaceSlack + 4};
    for (auto _ : state) {
        PrefixFloors floors(r.query, band, cap, 271);
        std::int32_t sum = 0;
        for (std::size_t i = 0; i < r.rows.size(); ++i) sum += floors.next(r.rows[i], r.shared[i]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(r.rows.size()));
}
BENCHMARK(BM_PrefixFloors)->Arg(2)->Arg(4)->Arg(8)->Arg(16);

}  // namespace

BENCHMARK_MAIN();
