// Hit normals of stretched, turned spheres (ellipsoids), plain and instanced, in the raw
// and the octree environments, against the gradient of the implicit surface worked out
// in double precision from the model's frame; and the parameter frames of the same
// surfaces. Under unequal scales the normal does not follow the stretched local normal.
#include "core/geometry/shapes/sphere.h"
#include "core/kinds/render/environment.h"
#include "core/kinds/appearance/surface.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "environment_scene.h"
#include "module_engine.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

Oxel::ModuleRecord CSphereRecord();
Oxel::ModuleRecord CTriangularIndexedMeshRecord();
Oxel::ModuleRecord CSurfaceInstanceRecord();
Oxel::ModuleRecord CRawEnvironmentRecord();
Oxel::ModuleRecord COctreeEnvironmentRecord();
Oxel::ModuleRecord CkDTreeEnvironmentRecord();

namespace {

using Oxel::Handle;
using x::vec3;
using d3 = std::array<double, 3>;

using environment_scene::module;
using environment_scene::sphere;

// Rotation by a about axis, then the scales (sx, sy, sz) of the local axes, times size.
x::transform frame(const vec3& origin, vec3 axis, float a, const vec3& scales, float size, int kind) {
    axis = axis / std::sqrt(x::dot(axis, axis));
    const float c = std::cos(a), n = std::sin(a);
    auto rotate = [&](const vec3& v) { return v * c + x::cross(axis, v) * n + axis * (x::dot(axis, v) * (1 - c)); };
    return x::transform(rotate(vec3(1, 0, 0)) * (scales.x * size), rotate(vec3(0, 1, 0)) * (scales.y * size),
                        rotate(vec3(0, 0, 1)) * (scales.z * size), origin, kind);
}

// The frame's 3 x 3 part and its inverse in double precision.
struct Exact {
    double m[3][3], inv[3][3];
    d3 o;
    explicit Exact(const x::transform& f) {
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r) m[r][c] = f.axis(c)[r];
        o = {f.origin.x, f.origin.y, f.origin.z};
        const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
                inv[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
            }
    }
    d3 to_local(const vec3& p) const {
        const d3 v{p.x - o[0], p.y - o[1], p.z - o[2]};
        d3 out{};
        for (int r = 0; r < 3; ++r) out[r] = inv[r][0] * v[0] + inv[r][1] * v[1] + inv[r][2] * v[2];
        return out;
    }
    d3 to_world(const d3& l) const {
        d3 out{};
        for (int r = 0; r < 3; ++r) out[r] = o[r] + m[r][0] * l[0] + m[r][1] * l[1] + m[r][2] * l[2];
        return out;
    }
    // The unit gradient of |local(p)|^2 at the local point l: M^-T l.
    vec3 normal(const d3& l) const {
        d3 g{};
        for (int r = 0; r < 3; ++r) g[r] = inv[0][r] * l[0] + inv[1][r] * l[1] + inv[2][r] * l[2];
        const double n = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
        return vec3(float(g[0] / n), float(g[1] / n), float(g[2] / n));
    }
};

float magnitude(const vec3& v) { return std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z))); }

struct Case {
    const char* name;
    x::transform frame;
    bool instance;
};

struct NormalFixture : environment_scene::Fixture {
};

const vec3 stretch(1, 1, 4);
const Case cases[] = {
    {"stretched", frame(vec3(0, 0, 0), vec3(0, 0, 1), 0, stretch, 1, x::transform::orthogonal), false},
    {"turned", frame(vec3(1, -2, 0.5f), vec3(1, 2, 0.3f), 0.8f, stretch, 1, x::transform::general), false},
    {"turned instance", frame(vec3(-1, 0, 2), vec3(0.2f, 1, 1), 2.1f, stretch, 1, x::transform::general), true},
    {"tiny", frame(vec3(0.1f, 0.2f, 0), vec3(1, 0, 1), 1.1f, stretch, 0.1f, x::transform::general), false},
    {"huge", frame(vec3(100, 0, -50), vec3(1, 1, 1), 0.5f, stretch, 100, x::transform::general), true},
    {"far", frame(vec3(3000, -2000, 1000), vec3(3, 1, 2), 1.7f, stretch, 1, x::transform::general), false},
    {"flattened", frame(vec3(0, 1, 0), vec3(1, 0, 0), 0.6f, vec3(3, 1, 0.25f), 1, x::transform::general), true},
};

TEST_F(NormalFixture, StretchedSpheresHitWithTheGradientNormal) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* m = new Oxel::Model;
        const float radius = 0.7f;
        if (c.instance) {
            m->surface = module(CSurfaceInstanceRecord);
            m->surface->SetName(x::string("Ball"));
        } else {
            m->surface = sphere(radius);
        }
        m->frame = c.frame;
        m->flags = Oxel::default_model_flags;
        x::array<Handle> models;
        models.push_back(Handle::owning(m));
        const Exact e(c.frame);
        const float size = magnitude(c.frame.x_axis) + magnitude(c.frame.y_axis) + magnitude(c.frame.z_axis);

        for (auto record : {CRawEnvironmentRecord, COctreeEnvironmentRecord}) {
            Handle env_handle = module(record);
            auto* env = static_cast<Oxel::Environment*>(env_handle.get());
            ASSERT_TRUE(env->Build(models, nullptr));
            for (int k = 0; k < 200; ++k) {
                // A point of the surface, seen from outside along its normal and a little askew.
                d3 l{u(rng), u(rng), u(rng)};
                const double ll = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
                for (double& v : l) v *= radius / ll;
                const d3 pw = e.to_world(l);
                const vec3 n = e.normal(l);
                const vec3 target{float(pw[0]), float(pw[1]), float(pw[2])};
                const vec3 askew = vec3(float(u(rng)), float(u(rng)), float(u(rng))) * 0.3f;
                const vec3 from = target + (n + askew) * (2 * size);
                const vec3 end = target + (target - from);
                const x::Ray ray{from, end, end - from, 0, 0};

                // The first crossing of the line with the ellipsoid in the frame's units.
                const d3 o = e.to_local(from), q = e.to_local(end);
                const d3 d{q[0] - o[0], q[1] - o[1], q[2] - o[2]};
                const double a = d[0] * d[0] + d[1] * d[1] + d[2] * d[2], b = o[0] * d[0] + o[1] * d[1] + o[2] * d[2],
                             cc = o[0] * o[0] + o[1] * o[1] + o[2] * o[2] - double(radius) * radius;
                const double disc = b * b - a * cc;
                if (disc <= 1e-3 * a * radius * radius) continue;  // grazing: skip
                const double t = (-b - std::sqrt(disc)) / a;
                const d3 hl{o[0] + t * d[0], o[1] + t * d[1], o[2] + t * d[2]};
                const d3 hw = e.to_world(hl);
                const vec3 expected = e.normal(hl);

                x::HitRecord hit;
                ASSERT_TRUE(env->Intersect(ray, hit, 0)) << "ray " << k;
                const vec3 p = hit.shading.shading_frame.origin;
                const float tolerance = 1e-4f * size + 1e-6f * magnitude(p);
                EXPECT_LE(magnitude(p - vec3(float(hw[0]), float(hw[1]), float(hw[2]))), tolerance) << "ray " << k;
                EXPECT_LE(magnitude(hit.shading.shading_frame.z_axis - expected), 2e-3f) << "ray " << k;
                EXPECT_LE(magnitude(hit.shading.geometric_frame.z_axis - expected), 2e-3f) << "ray " << k;
                EXPECT_TRUE(hit.shading.front_side) << "ray " << k;

                // The gathering of every hit goes the same way.
                x::array<x::HitRecord> all;
                const x::HitRecord none;
                ASSERT_EQ(env->CollectAllHits(none, ray, all, 0, 0.001f), 2u) << "ray " << k;
                const x::HitRecord& first = magnitude(all[0].shading.shading_frame.origin - from) <
                                                    magnitude(all[1].shading.shading_frame.origin - from)
                                                ? all[0]
                                                : all[1];
                EXPECT_LE(magnitude(first.shading.shading_frame.origin - p), tolerance) << "ray " << k;
                EXPECT_LE(magnitude(first.shading.shading_frame.z_axis - expected), 2e-3f) << "ray " << k;
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

// The frames other code builds from surface parameters (lights, photons, meshing).
TEST(StretchedSphereFrames, CarryTheGradientNormal) {
    x::sphere<x::ident> ball;
    ball.radius = 0.7f;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.05f, 0.95f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Exact e(c.frame);
        for (int k = 0; k < 50; ++k) {
            const x::SurfaceParameter p(u(rng), u(rng), 0, 0);
            const vec3 l = ball.point_at(p);
            const vec3 expected = e.normal({l.x, l.y, l.z});
            const x::transform f = ball.frame_at_in(p, c.frame, nullptr);
            EXPECT_LE(magnitude(f.z_axis / std::sqrt(x::dot(f.z_axis, f.z_axis)) - expected), 1e-4f) << k;
            // The tangents stay tangents.
            EXPECT_LE(std::fabs(x::dot(f.x_axis, expected)), 1e-4f * std::sqrt(x::dot(f.x_axis, f.x_axis))) << k;
        }
    }
}

// A unit cube, each face split into n x n squares of two triangles, outward winding.
Handle cube_mesh(int n) {
    Handle m = module(CTriangularIndexedMeshRecord);
    x::array<vec3> v;
    x::array<std::uint32_t> i;
    // Face: the axis it is across, the side, and the two axes it spans (right-handed
    // towards the outside).
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
            const int a = side ? (axis + 1) % 3 : (axis + 2) % 3, b = side ? (axis + 2) % 3 : (axis + 1) % 3;
            const auto base = std::uint32_t(v.size());
            for (int r = 0; r <= n; ++r)
                for (int c = 0; c <= n; ++c) {
                    float p[3];
                    p[axis] = float(side);
                    p[a] = float(c) / float(n);
                    p[b] = float(r) / float(n);
                    v.push_back(vec3(p[0], p[1], p[2]));
                }
            for (int r = 0; r < n; ++r)
                for (int c = 0; c < n; ++c) {
                    const std::uint32_t k = base + std::uint32_t(r * (n + 1) + c), up = k + std::uint32_t(n + 1);
                    for (std::uint32_t q : {k, k + 1, up + 1, k, up + 1, up}) i.push_back(q);
                }
        }
    m->SetParameter(x::string("Vertex List"), x::any::pointer(&v), nullptr);
    m->SetParameter(x::string("Index List"), x::any::pointer(&i), nullptr);
    return m;
}

// Rays from outside through every corner, edge midpoint and face centre of cubes under
// turned, stretched, tiny, huge and far frames, aimed at the cube's centre (so each one
// enters the solid there), and from close by at points next to the corners; then the
// same through every corner and edge midpoint of the squares of a cube whose faces are
// split 8 x 8, whose tree has cells with faces on the squares' edges. None may pass
// through the closed surface, and the hit is where the line enters the cube, in every
// environment that holds meshes.
TEST(ClosedMeshRays, NeverFallThroughCornersAndEdges) {
    const struct {
        const char* name;
        x::transform frame;
    } frames[] = {
        {"plain", frame(vec3(0, 0, 0), vec3(0, 0, 1), 0, vec3(1, 1, 1), 1, x::transform::orthonormal)},
        {"turned stretched", frame(vec3(0.3f, -0.2f, 0.1f), vec3(1, 2, 0.3f), 0.8f, stretch, 1, x::transform::general)},
        {"tiny", frame(vec3(0.01f, 0.02f, 0), vec3(1, 0, 1), 1.1f, vec3(1, 2, 3), 0.1f, x::transform::general)},
        {"huge", frame(vec3(-50, 0, 0), vec3(1, 1, 1), 0.5f, vec3(1, 1, 1), 100, x::transform::orthogonal)},
        {"far", frame(vec3(3000, -2000, 1000), vec3(3, 1, 2), 1.7f, stretch, 1, x::transform::general)},
    };
    for (const int n : {1, 8})
        for (const auto& f : frames) {
            SCOPED_TRACE(std::string(f.name) + (n == 1 ? " cube" : " split cube"));
            auto* m = new Oxel::Model;
            m->surface = cube_mesh(n);
            m->frame = f.frame;
            m->flags = Oxel::default_model_flags;
            x::array<Handle> models;
            models.push_back(Handle::owning(m));
            const Exact e(f.frame);
            auto world = [&](double a, double b, double c) {
                const d3 w = e.to_world({a, b, c});
                return vec3(float(w[0]), float(w[1]), float(w[2]));
            };
            const vec3 centre = world(0.5, 0.5, 0.5);
            const float size = magnitude(f.frame.x_axis) + magnitude(f.frame.y_axis) + magnitude(f.frame.z_axis);
            std::vector<std::array<vec3, 2>> rays;  // from, through
            const int steps = 2 * n;
            for (int a = 0; a <= steps; ++a)
                for (int b = 0; b <= steps; ++b)
                    for (int c = 0; c <= steps; ++c) {
                        const bool on_surface = a == 0 || a == steps || b == 0 || b == steps || c == 0 || c == steps;
                        if (!on_surface) continue;
                        const double s = 1.0 / steps;
                        const vec3 p = world(s * a, s * b, s * c);
                        rays.push_back({centre + (p - centre) * 3.0f, p});
                        if (n != 1) continue;
                        // From one unit away, at the point or (at a corner) just beside it on a face.
                        const bool corner = a != 1 && b != 1 && c != 1;
                        const vec3 q = corner ? world(0.5 * a, 0.5 * b + 0.001 * (1 - b), 0.5 * c + 0.001 * (1 - c)) : p;
                        rays.push_back({q + (q - centre) * (1.0f / std::sqrt(x::dot(q - centre, q - centre))), q});
                    }
            const std::pair<const char*, Oxel::ModuleRecord (*)()> environments[] = {
                {"octree", COctreeEnvironmentRecord}, {"kd-tree", CkDTreeEnvironmentRecord}, {"raw", CRawEnvironmentRecord}};
            for (const auto& [name, record] : environments) {
                SCOPED_TRACE(name);
                Handle env_handle = module(record);
                auto* env = static_cast<Oxel::Environment*>(env_handle.get());
                ASSERT_TRUE(env->Build(models, nullptr));
                for (std::size_t k = 0; k < rays.size(); ++k) {
                    const vec3 from = rays[k][0], through = rays[k][1];
                    const vec3 end = through + (through - from);
                    const x::Ray ray{from, end, end - from, 0, 0};
                    x::HitRecord hit;
                    ASSERT_TRUE(env->Intersect(ray, hit, 0))
                        << "ray " << k << " through " << through.x << " " << through.y << " " << through.z;
                    EXPECT_LE(magnitude(hit.shading.shading_frame.origin - through),
                              1e-4f * size + 1e-6f * magnitude(through))
                        << "ray " << k;
                    EXPECT_TRUE(env->IsOccluded(ray, 0)) << "ray " << k;
                }
            }
        }
}

}  // namespace
