// What the value rows of the scene settings sheet decide without a widget: the row's
// label, how values are shown on dials, text fields, spinners and combo boxes, how
// typed text is read, how a row finds its record again from a widget's user data,
// and the read and write of the edited object's parameter.
#pragma once

#include "core/object/object.h"

#include <cstdint>
#include <string>

// The text after the last "/" of a path that begins with "./" (empty when it ends
// with "/"); any other path whole.
x::string RowLabelFromPath(const x::string& path);

// Dials run over positions 0 to 100000; a position p stands for p / 100.
constexpr int DialMaximum = 100000;
// v x 100 truncated towards zero (formed in double), then clamped to the dial.
int DialPositionOf(float value);
float DialValueOf(int position);

// The dial of a colour row runs over positions 0 to 100 (intensities 0.00 to 1.00).
constexpr int ColorDialMaximum = 100;
int ColorDialPositionOf(float intensity);
// The intensity shown for a colour: its largest channel.
float ColorIntensity(const x::rgb_triple& colour);
// The colour given the intensity h: c x (h / m), m its largest channel, when m > 0;
// else the grey (h, h, h).
x::rgb_triple RescaleColor(const x::rgb_triple& colour, float h);

// The colour a colour row rescales: the colour itself, kept as the row's hue, or the
// hue kept before when the colour is black, so that an intensity taken through 0
// (typing "0.5" passes "0") gives the colour back.
x::rgb_triple HueToRescale(const x::rgb_triple& colour, x::rgb_triple& kept);

// The file dialog of a File row's browse button, from the row's text: its folder (up
// to and including the last slash or backslash; "" without one), its extension (after a
// last "." that lies after the folder and is not the last character; "" otherwise)
// and the pattern list for that extension ("" without one).
std::string FileRowFolder(const std::string& text);
std::string FileRowExtension(const std::string& text);
std::string FileRowPatterns(const std::string& extension);

// "%.3f" in the "C" locale.
std::string RealRowText(float value);
// Typed text read as strtod reads from the start of the whole text in the "C"
// locale: leading blanks skipped, trailing characters ignored, no number gives 0.
float ReadRealRowText(const char* text);
// A field's text taken as typed: true with the value when the whole text is a number
// (see ReadWholeNumberC); a part of one ("", "-", "0.5x") is not taken.
bool ReadTypedRealText(const char* text, float& value);

// The spinner of an Integer row offers 0 to 1000, widened to hold the parameter's
// own value, so that showing a value never changes it.
struct SpinnerRange {
    std::int32_t low, high;
};
SpinnerRange IntegerRowRange(std::int32_t value);

// The choice row's items: the String options in order, others skipped.
Oxel::StringList ChoiceRowItems(const Oxel::ValueList& choices);
// Its first text: a String as it is, a Real or an Integer as float_to_string, any
// other type empty.
x::string ChoiceRowText(const x::any& value);

// What a value row of a sheet shows for a parameter: a choice row when its first
// choice is a String (whatever the value's type), else by the value's type; an object
// pointer is a bitmap row when it holds a bitmap texture's handle and an action row
// when it is empty. `none` when the value cannot be read or has no row.
enum class SheetRowKind { none, choice, real, integer, boolean, color, file, bitmap, action };
SheetRowKind SheetRowKindOf(Oxel::Object& object, const x::string& path, Oxel::ValueList& choices);

// A value row widget's user data: page + 1024 x row index + tag.
enum : unsigned { RowTagValue = 4, RowTagBoolean = 8, RowTagColor = 16, RowTagTexture = 32 };
inline unsigned RowUserData(unsigned page, unsigned index, unsigned tag) { return page + 1024u * index + tag; }
inline unsigned RowPageOf(unsigned data) { return data & 3u; }
inline unsigned RowIndexOf(unsigned data) { return data / 1024u; }

// The parameter's value when the read succeeds and its type (wrapped values
// followed) is the given one.
bool ReadRowValue(const Oxel::Handle& object, const x::string& path, std::int32_t type, x::any& value);
// The write of a row; an empty handle refuses like an object without parameters.
bool WriteRowValue(const Oxel::Handle& object, const x::string& path, const x::any& value);
