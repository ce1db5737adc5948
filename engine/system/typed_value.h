// Typed value texts: a parameter value as a type name and a value text. The XML
// object format stores simple parameters this way, the script command `set` reads
// its value so, and the modules manual prints parameters with it.
//
//   "Boolean"   1 or 0 (read: an integer, true when not 0)
//   "Integer"   signed decimal
//   "Real"      six significant digits, "%g" style
//   "String"    the text itself, taken whole
//   "Matrix"    each row's values followed by a blank, each row by a line feed
//   "File"      the file name, taken whole
//   "Transform" the 3 x 4 matrix row by row, twelve numbers each followed by a blank
//   "RGB"       three numbers separated by blanks
//
// Numbers are read and written in the "C" locale whatever the environment says;
// a number that is infinite or not a number is written "inf", "-inf" or "nan" and
// reads back as such.
#pragma once

#include "core/base/xarray.h"
#include "core/math/vec2.h"
#include "core/math/vec3.h"
#include "core/object/any.h"
#include "core/base/xstring.h"

namespace Oxel {

// A new value of the named type (compared exactly) read from the text. False, the
// value untouched, for an unknown type name, and for a Boolean, Integer or Real text
// that does not begin with a number that fits.
bool ParseTypedValue(const x::string& type, const x::string& text, x::any& value);

// Whether the text of a value of a number type (Boolean, Integer, Real, Matrix,
// Transform, RGB, the point lists) holds a number that is not finite: "inf", "nan",
// or a number no float holds ("1e39"). Scene files and scripts refuse such values
// where they read them, naming where they stand; texts of other types hold none.
bool HoldsNonFiniteNumber(const x::string& type, const x::string& text);

// The value's type name and text. False, with the text empty and the type name
// untouched, for a value of none of the eight types (empty, object pointer, ...).
bool FormatTypedValue(const x::any& value, x::string& type, x::string& text);

// The list kinds "Point2D List", "Point3D List" and "Triangle Index List" as a script
// writes them: the numbers separated by white space, two or three per point and one
// per index. A list value is an object pointer to a list: ParseListValue fills the
// list of the kind in `lists` and points the value at it. False, the value untouched,
// for another type name, a text that is not all numbers, or a point left incomplete.
struct ListValues {
    x::array<x::vec2> points2d;
    x::array<x::vec3> points3d;
    x::array<std::uint32_t> indices;
};
bool ParseListValue(const x::string& type, const x::string& text, ListValues& lists, x::any& value);

// The text of a list value of the given parameter kind (2000 to 2002), in the form
// ParseListValue reads; false for another kind or a value that is no list pointer.
bool FormatListValue(int kind, const x::any& value, x::string& text);

}  // namespace Oxel
