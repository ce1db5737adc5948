// Number texts of the windows in the "C" locale, whatever locale the toolkit or the
// user set.
#pragma once

#include <locale.h>

#include <string>

locale_t CNumericLocale();
// strtod from the start of the text; 0 when no number begins it.
double ReadNumberC(const char* text, char** end = nullptr);
// One number through a printf format ("%.3f").
std::string FormatNumberC(const char* format, double value);
