#include "viewer/drawing/texture_cache.h"

#include <algorithm>

namespace Oxel {

namespace {

// The preview's own bound on texture sides (exclusive): no texture needs more on
// screen, and a bitmap that is larger is drawn from a reduced level.
constexpr std::uint32_t preview_size_limit = 3379;

const x::image<x::rgb8>& grey_texel() {
    static x::rgb8 pixel{128, 128, 128};
    static const x::image<x::rgb8> image = x::image<x::rgb8>::borrow(&pixel, 1, 1);
    return image;
}

bool fits(const x::image<x::rgb8>& image, std::uint32_t limit) {
    return image.columns() < limit && image.rows() < limit;
}

void set_filters(bool smooth) {
    GLint filter = smooth ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
}

}  // namespace

GLTextureCache& GLTextureCache::Instance() {
    static GLTextureCache cache;
    return cache;
}

void GLTextureCache::CreateUnits(unsigned count) {
    Release();
    enabled.assign(count, 1);
    sources.assign(count, nullptr);
    placements.assign(count, TexturePlacement());
    names.assign(count, 0);
    if (count) glGenTextures(static_cast<GLsizei>(count), names.data());
}

void GLTextureCache::Release() {
    for (const Texture& t : textures_) glDeleteTextures(1, &t.name);
    textures_.clear();
    if (!names.empty()) glDeleteTextures(static_cast<GLsizei>(names.size()), names.data());
    enabled.clear();
    sources.clear();
    names.clear();
    placements.clear();
}

void GLTextureCache::ReleaseUnused() {
    auto unused = [](const Texture& t) {
        // Only the cache's own reference is left (a word of one handle).
        bool dropped = !t.owner.empty() && t.owner.word() >> 2 == 1;
        if (dropped) glDeleteTextures(1, &t.name);
        return dropped;
    };
    textures_.erase(std::remove_if(textures_.begin(), textures_.end(), unused), textures_.end());
}

void GLTextureCache::UploadTexture(unsigned unit, const x::image<x::rgb8>& image, bool smooth,
                                   const x::iconnector<ColorPyramid>& owner) {
    if (unit >= names.size() || names[unit] == 0) return;
    if (active_texture) active_texture(GL_TEXTURE0 + unit);

    auto same = [&image](const Texture& t) { return t.image == &image; };
    auto found = std::find_if(textures_.begin(), textures_.end(), same);
    if (found != textures_.end() && found->pixels == image.pixels() && found->columns == image.columns() &&
        found->rows == image.rows()) {
        glBindTexture(GL_TEXTURE_2D, found->name);
        if (found->smooth != smooth) {
            set_filters(smooth);
            found->smooth = smooth;
        }
        return;
    }

    GLuint name = 0;
    if (found != textures_.end()) {
        // Another image now lives where the uploaded one was: its texture is refilled.
        name = found->name;
        found->owner = owner;
    } else {
        ReleaseUnused();
        glGenTextures(1, &name);
        textures_.push_back(Texture{&image, owner, nullptr, 0, 0, name, smooth});
        found = textures_.end() - 1;
    }
    found->pixels = image.pixels();
    found->columns = image.columns();
    found->rows = image.rows();
    found->smooth = smooth;

    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(image.stride()));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    set_filters(smooth);
    // Row 0 of the image is the first in memory, which GL takes as t = 0, as the
    // renderer's lookups do.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, static_cast<GLsizei>(image.columns()),
                 static_cast<GLsizei>(image.rows()), 0, GL_RGB, GL_UNSIGNED_BYTE, image.pixels());
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

std::uint32_t TextureSizeLimit() {
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    if (largest <= 0) return preview_size_limit;
    return std::min(preview_size_limit, static_cast<std::uint32_t>(largest) + 1);
}

const x::image<x::rgb8>& SelectTextureLevel(const ColorPyramid& pyramid, std::uint32_t limit) {
    if (fits(pyramid.base, limit)) return pyramid.base;
    // The half-size level is the last one.
    for (std::size_t i = pyramid.levels.size(); i-- > 0;)
        if (fits(pyramid.levels[i], limit)) return pyramid.levels[i];
    return grey_texel();
}

}  // namespace Oxel
