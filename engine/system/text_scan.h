// Number reading for command and parameter texts of the scene objects, with the
// behaviour of the C scanf conversions those texts were defined by ("%u", "%d"),
// always in the "C" locale.
#pragma once

#include <cstdint>
#include <string_view>

namespace Oxel {

// "%u": white space skipped, an optional sign, then decimal digits (at least one).
// The value wraps modulo 2^32 as the conversion does, a minus sign negating it;
// more digits than fit saturate to 2^32 - 1 before the sign. On success `text`
// is advanced past the number.
bool ScanUnsigned(std::string_view& text, std::uint32_t& value);

// "%d": the same with a signed result, saturating at the 32-bit limits.
bool ScanInt(std::string_view& text, std::int32_t& value);

// Consumes `literal` at the front of `text` as a scanf format would: every blank of
// the literal matches any run of white space (none included), every other character
// itself. False, text untouched, on a mismatch.
bool ScanLiteral(std::string_view& text, std::string_view literal);

}  // namespace Oxel
