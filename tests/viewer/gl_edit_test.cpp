// Editing in the viewer: the GL scene's structural edits, undo and redo of every
// kind the viewer makes, the mouse-to-axis mapping and the gizmos' drags.
#include "viewer_test.h"

#include "core/kinds/render/camera.h"
#include "engine/scene/light.h"
#include "engine/scene/scene.h"
#include "viewer/editing/gizmos.h"
#include "viewer/objects/gl_light.h"
#include "viewer/objects/gl_model.h"
#include "viewer/objects/gl_multi.h"
#include "viewer/scene/gl_setup.h"
#include "viewer/editing/screen_to_axis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Oxel::GLObjectHandle;
using Oxel::UndoRecord;
using viewer_test::ExpectNear;

struct Viewer : Oxel::GLSetup {
    Viewer() {
        viewport_width = viewer_test::frame_width;
        viewport_height = viewer_test::frame_height;
    }
};

x::iconnector<Oxel::Light> NamedLight(const char* name) {
    auto light = x::iconnector<Oxel::Light>::owning(new Oxel::Light);
    light->emittance = viewer_test::NewModule("Spot Light", Oxel::type_emittance);
    light->SetName(name);
    return light;
}

// Three spheres of radius 1 at x = 1, 5 and 9 (named m0, m1, m2), two lights (l0,
// l1) and a camera, shown by a viewer.
struct Room {
    Room() {
        scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
        for (int i = 0; i < 3; ++i) {
            auto m = viewer_test::SphereModel(1, viewer_test::At(1 + 4.0f * i, 1, 1));
            m->SetName(x::string("m") + x::unsigned_to_string(unsigned(i)));
            scene->models.push_back(m);
        }
        scene->lights.push_back(NamedLight("l0"));
        scene->lights.push_back(NamedLight("l1"));
        scene->cameras.push_back(viewer_test::NewModule("Pinhole Camera", Oxel::type_camera));
        v.SetScene(scene);
    }
    // The names of a scene list in order, "m1 m0 ...".
    std::string Names(const x::array<Oxel::Handle>& list) const {
        std::string s;
        for (std::size_t i = 0; i < list.size(); ++i) s += std::string(i ? " " : "") + list[i]->GetNameRefConst()->c_str();
        return s;
    }
    std::string Models() const { return Names(scene->models); }
    std::string Lights() const { return Names(scene->lights); }
    GLObjectHandle Group(std::initializer_list<int> positions) const {
        auto* group = new Oxel::GLMulti;
        GLObjectHandle handle = GLObjectHandle::owning(group);
        for (int p : positions) group->AddMember(v.objects[std::size_t(p)]);
        return handle;
    }
    x::iconnector<Oxel::Scene> scene;
    Viewer v;
};

x::array<int> List(std::initializer_list<int> values) {
    x::array<int> a;
    for (int i : values) a.push_back(i);
    return a;
}

TEST(GLSceneEdit, DeleteObjectsKeepsTheRestInOrderAndUndoPutsThemBack) {
    Room r;
    ASSERT_TRUE(r.v.DeleteObjects(List({0, 2}), List({1}), List({}), true));
    EXPECT_EQ(r.Models(), "m1");
    EXPECT_EQ(r.Lights(), "l0");
    EXPECT_TRUE(r.v.IsInStep());
    EXPECT_EQ(r.v.objects.size(), 2u + 1 + 1 + 1);
    EXPECT_EQ(r.v.GetLastUndoKind(), 4u);
    // Nothing listed exists: no change, no record.
    EXPECT_FALSE(r.v.DeleteObjects(List({5}), List({}), List({}), true));
    EXPECT_EQ(r.v.undo_stack.size(), 1u);

    // Undo puts them back where they stood; Redo takes them out again.
    ASSERT_TRUE(r.v.Undo());
    EXPECT_EQ(r.Models(), "m0 m1 m2");
    EXPECT_EQ(r.Lights(), "l0 l1");
    EXPECT_TRUE(r.v.IsInStep());
    EXPECT_EQ(r.v.GetLastRedoKind(), 5u);
    ASSERT_TRUE(r.v.Redo());
    EXPECT_EQ(r.Models(), "m1");
    EXPECT_EQ(r.Lights(), "l0");
    EXPECT_TRUE(r.v.IsInStep());
    EXPECT_EQ(r.v.GetLastUndoKind(), 4u);
    ASSERT_TRUE(r.v.Undo());
    EXPECT_EQ(r.Models(), "m0 m1 m2");
    EXPECT_EQ(r.Lights(), "l0 l1");
    EXPECT_TRUE(r.v.IsInStep());
}

TEST(GLSceneEdit, DeleteSelectionRefusesFramesAndLeavesTheHoverList) {
    Room r;
    for (int fixed : {0, 1}) {  // the cursor, the global frame
        r.v.SelectObject(r.v.objects[std::size_t(fixed)]);
        EXPECT_FALSE(r.v.DeleteSelection()) << fixed;
        EXPECT_TRUE(r.v.undo_stack.empty());
    }
    const GLObjectHandle model = r.v.objects[3];
    r.v.hover_list.push_back(r.v.objects[2]);
    r.v.hover_list.push_back(model);
    r.v.hover_object = model;
    r.v.SelectObject(model);
    EXPECT_TRUE(r.v.HasGizmos());
    ASSERT_TRUE(r.v.DeleteSelection());
    EXPECT_EQ(r.Models(), "m0 m2");
    ASSERT_EQ(r.v.hover_list.size(), 1u);
    EXPECT_TRUE(r.v.hover_list[0] == r.v.objects[2]);
    EXPECT_TRUE(r.v.hover_object.empty());
    EXPECT_TRUE(r.v.selection.empty());
    EXPECT_FALSE(r.v.HasGizmos());
    EXPECT_FALSE(model->IsSelected());
    EXPECT_EQ(UndoStep::GetDescription(r.v.GetLastUndoRecord()), "Delete m1");
}

// A selected group whose members left the scene meanwhile records only what it
// removed, so Undo puts back nothing that was not there.
TEST(GLSceneEdit, GroupDeleteRecordsOnlyWhatItRemoved) {
    Room r;
    const GLObjectHandle m0 = r.v.objects[2], m1 = r.v.objects[3];
    const GLObjectHandle group = r.Group({2, 3});
    ASSERT_TRUE(r.v.DeleteObjects(List({1}), List({}), List({}), false));
    r.v.SelectObject(group);
    ASSERT_TRUE(r.v.DeleteSelection());
    EXPECT_EQ(r.Models(), "m2");
    const auto* recorded = dynamic_cast<const Oxel::GLMulti*>(r.v.GetLastUndoRecord().target.get());
    ASSERT_NE(recorded, nullptr);
    ASSERT_EQ(recorded->GetMembers().size(), 1u);
    EXPECT_TRUE(recorded->GetMembers()[0] == m0);
    ASSERT_TRUE(r.v.Undo());
    EXPECT_EQ(r.Models(), "m0 m2");
    EXPECT_TRUE(r.v.IsInStep());

    // A group of which nothing is in the scene any more deletes nothing.
    auto* gone = new Oxel::GLMulti;
    gone->AddMember(m1);
    r.v.SelectObject(GLObjectHandle::owning(gone));
    EXPECT_FALSE(r.v.DeleteSelection());
    EXPECT_EQ(r.v.undo_stack.size(), 0u);
}

TEST(GLSceneEdit, GroupModelsAtTheirBoxCentreUngroupAndTheirUndo) {
    Room r;
    ASSERT_TRUE(r.v.DeleteObjects(List({2}), List({}), List({}), false));
    const x::transform f0 = static_cast<Oxel::Model*>(r.scene->models[0].get())->frame;
    r.v.SelectObject(r.v.objects[2]);
    ASSERT_TRUE(r.v.GroupModels(List({0, 1}), "Pair"));
    ASSERT_EQ(r.Models(), "Pair");
    auto* group = static_cast<Oxel::Model*>(r.scene->models[0].get());
    ExpectNear(group->frame.origin, x::vec3(3, 1, 1));
    ExpectNear(group->frame.x_axis, x::vec3(1, 0, 0));
    ExpectNear(group->frame.y_axis, x::vec3(0, 1, 0));
    ExpectNear(group->frame.z_axis, x::vec3(0, 0, 1));
    ASSERT_EQ(group->subModels.size(), 2u);
    ExpectNear(static_cast<Oxel::Model*>(group->subModels[0].get())->frame.origin, f0.origin);
    EXPECT_TRUE(r.v.selection.empty());
    EXPECT_TRUE(r.v.IsInStep());
    EXPECT_EQ(UndoStep::GetDescription(r.v.GetLastUndoRecord()), "Group models");

    // A model without sub-models does not ungroup and records nothing.
    ASSERT_TRUE(r.v.Undo());
    EXPECT_EQ(r.Models(), "m0 m1");
    EXPECT_FALSE(r.v.UngroupModel(0));
    EXPECT_EQ(r.v.undo_stack.size(), 0u);
    EXPECT_EQ(r.v.redo_stack.size(), 1u);
    ASSERT_TRUE(r.v.Redo());
    EXPECT_EQ(r.Models(), "Pair");
    EXPECT_TRUE(r.v.IsInStep());

    // Ungrouping puts the members back; its undo brings the same group back.
    ASSERT_TRUE(r.v.UngroupModel(0));
    EXPECT_EQ(r.Models(), "m0 m1");
    EXPECT_EQ(UndoStep::GetDescription(r.v.GetLastUndoRecord()), "Ungroup models");
    ASSERT_TRUE(r.v.Undo());
    EXPECT_EQ(r.Models(), "Pair");
    EXPECT_TRUE(r.scene->models[0].get() == group);
    EXPECT_TRUE(r.v.IsInStep());
}

TEST(GLSceneEdit, GroupAndUngroupLightsGoBothWays) {
    Room r;
    ASSERT_TRUE(r.v.GroupLights(List({0, 1}), "Lamps"));
    EXPECT_EQ(r.Lights(), "Lamps");
    EXPECT_EQ(UndoStep::GetDescription(r.v.GetLastUndoRecord()), "Group lights");
    EXPECT_FALSE(r.v.UngroupLight(5));
    ASSERT_TRUE(r.v.UngroupLight(0));
    EXPECT_EQ(r.Lights(), "l0 l1");
    EXPECT_EQ(UndoStep::GetDescription(r.v.GetLastUndoRecord()), "Ungroup lights");
    const char* states[] = {"Lamps", "l0 l1"};
    for (int step = 0; step < 2; ++step) {
        ASSERT_TRUE(r.v.Undo());
        EXPECT_EQ(r.Lights(), states[step]);
        EXPECT_TRUE(r.v.IsInStep());
    }
    EXPECT_TRUE(r.v.Redo());
    EXPECT_EQ(r.Lights(), "Lamps");
    EXPECT_FALSE(r.v.GroupLights(List({}), "None"));
}

TEST(GLSceneEdit, DuplicatesAreNamedSelectedAndComeBackAsTheSameObjects) {
    Room r;
    r.scene->models[0].get()->SetName(x::string());
    r.v.SelectObject(r.Group({2, 5, 0}));  // the first model, the first light, the cursor
    ASSERT_TRUE(r.v.DuplicateSelection());
    EXPECT_EQ(r.Models(), " m1 m2 Copy of ");
    EXPECT_EQ(r.Lights(), "l0 l1 Copy of l0");
    const auto* copies = dynamic_cast<const Oxel::GLMulti*>(r.v.selection.get());
    ASSERT_NE(copies, nullptr);
    ASSERT_EQ(copies->GetMembers().size(), 2u);
    EXPECT_TRUE(copies->GetMembers()[0]->IsSelected());
    EXPECT_TRUE(r.v.IsInStep());
    const Oxel::Object* model_copy = r.scene->models[3].get();
    const Oxel::Object* light_copy = r.scene->lights[2].get();

    ASSERT_TRUE(r.v.Undo());
    EXPECT_EQ(r.Models(), " m1 m2");
    EXPECT_EQ(r.Lights(), "l0 l1");
    ASSERT_TRUE(r.v.Redo());
    EXPECT_TRUE(r.scene->models[3].get() == model_copy);
    EXPECT_TRUE(r.scene->lights[2].get() == light_copy);
    EXPECT_TRUE(r.v.IsInStep());

    // A new edit after an Undo empties the redo stack.
    ASSERT_TRUE(r.v.Undo());
    r.v.SelectObject(r.v.objects[3]);
    ASSERT_TRUE(r.v.DuplicateSelection());
    EXPECT_EQ(r.Models(), " m1 m2 Copy of m1");
    EXPECT_FALSE(r.v.Redo());
}

TEST(GLSceneEdit, TransformAndValueRecordsSwapTheirState) {
    Room r;
    const GLObjectHandle model = r.v.objects[2], lamp = r.v.objects[5];
    const x::transform start = model->GetFrame();
    // Kind 2 with one frame is undone as kind 1.
    UndoRecord one(UndoRecord::kind_transform_members, model);
    one.frames.push_back(viewer_test::At(7, 7, 7));
    r.v.FinishEdit(one);
    ASSERT_TRUE(r.v.Undo());
    ExpectNear(model->GetFrame().origin, x::vec3(7, 7, 7));
    EXPECT_EQ(r.v.GetLastRedoKind(), 1u);
    ASSERT_TRUE(r.v.Redo());
    ExpectNear(model->GetFrame().origin, start.origin);
    // Kind 2 without frames, or with a member count other than the group's, stays.
    for (std::size_t n : {0u, 3u}) {
        UndoRecord bad(UndoRecord::kind_transform_members, r.Group({2, 3}));
        for (std::size_t i = 0; i < n; ++i) bad.frames.push_back(x::transform());
        r.v.FinishEdit(bad);
        EXPECT_FALSE(r.v.Undo());
        EXPECT_EQ(r.v.GetLastUndoKind(), 2u);
        r.v.undo_stack = x::array<UndoRecord>();
    }
    // Kind 3: the surfaces trade places, and back with the same record.
    auto a = x::iconnector_cast<Oxel::Model>(r.scene->models[0]), b = viewer_test::SphereModel(2, x::transform());
    const Oxel::Object *surface_a = a->surface.get(), *surface_b = b->surface.get();
    UndoRecord modelling(UndoRecord::kind_modelling, model);
    modelling.models.push_back(a);
    modelling.saved_models.push_back(b);
    r.v.FinishEdit(modelling);
    ASSERT_TRUE(r.v.Undo());
    EXPECT_EQ(a->surface.get(), surface_b);
    EXPECT_EQ(r.v.GetLastRedoKind(), 3u);
    ASSERT_TRUE(r.v.Redo());
    EXPECT_EQ(a->surface.get(), surface_a);
    EXPECT_EQ(b->surface.get(), surface_b);

    // A Real parameter: the value before goes to the redo record.
    x::any hot;
    ASSERT_TRUE(lamp.get()->GetParameter("Hot Spot", hot));
    const float before = hot.get_real();
    UndoRecord value(UndoRecord::kind_parameter, lamp);
    value.parameter = "Hot Spot";
    value.value = before / 2;
    r.v.FinishEdit(value);
    EXPECT_EQ(UndoStep::GetDescription(r.v.GetLastUndoRecord()), "Change \"Hot Spot\" value of l0");
    ASSERT_TRUE(r.v.Undo());
    ASSERT_TRUE(lamp.get()->GetParameter("Hot Spot", hot));
    EXPECT_NEAR(hot.get_real(), before / 2, 1e-3f);
    EXPECT_NEAR(r.v.GetLastRedoRecord().value, before, 1e-3f);
}

// A record whose objects were changed behind the viewer's back is dropped with one
// log line instead of being applied to positions that mean something else now.
TEST(GLSceneEdit, RecordsThatNoLongerFitTheSceneAreDropped) {
    Room r;
    ASSERT_TRUE(r.v.PushTransformUndo(r.v.objects[3], viewer_test::At(0, 0, 0)));
    ASSERT_TRUE(r.v.DeleteObjects(List({1}), List({}), List({}), false));
    {
        viewer_test::LogCapture log;
        EXPECT_FALSE(r.v.Undo());
        EXPECT_NE(log.text().find("Warning: The viewer step \"Transform m1\" no longer fits the scene"),
                  std::string::npos)
            << log.text();
    }
    EXPECT_TRUE(r.v.undo_stack.empty());

    // The scene's model list changed outside the viewer: a delete is not undone
    // onto positions that no longer match.
    ASSERT_TRUE(r.v.DeleteObjects(List({0}), List({}), List({}), true));
    r.scene->models.push_back(viewer_test::SphereModel(1, viewer_test::At(0, 9, 0)));
    viewer_test::LogCapture log;
    EXPECT_FALSE(r.v.Undo());
    EXPECT_TRUE(r.v.undo_stack.empty());
    EXPECT_TRUE(r.v.redo_stack.empty());
    EXPECT_EQ(r.Models(), "m2 ");
}

// --- screen to axis ---

Oxel::GLPublishedView View(int w, int h, bool parallel) {
    Oxel::GLPublishedView v;
    v.viewport_width = w;
    v.viewport_height = h;
    v.parallel = parallel;
    v.focal_factor = 1;
    return v;
}

TEST(ScreenToAxis, RaysOfBothProjectionsAndTheirAnswers) {
    // Perspective: the integer half of the viewport is its centre.
    const Oxel::GLPublishedView odd = View(101, 51, false);
    ExpectNear(Oxel::MouseRay(odd, 50, 25).direction, x::vec3(0, 0, 51));
    // Parallel, extents 1: the right edge of a 200 x 100 viewport is 1.2 to the right.
    Oxel::GLPublishedView flat = View(200, 100, true);
    flat.eye = x::vec3(3, 4, 5);
    ExpectNear(Oxel::MouseRay(flat, 200, 50).origin, x::vec3(4.2f, 4, 5));

    const Oxel::GLPublishedView v = View(200, 100, false);
    const x::transform ahead = viewer_test::At(0, 0, 10), behind = viewer_test::At(0, 0, -10);
    struct Case {
        x::transform frame;
        float x, y;
        int axis;
        bool line, answers;
        x::vec3 point;
    } cases[] = {
        {ahead, 100, 50, 2, false, true, {0, 0, 0}},     // the centre ray meets the plane at the origin
        {ahead, 150, 50, 2, false, true, {5, 0, 0}},     // 50 px right at depth 10 with f = 1, H = 100
        // The x axis point nearest to the ray (50, 30, 100) s: t = 50 s with
        // 10900 s = 1000.
        {ahead, 150, 80, 0, true, true, {50000.0f / 10900, 0, 0}},
        {ahead, 100, 50, 2, true, false, {0, 0, 0}},     // the ray runs along the axis
        {behind, 100, 50, 2, false, false, {0, 0, 0}},   // the plane lies behind the eye
        {ahead, 100, 50, 0, false, false, {0, 0, 0}},    // the ray runs in the plane
    };
    for (const Case& c : cases) {
        x::vec3 p(9, 9, 9);
        EXPECT_EQ(Oxel::ScreenToAxisPoint(v, c.frame, c.x, c.y, c.axis, c.line, p), c.answers) << c.x << " " << c.axis;
        ExpectNear(p, c.point, 1e-4f);
    }
}

// --- gizmos ---

// Looking along +y at a sphere at (0, 10, 0), z up the screen: the view's x axis
// is the world's x.
struct GizmoStage {
    GizmoStage() {
        view = View(200, 100, false);
        view.x_axis = x::vec3(1, 0, 0);
        view.y_axis = x::vec3(0, 0, -1);
        view.z_axis = x::vec3(0, 1, 0);
        Oxel::GLCurrentView = view;
        static_cast<Oxel::Model*>(r.scene->models[0].get())->frame = viewer_test::At(0, 10, 0);
        r.scene->lights[0].get()->SetName("Lamp");
        static_cast<Oxel::Light*>(r.scene->lights[0].get())->frame = viewer_test::At(0, 10, 0);
    }
    Room r;
    Oxel::GLPublishedView view;
    viewer_test::ViewGuard guard;
};

TEST(Gizmos, DragsMoveAndTurnTheTargetAndRecordOneStep) {
    GizmoStage s;
    const GLObjectHandle model = s.r.v.objects[2];
    // An arrow: 50 px to the right at depth 10 (f = 1, H = 100) is 5 along x.
    Oxel::GLTranslateGizmo move(model);
    move.BeginDrag(Oxel::GLTranslateGizmo::arrow_x);
    EXPECT_TRUE(move.DragStep(s.view, 120, 50, 100, 50));
    EXPECT_TRUE(move.DragStep(s.view, 150, 50, 120, 50));
    ExpectNear(model->GetFrame().origin, x::vec3(5, 10, 0), 1e-4f);
    UndoRecord record;
    ASSERT_TRUE(move.EndDrag(record));
    EXPECT_EQ(record.kind, UndoRecord::kind_transform);
    s.r.v.FinishEdit(record);
    ASSERT_TRUE(s.r.v.Undo());
    ExpectNear(model->GetFrame().origin, x::vec3(0, 10, 0));

    // The plane across y (the screen's plane here) follows the pointer both ways.
    move.BeginDrag(Oxel::GLTranslateGizmo::plane_x + 1);
    EXPECT_TRUE(move.DragStep(s.view, 110, 40, 100, 50));
    ExpectNear(model->GetFrame().origin, x::vec3(1, 10, 1), 1e-4f);
    move.EndDrag(record);

    // A ring about y (the viewing axis): a quarter turn of the pointer about the
    // centre turns the x axis a quarter.
    static_cast<Oxel::Model*>(s.r.scene->models[0].get())->frame = viewer_test::At(0, 10, 0);
    Oxel::GLRotateGizmo turn(model);
    turn.BeginDrag(1);
    EXPECT_TRUE(turn.DragStep(s.view, 100, 30, 120, 50));
    ExpectNear(model->GetFrame().x_axis, x::vec3(0, 0, 1), 1e-4f);
    ExpectNear(model->GetFrame().origin, x::vec3(0, 10, 0), 1e-4f);
    ASSERT_TRUE(turn.EndDrag(record));
    EXPECT_EQ(record.kind, UndoRecord::kind_transform);

    // A parallel pointer ray (the arrow along the viewing axis) moves nothing.
    move.BeginDrag(Oxel::GLTranslateGizmo::arrow_x + 1);
    EXPECT_FALSE(move.DragStep(s.view, 100, 50, 130, 50));
    EXPECT_FALSE(move.EndDrag(record));

    // A group's members move together: one record with each member's frame.
    const GLObjectHandle pair = s.r.Group({2, 3});
    Oxel::GLTranslateGizmo both(pair);
    const x::vec3 second = s.r.v.objects[3]->GetFrame().origin;
    both.BeginDrag(Oxel::GLTranslateGizmo::plane_x + 1);
    EXPECT_TRUE(both.DragStep(s.view, 110, 50, 100, 50));
    ASSERT_TRUE(both.EndDrag(record));
    EXPECT_EQ(record.kind, UndoRecord::kind_transform_members);
    ASSERT_EQ(record.frames.size(), 2u);
    s.r.v.FinishEdit(record);
    ASSERT_TRUE(s.r.v.Undo());
    ExpectNear(s.r.v.objects[3]->GetFrame().origin, second);
}

TEST(Gizmos, TheAimHandlesOfALightRecordItsFocusDistance) {
    GizmoStage s;
    const GLObjectHandle lamp = s.r.v.objects[5];
    lamp.get()->SetFocusDistance(4);
    Oxel::GLTranslateGizmo move(lamp);
    EXPECT_EQ(move.GetPickNameCount(), 8u);
    UndoRecord record;
    // The line along z: the focus distance alone (kind 10). The light's z axis
    // points up the screen; 10 px up at depth 10 is 1.
    move.BeginDrag(Oxel::GLTranslateGizmo::aim_line);
    EXPECT_TRUE(move.DragStep(s.view, 100, 40, 100, 50));
    EXPECT_NEAR(lamp->GetFocusDistance(), 5, 1e-4f);
    ASSERT_TRUE(move.EndDrag(record));
    EXPECT_EQ(record.kind, UndoRecord::kind_parameter);
    EXPECT_EQ(UndoStep::GetDescription(record), "Change \"Focus Distance\" value of Lamp");
    s.r.v.FinishEdit(record);
    ASSERT_TRUE(s.r.v.Undo());
    EXPECT_NEAR(lamp->GetFocusDistance(), 4, 1e-5f);

    // The aim point: turns the light and sets the distance (kind 11). From (0, 10,
    // 4) to (3, 10, 4): the new z axis points at it.
    move.BeginDrag(Oxel::GLTranslateGizmo::aim_point);
    EXPECT_TRUE(move.DragStep(s.view, 130, 10, 100, 10));
    EXPECT_NEAR(lamp->GetFocusDistance(), 5, 1e-4f);
    ExpectNear(lamp->GetFrame().z_axis, x::vec3(0.6f, 0, 0.8f), 1e-4f);
    ExpectNear(lamp->GetFrame().origin, x::vec3(0, 10, 0), 1e-5f);
    ASSERT_TRUE(move.EndDrag(record));
    EXPECT_EQ(record.kind, UndoRecord::kind_parameter_and_frame);
    s.r.v.FinishEdit(record);
    ASSERT_TRUE(s.r.v.Undo());
    EXPECT_NEAR(lamp->GetFocusDistance(), 4, 1e-5f);
    ExpectNear(lamp->GetFrame().z_axis, x::vec3(0, 0, 1), 1e-5f);

    // An arrow on the light reads as a transform of it.
    move.BeginDrag(Oxel::GLTranslateGizmo::arrow_x);
    EXPECT_TRUE(move.DragStep(s.view, 110, 50, 100, 50));
    ASSERT_TRUE(move.EndDrag(record));
    EXPECT_EQ(UndoStep::GetDescription(record), "Transform Lamp");
}

// Locked, the gizmos are put aside and a press on where they were drags nothing;
// a lock in the middle of a drag ends it with its record, and the pointer moves
// nothing after it.
TEST(Gizmos, PutAsideWhileLockedAndALockEndsADrag) {
    viewer_test::ViewGuard guard;
    Room r;
    r.v.SetView(Oxel::GLScene::view_front);
    r.v.SelectObject(r.v.objects[2]);
    ASSERT_EQ(r.v.gizmos.size(), 2u);
    viewer_test::BeginFrame();
    ASSERT_TRUE(r.v.BeginFrame());
    // The pointer on the x arrow, halfway along it.
    const auto* gizmo = static_cast<const Oxel::GLGizmo*>(r.v.gizmos[0].get());
    const x::transform g = gizmo->GizmoFrame();
    const x::vec2 at = viewer_test::ProjectToWindow(g.origin + g.x_axis * (0.5f * gizmo->Size()));
    const int px = int(at.x), py = viewer_test::frame_height - 1 - int(at.y);

    r.v.Lock();
    EXPECT_TRUE(r.v.gizmos.empty());
    EXPECT_EQ(r.v.saved_gizmos.size(), 2u);
    EXPECT_FALSE(r.v.ButtonDown(Oxel::GLSetup::button_left, px, py, 0));
    EXPECT_FALSE(r.v.IsDraggingGizmo());
    r.v.ButtonUp(Oxel::GLSetup::button_left, px, py, 0);
    r.v.Unlock();
    ASSERT_EQ(r.v.gizmos.size(), 2u);

    const x::vec3 start = r.v.objects[2]->GetFrame().origin;
    ASSERT_TRUE(r.v.ButtonDown(Oxel::GLSetup::button_left, px, py, 0));
    ASSERT_TRUE(r.v.IsDraggingGizmo());
    EXPECT_TRUE(r.v.Motion(px + 30, py, 0));
    const x::vec3 moved = r.v.objects[2]->GetFrame().origin;
    EXPECT_GT(x::length(moved - start), 0);
    r.v.Lock();
    EXPECT_FALSE(r.v.IsDraggingGizmo());
    EXPECT_EQ(r.v.GetLastUndoKind(), 1u);
    r.v.Motion(px + 60, py, 0);
    ExpectNear(r.v.objects[2]->GetFrame().origin, moved);
    r.v.Unlock();
    ASSERT_TRUE(r.v.Undo());
    ExpectNear(r.v.objects[2]->GetFrame().origin, start);
}

// --- two-step chains ---

// The scene as a sorted list of entries (Undo puts objects back at the ends of
// their lists, so only the order may differ): each model with its frame and its
// sub-models, each light; and whether the viewer's objects stand for the lists.
std::string SceneState(const Room& r) {
    auto frame = [](const x::transform& f) {
        char text[160];
        std::snprintf(text, sizeof text, "@%.3f,%.3f,%.3f x%.3f,%.3f,%.3f", f.origin.x, f.origin.y, f.origin.z,
                      f.x_axis.x, f.x_axis.y, f.x_axis.z);
        return std::string(text);
    };
    std::vector<std::string> entries;
    for (const Oxel::Handle& h : r.scene->models) {
        const auto& m = *static_cast<const Oxel::Model*>(h.get());
        std::string e = std::string("model ") + m.GetNameRefConst()->c_str() + frame(m.frame) + " [";
        for (const Oxel::Handle& sub : m.subModels)
            e += std::string(sub->GetNameRefConst()->c_str()) + frame(static_cast<const Oxel::Model*>(sub.get())->frame) + " ";
        entries.push_back(e + "]");
    }
    for (const Oxel::Handle& h : r.scene->lights) entries.push_back(std::string("light ") + h->GetNameRefConst()->c_str());
    std::sort(entries.begin(), entries.end());
    std::string state = r.v.IsInStep() ? "in step\n" : "NOT IN STEP\n";
    for (const std::string& e : entries) state += e + "\n";
    return state;
}

// What the Undo and Redo entries of the Edit menu read.
std::string Labels(const Room& r) {
    return std::string("undo \"") + UndoStep::GetDescription(r.v.GetLastUndoRecord()).c_str() + "\", redo \"" +
           UndoStep::GetRedoDescription(r.v.GetLastRedoRecord()).c_str() + "\"";
}

// Every first edit the viewer makes, then a group or an ungroup, then Undo, Undo,
// Redo, Redo: every record still fits (nothing is dropped), each stop shows the
// scene of its step, and the entries name the step each would take.
TEST(GLSceneEdit, TwoStepChainsUndoAndRedoAcrossGroups) {
    enum First { duplicate, erase, move, turn };
    struct Chain {
        First first;
        bool group;
        const char* first_label;
    } chains[] = {
        {duplicate, true, "Duplicate Copy of m0"}, {erase, true, "Delete m2"},   {move, true, "Transform m0"},
        {turn, true, "Transform m0"},              {duplicate, false, "Duplicate Copy of G"},
        {erase, false, "Delete m2"},               {move, false, "Transform G"}, {turn, false, "Transform G"},
    };
    // One row: its assertions end the row, not the table.
    auto chain = [](const Chain& c) {
        GizmoStage s;
        Room& r = s.r;
        // A group G of two spheres g0, g1 after m0, m1, m2 (and the room's lights).
        auto group = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
        group->SetName("G");
        group->frame = viewer_test::At(3, 5, 1);
        for (int i = 0; i < 2; ++i) {
            auto g = viewer_test::SphereModel(1, viewer_test::At(1 + 4.0f * i, 5, 1));
            g->SetName(x::string("g") + x::unsigned_to_string(unsigned(i)));
            group->subModels.push_back(g);
        }
        r.scene->models.push_back(group);
        r.v.SetScene(r.scene);
        viewer_test::LogCapture log;

        // The object the first step acts on: m0 before a group, G before an ungroup.
        const int subject = c.group ? 0 : 3;
        const GLObjectHandle object = r.v.objects[std::size_t(2 + subject)];
        const std::string before = SceneState(r);
        UndoRecord record;
        switch (c.first) {
            case duplicate:
                r.v.SelectObject(object);
                ASSERT_TRUE(r.v.DuplicateSelection());
                break;
            case erase:
                r.v.SelectObject(r.v.objects[4]);
                ASSERT_TRUE(r.v.DeleteSelection());
                break;
            case move: {
                Oxel::GLTranslateGizmo gizmo(object);
                gizmo.BeginDrag(Oxel::GLTranslateGizmo::arrow_x);
                ASSERT_TRUE(gizmo.DragStep(s.view, 150, 50, 100, 50));
                ASSERT_TRUE(gizmo.EndDrag(record));
                r.v.FinishEdit(record);
                break;
            }
            case turn: {
                Oxel::GLRotateGizmo gizmo(object);
                gizmo.BeginDrag(1);
                ASSERT_TRUE(gizmo.DragStep(s.view, 100, 30, 120, 50));
                ASSERT_TRUE(gizmo.EndDrag(record));
                r.v.FinishEdit(record);
                break;
            }
        }
        const std::string after_first = SceneState(r);
        ASSERT_NE(after_first, before);
        const std::string first = std::string("undo \"") + c.first_label + "\", redo \"\"";
        EXPECT_EQ(Labels(r), first);

        // The object of the first step takes part in the second: the copy, or the
        // model or group that moved; after a delete, the models that are left.
        if (c.group) {
            const x::array<int> pair = c.first == duplicate ? List({1, 3}) : List({0, 1});
            ASSERT_TRUE(r.v.GroupModels(pair, "Pair"));
        } else {
            ASSERT_TRUE(r.v.UngroupModel(c.first == duplicate ? 4 : c.first == erase ? 2 : 3));
        }
        const std::string after_second = SceneState(r);
        ASSERT_NE(after_second, after_first);
        const std::string second = c.group ? "Group models" : "Ungroup models";
        EXPECT_EQ(Labels(r), "undo \"" + second + "\", redo \"\"");

        ASSERT_TRUE(r.v.Undo());
        EXPECT_EQ(SceneState(r), after_first);
        EXPECT_EQ(Labels(r), std::string("undo \"") + c.first_label + "\", redo \"" + second + "\"");
        ASSERT_TRUE(r.v.Undo());
        EXPECT_EQ(SceneState(r), before);
        EXPECT_EQ(Labels(r), std::string("undo \"\", redo \"") + c.first_label + "\"");
        ASSERT_TRUE(r.v.Redo());
        EXPECT_EQ(SceneState(r), after_first);
        EXPECT_EQ(Labels(r), std::string("undo \"") + c.first_label + "\", redo \"" + second + "\"");
        ASSERT_TRUE(r.v.Redo());
        EXPECT_EQ(SceneState(r), after_second);
        EXPECT_EQ(Labels(r), "undo \"" + second + "\", redo \"\"");
        EXPECT_EQ(log.text(), "");
    };
    for (const Chain& c : chains) {
        SCOPED_TRACE(std::string(c.first_label) + (c.group ? " then Group" : " then Ungroup"));
        chain(c);
    }
}

// Objects without a name of their own are named in the steps by their module; a
// copy of one, named by the bare copy prefix, too.
TEST(GLSceneEdit, StepsNameUnnamedObjectsByTheirModule) {
    Room r;
    r.scene->models[0].get()->SetName(x::string());
    r.scene->lights[0].get()->SetName(x::string());
    r.v.SetScene(r.scene);
    ASSERT_TRUE(r.v.PushTransformUndo(r.v.objects[2], viewer_test::At(0, 0, 0)));
    EXPECT_EQ(UndoStep::GetDescription(r.v.GetLastUndoRecord()), "Transform Sphere");
    r.v.SelectObject(r.Group({2, 5}));
    ASSERT_TRUE(r.v.DuplicateSelection());
    EXPECT_EQ(r.Models(), " m1 m2 Copy of ");
    EXPECT_EQ(UndoStep::GetDescription(r.v.GetLastUndoRecord()), "Duplicate Sphere...");
    r.v.SelectObject(r.v.objects[5]);
    ASSERT_TRUE(r.v.DuplicateSelection());
    EXPECT_EQ(r.Models(), " m1 m2 Copy of  Copy of (2) ");
    EXPECT_EQ(UndoStep::GetDescription(r.v.GetLastUndoRecord()), "Duplicate Sphere");
    r.v.SelectObject(r.v.objects[9]);  // the copy of the unnamed light
    ASSERT_TRUE(r.v.DeleteSelection());
    EXPECT_EQ(UndoStep::GetDescription(r.v.GetLastUndoRecord()), "Delete Spot Light");
    ASSERT_TRUE(r.v.Undo());
    EXPECT_EQ(UndoStep::GetRedoDescription(r.v.GetLastRedoRecord()), "Delete Spot Light");
    // Names of their own stay.
    ASSERT_TRUE(r.v.PushTransformUndo(r.v.objects[3], viewer_test::At(0, 0, 0)));
    EXPECT_EQ(UndoStep::GetDescription(r.v.GetLastUndoRecord()), "Transform m1");
    EXPECT_EQ(Oxel::StepName("Copy of (3) m1", "Sphere"), "Copy of (3) m1");
    EXPECT_EQ(Oxel::StepName("Copy of (x) ", "Sphere"), "Copy of (x) ");
}

}  // namespace

// A mesh operation's step: the label, " of " and the first model's description;
// Undo gives every reached model (a group's sub-models too, for a whole-tree
// operation) its mesh back, Redo the changed one.
TEST(GLSceneEdit, AModellingStepRestoresTheMeshesItSaved) {
    Room r;
    auto mesh_model = [](const char* name, float x0) {
        auto m = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
        m->SetName(x::string(name));
        m->surface = viewer_test::NewModule("Triangular Mesh", Oxel::type_surface);
        m->PrepareSlots();
        viewer_test::MakeSquare(*m, x0, 0, 1);
        return m;
    };
    auto group = mesh_model("Room", 0), inner = mesh_model("Shelf", 3);
    group->subModels.push_back(inner);
    r.scene->models.push_back(group);
    r.v.SetScene(r.scene);
    x::array<x::iconnector<Oxel::Model>> targets;
    targets.push_back(group);
    ASSERT_TRUE(r.v.RecordModelChange(targets, UndoRecord::kind_modelling, x::string("Loop Subdivision"), -1));
    group->Subdivide(-1);
    const std::uint32_t before = 2, after = viewer_test::MeshOf(*group).face_count();
    ASSERT_GT(after, before);
    ASSERT_EQ(viewer_test::MeshOf(*inner).face_count(), after);
    const x::string description = r.v.ObjectAt(3, Oxel::GLScene::kind_model)->GetDescription(false);
    EXPECT_EQ(UndoStep::GetDescription(r.v.GetLastUndoRecord()), "Loop Subdivision of " + description);
    ASSERT_TRUE(r.v.Undo());
    EXPECT_EQ(viewer_test::MeshOf(*group).face_count(), before);
    EXPECT_EQ(viewer_test::MeshOf(*inner).face_count(), before);
    EXPECT_EQ(group->mapChannel->size(), 4u);
    ASSERT_TRUE(r.v.Redo());
    EXPECT_EQ(viewer_test::MeshOf(*group).face_count(), after);
    EXPECT_EQ(viewer_test::MeshOf(*inner).face_count(), after);

    // Depth 0 saves the listed model alone; an empty list records nothing.
    ASSERT_TRUE(r.v.RecordModelChange(targets, UndoRecord::kind_modelling, x::string("Vertex Welding"), 0));
    EXPECT_EQ(r.v.GetLastUndoRecord().models.size(), 1u);
    EXPECT_FALSE(r.v.RecordModelChange({}, UndoRecord::kind_modelling, x::string("Flip Normals")));
    EXPECT_EQ(UndoStep::GetDescription(r.v.GetLastUndoRecord()), "Vertex Welding of " + description);
}
