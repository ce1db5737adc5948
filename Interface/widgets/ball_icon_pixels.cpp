#include "Interface/widgets/ball_icon_pixels.h"

#include "core/base/xarray.h"
#include "core/color/shadingcolor.h"
#include "core/geometry/mesh/mesh.h"
#include "core/math/transform.h"
#include "core/math/vec2.h"
#include "core/shading/hit/hitrecord.h"
#include "core/shading/textures/texture.h"
#include "core/shading/procedural/wireframe_texture.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float pi = 3.14159265358979323846f;
// The ball's outline keeps this margin (in ball radii) to the icon's border.
constexpr float view_half_width = 1.08f;
constexpr float elevation = 20 * pi / 180;
constexpr float ambient = 0.3f, diffuse = 0.7f, highlight = 0.35f, highlight_exponent = 40;
constexpr float background = 0.22f;
// The tessellation the textures that draw a mesh's edges see: wide faces, and bands
// enough that the ball is round.
constexpr int ball_segments = 16, ball_bands = 8;

// The ball's centre in the texture's coordinates: far from the axes, where patterns
// that turn about an axis (the wood's rings) show as grain rather than as noise;
// the other patterns look the same anywhere.
const x::vec3 ball_centre(200, 0, 0);

// The ball's radius in the texture's coordinates: for patterns in space a few of
// their cells across, about as many as the flat swatch shows; for a wireframe, faces
// many line widths across.
float ball_radius(const x::texture& texture) {
    if (const auto* w = dynamic_cast<const x::WireframeTexture*>(&texture)) {
        const float reach = w->thickness + w->fadeout;
        if (reach > 0 && std::isfinite(reach) && reach < 1e6f) return 20 * reach;
    }
    return 0.75f;
}

// A latitude-longitude ball of the radius about ball_centre, pole on z, faces
// outwards.
void tessellate_ball(float radius, x::TriangularIndexedMesh& mesh) {
    const auto ring_vertex = [](int band, int segment) {
        return static_cast<std::uint32_t>(1 + (band - 1) * ball_segments + segment % ball_segments);
    };
    mesh.vertices.push_back(ball_centre + x::vec3(0, 0, radius));
    for (int band = 1; band < ball_bands; ++band) {
        const float theta = pi * float(band) / ball_bands;
        for (int segment = 0; segment < ball_segments; ++segment) {
            const float phi = 2 * pi * float(segment) / ball_segments;
            const x::vec3 n(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
            mesh.vertices.push_back(ball_centre + radius * n);
        }
    }
    const std::uint32_t bottom = static_cast<std::uint32_t>(mesh.vertices.size());
    mesh.vertices.push_back(ball_centre + x::vec3(0, 0, -radius));
    const auto face = [&mesh](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        const x::vec3 &p = mesh.vertices[a], &q = mesh.vertices[b], &r = mesh.vertices[c];
        const bool outwards = x::dot(x::cross(q - p, r - p), p + q + r - 3 * ball_centre) > 0;
        mesh.indices.push_back(a);
        mesh.indices.push_back(outwards ? b : c);
        mesh.indices.push_back(outwards ? c : b);
    };
    for (int s = 0; s < ball_segments; ++s) {
        face(0, ring_vertex(1, s), ring_vertex(1, s + 1));
        for (int band = 1; band + 1 < ball_bands; ++band) {
            face(ring_vertex(band, s), ring_vertex(band + 1, s), ring_vertex(band + 1, s + 1));
            face(ring_vertex(band, s), ring_vertex(band + 1, s + 1), ring_vertex(band, s + 1));
        }
        face(bottom, ring_vertex(ball_bands - 1, s + 1), ring_vertex(ball_bands - 1, s));
    }
    mesh.build_edges();
}

// The integer part of 256 c, as the flat swatch shows a channel; below 1 (and NaN) 0.
std::uint32_t icon_byte(float c) {
    const float v = 256.0f * c;
    if (!(v >= 1.0f)) return 0;
    return v >= 255.0f ? 255u : static_cast<std::uint32_t>(v);
}

}  // namespace

IconPixels BallIconPixels(std::uint32_t width, std::uint32_t height, const x::texture* texture) {
    if (!texture) return ColorIconPixels(width, height, 0, 0, 0);
    IconPixels out(width, height);
    if (!out.data()) return out;

    const float radius = ball_radius(*texture);
    x::TriangularIndexedMesh mesh;
    tessellate_ball(radius, mesh);
    static const x::array<x::vec2> no_coordinates;

    // The camera looks along `ahead`, a little downwards; image x is world x, image up
    // has a positive z. The light comes from the viewer's upper left.
    const x::vec3 ahead(0, std::cos(elevation), -std::sin(elevation));
    const x::vec3 right(1, 0, 0), up(0, std::sin(elevation), std::cos(elevation));
    const x::vec3 to_light = x::normalize(-0.55f * right + 0.65f * up - 0.5f * ahead);
    const x::vec3 half_way = x::normalize(to_light - ahead);

    // The colour at (sx, sy) of the view plane, in ball radii from the ball's centre;
    // `step` is the side of the sample's cell, over which the outline is blended.
    const auto sample = [&](float sx, float sy, float step) {
        const float r = std::sqrt(sx * sx + sy * sy);
        const float coverage = std::clamp((1 - r) / step + 0.5f, 0.0f, 1.0f);
        if (coverage <= 0) return x::shading_color(background, background, background);
        // A cell the outline crosses is shaded at the ball's rim.
        const float k = r < 0.999f ? 1.0f : 0.999f / r;
        const float px = sx * k, py = sy * k;
        const x::vec3 n = px * right + py * up - std::sqrt(std::max(0.0f, 1 - px * px - py * py)) * ahead;

        x::ShadingRecord hit;
        hit.geometry = &mesh;
        hit.shading_frame = x::transform::frame_from_normal(ball_centre + radius * n, n);
        hit.geometric_frame = hit.shading_frame;
        hit.mapping_normal = n;
        hit.ray_origin = hit.shading_frame.origin - (1000 * radius) * ahead;
        hit.uv_list = hit.model_uv_list = &no_coordinates;
        x::shading_color c;
        texture->evaluate(hit.shading_frame.inverse_vector(-ahead), hit, c);

        const float light = ambient + diffuse * std::max(0.0f, x::dot(n, to_light));
        const float shine = highlight * std::pow(std::max(0.0f, x::dot(n, half_way)), highlight_exponent);
        const auto lit = [&](float v) { return coverage * (v * light + shine) + (1 - coverage) * background; };
        return x::shading_color(lit(c.r), lit(c.g), lit(c.b));
    };

    // Each pixel the mean of samples x samples cells: fine patterns (a checker's
    // cells, the wood's grain, the wire's edges) do not break into noise.
    constexpr int samples = 2;
    const float side = float(std::min(out.width(), out.height()));
    const float pixel = 2 * view_half_width / side, step = pixel / samples;
    for (std::uint32_t i = 0; i < out.height(); ++i)
        for (std::uint32_t j = 0; j < out.width(); ++j) {
            x::shading_color sum(0, 0, 0);
            for (int a = 0; a < samples; ++a)
                for (int b = 0; b < samples; ++b) {
                    const float sx = (float(j) + (float(b) + 0.5f) / samples - 0.5f * float(out.width())) * pixel;
                    const float sy = (0.5f * float(out.height()) - float(i) - (float(a) + 0.5f) / samples) * pixel;
                    sum = sum + sample(sx, sy, step);
                }
            const float mean = 1.0f / (samples * samples);
            out.at(j, i) = PackIconPixel(icon_byte(sum.r * mean), icon_byte(sum.g * mean), icon_byte(sum.b * mean));
        }
    return out;
}
