// "Animation Camera": its parameters, the node times its travel gives, and the
// current camera it builds for a time, checked against the node cameras and the
// straight lines and turns between them.
#include "core/kinds/render/camera.h"
#include "core/kinds/module/module.h"
#include "engine/render/animation_frames.h"
#include "engine/scene/light.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

Oxel::ModuleRecord CAnimationCameraRecord();
Oxel::ModuleRecord CPinholeCameraRecord();

namespace {

using Oxel::Handle;

constexpr float two_pi = 6.2831855f;

Handle pinhole(const x::vec3& at, float ax = 0, float ay = 0, float az = 0) {
    Handle h = Handle::owning(CPinholeCameraRecord().create());
    x::transform f = x::transform::from_euler_angles(ax, ay, az);
    f.origin = at;
    static_cast<Oxel::Camera&>(*h).SetFrame(f);
    return h;
}

struct Path {
    Handle handle = Handle::owning(CAnimationCameraRecord().create());

    Oxel::Camera& camera() { return dynamic_cast<Oxel::Camera&>(*handle); }
    Oxel::AnimatedCamera& animated() { return dynamic_cast<Oxel::AnimatedCamera&>(*handle); }
    bool set(const char* name, const x::any& value) { return handle->SetParameter(name, value, nullptr); }
    float real(const char* name) {
        x::any v;
        EXPECT_TRUE(handle->GetParameter(name, v, nullptr)) << name;
        return v.get_real();
    }
    std::string text(const char* name) {
        x::any v;
        EXPECT_TRUE(handle->GetParameter(name, v, nullptr)) << name;
        return v.get_string().c_str();
    }
    void add(const Handle& camera) { animated().AddNode(camera, -1, -1, -1); }
    // The current camera's Euler angles.
    std::array<float, 3> angles() {
        std::array<float, 3> a{};
        camera().GetFrameConst().to_euler_angles(a[0], a[1], a[2]);
        return a;
    }
    void expect_angles(float x_angle, float y_angle, float z_angle, float tolerance) {
        const std::array<float, 3> a = angles();
        EXPECT_NEAR(a[0], x_angle, tolerance);
        EXPECT_NEAR(a[1], y_angle, tolerance);
        EXPECT_NEAR(a[2], z_angle, tolerance);
    }
};

void expect_frame_near(const x::transform& a, const x::transform& b, float tolerance) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(a.axis(i).x, b.axis(i).x, tolerance) << "axis " << i;
        EXPECT_NEAR(a.axis(i).y, b.axis(i).y, tolerance) << "axis " << i;
        EXPECT_NEAR(a.axis(i).z, b.axis(i).z, tolerance) << "axis " << i;
    }
    EXPECT_NEAR(a.origin.x, b.origin.x, tolerance);
    EXPECT_NEAR(a.origin.y, b.origin.y, tolerance);
    EXPECT_NEAR(a.origin.z, b.origin.z, tolerance);
}

TEST(AnimationCamera, RegistersAndStartsEmpty) {
    Oxel::ModuleRecord r = CAnimationCameraRecord();
    EXPECT_STREQ(r.name(), "Animation Camera");
    EXPECT_STREQ(r.version(), "1.02");
    EXPECT_EQ(r.type, Oxel::type_camera);
    EXPECT_EQ(r.kernel_hook, nullptr);

    Path p;
    EXPECT_EQ(p.real("Duration"), 30.0f);
    EXPECT_EQ(p.real("Rate"), 24.0f);
    EXPECT_EQ(p.text("Interpolation"), "Spline");
    EXPECT_EQ(p.text("Frame Selection"), "");
    // No node: no time to set, nothing to render, and the plain camera's answers.
    EXPECT_EQ(p.real("Normalized Time"), 0.0f);
    EXPECT_FALSE(p.set("Time", x::any(1.0f)));
    EXPECT_FALSE(p.set("Normalized Time", x::any(0.5f)));
    EXPECT_FALSE(p.handle->Initialize());
    EXPECT_EQ(p.camera().GetWidth(), 0);
    EXPECT_EQ(p.camera().GetHeight(), 0);
    x::any v;
    EXPECT_FALSE(p.handle->GetParameter("Resolution", v, nullptr));
    EXPECT_FALSE(p.set("Resolution", x::any("64x48")));
    EXPECT_EQ(p.handle->GetParameterChoices("Resolution", nullptr).size(), 0u);
    EXPECT_EQ(p.handle->GetParameterGroupCount(0), 0);
    Oxel::StringList names = p.handle->GetParameterNames(nullptr);
    ASSERT_EQ(names.size(), 6u);
    EXPECT_STREQ(names[0].c_str(), "Normalized Time");
    EXPECT_STREQ(names[5].c_str(), "Frame Selection");
    EXPECT_EQ(p.animated().GetAnimationFrames().FrameCount(), 0u);
}

TEST(AnimationCamera, FrameSelectionParameter) {
    Path p;
    EXPECT_TRUE(p.set("Frame Selection", x::any("3-8,15,17-20")));
    EXPECT_EQ(p.text("Frame Selection"), "3-8,15,17-20");
    EXPECT_TRUE(p.set("Frame Selection", x::any("3 - 8 , 15 ")));
    EXPECT_EQ(p.text("Frame Selection"), "3-8,15");
    const Oxel::FrameSelection s = p.animated().GetAnimationFrames().selection;
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].first, 3);
    EXPECT_EQ(s[0].last, 8);
    EXPECT_EQ(s[1].first, 15);
    EXPECT_EQ(s[1].last, -1);
    EXPECT_TRUE(p.set("Frame Selection", x::any("20-17")));
    EXPECT_EQ(p.text("Frame Selection"), "20-17");
    EXPECT_FALSE(p.set("Frame Selection", x::any("3;4")));
    EXPECT_EQ(p.text("Frame Selection"), "");
    EXPECT_FALSE(p.set("Frame Selection", x::any("3,4;5")));
    EXPECT_EQ(p.text("Frame Selection"), "3");
    EXPECT_FALSE(p.set("Frame Selection", x::any("3-")));
    EXPECT_TRUE(p.set("Frame Selection", x::any("")));
    EXPECT_EQ(p.animated().GetAnimationFrames().selection.size(), 0u);
}

TEST(AnimationCamera, DurationRateAndInterpolationRefuseWhatTheyCannotUse) {
    Path p;
    ASSERT_TRUE(p.set("Duration", x::any(2.5f)));
    for (float bad : {0.0f, -1.0f, NAN, INFINITY}) {
        EXPECT_FALSE(p.set("Duration", x::any(bad))) << bad;
        EXPECT_EQ(p.real("Duration"), 2.5f) << bad;
    }
    EXPECT_TRUE(p.set("Duration", x::any(4)));  // an Integer is a number too
    EXPECT_EQ(p.real("Duration"), 4.0f);

    EXPECT_TRUE(p.set("Rate", x::any(25)));
    EXPECT_FALSE(p.set("Rate", x::any(-1)));
    EXPECT_EQ(p.real("Rate"), 25.0f);

    EXPECT_TRUE(p.set("Interpolation", x::any("Linear")));
    EXPECT_FALSE(p.set("Interpolation", x::any("linear")));
    EXPECT_EQ(p.text("Interpolation"), "Linear");
    // Another type is a parameter for the cameras, which have no such one.
    p.add(pinhole(x::vec3(0, 0, 0)));
    EXPECT_FALSE(p.set("Interpolation", x::any(0)));
    EXPECT_EQ(p.text("Interpolation"), "Linear");
    // "Time" takes a Real only.
    EXPECT_FALSE(p.set("Time", x::any(1)));
}

TEST(AnimationCamera, NodeParametersAddressNodesByNumber) {
    Path p;
    for (int i = 0; i < 3; ++i) p.add(pinhole(x::vec3(float(i), 0, 0)));
    Oxel::StringList names = p.handle->GetParameterNames(nullptr);
    ASSERT_EQ(names.size(), 15u);
    EXPECT_STREQ(names[6].c_str(), "./Node0/Time");
    EXPECT_STREQ(names[14].c_str(), "./Node2/Rotation");
    EXPECT_FALSE(p.set("./Node1/Speed", x::any(1.0f)));
    EXPECT_FALSE(p.set("./Node7/Time", x::any(1.0f)));
    EXPECT_FALSE(p.set("./Node/Time", x::any(1.0f)));
    EXPECT_TRUE(p.set("./Node2/Rotation", x::any(0.5f)));
    EXPECT_EQ(p.real("./Node2/Rotation"), 0.5f);
    EXPECT_EQ(p.real("./Node1/Rotation"), 0.0872665f);
    EXPECT_TRUE(p.set("./Node0/Translation", x::any(2)));
    EXPECT_EQ(p.real("./Node0/Translation"), 2.0f);
    EXPECT_STREQ(p.handle->GetParameterHelp("./Node2/Time", nullptr).c_str(),
                 "The time, translational and rotational speed parameters of the camera at given node.");
    EXPECT_STREQ(p.handle->GetParameterHelp("Resolution", nullptr).c_str(), "");
}

TEST(AnimationCamera, AddedNodesFollowByTheFramesOfTheirTravel) {
    Path p;
    p.add(pinhole(x::vec3(1, 2, 3)));
    EXPECT_EQ(p.real("./Node0/Time"), 0.0f);
    EXPECT_EQ(p.real("./Node0/Translation"), 0.25f);
    EXPECT_EQ(p.real("./Node0/Rotation"), 0.0872665f);
    // Two units at 0.25 take 8 frames of 1/30 s.
    p.animated().AddNode(pinhole(x::vec3(1, 4, 3)), -1, 0, 0);
    EXPECT_EQ(p.real("./Node1/Time"), 0.26666668f);
    EXPECT_EQ(p.real("./Node1/Translation"), 0.0f);  // 0 stays 0
    // A turn of 1 radian at 5 degrees per unit: 11.46 units, 11 whole frames.
    p.animated().AddNode(pinhole(x::vec3(1, 4, 3), 0, 0, 1.0f), 5, 1, 1);
    EXPECT_EQ(p.real("./Node2/Time"), 5.0f);
    p.animated().AddNode(pinhole(x::vec3(1, 4, 3)), -1, 1, 1);
    EXPECT_NEAR(p.real("./Node3/Time"), 5.0f + 11 * 0.033333335f, 1e-5f);

    // A camera joins one time unit after the last node; a light does not join.
    EXPECT_TRUE(p.handle->SetChild("x", pinhole(x::vec3(0, 0, 0)), Oxel::type_any));
    EXPECT_EQ(p.handle->GetChildCount(), 5u);
    EXPECT_NEAR(p.real("./Node4/Time"), p.real("./Node3/Time") + 1, 1e-6f);
    EXPECT_FALSE(p.handle->SetChild("x", Handle::owning(new Oxel::Light), Oxel::type_any));
    EXPECT_EQ(p.handle->GetChildCount(), 5u);
}

TEST(AnimationCamera, LinearAnglesTurnTheShortWay) {
    Path p;
    ASSERT_TRUE(p.set("Interpolation", x::any("Linear")));
    p.add(pinhole(x::vec3(0, 0, 0), 6.1f));
    p.add(pinhole(x::vec3(0, 0, 0), 0.2f));
    ASSERT_TRUE(p.handle->Initialize());
    ASSERT_TRUE(p.set("Normalized Time", x::any(0.5f)));
    // Halfway through 0 from 6.1 to 0.2 + 2 pi, not back through 3.15.
    p.expect_angles(0.0084f, 0, 0, 1e-4f);
    // And a quarter of the way still on the short side, below 2 pi.
    ASSERT_TRUE(p.set("Normalized Time", x::any(0.25f)));
    EXPECT_NEAR(p.angles()[0] + two_pi, 6.1f + 0.25f * (0.2f + two_pi - 6.1f), 1e-4f);
}

TEST(AnimationCamera, LinearTimesFollowTheStraightTravel) {
    // Nodes at 0, 1 and 3 units at one speed: the second lies a third of the way.
    Path p;
    ASSERT_TRUE(p.set("Interpolation", x::any("Linear")));
    ASSERT_TRUE(p.set("Duration", x::any(6.0f)));
    for (float x0 : {0.0f, 1.0f, 3.0f}) p.add(pinhole(x::vec3(x0, 0, 0)));
    ASSERT_TRUE(p.handle->Initialize());
    EXPECT_EQ(p.real("./Node0/Time"), 0.0f);
    EXPECT_NEAR(p.real("./Node1/Time"), 2.0f, 1e-4f);
    EXPECT_NEAR(p.real("./Node2/Time"), 6.0f, 1e-5f);
    // Frames move at constant speed: at each time the camera is where the time says.
    for (float t : {0.5f, 2.0f, 3.5f, 5.9f}) {
        ASSERT_TRUE(p.set("Time", x::any(t)));
        EXPECT_NEAR(p.camera().GetFrameConst().origin.x, t / 2, 1e-4f) << t;
    }
    // Linear, 2 s at 25 f/s: 51 frames, frame k at normalised time k / 50.
    ASSERT_TRUE(p.set("Duration", x::any(2.0f)));
    ASSERT_TRUE(p.set("Rate", x::any(25)));
    Oxel::AnimationFrames frames = p.animated().GetAnimationFrames();
    EXPECT_EQ(frames.FrameCount(), 51u);
    EXPECT_EQ(frames.nodeCount, 3u);
    EXPECT_EQ(frames.NormalizedTime(50), 1.0f);
}

TEST(AnimationCamera, TwoSplineNodesMoveAlongTheLineBetweenThem) {
    Path p;
    const x::vec3 a(1, -2, 0.5f), b(4, 2, 0.5f);
    p.add(pinhole(a, 0.3f, 0.2f, 0.1f));
    p.add(pinhole(b, 0.3f, 0.2f, 0.1f));
    ASSERT_TRUE(p.handle->Initialize());
    // One speed along the whole segment: half the time is half the way.
    float last = 0;
    for (float t : {0.1f, 0.25f, 0.5f, 0.75f, 0.9f}) {
        ASSERT_TRUE(p.set("Normalized Time", x::any(t)));
        EXPECT_NEAR(p.real("Normalized Time"), t, 1e-6f);
        const x::vec3 o = p.camera().GetFrameConst().origin;
        const x::vec3 along = b - a;
        const float s = x::dot(o - a, along) / x::dot(along, along);
        EXPECT_LT(x::length(a + along * s - o), 1e-5f) << t;
        EXPECT_NEAR(s, t, 2e-3f) << t;
        EXPECT_GT(s, last);
        last = s;
        p.expect_angles(0.3f, 0.2f, 0.1f, 1e-5f);
    }
    // The ends are the node cameras themselves.
    ASSERT_TRUE(p.set("Normalized Time", x::any(1.0f)));
    expect_frame_near(p.camera().GetFrameConst(), static_cast<Oxel::Camera&>(*p.handle->GetChild(1)).GetFrameConst(),
                      1e-5f);
    ASSERT_TRUE(p.set("Normalized Time", x::any(0.0f)));
    expect_frame_near(p.camera().GetFrameConst(), static_cast<Oxel::Camera&>(*p.handle->GetChild(0)).GetFrameConst(),
                      0);
}

TEST(AnimationCamera, TimesOutsideThePathAndWithoutInterpolation) {
    Path p;
    ASSERT_TRUE(p.set("Interpolation", x::any("None")));
    Handle first = pinhole(x::vec3(0, 0, 0));
    ASSERT_TRUE(first->SetParameter("Resolution", x::any("64x48"), nullptr));
    Handle second = pinhole(x::vec3(2, 0, 0), 0, 0.5f, 0);
    ASSERT_TRUE(second->SetParameter("Resolution", x::any("32x24"), nullptr));
    ASSERT_TRUE(second->SetParameter("Focus Distance", x::any(7.0f), nullptr));
    p.add(first);
    p.add(second);
    ASSERT_TRUE(p.handle->Initialize());
    EXPECT_EQ(p.real("./Node1/Time"), 1.0f);  // one node per time unit
    const Oxel::Camera& c1 = static_cast<Oxel::Camera&>(*first);
    const Oxel::Camera& c2 = static_cast<Oxel::Camera&>(*second);
    struct Case {
        float time;
        const Oxel::Camera& node;
    } cases[] = {{-3, c1}, {0, c1}, {0.49f, c1}, {0.5f, c2}, {0.8f, c2}, {1, c2}, {9, c2}};
    for (const Case& c : cases) {
        ASSERT_TRUE(p.set("Time", x::any(c.time)));
        expect_frame_near(p.camera().GetFrameConst(), c.node.GetFrameConst(), 0);
        EXPECT_EQ(p.camera().GetFocusDistance(), c.node.GetFocusDistance()) << c.time;
        // What is not interpolated comes from the first node.
        EXPECT_EQ(p.camera().GetWidth(), 64) << c.time;
    }
    // The frames of a path without interpolation: one per node.
    Oxel::AnimationFrames frames = p.animated().GetAnimationFrames();
    EXPECT_EQ(frames.FrameCount(), 2u);
    EXPECT_EQ(frames.NormalizedTime(1), 1.0f);
}

TEST(AnimationCamera, NormalizedTimeOfAPathThatEndsAtZero) {
    Path p;
    p.add(pinhole(x::vec3(1, 1, 1)));
    ASSERT_TRUE(p.set("Time", x::any(0.0f)));
    EXPECT_EQ(p.real("Normalized Time"), 0.0f);
    ASSERT_TRUE(p.set("Normalized Time", x::any(0.7f)));
    EXPECT_EQ(p.real("Time"), 0.0f);
    EXPECT_EQ(p.real("Normalized Time"), 0.0f);
    EXPECT_FALSE(p.handle->Initialize());  // one node is no path
}

TEST(AnimationCamera, CameraSettingsReachTheNodesOrTheCurrentCamera) {
    Path p;
    Handle a = pinhole(x::vec3(0, 0, 0)), b = pinhole(x::vec3(1, 0, 0));
    p.add(a);
    p.add(b);
    p.camera().SetResolution(40, 30);
    EXPECT_EQ(static_cast<Oxel::Camera&>(*b).GetWidth(), 40);
    EXPECT_EQ(p.camera().GetWidth(), 40);
    ASSERT_TRUE(p.set("Resolution", x::any("20x10")));
    EXPECT_EQ(static_cast<Oxel::Camera&>(*a).GetHeight(), 10);
    EXPECT_EQ(p.text("Resolution"), "20x10");
    // Only the current camera, until the next time is set.
    p.camera().SetFocusDistance(9);
    EXPECT_EQ(p.camera().GetFocusDistance(), 9.0f);
    EXPECT_NE(static_cast<Oxel::Camera&>(*a).GetFocusDistance(), 9.0f);
    ASSERT_TRUE(p.set("Time", x::any(0.0f)));
    EXPECT_NE(p.camera().GetFocusDistance(), 9.0f);
    // The panels and choices are the first node's.
    EXPECT_EQ(p.handle->GetParameterGroupCount(0), a->GetParameterGroupCount(0));
    EXPECT_EQ(p.handle->GetParameterChoices("Resolution", nullptr).size(),
              a->GetParameterChoices("Resolution", nullptr).size());
    // The whole path moves.
    x::transform up;
    up.origin = x::vec3(0, 5, 0);
    p.camera().ApplyTransform(up);
    EXPECT_EQ(static_cast<Oxel::Camera&>(*b).GetFrameConst().origin.y, 5.0f);
}

TEST(AnimationCamera, CloneHasNodeCamerasOfItsOwn) {
    Path p;
    Handle a = pinhole(x::vec3(0, 0, 0)), b = pinhole(x::vec3(3, 0, 0));
    p.add(a);
    p.add(b);
    ASSERT_TRUE(p.set("Frame Selection", x::any("1-2")));
    Handle copy = p.handle->Clone();
    ASSERT_FALSE(copy.empty());
    ASSERT_EQ(copy->GetChildCount(), 2u);
    EXPECT_NE(copy->GetChild(1), b);
    EXPECT_EQ(static_cast<Oxel::Camera&>(*copy->GetChild(1)).GetFrameConst().origin.x, 3.0f);
    x::any v;
    ASSERT_TRUE(copy->GetParameter("Frame Selection", v, nullptr));
    EXPECT_STREQ(v.get_string().c_str(), "1-2");
    // Moving the copy's path leaves the original's cameras where they were.
    x::transform move;
    move.origin = x::vec3(0, 0, 1);
    static_cast<Oxel::Camera&>(*copy).ApplyTransform(move);
    EXPECT_EQ(static_cast<Oxel::Camera&>(*b).GetFrameConst().origin.z, 0.0f);
}

TEST(AnimationCamera, SplinesPassThroughTheirNodes) {
    // Equally spaced points on a line: the natural spline is the line itself,
    // travelled at one speed.
    Path line;
    for (float x0 : {0.0f, 1.0f, 2.0f}) line.add(pinhole(x::vec3(x0, 0, 0)));
    ASSERT_TRUE(line.set("Duration", x::any(10.0f)));
    ASSERT_TRUE(line.handle->Initialize());
    EXPECT_NEAR(line.real("./Node1/Time"), 5.0f, 1e-3f);
    for (float u : {0.1f, 0.3f, 0.5f, 0.8f}) {
        ASSERT_TRUE(line.set("Normalized Time", x::any(u)));
        const x::vec3 o = line.camera().GetFrameConst().origin;
        EXPECT_NEAR(o.x, 2 * u, 2e-3f) << u;
        EXPECT_NEAR(o.y, 0.0f, 1e-6f) << u;
    }

    // A closed square: the path goes through each corner at its time, and leaves
    // the first corner the way it comes back to it.
    Path loop;
    Handle a = pinhole(x::vec3(0, 0, 0), 0, 0, 0.4f);
    loop.add(a);
    loop.add(pinhole(x::vec3(1, 0, 0), 0, 0, 0.4f));
    loop.add(pinhole(x::vec3(1, 1, 0), 0, 0, 0.4f));
    loop.add(pinhole(x::vec3(0, 1, 0), 0, 0, 0.4f));
    loop.add(a);
    ASSERT_TRUE(loop.handle->Initialize());
    for (int k = 0; k < 5; ++k) {
        std::string name = "./Node" + std::to_string(k) + "/Time";
        ASSERT_TRUE(loop.set("Time", x::any(loop.real(name.c_str()))));
        const x::vec3 corner = static_cast<Oxel::Camera&>(*loop.handle->GetChild(static_cast<unsigned>(k))).GetFrameConst().origin;
        EXPECT_LT(x::length(loop.camera().GetFrameConst().origin - corner), 1e-3f) << k;
    }
    const float end = loop.real("./Node4/Time"), e = end * 0.01f;
    ASSERT_TRUE(loop.set("Time", x::any(e)));
    const x::vec3 leaving = loop.camera().GetFrameConst().origin;
    ASSERT_TRUE(loop.set("Time", x::any(end - e)));
    const x::vec3 arriving = loop.camera().GetFrameConst().origin;
    // The path is its own mirror image in the diagonal through the seam, run
    // backwards; and with one tangent at the seam (a closed spline, not two natural
    // ends) it leaves along the diagonal's normal, to first order in the step.
    EXPECT_NEAR(arriving.x, leaving.y, 1e-5f);
    EXPECT_NEAR(arriving.y, leaving.x, 1e-5f);
    EXPECT_LT(std::fabs(leaving.x + leaving.y), 0.1f * x::length(leaving)) << leaving.x << ", " << leaving.y;
    // The square's symmetry: it leaves between the first and the last side.
    EXPECT_GT(leaving.x, 0.0f);
    EXPECT_LT(leaving.y, 0.0f);
}

}  // namespace

