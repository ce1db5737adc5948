// What the window tests of the main window share: running the event loop for a
// while, waiting for a load, the main window with the engine started, and answering
// the modal boxes a command opens.
#pragma once

#include "Interface/common/app_state.h"
#include "Interface/render/console_window.h"
#include "Interface/shell/main_window.h"
#include "Interface/shell/startup_rules.h"
#include "Interface/shell/workers.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"
#include "engine/registry/process.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "modules/materials/materials.h"
#include "modules/textures/textures.h"
#include "gui_app.h"
#include "time_limits.h"

#include <fx.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// Runs the window's events until the condition holds (a thread's work done, a title
// set); false only when the limit, far beyond any normal wait, passed first.
template <class Condition>
bool pump_until(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(500)) {
    const bool met = testing_time::wait_until(
        [&] {
            if (condition()) return true;
            application()->runWhileEvents();
            return false;
        },
        limit);
    if (met) settle();
    return met;
}

// A new object of the program's module of that name and type (empty when missing).
inline Oxel::Handle new_module(const char* name, int type) {
    const Oxel::Linker& linker = GlobalKernel.GetLinker();
    const int index = linker.FindModule(x::string(name), type);
    return index < 0 ? Oxel::Handle() : Oxel::Handle::owning(linker.NewObject(index));
}

// One grey diffuse sphere at the origin and one "Omni Light" as the module is made
// (no radiance yet): the test lights it or not.
inline x::iconnector<Oxel::Scene> sphere_scene() {
    auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    auto model = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    model->surface = new_module("Sphere", Oxel::type_surface);
    model->material = Oxel::NewDiffuseMaterial();
    model->material->SetChild(x::string("./Reflectance/"), Oxel::NewConstantTexture(x::shading_color(0.8f, 0.8f, 0.8f)),
                              Oxel::type_texture);
    scene->models.push_back(model);
    auto light = x::iconnector<Oxel::Light>::owning(new Oxel::Light);
    light->emittance = new_module("Omni Light", Oxel::type_emittance);
    scene->lights.push_back(light);
    return scene;
}

// The scene as the kernel's only and active one, shown in the viewer and the tree.
inline void show_scene(dMainFrame* window, const x::iconnector<Oxel::Scene>& scene) {
    GlobalKernel.GetList(Oxel::Kernel::scenes) = x::array<Oxel::Handle>();
    GlobalKernel.GetList(Oxel::Kernel::scenes).push_back(scene);
    GlobalKernel.SetActiveScene(scene);
    window->ShowActiveSceneInViewer();
    window->RebuildSceneTree();
}

// Holds the scene's derived values for reading, as a window would, until it goes: a
// render started meanwhile waits in its set-up, before it reads the scene. The hold
// lives on a thread of its own, so that the window's thread, running dialogs and
// events meanwhile, never holds this lock under the toolkit's own.
class SceneValuesHold {
public:
    SceneValuesHold() : thread_([this] {
        const std::shared_lock<std::shared_mutex> reading(Oxel::SceneDerivedValuesMutex());
        std::unique_lock<std::mutex> lock(mutex_);
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }
    ~SceneValuesHold() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    SceneValuesHold(const SceneValuesHold&) = delete;
    SceneValuesHold& operator=(const SceneValuesHold&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false, released_ = false;
    std::thread thread_;
};

// Until the loading thread is done and the window has shown its result.
inline void wait_for_load() { EXPECT_TRUE(pump_until([] { return !loadInProgress; })) << "the load did not end"; }

// The box example opened in the window and lit directly: a render of it need only
// run, not gather the light's bounces.
inline void open_direct_box(dMainFrame& window) {
    ASSERT_TRUE(window.StartLoading((std::string(OXEL_EXAMPLES) + "/box.qzx").c_str(), false, false));
    wait_for_load();
    ASSERT_TRUE(GlobalKernel.ExecuteCommand(x::string("./Irradiance Estimators/Diffuse Interreflection/Remove"), nullptr));
    // The photon map the gathering took its light from, which would otherwise render
    // the bounces itself.
    ASSERT_TRUE(GlobalKernel.ExecuteCommand(x::string("./Irradiance Estimators/Photon Mapping/Remove"), nullptr));
}

// The interactive main window with the engine started, the console hidden; the
// working directory, the log and the window titles are put back when it goes (an
// opened scene's name would carry over to the next test).
struct MainWindowFixture {
    MainWindowFixture() {
        EXPECT_TRUE(getcwd(here, sizeof here));
        batchMode = false;
        window = new dMainFrame(application());
        window->create();
        window->console->hide();
        // Renders run at the normal priority: beside a busy machine one that yields to
        // everything else (the program's default) waits minutes for a processor.
        Oxel::SetRenderPriority(0);
        settle();
    }
    ~MainWindowFixture() {
        delete window;
        Oxel::GlobalLog = saved_log;
        sceneTitle = saved_scene_title;
        windowTitle = saved_window_title;
        EXPECT_EQ(chdir(here), 0);
    }
    x::iconnector<x::Log> saved_log = Oxel::GlobalLog;
    FX::FXString saved_scene_title = sceneTitle;
    FX::FXString saved_window_title = windowTitle;
    char here[4096] = {};
    dMainFrame* window = nullptr;
};

// Answers every modal box that opens while it lives: records the box's title and
// its texts (its labels, joined by "|"), then sends it the button given for that
// title (the toolkit's message box identifiers; ID_ACCEPT for other dialogs).
class BoxAnswerer : public FX::FXObject {
    FXDECLARE(BoxAnswerer)
public:
    enum { ID_LOOK = 1 };
    explicit BoxAnswerer(FX::FXSelector (*button)(const std::string& title)) : button_(button) {
        application()->addTimeout(this, ID_LOOK, 50);
    }
    ~BoxAnswerer() override { application()->removeTimeout(this, ID_LOOK); }
    long onLook(FX::FXObject*, FX::FXSelector, void*) {
        if (FX::FXWindow* box = application()->getModalWindow()) {
            std::string texts;
            collect(box, texts);
            seen.push_back(std::string(static_cast<FX::FXTopWindow*>(box)->getTitle().text()) + "|" + texts);
            box->handle(this, FXSEL(FX::SEL_COMMAND, button_(static_cast<FX::FXTopWindow*>(box)->getTitle().text())),
                        nullptr);
        }
        application()->addTimeout(this, ID_LOOK, 50);
        return 1;
    }
    std::vector<std::string> seen;

protected:
    BoxAnswerer() = default;

private:
    static void collect(FX::FXWindow* window, std::string& texts) {
        for (FX::FXWindow* child = window->getFirst(); child; child = child->getNext()) {
            if (auto* label = dynamic_cast<FX::FXLabel*>(child))
                if (!dynamic_cast<FX::FXButton*>(child) && !label->getText().empty()) texts += label->getText().text();
            collect(child, texts);
        }
    }
    FX::FXSelector (*button_)(const std::string&) = nullptr;
};

// In one test file only: the toolkit's metaclass of BoxAnswerer.
#define IMPLEMENT_BOX_ANSWERER()                                                   \
    FXDEFMAP(BoxAnswerer) BoxAnswererMap[] = {                                     \
        FXMAPFUNC(FX::SEL_TIMEOUT, BoxAnswerer::ID_LOOK, BoxAnswerer::onLook)};    \
    FXIMPLEMENT(BoxAnswerer, FX::FXObject, BoxAnswererMap, ARRAYNUMBER(BoxAnswererMap))
