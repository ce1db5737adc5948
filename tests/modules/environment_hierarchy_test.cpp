// The raw environment's hierarchy against its walk over the whole model list, and its
// closest-hit search that frames only the hit it keeps against one that frames every
// hit, alone and inside the octree environment: random and structured scenes of
// spheres, planes and sphere instances (touching, nested, coplanar, turned and scaled,
// far from the origin, at 0.1 and 100 times the size), every query compared ray by ray.
#include "core/geometry/shapes/sphere.h"
#include "core/kinds/appearance/acceptance_modifier.h"
#include "core/kinds/render/environment.h"
#include "core/kinds/appearance/material.h"
#include "core/kinds/appearance/surface.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "modules/environments/raw_environment.h"
#include "environment_scene.h"
#include "module_engine.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cfloat>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

Oxel::ModuleRecord CPlaneRecord();
Oxel::ModuleRecord CSphereRecord();
Oxel::ModuleRecord CTriangularIndexedMeshRecord();
Oxel::ModuleRecord CSurfaceInstanceRecord();
Oxel::ModuleRecord CRawEnvironmentRecord();
Oxel::ModuleRecord COctreeEnvironmentRecord();

namespace {

using Oxel::Handle;
using Oxel::Model;
using x::vec3;

// Refuses the hits below a height, so that the walk steps past them on the same model.
struct RefuseBelow : Oxel::AcceptanceModifier {
    float level;
    explicit RefuseBelow(float l) : level(l) {}
    bool Accept(x::ShadingRecord& s) const override { return s.shading_frame.origin.z >= level; }
};

struct LobeMaterial : x::material {
    std::uint32_t active_lobes() const override { return 128; }
};
struct GlassModule : Oxel::Material {
    LobeMaterial brdf;
    const x::material* GetBrdf() const override { return &brdf; }
};

using environment_scene::module;
using environment_scene::sphere;

Handle model(const Handle& surface, const x::transform& frame, unsigned flags = 0x3F) {
    auto* m = new Model;
    m->surface = surface;
    m->frame = frame;
    m->flags = static_cast<Oxel::ModelFlags>(flags);
    return Handle::owning(m);
}

// A unit box of twelve triangles, so that the octree has something of its own.
Handle box_mesh() {
    Handle m = module(CTriangularIndexedMeshRecord);
    x::array<vec3> v;
    for (int k = 0; k < 8; ++k) v.push_back(vec3(float(k & 1), float((k >> 1) & 1), float((k >> 2) & 1)));
    x::array<std::uint32_t> i;
    for (std::uint32_t k : {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4, 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6,
                            1, 3, 5, 3, 7, 5})
        i.push_back(k);
    m->SetParameter(x::string("Vertex List"), x::any::pointer(&v), nullptr);
    m->SetParameter(x::string("Index List"), x::any::pointer(&i), nullptr);
    return m;
}

// A scene and the rays to ask it, all placed by one similarity: p -> offset + scale p.
struct Scene {
    x::array<Handle> models;
    std::vector<x::Ray> rays;
    float scale = 1;
    vec3 offset;

    vec3 place(const vec3& p) const { return offset + p * scale; }
    x::transform place(x::transform f) const {
        f.x_axis = f.x_axis * scale;
        f.y_axis = f.y_axis * scale;
        f.z_axis = f.z_axis * scale;
        f.origin = place(f.origin);
        if (scale != 1 && f.kind == x::transform::orthonormal) f.kind = x::transform::orthogonal;
        return f;
    }
    void add(const Handle& surface, const x::transform& frame, unsigned flags = 0x3F) {
        models.push_back(model(surface, place(frame), flags));
    }
    Model& last() { return *static_cast<Model*>(models.back().get()); }
    void segment(const vec3& a, const vec3& b) { rays.push_back(x::Ray{place(a), place(b), (b - a) * scale, 0, 0}); }
    void open(const vec3& a, const vec3& d) { rays.push_back(x::Ray{place(a), place(a + d), d * scale, 0, 1}); }
};

x::transform at(const vec3& origin) {
    x::transform t;
    t.origin = origin;
    return t;
}

// A turned frame: angle a about the axis (normalised here), axes scaled by s (and the
// third by s * stretch, which makes it a general frame).
x::transform turned(const vec3& origin, vec3 axis, float a, float s, float stretch = 1) {
    axis = axis / std::sqrt(x::dot(axis, axis));
    const float c = std::cos(a), n = std::sin(a);
    auto rotate = [&](const vec3& v) { return v * c + x::cross(axis, v) * n + axis * (x::dot(axis, v) * (1 - c)); };
    return x::transform(rotate(vec3(1, 0, 0)) * s, rotate(vec3(0, 1, 0)) * s, rotate(vec3(0, 0, 1)) * (s * stretch),
                        origin, stretch == 1 ? (s == 1 ? x::transform::orthonormal : x::transform::orthogonal)
                                             : x::transform::general);
}

// A cloud: spheres and instances of one named sphere under every kind of frame, some
// hidden, glass, refusing or exit blocking, over two planes; rays of every kind.
Scene cloud(unsigned seed, float scale, const vec3& offset, int count, int rays) {
    Scene s;
    s.scale = scale;
    s.offset = offset;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0, 1), w(-10, 10);
    s.add(module(CPlaneRecord), at(vec3(0, 0, -11)));
    s.add(module(CPlaneRecord), turned(vec3(0, 0, -12), vec3(1, 1, 0), 0.4f, 1));
    for (int k = 0; k < count; ++k) {
        const vec3 c(w(rng), w(rng), w(rng));
        const float pick = u(rng), size = 0.1f + 1.1f * u(rng);
        x::transform f = pick < 0.4f   ? at(c)
                         : pick < 0.8f ? turned(c, vec3(u(rng), u(rng), u(rng) + 0.1f), 6 * u(rng), size)
                                       : turned(c, vec3(u(rng), u(rng) - 0.5f, 1), 6 * u(rng), size, 0.4f + u(rng));
        Handle surface;
        if (k % 7 == 3) {
            surface = module(CSurfaceInstanceRecord);
            surface->SetName(x::string("Ball"));
        } else {
            surface = sphere(pick < 0.4f ? size : 0.5f + u(rng));
        }
        const float kind = u(rng);
        unsigned flags = 0x3F;
        if (kind < 0.04f) flags &= ~unsigned(Oxel::flag_visible);
        if (kind > 0.96f) flags |= Oxel::flag_exit_blocker;
        if (kind > 0.5f && kind < 0.7f) flags &= ~unsigned(Oxel::flag_shadow_caster);
        s.add(surface, f, flags);
        if (kind > 0.9f && kind <= 0.96f) s.last().acceptanceModifier = Handle::owning(new RefuseBelow(s.place(c).z));
        if (kind > 0.3f && kind < 0.6f) s.last().material = Handle::owning(new GlassModule);
    }
    for (int i = 0; i < rays; ++i) {
        const vec3 a(w(rng), w(rng), w(rng)), b(w(rng), w(rng), w(rng));
        const float pick = u(rng);
        if (pick < 0.35f)
            s.segment(a, b);
        else if (pick < 0.7f)
            s.open(a * 3.0f, b - a * 3.0f);  // from outside, as a camera's
        else if (pick < 0.85f)
            s.open(a, b - a);
        else
            s.rays.push_back(x::Ray{s.place(a), s.place(b), (b - a) * scale, 1, std::uint8_t(i & 1)});
    }
    return s;
}

// Spheres touching in a grid, some holding smaller spheres around the same centre,
// standing on coplanar planes (one the same as another, one turned about its normal,
// one facing down); rays through the contact points, along the grid lines, and from
// the spheres' own surfaces.
Scene touching(unsigned seed, float scale, const vec3& offset, int rays) {
    Scene s;
    s.scale = scale;
    s.offset = offset;
    const int n = 5;
    s.add(module(CPlaneRecord), at(vec3(0, 0, -0.5f)));
    for (int k = 0; k < n * n * n; ++k) {
        const vec3 c(float(k % n), float(k / n % n), float(k / (n * n)));
        s.add(sphere(0.5f), at(c));
        if (k % 4 == 1) s.add(sphere(0.3f), turned(c, vec3(1, 2, 3), 1.0f, 1));
        if (k % 8 == 1) s.add(sphere(0.15f), at(c));
    }
    s.add(module(CPlaneRecord), at(vec3(0, 0, -0.5f)));
    s.add(module(CPlaneRecord), turned(vec3(2, 2, -0.5f), vec3(0, 0, 1), 0.9f, 1));
    s.add(module(CPlaneRecord), turned(vec3(0, 0, -0.5f), vec3(1, 0, 0), 3.14159265f, 1));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0, 1), w(-2, 6);
    std::uniform_int_distribution<int> cell(0, n - 2);
    for (int i = 0; i < rays; ++i) {
        const float pick = u(rng);
        const vec3 c(float(cell(rng)), float(cell(rng)), float(cell(rng)));
        if (pick < 0.3f) {
            // Through the point where two neighbours touch.
            const int axis = i % 3;
            vec3 p = c;
            p[axis] += 0.5f;
            const vec3 d(u(rng) - 0.5f, u(rng) - 0.5f, u(rng) - 0.5f);
            s.segment(p - d * 20.0f, p + d * 20.0f);
        } else if (pick < 0.5f) {
            // Along a grid line or a line between two: through contact points or gaps.
            const int axis = i % 3;
            vec3 a = c, b = c;
            if (i & 4) a[(axis + 1) % 3] += 0.5f, a[(axis + 2) % 3] += 0.5f;
            a[axis] = -3;
            b = a;
            b[axis] = 9;
            s.open(a, b - a);
        } else if (pick < 0.75f) {
            // From a sphere's surface, outwards or inwards.
            const float t = 6.2831853f * u(rng), z = 2 * u(rng) - 1, r = std::sqrt(1 - z * z);
            const vec3 normal(r * std::cos(t), r * std::sin(t), z);
            const vec3 p = c + normal * 0.5f;
            const vec3 d(w(rng), w(rng), w(rng));
            s.open(p, (i & 1) ? d : d * -1.0f);
        } else {
            s.segment(vec3(w(rng), w(rng), w(rng)), vec3(w(rng), w(rng), w(rng)));
        }
    }
    return s;
}

// The two environments of one kind, the second built with the switch off (walking
// the whole list, or framing every hit).
struct Pair {
    Handle fast_handle, walk_handle;
    Oxel::Environment* fast;
    Oxel::Environment* walk;
};

using Switch = void (*)(bool);

Pair build_pair(Oxel::ModuleRecord (*record)(), const x::array<Handle>& models, Switch use) {
    Pair p;
    p.fast_handle = module(record);
    p.walk_handle = module(record);
    p.fast = static_cast<Oxel::Environment*>(p.fast_handle.get());
    p.walk = static_cast<Oxel::Environment*>(p.walk_handle.get());
    use(true);
    EXPECT_TRUE(p.fast->Build(models, nullptr));
    use(false);
    EXPECT_TRUE(p.walk->Build(models, nullptr));
    use(true);
    return p;
}

// How much a sphere model's hit point moves with the rounding of the segment it is
// tested on (world units, from double precision); false for other models. The walk's
// segment ends at the hits before it in the list, each a sphere point carried through
// its surface parameters, which near a pole keep the point to about 5e-4 r only: the
// segment turns by that much, and the line's distance from the centre is known to a
// few units of the last place of L, the distance of the ray's start. The hit moves by
// those over the half chord. `graze`: how far, relative to the radius, the line passes
// from the silhouette.
bool sphere_noise(const Scene& s, std::int32_t index, const x::Ray& r, double& noise, double& graze,
                  double& radius) {
    if (index < 0 || std::size_t(index) >= s.models.size()) return false;
    const Model* m = static_cast<const Model*>(s.models[std::size_t(index)].get());
    const auto* ball = dynamic_cast<const x::sphere<x::ident>*>(m->GetSurface()->GetGeometry());
    if (!ball) return false;
    const x::transform& f = m->frame;
    const double a[3][3] = {{f.x_axis.x, f.y_axis.x, f.z_axis.x}, {f.x_axis.y, f.y_axis.y, f.z_axis.y},
                            {f.x_axis.z, f.y_axis.z, f.z_axis.z}};
    auto det = [](const double (&m)[3][3]) {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    };
    // Local coordinates by Cramer's rule.
    auto local = [&](const vec3& p) {
        const double v[3] = {double(p.x) - f.origin.x, double(p.y) - f.origin.y, double(p.z) - f.origin.z};
        std::array<double, 3> out{};
        for (int c = 0; c < 3; ++c) {
            double b[3][3];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) b[i][j] = j == c ? v[i] : a[i][j];
            out[std::size_t(c)] = det(b) / det(a);
        }
        return out;
    };
    const std::array<double, 3> o = local(r.origin), e = local(r.end);
    double dd = 0, od = 0, oo = 0, scale = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        const double d = e[k] - o[k];
        dd += d * d;
        od += o[k] * d;
        oo += o[k] * o[k];
        scale = std::fmax(scale, x::dot(f.axis(int(k)), f.axis(int(k))));
    }
    const double h = std::sqrt(std::fmax(0.0, oo - od * od / dd)), rr = ball->radius;
    graze = std::fabs(h - rr) / rr;
    const double chord = std::sqrt(std::fmax(rr * rr - h * h, 1e-12 * rr * rr));
    noise = std::fmin(0.2 * rr, (2e-6 * std::sqrt(oo) + 2e-3 * rr) * rr / chord) * std::sqrt(scale);
    radius = rr * std::sqrt(scale);
    return true;
}

float magnitude(const vec3& v) { return std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z))); }

void expect_same_records(const x::array<x::HitRecord>& a, const x::array<x::HitRecord>& b, std::size_t ray) {
    ASSERT_EQ(a.size(), b.size()) << "ray " << ray;
    for (std::size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(a[k].model_index, b[k].model_index) << "ray " << ray << " record " << k;
        EXPECT_EQ(a[k].face_index, b[k].face_index) << "ray " << ray;
        EXPECT_EQ(a[k].shading.piece, b[k].shading.piece) << "ray " << ray;
        EXPECT_TRUE(a[k].shading.shading_frame.origin == b[k].shading.shading_frame.origin) << "ray " << ray;
    }
}

// Every query on every ray; answers the number of rays that hit something and counts
// those whose closest hits differ.
int compare(const Scene& s, Pair& p, bool all_queries, int& differing) {
    int hits = 0;
    for (std::size_t i = 0; i < s.rays.size(); ++i) {
        const x::Ray& r = s.rays[i];
        x::HitRecord a, b;
        const bool fa = p.fast->Intersect(r, a, 0), fb = p.walk->Intersect(r, b, 0);
        hits += fa;
        // A line that grazes a sphere, within a percent of its radius, may hit it on one
        // segment and miss it on another ending a rounding away (see raw_environment.h);
        // there, and where two models meet at the hit, the answers may differ.
        double noise = 0, graze = 1, radius = FLT_MAX, n2, g2, r2;
        for (const x::HitRecord* h : {fa ? &a : nullptr, fb ? &b : nullptr})
            if (h && sphere_noise(s, h->model_index, r, n2, g2, r2))
                noise = std::fmax(noise, n2), graze = std::fmin(graze, g2), radius = std::fmin(radius, r2);
        const bool grazing = graze < 0.01;
        const vec3 &pa = a.shading.shading_frame.origin, &pb = b.shading.shading_frame.origin;
        const float gap = fa && fb ? magnitude(pa - pb) : FLT_MAX;
        const float tolerance = 2e-5f * (s.scale * 10 + magnitude(pb));
        if (fa != fb || a.model_index != b.model_index || a.shading.piece != b.shading.piece) {
            ++differing;
            EXPECT_TRUE(grazing || gap <= tolerance)
                << "ray " << i << ": models " << (fa ? a.model_index : -1) << " and " << (fb ? b.model_index : -1)
                << ", gap " << gap << ", graze " << graze;
        } else if (fa) {
            // The same surface point, rounded from another segment.
            EXPECT_LE(gap, tolerance + noise) << "ray " << i << ", model " << a.model_index << ", graze " << graze;
            EXPECT_LE(magnitude(a.shading.shading_frame.z_axis - b.shading.shading_frame.z_axis),
                      1e-3f + 20 * (gap + 2.5e-7f * magnitude(pb)) / float(radius))
                << "ray " << i << ", model " << a.model_index;
            EXPECT_EQ(a.face_index, b.face_index) << "ray " << i;
        }
        EXPECT_EQ(p.fast->IsOccluded(r, 0), p.walk->IsOccluded(r, 0)) << "ray " << i;
        if (!all_queries && i % 4) continue;
        x::array<x::HitRecord> la, lb;
        const x::HitRecord none;
        EXPECT_EQ(p.fast->CollectAllHits(none, r, la, 0, 0.001f), p.walk->CollectAllHits(none, r, lb, 0, 0.001f));
        expect_same_records(la, lb, i);
        if (r.open_beyond || r.open_before) continue;
        x::HitRecord from, to;
        from.shading.shading_frame.origin = r.origin;
        to.shading.shading_frame.origin = r.end;
        // Whether a segment is blocked, from every hit on it: a model that casts shadows
        // (or any, without the sign bit) whose lobes the mask leaves out.
        x::array<x::HitRecord> on_segment;
        if (all_queries) {
            const vec3 d = r.end - r.origin;
            const float l2 = x::dot(d, d), e = l2 > 1 ? 0.001f / std::sqrt(l2) : 0.001f;
            const vec3 a = r.origin + d * e, b = r.end - d * e;
            p.walk->CollectAllHits(none, x::Ray{a, b, b - a, 0, 0}, on_segment, 0, 0.001f);
        }
        for (std::int32_t mask : {std::int32_t(0x80000080u), std::int32_t(0x80)}) {
            la = x::array<x::HitRecord>();
            lb = x::array<x::HitRecord>();
            const bool blocked = p.fast->CollectTransparentHits(from, to, la, mask, 0, 0.001f);
            EXPECT_EQ(blocked, p.walk->CollectTransparentHits(from, to, lb, mask, 0, 0.001f)) << "ray " << i;
            expect_same_records(la, lb, i);
            if (!all_queries) continue;
            bool expected = false;
            for (const x::HitRecord& h : on_segment) {
                const Model& m = *h.model;
                if ((m.flags & Oxel::flag_shadow_caster) == 0 && mask < 0) continue;
                expected |= (std::uint32_t(mask) & m.GetMaterial()->GetBrdf()->active_lobes()) == 0;
            }
            EXPECT_EQ(blocked, expected) << "ray " << i << ", mask " << mask;
        }
        if (::testing::Test::HasFailure()) return hits;
    }
    return hits;
}

struct HierarchyFixture : environment_scene::Fixture {
    void TearDown() override {
        CRawEnvironment::UseHierarchy(true);
        CRawEnvironment::UseHitPoints(true);
        environment_scene::Fixture::TearDown();
    }

    // Both kinds of environment on the scene, the octree's counters compared too.
    void run(Scene s, int least_hits, Switch use = CRawEnvironment::UseHierarchy) {
        Pair raw = build_pair(CRawEnvironmentRecord, s.models, use);
        int differing = 0;
        EXPECT_GE(compare(s, raw, true, differing), least_hits);
        s.models.push_back(model(box_mesh(), s.place(turned(vec3(-1, -1, -1), vec3(1, 1, 1), 0.5f, 1.5f))));
        log->text.clear();
        Pair octree = build_pair(COctreeEnvironmentRecord, s.models, use);
        compare(s, octree, false, differing);
        // One ray in a thousand at most (each asked twice).
        EXPECT_LE(differing, int(s.rays.size() / 500)) << differing << " rays of " << s.rays.size();
        log->text.clear();
        octree.fast->Finish();
        const std::string fast = log->text;
        log->text.clear();
        octree.walk->Finish();
        EXPECT_EQ(fast, log->text);
        EXPECT_NE(fast.find("Total Ray Tests : "), std::string::npos) << fast;
    }
};

// 100,000 rays in all.
TEST_F(HierarchyFixture, CloudAnswersAsTheWalk) { run(cloud(1, 1, vec3(), 160, 24000), 6000); }
TEST_F(HierarchyFixture, SmallCloudFarFromTheOrigin) {
    run(cloud(2, 0.1f, vec3(3000, -2000, 1000), 160, 14000), 3000);
}
TEST_F(HierarchyFixture, LargeCloud) { run(cloud(3, 100, vec3(-5000, 0, 2000), 160, 14000), 3000); }
TEST_F(HierarchyFixture, TouchingNestedAndCoplanar) { run(touching(4, 1, vec3(), 24000), 12000); }
TEST_F(HierarchyFixture, TouchingFarAndScaled) {
    run(touching(5, 0.1f, vec3(-700, 400, 90), 12000), 6000);
    run(touching(6, 100, vec3(1e4f, 2e4f, -3e4f), 12000), 6000);
}

// Hits kept as points shorten the search at the unframed point, a rounding away from
// the framed one: the answers differ only where the rounding decides.
TEST_F(HierarchyFixture, HitPointsAnswerAsFramedHits) {
    const auto use = CRawEnvironment::UseHitPoints;
    run(cloud(7, 1, vec3(), 160, 12000), 3000, use);
    run(cloud(8, 0.1f, vec3(3000, -2000, 1000), 160, 6000), 1200, use);
    run(cloud(9, 100, vec3(-5000, 0, 2000), 160, 6000), 1200, use);
    run(touching(10, 1, vec3(), 12000), 6000, use);
    run(touching(11, 0.1f, vec3(-700, 400, 90), 6000), 3000, use);
    run(touching(12, 100, vec3(1e4f, 2e4f, -3e4f), 6000), 3000, use);
}

}  // namespace
