// The viewer object base and the undo record.
#include "gl_recorder.h"
#include "viewer_test.h"

#include "viewer/objects/gl_model.h"
#include "viewer/objects/gl_object.h"
#include "viewer/drawing/published_view.h"
#include "viewer/editing/undo_record.h"

#include <gtest/gtest.h>

namespace {

using Oxel::GLObject;
using Oxel::GLObjectHandle;
using Oxel::UndoRecord;
using viewer_test::GLRecorder;

// Pins down what a bare GLObject answers, how picking and dragging reach a derived object, what an
// empty handle reads, and how UndoRecord builds its labels and holds its references. Probe
// overrides the drag, drawing and description hooks, so the base class's own DrawForPick and Drag
// run and their effects can be read back from its fields. GL traffic is watched through
// GLRecorder, and ownership through the count of living Probes. That count and the global
// GLCurrentView are shared by the whole program, so a test has to leave both as it found them.
void expect_identity(const x::transform& t) {
    EXPECT_EQ(t.x_axis.x, 1);
    EXPECT_EQ(t.y_axis.y, 1);
    EXPECT_EQ(t.z_axis.z, 1);
    EXPECT_EQ(t.x_axis.y, 0);
    EXPECT_EQ(t.origin.x, 0);
    EXPECT_EQ(t.origin.y, 0);
    EXPECT_EQ(t.origin.z, 0);
    EXPECT_EQ(t.kind, x::transform::orthonormal);
}

// Keeps what a drag asks for, and counts the objects alive.
class Probe : public GLObject {
public:
    // Only the default constructor adds to the count while every destruction subtracts, so Probes
    // are to be made with new Probe or as plain locals, not by copying.
    static int alive;
    Probe() { ++alive; }
    ~Probe() override { --alive; }
    // Accepting the move matters as well as keeping it: Drag hands back true for a Probe and false
    // for a bare GLObject.
    bool ApplyDrag(const x::vec3& d) override {
        drag = d;
        return true;
    }
    void Render() override { ++drawn; }
    x::string GetDescription(bool detailed) const override { return x::string(detailed ? "Probe, long" : "Probe"); }
    x::vec3 drag;
    int drawn = 0;
};
int Probe::alive = 0;

TEST(GLObjectBase, DefaultObjectRefusesEveryEdit) {
    GLObject o;
    EXPECT_EQ(o.GetType(), 0);
    EXPECT_EQ(o.GetPickNameCount(), 1u);
    // Nonzero starting values tell "left alone" apart from "filled with zeros".
    x::vec3 min(7, 7, 7), max(8, 8, 8);
    EXPECT_FALSE(o.GetBoundingBox(min, max));
    EXPECT_EQ(min.x, 7);  // untouched
    EXPECT_EQ(o.GetDescription(true), "");
    EXPECT_EQ(o.GetDescription(false), "");
    EXPECT_EQ(o.GetFocusDistance(), 0);
    expect_identity(o.GetFrame());
    EXPECT_EQ(o.GetCenter().x, 0);
    EXPECT_TRUE(o.IsEnabled());
    EXPECT_FALSE(o.IsGizmo());
    EXPECT_FALSE(o.IsButton());
    EXPECT_TRUE(o.GetTarget().empty());
    x::any value;
    float lo = 0, hi = 0;
    UndoRecord record;
    EXPECT_FALSE(o.SetFrame(x::transform(), -1));
    EXPECT_FALSE(o.SetFocusDistance(3));
    EXPECT_FALSE(o.ApplyDrag(x::vec3(1, 0, 0)));
    // The same arguments give true on a Probe in the axis test below, so the refusal here comes
    // from the object and not from the mouse positions.
    EXPECT_FALSE(o.Drag(110, 50, 100, 50));
    EXPECT_FALSE(o.Click());
    EXPECT_FALSE(o.FillUndoRecord(record));
    EXPECT_FALSE(o.GetParameter(x::string("Radius"), value));
    EXPECT_FALSE(o.SetParameter(x::string("Radius"), x::any(1.0f)));
    EXPECT_FALSE(o.GetParameterRange(x::string("Radius"), lo, hi));
    // A refused FillUndoRecord must leave the record blank, still with the kind it was constructed
    // with.
    EXPECT_EQ(record.kind, 0);
}

TEST(GLObjectBase, PickNamesFollowPickability) {
    Probe o;
    // Starting at 4 separates the name loaded (4, the value before the step) from the counter
    // afterwards (5) and from a name of zero.
    unsigned counter = 4;
    {
        GLRecorder r;
        o.DrawForPick(counter);
        EXPECT_EQ(counter, 5u);
        ASSERT_EQ(r.Of("glLoadName").size(), 1u);
        EXPECT_EQ(r.Of("glLoadName")[0].args[0], 4);
        EXPECT_EQ(o.drawn, 1);
    }
    o.SetPickable(false);
    EXPECT_EQ(o.GetPickNameCount(), 0u);
    // A fresh recorder has its own empty list, so the check below covers this second DrawForPick
    // alone. An unpickable object uses up no name, makes no GL call and is not rendered, so drawn
    // stays at 1.
    GLRecorder r;
    o.DrawForPick(counter);
    EXPECT_EQ(counter, 5u);
    EXPECT_TRUE(r.calls().empty());
    EXPECT_EQ(o.drawn, 1);
}

TEST(GLObjectBase, DragMovesAlongThePublishedViewAxes) {
    // The view is global, so it is put back at the end. The checks between are EXPECTs, which
    // carry on after a failure; an ASSERT would return early and skip the restore.
    const Oxel::GLPublishedView saved = Oxel::GLCurrentView;
    Oxel::GLCurrentView.x_axis = x::vec3(0, 1, 0);
    Oxel::GLCurrentView.y_axis = x::vec3(0, 0, -1);
    Probe o;
    // The new position comes first, then the previous one: 110 - 100 is 10 pixels right, which at
    // 0.01 per pixel gives 0.1 along the view's x axis, here world y.
    EXPECT_TRUE(o.Drag(110, 50, 100, 50));
    EXPECT_NEAR(o.drag.x, 0, 1e-7f);
    EXPECT_NEAR(o.drag.y, 0.1f, 1e-6f);
    EXPECT_NEAR(o.drag.z, 0, 1e-7f);
    // Down the screen is the view's y axis.
    EXPECT_TRUE(o.Drag(100, 70, 100, 50));
    // 70 - 50 is 20 pixels down, so 0.2 along the y axis (0, 0, -1) gives z = -0.2.
    EXPECT_NEAR(o.drag.z, -0.2f, 1e-6f);
    Oxel::GLCurrentView = saved;
}

TEST(GLObjectBase, EmptyHandlesReadTheSharedDefault) {
    GLObjectHandle empty;
    EXPECT_FALSE(empty->IsSelected());
    EXPECT_TRUE(empty->IsPickable());
    EXPECT_FALSE(empty->IsHighlighted());
    EXPECT_FALSE(empty->IsHidden());
    GLObjectHandle filled;
    // Writing goes through get_or_create, which gives this handle an object of its own; the checks
    // below show that the flags set on it do not leak into what empty handles read.
    filled.get_or_create()->SetSelected(true);
    filled->SetHidden(true);
    EXPECT_TRUE(filled->IsSelected());
    EXPECT_NE(filled.get(), empty.get());
    EXPECT_FALSE(empty->IsSelected());
    EXPECT_FALSE(empty->IsHidden());
}

TEST(UndoRecord, LabelsNameTheTarget) {
    GLObjectHandle target = GLObjectHandle::owning(new Probe);
    UndoRecord::ModelList models;
    models.push_back(x::iconnector<Oxel::Model>::owning(new Oxel::Model));
    UndoRecord::LightList lights;
    UndoRecord align(2, target);
    align.text = x::string("Align Centers");
    // With no text of its own, kind 2 falls back to the transform label, unlike the record above.
    UndoRecord bare_align(2, target);
    UndoRecord modelling(3, target);
    modelling.text = x::string("Weld vertices");
    UndoRecord parameter(10, target);
    parameter.parameter = x::string("Hot Spot");
    // The expected labels contain "Probe" and never "Probe, long", so they also fix that the short
    // description is used.
    struct Case {
        UndoRecord record;
        const char* label;
    } cases[] = {
        {UndoRecord(), ""},
        {UndoRecord(target, x::transform(), -1), "Transform Probe"},
        {align, "Align Centers"},
        {bare_align, "Transform Probe"},
        {modelling, "Weld vertices of Probe"},
        {UndoRecord(4, target), "Delete Probe"},
        {UndoRecord(5, target), "Duplicate Probe"},
        {UndoRecord(6, target, models, x::string()), "Group models"},
        {UndoRecord(7, target, models, x::string()), "Ungroup models"},
        {UndoRecord(8, target, lights, x::string()), "Group lights"},
        {UndoRecord(9, target, lights, x::string()), "Ungroup lights"},
        {parameter, "Change \"Hot Spot\" value of Probe"},
        {UndoRecord(target, x::transform(), x::string("Focus Distance"), 4, -1),
         "Change \"Focus Distance\" value and transform Probe"},
        {UndoRecord(12, target), ""},
    };
    // The kind is printed with a failure to tell which row of the table broke.
    for (const Case& c : cases) EXPECT_EQ(c.record.GetLabel(), c.label) << c.record.kind;
}

TEST(UndoRecord, KindAndTargetRecordHoldsNothingElse) {
    x::iconnector<Oxel::Model> model = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    model->SetName(x::string("Chair"));
    GLObjectHandle target = GLObjectHandle::owning(new Oxel::GLModel(model));
    for (int kind : {4, 5}) {
        UndoRecord r(kind, target);
        EXPECT_EQ(r.kind, kind);
        EXPECT_TRUE(r.text.empty());
        EXPECT_TRUE(r.models.empty());
        EXPECT_TRUE(r.saved_models.empty());
        EXPECT_TRUE(r.lights.empty());
        EXPECT_TRUE(r.frames.empty());
        expect_identity(r.frame);
        EXPECT_EQ(r.GetLabel(), kind == 4 ? "Delete Chair" : "Duplicate Chair");
    }
    // The lists go where their kinds read them.
    UndoRecord::ModelList models;
    models.push_back(model);
    // For kind 6 the constructor's list lands in saved_models, and models stays empty.
    UndoRecord group(6, target, models, x::string("text"));
    ASSERT_EQ(group.saved_models.size(), 1u);
    EXPECT_EQ(group.saved_models[0], model);
    EXPECT_TRUE(group.models.empty());
    EXPECT_EQ(group.text, "text");
}

TEST(UndoRecord, CopiesHoldTheirOwnReferences) {
    // A Probe leaked by an earlier test would spoil the counts below, so stop at once.
    ASSERT_EQ(Probe::alive, 0);
    auto model = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    auto light = x::iconnector<Oxel::Light>::owning(new Oxel::Light);
    UndoRecord::ModelList models;
    models.push_back(model);
    UndoRecord::LightList lights;
    lights.push_back(light);
    auto* copy = new UndoRecord;
    {
        auto* original = new UndoRecord(6, GLObjectHandle::owning(new Probe), models, x::string("Group"));
        original->lights = lights;
        original->frames.push_back(x::transform());
        *copy = *original;
        // With the original gone, whatever is still alive is held by the copy or by this test's
        // own handles.
        delete original;
    }
    // The local lists hold references too and must be dropped before counting.
    models = UndoRecord::ModelList();
    lights = UndoRecord::LightList();
    EXPECT_EQ(Probe::alive, 1);  // the copy keeps the target
    // The word grows by 4 per reference over a constant 2: two holders give 10, and after the copy
    // is deleted one holder gives 6.
    EXPECT_EQ(model.word(), 2 * 4u + 2);  // this handle and the copy's
    EXPECT_EQ(light.word(), 2 * 4u + 2);
    // The record's text is "Group", so this also shows that kind 6 takes its label from the kind
    // and not from the text.
    EXPECT_EQ(copy->GetLabel(), "Group models");
    EXPECT_EQ(copy->frames.size(), 1u);
    delete copy;
    EXPECT_EQ(Probe::alive, 0);
    EXPECT_EQ(model.word(), 4u + 2);
}

}  // namespace
