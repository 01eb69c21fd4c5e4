// The alignment core on carried alleles: building a genomic aligner, mapping
// a query with cs and scoring it, and exon matching (every distinct HLA-A exon
// sequence, exons 1-7, against one HLA-A query).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "loxtyper/align/aligners.hpp"
#include "loxtyper/align/scoring.hpp"
#include "loxtyper/carried/tables.hpp"
#include "loxtyper/reference/database.hpp"

namespace {

using namespace loxtyper;

constexpr const char* kAlleleId = "HLA00001";  // HLA-A*01:01:01:01

// Input shared by the benchmarks here, built once by fixture() and only read afterwards.
struct Fixture {
    std::shared_ptr<const reference::ReferenceDB> db;
    std::string allele;  // genomic sequence of kAlleleId
    std::string query;   // the allele with a few edits
    std::vector<reference::FeatureSpan> spans;
    std::vector<std::string> exons;  // distinct HLA-A exon 1-7 sequences
};

// The result always differs from `c`, so a substitution made with it is a real change.
char other_base(char c) { return c == 'A' ? 'C' : 'A'; }

// The static local is built on the first call. The benchmarks call this before their timed loop,
// so loading the tables is not part of a measurement. A failed load ends the program with status
// 1, as no benchmark could run without the data.
const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture x;
        auto db = carried::load_carried_db();
        if (!db) {
            std::fprintf(stderr, "cannot load the carried tables: %s\n", db.error().message.c_str());
            std::exit(1);
        }
        x.db = *db;
        const reference::GenomicRecord* rec = x.db->genomic.find(kAlleleId);
        if (!rec) {
            std::fprintf(stderr, "%s is not in the carried tables\n", kAlleleId);
            std::exit(1);
        }
        x.allele = rec->sequence;
        const auto spans = x.db->exons.features(kAlleleId);
        x.spans.assign(spans.begin(), spans.end());
        x.query = x.allele;
        // One substitution, a two-base deletion and a one-base insertion, spread out along the
        // query. Each position follows from the length at that moment: for 3000 bases, base 1000
        // is changed, 1500 and 1501 go, and the G is inserted at 2 * 2998 / 3 = 1998, leaving 2999
        // bases.
        x.query[x.query.size() / 3] = other_base(x.query[x.query.size() / 3]);
        x.query.erase(x.query.size() / 2, 2);
        x.query.insert(2 * x.query.size() / 3, 1, 'G');
        for (const auto& e : x.db->exons.exon_sequences()) {
            if (e.locus == "HLA-A" && e.exon >= 1 && e.exon <= 7) x.exons.push_back(e.sequence);
        }
        return x;
    }();
    return f;
}

// Times construction alone. Handing the sequence count to DoNotOptimize gives the built aligner a
// visible use.
void BM_BuildGenomicAligner(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        align::SeqAligner a = align::get_g_aligner(f.allele, 1).value();
        benchmark::DoNotOptimize(a.sequence_count());
    }
    state.counters["allele_bp"] = static_cast<double>(f.allele.size());
}
BENCHMARK(BM_BuildGenomicAligner)->Unit(benchmark::kMicrosecond);

// The aligner is built before the loop, so only mapping is timed; its construction is measured by
// BM_BuildGenomicAligner.
void BM_MapGenomicWithCs(benchmark::State& state) {
    const auto& f = fixture();
    const align::SeqAligner a = align::get_g_aligner(f.allele, 1).value();
    for (auto _ : state) {
        auto hits = a.map(f.query, true);
        benchmark::DoNotOptimize(hits);
    }
    state.counters["query_bp"] = static_cast<double>(f.query.size());
}
BENCHMARK(BM_MapGenomicWithCs)->Unit(benchmark::kMicrosecond);

// What scoring one candidate costs in typing: build, map with cs, score.
void BM_ScoreOneAllele(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        const align::SeqAligner a = align::get_g_aligner(f.allele, 1).value();
        auto hits = a.map(f.query, true);
        // The spans belong to the same allele the aligner was built from, so they and the hits
        // share one coordinate system.
        auto m = align::score_allele_alignment(kAlleleId, "HLA-A*01:01:01:01", *hits, f.spans);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_ScoreOneAllele)->Unit(benchmark::kMicrosecond);

// The allele is the indexed side and the exons are mapped to it one by one. An iteration covers
// the whole exon list, so the reported time is for the full set and not for one exon.
void BM_MapExonsToQuery(benchmark::State& state) {
    const auto& f = fixture();
    const align::SeqAligner e = align::get_e_aligner(f.allele, 1).value();
    std::size_t hits_total = 0;
    for (auto _ : state) {
        // Reset in each iteration, so the counter at the end holds the hits of one pass and does
        // not grow with the number of iterations.
        hits_total = 0;
        for (const auto& exon : f.exons) {
            auto hits = e.map(exon, false);
            hits_total += hits->size();
        }
        benchmark::DoNotOptimize(hits_total);
    }
    state.counters["exons"] = static_cast<double>(f.exons.size());
    state.counters["hits"] = static_cast<double>(hits_total);
}
BENCHMARK(BM_MapExonsToQuery)->Unit(benchmark::kMillisecond);

// The same work as BM_MapExonsToQuery with the aligner built inside the loop; the difference
// between the two is the cost of building it for each query.
void BM_BuildExonAlignerAndMapExons(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        const align::SeqAligner e = align::get_e_aligner(f.allele, 1).value();
        std::size_t n = 0;
        for (const auto& exon : f.exons) n += e.map(exon, false)->size();
        benchmark::DoNotOptimize(n);
    }
    state.counters["exons"] = static_cast<double>(f.exons.size());
}
BENCHMARK(BM_BuildExonAlignerAndMapExons)->Unit(benchmark::kMillisecond);

void BM_ParseCsTag(benchmark::State& state) {
    const auto& f = fixture();
    const align::SeqAligner a = align::get_g_aligner(f.allele, 1).value();
    // Needs at least one hit, and one with an alignment, which the query being a lightly edited
    // copy of the allele is meant to provide. The string is copied out because the hits are a
    // temporary.
    const std::string cs = *(*a.map(f.query, true)).front().alignment->cs;
    for (auto _ : state) {
        auto v = align::parse_cs_tag(cs, 0);
        benchmark::DoNotOptimize(v);
    }
    // Shows the parsed string beside the timing, since the cost depends on what it contains.
    state.SetLabel(cs);
}
BENCHMARK(BM_ParseCsTag);

}  // namespace

BENCHMARK_MAIN();
