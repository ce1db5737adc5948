#include "core/geometry/surface.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace {

using x::SurfaceParameter;
using x::vec3;

// P(u, v) = (u, v, u v): only the point is given, everything else is numeric.
class Saddle : public x::surface {
public:
    vec3 point_at(const SurfaceParameter& p) const override { return vec3(p.u, p.v, p.u * p.v); }
    std::uint32_t piece_count() const override { return 1; }
};

// A cylinder of radius 2 around z with exact derivatives: P(u, v) = (2 cos u, 2 sin u, v).
class Cylinder : public x::surface {
public:
    vec3 point_at(const SurfaceParameter& p) const override {
        return vec3(2 * std::cos(p.u), 2 * std::sin(p.u), p.v);
    }
    vec3 derivative_u(const SurfaceParameter& p) const override {
        return vec3(-2 * std::sin(p.u), 2 * std::cos(p.u), 0);
    }
    vec3 derivative_v(const SurfaceParameter&) const override { return vec3(0, 0, 1); }
    vec3 derivative_uu(const SurfaceParameter& p) const override {
        return vec3(-2 * std::cos(p.u), -2 * std::sin(p.u), 0);
    }
    vec3 derivative_uv(const SurfaceParameter&) const override { return vec3(0, 0, 0); }
    vec3 derivative_vv(const SurfaceParameter&) const override { return vec3(0, 0, 0); }
};

// The plane z = 0 seen by closed or open rays; hits are reported exactly.
class Plane : public x::surface {
public:
    bool intersect(const x::Ray& ray, x::transform& frame) const override {
        if (ray.direction.z == 0) return false;
        float t = -ray.origin.z / ray.direction.z;
        if (!((ray.open_before || t > 0) && (ray.open_beyond || t < 1))) return false;
        frame = x::transform();
        frame.origin = ray.at(t);
        frame.origin.z = 0;
        return true;
    }
};

// Hits at z = 0, 1, 2, ... along +z, to count the continuations of intersect_all.
class Layers : public x::surface {
public:
    bool intersect(const x::Ray& ray, x::transform& frame) const override {
        float next = std::ceil(ray.origin.z);
        if (next - ray.origin.z <= 0) next += 1;
        float t = (next - ray.origin.z) / ray.direction.z;
        if (next > 4 || !(ray.open_beyond || t < 1)) return false;
        frame = x::transform();
        frame.origin = vec3(0, 0, next);
        return true;
    }
};

void expect_near(const vec3& a, const vec3& b, float tolerance, const char* what) {
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

TEST(Surface, NumericNormalFrameAndAreaFromThePointAlone) {
    Saddle s;
    SurfaceParameter p(0.5f, 0.5f, 0, 0);
    vec3 want = x::normalize(vec3(-0.5f, -0.5f, 1));
    expect_near(s.normal_at(p), want, 1e-3f, "normal");
    // Central differences of single-precision points with the step 1e-5 carry an
    // error of a few thousandths.
    expect_near(s.derivative_u(p), vec3(1, 0, 0.5f), 3e-3f, "dP/du");
    expect_near(s.derivative_v(p), vec3(0, 1, 0.5f), 3e-3f, "dP/dv");

    x::transform f = s.frame_at(p);
    EXPECT_EQ(f.kind, x::transform::orthonormal);
    expect_near(f.origin, vec3(0.5f, 0.5f, 0.25f), 1e-6f, "frame origin");
    expect_near(f.x_axis, x::normalize(vec3(1, 0, 0.5f)), 1e-3f, "frame x along dP/du");
    expect_near(f.z_axis, want, 1e-3f, "frame z is the normal");
    EXPECT_NEAR(x::dot(f.x_axis, f.y_axis), 0, 1e-5f);

    // Carried through a translation by (1, 2, 3) and a scale of 2 (kind 2).
    x::transform t(vec3(2, 0, 0), vec3(0, 2, 0), vec3(0, 0, 2), vec3(1, 2, 3), x::transform::orthogonal);
    x::transform g = s.frame_at_in(p, t, nullptr);
    EXPECT_EQ(g.kind, x::transform::orthogonal);
    expect_near(g.origin, vec3(2, 3, 3.5f), 1e-5f, "frame_at_in origin");
    expect_near(g.z_axis, want * 2, 2e-3f, "frame_at_in axes");
    vec3 given(7, 8, 9);
    expect_near(s.frame_at_in(p, t, &given).origin, given, 0, "explicit origin");

    // Area of the saddle over the unit square: the integral of sqrt(1 + u^2 + v^2)
    // (1.28079; the 20 x 20 midpoint rule gives 1.28065), within the derivatives' error.
    EXPECT_NEAR(s.area(), 1.28065f, 5e-3f);
    EXPECT_EQ(s.area(), s.piece_area(0));
}

TEST(Surface, CurvaturesFromTheShapeOperator) {
    Cylinder c;
    SurfaceParameter p(0.3f, 0.5f, 0, 0);
    float a, b, cc, d;
    c.shape_operator(p, a, b, cc, d, nullptr, nullptr);
    EXPECT_NEAR(a, 0.5f, 1e-6f);
    EXPECT_NEAR(b, 0, 1e-6f);
    EXPECT_NEAR(cc, 0, 1e-6f);
    EXPECT_NEAR(d, 0, 1e-6f);
    EXPECT_NEAR(c.mean_curvature(p), -0.25f, 1e-6f);
    EXPECT_NEAR(c.gaussian_curvature(p), 0, 1e-6f);

    float k1, k2;
    vec3 d1, d2;
    ASSERT_TRUE(c.principal_curvatures(p, k1, k2, &d1, &d2));
    EXPECT_NEAR(k1, -0.5f, 1e-6f);
    EXPECT_NEAR(k2, 0, 1e-6f);
    // k1 bends around the axis, k2 runs along it (directions up to their sign).
    vec3 around(-std::sin(0.3f), std::cos(0.3f), 0);
    EXPECT_NEAR(std::fabs(x::dot(d1, around)), 1, 1e-5f);
    EXPECT_NEAR(std::fabs(x::dot(d2, vec3(0, 0, 1))), 1, 1e-5f);
}

TEST(Surface, DefaultSurfaceIsNeutral) {
    x::iconnector<x::surface> empty;
    const x::surface& s = *empty;
    EXPECT_EQ(&s, x::default_instance<x::surface>::get());
    EXPECT_EQ(s.type_number(), 0);
    EXPECT_TRUE(s.is_empty());
    EXPECT_EQ(s.area(), 0.0f);
    vec3 lo, hi;
    EXPECT_FALSE(s.bounding_box(lo, hi));
    EXPECT_EQ(s.signed_distance(vec3(1, 2, 3)), FLT_MAX);
    EXPECT_TRUE(s.is_outside(vec3(), 1e30f));
    EXPECT_TRUE(s.is_valid());
    EXPECT_EQ(s.point_at(SurfaceParameter(0.3f, 0.7f, 0, 0)), vec3(0, 0, 0));
    EXPECT_TRUE(s.is_convex_edge(5));
    EXPECT_EQ(s.query_edges(vec3(), vec3(), lo.x, nullptr, nullptr), -1);
    EXPECT_EQ(s.face_normal(0), vec3(0, 0, 0));

    x::Ray ray{vec3(0, 0, -1), vec3(0, 0, 1), vec3(0, 0, 2), 0, 0};
    x::array<x::transform> frames(3, 0);
    EXPECT_EQ(s.intersect_all(ray, frames), 0u);
    EXPECT_EQ(frames.size(), 0u);
    EXPECT_EQ(frames.capacity(), 3u);  // emptied, storage kept
    EXPECT_FALSE(s.is_hit(ray));
}

TEST(Surface, ParameterDomain) {
    Saddle one_piece;  // one piece, unit square
    struct : x::surface {
        std::uint32_t piece_count() const override { return 1; }
        bool has_triangle_domain() const override { return true; }
    } triangle;
    struct Case {
        float u, v;
        int piece;
        bool triangle_flag;
        bool valid;
    };
    const Case cases[] = {
        {0.6f, 0.6f, 0, true, false},   {0.6f, 0.6f, 0, false, true}, {1.0001f, 0.5f, 0, false, false},
        {0.5f, 0.5f, 0, false, true},   {0.6f, 0.5f, 0, true, false}, {0.5f, 0.5f, -1, false, false},
        {0.5f, 0.5f, 1, false, false},  {NAN, 0.5f, 0, false, false}, {0.2f, 0.3f, 0, true, true},
    };
    for (const Case& c : cases) {
        SurfaceParameter p(c.u, c.v, c.piece, c.triangle_flag ? 1u : 0u);
        EXPECT_EQ(one_piece.is_valid_parameter(p), c.valid) << c.u << " " << c.v << " " << c.piece;
    }
    x::surface none;
    EXPECT_FALSE(none.is_valid_parameter(SurfaceParameter(0.5f, 0.5f, 0, 0)));

    x::vec2 s = none.sample_coordinates_of(SurfaceParameter(0.5f, 0.25f, 0, 1));
    EXPECT_FLOAT_EQ(s.x, 0.25f);
    EXPECT_FLOAT_EQ(s.y, 0.5f);
    s = none.sample_coordinates_of(SurfaceParameter(0.25f, 0.5f, 0, 1));
    EXPECT_FLOAT_EQ(s.x, 0.5625f);
    EXPECT_FLOAT_EQ(s.y, 1.0f / 3);
    s = none.sample_coordinates_of(SurfaceParameter(0.25f, 0.5f, 0, 0));
    EXPECT_EQ(s, x::vec2(0.25f, 0.5f));

    // Clamping: within the tolerance onto the domain, beyond it refused.
    SurfaceParameter p(-0.05f, 1.05f, 0, 0);
    EXPECT_TRUE(one_piece.clamp_parameter(p, 0.1f));
    EXPECT_EQ(p.u, 0.0f);
    EXPECT_EQ(p.v, 1.0f);
    p = SurfaceParameter(-0.2f, 0.5f, 0, 0);
    EXPECT_FALSE(one_piece.clamp_parameter(p, 0.1f));
    p = SurfaceParameter(0.7f, 0.35f, 0, 1);
    EXPECT_TRUE(triangle.clamp_parameter(p, 0.1f));
    EXPECT_LE(p.u + p.v, 1.0f);
    EXPECT_GE(p.v, 0.0f);
    EXPECT_NEAR(p.u, 0.7f / 1.05f, 1e-6f);
    p = SurfaceParameter(0.7f, 0.35f, 1, 1);
    EXPECT_FALSE(triangle.clamp_parameter(p, 0.1f));  // no piece 1

    EXPECT_EQ(triangle.center(), vec3(0, 0, 0));
    Saddle s2;
    expect_near(s2.center(), vec3(0.5f, 0.5f, 0.25f), 0, "square centre");
}

TEST(Surface, IntersectAllContinuesPastEachHit) {
    Layers layers;
    // From z = -0.5 upwards, open beyond its end: hits at 0, 1, 2, 3, 4.
    x::Ray ray{vec3(0, 0, -0.5f), vec3(0, 0, 0.5f), vec3(0, 0, 1), 0, 1};
    x::array<x::transform> frames;
    frames.push_back(x::transform());  // emptied first
    EXPECT_EQ(layers.intersect_all(ray, frames), 5u);
    ASSERT_EQ(frames.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(frames[i].origin.z, float(i));

    // A closed ray: each continuation ends one unit past the last hit, where the next
    // layer lies exactly at its end and does not count.
    x::Ray closed{vec3(0, 0, -0.5f), vec3(0, 0, 0.5f), vec3(0, 0, 1), 0, 0};
    x::array<std::int32_t> pieces;
    pieces.push_back(7);
    EXPECT_EQ(layers.intersect_all_pieces(closed, frames, pieces), 1u);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0], 0);
}

TEST(Surface, IntersectAllEndsForRaysOpenBeforeTheirOrigin) {
    // An open-before ray finds the plane behind every continuation's origin; the
    // collection must still end, with the one hit.
    Plane plane;
    x::Ray ray{vec3(0, 0, 1), vec3(0, 0, -1), vec3(0, 0, -2), 1, 0};
    x::array<x::transform> frames;
    EXPECT_EQ(plane.intersect_all(ray, frames), 1u);
    EXPECT_EQ(frames[0].origin, vec3(0, 0, 0));
    EXPECT_TRUE(plane.touches(ray));
}

}  // namespace
