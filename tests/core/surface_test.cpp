#include "core/geometry/shapes/surface.h"

#include "core/geometry/shapes/box.h"
#include "core/geometry/mesh/mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <vector>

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

// Planes z = h for each given height; intersect answers the accepted hit of smallest t.
class Sheets : public x::surface {
public:
    explicit Sheets(std::vector<float> heights) : heights_(std::move(heights)) {}
    bool intersect(const x::Ray& ray, x::transform& frame) const override {
        if (ray.direction.z == 0) return false;
        bool found = false;
        float best = 0;
        for (float h : heights_) {
            float t = (h - ray.origin.z) / ray.direction.z;
            if (!((ray.open_before || t > 0) && (ray.open_beyond || t < 1))) continue;
            if (!found || t < best) best = t;
            found = true;
        }
        if (!found) return false;
        frame = x::transform();
        frame.origin = ray.at(best);
        frame.origin.z = ray.origin.z + best * ray.direction.z;
        return true;
    }

private:
    std::vector<float> heights_;
};

// z = u^2 + v^2, from the point alone.
class Paraboloid : public x::surface {
public:
    vec3 point_at(const SurfaceParameter& p) const override { return vec3(p.u, p.v, p.u * p.u + p.v * p.v); }
};

// The unit sphere by longitude 2 pi u and colatitude pi v, from the point alone. Its
// dP/du x dP/dv points inwards.
class Ball : public x::surface {
public:
    vec3 point_at(const SurfaceParameter& p) const override {
        float phi = 6.2831853f * p.u, theta = 3.14159265f * p.v;
        return vec3(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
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

    // A closed ray ending at z = 0.5: only the layer at 0 lies inside it.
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

TEST(Surface, IntersectAllCollectsToTheSegmentsEnd) {
    struct Case {
        std::vector<float> sheets;
        float from, to;
        bool before, beyond;
        std::vector<float> hits;  // heights in the order found
    };
    const Case cases[] = {
        {{2, 5, 8}, 0, 10, false, false, {2, 5, 8}},        // every sheet along a long segment
        {{2, 2.9f, 5}, 0, 2.5f, false, false, {2}},        // nothing past the end
        {{2, 5}, 0, 5, false, false, {2}},                  // a sheet at the end does not count
        {{-3, 2, 5}, 0, 10, true, false, {-3, 2, 5}},       // open before: behind the origin, then on
        {{-3, 2, 5}, 0, 10, false, false, {2, 5}},          // closed: nothing behind the origin
        {{2, 5, 8}, 0, 1, false, true, {2, 5, 8}},          // open beyond its end
        {{2, 5, 8}, 10, 0, false, false, {8, 5, 2}},        // downwards
        {{2, 2.0005f, 3}, 0, 10, false, false, {2, 3}},     // closer than the step past a hit
        {{1e4f, 1e4f + 0.5f}, 9990, 10010, false, false, {1e4f, 1e4f + 0.5f}},  // far from the origin
    };
    for (const Case& c : cases) {
        Sheets sheets(c.sheets);
        x::Ray ray{vec3(0.25f, 0, c.from), vec3(0.25f, 0, c.to), vec3(0, 0, c.to - c.from), c.before, c.beyond};
        x::array<x::transform> frames;
        x::array<std::int32_t> pieces;
        std::uint32_t n = sheets.intersect_all_pieces(ray, frames, pieces);
        ASSERT_EQ(n, c.hits.size()) << c.from << " to " << c.to;
        ASSERT_EQ(pieces.size(), n);
        for (std::uint32_t i = 0; i < n; ++i) {
            EXPECT_FLOAT_EQ(frames[i].origin.z, c.hits[i]) << c.from << " to " << c.to << ", hit " << i;
            EXPECT_EQ(pieces[i], 0);
        }
    }
}

TEST(Surface, SecondDerivativesFromThePointAlone) {
    // z = u^2 + v^2: d2P/du2 = d2P/dv2 = (0, 0, 2), d2P/dudv = 0; as a graph z = f(u, v)
    // with the normal up, K = 4 / W^2 and H = (4 + 8u^2 + 8v^2) / (2 W^1.5), W = 1 + 4u^2 + 4v^2.
    Paraboloid bowl;
    const float where[][2] = {{0, 0}, {0.3f, -0.2f}, {0.5f, 0.5f}, {0.9f, 0.1f}};
    for (const auto& uv : where) {
        SurfaceParameter p(uv[0], uv[1], 0, 0);
        expect_near(bowl.derivative_uu(p), vec3(0, 0, 2), 0.02f, "d2P/du2");
        expect_near(bowl.derivative_vv(p), vec3(0, 0, 2), 0.02f, "d2P/dv2");
        expect_near(bowl.derivative_uv(p), vec3(0, 0, 0), 0.02f, "d2P/dudv");
        expect_near(bowl.derivative_vu(p), vec3(0, 0, 0), 0.02f, "d2P/dvdu");
        float w = 1 + 4 * uv[0] * uv[0] + 4 * uv[1] * uv[1];
        float k = 4 / (w * w), h = (4 + 8 * uv[0] * uv[0] + 8 * uv[1] * uv[1]) / (2 * std::pow(w, 1.5f));
        EXPECT_NEAR(bowl.gaussian_curvature(p), k, 0.02f * k) << uv[0] << " " << uv[1];
        EXPECT_NEAR(bowl.mean_curvature(p), h, 0.02f * h) << uv[0] << " " << uv[1];
    }

    // The unit sphere, normal inwards: both principal curvatures 1 away from the poles;
    // d2P/du2 = -(2 pi)^2 sin(theta) (cos phi, sin phi, 0), d2P/dv2 = -pi^2 P.
    Ball ball;
    for (float v : {0.2f, 0.5f, 0.7f}) {
        for (float u : {0.0f, 0.3f, 0.85f}) {
            SurfaceParameter p(u, v, 0, 0);
            float phi = 6.2831853f * u, theta = 3.14159265f * v;
            vec3 ring(std::cos(phi), std::sin(phi), 0);
            float s = 39.478418f * std::sin(theta);
            expect_near(ball.derivative_uu(p), ring * -s, 0.01f * 39.478418f, "sphere d2P/du2");
            expect_near(ball.derivative_vv(p), ball.point_at(p) * -9.8696044f, 0.01f * 9.8696044f, "sphere d2P/dv2");
            EXPECT_NEAR(ball.gaussian_curvature(p), 1, 0.02f) << u << " " << v;
            EXPECT_NEAR(ball.mean_curvature(p), 1, 0.02f) << u << " " << v;
            float k1 = 0, k2 = 0;
            ASSERT_TRUE(ball.principal_curvatures(p, k1, k2, nullptr, nullptr));
            EXPECT_NEAR(k1, 1, 0.02f);
            EXPECT_NEAR(k2, 1, 0.02f);
        }
    }
}

// Makes `list` a borrowed view over the first `room` slots of `buffer`, as a mesh that
// wraps someone else's storage holds its lists.
template <class T>
void lend(x::array<T>& list, std::vector<T>& buffer, std::size_t room) {
    list.~array();
    new (&list) x::array<T>(x::array<T>::borrow(buffer.data(), room, 0));
}

TEST(Surface, ShortBorrowedListsAreNeverWrittenPast) {
    // Each buffer has room for one or two results and guard slots after them: whatever
    // an operation writes past the borrowed capacity shows in the guards.
    const vec3 guard(7, 7, 7);
    const std::int32_t guard_piece = 77;
    auto intact = [&](const auto& buffer, std::size_t room, const auto& value) {
        return std::all_of(buffer.begin() + room, buffer.end(), [&](const auto& e) { return e == value; });
    };

    x::TriangularIndexedMesh mesh;
    for (vec3 v : {vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(1, 1, 0), vec3(0, 0, 1)}) mesh.vertices.push_back(v);
    for (std::uint32_t i : {0u, 1u, 2u, 2u, 1u, 3u, 0u, 4u, 1u}) mesh.indices.push_back(i);
    std::vector<vec3> normals(2 + 4, guard), tangents(2 + 4, guard);
    lend(mesh.normals, normals, 2);
    lend(mesh.tangents, tangents, 2);
    mesh.compute_vertex_normals();
    EXPECT_TRUE(intact(normals, 2, guard));
    ASSERT_EQ(mesh.normals.size(), 5u);
    EXPECT_EQ(mesh.normals[3], vec3(0, 0, 1));
    EXPECT_EQ(mesh.normals[4], vec3(0, 1, 0));
    x::array<x::vec2> uv;
    for (const vec3& p : mesh.vertices) uv.push_back(x::vec2(p.x, p.y + p.z));
    ASSERT_TRUE(mesh.compute_vertex_tangents(uv));
    EXPECT_TRUE(intact(tangents, 2, guard));
    ASSERT_EQ(mesh.tangents.size(), 5u);
    EXPECT_EQ(mesh.tangents[3], vec3(1, 0, 0));

    // A borrowed list with room enough is written in place.
    std::vector<vec3> roomy(5 + 1, guard);
    lend(mesh.normals, roomy, 5);
    mesh.compute_vertex_normals();
    EXPECT_TRUE(mesh.normals.is_borrowed());
    EXPECT_EQ(roomy[3], vec3(0, 0, 1));
    EXPECT_TRUE(intact(roomy, 5, guard));

    // Output lists of the all-hits queries: the box (two hits) and the default body.
    x::transform guard_frame;
    guard_frame.origin = guard;
    auto same_frame = [](const x::transform& a, const x::transform& b) { return a.origin == b.origin; };
    x::box box;
    Sheets sheets({1, 2, 3});
    struct Case {
        const x::surface* s;
        x::Ray ray;
        std::vector<float> hits;
    };
    const Case cases[] = {
        {&box, x::Ray{vec3(0.5f, 0.5f, -1), vec3(0.5f, 0.5f, 2), vec3(0, 0, 3), 0, 0}, {0, 1}},
        {&sheets, x::Ray{vec3(0, 0, 0), vec3(0, 0, 5), vec3(0, 0, 5), 0, 0}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        std::vector<x::transform> frame_buffer(1 + 4, guard_frame);
        std::vector<std::int32_t> piece_buffer(1 + 4, guard_piece);
        x::array<x::transform> frames = x::array<x::transform>::borrow(frame_buffer.data(), 1, 0);
        x::array<std::int32_t> pieces = x::array<std::int32_t>::borrow(piece_buffer.data(), 1, 0);
        std::uint32_t n = c.s->intersect_all_pieces(c.ray, frames, pieces);
        EXPECT_TRUE(std::all_of(frame_buffer.begin() + 1, frame_buffer.end(),
                                [&](const x::transform& f) { return same_frame(f, guard_frame); }));
        EXPECT_TRUE(intact(piece_buffer, 1, guard_piece));
        // Every hit is answered, in lists of the caller's or storage of their own.
        ASSERT_EQ(n, c.hits.size());
        ASSERT_EQ(frames.size(), n);
        ASSERT_EQ(pieces.size(), n);
        for (std::uint32_t i = 0; i < n; ++i) EXPECT_FLOAT_EQ(frames[i].origin.z, c.hits[i]);
    }
}

}  // namespace
