// How long a test may wait in this build. A limit is there only to end a test that
// hangs: the test waits for the state it needs, and the limit, multiplied by the
// build's factor (set once in the top CMakeLists.txt: larger under a sanitizer),
// lies far beyond any normal wait.
#pragma once

#include <chrono>

#ifndef OXEL_TIME_FACTOR
#define OXEL_TIME_FACTOR 1
#endif

namespace testing_time {

constexpr int factor = OXEL_TIME_FACTOR;

constexpr std::chrono::milliseconds limit(std::chrono::milliseconds normal) { return normal * factor; }

// Whether this build runs under a sanitizer: the long statistical tests then run on
// smaller cases.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

}  // namespace testing_time
