// x::Log: the sink that every engine message goes to. The base log discards what
// it is given; the console log and the console window's log derive from it.
//
// Every write returns the log, so a message is written as pieces one after the
// other: log.write("Error: Can not open ").write(name).write("\n").
#pragma once

#include "core/base/iconnector.h"

namespace x {

class Log {
public:
    // What get_type answers for the logs of the program.
    enum Type : int { base_type = 0, console_type = 2, console_window_type = 11 };

    Log() = default;
    Log(const Log&) = default;
    Log& operator=(const Log&) = default;
    virtual ~Log() = default;

    virtual Log& self() { return *this; }
    virtual Log& write(float) { return *this; }
    virtual Log& write(double) { return *this; }
    virtual Log& write(char) { return *this; }
    virtual Log& write(int) { return *this; }
    virtual Log& write(unsigned int) { return *this; }
    virtual Log& write(const char*) { return *this; }
    virtual int get_type() const { return base_type; }
    virtual void flush() {}
};

}  // namespace x

// A kernel without a log writes into the base log, which discards everything.
OXEL_DEFAULT_INSTANCE(x::Log)
