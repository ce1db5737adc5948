// How long a test may wait in this build. A limit is there only to end a test that
// hangs: the test waits for the state it needs, and the limit, multiplied by the
// build's factor (set once in the top CMakeLists.txt: larger under a sanitizer),
// lies far beyond any normal wait. The waits here are the only ones of the C++ tests
// that read the clock (tests/tools/check_test_rules.sh): no test compares a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#ifndef OXEL_TIME_FACTOR
#define OXEL_TIME_FACTOR 1
#endif

namespace testing_time {

constexpr int factor = OXEL_TIME_FACTOR;

constexpr std::chrono::milliseconds limit(std::chrono::milliseconds normal) { return normal * factor; }

// The hang limit of a wait that gives none.
constexpr std::chrono::milliseconds hang = std::chrono::seconds(60);

// Until `ready()` holds, asked again every millisecond; false when it still does not
// after the limit (times the build's factor).
template <class Ready>
bool wait_until(Ready ready, std::chrono::milliseconds normal = hang) {
    const auto end = std::chrono::steady_clock::now() + limit(normal);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return ready();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs `call`, which should end by itself (a wait that something other than time
// ends); when it is still running after the limit, `unblock` runs on another thread
// and must make it end. True when the call ended by itself.
template <class Call, class Unblock>
bool ends_by_itself(Call call, Unblock unblock, std::chrono::milliseconds normal = hang) {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false, unblocked = false;
    std::thread watch([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (ended.wait_for(lock, limit(normal), [&] { return done; })) return;
        unblocked = true;
        lock.unlock();
        unblock();
    });
    call();
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    ended.notify_all();
    watch.join();
    return !unblocked;
}

// Whether this build runs under a sanitizer: the long statistical tests then run on
// smaller cases.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// How many times fewer paths a statistical oracle traces in this build: under a
// sanitizer, which makes every path many times slower, a sixteenth, so that the
// threaded tracers and estimators run there too in about the time an optimised build
// takes. The noise of a mean of fewer paths grows as the square root of the
// reduction; the tolerances that noise sets grow the same (wider), so the oracle
// still fails on a real fault and never by chance.
#ifndef OXEL_ORACLE_REDUCTION
#define OXEL_ORACLE_REDUCTION (sanitized ? 16 : 1)
#endif
constexpr int oracle_reduction = OXEL_ORACLE_REDUCTION;
// A count of paths, photons, samples or passes in this build (at least 1).
constexpr int fewer(int count) { return count / oracle_reduction > 0 ? count / oracle_reduction : 1; }
// A tolerance set by the noise of such a count, in this build.
constexpr double noise_growth = oracle_reduction == 16 ? 4 : oracle_reduction == 4 ? 2 : 1;
static_assert(noise_growth * noise_growth == oracle_reduction, "a reduction of 1, 4 or 16");
constexpr double wider(double tolerance) { return noise_growth * tolerance; }

}  // namespace testing_time
