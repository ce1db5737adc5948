// Number texts of the windows in the "C" locale, whatever locale the toolkit or the
// user set.
#pragma once

#include <locale.h>

#include <string>

locale_t CNumericLocale();
// strtod from the start of the text; 0 when no number begins it.
double ReadNumberC(const char* text, char** end = nullptr);
// The whole text as one finite number (blanks around it allowed): what a field takes
// while it is being typed in; "0." and "12" are whole, "", "-", "1e" and "0.5x" not.
bool ReadWholeNumberC(const char* text, double& value);
// One number through a printf format ("%.3f").
std::string FormatNumberC(const char* format, double value);
