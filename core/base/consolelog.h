// x::ConsoleLog: the log that writes to standard output, the one engine start-up
// installs when no log exists. Every piece is flushed at once, so lines reach the
// terminal while a long operation runs; there is no lock of its own.
#pragma once

#include "core/base/log.h"

namespace x {

class ConsoleLog : public Log {
public:
    // Numbers in six-digit "%g" notation, "C" locale; nothing between pieces.
    Log& write(float value) override;
    Log& write(double value) override;
    Log& write(char value) override;
    Log& write(int value) override;
    Log& write(unsigned int value) override;
    Log& write(const char* text) override;
    int get_type() const override;
};

}  // namespace x
