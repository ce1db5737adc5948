/*
 * Turns a hit into placed texture coordinates and a filter footprint, then reads one of three
 * image sources there. coordinates_at writes the texture's list and placement into the hit record
 * and clears the cached coordinates when they differ; HitTextureCoordinates reuses or recomputes
 * them, and sample picks the image. The placement must therefore be in the record before the
 * coordinates are asked for. The footprint is the hit's area times a ratio of texture to surface
 * area, which uv_projection derives for the piece that was hit.
 */
#include "core/shading/textures/bitmap_texture.h"

#include "core/geometry/shapes/surface.h"
#include "core/shading/textures/proceduraltexture.h"
#include "core/shading/textures/textures.h"

#include <cmath>

namespace x {

namespace {

constexpr float two_pi = 6.2831855f;
constexpr float inverse_two_pi = 0.15915494f;
constexpr float degrees_to_radians = 0.017453292f;

// Bilinear weights for corners in ring order: (s, t) = (0, 0), (1, 0), (1, 1), (0, 1).
vec2 lerp_corners(float s, float t, const vec2 c[4]) {
    float w0 = (1 - s) * (1 - t), w1 = s * (1 - t), w2 = s * t, w3 = (1 - s) * t;
    return {w0 * c[0].x + w1 * c[1].x + w2 * c[2].x + w3 * c[3].x,
            w0 * c[0].y + w1 * c[1].y + w2 * c[2].y + w3 * c[3].y};
}

// Entry i of the list, or the default corner of number i mod `corners` beyond it.
vec2 corner(const array<vec2>* list, std::uint32_t i, std::uint32_t corners) {
    if (list && i < list->size()) return (*list)[i];
    return unit_square_corners[i % corners];
}

float triangle_area(const vec2& a, const vec2& b, const vec2& c) {
    return 0.5f * std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
}

// Half the cross product of the diagonals.
float quad_area(const vec2 c[4]) {
    // Needs the corners in ring order. The unit square has diagonals (1, 1) and (-1, 1), cross
    // product 2, area 1.
    vec2 d1{c[2].x - c[0].x, c[2].y - c[0].y}, d2{c[3].x - c[1].x, c[3].y - c[1].y};
    return 0.5f * std::fabs(d1.x * d2.y - d1.y * d2.x);
}

// Texture area over surface area; 0 (full resolution) when the piece has no
// measurable area.
float area_ratio(float texture_area, const surface& geometry, std::int32_t piece, const transform& frame) {
    float a = geometry.transformed_piece_area(piece < 0 ? 0 : piece, frame);
    return a > 0 && std::isfinite(a) ? texture_area / a : 0.0f;
}

// The surface parameter as (s, t) on the unit square.
vec2 square_coordinates(const SurfaceParameter& p) {
    if (p.flags & SurfaceParameter::triangle_domain) {
        // The inverse of the square-to-triangle mapping in uv_projection. u = 0.5, v = 0.25 gives
        // r = 0.5 and (0.25, 0.5), which maps back to the weights 0.5, 0.25, 0.25. At r = 0 the
        // point is the first corner, where t has no influence, so 0 stands in for a division by
        // zero.
        float r = 1 - p.u;
        return {r * r, r != 0 ? 1 - p.v / r : 0.0f};
    }
    return {p.u, p.v};
}

// The raw (unplaced) UV coordinates and the footprint factor of the UV projection.
vec2 uv_projection(ShadingRecord& hit, const array<vec2>* list, float& factor) {
    SurfaceParameter p = HitSurfaceParameter(hit);
    const surface* g = hit.geometry;
    // The parameter's piece wins, then the hit's, then 0, so the unsigned casts below never see a
    // negative number.
    std::int32_t piece = p.piece >= 0 ? p.piece : (hit.piece >= 0 ? hit.piece : 0);
    factor = 0;
    if (!g) {
        vec2 c[4] = {corner(list, 0, 4), corner(list, 1, 4), corner(list, 2, 4), corner(list, 3, 4)};
        vec2 st = square_coordinates(p);
        return lerp_corners(st.x, st.y, c);
    }
    std::size_t n = list ? list->size() : 0;
    bool composite = g->is_composite() && g->is_polyhedral();
    std::uint32_t pieces = g->piece_count();
    // The whole surface counts as one quad here: the first four list entries are its corners,
    // whatever the piece.
    if (g->has_unique_point_parameter() && !g->has_triangle_domain()) {
        vec2 c[4] = {corner(list, 0, 4), corner(list, 1, 4), corner(list, 2, 4), corner(list, 3, 4)};
        vec2 st = square_coordinates(p);
        factor = area_ratio(quad_area(c), *g, piece, hit.model_frame);
        return lerp_corners(st.x, st.y, c);
    }
    if (g->has_triangle_domain()) {
        float w0, w1, w2;
        if (p.flags & SurfaceParameter::triangle_domain) {
            w0 = p.u, w1 = p.v, w2 = 1 - p.u - p.v;
        } else {
            // Folds the unit square onto the triangle; the root keeps equal areas equal.
            float r = std::sqrt(p.u);
            w0 = 1 - r, w1 = r * (1 - p.v), w2 = r * p.v;
        }
        std::uint32_t index[3] = {0, 1, 2};
        if (composite) {
            // Three entries per face are read by face corner: face 5 takes entries 15, 16 and 17.
            // If that count also equals the vertex count, the list is read per vertex instead. A
            // face without exactly three vertices then keeps entries 0, 1, 2.
            if (n == std::size_t(3) * pieces && n != g->vertex_count()) {
                for (std::uint32_t k = 0; k < 3; ++k) index[k] = 3 * std::uint32_t(piece) + k;
            } else if (g->face_vertex_count(std::uint32_t(piece)) == 3) {
                g->face_vertex_indices(std::uint32_t(piece), index);
            }
        }
        vec2 a = corner(list, index[0], 3), b = corner(list, index[1], 3), c = corner(list, index[2], 3);
        factor = area_ratio(triangle_area(a, b, c), *g, piece, hit.model_frame);
        return {w0 * a.x + w1 * b.x + w2 * c.x, w0 * a.y + w1 * b.y + w2 * c.y};
    }
    std::uint32_t index[4] = {0, 1, 2, 3};
    if (composite) {
        // The same choice with four entries per face: face 2 takes entries 8 to 11.
        if (n == std::size_t(4) * pieces && n != g->vertex_count()) {
            for (std::uint32_t k = 0; k < 4; ++k) index[k] = 4 * std::uint32_t(piece) + k;
        } else if (g->face_vertex_count(std::uint32_t(piece)) == 4) {
            g->face_vertex_indices(std::uint32_t(piece), index);
        }
    }
    vec2 c[4] = {corner(list, index[0], 4), corner(list, index[1], 4), corner(list, index[2], 4),
                 corner(list, index[3], 4)};
    vec2 st = square_coordinates(p);
    factor = area_ratio(quad_area(c), *g, piece, hit.model_frame);
    return lerp_corners(st.x, st.y, c);
}

}  // namespace

vec2 PlaceCoordinates(vec2 uv, float offset_x, float offset_y, float scale_x, float scale_y, float rotation) {
    if (rotation != 0) {
        float a = rotation * degrees_to_radians;
        float c = std::cos(a), s = std::sin(a);
        uv = {uv.x * c - uv.y * s, uv.x * s + uv.y * c};
    }
    // The scales act on the axes after the turn: (1, 0) turned by 90 degrees is (0, 1), and scales
    // 2 and 3 make it (0, 3) before the offset.
    return {uv.x * scale_x + offset_x, uv.y * scale_y + offset_y};
}

vec2 CubicCoordinates(const vec3& p, const vec3& n) {
    float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    // Ties go to the later axis: normal (1, 1, 0) drops y, and (1, 1, 1) drops z, as a zero normal
    // does.
    if (ax > ay && ax > az) return {p.y, p.z};
    if (ay >= ax && ay > az) return {p.x, p.z};
    return {p.x, p.y};
}

vec2 AngularCoordinates(const vec3& n, bool spherical) {
    float a = std::atan2(n.y, n.x);
    // atan2 gives -pi to pi, and the shift removes the negative half. For the normal (0, -1, 0),
    // -pi/2 becomes 3 pi/2, so the first coordinate is 0.75.
    if (a < 0) a += two_pi;
    return {a * inverse_two_pi, spherical ? (n.z + 1) * 0.5f : n.z};
}

SurfaceParameter HitSurfaceParameter(ShadingRecord& hit) { return hit.get_surface_parameter(); }

float HitCoordinateAreaRatio(ShadingRecord& hit) {
    float factor = 0;
    // Once a texture has put its own list into the record, the model's list is found in
    // model_uv_list. Only the factor is wanted; the coordinates are dropped.
    uv_projection(hit, hit.uv_list_replaced ? hit.model_uv_list : hit.uv_list, factor);
    return factor;
}

vec2 HitTextureCoordinates(ShadingRecord& hit) {
    if (hit.texture_coordinates_valid) return hit.texture_coordinates;
    vec2 uv;
    // The projections that follow a normal keep this 1: before scaling, a unit of surface area
    // counts as a unit of texture area.
    float factor = 1;
    if (hit.projection >= BitmapTexture::projection_cubic && hit.projection <= BitmapTexture::projection_spherical) {
        vec3 d = hit.model_frame.inverse_vector(hit.mapping_normal);
        if (hit.projection == BitmapTexture::projection_cubic)
            uv = CubicCoordinates(LocalHitPoint(hit), d);
        else
            uv = AngularCoordinates(d, hit.projection == BitmapTexture::projection_spherical);
    } else {
        // The UV projection; a projection number outside the four reads as UV.
        uv = uv_projection(hit, hit.uv_list, factor);
    }
    uv = PlaceCoordinates(uv, hit.mapping_offset_u, hit.mapping_offset_v, hit.mapping_scale_u, hit.mapping_scale_v,
                hit.mapping_rotation);
    // Rotation and offset leave areas alone, and a mirroring scale must not make the ratio
    // negative: factor 0.5 with scales 2 and -3 gives 3.
    hit.texture_area_ratio = factor * std::fabs(hit.mapping_scale_u * hit.mapping_scale_v);
    hit.texture_coordinates = uv;
    hit.texture_coordinates_valid = 1;
    return uv;
}

// --- the texture ---

vec2 BitmapTexture::place(vec2 uv) const { return PlaceCoordinates(uv, offset_x, offset_y, scale_x, scale_y, rotation); }

shading_color BitmapTexture::invert(const shading_color& c) {
    auto one = [](float v) { return v >= 1 ? 0.0f : 1 - v; };
    return shading_color(one(c.r), one(c.g), one(c.b));
}

vec2 BitmapTexture::coordinates_at(ShadingRecord& hit, float& footprint) const {
    if (!coordinates.empty() && hit.uv_list != &coordinates) {
        // Saved on the first replacement only. A second texture with its own list would otherwise
        // store the first texture's list as the model's, and HitCoordinateAreaRatio would measure
        // the wrong one.
        if (!hit.uv_list_replaced) {
            hit.model_uv_list = hit.uv_list;
            hit.uv_list_replaced = 1;
        }
        hit.uv_list = &coordinates;
        hit.texture_coordinates_valid = 0;
    }
    if (hit.mapping_offset_u != offset_x || hit.mapping_offset_v != offset_y || hit.mapping_scale_u != scale_x ||
        hit.mapping_scale_v != scale_y || hit.mapping_rotation != rotation || hit.projection != projection) {
        hit.texture_coordinates_valid = 0;
        hit.mapping_offset_u = offset_x;
        hit.mapping_offset_v = offset_y;
        hit.mapping_scale_u = scale_x;
        hit.mapping_scale_v = scale_y;
        hit.mapping_rotation = rotation;
        hit.projection = projection;
    }
    vec2 uv = HitTextureCoordinates(hit);
    float area = hit.differentials_valid ? length(cross(hit.dp_dx, hit.dp_dy)) : hit.footprint_area;
    // Must follow HitTextureCoordinates, which refreshes the ratio whenever it recomputes.
    footprint = area * hit.texture_area_ratio;
    return uv;
}

shading_color BitmapTexture::sample(float u, float v, float footprint) const {
    rgbf c;
    if (!hdr_image.empty()) {
        const float_bitmap& image = *hdr_image;
        // A float bitmap that is present but has no pixels does not fall back to the pyramids.
        if (!image.has_pixels() || image.rows() == 0 || image.columns() == 0) {
            c = {};
        } else if (smooth) {
            c = image.sample_rgb(u, v, true, true);
        } else {
            std::uint32_t column = detail::nearest_index(u, image.columns(), true);
            std::uint32_t row = detail::nearest_index(v, image.rows(), true);
            c = image.at(column, row);
        }
    } else if (alpha_channel) {
        c = alpha->lookup_scalar(u, v, smooth, footprint, true, true);
    } else {
        c = color->lookup_rgb(u, v, smooth, footprint, true, true);
    }
    shading_color out(c.r, c.g, c.b);
    return inverted ? invert(out) : out;
}

void BitmapTexture::evaluate(const vec3&, ShadingRecord& hit, shading_color& out) const {
    float footprint;
    vec2 uv = coordinates_at(hit, footprint);
    out = sample(uv.x, uv.y, footprint);
}

void BitmapTexture::evaluate_at(float u, float v, float, shading_color& out) const {
    vec2 uv = place(vec2(u, v));
    out = sample(uv.x, uv.y, 0);
}

void BitmapTexture::average_color(shading_color& out) const {
    rgbf c;
    if (!hdr_image.empty())
        c = hdr_image->average;
    else if (alpha_channel)
        c = alpha->average;
    else
        c = color->average;
    out = shading_color(c.r, c.g, c.b);
    if (inverted) out = invert(out);
}

vec3 BitmapTexture::bump_normal(ShadingRecord& hit) const {
    float footprint;
    vec2 uv = coordinates_at(hit, footprint);
    // Steps along the image's axes: (1, 0) and (0, -1), turned below exactly as PlaceCoordinates
    // turns coordinates.
    vec2 e1{1, 0}, e2{0, -1};
    if (rotation != 0) {
        float a = rotation * degrees_to_radians;
        e1 = {std::cos(a), std::sin(a)};
        e2 = {std::sin(a), -std::cos(a)};
    }
    double pixels;
    // The same source order as in sample, so the step fits the image that is read.
    if (!hdr_image.empty())
        pixels = double(hdr_image->rows()) * hdr_image->columns();
    else if (alpha_channel)
        pixels = double(alpha->base.rows()) * alpha->base.columns();
    else
        pixels = double(color->base.rows()) * color->base.columns();
    // About one texel of a square image: 256 by 256 pixels give 1/257. The added 1 keeps an image
    // without pixels from dividing by zero.
    float h = float(1.0 / (std::sqrt(pixels) + 1.0));
    // A negative scale mirrors its axis, so the step is reversed with it.
    float h1 = scale_x >= 0 ? h : -h, h2 = scale_y >= 0 ? h : -h;
    float l0 = sample(uv.x, uv.y, footprint).luminance();
    float l1 = sample(uv.x + h1 * e1.x, uv.y + h1 * e1.y, footprint).luminance();
    float l2 = sample(uv.x + h2 * e2.x, uv.y + h2 * e2.y, footprint).luminance();
    return vec3(l0 - l1, l0 - l2, 0.25f);
}

std::int32_t BitmapTexture::kind() const { return texture_kind::bitmap; }

bool BitmapTexture::is_uniform() const {
    bool pyramid_empty = alpha_channel ? !alpha->base.has_pixels() : !color->base.has_pixels();
    return pyramid_empty && !hdr_image->has_pixels();
}

// Inverting turns a zero channel into 1, hence the second test. No pixel is read, so an image that
// happens to be all black still answers false.
bool BitmapTexture::is_black() const { return is_uniform() && !inverted; }

void BitmapTexture::take_images(const Oxel::BitmapInfo& entry) {
    // All three are replaced together, so a float bitmap of an earlier entry cannot keep winning
    // over the new pyramids. Placement, coordinates, inverted and smooth stay as they were.
    color = entry.color;
    alpha = entry.alpha;
    hdr_image = entry.float_bitmap;
    alpha_channel = false;
}

void BitmapTexture::release_bitmaps() {
    hdr_image.release();
    alpha.release();
    color.release();
}

}  // namespace x
