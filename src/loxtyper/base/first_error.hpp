#pragma once
// The error a parallel loop ends with: that of the lowest-numbered task that
// failed, the one a serial loop would have met first, whatever the scheduling.
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

#include "loxtyper/base/result.hpp"

namespace loxtyper {

class FirstError {
public:
    // Safe to call from any task.
    void offer(std::size_t task, Error error) {
        const std::lock_guard lock(mutex_);
        if (!first_ || task < first_->first) first_.emplace(task, std::move(error));
    }
    // Ok when no task failed.
    Status status() const {
        const std::lock_guard lock(mutex_);
        if (first_) return first_->second;
        return {};
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::pair<std::size_t, Error>> first_;
};

}  // namespace loxtyper
