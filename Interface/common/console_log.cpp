#include "Interface/common/console_log.h"

#include "engine/registry/process.h"

#include <cstring>

x::Log& BufferedConsoleLog::write(float value) {
    x::string text = x::float_to_string(value);
    put(text.c_str(), std::strlen(text.c_str()));
    return *this;
}

x::Log& BufferedConsoleLog::write(double value) {
    x::string text = RealToString(value);
    put(text.c_str(), std::strlen(text.c_str()));
    return *this;
}

x::Log& BufferedConsoleLog::write(char value) {
    put(&value, 1);
    return *this;
}

x::Log& BufferedConsoleLog::write(int value) {
    x::string text = x::int_to_string(value);
    put(text.c_str(), std::strlen(text.c_str()));
    return *this;
}

x::Log& BufferedConsoleLog::write(unsigned int value) {
    x::string text = x::unsigned_to_string(value);
    put(text.c_str(), std::strlen(text.c_str()));
    return *this;
}

x::Log& BufferedConsoleLog::write(const char* text) {
    if (text) put(text, std::strlen(text));
    return *this;
}

void BufferedConsoleLog::put(const char* text, std::size_t length) {
    if (!enabled()) return;
    bool behind_queue = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (buffered() || std::this_thread::get_id() != owner_) {
            if (dropped_ || pending_bytes_ + length > pending_limit_) {
                // Once one text is dropped, all later ones are too until the next
                // flush, so what the window shows is an unbroken beginning.
                dropped_ = true;
                for (std::size_t i = 0; i < length; ++i) dropped_lines_ += text[i] == '\n';
                return;
            }
            if (pending_count_ == pending_.size()) pending_.emplace_back();
            pending_[pending_count_++].assign(text, length);
            pending_bytes_ += length;
            return;
        }
        // Unbuffered, the window's own thread writes after what other threads queued
        // before it: the queue goes into the window first, so the lines keep their
        // order.
        behind_queue = pending_count_ > 0 || dropped_;
    }
    if (behind_queue) flush();
    if (length) append_to_window(text, length);
}

void BufferedConsoleLog::flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    bool line_open = false;
    for (std::size_t i = 0; i < pending_count_; ++i) {
        const std::string& text = pending_[i];
        if (text.empty()) continue;
        append_to_window(text.data(), text.size());
        line_open = text.back() != '\n';
    }
    if (dropped_) {
        // A cut line still counts as lost.
        std::size_t lines = dropped_lines_ + (line_open ? 1 : 0);
        std::string warning = line_open ? "\n" : "";
        warning += "Warning: " + std::to_string(lines) +
                   " console log lines were dropped while the log was buffered\n";
        append_to_window(warning.data(), warning.size());
    }
    pending_count_ = 0;
    pending_bytes_ = 0;
    dropped_lines_ = 0;
    dropped_ = false;
}

namespace {

// The console window's log behind GlobalLog, or null for any other log.
BufferedConsoleLog* console_log() {
    x::Log* log = Oxel::GlobalLog.get_or_create();
    if (log->get_type() != x::Log::console_window_type) return nullptr;
    return dynamic_cast<BufferedConsoleLog*>(log);
}

}  // namespace

int SetConsoleLogBuffered(bool on) {
    BufferedConsoleLog* log = console_log();
    if (!log) return Oxel::GlobalLog->get_type();
    if (!on) log->flush();
    log->set_buffered(on);
    return on;
}

void DisableConsoleLog() {
    if (BufferedConsoleLog* log = console_log()) log->set_enabled(false);
}

void EnableConsoleLog() {
    if (BufferedConsoleLog* log = console_log()) log->set_enabled(true);
}

x::string RealToString(double value) { return x::double_to_string(value); }
