// File > Save Scene, Merge with its "Open Settings", Run Script, and the wait-or-cancel
// dialog. The Gui* tests need a display and run in the virtual X session of
// gui_session.sh; a driver answers the modal dialogs the commands open, as a user would.
#include "Interface/common/app_state.h"
#include "Interface/scene/gl_viewer.h"
#include "Interface/shell/main_window.h"
#include "Interface/scene/open_settings.h"
#include "Interface/shell/commands/render_command.h"
#include "Interface/shell/startup_rules.h"
#include "Interface/widgets/wait_or_cancel.h"
#include "Interface/shell/workers.h"
#include "core/base/file.h"
#include "core/kinds/io/modeller.h"
#include "engine/registry/process.h"
#include "engine/scene/scene.h"
#include "engine/startup/script.h"
#include "gui_main_window.h"
#include "viewer/objects/gl_camera.h"
#include "scratch_folder.h"
#include "time_limits.h"

#include <fx.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// A fresh folder in the test's scratch folder, removed with its content at the end.
struct TempFolder {
    TempFolder() : path(new_scratch_folder("scenefiles")) {}
    ~TempFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::set<std::string> names() const {
        std::set<std::string> out;
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') out.insert(e->d_name);
            closedir(d);
        }
        return out;
    }
    std::string path;
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The texts of a window's labels (not of its buttons), joined by newlines.
void label_texts(FX::FXWindow* window, std::string& out) {
    for (FX::FXWindow* child = window->getFirst(); child; child = child->getNext()) {
        if (auto* label = dynamic_cast<FX::FXLabel*>(child); label && !dynamic_cast<FX::FXButton*>(child))
            out += std::string(label->getText().text()) + "\n";
        label_texts(child, out);
    }
}

// Answers the modal windows as they come: notes each one's title and label texts,
// then runs the next step on it; without a step left, closes it as cancelled.
class ModalDriver : public FX::FXObject {
    FXDECLARE(ModalDriver)
public:
    enum { ID_LOOK = 1 };
    using Step = std::function<void(FX::FXTopWindow*)>;
    ModalDriver() { application()->addTimeout(this, ID_LOOK, 100); }
    explicit ModalDriver(std::vector<Step> the_steps) : ModalDriver() { steps = std::move(the_steps); }
    ~ModalDriver() override { application()->removeTimeout(this, ID_LOOK); }
    long onLook(FX::FXObject*, FX::FXSelector, void*) {
        auto* modal = dynamic_cast<FX::FXTopWindow*>(application()->getModalWindow());
        if (modal && modal->shown()) {
            titles.push_back(modal->getTitle().text());
            texts.emplace_back();
            label_texts(modal, texts.back());
            if (next < steps.size()) {
                steps[next++](modal);
            } else {
                application()->stopModal(modal, 0);
                modal->hide();
            }
        }
        application()->addTimeout(this, ID_LOOK, 100);
        return 1;
    }
    std::vector<Step> steps;
    std::size_t next = 0;
    std::vector<std::string> titles, texts;
};

FXDEFMAP(ModalDriver) ModalDriverMap[] = {FXMAPFUNC(FX::SEL_TIMEOUT, ModalDriver::ID_LOOK, ModalDriver::onLook)};
FXIMPLEMENT(ModalDriver, FX::FXObject, ModalDriverMap, ARRAYNUMBER(ModalDriverMap))

void accept(FX::FXTopWindow* modal) {
    modal->handle(modal, FXSEL(FX::SEL_COMMAND, FX::FXDialogBox::ID_ACCEPT), nullptr);
}

// A file dialog's answer: the file and the pattern chosen, then Ok.
ModalDriver::Step choose_file(const std::string& file, int pattern = 0) {
    return [file, pattern](FX::FXTopWindow* modal) {
        auto* dialog = dynamic_cast<FX::FXFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr) << modal->getTitle().text();
        dialog->setCurrentPattern(pattern);
        dialog->setFilename(file.c_str());
        accept(modal);
    };
}

std::string example(const char* name) { return std::string(OXEL_EXAMPLES) + "/" + name; }

// Opens a file in the window as File > Open does after its dialog.
void open_scene(dMainFrame& w, const std::string& file) {
    ASSERT_TRUE(w.StartLoading(file.c_str(), false, false));
    wait_for_load();
    ASSERT_FALSE(loadInProgress);
    ASSERT_TRUE(w.lastOpenSucceeded) << file;
}

struct Counts {
    std::size_t models, lights, cameras;
    bool operator==(const Counts& o) const { return models == o.models && lights == o.lights && cameras == o.cameras; }
};

Counts active_counts() {
    const Oxel::Scene& s = *GlobalKernel.ActiveScene().get();
    return {s.models.size(), s.lights.size(), s.cameras.size()};
}

FX::FXTreeItem* child(FX::FXTreeItem* item, int k) {
    FX::FXTreeItem* c = item ? item->getFirst() : nullptr;
    for (int i = 0; c && i < k; ++i) c = c->getNext();
    return c;
}

int root_rows(dMainFrame& w, int root) { return child(w.sceneTree->getFirstItem(), root)->getNumChildren(); }

// --- names and policies (no display) ---

TEST(SceneFileName, QzxIsAppendedUnlessTheNameEndsInXmlOrQzx) {
    const char* const cases[][2] = {
        {"name", "name.qzx"},       {"x.txt", "x.txt.qzx"},   {"a.XML", "a.XML"},
        {"/d/b.Qzx", "/d/b.Qzx"},   {"settings", "settings.qzx"}, {"xml", "xml.qzx"},
        {"/d.xml/c", "/d.xml/c.qzx"},
    };
    for (const auto& c : cases) EXPECT_STREQ(SceneFileName(c[0]).text(), c[1]) << c[0];
}

// The first file dialog starts where the user started the program; started in the
// program's own folder, in the examples beside it or up to two folders above it.
TEST(FirstFileFolder, TheStartFolderOrTheExamplesNearTheProgram) {
    TempFolder tree;
    ASSERT_EQ(::mkdir((tree / "build").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((tree / "build/bin").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((tree / "examples").c_str(), 0700), 0);
    for (const char* f : {"far", "far/a", "far/a/b"}) ASSERT_EQ(::mkdir((tree / f).c_str(), 0700), 0);
    const std::string bin = tree / "build/bin", far = tree / "far/a/b";
    const std::string cases[][3] = {
        {"/home/user/scenes", bin, "/home/user/scenes"},
        {bin, bin, tree / "examples"},
        {far, far, far},  // the examples three folders up are out of reach
        {"", bin, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(FirstFileFolder(c[0], c[1]), c[2]) << c[0];
}

struct PolicyCodes {
    int codes[5];
    static PolicyCodes now() {
        return {{GetModelsMergePolicy(), GetLightsMergePolicy(), GetCamerasMergePolicy(), GetGlobalSettingsMergePolicy(),
                 GetRenderSettingsMergePolicy()}};
    }
    void set() const {
        SetModelsMergePolicy(codes[0]);
        SetLightsMergePolicy(codes[1]);
        SetCamerasMergePolicy(codes[2]);
        SetGlobalSettingsMergePolicy(codes[3]);
        SetRenderSettingsMergePolicy(codes[4]);
    }
    bool operator==(const PolicyCodes& o) const { return std::equal(codes, codes + 5, o.codes); }
};
std::ostream& operator<<(std::ostream& out, const PolicyCodes& p) {
    return out << p.codes[0] << "," << p.codes[1] << "," << p.codes[2] << "," << p.codes[3] << "," << p.codes[4];
}

TEST(MergePolicies, StartValuesAndOneLevelOfSaveAndRestore) {
    const PolicyCodes start = PolicyCodes::now();
    EXPECT_EQ(start, (PolicyCodes{{2, 2, 2, 0, 0}}));
    RestoreMergePolicies();  // nothing saved: nothing changes
    EXPECT_EQ(PolicyCodes::now(), start);

    (PolicyCodes{{1, 1, 1, 1, 1}}).set();
    SaveMergePolicies();
    (PolicyCodes{{3, 4, 5, 1, 0}}).set();
    SaveMergePolicies();  // the second save replaces the first
    (PolicyCodes{{6, 6, 6, 7, 9}}).set();
    RestoreMergePolicies();
    EXPECT_EQ(PolicyCodes::now(), (PolicyCodes{{3, 4, 5, 1, 0}}));
    (PolicyCodes{{0, 0, 0, 0, 0}}).set();
    RestoreMergePolicies();  // restored once only
    EXPECT_EQ(PolicyCodes::now(), (PolicyCodes{{0, 0, 0, 0, 0}}));
    start.set();
}

// --- the "Open Settings" dialog ---

std::vector<std::string> menu_texts(const dOpenSettings& dialog) {
    std::vector<std::string> out;
    for (FX::FXOptionMenu* menu : dialog.menus) out.push_back(menu->getCurrent()->getText().text());
    return out;
}

TEST(GuiOpenSettings, MenusShowThePoliciesAndOkOrCancelStoresThem) {
    NEED_DISPLAY();
    FX::FXMainWindow owner(application(), "owner", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 300, 200);
    owner.create();
    const PolicyCodes start = PolicyCodes::now();
    const std::string keep = "Keep Current - Throw Away New", add = "Merge - Add New To Current";
    {
        dOpenSettings fresh(&owner);
        EXPECT_EQ(menu_texts(fresh), (std::vector<std::string>{add, add, add, keep, keep}));
        EXPECT_EQ(fresh.panes[0]->numChildren(), 7);
        EXPECT_EQ(fresh.panes[3]->numChildren(), 2);
        EXPECT_STREQ(fresh.labels[3]->getText().text(), "Global Settings");
    }

    // Codes 5 and 6 by row; a code a row has no option for shows its first one.
    (PolicyCodes{{5, 5, 6, 5, 1}}).set();
    const std::vector<std::string> shown = {"Merge - Name Collision: Replace Mesh",
                                            "Merge - Name Collision: Replace Position",
                                            "Merge - Name Collision: Replace Lens", keep,
                                            "Replace With New - Throw Away Current"};
    // Ok and Cancel alike store what the menus show (0 for the row without an option
    // for its code): Cancel gives up the merge, not the choices.
    struct Case {
        bool ok;
        PolicyCodes after;
    };
    for (const Case& c : {Case{false, {{4, 5, 6, 0, 1}}}, Case{true, {{4, 5, 6, 0, 1}}}}) {
        dOpenSettings dialog(&owner);
        std::vector<std::string> seen;
        ModalDriver driver({[&](FX::FXTopWindow* modal) {
            seen = menu_texts(dialog);
            dialog.menus[0]->setCurrentNo(4);
            if (c.ok) screenshot("open_settings");
            modal->handle(modal, FXSEL(FX::SEL_COMMAND, c.ok ? FX::FXDialogBox::ID_ACCEPT : FX::FXDialogBox::ID_CANCEL),
                          nullptr);
        }});
        EXPECT_EQ(dialog.execute(FX::PLACEMENT_OWNER), c.ok ? 1u : 0u);
        ASSERT_EQ(driver.titles.size(), 1u);
        EXPECT_EQ(driver.titles[0], "Open Settings");
        EXPECT_EQ(seen, shown);
        EXPECT_EQ(PolicyCodes::now(), c.after) << "ok " << c.ok;
        (PolicyCodes{{5, 5, 6, 5, 1}}).set();
    }
    start.set();
}

// --- the wait-or-cancel dialog ---

struct WaitShared {
    std::atomic<bool> running{true};
    std::atomic<float> progress{0.0f};
    std::atomic<bool> stopAsked{false};
};

TEST(GuiWaitOrCancel, WorkEndedBeforeTheFirstTickIsAcceptedAtIt) {
    NEED_DISPLAY();
    FX::FXMainWindow owner(application(), "owner", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 300, 200);
    owner.create();
    WaitShared shared;
    shared.running = false;
    dWaitOrCancel dialog(&shared.running, &shared.progress, &shared.stopAsked, &owner);
    // The watch is armed for 500 ms: read back before any event can run it.
    dialog.create();
    ASSERT_TRUE(application()->hasTimeout(&dialog, dWaitOrCancel::ID_WATCH));
    EXPECT_LE(application()->remainingTimeout(&dialog, dWaitOrCancel::ID_WATCH), 500u);
    EXPECT_EQ(dialog.Ticks(), 0);
    // Not before the first tick, and at that tick, not a later one.
    EXPECT_EQ(dialog.execute(FX::PLACEMENT_OWNER), 1u);
    EXPECT_EQ(dialog.Ticks(), 1);
    EXPECT_FALSE(shared.stopAsked);
}

TEST(GuiWaitOrCancel, ProgressThenCancelOnceAndAWorkerEndingJustAfterIt) {
    NEED_DISPLAY();
    FX::FXMainWindow owner(application(), "owner", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 300, 200);
    owner.create();
    WaitShared shared;
    shared.progress = 0.5f;
    dWaitOrCancel dialog(&shared.running, &shared.progress, &shared.stopAsked, &owner);
    EXPECT_STREQ(dialog.getTitle().text(), "Please wait...");
    EXPECT_EQ(dialog.progressBar->getTotal(), 300u);

    FX::FXuint bar = 0;
    std::string stopping_title;
    bool asked_once = false, asked_again = true, button_enabled = true;
    int ticks_at_cancel = -1;
    ModalDriver driver({[&](FX::FXTopWindow*) {
        // The first tick (500 ms) shows the progress.
        pump_until([&] { return dialog.progressBar->getProgress() != 0; });
        bar = dialog.progressBar->getProgress();
        screenshot("wait_or_cancel");
        ticks_at_cancel = dialog.Ticks();
        dialog.handle(&dialog, FXSEL(FX::SEL_COMMAND, dWaitOrCancel::ID_CANCEL), nullptr);
        asked_once = shared.stopAsked;
        stopping_title = dialog.getTitle().text();
        button_enabled = dialog.cancelButton->isEnabled();
        // The worker took the request; a second Cancel and closing the window ask nothing more.
        shared.stopAsked = false;
        dialog.handle(&dialog, FXSEL(FX::SEL_COMMAND, dWaitOrCancel::ID_CANCEL), nullptr);
        dialog.handle(&dialog, FXSEL(FX::SEL_CLOSE, 0), nullptr);
        asked_again = shared.stopAsked;
        // The work ends by itself just after Cancel, without answering the request:
        // the dialog's next tick ends it (this driver closes no window meanwhile).
        shared.running = false;
        pump_until([&] { return !dialog.shown(); });
    }});
    EXPECT_EQ(dialog.execute(FX::PLACEMENT_OWNER), 0u);
    EXPECT_EQ(bar, 150u);
    EXPECT_TRUE(asked_once);
    EXPECT_FALSE(asked_again);
    EXPECT_EQ(stopping_title, "Stopping thread - waiting for response...");
    EXPECT_FALSE(button_enabled);
    EXPECT_TRUE(dialog.IsStopping());
    // The first tick after Cancel ends the dialog.
    EXPECT_EQ(dialog.Ticks(), ticks_at_cancel + 1);
}

// --- Save Scene ---

TEST(GuiSaveScene, NamesKindsTitlesAndAReadOnlyFile) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    open_scene(w, example("box.qzx"));
    TempFolder folder;
    Oxel::Modeller* xml = dynamic_cast<Oxel::Modeller*>(GlobalKernel.GetList(Oxel::Kernel::modellers)[0].get());
    ASSERT_NE(xml, nullptr);

    struct Case {
        const char* chosen;
        int kind;
        const char* written;
        int root;
        const char* title;  // null: the title stays
    };
    const Case cases[] = {
        {"name", 0, "name.qzx", Oxel::Kernel::root_kernel, "name - Quarimond 2008 Tarn Edition"},
        {"x.txt", 0, "x.txt.qzx", Oxel::Kernel::root_kernel, "x.txt - Quarimond 2008 Tarn Edition"},
        {"a.XML", 0, "a.XML", Oxel::Kernel::root_kernel, "a - Quarimond 2008 Tarn Edition"},
        {"settings", 2, "settings.qzx", Oxel::Kernel::root_render_settings, nullptr},
    };
    for (const Case& c : cases) {
        const std::string before = w.getTitle().text();
        EXPECT_EQ(w.SaveSceneAs((folder / c.chosen).c_str(), c.kind), 1) << c.chosen;
        EXPECT_EQ(xml->PeekType((folder / c.written).c_str()), c.root) << c.written;
        EXPECT_EQ(w.getTitle().text(), std::string(c.title ? c.title : before.c_str())) << c.chosen;
    }
    EXPECT_EQ(folder.names(), (std::set<std::string>{"name.qzx", "x.txt.qzx", "a.XML", "settings.qzx"}));

    // Through the menu command: the dialog in another folder; the title follows the
    // file, the process's folder stays.
    TempFolder other;
    const std::string here = CurrentDirectory();
    {
        ModalDriver driver({choose_file(other / "room.qzx")});
        EXPECT_EQ(w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_SAVE_SCENE), nullptr), 1);
        ASSERT_EQ(driver.titles.size(), 1u);
        EXPECT_EQ(driver.titles[0], "Save Scene");
    }
    EXPECT_STREQ(w.getTitle().text(), "room - Quarimond 2008 Tarn Edition");
    EXPECT_EQ(xml->PeekType((other / "room.qzx").c_str()), Oxel::Kernel::root_kernel);
    EXPECT_EQ(CurrentDirectory(), here);
    EXPECT_EQ(std::string(w.lastFolder.text()), other.path);

    // A file its owner made read-only stays as it was, and the box says what failed.
    std::ofstream(folder / "locked.qzx") << "kept";
    chmod((folder / "locked.qzx").c_str(), 0444);
    {
        ModalDriver driver;
        EXPECT_EQ(w.SaveSceneAs((folder / "locked.qzx").c_str(), 0), 0);
        ASSERT_EQ(driver.titles.size(), 1u);
        EXPECT_EQ(driver.titles[0], "Error");
        EXPECT_NE(driver.texts[0].find("Failed in saving active scene \"" + (folder / "locked.qzx") +
                                       "\"\nScene: Default Scene\nModeler: XML Modeller\n"),
                  std::string::npos)
            << driver.texts[0];
    }
    EXPECT_EQ(read_file(folder / "locked.qzx"), "kept");
    EXPECT_STREQ(w.getTitle().text(), "room - Quarimond 2008 Tarn Edition");

    // During a load nothing is saved and no dialog opens: while its thread reads, and
    // after it has read until the window has taken the scene in.
    ModalDriver none;
    ASSERT_TRUE(w.StartLoading(example("box.qzx").c_str(), false, false));
    EXPECT_EQ(w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_SAVE_SCENE), nullptr), 0);
    EXPECT_EQ(w.SaveSceneAs((folder / "busy.qzx").c_str(), 0), 0);
    ASSERT_TRUE(LoadThread.Join());
    EXPECT_TRUE(IsApplicationBusy());
    EXPECT_EQ(w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_SAVE_SCENE), nullptr), 0);
    EXPECT_EQ(w.SaveSceneAs((folder / "busy.qzx").c_str(), 0), 0);
    wait_for_load();
    EXPECT_FALSE(IsApplicationBusy());
    EXPECT_TRUE(none.titles.empty());
    EXPECT_FALSE(Oxel::FileExists((folder / "busy.qzx").c_str()));
}

TEST(GuiSaveScene, TexturesCopiedOnceAndAnotherPictureOfTheNameReported) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    open_scene(w, example("textured.qzx"));
    const std::string bricks = read_file(example("textures/bricks.bmp"));
    ASSERT_FALSE(bricks.empty());
    TempFolder folder;
    for (int round = 0; round < 2; ++round) {
        ModalDriver driver;
        EXPECT_EQ(w.SaveSceneAs((folder / "t.qzx").c_str(), 1), 1);
        EXPECT_TRUE(driver.titles.empty()) << "round " << round;
        EXPECT_EQ(folder.names(), (std::set<std::string>{"t.qzx", "bricks.bmp"}));
        EXPECT_EQ(read_file(folder / "bricks.bmp"), bricks);
    }

    TempFolder taken;
    std::ofstream(taken / "bricks.bmp") << "another picture";
    {
        ModalDriver driver;
        EXPECT_EQ(w.SaveSceneAs((taken / "t").c_str(), 1), 1);
        ASSERT_EQ(driver.titles.size(), 1u);
        EXPECT_EQ(driver.titles[0], "Error");
        EXPECT_NE(driver.texts[0].find("The following textures could not be copied in the material library folder.\n"),
                  std::string::npos);
        EXPECT_NE(driver.texts[0].find("bricks.bmp"), std::string::npos) << driver.texts[0];
    }
    EXPECT_EQ(read_file(taken / "bricks.bmp"), "another picture");
    EXPECT_TRUE(Oxel::FileExists((taken / "t.qzx").c_str()));
}

// The file text after its first line (which names the file).
std::string after_first_line(const std::string& text) {
    const std::size_t end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(end + 1);
}

// The active tracer's status, read through its progress (atomics only).
std::string tracer_status() {
    x::string status;
    GlobalKernel.GetActiveRayTracerHandle()->get()->GetProgress(&status);
    return status.c_str();
}

// A render's intermediate picture goes where the render started writing it, whatever
// folder a save picks meanwhile; the process's folder (the crash guard's recovery
// file) does not move either. What a save writes meanwhile is the scene and the
// settings as they stood when the render started: byte for byte what a save just
// before it wrote, although the render has by then replaced the tracer's generator
// with its own (and lowers the tracer's sample counts as it goes). Textures saved with
// the scene go through the materials' texture links, which the render reads too.
void save_during_render(dMainFrame& w, const char* scene_file, const char* resolution, const std::vector<int>& kinds,
                        const char* texture = nullptr) {
    TempFolder folder, other;
    const std::string running = "running-" + std::to_string(getpid()) + ".png";
    std::ofstream(folder / "slow.qst")
        << "message \"Load " << example(scene_file) << "\"\n"
        << "set \"./Scenes/Default Scene/Cameras/Pinhole Camera/Resolution\" String \"" << resolution << "\"\n"
        << "set \"./Ray Tracers/Standard Ray Tracer/Rasterization\" String \"Progressive\"\n"
        // Passes until it is stopped: the render lasts while the saves come, however
        // quick the machine or slow the test's own thread.
        << "set \"./Ray Tracers/Standard Ray Tracer/Max Iterations\" Integer \"-1\"\n"
        << "set \"./Ray Tracers/Standard Ray Tracer/Sampling Criteria/Random Generator\" String \"Halton\"\n"
        << "set \"./Ray Tracers/Standard Ray Tracer/Image Filename\" String \"" << running << "\"\n"
        // Lit directly: the render need only run while the saves come.
        << "message \"./Irradiance Estimators/Diffuse Interreflection/Remove\"\n";
    ASSERT_TRUE(Oxel::ParseScript((folder / "slow.qst").c_str(), &GlobalKernel, true, nullptr, nullptr));
    const std::string intermediate = std::string(Oxel::GetRunningImageDirectory().c_str()) + running;
    std::remove(intermediate.c_str());
    const std::string here = CurrentDirectory();

    // The render lights the scene with a headlight, which the saves leave out.
    Oxel::Scene& scene = *GlobalKernel.ActiveScene().get();
    const std::size_t lights = scene.lights.size();
    ASSERT_TRUE(AddHeadlight(scene, x::transform(), w.addedHeadlight));
    auto saved = [&folder](const char* when, int kind) { return folder / (when + std::to_string(kind) + ".xml"); };
    for (int kind : kinds) EXPECT_EQ(w.SaveSceneAs(saved("before", kind).c_str(), kind), 1);
    // The save during the render copies the picture again.
    const std::string picture = texture ? read_file(example((std::string("textures/") + texture).c_str())) : "";
    if (texture) {
        ASSERT_FALSE(picture.empty());
        EXPECT_EQ(read_file(folder / texture), picture);
        std::remove((folder / texture).c_str());
    }

    ASSERT_TRUE(RayTraceThread.Restart(w.addedHeadlight.get()));
    // The render has no end of its own: a check that fails before the stop below
    // stops it too, so that the test fails instead of waiting out its limit.
    struct StopOnReturn {
        ~StopOnReturn() {
            if (!RayTraceThread.Running()) return;
            GlobalKernel.GetActiveRayTracerHandle()->get()->ExecuteCommandByPath(x::string("Stop Tracing"), nullptr);
            pump_until([] { return !RayTraceThread.Running(); });
            RayTraceThread.Join();
        }
    } stop_on_return;
    // Past its set-up: the tracer draws from a generator of its own now.
    EXPECT_TRUE(pump_until([] { return tracer_status().rfind("Ray Tracing", 0) == 0 || !RayTraceThread.Running(); }));
    for (int kind : kinds) EXPECT_EQ(w.SaveSceneAs(saved("during", kind).c_str(), kind), 1);
    {
        ModalDriver driver({choose_file(other / "during.qzx")});
        EXPECT_EQ(w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_SAVE_SCENE), nullptr), 1);
    }
    ASSERT_TRUE(RayTraceThread.Running()) << "the saves came after the render";
    if (texture) {
        EXPECT_EQ(read_file(folder / texture), picture);
    }
    EXPECT_EQ(scene.lights.size(), lights + 1) << "the headlight is still lit";
    // A pass has written the running picture; then the render is stopped.
    EXPECT_TRUE(pump_until([&] { return Oxel::FileExists(intermediate.c_str()); })) << intermediate;
    EXPECT_TRUE(GlobalKernel.GetActiveRayTracerHandle()->get()->ExecuteCommandByPath(x::string("Stop Tracing"), nullptr));
    ASSERT_TRUE(pump_until([] { return !RayTraceThread.Running(); }));
    RayTraceThread.Join();
    EXPECT_TRUE(w.RemoveHeadlight());

    for (int kind : kinds) {
        const std::string before = read_file(saved("before", kind));
        EXPECT_NE(before.find("Value=\"Halton\""), std::string::npos) << kind;
        EXPECT_EQ(after_first_line(read_file(saved("during", kind))), after_first_line(before)) << kind;
    }
    EXPECT_TRUE(Oxel::FileExists(intermediate.c_str())) << intermediate;
    EXPECT_EQ(other.names(), (std::set<std::string>{"during.qzx"}));
    EXPECT_EQ(CurrentDirectory(), here);
    EXPECT_FALSE(Oxel::FileExists((here + "/" + running).c_str()));
    std::remove(intermediate.c_str());
    open_scene(w, other / "during.qzx");
    EXPECT_EQ(GlobalKernel.ActiveScene()->lights.size(), lights);
}

TEST(GuiSaveScene, ARenderKeepsItsFolderWhileASavePicksAnother) {
    NEED_DISPLAY();
    MainWindowFixture f;
    // The scene with the settings, the render settings alone.
    save_during_render(*f.window, "box.qzx", "64x48", {0, 2});
}

TEST(GuiSaveScene, ASaveWithTexturesDuringARenderWritesTheSceneAsItStarted) {
    NEED_DISPLAY();
    MainWindowFixture f;
    // The scene with its textures, which the saves copy.
    save_during_render(*f.window, "textured.qzx", "240x180", {1}, "bricks.bmp");
}

// --- Merge ---

TEST(GuiMerge, DefaultPoliciesAddBothScenesInTheTreeAndTheViewer) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    open_scene(w, example("textured.qzx"));
    const Counts textured = active_counts();
    open_scene(w, example("box.qzx"));
    const Counts box = active_counts();

    // Every model of the box has a row one can see, named for what it is.
    FX::FXTreeItem* models = child(w.sceneTree->getFirstItem(), 0);
    ASSERT_EQ(root_rows(w, 0), int(box.models));
    std::vector<std::string> names;
    for (FX::FXTreeItem* row = models->getFirst(); row; row = row->getNext()) {
        names.push_back(row->getText().text());
        EXPECT_GE(row->getHeight(w.sceneTree), w.sceneTree->getFont()->getFontHeight());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Floor", "Ceiling", "Red Wall", "Green Wall", "Back Wall", "Front Wall",
                                               "Ceiling Lamp", "Glass Sphere", "Mirror Sphere"}));
    settle();
    screenshot("merge_before");

    // Cancel in "Open Settings": no file dialog, nothing loads.
    {
        ModalDriver driver;
        EXPECT_EQ(w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_MERGE), nullptr), 0);
        EXPECT_EQ(driver.titles, (std::vector<std::string>{"Open Settings"}));
        EXPECT_FALSE(loadInProgress);
    }
    // Ok with the defaults, then the file.
    const PolicyCodes policies = PolicyCodes::now();
    {
        ModalDriver driver({accept, choose_file(example("textured.qzx"))});
        EXPECT_EQ(w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_MERGE), nullptr), 1);
        EXPECT_EQ(driver.titles, (std::vector<std::string>{"Open Settings", "Merge Scene"}));
        EXPECT_STREQ(w.getTitle().text(), "Opening Scene - Quarimond 2008 Tarn Edition");
        wait_for_load();
    }
    ASSERT_FALSE(loadInProgress);
    const Counts merged = active_counts();
    EXPECT_EQ(merged, (Counts{box.models + textured.models, box.lights + textured.lights,
                              box.cameras + textured.cameras}));
    EXPECT_STREQ(w.getTitle().text(), "Quarimond 2008 Tarn Edition");
    EXPECT_EQ(root_rows(w, 0), int(merged.models));
    EXPECT_EQ(root_rows(w, 1), int(merged.lights));
    EXPECT_EQ(root_rows(w, 2), int(merged.cameras));
    EXPECT_TRUE(w.viewer->GetScene() == *GlobalKernel.GetActiveSceneHandle());
    EXPECT_EQ(w.viewer->objects.size(), 2 + merged.models + merged.lights + merged.cameras);
    EXPECT_FALSE(w.viewer->IsLocked());
    EXPECT_EQ(PolicyCodes::now(), policies);
    settle();
    screenshot("merge_after");
}

// --- Run Script ---

// The script's shell command holds the script's thread until the test lets it go: the
// script surely runs while the test looks at the window, whatever the machine's load.
std::atomic<bool> shell_released{false};
bool held_shell(const char*) {
    testing_time::wait_until([] { return shell_released.load(); });
    return true;
}

TEST(GuiRunScript, ProgressTitleViewerAndAFailingScript) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    Oxel::ShellHook = held_shell;
    // Let go however the test ends, so that a failed check does not leave the script held.
    struct LetGo {
        ~LetGo() { shell_released = true; }
    } let_go;
    TempFolder folder;
    std::ofstream(folder / "batch.qst") << "shell \"hold\"\nmessage \"Load " << example("box.qzx") << "\"\n";
    // A count no script has: the thread's own count replaces it once it has counted.
    constexpr std::uint32_t uncounted = 7777;
    __atomic_store_n(&ScriptThread.jobsTotal, uncounted, __ATOMIC_RELAXED);
    {
        ModalDriver driver({choose_file(folder / "batch.qst")});
        EXPECT_EQ(w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_RUN_SCRIPT), nullptr), 1);
        EXPECT_EQ(driver.titles, (std::vector<std::string>{"Execute Script"}));
    }
    ASSERT_TRUE(ScriptThread.Running());
    EXPECT_TRUE(w.viewer->IsLocked());
    EXPECT_EQ(w.SaveSceneAs((folder / "busy.qzx").c_str(), 0), 0) << "no save while a script runs";
    // The dialog shows the thread's counts of render jobs.
    EXPECT_TRUE(pump_until([] { return __atomic_load_n(&ScriptThread.jobsTotal, __ATOMIC_RELAXED) != uncounted; }));
    for (unsigned done : {0u, 1u, 2u}) {
        __atomic_store_n(&ScriptThread.jobsTotal, 3u, __ATOMIC_RELAXED);
        __atomic_store_n(&ScriptThread.jobsDone, done, __ATOMIC_RELAXED);
        w.onTimeoutScriptProgress(nullptr, 0, nullptr);
        EXPECT_EQ(w.progressDialog->getMessage(), FX::FXString("Render Job ") + FX::FXStringVal(done) + "/3");
        const FX::FXuint percent[] = {0, 33, 66};
        EXPECT_EQ(w.progressDialog->getProgress(), percent[done]);
    }
    EXPECT_TRUE(ScriptThread.Running()) << "the script ended while its shell command was held";
    shell_released = true;
    pump_until([&] { return w.getTitle().contains("batch"); });
    EXPECT_STREQ(w.getTitle().text(), "batch - Quarimond 2008 Tarn Edition");
    EXPECT_FALSE(w.viewer->IsLocked());
    const Oxel::Scene& scene = *GlobalKernel.ActiveScene().get();
    EXPECT_TRUE(w.viewer->GetScene() == *GlobalKernel.GetActiveSceneHandle());
    EXPECT_EQ(w.viewer->objects.size(), 2 + scene.models.size() + scene.lights.size() + scene.cameras.size());
    EXPECT_EQ(root_rows(w, 0), int(scene.models.size()));
    EXPECT_FALSE(w.progressDialog->shown());

    // A script that stops on an error: the warning box, then the scene as it is.
    std::ofstream(folder / "broken.qst") << "critical\nmessage \"Load " << (folder / "missing.qzx") << "\"\n";
    {
        ModalDriver driver;
        ASSERT_TRUE(w.RunScript((folder / "broken.qst").c_str()));
        pump_until([&] { return w.getTitle().contains("broken"); });
        EXPECT_EQ(driver.titles, (std::vector<std::string>{"Fatal Error"}));
        ASSERT_EQ(driver.texts.size(), 1u);
        EXPECT_NE(driver.texts[0].find("It seems that the script contains errors and the execution has stopped."),
                  std::string::npos);
    }
    Oxel::ShellHook = nullptr;
}

// --- where the file dialogs start ---

// A file dialog's answer as a person gives it: the name typed into the dialog's
// field (a path of its own, whatever folder the list shows), then Return.
ModalDriver::Step type_file(const std::string& file) {
    return [file](FX::FXTopWindow* modal) {
        FX::FXTextField* field = nullptr;
        std::function<void(FX::FXWindow*)> find = [&](FX::FXWindow* w) {
            for (FX::FXWindow* c = w->getFirst(); c && !field; c = c->getNext()) {
                if (auto* t = dynamic_cast<FX::FXTextField*>(c); t && t->shown()) field = t;
                find(c);
            }
        };
        find(modal);
        ASSERT_NE(field, nullptr) << modal->getTitle().text();
        field->setText(file.c_str());
        field->getTarget()->handle(field, FXSEL(FX::SEL_COMMAND, field->getSelector()), (void*)field->getText().text());
    };
}

// Notes the folder a file dialog shows as it opens, then cancels it.
ModalDriver::Step note_folder(std::vector<std::string>& folders) {
    return [&folders](FX::FXTopWindow* modal) {
        auto* dialog = dynamic_cast<FX::FXFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr) << modal->getTitle().text();
        folders.push_back(dialog->getDirectory().text());
        modal->handle(modal, FXSEL(FX::SEL_COMMAND, FX::FXDialogBox::ID_CANCEL), nullptr);
    };
}

TEST(GuiFileDialogs, ATypedPathIsWhereTheNextDialogsStart) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    // The first dialog starts in the folder the program was started from (the
    // test's), not the program's own.
    std::vector<std::string> folders;
    {
        ModalDriver driver({note_folder(folders)});
        EXPECT_EQ(w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_OPEN), nullptr), 0);
    }
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0], f.here);
    EXPECT_NE(folders[0], programFolder.c_str());

    // File > Open with the full path typed.
    {
        ModalDriver driver({type_file(example("outdoor.qzx"))});
        EXPECT_EQ(w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_OPEN), nullptr), 1);
        wait_for_load();
    }
    ASSERT_TRUE(w.lastOpenSucceeded);
    EXPECT_STREQ(w.getTitle().text(), "outdoor - Quarimond 2008 Tarn Edition");

    // Open, Merge (after "Open Settings") and Run Script start in that file's folder.
    folders.clear();
    {
        ModalDriver driver({note_folder(folders)});
        EXPECT_EQ(w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_OPEN), nullptr), 0);
    }
    {
        ModalDriver driver({accept, note_folder(folders)});
        EXPECT_EQ(w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_MERGE), nullptr), 0);
        EXPECT_EQ(driver.titles, (std::vector<std::string>{"Open Settings", "Merge Scene"}));
    }
    {
        ModalDriver driver({note_folder(folders)});
        EXPECT_EQ(w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_RUN_SCRIPT), nullptr), 0);
        EXPECT_EQ(driver.titles, (std::vector<std::string>{"Execute Script"}));
    }
    const std::string examples = FX::FXPath::directory(example("outdoor.qzx").c_str()).text();
    EXPECT_EQ(folders, (std::vector<std::string>{examples, examples, examples}));
    // The program's own folder stays its current directory.
    EXPECT_EQ(CurrentDirectory(), programFolder.c_str());
}

// --- cameras of a merged scene ---

// The box merged into the textured example (the default policies add the cameras):
// the scene's own camera stays active. With the added camera made active, saved and
// opened again: no two cameras share a name, the file's active camera is the added
// one, and the viewer looks through the camera batch mode renders with.
TEST(GuiMerge, SavedAndOpenedAgainTheViewerAndBatchModeShareTheCamera) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    TempFolder folder;
    open_scene(w, example("textured.qzx"));
    {
        ModalDriver driver({accept, choose_file(example("box.qzx"))});
        EXPECT_EQ(w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_MERGE), nullptr), 1);
        wait_for_load();
    }
    ASSERT_FALSE(loadInProgress);
    Oxel::Scene& merged = *GlobalKernel.ActiveScene().get();
    ASSERT_EQ(merged.cameras.size(), 2u);
    EXPECT_TRUE(merged.activeCamera == merged.cameras[0]) << "the scene's own camera stays active";
    merged.activeCamera = merged.cameras[1];  // the box's, added (and named apart)
    const x::string active = merged.activeCamera->GetName();
    ASSERT_EQ(w.SaveSceneAs((folder / "both.qzx").c_str(), 0), 1);

    auto frame_of = [](const Oxel::Handle& camera) { return static_cast<const Oxel::Camera*>(camera.get())->GetFrameConst(); };
    auto expect_same_frame = [](const x::transform& a, const x::transform& b) {
        for (const auto& [p, q] : {std::pair{a.origin, b.origin}, std::pair{a.z_axis, b.z_axis}})
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], q[k], 1e-4f) << k;
    };
    const x::transform merged_frame = frame_of(merged.activeCamera);
    open_scene(w, folder / "both.qzx");
    const Oxel::Scene& opened = *GlobalKernel.ActiveScene().get();
    ASSERT_EQ(opened.cameras.size(), 2u);
    EXPECT_STRNE(opened.cameras[0]->GetName().c_str(), opened.cameras[1]->GetName().c_str());
    // Batch mode renders the file's active camera as this load read it ...
    ASSERT_FALSE(opened.activeCamera.empty());
    EXPECT_STREQ(opened.activeCamera->GetName().c_str(), active.c_str());
    expect_same_frame(frame_of(opened.activeCamera), merged_frame);
    // ... and the viewer looks through that camera.
    const auto* seen = dynamic_cast<const Oxel::GLCamera*>(w.viewer->current_camera.get());
    ASSERT_NE(seen, nullptr);
    EXPECT_TRUE(seen->GetCamera() == opened.activeCamera);
    expect_same_frame(w.viewer->view_frame, merged_frame);
}

}  // namespace
