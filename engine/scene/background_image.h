// Oxel::BackgroundImage: the image the global settings show behind the scene or map
// onto the sky: the shared images of one bitmap (colour and alpha pyramids, or a
// floating-point bitmap, the same handles a scene's bitmap list holds) with their
// placement and sampling switches, and the ten named parameters of a bitmap
// ("Filename", "Projection", "Offset X", ...).
//
// It carries the fields of the bitmap texture template in the same order and reads
// and writes them by the bitmap rules of texture stacks. It stands in for that
// template until the texture library provides it, and is meant to be replaced by it.
#pragma once

#include "core/object/any.h"
#include "core/image/bitmapinfo.h"
#include "core/base/iconnector.h"
#include "core/object/object.h"
#include "core/math/vec2.h"
#include "core/base/xarray.h"

#include <cstdint>

namespace Oxel {

class ObjectStack;

struct BackgroundImage {
    // Projections: "UV", "Cubic", "Cylindrical", "Spherical".
    enum : std::int32_t { projection_uv = 0, projection_cubic, projection_cylindrical, projection_spherical };

    x::iconnector<ColorPyramid> color;
    x::iconnector<AlphaPyramid> alpha;
    x::iconnector<x::float_bitmap> floatBitmap;
    bool alphaChannel = false;
    x::array<x::vec2> coordinates;
    float offsetX = 0, offsetY = 0;
    float scaleX = 1, scaleY = 1;
    float rotation = 0;  // degrees
    std::int32_t projection = projection_uv;
    bool inverted = false;
    bool smooth = true;

    // The names, in list order.
    static StringList ParameterNames();
    // "Filename" reads the path of the stack's bitmap list entry that holds these
    // images ("[No Bitmap]" without images, "[Unknown]" when the stack does not
    // know them) and flags that entry as used.
    bool GetParameter(const x::string& name, x::any& value, ObjectStack* stack) const;
    // "Filename" takes the images of the bitmap list entry of that name, asking the
    // stack to load it ("RetrieveBitmap ") when it is not there; "[No Bitmap]" lets
    // go of the images.
    bool SetParameter(const x::string& name, const x::any& value, ObjectStack* stack);
};

}  // namespace Oxel
