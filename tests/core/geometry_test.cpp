// Rays, hit records, the triangle, the box and the polygon-box overlap.
#include "core/geometry/shapes/box.h"
#include "core/shading/hit/hitrecord.h"
#include "core/kinds/all.h"
#include "core/geometry/shapes/triangle.h"
#include "core/geometry/mesh/mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <limits>
#include <cmath>
#include <random>
#include <vector>

namespace {

using x::Ray;
using x::SurfaceParameter;
using x::transform;
using x::vec3;

Ray segment(const vec3& from, const vec3& to, bool before = false, bool beyond = false) {
    return Ray{from, to, to - from, std::uint8_t(before), std::uint8_t(beyond)};
}

bool finite(const vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// --- segment rules ---

TEST(Triangle, SegmentEndsCountOnlyWhenOpen) {
    x::triangle tri(vec3(-1, -1, 0), vec3(2, -1, 0), vec3(-1, 2, 0));
    struct Case {
        vec3 from, to;
        bool before, beyond, hit;
    };
    const Case cases[] = {
        {vec3(0, 0, -1), vec3(0, 0, 0), false, false, false},  // ends on the plane
        {vec3(0, 0, -1), vec3(0, 0, 0), false, true, true},
        {vec3(0, 0, 0), vec3(0, 0, 1), false, false, false},   // starts on it
        {vec3(0, 0, 0), vec3(0, 0, 1), true, false, true},
        {vec3(0, 0, -1), vec3(0, 0, 1), false, false, true},   // crosses inside
        {vec3(0, 0, 1), vec3(0, 0, 2), false, false, false},   // plane behind
        {vec3(0, 0, 1), vec3(0, 0, 2), true, false, true},
        {vec3(-1, -1, -1), vec3(-1, -1, 1), false, false, true},  // through a corner
        {vec3(0.5f, 0.5f, -1), vec3(0.5f, 0.5f, 1), false, false, true},  // on the long edge
        {vec3(0.6f, 0.5f, -1), vec3(0.6f, 0.5f, 1), false, false, false},
        {vec3(0, 0, 1), vec3(1, 0, 1), true, true, false},     // parallel
    };
    for (const Case& c : cases) {
        Ray r = segment(c.from, c.to, c.before, c.beyond);
        EXPECT_EQ(tri.is_hit(r), c.hit) << c.from.x << "," << c.from.z << " -> " << c.to.z;
        transform f;
        EXPECT_EQ(tri.intersect(r, f), c.hit);
    }

    // A degenerate triangle is never hit; its normal is the zero cross product.
    x::triangle flat(vec3(0, 0, 0), vec3(1, 1, 0), vec3(2, 2, 0));
    EXPECT_FALSE(flat.is_hit(segment(vec3(1, 1, -1), vec3(1, 1, 1))));
    EXPECT_EQ(flat.normal_at(SurfaceParameter()), vec3(0, 0, 0));
}

// The shared crossing against a solve in double precision: random lines that pass
// clearly inside a random triangle are hit with the same t and weights, lines that
// pass clearly outside are missed; the caller's bound on t is asked before anything
// is written, and det's sign tells the side the line comes from.
TEST(Triangle, CrossingAgreesWithADoubleSolve) {
    std::uint32_t state = 12345;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f * 4 - 2;
    };
    int inside = 0, outside = 0;
    for (int n = 0; n < 2000; ++n) {
        vec3 p0(next(), next(), next()), p1(next(), next(), next()), p2(next(), next(), next());
        vec3 o(next(), next(), next()), d(next(), next(), next());
        // o + t d = p0 + u (p1 - p0) + v (p2 - p0), by Cramer's rule in double.
        double a[3][3], b[3];
        for (int k = 0; k < 3; ++k) {
            a[k][0] = d[k], a[k][1] = p0[k] - p1[k], a[k][2] = p0[k] - p2[k];
            b[k] = static_cast<double>(p0[k]) - o[k];
        }
        auto det3 = [](const double m[3][3]) {
            return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                   m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                   m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        };
        double full = det3(a);
        if (std::fabs(full) < 1e-2) continue;
        double x[3];
        for (int c = 0; c < 3; ++c) {
            double m[3][3];
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 3; ++k) m[r][k] = k == c ? b[r] : a[r][k];
            x[c] = det3(m) / full;
        }
        double margin = std::min({x[1], x[2], 1 - x[1] - x[2]});
        x::TriangleCrossing hit{};
        bool crossed = x::cross_triangle(o, d, p0, p1, p2, [](float) { return true; }, hit);
        if (margin > 1e-3) {
            ++inside;
            ASSERT_TRUE(crossed) << n;
            EXPECT_NEAR(hit.t, x[0], 1e-3 * (1 + std::fabs(x[0])));
            EXPECT_NEAR(hit.u, x[1], 1e-3);
            EXPECT_NEAR(hit.v, x[2], 1e-3);
            float asked = -1;
            x::TriangleCrossing untouched{7, 7, 7, 7};
            EXPECT_FALSE(x::cross_triangle(o, d, p0, p1, p2, [&asked](float t) { return asked = t, false; },
                                           untouched));
            EXPECT_EQ(asked, hit.t);
            EXPECT_EQ(untouched.t, 7.0f);
            // The other way along the same line: the same point from the other side.
            x::TriangleCrossing back{};
            ASSERT_TRUE(x::cross_triangle(o, -d, p0, p1, p2, [](float) { return true; }, back));
            EXPECT_EQ(back.t, -hit.t);
            EXPECT_EQ(back.u, hit.u);
            EXPECT_EQ(back.v, hit.v);
            EXPECT_LT(hit.det * back.det, 0.0f);
        } else if (margin < -1e-3) {
            ++outside;
            EXPECT_FALSE(crossed) << n;
        }
    }
    EXPECT_GT(inside, 100);
    EXPECT_GT(outside, 100);
}

// Closed convex meshes: a cube (axis-aligned, and turned so that no coordinate is
// round) and a tessellated sphere. A line through a vertex or the middle of an edge,
// going inwards across every face that meets there, enters the solid exactly there: it
// must hit (the mesh's closest hit at that point, its shadow test, and at least one of
// the faces there through the crossing itself), however the rounding of the faces
// sharing the point falls, and every face hit there must be seen from outside.
TEST(Triangle, NoLineSlipsThroughAnEdgeOrCornerOfAClosedMesh) {
    struct Solid {
        const char* name;
        std::vector<vec3> points;
        std::vector<std::uint32_t> faces;  // counter-clockwise seen from outside
    };
    std::vector<Solid> solids;
    auto cube = [](const char* name, auto place) {
        Solid s{name, {}, {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                           2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5}};
        for (int k = 0; k < 8; ++k) s.points.push_back(place(vec3(k & 1 ? 1.f : -1.f, k & 2 ? 1.f : -1.f, k & 4 ? 1.f : -1.f)));
        return s;
    };
    solids.push_back(cube("box", [](const vec3& p) { return vec3(p.x * 1.5f + 1.5f, p.y + 0.5f, p.z * 0.25f - 3); }));
    solids.push_back(cube("turned box", [](const vec3& p) {
        const float c = std::cos(0.4f), s = std::sin(0.4f), c2 = std::cos(1.1f), s2 = std::sin(1.1f);
        const vec3 q(c * p.x - s * p.y, s * p.x + c * p.y, p.z * 0.7f);
        return vec3(q.x, c2 * q.y - s2 * q.z, s2 * q.y + c2 * q.z) * 1.3f + vec3(0.3f, -2.1f, 0.77f);
    }));
    {
        Solid ball{"sphere", {vec3(0, 0, -2.3f)}, {}};
        const int rings = 9, segments = 13;
        for (int r = 1; r < rings; ++r)
            for (int k = 0; k < segments; ++k) {
                const float a = float(M_PI) * float(r) / rings - float(M_PI) / 2, b = 2 * float(M_PI) * float(k) / segments;
                ball.points.push_back(vec3(std::cos(a) * std::cos(b), std::cos(a) * std::sin(b), std::sin(a)) * 2.3f);
            }
        ball.points.push_back(vec3(0, 0, 2.3f));
        auto at = [&](int r, int k) { return std::uint32_t(1 + (r - 1) * segments + k % segments); };
        const std::uint32_t top = std::uint32_t(ball.points.size() - 1);
        for (int k = 0; k < segments; ++k) {
            ball.faces.insert(ball.faces.end(), {0, at(1, k + 1), at(1, k)});
            for (int r = 1; r + 1 < rings; ++r)
                ball.faces.insert(ball.faces.end(), {at(r, k), at(r, k + 1), at(r + 1, k + 1), at(r, k),
                                                     at(r + 1, k + 1), at(r + 1, k)});
            ball.faces.insert(ball.faces.end(), {at(rings - 1, k), at(rings - 1, k + 1), top});
        }
        for (vec3& p : ball.points) p = p + vec3(-1.25f, 0.6f, 3.1f);
        solids.push_back(ball);
    }

    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(-1, 1);
    for (const Solid& solid : solids) {
        SCOPED_TRACE(solid.name);
        x::TriangularIndexedMesh mesh;
        for (const vec3& p : solid.points) mesh.vertices.push_back(p);
        for (std::uint32_t i : solid.faces) mesh.indices.push_back(i);
        const std::size_t face_total = solid.faces.size() / 3;
        auto corner = [&](std::size_t f, int k) { return solid.points[solid.faces[3 * f + std::size_t(k)]]; };
        auto outward = [&](std::size_t f) {  // in double: the oracle's own normal
            double e1[3], e2[3];
            for (int a = 0; a < 3; ++a)
                e1[a] = double(corner(f, 1)[a]) - corner(f, 0)[a], e2[a] = double(corner(f, 2)[a]) - corner(f, 0)[a];
            return std::array<double, 3>{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                         e1[0] * e2[1] - e1[1] * e2[0]};
        };
        // The points: every vertex with the faces around it, every edge's middle with
        // the faces on that edge.
        std::vector<std::pair<vec3, std::vector<std::size_t>>> points;
        for (std::uint32_t v = 0; v < solid.points.size(); ++v) {
            std::vector<std::size_t> around;
            for (std::size_t f = 0; f < face_total; ++f)
                for (int k = 0; k < 3; ++k)
                    if (solid.faces[3 * f + std::size_t(k)] == v) around.push_back(f);
            points.push_back({solid.points[v], around});
        }
        for (std::size_t f = 0; f < face_total; ++f)
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t a = solid.faces[3 * f + std::size_t(k)], b = solid.faces[3 * f + std::size_t(k + 1) % 3];
                if (a > b) continue;  // each edge once; its other face lists it b -> a
                std::vector<std::size_t> sharing{f};
                for (std::size_t g = 0; g < face_total; ++g)
                    for (int j = 0; j < 3; ++j)
                        if (solid.faces[3 * g + std::size_t(j)] == b && solid.faces[3 * g + std::size_t(j + 1) % 3] == a)
                            sharing.push_back(g);
                ASSERT_EQ(sharing.size(), 2u) << "the mesh is closed";
                points.push_back({(solid.points[a] + solid.points[b]) * 0.5f, sharing});
            }

        int lines = 0;
        for (const auto& [q, around] : points) {
            for (int j = 0; j < 24;) {
                const vec3 d(unit(rng), unit(rng), unit(rng));
                const double length = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
                bool inwards = length > 0.1;
                for (std::size_t f : around) {
                    const auto n = outward(f);
                    const double n_length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                    inwards = inwards && (d.x * n[0] + d.y * n[1] + d.z * n[2]) < -0.15 * length * n_length;
                }
                if (!inwards) continue;
                ++j, ++lines;
                const Ray ray = segment(q - d * 2, q + d * 2);  // enters at t = 0.5
                int crossed = 0;
                for (std::size_t f = 0; f < face_total; ++f) {
                    x::TriangleCrossing hit;
                    if (!x::cross_triangle(ray.origin, ray.direction, corner(f, 0), corner(f, 1), corner(f, 2),
                                           [](float t) { return std::fabs(t - 0.5f) < 1e-4f; }, hit))
                        continue;
                    ++crossed;
                    EXPECT_GT(hit.det, 0.0f) << "seen from outside";
                }
                EXPECT_GE(crossed, 1) << q.x << " " << q.y << " " << q.z << " along " << d.x << " " << d.y << " " << d.z;
                EXPECT_TRUE(mesh.is_hit(ray));
                transform frame;
                std::int32_t piece = -1;
                ASSERT_TRUE(mesh.intersect_piece(ray, frame, piece));
                EXPECT_LT(x::length(frame.origin - q), 1e-4f);
            }
        }
        EXPECT_GT(lines, 400);
    }
}

TEST(Triangle, HitFrameWeightsAndParameters) {
    vec3 c[3] = {vec3(0, 0, 0), vec3(2, 0, 0), vec3(0, 4, 0)};
    float t, u, v;
    ASSERT_TRUE(segment(vec3(0.5f, 1, 2), vec3(0.5f, 1, -2)).intersect_triangle(c, t, u, v));
    EXPECT_FLOAT_EQ(t, 0.5f);
    EXPECT_FLOAT_EQ(u, 0.25f);  // weight of the second corner
    EXPECT_FLOAT_EQ(v, 0.25f);  // weight of the third

    x::triangle tri(c[0], c[1], c[2]);
    transform f;
    ASSERT_TRUE(tri.intersect(segment(vec3(0.5f, 1, 2), vec3(0.5f, 1, -2)), f));
    EXPECT_EQ(f.kind, transform::orthonormal);
    EXPECT_EQ(f.origin, vec3(0.5f, 1, 0));
    EXPECT_EQ(f.x_axis, vec3(1, 0, 0));
    EXPECT_EQ(f.z_axis, vec3(0, 0, 1));

    // Barycentric and unit-square points; sampling coordinates invert the latter.
    EXPECT_EQ(tri.point_at(SurfaceParameter(1, 0, 0, 1)), c[0]);
    EXPECT_EQ(tri.point_at(SurfaceParameter(0, 1, 0, 1)), c[1]);
    EXPECT_EQ(tri.point_at(SurfaceParameter(0, 0, 0, 1)), c[2]);
    EXPECT_EQ(tri.point_at(SurfaceParameter(0, 0.7f, 0, 0)), c[0]);
    EXPECT_EQ(tri.point_at(SurfaceParameter(1, 0, 0, 0)), c[1]);
    x::vec2 s = tri.sample_coordinates_of(SurfaceParameter(0.25f, 0.5f, 0, 1));
    EXPECT_FLOAT_EQ(s.x, 0.5625f);
    EXPECT_FLOAT_EQ(s.y, 1.0f / 3);
    EXPECT_FLOAT_EQ(tri.area(), 4);
    EXPECT_EQ(tri.center(), vec3(2.0f / 3, 4.0f / 3, 0));

    // Inverse parametrisation: within 1e-4 of an edge clamps, farther fails.
    SurfaceParameter p = tri.parameter_at(vec3(0.5f, 1, 0));
    EXPECT_EQ(p.flags, 1u);
    EXPECT_FLOAT_EQ(p.u, 0.5f);
    EXPECT_FLOAT_EQ(p.v, 0.25f);
    // 0.00005 outside the first edge: the third weight clamps to 0, the others keep
    // their values (not renormalised).
    p = tri.parameter_at(vec3(1, -0.00005f, 0));
    EXPECT_NEAR(p.u, 0.5000125f, 1e-7f);
    EXPECT_EQ(p.v, 0.5f);
    p = tri.parameter_at(vec3(1, 1, 0.0002f));
    EXPECT_EQ(p.u, -1.0f);
    EXPECT_EQ(p.v, -1.0f);
    EXPECT_EQ(p.flags, 1u);
}

// --- hit records ---

struct Refuse : Oxel::AcceptanceModifier {
    bool Accept(x::ShadingRecord&) const override { return false; }
};

x::HitRecord fresh() {
    x::HitRecord h;
    h.reset();
    return h;
}

TEST(HitRecord, OrthonormalFrameHasNoOffsets) {
    x::HitRecord h = fresh();
    transform f(vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), vec3(1, 2, 3), transform::orthonormal);
    transform model(vec3(2, 0, 0), vec3(0, 2, 0), vec3(0, 0, 2), vec3(), transform::orthogonal);
    // The ray origin lies exactly in the tangent plane: not the front side.
    EXPECT_TRUE(h.set_from_hit(f, segment(vec3(5, 2, 3), vec3(1, 2, 3)), SurfaceParameter(0.1f, 0.2f, 4, 1),
                               model, nullptr));
    const x::ShadingRecord& s = h.shading;
    EXPECT_EQ(s.front_origin, f.origin);
    EXPECT_EQ(s.back_origin, f.origin);
    EXPECT_EQ(s.front_side, 0);
    EXPECT_EQ(s.geometric_frame.z_axis, f.z_axis);
    EXPECT_EQ(s.shading_frame.origin, f.origin);
    EXPECT_EQ(s.shading_frame.kind, f.kind);
    EXPECT_EQ(s.piece, 4);
    EXPECT_EQ(s.parameter.piece, 4);
    EXPECT_EQ(s.parameter_valid, 1);
    EXPECT_EQ(s.surface_vertex, 1);
    EXPECT_EQ(s.mapping_normal, f.z_axis);
    EXPECT_EQ(s.model_frame.x_axis, vec3(2, 0, 0));
    EXPECT_EQ(s.ray_origin, vec3(5, 2, 3));

    // The acceptance modifier's verdict, with the record filled all the same.
    x::HitRecord g = fresh();
    Refuse refuse;
    EXPECT_FALSE(g.set_from_hit(f, segment(vec3(1, 2, 4), vec3(1, 2, 3)), SurfaceParameter(0, 0, 0, 1), model,
                                &refuse));
    EXPECT_EQ(g.shading.front_side, 1);
    EXPECT_EQ(g.shading.front_origin, f.origin);

    // set_from_frame leaves the parameter to be computed later.
    x::HitRecord k = fresh();
    EXPECT_TRUE(k.set_from_frame(f, segment(vec3(1, 2, 4), vec3(1, 2, 3)), 7, model, nullptr));
    EXPECT_EQ(k.shading.piece, 7);
    EXPECT_EQ(k.shading.parameter_valid, 0);
    EXPECT_EQ(k.shading.parameter.piece, -1);
}

TEST(HitRecord, BentShadingNormalHasTheGrazingCosine) {
    // Tangents along x and y (kind 3): N = (0, 0, 1); shading normals facing away from
    // the viewer while the geometric normal faces it.
    struct Case {
        vec3 origin, shading;
    };
    const Case cases[] = {
        {vec3(1, 0, 0.1f), vec3(-1, 0, -1)},     // cos_g about 0.0995: bent to 0.02
        {vec3(1, 0, 0.01f), vec3(-1, 0, -1)},    // cos_g about 0.01: bent to cos_g
        {vec3(0.3f, 0.2f, 1), vec3(-1, 0, 0.1f)},
        {vec3(0, 0, 1), vec3(0, 0, -1)},         // S = -V: no plane to bend in
        {vec3(0.3f, 0, -1), vec3(0, 0, -1)},     // back side: cosine max(cos_g, -0.02)
    };
    for (const Case& c : cases) {
        x::HitRecord h = fresh();
        transform f(vec3(1, 0, 0), vec3(0, 1, 0), c.shading, vec3(0, 0, 0), transform::general);
        h.set_from_hit(f, segment(c.origin, vec3(0, 0, 0)), SurfaceParameter(0.2f, 0.2f, 0, 1), transform(),
                       nullptr);
        vec3 v = x::normalize(c.origin);
        float cos_g = v.z;
        float want = cos_g >= 0 ? std::fmin(cos_g, 0.02f) : std::fmax(cos_g, -0.02f);
        const transform& s = h.shading.shading_frame;
        ASSERT_TRUE(finite(s.z_axis) && finite(s.x_axis) && finite(s.y_axis)) << c.origin.z;
        EXPECT_NEAR(x::dot(s.z_axis, v), want, 2e-7f) << c.origin.x << " " << c.origin.z;
        EXPECT_NEAR(x::length(s.z_axis), 1, 1e-6f);
        EXPECT_EQ(s.kind, transform::orthonormal);
        EXPECT_NEAR(x::dot(s.x_axis, s.z_axis), 0, 1e-6f);
        EXPECT_EQ(h.shading.front_side, cos_g >= 0);
        EXPECT_EQ(h.shading.geometric_frame.z_axis, vec3(0, 0, 1));
        EXPECT_EQ(h.shading.mapping_normal, s.z_axis);
        EXPECT_TRUE(finite(h.shading.front_origin) && finite(h.shading.back_origin));
    }
}

TEST(HitRecord, OffsetOriginsScaleWithThePlaneConstant) {
    transform f(vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), vec3(0, 0, 1000), transform::general);
    x::HitRecord h = fresh();
    h.set_from_hit(f, segment(vec3(0.5f, 0, 1001), vec3(0.5f, 0, 999)), SurfaceParameter(0, 0, 3, 1), transform(),
                   nullptr);
    const x::ShadingRecord& s = h.shading;
    ASSERT_EQ(s.front_side, 1);
    // |N . P| = 1000: e1 = 0.01.
    EXPECT_EQ(s.back_origin, vec3(0, 0, 1000 - 0.00001f * 1000));
    EXPECT_GE(s.front_origin.z - 1000, 0.01f / 4 - 1e-4f);

    // Without a piece both origins are the hit point.
    x::HitRecord g = fresh();
    g.set_from_hit(f, segment(vec3(0.5f, 0, 1001), vec3(0.5f, 0, 999)), SurfaceParameter(0, 0, -1, 1), transform(),
                   nullptr);
    EXPECT_EQ(g.shading.front_origin, f.origin);
    EXPECT_EQ(g.shading.back_origin, f.origin);

    // A ray origin closer than e2 becomes the incoming-side origin, pushed to e1 / 4
    // off the tangent plane; the back origin lies e1 below.
    transform near(vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), vec3(0, 0, 0), transform::general);
    x::HitRecord k = fresh();
    k.set_from_hit(near, segment(vec3(0, 0, 0.000001f), vec3(0, 0, -1)), SurfaceParameter(0, 0, 0, 1), transform(),
                   nullptr);
    EXPECT_FLOAT_EQ(k.shading.front_origin.z, 0.00001f / 4);
    EXPECT_EQ(k.shading.back_origin, vec3(0, 0, -0.00001f));
}

// --- offset origins far from the origin ---

// A plane through exact double arithmetic: the unit normal n and offset d of the plane
// through p with the float normal direction given. Signed distances are exact enough
// to tell which side a float point lies on.
struct ExactPlane {
    double n[3], d;
    ExactPlane(const vec3& p, const vec3& normal) {
        double l = std::sqrt(double(normal.x) * normal.x + double(normal.y) * normal.y + double(normal.z) * normal.z);
        n[0] = normal.x / l, n[1] = normal.y / l, n[2] = normal.z / l;
        d = -(n[0] * p.x + n[1] * p.y + n[2] * p.z);
    }
    static ExactPlane through(const vec3& a, const vec3& b, const vec3& c) {
        double u[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
        double v[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
        ExactPlane e(a, vec3(1, 0, 0));
        double w[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        double l = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        for (int i = 0; i < 3; ++i) e.n[i] = w[i] / l;
        e.d = -(e.n[0] * a.x + e.n[1] * a.y + e.n[2] * a.z);
        return e;
    }
    double distance(const vec3& q) const { return n[0] * q.x + n[1] * q.y + n[2] * q.z + d; }
};

// Whether both start points lie strictly on their sides of the surface, as told by the
// exact signed distance (positive on the side the geometric normal points to).
template <class Distance>
bool on_their_sides(const x::ShadingRecord& s, const Distance& distance) {
    return distance(s.front_origin) > 0 && distance(s.back_origin) < 0;
}

TEST(HitRecord, OffsetOriginsStayOnTheirSidesFarFromTheOrigin) {
    // A tilted plane through the world origin, hit at distance r from it (|N . P| is 0
    // there), and a tilted triangle with shading normals placed r away; rays from both
    // sides. Each start point must lie strictly on its own side.
    const vec3 tangent1 = x::normalize(vec3(1, 2, 2)), tangent2 = x::normalize(vec3(-2, 2, -1));
    const vec3 normal = x::cross(tangent1, tangent2);
    for (float r : {1.0f, 1e3f, 1e5f}) {
        // The plane: the hit point is the exact crossing of the ray, rounded to float.
        transform frame(tangent1 * 2, tangent2, normal, vec3(), transform::general);
        ExactPlane plane(vec3(0, 0, 0), x::cross(frame.x_axis, frame.y_axis));
        auto plane_distance = [&](const vec3& q) { return plane.distance(q); };
        for (float side : {1.0f, -1.0f}) {
            for (float along : {0.3f, 1.0f, 0.7f}) {
                vec3 hit = tangent1 * (r * along) + tangent2 * (r * (1 - along));
                frame.origin = hit;
                vec3 from = hit + (normal * side + tangent1 * 0.5f) * 3;
                x::HitRecord h = fresh();
                h.set_from_hit(frame, segment(from, hit - (from - hit)), SurfaceParameter(0.2f, 0.3f, 0, 1),
                               transform(), nullptr);
                EXPECT_EQ(h.shading.front_side, side > 0);
                EXPECT_TRUE(on_their_sides(h.shading, plane_distance))
                    << "plane at " << r << ", side " << side << ": front " << plane.distance(h.shading.front_origin)
                    << ", back " << plane.distance(h.shading.back_origin);
            }
        }

        // The triangle, hit through the mesh (shading normals give a general frame).
        vec3 centre = (tangent1 * 0.6f + tangent2 * 0.8f) * r;  // its plane runs near the origin
        x::TriangularIndexedMesh mesh;
        for (vec3 v : {centre, centre + tangent1 * 4, centre + tangent2 * 4}) mesh.vertices.push_back(v);
        for (std::uint32_t i : {0u, 1u, 2u}) mesh.indices.push_back(i);
        mesh.compute_vertex_normals();
        ExactPlane face = ExactPlane::through(mesh.vertices[0], mesh.vertices[1], mesh.vertices[2]);
        auto face_distance = [&](const vec3& q) { return face.distance(q); };
        for (float side : {1.0f, -1.0f}) {
            vec3 target = centre + tangent1 * 1 + tangent2 * 1.5f;
            vec3 from = target + (normal * side + tangent2 * 0.3f) * 2;
            Ray ray = segment(from, target - (from - target));
            transform f;
            std::int32_t piece = -1;
            ASSERT_TRUE(mesh.intersect_piece(ray, f, piece)) << r;
            ASSERT_EQ(f.kind, transform::general);
            x::HitRecord h = fresh();
            h.set_from_hit(f, ray, SurfaceParameter(0.2f, 0.3f, piece, 1), transform(), nullptr);
            EXPECT_EQ(h.shading.front_side, side > 0);
            EXPECT_TRUE(on_their_sides(h.shading, face_distance))
                << "triangle at " << r << ", side " << side << ": front " << face.distance(h.shading.front_origin)
                << ", back " << face.distance(h.shading.back_origin);
        }
    }
}

TEST(HitRecord, RandomHitsFarAwayLeaveStartPointsOnTheirSides) {
    // A sphere of radius 5 (hit in float as a renderer would, its frame scaled: kind 2)
    // and a tilted quad of two triangles with shading normals (kind 3) whose plane runs
    // through the world origin, both 10^4 units out; 10^5 random rays each.
    const int rays = 100000;
    std::mt19937 random(36);
    std::uniform_real_distribution<float> unit(-1, 1);
    auto any_vector = [&] { return vec3(unit(random), unit(random), unit(random)); };

    const vec3 centre(8000, -5000, 3500);
    const float radius = 5;
    auto sphere_distance = [&](const vec3& q) {
        double dx = double(q.x) - centre.x, dy = double(q.y) - centre.y, dz = double(q.z) - centre.z;
        return std::sqrt(dx * dx + dy * dy + dz * dz) - radius;
    };
    int hits = 0, wrong = 0;
    for (int i = 0; i < rays; ++i) {
        // Origins inside and outside the sphere, aimed at it; segments long enough to
        // cross it.
        vec3 from = centre + any_vector() * (1.5f * radius);
        vec3 direction = x::normalize(centre + any_vector() * radius - from) * (6 * radius);
        vec3 o = from - centre;
        float b = x::dot(o, direction), a = x::dot(direction, direction), c = x::dot(o, o) - radius * radius;
        float disc = b * b - a * c;
        if (!(disc > 0)) continue;
        float root = std::sqrt(disc);
        float t = (-b - root) / a;
        if (!(t > 0)) t = (-b + root) / a;
        if (!(t > 0 && t < 1)) continue;
        vec3 local = o + direction * t;
        vec3 n = x::normalize(local);
        vec3 u = x::normalize(x::cross(std::fabs(n.z) < 0.9f ? vec3(0, 0, 1) : vec3(1, 0, 0), n));
        transform frame(u * radius, x::cross(n, u) * radius, n, centre + local, transform::orthogonal);
        x::HitRecord h = fresh();
        h.set_from_hit(frame, segment(from, from + direction), SurfaceParameter(0.5f, 0.5f, 0, 0), transform(),
                       nullptr);
        ++hits;
        if (!on_their_sides(h.shading, sphere_distance) && wrong++ == 0)
            ADD_FAILURE() << "sphere: front " << sphere_distance(h.shading.front_origin) << ", back "
                          << sphere_distance(h.shading.back_origin);
    }
    EXPECT_GT(hits, rays / 4);
    EXPECT_EQ(wrong, 0) << "of " << hits << " sphere hits";

    const vec3 middle(6000, 7000, -4500);
    const vec3 across = x::normalize(middle) * 6, up = x::normalize(x::cross(middle, vec3(1, 1, 0))) * 6;
    x::TriangularIndexedMesh quad;
    for (vec3 v : {middle - across - up, middle + across - up, middle - across + up, middle + across + up})
        quad.vertices.push_back(v);
    for (std::uint32_t i : {0u, 1u, 2u, 2u, 1u, 3u}) quad.indices.push_back(i);
    quad.compute_vertex_normals();
    const ExactPlane faces[2] = {ExactPlane::through(quad.vertices[0], quad.vertices[1], quad.vertices[2]),
                                 ExactPlane::through(quad.vertices[2], quad.vertices[1], quad.vertices[3])};
    hits = wrong = 0;
    for (int i = 0; i < rays; ++i) {
        vec3 target = middle + across * unit(random) + up * unit(random);
        vec3 from = target + any_vector() * 20;
        Ray ray = segment(from, target + (target - from));
        transform f;
        std::int32_t piece = -1;
        if (!quad.intersect_piece(ray, f, piece)) continue;
        ASSERT_EQ(f.kind, transform::general);
        x::HitRecord h = fresh();
        h.set_from_hit(f, ray, SurfaceParameter(0.2f, 0.2f, piece, 1), transform(), nullptr);
        ++hits;
        const ExactPlane& face = faces[piece];
        auto distance = [&](const vec3& q) { return face.distance(q); };
        if (!on_their_sides(h.shading, distance) && wrong++ == 0)
            ADD_FAILURE() << "quad: front " << face.distance(h.shading.front_origin) << ", back "
                          << face.distance(h.shading.back_origin);
    }
    EXPECT_GT(hits, rays / 2);
    EXPECT_EQ(wrong, 0) << "of " << hits << " quad hits";
}

TEST(HitRecord, ResetAndArrays) {
    x::HitRecord h;
    h.model_index = 4;
    h.shading.piece = 9;
    h.shading.front_side = 0;
    h.reserved[1] = 5;
    h.reset();
    EXPECT_EQ(h.model_index, -1);
    EXPECT_EQ(h.face_index, -1);
    EXPECT_EQ(h.shading.piece, -1);
    EXPECT_EQ(h.shading.parameter.piece, -1);
    EXPECT_EQ(h.shading.front_side, 1);
    EXPECT_EQ(h.shading.mapping_scale_u, 1.0f);
    EXPECT_EQ(h.shading.mapping_normal, vec3(0, 0, 1));
    EXPECT_EQ(h.reserved[1], 0u);

    // Growth -1 on a full array doubles plus one; new slots are new records.
    x::array<x::HitRecord> list;
    for (int i = 0; i < 3; ++i) list.push_back(x::HitRecord());
    ASSERT_EQ(list.capacity(), 3u);  // 0, 1, 3
    list[0].model_index = 10;
    list.push_back(h);
    EXPECT_EQ(list.capacity(), 7u);
    EXPECT_EQ(list[0].model_index, 10);
    EXPECT_EQ(list[6].face_index, -1);
    list.erase(0, 2, -1);
    EXPECT_EQ(list.capacity(), 7u);
    EXPECT_EQ(list.size(), 2u);
}

// A shading record refilled per sample goes back to the defaults without copying its
// kept channel reads: every field before them as default_shading_record has it, and
// the reads empty (no owner, nothing kept, not keeping).
TEST(HitRecord, ShadingResetGivesTheDefaultsAndDropsKeptReads) {
    x::ShadingRecord s;
    s.piece = 3;
    s.front_side = 0;
    s.mapping_normal = vec3(1, 0, 0);
    s.shading_frame.origin = vec3(4, 5, 6);
    s.uv_list_replaced = 1;
    int owner = 0;
    s.channel_reads.owner = &owner;
    s.channel_reads.kept = 0xff;
    s.channel_reads.keeping = 1;
    s.reset();
    EXPECT_EQ(std::memcmp(&s, &x::default_shading_record, offsetof(x::ShadingRecord, channel_reads)), 0);
    EXPECT_EQ(s.channel_reads.owner, nullptr);
    EXPECT_EQ(s.channel_reads.kept, 0u);
    EXPECT_EQ(s.channel_reads.keeping, 0);
}

// A record reset only where the fill does not write, then filled, is the record reset
// whole and filled, byte for byte up to the kept reads' slots (which nothing reads
// before a material fills them): from stale bytes, for both fills, orthonormal and
// general frames, a refusing modifier and a hit on no face.
TEST(HitRecord, ResetBeforeFillGivesTheWholeResetsRecord) {
    struct Case {
        transform frame;
        vec3 from;
        std::int32_t face;
        bool with_parameter, refused;
    };
    const transform flat(vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), vec3(1, 2, 3), transform::orthonormal);
    const transform tilted(vec3(1, 0, 0.2f), vec3(0, 1, 0), vec3(0.3f, -0.2f, 1), vec3(1, 2, 3), transform::general);
    const Case cases[] = {
        {flat, vec3(1.5f, 2, 5), 4, true, false},   {flat, vec3(1.5f, 2, 5), 4, false, false},
        {tilted, vec3(2, 1, 6), 2, true, false},    {tilted, vec3(2, 1, 6), 2, false, false},
        {tilted, vec3(-3, 1, -2), 0, true, true},   {tilted, vec3(2, 1, 6), -1, false, false},
    };
    const transform model(vec3(2, 0, 0), vec3(0, 2, 0), vec3(0, 0, 2), vec3(1, 0, 0), transform::orthogonal);
    const std::size_t reads = offsetof(x::HitRecord, shading) + offsetof(x::ShadingRecord, channel_reads);
    const std::size_t after = offsetof(x::HitRecord, model_index);
    Refuse refuse;
    for (const Case& c : cases) {
        x::HitRecord whole, partial;
        std::memset(static_cast<void*>(&whole), 0xA5, sizeof whole);
        std::memset(static_cast<void*>(&partial), 0x5A, sizeof partial);
        whole.reset();
        partial.reset_before_fill();
        bool verdicts[2];
        int k = 0;
        for (x::HitRecord* h : {&whole, &partial}) {
            const Ray ray = segment(c.from, c.frame.origin);
            const Oxel::AcceptanceModifier* modifier = c.refused ? &refuse : nullptr;
            const SurfaceParameter parameter(0.2f, 0.3f, c.face, 1);
            verdicts[k++] = c.with_parameter ? h->set_from_hit(c.frame, ray, parameter, model, modifier)
                                             : h->set_from_frame(c.frame, ray, c.face, model, modifier);
        }
        EXPECT_EQ(verdicts[0], verdicts[1]);
        EXPECT_EQ(verdicts[0], !c.refused);
        const char *p = reinterpret_cast<const char*>(&whole), *q = reinterpret_cast<const char*>(&partial);
        EXPECT_EQ(std::memcmp(p, q, reads), 0) << c.face << " " << c.with_parameter;
        EXPECT_EQ(std::memcmp(p + after, q + after, sizeof(x::HitRecord) - after), 0) << c.face;
        const x::ChannelReads &a = whole.shading.channel_reads, &b = partial.shading.channel_reads;
        EXPECT_TRUE(a.owner == b.owner && a.kept == b.kept && a.keeping == b.keeping &&
                    a.derived_valid == b.derived_valid);
    }
}

// --- a new shading normal ---

// A hit on the plane z = 0 (tangents x and y, kind 3) seen from `from`, whose frame
// carries the shading normal s.
x::HitRecord filled(const vec3& from, const vec3& s, std::int32_t piece = 0, const vec3& at = vec3(0, 0, 0)) {
    x::HitRecord h = fresh();
    transform f(vec3(1, 0, 0), vec3(0, 1, 0), s, at, transform::general);
    h.set_from_hit(f, segment(from, at - (from - at)), SurfaceParameter(0.2f, 0.3f, piece, 1), transform(), nullptr);
    return h;
}

bool same_bytes(const x::ShadingRecord& a, const x::ShadingRecord& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Installing a normal runs the steps of filling the hit with that normal: the frames
// and start points agree with a hit filled with it from the start, bending included.
TEST(SetShadingNormal, AgreesWithFillingTheHit) {
    struct Case {
        vec3 from, normal, at;
        std::int32_t piece;
    };
    const Case cases[] = {
        {vec3(0.3f, 0.2f, 2), vec3(0.2f, -0.1f, 1), vec3(0, 0, 0), 0},      // plain tilt
        {vec3(1, 0, 0.1f), vec3(-1, 0, 0.3f), vec3(0, 0, 0), 2},            // bent to 0.02
        {vec3(1, 0, 0.01f), vec3(-1, 0, 0.1f), vec3(0, 0, 0), 0},           // bent to cos_g
        {vec3(0.3f, 0.1f, -1), vec3(1, 0, 0.1f), vec3(0, 0, 0), 1},         // back side, bent
        {vec3(1e4f, 2e4f, 3), vec3(0.1f, 0.2f, 1), vec3(1e4f, 2e4f, 0), 5}, // far from the origin
        {vec3(0.2f, 0.1f, 1), vec3(0.5f, 0.5f, 1), vec3(0, 0, 0), -1},      // no piece
    };
    for (const Case& c : cases) {
        const x::HitRecord want = filled(c.from, c.normal, c.piece, c.at);
        x::HitRecord h = filled(c.from, vec3(0, 0, 1), c.piece, c.at);
        const vec3 as_filled = h.shading.mapping_normal;
        ASSERT_TRUE(h.set_shading_normal(c.normal * 3.0f)) << c.normal.x;
        const x::ShadingRecord &s = h.shading, &w = want.shading;
        for (int axis = 0; axis < 3; ++axis) {
            const vec3 a = s.shading_frame.axis(axis), b = w.shading_frame.axis(axis);
            EXPECT_NEAR(a.x, b.x, 1e-6f) << axis << " case " << (&c - cases);
            EXPECT_NEAR(a.y, b.y, 1e-6f) << axis;
            EXPECT_NEAR(a.z, b.z, 1e-6f) << axis;
        }
        EXPECT_EQ(s.shading_frame.kind, transform::orthonormal);
        EXPECT_EQ(s.shading_frame.origin, w.shading_frame.origin);
        EXPECT_EQ(s.geometric_frame.z_axis, w.geometric_frame.z_axis);
        EXPECT_EQ(s.geometric_frame.kind, transform::general);
        EXPECT_EQ(s.front_side, w.front_side);
        EXPECT_EQ(s.front_origin, w.front_origin);
        EXPECT_EQ(s.back_origin, w.back_origin);
        // The normal as filled stays for the path code that compares the two.
        EXPECT_EQ(s.normal_perturbed, 1);
        EXPECT_EQ(s.mapping_normal, as_filled);
        EXPECT_EQ(s.parameter.u, 0.2f);
    }
}

TEST(SetShadingNormal, EdgeCases) {
    // Minus the current normal is turned back: same direction, flagged, saved normal kept.
    x::HitRecord h = filled(vec3(0.3f, 0.2f, 2), vec3(0.2f, -0.1f, 1));
    const vec3 before = h.shading.shading_frame.z_axis;
    ASSERT_TRUE(h.set_shading_normal(-before));
    EXPECT_NEAR(x::dot(h.shading.shading_frame.z_axis, before), 1, 1e-6f);
    EXPECT_EQ(h.shading.normal_perturbed, 1);
    EXPECT_EQ(h.shading.mapping_normal, before);

    // Facing away from the viewer beyond the limit: the cosine towards the ray origin
    // comes out as 0.02 on the front side.
    for (const vec3& away : {vec3(-1, 0, 0.05f), vec3(-1, 0.5f, 0.2f), vec3(-0.5f, -1, 0.1f)}) {
        x::HitRecord g = filled(vec3(1, 0, 0.5f), vec3(0, 0, 1));
        ASSERT_TRUE(g.set_shading_normal(away));
        const vec3 v = x::normalize(g.shading.ray_origin - g.shading.shading_frame.origin);
        EXPECT_NEAR(x::dot(g.shading.shading_frame.z_axis, v), 0.02f, 2e-7f) << away.x << " " << away.y;
        EXPECT_NEAR(x::length(g.shading.shading_frame.z_axis), 1, 1e-6f);
        EXPECT_EQ(g.shading.front_side, 1);
    }

    // Without a piece both start points are the hit point.
    x::HitRecord k = filled(vec3(0.2f, 0.1f, 1), vec3(0, 0, 1), -1, vec3(1, 2, 0));
    ASSERT_TRUE(k.set_shading_normal(vec3(0.3f, 0, 1)));
    EXPECT_EQ(k.shading.front_origin, vec3(1, 2, 0));
    EXPECT_EQ(k.shading.back_origin, vec3(1, 2, 0));

    // Along the view direction, either way: a unit normal (the reverse is turned to
    // the viewer's side, where nothing needs bending).
    for (float sign : {1.0f, -1.0f}) {
        x::HitRecord g = filled(vec3(0.6f, 0, 0.8f), vec3(0, 0, 1));
        ASSERT_TRUE(g.set_shading_normal(vec3(0.6f, 0, 0.8f) * sign));
        const vec3 n = g.shading.shading_frame.z_axis;
        ASSERT_TRUE(finite(n));
        EXPECT_NEAR(n.x, 0.6f, 1e-6f);
        EXPECT_NEAR(n.z, 0.8f, 1e-6f);
    }
    // A normal with no direction leaves the hit as it was, byte for byte.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (const vec3& none : {vec3(0, 0, 0), vec3(nan, 0, 1), vec3(inf, 0, 1), vec3(0, -0.0f, 0)}) {
        x::HitRecord g = filled(vec3(0.3f, 0.2f, 2), vec3(0.2f, -0.1f, 1));
        const x::ShadingRecord old = g.shading;
        EXPECT_FALSE(g.set_shading_normal(none));
        EXPECT_TRUE(same_bytes(g.shading, old));
    }
    // Tiny and huge vectors keep their direction.
    for (float scale : {1e-30f, 1e30f}) {
        x::HitRecord g = filled(vec3(0.3f, 0.2f, 2), vec3(0, 0, 1));
        ASSERT_TRUE(g.set_shading_normal(vec3(0, 0.6f, 0.8f) * scale));
        EXPECT_NEAR(g.shading.shading_frame.z_axis.y, 0.6f, 1e-6f) << scale;
    }
    // A record whose shading normal faces away from the viewer (no environment fills
    // one so) has no plane to bend a normal along the view direction in: refused.
    x::HitRecord odd = filled(vec3(0, 0, 1), vec3(0, 0, 1));
    odd.shading.shading_frame.z_axis = vec3(0, 0, -1);
    const x::ShadingRecord old = odd.shading;
    EXPECT_FALSE(odd.set_shading_normal(vec3(0, 0, -1)));
    EXPECT_TRUE(same_bytes(odd.shading, old));
}

// A record not filled from a surface frame: the frames become the new normal's,
// orthonormal about it, on the front side.
TEST(SetShadingNormal, RecordWithoutSurfaceFrame) {
    x::HitRecord h = fresh();
    h.shading.piece = 0;
    h.shading.ray_origin = vec3(0, 0, 5);
    ASSERT_EQ(h.shading.surface_vertex, 0);
    ASSERT_TRUE(h.set_shading_normal(vec3(0, 1, 1)));
    const transform& s = h.shading.shading_frame;
    EXPECT_NEAR(s.z_axis.y, std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(s.z_axis.z, std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(x::dot(s.x_axis, s.z_axis), 0, 1e-6f);
    EXPECT_NEAR(x::dot(x::cross(s.z_axis, s.x_axis), s.y_axis), 1, 1e-6f);
    EXPECT_EQ(s.kind, transform::orthonormal);
    EXPECT_EQ(h.shading.geometric_frame.z_axis, vec3(0, 0, 1));
    EXPECT_EQ(h.shading.front_side, 1);
    EXPECT_GT(h.shading.front_origin.z, 0);
    EXPECT_LT(h.shading.back_origin.z, 0);
}

// --- box ---

TEST(Box, ClipsSegmentsEntryFirst) {
    x::box b;
    Ray through = segment(vec3(0.5f, 0.5f, -1), vec3(0.5f, 0.5f, 2));
    x::array<transform> frames;
    x::array<std::int32_t> pieces;
    ASSERT_EQ(b.intersect_all_pieces(through, frames, pieces), 2u);
    EXPECT_FLOAT_EQ(frames[0].origin.z, 0);
    EXPECT_EQ(pieces[0], 2);
    EXPECT_FLOAT_EQ(frames[1].origin.z, 1);
    EXPECT_EQ(pieces[1], 5);
    transform f;
    std::int32_t piece = -1;
    ASSERT_TRUE(b.intersect_piece(through, f, piece));
    EXPECT_EQ(piece, 2);
    EXPECT_EQ(f.z_axis, vec3(0, 0, -1));

    Ray inside = segment(vec3(0.2f, 0.3f, 0.4f), vec3(0.6f, 0.5f, 0.5f));
    EXPECT_FALSE(b.is_hit(inside));
    EXPECT_TRUE(b.touches(inside));
    Ray leaving = segment(vec3(0.5f, 0.5f, 0.5f), vec3(0.5f, 0.5f, 1.5f));
    EXPECT_EQ(b.intersect_all_pieces(leaving, frames, pieces), 1u);
    EXPECT_EQ(pieces[0], 5);
    leaving.open_before = 1;
    EXPECT_EQ(b.intersect_all_pieces(leaving, frames, pieces), 2u);
    EXPECT_FALSE(b.is_hit(segment(vec3(2, 0.5f, -1), vec3(2, 0.5f, 2))));  // parallel, outside its slab

    // A translated box answers for translated points as the unit box does.
    transform moved;
    moved.origin = vec3(10, 20, 30);
    x::box m(moved, vec3(1, 1, 1));
    ASSERT_TRUE(m.intersect_piece(segment(vec3(10.5f, 20.5f, 29), vec3(10.5f, 20.5f, 32)), f, piece));
    EXPECT_EQ(piece, 2);
    SurfaceParameter p = m.parameter_at(vec3(10.25f, 20.5f, 31));
    EXPECT_EQ(p.piece, 5);
    EXPECT_FLOAT_EQ(p.u, 0.25f);
    EXPECT_FLOAT_EQ(p.v, 0.5f);
}

TEST(Box, MeasuresAndTopology) {
    x::box b(transform(), vec3(2, 4, 6));
    EXPECT_FLOAT_EQ(b.signed_distance(vec3(1, 2, 3)), -1);
    EXPECT_FLOAT_EQ(b.signed_distance(vec3(1, 2, 7)), 1);
    EXPECT_FLOAT_EQ(b.area(), 2 * (8 + 12 + 24));
    EXPECT_EQ(b.piece_count(), 6u);
    EXPECT_EQ(b.vertex_count(), 8u);
    EXPECT_EQ(b.face_vertex_count(0), 4u);
    EXPECT_EQ(b.vertex(5), vec3(2, 0, 6));
    EXPECT_EQ(b.center(), vec3(1, 2, 3));
    SurfaceParameter beyond(0.5f, 0.5f, 6, 0);
    EXPECT_EQ(b.point_at(beyond), vec3(0, 0, 0));
    EXPECT_EQ(b.normal_at(beyond), vec3(0, 0, 0));
    EXPECT_EQ(b.piece_area(6), 0.0f);
    // Every face's dP/du x dP/dv points outwards, along its normal.
    for (int piece = 0; piece < 6; ++piece) {
        SurfaceParameter p(0.5f, 0.5f, piece, 0);
        vec3 n = x::cross(b.derivative_u(p), b.derivative_v(p));
        EXPECT_GT(x::dot(n, b.normal_at(p)), 0) << piece;
        EXPECT_NEAR(b.signed_distance(b.point_at(p)), 0, 1e-5f) << piece;
    }
    std::uint32_t list[4];
    EXPECT_EQ(b.face_vertex_indices(6, list), 0u);
    vec3 lo, hi;
    ASSERT_TRUE(b.bounding_box(lo, hi));
    EXPECT_EQ(hi, vec3(2, 4, 6));
}

// --- polygon against box ---

TEST(PolygonBox, Overlaps) {
    vec3 centre(0, 0, 0), unit(1, 1, 1);
    vec3 many[101];
    for (int i = 0; i < 101; ++i) many[i] = vec3(50, 50, 50);
    EXPECT_TRUE(x::polygon_intersects_box(101, many, centre, unit));
    EXPECT_FALSE(x::polygon_intersects_box(0, many, centre, unit));

    struct Case {
        std::uint32_t n;
        vec3 p[3];
        bool overlaps;
        const char* what;
    };
    const Case cases[] = {
        {1, {vec3(0.5f, 0, 0)}, true, "point on a face"},
        {1, {vec3(0.5f, 0.5f, 0.5f)}, true, "point on a corner"},
        {1, {vec3(0.5001f, 0, 0)}, false, "point just outside"},
        {2, {vec3(-2, 0, 0), vec3(2, 0.1f, 0)}, true, "segment through"},
        {2, {vec3(-2, 0.9f, 0), vec3(2, 0.9f, 0)}, false, "segment beside"},
        {2, {vec3(0.6f, 0.6f, -1), vec3(0.6f, 0.6f, 1)}, false, "segment past an edge"},
        {3, {vec3(0.6f, 0, 0), vec3(2, 1, 0), vec3(2, -1, 1)}, false, "outside one face plane"},
        {3, {vec3(0.1f, 0.1f, 0.1f), vec3(3, 0, 0), vec3(0, 3, 0)}, true, "a corner inside"},
        {3, {vec3(-5, -5, 0.2f), vec3(5, -5, 0.2f), vec3(0, 10, 0.2f)}, true, "spans the box"},
        {3, {vec3(-5, 0.2f, -5), vec3(5, 0.2f, -5), vec3(0, 0.2f, 10)}, true, "spans it across y"},
        {3, {vec3(-5, -5, 0.6f), vec3(5, -5, 0.6f), vec3(0, 10, 0.6f)}, false, "spans above it"},
        {3, {vec3(1.2f, 0, 0), vec3(0, 1.2f, 0), vec3(0, 0, 1.2f)}, true, "cuts a corner"},
        {3, {vec3(1.6f, 0, 0), vec3(0, 1.6f, 0), vec3(0, 0, 1.6f)}, false, "beyond the corner plane"},
        {3, {vec3(-2, 0.3f, 0), vec3(2, 0.3f, 0), vec3(0, 3, 0)}, true, "edge through the box"},
    };
    for (const Case& c : cases) EXPECT_EQ(x::polygon_intersects_box(c.n, c.p, centre, unit), c.overlaps) << c.what;

    // A box elsewhere, of another size: the point is normalised per axis.
    vec3 p(10.9f, 20, 30);
    EXPECT_TRUE(x::polygon_intersects_box(1, &p, vec3(10, 20, 30), vec3(2, 2, 2)));
    EXPECT_FALSE(x::polygon_intersects_box(1, &p, vec3(10, 20, 30), vec3(1.6f, 2, 2)));
}

}  // namespace
