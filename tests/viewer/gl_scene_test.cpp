// The GL scene: its object list, names and undo accessors, the view operations, the
// frame and the picking of GLSetup in the test window (640 x 480).
#include "gl_recorder.h"
#include "viewer_test.h"

#include "core/kinds/render/camera.h"
#include "engine/scene/light.h"
#include "engine/scene/scene.h"
#include "viewer/drawing/drawing_settings.h"
#include "viewer/objects/gl_model.h"
#include "viewer/objects/gl_light.h"
#include "viewer/objects/gl_multi.h"
#include "viewer/scene/gl_setup.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using viewer_test::ExpectNear;
using viewer_test::frame_height;
using viewer_test::frame_width;

x::iconnector<Oxel::Scene> NewScene(const char* name = "Room") {
    auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    scene->SetName(name);
    return scene;
}

x::iconnector<Oxel::Camera> NewCamera(const x::transform& frame) {
    auto camera = x::iconnector_cast<Oxel::Camera>(viewer_test::NewModule("Pinhole Camera", Oxel::type_camera));
    camera->GetFrame() = frame;
    return camera;
}

Oxel::Handle NewLight() { return Oxel::Handle::owning(new Oxel::Light); }

// A set-up with the test window's viewport.
struct Viewer : Oxel::GLSetup {
    Viewer() {
        viewport_width = frame_width;
        viewport_height = frame_height;
    }
};

// The picking and drawing tests place their models about this point, away from the
// global frame's axes at the origin and the cursor at (1, 1, 0).
const x::vec3 site(6, 5, 0);

// A frame looking down at the site from height h.
x::transform LookingDown(float h) {
    return x::transform(x::vec3(1, 0, 0), x::vec3(0, -1, 0), x::vec3(0, 0, -1), site + x::vec3(0, 0, h),
                        x::transform::orthonormal);
}

x::transform AtSite(float dx) { return viewer_test::At(site.x + dx, site.y, site.z); }

TEST(GLSceneStructure, ObjectsInTheFixedOrderAndTheirIndices) {
    auto scene = NewScene();
    scene->models.push_back(viewer_test::SphereModel(1, viewer_test::At(0, 0, 0)));
    scene->models.push_back(viewer_test::SphereModel(1, viewer_test::At(3, 0, 0)));
    scene->lights.push_back(NewLight());
    scene->cameras.push_back(NewCamera(viewer_test::At(0, -5, 0)));
    ASSERT_TRUE(scene->globalSettings.empty());
    Oxel::GLScene gl(scene);
    EXPECT_FALSE(scene->globalSettings.empty()) << "building made the global settings";
    ASSERT_EQ(gl.objects.size(), 6u);
    const int types[6] = {6, 5, 1, 1, 2, 3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(gl.objects[i]->GetType(), types[i]) << i;
    EXPECT_EQ(gl.GetObjectIndex(0, 1), 2);
    EXPECT_EQ(gl.GetObjectIndex(1, 1), 3);
    EXPECT_EQ(gl.GetObjectIndex(0, 2), 4);
    EXPECT_EQ(gl.GetObjectIndex(0, 3), 5);
    EXPECT_EQ(gl.GetObjectIndex(0, 5), 1);
    EXPECT_EQ(gl.GetObjectIndex(0, 6), 0);
    EXPECT_EQ(gl.GetObjectIndex(0, 4), -1);
    // The cursor's frame.
    const x::transform c = gl.objects[0]->GetFrame();
    ExpectNear(c.x_axis, x::vec3(0, 1, 0));
    ExpectNear(c.y_axis, x::vec3(0, 0, -1));
    ExpectNear(c.z_axis, x::vec3(-1, 0, 0));
    ExpectNear(c.origin, x::vec3(1, 1, 0));
    // A light inserted goes to the end of the lights, before the cameras.
    auto light = Oxel::GLObjectHandle::owning(new Oxel::GLLight(x::iconnector<Oxel::Light>::owning(new Oxel::Light)));
    EXPECT_EQ(gl.InsertObject(light), 5);
    EXPECT_EQ(gl.InsertObject(Oxel::GLObjectHandle::owning(new Oxel::GLMulti)), -1);
}

TEST(GLSceneStructure, DescriptionCopyNamesAndUndoAccessors) {
    auto scene = NewScene("Room");
    for (int i = 0; i < 3; ++i) scene->models.push_back(viewer_test::SphereModel(1, viewer_test::At(0, 0, 0)));
    for (int i = 0; i < 2; ++i) scene->lights.push_back(NewLight());
    scene->cameras.push_back(NewCamera(x::transform()));
    Oxel::GLScene gl(scene);
    EXPECT_EQ(std::string(gl.GetDescription(false).c_str()), "Name: Room, Models: 3, Lights: 2, Cameras: 1");

    const char* cases[][2] = {{"Copy of (9) A", "Copy of (10) A"}, {"Copy of (3)", "Copy of (4) "},
                              {"Copy of (5", "Copy of (2) (5"},     {"Copy", "Copy of Copy"},
                              {"Lamp", "Copy of Lamp"},            {"Copy of Lamp", "Copy of (2) Lamp"},
                              {"Copy of (x) Lamp", "Copy of (2) (x) Lamp"}};
    for (const auto& c : cases)
        EXPECT_EQ(std::string(Oxel::GLScene::MakeCopyName(c[0]).c_str()), c[1]) << c[0];

    EXPECT_EQ(gl.GetLastUndoKind(), 0u);
    EXPECT_EQ(gl.GetLastUndoRecord().kind, 0);
    EXPECT_FALSE(gl.PushTransformUndo(Oxel::GLObjectHandle(), x::transform()));
    gl.redo_stack.push_back(Oxel::UndoRecord());
    EXPECT_TRUE(gl.PushTransformUndo(gl.objects[2], viewer_test::At(1, 2, 3)));
    EXPECT_EQ(gl.GetLastUndoKind(), 1u);
    EXPECT_TRUE(gl.redo_stack.empty());
    ExpectNear(gl.GetLastUndoRecord().frame.origin, x::vec3(1, 2, 3));

    // Clear keeps the view and the gizmos put aside.
    gl.saved_gizmos.push_back(gl.objects[0]);
    gl.view_frame = viewer_test::At(7, 0, 0);
    gl.Clear();
    EXPECT_TRUE(gl.objects.empty());
    EXPECT_EQ(gl.saved_gizmos.size(), 1u);
    EXPECT_FLOAT_EQ(gl.view_frame.origin.x, 7);
}

TEST(GLSceneViews, TopViewOfAnEmptySceneAndTheClampedDistance) {
    Viewer v;
    v.SetScene(NewScene());
    v.SetView(Oxel::GLScene::view_top);
    EXPECT_EQ(v.view_kind, 6u);
    EXPECT_FLOAT_EQ(v.extent_x, 2);
    EXPECT_FLOAT_EQ(v.extent_y, 2);
    EXPECT_FLOAT_EQ(v.extent_z, 2);
    // d = 1.05 x focal factor x max(2 / (640 / 480), 2).
    ExpectNear(v.view_frame.origin, x::vec3(0, 0, 1 + 1.05f * 2), 1e-5f);
    ExpectNear(v.view_frame.z_axis, x::vec3(0, 0, -1));
    EXPECT_TRUE(v.view_changed);

    // A fit of a point stops at the near distance, a huge box at half the far one.
    v.view_frame = x::transform();
    v.FitBox(x::vec3(0, 0, 5), x::vec3(0, 0, 5), false);
    EXPECT_NEAR(v.view_frame.origin.z, 5 - 0.05f, 1e-5f);
    v.view_frame = x::transform();
    v.FitBox(x::vec3(-1e5f, -1e5f, 10), x::vec3(1e5f, 1e5f, 20), false);
    EXPECT_NEAR(v.view_frame.origin.z, 10 - 2500, 1e-2f);

    // SetView(1) only leaves the camera view.
    v.view_kind = 1;
    v.view_changed = false;
    v.SetView(1);
    EXPECT_EQ(v.view_kind, 0u);
    EXPECT_FALSE(v.view_changed);
}

TEST(GLSceneViews, ResetLevelAndADegenerateViewport) {
    Viewer v;
    v.SetScene(NewScene());
    v.ResetView();
    ExpectNear(v.view_frame.origin, x::vec3(5, 5, 7.0711f), 1e-3f);
    ExpectNear(v.view_frame.z_axis, x::vec3(-0.5f, -0.5f, -0.7071f), 1e-4f);
    ExpectNear(v.view_frame.x_axis, x::vec3(-0.7071f, 0.7071f, 0), 1e-4f);
    ExpectNear(v.view_frame.y_axis, x::vec3(0.5f, 0.5f, -0.7071f), 1e-4f);

    // Rolled by 30 degrees, then levelled: the x axis is horizontal again.
    const float a = 0.5235988f;
    v.view_frame.x_axis = x::vec3(std::cos(a), 0, std::sin(a));
    v.view_frame.y_axis = x::vec3(std::sin(a), 0, -std::cos(a));
    v.view_frame.z_axis = x::cross(v.view_frame.x_axis, v.view_frame.y_axis);
    v.LevelView();
    EXPECT_NEAR(v.view_frame.x_axis.z, 0, 1e-6f);
    EXPECT_LE(v.view_frame.y_axis.z, 0);
    // Upside down (y pointing up): turned right way round.
    v.view_frame = x::transform(x::vec3(1, 0, 0), x::vec3(0, 0, 1), x::vec3(0, -1, 0), x::vec3(0, -5, 0),
                                x::transform::orthonormal);
    v.LevelView();
    EXPECT_LE(v.view_frame.y_axis.z, 0);

    // No area: nothing is set up and nothing divides by zero.
    v.viewport_width = v.viewport_height = 0;
    viewer_test::GLRecorder recorder;
    EXPECT_FALSE(v.BeginFrame());
    v.Paint();
    EXPECT_TRUE(recorder.calls().empty());
    v.FitBox(x::vec3(-1, -1, -1), x::vec3(1, 1, 1), false);
    v.SetView(Oxel::GLScene::view_front);
    v.UpdateProjectionFromCamera();
    EXPECT_TRUE(std::isfinite(v.view_frame.origin.y));
    EXPECT_GT(v.focal_factor, 0);
    EXPECT_TRUE(v.PickNames(10, 10).empty());
}

TEST(GLSceneViews, CycleCameraAndLookingThrough) {
    auto scene = NewScene();
    for (int i = 0; i < 3; ++i) scene->cameras.push_back(NewCamera(viewer_test::At(float(i), -5, 0)));
    Viewer v;
    v.SetScene(scene);
    scene->activeCamera = scene->cameras[2];
    v.view_kind = 1;
    v.CycleCamera();
    EXPECT_TRUE(scene->activeCamera == scene->cameras[0]);
    EXPECT_EQ(v.view_kind, 1u);
    EXPECT_FLOAT_EQ(v.view_frame.origin.x, 0);
    EXPECT_TRUE(v.current_camera == v.objects[2]);

    scene->activeCamera = scene->cameras[2];
    v.view_kind = 0;
    v.CycleCamera();
    EXPECT_TRUE(scene->activeCamera == scene->cameras[2]);
    EXPECT_FLOAT_EQ(v.view_frame.origin.x, 2);

    // A mounted camera follows the view.
    v.MountCamera();
    v.view_frame.origin = x::vec3(9, 9, 9);
    v.ViewChanged();
    ExpectNear(x::iconnector_cast<Oxel::Camera>(scene->cameras[2])->GetFrameConst().origin, x::vec3(9, 9, 9));
    v.UnmountCamera();
}

// A viewer object that covers the whole view with one quad and loads its one pick
// name `loads` times (a buffer sized by the names overflows).
struct Screen : Oxel::GLObject {
    explicit Screen(int type, int loads = 1) : type(type), loads(loads) {}
    int GetType() const override { return type; }
    void Render() override {
        glBegin(GL_QUADS);
        glVertex3f(-100, -100, 0), glVertex3f(100, -100, 0), glVertex3f(100, 100, 0), glVertex3f(-100, 100, 0);
        glEnd();
    }
    void DrawForPick(unsigned& counter) override {
        ++draws;
        for (int i = 0; i < loads; ++i) {
            glLoadName(counter);
            Render();
        }
        ++counter;
    }
    int type, loads, draws = 0;
};

TEST(GLScenePicking, GizmosAreTheOnlyThingsPickedWhileThereAreAny) {
    viewer_test::BeginFrame();
    auto scene = NewScene();
    scene->models.push_back(viewer_test::SphereModel(1, AtSite(0)));
    Viewer v;
    v.SetScene(scene);
    v.view_frame = LookingDown(10);
    auto* gizmo = new Screen(Oxel::GLObject::type_gizmo);
    v.gizmos.push_back(Oxel::GLObjectHandle::owning(gizmo));
    {
        viewer_test::GLRecorder recorder;
        v.DrawObjectsForPick();
        EXPECT_EQ(recorder.Count("glLoadName"), 1u);
    }
    const x::array<unsigned> names = v.PickNames(320, 240);
    ASSERT_EQ(names.size(), 1u);
    const Oxel::GLObjectHandle picked = v.PickObject(320, 240);
    EXPECT_EQ(picked->GetType(), Oxel::GLObject::type_gizmo);
    for (unsigned name = 0; name < 8; ++name) {
        const Oxel::GLObjectHandle h = v.GetObjectByPickName(name);
        EXPECT_TRUE(h.empty() || h->GetType() == Oxel::GLObject::type_gizmo) << name;
    }
    // Without gizmos the sphere under the centre is found.
    v.gizmos = x::array<Oxel::GLObjectHandle>();
    EXPECT_TRUE(v.PickObject(320, 240) == v.objects[2]);
    EXPECT_TRUE(v.PickObject(5, 5).empty());
}

TEST(GLScenePicking, AnOverflowingSelectionBufferIsReadAgainLarger) {
    viewer_test::BeginFrame();
    Viewer v;
    v.SetScene(NewScene());
    v.view_frame = LookingDown(10);
    auto* screen = new Screen(Oxel::GLObject::type_plain, 500);
    v.objects.push_back(Oxel::GLObjectHandle::owning(screen));
    const x::array<unsigned> names = v.PickNames(320, 240);
    EXPECT_GT(screen->draws, 1) << "the first pass overflowed and was repeated";
    ASSERT_FALSE(names.empty());
    EXPECT_TRUE(v.GetObjectByPickName(names[0]) == v.objects[2]);
}

TEST(GLSceneDrawing, NothingWithoutASceneAndTheSelectionOnTopInSolidStyle) {
    viewer_test::SettingsGuard settings;
    viewer_test::ViewGuard view;
    Viewer empty;
    {
        viewer_test::GLRecorder recorder;
        empty.Draw();
        empty.DrawObjectsForPick();
        EXPECT_TRUE(recorder.calls().empty());
    }

    auto scene = NewScene();
    scene->models.push_back(viewer_test::SphereModel(1, AtSite(0)));
    scene->models.push_back(viewer_test::SphereModel(0.5f, AtSite(2.5f)));
    Viewer v;
    v.SetScene(scene);
    v.view_frame = LookingDown(10);
    Oxel::GLRenderStyle = 4;
    v.Paint();
    const viewer_test::Frame before = viewer_test::ReadFrame();
    EXPECT_FALSE(before.flat());

    // A click in select mode at the sphere's centre selects it and tells.
    int told = 0;
    v.selection_changed = [&told] { ++told; };
    v.ButtonDown(Oxel::GLSetup::button_left, 320, 240, 0);
    EXPECT_TRUE(v.ButtonUp(Oxel::GLSetup::button_left, 321, 240, 0));
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(v.selection == v.objects[2]);
    EXPECT_TRUE(v.IsObjectSelected(0, 1));
    EXPECT_FALSE(v.IsObjectSelected(1, 1));
    v.Paint();
    const viewer_test::Frame after = viewer_test::ReadFrame();
    viewer_test::SaveFrame(after, "scene_selected_solid");
    // The highlight pass draws the selected sphere's lines in the selection colour
    // over its lit surface; none of it outside the sphere.
    int yellow = 0, outside = 0;
    const x::vec2 c = viewer_test::ProjectToWindow(site);
    const x::vec2 edge = viewer_test::ProjectToWindow(site + x::vec3(1, 0, 0));
    const float radius = edge.x - c.x;
    for (int y = 0; y < frame_height; ++y)
        for (int x = 0; x < frame_width; ++x) {
            const std::uint8_t* p = after.at(x, y);
            if (p[0] == 217 && p[1] == 217 && p[2] == 0) {
                ++yellow;
                if (std::hypot(x + 0.5f - c.x, y + 0.5f - c.y) > radius + 2) ++outside;
            }
        }
    EXPECT_GT(yellow, 100);
    EXPECT_EQ(outside, 0);

    // Control-click adds the second sphere: a group of both.
    const x::vec2 second = viewer_test::ProjectToWindow(site + x::vec3(2.5f, 0, 0));
    v.ButtonDown(Oxel::GLSetup::button_left, int(second.x), frame_height - int(second.y), 0);
    v.ButtonUp(Oxel::GLSetup::button_left, int(second.x), frame_height - int(second.y), Oxel::GLSetup::modifier_control);
    EXPECT_EQ(v.GetSelectionCount(), 2);
    EXPECT_EQ(v.CountSelectedModels(), 2);
    EXPECT_TRUE(v.GetSelectedModel(1) == x::iconnector_cast<Oxel::Model>(scene->models[1]));
    const x::array<int> indices = v.GetSelectedIndices(1, 2);
    ASSERT_EQ(indices.size(), 2u);
    // Removing one leaves a group of one; removing the other empties the selection.
    v.RemoveFromSelection(v.objects[2]);
    EXPECT_EQ(v.selection->GetType(), Oxel::GLObject::type_group);
    EXPECT_EQ(v.GetSelectionCount(), 1);
    v.RemoveFromSelection(v.objects[3]);
    EXPECT_TRUE(v.selection.empty());

    // A locked viewer does not change the selection; a click on nothing clears it.
    v.SelectObject(v.objects[2]);
    v.Lock();
    v.ButtonDown(Oxel::GLSetup::button_left, 5, 5, 0);
    EXPECT_FALSE(v.ButtonUp(Oxel::GLSetup::button_left, 5, 5, 0));
    EXPECT_TRUE(v.selection == v.objects[2]);
    v.Unlock();
    v.ButtonDown(Oxel::GLSetup::button_left, 5, 5, 0);
    EXPECT_TRUE(v.ButtonUp(Oxel::GLSetup::button_left, 5, 5, 0));
    EXPECT_TRUE(v.selection.empty());

    // Hiding: the hidden model is drawn no more, and shown again by ShowAll.
    v.SelectObject(v.objects[2]);
    EXPECT_TRUE(v.HideSelection());
    EXPECT_TRUE(v.IsObjectHidden(0, 1));
    EXPECT_TRUE(v.selection.empty());
    EXPECT_TRUE(v.ShowAll());
    EXPECT_FALSE(v.ShowAll());
}

TEST(GLSceneNavigation, DragsTurnPanRollAndDollyTheView) {
    auto scene = NewScene();
    scene->models.push_back(viewer_test::SphereModel(1, viewer_test::At(0, 0, 0)));
    Viewer v;
    v.SetScene(scene);
    v.view_frame = x::transform(x::vec3(1, 0, 0), x::vec3(0, 0, -1), x::vec3(0, 1, 0), x::vec3(0, -10, 0),
                                x::transform::orthonormal);
    auto drag = [&v](int button, int action, int dx, int dy) {
        v.SetMouseAction(action);
        v.ButtonDown(button, 300, 200, 0);
        EXPECT_TRUE(v.IsNavigating());
        v.Motion(300 + dx, 200 + dy, 0);
        v.ButtonUp(button, 300 + dx, 200 + dy, 0);
        EXPECT_FALSE(v.IsNavigating());
    };
    // Turning keeps the distance to the pivot (the sphere's centre) and looks at it.
    drag(Oxel::GLSetup::button_left, 2, 50, 30);
    EXPECT_NEAR(x::length(v.view_frame.origin), 10, 1e-3f);
    ExpectNear(v.view_frame.z_axis, v.view_frame.origin * -0.1f, 1e-3f);
    EXPECT_GT(std::fabs(v.view_frame.origin.x), 1);
    // The middle button pans whatever the mouse action.
    const x::vec3 before = v.view_frame.origin;
    drag(Oxel::GLSetup::button_middle, 1, 40, 0);
    EXPECT_NEAR(x::dot(v.view_frame.origin - before, v.view_frame.x_axis), -40 * 10 / (v.focal_factor * 480), 1e-3f);
    // Roll keeps the viewing direction.
    const x::vec3 forward = v.view_frame.z_axis;
    drag(Oxel::GLSetup::button_left, 4, 30, 0);
    ExpectNear(v.view_frame.z_axis, forward, 1e-5f);
    EXPECT_NEAR(x::dot(v.view_frame.x_axis, v.view_frame.y_axis), 0, 1e-5f);
    // Dolly and the wheel move along the viewing direction.
    const x::vec3 at = v.view_frame.origin;
    drag(Oxel::GLSetup::button_left, 5, 0, -40);
    EXPECT_GT(x::dot(v.view_frame.origin - at, forward), 0);
    const x::vec3 at2 = v.view_frame.origin;
    EXPECT_TRUE(v.Wheel(-1));
    EXPECT_LT(x::dot(v.view_frame.origin - at2, forward), 0);
    EXPECT_EQ(v.view_kind, 0u);
}

}  // namespace
