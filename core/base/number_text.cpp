#include "core/base/number_text.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <istream>
#include <string>
#include <system_error>

namespace x {

namespace {

bool is_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The states of the number grammar, fed one character at a time.
class number_token {
public:
    // True when c continues the number.
    bool accept(char c) noexcept {
        switch (state_) {
            case start:
                if (c == '+' || c == '-') return state_ = sign, true;
                [[fallthrough]];
            case sign:
            case integer:
                if (is_digit(c)) return state_ = integer, digits_ = true;
                if (c == '.') return state_ = fraction, true;
                break;
            case fraction:
                if (is_digit(c)) return digits_ = true;
                break;
            case exponent_sign:
            case exponent:
                if (is_digit(c)) return state_ = exponent, true;
                if (state_ == exponent_sign && (c == '+' || c == '-')) return state_ = exponent, true;
                return false;
            default:
                return false;
        }
        if ((c == 'e' || c == 'E') && digits_) return state_ = exponent_sign, true;
        return false;
    }

private:
    enum { start, sign, integer, fraction, exponent_sign, exponent } state_ = start;
    bool digits_ = false;
};

// Converts a whole token; false when it is not entirely one number or overflows.
bool convert(const char* first, const char* last, float& value) noexcept {
    const char* p = first;
    if (p < last && *p == '+') ++p;  // from_chars takes no plus sign
    float f;
    auto r = std::from_chars(p, last, f);
    if (r.ec == std::errc() && r.ptr == last) {
        value = f;
        return true;
    }
    if (r.ec != std::errc::result_out_of_range || r.ptr != last) return false;
    // Out of range: an underflow reads as (signed) zero or a subnormal, an overflow fails.
    double d;
    auto rd = std::from_chars(p, last, d);
    if (rd.ec == std::errc()) {
        if (!(std::fabs(d) <= FLT_MAX)) return false;
        value = static_cast<float>(d);
        return true;
    }
    bool negative_exponent = false;
    for (const char* q = p; q + 1 < last; ++q)
        if ((*q == 'e' || *q == 'E') && q[1] == '-') negative_exponent = true;
    if (!negative_exponent) return false;
    value = *p == '-' ? -0.0f : 0.0f;
    return true;
}

// "inf" or "nan" at p (after an optional sign): its length, or 0.
std::size_t non_finite_length(const char* p, const char* end, float& value) noexcept {
    const char* q = p;
    bool negative = false;
    if (q < end && (*q == '+' || *q == '-')) negative = *q++ == '-';
    if (end - q < 3) return 0;
    float v;
    if (std::memcmp(q, "inf", 3) == 0)
        v = HUGE_VALF;
    else if (std::memcmp(q, "nan", 3) == 0)
        v = std::numeric_limits<float>::quiet_NaN();
    else
        return 0;
    value = negative ? -v : v;
    return static_cast<std::size_t>(q + 3 - p);
}

}  // namespace

char* write_float_text(char* out, float value) noexcept {
    // to_chars in general format with precision 6 is printf's "%g", locale-free.
    return std::to_chars(out, out + 16, static_cast<double>(value), std::chars_format::general, 6).ptr;
}

bool scan_float(const char*& p, const char* end, float& value) noexcept {
    while (p < end && is_space(*p)) ++p;
    const char* first = p;
    number_token token;
    while (p < end && token.accept(*p)) ++p;
    return convert(first, p, value);
}

bool extract_float(std::istream& in, float& value) {
    std::string text;
    std::istream::sentry ok(in);  // skips white space
    if (ok) {
        number_token token;
        for (;;) {
            int c = in.rdbuf()->sgetc();
            if (c == std::char_traits<char>::eof()) {
                in.setstate(std::ios_base::eofbit);
                break;
            }
            if (!token.accept(static_cast<char>(c))) break;
            text.push_back(static_cast<char>(c));
            in.rdbuf()->sbumpc();
        }
    }
    if (!ok || !convert(text.data(), text.data() + text.size(), value)) {
        in.setstate(std::ios_base::failbit);
        return false;
    }
    return true;
}

bool scan_real(const char*& p, const char* end, float& value) noexcept {
    while (p < end && is_space(*p)) ++p;
    if (std::size_t n = non_finite_length(p, end, value)) {
        p += n;
        return true;
    }
    return scan_float(p, end, value);
}

bool names_non_finite(const char* p, const char* end) noexcept {
    while (p < end && is_space(*p)) ++p;
    float v;
    if (non_finite_length(p, end, v)) return true;
    const char* first = p;
    number_token token;
    while (p < end && token.accept(*p)) ++p;
    if (convert(first, p, v)) return false;
    // Not read as a float: a whole number token too large for one, or no number.
    const char* digits = first < p && *first == '+' ? first + 1 : first;
    double d;
    const auto r = std::from_chars(digits, p, d);
    if (r.ptr != p) return false;
    if (r.ec == std::errc()) return !(std::fabs(d) <= FLT_MAX);
    if (r.ec != std::errc::result_out_of_range) return false;
    for (const char* q = digits; q + 1 < p; ++q)
        if ((*q == 'e' || *q == 'E') && q[1] == '-') return false;
    return true;
}

bool extract_real(std::istream& in, float& value) {
    std::istream::sentry ok(in);  // skips white space
    if (!ok) return extract_float(in, value);
    // A sign may start either form: take it, then look at what follows.
    std::streambuf& b = *in.rdbuf();
    char text[4] = {};
    std::size_t n = 0;
    int c = b.sgetc();
    if (c == '+' || c == '-') {
        text[n++] = static_cast<char>(c);
        c = b.snextc();
    }
    if (c == 'i' || c == 'n') {
        const char* word = c == 'i' ? "inf" : "nan";
        for (int i = 0; i < 3; ++i, c = b.snextc()) {
            if (c != word[i]) {
                in.setstate(c == std::char_traits<char>::eof() ? std::ios_base::eofbit | std::ios_base::failbit
                                                               : std::ios_base::failbit);
                return false;
            }
            text[n++] = word[i];
        }
        if (c == std::char_traits<char>::eof()) in.setstate(std::ios_base::eofbit);
        return non_finite_length(text, text + n, value) == n;
    }
    if (n == 0) return extract_float(in, value);
    // The sign is taken already: read the number after it and apply it.
    if (c == '+' || c == '-' || c == std::char_traits<char>::eof() || is_space(static_cast<char>(c)) ||
        !extract_float(in, value)) {
        in.setstate(std::ios_base::failbit);
        return false;
    }
    if (text[0] == '-') value = -value;
    return true;
}

}  // namespace x
