// Time of the per-locus clustering and consensus steps of call-reads on
// made-up alignments: two haplotypes of a 3.5 kb allele differing at 40
// positions, reads with about 0.2 % errors (mostly one-base indels, some
// shared at homopolymer spots), at the default depth (50) and at 200.
#include <benchmark/benchmark.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "loxtyper/reads/cluster.hpp"
#include "loxtyper/reads/consensus.hpp"

namespace {

using namespace loxtyper;

// Serves as the end of every match and, less one, as the highest position a simulated difference
// can take.
constexpr std::int32_t kLength = 3500;

// Builds the match of one read to one candidate. The variants are taken by value, so sorting them
// here leaves the caller's list as it was, and nm is the sum of their sizes.
align::AlleleMatch read_match(std::string allele, std::vector<align::Variant> variants) {
    align::AlleleMatch m;
    m.allele_id = allele;
    m.star_name = reference::StarAllele::from_string("HLA-A*" + allele);
    m.length = kLength;
    m.tstart = {0, std::nullopt};
    m.tend = {kLength, std::nullopt};
    // Marks exons 1 to 8 as covered in every match, so coverage does not tell reads or candidates
    // apart.
    for (std::int32_t n = 1; n <= 8; ++n) m.covered_feat.push_back({reference::Feature::Exon, n});
    std::sort(variants.begin(), variants.end());
    for (const auto& v : variants) m.nm += static_cast<std::int32_t>(size(v));
    m.variants = std::move(variants);
    return m;
}

// One row per candidate (the first the cluster reference), one entry per read.
reads::AlignmentMatrix simulate(std::size_t reads, std::size_t candidates) {
    // The fixed seed makes calls repeatable. Candidates consume no random numbers, so the single
    // row of simulate(50, 1) has the same variants as any row of simulate(50, 6), and the first 50
    // reads at depth 200 equal those at depth 50.
    std::mt19937_64 rng(1);
    std::uniform_int_distribution<std::uint64_t> pos(1, kLength - 1);
    // Positions are drawn independently and may coincide, so 40 is the upper limit of distinct
    // differences between the haplotypes.
    std::vector<std::uint64_t> het(40);
    for (auto& p : het) p = pos(rng);
    std::vector<std::uint64_t> homopolymers(30);
    for (auto& p : homopolymers) p = pos(rng);
    reads::AlignmentMatrix matrix(candidates);
    for (std::size_t r = 0; r < reads; ++r) {
        std::vector<align::Variant> v;
        // Even reads carry the haplotype differences and odd reads do not. BM_ConsensusCalls
        // labels its reads by the same rule, so the two must change together.
        if (r % 2 == 0) {
            for (auto p : het)
                v.push_back({p, align::VarType::mismatch('a', 'g'), align::FeatureLabel{reference::Feature::Exon, 2}});
        }
        // Seven errors over 3,500 bases give the 0.2 % rate. About half fall on the 30 shared
        // spots, so different reads can agree on an error.
        for (int e = 0; e < 7; ++e) {
            const bool hp = rng() % 2 == 0;
            const std::uint64_t p = hp ? homopolymers[rng() % homopolymers.size()] : pos(rng);
            v.push_back({p, rng() % 2 ? align::VarType::insertion("a") : align::VarType::deletion("a"),
                         align::FeatureLabel{reference::Feature::Intron, 2}});
        }
        // std::unique drops neighbours only, so the sort has to come first. Afterwards a read has
        // at most one variant per position, and an even read at most 40 + 7 = 47.
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end(),
                            [](const align::Variant& a, const align::Variant& b) { return a.pos == b.pos; }),
                v.end());
        // Every candidate gets the same variants for a read, so the rows differ in allele id and
        // star name alone.
        for (std::size_t c = 0; c < candidates; ++c) matrix[c].push_back(read_match(std::to_string(c), v));
    }
    return matrix;
}

void BM_SvtLabels(benchmark::State& state) {
    const auto reads = static_cast<std::size_t>(state.range(0));
    const reads::AlignmentMatrix matrix = simulate(reads, 1);
    reads::ReadCdnaCollection weights("HLA-A");
    // The key has to be the id simulate gives its only row, "0", which is also the name passed to
    // svt_labels.
    weights.read_weights = {{"0", 1.0F}};
    for (auto _ : state) benchmark::DoNotOptimize(reads::svt_labels({"0"}, weights, {}, matrix, 42));
}
BENCHMARK(BM_SvtLabels)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_Election(benchmark::State& state) {
    const auto reads = static_cast<std::size_t>(state.range(0));
    const reads::AlignmentMatrix matrix = simulate(reads, 6);
    // Names and order follow the rows of the matrix, whose ids are the row numbers 0 to 5.
    const std::vector<std::string> candidates = {"0", "1", "2", "3", "4", "5"};
    for (auto _ : state) {
        // Created anew in each iteration, so that run_election starts from a fresh state; the time
        // of create is therefore part of the result.
        reads::RankChoice rc = reads::RankChoice::create(candidates, matrix, reads).value();
        rc.run_election();
        benchmark::DoNotOptimize(reads::election_labels(rc));
    }
}
BENCHMARK(BM_Election)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_ConsensusCalls(benchmark::State& state) {
    const auto reads = static_cast<std::size_t>(state.range(0));
    const reads::AlignmentMatrix matrix = simulate(reads, 6);
    std::vector<std::string> names;
    // The labels are the true haplotypes, so the consensus step is timed by itself, without a
    // clustering before it.
    reads::ClusterLabels labels;
    for (std::size_t r = 0; r < reads; ++r) {
        names.push_back("read" + std::to_string(r));
        labels.push_back(static_cast<std::uint32_t>(r % 2));
    }
    for (auto _ : state) benchmark::DoNotOptimize(reads::consensus_calls("HLA-A", names, labels, matrix));
}
BENCHMARK(BM_ConsensusCalls)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
