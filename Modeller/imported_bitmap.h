// What the importers make of a picture a scene file names: the kernel's cached
// images under a bitmap texture placed by the model's texture coordinates.
#pragma once

#include "core/shading/textures/bitmap_texture.h"
#include "engine/kernel/kernel.h"

namespace Oxel {

// The cache gave images for the name.
inline bool BitmapRetrieved(const Kernel::BitmapRecord& images) {
    return !images.color.empty() || !images.alpha.empty() || !images.float_bitmap.empty();
}

// A bitmap template on retrieved images (shared, not copied): "UV" projection, no
// offset, rotation or inversion, unit scale, smooth, the cache's alpha flag.
inline x::BitmapTexture ImportedBitmap(const Kernel::BitmapRecord& images) {
    x::BitmapTexture b;
    b.color = images.color;
    b.alpha = images.alpha;
    b.hdr_image = images.float_bitmap;
    b.projection = x::BitmapTexture::projection_uv;
    b.offset_x = b.offset_y = 0;
    b.scale_x = b.scale_y = 1.0f;
    b.rotation = 0;
    b.smooth = true;
    b.inverted = false;
    b.alpha_channel = images.flag;
    return b;
}

}  // namespace Oxel
