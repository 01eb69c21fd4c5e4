// Self-typing check of the exon shortcut: every allele of the carried release
// with intron or UTR annotation is typed as a consensus sequence (exon 2 not
// required, all lengths) and as an extracted target (exon 2 required), once
// mapping every exon sequence and once with the exact-first, bounded scoring.
// Prints every difference (loci, candidate table, candidate exon scores,
// matches, an exact exon not scored 0) and the minimap2 exon mappings of
// both; ends with status 1 when any typing differs.
//
//   exon_shortcut_bench [--locus HLA-A[,HLA-B...]] [--count N] [--threads T]
#include <fmt/format.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "loxtyper/base/log.hpp"
#include "loxtyper/typing/caller.hpp"
#include "support/exon_shortcut.hpp"

namespace {

using namespace loxtyper;

// An empty set of loci means no filter.
struct Options {
    std::set<std::string> loci;
    std::size_t count = 0;  // 0: all
    unsigned threads = 2;
};

// Status 2 keeps a wrong command line apart from status 1, which main returns for differing
// typings.
[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: exon_shortcut_bench [--locus L1,L2] [--count N] [--threads T]\n");
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Each option takes a value, so a last word without a partner ends in usage() before its
        // name is looked at.
        if (i + 1 >= argc) usage();
        const std::string v = argv[++i];
        if (a == "--locus") {
            std::stringstream ss(v);
            // HLA-A,HLA-B adds two names. A repeated --locus adds to the set, and duplicates fall
            // together.
            for (std::string l; std::getline(ss, l, ',');) o.loci.insert(l);
        } else if (a == "--count") {
            o.count = std::stoul(v);
        } else if (a == "--threads") {
            o.threads = static_cast<unsigned>(std::stoul(v));
        } else {
            usage();
        }
    }
    return o;
}

// Ends the program when a caller cannot be built, so main can use the result without a check.
typing::Caller make_caller(typing::CallerOptions options) {
    auto c = typing::get_caller(options);
    if (!c) {
        std::fprintf(stderr, "cannot build the caller: %s\n", c.error().message.c_str());
        std::exit(1);
    }
    return std::move(*c);
}

// Result of one allele over both settings.
struct Tally {
    std::vector<std::string> differences;
    std::size_t rows = 0;
    std::size_t mapped = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const Options opt = parse(argc, argv);
    loxtyper::log::init(loxtyper::log::Level::Error);
    // The limit holds only while this object lives, so it must stay in scope past the parallel
    // loop. TBB does not accept a limit of 0, hence the lower bound of 1.
    tbb::global_control pool(tbb::global_control::max_allowed_parallelism, std::max(opt.threads, 1U));

    // Two pairs of callers. Within a pair only the exon scoring differs, so a difference in typing
    // comes from the shortcut; between the pairs, exon 2 becomes required.
    const typing::Caller every = make_caller({.exon_scoring = typing::ExonScoring::Every});
    const typing::Caller bounded = make_caller({});
    const typing::Caller every2 = make_caller({.require_exon2 = true, .exon_scoring = typing::ExonScoring::Every});
    const typing::Caller bounded2 = make_caller({.require_exon2 = true});

    std::vector<const reference::GenomicRecord*> all;
    // The pointers collected here lead into the database of `every`, which must outlive the loop
    // that types them.
    for (const reference::GenomicRecord& r : every.genomic_db().records()) {
        if (!opt.loci.empty() && !opt.loci.count(r.locus)) continue;
        if (!reference::is_exon_only(every.exon_db().features(r.id))) all.push_back(&r);
    }
    std::vector<const reference::GenomicRecord*> chosen;
    if (opt.count == 0 || opt.count >= all.size()) {
        chosen = all;
    } else {
        // Picks alleles spread over the whole list and not just its start. Multiplying before
        // dividing keeps the spread even: 4 out of 10 gives indexes 0, 2, 5 and 7. As the count is
        // below the list size here, no index comes up twice.
        for (std::size_t i = 0; i < opt.count; ++i) chosen.push_back(all[i * all.size() / opt.count]);
    }

    const auto t0 = std::chrono::steady_clock::now();
    // Sized in advance so that each task writes only to its own element. This needs no lock, and
    // the differences are printed in allele order whichever task ends first.
    std::vector<Tally> tallies(chosen.size());
    tbb::parallel_for(std::size_t{0}, chosen.size(), [&](std::size_t i) {
        const reference::GenomicRecord& r = *chosen[i];
        // Each tuple joins a caller pair with the allele lengths for its setting: all lengths for
        // a consensus sequence, full length only for an extracted target.
        for (const auto& [e, b, lengths] : {std::tuple{&every, &bounded, typing::AlleleLengths::All},
                                            std::tuple{&every2, &bounded2, typing::AlleleLengths::FullLengthOnly}}) {
            auto cmp = loxtyper::test::compare_exon_shortcut(*e, *b, r.sequence, r.allele, std::nullopt, lengths);
            for (auto& d : cmp.differences) tallies[i].differences.push_back(std::move(d));
            tallies[i].rows += cmp.rows;
            tallies[i].mapped += cmp.mapped;
        }
    });
    // Covers the typings with and without the shortcut together, so it is no measure of the time
    // the shortcut saves.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    std::size_t differing = 0, rows = 0, mapped = 0;
    for (const Tally& t : tallies) {
        // An allele counts once, even with several differences or with differences under both
        // settings.
        differing += t.differences.empty() ? 0 : 1;
        rows += t.rows;
        mapped += t.mapped;
        for (const std::string& d : t.differences) std::printf("%s\n", d.c_str());
    }
    std::printf("alleles typed as themselves: %zu (two settings each), %.1f s on %u threads\n", chosen.size(), seconds,
                opt.threads);
    std::printf("typings that differ with the shortcut: %zu\n", differing);
    // 1200 mappings against 300 print as 4.0x; the test for 0 avoids a division by zero when
    // nothing was mapped.
    std::printf("exon mappings: %zu with every exon, %zu with the shortcut (%.1fx fewer)\n", rows, mapped,
                mapped ? static_cast<double>(rows) / static_cast<double>(mapped) : 0.0);
    return differing == 0 ? 0 : 1;
}
