#pragma once
// Worker pools for tests that call the library's parallel entry points.
#include <cstddef>
#include <stdexcept>
#include <utility>

#include "loxtyper/base/workers.hpp"

namespace loxtyper::test {

// A pool of `count` threads; throws when it cannot be made.
inline Workers workers(std::size_t count) {
    auto made = Workers::make(count);
    if (!made) throw std::runtime_error(made.error().message);
    return std::move(*made);
}

}  // namespace loxtyper::test
