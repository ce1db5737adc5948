// The values a parameter takes, declared once in its row of a parameter table
// (core/object/parameters.h), and the check the object base makes with it before a
// value reaches the row's setter: every road into a parameter (scripts, scene files,
// presets, dialogs) ends in SetParameter, so the one check serves them all.
//
//   Oxel::value("Radius", &CSphere::radius, "").in(Oxel::above(0, Oxel::largest_length))
//
// A range bounds a number (a Real or Integer row), each channel of a colour (an RGB
// row) or each entry of a frame (a Transform row, which must also be invertible:
// frame()). Real, RGB and Transform rows take finite values only, declared or not,
// and Integer rows the numbers an Integer holds; a value refused leaves the object as
// it was and writes one "Warning: " line naming the object and the parameter.
#pragma once

#include "core/base/log.h"
#include "core/base/xstring.h"
#include "core/object/any.h"

namespace Oxel {

class Object;
class ObjectStack;

// Bounds the physics of most parameters calls for, shared so that products of a few
// bounded factors stay far inside the floats.
constexpr double largest_length = 1e15;    // scene units: coordinates, distances, radii
constexpr double largest_colour = 1e6;     // a channel of a colour, or of a colour scale
constexpr double largest_factor = 1e6;     // multipliers, powers, intensities, gains

struct Range {
    double least = 0;
    double most = 0;
    bool above = false;  // least itself is refused
    bool frame = false;  // a frame: its axes must also span space
    bool declared = false;

    // Whether the number lies in the range (NaN never does).
    bool takes(double v) const { return (above ? v > least : v >= least) && v <= most; }
    // "0 to 1e+06", "above 0 up to 1e+15".
    x::string text() const;
};

// [least, most].
constexpr Range between(double least, double most) { return Range{least, most, false, false, true}; }
// (least, most]: a length that must not be 0, a refractive index.
constexpr Range above(double least, double most) { return Range{least, most, true, false, true}; }
// A frame whose entries lie in [-bound, bound] and whose axes span space, so that it
// can be inverted (a model's, a light's, a camera's placement).
constexpr Range frame(double bound = largest_length) { return Range{-bound, bound, false, true, true}; }

// The ranges many modules share.
constexpr Range colour_range = between(0, largest_colour);             // each channel of a colour
constexpr Range factor_range = between(0, largest_factor);             // a multiplier, a power
constexpr Range length_range = between(0, largest_length);             // a distance, a radius, 0 allowed
constexpr Range positive_length = above(0, largest_length);            // a length that must not be 0
constexpr Range coordinate_range = between(-largest_length, largest_length);
constexpr Range unit_range = between(0, 1);                             // a fraction, a probability
constexpr Range turn_range = between(-360, 360);                        // a rotation in degrees
// A refractive index: from a thousandth (a relative index, inside a dense medium) to
// the largest the Fresnel terms keep finite.
constexpr Range index_range = between(1e-3, 1e6);
// A random generator's seed: any Integer.
constexpr Range seed_range = between(-2147483648.0, 2147483647.0);

// The number a row reads from a value (a row whose setter reads texts as numbers).
using NumberReader = double (*)(const x::any& value);

// Whether a row of that type and range takes the value: a Real or Integer row checks
// the number the value reads as (through `reads` when given, else an Integer, Real
// or Boolean as itself and anything else as 0, as the member rows read it), an RGB
// row each channel, a Transform row each entry (and the axes, for a frame range); a
// row of another type takes any value. When not, one warning names the object and
// the parameter. `name` is the name the row was asked by.
bool TakesValue(Object& object, const x::string& name, int type, const Range& range, const x::any& value,
                ObjectStack* stack, NumberReader reads = nullptr);

// How many values the check refused on this thread so far: a reader that says
// itself when a value is not set keeps quiet when the check already said why.
unsigned long RefusalsOnThisThread();

// Where the object base writes its warnings: a function the engine installs (the
// stack's kernel's log, else the program's log); without one they are discarded.
using WarningLogFinder = x::Log& (*)(ObjectStack* stack);
void SetWarningLogFinder(WarningLogFinder finder);
x::Log& WarningLog(ObjectStack* stack);

// Answered by every class with a parameter table: the declared range of a parameter,
// or null for a name it has no declared range for.
class ParameterRanges {
public:
    virtual const Range* GetParameterRange(const x::string& name) = 0;

protected:
    ~ParameterRanges() = default;
};

// The declared range of a parameter of the object, or of a child's parameter by path
// ("./Sampling Criteria/Diffuse Samples"); null when none is declared.
const Range* ParameterRange(Object& object, const x::string& path);

}  // namespace Oxel
