// Start-up cost of every typing run: decoding the carried reference tables and
// building their look-up indexes. load_carried_db() caches its result, so the
// benchmark times the uncached steps it is made of. BM_LoadDbDir is the same
// start-up with --db: the same tables read from files in a directory.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loxtyper/base/tempdir.hpp"
#include "loxtyper/carried/embedded.hpp"
#include "loxtyper/carried/tables.hpp"
#include "loxtyper/io/output_file.hpp"
#include "loxtyper/parquet/parquet.hpp"
#include "loxtyper/reference/database.hpp"
#include "loxtyper/reference/db_dir.hpp"
#include "loxtyper/reference/sequence_pack.hpp"

namespace {

using namespace loxtyper;

// The genomic table's other columns, and its sequences looked at in place.
void BM_DecodeGdna(benchmark::State& state) {
    for (auto _ : state) {
        auto t = parquet::decode(carried::gdna());
        auto s = reference::unpack_sequences(carried::gdna_sequences());
        if (!t || !s) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(t);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_DecodeGdna)->Unit(benchmark::kMillisecond);

void BM_DecodeCdnaTables(benchmark::State& state) {
    for (auto _ : state) {
        auto s = parquet::decode(carried::cdna_sequences());
        auto p = parquet::decode(carried::cdna_positions());
        if (!s || !p) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_DecodeCdnaTables)->Unit(benchmark::kMillisecond);

// Everything load_carried_db() does on its first call: three decodes, the
// packed sequences and the two indexed look-up objects.
void BM_LoadCarriedDbCold(benchmark::State& state) {
    for (auto _ : state) {
        auto g = parquet::decode(carried::gdna());
        auto gs = reference::unpack_sequences(carried::gdna_sequences());
        auto s = parquet::decode(carried::cdna_sequences());
        auto p = parquet::decode(carried::cdna_positions());
        if (!g || !gs || !s || !p) {
            state.SkipWithError("decode failed");
            break;
        }
        auto genomic = reference::GenomicDB::from_table(std::move(*g), std::move(*gs));
        auto exons = reference::ExonDB::from_tables(std::move(*p), std::move(*s));
        if (!genomic || !exons) state.SkipWithError("index build failed");
        benchmark::DoNotOptimize(genomic);
        benchmark::DoNotOptimize(exons);
    }
}
BENCHMARK(BM_LoadCarriedDbCold)->Unit(benchmark::kMillisecond);

// The carried genomic table with its sequences back in, as make-dbs writes it.
Result<std::string> whole_gdna_file() {
    auto gdna = parquet::decode(carried::gdna());
    if (!gdna) return gdna.error();
    auto seqs = reference::unpack_sequences(carried::gdna_sequences());
    if (!seqs) return seqs.error();
    gdna->columns.push_back(table::make_column("Sequence", std::vector<std::string>(seqs->begin(), seqs->end())));
    auto kv = parquet::read_key_values(carried::gdna());
    if (!kv) return kv.error();
    return parquet::encode(*gdna, *kv);
}

// load_db_dir on the carried tables written out as files (what make-dbs
// writes from the carried release): read, decode, check columns and release,
// build the look-ups. Compare with BM_LoadCarriedDbCold.
void BM_LoadDbDir(benchmark::State& state) {
    auto dir = TempDir::create("loxtyper-bench-db-");
    if (!dir) {
        state.SkipWithError(dir.error().message.c_str());
        return;
    }
    const auto as_text = [](std::span<const unsigned char> b) {
        return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
    };
    auto gdna = whole_gdna_file();
    if (!gdna) {
        state.SkipWithError(gdna.error().message.c_str());
        return;
    }
    for (const auto& [name, bytes] : {std::pair{reference::kGdnaFile, std::string_view(*gdna)},
                                      std::pair{reference::kCdnaSequencesFile, as_text(carried::cdna_sequences())},
                                      std::pair{reference::kCdnaPositionsFile, as_text(carried::cdna_positions())}}) {
        if (auto st = io::write_file(dir->path() / name, bytes); !st) {
            state.SkipWithError(st.error().message.c_str());
            return;
        }
    }
    for (auto _ : state) {
        auto db = reference::load_db_dir(dir->path());
        if (!db) {
            state.SkipWithError(db.error().message.c_str());
            break;
        }
        benchmark::DoNotOptimize(db);
    }
}
BENCHMARK(BM_LoadDbDir)->Unit(benchmark::kMillisecond);

// The cached call every later caller pays.
void BM_LoadCarriedDbCached(benchmark::State& state) {
    if (!carried::load_carried_db()) state.SkipWithError("load failed");
    for (auto _ : state) benchmark::DoNotOptimize(carried::load_carried_db());
}
BENCHMARK(BM_LoadCarriedDbCached);

void BM_GetRecAndFeatures(benchmark::State& state) {
    auto db = carried::load_carried_db();
    if (!db) {
        state.SkipWithError(db.error().message.c_str());
        return;
    }
    const auto& recs = (*db)->genomic.records();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& id = recs[i++ % recs.size()].id;
        benchmark::DoNotOptimize((*db)->genomic.find(id));
        benchmark::DoNotOptimize((*db)->exons.features(id));
    }
}
BENCHMARK(BM_GetRecAndFeatures);

}  // namespace

BENCHMARK_MAIN();
