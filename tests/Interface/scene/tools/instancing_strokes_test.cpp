// Populate, the paint and erase events and the package's reference, without a window:
// area-proportional sampling over a canvas of several meshes, the density test, the
// sample counts of a paint event in parallel and perspective views (rays counted by an
// environment that records them), erasing by index, and the numbering of copies.
#include "Interface/scene/tools/instancing_strokes.h"

#include "core/kinds/render/environment.h"
#include "core/math/random.h"
#include "engine/registry/builtin_modules.h"
#include "core/base/log.h"
#include "engine/registry/linker.h"
#include "engine/scene/model.h"
#include "modules/textures/textures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

namespace {

using x::transform;
using x::vec3;

// The built-in modules in a registry of the test's own, whatever other tests did to
// the program's kernel.
Oxel::Handle new_module(const char* name, int type) {
    static const Oxel::Linker* const linker = [] {
        auto* registry = new Oxel::Linker;
        static x::Log log;
        Oxel::RegisterBuiltinModules(*registry, log);
        return registry;
    }();
    const int index = linker->FindModule(x::string(name), type);
    EXPECT_GE(index, 0) << name;
    return index < 0 ? Oxel::Handle() : Oxel::Handle::owning(linker->NewObject(index));
}

x::iconnector<Oxel::Model> mesh_model(std::initializer_list<vec3> points, std::initializer_list<std::uint32_t> faces,
                                      const transform& frame = transform()) {
    Oxel::Handle mesh = new_module("Triangular Mesh", Oxel::type_surface);
    x::array<vec3> v;
    for (const vec3& p : points) v.push_back(p);
    x::array<std::uint32_t> i;
    for (std::uint32_t k : faces) i.push_back(k);
    EXPECT_TRUE(mesh->SetParameter(x::string("Vertex List"), x::any::pointer(&v), nullptr));
    EXPECT_TRUE(mesh->SetParameter(x::string("Index List"), x::any::pointer(&i), nullptr));
    auto model = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    model->surface = mesh;
    model->frame = frame;
    return model;
}

// The unit square [0, 1]^2 at z = 0 as two triangles, moved by `frame`.
x::iconnector<Oxel::Model> unit_square(const transform& frame = transform()) {
    return mesh_model({vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 1, 0), vec3(0, 1, 0)}, {0, 1, 2, 0, 2, 3}, frame);
}

transform scaled_and_moved(float sx, float sy, const vec3& origin) {
    return transform(vec3(sx, 0, 0), vec3(0, sy, 0), vec3(0, 0, 1), origin, x::transform::orthogonal);
}

// A fresh package; instances never kept apart (a model without extent), so every
// sample that reaches placement becomes an instance.
struct Brush : ::testing::Test {
    InstancingBrushSettings settings;
    void SetUp() override {
        ForgetBrushPackage();
        brushPackage = x::iconnector<Oxel::ModelPackage>::owning(new Oxel::ModelPackage);
        brushModelToLocal = transform();
        brushModelFrame = transform();
        brushDistanceScale = 0;
        x::GlobalRandom.seed(5489);
    }
    void TearDown() override { ForgetBrushPackage(); }
    const x::array<transform>& frames() const { return brushPackage->instanceFrames; }
};

TEST_F(Brush, PopulateSpreadsSamplesByWorldAreaAcrossTheCanvas) {
    // Areas 1 and 3, the second a unit square scaled threefold by its frame.
    x::array<x::iconnector<Oxel::Model>> canvas;
    canvas.push_back(unit_square());
    canvas.push_back(unit_square(scaled_and_moved(1, 3, vec3(5, 0, 0))));
    settings.population = 10000;
    CanvasPopulation population(canvas);
    EXPECT_FALSE(population.degenerate());
    ASSERT_EQ(population.Run(settings), 10000u);
    std::size_t first = 0, second = 0;
    for (const transform& f : frames()) {
        const vec3& p = f.origin;
        ASSERT_NEAR(p.z, 0, 1e-6);
        if (p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1)
            ++first;
        else if (p.x >= 5 && p.x <= 6 && p.y >= 0 && p.y <= 3)
            ++second;  // faces numbered within the second mesh land on it
    }
    EXPECT_EQ(first + second, 10000u);
    EXPECT_NEAR(first / 10000.0, 0.25, 0.02);
    EXPECT_NEAR(second / 10000.0, 0.75, 0.02);
}

TEST_F(Brush, PopulateWarnsAboutAnInfinitePlaneAndPlacesNothingOnIt) {
    auto plane = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    plane->surface = new_module("Plane", Oxel::type_surface);
    x::array<x::iconnector<Oxel::Model>> canvas;
    canvas.push_back(plane);
    settings.population = 50;
    CanvasPopulation population(canvas);
    EXPECT_TRUE(population.degenerate());
    x::MersenneTwisterState expected = x::GlobalRandom;
    for (int i = 0; i < 50; ++i) expected.next();
    EXPECT_EQ(population.Run(settings), 0u);
    EXPECT_EQ(x::GlobalRandom.next_word(), expected.next_word()) << "one draw per sample";

    // A plane beside a square: the square alone is populated.
    canvas.push_back(unit_square());
    CanvasPopulation mixed(canvas);
    EXPECT_TRUE(mixed.degenerate());
    EXPECT_EQ(mixed.Run(settings), 50u);
}

TEST_F(Brush, PopulateOfOnePlacesAtMostOneAndADensityOfHalfKeepsHalf) {
    x::array<x::iconnector<Oxel::Model>> canvas;
    canvas.push_back(unit_square());
    settings.population = 1;
    EXPECT_EQ(CanvasPopulation(canvas).Run(settings), 1u);

    SetUp();
    settings.population = 10000;
    settings.modifiedDensity = true;
    settings.densityTexture = Oxel::NewConstantTexture(x::shading_color(0.5f, 0.5f, 0.5f));
    const std::uint32_t kept = CanvasPopulation(canvas).Run(settings);
    EXPECT_NEAR(kept / 10000.0, 0.5, 0.02);

    // Black keeps nothing; an empty slot receives an empty texture, which keeps everything.
    SetUp();
    settings.population = 100;
    settings.modifiedDensity = true;
    settings.densityTexture = Oxel::NewConstantTexture(x::shading_color(0, 0, 0));
    EXPECT_EQ(CanvasPopulation(canvas).Run(settings), 0u);
    settings.densityTexture.reset();
    EXPECT_EQ(CanvasPopulation(canvas).Run(settings), 100u);
    EXPECT_FALSE(settings.densityTexture.empty());
}

TEST_F(Brush, PopulateStopsWhenAskedAndKeepsWhatItPlaced) {
    x::array<x::iconnector<Oxel::Model>> canvas;
    canvas.push_back(unit_square());
    settings.population = 5000;
    std::uint32_t asked_at = 0;
    const std::uint32_t placed = CanvasPopulation(canvas).Run(settings, [&](std::uint32_t done) {
        asked_at = done;
        return done < 1024;
    });
    EXPECT_EQ(asked_at, 1024u);
    EXPECT_EQ(placed, 1024u);
    EXPECT_EQ(frames().size(), 1024u);
}

// Counts the rays of an event; hits the plane z = 0 when `hits` is set.
class CountingEnvironment : public Oxel::Environment {
public:
    bool hits = true;
    unsigned rays = 0;
    bool Intersect(const x::Ray& ray, x::HitRecord& hit, unsigned) override {
        ++rays;
        if (!hits || ray.direction.z == 0) return false;
        const float t = -ray.origin.z / ray.direction.z;
        if (!(t > 0)) return false;
        const vec3 p = ray.origin + ray.direction * t;
        hit.shading.shading_frame = transform(vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), p, 1);
        hit.shading.geometric_frame = hit.shading.shading_frame;
        return true;
    }
};

// Looking straight down at z = 0 from height 10: X right, Y down the screen.
BrushView view_down(bool parallel) {
    BrushView v;
    v.frame = transform(vec3(1, 0, 0), vec3(0, -1, 0), vec3(0, 0, -1), vec3(0, 0, 10), 1);
    v.width = v.height = v.windowWidth = 200;
    v.focal = 1;
    v.parallel = parallel;
    v.extent = 10;
    return v;
}

TEST_F(Brush, PaintSampleCountsFollowTheToolDiskOverTheSpacing) {
    struct Case {
        float worldRadius, spacing;
        std::uint32_t rings, perRing;
    };
    const Case cases[] = {
        {2, 1, 2, 6},             // t = 2: 2 rings of 6 sectors
        {0.4f, 1, 1, 1},          // t = 0.4 rounds to 0, raised to 1
        {0, 1, 1, 1},             // tool size 0
        {5, 0, 1, 1},             // no spacing: one sample, not an endless event
        {5, -1, 1, 1},
        {INFINITY, 1, 1, 1},      // a count that is no number
        {5, 1e-30f, 36, 113},     // capped
    };
    for (const Case& c : cases) {
        std::uint32_t rings = 0, perRing = 0;
        BrushSampleCounts(c.worldRadius, c.spacing, rings, perRing);
        EXPECT_EQ(rings, c.rings) << c.worldRadius << " " << c.spacing;
        EXPECT_EQ(perRing, c.perRing) << c.worldRadius << " " << c.spacing;
        EXPECT_LE(rings * perRing, max_stroke_samples);
    }
}

TEST_F(Brush, APaintEventShootsOneRayPerSampleOfTheDisk) {
    CountingEnvironment canvas;
    // Parallel: Rw = 2 * 0.6 * e * (W / H) * T / Wc = 0.06 T with e = 10 and 200-pixel
    // windows; T = 100 / 3 gives Rw = 2 and, with h = 1, 12 samples.
    BrushView parallel = view_down(true);
    settings.toolSize = 100.0f / 3;
    EXPECT_NEAR(ParallelToolRadius(parallel, settings.toolSize), 2, 1e-5);
    settings.distance = 1;
    brushDistanceScale = 0;  // h = 0: one sample, not an endless event
    EXPECT_EQ(PaintStroke(settings, parallel, 100, 100, &canvas), 1u);
    EXPECT_EQ(canvas.rays, 1u);
    SetUp();
    brushDistanceScale = 1;
    canvas.rays = 0;
    PaintStroke(settings, parallel, 100, 100, &canvas);
    EXPECT_EQ(canvas.rays, 12u);
    // Every sample lies within the tool disk around the point under the pointer.
    for (const transform& f : frames()) EXPECT_LE(x::length(f.origin - vec3(0, 0, 0)), 2.0001f);

    // Tool size 0: the pointer alone.
    canvas.rays = 0;
    settings.toolSize = 0;
    PaintStroke(settings, parallel, 100, 100, &canvas);
    EXPECT_EQ(canvas.rays, 1u);
}

TEST_F(Brush, APerspectiveEventSizesTheToolAtTheCanvasUnderThePointer) {
    CountingEnvironment canvas;
    BrushView v = view_down(false);
    brushDistanceScale = 1;
    settings.distance = 1;
    settings.toolSize = 40;
    // The centre ray hits at distance 10; the ray 40 pixels below it leans by
    // atan(40 / 200), so Rw = 10 * 40 / 200 = 2: 2 rings of 6 sectors.
    PaintStroke(settings, v, 100, 100, &canvas);
    EXPECT_EQ(canvas.rays, 12u);
    ASSERT_FALSE(frames().empty());
    EXPECT_NEAR(frames()[0].origin.x, 0, 1e-5) << "the first sample is the pointer itself";
    EXPECT_NEAR(frames()[0].origin.y, 0, 1e-5);

    // A miss under the pointer ends the event, though the disk would reach the canvas.
    const std::size_t before = frames().size();
    canvas.hits = false;
    canvas.rays = 0;
    EXPECT_EQ(PaintStroke(settings, v, 100, 100, &canvas), 0u);
    EXPECT_EQ(canvas.rays, 1u);
    EXPECT_EQ(frames().size(), before);

    // No environment: nothing.
    EXPECT_EQ(PaintStroke(settings, v, 100, 100, nullptr), 0u);
}

TEST(BrushErase, RemovesEachPickedInstanceOnceFromTheLargestDown) {
    auto frames_of = [](unsigned n) {
        x::array<transform> f;
        for (unsigned i = 0; i < n; ++i) f.push_back(transform(vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), vec3(float(i), 0, 0), 1));
        return f;
    };
    auto picks = [](std::initializer_list<unsigned> l) {
        x::array<unsigned> p;
        for (unsigned i : l) p.push_back(i);
        return p;
    };
    auto ids = [](const x::array<transform>& f) {
        std::vector<int> out;
        for (const transform& t : f) out.push_back(int(t.origin.x));
        return out;
    };
    struct Case {
        std::initializer_list<unsigned> picked;
        std::vector<int> left;
        std::uint32_t removed;
    };
    const Case cases[] = {
        {{1, 4, 2}, {0, 3}, 3},
        {{1, 1, 4, 4}, {0, 3, 2}, 2},  // a repeated pick removes once
        {{7, 2}, {0, 1, 4, 3}, 1},     // a stale pick removes nothing
        {{}, {0, 1, 2, 3, 4}, 0},      // nothing under the square
    };
    for (const Case& c : cases) {
        x::array<transform> f = frames_of(5);
        EXPECT_EQ(EraseInstances(f, picks(c.picked)), c.removed);
        EXPECT_EQ(ids(f), c.left);
    }
}

TEST(BrushCopies, NumberFollowsTheLargestNumberedCopy) {
    auto names = [](std::initializer_list<const char*> l) {
        x::array<x::string> a;
        for (const char* s : l) a.push_back(x::string(s));
        return a;
    };
    struct Case {
        std::initializer_list<const char*> existing;
        const char* expected;
    };
    const Case cases[] = {
        {{"Tree", "Tree #1", "Tree #4"}, "Tree #5"},
        {{"Tree", "Tree #2 copy"}, "Tree #3"},  // the number read stops at the text after it
        {{"Tree"}, "Tree #1"},
        {{"Tree #", "Tree #x7", "Treehouse #9", "tree #8"}, "Tree #1"},
        {{"Tree #99999999999"}, "Tree #4294967296"},  // read as the largest 32-bit number
    };
    for (const Case& c : cases) EXPECT_STREQ(NumberedCopyName(x::string("Tree"), names(c.existing)).c_str(), c.expected);
}

TEST_F(Brush, APlainModelIsReferredToItsBoxCentre) {
    // A box (0, 0, 0)-(2, 1, 5): scale 4 * max(2, 1) = 8, the reference its centre.
    auto model = mesh_model({vec3(0, 0, 0), vec3(2, 1, 0), vec3(0, 0, 5)}, {0, 1, 2});
    const vec3 reference = PrepareBrushReference(model.get());
    EXPECT_EQ(brushDistanceScale, 8.0f);
    EXPECT_EQ(reference.x, 1.0f);
    EXPECT_EQ(reference.y, 0.5f);
    EXPECT_EQ(reference.z, 2.5f);
    const vec3 moved = brushModelToLocal.apply_point(vec3(0, 0, 0));
    EXPECT_EQ(moved.x, -1.0f);
    EXPECT_EQ(moved.y, -0.5f);
    EXPECT_EQ(moved.z, -2.5f);

    // Seeding: one point per instance at its frame applied to the reference; none with
    // no distance.
    Oxel::ModelPackage package;
    package.instanceFrames.push_back(transform(vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), vec3(10, 0, 0), 1));
    settings.distance = 1;
    SeedBrushPoints(settings, package, reference);
    EXPECT_TRUE(brushPoints.has_point_within(vec3(11, 0.5f, 2.5f), 1e-6f));
    settings.distance = 0;
    SeedBrushPoints(settings, package, reference);
    EXPECT_FALSE(brushPoints.has_point_within(vec3(11, 0.5f, 2.5f), 1e-6f));

    // No model: the default one, with no box: scale 1.
    PrepareBrushReference(nullptr);
    EXPECT_EQ(brushDistanceScale, 1.0f);
}

// The copy's frame carries its reference onto the previous instanced model's: a plain
// model by its box centre, a group by its own frame.
TEST(BrushCopies, CarriesTheCopysReferenceOntoThePreviousModels) {
    auto moved = [](const x::vec3& at) {
        auto m = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
        m->surface = new_module("Sphere", Oxel::type_surface);
        m->frame = x::transform(x::vec3(1, 0, 0), x::vec3(0, 1, 0), x::vec3(0, 0, 1), at, x::transform::orthonormal);
        return m;
    };
    auto copy = moved(x::vec3(3, 4, 5));
    auto previous = moved(x::vec3(-1, 0, 2));
    // Plain to plain: the copy's centre lands on the previous model's centre seen from
    // that model's own frame, which is the origin.
    x::transform f = InstancedCopyFrame(*copy, previous.get());
    EXPECT_NEAR(x::length(f.origin), 0, 1e-5f);
    // A previous group (or no box): T is the identity, the copy is only centred.
    auto group = moved(x::vec3(7, 0, 0));
    group->subModels.push_back(moved(x::vec3(8, 0, 0)));
    f = InstancedCopyFrame(*copy, group.get());
    EXPECT_NEAR(x::length(f.origin), 0, 1e-5f);
    // A group copy is referred to its own frame: the frame becomes the identity's origin.
    f = InstancedCopyFrame(*group, previous.get());
    EXPECT_NEAR(x::length(f.origin), 0, 1e-5f);
    // Nothing to refer to: a copy without a box keeps its frame.
    auto empty = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    empty->frame.origin = x::vec3(1, 2, 3);
    empty->frame.kind = x::transform::orthonormal;
    f = InstancedCopyFrame(*empty, group.get());
    EXPECT_EQ(f.origin.x, 1.0f);
    EXPECT_EQ(f.origin.z, 3.0f);
}

}  // namespace
