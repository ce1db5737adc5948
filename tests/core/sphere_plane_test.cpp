// The sphere and the plane: parametrisation, frames, and ray hits against closed
// forms solved in double precision.
#include "core/geometry/shapes/plane.h"
#include "core/geometry/shapes/sphere.h"

#include <gtest/gtest.h>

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

void expect_near(const vec3& a, const vec3& b, float tolerance = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

SurfaceParameter uv(float u, float v) { return SurfaceParameter(u, v, 0, 0); }

// --- sphere ---

TEST(Sphere, PointsAndFoldingOverThePoles) {
    x::sphere<x::ident> s;
    expect_near(s.point_at(uv(0.25f, 0.5f)), vec3(0, 1, 0));
    for (float u : {0.0f, 0.3f, 0.9f}) {
        expect_near(s.point_at(uv(u, 0)), vec3(0, 0, -1));
        expect_near(s.point_at(uv(u, 1)), vec3(0, 0, 1));
    }
    expect_near(s.point_at(uv(0.1f, 1.25f)), s.point_at(uv(0.6f, 0.75f)));
    expect_near(s.point_at(uv(0.1f, -0.25f)), s.point_at(uv(0.6f, 0.25f)));

    SurfaceParameter p = s.parameter_at(vec3(0, -1, 0));
    EXPECT_FLOAT_EQ(p.u, 0.75f);
    EXPECT_FLOAT_EQ(p.v, 0.5f);
    p = s.parameter_at(vec3(0, 0, 2));
    EXPECT_FLOAT_EQ(p.u, 0.0f);
    EXPECT_FLOAT_EQ(p.v, 1.5f);
}

// The analytic derivatives against central differences of the points (in double
// steps large enough for float), away from the poles.
TEST(Sphere, DerivativesMatchDifferencesOfPoints) {
    x::sphere<x::ident> s(2.5f);
    const float h = 1e-3f;
    for (float v : {0.2f, 0.45f, 0.8f}) {
        for (float u : {0.1f, 0.55f}) {
            vec3 du = (s.point_at(uv(u + h, v)) - s.point_at(uv(u - h, v))) / (2 * h);
            vec3 dv = (s.point_at(uv(u, v + h)) - s.point_at(uv(u, v - h))) / (2 * h);
            expect_near(s.derivative_u(uv(u, v)), du, 2e-2f);
            expect_near(s.derivative_v(uv(u, v)), dv, 2e-2f);
            vec3 duu = (s.derivative_u(uv(u + h, v)) - s.derivative_u(uv(u - h, v))) / (2 * h);
            vec3 dvv = (s.derivative_v(uv(u, v + h)) - s.derivative_v(uv(u, v - h))) / (2 * h);
            vec3 duv = (s.derivative_u(uv(u, v + h)) - s.derivative_u(uv(u, v - h))) / (2 * h);
            expect_near(s.derivative_uu(uv(u, v)), duu, 0.2f);
            expect_near(s.derivative_vv(uv(u, v)), dvv, 0.2f);
            expect_near(s.derivative_uv(uv(u, v)), duv, 0.2f);
            expect_near(s.normal_at(uv(u, v)), s.point_at(uv(u, v)) / 2.5f);
        }
    }
    EXPECT_FLOAT_EQ(s.area(), 12.566371f * 2.5f * 2.5f);
}

TEST(Sphere, FrameAtTheEquator) {
    x::sphere<x::ident> s;
    transform f = s.frame_at(uv(0, 0.5f));
    EXPECT_EQ(f.kind, transform::orthonormal);
    expect_near(f.x_axis, vec3(0, 0, -1));
    expect_near(f.y_axis, vec3(0, 1, 0));
    expect_near(f.z_axis, vec3(1, 0, 0));
    expect_near(f.origin, vec3(1, 0, 0));
}

// A ray starting many radii away still sees the silhouette where it is: the line's
// distance from the centre decides, not the difference of two numbers of the size of
// the distance squared.
TEST(Sphere, FarRaysKeepTheSilhouette) {
    for (float radius : {1.0f, 0.01f})
        for (float away : {1e2f, 1e3f, 1e4f}) {
            x::sphere<x::ident> s(radius);
            for (float pass : {0.99f, 1.01f}) {
                const vec3 from(-away * radius, pass * radius, 0);
                const Ray ray = segment(from, vec3(away * radius, pass * radius, 0));
                transform f;
                EXPECT_EQ(s.intersect(ray, f), pass < 1) << radius << " " << away << " " << pass;
                if (pass < 1) {
                    EXPECT_NEAR(f.origin.x, -std::sqrt(1 - pass * pass) * radius, 2e-3f * radius);
                }
            }
        }
}

TEST(Sphere, RaysThroughTheCentre) {
    x::sphere<x::ident> s;
    float roots[2];
    ASSERT_EQ(s.ray_roots(segment(vec3(0, 0, -5), vec3(0, 0, 5)), roots), 2);
    EXPECT_FLOAT_EQ(roots[0], 0.6f);
    EXPECT_FLOAT_EQ(roots[1], 0.4f);
    transform f;
    ASSERT_TRUE(s.intersect(segment(vec3(0, 0, -5), vec3(0, 0, 5)), f));
    expect_near(f.origin, vec3(0, 0, -1));
    x::array<transform> all;
    ASSERT_EQ(s.intersect_all(segment(vec3(0, 0, -5), vec3(0, 0, 5)), all), 2u);
    expect_near(all[0].origin, vec3(0, 0, 1));
    expect_near(all[1].origin, vec3(0, 0, -1));

    // From the centre only the root ahead counts, unless the ray is open behind.
    EXPECT_EQ(s.ray_roots(segment(vec3(0, 0, 0), vec3(0, 0, 5)), roots), 1);
    EXPECT_EQ(s.ray_roots(segment(vec3(0, 0, 0), vec3(0, 0, 5), true), roots), 2);
    // A segment ending before the sphere misses; the same line open beyond hits.
    EXPECT_FALSE(s.is_hit(segment(vec3(0, 0, -5), vec3(0, 0, -3))));
    EXPECT_TRUE(s.is_hit(segment(vec3(0, 0, -5), vec3(0, 0, -3), false, true)));
    // Tangent: a double root, two equal frames.
    ASSERT_EQ(s.intersect_all(segment(vec3(1, 0, -5), vec3(1, 0, 5)), all), 2u);
    expect_near(all[0].origin, all[1].origin);
    // A segment inside the sphere touches it without crossing it.
    Ray inside = segment(vec3(0, 0, 0), vec3(0.1f, 0, 0));
    EXPECT_FALSE(s.is_hit(inside));
    EXPECT_TRUE(s.touches(inside));
    EXPECT_FALSE(s.touches(segment(vec3(2, 0, 0), vec3(2, 1, 0))));
}

// A ray that starts on the sphere meets it again only on the far side, whichever root
// rounding puts at the start.
TEST(Sphere, RaysLeavingTheSurface) {
    x::sphere<x::ident> s(2);
    const vec3 top(0, 0, 2);
    const float near = 1e-4f;
    struct Case {
        const char* name;
        Ray ray;
        bool hit;
        vec3 point;
    } cases[] = {
        {"outwards", segment(top, vec3(0, 0, 5)), false, vec3()},
        {"outwards, slanted, open beyond", segment(top, vec3(1, 0.5f, 3), false, true), false, vec3()},
        {"inwards through the centre", segment(top, vec3(0, 0, -5)), true, vec3(0, 0, -2)},
        {"inwards, too short to reach the far side", segment(top, vec3(0, 0, -1)), false, vec3()},
        {"inwards, open beyond", segment(top, vec3(0, 0, 1), false, true), true, vec3(0, 0, -2)},
        // Along the tangent plane: the only crossing is the start.
        {"tangent", segment(top, vec3(3, 0, 2)), false, vec3()},
        // Open behind, leaving outwards: the line's other crossing lies behind.
        {"outwards, open behind", segment(top, vec3(0, 0, 5), true), true, vec3(0, 0, -2)},
        // Slanted into the sphere: the chord from (0, 0, 2) along (1, 0, -1).
        {"inwards, slanted", segment(top, vec3(4, 0, -2)), true, vec3(2, 0, 0)},
    };
    for (const Case& c : cases) {
        vec3 p(-9, -9, -9);
        EXPECT_EQ(s.intersect_point_leaving(c.ray, near, p), c.hit) << c.name;
        if (c.hit) expect_near(p, c.point, 1e-5f);
        // The plain test sees the start itself, or the far side when the start's root
        // fell behind.
        vec3 q;
        if (s.intersect_point(c.ray, q) && !c.hit) EXPECT_LE(x::length(q - top), near) << c.name;
    }
    // Starts that rounding leaves off the surface, both ways, give the same answers.
    for (const float z : {std::nextafter(2.0f, 0.0f), std::nextafter(2.0f, 3.0f)}) {
        vec3 p;
        EXPECT_FALSE(s.intersect_point_leaving(segment(vec3(0, 0, z), vec3(0, 0, 5)), near, p)) << z;
        ASSERT_TRUE(s.intersect_point_leaving(segment(vec3(0, 0, z), vec3(0, 0, -5)), near, p)) << z;
        expect_near(p, vec3(0, 0, -2));
    }
}

// A kept hit's frame, made from the point's direction, is the frame at the point's
// parameter to rounding: over the sphere, near and at the poles, at three scales.
TEST(Sphere, HitFramesAgreeWithFramesAtTheParameter) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(-1, 1);
    for (const float r : {0.1f, 1.0f, 100.0f}) {
        x::sphere<x::ident> s(r);
        std::vector<vec3> directions = {vec3(0, 0, 1), vec3(0, 0, -1), vec3(1, 0, 0), vec3(0, -1, 0),
                                        vec3(1e-3f, 0, 1), vec3(0, -2e-3f, -1), vec3(1e-4f, 1e-4f, 1)};
        for (int i = 0; i < 500; ++i) directions.push_back(vec3(unit(rng), unit(rng), unit(rng)));
        for (const vec3& d : directions) {
            if (x::dot(d, d) < 1e-6f) continue;
            const vec3 p = d * (r / x::length(d));
            const transform got = s.frame_at_hit(p), expected = s.frame_at(s.parameter_at(p));
            // Near a pole the angles keep few bits of the point (the arc cosine of a
            // height near 1): there the two agree only as well as the angles can.
            expect_near(got.x_axis, expected.x_axis, 2e-3f);
            expect_near(got.y_axis, expected.y_axis, 2e-3f);
            expect_near(got.z_axis, expected.z_axis, 1e-4f);
            expect_near(got.origin, expected.origin, 1e-4f * r);
            EXPECT_EQ(got.kind, expected.kind);
            // Away from the poles they agree to rounding, and the frame sits at the point.
            if (d.x * d.x + d.y * d.y > 1e-2f * x::dot(d, d)) {
                expect_near(got.x_axis, expected.x_axis, 2e-5f);
                expect_near(got.y_axis, expected.y_axis, 2e-5f);
                expect_near(got.origin, p, 2e-5f * r);
            }
        }
    }
}

// Random rays against an off-centre sphere: the nearest accepted root of the
// quadratic solved in double, and a hit point on the surface.
TEST(Sphere, RandomRaysAgreeWithTheClosedForm) {
    x::sphere<transform> s(1.5f);
    s.placement.origin = vec3(0.5f, -1, 2);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-4, 4);
    int hits = 0;
    for (int i = 0; i < 4000; ++i) {
        Ray r = segment(vec3(d(rng), d(rng), d(rng)), vec3(d(rng), d(rng), d(rng)));
        double ox = r.origin.x - 0.5, oy = r.origin.y + 1, oz = r.origin.z - 2;
        double a = double(r.direction.x) * r.direction.x + double(r.direction.y) * r.direction.y +
                   double(r.direction.z) * r.direction.z;
        double b = 2 * (r.direction.x * ox + r.direction.y * oy + r.direction.z * oz);
        double c = ox * ox + oy * oy + oz * oz - 2.25;
        double disc = b * b - 4 * a * c;
        double best = -1;
        if (disc >= 0) {
            for (double t : {(-b - std::sqrt(disc)) / (2 * a), (-b + std::sqrt(disc)) / (2 * a)})
                if (t > 1e-4 && t < 1 - 1e-4 && best < 0) best = t;
        }
        // Skip rays whose answer rests on rounding at the segment's ends or a tangent.
        if (disc >= 0 && disc < 1e-3 * a * a) continue;
        transform f;
        bool hit = s.intersect(r, f);
        if (best < 0) {
            if (disc < 0) {
                EXPECT_FALSE(hit);
            }
            continue;
        }
        ASSERT_TRUE(hit) << i;
        ++hits;
        vec3 expected = r.at(static_cast<float>(best));
        expect_near(f.origin, expected, 1e-3f);
        EXPECT_NEAR(s.signed_distance(f.origin), 0, 1e-4f);
    }
    EXPECT_GT(hits, 500);
}

TEST(Sphere, TransformFormPlacesButIntersectsUnscaled) {
    x::sphere<transform> s;
    s.placement = transform(vec3(2, 0, 0), vec3(0, 2, 0), vec3(0, 0, 2), vec3(1, 2, 3), transform::orthogonal);
    expect_near(s.point_at(uv(0, 0.5f)), vec3(3, 2, 3));
    vec3 lo, hi;
    ASSERT_TRUE(s.bounding_box(lo, hi));
    expect_near(lo, vec3(0, 1, 2));
    expect_near(hi, vec3(2, 3, 4));
    EXPECT_FALSE(s.is_area_uniform());
    EXPECT_EQ(s.frame_at(uv(0, 0.5f)).kind, transform::orthogonal);
}

// --- plane ---

TEST(Plane, PointsParametersAndHeights) {
    x::plane p;
    expect_near(p.point_at(uv(2, 3)), vec3(2, 3, 0));
    SurfaceParameter q = p.parameter_at(vec3(2, 3, 7));
    EXPECT_FLOAT_EQ(q.u, 2);
    EXPECT_FLOAT_EQ(q.v, 3);
    EXPECT_FLOAT_EQ(p.signed_distance(vec3(2, 3, 7)), 7);
    EXPECT_FLOAT_EQ(p.signed_distance(vec3(0, 0, -1)), -1);
    vec3 lo, hi;
    EXPECT_FALSE(p.bounding_box(lo, hi));
}

TEST(Plane, RayCases) {
    x::plane p;
    struct Case {
        Ray ray;
        bool hit;
        vec3 point;
    } cases[] = {
        {segment(vec3(0, 0, 1), vec3(0, 0, -1)), true, vec3(0, 0, 0)},
        {segment(vec3(0, 0, -1), vec3(0, 0, 1)), true, vec3(0, 0, 0)},
        {segment(vec3(0, 0, 1), vec3(0, 0, 0.5f)), false, vec3()},               // t = 2, closed
        {segment(vec3(0, 0, 1), vec3(0, 0, 0.5f), false, true), true, vec3()},   // open beyond
        {segment(vec3(0, 0, 0), vec3(1, 0, 0), true, true), false, vec3()},      // in the plane
        {segment(vec3(1, 1, 0), vec3(1, 1, 1)), false, vec3()},                  // starts on it
        {segment(vec3(1, 1, 0), vec3(1, 1, 1), true), true, vec3(1, 1, 0)},
    };
    for (const Case& c : cases) {
        transform f;
        ASSERT_EQ(p.intersect(c.ray, f), c.hit);
        if (!c.hit) continue;
        expect_near(f.origin, c.point);
        expect_near(f.x_axis, vec3(1, 0, 0));
        expect_near(f.z_axis, vec3(0, 0, 1));
    }
    x::array<transform> all;
    all.push_back(transform());
    all.push_back(transform());
    EXPECT_EQ(p.intersect_all(segment(vec3(0, 0, 1), vec3(0, 0, 2)), all), 0u);
    EXPECT_EQ(all.size(), 2u);  // a miss leaves the list alone
    EXPECT_EQ(p.intersect_all(segment(vec3(0, 0, 1), vec3(0, 0, -1)), all), 1u);
    EXPECT_EQ(all.size(), 1u);
}

TEST(Plane, TiltedPlaneAgreesWithTheClosedForm) {
    // The plane through (0, 0, 1) with unit normal n, as a rotation about x.
    const float c = std::cos(0.6f), s = std::sin(0.6f);
    x::plane p;
    p.to_plane = transform(vec3(1, 0, 0), vec3(0, c, s), vec3(0, -s, c), vec3(0, 0, 0), transform::orthonormal)
                     .inverse();
    p.to_plane.origin.z -= 1;
    const vec3 n = p.normal();
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-5, 5);
    int hits = 0;
    for (int i = 0; i < 2000; ++i) {
        Ray r = segment(vec3(d(rng), d(rng), d(rng)), vec3(d(rng), d(rng), d(rng)));
        double ho = double(n.x) * r.origin.x + double(n.y) * r.origin.y + double(n.z) * r.origin.z - 1;
        double dn = double(n.x) * r.direction.x + double(n.y) * r.direction.y + double(n.z) * r.direction.z;
        double t = -ho / dn;
        if (std::fabs(t) < 1e-3 || std::fabs(t - 1) < 1e-3) continue;
        transform f;
        bool hit = p.intersect(r, f);
        ASSERT_EQ(hit, t > 0 && t < 1) << i;
        if (!hit) continue;
        ++hits;
        EXPECT_NEAR(p.signed_distance(f.origin), 0, 1e-4f);
        expect_near(f.origin, r.at(static_cast<float>(t)), 1e-3f);
    }
    EXPECT_GT(hits, 200);
}

TEST(Plane, ScaledFrameNormals) {
    x::plane p;
    p.to_plane = transform(vec3(2, 0, 0), vec3(0, 2, 0), vec3(0, 0, 2), vec3(0, 0, 0), transform::orthogonal);
    expect_near(p.normal_at_point(vec3(1, 1, 1)), vec3(0, 0, 2));
    expect_near(p.normal_at(uv(0.5f, 0.5f)), vec3(0, 0, 1));
}

}  // namespace
