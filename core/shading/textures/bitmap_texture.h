// x::BitmapTexture: an image mapped onto surfaces. It maps a hit to texture
// coordinates by one of four projections, places them by offset, scale and rotation,
// and samples an 8-bit colour pyramid, an alpha pyramid (its value in all three
// channels) or a high-dynamic-range bitmap, which wins when present.
//
// The images are shared with a scene's bitmap list and with every texture that uses
// the same file; the texture never loads pixels itself. Evaluation reads the texture
// and writes only the caller's hit record (its coordinate cache), so render threads
// share one texture, and it allocates nothing.
//
// Also here: the two hit-record operations textures rely on, the surface parameter
// and the texture coordinates of a hit, each computed once per hit and cached in it.
#pragma once

#include "core/base/iconnector.h"
#include "core/base/xarray.h"
#include "core/image/bitmapinfo.h"
#include "core/math/vec2.h"
#include "core/shading/hit/hitrecord.h"
#include "core/shading/textures/texture.h"

#include <cstdint>

namespace x {

class BitmapTexture : public texture {
public:
    // "Projection": 0 "UV", 1 "Cubic", 2 "Cylindrical", 3 "Spherical".
    enum : std::int32_t { projection_uv = 0, projection_cubic, projection_cylindrical, projection_spherical };

    iconnector<Oxel::ColorPyramid> color;
    iconnector<Oxel::AlphaPyramid> alpha;
    iconnector<float_bitmap> hdr_image;  // the high-dynamic-range bitmap
    bool alpha_channel = false;  // sample the alpha pyramid instead of the colour pyramid
    // Texture coordinates per vertex or per face corner for the UV projection; empty:
    // the model's own list.
    array<vec2> coordinates;
    float offset_x = 0, offset_y = 0;
    float scale_x = 1, scale_y = 1;
    float rotation = 0;  // degrees
    std::int32_t projection = projection_uv;
    bool inverted = false;
    bool smooth = true;  // bilinear and pyramid filtering, else the nearest pixel

    BitmapTexture() = default;
    BitmapTexture(const BitmapTexture&) = default;
    BitmapTexture& operator=(const BitmapTexture&) = default;

    void evaluate(const vec3& direction, ShadingRecord& hit, shading_color& out) const override;
    // Samples the full-resolution image at placed (u, v).
    void evaluate_at(float u, float v, float w, shading_color& out) const override;
    void average_color(shading_color& out) const override;
    // (L0 - L1, L0 - L2, 0.25): luminance differences one texel step along the two
    // placed texture axes. Not normalised.
    vec3 bump_normal(ShadingRecord& hit) const override;
    std::int32_t kind() const override;
    bool is_black() const override;
    bool is_uniform() const override;

    // Takes the images of a bitmap list entry (sharing them) and clears Alpha Channel.
    void take_images(const Oxel::BitmapInfo& entry);
    // Lets go of the float bitmap, the alpha and the colour pyramid, in this order.
    void release_bitmaps();
    bool has_images() const { return !color.empty() || !alpha.empty() || !hdr_image.empty(); }

    // Offset, scale and rotation applied to raw coordinates.
    vec2 place(vec2 uv) const;
    // Each channel c becomes 0 when c >= 1, else 1 - c.
    static shading_color invert(const shading_color& c);

private:
    // The hit's texture coordinates for this texture's placement and list, with the
    // texture-space footprint of the lookup.
    vec2 coordinates_at(ShadingRecord& hit, float& footprint) const;
    // The sampled colour at placed coordinates, inverted when asked.
    shading_color sample(float u, float v, float footprint) const;
};

// Raw texture coordinates turned by `rotation` degrees, scaled, then offset.
vec2 PlaceCoordinates(vec2 uv, float offset_x, float offset_y, float scale_x, float scale_y, float rotation);
// The raw coordinates of the projections that follow a normal: "Cubic" takes the
// point's two coordinates across the normal's dominant axis; "Cylindrical" the
// normal's azimuth (a whole turn is 1) and height, "Spherical" its azimuth and
// (height + 1) / 2. The viewer's drawing uses them as the renderer does.
vec2 CubicCoordinates(const vec3& point, const vec3& normal);
vec2 AngularCoordinates(const vec3& normal, bool spherical);

// The hit's surface parameter, computed on first use and cached (a surface without a
// point parameter leaves it uncached).
SurfaceParameter HitSurfaceParameter(ShadingRecord& hit);

// The hit's texture coordinates for the placement (offset, scale, rotation,
// projection) and coordinate list stored in the record, computed on first use and
// cached; also sets the record's texture-area ratio.
vec2 HitTextureCoordinates(ShadingRecord& hit);

// The texture area per unit of surface area of the model's own texture coordinates
// at the hit, unplaced (the UV projection at scale 1): the ratio a hit that no
// texture has placed gets. Whatever textures placed, projected or listed before on
// the hit, the answer is the same; the coordinate cache is neither read nor written.
float HitCoordinateAreaRatio(ShadingRecord& hit);

}  // namespace x
