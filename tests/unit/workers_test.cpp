// -j reaches every loop: with one worker, no parallel entry point of the
// library lets another thread do any of its work, neither one of its own pool
// nor one of TBB's default pool (where a loop not given its workers runs).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_scheduler_observer.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "loxtyper/align/allele_aligner.hpp"
#include "loxtyper/carried/tables.hpp"
#include "loxtyper/io/bam.hpp"
#include "loxtyper/io/fasta.hpp"
#include "loxtyper/reads/call_locus.hpp"
#include "loxtyper/reads/candidate_alignment.hpp"
#include "loxtyper/typing/caller.hpp"
#include "loxtyper/typing/caller_batch.hpp"
#include "support/read_sim.hpp"
#include "support/run.hpp"
#include "support/workers.hpp"

namespace loxtyper::reads {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;
using ::testing::Not;

// The threads that join an arena to work in it: the given one, or the
// default arena of the thread that makes the observer.
class ThreadsAtWork : public tbb::task_scheduler_observer {
public:
    // An observer reports nothing until it is switched on. Without an arena it attaches to the one
    // the constructing thread uses, so it must be made on the thread that will run the work.
    ThreadsAtWork() { observe(true); }
    explicit ThreadsAtWork(tbb::task_arena& arena) : tbb::task_scheduler_observer(arena) { observe(true); }
    // Has to happen here and not in the base class: it waits for callbacks still running, which
    // use the mutex and the set that are destroyed right after this body.
    ~ThreadsAtWork() override { observe(false); }
    ThreadsAtWork(const ThreadsAtWork&) = delete;
    ThreadsAtWork& operator=(const ThreadsAtWork&) = delete;

    // Runs on the thread that joins, possibly on several at once, hence the lock. A thread that
    // joins repeatedly is stored once.
    void on_scheduler_entry(bool) override {
        const std::lock_guard lock(mutex_);
        ids_.insert(std::this_thread::get_id());
    }
    std::set<std::thread::id> ids() const {
        const std::lock_guard lock(mutex_);
        return ids_;
    }

private:
    mutable std::mutex mutex_;
    std::set<std::thread::id> ids_;
};

// The threads other than this one that did some of `work`'s parallel work.
std::set<std::thread::id> helpers(const Workers& workers, const std::function<void()>& work) {
    std::set<std::thread::id> ids;
    {
        ThreadsAtWork default_pool;
        ThreadsAtWork own_pool(workers.arena());
        work();
        // The ids are copied out while the observers still exist; both are gone at the end of this
        // block.
        ids = default_pool.ids();
        ids.merge(own_pool.ids());
    }
    // The calling thread normally takes part in its own loops, so it is no helper.
    ids.erase(std::this_thread::get_id());
    return ids;
}

const typing::Caller& caller() {
    // Built on first use and shared by the later calls. Failure throws, because a function that
    // returns a value cannot use the ASSERT macros.
    static const typing::Caller c = [] {
        auto built = typing::get_caller({.cdna_only = true, .require_exon2 = true, .multi_locus = true});
        if (!built) throw std::runtime_error(built.error().message);
        return std::move(*built);
    }();
    return c;
}

std::string sequence(const std::string& id) {
    const reference::GenomicRecord* rec = caller().genomic_db().find(id);
    if (rec == nullptr) throw std::runtime_error("no record " + id);
    return std::string(rec->sequence);
}

// Shows that the observer can see a helper at all; otherwise the empty sets expected in the next
// test would prove nothing. The sleeps keep the loop busy long enough for a second thread to join.
TEST(Workers, TheObserverSeesASecondWorkerJoin) {
    if (Workers::processors() < 2) GTEST_SKIP() << "one processor";
    const Workers two = test::workers(2);
    EXPECT_THAT(helpers(two,
                        [&] {
                            two.run([] {
                                tbb::parallel_for(
                                    0, 8, [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
                            });
                        }),
                Not(IsEmpty()));
}

TEST(Workers, OneWorkerRunsEveryParallelEntryPointOnTheCallingThread) {
    const Workers one = test::workers(1);
    const std::vector<std::string> ids = {"HLA00001", "HLA00005", "HLA00002", "HLA00037"};

    std::vector<io::FastaRecord> records;
    for (const std::string& id : ids) records.push_back({id, sequence(id)});

    std::vector<align::Query> queries;
    for (const std::string& id : ids) queries.push_back({id, sequence(id)});
    auto db = carried::tables_or_carried(nullptr);
    ASSERT_TRUE(db) << db.error().message;
    const std::vector<std::string> targets =
        align::resolve_targets((*db)->genomic, {"HLA-A*01:01:01", "HLA-A*02:01:01"}, {});
    // Several targets are needed so that a loop over them has work it could hand to another
    // thread.
    ASSERT_GT(targets.size(), 4U);
    // Prepared before the cases run, so threads used for building the index are not observed.
    const align::AlleleAligner aligner = align::AlleleAligner::prepare(*db, targets, one.index_threads()).value();

    const std::vector<std::string_view> reads = {sequence("HLA00001"), sequence("HLA00005")};

    const fs::path dir = test::fresh_dir("workers_one");
    test::ReadSimOptions sim;
    sim.loci = {{"HLA-A", "HLA-A*01:01:01:01", "HLA-A*02:01:01:01", 6}};
    ASSERT_TRUE(test::simulate_bam(dir / "reads.bam", sim).ok());
    auto bam = io::BamReader::open(dir / "reads.bam");
    ASSERT_TRUE(bam) << bam.error().message;

    // Each case also checks its own result, so an entry point that fails early cannot pass merely
    // by having done no parallel work.
    struct Case {
        std::string entry;
        std::function<void()> run;
    };
    const std::vector<Case> cases = {
        {"type_records",
         [&] {
             EXPECT_EQ(typing::type_records(caller(), records, typing::AlleleLengths::All, one).size(), ids.size());
         }},
        {"AlleleAligner::align and render_report",
         [&] {
             auto results = aligner.align(queries, one);
             ASSERT_TRUE(results) << results.error().message;
             EXPECT_TRUE(align::render_report(queries, targets, *results, one));
         }},
        {"build_alignment_table", [&] { EXPECT_TRUE(build_alignment_table(caller(), targets, reads, one)); }},
        {"call_locus",
         [&] {
             ReadRouter router(caller(), *bam, "workers_test");
             ReadSampler rng(42);
             auto call = call_locus(caller(), router, "HLA-A", {.log_target = "workers_test"}, rng, one);
             ASSERT_TRUE(call) << call.error().message;
             EXPECT_FALSE(call->calls.empty()) << call->skip_reason;
         }},
    };
    // An ASSERT inside a case leaves only that lambda, so the remaining entry points are still
    // run.
    for (const Case& c : cases) EXPECT_THAT(helpers(one, c.run), IsEmpty()) << c.entry;
}

}  // namespace
}  // namespace loxtyper::reads
