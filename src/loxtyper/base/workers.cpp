#include "loxtyper/base/workers.hpp"

#include <oneapi/tbb/info.h>

#include <algorithm>
#include <exception>
#include <limits>

#include <fmt/format.h>

namespace loxtyper {

std::size_t Workers::processors() { return static_cast<std::size_t>(std::max(1, tbb::info::default_concurrency())); }

Result<Workers> Workers::make(std::size_t count) {
    const std::size_t n = count == 0 ? static_cast<std::size_t>(std::max(0, tbb::info::default_concurrency())) : count;
    if (n == 0) return make_error("No processors available");
    if (n > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return make_error(fmt::format("{} threads are more than a pool can hold", n));
    }
    try {
        // The calling thread takes part in the arena's work (one slot kept
        // for it), so it counts as one of the n.
        Workers workers;
        if (n > processors()) {
            workers.limit_ = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, n);
        }
        workers.arena_ = std::make_unique<tbb::task_arena>(static_cast<int>(n), 1);
        workers.arena_->initialize();
        workers.count_ = n;
        return workers;
    } catch (const std::exception& e) {
        return make_error(e.what());
    }
}

}  // namespace loxtyper
