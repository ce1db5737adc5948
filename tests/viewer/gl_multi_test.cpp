// The group object: membership, combined box and centre, flags, pick names and frames.
#include "gl_recorder.h"
#include "viewer_test.h"

#include "engine/scene/globalsettings.h"
#include "engine/scene/scene.h"
#include "viewer/drawing/drawing_settings.h"
#include "viewer/objects/gl_camera.h"
#include "viewer/objects/gl_cursor.h"
#include "viewer/objects/gl_global_settings.h"
#include "viewer/objects/gl_light.h"
#include "viewer/objects/gl_model.h"
#include "viewer/objects/gl_multi.h"

#include <GL/glu.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using Oxel::GLLight;
using Oxel::GLModel;
using Oxel::GLMulti;
using Oxel::GLObject;
using Oxel::GLObjectHandle;
using viewer_test::At;
using viewer_test::ExpectNear;
using viewer_test::GLRecorder;

// Every call makes a new engine model and a new viewer object, and the returned handle owns the
// viewer object.
GLObjectHandle model_at(float radius, const x::transform& frame) {
    return GLObjectHandle::owning(new GLModel(viewer_test::SphereModel(radius, frame)));
}

GLObjectHandle light_at(float x, float y, float z, const char* name = "") {
    auto light = x::iconnector<Oxel::Light>::owning(new Oxel::Light);
    light->frame = At(x, y, z);
    light->SetName(x::string(name));
    return GLObjectHandle::owning(new GLLight(light));
}

TEST(GLMulti, CentreIsTheMeanAndTheBoxHoldsEveryMember) {
    GLMulti group;
    ASSERT_TRUE(group.AddMember(model_at(1, At(0, 0, 0))));
    ASSERT_TRUE(group.AddMember(light_at(4, 2, 0)));
    // The mean of the members' centres (0, 0, 0) and (4, 2, 0). The middle of the combined box
    // would be (1.5, 0.5, 0).
    ExpectNear(group.GetCenter(), x::vec3(2, 1, 0));
    x::vec3 min, max;
    ASSERT_TRUE(group.GetBoundingBox(min, max));
    ExpectNear(min, x::vec3(-1, -1, -1));
    // The light adds just its position, which sets x and y, while z = 1 comes from the sphere.
    ExpectNear(max, x::vec3(4, 2, 1));
    EXPECT_EQ(group.GetType(), 4);
}

TEST(GLMulti, MembersWithoutABoxDoNotCount) {
    GLMulti group;
    // The light named Sun has no box, unlike the light made without a name in the test above.
    group.AddMember(light_at(3, 3, 3, "Sun"));
    // The sevens are markers: when no member has a box, the call answers false and leaves the
    // caller's values alone.
    x::vec3 min(7, 7, 7), max(7, 7, 7);
    EXPECT_FALSE(group.GetBoundingBox(min, max));
    EXPECT_EQ(min.x, 7);
    group.AddMember(model_at(1, At(10, 0, 0)));
    ASSERT_TRUE(group.GetBoundingBox(min, max));
    ExpectNear(min, x::vec3(9, -1, -1));
    ExpectNear(max, x::vec3(11, 1, 1));
}

TEST(GLMulti, EveryObjectIsAMemberOnce) {
    GLMulti group;
    GLObjectHandle model = model_at(1, At(0, 0, 0));
    EXPECT_TRUE(group.AddMember(model));
    // A refused member must leave no reference behind, which the word count further down would
    // reveal.
    EXPECT_FALSE(group.AddMember(model));
    // Another handle block on the same object is the same member.
    EXPECT_FALSE(group.AddMember(GLObjectHandle::referring(model.get())));
    // Another viewer object of the same engine model is another member.
    auto* as_model = static_cast<GLModel*>(model.get());
    EXPECT_TRUE(group.AddMember(GLObjectHandle::owning(new GLModel(as_model->GetModel()))));
    EXPECT_EQ(group.GetMembers().size(), 2u);
    EXPECT_TRUE(group.Contains(model));
    // The word holds four per reference plus 2, so two references make 10. The separate handle
    // block made above does not count here.
    EXPECT_EQ(model.word(), 2u * 4 + 2) << "one reference of the caller, one of the group";

    group.RemoveMember(model);
    EXPECT_FALSE(group.Contains(model));
    EXPECT_EQ(group.GetMembers().size(), 1u);
    // Back to one reference, 4 + 2 = 6.
    EXPECT_EQ(model.word(), 1u * 4 + 2) << "the removed member's reference is let go";
    group.RemoveMember(model);  // no member: nothing
    EXPECT_EQ(group.GetMembers().size(), 1u);
}

TEST(GLMulti, NeverHoldsItselfNorAGroupThatHoldsIt) {
    auto outer = x::iconnector<GLMulti>::owning(new GLMulti);
    auto inner = x::iconnector<GLMulti>::owning(new GLMulti);
    EXPECT_FALSE(outer->AddMember(outer));
    // AppendMember gives no answer to check here, so the refusal is read from the member list.
    outer->AppendMember(outer);
    EXPECT_TRUE(outer->GetMembers().empty());
    EXPECT_TRUE(inner->AddMember(outer));
    // The inner group already holds the outer one. Accepting this would make every walk through
    // the members endless.
    EXPECT_FALSE(outer->AddMember(inner)) << "a cycle through the inner group";
    outer->AppendMember(inner);
    EXPECT_TRUE(outer->GetMembers().empty());
    // Drawing and counting end.
    EXPECT_EQ(inner->GetPickNameCount(), 0u);
    inner->Draw();
}

TEST(GLMulti, FlagsGoToTheMembers) {
    GLMulti group;
    GLObjectHandle a = model_at(1, At(0, 0, 0)), b = light_at(1, 0, 0);
    group.AddMember(a);
    group.AddMember(b);
    group.SetSelected(true);
    EXPECT_TRUE(a->IsSelected());
    EXPECT_TRUE(b->IsSelected());
    // Selection and highlighting are passed on and not stored, so asking the group itself still
    // answers false.
    EXPECT_FALSE(group.IsSelected()) << "the group's own flag stays";
    group.SetHighlighted(true);
    EXPECT_TRUE(b->IsHighlighted());
    EXPECT_FALSE(group.IsHighlighted());
    group.SetPickable(false);
    EXPECT_FALSE(a->IsPickable());
    EXPECT_TRUE(group.IsPickable());
    // The group's count is the sum over its members, and neither of them can be picked now.
    EXPECT_EQ(group.GetPickNameCount(), 0u);

    EXPECT_TRUE(group.IsEnabled());
    group.SetEnabled(false);
    EXPECT_FALSE(a->IsEnabled());
    EXPECT_FALSE(b->IsEnabled());
    // Unlike selection, being enabled is worked out from the members each time.
    EXPECT_FALSE(group.IsEnabled());
    b->SetEnabled(true);
    // One member is on again and the other is still off.
    EXPECT_FALSE(group.IsEnabled()) << "every member must be on";
}

TEST(GLMulti, PickNamesRunThroughTheMembersInOrder) {
    viewer_test::SettingsGuard settings;
    viewer_test::ViewGuard view;
    Oxel::GLPickInstances = true;
    GLMulti group;
    group.AddMember(GLObjectHandle::owning(new GLModel(viewer_test::PackageOf(10))));
    group.AddMember(light_at(8, 0, 0));
    // Ten instances with a name each, plus one for the light.
    EXPECT_EQ(group.GetPickNameCount(), 11u);
    GLRecorder r;
    unsigned counter = 3;
    group.DrawForPick(counter);
    // The counter goes from 3 to 3 + 11 = 14, so the names used are 3 to 13.
    EXPECT_EQ(counter, 14u);
    const auto names = r.Of("glLoadName");
    ASSERT_EQ(names.size(), 11u);
    for (unsigned i = 0; i < 11; ++i) EXPECT_EQ(names[i].args[0], 3 + i);
    // The light's name is the last one: its symbol is drawn after it.
    std::size_t last_name = 0, last_strip = 0;
    for (std::size_t i = 0; i < r.calls().size(); ++i) {
        if (r.calls()[i].name == "glLoadName") last_name = i;
        if (r.calls()[i].name == "glBegin" && r.calls()[i].args[0] == GL_QUAD_STRIP) last_strip = i;
    }
    // A hit is reported under the name loaded at that moment, so a symbol drawn before its name
    // would be credited to the member in front of it.
    EXPECT_GT(last_strip, last_name);
}

TEST(GLMulti, OneMemberLendsItsFrame) {
    GLMulti group;
    // With no member there is nothing to move, and the group says so.
    EXPECT_FALSE(group.SetFrame(At(1, 0, 0), -1));
    GLObjectHandle model = model_at(1, At(2, 3, 4));
    group.AddMember(model);
    ExpectNear(group.GetFrame().origin, x::vec3(2, 3, 4));
    EXPECT_TRUE(group.SetFrame(At(5, 0, 0), -1));
    ExpectNear(model->GetFrame().origin, x::vec3(5, 0, 0));

    GLMulti lights;
    lights.AddMember(light_at(0, 0, 0, "Lamp"));
    lights.AddMember(light_at(1, 0, 0, "Other"));
    // The first member's description stands for the group, and the dots say that there are more.
    EXPECT_EQ(lights.GetDescription(true), "Light: Lamp...");
    EXPECT_EQ(lights.GetDescription(false), "Lamp...");
}

TEST(GLMulti, MoreMembersMoveRigidlyWithTheGroupsFrame) {
    GLMulti group;
    GLObjectHandle model = model_at(1, At(1, 0, 0)), light = light_at(0, 2, 0);
    auto fixed = GLObjectHandle::owning(new GLObject);  // refuses every frame
    group.AddMember(model);
    group.AddMember(light);
    group.AddMember(fixed);
    // With several members the group has a frame of its own, which starts as the identity wherever
    // the members are.
    ExpectNear(group.GetFrame().origin, x::vec3(0, 0, 0));
    x::transform turned = x::transform::from_euler_angles(0, 0, 1.5707964f);
    turned.origin = x::vec3(10, 0, 0);
    // The call succeeds although one member refuses its frame.
    EXPECT_TRUE(group.SetFrame(turned, -1));
    // The quarter turn takes (1, 0, 0) to (0, 1, 0), and the offset of 10 then gives (10, 1, 0).
    // The light goes from (0, 2, 0) to (-2, 0, 0) and on to (8, 0, 0).
    ExpectNear(model->GetFrame().origin, x::vec3(10, 1, 0));
    ExpectNear(light->GetFrame().origin, x::vec3(8, 0, 0));
    ExpectNear(model->GetFrame().x_axis, x::vec3(0, 1, 0));
    ExpectNear(group.GetFrame().origin, x::vec3(10, 0, 0));
    // Back to the identity: the members return.
    EXPECT_TRUE(group.SetFrame(x::transform(), -1));
    // Each move is taken relative to the group's last frame, so undoing it returns the members to
    // where they began.
    ExpectNear(model->GetFrame().origin, x::vec3(1, 0, 0));
    ExpectNear(light->GetFrame().origin, x::vec3(0, 2, 0));
}

TEST(GLMulti, EmptyGroupAnswers) {
    GLMulti group;
    EXPECT_EQ(group.GetDescription(true), "");
    ExpectNear(group.GetCenter(), x::vec3(0, 0, 0));
    EXPECT_EQ(group.GetPickNameCount(), 0u);
    // No member is off, so the rule that every member must be on holds for an empty group.
    EXPECT_TRUE(group.IsEnabled());
    unsigned counter = 2;
    GLRecorder r;
    group.DrawForPick(counter);
    group.Draw();
    EXPECT_EQ(counter, 2u);
    EXPECT_TRUE(r.calls().empty());
    // An empty member handle gets an object of its own before it is changed.
    group.AppendMember(GLObjectHandle());
    group.SetSelected(true);
    ASSERT_FALSE(group.GetMembers()[0].empty());
    EXPECT_TRUE(group.GetMembers()[0]->IsSelected());
    // The shared default object must stay as it was; only the new object in the group was
    // selected.
    EXPECT_FALSE(x::default_instance<GLObject>::get()->IsSelected());
}

// The names selection mode reports for a 3 x 3 pixel square about a window pixel,
// under the projection set now.
std::vector<unsigned> pick_at(const x::vec2& window, const std::function<void()>& draw) {
    // The projection is read first because the pick matrix has to stand in front of it: the stack
    // is reset, the pick matrix loaded and this one multiplied on.
    GLdouble projection[16];
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    GLuint buffer[256];
    // OpenGL needs the buffer before it enters selection mode, and it ignores the name calls below
    // outside that mode.
    glSelectBuffer(256, buffer);
    glRenderMode(GL_SELECT);
    glInitNames();
    // glLoadName replaces the top of the name stack and is an error on an empty one, so a
    // placeholder goes in before the drawing.
    glPushName(0);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Rounding down and adding 0.5 aims at the pixel's centre: 240.3 becomes 240.5.
    gluPickMatrix(std::floor(window.x) + 0.5, std::floor(window.y) + 0.5, 3, 3, viewport);
    glMultMatrixd(projection);
    glMatrixMode(GL_MODELVIEW);
    draw();
    // Leaving selection mode returns the number of hits. If the buffer overflowed this is -1, and
    // the loop below then yields no names.
    const GLint hits = glRenderMode(GL_RENDER);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    std::vector<unsigned> names;
    const GLuint* record = buffer;
    for (GLint h = 0; h < hits; ++h) {
        const GLuint count = record[0];
        // A record is the name count, the nearest and farthest depth, then the names, the
        // innermost last. With one name it is record[3], and the next record starts four further
        // on.
        if (count > 0) names.push_back(record[3 + count - 1]);
        record += 3 + count;
    }
    return names;
}

// A light, a camera, the cursor and the global frame in one group, seen from above:
// picking at each one's place on the screen answers its name, the names handed out
// in member order.
TEST(GLMulti, PickingFindsEachMemberUnderItsPixel) {
    viewer_test::ViewGuard view;
    auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    scene->EditGlobalSettings()->skyFrame = At(0, -2, 0);
    auto camera = x::iconnector<Oxel::Camera>::owning(new Oxel::Camera);
    camera->SetFrame(x::transform(x::vec3(1, 0, 0), x::vec3(0, -1, 0), x::vec3(0, 0, -1), x::vec3(2, 0, 0),
                                  x::transform::orthonormal));
    GLMulti group;
    group.AddMember(light_at(-2, 0, 0));
    group.AddMember(GLObjectHandle::owning(new Oxel::GLCamera(camera)));
    group.AddMember(GLObjectHandle::owning(new Oxel::GLCursor(At(0, 2, 0))));
    group.AddMember(GLObjectHandle::owning(new Oxel::GLGlobalSettings(scene)));
    // One name each, in the order added: light 0, camera 1, cursor 2, global frame 3.
    EXPECT_EQ(group.GetPickNameCount(), 4u);

    viewer_test::BeginFrame();
    viewer_test::LookDownOrtho(8);
    const struct {
        x::vec3 place;
        std::vector<unsigned> names;
    } cases[] = {
        {{-2, 0, 0}, {0}},      // the light's symbol
        {{2, 0, 0}, {1}},       // the camera's marker
        {{0.2f, 2, 0}, {2}},    // the cursor's x axis
        {{0.9f, -2, 0}, {3}},   // the global frame's x axis
        {{-1, 1, 0}, {}},       // nothing
    };
    for (const auto& c : cases) {
        const auto names = pick_at(viewer_test::ProjectToWindow(c.place), [&] {
            // The counter starts again for every pick, so the names are the same in each case.
            unsigned counter = 0;
            group.DrawForPick(counter);
        });
        EXPECT_EQ(names, c.names) << c.place.x << ", " << c.place.y;
    }
}

}  // namespace
