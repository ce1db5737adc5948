// Loading and saving through the kernel's modellers.
#include "core/base/file.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/rendersettings.h"
#include "file_doubles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

using namespace testing_files;
using Oxel::Handle;
using Oxel::Kernel;

class RecordingLog : public x::Log {
public:
    Log& write(const char* text) override {
        text_ += text;
        return *this;
    }
    std::string text_;
};

x::string text(const std::string& s) { return x::string(s.c_str()); }

// Everything a failed load must leave as it was: every list's handles, every
// active handle, the active scene's bitmap names, the name and the flag.
struct State {
    std::vector<std::vector<const void*>> lists;
    std::vector<const void*> actives;
    std::vector<std::string> bitmaps;
    std::string name;
    bool mip_mapping;

    explicit State(const Kernel& k) : name(k.GetNameRefConst()->c_str()), mip_mapping(k.GetMipMapping()) {
        for (int l = 0; l < Kernel::list_count; ++l) {
            std::vector<const void*> blocks;
            for (const Handle& h : k.GetList(Kernel::List(l))) blocks.push_back(h.block());
            lists.push_back(blocks);
            actives.push_back(k.GetActive(Kernel::List(l)).block());
        }
        if (Oxel::Scene* s = active_scene(k))
            for (const Oxel::BitmapInfo& b : s->bitmaps) bitmaps.push_back(b.name.c_str());
    }
    bool operator==(const State& o) const {
        return lists == o.lists && actives == o.actives && bitmaps == o.bitmaps && name == o.name &&
               mip_mapping == o.mip_mapping;
    }
};

// A kernel with one test modeller, two scenes (the first active, holding a
// cached bitmap), a ray tracer and a material library.
struct Populated {
    Populated() {
        modeller = add_modeller(k, "Test Modeller", ".oxt");
        k.SetChild(text("./Scenes/"), named(new Oxel::Scene, "First"), 28);
        k.SetChild(text("./Scenes/"), named(new Oxel::Scene, "Second"), 28);
        Oxel::BitmapInfo own;
        own.name = "own.png";
        active_scene(k)->bitmaps.push_back(own);
        k.SetChild(text("./Ray Tracers/"), Handle::owning(new NamedModule<Oxel::RayTracer>("Old Tracer")), 28);
        k.SetChild(text("./Libraries/"), named(new Oxel::MaterialLibrary, "Old Library"), 28);
        k.SetChild(text("./Image Handlers/"), Handle::owning(new NamedModule<Oxel::ImageHandler>("Images")), 28);
    }
    Kernel k;
    TestModeller* modeller;
    Folder folder;
};

TEST(KernelLoad, SceneReplacesTheActiveSceneAndEndsTheList) {
    Populated p;
    Oxel::BitmapInfo library_bitmap;
    library_bitmap.name = "gold.png";
    static_cast<Oxel::MaterialLibrary*>(p.k.GetList(Kernel::libraries)[0].get())->bitmaps.push_back(library_bitmap);
    std::string file = p.folder.write("room.oxt", "11\nname Room\nmodel Chair\nlight Lamp\n");
    int index = 7;
    ASSERT_TRUE(p.k.Load(text(file), &index));
    EXPECT_EQ(index, 0);
    // The first scene was active: it left the list, the loaded one ends it.
    EXPECT_EQ(names(p.k.GetList(Kernel::scenes)), "Second Room");
    EXPECT_EQ(p.k.GetActive(Kernel::scenes), p.k.GetList(Kernel::scenes)[1]);
    EXPECT_EQ(names(active_scene(p.k)->models), "Chair");
    EXPECT_EQ(names(active_scene(p.k)->lights), "Lamp");
    // The libraries' bitmaps are known to the new scene's cache.
    ASSERT_EQ(active_scene(p.k)->bitmaps.size(), 1u);
    EXPECT_EQ(active_scene(p.k)->bitmaps[0].name, "gold.png");
    // The loaded file's folder is the scene directory from now on.
    EXPECT_STREQ(Oxel::GetSceneDirectory().c_str(), p.folder.path().c_str());
    // Nothing else moved.
    EXPECT_EQ(names(p.k.GetList(Kernel::ray_tracers)), "Old Tracer");
    EXPECT_EQ(names(p.k.GetList(Kernel::libraries)), "Old Library");

    // Into a kernel without scenes: the loaded scene alone, active.
    Kernel empty;
    add_modeller(empty, "Test Modeller", ".oxt");
    ASSERT_TRUE(empty.Load(text(file)));
    EXPECT_EQ(names(empty.GetList(Kernel::scenes)), "Room");
    EXPECT_EQ(empty.GetActive(Kernel::scenes), empty.GetList(Kernel::scenes)[0]);
}

TEST(KernelLoad, TheFirstModellerThatReadsTheFileAndSucceeds) {
    Kernel k;
    Folder folder;
    TestModeller* other = add_modeller(k, "Other", ".obj");
    TestModeller* failing = add_modeller(k, "Failing", ".oxt");
    failing->load_result = false;
    // An empty slot reads as the default modeller, which reads nothing.
    add_modeller(k, "Emptied", ".oxt");
    k.GetChildSlot(2)->release();
    TestModeller* reading = add_modeller(k, "Reading", ".oxt");
    add_modeller(k, "Last", ".obj");

    int index = -5;
    EXPECT_TRUE(k.Load(text(folder.write("a.oxt", "11\nmodel A\n")), &index));
    EXPECT_EQ(index, 3);
    EXPECT_STREQ(k.GetActive(Kernel::modellers)->GetName().c_str(), "Reading");
    // What the failing modeller read was dropped with its scene.
    EXPECT_EQ(k.GetList(Kernel::scenes).size(), 1u);
    EXPECT_EQ(names(active_scene(k)->models), "A");
    EXPECT_EQ(other->loads, 0);
    EXPECT_EQ(failing->loads, 1);
    EXPECT_EQ(reading->loads, 1);

    // A file that no modeller reads: the last modeller of the list active, and the
    // index of the first that took it for one of its own (a damaged file of a known
    // kind), so that the caller can say so; -1 only when none did.
    EXPECT_FALSE(k.Load(text(folder.write("b.oxt", "11\nmodel B\nfail\n")), &index));
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(k.Load(text(folder.write("b.xyz", "11\nmodel B\n")), &index));
    EXPECT_EQ(index, -1);
    EXPECT_STREQ(k.GetActive(Kernel::modellers)->GetName().c_str(), "Last");
    EXPECT_EQ(reading->loads, 2);
    // A root type the kernel does not take is passed over without a load.
    EXPECT_FALSE(k.Load(text(folder.write("c.oxt", "14\nmodel C\n")), &index));
    EXPECT_EQ(reading->loads, 2);
    EXPECT_EQ(names(k.GetList(Kernel::scenes)), "Default Scene");
}

TEST(KernelLoad, AFailedLoadChangesNothing) {
    struct Case {
        const char* what;
        const char* file;
    };
    const Case cases[] = {
        {"scene", "11\nname Room\nmodel Chair\nfail\n"},
        {"kernel", "24\nname Other\nscene S\ntracer T\nmodeller M\nfail\n"},
        {"render settings", "26\ntracer T\nfail\n"},
        {"library", "27\nentry E\ncache lib.png\nfail\n"},
        {"other root", "14\nmodel Chair\n"},
        {"unreadable", ""},
    };
    for (const Case& c : cases) {
        Populated p;
        State before(p.k);
        int index = 3;
        EXPECT_FALSE(p.k.Load(text(p.folder.write("f.oxt", c.file)), &index)) << c.what;
        EXPECT_EQ(index, 0) << c.what;  // the modeller that took the file and could not read it
        EXPECT_TRUE(State(p.k) == before) << c.what;
        EXPECT_EQ(names(active_scene(p.k)->models), "") << c.what;
    }
    // A failed library load into a kernel without a scene takes back the scene
    // that caching a bitmap made.
    Kernel k;
    Folder folder;
    add_modeller(k, "Test Modeller", ".oxt");
    EXPECT_FALSE(k.Load(text(folder.write("l.oxt", "27\ncache lib.png\nfail\n"))));
    EXPECT_EQ(k.GetList(Kernel::scenes).size(), 0u);
    EXPECT_TRUE(k.GetActive(Kernel::scenes).empty());
    EXPECT_TRUE(k.GetActive(Kernel::libraries).empty());
}

TEST(KernelLoad, KernelFileReplacesRenderListsAndScenesOnly) {
    Populated p;
    Handle modeller = p.k.GetList(Kernel::modellers)[0];
    std::string file = p.folder.write("k.oxt", "24\nscene Hall\ntracer NewTracer\nmodeller Own\n");
    ASSERT_TRUE(p.k.Load(text(file)));
    EXPECT_EQ(names(p.k.GetList(Kernel::scenes)), "Hall");
    EXPECT_EQ(p.k.GetActive(Kernel::scenes)->GetName(), "Hall");
    EXPECT_EQ(names(p.k.GetList(Kernel::ray_tracers)), "NewTracer");
    // The file's own modeller list is not taken.
    EXPECT_EQ(names(p.k.GetList(Kernel::modellers)), "Test Modeller");
    EXPECT_EQ(p.k.GetActive(Kernel::modellers), modeller);
    EXPECT_EQ(names(p.k.GetList(Kernel::libraries)), "Old Library");
    EXPECT_EQ(names(p.k.GetList(Kernel::image_handlers)), "Images");
}

TEST(KernelLoad, RenderSettingsReplaceTheRenderLists) {
    Populated p;
    Handle scene = p.k.GetActive(Kernel::scenes);
    ASSERT_TRUE(p.k.Load(text(p.folder.write("r.oxt", "26\ntracer Fast\ntracer Slow\n"))));
    EXPECT_EQ(names(p.k.GetList(Kernel::ray_tracers)), "Fast Slow");
    EXPECT_EQ(p.k.GetActive(Kernel::ray_tracers)->GetName(), "Fast");
    EXPECT_EQ(p.k.GetActive(Kernel::scenes), scene);
    EXPECT_EQ(names(p.k.GetList(Kernel::scenes)), "First Second");
}

TEST(KernelLoad, LibraryJoinsTheLibrariesWithItsBitmaps) {
    Populated p;
    Handle old_library = p.k.GetActive(Kernel::libraries);
    ASSERT_TRUE(p.k.Load(text(p.folder.write("lib.oxt", "27\nname Metals\nentry Gold\ncache gold.png\n"))));
    EXPECT_EQ(names(p.k.GetList(Kernel::libraries)), "Old Library Metals");
    Handle library = p.k.GetActive(Kernel::libraries);
    EXPECT_EQ(library, p.k.GetList(Kernel::libraries)[1]);
    auto* l = static_cast<Oxel::MaterialLibrary*>(library.get());
    ASSERT_EQ(l->bitmaps.size(), 1u);
    EXPECT_EQ(l->bitmaps[0].name, "gold.png");
    // The scene keeps its own bitmaps and gains the library's.
    const x::array<Oxel::BitmapInfo>& scene_bitmaps = active_scene(p.k)->bitmaps;
    ASSERT_EQ(scene_bitmaps.size(), 2u);
    EXPECT_EQ(scene_bitmaps[0].name, "own.png");
    EXPECT_EQ(scene_bitmaps[1].name, "gold.png");

    // Without an active scene, the scene made for the bitmaps stays listed, with an
    // empty cache, but not active; the library keeps the bitmaps.
    Kernel k;
    Folder folder;
    add_modeller(k, "Test Modeller", ".oxt");
    x::iconnector<RecordingLog> log = x::iconnector<RecordingLog>::owning(new RecordingLog);
    k.GetLogHandle() = log;
    ASSERT_TRUE(k.Load(text(folder.write("lib.oxt", "27\ncache gold.png\n"))));
    ASSERT_EQ(k.GetList(Kernel::scenes).size(), 1u);
    EXPECT_TRUE(scene_of(k.GetList(Kernel::scenes)[0])->bitmaps.empty());
    EXPECT_TRUE(k.GetActive(Kernel::scenes).empty());
    EXPECT_EQ(static_cast<Oxel::MaterialLibrary*>(k.GetActive(Kernel::libraries).get())->bitmaps.size(), 1u);
    EXPECT_EQ(log->text_, "");
}

TEST(KernelSave, ModesAndTheFirstAcceptingModeller) {
    Populated p;
    TestModeller* second = add_modeller(p.k, "Second", ".oxt");
    std::string file = p.folder / "out.oxt";
    struct Row {
        unsigned mode;
        int type;
    };
    const Row rows[] = {{Kernel::save_kernel, 24}, {Kernel::save_scene, 11}, {Kernel::save_render_settings, 26}};
    for (const Row& r : rows) {
        int index = -1;
        EXPECT_TRUE(p.k.Save(text(file), r.mode, &index)) << r.mode;
        EXPECT_EQ(index, 0);
        EXPECT_EQ(p.modeller->saved_type, r.type) << r.mode;
        // The libraries are out of the kernel while it is written, and back after.
        EXPECT_EQ(p.modeller->libraries_while_saving, 0u);
        EXPECT_EQ(names(p.k.GetList(Kernel::libraries)), "Old Library");
        EXPECT_EQ(p.k.GetActive(Kernel::libraries)->GetName(), "Old Library");
    }
    EXPECT_EQ(p.modeller->saved_name, "Default Render Settings");
    // A mode past 2 asks no modeller.
    int asked = p.modeller->save_asked;
    EXPECT_FALSE(p.k.Save(text(file), 3));
    EXPECT_EQ(p.modeller->save_asked, asked);
    // The first modeller that takes the name decides, even when it fails.
    p.modeller->save_result = false;
    int index = -1;
    EXPECT_FALSE(p.k.Save(text(file), Kernel::save_scene, &index));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(second->save_asked, 0);
    // No modeller for the name.
    EXPECT_FALSE(p.k.Save(text(p.folder / "out.xml"), Kernel::save_kernel));
}

// A tracer that copies itself, with a setting a render might change.
class CopyableTracer : public NamedModule<Oxel::RayTracer> {
public:
    CopyableTracer() : NamedModule<Oxel::RayTracer>("Copyable Tracer") {}
    Handle Clone() const override { return Handle::owning(new CopyableTracer(*this)); }
    int samples = 8;
};

// What a save beside a render writes from: copies of the render modules, so that a
// change the render makes to the kernel's own no longer shows (a module without a
// copy of its own is referred to in place, through a handle of the copy's); new
// scenes on the same objects without the light added for the render; the same
// modellers and libraries. The kernel itself stays as it was.
TEST(KernelSave, ACopyForSavingHoldsItsOwnRenderModulesAndScenesOnTheSameObjects) {
    Populated p;
    Oxel::Scene& scene = *active_scene(p.k);
    const Handle lamp = named(new Oxel::Light, "Lamp"), headlight = named(new Oxel::Light, "@Headlight@");
    const Handle chair = named(new Oxel::Model, "Chair");
    scene.lights.push_back(lamp);
    scene.lights.push_back(headlight);
    scene.activeLight = headlight;
    scene.models.push_back(chair);
    scene.activeModel = chair;
    auto* tracer = new CopyableTracer;
    p.k.SetChild(text("./Ray Tracers/"), Handle::owning(tracer), 28);
    p.k.SetActive(Kernel::ray_tracers, p.k.GetList(Kernel::ray_tracers)[1]);
    const State before(p.k);

    Kernel copy = p.k.CopyForSaving(headlight.get());
    EXPECT_TRUE(State(p.k) == before);
    tracer->samples = 1;  // as a render lowers it
    const x::array<Handle>& tracers = copy.GetList(Kernel::ray_tracers);
    ASSERT_EQ(tracers.size(), 2u);
    EXPECT_NE(tracers[0].block(), p.k.GetList(Kernel::ray_tracers)[0].block());
    EXPECT_EQ(tracers[0].get(), p.k.GetList(Kernel::ray_tracers)[0].get()) << "no copy of its own: referred to";
    auto* copied = dynamic_cast<CopyableTracer*>(tracers[1].get());
    ASSERT_TRUE(copied && copied != tracer);
    EXPECT_EQ(copied->samples, 8);
    EXPECT_EQ(copy.GetActive(Kernel::ray_tracers).block(), tracers[1].block());
    EXPECT_NE(copy.GetList(Kernel::image_handlers)[0].block(), p.k.GetList(Kernel::image_handlers)[0].block());
    for (Kernel::List shared : {Kernel::modellers, Kernel::libraries})
        EXPECT_EQ(copy.GetList(shared)[0].block(), p.k.GetList(shared)[0].block()) << shared;

    ASSERT_EQ(copy.GetList(Kernel::scenes).size(), 2u);
    EXPECT_EQ(names(copy.GetList(Kernel::scenes)), names(p.k.GetList(Kernel::scenes)));
    Oxel::Scene* saved = active_scene(copy);
    ASSERT_TRUE(saved && saved != &scene);
    EXPECT_EQ(copy.GetActive(Kernel::scenes).block(), copy.GetList(Kernel::scenes)[0].block());
    ASSERT_EQ(saved->lights.size(), 1u);
    EXPECT_EQ(saved->lights[0].block(), lamp.block());
    EXPECT_TRUE(saved->activeLight.empty());
    ASSERT_EQ(saved->models.size(), 1u);
    EXPECT_EQ(saved->models[0].block(), chair.block());
    EXPECT_EQ(saved->activeModel.block(), chair.block());
    ASSERT_EQ(saved->bitmaps.size(), 1u);
    EXPECT_EQ(saved->bitmaps[0].name, scene.bitmaps[0].name);
    EXPECT_EQ(scene.lights.size(), 2u);

    EXPECT_TRUE(copy.Save(text(p.folder / "during.oxt"), Kernel::save_kernel));
    EXPECT_EQ(p.modeller->saved_type, 24);
    EXPECT_EQ(p.modeller->libraries_while_saving, 0u);
}

TEST(KernelSave, KernelWithoutActiveSceneWarnsOnce) {
    Kernel k;
    Folder folder;
    TestModeller* modeller = add_modeller(k, "Test Modeller", ".oxt");
    x::iconnector<RecordingLog> log = x::iconnector<RecordingLog>::owning(new RecordingLog);
    k.GetLogHandle() = log;
    EXPECT_TRUE(k.Save(text(folder / "k.oxt"), Kernel::save_kernel));
    EXPECT_EQ(modeller->saved_type, 24);
    EXPECT_EQ(log->text_, "Warning: Active scene is null\n");
}

TEST(KernelSave, WithBitmapsCopiesWhatTheWriterUsedAndNeverOverwrites) {
    Populated p;
    Folder sources;
    std::string wood = sources.write("wood.png", "wood");
    std::string stone = sources.write("stone.png", "stone");
    std::string grass = sources.write("grass.png", "grass");
    struct Entry {
        const char* name;
        std::string path;
    };
    const Entry entries[] = {
        {"textures/wood.png", wood},     // used: copied
        {"textures\\stone.png", stone},  // used, a file of that name is there: kept
        {"grass.png", grass},            // not used: not copied
        {"lost.png", sources / "lost.png"},  // used, missing: reported
    };
    x::array<Oxel::BitmapInfo>& bitmaps = active_scene(p.k)->bitmaps;
    for (const Entry& e : entries) {
        Oxel::BitmapInfo b;
        b.name = e.name;
        b.path = e.path.c_str();
        b.flag = 1;  // left over from an earlier save: cleared first
        bitmaps.push_back(b);
    }
    p.modeller->used = {"textures/wood.png", "textures\\stone.png", "lost.png"};
    std::string out = p.folder / "export/";
    x::string failed("before\n");
    ASSERT_TRUE(p.k.SaveWithBitmaps(text(out + "scene.oxt"), true, &failed));
    EXPECT_EQ(read_file(out + "scene.oxt"), "24\n");
    EXPECT_EQ(read_file(out + "wood.png"), "wood");
    EXPECT_EQ(read_file(out + "stone.png"), "stone");
    EXPECT_FALSE(Oxel::FileExists((out + "grass.png").c_str()));
    EXPECT_STREQ(failed.c_str(), "before\nlost.png\n");

    // Into the same folder again: the copies already there are the same pictures
    // and nothing is said of them; a different stone.png there is left alone and
    // reported, since the scene's stone is not beside the file.
    p.folder.write("export/stone.png", "mine");
    x::string again;
    ASSERT_TRUE(p.k.SaveWithBitmaps(text(out + "scene.oxt"), false, &again));
    EXPECT_EQ(read_file(out + "stone.png"), "mine");
    EXPECT_EQ(read_file(out + "wood.png"), "wood");
    EXPECT_STREQ(again.c_str(), "textures\\stone.png\nlost.png\n");

    // A scene file its owner made read-only is refused and stays as it was.
    chmod((out + "scene.oxt").c_str(), 0444);
    int index = -2;
    EXPECT_FALSE(p.k.SaveWithBitmaps(text(out + "scene.oxt"), false, nullptr, &index));
    EXPECT_EQ(index, 0);
    EXPECT_EQ(read_file(out + "scene.oxt"), "24\n");
    chmod((out + "scene.oxt").c_str(), 0644);

    // A failed save answers false and copies nothing.
    p.modeller->save_result = false;
    EXPECT_FALSE(p.k.SaveWithBitmaps(text(p.folder / "other/scene.oxt"), true, nullptr));
    EXPECT_FALSE(Oxel::FileExists((p.folder / "other/wood.png").c_str()));
}

}  // namespace
