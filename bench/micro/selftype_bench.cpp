// Self-typing: every allele of the carried release that has intron or UTR
// annotation is typed as if it were a consensus sequence. Prints how many
// find themselves among their best matches, how many are called uniquely at
// four fields (and why the others are not), the time per sequence on one
// thread and the wall time of the whole set on two threads.
//
//   selftype_bench [--locus HLA-A[,HLA-B...]] [--count N] [--threads T]
//                  [--write-fasta PATH] [--quiet]
//
// --count takes N alleles spread evenly over the selection; --write-fasta
// writes the selected sequences as FASTA and exits (for timing the command
// end to end).
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "loxtyper/base/log.hpp"
#include "loxtyper/typing/caller.hpp"
#include "loxtyper/typing/caller_batch.hpp"
#include "loxtyper/typing/exon_matching.hpp"

namespace {

using namespace loxtyper;
using Clock = std::chrono::steady_clock;

// What the command line sets. An empty loci set selects every locus, an empty write_fasta means
// the typing run takes place, and quiet cuts the closing list of problems to 40 lines.
struct Options {
    std::set<std::string> loci;
    std::size_t count = 0;  // 0: all
    // Threads of the second, parallel run; 0 leaves that run out. The first pass uses one thread
    // whatever is given here.
    unsigned threads = 2;
    std::string write_fasta;
    bool quiet = false;
};

// Exit status 2 marks a wrong command line, while failures later in the run return 1.
[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: selftype_bench [--locus L1,L2] [--count N] [--threads T] [--write-fasta PATH] [--quiet]\n");
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the value of the current option and moves i past it, so the loop does not read the
        // value as an option. A missing value ends the program through usage.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (a == "--locus") {
            std::stringstream ss(next());
            // Splits at commas into a set, so a repeated --locus adds to the earlier ones and
            // duplicates collapse.
            for (std::string l; std::getline(ss, l, ',');) o.loci.insert(l);
        } else if (a == "--count") {
            o.count = std::stoul(next());
        } else if (a == "--threads") {
            o.threads = static_cast<unsigned>(std::stoul(next()));
        } else if (a == "--write-fasta") {
            o.write_fasta = next();
        } else if (a == "--quiet") {
            o.quiet = true;
        } else {
            usage();
        }
    }
    return o;
}

// True if at least one feature of the record is something other than an exon. Records annotated
// with exons alone are left out of the selection.
bool genomic_annotation(const typing::Caller& c, const reference::GenomicRecord& r) {
    const auto spans = c.exon_db().features(r.id);
    return std::any_of(spans.begin(), spans.end(),
                       [](const reference::FeatureSpan& s) { return s.feature != reference::Feature::Exon; });
}

bool class_one(std::string_view locus) { return locus == "HLA-A" || locus == "HLA-B" || locus == "HLA-C"; }

// Sorts its own copy, so the caller's order is kept. An even count averages the middle two: 4, 1,
// 3, 2 gives 2.5. Empty input gives 0, which the table by locus prints for a locus without stage
// samples.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// CPU time of the calling thread: the machine may be shared, and with a pool
// of one thread all typing work runs on the calling thread.
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    // Seconds and nanoseconds are both brought to milliseconds, so differences fit beside those of
    // ms_since.
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Where one sequence's time goes: exon stage (exon aligner, every exon row,
// candidate selection) and genomic stage (one aligner per candidate).
struct Stages {
    double exon_ms = 0;
    double genomic_ms = 0;
    std::size_t exon_rows = 0;
    std::size_t candidates = 0;
};

// Runs the two stages again for a sequence already typed, taking loci and strand from the earlier
// result. Without loci or exon candidates there is nothing to repeat and the zeros are returned.
// It reads the clock of the calling thread, so it must run while the pool is held to one thread.
Stages time_stages(const typing::Caller& caller, const typing::HlaType& typed, const reference::GenomicRecord& r) {
    Stages s;
    if (!typed.loci || !typed.cdna) return s;
    // The second member of loci tells whether the reverse strand was typed; the query must be
    // turned the same way before the stages are repeated.
    const std::string query = typed.loci->second ? *typing::reverse_complement(r.sequence) : std::string(r.sequence);
    double t0 = thread_cpu_ms();
    auto cdna = caller.get_cdna_matches(typing::score_exons(caller.exon_db(), typed.loci->first, query, 1).value(),
                                        typing::AlleleLengths::All);
    s.exon_ms = thread_cpu_ms() - t0;
    // Counted after the clock is read, so selecting the rows a second time does not add to
    // exon_ms.
    s.exon_rows = typing::select_exon_rows(caller.exon_db(), typed.loci->first).size();
    if (!cdna) return s;
    s.candidates = cdna->best->size();
    t0 = thread_cpu_ms();
    (void)caller.refine_gdna_calls(query, *cdna);
    s.genomic_ms = thread_cpu_ms() - t0;
    return s;
}

// Why a record is not a unique four-field call of its own allele.
std::string verdict(const typing::HlaType& t, const reference::GenomicRecord& self, bool& found, bool& unique4) {
    // Cleared first, so the early returns below leave both false whatever the caller passed in.
    found = false;
    unique4 = false;
    if (t.error) return "error: " + *t.error;
    const auto best = typing::get_best(t);
    if (!best) {
        // Tells the stages apart: without cdna the exon stage gave no candidates, otherwise
        // candidates existed but the genomic stage found no match.
        if (!t.cdna)
            return "no exon candidates (loci " + (t.loci ? fmt::format("{}", fmt::join(t.loci->first, ",")) : "") + ")";
        return "no genomic match";
    }
    // A record tied with others still counts as found; the tie is ruled out for unique4 below.
    for (const align::AlleleMatch* m : *best) found |= m->allele_id == self.id;
    const align::AlleleMatch& first = *best->front();
    // With found true and a single best match, first is the record itself. The call must also have
    // no differences and at least one perfect non-coding feature, since a match resting on exons
    // alone does not support the fourth field.
    unique4 = found && best->size() == 1 && first.nm == 0 && n_noncode_perfect(first) > 0;
    if (unique4) return "";
    std::string names;
    // At most four names are listed: six tied matches give four names followed by ",... (6 in
    // all)".
    for (std::size_t i = 0; i < best->size() && i < 4; ++i) {
        if (i) names += ",";
        names += (*best)[i]->star_name.to_string();
    }
    if (best->size() > 4) names += fmt::format(",... ({} in all)", best->size());
    if (!found) {
        // Where did self rank, and with what?
        std::string self_rank = "not a candidate";
        // Looks the record up in the full match list to separate one that was outranked from one
        // that never became a candidate. Ranks count from 1, so the first entry prints as rank 1.
        if (t.matches && t.matches->matches) {
            const auto& all = *t.matches->matches;
            for (std::size_t i = 0; i < all.size(); ++i) {
                if (all[i].allele_id == self.id) {
                    self_rank = fmt::format("rank {} of {} (ex {} cov {} perfect {} ncode {} span {})", i + 1,
                                            all.size(), align::exon_diffs(all[i]), align::n_ex_cov(all[i]),
                                            align::n_noncode_perfect(all[i]), align::noncode_editdist(all[i]),
                                            all[i].tend.first - all[i].tstart.first);
                }
            }
        }
        return fmt::format("best {} (ex {} cov {} perfect {} ncode {} span {}); self {}", names,
                           align::exon_diffs(first), align::n_ex_cov(first), align::n_noncode_perfect(first),
                           align::noncode_editdist(first), first.tend.first - first.tstart.first, self_rank);
    }
    // From here on the record is among the best, so what remains is either a tie or a sole match
    // that has differences or lacks a perfect non-coding feature.
    if (best->size() > 1) return fmt::format("tie: {}", names);
    return fmt::format("nm {} perfect introns {}", first.nm, align::n_noncode_perfect(first));
}

}  // namespace

int main(int argc, char** argv) {
    const Options opt = parse(argc, argv);
    // Set before the caller is built, so that log lines below error level do not mix with the
    // printed report.
    loxtyper::log::init(loxtyper::log::Level::Error);

    const auto t_build = Clock::now();
    auto built = typing::get_caller({});
    if (!built) {
        std::fprintf(stderr, "cannot build the caller: %s\n", built.error().message.c_str());
        return 1;
    }
    // The record pointers collected below point into this caller's database, so built has to live
    // until the end of main.
    const typing::Caller& caller = *built;
    const double build_ms = ms_since(t_build);

    std::vector<const reference::GenomicRecord*> all;
    for (const reference::GenomicRecord& r : caller.genomic_db().records()) {
        if ((opt.loci.empty() || opt.loci.count(r.locus)) && genomic_annotation(caller, r)) all.push_back(&r);
    }
    std::vector<const reference::GenomicRecord*> chosen;
    if (opt.count == 0 || opt.count >= all.size()) {
        chosen = all;
    } else {
        // Integer steps spread the picks: 4 out of 10 takes records 0, 2, 5 and 7. As count is
        // below the size here, the indices differ from one another and stay in range.
        for (std::size_t i = 0; i < opt.count; ++i) chosen.push_back(all[i * all.size() / opt.count]);
    }

    if (!opt.write_fasta.empty()) {
        std::ofstream out(opt.write_fasta, std::ios::trunc);
        for (const reference::GenomicRecord* r : chosen) out << '>' << r->allele << '\n' << r->sequence << '\n';
        // Closed before the test, because a failed write of buffered data may show up only when
        // the stream is flushed.
        out.close();
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", opt.write_fasta.c_str());
            return 1;
        }
        std::printf("wrote %zu sequences to %s\n", chosen.size(), opt.write_fasta.c_str());
        return 0;
    }

    std::printf("caller build: %.1f ms; sequences with genomic annotation selected: %zu of %zu\n", build_ms,
                chosen.size(), all.size());

    // One thread: per-sequence times.
    std::vector<typing::HlaType> single(chosen.size());
    // Ordered by name, which also sets the order of the printed rows.
    std::map<std::string, std::vector<double>> times;  // by locus
    std::vector<double> class1, others, class1_cpu, others_cpu;
    std::map<std::string, std::vector<Stages>> stages;  // by locus, a sample
    std::size_t found_n = 0, unique_n = 0;
    std::vector<std::string> problems;
    {
        // Limits TBB to one thread until this block ends. The CPU times depend on it, and the
        // limit must be gone before the parallel run below.
        tbb::global_control pool(tbb::global_control::max_allowed_parallelism, 1);
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            const reference::GenomicRecord& r = *chosen[i];
            const auto t0 = Clock::now();
            // The CPU interval lies inside the wall interval, and both end before time_stages
            // runs, so the repeated stages are not charged to the sequence.
            const double c0 = thread_cpu_ms();
            auto typed = caller.type_sequence(r.sequence, r.allele, std::nullopt, typing::AlleleLengths::All);
            const double cpu = thread_cpu_ms() - c0;
            const double ms = ms_since(t0);
            times[r.locus].push_back(ms);
            (class_one(r.locus) ? class1 : others).push_back(ms);
            (class_one(r.locus) ? class1_cpu : others_cpu).push_back(cpu);
            // Samples the first 20 typed sequences of a locus, as each sample costs about another
            // typing. It has to come before the result is moved into single.
            if (typed && stages[r.locus].size() < 20) stages[r.locus].push_back(time_stages(caller, *typed, r));
            if (!typed) {
                problems.push_back(
                    fmt::format("{} ({}): type_sequence failed: {}", r.allele, r.id, typed.error().message));
                // The entry in single stays default-constructed, and the comparison with the
                // parallel run leaves out entries with an empty name. The failed record still
                // counts in the percentages.
                continue;
            }
            bool found = false, unique4 = false;
            const std::string why = verdict(*typed, r, found, unique4);
            found_n += found;
            unique_n += unique4;
            if (!unique4)
                problems.push_back(fmt::format("{} ({}){}: {}", r.allele, r.id, found ? "" : " NOT FOUND", why));
            // Moved last, because verdict and time_stages read the result, and stored at the
            // record's own index to keep the input order.
            single[i] = std::move(*typed);
        }
    }

    const double n = static_cast<double>(chosen.size());
    std::printf("\nself among best matches : %zu / %zu (%.2f %%)\n", found_n, chosen.size(), 100.0 * found_n / n);
    std::printf("unique 4-field self call: %zu / %zu (%.2f %%)\n", unique_n, chosen.size(), 100.0 * unique_n / n);
    std::printf("\nmedian ms per sequence, 1 thread: class I %.1f (n=%zu), others %.1f (n=%zu)\n", median(class1),
                class1.size(), median(others), others.size());
    std::printf("median CPU ms per sequence, 1 thread: class I %.1f, others %.1f\n", median(class1_cpu),
                median(others_cpu));
    std::printf(
        "  locus          n   median wall   max wall | sampled CPU: exon stage  genomic stage  exon rows  "
        "candidates\n");
    // A locus enters times together with its first value, so v is never empty and the maximum
    // exists. Looking up stages may add an empty list, whose medians print as 0.
    for (const auto& [locus, v] : times) {
        std::vector<double> ex, ge, rows, cands;
        for (const Stages& st : stages[locus]) {
            ex.push_back(st.exon_ms);
            ge.push_back(st.genomic_ms);
            rows.push_back(static_cast<double>(st.exon_rows));
            cands.push_back(static_cast<double>(st.candidates));
        }
        std::printf("  %-10s %5zu %10.1f ms %8.1f ms | %17.1f ms %11.1f ms %10.0f %11.0f\n", locus.c_str(), v.size(),
                    median(v), *std::max_element(v.begin(), v.end()), median(ex), median(ge), median(rows),
                    median(cands));
    }

    // The whole set on the pool, one task per record.
    if (opt.threads > 0) {
        std::vector<io::FastaRecord> records;
        records.reserve(chosen.size());
        for (const reference::GenomicRecord* r : chosen)
            records.push_back(io::FastaRecord{r->allele, std::string(r->sequence)});
        // Made before the clock starts, so starting the threads is not part of the wall time.
        auto pool = loxtyper::Workers::make(opt.threads);
        if (!pool) {
            std::fprintf(stderr, "no worker pool: %s\n", pool.error().message.c_str());
            return 1;
        }
        const auto t0 = Clock::now();
        std::vector<typing::HlaType> parallel =
            typing::type_records(caller, records, typing::AlleleLengths::All, *pool);
        const double wall = ms_since(t0);
        // Keeps the one-thread results in input order without the failed records. The comparison
        // is of whole vectors, so a difference in number, order or content prints NO.
        std::vector<typing::HlaType> expected;
        for (auto& t : single) {
            if (!t.name.empty()) expected.push_back(t);
        }
        // The time per sequence is wall time divided by the number of records, a measure of
        // throughput: 1,000 records in 50 s give 50 ms, even though single records take longer
        // when several run at once.
        std::printf("\nwall time, %u threads: %.2f s (%.1f ms per sequence); same results as 1 thread: %s\n",
                    opt.threads, wall / 1000.0, wall / n, parallel == expected ? "yes" : "NO");
    }

    if (!problems.empty()) {
        std::printf("\nnot a unique 4-field self call (%zu):\n", problems.size());
        for (std::size_t i = 0; i < problems.size(); ++i) {
            // With --quiet and 45 problems, the first 40 are printed and then "... 5 more".
            if (opt.quiet && i >= 40) {
                std::printf("  ... %zu more\n", problems.size() - i);
                break;
            }
            std::printf("  %s\n", problems[i].c_str());
        }
    }
    // Missed or tied records are reported but do not change the exit status, nor does a NO in the
    // comparison; a script has to read the output.
    return 0;
}
