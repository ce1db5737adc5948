// The colour type of the rendering interfaces (textures, materials, emittances,
// estimators, modifiers, filters): red, green and blue as three plain floats, the
// rgb of the colour library over its empty base, with no virtual calls.
#pragma once

#if __has_include("core/color.h")
#include "core/color.h"
#else
// Until the colour library is part of this tree: the same three members under the
// same names, enough for the interfaces' default bodies.
namespace x {
template <class T = float>
struct colordummy {};
template <class T = float, class Base = colordummy<T>>
class rgb : public Base {
public:
    T r = 0, g = 0, b = 0;
    rgb() = default;
    rgb(T red, T green, T blue) : r(red), g(green), b(blue) {}
};
}  // namespace x
#endif

namespace x {
using shading_color = rgb<float, colordummy<float>>;
}  // namespace x
