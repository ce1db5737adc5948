// The environment base, "Raw Environment", "Octree Environment" and "Surface
// Instance", on small scenes whose answers follow from closed forms, and the two
// environments against each other on a larger one.
#include "core/geometry/mesh/mesh.h"
#include "core/kinds/appearance/acceptance_modifier.h"
#include "core/kinds/render/environment.h"
#include "core/kinds/appearance/material.h"
#include "core/kinds/appearance/surface.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "engine/scene/modelpackage.h"
#include "engine/scene/scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <thread>

Oxel::ModuleRecord CPlaneRecord();
Oxel::ModuleRecord CSphereRecord();
Oxel::ModuleRecord CTriangularIndexedMeshRecord();
Oxel::ModuleRecord CSurfaceInstanceRecord();
Oxel::ModuleRecord CRawEnvironmentRecord();
Oxel::ModuleRecord COctreeEnvironmentRecord();
Oxel::ModuleRecord CkDTreeEnvironmentRecord();

namespace {

using Oxel::Handle;
using Oxel::Model;
using x::vec3;

struct TextLog : x::Log {
    std::string text;
    x::Log& write(const char* s) override {
        text += s;
        return *this;
    }
    x::Log& write(unsigned int n) override {
        text += std::to_string(n);
        return *this;
    }
};

// A kernel whose log the test reads, handed to the modules' kernel hooks.
struct Fixture : ::testing::Test {
    TextLog* log = new TextLog;
    Oxel::Kernel kernel{x::iconnector<Oxel::Linker>::owning(new Oxel::Linker), x::iconnector<x::Log>::owning(log)};
    void SetUp() override {
        CRawEnvironmentRecord().kernel_hook(&kernel);
        COctreeEnvironmentRecord().kernel_hook(&kernel);
        CkDTreeEnvironmentRecord().kernel_hook(&kernel);
        CSurfaceInstanceRecord().kernel_hook(&kernel);
    }
    void TearDown() override {
        CRawEnvironmentRecord().kernel_hook(nullptr);
        COctreeEnvironmentRecord().kernel_hook(nullptr);
        CkDTreeEnvironmentRecord().kernel_hook(nullptr);
        CSurfaceInstanceRecord().kernel_hook(nullptr);
    }
};

// The behaviours both environments share, run on each.
struct EachEnvironment : Fixture, ::testing::WithParamInterface<Oxel::ModuleRecord (*)()> {};

Handle module(Oxel::ModuleRecord (*record)()) { return Handle::owning(record().create()); }

Handle sphere(float radius) {
    Handle s = module(CSphereRecord);
    s->SetParameter(x::string("Radius"), x::any(radius), nullptr);
    return s;
}

// One triangle spanning the square [-1, 1]^2 of z = 0 and beyond, facing +z.
Handle big_triangle() {
    Handle m = module(CTriangularIndexedMeshRecord);
    x::array<vec3> v;
    v.push_back(vec3(-3, -3, 0));
    v.push_back(vec3(3, -3, 0));
    v.push_back(vec3(0, 5, 0));
    x::array<std::uint32_t> i;
    for (std::uint32_t k : {0u, 1u, 2u}) i.push_back(k);
    m->SetParameter(x::string("Vertex List"), x::any::pointer(&v), nullptr);
    m->SetParameter(x::string("Index List"), x::any::pointer(&i), nullptr);
    return m;
}

Handle model(const Handle& surface, const x::transform& frame = x::transform(), unsigned flags = 0x3F) {
    auto* m = new Model;
    m->surface = surface;
    m->frame = frame;
    m->flags = static_cast<Oxel::ModelFlags>(flags);
    return Handle::owning(m);
}

x::transform at(const vec3& origin) {
    x::transform t;
    t.origin = origin;
    return t;
}

x::Ray segment(const vec3& from, const vec3& to) { return x::Ray{from, to, to - from, 0, 0}; }

Oxel::Environment* environment(Handle& h, Oxel::ModuleRecord (*record)()) {
    h = module(record);
    return static_cast<Oxel::Environment*>(h.get());
}
Oxel::Environment* raw(Handle& h) { return environment(h, CRawEnvironmentRecord); }

struct RejectAll : Oxel::AcceptanceModifier {
    bool Accept(x::ShadingRecord&) const override { return false; }
};

struct AcceptAll : Oxel::AcceptanceModifier {
    bool Accept(x::ShadingRecord&) const override { return true; }
};

struct LobeMaterial : x::material {
    std::uint32_t lobes;
    explicit LobeMaterial(std::uint32_t l) : lobes(l) {}
    std::uint32_t active_lobes() const override { return lobes; }
};
struct GlassModule : Oxel::Material {
    LobeMaterial brdf{128};
    const x::material* GetBrdf() const override { return &brdf; }
};

TEST_F(Fixture, BuildAndFinishTwice) {
    Handle h;
    Oxel::Environment* e = raw(h);
    EXPECT_EQ(std::string(e->GetName().c_str()), "Raw Environment");
    x::array<Handle> list;
    list.push_back(model(sphere(1)));
    EXPECT_TRUE(e->Build(list, nullptr));
    EXPECT_FALSE(e->Build(list, nullptr));
    EXPECT_EQ(log->text, "Warning: Environment already initialized.\n");
    log->text.clear();
    EXPECT_TRUE(e->Finish());
    EXPECT_FALSE(e->Finish());
    EXPECT_EQ(log->text, "Warning: Environment not properly initialized.\n");
    Handle copy = e->Clone();
    EXPECT_EQ(std::string(copy->GetModuleName().c_str()), "Raw Environment");
}

TEST_F(Fixture, GatheringFlattensPackagesAndMakesLights) {
    Handle h;
    Oxel::Environment* e = raw(h);
    auto* package = new Oxel::ModelPackage;
    Handle p = Handle::owning(package);
    Handle inner = model(big_triangle(), at(vec3(0, 0, 1)));
    package->instancedModel = x::iconnector<Model>::from_block(inner.block());
    for (float x0 : {0.0f, 10.0f, 20.0f}) package->instanceFrames.push_back(at(vec3(x0, 0, 0)));
    x::array<Handle> list;
    list.push_back(model(sphere(1)));
    list.push_back(model(sphere(1), x::transform(), 0x3E));  // disabled
    list.push_back(p);
    ASSERT_TRUE(e->Build(list, nullptr));
    ASSERT_EQ(e->models.size(), 4u);
    EXPECT_EQ(e->origins[1].block(), p.block());
    EXPECT_EQ(e->origins[3].block(), p.block());
    EXPECT_EQ(static_cast<Model*>(e->models[3].get())->frame.origin, vec3(20, 0, 1));
    ASSERT_EQ(e->first_faces.size(), 4u);
    EXPECT_EQ(e->first_faces[3], 3);
    x::HitRecord hit;
    ASSERT_TRUE(e->Intersect(segment(vec3(20, 0, 5), vec3(20, 0, -5)), hit, 0));
    EXPECT_EQ(hit.model_index, 3);
    EXPECT_NEAR(hit.shading.shading_frame.origin.z, 1, 1e-5f);
    e->Finish();
}

TEST_P(EachEnvironment, ExitBlockersAcceptanceAndOcclusion) {
    Handle h;
    Oxel::Environment* e = environment(h, GetParam());
    Handle blocker = model(big_triangle(), at(vec3(0, 0, 2)), 0x3F | Oxel::flag_exit_blocker);
    Handle rejected = model(big_triangle(), at(vec3(0, 0, 1)));
    static_cast<Model*>(rejected.get())->acceptanceModifier = Handle::owning(new RejectAll);
    Handle floor = model(big_triangle());
    x::array<Handle> list;
    for (const Handle& m : {blocker, rejected, floor}) list.push_back(m);
    ASSERT_TRUE(e->Build(list, nullptr));
    // From below, along the blocker's normal: it lets the ray through; from above it blocks.
    x::HitRecord hit;
    ASSERT_TRUE(e->Intersect(segment(vec3(0, 0, -1), vec3(0, 0, 5)), hit, 0));
    EXPECT_EQ(hit.model_index, 2);
    EXPECT_NEAR(hit.shading.shading_frame.origin.z, 0, 1e-5f);
    ASSERT_TRUE(e->Intersect(segment(vec3(0, 0, 5), vec3(0, 0, -1)), hit, 0));
    EXPECT_EQ(hit.model_index, 0);
    // A shadow ray counts every surface, the blocker's back included.
    EXPECT_TRUE(e->IsOccluded(segment(vec3(0, 0, 1.5f), vec3(0, 0, 3)), 0));
    // The rejected surface is passed: the floor behind it is hit, also on an
    // unbounded ray (which may start behind its origin).
    x::Ray down{vec3(0, 0, 1.5f), vec3(0, 0, 0.5f), vec3(0, 0, -1), 1, 1};
    ASSERT_TRUE(e->Intersect(down, hit, 0));
    EXPECT_EQ(hit.model_index, 2);
    // Batches of 3 and 4 rays answer as single rays.
    for (unsigned n : {3u, 4u}) {
        vec3 dirs[4] = {vec3(0, 0, -1), vec3(0.1f, 0, -1), vec3(0, 0, 1), vec3(50, 0, -1)};
        x::HitRecord hits[4];
        unsigned found = e->IntersectBatch(n, vec3(0, 0, 1.5f), dirs, hits, 0);
        unsigned expected = 0;
        for (unsigned k = 0; k < n; ++k) {
            x::HitRecord single;
            bool got = e->Intersect(x::Ray{vec3(0, 0, 1.5f), vec3(0, 0, 1.5f) + dirs[k], dirs[k], 0, 1}, single, 0);
            expected += got;
            EXPECT_EQ(hits[k].shading.piece == -1, !got) << k;
            if (got) {
                EXPECT_EQ(hits[k].model_index, single.model_index);
            }
        }
        EXPECT_EQ(found, expected);
    }
}

// A hit whose modifier takes it keeps its record while hits before it on the ray, met
// later in the list, are tried and refused.
TEST_P(EachEnvironment, ATakenRecordOutlivesLaterRefusals) {
    Handle h;
    Oxel::Environment* e = environment(h, GetParam());
    Handle taken = model(big_triangle(), at(vec3(0, 0, 1)));
    static_cast<Model*>(taken.get())->acceptanceModifier = Handle::owning(new AcceptAll);
    x::array<Handle> list;
    list.push_back(taken);
    for (float z : {2.0f, 3.0f}) {
        Handle refused = model(big_triangle(), at(vec3(0, 0, z)));
        static_cast<Model*>(refused.get())->acceptanceModifier = Handle::owning(new RejectAll);
        list.push_back(refused);
    }
    ASSERT_TRUE(e->Build(list, nullptr));
    x::HitRecord hit;
    ASSERT_TRUE(e->Intersect(segment(vec3(0.25f, 0.25f, 5), vec3(0.25f, 0.25f, -1)), hit, 0));
    EXPECT_EQ(hit.model_index, 0);
    EXPECT_NEAR(hit.shading.shading_frame.origin.z, 1, 1e-5f);
    EXPECT_EQ(hit.shading.ray_origin, vec3(0.25f, 0.25f, 5));
    EXPECT_EQ(hit.model, static_cast<Model*>(taken.get()));
}

TEST_P(EachEnvironment, CollectingHits) {
    Handle h;
    Oxel::Environment* e = environment(h, GetParam());
    x::array<Handle> list;
    for (float z : {1.0f, 2.0f, 3.0f}) list.push_back(model(big_triangle(), at(vec3(0, 0, z))));
    list.push_back(model(sphere(0.5f), at(vec3(0, 0, 5))));
    Handle glass = model(big_triangle(), at(vec3(0, 0, 7)));
    static_cast<Model*>(glass.get())->material = Handle::owning(new GlassModule);
    list.push_back(glass);
    ASSERT_TRUE(e->Build(list, nullptr));
    x::array<x::HitRecord> hits;
    x::HitRecord start;
    EXPECT_EQ(e->CollectAllHits(start, segment(vec3(0, 0, 0), vec3(0, 0, 6.5f)), hits, 0, 0.001f), 5u);
    ASSERT_EQ(hits.size(), 5u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(hits[k].model_index, k);
    EXPECT_EQ(hits[3].model_index, 3);
    EXPECT_EQ(hits[4].model_index, 3);

    // Through the glass only, with the transparent lobe and bit 31 in the mask: no
    // block, the glass hit listed.
    x::HitRecord a, b;
    a.shading.shading_frame.origin = vec3(0, 0, 6);
    b.shading.shading_frame.origin = vec3(0, 0, 8);
    hits = x::array<x::HitRecord>();
    EXPECT_FALSE(e->CollectTransparentHits(a, b, hits, std::int32_t(0x80000080u), 0, 0.001f));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].model_index, 4);
    // The default material has no transparent lobe: the first triangle blocks.
    a.shading.shading_frame.origin = vec3(0, 0, 0);
    hits = x::array<x::HitRecord>();
    EXPECT_TRUE(e->CollectTransparentHits(a, b, hits, 0x80, 0, 0.001f));
}

// An environment that says it fills whole records answers a hit in a record full of
// stale bytes exactly as in a reset one (the reads a record keeps aside, which no
// one reads before they are filled), for a triangle, a sphere and a continued ray.
TEST_P(EachEnvironment, FilledRecordsNeedNoResetBeforehand) {
    Handle h;
    Oxel::Environment* e = environment(h, GetParam());
    x::array<Handle> list;
    list.push_back(model(big_triangle()));
    list.push_back(model(sphere(0.5f), at(vec3(3, 0, 1))));
    ASSERT_TRUE(e->Build(list, nullptr));
    if (!e->FillsWholeRecords()) GTEST_SKIP() << "resets are the caller's";
    auto same = [](const x::HitRecord& a, const x::HitRecord& b) {
        const char *p = reinterpret_cast<const char*>(&a), *q = reinterpret_cast<const char*>(&b);
        const std::size_t reads = offsetof(x::HitRecord, shading) + offsetof(x::ShadingRecord, channel_reads);
        const std::size_t after = offsetof(x::HitRecord, model_index);
        const x::ChannelReads &r = a.shading.channel_reads, &s = b.shading.channel_reads;
        return std::memcmp(p, q, reads) == 0 && std::memcmp(p + after, q + after, sizeof(x::HitRecord) - after) == 0 &&
               r.owner == s.owner && r.kept == s.kept && r.keeping == s.keeping && r.derived_valid == s.derived_valid;
    };
    const x::Ray rays[] = {segment(vec3(0.2f, 0.1f, 5), vec3(0.2f, 0.1f, -5)), segment(vec3(3, 0, 5), vec3(3, 0, -5))};
    for (const x::Ray& ray : rays) {
        x::HitRecord fresh, stale;
        fresh.reset();
        std::memset(static_cast<void*>(&stale), 0x5A, sizeof stale);
        ASSERT_TRUE(e->Intersect(ray, fresh, 0));
        ASSERT_TRUE(e->Intersect(ray, stale, 0));
        EXPECT_TRUE(same(fresh, stale)) << ray.origin.x;
        // On from the hit: the sphere's far side, or the triangle from below.
        x::HitRecord next_fresh, next_stale;
        next_fresh.reset();
        std::memset(static_cast<void*>(&next_stale), 0xA5, sizeof next_stale);
        const bool on = e->ContinueRay(fresh, ray, next_fresh, 0, 0.001f);
        EXPECT_EQ(e->ContinueRay(fresh, ray, next_stale, 0, 0.001f), on);
        if (on) EXPECT_TRUE(same(next_fresh, next_stale)) << ray.origin.x;
    }
}

// Under a rotation all eight corners of a model's box count (raw); the octree bounds
// the mapped triangles themselves, within its build's padding. A plane has no box.
TEST_P(EachEnvironment, BoundingBoxes) {
    Handle h;
    Oxel::Environment* e = environment(h, GetParam());
    const bool tight = GetParam() != CRawEnvironmentRecord;
    const float tolerance = tight ? 1e-4f : 1e-5f;
    vec3 lo, hi;
    EXPECT_FALSE(e->GetBoundingBox(lo, hi));  // not built
    const float c = std::cos(0.5f), s = std::sin(0.5f);
    x::transform turn(vec3(c, s, 0), vec3(-s, c, 0), vec3(0, 0, 1), vec3(0, 0, 0), x::transform::orthonormal);
    x::array<Handle> list;
    list.push_back(model(big_triangle(), turn));
    list.push_back(model(big_triangle(), turn));  // complexity 1: no box test, still a box
    ASSERT_TRUE(e->Build(list, nullptr));
    ASSERT_TRUE(e->GetBoundingBox(lo, hi));
    std::vector<vec3> points = {vec3(-3, -3, 0), vec3(3, -3, 0), vec3(0, 5, 0)};
    if (!tight) points = {vec3(-3, -3, 0), vec3(3, -3, 0), vec3(-3, 5, 0), vec3(3, 5, 0)};
    vec3 elo(1e9f, 1e9f, 1e9f), ehi(-1e9f, -1e9f, -1e9f);
    for (const vec3& q : points) {
        vec3 p = turn.apply_point(q);
        for (int k = 0; k < 3; ++k) elo[k] = std::fmin(elo[k], p[k]), ehi[k] = std::fmax(ehi[k], p[k]);
    }
    for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(lo[k], elo[k], tolerance);
        EXPECT_NEAR(hi[k], ehi[k], tolerance);
    }
    e->Finish();
    list.push_back(model(module(CPlaneRecord)));
    ASSERT_TRUE(e->Build(list, nullptr));
    EXPECT_FALSE(e->GetBoundingBox(lo, hi));
    EXPECT_NEAR(hi[0], ehi[0], tolerance);
}

// Random rays against rotated, scaled and translated spheres: the raw environment's
// closest hit against each sphere solved as an ellipsoid in double precision.
TEST_P(EachEnvironment, RandomRaysAgainstPlacedSpheres) {
    Handle h;
    Oxel::Environment* e = environment(h, GetParam());
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> d(-6, 6);
    x::array<Handle> list;
    std::vector<x::transform> frames;
    for (int k = 0; k < 6; ++k) {
        const float a = d(rng), c = std::cos(a), s = std::sin(a), scale = 0.5f + std::fabs(d(rng)) * 0.1f;
        x::transform f(vec3(c * scale, s * scale, 0), vec3(-s, c, 0), vec3(0, 0, 1.5f), vec3(d(rng), d(rng), d(rng)),
                       x::transform::orthogonal);
        frames.push_back(f);
        list.push_back(model(sphere(1), f));
    }
    ASSERT_TRUE(e->Build(list, nullptr));
    int hits = 0;
    for (int i = 0; i < 3000; ++i) {
        x::Ray r = segment(vec3(d(rng), d(rng), d(rng)) * 1.5f, vec3(d(rng), d(rng), d(rng)) * 1.5f);
        double best = 2;
        int best_model = -1;
        for (int k = 0; k < 6; ++k) {
            vec3 o = frames[std::size_t(k)].inverse_point(r.origin), q = frames[std::size_t(k)].inverse_point(r.end);
            double dx = q.x - o.x, dy = q.y - o.y, dz = q.z - o.z;
            double A = dx * dx + dy * dy + dz * dz, B = 2 * (dx * o.x + dy * o.y + dz * o.z),
                   C = double(o.x) * o.x + double(o.y) * o.y + double(o.z) * o.z - 1;
            double disc = B * B - 4 * A * C;
            if (disc < 0) continue;
            for (double t : {(-B - std::sqrt(disc)) / (2 * A), (-B + std::sqrt(disc)) / (2 * A)})
                if (t > 1e-4 && t < 1 - 1e-4 && t < best) best = t, best_model = k;
        }
        x::HitRecord hit;
        bool got = e->Intersect(r, hit, 0);
        if (best_model < 0) continue;
        ASSERT_TRUE(got) << i;
        ++hits;
        vec3 p = r.at(float(best));
        vec3 q = hit.shading.shading_frame.origin;
        EXPECT_NEAR(q.x, p.x, 2e-3f) << i;
        EXPECT_NEAR(q.y, p.y, 2e-3f) << i;
        EXPECT_NEAR(q.z, p.z, 2e-3f) << i;
    }
    EXPECT_GT(hits, 300);
}

INSTANTIATE_TEST_SUITE_P(Environments, EachEnvironment,
                         ::testing::Values(CRawEnvironmentRecord, COctreeEnvironmentRecord, CkDTreeEnvironmentRecord),
                         [](const ::testing::TestParamInfo<Oxel::ModuleRecord (*)()>& info) {
                             return std::string(info.param == CRawEnvironmentRecord      ? "Raw"
                                                : info.param == COctreeEnvironmentRecord ? "Octree"
                                                                                         : "KdTree");
                         });

// --- surface instances ---

TEST_F(Fixture, InstancesResolveInTheActiveScene) {
    auto* scene = new Oxel::Scene;
    *kernel.GetActiveSceneHandle() = x::iconnector<Oxel::Scene>::owning(scene);
    Handle box = big_triangle();
    box->SetName(x::string("Box"));
    scene->surfaceInstances.push_back(box);
    Handle second = sphere(1);
    second->SetName(x::string("Box"));
    scene->surfaceInstances.push_back(second);

    Handle h = module(CSurfaceInstanceRecord);
    auto* instance = static_cast<Oxel::Surface*>(h.get());
    instance->SetName(x::string("Box"));
    EXPECT_EQ(std::string(instance->GetName().c_str()), "Box");
    EXPECT_EQ(instance->GetComplexity(), 1.0f);  // the first "Box", the mesh
    EXPECT_EQ(instance->GetGeometry(), static_cast<Oxel::Surface*>(box.get())->GetGeometry());
    Handle clone = h->Clone();
    EXPECT_EQ(static_cast<Oxel::Surface*>(clone.get())->GetGeometry(), instance->GetGeometry());

    log->text.clear();
    instance->SetName(x::string("X"));
    EXPECT_EQ(log->text, "Warning: Surface \"X\" does not exist - can not create instance!\n");
    EXPECT_EQ(std::string(instance->GetName().c_str()), "Surface Instance");
    EXPECT_TRUE(instance->HasName(x::string("Surface Instance")));
    EXPECT_FALSE(instance->IsHit(segment(vec3(0, 0, 1), vec3(0, 0, -1))));
    EXPECT_FALSE(instance->Subdivide(nullptr));
    EXPECT_EQ(instance->GetComplexity(), 0.0f);
    EXPECT_TRUE(instance->AreSmoothlyJoined(3, 3));
    EXPECT_FALSE(instance->AreSmoothlyJoined(3, 4));
    EXPECT_NE(instance->GetReferencedSurface(), nullptr);

    // An instance listed in the scene that would stand for itself is refused.
    Handle loop = module(CSurfaceInstanceRecord);
    scene->surfaceInstances.push_back(loop);
    log->text.clear();
    static_cast<Oxel::Surface*>(loop.get())->SetName(x::string("Surface Instance"));
    EXPECT_EQ(log->text.rfind("Warning: ", 0), 0u) << log->text;
    EXPECT_EQ(std::string(loop->GetName().c_str()), "Surface Instance");
}

}  // namespace

// --- the octree environment ---

namespace {

Handle mesh(const std::vector<vec3>& points, const std::vector<std::uint32_t>& triangles) {
    Handle m = module(CTriangularIndexedMeshRecord);
    x::array<vec3> v;
    for (const vec3& p : points) v.push_back(p);
    x::array<std::uint32_t> i;
    for (std::uint32_t k : triangles) i.push_back(k);
    m->SetParameter(x::string("Vertex List"), x::any::pointer(&v), nullptr);
    m->SetParameter(x::string("Index List"), x::any::pointer(&i), nullptr);
    return m;
}

// The square [lo.x, hi.x] x [lo.y, hi.y] at height z, two triangles facing +z.
Handle square(float x0, float y0, float x1, float y1, float z) {
    return mesh({vec3(x0, y0, z), vec3(x1, y0, z), vec3(x1, y1, z), vec3(x0, y1, z)}, {0, 1, 2, 0, 2, 3});
}

// The axis-aligned box between two corners, twelve triangles facing out.
Handle box_mesh(const vec3& lo, const vec3& hi) {
    std::vector<vec3> p;
    for (int k = 0; k < 8; ++k) p.push_back(vec3(k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z));
    return mesh(p, {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                    2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5});
}

// A closed latitude-longitude sphere of radius 1, with the sphere's normals at its
// vertices when asked.
Handle ball_mesh(int rings, int segments, bool with_normals = false) {
    std::vector<vec3> p;
    std::vector<std::uint32_t> t;
    p.push_back(vec3(0, 0, -1));
    for (int r = 1; r < rings; ++r) {
        float a = float(M_PI) * float(r) / float(rings) - float(M_PI) / 2;
        for (int s = 0; s < segments; ++s) {
            float b = 2 * float(M_PI) * float(s) / float(segments);
            p.push_back(vec3(std::cos(a) * std::cos(b), std::cos(a) * std::sin(b), std::sin(a)));
        }
    }
    p.push_back(vec3(0, 0, 1));
    auto at_ring = [&](int r, int s) { return std::uint32_t(1 + (r - 1) * segments + (s % segments)); };
    const std::uint32_t top = std::uint32_t(p.size() - 1);
    for (int s = 0; s < segments; ++s) {
        t.insert(t.end(), {0, at_ring(1, s + 1), at_ring(1, s)});
        for (int r = 1; r + 1 < rings; ++r)
            t.insert(t.end(), {at_ring(r, s), at_ring(r, s + 1), at_ring(r + 1, s + 1), at_ring(r, s),
                               at_ring(r + 1, s + 1), at_ring(r + 1, s)});
        t.insert(t.end(), {at_ring(rings - 1, s), at_ring(rings - 1, s + 1), top});
    }
    Handle m = mesh(p, t);
    if (with_normals) {
        x::array<vec3> normals;
        for (const vec3& q : p) normals.push_back(q);
        m->SetParameter(x::string("Normal List"), x::any::pointer(&normals), nullptr);
    }
    return m;
}

Oxel::Environment* octree(Handle& h) { return environment(h, COctreeEnvironmentRecord); }

long integer(Handle& h, const char* name) {
    x::any v;
    EXPECT_TRUE(h->GetParameter(x::string(name), v, nullptr)) << name;
    return long(v.get_integer());
}

std::vector<std::string> texts(const Oxel::StringList& list) {
    std::vector<std::string> out;
    for (const x::string& s : list) out.push_back(s.c_str());
    return out;
}

}  // namespace

TEST_F(Fixture, OctreeSettingsAndCommands) {
    Handle h;
    octree(h);
    EXPECT_EQ(std::string(h->GetName().c_str()), "Octree Environment");
    std::vector<std::string> names = texts(h->GetParameterNames(nullptr));
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"Max Objects per Cell", "Instancing Switch", "Caching Switch"}));
    EXPECT_EQ(integer(h, "Max Objects per Cell"), 20);
    EXPECT_EQ(integer(h, "Instancing Switch"), 1000000);
    EXPECT_EQ(integer(h, "Caching Switch"), 6000000);
    EXPECT_EQ(h->GetParameterType(x::string("Caching Switch"), nullptr), x::value_type::integer);
    for (auto [set, read] : {std::pair{5, 10}, {12, 12}, {-3, 10}, {10, 10}}) {
        EXPECT_TRUE(h->SetParameter(x::string("Max Objects per Cell"), x::any(set), nullptr));
        EXPECT_EQ(integer(h, "Max Objects per Cell"), read) << set;
    }
    EXPECT_EQ(std::string(h->GetParameterHelp(x::string("Max Objects per Cell"), nullptr).c_str()).rfind(
                  "This indicates the maximum number of objects per cell", 0),
              0u);
    // One of the two cache commands at a time.
    auto commands = [&] { return texts(h->GetCommandNames(nullptr)); };
    auto offers = [&](const char* name) {
        std::vector<std::string> c = commands();
        return std::count(c.begin(), c.end(), std::string(name));
    };
    EXPECT_EQ(offers("Lock Cache"), 1);
    EXPECT_EQ(offers("Reset Cache"), 0);
    EXPECT_TRUE(h->ExecuteCommand(x::string("Lock Cache"), nullptr));
    EXPECT_EQ(offers("Lock Cache"), 0);
    EXPECT_EQ(offers("Reset Cache"), 1);
    EXPECT_TRUE(h->ExecuteCommand(x::string("Reset Cache"), nullptr));
    EXPECT_EQ(offers("Lock Cache"), 1);
    // A clone keeps every setting.
    h->SetParameter(x::string("Instancing Switch"), x::any(7), nullptr);
    h->SetParameter(x::string("Caching Switch"), x::any(9), nullptr);
    Handle copy = h->Clone();
    EXPECT_EQ(std::string(copy->GetModuleName().c_str()), "Octree Environment");
    EXPECT_EQ(integer(copy, "Max Objects per Cell"), 10);
    EXPECT_EQ(integer(copy, "Instancing Switch"), 7);
    EXPECT_EQ(integer(copy, "Caching Switch"), 9);
}

// The build's log, the statistics at Finish (summed over threads), and the warnings.
TEST_F(Fixture, OctreeBuildLogAndStatistics) {
    Handle h;
    Oxel::Environment* e = octree(h);
    x::array<Handle> list;
    list.push_back(model(square(-1, -1, 1, 1, 0)));
    list.push_back(model(sphere(0.5f), at(vec3(5, 0, 0))));
    list.push_back(model(big_triangle(), at(vec3(0, 0, 3)), 0x3D));  // invisible: nowhere
    e->SetThreadCount(3);
    log->text.clear();
    ASSERT_TRUE(e->Build(list, nullptr));
    EXPECT_TRUE(std::regex_match(log->text, std::regex("Building Octree : \\|(ooooooo\\|){5} \\([0-9]+ seconds\\)\n"
                                                       "Octree Analysis \\(2 triangles, [0-9]+ nodes, [0-9]+ "
                                                       "leaves, 1 unmeshed objects, 0 instances, 0Mb memory\\)\n")))
        << log->text;
    EXPECT_EQ(e->first_faces[0], 0);
    EXPECT_EQ(e->first_faces[1], 2);
    EXPECT_EQ(e->first_faces[2], -1);
    log->text.clear();
    EXPECT_FALSE(e->Build(list, nullptr));
    EXPECT_EQ(log->text, "Warning: Environment already initialized.\n");

    // Ten camera rays on three threads, six of them hitting (four the square, two the
    // sphere); five shadow rays, three blocked. Thread 3 is beyond the count: nothing.
    x::HitRecord hit;
    const float xs[10] = {0, 0.5f, -0.5f, 0.9f, 5, 5.2f, 2, 3, -2, 8};
    unsigned found = 0;
    for (int i = 0; i < 10; ++i) found += e->Intersect(segment(vec3(xs[i], 0, 2), vec3(xs[i], 0, -2)), hit, i % 3);
    EXPECT_EQ(found, 6u);
    for (int i = 0; i < 5; ++i) e->IsOccluded(segment(vec3(xs[i * 2], 0, 2), vec3(xs[i * 2], 0, -2)), i % 3);
    EXPECT_FALSE(e->Intersect(segment(vec3(0, 0, 2), vec3(0, 0, -2)), hit, 3));
    EXPECT_FALSE(e->IsOccluded(segment(vec3(0, 0, 2), vec3(0, 0, -2)), 3));
    log->text.clear();
    EXPECT_TRUE(e->Finish());
    EXPECT_EQ(log->text,
              "Total Ray Tests : 10, Intersections found : 6, Shadow Ray Tests : 5, Intersections found : 3\n");
    log->text.clear();
    EXPECT_FALSE(e->Finish());
    EXPECT_EQ(log->text, "Warning: Environment not properly initialized.\n");

    // Without shadow rays the shadow pair is left out; the counters restart.
    ASSERT_TRUE(e->Build(list, nullptr));
    e->Intersect(segment(vec3(0, 0, 2), vec3(0, 0, -2)), hit, 0);
    log->text.clear();
    e->Finish();
    EXPECT_EQ(log->text, "Total Ray Tests : 1, Intersections found : 1\n");

    // Without cache records (caching switch 0) the same hits, and the warning.
    h->SetParameter(x::string("Caching Switch"), x::any(0), nullptr);
    log->text.clear();
    ASSERT_TRUE(e->Build(list, nullptr));
    EXPECT_NE(log->text.find(" seconds)\nWarning: Turning off cache for saving memory.\nOctree Analysis (2 triangles"),
              std::string::npos)
        << log->text;
    for (float x0 : xs) {
        bool expected = std::fabs(x0) < 1 || std::fabs(x0 - 5) < 0.5f;
        EXPECT_EQ(e->Intersect(segment(vec3(x0, 0, 2), vec3(x0, 0, -2)), hit, 0), expected) << x0;
        EXPECT_EQ(e->IsOccluded(segment(vec3(x0, 0, 2), vec3(x0, 0, -2)), 1), expected) << x0;
    }
    e->Finish();
}

// A mesh whose indices run past its vertices takes no part; the others still do.
TEST_F(Fixture, OctreeLeavesOutAnUnreadableMesh) {
    Handle h;
    Oxel::Environment* e = octree(h);
    auto* broken = new x::TriangularIndexedMesh;
    for (const vec3& p : {vec3(-1, -1, 1), vec3(1, -1, 1), vec3(0, 1, 1)}) broken->vertices.push_back(p);
    for (std::uint32_t k : {0u, 1u, 7u}) broken->indices.push_back(k);
    Handle surface = Handle::owning(new Oxel::Surface);
    static_cast<Oxel::Surface*>(surface.get())->SetGeometry(x::iconnector<x::surface>::owning(broken));
    x::array<Handle> list;
    list.push_back(model(surface));
    list.push_back(model(square(-1, -1, 1, 1, 0)));
    ASSERT_TRUE(e->Build(list, nullptr));
    x::HitRecord hit;
    ASSERT_TRUE(e->Intersect(segment(vec3(0.1f, 0.2f, 2), vec3(0.1f, 0.2f, -2)), hit, 0));
    EXPECT_EQ(hit.model_index, 1);
    EXPECT_EQ(e->first_faces[0], -1);
    e->Finish();
}

// "Lock Cache" keeps the structure across renders whatever the scene does; "Reset
// Cache" lets the next build see the change. A locked structure follows a new thread
// count.
TEST_F(Fixture, OctreeCacheLock) {
    Handle h;
    Oxel::Environment* e = octree(h);
    x::array<Handle> low, high;
    low.push_back(model(square(-1, -1, 1, 1, 0)));
    high.push_back(model(square(-1, -1, 1, 1, 1)));
    auto height = [&](unsigned thread) {
        x::HitRecord hit;
        return e->Intersect(segment(vec3(0.2f, 0.1f, 5), vec3(0.2f, 0.1f, -5)), hit, thread)
                   ? hit.shading.shading_frame.origin.z
                   : -100.0f;
    };
    h->ExecuteCommand(x::string("Lock Cache"), nullptr);
    ASSERT_TRUE(e->Build(low, nullptr));
    EXPECT_EQ(height(0), 0.0f);
    e->Finish();
    e->SetThreadCount(4);
    log->text.clear();
    ASSERT_TRUE(e->Build(high, nullptr));
    EXPECT_EQ(log->text, "");  // nothing built
    EXPECT_EQ(height(3), 0.0f);
    e->Finish();
    h->ExecuteCommand(x::string("Reset Cache"), nullptr);
    ASSERT_TRUE(e->Build(high, nullptr));
    EXPECT_EQ(height(3), 1.0f);
    e->Finish();
    EXPECT_EQ(height(0), -100.0f);  // released
}

// With instancing on, a package's mesh is placed twice from one sub-octree. Face
// numbers: merged models first, then the instanced ones, then the raw list, never
// overlapping; patches join merged faces of one model only.
TEST_F(Fixture, OctreeInstancesAndFaceNumbers) {
    Handle h;
    Oxel::Environment* e = octree(h);
    h->SetParameter(x::string("Instancing Switch"), x::any(0), nullptr);
    auto* package = new Oxel::ModelPackage;
    Handle p = Handle::owning(package);
    Handle inner = model(square(-1, -1, 1, 1, 0));
    package->instancedModel = x::iconnector<Model>::from_block(inner.block());
    const float c = std::cos(0.3f), s = std::sin(0.3f);
    package->instanceFrames.push_back(at(vec3(10, 0, 0)));
    package->instanceFrames.push_back(
        x::transform(vec3(2 * c, 2 * s, 0), vec3(-2 * s, 2 * c, 0), vec3(0, 0, 2), vec3(20, 0, 0),
                     x::transform::orthogonal));
    x::array<Handle> list;
    list.push_back(model(sphere(0.5f), at(vec3(0, 5, 0))));
    list.push_back(p);
    list.push_back(model(square(-1, -1, 1, 1, 0)));
    log->text.clear();
    ASSERT_TRUE(e->Build(list, nullptr));
    EXPECT_NE(log->text.find("(6 triangles, "), std::string::npos) << log->text;
    EXPECT_NE(log->text.find(" leaves, 1 unmeshed objects, 2 instances, "), std::string::npos) << log->text;
    ASSERT_EQ(e->models.size(), 4u);  // sphere, two instances, square
    EXPECT_EQ(e->first_faces[3], 0);
    EXPECT_EQ(e->first_faces[1], 2);
    EXPECT_EQ(e->first_faces[2], 4);
    EXPECT_EQ(e->first_faces[0], 6);

    struct Probe {
        vec3 from, to;
        int model, face_low, face_high;
    } probes[] = {
        {vec3(0.5f, 0.1f, 1), vec3(0.5f, 0.1f, -1), 3, 0, 1},
        {vec3(10.5f, 0.1f, 1), vec3(10.5f, 0.1f, -1), 1, 2, 3},
        {vec3(21.5f, 0.5f, 1), vec3(21.5f, 0.5f, -1), 2, 4, 5},  // inside the scaled square only
        {vec3(0, 5, 2), vec3(0, 5, -2), 0, 6, 6},
    };
    for (const Probe& q : probes) {
        x::HitRecord hit;
        ASSERT_TRUE(e->Intersect(segment(q.from, q.to), hit, 0)) << q.model;
        EXPECT_EQ(hit.model_index, q.model);
        EXPECT_GE(hit.face_index, q.face_low);
        EXPECT_LE(hit.face_index, q.face_high);
        EXPECT_EQ(hit.face_index - e->first_faces[std::size_t(q.model)], hit.shading.piece);
        EXPECT_NEAR(hit.shading.shading_frame.origin.z, q.model == 0 ? 0.5f : 0.0f, 1e-5f);
    }
    auto* merged_surface = static_cast<Oxel::Surface*>(static_cast<Model*>(e->models[3].get())->surface.get());
    EXPECT_EQ(e->AreSamePatch(0, 1), merged_surface->AreSmoothlyJoined(0, 1));
    EXPECT_TRUE(e->AreSamePatch(0, 1));
    EXPECT_FALSE(e->AreSamePatch(2, 3));
    EXPECT_FALSE(e->AreSamePatch(1, 2));
    EXPECT_FALSE(e->AreSamePatch(-1, 0));
    auto count = [](std::uint32_t, void* user) {
        ++*static_cast<int*>(user);
        return true;
    };
    int seen = 0;
    EXPECT_EQ(e->QueryModelFaces(3, vec3(0.5f, 0.1f, 0), 0.1f, count, &seen, 0), 2u);
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(e->QueryModelFaces(7, vec3(0.5f, 0.1f, 0), 0.1f, count, &seen, 0), 0u);
    EXPECT_EQ(e->QueryModelFaces(-1, vec3(0.5f, 0.1f, 0), 0.1f, count, &seen, 0), 0u);
    e->Finish();
}

// Raw and octree environments answer alike on a scene of meshes (merged or instanced,
// with and without cache records), a sphere, a plane, a package placed three times
// through "Surface Instance", rotated, scaled and sheared frames, and box faces lying
// on the octree's first split planes: random rays, and rays through box vertices and
// edges and across the split planes.
TEST_F(Fixture, EveryCrossingOnceFarFromTheOrigin) {
    // A segment from outside a closed box through a point inside it to outside again
    // crosses the surface twice. Thousands of units out, where an edge shared by two
    // faces is a few ulps wide, both environments must still list two crossings,
    // never one of them twice (the in/out parity that glass and shadows count).
    for (float d : {0.0f, 1e3f, 3e3f, 1e4f}) {
        auto* scene = new Oxel::Scene;
        *kernel.GetActiveSceneHandle() = x::iconnector<Oxel::Scene>::owning(scene);
        const vec3 lo(d, d, d), hi(d + 1, d + 1, d + 1);
        x::array<Handle> list;
        list.push_back(model(box_mesh(lo, hi)));
        Handle raw_handle, octree_handle;
        Oxel::Environment* environments[2] = {raw(raw_handle), octree(octree_handle)};
        for (Oxel::Environment* e : environments) {
            ASSERT_TRUE(e->Build(list, nullptr));
            e->SetThreadCount(1);
        }
        std::mt19937 g(7);
        std::uniform_real_distribution<float> inside(0.02f, 0.98f), around(-1, 1);
        int wrong[2] = {0, 0};
        for (int i = 0; i < 3000; ++i) {
            const vec3 through = lo + vec3(inside(g), inside(g), inside(g));
            vec3 dir(around(g), around(g), around(g));
            if (x::dot(dir, dir) < 0.01f) continue;
            dir = x::normalize(dir) * 4.0f;
            const x::Ray r = segment(through - dir, through + dir);
            for (int k = 0; k < 2; ++k) {
                x::array<x::HitRecord> all;
                wrong[k] += environments[k]->CollectAllHits(x::HitRecord(), r, all, 0, 1e-4f) != 2;
            }
        }
        EXPECT_EQ(wrong[0], 0) << "raw environment, box at " << d;
        EXPECT_EQ(wrong[1], 0) << "octree environment, box at " << d;
        for (Oxel::Environment* e : environments) e->Finish();
    }
}

// Whether a segment is blocked, and the surfaces it passes when it is not (each
// crossing once, in the order along it), whatever the materials make of the models:
// opaque casters only (where the first blocker met ends the walk, nearest or not), a
// model that casts no shadow, and glass on an open or a closed mesh.
TEST_F(Fixture, TransparentHitsWhateverTheMaterials) {
    auto* scene = new Oxel::Scene;
    *kernel.GetActiveSceneHandle() = x::iconnector<Oxel::Scene>::owning(scene);
    const unsigned caster = 0x3F, no_shadow = 0x3F & ~unsigned(Oxel::flag_shadow_caster);
    struct Setting {
        unsigned square_flags;
        bool glass_square, glass_box;
    };
    for (const Setting& setting : {Setting{caster, false, false}, Setting{no_shadow, false, false},
                                   Setting{caster, true, false}, Setting{no_shadow, false, true}}) {
        x::array<Handle> list;
        list.push_back(model(box_mesh(vec3(-2, -2, -2), vec3(2, 2, 2))));
        list.push_back(model(box_mesh(vec3(-0.5f, -0.5f, -0.5f), vec3(0.5f, 0.5f, 0.5f))));
        list.push_back(model(square(-1.5f, -1.5f, 1.5f, 1.5f, 1), x::transform(), setting.square_flags));
        list.push_back(model(square(-1.5f, -1.5f, 1.5f, 1.5f, -1)));
        if (setting.glass_square) static_cast<Model*>(list[2].get())->material = Handle::owning(new GlassModule);
        if (setting.glass_box) static_cast<Model*>(list[1].get())->material = Handle::owning(new GlassModule);
        for (auto record : {COctreeEnvironmentRecord, CkDTreeEnvironmentRecord}) {
            Handle h;
            Oxel::Environment* e = environment(h, record);
            ASSERT_TRUE(e->Build(list, nullptr));
            e->SetThreadCount(1);
            std::mt19937 g(11);
            std::uniform_real_distribution<float> inside(-1.9f, 1.9f);
            int blocked_count = 0, clear_count = 0;
            for (int i = 0; i < 400; ++i) {
                x::HitRecord a, b;
                a.shading.shading_frame.origin = vec3(inside(g), inside(g), inside(g));
                b.shading.shading_frame.origin = vec3(inside(g), inside(g), inside(g));
                x::array<x::HitRecord> all;
                e->CollectAllHits(x::HitRecord(), segment(a.shading.shading_frame.origin, b.shading.shading_frame.origin),
                                  all, 0, 0.001f);
                for (std::int32_t mask : {std::int32_t(0x80000080u), std::int32_t(0x80)}) {
                    bool expected = false;
                    for (const x::HitRecord& hit : all) {
                        if (mask < 0 && !(hit.model->flags & Oxel::flag_shadow_caster)) continue;
                        expected |= (std::uint32_t(mask) & hit.model->GetMaterial()->GetBrdf()->active_lobes()) == 0;
                    }
                    x::array<x::HitRecord> hits;
                    const bool blocked = e->CollectTransparentHits(a, b, hits, mask, 0, 0.001f);
                    ASSERT_EQ(blocked, expected) << "segment " << i << ", mask " << mask;
                    (blocked ? blocked_count : clear_count) += 1;
                    if (blocked) continue;
                    ASSERT_EQ(hits.size(), all.size()) << "segment " << i << ", mask " << mask;
                    for (std::size_t k = 0; k < hits.size(); ++k) {
                        EXPECT_EQ(hits[k].model_index, all[k].model_index) << "segment " << i << ", hit " << k;
                        EXPECT_EQ(hits[k].shading.piece, all[k].shading.piece) << "segment " << i << ", hit " << k;
                    }
                }
            }
            EXPECT_GT(blocked_count, 0);
            EXPECT_GT(clear_count, 0);
            e->Finish();
        }
    }
}

// Whether a segment between two records on the models is blocked, when every model is
// opaque to the mask (the octree's walk then leaves the records' own faces and points
// out by itself): as the kd-tree's walk, whose filter leaves them out, answers. The
// records lie inside faces, on edges and corners of a closed box and on a sphere of the
// raw list, and the segments go both ways.
TEST_F(Fixture, BlockersBetweenRecordsOnTheModels) {
    auto* scene = new Oxel::Scene;
    *kernel.GetActiveSceneHandle() = x::iconnector<Oxel::Scene>::owning(scene);
    const vec3 lo(-2, -2, -2), hi(2, 2, 2);
    x::array<Handle> list;
    list.push_back(model(box_mesh(lo, hi)));
    list.push_back(model(box_mesh(vec3(-0.5f, -0.5f, -0.5f), vec3(0.5f, 0.5f, 0.5f))));
    list.push_back(model(square(-1.5f, -1.5f, 1.5f, 1.5f, 1)));
    list.push_back(model(sphere(0.4f), at(vec3(1, -1, -1))));
    Handle handles[2];
    Oxel::Environment* envs[2] = {environment(handles[0], COctreeEnvironmentRecord),
                                  environment(handles[1], CkDTreeEnvironmentRecord)};
    for (Oxel::Environment* e : envs) {
        ASSERT_TRUE(e->Build(list, nullptr));
        e->SetThreadCount(1);
    }
    // Records where rays from inside meet the models: towards random points, the outer
    // box's corners and the middles of its edges.
    std::mt19937 g(5);
    std::uniform_real_distribution<float> inside(-1.9f, 1.9f), any(-3, 3);
    std::uniform_int_distribution<int> corner(0, 7), axis(0, 2);
    std::vector<x::HitRecord> records;
    while (records.size() < 120) {
        const vec3 from(inside(g), inside(g), inside(g));
        vec3 to(any(g), any(g), any(g));
        const int c = corner(g);
        const vec3 box_corner(c & 1 ? hi.x : lo.x, c & 2 ? hi.y : lo.y, c & 4 ? hi.z : lo.z);
        if (records.size() % 3 == 1) to = box_corner;
        if (records.size() % 3 == 2) {
            to = box_corner;
            to[axis(g)] = 0;
        }
        x::HitRecord h;
        if (envs[0]->Intersect(x::Ray{from, from + (to - from) * 1.5f, (to - from) * 1.5f, 0, 0}, h, 0))
            records.push_back(h);
    }
    int blocked_count = 0, clear_count = 0;
    for (std::size_t i = 0; i < records.size(); ++i)
        for (std::size_t j = i % 7; j < records.size(); j += 7) {
            if (i == j) continue;
            for (std::int32_t mask : {std::int32_t(0x80000080u), std::int32_t(0x80)}) {
                bool blocked[2];
                for (int k = 0; k < 2; ++k) {
                    x::array<x::HitRecord> hits;
                    blocked[k] = envs[k]->CollectTransparentHits(records[i], records[j], hits, mask, 0, 0.001f);
                    EXPECT_EQ(hits.size(), 0u) << i << " to " << j;
                }
                ASSERT_EQ(blocked[0], blocked[1]) << i << " to " << j << ", mask " << mask;
                (blocked[0] ? blocked_count : clear_count) += 1;
            }
        }
    EXPECT_GT(blocked_count, 200);
    EXPECT_GT(clear_count, 200);
    for (Oxel::Environment* e : envs) e->Finish();
}

TEST_F(Fixture, OctreeAnswersAsRawEnvironment) {
    auto* scene = new Oxel::Scene;
    *kernel.GetActiveSceneHandle() = x::iconnector<Oxel::Scene>::owning(scene);
    Handle ball = ball_mesh(6, 8);
    ball->SetName(x::string("Ball"));
    scene->surfaceInstances.push_back(ball);
    auto instance_of_ball = [] {
        Handle s = module(CSurfaceInstanceRecord);
        s->SetName(x::string("Ball"));
        return s;
    };
    auto frame = [](const vec3& x_axis, const vec3& y_axis, const vec3& z_axis, const vec3& origin, int kind) {
        return x::transform(x_axis, y_axis, z_axis, origin, kind);
    };
    const float c = std::cos(0.7f), s = std::sin(0.7f);

    x::array<Handle> list;
    // Two tiny triangles at opposite corners make the scene's box [-8, 8]^3, so that
    // the first split planes are x, y, z = 0 exactly.
    list.push_back(model(mesh({vec3(-8, -8, -8), vec3(-7.9f, -8, -8), vec3(-8, -7.9f, -8), vec3(8, 8, 8),
                               vec3(7.9f, 8, 8), vec3(8, 7.9f, 8)},
                              {0, 1, 2, 3, 4, 5})));
    const vec3 box_a_lo(0, 0, 0), box_a_hi(2, 2, 2), box_b_lo(-3, -3, -3), box_b_hi(0, -0.5f, 0);
    list.push_back(model(box_mesh(box_a_lo, box_a_hi)));
    list.push_back(model(box_mesh(box_b_lo, box_b_hi)));
    list.push_back(model(ball_mesh(12, 16), frame(vec3(1.5f * c, 1.5f * s, 0), vec3(-s, c, 0), vec3(0, 0, 0.7f),
                                                   vec3(4, -4, 2), x::transform::orthogonal)));
    list.push_back(model(ball_mesh(8, 10), frame(vec3(1.5f, 0, 0), vec3(0.3f, 1, 0), vec3(0, 0.2f, 0.8f),
                                                  vec3(-4, 4, -4), x::transform::general)));
    list.push_back(model(sphere(1), frame(vec3(c, 0, s), vec3(0, 1.3f, 0), vec3(-s, 0, c), vec3(-5, 4, 2),
                                          x::transform::orthogonal)));
    list.push_back(model(module(CPlaneRecord), frame(vec3(1, 0, 0), vec3(0, c, s), vec3(0, -s, c),
                                                     vec3(0, 0, -7), x::transform::orthonormal)));
    auto* package = new Oxel::ModelPackage;
    Handle inner = model(instance_of_ball());
    package->instancedModel = x::iconnector<Model>::from_block(inner.block());
    package->instanceFrames.push_back(at(vec3(5, 5, 5)));
    package->instanceFrames.push_back(
        frame(vec3(2 * c, 2 * s, 0), vec3(-2 * s, 2 * c, 0), vec3(0, 0, 2), vec3(-5, -5, 5), x::transform::orthogonal));
    package->instanceFrames.push_back(frame(vec3(0.5f, 0, 0), vec3(0, 0, 0.5f), vec3(0, -0.5f, 0), vec3(5, -6, -5),
                                            x::transform::orthogonal));
    list.push_back(Handle::owning(package));
    list.push_back(model(instance_of_ball(), at(vec3(-6, 6, 6))));

    Handle raw_handle;
    Oxel::Environment* reference = raw(raw_handle);
    ASSERT_TRUE(reference->Build(list, nullptr));

    // Rays: random segments and open rays, then structured ones.
    std::mt19937 rng(22);
    std::uniform_real_distribution<float> d(-9, 9), unit(-1, 1);
    std::vector<x::Ray> rays;
    for (int i = 0; i < 3000; ++i) {
        vec3 from(d(rng), d(rng), d(rng)), to(d(rng), d(rng), d(rng));
        rays.push_back(i % 3 ? segment(from, to) : x::Ray{from, to, to - from, 0, 1});
    }
    // Into a box through one of its corners or the middle of an edge, inwards across
    // every face that meets there. The oracle is the box's entry in double precision
    // (a slab test), unless something nearer is hit: no triangle test, the mesh's or
    // the octree's with or without cache records, may slip through an edge.
    struct BoxEntry {
        std::int32_t model;
        double t;
    };
    std::vector<BoxEntry> entries(rays.size(), BoxEntry{-1, 0});
    std::int32_t box_model = 1;
    for (const auto& [lo, hi] : {std::pair{box_a_lo, box_a_hi}, {box_b_lo, box_b_hi}}) {
        for (int k = 0; k < 8; ++k) {
            const vec3 corner(k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z);
            for (int free_axis = -1; free_axis < 3; ++free_axis) {  // -1: the corner, else along that edge
                vec3 q = corner;
                if (free_axis >= 0) q[free_axis] = (lo[free_axis] + hi[free_axis]) * 0.5f;
                for (int j = 0; j < 12; ++j) {
                    vec3 out;
                    for (int a = 0; a < 3; ++a) {
                        const float outwards = (k >> a & 1) ? 1.0f : -1.0f;
                        out[a] = a == free_axis ? unit(rng) : outwards * (0.1f + std::fabs(unit(rng)));
                    }
                    rays.push_back(segment(q + out * 4, q - out * 4));
                    const x::Ray& r = rays.back();
                    double t_in = 0;
                    for (int a = 0; a < 3; ++a)
                        if (r.direction[a] != 0)
                            t_in = std::max(t_in, (double(r.direction[a] > 0 ? lo[a] : hi[a]) - r.origin[a]) /
                                                      r.direction[a]);
                    entries.push_back(BoxEntry{box_model, t_in});
                }
            }
        }
        ++box_model;
    }
    for (int j = 0; j < 300; ++j) {  // perpendicular to the split planes, onto the faces in them
        const int a = j % 3;
        vec3 from(d(rng) * 0.3f, d(rng) * 0.3f, d(rng) * 0.3f), to = from;
        from[a] = 5, to[a] = -5;
        rays.push_back(j % 2 ? segment(from, to) : segment(to, from));
        entries.push_back(BoxEntry{-1, 0});
    }

    struct Variant {
        const char* name;
        int instancing_switch, caching_switch;
    } variants[] = {{"merged", 1000000, 6000000}, {"instanced", 0, 6000000}, {"no cache", 0, 0}};
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        Handle h;
        Oxel::Environment* e = octree(h);
        h->SetParameter(x::string("Instancing Switch"), x::any(v.instancing_switch), nullptr);
        h->SetParameter(x::string("Caching Switch"), x::any(v.caching_switch), nullptr);
        ASSERT_TRUE(e->Build(list, nullptr));
        ASSERT_EQ(e->models.size(), reference->models.size());
        int hits = 0, same_piece = 0, occluded = 0, all_hits = 0, raw_slipped = 0, shadow_slipped = 0;
        for (std::size_t i = 0; i < rays.size(); ++i) {
            const x::Ray& r = rays[i];
            x::HitRecord expected, got;
            bool want = reference->Intersect(r, expected, 0);
            const bool have = e->Intersect(r, got, 0);
            const BoxEntry& entry = entries[i];
            bool blocked = reference->IsOccluded(r, 0);
            const bool occludes = e->IsOccluded(r, 0);
            vec3 p = expected.shading.shading_frame.origin;
            if (entry.model >= 0) {
                // The entry lies in the middle of the segment: blocked, and hit there
                // unless something nearer is.
                const vec3 in = r.at(float(entry.t));
                const bool nearer = want && x::dot(p - r.origin, r.direction) <
                                                x::dot(in - r.origin, r.direction) - 1e-4f;
                raw_slipped += !nearer && (!want || x::length(p - in) > 1e-4f);
                shadow_slipped += !blocked;
                blocked = true;
                if (!nearer) {
                    want = true;
                    expected.model_index = entry.model;
                    p = in;
                }
            }
            ASSERT_EQ(occludes, blocked) << i;
            occluded += blocked;
            if (i < 600) {  // every hit along the ray, in whatever order each lists them
                auto along = [&](Oxel::Environment* environment) {
                    x::array<x::HitRecord> all;
                    environment->CollectAllHits(x::HitRecord(), r, all, 0, 1e-4f);
                    std::vector<std::pair<float, std::int32_t>> out;
                    for (const x::HitRecord& a : all)
                        out.push_back({x::dot(a.shading.shading_frame.origin - r.origin, r.direction) /
                                           x::dot(r.direction, r.direction),
                                       a.model_index});
                    std::sort(out.begin(), out.end());
                    return out;
                };
                const auto listed = along(e), expected_list = along(reference);
                ASSERT_EQ(listed.size(), expected_list.size()) << i;
                for (std::size_t k = 0; k < listed.size(); ++k) {
                    EXPECT_EQ(listed[k].second, expected_list[k].second) << i;
                    EXPECT_NEAR(listed[k].first, expected_list[k].first, 1e-4f) << i;
                }
                all_hits += int(listed.size());
            }
            ASSERT_EQ(have, want) << i;
            if (!want) continue;
            ++hits;
            ASSERT_EQ(got.model_index, expected.model_index) << i;
            const vec3 q = got.shading.shading_frame.origin;
            const float tolerance = 1e-4f * (1 + std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z));
            ASSERT_NEAR(q.x, p.x, tolerance) << i;
            ASSERT_NEAR(q.y, p.y, tolerance) << i;
            ASSERT_NEAR(q.z, p.z, tolerance) << i;
            // Away from edges the face is the same; the face number lies in the model's range.
            const x::SurfaceParameter& w = got.get_surface_parameter();
            const float inner_weight = std::fmin(std::fmin(w.u, w.v), 1 - w.u - w.v);
            if (entry.model < 0 && inner_weight > 1e-3f) {
                EXPECT_EQ(got.shading.piece, expected.shading.piece) << i;
                ++same_piece;
            }
            EXPECT_EQ(got.face_index, e->first_faces[std::size_t(got.model_index)] + got.shading.piece) << i;
        }
        EXPECT_EQ(raw_slipped, 0);
        EXPECT_EQ(shadow_slipped, 0);
        EXPECT_GT(all_hits, 300);
        EXPECT_GT(hits, 1500);
        EXPECT_GT(same_piece, 500);
        EXPECT_GT(occluded, 1500);
        e->Finish();
    }
    reference->Finish();
}

// A ray continued from a hit, or run between two hits, never meets the face it starts
// on again; the octree's and the raw list's surfaces take turns along one line.
TEST_F(Fixture, OctreeContinuesPastItsOwnFaces) {
    Handle h;
    Oxel::Environment* e = octree(h);
    x::array<Handle> list;
    list.push_back(model(box_mesh(vec3(0, 0, 0), vec3(2, 2, 2))));
    list.push_back(model(sphere(0.5f), at(vec3(1, 1, -3))));
    ASSERT_TRUE(e->Build(list, nullptr));
    const x::Ray down{vec3(1.2f, 0.9f, 5), vec3(1.2f, 0.9f, 4), vec3(0, 0, -1), 0, 1};
    x::HitRecord top, bottom, ball, blocker;
    ASSERT_TRUE(e->Intersect(down, top, 0));
    EXPECT_EQ(top.model_index, 0);
    EXPECT_NEAR(top.shading.shading_frame.origin.z, 2, 1e-5f);
    // Onwards from the top face: the bottom face from inside, then the sphere.
    ASSERT_TRUE(e->ContinueRay(top, down, bottom, 0, 1e-4f));
    EXPECT_EQ(bottom.model_index, 0);
    EXPECT_NEAR(bottom.shading.shading_frame.origin.z, 0, 1e-5f);
    EXPECT_NE(bottom.face_index, top.face_index);
    ASSERT_TRUE(e->ContinueRay(bottom, down, ball, 0, 1e-4f));
    EXPECT_EQ(ball.model_index, 1);
    EXPECT_EQ(ball.face_index, 12);  // after the box's twelve faces
    const float depth = std::sqrt(0.25f - 0.2f * 0.2f - 0.1f * 0.1f);
    EXPECT_NEAR(ball.shading.shading_frame.origin.z, -3 + depth, 1e-5f);
    // The continuation starts at the record's own point, not at the ray's origin.
    x::HitRecord far_side;
    ASSERT_TRUE(e->ContinueRay(ball, x::Ray{vec3(0, 0, 9), vec3(0, 0, 8), vec3(0, 0, -1), 0, 1}, far_side, 0, 1e-4f));
    EXPECT_NEAR(far_side.shading.shading_frame.origin.z, -3 - depth, 1e-5f);
    EXPECT_FALSE(e->ContinueRay(far_side, down, blocker, 0, 1e-4f));
    // Nor does a sphere shadow the point it starts from.
    EXPECT_FALSE(e->IsOccludedBetween(ball, bottom, blocker, 0, 1e-4f));
    EXPECT_FALSE(e->IsOccludedBetween(bottom, ball, blocker, 0, 1e-4f));
    // Between the two faces of the box nothing lies; between the top and the sphere
    // the bottom face does.
    EXPECT_FALSE(e->IsOccludedBetween(top, bottom, blocker, 0, 1e-4f));
    ASSERT_TRUE(e->IsOccludedBetween(top, ball, blocker, 0, 1e-4f));
    EXPECT_EQ(blocker.face_index, bottom.face_index);
    EXPECT_EQ(e->GetVisibility(top, ball, blocker, 0, 1e-4f), 2);
    // Every hit after the top face, its own face left out: the bottom, then the sphere twice.
    x::array<x::HitRecord> hits;
    const x::Ray from_top{top.shading.shading_frame.origin, vec3(1.2f, 0.9f, -10), vec3(1.2f, 0.9f, -10) -
                                                                                    top.shading.shading_frame.origin,
                          0, 0};
    ASSERT_EQ(e->CollectAllHits(top, from_top, hits, 0, 1e-4f), 3u);
    EXPECT_EQ(hits[0].face_index, bottom.face_index);
    EXPECT_EQ(hits[1].model_index, 1);
    EXPECT_EQ(hits[2].model_index, 1);
    // A record that lies on no model: the ray starts off its point along the normal.
    x::HitRecord loose;
    loose.shading.shading_frame = top.shading.shading_frame;
    ASSERT_TRUE(e->ContinueRay(loose, down, blocker, 0, 1e-3f));
    EXPECT_NEAR(blocker.shading.shading_frame.origin.z, 0, 1e-5f);
    e->Finish();
}

// Instances of one package share one sub-octree: a second instance adds a few nodes
// to the main octree, not another copy of the sub-octree's.
// Rays continued from points all over a sphere of the raw list, whichever side of the
// surface rounding put each point on: leaving outwards they meet the next sphere and
// never their own, entering they meet their own far side; against the line's crossings
// worked out in double.
TEST_F(Fixture, RaysLeavingARawSphere) {
    Handle h;
    Oxel::Environment* e = octree(h);
    x::array<Handle> list;
    list.push_back(model(sphere(1), at(vec3(0.25f, -0.5f, 2))));
    list.push_back(model(sphere(0.5f), at(vec3(3.25f, -0.5f, 2))));
    ASSERT_TRUE(e->Build(list, nullptr));
    const vec3 a(0.25f, -0.5f, 2), b(3.25f, -0.5f, 2);
    // The far crossing of the line p + t d with the sphere (c, r), in double.
    auto far_crossing = [](const vec3& p, const vec3& d, const vec3& c, double r) {
        const double fx = double(p.x) - c.x, fy = double(p.y) - c.y, fz = double(p.z) - c.z;
        const double dd = double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z;
        const double bd = fx * d.x + fy * d.y + fz * d.z;
        const double disc = bd * bd - dd * (fx * fx + fy * fy + fz * fz - r * r);
        const double t = (-bd + std::sqrt(std::max(disc, 0.0))) / dd;
        return vec3(float(p.x + t * d.x), float(p.y + t * d.y), float(p.z + t * d.z));
    };
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1, 1);
    int outwards = 0, inwards = 0;
    for (int i = 0; i < 400; ++i) {
        // A point of the half of sphere a that faces b, hit from outside.
        vec3 n(0.6f + 0.4f * std::fabs(u(rng)), 0.5f * u(rng), 0.5f * u(rng));
        n = n / x::length(n);
        const vec3 from = a + n * 1.5f;
        x::HitRecord start, next;
        ASSERT_TRUE(e->Intersect(x::Ray{from, a + n * 0.5f, a + n * 0.5f - from, 0, 0}, start, 0)) << i;
        ASSERT_EQ(start.model_index, 0) << i;
        const vec3 p = start.shading.shading_frame.origin;
        // Outwards, at sphere b's centre: its near side.
        const vec3 out = b - p;
        ASSERT_TRUE(e->ContinueRay(start, x::Ray{p, p + out, out, 0, 1}, next, 0, 1e-4f)) << i;
        EXPECT_EQ(next.model_index, 1) << i;
        EXPECT_NEAR(x::length(next.shading.shading_frame.origin - b), 0.5f, 1e-5f) << i;
        EXPECT_LT(x::dot(next.shading.shading_frame.origin - b, out), 0) << i;
        ++outwards;
        // Outwards, sideways past b: nothing.
        const vec3 away = vec3(0, n.y >= 0 ? 1.0f : -1.0f, 0) + n * 0.5f;
        EXPECT_FALSE(e->ContinueRay(start, x::Ray{p, p + away, away, 0, 1}, next, 0, 1e-4f)) << i;
        // Inwards, tilted: the far side of a.
        const vec3 in = vec3(-n.x, -n.y + 0.3f * u(rng), -n.z + 0.3f * u(rng));
        ASSERT_TRUE(e->ContinueRay(start, x::Ray{p, p + in, in, 0, 1}, next, 0, 1e-4f)) << i;
        EXPECT_EQ(next.model_index, 0) << i;
        const vec3 expected = far_crossing(p, in, a, 1);
        EXPECT_LT(x::length(next.shading.shading_frame.origin - expected), 1e-5f) << i;
        // A segment ending inside a: nothing.
        EXPECT_FALSE(e->ContinueRay(start, x::Ray{p, p + in * 0.1f, in * 0.1f, 0, 0}, next, 0, 1e-4f)) << i;
        ++inwards;
    }
    EXPECT_EQ(outwards, 400);
    EXPECT_EQ(inwards, 400);
    e->Finish();
}

TEST_F(Fixture, OctreeInstancesShareOneSubOctree) {
    auto nodes_with_instances = [&](int count) {
        Handle h;
        Oxel::Environment* e = octree(h);
        h->SetParameter(x::string("Instancing Switch"), x::any(0), nullptr);
        auto* package = new Oxel::ModelPackage;
        Handle p = Handle::owning(package);
        Handle inner = model(ball_mesh(40, 60));
        package->instancedModel = x::iconnector<Model>::from_block(inner.block());
        for (int k = 0; k < count; ++k) package->instanceFrames.push_back(at(vec3(3.0f * float(k), 0, 0)));
        x::array<Handle> list;
        list.push_back(p);
        log->text.clear();
        EXPECT_TRUE(e->Build(list, nullptr));
        e->Finish();
        std::smatch m;
        EXPECT_TRUE(std::regex_search(log->text, m, std::regex("\\(([0-9]+) triangles, ([0-9]+) nodes, .* ([0-9]+) "
                                                               "instances, ")))
            << log->text;
        EXPECT_EQ(std::stoul(m[1]), 4680ul * unsigned(count));
        EXPECT_EQ(std::stoul(m[3]), unsigned(count));
        return std::stoul(m[2]);
    };
    const unsigned long two = nodes_with_instances(2), five = nodes_with_instances(5);
    EXPECT_GT(two, 100ul);
    EXPECT_LT(five, two + two / 4);
}

// Four render threads query one built environment at once, each with its own number:
// the same answers as one thread alone, and every ray counted at Finish.
TEST_F(Fixture, OctreeServesThreadsAtOnce) {
    Handle h;
    Oxel::Environment* e = octree(h);
    x::array<Handle> list;
    list.push_back(model(box_mesh(vec3(0, 0, 0), vec3(2, 2, 2))));
    list.push_back(model(ball_mesh(16, 24), at(vec3(-3, 1, 0))));
    list.push_back(model(sphere(1), at(vec3(1, -3, 1))));
    e->SetThreadCount(4);
    ASSERT_TRUE(e->Build(list, nullptr));
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> d(-5, 5);
    std::vector<x::Ray> rays;
    for (int i = 0; i < 2000; ++i) rays.push_back(segment(vec3(d(rng), d(rng), d(rng)), vec3(d(rng), d(rng), d(rng))));
    struct Answer {
        bool hit = false, blocked = false;
        std::int32_t face = -1;
        unsigned all = 0;
    };
    auto answer = [&](const x::Ray& r, unsigned thread) {
        Answer a;
        x::HitRecord hit;
        a.hit = e->Intersect(r, hit, thread);
        a.face = a.hit ? hit.face_index : -1;
        a.blocked = e->IsOccluded(r, thread);
        x::array<x::HitRecord> all;
        a.all = e->CollectAllHits(x::HitRecord(), r, all, thread, 1e-4f);
        return a;
    };
    std::vector<Answer> alone;
    for (const x::Ray& r : rays) alone.push_back(answer(r, 0));
    std::vector<std::vector<Answer>> together(4);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (const x::Ray& r : rays) together[t].push_back(answer(r, t));
        });
    for (std::thread& t : threads) t.join();
    int hits = 0;
    for (unsigned t = 0; t < 4; ++t)
        for (std::size_t i = 0; i < rays.size(); ++i) {
            ASSERT_EQ(together[t][i].hit, alone[i].hit) << t << " " << i;
            ASSERT_EQ(together[t][i].face, alone[i].face) << t << " " << i;
            ASSERT_EQ(together[t][i].blocked, alone[i].blocked) << t << " " << i;
            ASSERT_EQ(together[t][i].all, alone[i].all) << t << " " << i;
            hits += alone[i].hit;
        }
    EXPECT_GT(hits, 4 * 300);
    int blocked = 0;
    for (const Answer& a : alone) blocked += a.blocked;
    log->text.clear();
    e->Finish();
    // Camera rays: an Intersect and a CollectAllHits per ray and call, on five "threads"
    // of work (alone on thread 0, then four together).
    const unsigned calls = 5 * 2000;
    EXPECT_EQ(log->text.rfind("Total Ray Tests : " + std::to_string(2 * calls) + ", Intersections found : ", 0), 0u)
        << log->text;
    EXPECT_NE(log->text.find(", Shadow Ray Tests : " + std::to_string(calls) + ", Intersections found : " +
                             std::to_string(5 * blocked) + "\n"),
              std::string::npos)
        << log->text;
}

// Batches from one origin walk the tree together. Every ray of a batch must get the
// answer it gets alone (the same face and point, the same blocking, the same counts at
// Finish), and, away from triangle edges, the answer of the raw environment, which tests
// every model.
static void CheckBatchesAnswerAsSingleRays(TextLog* log, Oxel::Environment* (*tree)(Handle&)) {
    const float c = std::cos(0.7f), s = std::sin(0.7f);
    const vec3 box_lo(0, 0, 0), box_hi(2, 2, 2);
    Handle rejected = model(square(-6, -6, -2, 6, 3));
    static_cast<Model*>(rejected.get())->acceptanceModifier = Handle::owning(new RejectAll);
    x::array<Handle> list;
    list.push_back(model(mesh({vec3(-8, -8, -8), vec3(-7.9f, -8, -8), vec3(-8, -7.9f, -8), vec3(8, 8, 8),
                               vec3(7.9f, 8, 8), vec3(8, 7.9f, 8)},
                              {0, 1, 2, 3, 4, 5})));
    list.push_back(model(box_mesh(box_lo, box_hi)));
    list.push_back(model(box_mesh(vec3(-3, -3, -3), vec3(0, -0.5f, 0))));
    list.push_back(model(ball_mesh(12, 16), x::transform(vec3(1.5f * c, 1.5f * s, 0), vec3(-s, c, 0),
                                                          vec3(0, 0, 0.7f), vec3(4, -4, 2), x::transform::orthogonal)));
    list.push_back(model(sphere(1), at(vec3(-5, 4, 2))));
    list.push_back(rejected);
    list.push_back(model(square(2, 3, 6, 7, -1), x::transform(), 0x3F | Oxel::flag_exit_blocker));
    list.push_back(model(square(-7, -7, 7, 7, -6)));

    Handle batch_handle, single_handle, raw_handle;
    Oxel::Environment *batch = tree(batch_handle), *single = tree(single_handle), *reference = raw(raw_handle);
    for (Oxel::Environment* e : {batch, single, reference}) ASSERT_TRUE(e->Build(list, nullptr));

    // Batches: random origins and directions (hits and misses mixed; origins in and
    // outside the octree), camera-like fans, and fans through the box's corners and edge
    // midpoints.
    struct Batch {
        vec3 origin;
        std::vector<vec3> directions;
        bool through_edges = false;
    };
    std::vector<Batch> batches;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-9, 9), unit(-1, 1);
    for (unsigned n : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 16u, 33u, 64u})
        for (int k = 0; k < 6; ++k) {
            Batch b{k == 5 ? vec3(20, d(rng), d(rng)) : vec3(d(rng), d(rng), d(rng)), {}};
            for (unsigned i = 0; i < n; ++i) b.directions.push_back(vec3(unit(rng), unit(rng), unit(rng)) * (k + 1.0f));
            batches.push_back(b);
        }
    for (const vec3& eye : {vec3(1, 1, 7), vec3(-1, 6, 1), vec3(-4, -7, 4), vec3(0.5f, 0.5f, 0.5f)}) {
        Batch b{eye, {}};
        const vec3 look = vec3(0.5f, 0, -0.5f) - eye;
        const vec3 right = x::normalize(x::cross(look, vec3(0.1f, 0.2f, 1))), up = x::normalize(x::cross(right, look));
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x)
                b.directions.push_back(look + right * ((x - 15.5f) * 0.3f) + up * ((y - 11.5f) * 0.3f));
        batches.push_back(b);
    }
    for (const vec3& eye : {vec3(5, 6, 7), vec3(-3, 1, 1), vec3(1, 1, 1)}) {
        Batch b{eye, {}, true};
        for (int k = 0; k < 8; ++k) {
            const vec3 corner(k & 1 ? box_hi.x : box_lo.x, k & 2 ? box_hi.y : box_lo.y, k & 4 ? box_hi.z : box_lo.z);
            b.directions.push_back(corner - eye);
            for (int a = 0; a < 3; ++a) {
                vec3 mid = corner;
                mid[a] = (box_lo[a] + box_hi[a]) * 0.5f;
                b.directions.push_back(mid - eye);
            }
        }
        batches.push_back(b);
    }

    int hits = 0, misses = 0, blocked = 0, compared = 0;
    for (std::size_t bi = 0; bi < batches.size(); ++bi) {
        const Batch& b = batches[bi];
        const unsigned n = unsigned(b.directions.size());
        std::vector<x::HitRecord> records(n);
        const unsigned found = batch->IntersectBatch(n, b.origin, b.directions.data(), records.data(), 0);
        std::vector<vec3> ends;
        for (const vec3& dir : b.directions) ends.push_back(b.origin + dir);
        std::vector<std::uint8_t> occluded(n, 7);
        const unsigned occluded_count = batch->IsOccludedBatch(n, b.origin, ends.data(), occluded.data(), 0);
        unsigned expected_found = 0, expected_occluded = 0;
        for (unsigned i = 0; i < n; ++i) {
            const x::Ray ray{b.origin, ends[i], b.directions[i], 0, 1};
            x::HitRecord alone, brute;
            const bool want = single->Intersect(ray, alone, 0);
            const bool blocks = single->IsOccluded(segment(b.origin, ends[i]), 0);
            expected_found += want;
            expected_occluded += blocks;
            ASSERT_EQ(records[i].shading.piece != -1, want) << bi << " " << i;
            ASSERT_EQ(occluded[i], blocks ? 1 : 0) << bi << " " << i;
            blocked += blocks;
            if (!want) {
                ++misses;
                continue;
            }
            ++hits;
            ASSERT_EQ(records[i].model_index, alone.model_index) << bi << " " << i;
            ASSERT_EQ(records[i].face_index, alone.face_index) << bi << " " << i;
            ASSERT_EQ(records[i].shading.piece, alone.shading.piece) << bi << " " << i;
            const vec3 p = records[i].shading.shading_frame.origin, q = alone.shading.shading_frame.origin;
            ASSERT_TRUE(p.x == q.x && p.y == q.y && p.z == q.z) << bi << " " << i;
            // The brute-force answer, where no triangle edge is near.
            const x::SurfaceParameter& w = records[i].get_surface_parameter();
            if (b.through_edges || std::fmin(std::fmin(w.u, w.v), 1 - w.u - w.v) < 1e-3f) continue;
            ASSERT_TRUE(reference->Intersect(ray, brute, 0)) << bi << " " << i;
            ASSERT_EQ(brute.model_index, records[i].model_index) << bi << " " << i;
            const vec3 r = brute.shading.shading_frame.origin;
            ASSERT_NEAR(x::length(r - p), 0, 1e-4f * (1 + x::length(p))) << bi << " " << i;
            ++compared;
        }
        ASSERT_EQ(found, expected_found) << bi;
        ASSERT_EQ(occluded_count, expected_occluded) << bi;
        if (b.through_edges) {
            ASSERT_EQ(found, n) << bi;  // every fan ray enters the box
        }
    }
    std::printf("%d hits, %d misses, %d blocked, %d compared with the raw environment\n", hits, misses, blocked,
                compared);
    EXPECT_GT(hits, 2000);
    EXPECT_GT(misses, 100);
    EXPECT_GT(blocked, 1500);
    EXPECT_GT(compared, 1500);
    // The same counts as the rays one by one.
    log->text.clear();
    batch->Finish();
    const std::string batch_line = log->text;
    log->text.clear();
    single->Finish();
    EXPECT_EQ(batch_line, log->text);
    reference->Finish();
}

TEST_F(Fixture, OctreeBatchesAnswerAsSingleRays) { CheckBatchesAnswerAsSingleRays(log, octree); }

// Rays whose every candidate a model refuses find nothing and count as no hit.
static void CheckBatchOfRefusedHitsFindsNothing(TextLog* log, Oxel::Environment* (*tree)(Handle&),
                                                const char* finish_line) {
    Handle refused = model(ball_mesh(8, 12));
    static_cast<Model*>(refused.get())->acceptanceModifier = Handle::owning(new RejectAll);
    x::array<Handle> list;
    list.push_back(refused);
    Handle h;
    Oxel::Environment* e = tree(h);
    ASSERT_TRUE(e->Build(list, nullptr));
    std::vector<vec3> directions;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) directions.push_back(vec3((x - 1.5f) * 0.2f, (y - 1.5f) * 0.2f, -1));
    std::vector<x::HitRecord> records(16);
    EXPECT_EQ(e->IntersectBatch(16, vec3(0, 0, 5), directions.data(), records.data(), 0), 0u);
    for (const x::HitRecord& r : records) EXPECT_EQ(r.shading.piece, -1);
    log->text.clear();
    e->Finish();
    EXPECT_EQ(log->text, finish_line);
}

TEST_F(Fixture, OctreeBatchOfRefusedHitsFindsNothing) {
    CheckBatchOfRefusedHitsFindsNothing(log, octree, "Total Ray Tests : 16, Intersections found : 0\n");
}

// --- the kd-tree environment ---

namespace {

Oxel::Environment* kdtree(Handle& h) { return environment(h, CkDTreeEnvironmentRecord); }

}  // namespace

// The mesh environments make a hit's frame from face axes kept at their build. Their
// records carry the frames the mesh itself works out afresh at the hit's parameter: a box
// without normals under a turned frame and a ball with normals under a sheared one, for
// closest hits and for every hit along a ray (whose records start from no hit point).
TEST_F(Fixture, MeshEnvironmentsHitFramesAsTheMeshMakesThem) {
    const float c = std::cos(0.4f), s = std::sin(0.4f);
    x::array<Handle> list;
    list.push_back(model(box_mesh(vec3(-1, -1, -1), vec3(1, 0.5f, 2)),
                         x::transform(vec3(c, s, 0), vec3(-s, c, 0), vec3(0, 0, 1), vec3(-2, 0, 0),
                                      x::transform::orthonormal)));
    list.push_back(model(ball_mesh(8, 12, true), x::transform(vec3(1.5f, 0, 0), vec3(0.3f, 1, 0), vec3(0, 0.2f, 0.8f),
                                                               vec3(2.5f, 0, 0), x::transform::general)));
    // The record the hit's model makes of its own frame at the hit.
    auto afresh = [](x::HitRecord& h, const x::Ray& r, bool at_point) {
        x::HitRecord fresh;
        const x::SurfaceParameter p = h.get_surface_parameter();
        const x::transform& frame = h.model->frame;
        const x::vec3 point = h.shading.shading_frame.origin;
        fresh.set_from_hit(h.model->GetSurface()->GetGeometry()->frame_at_in(p, frame, at_point ? &point : nullptr), r,
                           p, frame, nullptr);
        return fresh;
    };
    auto same_frames = [](const x::HitRecord& a, const x::HitRecord& b) {
        auto same = [](const x::transform& f, const x::transform& g) {
            return f.x_axis == g.x_axis && f.y_axis == g.y_axis && f.z_axis == g.z_axis && f.origin == g.origin &&
                   f.kind == g.kind;
        };
        return same(a.shading.shading_frame, b.shading.shading_frame) &&
               same(a.shading.geometric_frame, b.shading.geometric_frame);
    };
    for (auto make : {octree, kdtree}) {
        Handle h;
        Oxel::Environment* e = make(h);
        ASSERT_TRUE(e->Build(list, nullptr));
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> d(-6, 6), near(-1, 1);
        int hits[2] = {0, 0}, listed = 0;
        for (int i = 0; i < 1000; ++i) {
            // From anywhere, aimed at either model; on through it.
            const vec3 from(d(rng), d(rng), d(rng));
            const vec3 at = vec3(i % 2 ? 2.5f : -2, 0, 0) + vec3(near(rng), near(rng), near(rng));
            const x::Ray r = segment(from, from + (at - from) * 2);
            x::HitRecord got;
            if (e->Intersect(r, got, 0)) {
                ASSERT_TRUE(got.model_index == 0 || got.model_index == 1) << i;
                EXPECT_TRUE(same_frames(got, afresh(got, r, true))) << i;
                ++hits[got.model_index];
            }
            x::array<x::HitRecord> all;
            e->CollectAllHits(x::HitRecord(), r, all, 0, 1e-4f);
            for (x::HitRecord& a : all) {
                EXPECT_TRUE(same_frames(a, afresh(a, r, false))) << i;
                ++listed;
            }
        }
        EXPECT_GT(hits[0], 100);
        EXPECT_GT(hits[1], 100);
        EXPECT_GT(listed, 500);
        e->Finish();
    }
}

// The kd-tree's packets through the environment: the octree's batch checks.
TEST_F(Fixture, KdTreeBatchesAnswerAsSingleRays) { CheckBatchesAnswerAsSingleRays(log, kdtree); }
TEST_F(Fixture, KdTreeBatchOfRefusedHitsFindsNothing) {
    CheckBatchOfRefusedHitsFindsNothing(
        log, kdtree, "Total Ray Tests : 16, Intersections found : 0, Shadow Ray Tests : 0, Intersections found : 0\n");
}

TEST_F(Fixture, KdTreeSettings) {
    Handle h;
    kdtree(h);
    EXPECT_EQ(std::string(h->GetName().c_str()), "kDTree Environment");
    EXPECT_EQ(h->GetModuleType(), 2);
    std::vector<std::string> names = texts(h->GetParameterNames(nullptr));
    ASSERT_GE(names.size(), 1u);
    EXPECT_EQ(names.back(), "Max Objects per Cell");
    EXPECT_EQ(std::count(names.begin(), names.end(), "Max Objects per Cell"), 1);
    EXPECT_EQ(integer(h, "Max Objects per Cell"), 20);
    for (auto [set, read] : {std::pair{10, 15}, {16, 16}, {-3, 15}, {20, 20}}) {
        EXPECT_TRUE(h->SetParameter(x::string("Max Objects per Cell"), x::any(set), nullptr));
        EXPECT_EQ(integer(h, "Max Objects per Cell"), read) << set;
    }
    EXPECT_FALSE(h->SetParameter(x::string("Instancing Switch"), x::any(5), nullptr));
    x::any v;
    EXPECT_FALSE(h->GetParameter(x::string("Caching Switch"), v, nullptr));
    EXPECT_EQ(std::string(h->GetParameterHelp(x::string("Caching Switch"), nullptr).c_str()), "");
    EXPECT_EQ(std::string(h->GetParameterHelp(x::string("Max Objects per Cell"), nullptr).c_str()),
              "This indicates the maximum number of objects per cell after decomposition of all meshes. The less "
              "this number is, the faster will be the intersection computations but also the memory consumed will "
              "be much higher. Note that this value can not be less than 15.\n");
    const std::vector<std::string> commands = texts(h->GetCommandNames(nullptr));
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "Lock Cache"), 0);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "Reset Cache"), 0);
    h->SetParameter(x::string("Max Objects per Cell"), x::any(33), nullptr);
    Handle copy = h->Clone();
    EXPECT_EQ(std::string(copy->GetModuleName().c_str()), "kDTree Environment");
    EXPECT_EQ(integer(copy, "Max Objects per Cell"), 33);
}

TEST_F(Fixture, KdTreeBuildLogIndicesAndStatistics) {
    Handle h;
    Oxel::Environment* e = kdtree(h);
    // Finish before any build: the counters, false, no warning.
    log->text.clear();
    EXPECT_FALSE(e->Finish());
    EXPECT_EQ(log->text, "Total Ray Tests : 0, Intersections found : 0, Shadow Ray Tests : 0, Intersections found : 0\n");
    x::array<Handle> empty;
    log->text.clear();
    ASSERT_TRUE(e->Build(empty, nullptr));
    EXPECT_EQ(log->text, "Building kDTree : |\n");
    e->Finish();

    // Two meshes and a sphere, and an invisible and a disabled mesh.
    x::array<Handle> list;
    list.push_back(model(square(-1, -1, 1, 1, 0)));
    list.push_back(model(box_mesh(vec3(3, -1, -1), vec3(4, 1, 1))));
    list.push_back(model(sphere(0.5f), at(vec3(-5, 0, 0))));
    list.push_back(model(square(-1, -1, 1, 1, 0.5f), x::transform(), 0x3D));  // invisible
    list.push_back(model(square(-1, -1, 1, 1, 0.7f), x::transform(), 0x3E));  // disabled
    e->SetThreadCount(2);
    log->text.clear();
    ASSERT_TRUE(e->Build(list, nullptr));
    EXPECT_EQ(log->text, "Building kDTree : |ooooooo|ooooooo|ooooooo|ooooooo|ooooooo|\n");
    ASSERT_EQ(e->models.size(), 4u);  // the disabled model is not gathered
    EXPECT_EQ(e->first_faces[0], 0);
    EXPECT_EQ(e->first_faces[1], 2);
    EXPECT_EQ(e->first_faces[2], 14);  // the raw list's faces after the 14 merged triangles
    EXPECT_EQ(e->first_faces[3], -1);

    x::HitRecord hit;
    // The box's top: merged triangle index as face index, the box's own face as piece.
    ASSERT_TRUE(e->Intersect(segment(vec3(3.5f, 0.2f, 3), vec3(3.5f, 0.2f, -3)), hit, 0));
    EXPECT_EQ(hit.model_index, 1);
    EXPECT_GE(hit.face_index, 2);
    EXPECT_EQ(hit.face_index - 2, hit.shading.piece);
    EXPECT_NEAR(hit.shading.shading_frame.origin.z, 1, 1e-5f);
    // The sphere: its place in the model list, 2.
    ASSERT_TRUE(e->Intersect(segment(vec3(-5, 0, 3), vec3(-5, 0, -3)), hit, 1));
    EXPECT_EQ(hit.model_index, 2);
    EXPECT_EQ(hit.face_index, 14);
    // The invisible square is nowhere.
    ASSERT_TRUE(e->Intersect(segment(vec3(0.2f, 0.2f, 3), vec3(0.2f, 0.2f, -3)), hit, 0));
    EXPECT_EQ(hit.model_index, 0);
    EXPECT_NEAR(hit.shading.shading_frame.origin.z, 0, 1e-6f);
    EXPECT_FALSE(e->Intersect(segment(vec3(0.2f, 0.2f, 3), vec3(0.2f, 0.2f, -3)), hit, 2));  // no such thread
    EXPECT_TRUE(e->IsOccluded(segment(vec3(0.2f, 0.2f, 3), vec3(0.2f, 0.2f, -3)), 1));
    EXPECT_FALSE(e->IsOccluded(segment(vec3(9, 0, 3), vec3(9, 0, -3)), 0));
    EXPECT_FALSE(e->Intersect(segment(vec3(9, 0, 3), vec3(9, 0, -3)), hit, 0));
    // The faces of a model near a point, by the model's own face numbers.
    std::vector<std::uint32_t> near;
    auto note = [](std::uint32_t face, void* user) {
        static_cast<std::vector<std::uint32_t>*>(user)->push_back(face);
        return true;
    };
    EXPECT_EQ(e->QueryModelFaces(0, vec3(0, 0, 0), 0.1f, note, &near, 0), 2u);
    EXPECT_EQ(e->QueryModelFaces(2, vec3(-5, 0, 0), 1, note, &near, 0), 0u);

    // Building again gives the structure of one build.
    const std::size_t faces_once = e->first_faces.size();
    ASSERT_TRUE(e->Build(list, nullptr));
    EXPECT_EQ(e->first_faces.size(), faces_once);
    ASSERT_TRUE(e->Intersect(segment(vec3(3.5f, 0.2f, 3), vec3(3.5f, 0.2f, -3)), hit, 0));
    EXPECT_EQ(hit.model_index, 1);
    log->text.clear();
    EXPECT_TRUE(e->Finish());
    EXPECT_EQ(log->text, "Total Ray Tests : 1, Intersections found : 1, Shadow Ray Tests : 0, Intersections found : 0\n");
    EXPECT_EQ(e->models.size(), 0u);
}

// The three environments on one scene of meshes, boxes over a floor and spheres: the
// same model, face and point for every ray.
TEST_F(Fixture, ThreeEnvironmentsAgree) {
    x::array<Handle> list;
    list.push_back(model(square(-4, -4, 4, 4, 0)));
    // Boxes standing just above the floor: a face on the floor's plane would tie.
    list.push_back(model(box_mesh(vec3(-1, -1, 0.125f), vec3(1, 1, 2))));
    list.push_back(model(box_mesh(vec3(2, -3, 0.125f), vec3(3, -1, 1))));
    list.push_back(model(ball_mesh(12, 24), at(vec3(-2.5f, 2.5f, 1))));
    list.push_back(model(sphere(0.75f), at(vec3(2.5f, 2.5f, 0.75f))));
    Handle handles[3];
    Oxel::Environment* envs[3] = {raw(handles[0]), octree(handles[1]), kdtree(handles[2])};
    for (Oxel::Environment* e : envs) ASSERT_TRUE(e->Build(list, nullptr));
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> d(-5, 5), up(0.1f, 6);
    int hits = 0;
    for (int i = 0; i < 4000; ++i) {
        const x::Ray r = segment(vec3(d(rng), d(rng), up(rng)), vec3(d(rng), d(rng), i % 2 ? -1.0f : up(rng)));
        x::HitRecord answers[3];
        bool got[3];
        for (int k = 0; k < 3; ++k) got[k] = envs[k]->Intersect(r, answers[k], 0);
        for (int k = 1; k < 3; ++k) {
            ASSERT_EQ(got[k], got[0]) << i << " environment " << k;
            if (!got[0]) continue;
            EXPECT_EQ(answers[k].model_index, answers[0].model_index) << i;
            EXPECT_LT(x::length(answers[k].shading.shading_frame.origin - answers[0].shading.shading_frame.origin), 1e-4f) << i;
            if (k == 2) {
                EXPECT_EQ(answers[2].face_index, answers[1].face_index) << i;
            }
        }
        hits += got[0];
        for (int k = 1; k < 3; ++k) EXPECT_EQ(envs[k]->IsOccluded(r, 0), envs[0]->IsOccluded(r, 0)) << i;
    }
    EXPECT_GT(hits, 1000);
}
