// The console window's log, without the window: the engine's messages arrive from
// the GUI thread and from the render, loading and script threads, but a text widget
// may only be touched by the GUI thread. While buffered (from the start of a worker
// thread until its end) every write is queued under a lock, and the GUI thread moves
// the queue into the window when it switches buffering off; while disabled (a
// dialog with preview renders of its own is open) writes are dropped.
//
// The queue holds at most a fixed number of bytes: a render that logs without end
// must not fill the memory. Texts past the limit are dropped and counted, and the
// flush ends with a warning line that says how many lines were lost.
//
// A write from another thread than the one that made the log is queued even while
// unbuffered, so a worker started without buffering can never touch the widget.
#pragma once

#include "core/base/log.h"
#include "core/base/xstring.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class BufferedConsoleLog : public x::Log {
public:
    static constexpr std::size_t default_pending_limit = std::size_t(16) << 20;

    explicit BufferedConsoleLog(std::size_t pending_limit = default_pending_limit)
        : pending_limit_(pending_limit) {}
    ~BufferedConsoleLog() override = default;

    Log& write(float value) override;
    Log& write(double value) override;
    Log& write(char value) override;
    Log& write(int value) override;
    Log& write(unsigned int value) override;
    Log& write(const char* text) override;
    int get_type() const override { return console_window_type; }
    // Appends the queued texts, in the order they were written, to the window; then
    // the warning line when texts were dropped. GUI thread only.
    void flush() override;

    bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
    void set_enabled(bool on) { enabled_.store(on, std::memory_order_relaxed); }
    bool buffered() const { return buffered_.load(std::memory_order_relaxed); }
    void set_buffered(bool on) { buffered_.store(on, std::memory_order_relaxed); }

protected:
    // Puts the text at the end of the window's text. GUI thread only.
    virtual void append_to_window(const char* text, std::size_t length) = 0;

private:
    void put(const char* text, std::size_t length);

    std::size_t pending_limit_;
    std::thread::id owner_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::atomic<bool> enabled_{true};
    std::atomic<bool> buffered_{false};
    // pending_[0 .. pending_count_) are queued; the strings past the count keep
    // their storage for the next texts.
    std::vector<std::string> pending_;
    std::size_t pending_count_ = 0;
    std::size_t pending_bytes_ = 0;
    std::size_t dropped_lines_ = 0;
    bool dropped_ = false;
};

// The three switches act on GlobalLog when it is the console window's log (type
// 11) and do nothing otherwise (batch mode writes to standard output). An empty
// GlobalLog first receives a base log. Switching buffering off flushes first.
int SetConsoleLogBuffered(bool on);
void DisableConsoleLog();
void EnableConsoleLog();

// A double in the standard stream's default formatting: 2.0 gives "2", 1234567.0
// gives "1.23457e+06".
x::string RealToString(double value);
