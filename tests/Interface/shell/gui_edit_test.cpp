// Editing in the main window's viewer, as a user does it: the box example's glass
// sphere clicked, its translate gizmo dragged along x through the X server, and the
// drag taken back with Edit > Undo; the sphere hidden and shown again from the scene
// tree, and a spot light inserted at the 3D cursor; the viewer's pixels are read back
// from the screen at each step.
#include "Interface/scene/gl_viewer.h"
#include "core/kinds/appearance/material.h"
#include "core/kinds/appearance/surface.h"
#include "engine/scene/scene.h"
#include "gui_input.h"
#include "gui_main_window.h"
#include "gui_pixels.h"
#include "viewer/editing/gizmos.h"

#include <fx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>
// Last: the X headers define None, Bool and Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

// A pointer event at a canvas point through the X server.
void send_pointer(GLQViewer& viewer, int type, int x, int y, unsigned state) {
    Display* display = static_cast<Display*>(application()->getDisplay());
    XEvent event{};
    event.type = type;
    event.xbutton.display = display;
    event.xbutton.window = static_cast<Window>(viewer.id());
    event.xbutton.root = DefaultRootWindow(display);
    event.xbutton.x = x, event.xbutton.y = y;
    event.xbutton.state = state;
    event.xbutton.button = Button1;
    event.xbutton.same_screen = True;
    const long mask = type == ButtonPress ? ButtonPressMask : type == ButtonRelease ? ButtonReleaseMask : PointerMotionMask;
    XSendEvent(display, event.xbutton.window, True, mask, &event);
    settle();
}

// A key pressed and released in the window that has the focus.
void send_key(dMainFrame& window, unsigned long keysym, unsigned state) {
    Display* display = static_cast<Display*>(application()->getDisplay());
    XEvent key{};
    key.xkey.type = KeyPress;
    key.xkey.display = display;
    key.xkey.window = static_cast<Window>(window.id());
    key.xkey.root = DefaultRootWindow(display);
    key.xkey.keycode = XKeysymToKeycode(display, keysym);
    key.xkey.state = state;
    key.xkey.same_screen = True;
    XSendEvent(display, key.xkey.window, True, KeyPressMask, &key);
    key.xkey.type = KeyRelease;
    XSendEvent(display, key.xkey.window, True, KeyReleaseMask, &key);
    settle();
}

// The pointer rests in the canvas's corner. What it hovers there shows highlighted a
// beat after it stops: every picture is taken after that, never while it may come.
void rest_pointer(GLQViewer& viewer) {
    send_pointer(viewer, MotionNotify, 2, 2, 0);
    settle();
    while (application()->hasTimeout(&viewer, GLQViewer::ID_HOVER)) application()->runOneEvent();
    settle();
}

// Pixels of exactly one axis colour (0 red, 1 green, 2 blue) in the square of
// half side r about (cx, cy).
int count_axis_colour(const Pixels& p, int axis, int cx, int cy, int r) {
    int n = 0;
    for (int y = std::max(0, cy - r); y < std::min(p.height, cy + r); ++y)
        for (int x = std::max(0, cx - r); x < std::min(p.width, cx + r); ++x) {
            const unsigned char* c = p.at(x, y);
            bool match = true;
            for (int k = 0; k < 3; ++k) match = match && c[k] == (k == axis ? 255 : 0);
            n += match;
        }
    return n;
}

// Where the viewer shows a world point: canvas pixels, y down.
x::vec3 project(const GLQViewer& v, const x::vec3& point) {
    const x::vec3 c = v.view_frame.inverse_point(point);
    const float scale = v.focal_factor * float(v.viewport_height) / c.z;
    return x::vec3(v.viewport_width / 2.0f + c.x * scale, v.viewport_height / 2.0f + c.y * scale, 0);
}

// The scene's glass sphere: a "Sphere" whose material refracts.
int glass_sphere(const Oxel::Scene& scene) {
    for (std::size_t i = 0; i < scene.models.size(); ++i) {
        const auto model = x::iconnector_cast<Oxel::Model>(scene.models[i]);
        if (model->surface.empty() || model->surface->GetModuleName() != "Sphere") continue;
        if (!model->GetMaterial()->GetBrdf()->lobe_texture(x::lobe::refraction).empty()) return int(i);
    }
    return -1;
}

void run(FX::FXMenuCommand* command) {
    command->getTarget()->handle(command, FXSEL(FX::SEL_COMMAND, command->getSelector()), nullptr);
}

TEST(GuiEdit, DragTheGlassSpheresGizmoAlongXAndUndoIt) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    GLQViewer& v = *w.viewer;
    EXPECT_STREQ(w.undoCommand->getText().text(), "Undo last viewer change");
    EXPECT_STREQ(w.redoCommand->getText().text(), "Redo last viewer change");
    ASSERT_TRUE(w.StartLoading((std::string(OXEL_EXAMPLES) + "/box.qzx").c_str(), false, false));
    wait_for_load();
    const x::iconnector<Oxel::Scene> scene = *GlobalKernel.GetActiveSceneHandle();
    const int k = glass_sphere(*scene);
    ASSERT_GE(k, 0);
    auto sphere = x::iconnector_cast<Oxel::Model>(scene->models[std::size_t(k)]);
    rest_pointer(v);
    const Pixels before = grab(v);

    // A click on the sphere selects it: its gizmos show about its centre.
    const x::vec3 centre = project(v, sphere->frame.origin);
    send_pointer(v, ButtonPress, int(centre.x), int(centre.y), 0);
    send_pointer(v, ButtonRelease, int(centre.x), int(centre.y), Button1Mask);
    ASSERT_TRUE(pump_until([&] { return v.IsModelSelected(k); })) << "the click selected nothing";
    ASSERT_EQ(v.gizmos.size(), 2u);
    rest_pointer(v);
    screenshot("edit1_gizmo");
    const Pixels shown = grab(v);
    const auto* gizmo = static_cast<const Oxel::GLTranslateGizmo*>(v.gizmos[0].get());
    const x::transform g = gizmo->GizmoFrame();
    const float length = gizmo->Size();
    const x::vec3 tip = project(v, g.origin + g.x_axis * length);
    const int reach = int(2 * x::length(tip - centre));
    for (int axis = 0; axis < 3; ++axis) {
        const int added = count_axis_colour(shown, axis, int(centre.x), int(centre.y), reach) -
                          count_axis_colour(before, axis, int(centre.x), int(centre.y), reach);
        EXPECT_GE(added, 20) << "axis colour " << axis;
    }

    // The x arrow dragged 100 pixels along its own screen image.
    const x::vec3 grip = project(v, g.origin + g.x_axis * (0.5f * length));
    const x::vec3 along = x::normalize(tip - centre);
    send_pointer(v, ButtonPress, int(grip.x), int(grip.y), 0);
    for (int step = 1; step <= 10; ++step) {
        const x::vec3 p = grip + along * (10.0f * step);
        send_pointer(v, MotionNotify, int(std::lround(p.x)), int(std::lround(p.y)), Button1Mask);
    }
    const x::vec3 end = grip + along * 100.0f;
    send_pointer(v, ButtonRelease, int(std::lround(end.x)), int(std::lround(end.y)), Button1Mask);
    rest_pointer(v);
    screenshot("edit2_dragged");
    const x::vec3 moved = project(v, sphere->frame.origin) - centre;
    EXPECT_GT(x::length(moved), 50) << "the sphere followed the pointer";
    EXPECT_GT(x::dot(moved, along), 0.995f * x::length(moved)) << "along the x axis's screen image";
    const std::string step = "Transform " + std::string(v.GetLastUndoRecord().target->GetDescription(false).c_str());
    EXPECT_EQ(w.undoCommand->getText().text(), step);

    // Edit > Undo: the first picture again, and the step moves to Redo.
    run(w.undoCommand);
    rest_pointer(v);
    screenshot("edit3_undone");
    const Pixels undone = grab(v);
    ASSERT_EQ(undone.rgb.size(), shown.rgb.size());
    std::size_t same = 0;
    for (std::size_t i = 0; i < shown.rgb.size(); i += 3) {
        bool near = true;
        for (int c = 0; c < 3; ++c) near = near && std::abs(int(shown.rgb[i + c]) - int(undone.rgb[i + c])) <= 1;
        same += near;
    }
    EXPECT_GE(double(same), 0.999 * double(shown.rgb.size() / 3));
    EXPECT_STREQ(w.undoCommand->getText().text(), "Undo last viewer change");
    EXPECT_EQ(w.redoCommand->getText().text(), step);

    // Delete rebuilds the tree; while the application is busy (saying why, by the
    // Edit menu's entry) or the viewer is locked no edit goes through, Undo included.
    FX::FXTreeItem* models = w.sceneTree->getFirstItem()->getFirst();
    const int count = models->getNumChildren();
    const std::pair<FX::FXSelector, const char*> edits[] = {{GLQViewer::ID_DELETE, "Delete"},
                                                            {GLQViewer::ID_DUPLICATE, "Duplicate"},
                                                            {GLQViewer::ID_UNGROUP, "Ungroup"},
                                                            {GLQViewer::ID_REDO, "Redo last viewer change"}};
    walkthroughPlaying = true;
    for (const auto& [id, what] : edits) {
        long result = -1;
        EXPECT_EQ(refusal_of(&v, id, result),
                  std::string("Warning|") + what + " has to wait: a walkthrough is playing (Escape stops it).|OK");
        EXPECT_EQ(result, 0) << what;
    }
    EXPECT_FALSE(v.GroupSelection("Group"));
    walkthroughPlaying = false;
    v.Lock();
    for (const auto& edit : edits) EXPECT_EQ(v.handle(&w, FXSEL(FX::SEL_COMMAND, edit.first), nullptr), 0) << edit.second;
    EXPECT_FALSE(v.GroupSelection("Group"));
    v.Unlock();
    EXPECT_EQ(int(scene->models.size()), count);
    EXPECT_EQ(v.GetLastRedoKind(), 1u);
    // The Delete key in the viewer (which took the focus with the click).
    send_key(w, XK_Delete, 0);
    EXPECT_FALSE(v.IsModelSelected(k));
    models = w.sceneTree->getFirstItem()->getFirst();
    EXPECT_EQ(models->getNumChildren(), count - 1);
    EXPECT_EQ(v.GetLastRedoKind(), 0u);
    run(w.undoCommand);
    models = w.sceneTree->getFirstItem()->getFirst();
    EXPECT_EQ(models->getNumChildren(), count);
    EXPECT_TRUE(v.IsInStep());
}

// The View and Edit entries show the viewer's keys; after Duplicate and Group the
// Undo and Redo entries name the step each would take, all the way back and forth.
TEST(GuiEdit, MenusShowTheKeysAndUndoRedoNameTheirStepsAcrossAGroup) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    GLQViewer& v = *w.viewer;
    auto keys_of = [](FX::FXMenuPane* pane, FX::FXSelector first, FX::FXSelector last) {
        std::vector<std::string> keys;
        for (FX::FXWindow* c = pane->getFirst(); c; c = c->getNext())
            if (auto* command = dynamic_cast<FX::FXMenuCommand*>(c))
                if (command->getSelector() >= first && command->getSelector() <= last)
                    keys.push_back(command->getAccelText().text());
        return keys;
    };
    EXPECT_EQ(keys_of(w.viewMenu, GLQViewer::ID_VIEW_FRONT, GLQViewer::ID_HIDE_SELECTION),
              (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "F", "D", "L", "R", "C", "H"}));
    EXPECT_EQ(keys_of(w.editMenu, GLQViewer::ID_UNDO, GLQViewer::ID_DUPLICATE),
              (std::vector<std::string>{"Ctrl-Z", "Ctrl-Y", "Del", "Ins"}));

    ASSERT_TRUE(w.StartLoading((std::string(OXEL_EXAMPLES) + "/box.qzx").c_str(), false, false));
    wait_for_load();
    const x::iconnector<Oxel::Scene> scene = *GlobalKernel.GetActiveSceneHandle();
    const int k = glass_sphere(*scene);
    ASSERT_GE(k, 0);
    // Unnamed, so that the steps name it by its module.
    scene->models[std::size_t(k)]->SetName(x::string());
    const std::size_t models = scene->models.size();
    x::array<int> none, one;
    one.push_back(k);
    ASSERT_TRUE(v.ChangeObjectsSelection(one, none, none, 1));
    ASSERT_EQ(v.handle(&w, FXSEL(FX::SEL_COMMAND, GLQViewer::ID_DUPLICATE), nullptr), 1);
    // The copy (the last model) and the sphere grouped.
    x::array<int> pair;
    pair.push_back(k);
    pair.push_back(int(models));
    v.ClearSelection();
    ASSERT_TRUE(v.ChangeObjectsSelection(pair, none, none, 1));
    ASSERT_TRUE(v.GroupSelection("Pair"));
    const std::string duplicate = "Duplicate Sphere", group = "Group models";
    auto entries = [&] {
        return std::string(w.undoCommand->getText().text()) + " | " + w.redoCommand->getText().text() + " | " +
               w.undoCommand->getAccelText().text() + " " + w.redoCommand->getAccelText().text();
    };
    const std::string none_undo = "Undo last viewer change", none_redo = "Redo last viewer change";
    EXPECT_EQ(entries(), group + " | " + none_redo + " | Ctrl-Z Ctrl-Y");
    const struct {
        FX::FXMenuCommand* command;
        std::string undo, redo;
        std::size_t models;
    } steps[] = {
        {w.undoCommand, duplicate, group, models + 1},
        {w.undoCommand, none_undo, duplicate, models},
        {w.redoCommand, duplicate, group, models + 1},
        {w.redoCommand, group, none_redo, models},
    };
    for (const auto& step : steps) {
        run(step.command);
        EXPECT_EQ(entries(), step.undo + " | " + step.redo + " | Ctrl-Z Ctrl-Y");
        EXPECT_EQ(scene->models.size(), step.models);
        EXPECT_TRUE(v.IsInStep());
    }
    screenshot("edit4_group_redone");
}

// Counts the pixels within r of (cx, cy) where two pictures of one size differ by
// more than a rounding step in some channel.
int changed_near(const Pixels& a, const Pixels& b, int cx, int cy, int r) {
    int n = 0;
    for (int y = std::max(0, cy - r); y < std::min(a.height, cy + r); ++y)
        for (int x = std::max(0, cx - r); x < std::min(a.width, cx + r); ++x)
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(a.at(x, y)[c]) - int(b.at(x, y)[c])) > 2) {
                    ++n;
                    break;
                }
    return n;
}

// The share of pixels two pictures of one size show alike (within a rounding step).
double alike(const Pixels& a, const Pixels& b) {
    if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 0;
    std::size_t same = 0;
    for (std::size_t i = 0; i < a.rgb.size(); i += 3) {
        bool near = true;
        for (int c = 0; c < 3; ++c) near = near && std::abs(int(a.rgb[i + c]) - int(b.rgb[i + c])) <= 1;
        same += near;
    }
    return double(same) / double(a.rgb.size() / 3);
}

// From the scene tree: Hide takes the glass sphere out of the viewer's picture and
// Show gives the picture back; a spot light inserted at the 3D cursor shows its
// symbol there and nowhere else.
TEST(GuiEdit, TreeHideShowAndAnInsertedSpotInThePicture) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    GLQViewer& v = *w.viewer;
    ASSERT_TRUE(w.StartLoading((std::string(OXEL_EXAMPLES) + "/box.qzx").c_str(), false, false));
    wait_for_load();
    const x::iconnector<Oxel::Scene> scene = *GlobalKernel.GetActiveSceneHandle();
    const int k = glass_sphere(*scene);
    ASSERT_GE(k, 0);
    const auto sphere = x::iconnector_cast<Oxel::Model>(scene->models[std::size_t(k)]);
    const x::vec3 centre = project(v, sphere->frame.origin);
    FX::FXTreeItem* item = w.sceneTree->getFirstItem()->getFirst()->getFirst();
    while (item && std::string(item->getText().text()) != "Glass Sphere") item = item->getNext();
    ASSERT_TRUE(item) << "no tree item for the glass sphere";
    w.sceneTree->killSelection(true);
    w.sceneTree->selectItem(item, true);
    rest_pointer(v);
    const Pixels before = grab(v);
    auto command = [&](FX::FXSelector id) { return w.handle(&w, FXSEL(FX::SEL_COMMAND, id), nullptr); };
    ASSERT_EQ(command(dMainFrame::ID_HIDE_ITEMS), 1);
    rest_pointer(v);
    const Pixels hidden = grab(v);
    screenshot("edit5_sphere_hidden");
    // The viewer draws the sphere (radius 0.35) as wires about as wide as its picture:
    // they are gone, and nothing else changed.
    const float depth = v.view_frame.inverse_point(sphere->frame.origin).z;
    const int radius = int(1.35f * 0.35f * v.focal_factor * float(v.viewport_height) / depth);
    const int gone = changed_near(before, hidden, int(centre.x), int(centre.y), radius);
    EXPECT_GE(gone, 200);
    EXPECT_EQ(changed_near(before, hidden, v.getWidth() / 2, v.getHeight() / 2, 4 * v.getWidth()), gone);
    ASSERT_EQ(command(dMainFrame::ID_SHOW_ITEMS), 1);
    rest_pointer(v);
    EXPECT_GE(alike(before, grab(v)), 0.999);

    // The spot at the 3D cursor, placed between the spheres.
    x::transform at;
    at.origin = x::vec3(0, -0.6f, 1.3f);
    v.ObjectAt(0, Oxel::GLScene::kind_cursor)->SetFrame(at, 0);
    v.insertFrameSetting = 2;
    w.sceneTree->killSelection(true);
    rest_pointer(v);
    const Pixels without = grab(v);
    {
        ModalSteps steps({[](FX::FXWindow* dialog) {
            EXPECT_STREQ(ModalSteps::title(dialog).c_str(), "Enter Name");
            gui_input::key(dialog, XK_Return);
        }});
        ASSERT_EQ(command(dMainFrame::ID_INSERT_SPOT_LIGHT), 1);
        EXPECT_TRUE(steps.done());
    }
    rest_pointer(v);
    const Pixels with = grab(v);
    screenshot("edit6_spot_inserted");
    const x::vec3 spot = project(v, at.origin);
    const int near = changed_near(without, with, int(spot.x), int(spot.y), 40);
    EXPECT_GE(near, 30) << "the spot's symbol shows where it stands";
    EXPECT_EQ(changed_near(without, with, v.getWidth() / 2, v.getHeight() / 2, 4 * v.getWidth()), near)
        << "and nothing changed elsewhere";
}

}  // namespace
