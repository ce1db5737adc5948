// Number texts of the engine's text formats, always in the "C" locale.
//
// Writing is the standard stream's default float formatting (six significant digits,
// "%g"). Reading follows the standard stream's float extraction: white space skipped,
// then the longest run of the form [sign] digits [. digits] [e [sign] digits]; the read
// fails when that run is not a whole number ("1e", ".", "-") or overflows a float, and
// an underflow reads as zero. Unlike a stream, a failed read leaves the target alone.
#pragma once

#include <iosfwd>

namespace x {

// Writes the text of value at out (at most 16 characters) and returns its end.
char* write_float_text(char* out, float value) noexcept;

// Reads one float from [p, end), advancing p past what was consumed.
bool scan_float(const char*& p, const char* end, float& value) noexcept;
// Reads one float from a stream; on failure the stream's failbit is set.
bool extract_float(std::istream& in, float& value);

// The same, also reading back the texts written for values that are no finite
// number: "inf", "nan", each with an optional sign. Saved files hold them, so
// their readers take them; readers of hand-typed numbers keep to the above.
bool scan_real(const char*& p, const char* end, float& value) noexcept;
bool extract_real(std::istream& in, float& value);

// Whether the text at p (after blanks) is a number no float holds: "inf" or "nan"
// with an optional sign, or a number beyond the largest float ("1e39"). Readers that
// refuse such numbers tell them apart from text that is no number at all.
bool names_non_finite(const char* p, const char* end) noexcept;

}  // namespace x
