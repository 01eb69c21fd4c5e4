// The chaining that mapping runs gives minimap2's own chains: the same chain
// scores and anchor counts, and the same anchors in the same order, on anchor
// sets shaped like those of reads on alleles and of exons on reads, under the
// parameters of both presets typing uses and of the cases it never meets
// (spliced, paired). Made-up anchors only.
#include <gtest/gtest.h>

#include <kalloc.h>
#include <minimap.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "loxtyper/align/chaining.hpp"

// minimap2's own chaining, behind the linker's wrapper.
extern "C" mm128_t* __real_mg_lchain_dp(int max_dist_x, int max_dist_y, int bw, int max_skip, int max_iter, int min_cnt,
                                        int min_sc, float chn_pen_gap, float chn_pen_skip, int is_cdna, int n_seg,
                                        std::int64_t n, mm128_t* a, int* n_u, std::uint64_t** u, void* km);

namespace loxtyper::align {
namespace {

struct Params {
    std::string name;
    int max_dist_x, max_dist_y, bw, max_skip, max_iter, min_cnt, min_sc;
    float pen_gap, pen_skip;
    int is_cdna, n_seg;
    int segments = 1;  // how many query segments the anchors come from
};

// Anchors as minimap2 lays them out (x: strand << 63 | target << 32 | target
// position; y: segment << 48 | span << 32 | query position), sorted by x:
// collinear runs with small indels and gaps, stray hits, repeated positions.
std::vector<mm128_t> anchors(std::mt19937& rng, int n_seg) {
    std::vector<mm128_t> out;
    std::uniform_int_distribution<int> runs(1, 4);
    std::uniform_int_distribution<int> step(1, 25);
    std::uniform_int_distribution<int> jitter(-3, 3);
    std::uniform_int_distribution<int> coin(0, 9);
    std::uniform_int_distribution<int> pos(0, 20000);
    std::uniform_int_distribution<int> span(7, 19);
    const int n_runs = runs(rng);
    for (int r = 0; r < n_runs; ++r) {
        const std::uint64_t strand = coin(rng) < 2 ? 1 : 0;
        const std::uint64_t target = coin(rng) < 2 ? 1 : 0;
        const std::uint64_t seg = n_seg > 1 ? static_cast<std::uint64_t>(coin(rng) % n_seg) : 0;
        std::int64_t t = pos(rng);
        std::int64_t q = pos(rng) / 4;
        const int length = 5 + coin(rng) * 40;
        for (int k = 0; k < length; ++k) {
            const int d = step(rng);
            t += d;
            q += std::max(1, d + (coin(rng) == 0 ? jitter(rng) : 0));
            if (coin(rng) == 0) t += step(rng) * 10;  // a deletion or a gap
            mm128_t m;
            m.x = strand << 63 | target << 32 | static_cast<std::uint64_t>(t);
            m.y = seg << 48 | static_cast<std::uint64_t>(span(rng)) << 32 | static_cast<std::uint64_t>(q);
            out.push_back(m);
            if (coin(rng) == 0) out.push_back(m);  // the same hit twice
        }
    }
    const int strays = coin(rng) * 10;
    for (int k = 0; k < strays; ++k) {
        mm128_t m;
        m.x = static_cast<std::uint64_t>(coin(rng) < 5) << 32 | static_cast<std::uint64_t>(pos(rng));
        m.y = static_cast<std::uint64_t>(span(rng)) << 32 | static_cast<std::uint64_t>(pos(rng) / 4);
        out.push_back(m);
    }
    std::sort(out.begin(), out.end(), [](const mm128_t& a, const mm128_t& b) { return a.x < b.x; });
    return out;
}

struct Chains {
    std::vector<std::uint64_t> u;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> a;
};

template <class Chain>
Chains run(Chain chain, const Params& p, const std::vector<mm128_t>& in) {
    // Each chaining takes its own copy from minimap2's allocator (the heap
    // without a pool) and frees it.
    auto* a = static_cast<mm128_t*>(kmalloc(nullptr, std::max<std::size_t>(in.size(), 1) * sizeof(mm128_t)));
    if (!in.empty()) std::memcpy(a, in.data(), in.size() * sizeof(mm128_t));
    int n_u = -1;
    std::uint64_t* u = nullptr;
    mm128_t* b = chain(p.max_dist_x, p.max_dist_y, p.bw, p.max_skip, p.max_iter, p.min_cnt, p.min_sc, p.pen_gap,
                       p.pen_skip, p.is_cdna, p.n_seg, static_cast<std::int64_t>(in.size()), a, &n_u, &u, nullptr);
    Chains out;
    std::size_t total = 0;
    for (int i = 0; i < n_u; ++i) {
        out.u.push_back(u[i]);
        total += static_cast<std::uint32_t>(u[i]);
    }
    for (std::size_t i = 0; i < total; ++i) out.a.emplace_back(b[i].x, b[i].y);
    kfree(nullptr, u);
    kfree(nullptr, b);
    return out;
}

TEST(Chaining, EqualsMinimap2OnEveryAnchorSet) {
    const std::vector<Params> cases = {
        // read on allele (map-hifi, k = 19)
        {"hifi", 10000, 10000, 500, 25, 5000, 3, 40, 0.19F, 0.0F, 0, 1},
        // exon on read (sr, k = 7)
        {"sr", 100, 100, 100, 25, 5000, 2, 25, 0.07F, 0.0F, 0, 1},
        // a short look-back and a skip penalty
        {"short", 400, 300, 50, 3, 20, 2, 10, 0.12F, 0.05F, 0, 1},
        {"spliced", 200000, 200000, 200000, 25, 5000, 5, 40, 0.15F, 0.0F, 1, 1},
        {"paired", 800, 600, 100, 25, 5000, 2, 25, 0.21F, 0.01F, 0, 2, 2},
        // two segments asked for, anchors from one: the target gap is bounded all the same
        {"paired, one segment", 800, 150, 100, 25, 5000, 2, 25, 0.21F, 0.0F, 0, 2, 1},
    };
    std::mt19937 rng(20261218);
    std::size_t chained = 0;
    for (const Params& p : cases) {
        for (int trial = 0; trial < 300; ++trial) {
            const std::vector<mm128_t> in = anchors(rng, p.segments);
            const Chains theirs = run(__real_mg_lchain_dp, p, in);
            const Chains ours = run(chain_anchors, p, in);
            ASSERT_EQ(ours.u, theirs.u) << p.name << " trial " << trial;
            ASSERT_EQ(ours.a, theirs.a) << p.name << " trial " << trial;
            chained += theirs.a.size();
        }
    }
    EXPECT_GT(chained, 10000U);  // the sets do form chains
}

// The gap penalty is a float expression cast to an integer: a pair of
// anchors at every gap size up to 3,000 and several spacings, each chained on
// its own (its chain score is the penalised pair score), rounds as minimap2's.
TEST(Chaining, GapPenaltiesRoundAsMinimap2s) {
    for (const float skip : {0.0F, 0.013F}) {
        const Params p{"grid", 100000, 100000, 100000, 25, 5000, 1, -1000000, 0.19F, skip, 0, 1};
        for (const std::uint64_t dq : {1U, 7U, 19U, 20U, 41U, 333U, 5000U}) {
            for (std::uint64_t dr = 1; dr <= 3000; ++dr) {
                const std::vector<mm128_t> pair = {{1000, std::uint64_t{19} << 32 | 500},
                                                   {1000 + dr, std::uint64_t{19} << 32 | (500 + dq)}};
                ASSERT_EQ(run(chain_anchors, p, pair).u, run(__real_mg_lchain_dp, p, pair).u)
                    << "dq " << dq << " dr " << dr << " skip " << skip;
            }
        }
    }
}

TEST(Chaining, NoAnchorsGiveNoChains) {
    const Params p{"hifi", 10000, 10000, 500, 25, 5000, 3, 40, 0.19F, 0.0F, 0, 1};
    const Chains none = run(chain_anchors, p, {});
    EXPECT_TRUE(none.u.empty());
    // One anchor cannot reach the least chain score.
    mm128_t lone{100, std::uint64_t{19} << 32 | 50};
    const Chains one = run(chain_anchors, p, {lone});
    EXPECT_EQ(one.u, run(__real_mg_lchain_dp, p, {lone}).u);
}

}  // namespace
}  // namespace loxtyper::align
