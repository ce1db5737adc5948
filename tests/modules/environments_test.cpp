// The environment base and "Raw Environment", and "Surface Instance", on small scenes
// whose answers follow from closed forms.
#include "core/kinds/acceptance_modifier.h"
#include "core/kinds/environment.h"
#include "core/kinds/material.h"
#include "core/kinds/surface.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "engine/scene/modelpackage.h"
#include "engine/scene/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>

Oxel::ModuleRecord CPlaneRecord();
Oxel::ModuleRecord CSphereRecord();
Oxel::ModuleRecord CTriangularIndexedMeshRecord();
Oxel::ModuleRecord CSurfaceInstanceRecord();
Oxel::ModuleRecord CRawEnvironmentRecord();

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
        CSurfaceInstanceRecord().kernel_hook(&kernel);
    }
    void TearDown() override {
        CRawEnvironmentRecord().kernel_hook(nullptr);
        CSurfaceInstanceRecord().kernel_hook(nullptr);
    }
};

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

Oxel::Environment* raw(Handle& h) {
    h = module(CRawEnvironmentRecord);
    return static_cast<Oxel::Environment*>(h.get());
}

struct RejectAll : Oxel::AcceptanceModifier {
    bool Accept(x::ShadingRecord&) const override { return false; }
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

TEST_F(Fixture, ExitBlockersAcceptanceAndOcclusion) {
    Handle h;
    Oxel::Environment* e = raw(h);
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

TEST_F(Fixture, CollectingHits) {
    Handle h;
    Oxel::Environment* e = raw(h);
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

// Under a rotation all eight corners of a model's box count; a plane has no box.
TEST_F(Fixture, BoundingBoxes) {
    Handle h;
    Oxel::Environment* e = raw(h);
    vec3 lo, hi;
    EXPECT_FALSE(e->GetBoundingBox(lo, hi));  // not built
    const float c = std::cos(0.5f), s = std::sin(0.5f);
    x::transform turn(vec3(c, s, 0), vec3(-s, c, 0), vec3(0, 0, 1), vec3(0, 0, 0), x::transform::orthonormal);
    x::array<Handle> list;
    list.push_back(model(big_triangle(), turn));
    list.push_back(model(big_triangle(), turn));  // complexity 1: no box test, still a box
    ASSERT_TRUE(e->Build(list, nullptr));
    ASSERT_TRUE(e->GetBoundingBox(lo, hi));
    vec3 corners[3] = {vec3(-3, -3, 0), vec3(3, -3, 0), vec3(0, 5, 0)};
    vec3 elo(1e9f, 1e9f, 1e9f), ehi(-1e9f, -1e9f, -1e9f);
    for (float x0 : {-3.0f, 3.0f})
        for (float y0 : {-3.0f, 5.0f}) {
            vec3 p = turn.apply_point(vec3(x0, y0, 0));
            for (int k = 0; k < 3; ++k) elo[k] = std::fmin(elo[k], p[k]), ehi[k] = std::fmax(ehi[k], p[k]);
        }
    (void)corners;
    for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(lo[k], elo[k], 1e-5f);
        EXPECT_NEAR(hi[k], ehi[k], 1e-5f);
    }
    e->Finish();
    list.push_back(model(module(CPlaneRecord)));
    ASSERT_TRUE(e->Build(list, nullptr));
    EXPECT_FALSE(e->GetBoundingBox(lo, hi));
    EXPECT_NEAR(hi[0], ehi[0], 1e-5f);
}

// Random rays against rotated, scaled and translated spheres: the raw environment's
// closest hit against each sphere solved as an ellipsoid in double precision.
TEST_F(Fixture, RandomRaysAgainstPlacedSpheres) {
    Handle h;
    Oxel::Environment* e = raw(h);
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
