// Mapping under a ReuseScope gives minimap2's own hits, whether a result is
// computed, found in the memo, or found again after the memo has moved on.
// Made-up random sequences (nothing here comes from IPD-IMGT/HLA).
#include <gtest/gtest.h>

#include <minimap.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "loxtyper/align/aligners.hpp"
#include "loxtyper/align/reuse.hpp"

// minimap2's sketching and thinning of long sketches, as the library links
// them (through the tool's wrappers), and its own thinning.
extern "C" void mm_sketch(void* km, const char* str, int len, int w, int k, std::uint32_t rid, int is_hpc, mm128_v* p);
extern "C" void mm_seed_mz_flt(void* km, mm128_v* mv, std::int32_t q_occ_max, float q_occ_frac);
extern "C" void __real_mm_seed_mz_flt(void* km, mm128_v* mv, std::int32_t q_occ_max, float q_occ_frac);

namespace loxtyper::align {
namespace {

std::string random_dna(std::size_t n, std::mt19937& rng) {
    static constexpr char kBases[] = "ACGT";
    std::uniform_int_distribution<int> pick(0, 3);
    std::string s(n, 'A');
    for (char& c : s) c = kBases[pick(rng)];
    return s;
}

// `seq` with a substitution every `every` bases and a base deleted every
// 7 * `every` (a read's errors, an allele's differences).
std::string vary(const std::string& seq, std::size_t every, std::size_t offset) {
    std::string out;
    for (std::size_t i = 0; i < seq.size(); ++i) {
        if ((i + offset) % (7 * every) == 0) continue;
        out.push_back((i + offset) % every == 0 ? (seq[i] == 'A' ? 'C' : 'A') : seq[i]);
    }
    return out;
}

struct SketchParams {
    int w = 11;
    int k = 7;
    std::uint32_t rid = 0;
    int is_hpc = 0;
};

// minimap2's sketch of `seq`, by default as the exon aligner takes it (k = 7, w = 11).
std::vector<std::pair<std::uint64_t, std::uint64_t>> sketch_of(const char* seq, std::size_t len,
                                                               SketchParams params = {}) {
    mm128_v v{0, 0, nullptr};
    mm_sketch(nullptr, seq, static_cast<int>(len), params.w, params.k, params.rid, params.is_hpc, &v);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (std::size_t i = 0; i < v.n; ++i) out.emplace_back(v.a[i].x, v.a[i].y);
    std::free(v.a);
    return out;
}

std::vector<AlignHit> hits_of(const SeqAligner& aligner, const std::string& query, bool with_cs) {
    auto hits = aligner.map(query, with_cs);
    EXPECT_TRUE(hits) << hits.error().message;
    return hits ? *hits : std::vector<AlignHit>{};
}

struct Sample {
    std::vector<std::string> targets;  // alleles: one and its variants
    std::vector<std::string> reads;    // each holds a target between flanks
};

Sample make_sample() {
    std::mt19937 rng(7);
    Sample s;
    const std::string gene = random_dna(3000, rng);
    s.targets = {gene, vary(gene, 400, 0), vary(gene, 250, 3)};
    for (std::size_t r = 0; r < 6; ++r) {
        std::string read = random_dna(800, rng) + vary(s.targets[r % 3], 600, r) + random_dna(900, rng);
        s.reads.push_back(read);
    }
    // The same read in lower case, and with a run of N: minimap2 reads them
    // through its own base table.
    std::string lower = s.reads[0];
    for (char& c : lower) c = static_cast<char>(c + ('a' - 'A'));
    s.reads.push_back(lower);
    std::string with_n = s.reads[1];
    with_n.replace(1500, 30, std::string(30, 'N'));
    s.reads.push_back(with_n);
    return s;
}

TEST(Reuse, ReadsAgainstSimilarAllelesGiveMinimap2sOwnHits) {
    const Sample s = make_sample();
    std::vector<std::vector<AlignHit>> alone;
    for (const std::string& t : s.targets) {
        auto aligner = get_g_aligner(t, 1);
        ASSERT_TRUE(aligner);
        for (const std::string& r : s.reads) alone.push_back(hits_of(*aligner, r, true));
    }
    const ReuseCounts before = reuse_counts();
    {
        const ReuseScope reuse(Reuse::SketchesAndAlignments);
        for (int pass = 0; pass < 2; ++pass) {
            std::size_t i = 0;
            for (const std::string& t : s.targets) {
                auto aligner = get_g_aligner(t, 1);
                ASSERT_TRUE(aligner);
                for (const std::string& r : s.reads) EXPECT_EQ(hits_of(*aligner, r, true), alone[i++]);
            }
        }
    }
    const ReuseCounts after = reuse_counts();
    // Not a vacuous pass: most sketches and stretches came from the memo.
    EXPECT_GT(after.sketches_reused - before.sketches_reused, (after.sketches - before.sketches) / 2);
    EXPECT_GT(after.alignments_reused - before.alignments_reused, (after.alignments - before.alignments) / 2);
}

TEST(Reuse, ExonsOnReadAfterReadGiveMinimap2sOwnHits) {
    const Sample s = make_sample();
    std::vector<std::string> exons;
    for (const std::string& t : s.targets) {
        for (std::size_t at : {100U, 700U, 1500U, 2600U}) exons.push_back(t.substr(at, 270));
    }
    const ReuseCounts before = reuse_counts();
    for (const std::string& r : s.reads) {
        auto aligner = get_e_aligner(r, 1);
        ASSERT_TRUE(aligner);
        for (const std::string& e : exons) {
            const auto alone = hits_of(*aligner, e, false);
            const ReuseScope reuse(Reuse::Alignments);
            EXPECT_EQ(hits_of(*aligner, e, false), alone);
        }
    }
    const ReuseCounts after = reuse_counts();
    EXPECT_EQ(after.sketches, before.sketches);  // this scope keeps no sketches
    EXPECT_GT(after.alignments_reused, before.alignments_reused);
}

// Exon rows sketched once in a store shared by two threads, then mapped onto
// read after read, with the right row expected or a wrong one: minimap2's own
// hits. A copy of a row elsewhere in memory
// and a row sketched with other parameters (the genomic aligner's) are not
// the store's and are sketched as usual.
TEST(Reuse, ExonsFromTheSketchStoreGiveMinimap2sOwnHits) {
    const Sample s = make_sample();
    std::vector<std::string> exons;
    for (const std::string& t : s.targets) {
        for (std::size_t at : {100U, 700U, 1500U, 2600U}) exons.push_back(t.substr(at, 270));
    }
    const std::vector<std::string_view> views(exons.begin(), exons.end());
    std::vector<std::vector<std::vector<AlignHit>>> alone(s.reads.size());
    for (std::size_t r = 0; r < s.reads.size(); ++r) {
        auto aligner = get_e_aligner(s.reads[r], 1);
        ASSERT_TRUE(aligner);
        for (const std::string& e : exons) alone[r].push_back(hits_of(*aligner, e, false));
    }
    const SketchStore store(views);
    std::vector<std::vector<std::vector<AlignHit>>> stored(s.reads.size());
    // One thread says which row comes next, the other names the wrong one:
    // a slot expected is checked, never trusted.
    const auto map_reads = [&](std::size_t first) {
        SketchScope scope(store);
        for (std::size_t r = first; r < s.reads.size(); r += 2) {
            auto aligner = get_e_aligner(s.reads[r], 1);
            ASSERT_TRUE(aligner);
            for (std::size_t i = 0; i < exons.size(); ++i) {
                scope.expect(first == 0 ? i : (i + 1) % exons.size());
                stored[r].push_back(hits_of(*aligner, exons[i], false));
            }
        }
    };
    std::thread other(map_reads, 1);
    map_reads(0);
    other.join();
    EXPECT_EQ(stored, alone);
    EXPECT_EQ(store.kept(), exons.size());
    // The kept sketches themselves, minimizer by minimizer, against
    // minimap2's of a copy elsewhere in memory.
    for (const std::string& e : exons) {
        const std::string copy = e;
        const auto own = sketch_of(copy.data(), copy.size());
        ASSERT_FALSE(own.empty());
        const SketchScope scope(store);
        EXPECT_EQ(sketch_of(e.data(), e.size()), own);
    }

    const SketchScope scope(store);
    auto aligner = get_e_aligner(s.reads[0], 1);
    ASSERT_TRUE(aligner);
    const std::string copy = exons[0];
    EXPECT_EQ(hits_of(*aligner, copy, false), alone[0][0]);
    auto genomic = get_g_aligner(s.reads[0], 1);
    ASSERT_TRUE(genomic);
    EXPECT_EQ(hits_of(*genomic, exons[1], true), hits_of(*genomic, std::string(exons[1]), true));
}

// A store of more sequences than its budget keeps: the first ones are kept,
// the rest sketched as usual, and every sketch is minimap2's own.
TEST(Reuse, SketchStoreBeyondItsBudgetStaysMinimap2s) {
    std::mt19937 rng(5);
    std::vector<std::string> seqs;
    for (std::size_t i = 0; i < 8000; ++i) seqs.push_back(random_dna(270, rng));
    const std::vector<std::string_view> views(seqs.begin(), seqs.end());
    const SketchStore store(views);
    for (int pass = 0; pass < 2; ++pass) {
        for (const std::string& seq : seqs) {
            const std::string copy = seq;
            const auto own = sketch_of(copy.data(), copy.size());
            const SketchScope scope(store);
            ASSERT_EQ(sketch_of(seq.data(), seq.size()), own);
        }
    }
    EXPECT_GT(store.kept(), 1000U);
    EXPECT_LT(store.kept(), seqs.size());
}

// Texts that differ in one base, wherever it lies (in the bases packed
// eight at a time or in the tail, and as N), are told apart by the memo and
// by the last few sketches kept as they are: each sketch is minimap2's own,
// never another text's.
TEST(Reuse, TextsDifferingInOneBaseAreToldApart) {
    std::mt19937 rng(3);
    for (std::size_t len : {11U, 12U, 16U, 17U, 23U, 31U, 40U}) {
        const std::string base = random_dna(len, rng);
        std::vector<std::string> texts{base};
        for (std::size_t at = 0; at < len; ++at) {
            for (char b : {'A', 'C', 'G', 'T', 'N'}) {
                if (b == base[at]) continue;
                std::string t = base;
                t[at] = b;
                texts.push_back(t);
            }
        }
        std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> own;
        for (const std::string& t : texts) own.push_back(sketch_of(t.data(), t.size()));
        const ReuseScope reuse(Reuse::SketchesAndAlignments);
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t i = 0; i < texts.size(); ++i) {
                // Each text comes back while its neighbours are still among the recent ones.
                for (std::size_t j = i >= 3 ? i - 3 : 0; j <= i; ++j) {
                    ASSERT_EQ(sketch_of(texts[j].data(), texts[j].size()), own[j])
                        << "length " << len << ", text " << j;
                }
            }
        }
    }
}

// One text sketched with other parameters, turn by turn, gets each its own sketch.
TEST(Reuse, SketchesWithOtherParametersAreToldApart) {
    std::mt19937 rng(5);
    const std::string text = random_dna(500, rng);
    const std::vector<SketchParams> params{{11, 7, 0, 0}, {10, 7, 0, 0}, {11, 8, 0, 0}, {11, 7, 1, 0}, {11, 7, 0, 1}};
    std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> own;
    for (const SketchParams& p : params) own.push_back(sketch_of(text.data(), text.size(), p));
    const auto own_start = sketch_of(text.data(), 300);
    const ReuseScope reuse(Reuse::SketchesAndAlignments);
    for (int pass = 0; pass < 3; ++pass) {
        for (std::size_t i = 0; i < params.size(); ++i) {
            EXPECT_EQ(sketch_of(text.data(), text.size(), params[i]), own[i])
                << "parameters " << i << ", pass " << pass;
        }
        // A shorter text that starts the same.
        EXPECT_EQ(sketch_of(text.data(), 300), own_start);
    }
}

using Minimizers = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// A sketch thinned by `thin` (minimap2's or the wrapped one) on a copy.
template <class Thin>
Minimizers thinned(Thin thin, const Minimizers& in, std::int32_t q_occ_max, float q_occ_frac) {
    mm128_v v{in.size(), in.size(), static_cast<mm128_t*>(std::malloc(std::max<std::size_t>(in.size(), 1) * 16))};
    for (std::size_t i = 0; i < in.size(); ++i) v.a[i] = mm128_t{in[i].first, in[i].second};
    thin(nullptr, &v, q_occ_max, q_occ_frac);
    Minimizers out;
    for (std::size_t i = 0; i < v.n; ++i) out.emplace_back(v.a[i].x, v.a[i].y);
    std::free(v.a);
    return out;
}

// A long query's sketch thinned of its most repeated minimizers, asked for
// again and again as the read table does, is minimap2's thinning whether it
// is worked out or found again; a sketch one minimizer apart, other
// parameters, or one pushed out by newer sketches are worked out anew.
TEST(Reuse, ThinnedSketchesAreMinimap2s) {
    std::mt19937 rng(13);
    std::uniform_int_distribution<std::uint64_t> hash(0, 40);
    const auto sketch = [&] {
        Minimizers m;
        for (std::uint64_t i = 0; i < 600; ++i) m.emplace_back(hash(rng) << 8 | 19, i << 1);
        return m;
    };
    const Minimizers read = sketch();
    Minimizers neighbour = read;
    neighbour[300].first ^= std::uint64_t{1} << 8;
    std::vector<Minimizers> others;
    for (int i = 0; i < 5; ++i) others.push_back(sketch());
    struct Ask {
        const Minimizers* sketch;
        std::int32_t q_occ_max;
        float q_occ_frac;
    };
    std::vector<Ask> asks = {{&read, 10, 0.01F}, {&read, 10, 0.01F}, {&neighbour, 10, 0.01F},
                             {&read, 12, 0.01F}, {&read, 10, 0.03F}, {&read, 10, 0.01F}};
    for (const Minimizers& o : others) asks.push_back({&o, 10, 0.01F});
    asks.push_back({&read, 10, 0.01F});
    asks.push_back({&read, 1000, 0.01F});  // under the cap: left as it is
    const ReuseCounts before = reuse_counts();
    {
        const ReuseScope reuse(Reuse::SketchesAndAlignments);
        for (std::size_t i = 0; i < asks.size(); ++i) {
            const Ask& a = asks[i];
            const Minimizers own = thinned(__real_mm_seed_mz_flt, *a.sketch, a.q_occ_max, a.q_occ_frac);
            EXPECT_EQ(thinned(mm_seed_mz_flt, *a.sketch, a.q_occ_max, a.q_occ_frac), own) << "ask " << i;
            EXPECT_LT(own.size(), a.q_occ_max < 600 ? a.sketch->size() : 601) << "ask " << i;
        }
    }
    const ReuseCounts after = reuse_counts();
    EXPECT_EQ(after.thinnings - before.thinnings, asks.size() - 1);
    // Found again: the second ask and the sixth; the one after five others is not.
    EXPECT_EQ(after.thinnings_reused - before.thinnings_reused, 2U);
}

// Far more than the memo holds goes through it; what comes back after it
// has moved on is computed again, and equal.
TEST(Reuse, BeyondTheMemosSizeResultsStayMinimap2s) {
    std::mt19937 rng(11);
    const std::string target = random_dna(4000, rng);
    auto aligner = get_g_aligner(target, 1);
    ASSERT_TRUE(aligner);
    std::vector<std::string> reads;
    for (std::size_t r = 0; r < 120; ++r)
        reads.push_back(random_dna(3000, rng) + vary(target, 300, r) + random_dna(3000, rng));
    std::vector<std::vector<AlignHit>> alone;
    for (const std::string& r : reads) alone.push_back(hits_of(*aligner, r, true));
    const ReuseScope reuse(Reuse::SketchesAndAlignments);
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t r = 0; r < reads.size(); ++r) EXPECT_EQ(hits_of(*aligner, reads[r], true), alone[r]);
    }
}

}  // namespace
}  // namespace loxtyper::align
