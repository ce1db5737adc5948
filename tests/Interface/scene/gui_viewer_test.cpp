// The main window's viewer and scene tree, and File > Open: the window tests run in
// the virtual X session of gui_session.sh; the pattern list needs no display.
#include "Interface/common/app_state.h"
#include "Interface/scene/gl_viewer.h"
#include "Interface/shell/main_window.h"
#include "Interface/materials/editor/material_editor.h"
#include "Interface/shell/workers.h"
#include "gui_input.h"
#include "gui_main_window.h"
#include "gui_app.h"
#include "core/kinds/io/modeller.h"
#include "engine/registry/linker.h"
#include "engine/scene/light.h"
#include "engine/scene/scene.h"
#include "Interface/render/console_window.h"
#include "Interface/shell/startup_rules.h"
#include "scratch_folder.h"

#include <fx.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
// Last: the X headers define None, Bool and Status as macros.
#include <X11/Xlib.h>

namespace {

// --- the pattern list ---

class ListedModeller : public Oxel::Modeller {
public:
    explicit ListedModeller(std::initializer_list<const char*> extensions) {
        for (const char* e : extensions) extensions_.push_back(e);
    }
    Oxel::StringList GetLoadExtensions() override { return extensions_; }

private:
    Oxel::StringList extensions_;
};

TEST(OpenFilePatterns, OneLinePerExtensionOfEveryModellerInOrder) {
    Oxel::Kernel kernel;
    kernel.GetList(Oxel::Kernel::modellers).push_back(Oxel::Handle::owning(new ListedModeller{"xml", "qzx"}));
    kernel.GetList(Oxel::Kernel::modellers).push_back(Oxel::Handle::owning(new ListedModeller{"3ds"}));
    EXPECT_STREQ(OpenFilePatterns(kernel).text(),
                 "All Supported Files (*.xml,*.qzx,*.3ds)\nXML Files (*.xml)\nQZX Files (*.qzx)\n3DS Files (*.3ds)\n"
                 "All Files (*)\n");
    Oxel::Kernel none;
    EXPECT_STREQ(OpenFilePatterns(none).text(), "All Supported Files ()\nAll Files (*)\n");
}

// --- windows ---

Oxel::Handle new_module(const char* name, int type) {
    const Oxel::Linker& linker = GlobalKernel.GetLinker();
    const int index = linker.FindModule(x::string(name), type);
    Oxel::Object* object = index < 0 ? nullptr : linker.NewObject(index);
    return object ? Oxel::Handle::owning(object) : Oxel::Handle();
}

x::iconnector<Oxel::Model> sphere_at(float x, float y, float z) {
    auto model = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    model->surface = new_module("Sphere", Oxel::type_surface);
    model->frame.origin = x::vec3(x, y, z);
    return model;
}

FX::FXTreeItem* child(FX::FXTreeItem* item, int k) {
    FX::FXTreeItem* c = item ? item->getFirst() : nullptr;
    for (int i = 0; c && i < k; ++i) c = c->getNext();
    return c;
}

// A left click at a point of the canvas, through the X server.
void click_canvas(GLQViewer* viewer, int x, int y) {
    Display* display = static_cast<Display*>(application()->getDisplay());
    XEvent event{};
    event.xbutton.display = display;
    event.xbutton.window = static_cast<Window>(viewer->id());
    event.xbutton.root = DefaultRootWindow(display);
    event.xbutton.x = x, event.xbutton.y = y;
    event.xbutton.button = Button1;
    event.xbutton.same_screen = True;
    event.xbutton.type = ButtonPress;
    XSendEvent(display, event.xbutton.window, True, ButtonPressMask, &event);
    event.xbutton.type = ButtonRelease;
    event.xbutton.state = Button1Mask;
    XSendEvent(display, event.xbutton.window, True, ButtonReleaseMask, &event);
    settle();
}

// The scene made the kernel's active one and shown in the window's viewer and tree.
void show_scene(dMainFrame& w, const x::iconnector<Oxel::Scene>& scene) {
    GlobalKernel.SetActiveScene(scene);
    w.ShowActiveSceneInViewer();
    w.RebuildSceneTree();
}

// A scene of the given name with spheres at the given heights.
x::iconnector<Oxel::Scene> scene_of_spheres(const char* name, std::initializer_list<float> heights) {
    auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    scene->SetName(name);
    for (float z : heights) scene->models.push_back(sphere_at(0, 0, z));
    return scene;
}

TEST(GuiSceneTree, ItemsByRoleIconsFromTheViewerAndFitOnTheTreeSelection) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    ASSERT_NE(w.viewer, nullptr);
    ASSERT_NE(w.sceneTree, nullptr);

    // No models: the roots are there, Models without children.
    auto empty = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    empty->SetName("Empty");
    empty->lights.push_back(Oxel::Handle::owning(new Oxel::Light));
    show_scene(w, empty);
    FX::FXTreeItem* top = w.sceneTree->getFirstItem();
    ASSERT_NE(top, nullptr);
    EXPECT_STREQ(top->getText().text(), "Empty");
    ASSERT_NE(child(top, 2), nullptr);
    EXPECT_STREQ(child(top, 0)->getText().text(), "Models");
    EXPECT_STREQ(child(top, 1)->getText().text(), "Lights");
    EXPECT_STREQ(child(top, 2)->getText().text(), "Cameras");
    EXPECT_EQ(child(top, 0)->getNumChildren(), 0);
    EXPECT_EQ(child(top, 1)->getNumChildren(), 1);

    // Two spheres (the first disabled) and a disabled light, seen from above.
    auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    scene->SetName("Room");
    auto disabled = sphere_at(-2, 0, 0), plain = sphere_at(2, 0, 0);
    disabled->SetEnabled(false);
    disabled->SetName("Off");
    plain->SetName("On");
    scene->models.push_back(disabled);
    scene->models.push_back(plain);
    auto light = x::iconnector<Oxel::Light>::owning(new Oxel::Light);
    light->SetEnabled(false);
    scene->lights.push_back(light);
    show_scene(w, scene);
    GLQViewer& v = *w.viewer;
    v.view_frame = x::transform(x::vec3(1, 0, 0), x::vec3(0, -1, 0), x::vec3(0, 0, -1), x::vec3(0, 0, 12),
                                x::transform::orthonormal);
    v.Redraw();
    settle();
    FX::FXTreeItem* models = child(w.sceneTree->getFirstItem(), 0);
    FX::FXTreeItem* lights = child(w.sceneTree->getFirstItem(), 1);
    EXPECT_STREQ(child(models, 0)->getText().text(), "Off");
    EXPECT_EQ(child(models, 0)->getOpenIcon(), w.icons[dMainFrame::icon_disabled_model]);
    EXPECT_EQ(child(lights, 0)->getOpenIcon(), w.icons[dMainFrame::icon_disabled_light]);

    // Selected in the viewer: the disabled model shows the selected icon, the
    // disabled light its disabled icon still.
    v.SelectObject(v.objects[2]);
    v.AddToSelection(v.objects[4]);
    w.SyncSceneTree();
    EXPECT_EQ(child(models, 0)->getOpenIcon(), w.icons[dMainFrame::icon_selected]);
    EXPECT_EQ(child(lights, 0)->getOpenIcon(), w.icons[dMainFrame::icon_disabled_light]);
    EXPECT_FALSE(child(models, 0)->isSelected()) << "the viewer does not select tree items";

    // A click on the second sphere in the viewer selects it; the tree shows it.
    v.ClearSelection();
    const x::vec3 at = v.view_frame.inverse_point(x::vec3(2, 0, 0));
    const int px = int(v.viewport_width / 2.0f + at.x * v.focal_factor * v.viewport_height / at.z);
    const int py = int(v.viewport_height / 2.0f + at.y * v.focal_factor * v.viewport_height / at.z);
    click_canvas(&v, px, py);
    EXPECT_TRUE(pump_until([&] { return v.IsModelSelected(1); })) << "the click selected nothing";
    EXPECT_EQ(child(models, 1)->getOpenIcon(), w.icons[dMainFrame::icon_selected]);
    EXPECT_NE(child(models, 0)->getOpenIcon(), w.icons[dMainFrame::icon_selected]);
    screenshot("tree_selection");

    // The first sphere's tree item selected, Fit frames it.
    v.ClearSelection();
    w.sceneTree->selectItem(child(models, 0));
    v.handle(&w, FXSEL(FX::SEL_COMMAND, GLQViewer::ID_FIT), nullptr);
    const x::vec3 centre = v.view_frame.inverse_point(x::vec3(-2, 0, 0));
    EXPECT_NEAR(centre.x, 0, 1e-4f);
    EXPECT_NEAR(centre.y, 0, 1e-4f);
    EXPECT_GT(centre.z, 0);

    // Hidden in the viewer: the hidden icon; Show All brings it back.
    v.SelectObject(v.objects[3]);
    v.handle(&w, FXSEL(FX::SEL_COMMAND, GLQViewer::ID_HIDE_SELECTION), nullptr);
    EXPECT_EQ(child(models, 1)->getOpenIcon(), w.icons[dMainFrame::icon_hidden]);
    v.handle(&w, FXSEL(FX::SEL_COMMAND, GLQViewer::ID_SHOW_ALL), nullptr);
    EXPECT_EQ(child(models, 1)->getOpenIcon(), nullptr);
}

// While a material preview renders, its worker has made the preview scene the kernel's
// active one: the tree takes nothing from the kernel then (neither the preview's
// objects nor a handle the worker is writing), and catches up once the kernel is back.
TEST(GuiSceneTree, WaitsForTheKernelWhileAMaterialPreviewHasIt) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    ASSERT_NE(w.viewer, nullptr);
    ASSERT_NE(w.sceneTree, nullptr);
    auto scene = scene_of_spheres("Room", {-2, 2});
    show_scene(w, scene);
    FX::FXTreeItem* models = child(w.sceneTree->getFirstItem(), 0);
    ASSERT_NE(child(models, 1), nullptr);
    ASSERT_EQ(child(models, 0)->getOpenIcon(), nullptr);

    // The preview's scene in the kernel, as its worker puts it there: three models,
    // one more than the room has, all disabled.
    auto preview = scene_of_spheres("Material Library", {0, 1, 2});
    for (Oxel::Handle& m : preview->models) static_cast<Oxel::Model*>(m.get())->SetEnabled(false);
    dMaterialEditor::PreviewRunning = true;
    GlobalKernel.SetActiveScene(preview);
    w.viewer->SelectObject(w.viewer->objects[2]);
    w.SyncSceneTree();
    w.RebuildSceneTree();
    EXPECT_STREQ(w.sceneTree->getFirstItem()->getText().text(), "Room");
    EXPECT_EQ(child(models, 0)->getOpenIcon(), nullptr) << "the icons were taken while the kernel was lent";
    EXPECT_EQ(child(models, 1)->getOpenIcon(), nullptr);
    EXPECT_EQ(w.sceneTreeOwed, 2);

    // Still lent when the retry comes: owed again, nothing read.
    w.handle(&w, FXSEL(FX::SEL_TIMEOUT, dMainFrame::ID_TIMER_SCENE_TREE_OWED), nullptr);
    EXPECT_EQ(w.sceneTreeOwed, 2);
    EXPECT_STREQ(w.sceneTree->getFirstItem()->getText().text(), "Room");
    EXPECT_EQ(child(models, 0)->getOpenIcon(), nullptr);

    // Back: the owed rebuild shows the room with the viewer's selection.
    GlobalKernel.SetActiveScene(scene);
    dMaterialEditor::PreviewRunning = false;
    EXPECT_TRUE(pump_until([&] { return w.sceneTreeOwed == 0; })) << "the owed rebuild never ran";
    models = child(w.sceneTree->getFirstItem(), 0);
    ASSERT_NE(child(models, 1), nullptr);
    EXPECT_EQ(child(models, 2), nullptr);
    EXPECT_EQ(child(models, 0)->getOpenIcon(), w.icons[dMainFrame::icon_selected]);
    EXPECT_EQ(child(models, 1)->getOpenIcon(), nullptr);
}

// Closes the modal box that shows up, noting its title.
class BoxCloser : public FX::FXObject {
    FXDECLARE(BoxCloser)
public:
    enum { ID_LOOK = 1 };
    std::string title;
    long onLook(FX::FXObject*, FX::FXSelector, void*) {
        if (auto* box = dynamic_cast<FX::FXTopWindow*>(application()->getModalWindow())) {
            title = box->getTitle().text();
            screenshot("open_error");
            application()->stopModal();
        } else {
            application()->addTimeout(this, ID_LOOK, 100);
        }
        return 1;
    }
};

FXDEFMAP(BoxCloser) BoxCloserMap[] = {FXMAPFUNC(FX::SEL_TIMEOUT, BoxCloser::ID_LOOK, BoxCloser::onLook)};
FXIMPLEMENT(BoxCloser, FX::FXObject, BoxCloserMap, ARRAYNUMBER(BoxCloserMap))

TEST(GuiOpen, TitlesLockingTheWorkingFolderAndAFailedFile) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    GLQViewer& v = *w.viewer;
    const std::string box = std::string(OXEL_EXAMPLES) + "/box.qzx";
    const std::string folder_before = CurrentDirectory();

    ASSERT_TRUE(w.StartLoading(box.c_str(), false, false));
    EXPECT_STREQ(w.getTitle().text(), "Opening Scene - Quarimond 2008 Tarn Edition");
    EXPECT_TRUE(v.IsLocked());
    // While the file is read, nothing in the viewer edits the scene it shows.
    if (!v.objects.empty()) {
        v.SelectObject(v.objects.back());
        EXPECT_EQ(v.handle(&w, FXSEL(FX::SEL_COMMAND, GLQViewer::ID_HIDE_SELECTION), nullptr), 0);
        EXPECT_FALSE(v.objects.back()->IsHidden());
    }
    {
        long result = -1;
        EXPECT_EQ(refusal_of(&w, dMainFrame::ID_NEW, result),
                  "Warning|File > New has to wait: a scene is being opened.|OK");
        EXPECT_EQ(result, 0) << "busy";
    }
    wait_for_load();
    ASSERT_FALSE(loadInProgress);
    EXPECT_FALSE(v.IsLocked());
    EXPECT_STREQ(w.getTitle().text(), "box - Quarimond 2008 Tarn Edition");
    EXPECT_EQ(CurrentDirectory(), folder_before);
    const x::iconnector<Oxel::Scene> opened = *GlobalKernel.GetActiveSceneHandle();
    EXPECT_TRUE(v.GetScene() == opened);
    EXPECT_EQ(v.objects.size(), 2 + opened->models.size() + opened->lights.size() + opened->cameras.size());
    EXPECT_EQ(v.view_kind, Oxel::GLScene::view_camera) << "the viewer looks through the scene's camera";
    settle();
    screenshot("opened_box");

    // A damaged file: the error box, the reason in the log, the scene kept.
    const std::string damaged = scratch_root() +
                                "/damaged-" + std::to_string(getpid()) + ".qzx";
    {
        std::ofstream out(damaged, std::ios::binary);
        for (int i = 0; i < 3000; ++i) out.put(char((i * 7919) & 0xff));
    }
    BoxCloser closer;
    application()->addTimeout(&closer, BoxCloser::ID_LOOK, 100);
    ASSERT_TRUE(w.StartLoading(damaged.c_str(), false, false));
    wait_for_load();
    application()->removeTimeout(&closer, BoxCloser::ID_LOOK);
    EXPECT_EQ(closer.title, "Error");
    EXPECT_TRUE(*GlobalKernel.GetActiveSceneHandle() == opened);
    EXPECT_TRUE(v.GetScene() == opened);
    GlobalKernel.GetLog().flush();
    const std::string line = "Error: The given file (although supported) can not be opened. (" + damaged + ")";
    pump_until([&] { return std::string(w.console->logText->getText().text()).find(line) != std::string::npos; });
    const std::string logged = w.console->logText->getText().text();
    EXPECT_NE(logged.find("Error: The given file (although supported) can not be opened. (" + damaged + ")"),
              std::string::npos)
        << logged;
    std::remove(damaged.c_str());
}

}  // namespace
