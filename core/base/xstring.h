// x::string: the character string of the whole engine.
//
// Two words: a header holding (length + 1) * 2 with bit 0 set when the buffer is
// borrowed, and a pointer to a zero-terminated buffer of exactly length + 1 bytes.
// The empty string has header 0 and no buffer. A borrowed string points at bytes
// owned by someone else: it never frees them and assignments write into them in
// place, keeping the recorded length.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace x {

class string {
public:
    string() noexcept = default;
    // Length constructor: owned buffer of n + 1 bytes whose first and last bytes are
    // zero; the bytes between are for the caller to fill. n = 0 gives the empty string.
    explicit string(std::size_t length);
    explicit string(int length) : string(static_cast<std::size_t>(length < 0 ? 0 : length)) {}
    string(const char* text);
    // Copies at most max_count characters; a negative count sets no limit.
    string(const char* text, long max_count);
    string(const string& other);
    string(string&& other) noexcept : header_(other.header_), buffer_(other.buffer_) {
        other.header_ = 0;
        other.buffer_ = nullptr;
    }
    ~string() { release(); }

    // A borrowed view over a buffer of length + 1 bytes that outlives the string.
    static string borrow(char* buffer, std::size_t length) noexcept {
        string s;
        s.header_ = (length + 1) * 2 | 1u;
        s.buffer_ = buffer;
        return s;
    }

    string& operator=(const string& other);
    string& operator=(string&& other) noexcept;
    string& operator=(const char* text);

    // Frees the buffer unless borrowed and installs an uninitialised owned buffer of
    // n bytes (length n - 1); returns it for the caller to fill, terminator included.
    char* reallocate(std::size_t n);

    std::size_t header() const noexcept { return header_; }
    bool is_borrowed() const noexcept { return header_ & 1u; }
    // The recorded length; the text itself may end at an earlier zero byte.
    std::size_t length() const noexcept { return header_ ? header_ / 2 - 1 : 0; }
    bool empty() const noexcept { return !buffer_ || length() == 0; }
    char* data() noexcept { return buffer_; }
    const char* data() const noexcept { return buffer_; }
    // The zero-terminated text; "" for a string without a buffer.
    const char* c_str() const noexcept { return buffer_ ? buffer_ : ""; }
    std::string_view view() const noexcept { return {c_str(), length()}; }
    char operator[](std::size_t i) const noexcept { return buffer_[i]; }
    char& operator[](std::size_t i) noexcept { return buffer_[i]; }

    // True when the first length + 1 bytes agree with the text, terminator included.
    // A text shorter than the recorded length never matches (nothing is read past it).
    bool equals(const char* text) const noexcept;

    // Append operators: format the value with the default stream formatting and
    // replace this string by this + that text (assignment-from-text rules).
    string& operator<<(float value);
    string& operator<<(int value);
    string& operator<<(const char* text);
    string& operator<<(const string& text);

    // Takes over a heap buffer allocated with new char[] holding length + 1 bytes.
    static string adopt(char* buffer, std::size_t length) noexcept {
        string s;
        if (length == 0) {
            delete[] buffer;
            return s;
        }
        s.header_ = (length + 1) * 2;
        s.buffer_ = buffer;
        return s;
    }

private:
    void release() noexcept {
        if (buffer_ && !is_borrowed()) delete[] buffer_;
    }
    void append_text(const char* text, std::size_t n);

    std::size_t header_ = 0;
    char* buffer_ = nullptr;
};

// Concatenation: the left string contributes its recorded length, a right string or
// text its characters before the first zero byte.
string operator+(const string& a, const string& b);
string operator+(const string& a, const char* b);
string operator+(const char* a, const string& b);
string operator+(const string& a, char ch);

// Same length and same bytes over that length (the equality of searches).
inline bool operator==(const string& a, const string& b) noexcept {
    std::size_t n = a.length();
    return n == b.length() && (n == 0 || std::memcmp(a.data(), b.data(), n) == 0);
}
inline bool operator!=(const string& a, const string& b) noexcept { return !(a == b); }
inline bool operator==(const string& a, const char* b) noexcept { return a.equals(b); }
inline bool operator!=(const string& a, const char* b) noexcept { return !a.equals(b); }

// Prefix and suffix tests on plain text, and a string made from a piece of text.
inline bool begins_with(std::string_view s, std::string_view prefix) noexcept {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}
inline bool ends_with(std::string_view s, std::string_view suffix) noexcept {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
inline bool begins_with(const string& s, std::string_view prefix) noexcept { return begins_with(s.view(), prefix); }
inline bool ends_with(const string& s, std::string_view suffix) noexcept { return ends_with(s.view(), suffix); }
inline string text_of(std::string_view s) { return string(s.data(), static_cast<long>(s.size())); }

// Number texts in the "C" locale, as the standard stream's default formatting.
string unsigned_to_string(const unsigned& value);
string int_to_string(const int& value);
string float_to_string(const float& value);
// The same formatting for a double (six significant digits, "%g" style).
string double_to_string(const double& value);

}  // namespace x
