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

// Whether this build runs under ThreadSanitizer: it watches threads, and a statistical
// oracle that renders on one thread gives it nothing to watch while taking many
// times as long as optimised. The threaded renders of the same estimators stand for
// those there (each such skip names them).
#if defined(__SANITIZE_THREAD__)
constexpr bool thread_sanitized = true;
#else
constexpr bool thread_sanitized = false;
#endif

}  // namespace testing_time

#define SKIP_ONE_THREAD_ORACLE_UNDER_TSAN(stand_ins)                                                        \
    if (testing_time::thread_sanitized)                                                                     \
    GTEST_SKIP() << "statistics of renders on one thread: nothing for ThreadSanitizer to watch; the threaded " \
                    "renders of "                                                                           \
                 << stand_ins << " stand for them"
