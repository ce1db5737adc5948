// The scene tree's right-click menu and its item commands on the main window: the
// entries a selection offers and which are enabled (a right press through the X
// server picks the item under the pointer), and the commands themselves: rename,
// enable, delete (top-level, inside groups, inside a package), show and hide, the
// double click; their refusals while the application is busy, and a tree that a
// script has left behind.
#include "Interface/widgets/enter_value.h"
#include "Interface/scene/gl_viewer.h"
#include "Interface/materials/editor/material_editor.h"
#include "Interface/scene/scene_settings.h"
#include "Interface/shell/workers.h"
#include "core/kinds/render/camera.h"
#include "engine/scene/modelpackage.h"
#include "viewer/drawing/drawing_settings.h"
#include "gui_input.h"
#include "gui_main_window.h"

#include <fx.h>
#include <fxkeys.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

x::iconnector<Oxel::Model> named_model(const char* name) {
    auto model = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    model->SetName(x::string(name));
    return model;
}

x::iconnector<Oxel::Light> named_light(const char* name) {
    auto light = x::iconnector<Oxel::Light>::owning(new Oxel::Light);
    light->SetName(x::string(name));
    return light;
}

// Models Box, Group (holding Leg and Seat), Crate; lights Lamp and Group Light
// (holding Bulb); cameras Front and Side.
struct TreeScene {
    explicit TreeScene(dMainFrame& w) : window(w) {
        scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
        scene->SetName(x::string("Room"));
        group->subModels.push_back(leg);
        group->subModels.push_back(seat);
        for (const auto& m : {box, group, crate}) scene->models.push_back(m);
        group_light->subLights.push_back(bulb);
        scene->lights.push_back(lamp);
        scene->lights.push_back(group_light);
        for (const char* name : {"Front", "Side"}) {
            Oxel::Handle camera = new_module("Pinhole Camera", Oxel::type_camera);
            camera->SetName(x::string(name));
            scene->cameras.push_back(camera);
        }
        scene->activeCamera = scene->cameras[0];
        show_scene(&window, scene);
    }
    FX::FXTreeItem* root(int k) const {
        FX::FXTreeItem* item = window.sceneTree->getFirstItem()->getFirst();
        for (int i = 0; i < k; ++i) item = item->getNext();
        return item;
    }
    FX::FXTreeItem* item(int root_index, const std::string& label) const {
        return find(root(root_index), label);
    }
    static FX::FXTreeItem* find(FX::FXTreeItem* parent, const std::string& label) {
        for (FX::FXTreeItem* c = parent ? parent->getFirst() : nullptr; c; c = c->getNext()) {
            if (label == c->getText().text()) return c;
            if (FX::FXTreeItem* inner = find(c, label)) return inner;
        }
        return nullptr;
    }
    // Selects exactly these items (as Control clicks would).
    void select(std::initializer_list<FX::FXTreeItem*> items) {
        window.sceneTree->killSelection(false);
        for (FX::FXTreeItem* i : items) {
            ASSERT_NE(i, nullptr);
            window.sceneTree->selectItem(i, false);
        }
    }
    long run(FX::FXSelector id) { return window.handle(&window, FXSEL(FX::SEL_COMMAND, id), nullptr); }

    dMainFrame& window;
    x::iconnector<Oxel::Scene> scene;
    x::iconnector<Oxel::Model> box = named_model("Box"), group = named_model("Group"), crate = named_model("Crate");
    x::iconnector<Oxel::Model> leg = named_model("Leg"), seat = named_model("Seat");
    x::iconnector<Oxel::Light> lamp = named_light("Lamp"), group_light = named_light("Group Light");
    x::iconnector<Oxel::Light> bulb = named_light("Bulb");
};

// The entries of a menu pane as "text" or "text (off)" for a disabled one, "--" for
// a separator; `look`, when given, sees each entry.
std::vector<std::string> entries_of(FX::FXWindow* pane,
                                    const std::function<void(FX::FXMenuCaption*)>& look = nullptr) {
    std::vector<std::string> entries;
    for (FX::FXWindow* c = pane ? pane->getFirst() : nullptr; c; c = c->getNext()) {
        if (dynamic_cast<FX::FXMenuSeparator*>(c)) {
            entries.push_back("--");
        } else if (auto* e = dynamic_cast<FX::FXMenuCaption*>(c)) {
            std::string text = e->getText().text();
            entries.push_back(e->isEnabled() ? text : text + " (off)");
            if (look) look(e);
        }
    }
    return entries;
}

// A right press on the item through the server; the menu's entries (entries_of), or
// with `cascade` those of that cascade's pane; none when no menu opened.
std::vector<std::string> menu_of(dMainFrame& window, FX::FXTreeItem* item,
                                 const std::function<void(FX::FXMenuCaption*)>& look = nullptr,
                                 const std::string& cascade = "") {
    std::vector<std::string> entries;
    ModalSteps steps({[&](FX::FXWindow* menu) {
        if (cascade.empty()) {
            entries = entries_of(menu, look);
        } else {
            entries_of(menu, [&](FX::FXMenuCaption* e) {
                auto* c = dynamic_cast<FX::FXMenuCascade*>(e);
                if (c && cascade == e->getText().text()) entries = entries_of(c->getMenu(), look);
            });
        }
        ModalSteps::end(menu, false);
    }});
    FX::FXTreeList* tree = window.sceneTree;
    tree->makeItemVisible(item);
    settle();
    const int y = gui_input::row_y(tree, 60, [&](int x, int y) { return tree->getItemAt(x, y) == item; });
    EXPECT_GE(y, 0);
    gui_input::click(tree, 60, y + 2, Button3);
    settle();
    EXPECT_EQ(steps.unexpected, 0);
    return entries;
}

bool has(const std::vector<std::string>& menu, const std::string& entry) {
    for (const std::string& e : menu)
        if (e == entry) return true;
    return false;
}

}  // namespace

// Which entries a selection offers and enables.
TEST(GuiSceneTreeMenu, EntriesFollowTheSelectionAndTheLock) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    TreeScene t(w);

    // An unselected model right-clicked: it alone is selected; the model entries on.
    t.select({t.item(1, "Lamp")});
    const std::vector<std::string> model_menu = menu_of(w, t.item(0, "Crate"));
    EXPECT_TRUE(t.item(0, "Crate")->isSelected());
    EXPECT_FALSE(t.item(1, "Lamp")->isSelected());
    EXPECT_EQ(model_menu,
              (std::vector<std::string>{"Edit Material...", "Apply Material", "Smooth", "Outline", "Bevel", "Modeling",
                                        "Instancing (off)", "--", "Center in View", "Fit in View",
                                        "Go-to/Follow (off)", "--", "Show", "Hide", "Select", "Unselect", "Enable",
                                        "Disable", "--", "Group...", "Ungroup", "Delete", "--", "Rename...", "--",
                                        "Color..."}));

    // Lights alone: the model cascades there but off, no Instancing.
    t.select({t.item(1, "Lamp"), t.item(1, "Group Light")});
    const std::vector<std::string> lights_menu = menu_of(w, t.item(1, "Lamp"));
    EXPECT_TRUE(t.item(1, "Group Light")->isSelected()) << "a press on a selected item keeps the selection";
    EXPECT_EQ(std::vector<std::string>(lights_menu.begin(), lights_menu.begin() + 7),
              (std::vector<std::string>{"Edit Light...", "Apply Material (off)", "Smooth (off)", "Outline (off)",
                                        "Bevel (off)", "Modeling (off)", "--"}));
    EXPECT_EQ(lights_menu.back(), "Color... (off)");
    EXPECT_FALSE(has(lights_menu, "Instancing") || has(lights_menu, "Instancing (off)"));
    EXPECT_TRUE(has(lights_menu, "Group...") && has(lights_menu, "Ungroup (off)") && has(lights_menu, "Rename... (off)"));

    // Models and lights together: no Group, no Ungroup.
    t.select({t.item(0, "Box"), t.item(1, "Lamp")});
    const std::vector<std::string> mixed = menu_of(w, t.item(0, "Box"));
    EXPECT_TRUE(has(mixed, "Group... (off)") && has(mixed, "Ungroup (off)"));

    // One camera: Go-to/Follow on, also while the viewer is locked; two: off.
    w.viewer->Lock();
    t.select({});
    const std::vector<std::string> camera_menu = menu_of(w, t.item(2, "Side"));
    EXPECT_EQ(camera_menu[0], "Edit Camera... (off)");
    EXPECT_TRUE(has(camera_menu, "Go-to/Follow"));
    // Locked (as while a render runs): the view entries stay on, the edits go off.
    for (const char* on : {"Center in View", "Fit in View", "Show", "Hide"}) EXPECT_TRUE(has(camera_menu, on)) << on;
    for (const char* off : {"Select (off)", "Unselect (off)", "Enable (off)", "Disable (off)", "Delete (off)"})
        EXPECT_TRUE(has(camera_menu, off)) << off;
    t.select({t.item(2, "Front"), t.item(2, "Side")});
    EXPECT_TRUE(has(menu_of(w, t.item(2, "Side")), "Go-to/Follow (off)"));
    w.viewer->Unlock();

    // The roots: the Lights root alone offers Sort; the scene item Transform, Rename
    // and Clean Up.
    t.select({});
    EXPECT_EQ(menu_of(w, t.root(1)), std::vector<std::string>{"Sort"});
    EXPECT_EQ(menu_of(w, w.sceneTree->getFirstItem()),
              (std::vector<std::string>{"Transform", "Cameras", "--", "Rename...", "Clean Up"}));
}

// The scene item's Transform cascade: its three moves, sent to the viewer as its own
// messages; all of the scene's entries off while the viewer is locked.
TEST(GuiSceneTreeMenu, TheSceneItemsTransformCascadeSendsTheViewersMoves) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    TreeScene t(w);
    std::vector<std::pair<FX::FXObject*, FX::FXSelector>> sent;
    const std::vector<std::string> moves =
        menu_of(w, w.sceneTree->getFirstItem(),
                [&](FX::FXMenuCaption* e) {
                    auto* c = dynamic_cast<FX::FXMenuCommand*>(e);
                    ASSERT_NE(c, nullptr);
                    sent.emplace_back(c->getTarget(), c->getSelector());
                },
                "Transform");
    EXPECT_EQ(moves, (std::vector<std::string>{"Move to Origin", "Move to Ground", "Revert Y-Z"}));
    const std::vector<std::pair<FX::FXObject*, FX::FXSelector>> expected = {
        {w.viewer, 113}, {w.viewer, 114}, {w.viewer, 115}};
    EXPECT_EQ(sent, expected);

    w.viewer->Lock();
    EXPECT_EQ(menu_of(w, w.sceneTree->getFirstItem()),
              (std::vector<std::string>{"Transform (off)", "Cameras (off)", "--", "Rename... (off)", "Clean Up (off)"}));
    w.viewer->Unlock();
}

namespace {

struct Box {
    x::vec3 lo, hi;
};

// The union of the scene's model boxes, walked here rather than asked of the scene.
Box models_box(const Oxel::Scene& scene) {
    Box b{{FLT_MAX, FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX, -FLT_MAX}};
    for (const Oxel::Handle& h : scene.models) {
        x::vec3 lo, hi;
        if (h.empty() || !x::iconnector_cast<Oxel::Model>(h)->GetBoundingBox(lo, hi)) continue;
        b.lo = x::vec3(std::min(b.lo.x, lo.x), std::min(b.lo.y, lo.y), std::min(b.lo.z, lo.z));
        b.hi = x::vec3(std::max(b.hi.x, hi.x), std::max(b.hi.y, hi.y), std::max(b.hi.z, hi.z));
    }
    return b;
}

x::vec3 eye_of(const Oxel::Scene& scene) {
    return x::iconnector_cast<Oxel::Camera>(scene.cameras[0])->GetFrameConst().origin;
}

void expect_near(const x::vec3& a, const x::vec3& b, const char* what) {
    const float tolerance = 1e-4f * (1 + std::fabs(b.x) + std::fabs(b.y) + std::fabs(b.z));
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

}  // namespace

// Each move on the box example: the models' box and the camera's eye go where the
// move's closed form puts them; the viewer shows the moved scene (its old steps, whose
// frames no longer fit, gone); nothing moves while the viewer is locked.
TEST(GuiSceneTreeMenu, TheSceneMovesPlaceTheBoxExampleAsTheirClosedFormsSay) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    ASSERT_TRUE(w.StartLoading((std::string(OXEL_EXAMPLES) + "/box.qzx").c_str(), false, false));
    wait_for_load();
    const x::iconnector<Oxel::Scene> scene = GlobalKernel.ActiveScene();
    ASSERT_FALSE(scene->cameras.empty());
    auto move = [&](int id) { return w.viewer->handle(&w, FXSEL(FX::SEL_COMMAND, id), nullptr); };
    auto centre = [](const Box& b) { return (b.lo + b.hi) * 0.5f; };

    // The example away from the origin and off the ground first, so that every move
    // has work to do; then an edit undone, whose steps the moves must forget.
    x::transform away;
    away.origin = x::vec3(1.5f, -2, 3);
    scene->TransformAll(away);
    w.ShowActiveSceneInViewer();
    w.RebuildSceneTree();
    x::array<int> first;
    first.push_back(0);
    ASSERT_TRUE(w.viewer->ChangeObjectsSelection(first, {}, {}, 1));
    ASSERT_EQ(w.viewer->onCmdDuplicate(&w, 0, nullptr), 1);
    ASSERT_EQ(w.viewer->onCmdUndo(&w, FXSEL(FX::SEL_COMMAND, GLQViewer::ID_UNDO), nullptr), 1);
    ASSERT_FALSE(w.viewer->redo_stack.empty());

    // Locked: refused, nothing moved.
    const Box before_origin = models_box(*scene);
    const x::vec3 eye = eye_of(*scene);
    w.viewer->Lock();
    EXPECT_EQ(move(GLQViewer::ID_MOVE_TO_ORIGIN), 0);
    w.viewer->Unlock();
    expect_near(models_box(*scene).lo, before_origin.lo, "a locked viewer moved the scene");

    // Move to Origin: everything by minus the box's centre.
    ASSERT_EQ(move(GLQViewer::ID_MOVE_TO_ORIGIN), 1);
    const x::vec3 c = centre(before_origin);
    Box now = models_box(*scene);
    expect_near(now.lo, before_origin.lo - c, "box low corner after Move to Origin");
    expect_near(now.hi, before_origin.hi - c, "box high corner after Move to Origin");
    expect_near(eye_of(*scene), eye - c, "eye after Move to Origin");
    EXPECT_TRUE(w.viewer->undo_stack.empty() && w.viewer->redo_stack.empty());
    EXPECT_EQ(w.viewer->ModelCount(), scene->models.size());

    // Move to Ground: up by minus the lowest z, x and y unchanged.
    const Box before_ground = now;
    const x::vec3 eye_ground = eye_of(*scene);
    ASSERT_EQ(move(GLQViewer::ID_MOVE_TO_GROUND), 1);
    now = models_box(*scene);
    const x::vec3 up(0, 0, -before_ground.lo.z);
    expect_near(now.lo, before_ground.lo + up, "box low corner after Move to Ground");
    expect_near(now.hi, before_ground.hi + up, "box high corner after Move to Ground");
    EXPECT_NEAR(now.lo.z, 0.0f, 1e-5f);
    expect_near(eye_of(*scene), eye_ground + up, "eye after Move to Ground");

    // Revert Y-Z: about the box's centre, (x, y, z) - c goes to (x, -z, y) - c.
    const Box before_turn = now;
    const x::vec3 ct = centre(before_turn);
    const x::vec3 eye_turn = eye_of(*scene) - ct;
    ASSERT_EQ(move(GLQViewer::ID_REVERT_YZ), 1);
    now = models_box(*scene);
    const x::vec3 half = (before_turn.hi - before_turn.lo) * 0.5f;
    expect_near(now.lo, ct - x::vec3(half.x, half.z, half.y), "box low corner after Revert Y-Z");
    expect_near(now.hi, ct + x::vec3(half.x, half.z, half.y), "box high corner after Revert Y-Z");
    expect_near(eye_of(*scene), ct + x::vec3(eye_turn.x, -eye_turn.z, eye_turn.y), "eye after Revert Y-Z");
}

// Each right press replaces the menu before it with all its cascades' panes: they
// are windows of their own, which used to stay behind with the main window as their
// target (a leak per press, and a dangling target once that window had gone).
TEST(GuiSceneTreeMenu, ARightPressReplacesTheWholeMenuBeforeIt) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    TreeScene t(w);
    auto shells = [] {
        int n = 0;
        for (FX::FXWindow* c = application()->getRootWindow()->getFirst(); c; c = c->getNext()) ++n;
        return n;
    };
    ASSERT_TRUE(has(menu_of(w, t.item(0, "Box")), "Smooth"));
    const int after_one = shells();
    ASSERT_TRUE(has(menu_of(w, t.item(0, "Crate")), "Smooth"));
    EXPECT_EQ(shells(), after_one);
}

// Rename picks the model before the light, the first camera when only cameras are
// selected, a model inside a group when nothing else is; Disable leaves a camera
// alone; Hide then Show; the double click toggles the viewer's selection unless the
// viewer is locked.
TEST(GuiSceneTreeMenu, RenameEnableShowAndTheDoubleClick) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    TreeScene t(w);
    auto rename = [&](const char* to) {
        ModalSteps steps({[to](FX::FXWindow* dialog) {
            EXPECT_STREQ(ModalSteps::title(dialog).c_str(), "Enter Name");
            gui_input::key(dialog, XK_a, ControlMask);
            gui_input::type(dialog, to);
            gui_input::key(dialog, XK_Return);
        }});
        const long handled = t.run(dMainFrame::ID_RENAME_ITEM);
        EXPECT_TRUE(steps.done());
        return handled;
    };
    t.select({t.item(1, "Lamp"), t.item(0, "Crate")});
    EXPECT_EQ(rename("Chest"), 1);
    EXPECT_STREQ(t.crate->GetName().c_str(), "Chest");
    EXPECT_STREQ(t.lamp->GetName().c_str(), "Lamp");
    EXPECT_TRUE(t.item(0, "Chest"));
    t.select({t.item(2, "Side"), t.item(2, "Front")});
    EXPECT_EQ(rename("Main"), 1);
    EXPECT_STREQ(t.scene->cameras[0]->GetName().c_str(), "Main");
    EXPECT_STREQ(t.scene->cameras[1]->GetName().c_str(), "Side");
    t.select({t.item(0, "Seat")});
    EXPECT_EQ(rename("Cushion"), 1);
    EXPECT_STREQ(t.seat->GetName().c_str(), "Cushion");

    // Disable: the models and lights, never a camera.
    t.select({t.item(0, "Box"), t.item(1, "Lamp"), t.item(2, "Side")});
    EXPECT_EQ(t.run(dMainFrame::ID_DISABLE_ITEMS), 1);
    EXPECT_FALSE(t.box->IsEnabled());
    EXPECT_FALSE(t.lamp->IsEnabled());
    EXPECT_TRUE(t.scene->cameras[1]->IsEnabled());
    EXPECT_EQ(t.run(dMainFrame::ID_ENABLE_ITEMS), 1);
    EXPECT_TRUE(t.box->IsEnabled() && t.lamp->IsEnabled());

    // Hide, then Show: the viewer's state as it was.
    t.select({t.item(0, "Box"), t.item(1, "Lamp")});
    EXPECT_EQ(t.run(dMainFrame::ID_HIDE_ITEMS), 1);
    EXPECT_TRUE(w.viewer->IsModelHidden(0) && w.viewer->IsLightHidden(0));
    EXPECT_FALSE(w.viewer->IsModelHidden(1));
    EXPECT_EQ(t.run(dMainFrame::ID_SHOW_ITEMS), 1);
    EXPECT_FALSE(w.viewer->IsModelHidden(0) || w.viewer->IsLightHidden(0));

    // The double click toggles the viewer's selection; locked, it does nothing.
    auto double_click = [&] {
        return w.handle(w.sceneTree, FXSEL(FX::SEL_DOUBLECLICKED, dMainFrame::ID_SCENE_TREE), nullptr);
    };
    t.select({t.item(0, "Box")});
    EXPECT_EQ(double_click(), 1);
    EXPECT_TRUE(w.viewer->IsModelSelected(0));
    w.viewer->Lock();
    EXPECT_EQ(double_click(), 0);
    EXPECT_TRUE(w.viewer->IsModelSelected(0));
    w.viewer->Unlock();
    EXPECT_EQ(double_click(), 1);
    EXPECT_FALSE(w.viewer->IsModelSelected(0));
}

// Delete: top-level objects through the viewer; sub-models of two groups remove
// only the first group's; a package's instanced model is refused with its box; a
// tree a script has left behind deletes the objects its items stood for, and an
// item whose object is gone deletes nothing.
TEST(GuiSceneTreeMenu, DeleteFindsItsObjectsAndRefusesInsideAPackage) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    TreeScene t(w);
    auto other = named_model("Other");
    auto shelf = named_model("Shelf");
    other->subModels.push_back(shelf);
    t.scene->models.push_back(other);
    auto package = x::iconnector<Oxel::ModelPackage>::owning(new Oxel::ModelPackage);
    package->SetName(x::string("Forest"));
    auto tree_model = named_model("Tree");
    package->SetInstancedModel(tree_model);
    t.scene->models.push_back(package);
    w.RebuildSceneTree();

    // Sub-models of two groups: the first group's selected ones only.
    t.select({t.item(0, "Seat"), t.item(0, "Shelf")});
    EXPECT_EQ(t.run(dMainFrame::ID_DELETE_ITEMS), 1);
    ASSERT_EQ(t.group->subModels.size(), 1u);
    EXPECT_EQ(t.group->subModels[0], Oxel::Handle(t.leg));
    EXPECT_EQ(other->subModels.size(), 1u);

    // Inside a package: the box, nothing deleted.
    FX::FXTreeItem* instanced = TreeScene::find(t.item(0, package->GetName().c_str()), "Tree");
    ASSERT_TRUE(instanced);
    t.select({instanced});
    {
        std::string seen;
        ModalSteps steps({[&](FX::FXWindow* box) {
            seen = ModalSteps::title(box) + "|" + gui_input::texts_of(box);
            box->handle(box, FXSEL(FX::SEL_COMMAND, FX::FXMessageBox::ID_CLICKED_OK), nullptr);
        }});
        EXPECT_EQ(t.run(dMainFrame::ID_DELETE_ITEMS), 0);
        EXPECT_EQ(seen, "Can not Delete|You can not delete the instance object of a package!|OK");
    }
    EXPECT_EQ(package->GetInstancedModelConst()->get(), tree_model.get());

    // A script took Box out behind the tree's back: the item that stood at Crate's
    // old place still deletes Crate; Box's item deletes nothing.
    FX::FXTreeItem* crate_item = t.item(0, "Crate");
    FX::FXTreeItem* box_item = t.item(0, "Box");
    ASSERT_TRUE(crate_item && box_item);
    t.scene->models = x::array<Oxel::Handle>();
    for (const Oxel::Handle& m : {Oxel::Handle(t.group), Oxel::Handle(t.crate), Oxel::Handle(other), Oxel::Handle(package)})
        t.scene->models.push_back(m);
    w.ShowActiveSceneInViewer();
    t.select({box_item});
    EXPECT_EQ(t.run(dMainFrame::ID_DELETE_ITEMS), 0);
    EXPECT_EQ(t.scene->models.size(), 4u);
    EXPECT_EQ(t.group->subModels.size(), 1u);
    t.select({crate_item});
    EXPECT_EQ(t.run(dMainFrame::ID_DELETE_ITEMS), 1);
    ASSERT_EQ(t.scene->models.size(), 3u);
    EXPECT_EQ(t.scene->models[0], Oxel::Handle(t.group));
    EXPECT_EQ(t.scene->models[1], Oxel::Handle(other));

}

// While a render runs every command that changes the scene does nothing (the five
// inserts among them), and the render's picture is the one a render without them
// gives.
TEST(GuiSceneTreeMenu, ChangesAreRefusedWhileARenderRuns) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    x::iconnector<Oxel::Scene> scene = sphere_scene();
    auto light = x::iconnector_cast<Oxel::Light>(scene->lights[0]);
    light->SetName(x::string("Lamp"));
    light->emittance->SetParameter(x::string("Attenuation"), x::any("None"), nullptr);
    light->emittance->SetChild(x::string("./Radiance/"), Oxel::NewConstantTexture(x::shading_color(1, 1, 1)),
                               Oxel::type_texture);
    show_scene(&w, scene);
    w.viewer->FitView(false);
    ASSERT_TRUE(w.BuildCameraList());
    light->frame.origin = dynamic_cast<Oxel::Camera*>(scene->activeCamera.get())->GetFrameConst().origin;
    scene->activeCamera->SetParameterByPath(x::string("Resolution"), x::any("32x24"), nullptr);
    w.RebuildSceneTree();

    auto render = [&](const std::function<void()>& during) {
        {
            // The render's set-up waits for the values the scene's readers hold: while
            // this hold lasts, the render runs and has not read its scene.
            const SceneValuesHold hold;
            ModalSteps no_question(std::vector<ModalSteps::Step>{});
            EXPECT_EQ(w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_RENDER_NOW), nullptr), 1);
            EXPECT_TRUE(IsApplicationBusy());
            during();
            EXPECT_EQ(no_question.unexpected, 0) << ::testing::PrintToString(no_question.seen);
        }
        EXPECT_TRUE(pump_until([] { return !renderStarted; })) << "the render did not end";
        std::vector<float> pixels;
        for (std::size_t i = 0; i < Oxel::RenderImage.element_count(); ++i) {
            const auto& p = Oxel::RenderImage.pixels()[i];
            pixels.insert(pixels.end(), {p.r, p.g, p.b});
        }
        return pixels;
    };
    const std::vector<float> plain = render([] {});
    ASSERT_EQ(plain.size(), 32u * 24u * 3u);
    ASSERT_GT(*std::max_element(plain.begin(), plain.end()), 0.0f);

    FX::FXTreeItem* models = w.sceneTree->getFirstItem()->getFirst();
    FX::FXTreeItem* lights = models->getNext();
    const std::vector<float> attempted = render([&] {
        w.sceneTree->killSelection(false);
        w.sceneTree->selectItem(models->getFirst(), false);
        w.sceneTree->selectItem(lights->getFirst(), false);
        // Each says why it waits, named by its menu entry.
        const std::pair<FX::FXSelector, const char*> commands[] = {
            {dMainFrame::ID_DELETE_ITEMS, "Delete"},         {dMainFrame::ID_DISABLE_ITEMS, "Disable"},
            {dMainFrame::ID_ENABLE_ITEMS, "Enable"},         {dMainFrame::ID_RENAME_ITEM, "Rename"},
            {dMainFrame::ID_SORT_LIGHTS, "Sort"},            {dMainFrame::ID_RENAME_SCENE, "Rename"},
            {dMainFrame::ID_CLEAN_UP, "Clean Up"},           {dMainFrame::ID_GROUP_MODELS, "Group"},
            {dMainFrame::ID_GROUP_LIGHTS, "Group"},          {dMainFrame::ID_UNGROUP_MODELS, "Ungroup"},
            {dMainFrame::ID_UNGROUP_LIGHTS, "Ungroup"},      {dMainFrame::ID_EDIT_MATERIAL, "Edit Material"},
            {dMainFrame::ID_EDIT_LIGHT, "Edit Light"},       {dMainFrame::ID_EDIT_CAMERA, "Edit Camera"},
            {dMainFrame::ID_INSERT_CAMERA, "Insert"},        {dMainFrame::ID_INSERT_OMNI_LIGHT, "Insert"},
            {dMainFrame::ID_INSERT_SPOT_LIGHT, "Insert"},    {dMainFrame::ID_INSERT_IES_LIGHT, "Insert"},
            {dMainFrame::ID_INSERT_PROJECTOR_LIGHT, "Insert"}};
        for (const auto& [id, what] : commands) {
            long result = -1;
            const std::string said = refusal_of(&w, id, result);
            EXPECT_EQ(result, 0) << what;
            EXPECT_EQ(said, std::string("Warning|") + what + " has to wait: a render is running (Render > Stop ends it).|OK")
                << id;
        }
        // The viewer's own edits, which its keys reach while the Edit menu is greyed.
        const std::pair<FX::FXSelector, const char*> viewer_commands[] = {
            {GLQViewer::ID_DELETE, "Delete"},
            {GLQViewer::ID_DUPLICATE, "Duplicate"},
            {GLQViewer::ID_GROUP, "Group"},
            {GLQViewer::ID_UNGROUP, "Ungroup"},
            {GLQViewer::ID_UNDO, "Undo last viewer change"},
            {GLQViewer::ID_REDO, "Redo last viewer change"}};
        for (const auto& [id, what] : viewer_commands) {
            long result = -1;
            const std::string said = refusal_of(w.viewer, id, result);
            EXPECT_EQ(result, 0) << what;
            EXPECT_EQ(said, std::string("Warning|") + what + " has to wait: a render is running (Render > Stop ends it).|OK");
        }
        EXPECT_EQ(w.handle(w.sceneTree, FXSEL(FX::SEL_DOUBLECLICKED, dMainFrame::ID_SCENE_TREE), nullptr), 0);
    });
    EXPECT_EQ(scene->models.size(), 1u);
    ASSERT_EQ(scene->lights.size(), 1u);
    EXPECT_EQ(scene->cameras.size(), 1u);
    EXPECT_TRUE(light->IsEnabled());
    EXPECT_EQ(attempted, plain) << "the same picture";
}

// The scene's commands: camera entry N made active (none past the last camera), the
// scene renamed through "Enter Name" (the window's title follows), Clean Up cancelled keeping the undo history
// and accepted emptying it and dropping the bitmaps no texture holds.
TEST(GuiSceneTreeMenu, ActiveCameraRenameSceneAndCleanUp) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    TreeScene t(w);
    Oxel::Handle third = new_module("Pinhole Camera", Oxel::type_camera);
    t.scene->cameras.push_back(third);
    w.ShowActiveSceneInViewer();
    w.RebuildSceneTree();
    auto entry = [&](int n) {
        // A camera entry of a menu, its number in its user data.
        FX::FXMenuPane pane(&w);
        auto* command = new FX::FXMenuCommand(&pane, "camera");
        command->setUserData(reinterpret_cast<void*>(FX::FXival(n)));
        return w.handle(command, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_SET_ACTIVE_CAMERA), nullptr);
    };
    EXPECT_EQ(entry(3), 0);
    EXPECT_EQ(t.scene->activeCamera, t.scene->cameras[0]);
    EXPECT_EQ(entry(2), 1);
    EXPECT_EQ(t.scene->activeCamera, third);

    // The scene item's Cameras cascade: one entry per camera, the active one checked;
    // an entry chosen makes its camera the active one.
    t.select({});
    const std::string third_name = third->GetName().c_str();
    EXPECT_EQ(menu_of(w, w.sceneTree->getFirstItem(), nullptr, "Cameras"),
              (std::vector<std::string>{"Front", "Side", third_name}));
    std::vector<std::string> checked;
    {
        ModalSteps steps({[&](FX::FXWindow* menu) {
            for (FX::FXWindow* c = menu->getFirst(); c; c = c->getNext())
                if (auto* cascade = dynamic_cast<FX::FXMenuCascade*>(c))
                    if (cascade->getText() == "Cameras") {
                        FX::FXMenuRadio* side = nullptr;
                        for (FX::FXWindow* e = cascade->getMenu()->getFirst(); e; e = e->getNext())
                            if (auto* radio = dynamic_cast<FX::FXMenuRadio*>(e)) {
                                if (radio->getCheck()) checked.push_back(radio->getText().text());
                                if (radio->getText() == "Side") side = radio;
                            }
                        if (side) {
                            static_cast<FX::FXPopup*>(menu)->popdown();
                            side->getTarget()->handle(side, FXSEL(FX::SEL_COMMAND, side->getSelector()), nullptr);
                            return;
                        }
                    }
            ModalSteps::end(menu, false);
        }});
        FX::FXTreeItem* root = w.sceneTree->getFirstItem();
        const int y = gui_input::row_y(w.sceneTree, 20, [&](int x, int y) { return w.sceneTree->getItemAt(x, y) == root; });
        ASSERT_GE(y, 0);
        gui_input::click(w.sceneTree, 20, y + 2, Button3);
        settle();
        EXPECT_TRUE(steps.done());
    }
    EXPECT_EQ(checked, std::vector<std::string>{third_name});
    EXPECT_EQ(t.scene->activeCamera, t.scene->cameras[1]) << "the Side entry did not make Side active";

    {
        ModalSteps steps({[](FX::FXWindow* dialog) {
            EXPECT_STREQ(ModalSteps::title(dialog).c_str(), "Enter Name");
            gui_input::key(dialog, XK_a, ControlMask);
            gui_input::type(dialog, "Hall");
            gui_input::key(dialog, XK_Return);
        }});
        EXPECT_EQ(t.run(dMainFrame::ID_RENAME_SCENE), 1);
    }
    EXPECT_STREQ(t.scene->GetName().c_str(), "Hall");
    EXPECT_STREQ(w.sceneTree->getFirstItem()->getText().text(), "Hall");
    EXPECT_STREQ(w.getTitle().text(), "Hall - Quarimond 2008 Tarn Edition");

    // An undo step (Box deleted), then Clean Up: cancelled, the step stays.
    t.select({t.item(0, "Box")});
    ASSERT_EQ(t.run(dMainFrame::ID_DELETE_ITEMS), 1);
    ASSERT_EQ(w.viewer->undo_stack.size(), 1u);
    auto answer = [](FX::FXuint button, std::string* seen) {
        return [button, seen](FX::FXWindow* box) {
            *seen = ModalSteps::title(box) + "|" + gui_input::texts_of(box);
            box->handle(box, FXSEL(FX::SEL_COMMAND, button), nullptr);
        };
    };
    // Two bitmaps: one a texture holds (the test's handle stands for it), one not.
    Oxel::BitmapInfo used, unused;
    used.name = x::string("used.png");
    used.color = x::iconnector<Oxel::ColorPyramid>::owning(new Oxel::ColorPyramid);
    unused.name = x::string("unused.png");
    unused.color = x::iconnector<Oxel::ColorPyramid>::owning(new Oxel::ColorPyramid);
    const x::iconnector<Oxel::ColorPyramid> texture_holds = used.color;
    t.scene->bitmaps.push_back(unused);
    t.scene->bitmaps.push_back(used);
    unused = Oxel::BitmapInfo();
    std::string seen;
    {
        ModalSteps steps({answer(FX::FXMessageBox::ID_CLICKED_CANCEL, &seen)});
        EXPECT_EQ(t.run(dMainFrame::ID_CLEAN_UP), 1);
    }
    EXPECT_EQ(seen, "Cleaning Up|This will remove any unused instances, textures and free space from scene.\n"
                    "Note: it will not be possible to undo afterwards!|OK|Cancel");
    EXPECT_EQ(w.viewer->undo_stack.size(), 1u);
    EXPECT_EQ(t.scene->bitmaps.size(), 2u);
    {
        ModalSteps steps({answer(FX::FXMessageBox::ID_CLICKED_OK, &seen)});
        EXPECT_EQ(t.run(dMainFrame::ID_CLEAN_UP), 1);
    }
    EXPECT_EQ(w.viewer->undo_stack.size(), 0u);
    ASSERT_EQ(t.scene->bitmaps.size(), 1u);
    EXPECT_STREQ(t.scene->bitmaps[0].name.c_str(), "used.png");
    EXPECT_EQ(t.scene->bitmaps[0].color, texture_holds);
}

// Edit Light on a light of a group edits the group's lights only; Edit Camera opens on
// the chosen camera.
TEST(GuiSceneTreeMenu, EditLightAndEditCameraOpenSceneSettingsOnTheirObject) {
    NEED_DISPLAY();
    MainWindowFixture f;
    TreeScene t(*f.window);
    const x::array<Oxel::Handle> top = t.scene->lights;
    t.select({t.item(1, "Bulb")});
    std::string shown;
    std::size_t listed = 0;
    ModalSteps edit_light({[&](FX::FXWindow* w) {
        auto* dialog = dynamic_cast<dSceneSettings*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->tabBook->getCurrent(), dSceneSettings::page_lights);
        listed = std::size_t(dialog->lightList->getNumItems());
        shown = dialog->lightList->getText().text();
        // An edit of the working copy, then Ok.
        dialog->copies.lights[0]->SetName(x::string("Bright Bulb"));
        dialog->handle(dialog, FXSEL(FX::SEL_COMMAND, dSceneSettings::ID_SETTINGS_OK), nullptr);
    }});
    EXPECT_EQ(t.run(dMainFrame::ID_EDIT_LIGHT), 1);
    EXPECT_EQ(edit_light.unexpected, 0);
    EXPECT_EQ(listed, 1u);  // the group's lights only
    EXPECT_EQ(shown, "Bulb");
    ASSERT_EQ(t.group_light->subLights.size(), 1u);
    EXPECT_NE(t.group_light->subLights[0].get(), t.bulb.get());  // the working copy went in
    EXPECT_STREQ(t.group_light->subLights[0]->GetName().c_str(), "Bright Bulb");
    EXPECT_STREQ(t.bulb->GetName().c_str(), "Bulb");
    // The scene's own list is the same, entry for entry.
    ASSERT_EQ(t.scene->lights.size(), top.size());
    for (std::size_t i = 0; i < top.size(); ++i) EXPECT_EQ(t.scene->lights[i].get(), top[i].get()) << i;
    EXPECT_STREQ(t.lamp->GetName().c_str(), "Lamp");

    const x::array<Oxel::Handle> cameras = t.scene->cameras;
    t.select({t.item(2, "Side")});
    int page = -1;
    ModalSteps edit_camera({[&](FX::FXWindow* w) {
        auto* dialog = dynamic_cast<dSceneSettings*>(w);
        ASSERT_NE(dialog, nullptr);
        page = dialog->tabBook->getCurrent();
        shown = dialog->cameraList->getText().text();
        dialog->handle(dialog, FXSEL(FX::SEL_COMMAND, dSceneSettings::ID_SETTINGS_CANCEL), nullptr);
    }});
    EXPECT_EQ(t.run(dMainFrame::ID_EDIT_CAMERA), 0);
    EXPECT_EQ(edit_camera.unexpected, 0);
    EXPECT_EQ(page, dSceneSettings::page_cameras);
    EXPECT_EQ(shown, "Side");
    ASSERT_EQ(t.scene->cameras.size(), cameras.size());
    for (std::size_t i = 0; i < cameras.size(); ++i) EXPECT_EQ(t.scene->cameras[i].get(), cameras[i].get()) << i;
    // Nothing selected to edit: no dialog.
    t.select({});
    ModalSteps none(std::vector<ModalSteps::Step>{});
    EXPECT_EQ(t.run(dMainFrame::ID_EDIT_LIGHT), 0);
    EXPECT_EQ(t.run(dMainFrame::ID_EDIT_CAMERA), 0);
    EXPECT_EQ(none.unexpected, 0);
}

// The item menu's Color... opens the colour dialog on the models' display colour and
// stores the colour chosen.
TEST(GuiSceneTreeMenu, ColorFromTheItemMenuSetsTheModelsDisplayColour) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    TreeScene t(w);
    const std::uint8_t saved[3] = {Oxel::GLModelColor[0], Oxel::GLModelColor[1], Oxel::GLModelColor[2]};
    t.select({t.item(0, "Box")});
    std::string title;
    ModalSteps steps({[](FX::FXWindow* menu) { EXPECT_TRUE(ModalSteps::choose(menu, "Color...")); },
                      [&](FX::FXWindow* dialog) {
                          auto* colours = dynamic_cast<FX::FXColorDialog*>(dialog);
                          ASSERT_NE(colours, nullptr) << ModalSteps::title(dialog);
                          title = colours->getTitle().text();
                          colours->setRGBA(FXRGB(10, 120, 230));
                          ModalSteps::end(dialog, true);
                      }});
    FX::FXTreeItem* box = t.item(0, "Box");
    const int y = gui_input::row_y(w.sceneTree, 60, [&](int x, int y) { return w.sceneTree->getItemAt(x, y) == box; });
    ASSERT_GE(y, 0);
    gui_input::click(w.sceneTree, 60, y + 2, Button3);
    settle();
    EXPECT_TRUE(steps.done());
    EXPECT_EQ(steps.unexpected, 0);
    EXPECT_EQ(title, "Select Color");
    EXPECT_EQ((std::vector<int>{Oxel::GLModelColor[0], Oxel::GLModelColor[1], Oxel::GLModelColor[2]}),
              (std::vector<int>{10, 120, 230}));
    for (int k = 0; k < 3; ++k) Oxel::GLModelColor[k] = saved[k];
}

// The viewer's M key: "Scene Settings" on the selected light; with a model selected
// too, not the scene settings (a model's material is edited elsewhere).
TEST(GuiSceneTreeMenu, TheViewersMKeyEditsTheSelectedLight) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    x::iconnector<Oxel::Scene> scene = sphere_scene();
    auto second = x::iconnector<Oxel::Light>::owning(new Oxel::Light);
    second->emittance = new_module("Omni Light", Oxel::type_emittance);
    second->SetName(x::string("Second"));
    scene->lights.push_back(second);
    show_scene(&w, scene);
    // The first pick as a click selects, the others added as a Shift click adds.
    auto select = [&](std::initializer_list<std::pair<int, int>> picks) {
        w.viewer->ClearSelection();
        bool first = true;
        for (const auto& pick : picks) {
            Oxel::GLObject* wanted = w.viewer->ObjectAt(pick.first, pick.second);
            ASSERT_NE(wanted, nullptr);
            for (std::size_t i = 0; i < w.viewer->objects.size() && first; ++i)
                if (w.viewer->objects[i].get() == wanted) w.viewer->SelectObject(w.viewer->objects[i]);
            wanted->SetSelected(true);
            first = false;
        }
    };
    auto press_m = [&] {
        FX::FXEvent event{};
        event.type = FX::SEL_KEYPRESS;
        event.code = FX::KEY_m;
        return w.viewer->handle(w.viewer, FXSEL(FX::SEL_KEYPRESS, 0), &event);
    };
    select({{1, Oxel::GLScene::kind_light}});
    std::string shown;
    int page = -1;
    ModalSteps edit({[&](FX::FXWindow* window) {
        auto* dialog = dynamic_cast<dSceneSettings*>(window);
        ASSERT_NE(dialog, nullptr);
        page = dialog->tabBook->getCurrent();
        shown = dialog->lightList->getText().text();
        dialog->handle(dialog, FXSEL(FX::SEL_COMMAND, dSceneSettings::ID_SETTINGS_CANCEL), nullptr);
    }});
    EXPECT_EQ(press_m(), 1);
    EXPECT_EQ(edit.unexpected, 0);
    EXPECT_TRUE(edit.done());
    EXPECT_EQ(page, dSceneSettings::page_lights);
    EXPECT_EQ(shown, "Second");
    // A model and a light: the material editor on the model, not the scene settings.
    select({{0, Oxel::GLScene::kind_model}, {1, Oxel::GLScene::kind_light}});
    ASSERT_TRUE(w.viewer->IsObjectSelected(0, Oxel::GLScene::kind_model));
    ASSERT_TRUE(w.viewer->IsObjectSelected(1, Oxel::GLScene::kind_light));
    std::string editor_model;
    ModalSteps material({[&](FX::FXWindow* window) {
        auto* editor = dynamic_cast<dMaterialEditor*>(window);
        ASSERT_NE(editor, nullptr) << ModalSteps::title(window);
        editor_model = editor->modelCombo->getText().text();
        ModalSteps::end(window, false);
    }});
    EXPECT_EQ(press_m(), 1);
    EXPECT_TRUE(material.done()) << "M on a model opened no material editor";
    EXPECT_EQ(material.unexpected, 0);
    EXPECT_EQ(editor_model, std::string(scene->models[0]->GetName().c_str()));
}


namespace {

// Answers "Enter Name" with the name and Ok; counts the dialogs answered.
struct NameAnswer {
    explicit NameAnswer(const char* name)
        : steps({[name](FX::FXWindow* w) {
              auto* dialog = dynamic_cast<dEnterValue*>(w);
              ASSERT_NE(dialog, nullptr);
              EXPECT_STREQ(dialog->GetValue().text(), "");
              dialog->valueField->setText(name);
              ModalSteps::end(w, true);
          }}) {}
    ModalSteps steps;
};

std::vector<std::string> names_of(const x::array<Oxel::Handle>& list) {
    std::vector<std::string> names;
    for (const Oxel::Handle& h : list) names.push_back(h->GetName().c_str());
    return names;
}

using Names = std::vector<std::string>;

}  // namespace

// Top level through the viewer (one undo step each): Group Models leaves a package
// out, Ungroup Models dissolves only the first selected group. Inside a group the
// group's list is edited and no undo step is recorded.
TEST(GuiSceneTreeMenu, GroupAndUngroupModelsAtTheTopAndInsideAGroup) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    TreeScene t(w);
    auto package = x::iconnector<Oxel::ModelPackage>::owning(new Oxel::ModelPackage);
    package->SetName(x::string("Forest"));
    package->SetInstancedModel(named_model("Tree"));
    t.scene->models.push_back(package);
    w.ShowActiveSceneInViewer();
    w.RebuildSceneTree();
    const std::size_t undo = w.viewer->undo_stack.size();

    const std::string forest = package->GetName().c_str();
    t.select({t.item(0, "Box"), t.item(0, "Crate"), t.item(0, forest)});
    {
        NameAnswer pair("Pair");
        EXPECT_EQ(t.run(dMainFrame::ID_GROUP_MODELS), 1);
        EXPECT_EQ(pair.steps.unexpected, 0);
    }
    EXPECT_EQ(names_of(t.scene->models), (Names{"Group", forest, "Pair"}));
    ASSERT_EQ(t.scene->models.size(), 3u);
    EXPECT_EQ(names_of(static_cast<Oxel::Model&>(*t.scene->models[2]).subModels), (Names{"Box", "Crate"}));
    EXPECT_EQ(w.viewer->undo_stack.size(), undo + 1);
    EXPECT_EQ(w.viewer->GetLastUndoKind(), std::uint32_t(Oxel::UndoRecord::kind_group_models));
    ASSERT_NE(t.item(0, "Pair"), nullptr);  // the tree shows the new group

    // Two groups selected: only the first is dissolved.
    t.select({t.item(0, "Group"), t.item(0, "Pair")});
    EXPECT_EQ(t.run(dMainFrame::ID_UNGROUP_MODELS), 1);
    EXPECT_EQ(w.viewer->undo_stack.size(), undo + 2);
    const Names top = names_of(t.scene->models);
    EXPECT_EQ(std::count(top.begin(), top.end(), "Group"), 0);
    EXPECT_EQ(std::count(top.begin(), top.end(), "Pair"), 1);
    EXPECT_EQ(std::count(top.begin(), top.end(), "Leg"), 1);
    EXPECT_EQ(std::count(top.begin(), top.end(), "Seat"), 1);

    // Inside a group: an empty name is a name too, and no undo step.
    auto& pair = static_cast<Oxel::Model&>(*t.scene->models[std::find(top.begin(), top.end(), "Pair") - top.begin()]);
    t.select({t.item(0, "Box"), t.item(0, "Crate")});
    {
        NameAnswer empty("");
        EXPECT_EQ(t.run(dMainFrame::ID_GROUP_MODELS), 1);
        EXPECT_EQ(empty.steps.unexpected, 0);
    }
    ASSERT_EQ(pair.subModels.size(), 1u);
    auto& inner = static_cast<Oxel::Model&>(*pair.subModels[0]);
    EXPECT_STREQ(inner.GetNameRef()->c_str(), "");
    EXPECT_EQ(names_of(inner.subModels), (Names{"Box", "Crate"}));
    EXPECT_EQ(w.viewer->undo_stack.size(), undo + 2);
    // Ungrouping inside: a sub-group and a plain model selected; the sub-group's
    // members join the parent's end, the plain model stays.
    auto lamp_shade = named_model("Shade");
    pair.subModels.push_back(lamp_shade);
    w.RebuildSceneTree();
    FX::FXTreeItem* inner_item = t.item(0, "Box")->getParent();
    t.select({inner_item, t.item(0, "Shade")});
    EXPECT_EQ(t.run(dMainFrame::ID_UNGROUP_MODELS), 1);
    EXPECT_EQ(names_of(pair.subModels), (Names{"Shade", "Box", "Crate"}));
    EXPECT_EQ(w.viewer->undo_stack.size(), undo + 2);
    // Nothing that can be grouped: no name is asked.
    t.select({t.item(0, forest)});
    ModalSteps none(std::vector<ModalSteps::Step>{});
    EXPECT_EQ(t.run(dMainFrame::ID_GROUP_MODELS), 0);
    EXPECT_EQ(t.run(dMainFrame::ID_UNGROUP_MODELS), 0);
    EXPECT_EQ(none.unexpected, 0);
}


// Lights: the sun stays in the scene's list (where the sun placement looks for it);
// inside a light group the group's list is edited.
TEST(GuiSceneTreeMenu, GroupLightsLeavesTheSunAndWorksInsideAGroup) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    TreeScene t(w);
    auto sun = named_light("Sun");
    t.scene->lights.push_back(sun);
    w.ShowActiveSceneInViewer();
    w.RebuildSceneTree();
    const std::size_t undo = w.viewer->undo_stack.size();
    t.select({t.item(1, "Sun")});
    {
        ModalSteps none(std::vector<ModalSteps::Step>{});
        EXPECT_EQ(t.run(dMainFrame::ID_GROUP_LIGHTS), 0);
        EXPECT_EQ(none.unexpected, 0);
    }
    t.select({t.item(1, "Lamp"), t.item(1, "Sun")});
    {
        NameAnswer lamps("Lamps");
        EXPECT_EQ(t.run(dMainFrame::ID_GROUP_LIGHTS), 1);
        EXPECT_EQ(lamps.steps.unexpected, 0);
    }
    EXPECT_EQ(names_of(t.scene->lights), (Names{"Group Light", "Sun", "Lamps"}));
    EXPECT_EQ(names_of(static_cast<Oxel::Light&>(*t.scene->lights[2]).subLights), (Names{"Lamp"}));
    EXPECT_EQ(w.viewer->undo_stack.size(), undo + 1);
    EXPECT_EQ(w.viewer->GetLastUndoKind(), std::uint32_t(Oxel::UndoRecord::kind_group_lights));

    // Inside "Group Light": Bulb under a new group there, no undo step; then out again.
    t.select({t.item(1, "Bulb")});
    {
        NameAnswer bulbs("Bulbs");
        EXPECT_EQ(t.run(dMainFrame::ID_GROUP_LIGHTS), 1);
    }
    ASSERT_EQ(names_of(t.group_light->subLights), (Names{"Bulbs"}));
    EXPECT_EQ(names_of(static_cast<Oxel::Light&>(*t.group_light->subLights[0]).subLights), (Names{"Bulb"}));
    EXPECT_EQ(w.viewer->undo_stack.size(), undo + 1);
    t.select({t.item(1, "Bulbs")});
    EXPECT_EQ(t.run(dMainFrame::ID_UNGROUP_LIGHTS), 1);
    EXPECT_EQ(names_of(t.group_light->subLights), (Names{"Bulb"}));
    // The top-level group through the viewer.
    t.select({t.item(1, "Lamps")});
    EXPECT_EQ(t.run(dMainFrame::ID_UNGROUP_LIGHTS), 1);
    EXPECT_EQ(names_of(t.scene->lights), (Names{"Group Light", "Sun", "Lamp"}));
    EXPECT_EQ(w.viewer->GetLastUndoKind(), std::uint32_t(Oxel::UndoRecord::kind_ungroup_lights));
}

// Edit's Undo and Redo entries name the newest step after every tree edit (Group,
// Ungroup, Group lights, Delete), and an undo puts the models back where they were
// in the scene's list, the list as it was before the edit.
TEST(GuiSceneTreeMenu, EditsEntriesFollowTreeEditsAndUndoPutsTheListBack) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    TreeScene t(w);
    auto undo_text = [&] { return std::string(w.undoCommand->getText().text()); };
    auto redo_text = [&] { return std::string(w.redoCommand->getText().text()); };
    auto undo = [&] {
        w.undoCommand->getTarget()->handle(w.undoCommand, FXSEL(FX::SEL_COMMAND, w.undoCommand->getSelector()), nullptr);
        settle();
    };
    const Names models{"Box", "Group", "Crate"};
    ASSERT_EQ(names_of(t.scene->models), models);
    EXPECT_EQ(undo_text(), "Undo last viewer change");

    t.select({t.item(0, "Box"), t.item(0, "Crate")});
    {
        NameAnswer pair("Pair");
        ASSERT_EQ(t.run(dMainFrame::ID_GROUP_MODELS), 1);
    }
    EXPECT_EQ(undo_text(), "Group models");
    undo();
    EXPECT_EQ(names_of(t.scene->models), models) << "the grouped models are not back in their places";
    EXPECT_EQ(undo_text(), "Undo last viewer change");
    EXPECT_EQ(redo_text(), "Group models");

    t.select({t.item(0, "Group")});
    ASSERT_EQ(t.run(dMainFrame::ID_UNGROUP_MODELS), 1);
    EXPECT_EQ(undo_text(), "Ungroup models");
    EXPECT_EQ(names_of(t.scene->models), (Names{"Box", "Crate", "Leg", "Seat"}));
    undo();
    EXPECT_EQ(names_of(t.scene->models), models) << "the group is not back in its place";
    EXPECT_EQ(undo_text(), "Undo last viewer change");

    t.select({t.item(1, "Lamp"), t.item(1, "Group Light")});
    {
        NameAnswer lights("Lights");
        ASSERT_EQ(t.run(dMainFrame::ID_GROUP_LIGHTS), 1);
    }
    EXPECT_EQ(undo_text(), "Group lights");
    undo();
    EXPECT_EQ(names_of(t.scene->lights), (Names{"Lamp", "Group Light"}));

    t.select({t.item(0, "Box")});
    ASSERT_EQ(t.run(dMainFrame::ID_DELETE_ITEMS), 1);
    EXPECT_EQ(names_of(t.scene->models), (Names{"Group", "Crate"}));
    EXPECT_EQ(undo_text().rfind("Delete ", 0), 0u) << undo_text();
    undo();
    EXPECT_EQ(names_of(t.scene->models), models) << "the deleted model is not back in its place";
    EXPECT_EQ(undo_text(), "Undo last viewer change");
    // Deleted again from the viewer (the selection of two): both come back in place.
    t.select({t.item(0, "Box"), t.item(0, "Group")});
    ASSERT_EQ(t.run(dMainFrame::ID_DELETE_ITEMS), 1);
    EXPECT_EQ(names_of(t.scene->models), (Names{"Crate"}));
    undo();
    EXPECT_EQ(names_of(t.scene->models), models);
    // The tree shows the list as it is.
    std::vector<std::string> shown;
    for (FX::FXTreeItem* c = t.root(0)->getFirst(); c; c = c->getNext()) shown.push_back(c->getText().text());
    EXPECT_EQ(shown, models);
}
