// A socket clock that stands still until the test moves it on: a time-out's length is
// then checked on time the test controls, never against the machine's speed. A wait
// on it ends when its descriptors are ready, or once the clock has been moved to the
// wait's end; the test can see the end the socket's wait asked for and the time the
// socket last looked at, and so knows the socket is still waiting after a move.
#pragma once

#include "engine/system/platform.h"
#include "time_limits.h"

#include <atomic>
#include <chrono>
#include <poll.h>

class HeldClock final : public WaitClock {
public:
    static constexpr long long no_end = -1;    // a wait without a time-out
    static constexpr long long not_waiting = -2;

    // Milliseconds since the clock's start.
    long long now() const { return now_.load(); }
    void advance(long long milliseconds) { now_ += milliseconds; }
    // The end on this clock of the wait in progress, no_end, or not_waiting.
    long long waiting_until() const { return until_.load(); }
    // The end the latest wait asked for, kept after it ended (not_waiting before any).
    long long last_until() const { return last_until_.load(); }
    // The time the wait in progress last looked at (not_waiting between waits).
    long long seen() const { return seen_.load(); }
    // The waits begun so far.
    long long waits() const { return waits_.load(); }

    // Until a wait is in progress that ends at `until` (or has no end); false after
    // the hang limit.
    bool wait_for_wait_until(long long until) const {
        return testing_time::wait_until([&] { return waiting_until() == until; });
    }
    // Moves the clock on and waits until the wait in progress has looked at the new
    // time and gone on waiting; false when it ended (or after the hang limit).
    bool advance_while_waiting(long long milliseconds) {
        advance(milliseconds);
        const long long t = now();
        return testing_time::wait_until([&] { return seen() == t || waiting_until() == not_waiting; }) &&
               seen() == t;
    }

    // Moves the clock on and waits until a wait has looked at the new time and found
    // nothing ready: a loop that waits again and again (a server's) has then handled
    // all that came before the move. False after the hang limit.
    bool advance_until_idle(long long milliseconds) {
        advance(milliseconds);
        const long long t = now();
        return testing_time::wait_until([&] { return seen() == t; });
    }

    time_point Now() override { return time_point() + std::chrono::hours(1) + std::chrono::milliseconds(now()); }
    int Poll(pollfd* descriptors, unsigned count, int milliseconds) override {
        ++waits_;
        until_ = milliseconds < 0 ? no_end : now() + milliseconds;
        last_until_ = until_.load();
        int ready = 0;
        for (;;) {
            // A real millisecond at a time: the wait sees both its descriptors and the
            // clock's moves.
            ready = ::poll(descriptors, count, 1);
            if (ready != 0) break;
            const long long t = now();
            if (until_ != no_end && t >= until_) break;
            seen_ = t;
        }
        seen_ = not_waiting;
        until_ = not_waiting;
        return ready;
    }

private:
    std::atomic<long long> now_{0}, until_{not_waiting}, last_until_{not_waiting}, seen_{not_waiting}, waits_{0};
};
