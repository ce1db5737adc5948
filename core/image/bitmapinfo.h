// Oxel::BitmapInfo: one entry of a bitmap list (a scene's bitmap cache, a material
// library's bitmaps): the name textures and scene files know the bitmap by, the file
// it was found in, and its images.
//
// The images are shared through handles: a copied entry refers to the same pyramids
// and float bitmap, and the last entry (or texture) to let go of one frees it. An
// empty handle reads as the shared empty image (no pixels, zero average). An entry
// whose colour pyramid and float bitmap are both empty stands for a missing bitmap.
#pragma once

#include "core/base/iconnector.h"
#include "core/image/image.h"
#include "core/image/mipmap.h"
#include "core/base/xstring.h"

#include <cstdint>

namespace Oxel {

using ColorPyramid = x::mipmap<x::rgb8>;
using AlphaPyramid = x::mipmap<std::uint8_t>;

struct BitmapInfo {
    x::string name;  // the lookup key
    x::string path;  // the resolved file
    x::iconnector<ColorPyramid> color;
    x::iconnector<AlphaPyramid> alpha;
    x::iconnector<x::float_bitmap> float_bitmap;
    // Zero in a new entry and copied with it; the material library tools clear it in
    // the active scene's list.
    std::uint8_t flag = 0;

    // Copies assign both strings, share the three images (each new reference taken
    // before the old one goes) and copy the flag; destruction lets go of the float
    // bitmap, the alpha and the colour pyramid, then the path and the name: the
    // members' declaration order gives both.
    BitmapInfo() = default;
    BitmapInfo(const BitmapInfo&) = default;
    BitmapInfo& operator=(const BitmapInfo&) = default;
    ~BitmapInfo() = default;

    bool IsMissing() const noexcept { return color.empty() && float_bitmap.empty(); }
};

}  // namespace Oxel
