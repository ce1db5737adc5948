// What the modifier tests share: hits on the plane z = 0 built by hand (no geometry,
// so the texture coordinates are the surface parameter and the tangent frame is the
// shading frame: T, B, N = x, y, z), and bitmaps made in memory and handed over as
// the importers hand them, through a texture reference; the modules seen as their
// modifier kind.
#pragma once

#include "core/image/image.h"
#include "core/kinds/appearance/acceptance_modifier.h"
#include "core/kinds/appearance/intersection_modifier.h"
#include "core/kinds/appearance/radiance_modifier.h"
#include "core/shading/textures/bitmap_texture.h"
#include "core/shading/hit/hitrecord.h"
#include "engine/registry/texture_stack.h"

#include <cstdint>
#include <string>
#include <vector>

namespace modifier_testing {

// The hit at (u, v, 0) of the ray from `from`; u and v are also its texture coordinates.
inline x::ShadingRecord plane_hit(float u, float v, const x::vec3& from = x::vec3(0.3f, 0.2f, 2)) {
    x::HitRecord h;
    h.reset();
    const x::vec3 at(u, v, 0);
    x::transform f(x::vec3(1, 0, 0), x::vec3(0, 1, 0), x::vec3(0, 0, 1), at, x::transform::general);
    x::Ray ray{from, at + (at - from), (at - from) * 2.0f, 0, 0};
    h.set_from_hit(f, ray, x::SurfaceParameter(u, v, 0, 0), x::transform(), nullptr);
    return h.shading;
}

// A float bitmap template of columns x rows pixels, pixel (c, r) coloured f of its
// centre's texture coordinates ((c + 0.5) / columns, (r + 0.5) / rows).
template <class F>
x::BitmapTexture* new_bitmap(std::uint32_t columns, std::uint32_t rows, F f, bool smooth = true) {
    auto image = x::iconnector<x::float_bitmap>::owning(new x::float_bitmap);
    image->resize(rows, columns);
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t c = 0; c < columns; ++c) image->at(c, r) = f((c + 0.5f) / columns, (r + 0.5f) / rows);
    auto* b = new x::BitmapTexture;
    b->hdr_image = image;
    b->smooth = smooth;
    return b;
}

// The value "Bitmap" takes: a reference to the template, which it owns.
inline x::any bitmap_value(x::BitmapTexture* bitmap) {
    Oxel::TextureReference r;
    r.texture = x::iconnector<x::texture>::owning(bitmap);
    return r.AsValue();
}

// A bitmap of one colour: not uniform, as it has pixels.
inline x::any plain_bitmap(float r, float g, float b, std::uint32_t side = 2) {
    return bitmap_value(new_bitmap(side, side, [=](float, float) { return x::rgbf{r, g, b}; }));
}

// A module as the modifier kind it is.
inline Oxel::IntersectionModifier& bends(const Oxel::Handle& h) { return dynamic_cast<Oxel::IntersectionModifier&>(*h); }
inline Oxel::AcceptanceModifier& cuts(const Oxel::Handle& h) { return dynamic_cast<Oxel::AcceptanceModifier&>(*h); }
inline Oxel::RadianceModifier& paints(const Oxel::Handle& h) { return dynamic_cast<Oxel::RadianceModifier&>(*h); }

// A list of engine texts as standard strings, for comparisons.
inline std::vector<std::string> strings(const Oxel::StringList& list) {
    std::vector<std::string> out;
    for (const x::string& s : list) out.emplace_back(s.c_str());
    return out;
}

// Whether a list holds the text.
inline bool has(const Oxel::StringList& list, const std::string& text) {
    for (const x::string& s : list)
        if (text == s.c_str()) return true;
    return false;
}

}  // namespace modifier_testing
