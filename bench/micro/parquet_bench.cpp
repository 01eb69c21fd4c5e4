// Parquet codec speed: encoding and decoding a table shaped like the genomic
// reference table (17,602 rows, sequences of ~1.3 kb), and decoding the
// tables the program carries, which every typing run does at start-up.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "loxtyper/base/table.hpp"
#include "loxtyper/carried/embedded.hpp"
#include "loxtyper/parquet/parquet.hpp"

namespace {

using namespace loxtyper;

// Also the size of the table both genomic benchmarks work on; a change here shifts their times and
// the file_MB counter.
constexpr std::size_t kGenomicRows = 17'602;

// Sequences are variations of a few ancestors, as alleles of one locus are,
// so that zstd finds the kind of redundancy the real table has.
const table::Table& genomic_shaped() {
    // Built once, on the first call, and shared by the encode and decode benchmarks. Both fetch it
    // before their timing loop, so the cost of making it is not measured.
    static const table::Table t = [] {
        // The fixed seed gives repeated runs of one build the same table, so their times can be
        // compared.
        std::mt19937 rng(42);
        std::vector<std::string> ancestors;
        for (int a = 0; a < 40; ++a) {
            std::string s(3000, 'A');
            for (auto& c : s) c = "ACGT"[rng() & 3];
            ancestors.push_back(std::move(s));
        }
        std::vector<std::string> id, locus, allele, seq;
        for (std::size_t i = 0; i < kGenomicRows; ++i) {
            // The longest cut ends at 399 + 1,999 = 2,398, inside the 3,000 bases of an ancestor,
            // so substr never shortens a sequence.
            const std::size_t a = rng() % ancestors.size();
            // Lengths 600..2,000 (mean ~1.3 kb), a few point changes each.
            std::string s = ancestors[a].substr(rng() % 400, 600 + rng() % 1400);
            // A draw can hit a spot twice or pick the base already there, so a sequence differs
            // from its ancestor in at most eight places.
            for (int k = 0; k < 8; ++k) s[rng() % s.size()] = "ACGT"[rng() & 3];
            id.push_back("HLA" + std::to_string(10000 + i));
            locus.push_back("HLA-L" + std::to_string(a));
            // The trailing row number keeps the names distinct: row 100 from ancestor 7 becomes
            // HLA-L7*3:100, as 100 % 97 is 3.
            allele.push_back(locus.back() + "*" + std::to_string(i % 97) + ":" + std::to_string(i));
            seq.push_back(std::move(s));
        }
        table::Table t;
        t.columns.push_back({"ID", std::move(id), {}});
        t.columns.push_back({"Locus", std::move(locus), {}});
        t.columns.push_back({"Allele", std::move(allele), {}});
        t.columns.push_back({"Sequence", std::move(seq), {}});
        return t;
    }();
    return t;
}

// Counts characters alone, without offsets or other storage, and reads each column as strings,
// which holds for the table genomic_shaped builds.
std::int64_t text_bytes(const table::Table& t) {
    std::int64_t n = 0;
    for (const auto& c : t.columns)
        for (const auto& s : c.as<std::string>()) n += static_cast<std::int64_t>(s.size());
    return n;
}

void BM_EncodeGenomicShaped(benchmark::State& state) {
    const auto& t = genomic_shaped();
    std::size_t size = 0;
    for (auto _ : state) {
        auto bytes = parquet::encode(t);
        if (!bytes) {
            state.SkipWithError(bytes.error().message.c_str());
            return;
        }
        // Kept for the file_MB counter; the value of the last iteration is the one reported.
        size = bytes->size();
        benchmark::DoNotOptimize(bytes->data());
    }
    // The rate refers to the uncompressed text, as in the decode benchmark, so the two speeds can
    // be set side by side.
    state.SetBytesProcessed(state.iterations() * text_bytes(t));
    state.counters["file_MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_EncodeGenomicShaped)->Unit(benchmark::kMillisecond);

void BM_DecodeGenomicShaped(benchmark::State& state) {
    const auto& t = genomic_shaped();
    // Encoded once outside the loop, so that decoding alone is timed. The span below does not own
    // its bytes, so this buffer has to outlive the loop.
    const auto bytes = *parquet::encode(t);
    const std::span<const unsigned char> span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    for (auto _ : state) {
        auto back = parquet::decode(span);
        if (!back) {
            state.SkipWithError(back.error().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(back->columns.data());
    }
    state.SetBytesProcessed(state.iterations() * text_bytes(t));
}
BENCHMARK(BM_DecodeGenomicShaped)->Unit(benchmark::kMillisecond);

// The carried tables; a build without them (empty placeholders) skips.
void decode_carried(benchmark::State& state, std::span<const unsigned char> (*table)()) {
    const auto bytes = table();
    if (bytes.empty()) {
        state.SkipWithError("the build carries no table here (empty placeholder)");
        return;
    }
    std::size_t rows = 0;
    for (auto _ : state) {
        auto t = parquet::decode(bytes);
        if (!t) {
            state.SkipWithError(t.error().message.c_str());
            return;
        }
        rows = t->num_rows();
        benchmark::DoNotOptimize(t->columns.data());
    }
    // Here the rate counts encoded bytes, not text, so it is not comparable with that of
    // BM_DecodeGenomicShaped.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK_CAPTURE(decode_carried, gdna, &carried::gdna)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_carried, cdna_sequences, &carried::cdna_sequences)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_carried, cdna_positions, &carried::cdna_positions)->Unit(benchmark::kMillisecond);

// What a caller's construction pays: all three tables.
void BM_DecodeAllCarried(benchmark::State& state) {
    const std::span<const unsigned char> tables[] = {carried::gdna(), carried::cdna_sequences(),
                                                     carried::cdna_positions()};
    // Checked before timing starts: a single empty table skips the whole benchmark, since a sum
    // over fewer tables would be misleading.
    for (const auto& b : tables) {
        if (b.empty()) {
            state.SkipWithError("the build carries no table here (empty placeholder)");
            return;
        }
    }
    // One iteration decodes the three tables one after the other, and each decoded table is freed
    // before the next is begun.
    for (auto _ : state) {
        for (const auto& b : tables) {
            auto t = parquet::decode(b);
            if (!t) {
                state.SkipWithError(t.error().message.c_str());
                return;
            }
            benchmark::DoNotOptimize(t->columns.data());
        }
    }
}
BENCHMARK(BM_DecodeAllCarried)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
