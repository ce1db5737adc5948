// Preparing a scene for rendering: the environment built once, emitter areas and
// sky portals, and the exterior indices of refraction found by rays voting for the
// refractor they leave first, on real spheres and on scripted hit lists.
#include "core/kinds/appearance/acceptance_modifier.h"
#include "core/kinds/render/environment.h"
#include "core/kinds/appearance/material.h"
#include "core/math/random.h"
#include "core/shading/light/emittance.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "time_limits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

Oxel::ModuleRecord CSphereRecord();
Oxel::ModuleRecord CRawEnvironmentRecord();

namespace {

using Oxel::Handle;
using Oxel::Model;
using x::vec3;

constexpr double pi = 3.14159265358979323846;

// A refractor: its own index, a per-channel record it hands out, and whether it
// takes an exterior index; it remembers the last exterior it was given.
struct Refractor : x::material {
    float own = 0;
    bool takes = true;
    x::iconnector<x::shading_color> channels;
    float exterior = -1;
    x::iconnector<x::shading_color> exterior_channels;
    int settings = 0;
    float index_of_refraction(x::iconnector<x::shading_color>* out) const override {
        if (out) *out = channels;
        return own;
    }
    bool set_index_of_refraction(float index, x::iconnector<x::shading_color>* c) override {
        if (!takes) return false;
        exterior = index;
        exterior_channels = c ? *c : x::iconnector<x::shading_color>();
        ++settings;
        return true;
    }
};

struct RefractorModule : Oxel::Material {
    Refractor brdf;
    const x::material* GetBrdf() const override { return &brdf; }
    x::material* GetBrdfForEdit() override { return &brdf; }
};

Refractor& refractor_of(const Handle& model) {
    return static_cast<RefractorModule*>(static_cast<Model*>(model.get())->material.get())->brdf;
}

Handle sphere(float radius) {
    Handle s = Handle::owning(CSphereRecord().create());
    s->SetParameter(x::string("Radius"), x::any(radius), nullptr);
    return s;
}

Handle model(const Handle& surface, float own, bool takes = true, vec3 at = vec3(0, 0, 0)) {
    auto* m = new Model;
    m->surface = surface;
    m->frame.origin = at;
    auto* material = new RefractorModule;
    material->brdf.own = own;
    material->brdf.takes = takes;
    material->brdf.channels = x::iconnector<x::shading_color>::owning(new x::shading_color(own, own, own));
    m->material = Handle::owning(material);
    return Handle::owning(m);
}

// Draws from the program-wide generator between two states, up to a bound.
unsigned draws_between(x::MersenneTwisterState before, const x::MersenneTwisterState& after) {
    for (unsigned n = 0; n < 100000; ++n) {
        if (before.next_index == after.next_index &&
            std::equal(std::begin(before.words), std::end(before.words), std::begin(after.words)))
            return n;
        before.next_word();
    }
    return ~0u;
}

// --- environment preparation ---

// An emission of a chosen kind and blackness; the module records the area it gets.
struct Emission : x::emittance {
    std::int32_t k;
    bool black;
    Emission(std::int32_t k_, bool b) : k(k_), black(b) {}
    std::int32_t kind() const override { return k; }
    bool is_black() const override { return black; }
};
struct Emitter : Oxel::Emittance {
    Emitter(std::int32_t kind, bool black) { emittance_ = x::iconnector<x::emittance>::owning(new Emission(kind, black)); }
    bool SetEmitterArea(float a) override {
        area = a;
        return true;
    }
    float area = -1;
};

// A base environment that counts its builds and may report failure after building.
struct CountingEnvironment : Oxel::Environment {
    int builds = 0;
    bool fails = false;
    bool Build(const x::array<Handle>& m, const x::array<Handle>* l) override {
        ++builds;
        return Environment::Build(m, l) && !fails;
    }
};

Handle emitting(float radius, std::int32_t kind, bool black, unsigned flags = Oxel::default_model_flags) {
    Handle h = model(sphere(radius), 0, false);
    auto* m = static_cast<Model*>(h.get());
    m->emittance = Handle::owning(new Emitter(kind, black));
    m->flags = static_cast<Oxel::ModelFlags>(flags);
    return h;
}

float area_of(const Handle& h) { return static_cast<Emitter*>(static_cast<Model*>(h.get())->emittance.get())->area; }

TEST(PrepareEnvironment, BuildsOnceAndPreparesEmitters) {
    Oxel::Scene scene;
    Handle lamp = emitting(2, 1, false);
    Handle dark = emitting(1, 1, true);
    Handle portal = emitting(1, 7, false);
    for (const Handle& h : {lamp, dark, portal}) scene.SetChild(x::string("./Models/"), h, 0);

    // An empty handle receives a base environment built from the scene.
    x::iconnector<Oxel::Environment> environment;
    EXPECT_TRUE(scene.PrepareEnvironment(environment));
    ASSERT_FALSE(environment.empty());
    EXPECT_EQ(std::string(environment->GetModuleName().c_str()), "Null Environment");
    EXPECT_TRUE(environment->IsInitialized());
    EXPECT_EQ(environment->models.size(), 3u);
    EXPECT_NEAR(area_of(lamp), 16 * pi, 1e-3);
    EXPECT_EQ(area_of(dark), -1.0f);
    EXPECT_EQ(area_of(portal), -1.0f);
    EXPECT_TRUE(scene.GetGlobalSettings()->skyPortalsPresent);

    // A built environment is used as it is: nothing derived from it is recomputed.
    auto* counting = new CountingEnvironment;
    x::iconnector<Oxel::Environment> built = x::iconnector<Oxel::Environment>::owning(counting);
    x::array<Handle> none;
    counting->Build(none, nullptr);
    static_cast<Model*>(portal.get())->flags = Oxel::default_model_flags & ~Oxel::flag_visible;
    EXPECT_TRUE(scene.PrepareEnvironment(built));
    EXPECT_EQ(counting->builds, 1);
    EXPECT_TRUE(scene.GetGlobalSettings()->skyPortalsPresent);

    // A fresh one: the invisible portal no longer counts; a failed build is answered,
    // the emitters are prepared all the same.
    auto* failing = new CountingEnvironment;
    failing->fails = true;
    x::iconnector<Oxel::Environment> fresh = x::iconnector<Oxel::Environment>::owning(failing);
    static_cast<Emitter*>(static_cast<Model*>(lamp.get())->emittance.get())->area = -1;
    EXPECT_FALSE(scene.PrepareEnvironment(fresh));
    EXPECT_EQ(failing->builds, 1);
    EXPECT_FALSE(scene.GetGlobalSettings()->skyPortalsPresent);
    EXPECT_NEAR(area_of(lamp), 16 * pi, 1e-3);
}

// Whether a thread of this process sleeps: blocked in a wait, not running.
bool sleeping(long thread_id) {
    std::ifstream stat("/proc/self/task/" + std::to_string(thread_id) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The state follows the name, which is in parentheses and may hold blanks.
    const std::size_t end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

// A window drawing the scene while a render prepares it holds the derived-values lock
// shared: the preparation writes no exterior index and no emitter area while it is
// held, and once it is let go they are what an unhindered preparation gives.
TEST(PrepareEnvironment, WritesNoDerivedValueWhileAWindowReadsThem) {
    Oxel::Scene scene;
    Handle ball = model(sphere(2), 1.5f);
    Handle drop = model(sphere(0.5f), 1.33f, true, vec3(0.3f, -0.2f, 0.4f));
    Handle lamp = emitting(0.5f, 1, false);
    static_cast<Model*>(lamp.get())->frame.origin = vec3(10, 0, 0);
    for (const Handle& h : {ball, drop, lamp}) scene.SetChild(x::string("./Models/"), h, 0);
    x::iconnector<Oxel::Environment> environment =
        x::iconnector<Oxel::Environment>::owning(static_cast<Oxel::Environment*>(CRawEnvironmentRecord().create()));

    std::shared_lock<std::shared_mutex> window(Oxel::SceneDerivedValuesMutex());
    std::atomic<bool> prepared{false};
    std::atomic<long> thread_id{0};
    std::thread render([&] {
        thread_id = static_cast<long>(::syscall(SYS_gettid));
        EXPECT_TRUE(scene.PrepareEnvironment(environment));
        prepared = true;
    });
    // The preparation has gone as far as it can: its thread sleeps (on the lock), or
    // it ended, which the check below refuses.
    EXPECT_TRUE(testing_time::wait_until([&] { return prepared || (thread_id && sleeping(thread_id)); }));
    EXPECT_FALSE(prepared);
    EXPECT_EQ(refractor_of(ball).settings, 0);
    EXPECT_EQ(refractor_of(drop).settings, 0);
    EXPECT_EQ(area_of(lamp), -1.0f);
    window.unlock();
    render.join();

    EXPECT_TRUE(prepared);
    EXPECT_EQ(refractor_of(drop).exterior, 1.5f);
    EXPECT_EQ(refractor_of(drop).exterior_channels.get(), refractor_of(ball).channels.get());
    EXPECT_EQ(refractor_of(ball).exterior, 1.0f);
    EXPECT_EQ(refractor_of(drop).settings, 2);
    EXPECT_NEAR(area_of(lamp), pi, 1e-4);
}

// --- index rectification on real geometry ---

struct RawEnvironment {
    x::iconnector<Oxel::Environment> handle{
        x::iconnector<Oxel::Environment>::owning(static_cast<Oxel::Environment*>(CRawEnvironmentRecord().create()))};
};

// A drop of index 1.33 in a ball of 1.5: the drop's rays all leave the ball through
// its inside (5 votes, 4 draws each), the ball's all escape (5 escapes).
TEST(RectifyInteriorIor, NestedSpheres) {
    Oxel::Scene scene;
    Handle ball = model(sphere(2), 1.5f);
    Handle drop = model(sphere(0.5f), 1.33f, true, vec3(0.3f, -0.2f, 0.4f));
    scene.SetChild(x::string("./Models/"), ball, 0);
    scene.SetChild(x::string("./Models/"), drop, 0);
    RawEnvironment e;
    const x::MersenneTwisterState before = x::GlobalRandom;
    EXPECT_TRUE(scene.PrepareEnvironment(e.handle));
    EXPECT_EQ(draws_between(before, x::GlobalRandom), 40u);
    EXPECT_EQ(refractor_of(drop).exterior, 1.5f);
    EXPECT_EQ(refractor_of(drop).exterior_channels.get(), refractor_of(ball).channels.get());
    EXPECT_EQ(refractor_of(ball).exterior, 1.0f);
    EXPECT_TRUE(refractor_of(ball).exterior_channels.empty());
}

// Who may enclose: a refractor with an index of its own. An opaque ball and a thin
// glass ball (index 0) never do; the global index is used, whatever it is.
TEST(RectifyInteriorIor, OnlyRefractorsEnclose) {
    struct Row {
        const char* name;
        float outer_own;
        bool outer_takes;
        float global;
    };
    const Row rows[] = {
        {"alone", -1, false, 1.33f},
        {"opaque ball", 0, false, 1.0f},
        {"thin glass ball", 0, true, 1.2f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Oxel::Scene scene;
        scene.EditGlobalSettings()->indexOfRefraction = row.global;
        Handle outer = model(sphere(2), row.outer_own, row.outer_takes);
        Handle inner = model(sphere(1), 1.5f);
        if (row.outer_own >= 0) scene.SetChild(x::string("./Models/"), outer, 0);
        scene.SetChild(x::string("./Models/"), inner, 0);
        RawEnvironment e;
        EXPECT_TRUE(scene.PrepareEnvironment(e.handle));
        EXPECT_EQ(refractor_of(inner).exterior, row.global);
        if (row.outer_takes) {
            EXPECT_EQ(refractor_of(outer).exterior, row.global);
        } else {
            EXPECT_EQ(refractor_of(outer).settings, 0);
        }
    }
}

// --- index rectification on scripted hit lists ---

// An environment whose hit lists come from a script, one list per ray; past its end
// every ray escapes. It records each ray's direction against the start's normal.
struct ScriptedEnvironment : Oxel::Environment {
    struct Hit {
        const Model* model;
        bool front;
        float distance;
    };
    std::vector<std::vector<Hit>> script;
    std::vector<float> cosines;
    unsigned CollectAllHits(const x::HitRecord& start, const x::Ray& ray, x::array<x::HitRecord>& hits, unsigned,
                            float) override {
        const vec3 n = start.shading.shading_frame.z_axis;
        cosines.push_back(x::dot(x::normalize(ray.direction), n));
        EXPECT_TRUE(start.shading.front_side);
        EXPECT_TRUE(ray.open_beyond);
        std::size_t k = cosines.size() - 1;
        if (k >= script.size()) return 0;
        for (const Hit& h : script[k]) {
            x::HitRecord r;
            r.model = const_cast<Model*>(h.model);
            r.shading.front_side = h.front;
            r.shading.shading_frame.origin = ray.origin + x::normalize(ray.direction) * h.distance;
            hits.push_back(r);
        }
        return static_cast<unsigned>(script[k].size());
    }
};

// Accepts its first `accepted` points, then refuses every one.
struct FirstPoints : Oxel::AcceptanceModifier {
    mutable unsigned calls = 0;
    unsigned accepted = 0;
    bool Accept(x::ShadingRecord&) const override { return ++calls <= accepted; }
};

TEST(RectifyInteriorIor, VotingEscapesAndTheBound) {
    Handle a = model(Handle(), 1.4f), b = model(Handle(), 1.6f), opaque = model(Handle(), 0, false);
    const Model* A = static_cast<Model*>(a.get());
    const Model* B = static_cast<Model*>(b.get());
    const Model* O = static_cast<Model*>(opaque.get());
    using Hit = ScriptedEnvironment::Hit;
    const std::vector<Hit> votes_a = {{A, false, 1}}, votes_b = {{B, false, 1}}, escape = {};
    struct Row {
        const char* name;
        std::vector<std::vector<Hit>> script;
        unsigned accepted;  // points the acceptance modifier takes; 0: no modifier
        float exterior;
        unsigned rays;
    };
    const Row rows[] = {
        {"five votes", {votes_a, votes_b, votes_a, votes_a, votes_a, votes_a}, 0, 1.4f, 6},
        {"five escapes", {escape, votes_a, escape, escape, escape, escape}, 0, 1.0f, 6},
        {"3 votes against 2 escapes", {votes_a, escape, votes_a, escape, votes_a}, 5, 1.4f, 5},
        {"2 votes against 2 escapes", {votes_a, escape, votes_a, escape}, 4, 1.0f, 4},
        {"3 against 3: the first recorded", {votes_b, votes_a, votes_a, votes_b, votes_a, votes_b}, 6, 1.6f, 6},
        {"no point accepted", {}, ~0u, 1.0f, 0},
        // The nearest exit votes, whatever order the hits came in.
        {"nearest first", std::vector<std::vector<Hit>>(5, {{B, false, 3}, {A, false, 1}}), 0, 1.4f, 5},
        // A refractor entered before it is left does not vote; an opaque surface passes.
        {"entered first", {{{A, true, 1}, {A, false, 2}, {B, false, 3}}, {{{O, false, 1}, {A, false, 2}}}}, 2, 1.6f, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Oxel::Scene scene;
        Handle examined = model(sphere(1), 1.5f);
        auto* acceptance = new FirstPoints;
        acceptance->accepted = row.accepted == ~0u ? 0 : row.accepted;
        if (row.accepted) static_cast<Model*>(examined.get())->acceptanceModifier = Handle::owning(acceptance);
        else delete acceptance;
        ScriptedEnvironment environment;
        environment.script = row.script;
        environment.models.push_back(examined);
        scene.RectifyInteriorIor(environment);
        EXPECT_EQ(environment.cosines.size(), row.rays);
        if (row.accepted) {
            EXPECT_EQ(acceptance->calls, 200u);
        }
        EXPECT_EQ(refractor_of(examined).exterior, row.exterior);
    }
}

// A refractor's rays leave through its outside; a model without an index of its own
// (thin glass) samples the whole sphere of directions. A model without pieces draws
// nothing and receives the global index.
TEST(RectifyInteriorIor, SampledDirections) {
    for (float own : {1.5f, 0.0f}) {
        Oxel::Scene scene;
        ScriptedEnvironment environment;
        for (int i = 0; i < 20; ++i) environment.models.push_back(model(sphere(1), own));
        scene.RectifyInteriorIor(environment);
        ASSERT_EQ(environment.cosines.size(), 100u);
        unsigned inward = 0;
        for (float c : environment.cosines) inward += c < -1e-6f;
        if (own != 0) EXPECT_EQ(inward, 0u);
        else EXPECT_GT(inward, 20u);
    }
    Oxel::Scene scene;
    scene.EditGlobalSettings()->indexOfRefraction = 1.1f;
    ScriptedEnvironment environment;
    environment.models.push_back(model(Handle(), 1.5f));
    environment.models.push_back(Handle());  // an empty slot receives a default model
    const x::MersenneTwisterState before = x::GlobalRandom;
    scene.RectifyInteriorIor(environment);
    EXPECT_EQ(draws_between(before, x::GlobalRandom), 0u);
    EXPECT_TRUE(environment.cosines.empty());
    EXPECT_EQ(refractor_of(environment.models[0]).exterior, 1.1f);
    EXPECT_FALSE(environment.models[1].empty());
}

}  // namespace
