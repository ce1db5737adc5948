/*
 * Holds the conversions between an object's parameters and what a settings row displays, free of
 * any widget so they can run without a display. SheetRowKindOf picks the kind of row, the text,
 * dial and spinner helpers translate values in both directions, and ReadRowValue and WriteRowValue
 * reach the object by parameter path. Nothing is kept between calls; the hue memory of a colour
 * row belongs to the caller.
 */
#include "Interface/widgets/sheet_rows.h"

#include "Interface/common/c_numbers.h"
#include "core/shading/textures/bitmap_texture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

x::string RowLabelFromPath(const x::string& path) {
    std::string text = path.c_str();
    if (text.compare(0, 2, "./") != 0) return path;
    // rfind cannot miss here, since the text starts with "./": "./Material/Roughness" gives
    // "Roughness".
    return x::string(text.substr(text.rfind('/') + 1).c_str());
}

int DialPositionOf(float value) {
    double p = double(value) * 100.0;
    if (!(p > 0.0)) return 0;  // NaN as well
    // Clamped before the cast, because converting a double beyond int's range, infinity included,
    // is undefined. In range the fraction is dropped: 2.567 gives 256, which DialValueOf turns
    // back into 2.56.
    if (p >= double(DialMaximum)) return DialMaximum;
    return static_cast<int>(p);
}

float DialValueOf(int position) { return static_cast<float>(position * 0.01); }

int ColorDialPositionOf(float intensity) { return std::min(DialPositionOf(intensity), ColorDialMaximum); }

float ColorIntensity(const x::rgb_triple& c) { return std::max(c.red, std::max(c.green, c.blue)); }

x::rgb_triple RescaleColor(const x::rgb_triple& c, float h) {
    const float m = ColorIntensity(c);
    // Black has no ratio to keep and would divide by zero.
    if (!(m > 0.0f)) return {h, h, h};
    const float s = h / m;
    return {c.red * s, c.green * s, c.blue * s};
}

// `kept` changes only for a colour that is not black, so the caller must pass the same variable on
// every edit of a row. With (0.4, 0.2, 0) kept, black followed by intensity 0.5 lets RescaleColor
// return (0.5, 0.25, 0).
x::rgb_triple HueToRescale(const x::rgb_triple& colour, x::rgb_triple& kept) {
    if (ColorIntensity(colour) > 0.0f) kept = colour;
    return ColorIntensity(colour) > 0.0f ? colour : kept;
}

std::string FileRowFolder(const std::string& text) {
    const std::size_t slash = text.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

std::string FileRowExtension(const std::string& text) {
    const std::size_t dot = text.rfind('.');
    if (dot == std::string::npos || dot + 1 == text.size()) return std::string();
    const std::size_t slash = text.find_last_of("/\\");
    // A dot inside a folder name is no extension: in "dir.v2/file" the dot is at 3 and the slash
    // at 6, so the result is empty.
    if (slash != std::string::npos && slash > dot) return std::string();
    return text.substr(dot + 1);
}

std::string FileRowPatterns(const std::string& extension) {
    if (extension.empty()) return std::string();
    std::string upper = extension;
    // Only the label is put in capitals, and only its ASCII letters, whatever the locale; the
    // pattern keeps the case as typed. "png" gives "PNG Files (*.png)" and then "All Files (*)",
    // one per line.
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return upper + " Files (*." + extension + ")\nAll Files (*)\n";
}

std::string RealRowText(float value) { return FormatNumberC("%.3f", value); }

float ReadRealRowText(const char* text) { return static_cast<float>(ReadNumberC(text ? text : "")); }

bool ReadTypedRealText(const char* text, float& value) {
    // Parsed into a local, so `value` keeps its old content when the text is refused.
    double v = 0;
    if (!ReadWholeNumberC(text, v)) return false;
    value = static_cast<float>(v);
    return true;
}

SpinnerRange IntegerRowRange(std::int32_t value) {
    // -5 gives -5 to 1000, and 2500 gives 0 to 2500.
    return {value < 0 ? value : 0, value > 1000 ? value : 1000};
}

Oxel::StringList ChoiceRowItems(const Oxel::ValueList& choices) {
    Oxel::StringList items;
    for (std::size_t i = 0; i < choices.size(); ++i)
        if (choices[i].get_type() == x::value_type::string) items.push_back(choices[i].get_string());
    // Skipped options leave no gap, so an item's position matches its index in `choices` only when
    // no option before it was skipped.
    return items;
}

x::string ChoiceRowText(const x::any& value) {
    switch (value.get_type()) {
        case x::value_type::string: return value.get_string();
        case x::value_type::real: return x::float_to_string(value.get_real());
        case x::value_type::integer: return x::float_to_string(static_cast<float>(value.get_integer()));
        default: return x::string();
    }
}

bool ReadRowValue(const Oxel::Handle& object, const x::string& path, std::int32_t type, x::any& value) {
    if (object.empty()) return false;
    // Read aside, so the caller's value stays untouched when the read fails or the type differs.
    x::any read;
    if (!object->GetParameterByPath(path, read, nullptr) || read.get_type() != type) return false;
    value = read;
    return true;
}

bool WriteRowValue(const Oxel::Handle& object, const x::string& path, const x::any& value) {
    return !object.empty() && object->SetParameterByPath(path, value, nullptr);
}

SheetRowKind SheetRowKindOf(Oxel::Object& object, const x::string& path, Oxel::ValueList& choices) {
    // Filled for the caller whatever kind is returned.
    choices = object.GetParameterChoicesByPath(path, nullptr);
    if (choices.size() > 0 && choices[0].get_type() == x::value_type::string) return SheetRowKind::choice;
    x::any value;
    if (!object.GetParameterByPath(path, value, nullptr)) return SheetRowKind::none;
    switch (value.get_type()) {
        case x::value_type::real: return SheetRowKind::real;
        case x::value_type::integer: return SheetRowKind::integer;
        case x::value_type::boolean: return SheetRowKind::boolean;
        case x::value_type::rgb: return SheetRowKind::color;
        case x::value_type::file: return SheetRowKind::file;
        case x::value_type::pointer:
            // The texture handle is tried first; a pointer that is set but holds something else
            // gets no row, while a null one becomes an action.
            if (!value.get_handle<x::BitmapTexture>().empty()) return SheetRowKind::bitmap;
            return value.get_pointer() ? SheetRowKind::none : SheetRowKind::action;
        default: return SheetRowKind::none;
    }
}
