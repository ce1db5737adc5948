/*
 * Reads and prints numbers with a decimal point under any user locale, by handing one shared "C"
 * locale to strtod_l or setting it around snprintf.
 */
#include "Interface/common/c_numbers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

locale_t CNumericLocale() {
    static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    return locale;
}

double ReadNumberC(const char* text, char** end) { return strtod_l(text, end, CNumericLocale()); }

bool ReadWholeNumberC(const char* text, double& value) {
    if (!text) return false;
    char* end = nullptr;
    const double v = ReadNumberC(text, &end);
    if (end == text) return false;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0' || !std::isfinite(v)) return false;
    // Written only on success, so a refused text leaves the caller's number as it was.
    value = v;
    return true;
}

std::string FormatNumberC(const char* format, double value) {
    // uselocale switches the calling thread alone; the previous locale must be back before any
    // return.
    locale_t previous = uselocale(CNumericLocale());
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, format, value);
    uselocale(previous);
    if (n < 0) return std::string();
    // n leaves out the terminating null, so a text of 64 characters already takes the second pass.
    if (std::size_t(n) < sizeof buffer) return std::string(buffer, std::size_t(n));
    // A very large value in fixed notation: the exact length.
    std::string text(std::size_t(n) + 1, '\0');
    previous = uselocale(CNumericLocale());
    std::snprintf(&text[0], text.size(), format, value);
    uselocale(previous);
    text.resize(std::size_t(n));
    return text;
}
