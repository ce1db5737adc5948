/*
 * Selects the process's reconstruction filter by name and turns its parameters into normalised
 * weight tables. SetByName parses the name, puts the new parameters into the members and has
 * build_cubic or build_gauss integrate them through BuildTables; when that fails, the old
 * parameters go back. The choice between the two families flips last, so the table getters keep
 * answering the former pair until the new one is ready. GetName produces names that SetByName can
 * read back.
 */
#include "engine/render/reconstruction_filter.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace Oxel {

namespace {

constexpr double tolerance = 0.00001;
const char cubic_name[] = "Mitchell-Netravali";  // 18 characters
const char catmull_rom_name[] = "Catmull-Rom";

// "%lf" in the "C" locale whatever the process locale: white space, an optional
// sign, a decimal or exponent number. On failure the target keeps its value.
bool scan_double(const char*& p, double& value) {
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    const char* start = p;
    // from_chars takes no leading plus, so one is skipped here, but not before a second sign:
    // "+-1" has to stay unreadable.
    if (*start == '+' && start[1] != '-' && start[1] != '+') ++start;
    double read = 0;
    auto result = std::from_chars(start, start + std::strlen(start), read);
    // Infinities and NaN make no filter.
    if (result.ec != std::errc() || !std::isfinite(read)) return false;
    value = read;
    p = result.ptr;
    return true;
}

}  // namespace

double MitchellNetravaliWeight(double x, double y, double b, double c) {
    // The 6/7 stretches the cubic's usual radius of 2 to 7/3 pixels: at x = 7/3, y = 0, r is 2 and
    // the weight 0.
    double r = std::sqrt(x * x + y * y) * (6.0 / 7.0);
    if (r < 1)
        return ((12 - 9 * b - 6 * c) * r * r * r + (-18 + 12 * b + 6 * c) * r * r + (6 - 2 * b)) / 6;
    if (r < 2)
        return ((-b - 6 * c) * r * r * r + (6 * b + 30 * c) * r * r + (-12 * b - 48 * c) * r + (8 * b + 24 * c)) / 6;
    return 0;
}

double GaussWeight(double x, double y, double alpha) { return std::exp(-alpha * (x * x + y * y)); }

ReconstructionFilter::ReconstructionFilter() : alpha_(-std::log(0.2)) {
    build_cubic();
    build_gauss();
}

ReconstructionFilter& ReconstructionFilter::global() {
    static ReconstructionFilter filter;
    return filter;
}

// Both build into scratch tables, so that unusable parameters leave the current ones.
bool ReconstructionFilter::build_cubic() {
    double b = b_, c = c_;
    PixelTable pixel;
    SubPixelTable sub;
    ++builds_;
    if (!BuildTables([b, c](double x, double y) { return MitchellNetravaliWeight(x, y, b, c); }, pixel, sub))
        return false;
    std::memcpy(cubic_pixel_, pixel, sizeof pixel);
    std::memcpy(cubic_sub_, sub, sizeof sub);
    return true;
}

bool ReconstructionFilter::build_gauss() {
    double alpha = alpha_;
    PixelTable pixel;
    SubPixelTable sub;
    ++builds_;
    if (!BuildTables([alpha](double x, double y) { return GaussWeight(x, y, alpha); }, pixel, sub)) return false;
    std::memcpy(gauss_pixel_, pixel, sizeof pixel);
    std::memcpy(gauss_sub_, sub, sizeof sub);
    return true;
}

x::string ReconstructionFilter::GetName() const {
    if (gauss_current_) return x::string("Gauss ") + x::double_to_string(alpha_);
    if (std::fabs(b_ - 1.0 / 3.0) <= tolerance && std::fabs(c_ - 1.0 / 3.0) <= tolerance) return x::string(cubic_name);
    if (std::fabs(b_) <= tolerance && std::fabs(c_ - 0.5) <= tolerance) return x::string(catmull_rom_name);
    return x::string(cubic_name) + " " + x::double_to_string(b_) + " " + x::double_to_string(c_);
}

bool ReconstructionFilter::SetByName(const x::string& name) {
    const char* text = name.c_str();
    std::size_t length = std::strlen(text);
    std::size_t compared = length + 1;  // the terminator takes part in the comparison
    bool catmull_rom = std::strcmp(text, catmull_rom_name) == 0;
    // Short names are compared up to their terminator and not past it: "Mitch" compares 6 bytes
    // and fails where its terminator meets the 'e'.
    bool cubic = catmull_rom || std::memcmp(text, cubic_name, compared < 18 ? compared : 18) == 0;
    if (!cubic) {
        if (std::memcmp(text, "Gauss", compared < 5 ? compared : 5) != 0) return false;
        double before = alpha_;
        if (length > 6) {
            const char* p = text + 6;
            // A value that can't be read leaves alpha_ as it was; then nothing is rebuilt and the
            // call still selects the Gauss.
            scan_double(p, alpha_);
        }
        if (std::fabs(alpha_ - before) > tolerance && !build_gauss()) {
            alpha_ = before;
            return false;
        }
        gauss_current_ = true;
        return true;
    }
    double b_before = b_, c_before = c_;
    if (catmull_rom) {
        b_ = 0;
        c_ = 0.5;
    } else if (length > 19) {
        const char* p = text + 19;
        // The numbers begin after 18 characters and a space. C is read once B was, so a name with
        // B alone keeps the current C.
        if (scan_double(p, b_)) scan_double(p, c_);
    } else {
        b_ = c_ = 1.0 / 3.0;
    }
    if ((std::fabs(b_ - b_before) > tolerance || std::fabs(c_ - c_before) > tolerance) && !build_cubic()) {
        b_ = b_before;
        c_ = c_before;
        return false;
    }
    gauss_current_ = false;
    return true;
}

}  // namespace Oxel
