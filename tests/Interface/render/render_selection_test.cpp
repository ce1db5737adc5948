// The Render command's window-free logic: render-settings presets, the camera and
// settings selection applied to the kernel, the headlight, the network log's rows
// and the progress timer's arithmetic.
#include "Interface/common/app_state.h"
#include "Interface/render/camera_selection.h"
#include "Interface/common/language.h"
#include "Interface/render/network_log.h"
#include "Interface/shell/commands/render_command.h"
#include "Interface/render/render_progress.h"
#include "core/kinds/render/ray_tracer.h"
#include "engine/registry/linker.h"
#include "engine/registry/process.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/scene.h"
#include "engine/startup/startup.h"
#include "engine/system/platform.h"
#include "recording_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// ScanSettingsPresets looks in a RenderSettings folder below the path it is given, so this names
// the parent. Tests that open a preset file themselves add "/RenderSettings/..." to it.
const std::string presets_folder = std::string(OXEL_EXAMPLES) + "/../Interface/render";

// A file that cannot be opened gives an empty string, not an error, so a wrong path first shows up
// in whatever searches the text.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// GlobalKernel started as the program starts it, with an active scene holding one
// "Pinhole Camera"; the log records. Everything is put back afterwards.
class RenderSelectionTest : public ::testing::Test {
protected:
    // The order matters: the recorder is in place before the kernel starts, so start-up messages
    // reach it too, and the kernel must be started before make() can find a module in its linker.
    void SetUp() override {
        saved_log = Oxel::GlobalLog;
        Oxel::GlobalLog = x::iconnector<x::Log>::owning(log = new RecordingLog);
        // There is no settings file at this path, which keeps a user's own configuration out of
        // the values the tests expect.
        Oxel::InitializeApplicationKernel(GlobalKernel, x::string("/nonexistent/Quarimond.ini"));
        auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
        scene->cameras.push_back(make("Pinhole Camera", Oxel::type_camera));
        scene->activeCamera = scene->cameras[0];
        GlobalKernel.GetList(Oxel::Kernel::scenes).push_back(scene);
        GlobalKernel.SetActiveScene(scene);
        // The scan needs the started kernel, because without a modeller it finds nothing but the
        // custom entry. Index 0 below is that entry.
        settingsPresets = dCameraSelection::ScanSettingsPresets(GlobalKernel, x::string(presets_folder.c_str()));
        lastPresetIndex = 0;
        savedRenderSettings = x::iconnector<Oxel::RenderSettings>();
        // The process id keeps test processes that run side by side out of each other's folder.
        folder = ::testing::TempDir() + "presets_" + std::to_string(::getpid());
        ::mkdir(folder.c_str(), 0755);
    }
    // The presets and saved settings are globals that outlive a test, so they are emptied here.
    // The former log returns last, so the recorder is still in place while the kernel and its
    // objects are replaced.
    void TearDown() override {
        std::system(("rm -rf '" + folder + "'").c_str());
        savedRenderSettings = x::iconnector<Oxel::RenderSettings>();
        settingsPresets = x::array<SettingsPreset>();
        GlobalKernel = Oxel::Kernel();
        Oxel::GlobalLog = saved_log;
    }
    // Gives an empty handle when the linker knows no module of that name and type; otherwise the
    // handle owns the new object.
    Oxel::Handle make(const char* name, int type) {
        const Oxel::Linker& linker = GlobalKernel.GetLinker();
        const int index = linker.FindModule(x::string(name), type);
        return index < 0 ? Oxel::Handle() : Oxel::Handle::owning(linker.NewObject(index));
    }
    // The defaults change as little as possible: the scene's one camera, a tiny picture and the
    // custom entry for network and preset. The preset is an index into settingsPresets, so a test
    // that adds entries must count from the end of the scanned ones.
    RenderSelection selection(const char* threads, const char* network = "## Custom Settings ##", int preset = 0) {
        RenderSelection s;
        s.camera = 0;
        s.resolution = "32x24";
        s.preset = preset;
        s.threads = threads;
        s.network = network;
        return s;
    }
    // These are the objects' own names, with an empty string for an unnamed one. That tells the
    // per-thread copies "#0", "#1" and so on apart, which the module name cannot do, as the copies
    // share it.
    std::vector<std::string> tracer_names() {
        std::vector<std::string> names;
        for (const Oxel::Handle& t : GlobalKernel.GetList(Oxel::Kernel::ray_tracers))
            names.push_back(t->GetNameRefConst() ? t->GetNameRefConst()->c_str() : "");
        return names;
    }
    // Returns the module's name, not the object's, and needs an active tracer to be set.
    std::string active_tracer() { return GlobalKernel.GetActive(Oxel::Kernel::ray_tracers)->GetModuleName().c_str(); }
    x::any parameter(const Oxel::Handle& object, const char* name) {
        x::any value;
        object->GetParameterByPath(x::string(name), value, nullptr);
        value.dereference();
        return value;
    }
    // Identity, not content: the address behind each handle in list order, then that of the active
    // object. Two equal results mean the same objects in the same order with the same one active;
    // an equal copy put in an object's place would show as a difference.
    std::vector<const void*> blocks(Oxel::Kernel::List list) {
        std::vector<const void*> b;
        for (const Oxel::Handle& h : GlobalKernel.GetList(list)) b.push_back(h.block());
        b.push_back(GlobalKernel.GetActive(list).block());
        return b;
    }
    // A preset file from the shipped Draft preset with another root line.
    void write_preset(const std::string& name, const std::string& root) {
        // The body stays that of a loadable preset; just the text from "<Root" up to the end of
        // that line is exchanged. The line break is kept from the original, so the new root must
        // not bring its own.
        std::string text = read_file(presets_folder + "/RenderSettings/Draft.xml");
        const std::size_t a = text.find("<Root"), b = text.find('\n', a);
        // The stream is a temporary, so the file is closed and complete when the statement ends.
        std::ofstream(folder + "/" + name) << text.substr(0, a) << root << text.substr(b);
    }
    std::size_t count(const std::string& text) { return split(log->text, text); }
    // Counts the places where the text occurs. The search moves on by one character, so
    // overlapping matches count too: "aa" is found twice in "aaa".
    static std::size_t split(const std::string& in, const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + 1)) ++n;
        return n;
    }

    x::iconnector<x::Log> saved_log;
    // Borrowed: GlobalLog owns the recorder, and the pointer is good until TearDown puts the
    // former log back.
    RecordingLog* log = nullptr;
    std::string folder;
};

// The empty Name is the point: such a preset is listed by its file's stem.
const char* const settings_root = R"(<Root Label="Default Render Settings" Name="" Type="Render Settings">)";

// --- presets ---

TEST_F(RenderSelectionTest, PresetsListedByRootNameOrFileStemInByteOrder) {
    write_preset("b.xml", settings_root);
    write_preset("A.xml", settings_root);
    // The extension is compared by case, so this file must not appear in the list.
    write_preset("Fast.XML", settings_root);
    // Just the last extension is taken off, which leaves "Fast.preview".
    write_preset("Fast.preview.xml", settings_root);
    write_preset(".hidden.xml", settings_root);
    // The root's own name wins over the stem, and its capital also moves the entry: "Night" sorts
    // before "b".
    write_preset("night.xml", R"(<Root Label="Default Render Settings" Name="Night" Type="Render Settings">)");
    // A Name that merely repeats the Label does not count as a name, so the expected entry is the
    // stem "same" and not "Same".
    write_preset("same.xml", R"(<Root Label="Same" Name="Same" Type="Render Settings">)");
    // A readable XML file with a root of another type, which the scan has to leave out.
    write_preset("scene.xml", R"(<Root Label="Default Scene" Name="" Type="Scene">)");
    ::mkdir((folder + "/RenderSettings").c_str(), 0755);
    // write_preset writes into the folder itself, while the scan reads RenderSettings below it.
    // The shell's *.xml matches neither the upper-case extension nor a leading dot, so those two
    // are named separately.
    std::system(("mv '" + folder + "'/*.xml '" + folder + "'/*.XML '" + folder + "'/.hidden.xml '" + folder +
                 "/RenderSettings/'")
                    .c_str());
    ::mkdir((folder + "/RenderSettings/folder.xml").c_str(), 0755);
    // Compressed files as File > Save Scene writes them: render settings are listed,
    // a scene and an upper-case name are not.
    const std::string settings = folder + "/RenderSettings/";
    ASSERT_TRUE(GlobalKernel.Save(x::string((settings + "Evening.qzx").c_str()), Oxel::Kernel::save_render_settings));
    ASSERT_TRUE(GlobalKernel.Save(x::string((settings + "Room.qzx").c_str()), Oxel::Kernel::save_scene));
    ASSERT_TRUE(GlobalKernel.Save(x::string((settings + "Loud.QZX").c_str()), Oxel::Kernel::save_render_settings));

    std::vector<std::string> names;
    for (const SettingsPreset& p : dCameraSelection::ScanSettingsPresets(GlobalKernel, x::string(folder.c_str())))
        names.push_back(p.name.c_str());
    // Byte order puts capitals before small letters: 'N' is 78, 'b' is 98 and 's' is 115. The
    // custom entry stands first whatever follows.
    EXPECT_EQ(names, (std::vector<std::string>{"## Custom Settings ##", "A", "Evening", "Fast.preview", "Night", "b",
                                               "same"}));

    // Without an XML modeller, or without the folder, only the custom entry.
    EXPECT_EQ(dCameraSelection::ScanSettingsPresets(GlobalKernel, x::string("/nonexistent")).size(), 1u);
    // The folder still holds all its files, so the drop to one entry comes from the emptied
    // modeller list alone.
    GlobalKernel.GetList(Oxel::Kernel::modellers) = x::array<Oxel::Handle>();
    EXPECT_EQ(dCameraSelection::ScanSettingsPresets(GlobalKernel, x::string(folder.c_str())).size(), 1u);
}

TEST_F(RenderSelectionTest, ShippedPresetsLoadAndNeverChangeTheFilters) {
    // The custom entry at index 0 and the two shipped files, which is why the loop below runs over
    // 1 and 2.
    ASSERT_EQ(settingsPresets.size(), 3u);
    EXPECT_STREQ(settingsPresets[1].name.c_str(), "Draft");
    EXPECT_STREQ(settingsPresets[2].name.c_str(), "Final");
    // With a filter in the list and active there is something a preset could replace, and the
    // comparison of addresses would notice.
    GlobalKernel.GetList(Oxel::Kernel::filters).push_back(make("Simple Tone Mapping", Oxel::type_filter));
    GlobalKernel.ActivateFirstIfNone(Oxel::Kernel::filters);
    const std::vector<const void*> filters = blocks(Oxel::Kernel::filters);
    // Both presets smooth edges; their direct light estimators sample area lights apart.
    const char* antialiasing[] = {"", "Low", "Medium"};
    for (unsigned i : {1u, 2u}) {
        lastPresetIndex = i;
        bool ok = false;
        SettingsPreset preset;
        // The preset to load is chosen by lastPresetIndex, not by an argument. The settings it
        // replaced come back as the result and are dropped here, so Final is loaded on top of
        // Draft.
        auto before = dCameraSelection::LoadSettingsPreset(GlobalKernel, ok, preset, false);
        EXPECT_TRUE(ok);
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(blocks(Oxel::Kernel::filters), filters) << preset.name.c_str();
        EXPECT_STREQ(parameter(GlobalKernel.GetActive(Oxel::Kernel::ray_tracers), "Antialiasing").get_string().c_str(),
                     "Extra Pass 3x3");
        EXPECT_STREQ(
            parameter(GlobalKernel.GetActive(Oxel::Kernel::direct_light_estimators), "Antialiasing").get_string().c_str(),
            antialiasing[i]);
    }
}

// The handle taken first keeps the scene's own tracer alive and identifiable while the preset's
// tracer stands in its place.
TEST_F(RenderSelectionTest, APresetRenderIsUndoneAndTheCustomEntryThenRendersWithTheFormerSettings) {
    const Oxel::Handle configured = GlobalKernel.GetActive(Oxel::Kernel::ray_tracers);
    ASSERT_EQ(dCameraSelection::ApplyRenderSelection(GlobalKernel, selection("## Custom Settings ##",
                                                                             "## Custom Settings ##", 1)),
              0);
    // The draft's depth (the scene's own is 5).
    EXPECT_EQ(parameter(GlobalKernel.GetActive(Oxel::Kernel::ray_tracers), "Max Ray Tracing Depth").get_integer(), 8);
    ReleaseSettingsPreset();  // the render ended
    EXPECT_EQ(GlobalKernel.GetActive(Oxel::Kernel::ray_tracers).block(), configured.block());
    // With everything on custom nothing is replaced, so there is nothing to hand back and
    // savedRenderSettings stays empty.
    ASSERT_EQ(dCameraSelection::ApplyRenderSelection(GlobalKernel, selection("## Custom Settings ##")), 0);
    EXPECT_TRUE(savedRenderSettings.empty());
    EXPECT_EQ(GlobalKernel.GetActive(Oxel::Kernel::ray_tracers).block(), configured.block());
    // Still 5 and not the draft's 8: the preset brought its own tracer object and did not write
    // into this one.
    EXPECT_EQ(parameter(configured, "Max Ray Tracing Depth").get_integer(), 5);
}

// --- the dialog's items ---

TEST_F(RenderSelectionTest, ThreadNetworkAndResolutionItems) {
    // The items are the powers of two up to the processor count, then the count itself if it is
    // not one of them: 6 gives 1, 2, 4, 6, while 8 is not listed twice.
    struct Case {
        unsigned processors;
        std::vector<std::string> items;
    } cases[] = {{1, {"## Custom Settings ##", "1"}},
                 {6, {"## Custom Settings ##", "1", "2", "4", "6"}},
                 {8, {"## Custom Settings ##", "1", "2", "4", "8"}}};
    for (const Case& c : cases) {
        std::vector<std::string> items;
        for (const x::string& item : dCameraSelection::ThreadItems(c.processors)) items.push_back(item.c_str());
        EXPECT_EQ(items, c.items) << c.processors;
    }
    std::vector<std::string> network;
    for (const x::string& item : dCameraSelection::NetworkItems()) network.push_back(item.c_str());
    EXPECT_EQ(network, (std::vector<std::string>{"## Custom Settings ##", "No Networking", "Server Port 6200",
                                                 "Client 127.0.0.1:6200"}));
    x::array<x::string> resolutions = dCameraSelection::ResolutionItems(*GlobalKernel.ActiveScene()->cameras[0]);
    ASSERT_EQ(resolutions.size(), 13u);
    EXPECT_STREQ(resolutions[0].c_str(), "200x200");
    EXPECT_STREQ(resolutions[12].c_str(), "2816x2112");
}

// --- applying ---

TEST_F(RenderSelectionTest, FourThreadsOfTheStandardTracerAndAgainUnderTheThreadedOne) {
    ASSERT_EQ(active_tracer(), "Standard Ray Tracer");
    // The second round starts with the threaded tracer active and the copies of the first still
    // listed. The same five names must come out, so the copies are again made of the standard
    // tracer and replace the old ones instead of joining them.
    for (int round = 0; round < 2; ++round) {
        // Cleared in each round, so that the count of one below speaks for this round alone.
        log->text.clear();
        ASSERT_EQ(dCameraSelection::ApplyRenderSelection(GlobalKernel, selection("4")), 0);
        EXPECT_EQ(tracer_names(), (std::vector<std::string>{"#0", "#1", "#2", "#3", "Threaded Ray Tracer"}));
        EXPECT_EQ(active_tracer(), "Threaded Ray Tracer");
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(GlobalKernel.GetList(Oxel::Kernel::ray_tracers)[i]->GetModuleName(), "Standard Ray Tracer");
        EXPECT_EQ(count("Using 4 worker threads of Standard Ray Tracer - custom networking\n"), 1u);
        EXPECT_STREQ(lastThreadsText.c_str(), "4");
        EXPECT_FALSE(savedRenderSettings.empty());  // the list is handed back after the render
    }
    // One thread: the base tracer active, the list left as it is.
    ASSERT_EQ(dCameraSelection::ApplyRenderSelection(GlobalKernel, selection("1")), 0);
    EXPECT_EQ(active_tracer(), "Standard Ray Tracer");
    EXPECT_EQ(tracer_names().size(), 5u);
}

// The change to 4 is made on the copies, and the scene's own tracer keeps its -1. Two copies are
// changed but the log is told once.
TEST_F(RenderSelectionTest, IrradiancePrecomputationOverriddenOnEveryCopyOnce) {
    Oxel::Handle base = GlobalKernel.GetActive(Oxel::Kernel::ray_tracers);
    ASSERT_EQ(parameter(base, "Irradiance Precomputation").get_integer(), -1);
    ASSERT_EQ(dCameraSelection::ApplyRenderSelection(GlobalKernel, selection("2")), 0);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(parameter(GlobalKernel.GetList(Oxel::Kernel::ray_tracers)[i], "Irradiance Precomputation").get_integer(), 4);
    EXPECT_EQ(count("Warning: Overriding irradiance precomputation in multithreading mode.\n"), 1u);
    EXPECT_EQ(parameter(base, "Irradiance Precomputation").get_integer(), -1);
}

TEST_F(RenderSelectionTest, ThreadCountsAndPortsOutsideTheirRanges) {
    ASSERT_EQ(dCameraSelection::ApplyRenderSelection(GlobalKernel, selection("100000")), 0);
    // One copy for each allowed thread, plus the threaded tracer that runs them.
    EXPECT_EQ(tracer_names().size(), dCameraSelection::MaxThreadCount() + 1);
    EXPECT_GE(dCameraSelection::MaxThreadCount(), 64u);
    // The searched text stops before the number, which depends on MaxThreadCount.
    EXPECT_EQ(count("Warning: 100000 threads asked for - using the limit of "), 1u);
    // Hands the original list back, so the cases below do not start from the large one.
    ReleaseSettingsPreset();

    // A port that is a number but lies outside 1 to 65535 draws a warning; a missing or unreadable
    // one does not. Either way the choice falls back to the custom entry and the apply still
    // succeeds. "Client" needs no address to be recognised.
    struct Case {
        const char* network;
        bool recognised;
        bool warned;
    } cases[] = {{"Server Port 0", false, true},   {"Server Port 70000", false, true},
                 {"Server Port", false, false},    {"Server Port abc", false, false},
                 {"Server Port 6200", true, false}, {"Client", true, false}};
    for (const Case& c : cases) {
        log->text.clear();
        ASSERT_EQ(dCameraSelection::ApplyRenderSelection(GlobalKernel, selection("## Custom Settings ##", c.network)), 0);
        EXPECT_STREQ(lastNetworkText.c_str(), c.recognised ? c.network : "## Custom Settings ##") << c.network;
        EXPECT_EQ(count("is outside 1 to 65535"), c.warned ? 1u : 0u) << c.network;
        ReleaseSettingsPreset();
    }
    // The server choice with the custom thread text: one copy and a serving tracer.
    ASSERT_EQ(dCameraSelection::ApplyRenderSelection(GlobalKernel, selection("## Custom Settings ##", "Server Port 6200")), 0);
    // The custom thread text asks for no threads, yet serving needs the threaded tracer, which
    // holds the port and the network mode. It therefore gets a single copy to work with.
    ASSERT_EQ(tracer_names(), (std::vector<std::string>{"#0", "Threaded Ray Tracer"}));
    const Oxel::Handle threaded = GlobalKernel.GetActive(Oxel::Kernel::ray_tracers);
    EXPECT_EQ(parameter(threaded, "Listening Port").get_integer(), 6200);
    EXPECT_STREQ(parameter(threaded, "Network Mode").get_string().c_str(), "Server");
    EXPECT_EQ(count("Using 1 worker threads of Standard Ray Tracer - network in server mode (port:6200)\n"), 1u);
}

TEST_F(RenderSelectionTest, AFailedApplyLeavesTheRenderListsAsTheyWereOnceHandedBack) {
    // Taken before the first apply, as the state each failure has to lead back to.
    const auto tracers = blocks(Oxel::Kernel::ray_tracers), estimators = blocks(Oxel::Kernel::direct_light_estimators);
    // A preset without ray tracers loads, then finds no tracer to render with.
    std::string text = read_file(presets_folder + "/RenderSettings/Draft.xml");
    // Cuts out the first ray tracer object: "</Object>" has 9 characters, and the tenth is the one
    // after it. The test relies on the draft having no second tracer, or the preset would still
    // find one to render with.
    const std::size_t a = text.find("<Object Identifier=\"./Ray Tracers/"), b = text.find("</Object>", a) + 10;
    std::ofstream(folder + "/empty.xml") << text.substr(0, a) << text.substr(b);
    SettingsPreset empty, missing;
    empty.name = "empty", empty.source = 2, empty.path = (folder + "/empty.xml").c_str();
    missing.name = "missing", missing.source = 2, missing.path = (folder + "/missing.xml").c_str();
    // The scan in SetUp left entries 0 to 2, so these two become 3 and 4, the indices used in the
    // table.
    settingsPresets.push_back(empty);
    settingsPresets.push_back(missing);

    struct Case {
        RenderSelection selection;
        int error;
    } cases[] = {{selection("4", "## Custom Settings ##", 3), ERROR_RTNOTFOUND},
                 {selection("4", "## Custom Settings ##", 4), ERROR_WRONGSET},
                 {selection("4"), ERROR_WRONGCAM},
                 {selection("4"), ERROR_WRONGRES}};
    // The scene has one camera, at index 0, so 1 lies just past the end; "wide" is no width and
    // height.
    cases[2].selection.camera = 1;
    cases[3].selection.resolution = "wide";
    for (const Case& c : cases) {
        EXPECT_EQ(dCameraSelection::ApplyRenderSelection(GlobalKernel, c.selection), c.error);
        // The lists are compared after this call, not straight after the apply: a failure may come
        // when the preset has already been loaded, and it is this step that brings the former
        // lists back.
        ReleaseSettingsPreset();  // what the render command does on a failed apply
        EXPECT_EQ(blocks(Oxel::Kernel::ray_tracers), tracers) << c.error;
        EXPECT_EQ(blocks(Oxel::Kernel::direct_light_estimators), estimators) << c.error;
    }
    // Comes last because the cases above need the scene.
    GlobalKernel.SetActiveScene(x::iconnector<Oxel::Scene>());
    EXPECT_EQ(dCameraSelection::ApplyRenderSelection(GlobalKernel, selection("4")), ERROR_NOSCENE);
}

// --- the headlight ---

TEST_F(RenderSelectionTest, WhichScenesAskForAHeadlight) {
    Oxel::Scene& scene = *GlobalKernel.ActiveScene().get();
    Oxel::GlobalSettings& sky = *scene.EditGlobalSettings();
    sky.backgroundType = Oxel::background_color;
    // A plain background colour gives no light, and the scene has no lamps yet.
    EXPECT_FALSE(SceneIsLit(scene));
    x::iconnector<Oxel::Light> lamp;
    ASSERT_TRUE(AddHeadlight(scene, x::transform(), lamp));
    EXPECT_TRUE(SceneIsLit(scene));
    lamp->multiplier = 0;
    EXPECT_FALSE(SceneIsLit(scene));
    // The multiplier goes back to 1, so that the switch alone decides the answer.
    lamp->multiplier = 1, lamp->enabled = false;
    EXPECT_FALSE(SceneIsLit(scene));
    // The lamp is still off, so from here on the answer comes from the sky: its type makes the
    // scene lit, and an intensity of 0 takes that away again.
    sky.backgroundType = Oxel::physical_sky;
    EXPECT_TRUE(SceneIsLit(scene));
    sky.skyIntensity = 0;
    EXPECT_FALSE(SceneIsLit(scene));
}

TEST_F(RenderSelectionTest, TheHeadlightAddedIsExactlyTheOneRemovedAndNeverSaved) {
    Oxel::Scene& scene = *GlobalKernel.ActiveScene().get();
    x::iconnector<Oxel::Light> disabled, added;
    // Both lights come from AddHeadlight. This one is then renamed and switched off to stand for a
    // lamp of the user's, which the removal must leave alone.
    ASSERT_TRUE(AddHeadlight(scene, x::transform(), disabled));
    disabled->enabled = false;
    disabled->SetName(x::string("Lamp"));
    ASSERT_TRUE(AddHeadlight(scene, x::transform(), added));
    ASSERT_EQ(scene.lights.size(), 2u);
    EXPECT_STREQ(added->GetNameRefConst()->c_str(), "@Headlight@");
    EXPECT_FLOAT_EQ(added->multiplier, 3.1415927f);
    EXPECT_TRUE(added->enabled);
    EXPECT_TRUE(RemoveAddedHeadlight(scene, added));
    ASSERT_EQ(scene.lights.size(), 1u);
    // Compared by address, so an equal light in its place would not pass.
    EXPECT_EQ(scene.lights[0].block(), disabled.block());
    EXPECT_FALSE(RemoveAddedHeadlight(scene, added));  // nothing held any more

    const std::string file = folder + "/scene.xml";
    // Saved after the removal. Finding "Lamp" shows that the scene's lights do reach the file,
    // which gives the missing headlight name its meaning.
    ASSERT_TRUE(GlobalKernel.Save(x::string(file.c_str()), Oxel::Kernel::save_scene));
    const std::string saved = read_file(file);
    EXPECT_NE(saved.find("Lamp"), std::string::npos);
    EXPECT_EQ(saved.find("@Headlight@"), std::string::npos);
}

// --- the network log ---

Oxel::network::NetworkClient client(double weight, std::int64_t subscribed, std::int64_t lastCommit) {
    // The state and the time last seen keep their defaults, as the row text tested here does not
    // show them.
    Oxel::network::NetworkClient c;
    c.peer = "10.0.0.7";
    c.totalWeight = weight;
    c.subscribed = subscribed;
    c.lastCommit = lastCommit;
    c.commits = 3;
    c.threads = 8;
    return c;
}

// Built from local time because the row shows local clock times, so the expected text holds in any
// time zone. The -1 lets mktime find out whether summer time applies; a fixed 0 could shift the
// result by an hour.
std::int64_t local_time(int h, int m, int s) {
    std::tm t{};
    t.tm_year = 126, t.tm_mon = 5, t.tm_mday = 10, t.tm_hour = h, t.tm_min = m, t.tm_sec = s, t.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&t));
}

TEST(NetworkLog, RowsOfAClientTable) {
    const std::int64_t nine = local_time(9, 5, 7), ten = local_time(10, 0, 59);
    // The share is the client's weight over the image's: 0.5 of 1.0 gives 50.00%. The commits and
    // threads, 3 and 8 from client(), follow it, and the row ends with a tab.
    EXPECT_EQ(NetworkLogRow(2, client(0.5, nine, ten), 1.0), "2\t10.0.0.7\t09:05:07\t10:00:59\t50.00%\t3\t8\t");
    // Nothing delivered yet; an image without weight.
    EXPECT_EQ(NetworkLogRow(0, client(0, nine, 0), 1.0), "0\t10.0.0.7\t09:05:07\t\t\t3\t8\t");
    // A total of 0 cannot be divided by, so the share is left blank. Its tab stays, which keeps
    // the later columns in their places.
    EXPECT_EQ(NetworkLogRow(0, client(0.5, nine, ten), 0.0), "0\t10.0.0.7\t09:05:07\t10:00:59\t\t3\t8\t");
    // A peer name of any length is shown whole.
    Oxel::network::NetworkClient long_name = client(0.25, nine, ten);
    long_name.peer = x::string(std::string(3000, 'p').c_str());
    EXPECT_EQ(NetworkLogRow(1, long_name, 1.0), "1\t" + std::string(3000, 'p') + "\t09:05:07\t10:00:59\t25.00%\t3\t8\t");
}

TEST(NetworkLog, IconByStateAndSilence) {
    // For state 1 the silence decides: 50 seconds still count as active, 51 do not, and neither
    // does a client last seen in the future, as after a clock change. States 0 and 2 have their
    // icon even with no silence at all, and an unknown state gets none.
    struct Case {
        std::uint32_t state;
        std::int64_t silent;
        NetworkLogIcon icon;
    } cases[] = {{1, 50, NetworkLogIcon::active}, {1, 51, NetworkLogIcon::question}, {1, -5, NetworkLogIcon::question},
                 {0, 0, NetworkLogIcon::question}, {2, 0, NetworkLogIcon::shut_down},  {7, 0, NetworkLogIcon::none}};
    for (const Case& c : cases) {
        Oxel::network::NetworkClient record;
        record.state = c.state;
        record.lastSeen = 1000;
        EXPECT_EQ(NetworkLogIconOf(record, 1000 + c.silent), c.icon) << c.state << " " << c.silent;
    }
}

// --- the progress timer ---

TEST(RenderProgress, RefreshTicksPercentAndElapsedTime) {
    unsigned step = 1, ticks = 0;
    std::vector<unsigned> rebuilt;
    // The rebuilds grow rarer as the render goes on. After the first, at tick 2, the gaps are the
    // squares 4, 9, 16, 25, 36 and 49, so the last falls on 92 + 49 = 141, where the loop ends.
    for (unsigned tick = 1; tick <= 141; ++tick)
        if (AdvanceImageRefresh(step, ticks, true)) rebuilt.push_back(tick);
    EXPECT_EQ(rebuilt, (std::vector<unsigned>{2, 6, 15, 31, 56, 92, 141}));
    // Hidden, the window is not rebuilt and the ticks go on.
    step = 1, ticks = 0;
    // The hidden tick counts as the first, so the visible one after it is already the second and
    // rebuilds.
    EXPECT_FALSE(AdvanceImageRefresh(step, ticks, false));
    EXPECT_TRUE(AdvanceImageRefresh(step, ticks, true));

    // A negative progress reads as finished. Other values are cut, not rounded: 0.257 gives 25,
    // not 26.
    EXPECT_EQ(ProgressPercent(-1.0f), 100u);
    EXPECT_EQ(ProgressPercent(0.257f), 25u);
    // 3725 is 3600 + 2 * 60 + 5. Leading units that are zero are left out, but once hours are
    // shown the minutes and seconds stay, even as 0.
    const std::pair<unsigned, const char*> elapsed[] = {
        {3725, "Elapsed 1h 2m 5s"}, {125, "Elapsed 2m 5s"}, {59, "Elapsed 59s"}, {3600, "Elapsed 1h 0m 0s"}};
    for (const auto& e : elapsed) EXPECT_STREQ(ElapsedText(e.first).c_str(), e.second);
    // Below a minute there is one decimal, above it whole seconds. 59.96 would round to 60.0s, so
    // it already moves on to "1m 0s", while 59.94 stays at "59.9s". A negative duration is shown
    // as zero.
    const std::pair<double, const char*> durations[] = {
        {0.04, "0.0s"}, {12.34, "12.3s"}, {59.94, "59.9s"}, {59.96, "1m 0s"}, {125.4, "2m 5s"}, {3725, "1h 2m 5s"}, {-1, "0.0s"}};
    for (const auto& d : durations) EXPECT_STREQ(DurationText(d.first).c_str(), d.second) << d.first;
}

}  // namespace
