/*
 * Builds, copies, joins and formats the engine's strings. Storage is a buffer plus a header
 * holding twice its byte count, terminator included, with bit 0 marking a borrowed buffer.
 * Concatenation and number formatting build a fresh owned string, and the appending operators pass
 * through append_text, which swaps the joined result in or, for a borrowed string, writes it into
 * the existing buffer.
 */
#include "core/base/xstring.h"

#include <charconv>
#include <cstdio>
#include <utility>

namespace x {

// Length 4 allocates 5 bytes and gives header 10. Only the first and last bytes are set, so the
// text reads as empty until the caller fills it.
string::string(std::size_t length) {
    if (length == 0) return;
    buffer_ = new char[length + 1];
    buffer_[0] = 0;
    buffer_[length] = 0;
    header_ = (length + 1) * 2;
}

string::string(const char* text) {
    if (!text || !*text) return;
    std::size_t n = std::strlen(text);
    buffer_ = new char[n + 1];
    std::memcpy(buffer_, text, n + 1);
    header_ = (n + 1) * 2;
}

// A negative max_count takes the whole text; a positive one is a ceiling, so ("abcdef", 3) gives
// "abc". Zero is tested before text is dereferenced.
string::string(const char* text, long max_count) {
    if (!text || max_count == 0 || !*text) return;
    std::size_t n = max_count < 0 ? std::strlen(text)
                                  : ::strnlen(text, static_cast<std::size_t>(max_count));
    buffer_ = new char[n + 1];
    std::memcpy(buffer_, text, n);
    buffer_[n] = 0;
    header_ = (n + 1) * 2;
}

// Copying a borrowed string shares its buffer, and the copied header keeps the borrowed bit; an
// owned one is duplicated byte for byte.
string::string(const string& other) : header_(other.header_) {
    if (other.is_borrowed()) {
        buffer_ = other.buffer_;
    } else if (other.buffer_ && header_) {
        buffer_ = new char[header_ / 2];
        std::memcpy(buffer_, other.buffer_, header_ / 2);
    } else {
        header_ = 0;
    }
}

bool string::equals(const char* text) const noexcept {
    const char* s = c_str();
    std::size_t n = length();
    for (std::size_t i = 0; i <= n; ++i) {
        if (s[i] != text[i]) return false;
        // Stops at the end of text when this string holds a NUL earlier than its length; reading
        // on would run past text.
        if (text[i] == 0 && i < n) return false;
    }
    return true;
}

string& string::operator=(const string& other) {
    std::size_t c = other.buffer_ ? other.header_ / 2 : 0;
    if (is_borrowed()) {
        if (c) std::memmove(buffer_, other.buffer_, c);
        return *this;
    }
    if (buffer_ && c == header_ / 2) {
        std::memmove(buffer_, other.buffer_, c);
        return *this;
    }
    // Allocated and filled before release(), so a source that views this string's own buffer is
    // still readable.
    char* fresh = nullptr;
    if (c) {
        fresh = new char[c];
        std::memcpy(fresh, other.buffer_, c);
    }
    release();
    buffer_ = fresh;
    // Dropping bit 0 makes the copy owned even when the source was borrowed: header 11 becomes 10.
    header_ = c ? (other.header_ & ~std::size_t(1)) : 0;
    return *this;
}

string& string::operator=(string&& other) noexcept {
    if (this == &other) return *this;
    // Swapping would pass a borrowed buffer to the other string, so either side being borrowed
    // means copying.
    if (is_borrowed() || other.is_borrowed()) return *this = static_cast<const string&>(other);
    std::swap(header_, other.header_);
    std::swap(buffer_, other.buffer_);
    return *this;
}

string& string::operator=(const char* text) {
    // Copied first, so text may point into this string.
    string temp(text);
    if (is_borrowed()) {
        if (temp.buffer_) std::memmove(buffer_, temp.buffer_, temp.length() + 1);
        return *this;
    }
    std::swap(header_, temp.header_);
    std::swap(buffer_, temp.buffer_);
    return *this;
}

// Old contents are dropped and the new bytes are uninitialised. n counts the terminator, which the
// caller writes; 0 leaves a null buffer.
char* string::reallocate(std::size_t n) {
    release();
    header_ = n * 2;
    buffer_ = n ? new char[n] : nullptr;
    return buffer_;
}

static string concat(const char* a, std::size_t na, const char* b, std::size_t nb) {
    string r(na + nb);
    if (na + nb) {
        if (na) std::memcpy(r.data(), a, na);
        if (nb) std::memcpy(r.data() + na, b, nb);
    }
    return r;
}

// b counts only up to its first NUL, while a counts in full.
string operator+(const string& a, const string& b) {
    return concat(a.c_str(), a.length(), b.c_str(), b.data() ? std::strlen(b.c_str()) : 0);
}

string operator+(const string& a, const char* b) {
    return concat(a.c_str(), a.length(), b, b ? std::strlen(b) : 0);
}

string operator+(const char* a, const string& b) {
    return concat(a, a ? std::strlen(a) : 0, b.c_str(), b.length());
}

string operator+(const string& a, char ch) {
    string r(a.length() + 1);
    if (a.length()) std::memcpy(r.data(), a.c_str(), a.length());
    r[a.length()] = ch;
    return r;
}

void string::append_text(const char* text, std::size_t n) {
    // Joined before anything changes, so text may lie inside this string.
    string joined = concat(c_str(), length(), text, n);
    if (is_borrowed()) {
        // The owner sized the buffer: the new bytes land in place, header unchanged.
        if (joined.buffer_) std::memmove(buffer_, joined.buffer_, joined.length() + 1);
        return;
    }
    std::swap(header_, joined.header_);
    std::swap(buffer_, joined.buffer_);
}

string& string::operator<<(float value) {
    string t = float_to_string(value);
    append_text(t.c_str(), t.length());
    return *this;
}

string& string::operator<<(int value) {
    string t = int_to_string(value);
    append_text(t.c_str(), t.length());
    return *this;
}

string& string::operator<<(const char* text) {
    append_text(text ? text : "", text ? std::strlen(text) : 0);
    return *this;
}

string& string::operator<<(const string& text) {
    append_text(text.c_str(), std::strlen(text.c_str()));
    return *this;
}

static string from_chars(const char* first, const char* last) {
    std::size_t n = static_cast<std::size_t>(last - first);
    string r(n);
    if (n) std::memcpy(r.data(), first, n);
    return r;
}

string unsigned_to_string(const unsigned& value) {
    char buf[32];
    // to_chars writes no terminator, so the end pointer delimits the digits.
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    return from_chars(buf, res.ptr);
}

string int_to_string(const int& value) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    return from_chars(buf, res.ptr);
}

string double_to_string(const double& value) {
    // to_chars is locale-independent; general format with precision 6 is "%g".
    char buf[64];
    // Six significant digits: 1234567 becomes "1.23457e+06".
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
    return from_chars(buf, res.ptr);
}

string float_to_string(const float& value) {
    return double_to_string(static_cast<double>(value));
}

}  // namespace x
