/*
 * Turns each value into text and passes it to put, which writes and flushes standard output and
 * returns the log for chaining.
 */
#include "core/base/consolelog.h"

#include "core/base/xstring.h"

#include <cstdio>
#include <cstring>

namespace x {

namespace {

Log& put(Log& log, const char* text, std::size_t n) {
    // The explicit length lets a single char go out without a terminator.
    if (n) std::fwrite(text, 1, n, stdout);
    std::fflush(stdout);
    return log;
}

Log& put(Log& log, const string& text) { return put(log, text.c_str(), text.length()); }

}  // namespace

Log& ConsoleLog::write(float value) { return put(*this, float_to_string(value)); }
Log& ConsoleLog::write(double value) { return put(*this, double_to_string(value)); }
Log& ConsoleLog::write(char value) { return put(*this, &value, 1); }
Log& ConsoleLog::write(int value) { return put(*this, int_to_string(value)); }
Log& ConsoleLog::write(unsigned int value) { return put(*this, unsigned_to_string(value)); }

Log& ConsoleLog::write(const char* text) {
    // strlen must not see a null pointer; this path writes nothing but still flushes.
    if (!text) return put(*this, "", 0);
    return put(*this, text, std::strlen(text));
}

int ConsoleLog::get_type() const { return console_type; }

}  // namespace x
