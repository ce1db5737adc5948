#include "core/color/nk_text.h"

#include "core/base/number_text.h"

#include <cmath>
#include <vector>

namespace x {

namespace {

// Photon energy in eV times wavelength in nm, and wavenumber in cm^-1 times
// wavelength in nm, as the single-precision constants of the format.
constexpr float electron_volt_nanometres = 1239.8424f;
constexpr float wavenumber_nanometres = 1e7f;

// The resampled grid of energy and wavenumber tables: 380 to 780 nm in 5 nm steps.
constexpr std::uint32_t resampled_count = 81;
constexpr float resampled_first = 380.0f;
constexpr float resampled_last = 780.0f;
constexpr float resampled_step = 5.0f;

// The least text a pair takes: a separator and a digit for each of its two numbers.
constexpr std::size_t least_pair_bytes = 4;

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// An unsigned number as a stream reads one: blanks, an optional sign, decimal digits.
// A minus sign negates the value modulo 2^32 ("-1" reads as 4294967295); a value
// beyond 32 bits fails.
bool scan_unsigned(const char*& p, const char* end, std::uint32_t& value) {
    const char* q = p;
    while (q != end && is_space(*q)) ++q;
    bool negative = false;
    if (q != end && (*q == '+' || *q == '-')) negative = *q++ == '-';
    if (q == end || *q < '0' || *q > '9') return false;
    std::uint64_t v = 0;
    for (; q != end && *q >= '0' && *q <= '9'; ++q) {
        v = v * 10 + static_cast<std::uint64_t>(*q - '0');
        if (v > 0xffffffffu) return false;
    }
    std::uint32_t u = static_cast<std::uint32_t>(v);
    value = negative ? 0u - u : u;
    p = q;
    return true;
}

bool fail(std::string* fault, std::string text) {
    if (fault) *fault = std::move(text);
    return false;
}

// The table's value at abscissa x: linear between neighbouring samples, the end
// samples outside [min, max]. Only called with finite min, max and x; the index is
// taken from a finite quotient inside the table.
float table_value(const std::vector<float>& values, float min, float max, float step, float x) {
    std::size_t count = values.size();
    if (count == 1 || x <= min) return values[0];
    if (x >= max) return values[count - 1];
    // Here min < x < max, so step > 0.
    float t = (x - min) / step;
    std::size_t j = t >= static_cast<float>(count - 1) ? count - 2 : static_cast<std::size_t>(t);
    float f = x - (min + static_cast<float>(j) * step);
    return values[j] + f * (values[j + 1] - values[j]) / step;
}

}  // namespace

bool ReadNkText(std::string_view text, spectrum<float>& n, spectrum<float>& k, std::string* fault) {
    const char* p = text.data();
    const char* end = p + text.size();
    std::uint32_t unit = 0, count = 0;
    float min = 0, max = 0;
    if (!scan_unsigned(p, end, unit) || !scan_float(p, end, min) || !scan_float(p, end, max) ||
        !scan_unsigned(p, end, count))
        return fail(fault, "has an incomplete header");
    if (count == 0) return fail(fault, "has a sample count of 0");
    if (count > max_nk_samples)
        return fail(fault, "has a sample count of " + std::to_string(count) + ", more than the " +
                               std::to_string(max_nk_samples) + " allowed");
    if (count > static_cast<std::size_t>(end - p) / least_pair_bytes)
        return fail(fault, "has a sample count of " + std::to_string(count) + ", more than the file can hold");

    if (unit == 2) min *= 1000.0f, max *= 1000.0f;
    if (!std::isfinite(min) || !std::isfinite(max) || !std::isfinite(max - min))
        return fail(fault, "has a range that is not finite");
    // Samples lie evenly from min to max: a falling range or one of no width would
    // read as a constant.
    if (min > max) return fail(fault, "has a range whose minimum is above its maximum");
    if (count > 1 && !(min < max)) return fail(fault, "has a range of no width for " + std::to_string(count) + " pairs");

    // Grown as pairs arrive: the count is only a promise.
    std::vector<float> n_values, k_values;
    for (std::uint32_t i = 0; i < count; ++i) {
        float a, b;
        if (!scan_float(p, end, a) || !scan_float(p, end, b))
            return fail(fault, "ends after " + std::to_string(i) + " of " + std::to_string(count) + " pairs");
        if (!usable_nk_value(a) || !usable_nk_value(b))
            return fail(fault, "has pair " + std::to_string(i + 1) + " with " + (a < 0 || b < 0 ? "a negative" : "a huge") +
                                   " value (n and k lie from 0 to 1000000)");
        n_values.push_back(a);
        k_values.push_back(b);
    }

    if (unit != 1 && unit != 3) {
        n.set_grid(min, max, n_values.data(), count);
        k.set_grid(min, max, k_values.data(), count);
    } else {
        float factor = unit == 1 ? electron_volt_nanometres : wavenumber_nanometres;
        float step = count > 1 ? (max - min) / static_cast<float>(count - 1) : 0.0f;
        float n_grid[resampled_count], k_grid[resampled_count];
        for (std::uint32_t i = 0; i < resampled_count; ++i) {
            float x = factor / (resampled_first + resampled_step * static_cast<float>(i));
            n_grid[i] = table_value(n_values, min, max, step, x);
            k_grid[i] = table_value(k_values, min, max, step, x);
        }
        n.set_grid(resampled_first, resampled_last, n_grid, resampled_count);
        k.set_grid(resampled_first, resampled_last, k_grid, resampled_count);
    }
    n.update_luminance();
    k.update_luminance();
    return true;
}

}  // namespace x
