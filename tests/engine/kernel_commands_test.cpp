// The kernel's file and render commands as scripts send them, and the list
// commands on a kernel after start-up.
#include "core/object/objectstack.h"
#include "engine/scene/globalsettings.h"
#include "engine/kernel/kernel.h"
#include "engine/startup/startup.h"
#include "file_doubles.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace testing_files;
using Oxel::Handle;
using Oxel::Kernel;

x::string text(const std::string& s) { return x::string(s.c_str()); }

// A ray tracer that counts its renders and answers true.
class CountingTracer : public Oxel::RayTracer {
public:
    x::string GetModuleName() const override { return x::string("Counting Tracer"); }
    // The image is left untouched, since the tests look at the count and the answer alone.
    bool Render(x::float_image&) override {
        ++renders;
        return true;
    }
    int renders = 0;
};

// Fixture for the command tests: a kernel with one modeller for .oxt files and one scene, which
// becomes the active one. Its handle is kept in current, so a test can tell a replaced scene from
// one changed in place, even when both carry the same name.
struct Commands {
    Commands() {
        modeller = add_modeller(k, "Test Modeller", ".oxt");
        k.SetChild(x::string("./Scenes/"), named(new Oxel::Scene, "Current"), 28);
        current = k.GetActive(Kernel::scenes);
    }
    // Sends the command with a null second argument; the tests that go through
    // ExecuteCommandByPath pass an object stack instead.
    bool run(const std::string& command) { return k.ExecuteCommand(text(command), nullptr); }
    Oxel::Scene& scene() { return *active_scene(k); }

    Kernel k;
    TestModeller* modeller;
    Handle current;
    Folder folder;
};

TEST(KernelCommands, KeywordsMatchExactly) {
    Commands c;
    std::string file = c.folder.write("room.oxt", "11\nname Room\n");
    struct Row {
        std::string command;
        bool answer;
        int loads;  // the modeller's loads after the command
    };
    // The rows share one kernel, so loads is a running total and the order matters. The fourth row
    // raises it from 0 to 1; the two after it must leave it at 1, which shows that a refused
    // command never reaches the modeller's load.
    const Row rows[] = {
        {"Load" + file, false, 0},    // no blank after the keyword
        {"load " + file, false, 0},   // case counts
        {" Load " + file, false, 0},  // nothing before it
        {"Load " + file, true, 1},
        {"Load  " + file, false, 1},  // the argument is taken as it stands
        {"Load ", false, 1},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(c.run(r.command), r.answer) << r.command;
        EXPECT_EQ(c.modeller->loads, r.loads) << r.command;
    }
    // The scene was named "Current" before the one successful load, so the new name proves that
    // the file's scene took its place.
    EXPECT_STREQ(c.scene().GetName().c_str(), "Room");
}

TEST(KernelCommands, SaveAndSaveSettingsAreTwoCommands) {
    Commands c;
    struct Row {
        const char* keyword;
        int saved_type;
    };
    // The type tells what was handed to the modeller: 24 for the whole kernel, 26 for the render
    // settings alone.
    const Row rows[] = {{"Save ", 24}, {"SaveSettings ", 26}};
    for (const Row& r : rows) {
        EXPECT_TRUE(c.run(r.keyword + (c.folder / "out.oxt"))) << r.keyword;
        EXPECT_EQ(c.modeller->saved_type, r.saved_type) << r.keyword;
    }
    EXPECT_EQ(c.modeller->saves, 2);
    // A failing save is not tried as anything else.
    c.modeller->save_result = false;
    EXPECT_FALSE(c.run("SaveSettings " + (c.folder / "out.oxt")));
    // With save_result false the answer would be false either way. It is the count below, 3 and
    // not 4, that shows a bare keyword asks no modeller.
    EXPECT_FALSE(c.run("Save"));
    EXPECT_EQ(c.modeller->saves, 3);
}

TEST(KernelCommands, RenderIsTheWholeText) {
    Commands c;
    auto* tracer = new CountingTracer;
    // The raw pointer is kept beside the handle so that the test can still read and reset the
    // count.
    c.k.SetChild(x::string("./Ray Tracers/"), Handle::owning(tracer), 28);
    // What the kernel's own render answers, and how many renders it makes.
    bool rendered = c.k.Render(Oxel::RenderImage);
    // The expected values are measured, not fixed: the command has to match a direct render in
    // both its answer and its number of tracer calls. The counter then goes back to 0 so that the
    // command's calls are counted alone.
    int per_render = tracer->renders;
    tracer->renders = 0;
    EXPECT_EQ(c.run("Render"), rendered);
    EXPECT_EQ(tracer->renders, per_render);
    for (const char* refused : {"render", "Render ", "Render now", "Render callback 0x401000 0x0", " Render"}) {
        EXPECT_FALSE(c.run(refused)) << refused;
        // The counter is not reset between the texts, so an unchanged total means that none of
        // them started a render.
        EXPECT_EQ(tracer->renders, per_render) << refused;
    }
    // Through the path command of a script's stack too.
    Oxel::ObjectStack stack(&c.k);
    EXPECT_FALSE(c.k.ExecuteCommandByPath(x::string("render"), &stack));
}

TEST(KernelCommands, RenderWithCallbackCallsBackWhateverTheResult) {
    Commands c;
    struct Call {
        int count = 0;
        void* argument = nullptr;
    } call;
    // The callback is a lambda without captures, as a plain function pointer requires, so it can
    // reach the local record only through a static. The pointer is set anew on each run because
    // call lives on the stack.
    static Call* seen;
    seen = &call;
    int argument = 5;
    bool rendered = c.k.Render(Oxel::RenderImage);
    bool answer = c.k.RenderWithCallback(
        [](void* a) {
            ++seen->count;
            seen->argument = a;
        },
        &argument);
    EXPECT_EQ(answer, rendered);
    EXPECT_EQ(call.count, 1);
    EXPECT_EQ(call.argument, &argument);
    // Without a callback it only renders.
    EXPECT_EQ(c.k.RenderWithCallback(nullptr, &argument), rendered);
    EXPECT_EQ(call.count, 1);
}

TEST(KernelCommands, RetrieveBitmapAndSaveImageAnswerWhatTheKernelDoes) {
    Commands c;
    Oxel::Kernel::BitmapRecord bitmap = c.k.RetrieveBitmap(x::string("missing.png"), 1);
    // A bitmap counts as found when at least one of its three images has content; the command must
    // answer the same.
    bool found = !bitmap.color.empty() || !bitmap.alpha.empty() || !bitmap.float_bitmap.empty();
    EXPECT_EQ(c.run("RetrieveBitmap missing.png"), found);
    EXPECT_FALSE(c.run("RetrieveBitmap"));
    std::string image = c.folder / "image.png";
    bool saved = c.k.SaveImage(text(image), Oxel::RenderImage, nullptr, 1);
    EXPECT_EQ(c.run("SaveImage " + image), saved);
    EXPECT_FALSE(c.run("SaveImage"));
}

TEST(KernelCommands, MergeAddsModelsLightsAndCameras) {
    Commands c;
    c.scene().SetChild(x::string("./Models/"), named(new Oxel::Model, "Chair"), 28);
    c.scene().SetChild(x::string("./Lights/"), named(new Oxel::Light, "Sun"), 28);
    Handle settings = Handle::owning(new Oxel::GlobalSettings);
    c.scene().globalSettings = settings;
    c.k.SetChild(x::string("./Ray Tracers/"), Handle::owning(new NamedModule<Oxel::RayTracer>("Current")), 28);
    std::string file = c.folder.write("add.oxt", "11\nname Added\nmodel Table\nlight Lamp\ncamera Eye\n");

    // The first three numbers are the policies for models, lights and cameras. 2 joins both lists
    // with the active scene's objects first: Chair and Table give "Chair Table". The zeros at the
    // end keep the present global settings and ray tracers.
    ASSERT_TRUE(c.run("Merge " + file + " 2 2 2 0 0"));
    ASSERT_EQ(c.k.GetList(Kernel::scenes).size(), 1u);
    // The merged result lives in the loaded scene, which replaces the old one in the list but
    // takes over its name. Handles to the earlier scene no longer refer to the active one.
    EXPECT_NE(c.k.GetActive(Kernel::scenes), c.current);
    EXPECT_EQ(names(c.scene().models), "Chair Table");
    EXPECT_EQ(names(c.scene().lights), "Sun Lamp");
    EXPECT_EQ(names(c.scene().cameras), "Eye");
    EXPECT_EQ(c.scene().globalSettings, settings);
    EXPECT_STREQ(c.scene().GetName().c_str(), "Current");
    EXPECT_EQ(names(c.k.GetList(Kernel::ray_tracers)), "Current");

    // A quoted file name; the missing numbers are 0: the current scene comes back.
    std::string quoted = c.folder.write("with blank.oxt", "11\nmodel Vase\n");
    // The quotes keep the blank in the name from ending it. Policy 1 takes the file's models
    // alone, so Chair and Table give way to Vase, while the lights, at 0, stay those of the active
    // scene.
    ASSERT_TRUE(c.run("Merge \"" + quoted + "\" 1"));
    EXPECT_EQ(names(c.scene().models), "Vase");
    EXPECT_EQ(names(c.scene().lights), "Sun Lamp");
    ASSERT_TRUE(c.run("Merge " + file));
    EXPECT_EQ(names(c.scene().models), "Vase");
}

TEST(KernelCommands, MergeWithAnInvalidPolicyOrAFailedLoad) {
    Commands c;
    c.scene().SetChild(x::string("./Models/"), named(new Oxel::Model, "Chair"), 28);
    c.scene().SetChild(x::string("./Lights/"), named(new Oxel::Light, "Sun"), 28);
    std::string file = c.folder.write("add.oxt", "11\nmodel Table\nlight Lamp\n");
    // The models stay as loaded, the lights are added all the same.
    EXPECT_FALSE(c.run("Merge " + file + " 7 2 2 0 0"));
    EXPECT_EQ(names(c.scene().models), "Table");
    EXPECT_EQ(names(c.scene().lights), "Sun Lamp");
    // Unreadable numbers count as 0, and so do all after them.
    EXPECT_TRUE(c.run("Merge " + file + " 2 x 2"));
    EXPECT_EQ(names(c.scene().models), "Table Table");
    EXPECT_EQ(names(c.scene().lights), "Sun Lamp");

    // Taken after the merges above, which replaced the active scene; a load that fails has to
    // leave exactly this handle active.
    Handle before = c.k.GetActive(Kernel::scenes);
    std::string bad = c.folder.write("bad.oxt", "11\nmodel Vase\nfail\n");
    EXPECT_FALSE(c.run("Merge " + bad + " 2 2 2 0 0"));
    EXPECT_FALSE(c.run("Merge " + (c.folder / "none.oxt") + " 2 2 2 0 0"));
    EXPECT_EQ(c.k.GetActive(Kernel::scenes), before);
    EXPECT_EQ(names(c.scene().models), "Table Table");
}

TEST(KernelCommands, MergingTheActiveSceneWithItselfDuplicatesNothing) {
    Commands c;
    c.scene().SetChild(x::string("./Models/"), named(new Oxel::Model, "Chair"), 28);
    // Render settings leave the active scene in place: the loaded scene is the
    // current one.
    std::string settings = c.folder.write("fast.oxt", "26\ntracer Fast\n");
    // Policy 2 would join the scene's models with themselves and give "Chair Chair" if the two
    // scenes were not recognised as one.
    EXPECT_TRUE(c.run("Merge " + settings + " 2 2 2 1 1"));
    EXPECT_EQ(c.k.GetActive(Kernel::scenes), c.current);
    EXPECT_EQ(names(c.scene().models), "Chair");
    EXPECT_EQ(names(c.k.GetList(Kernel::ray_tracers)), "Fast");
}

// --- after the application's start-up ---

class Silent : public x::Log {};

Oxel::Object* new_first_tracer() { return new NamedModule<Oxel::RayTracer>("First Tracer"); }
Oxel::Object* new_second_tracer() { return new NamedModule<Oxel::RayTracer>("Second Tracer"); }

// Fills in just the creator, the name and the type; the other fields keep their defaults.
Oxel::ModuleRecord tracer_record(Oxel::CreateFunction create, Oxel::TextFunction name) {
    Oxel::ModuleRecord r;
    r.create = create;
    r.name = name;
    r.type = Oxel::type_ray_tracer;
    return r;
}

TEST(KernelCommands, AddRayTracerAfterStartUp) {
    x::iconnector<x::Log> saved_log = Oxel::GlobalLog;
    x::iconnector<Oxel::Linker> saved_linker = Oxel::GlobalLinker;
    // Both globals are replaced before the kernel starts up, so that start-up finds the two
    // tracers registered here. The saved handles are put back at the end for the tests that run
    // later in the same process.
    Oxel::GlobalLog = x::iconnector<x::Log>::owning(new Silent);
    Oxel::GlobalLinker = x::iconnector<Oxel::Linker>::owning(new Oxel::Linker);
    Oxel::GlobalLinker->RegisterModule(tracer_record(new_first_tracer, [] { return "First Tracer"; }));
    Oxel::GlobalLinker->RegisterModule(tracer_record(new_second_tracer, [] { return "Second Tracer"; }));
    Folder folder;
    Kernel k;
    Oxel::InitializeApplicationKernel(k, text(folder / "Quarimond.ini"));
    Oxel::ObjectStack stack(&k);
    auto run = [&](const char* command) { return k.ExecuteCommandByPath(x::string(command), &stack); };

    // Start-up lists the first registered tracer and leaves the second to be added by command.
    ASSERT_EQ(names(k.GetList(Kernel::ray_tracers)), "First Tracer");
    // A snapshot from before any command runs, so the checks on it describe the state right after
    // start-up.
    Oxel::StringList offered = k.GetCommandNames(nullptr);
    auto offers = [&offered](const char* command) {
        for (const x::string& s : offered)
            if (s == command) return true;
        return false;
    };
    // An Add command is offered for a tracer that is not yet in the list, and a listed one gets
    // commands under its own name instead.
    EXPECT_FALSE(offers("./Ray Tracers/Add First Tracer"));
    EXPECT_TRUE(offers("./Ray Tracers/Add Second Tracer"));
    EXPECT_TRUE(offers("./Ray Tracers/First Tracer/Make Active"));
    EXPECT_FALSE(run("./Ray Tracers/Add First Tracer"));
    EXPECT_TRUE(run("./Ray Tracers/Add Second Tracer"));
    // The same text succeeded one line earlier; now the tracer is listed, and a second copy is
    // refused.
    EXPECT_FALSE(run("./Ray Tracers/Add Second Tracer"));
    EXPECT_EQ(names(k.GetList(Kernel::ray_tracers)), "First Tracer Second Tracer");
    // Adding a tracer does not make it the active one.
    EXPECT_STREQ(k.GetActive(Kernel::ray_tracers)->GetName().c_str(), "First Tracer");

    Oxel::GlobalLog = saved_log;
    Oxel::GlobalLinker = saved_linker;
}

}  // namespace
