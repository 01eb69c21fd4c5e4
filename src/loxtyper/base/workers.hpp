#pragma once
// The worker threads of a run: one value, made once by the driver from -j and
// handed to every library entry point that runs loops in parallel. The loops
// inside run on these workers and no others, so -j holds wherever the work is
// done, whichever command calls it.
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>

#include "loxtyper/base/result.hpp"

namespace loxtyper {

class Workers {
public:
    // `count` threads, the calling one among them; 0 means one per processor.
    // Error when the pool cannot be started (no processor, no threads left).
    static Result<Workers> make(std::size_t count);
    // The processors the system offers this process (at least one).
    static std::size_t processors();

    std::size_t count() const { return count_; }
    // Threads minimap2 may use to build an index: one home for the rule.
    unsigned index_threads() const { return static_cast<unsigned>(count_); }

    // Runs `work` on the workers; its parallel loops (and those of everything
    // it calls) are shared among them. Returns what `work` returns.
    template <class F>
    decltype(auto) run(F&& work) const {
        return arena_->execute(std::forward<F>(work));
    }

    // The pool itself, for observers of its threads.
    tbb::task_arena& arena() const { return *arena_; }

private:
    Workers() = default;

    // TBB starts no more threads than there are processors unless told
    // otherwise: a pool asked to be larger raises that limit while it lives.
    std::unique_ptr<tbb::global_control> limit_;
    // Held by pointer: an arena cannot move, a run's workers can.
    std::unique_ptr<tbb::task_arena> arena_;
    std::size_t count_ = 1;
};

}  // namespace loxtyper
