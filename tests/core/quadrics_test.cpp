// Cylinder, cone, disk and the bicubic Bezier patch against closed forms: implicit
// surfaces in double, areas by integration, Bezier points by de Casteljau.
#include "core/geometry/shapes/bezier.h"
#include "core/geometry/shapes/quadrics.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <random>

namespace {

using x::Ray;
using x::SurfaceParameter;
using x::transform;
using x::vec3;

// Kept in double so that the closed-form areas carry no float rounding until they are cast for
// comparison with a float result.
constexpr double pi = 3.14159265358979323846;

// The direction is the unnormalised difference, so t is a fraction of the segment: 0 at from, 1 at
// to. The two flags extend the ray past its start and its end.
Ray segment(const vec3& from, const vec3& to, bool before = false, bool beyond = false) {
    return Ray{from, to, to - from, std::uint8_t(before), std::uint8_t(beyond)};
}

// Non-fatal checks, so one failure still reports the other components. A tolerance of 0 demands
// equal values and is used where no rounding is expected.
void expect_near(const vec3& a, const vec3& b, float tolerance) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

SurfaceParameter uv(float u, float v) { return SurfaceParameter(u, v, 0, 0); }

// The area by the midpoint rule over the unit square, in double.
double integrated_area(const x::surface& s, int n = 400) {
    // The parameter square has area 1, so the mean of |du x dv| over the n * n cells is the
    // integral itself. Sampling at cell centres keeps clear of v = 1, where a cone's apex has no
    // usable derivative.
    double sum = 0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            vec3 du, dv;
            s.point_and_derivatives(uv((i + 0.5f) / n, (j + 0.5f) / n), nullptr, &du, &dv);
            sum += length(cross(du, dv));
        }
    return sum / (double(n) * n);
}

// --- cylinder ---

TEST(Cylinder, PointsParametersAndArea) {
    // Height 2, radius 1. u is the azimuth as a fraction of a turn and v the fraction of the
    // height: u = 0.25 is a quarter turn, giving (0, 1), and v = 0.5 gives z = 1.
    const x::cylinder c(2, 1);
    expect_near(c.point_at(uv(0.25f, 0.5f)), vec3(0, 1, 1), 1e-6f);
    const SurfaceParameter p = c.parameter_at(vec3(0, -1, 1));
    EXPECT_FLOAT_EQ(p.u, 0.75f);
    EXPECT_FLOAT_EQ(p.v, 0.5f);
    // 2 pi r h = 2 pi * 1 * 2; the wall has no caps to add.
    EXPECT_FLOAT_EQ(c.area(), float(4 * pi));
    EXPECT_NEAR(integrated_area(c), 4 * pi, 1e-4);
    expect_near(c.normal_at(uv(0.25f, 0.3f)), vec3(0, 1, 0), 1e-6f);
    expect_near(c.center(), vec3(0, 0, 1), 0);
    vec3 lo, hi;
    ASSERT_TRUE(c.bounding_box(lo, hi));
    expect_near(lo, vec3(-1, -1, 0), 0);
    expect_near(hi, vec3(1, 1, 2), 0);
    EXPECT_EQ(c.type_number(), 8);
    // The point lies above the wall at z = 5, yet the distance is 3 - 1 = 2: it is measured to the
    // endless cylinder, ignoring the height.
    EXPECT_FLOAT_EQ(c.signed_distance(vec3(3, 0, 5)), 2);
}

TEST(Cylinder, RaysThroughTheWall) {
    const x::cylinder c(2, 1);
    x::WallRoot roots[2];
    // Ten units long from x = -5, so the wall at x = -1 is met at 4 / 10 = 0.4 and at x = 1 at 6 /
    // 10 = 0.6.
    const Ray across = segment(vec3(-5, 0, 1), vec3(5, 0, 1));
    ASSERT_EQ(c.ray_roots(across, roots), 2);
    // The roots come unsorted, so the smaller and larger are picked out before comparing.
    EXPECT_FLOAT_EQ(std::fmin(roots[0].t, roots[1].t), 0.4f);
    EXPECT_FLOAT_EQ(std::fmax(roots[0].t, roots[1].t), 0.6f);
    transform f;
    ASSERT_TRUE(c.intersect(across, f));
    expect_near(f.origin, vec3(-1, 0, 1), 1e-6f);
    const SurfaceParameter p = c.parameter_at(f.origin);
    EXPECT_FLOAT_EQ(p.u, 0.5f);
    EXPECT_FLOAT_EQ(p.v, 0.5f);
    x::array<transform> all;
    ASSERT_EQ(c.intersect_all(across, all), 2u);
    expect_near(all[0].origin, vec3(1, 0, 1), 1e-6f);  // t = 0.6 first, as the quadratic gives it
    expect_near(all[1].origin, vec3(-1, 0, 1), 1e-6f);

    // Along the axis, above the wall, at its two rims.
    EXPECT_FALSE(c.is_hit(segment(vec3(0, 0, -5), vec3(0, 0, 5))));
    // Parallel to the axis the quadratic loses its t * t term; such a ray must miss and not divide
    // by zero.
    EXPECT_FALSE(c.is_hit(segment(vec3(0.5f, 0, -5), vec3(0.5f, 0, 5))));
    EXPECT_FALSE(c.is_hit(segment(vec3(-5, 0, 2.5f), vec3(5, 0, 2.5f))));
    // Both rims belong to the wall: z = 0 and z = 2 count as hits.
    EXPECT_TRUE(c.is_hit(segment(vec3(-5, 0, 0), vec3(5, 0, 0))));
    EXPECT_TRUE(c.is_hit(segment(vec3(-5, 0, 2), vec3(5, 0, 2))));
    // The segment's own ends.
    EXPECT_FALSE(c.is_hit(segment(vec3(-5, 0, 1), vec3(-3, 0, 1))));
    // The wall at x = -1 is 4 units away on a segment 2 units long, so t = 2, which is accepted
    // once the far end is open.
    EXPECT_TRUE(c.is_hit(segment(vec3(-5, 0, 1), vec3(-3, 0, 1), false, true)));
}

TEST(Cone, DegeneratePointsNormalsAndArea) {
    // Height 1, radius 1 at the base and 0 at the top, so v = 1 is the apex. The slant height is
    // sqrt(2), and pi (r0 + r1) * slant gives the area below.
    const x::cone c(1, 1, 0);
    EXPECT_TRUE(c.is_degenerate_at_v(1));
    EXPECT_FALSE(c.is_degenerate_at_v(0));
    EXPECT_FLOAT_EQ(c.area(), float(pi * std::sqrt(2.0)));
    EXPECT_NEAR(integrated_area(c), pi * std::sqrt(2.0), 1e-4);
    // The wall rises at 45 degrees, so the normal tilts up equally at any height; the samples stop
    // short of the apex.
    for (float v : {0.0f, 0.3f, 0.9f}) expect_near(c.normal_at(uv(0, v)), vec3(1, 0, 1) / std::sqrt(2.0f), 1e-6f);
    const x::cone frustum(2, 1, 3);
    // The tolerance is relative because this area is large: pi * (1 + 3) * sqrt(8), about 35.5.
    EXPECT_NEAR(frustum.area(), integrated_area(frustum), 1e-4 * frustum.area());
    vec3 lo, hi;
    ASSERT_TRUE(frustum.bounding_box(lo, hi));
    expect_near(hi, vec3(3, 3, 2), 0);
}

TEST(Disk, PointsRaysAndBox) {
    // Outer radius 1, inner radius 0.5. Here u goes across the ring, 0 at the inner edge and 1 at
    // the outer, and v is the azimuth, the reverse of the cylinder's roles.
    const x::disk d(1, 0.5f);
    expect_near(d.point_at(uv(0, 0.25f)), vec3(0, 0.5f, 0), 1e-6f);
    expect_near(d.point_at(uv(1, 0)), vec3(1, 0, 0), 0);
    float t;
    vec3 p;
    ASSERT_TRUE(d.ray_test(segment(vec3(0.75f, 0, 1), vec3(0.75f, 0, -1)), t, p));
    EXPECT_FLOAT_EQ(t, 0.5f);
    // Radius 0.25 falls in the hole. The next two rays pass exactly through the inner and outer
    // edges, which both count as part of the ring.
    EXPECT_FALSE(d.is_hit(segment(vec3(0.25f, 0, 1), vec3(0.25f, 0, -1))));
    EXPECT_TRUE(d.is_hit(segment(vec3(0.5f, 0, 1), vec3(0.5f, 0, -1))));
    EXPECT_TRUE(d.is_hit(segment(vec3(0, 1, 1), vec3(0, 1, -1))));
    EXPECT_FALSE(d.is_hit(segment(vec3(-2, 0.7f, 0), vec3(2, 0.7f, 0))));  // in the plane
    transform f;
    ASSERT_TRUE(d.intersect(segment(vec3(0, 0.75f, 1), vec3(0, 0.75f, -1)), f));
    expect_near(f.origin, vec3(0, 0.75f, 0), 1e-6f);
    expect_near(f.z_axis, vec3(0, 0, 1), 0);
    x::array<transform> all;
    // One frame is put in beforehand, so that a miss can be seen to neither clear nor extend the
    // caller's array.
    all.push_back(transform());
    EXPECT_EQ(d.intersect_all(segment(vec3(0.25f, 0, 1), vec3(0.25f, 0, -1)), all), 0u);
    EXPECT_EQ(all.size(), 1u);  // left as it was
    vec3 lo, hi;
    ASSERT_TRUE(d.bounding_box(lo, hi));
    // The box reaches the outer radius along z too, although the disk itself lies in z = 0.
    expect_near(lo, vec3(-1, -1, -1), 0);
    expect_near(hi, vec3(1, 1, 1), 0);
    EXPECT_FLOAT_EQ(d.area(), float(pi * 0.75));
    EXPECT_NEAR(integrated_area(d), pi * 0.75, 1e-4);
    EXPECT_TRUE(x::disk(1, 0).is_degenerate_at_inner_v(0));
    EXPECT_FALSE(d.is_degenerate_at_inner_v(0));
}

TEST(Quadrics, DegenerateDimensionsNeverHitAndGiveNoNaN) {
    // Zero height for the wall and cone, zero ring width for the disk: the dimensions that a
    // parameter computation would divide by.
    const x::cylinder flat_wall(0, 1);
    const x::cone flat_cone(0, 1, 0.5f);
    const x::disk no_ring(1, 1);
    for (const Ray& r : {segment(vec3(-5, 0, 0), vec3(5, 0, 0)), segment(vec3(0.3f, 0.2f, 1), vec3(1, 0, -1)),
                         segment(vec3(1, 0, 1), vec3(1, 0, -1))}) {
        EXPECT_FALSE(flat_wall.is_hit(r));
        EXPECT_FALSE(flat_cone.is_hit(r));
        EXPECT_FALSE(no_ring.is_hit(r));
        transform f;
        EXPECT_FALSE(flat_wall.intersect(r, f));
        EXPECT_FALSE(flat_cone.intersect(r, f));
        EXPECT_FALSE(no_ring.intersect(r, f));
    }
    // The casts give the braced list one element type; pointers to three different classes would
    // not deduce.
    for (const x::surface* s : {static_cast<const x::surface*>(&flat_wall), static_cast<const x::surface*>(&flat_cone),
                                static_cast<const x::surface*>(&no_ring)}) {
        const SurfaceParameter p = s->parameter_at(vec3(1, 0, 0));
        EXPECT_FALSE(std::isnan(p.u) || std::isnan(p.v));
    }
    EXPECT_FALSE(std::isnan(flat_cone.signed_distance(vec3(2, 0, 0))));
}

// Random rays: every crossing lies on the implicit surface, within the wall's height,
// and the closest one is the smallest root the double-precision quadratic accepts.
TEST(Quadrics, CrossingsLieOnTheImplicitSurface) {
    // A fixed seed makes a failing ray repeatable.
    std::mt19937 random(66);
    std::uniform_real_distribution<float> box(-3, 3);
    const x::cylinder cyl(2, 1.3f);
    const x::cone con(1.5f, 1.2f, 0.4f);
    int hits = 0;
    for (int i = 0; i < 20000; ++i) {
        const Ray r = segment(vec3(box(random), box(random), box(random)), vec3(box(random), box(random), box(random)));
        for (int kind = 0; kind < 2; ++kind) {
            x::array<transform> frames;
            const std::uint32_t n = kind ? con.intersect_all(r, frames) : cyl.intersect_all(r, frames);
            const float h = kind ? con.h : cyl.h;
            for (std::uint32_t k = 0; k < n; ++k) {
                const vec3 p = frames[k].origin;
                const double rho2 = double(p.x) * p.x + double(p.y) * p.y;
                // The cone's radius changes linearly with height: at z = 0.75 it is 1.2 + (0.4 -
                // 1.2) * 0.5 = 0.8.
                const double want = kind ? con.r0 + (double(con.r1) - con.r0) * p.z / con.h : cyl.r;
                EXPECT_NEAR(std::sqrt(rho2), want, 1e-5 * (1 + want));
                EXPECT_GE(p.z, -1e-6f);
                EXPECT_LE(p.z, h + 1e-6f);
                ++hits;
            }
            // The closest crossing against the quadratic solved in double.
            const vec3 &o = r.origin, &d = r.direction;
            double a, b, c;
            if (kind) {
                // e is the change of radius per unit of z and l the cone's radius at the ray
                // origin's height. Putting the ray into x^2 + y^2 = (r0 + e z)^2 gives the
                // coefficients below; with e = 0 they reduce to the cylinder's.
                const double e = (double(con.r1) - con.r0) / con.h, l = con.r0 + e * o.z;
                a = double(d.x) * d.x + double(d.y) * d.y - e * e * d.z * d.z;
                b = 2 * (double(o.x) * d.x + double(o.y) * d.y - e * l * d.z);
                c = double(o.x) * o.x + double(o.y) * o.y - l * l;
            } else {
                a = double(d.x) * d.x + double(d.y) * d.y;
                b = 2 * (double(o.x) * d.x + double(o.y) * d.y);
                c = double(o.x) * o.x + double(o.y) * o.y - double(cyl.r) * cyl.r;
            }
            const double disc = b * b - 4 * a * c;
            // Accepted roots are below 1, so 2 means that none was found.
            double best = 2;
            if (disc > 1e-9)
                for (double s : {-1.0, 1.0}) {
                    const double t = (-b + s * std::sqrt(disc)) / (2 * a);
                    const double z = o.z + t * d.z;
                    // Roots within 1e-6 of a segment end or a rim are left out, since float and
                    // double may decide those differently. Both signs are tried because a can be
                    // negative for the cone, which swaps the order of the roots.
                    if (t > 1e-6 && t < 1 - 1e-6 && z > 1e-6 && z < h - 1e-6) best = std::min(best, t);
                }
            transform f;
            const bool hit = kind ? con.intersect(r, f) : cyl.intersect(r, f);
            // Checked one way round: without an accepted root the ray may still hit, through a
            // near-tangent or rim crossing that the margins excluded.
            if (best < 2) {
                ASSERT_TRUE(hit);
                const vec3 want = o + d * float(best);
                // An error in t moves the point by that error times the direction's length, hence
                // the scaled tolerance.
                EXPECT_LT(length(f.origin - want), 1e-4f * (1 + length(d)));
            }
        }
    }
    // Guards against the loop passing because hardly any ray met a surface.
    EXPECT_GT(hits, 5000);
}

// --- Bezier patch ---

x::BicubicBezier flat_patch() {
    // Row m sets y and column c sets x. Evenly spaced control points make the cubic linear, so the
    // patch point at (u, v) is (u, v, 0) and both derivatives are constant.
    vec3 p[16];
    for (int m = 0; m < 4; ++m)
        for (int c = 0; c < 4; ++c) p[4 * m + c] = vec3(c / 3.0f, m / 3.0f, 0);
    return x::BicubicBezier(p);
}

TEST(BezierPatch, TheFlatGridPatch) {
    const x::BicubicBezier b = flat_patch();
    for (float u : {0.0f, 0.3f, 1.0f})
        for (float v : {0.0f, 0.6f, 1.0f}) {
            expect_near(b.point_at(uv(u, v)), vec3(u, v, 0), 1e-6f);
            expect_near(b.derivative_u(uv(u, v)), vec3(1, 0, 0), 1e-5f);
            expect_near(b.derivative_v(uv(u, v)), vec3(0, 1, 0), 1e-5f);
            expect_near(b.normal_at(uv(u, v)), vec3(0, 0, 1), 1e-6f);
        }
    expect_near(b.center(), vec3(0.5f, 0.5f, 0), 1e-6f);
    vec3 lo, hi;
    ASSERT_TRUE(b.bounding_box(lo, hi));
    expect_near(lo, vec3(0, 0, 0), 0);
    expect_near(hi, vec3(1, 1, 0), 0);

    float t, u, v;
    ASSERT_TRUE(b.ray_test(segment(vec3(0.3f, 0.6f, 1), vec3(0.3f, 0.6f, -1)), t, u, v));
    EXPECT_NEAR(t, 0.5f, 1e-6f);
    EXPECT_NEAR(u, 0.3f, 1e-6f);
    EXPECT_NEAR(v, 0.6f, 1e-6f);
    transform f;
    ASSERT_TRUE(b.intersect(segment(vec3(0.3f, 0.6f, 1), vec3(0.3f, 0.6f, -1)), f));
    expect_near(f.origin, vec3(0.3f, 0.6f, 0), 1e-6f);
    // From a point on the patch, closed before: t = 0 is taken.
    ASSERT_TRUE(b.ray_test(segment(vec3(0.3f, 0.6f, 0), vec3(0.3f, 0.6f, -1)), t, u, v));
    EXPECT_EQ(t, 0.0f);
    // The patch offers no inverse mapping: even a point lying on it yields (0, 0), and
    // has_point_parameter tells callers so.
    const SurfaceParameter any = b.parameter_at(vec3(0.3f, 0.6f, 0));
    EXPECT_EQ(any.u, 0.0f);
    EXPECT_EQ(any.v, 0.0f);
    EXPECT_FALSE(b.has_point_parameter());
    EXPECT_EQ(b.type_number(), 16);
    EXPECT_FALSE(b.is_hit(segment(vec3(1.3f, 0.6f, 1), vec3(1.3f, 0.6f, -1))));
}

vec3 de_casteljau(const vec3* q, double t) {
    // Repeated interpolation in place: a[i] reads a[i + 1] before that entry is overwritten in the
    // same level. For 0, 1/3, 2/3, 1 at t = 0.5 the levels are 1/6, 1/2, 5/6, then 1/3, 2/3, then
    // 1/2.
    vec3 a[4] = {q[0], q[1], q[2], q[3]};
    for (int level = 3; level > 0; --level)
        for (int i = 0; i < level; ++i)
            a[i] = vec3(float(a[i].x + (double(a[i + 1].x) - a[i].x) * t), float(a[i].y + (double(a[i + 1].y) - a[i].y) * t),
                        float(a[i].z + (double(a[i + 1].z) - a[i].z) * t));
    return a[0];
}

// The tessellation's corner (u, v) = (k / n, j / n).
vec3 at_patch(const x::BicubicBezier& b, int k, int j, int n) { return b.point_at(uv(float(k) / n, float(j) / n)); }

TEST(BezierPatch, PointsAgreeWithDeCasteljauAndRaysWithTheTessellation) {
    std::mt19937 random(16);
    std::uniform_real_distribution<float> jitter(-0.3f, 0.3f), unit(0, 1);
    vec3 p[16];
    // The flat grid with each coordinate shifted by up to 0.3, nearly the grid spacing of 1/3, so
    // the patch is clearly curved.
    for (int m = 0; m < 4; ++m)
        for (int c = 0; c < 4; ++c) p[4 * m + c] = vec3(c / 3.0f + jitter(random), m / 3.0f + jitter(random), jitter(random));
    const x::BicubicBezier b(p);
    for (int i = 0; i < 200; ++i) {
        const float u = unit(random), v = unit(random);
        vec3 row_points[4];
        // The four rows are reduced at u first, then the resulting points at v, matching the
        // row-by-row layout of p.
        for (int m = 0; m < 4; ++m) row_points[m] = de_casteljau(p + 4 * m, u);
        expect_near(b.point_at(uv(u, v)), de_casteljau(row_points, v), 2e-6f);
        // Derivatives against central differences of de Casteljau.
        const float e = 1e-3f;
        // The same evaluation at a shifted parameter. It may step slightly outside [0, 1], where
        // the interpolation simply extrapolates the polynomial.
        auto at = [&](float uu, float vv) {
            vec3 q[4];
            for (int m = 0; m < 4; ++m) q[m] = de_casteljau(p + 4 * m, uu);
            return de_casteljau(q, vv);
        };
        expect_near(b.derivative_u(uv(u, v)), (at(u + e, v) - at(u - e, v)) / (2 * e), 2e-3f);
        expect_near(b.derivative_v(uv(u, v)), (at(u, v + e) - at(u, v - e)) / (2 * e), 2e-3f);
    }
    // Rays from above: the hit lies on the tessellated triangles, near the patch point of
    // its parameter, and a brute-force search over the 128 triangles finds the same t.
    int hits = 0;
    for (int i = 0; i < 2000; ++i) {
        // Starts range from -0.2 to 1.2 in x and y, so some rays pass outside the patch.
        const vec3 from(unit(random) * 1.4f - 0.2f, unit(random) * 1.4f - 0.2f, 2);
        const vec3 to = from + vec3(jitter(random), jitter(random), -4);
        const Ray r = segment(from, to);
        float t, u, v;
        const bool hit = b.ray_test(r, t, u, v);
        double best = 2;
        const int n = x::BicubicBezier::tessellation;
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) {
                const vec3 k00 = at_patch(b, k, j, n), k01 = at_patch(b, k, j + 1, n), k10 = at_patch(b, k + 1, j, n),
                           k11 = at_patch(b, k + 1, j + 1, n);
                // Both triangles share the diagonal k01 to k10. Splitting the cell along the other
                // one would give different planes and a different t on a curved patch.
                for (const auto& tri : {std::array<vec3, 3>{k00, k01, k10}, std::array<vec3, 3>{k11, k01, k10}}) {
                    // Ray-plane in double, then inside test.
                    const vec3 e1 = tri[1] - tri[0], e2 = tri[2] - tri[0], nrm = cross(e1, e2);
                    const double den = double(nrm.x) * r.direction.x + double(nrm.y) * r.direction.y +
                                       double(nrm.z) * r.direction.z;
                    // The ray is parallel to the triangle, or the triangle has no area; dividing
                    // would give a meaningless t.
                    if (std::fabs(den) < 1e-12) continue;
                    const vec3 w = tri[0] - r.origin;
                    const double tt = (double(nrm.x) * w.x + double(nrm.y) * w.y + double(nrm.z) * w.z) / den;
                    if (tt <= 0 || tt >= 1) continue;
                    const vec3 q = r.origin + r.direction * float(tt);
                    const vec3 c0 = cross(tri[1] - tri[0], q - tri[0]), c1 = cross(tri[2] - tri[1], q - tri[1]),
                               c2 = cross(tri[0] - tri[2], q - tri[2]);
                    // Inside means that the three edge products point along the triangle's own
                    // normal, so the winding does not matter. The slack keeps a ray through a
                    // shared edge from being lost between two triangles.
                    if (dot(c0, nrm) >= -1e-7f && dot(c1, nrm) >= -1e-7f && dot(c2, nrm) >= -1e-7f) best = std::min(best, tt);
                }
            }
        if (best < 2) {
            ASSERT_TRUE(hit) << i;
            EXPECT_NEAR(t, best, 1e-5);
            ++hits;
            // u and v are read from a flat triangle but evaluated on the curved patch, so the two
            // points agree only loosely.
            const vec3 on_patch = b.point_at(uv(u, v));
            EXPECT_LT(length(on_patch - (r.origin + r.direction * t)), 0.05f);  // the 8 x 8 cells bend away
        }
    }
    EXPECT_GT(hits, 500);
}

}  // namespace
