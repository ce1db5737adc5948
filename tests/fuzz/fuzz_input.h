// What the fuzzing harnesses share: a reader that takes values from the fuzzer's
// bytes (missing bytes read as zero, so every input means something), and the check
// that turns a broken promise into a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/base/log.h"
#include "core/base/xstring.h"
#include "tests/scratch_folder.h"

// A failed check aborts: libFuzzer saves the input, the replay test fails.
#define FUZZ_CHECK(condition) \
    ((condition) ? (void)0 : ::fuzz::fail(#condition, __FILE__, __LINE__))

namespace fuzz {

[[noreturn]] inline void fail(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", condition, file, line);
    std::abort();
}

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}

    bool empty() const { return n_ == 0; }
    std::size_t size() const { return n_; }

    template <class T>
    T take() {
        T value{};
        std::size_t k = n_ < sizeof value ? n_ : sizeof value;
        if (k) std::memcpy(&value, p_, k);
        p_ += k, n_ -= k;
        return value;
    }
    std::uint8_t byte() { return take<std::uint8_t>(); }
    bool flag() { return byte() & 1; }
    // A number from 0 to limit - 1.
    std::uint32_t below(std::uint32_t limit) { return limit ? take<std::uint16_t>() % limit : 0; }
    // Any float at all, NaN and infinities included: outside data holds them.
    float any_float() { return take<float>(); }
    // A float of moderate size, for where the harness wants geometry that can hit.
    float small_float() { return static_cast<float>(take<std::int16_t>()) / 256.0f; }

    // Up to max_length bytes (the length from the input), NULs and all.
    std::string_view bytes(std::size_t max_length) {
        std::size_t k = byte();
        if (k > max_length) k = max_length;
        if (k > n_) k = n_;
        std::string_view s(reinterpret_cast<const char*>(p_), k);
        p_ += k, n_ -= k;
        return s;
    }
    std::string_view rest() {
        std::string_view s(reinterpret_cast<const char*>(p_), n_);
        p_ += n_, n_ = 0;
        return s;
    }

private:
    const std::uint8_t* p_;
    std::size_t n_;
};

// A string that records every byte, NULs included, as a token read from a file can.
inline x::string recorded(std::string_view bytes) {
    if (bytes.empty()) return x::string();
    x::string s(bytes.size());
    std::memcpy(s.data(), bytes.data(), bytes.size());
    return s;
}

// A string holds plain text when its recorded length is that of its text.
inline bool is_plain(const x::string& s) { return s.length() == std::strlen(s.c_str()); }

// A log that keeps what a reader writes, for checking its "Error: " lines.
struct TextLog : x::Log {
    std::string text;
    x::Log& write(const char* s) override {
        text += s;
        return *this;
    }
};

// The bytes in a file of their own (an empty input too), for readers that take a FILE*.
inline std::FILE* file_of(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = scratch_file();
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::rewind(f);
    return f;
}

}  // namespace fuzz
