#pragma once
// What the logger writes while `body` runs at `level`; the level in force
// before is put back, so tests do not leak their level into one another.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "loxtyper/base/log.hpp"

namespace loxtyper::test {

inline std::string stderr_at(log::Level level, const std::function<void()>& body) {
    const log::Level saved = log::current_level();
    log::init(level);
    testing::internal::CaptureStderr();
    body();
    std::string err = testing::internal::GetCapturedStderr();
    log::init(saved);
    return err;
}

}  // namespace loxtyper::test
