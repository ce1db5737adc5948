/*
 * Reads numbers and fixed text off the front of a string_view that serves the caller as a cursor.
 * Both number readers share one scanner for sign and 64-bit magnitude, then fit the result into 32
 * bits. The cursor moves only on success, so another form can be tried at the same place.
 */
#include "engine/system/text_scan.h"

namespace Oxel {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

void skip_space(std::string_view& text) {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    text.remove_prefix(i);
}

// Sign and digits after white space; the magnitude saturates at 2^64 - 1.
bool scan_magnitude(std::string_view& text, bool& negative, std::uint64_t& magnitude) {
    std::string_view t = text;
    skip_space(t);
    negative = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    std::size_t i = 0;
    magnitude = 0;
    constexpr std::uint64_t limit = ~std::uint64_t(0);
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        unsigned digit = static_cast<unsigned>(t[i] - '0');
        // Tested before multiplying, so nothing overflows: after 1844674407370955161 a 5 still
        // gives exactly the limit, while a 6 saturates. Once there, further digits are consumed
        // without changing it.
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
        ++i;
    }
    if (i == 0) return false;
    text = t.substr(i);
    return true;
}

}  // namespace

bool ScanUnsigned(std::string_view& text, std::uint32_t& value) {
    bool negative;
    std::uint64_t magnitude;
    if (!scan_magnitude(text, negative, magnitude)) return false;
    // Clamped before the sign is applied: "-1" gives 4294967295, "-5000000000" gives 1.
    std::uint32_t v = magnitude > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(magnitude);
    value = negative ? 0u - v : v;
    return true;
}

bool ScanInt(std::string_view& text, std::int32_t& value) {
    bool negative;
    std::uint64_t magnitude;
    if (!scan_magnitude(text, negative, magnitude)) return false;
    // 2147483648 has no positive 32-bit form, so the comparison catches it before the negation.
    if (negative)
        value = magnitude >= 0x80000000u ? INT32_MIN : -static_cast<std::int32_t>(magnitude);
    else
        value = magnitude >= 0x7FFFFFFFu ? INT32_MAX : static_cast<std::int32_t>(magnitude);
    return true;
}

bool ScanLiteral(std::string_view& text, std::string_view literal) {
    std::string_view t = text;
    for (char c : literal) {
        // The literal " =" matches "=" and "   =", but "=" does not match " =".
        if (is_space(c)) {
            skip_space(t);
            continue;
        }
        if (t.empty() || t[0] != c) return false;
        t.remove_prefix(1);
    }
    text = t;
    return true;
}

}  // namespace Oxel
