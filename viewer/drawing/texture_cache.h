// Oxel::GLTextureCache: the texture units the viewer's surface drawing emits
// coordinates for, and the GL textures of the bitmaps it draws.
//
// Per unit, in four lists that may differ in length (a list shorter than the unit
// count simply has nothing for the units past its end): an enabled byte (their
// count is the unit count), a coordinate source (a list of (s, t) pairs, or none),
// the unit's GL texture name, and a placement record. The process has one cache,
// empty until the main window creates its unit.
//
// Each bitmap level drawn gets a GL texture of its own, uploaded the first time it is
// drawn and bound by its name afterwards; the cache holds the bitmap's pyramid while
// it keeps the texture, and lets both go once nothing else holds the pyramid.
#pragma once

#include "core/base/iconnector.h"
#include "core/image/bitmapinfo.h"
#include "core/math/vec2.h"
#include "core/base/xarray.h"
#include "viewer/drawing/gl.h"

#include <cstdint>
#include <vector>

namespace Oxel {

// Where a unit's coordinates come from and how they are placed: offset, scale,
// rotation (degrees), then the projection (0 "UV", 1 "Cubic", 2 "Cylindrical",
// 3 "Spherical").
struct TexturePlacement {
    float offset_s = 0, offset_t = 0;
    float scale_s = 1, scale_t = 1;
    float rotation = 0;
    std::int32_t projection = 0;

    // No projection and no change to the coordinates.
    bool is_plain() const {
        return projection == 0 && offset_s == 0 && offset_t == 0 && scale_s == 1 && scale_t == 1 && rotation == 0;
    }
};

using TextureCoordinateList = x::array<x::vec2>;

class GLTextureCache {
public:
    std::vector<std::uint8_t> enabled;
    std::vector<const TextureCoordinateList*> sources;
    std::vector<GLuint> names;
    std::vector<TexturePlacement> placements;
    // The multitexture entry points: select the active unit, the client-side active
    // unit, and set a unit's coordinate. None is ever loaded; null means unit by unit.
    void (*active_texture)(GLenum unit) = nullptr;
    void (*client_active_texture)(GLenum unit) = nullptr;
    void (*multi_tex_coord)(GLenum unit, GLfloat s, GLfloat t) = nullptr;

    // The cache of the process.
    static GLTextureCache& Instance();

    std::size_t UnitCount() const { return enabled.size(); }
    // Unit i's source, or none when the list ends before it.
    const TextureCoordinateList* Source(std::size_t i) const { return i < sources.size() ? sources[i] : nullptr; }
    // Makes `count` enabled units, each with a new GL name, no source and a fresh
    // placement (the main window's one unit). Needs a current GL context.
    void CreateUnits(unsigned count);
    // Deletes every GL texture (the units' and the bitmaps') and empties the cache.
    // Needs the context the textures were made in.
    void Release();

    // Binds the GL texture of an image, uploading it when the image has none yet,
    // with linear (smooth) or nearest filtering. The pyramid the image belongs to is
    // held while the texture lives (an empty handle for an image that outlives the
    // cache). Nothing happens while `unit` has no GL name: there is no GL set-up yet.
    void UploadTexture(unsigned unit, const x::image<x::rgb8>& image, bool smooth,
                       const x::iconnector<ColorPyramid>& owner);
    // How many images have a texture.
    std::size_t TextureCount() const { return textures_.size(); }

private:
    struct Texture {
        const x::image<x::rgb8>* image;
        x::iconnector<ColorPyramid> owner;
        // What was uploaded: a different image at the same address is uploaded again.
        const x::rgb8* pixels;
        std::uint32_t columns, rows;
        GLuint name;
        bool smooth;
    };
    // Deletes the textures whose pyramid nobody but the cache holds any more.
    void ReleaseUnused();

    std::vector<Texture> textures_;
};

// The largest side a texture may have, plus one: 3379 pixels (the preview never
// needs more), or less when the GL implementation cannot take that much. Needs a
// current context.
std::uint32_t TextureSizeLimit();

// The level of a pyramid to draw: the base when both its sides are below the limit,
// else the largest reduced level that is, else a shared 1 x 1 grey (128, 128, 128).
const x::image<x::rgb8>& SelectTextureLevel(const ColorPyramid& pyramid, std::uint32_t limit);

}  // namespace Oxel
