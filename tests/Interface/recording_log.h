// A log that keeps the texts written to it, for tests that read what was logged.
#pragma once

#include "core/base/log.h"

#include <string>

class RecordingLog : public x::Log {
public:
    std::string text;
    Log& write(const char* t) override {
        text += t;
        return *this;
    }
    Log& write(unsigned int n) override {
        text += std::to_string(n);
        return *this;
    }
    Log& write(int n) override {
        text += std::to_string(n);
        return *this;
    }
};
