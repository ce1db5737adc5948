// Merging the loaded scene (this kernel's) with the scene from before the load (the
// snapshot's) under the five policies.
#include "core/kinds/render/camera.h"
#include "engine/scene/globalsettings.h"
#include "engine/kernel/kernel.h"
#include "file_doubles.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace testing_files;
using Oxel::Handle;
using Oxel::Kernel;

x::string text(const char* s) { return x::string(s); }

Handle model(const char* name, float x) {
    Handle h = named(new Oxel::Model, name);
    auto* m = static_cast<Oxel::Model*>(h.get());
    m->frame = at_x(x);
    m->surface = Handle::owning(new Oxel::Surface);
    return h;
}

Handle light(const char* name, float x) {
    Handle h = named(new Oxel::Light, name);
    static_cast<Oxel::Light*>(h.get())->frame = at_x(x);
    return h;
}

float x_of_model(const Handle& h) { return static_cast<Oxel::Model*>(h.get())->frame.origin.x; }
float x_of_light(const Handle& h) { return static_cast<Oxel::Light*>(h.get())->frame.origin.x; }

// Two kernels with one active scene each: the current scene holds "Chair" (x = 1,
// active) and "Table" (x = 2); the loaded scene holds "Chair" (x = 10), "Lamp"
// (x = 20, active) and an unnamed model (x = 30).
struct Pair {
    Pair() {
        current = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
        loaded = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
        current->SetName(text("Current"));
        loaded->SetName(text("Loaded"));
        snapshot.SetChild(text("./Scenes/"), current, 28);
        k.SetChild(text("./Scenes/"), loaded, 28);
        current_chair = model("Chair", 1);
        current_surface = static_cast<Oxel::Model*>(current_chair.get())->surface;
        current->SetChild(text("./Models/"), current_chair, 28);
        current->SetChild(text("./Models/"), model("Table", 2), 28);
        loaded_chair = model("Chair", 10);
        loaded_surface = static_cast<Oxel::Model*>(loaded_chair.get())->surface;
        loaded->SetChild(text("./Models/"), loaded_chair, 28);
        loaded->SetChild(text("./Models/"), model("Lamp", 20), 28);
        loaded->SetChild(text("./Models/"), model("-", 30), 28);
        scene(loaded).activeModel = scene(loaded).models[1];
    }
    static Oxel::Scene& scene(const x::iconnector<Oxel::Scene>& h) { return *h.get(); }
    Oxel::Scene& l() { return scene(loaded); }
    Oxel::Scene& s() { return scene(current); }

    Kernel k;
    Kernel snapshot;
    x::iconnector<Oxel::Scene> current, loaded;
    Handle current_chair, loaded_chair;
    Handle current_surface, loaded_surface;
};

TEST(KernelMerge, ModelPolicies) {
    struct Row {
        unsigned policy;
        const char* models;  // names in the merged list
        float chair_x;       // frame of the merged list's Chair
        bool current_chair;  // the merged list's Chair is the current object
        bool current_surface;
        const char* active;
    };
    const Row rows[] = {
        {0, "Chair Table", 1, true, true, "Chair"},
        {1, "Chair Lamp Default Model", 10, false, false, "Lamp"},
        {2, "Chair Table Chair Lamp Default Model", 1, true, true, "Chair"},
        {3, "Chair Table Lamp Default Model", 1, true, true, "Chair"},
        {4, "Chair Table Lamp Default Model", 10, false, false, "Chair"},
        {5, "Chair Table Lamp Default Model", 10, true, false, "Chair"},
        {6, "Chair Table Lamp Default Model", 1, false, true, "Chair"},
    };
    for (const Row& r : rows) {
        Pair p;
        EXPECT_TRUE(p.k.Merge(p.snapshot, r.policy, 1, 1, 1, 1)) << r.policy;
        const x::array<Handle>& merged = p.l().models;
        EXPECT_EQ(names(merged), r.models) << r.policy;
        EXPECT_EQ(x_of_model(merged[0]), r.chair_x) << r.policy;
        EXPECT_EQ(merged[0] == p.current_chair, r.current_chair) << r.policy;
        EXPECT_EQ(static_cast<Oxel::Model*>(merged[0].get())->surface == p.current_surface, r.current_surface)
            << r.policy;
        EXPECT_STREQ(p.l().activeModel->GetName().c_str(), r.active) << r.policy;
        // The merged scene takes the current scene's name.
        EXPECT_STREQ(p.l().GetName().c_str(), "Current");
    }
}

// Adding replaces nothing: the current active entry stays active; only a scene
// without one takes the loaded file's (a camera merged into a scene without any).
TEST(KernelMerge, AddingKeepsTheCurrentActiveEntry) {
    Pair p;
    ASSERT_TRUE(p.k.Merge(p.snapshot, 2, 2, 2, 1, 1));
    EXPECT_EQ(p.l().activeModel, p.current_chair);
    Pair q;
    q.s().activeModel = Handle();
    ASSERT_TRUE(q.k.Merge(q.snapshot, 2, 2, 2, 1, 1));
    EXPECT_STREQ(q.l().activeModel->GetName().c_str(), "Lamp");
    // The loaded file's camera when the scene had none; the scene's own when it had.
    Pair r;
    Handle eye = Handle::owning(new Oxel::Camera), theirs = Handle::owning(new Oxel::Camera);
    r.l().SetChild(x::string("./Cameras/"), theirs, 28);
    r.l().activeCamera = theirs;
    ASSERT_TRUE(r.k.Merge(r.snapshot, 2, 2, 2, 1, 1));
    EXPECT_EQ(r.l().activeCamera, theirs);
    Pair t;
    t.s().SetChild(x::string("./Cameras/"), eye, 28);
    t.s().activeCamera = eye;
    t.l().SetChild(x::string("./Cameras/"), theirs, 28);
    t.l().activeCamera = theirs;
    ASSERT_TRUE(t.k.Merge(t.snapshot, 2, 2, 2, 1, 1));
    EXPECT_EQ(t.l().activeCamera, eye);
    EXPECT_EQ(t.l().cameras.size(), 2u);
}

TEST(KernelMerge, ReplacedActiveEntryHandsOverToItsReplacement) {
    Pair p;
    p.s().activeModel = p.current_chair;
    ASSERT_TRUE(p.k.Merge(p.snapshot, 4, 1, 1, 1, 1));
    EXPECT_EQ(p.l().activeModel, p.loaded_chair);
    // The replaced entry went to the snapshot's scene.
    bool in_snapshot = false;
    for (const Handle& h : p.s().models) in_snapshot = in_snapshot || h == p.current_chair;
    EXPECT_TRUE(in_snapshot);
}

TEST(KernelMerge, NamesCollideExactlyAndOnlyWithCurrentEntries) {
    Pair p;
    // "chair" differs in case; the two loaded "Stool"s match nothing current.
    p.l().models[1]->SetName(text("chair"));
    p.l().SetChild(text("./Models/"), model("Stool", 40), 28);
    p.l().SetChild(text("./Models/"), model("Stool", 50), 28);
    ASSERT_TRUE(p.k.Merge(p.snapshot, 4, 1, 1, 1, 1));
    EXPECT_EQ(names(p.l().models), "Chair Table chair Default Model Stool Stool");
}

TEST(KernelMerge, LightsAndCamerasTakeThePositionOrKeepIt) {
    struct Row {
        unsigned policy;
        float lamp_x;
        bool current_lamp;
    };
    const Row rows[] = {{5, 9, true}, {6, 1, false}};
    for (const Row& r : rows) {
        Pair p;
        Handle current_lamp = light("Lamp", 1);
        Handle loaded_lamp = light("Lamp", 9);
        p.s().SetChild(text("./Lights/"), current_lamp, 28);
        p.l().SetChild(text("./Lights/"), loaded_lamp, 28);
        Handle current_camera = named(new Oxel::Camera, "Eye");
        Handle loaded_camera = named(new Oxel::Camera, "Eye");
        static_cast<Oxel::Camera*>(current_camera.get())->GetFrame() = at_x(1);
        static_cast<Oxel::Camera*>(loaded_camera.get())->GetFrame() = at_x(9);
        p.s().SetChild(text("./Cameras/"), current_camera, 28);
        p.l().SetChild(text("./Cameras/"), loaded_camera, 28);
        ASSERT_TRUE(p.k.Merge(p.snapshot, 1, r.policy, r.policy, 1, 1));
        ASSERT_EQ(p.l().lights.size(), 1u);
        EXPECT_EQ(p.l().lights[0] == current_lamp, r.current_lamp) << r.policy;
        EXPECT_EQ(x_of_light(p.l().lights[0]), r.lamp_x) << r.policy;
        ASSERT_EQ(p.l().cameras.size(), 1u);
        EXPECT_EQ(p.l().cameras[0] == current_camera, r.current_lamp) << r.policy;
        EXPECT_EQ(static_cast<Oxel::Camera*>(p.l().cameras[0].get())->GetFrameConst().origin.x, r.lamp_x);
    }
}

// A joining camera whose name (its module's when it has none) a camera before it
// bears is named apart, so that the active camera, which a file keeps by name,
// is the same one when the file is read again. Cameras that collide by name under
// a collision policy do not join and keep theirs.
TEST(KernelMerge, JoiningCamerasAreNamedApart) {
    struct Row {
        unsigned policy;
        const char* cameras;  // the merged list's names, "|" between them
    };
    const Row rows[] = {
        {2, "C|Eye|C #2|C #3|Eye #2|C #4"},
        {3, "C|Eye|C #2|C #3|C #4"},
        {0, "C|Eye|C #2"},
        {1, "C|Eye|C"},  // the file's cameras as it holds them: nothing joined
    };
    // "C" stands for the module's name, which an unnamed camera goes by.
    const std::string module = Oxel::Camera().GetModuleName().c_str();
    for (const Row& r : rows) {
        Pair p;
        // Current: an unnamed camera, "Eye" and "C #2"; loaded: two unnamed
        // cameras around an "Eye", the last of them active.
        Handle active;
        for (const std::string& name : {std::string(), std::string("Eye"), module + " #2"})
            p.s().SetChild(text("./Cameras/"), named(new Oxel::Camera, name), 28);
        for (const char* name : {"", "Eye", ""}) {
            active = named(new Oxel::Camera, name);
            p.l().SetChild(text("./Cameras/"), active, 28);
        }
        p.l().activeCamera = active;
        const Handle current_active = p.s().activeCamera;
        ASSERT_FALSE(current_active.empty());
        ASSERT_TRUE(p.k.Merge(p.snapshot, 1, 1, r.policy, 1, 1));
        std::string merged;
        for (const Handle& h : p.l().cameras) {
            std::string name = h->GetName().c_str();
            if (name.compare(0, module.size(), module) == 0) name = "C" + name.substr(module.size());
            merged += (merged.empty() ? "" : "|") + name;
        }
        EXPECT_EQ(merged, r.cameras) << r.policy;
        if (r.policy == 1) continue;
        // No two cameras share a name; added, the current active camera stays active.
        std::set<std::string> seen;
        for (const Handle& h : p.l().cameras) EXPECT_TRUE(seen.insert(h->GetName().c_str()).second) << r.policy;
        if (r.policy == 2) {
            EXPECT_TRUE(p.l().activeCamera == current_active);
        }
    }
}

TEST(KernelMerge, InstanceListsFollowTheModelsPolicy) {
    // Policy 5 replaces a colliding surface instance, 6 a colliding material instance.
    for (unsigned policy : {5u, 6u}) {
        Pair p;
        Handle current_surface = named(new Oxel::Surface, "Mesh");
        Handle loaded_surface = named(new Oxel::Surface, "Mesh");
        Handle current_material = named(new Oxel::Material, "Paint");
        Handle loaded_material = named(new Oxel::Material, "Paint");
        p.s().SetChild(text("./Instances/Surface/"), current_surface, 28);
        p.l().SetChild(text("./Instances/Surface/"), loaded_surface, 28);
        p.s().SetChild(text("./Instances/Material/"), current_material, 28);
        p.l().SetChild(text("./Instances/Material/"), loaded_material, 28);
        ASSERT_TRUE(p.k.Merge(p.snapshot, policy, 1, 1, 1, 1));
        EXPECT_EQ(p.l().surfaceInstances[0], policy == 5 ? loaded_surface : current_surface) << policy;
        EXPECT_EQ(p.l().materialInstances[0], policy == 6 ? loaded_material : current_material) << policy;
    }
}

TEST(KernelMerge, AnInvalidPolicyStopsOnlyItsOwnStep) {
    Pair p;
    Handle current_lamp = light("Desk", 1);
    p.s().SetChild(text("./Lights/"), current_lamp, 28);
    p.l().SetChild(text("./Lights/"), light("Floor", 2), 28);
    Handle settings = Handle::owning(new Oxel::GlobalSettings);
    p.s().globalSettings = settings;
    EXPECT_FALSE(p.k.Merge(p.snapshot, 7, 2, 2, 0, 0));
    EXPECT_EQ(names(p.l().models), "Chair Lamp Default Model");  // as loaded
    EXPECT_EQ(names(p.l().lights), "Desk Floor");
    EXPECT_EQ(p.l().globalSettings, settings);

    for (unsigned bad : {2u, 9u}) {
        Pair q;
        EXPECT_FALSE(q.k.Merge(q.snapshot, 2, 2, 2, bad, 0)) << bad;
        EXPECT_FALSE(q.k.Merge(q.snapshot, 1, 1, 1, 1, bad)) << bad;
    }
    Pair q;
    EXPECT_FALSE(q.k.Merge(q.snapshot, 0, 7, 0, 0, 0));
    EXPECT_FALSE(q.k.Merge(q.snapshot, 0, 0, 7, 0, 0));
}

TEST(KernelMerge, RenderModulesComeBackUnderPolicyZero) {
    for (unsigned policy : {0u, 1u}) {
        Pair p;
        p.snapshot.SetChild(text("./Ray Tracers/"), Handle::owning(new NamedModule<Oxel::RayTracer>("Before")), 28);
        p.k.SetChild(text("./Ray Tracers/"), Handle::owning(new NamedModule<Oxel::RayTracer>("Loaded")), 28);
        p.k.SetChild(text("./Filters/"), Handle::owning(new NamedModule<Oxel::Filter>("Tone")), 28);
        EXPECT_TRUE(p.k.Merge(p.snapshot, 1, 1, 1, policy, 1));
        EXPECT_EQ(names(p.k.GetList(Kernel::ray_tracers)), policy == 0 ? "Before" : "Loaded");
        EXPECT_STREQ(p.k.GetActive(Kernel::ray_tracers)->GetName().c_str(), policy == 0 ? "Before" : "Loaded");
        EXPECT_EQ(p.k.GetList(Kernel::filters).size(), policy == 0 ? 0u : 1u);
        EXPECT_EQ(p.snapshot.GetList(Kernel::filters).size(), policy == 0 ? 1u : 0u);
        // Policy 0 also gives both scenes global settings.
        EXPECT_EQ(p.l().globalSettings.empty(), policy != 0);
        EXPECT_EQ(p.s().globalSettings.empty(), policy != 0);
    }
}

TEST(KernelMerge, BitmapsOfTheCurrentSceneFollowTheLoadedOnes) {
    Pair p;
    for (const char* name : {"loaded.png"}) {
        Oxel::BitmapInfo b;
        b.name = name;
        p.l().bitmaps.push_back(b);
    }
    for (const char* name : {"a.png", "loaded.png"}) {
        Oxel::BitmapInfo b;
        b.name = name;
        p.s().bitmaps.push_back(b);
    }
    ASSERT_TRUE(p.k.Merge(p.snapshot, 0, 0, 0, 1, 1));
    ASSERT_EQ(p.l().bitmaps.size(), 3u);
    EXPECT_EQ(p.l().bitmaps[0].name, "loaded.png");
    EXPECT_EQ(p.l().bitmaps[1].name, "a.png");
    EXPECT_EQ(p.l().bitmaps[2].name, "loaded.png");
}

TEST(KernelMerge, AScenesMergeWithItselfChangesNothing) {
    Pair p;
    Oxel::BitmapInfo b;
    b.name = "a.png";
    p.l().bitmaps.push_back(b);
    Handle scene = p.k.GetActive(Kernel::scenes);
    Kernel copy(p.k);
    for (unsigned policy : {0u, 2u, 4u, 6u}) {
        EXPECT_TRUE(p.k.Merge(copy, policy, policy, policy, 1, 0)) << policy;
        EXPECT_EQ(names(p.l().models), "Chair Lamp Default Model") << policy;
        EXPECT_EQ(p.l().bitmaps.size(), 1u) << policy;
        EXPECT_EQ(p.k.GetActive(Kernel::scenes), scene);
        EXPECT_STREQ(p.l().GetName().c_str(), "Loaded");
    }
}

TEST(KernelMerge, MissingActiveScenesAreMade) {
    Kernel k, snapshot;
    EXPECT_TRUE(k.Merge(snapshot, 2, 2, 2, 1, 1));
    EXPECT_FALSE(k.GetActive(Kernel::scenes).empty());
    EXPECT_FALSE(snapshot.GetActive(Kernel::scenes).empty());
    EXPECT_STREQ(k.GetActive(Kernel::scenes)->GetName().c_str(), "Default Scene");
}

}  // namespace
