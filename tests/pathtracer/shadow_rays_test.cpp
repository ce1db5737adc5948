// Shadow segments: clear, through panes that cast shadows or not, blocked; the media
// along them; and the answer against brute force over every triangle of the Cornell
// box at its three scales.
#include "engine/render/shadow_rays.h"

#include "pathtracer/path_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

using Oxel::PathTracer;
using path_scene::Builder;
using x::shading_color;
using x::vec3;

// A vertex at p (no model): what a camera or light vertex looks like to the queries.
x::HitRecord Point(const vec3& p) {
    x::HitRecord h;
    Oxel::CompletePathVertex(h, path_scene::At(p), nullptr);
    return h;
}

struct Panes {
    Builder b;
    PathTracer tracer;
    Oxel::Model* near = nullptr;
    Oxel::Model* far = nullptr;
    const shading_color near_colour{0.6f, 0.7f, 0.8f}, far_colour{0.5f, 0.25f, 1};
    x::array<x::HitRecord> scratch;

    // Two clear panes (refraction colours, index 1) across the segment from z = 0 to
    // z = 3, at z = 1 and 2, facing the start; an optional opaque wall at z = 2.5.
    explicit Panes(bool casters, bool wall = false, bool wall_casts = true) {
        near = &b.Quad({-1, -1, 1}, {0, 2, 0}, {2, 0, 0}, b.Whitted({0, 0, 0}, {0, 0, 0}, near_colour));
        far = &b.Quad({-1, -1, 2}, {0, 2, 0}, {2, 0, 0}, b.Whitted({0, 0, 0}, {0, 0, 0}, far_colour));
        if (!casters) near->flags &= ~Oxel::flag_shadow_caster, far->flags &= ~Oxel::flag_shadow_caster;
        if (wall) {
            Oxel::Model& w = b.Quad({-1, -1, 2.5f}, {0, 2, 0}, {2, 0, 0}, b.Grey(0.5f));
            if (!wall_casts) w.flags &= ~Oxel::flag_shadow_caster;
        }
    }
    bool Prepare() { return b.Prepare(tracer); }
    bool Shadow(shading_color& t) {
        return Oxel::TraceShadowTransmittance(Point({0, 0, 0}), Point({0, 0, 3}), tracer.Scenery(), t, scratch, 0);
    }
    bool ShadowAndPdf(shading_color& t, float& p) {
        return Oxel::TraceShadowTransmittanceAndPdf(Point({0, 0, 0}), Point({0, 0, 3}), tracer.Scenery(), t, p,
                                                    tracer.connectionSample, scratch, 0);
    }
};

float Luminance(const shading_color& c) { return c.luminance(); }

// Nothing between: true, white, P 1 and no hits kept.
TEST(ShadowRays, ClearSegment) {
    Builder b;
    b.Quad({-1, -1, 5}, {0, 2, 0}, {2, 0, 0}, b.Grey(0.5f));
    PathTracer tracer;
    ASSERT_TRUE(b.Prepare(tracer));
    x::array<x::HitRecord> scratch;
    scratch.push_back(x::HitRecord());
    shading_color t(0, 0, 0);
    float p = 0;
    EXPECT_TRUE(Oxel::TraceShadowTransmittance(Point({0, 0, 0}), Point({0, 0, 3}), tracer.Scenery(), t, scratch, 0));
    EXPECT_TRUE(t.is_white());
    EXPECT_EQ(scratch.size(), 0u);
    t = shading_color(0, 0, 0);
    EXPECT_TRUE(Oxel::TraceShadowTransmittanceAndPdf(Point({0, 0, 0}), Point({0, 0, 3}), tracer.Scenery(), t, p,
                                                     tracer.connectionSample, scratch, 0));
    EXPECT_TRUE(t.is_white());
    EXPECT_EQ(p, 1);
    EXPECT_EQ(scratch.size(), 0u);
}

// Shadow-casting panes multiply their transmission colours in; panes that cast no
// shadow leave the shadow query white, while the connection query counts every
// surface: their colours and their pass-through probabilities.
TEST(ShadowRays, ClearPanes) {
    Panes casting(true);
    ASSERT_TRUE(casting.Prepare());
    shading_color t;
    float p = 0;
    ASSERT_TRUE(casting.Shadow(t));
    EXPECT_FLOAT_EQ(t.r, 0.6f * 0.5f);
    EXPECT_FLOAT_EQ(t.g, 0.7f * 0.25f);
    EXPECT_FLOAT_EQ(t.b, 0.8f * 1);
    EXPECT_EQ(casting.scratch.size(), 2u);

    Panes passing(false);
    ASSERT_TRUE(passing.Prepare());
    ASSERT_TRUE(passing.Shadow(t));
    EXPECT_TRUE(t.is_white());
    EXPECT_EQ(passing.scratch.size(), 2u);
    ASSERT_TRUE(passing.ShadowAndPdf(t, p));
    EXPECT_FLOAT_EQ(t.r, 0.6f * 0.5f);
    EXPECT_FLOAT_EQ(t.b, 0.8f * 1);
    // A clear Whitted pane is passed with the luminance of its colour.
    EXPECT_NEAR(p, Luminance(passing.near_colour) * Luminance(passing.far_colour), 1e-5f);
}

// An opaque surface blocks both; one that casts no shadow blocks only the connection.
TEST(ShadowRays, OpaqueBlockers) {
    shading_color t;
    float p;
    Panes walled(true, true);
    ASSERT_TRUE(walled.Prepare());
    EXPECT_FALSE(walled.Shadow(t));
    EXPECT_FALSE(walled.ShadowAndPdf(t, p));
    Panes ghost(true, true, false);
    ASSERT_TRUE(ghost.Prepare());
    EXPECT_TRUE(ghost.Shadow(t));
    EXPECT_FLOAT_EQ(t.r, 0.6f * 0.5f);
    EXPECT_FALSE(ghost.ShadowAndPdf(t, p));
}

// A fog as global medium: exp(-sigma d) per channel over the whole segment, from the
// hits the shadow query left, whatever panes lie between.
TEST(ShadowRays, FogAlongTheSegment) {
    Panes panes(true);
    const shading_color sigma(0.1f, 0.2f, 0.4f);
    panes.b.settings().globalMedium = Oxel::Handle::owning(new path_scene::TestFog(sigma));
    // The near pane's object holds a fog of its own on its far side.
    panes.near->interior = Oxel::Handle::owning(new path_scene::TestFog({1, 1, 1}));
    ASSERT_TRUE(panes.Prepare());
    shading_color t;
    ASSERT_TRUE(panes.Shadow(t));
    ASSERT_EQ(panes.scratch.size(), 2u);
    const x::HitRecord a = Point({0, 0, 0}), b = Point({0, 0, 3});
    const shading_color m = panes.b.settings().GetMediumTransmittanceThroughHits(a, b, panes.scratch);
    // 0 -> 1 global; 1 -> 2 in the near pane's object (leaving it against its normal);
    // 2 -> 3 in the far pane's object, which has no interior: clear.
    EXPECT_NEAR(m.r, std::exp(-0.1f * 1) * std::exp(-1.0f), 1e-5f);
    EXPECT_NEAR(m.b, std::exp(-0.4f * 1) * std::exp(-1.0f), 1e-5f);
    // Without panes: the whole 3 units in the global fog.
    x::array<x::HitRecord> none;
    const shading_color open = panes.b.settings().GetMediumTransmittanceThroughHits(a, b, none);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(open.channel(c), std::exp(-sigma.channel(c) * 3), 1e-5f) << c;
}

// Against brute force: segments between random surface points of the Cornell box
// (rays from random points in the room), at 1, 0.1 and 100 times its size; each
// answer is whether any triangle crosses the segment away from its two ends.
TEST(ShadowRays, AgreeWithBruteForceInTheCornellBox) {
    for (const char* scene : {"cornell", "cornell_x0.1", "cornell_x100"}) {
        yardstick::Stage stage(scene, 16);
        PathTracer tracer;
        ASSERT_TRUE(path_scene::PrepareLoaded(stage, tracer)) << scene;
        Oxel::Environment& env = tracer.Scenery();
        vec3 lo, hi;
        ASSERT_TRUE(env.GetBoundingBox(lo, hi));
        const float size = hi.x - lo.x;
        // Every triangle of the scene in world space.
        std::vector<std::array<vec3, 3>> triangles;
        for (const Oxel::Handle& h : env.models) {
            const auto* m = dynamic_cast<const Oxel::Model*>(h.get());
            const x::surface& g = *m->GetSurface()->GetGeometry();
            for (std::uint32_t f = 0; f < g.piece_count(); ++f) {
                vec3 c[4];
                ASSERT_EQ(g.face_vertices(f, c), 3u);
                triangles.push_back({m->frame.apply_point(c[0]), m->frame.apply_point(c[1]), m->frame.apply_point(c[2])});
            }
        }
        x::MersenneTwisterRandom random;
        auto surface_point = [&](x::HitRecord& hit) {
            for (;;) {
                const vec3 o = lo + vec3(random.next() * (hi.x - lo.x), random.next() * (hi.y - lo.y),
                                         random.next() * (hi.z - lo.z));
                const vec3 d = x::random_direction(random);
                x::Ray ray{o, o + d, d, 0, 1};
                hit.reset();
                if (env.Intersect(ray, hit, 0)) return;
            }
        };
        int blocked = 0, compared = 0;
        x::array<x::HitRecord> scratch;
        for (int i = 0; i < 3000; ++i) {
            x::HitRecord a, b;
            surface_point(a);
            surface_point(b);
            const vec3 pa = a.shading.shading_frame.origin, pb = b.shading.shading_frame.origin;
            const vec3 d = pb - pa;
            const float length = x::length(d);
            if (length < 1e-3f * size) continue;
            // Brute force in double, leaving out crossings too close to call: within
            // 1e-4 of the scene's size of an end or of a triangle's edge, hit or missed.
            bool crossed = false, unsure = false;
            const double margin = 1e-4 * size;
            for (const auto& t : triangles) {
                const vec3 f1 = t[1] - t[0], f2 = t[2] - t[0], fo = pa - t[0];
                const double e1[3] = {f1.x, f1.y, f1.z}, e2[3] = {f2.x, f2.y, f2.z}, o[3] = {fo.x, fo.y, fo.z};
                const double dd[3] = {d.x, d.y, d.z};
                double q[3], pv[3];
                auto cross = [](const double* a, const double* b, double* c) {
                    c[0] = a[1] * b[2] - a[2] * b[1], c[1] = a[2] * b[0] - a[0] * b[2], c[2] = a[0] * b[1] - a[1] * b[0];
                };
                auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
                // A segment along the triangle's plane (both ends on it) is too close to call.
                double n[3];
                cross(e1, e2, n);
                const double nn = std::sqrt(dot(n, n)), da = dot(o, n) / nn, db = da + dot(dd, n) / nn;
                if (std::fabs(da) < 30 * margin && std::fabs(db) < 30 * margin) {
                    unsure = true;
                    continue;
                }
                cross(dd, e2, pv);
                const double det = dot(e1, pv);
                if (std::fabs(det) < 1e-30) continue;
                const double u = dot(o, pv) / det;
                cross(o, e1, q);
                const double v = dot(dd, q) / det, s = dot(e2, q) / det;
                const double edge = std::min({u, v, 1 - u - v}) * std::sqrt(dot(e1, e1));
                // Distance of the crossing from the nearer end: the surfaces the ends lie
                // on are met at 0 and do not block.
                const double from_end = std::min(s, 1 - s) * length;
                if (from_end < -margin) continue;
                if (std::fabs(edge) < margin || from_end < 30 * margin) {
                    if (from_end > margin) unsure = true;
                    continue;
                }
                if (edge > 0) crossed = true;
            }
            if (unsure) continue;
            shading_color light;
            const bool passes = Oxel::TraceShadowTransmittance(a, b, env, light, scratch, 0);
            EXPECT_EQ(passes, !crossed) << scene << " " << i << " from " << pa.x << " " << pa.y << " " << pa.z << " to "
                                        << pb.x << " " << pb.y << " " << pb.z;
            if (passes) {
                EXPECT_TRUE(light.is_white());
            }
            blocked += crossed;
            ++compared;
        }
        EXPECT_GT(compared, 2000) << scene;
        EXPECT_GT(blocked, compared / 10) << scene;
        EXPECT_LT(blocked, compared * 9 / 10) << scene;
    }
}

}  // namespace
