// Walkthroughs without the toolkit: speed texts both ways, the working path made
// from the selected cameras, and Ok's checks and the "Animation Camera" it builds,
// appends or puts in place of another, with node times checked against the travel
// at the default speeds (whole steps of 0.25 units or 5 degrees, 30 a second).
#include "Interface/common/language.h"
#include "Interface/scene/walkthrough/walkthrough.h"

#include "core/kinds/render/camera.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"
#include "engine/scene/scene.h"
#include "engine/startup/startup.h"
#include "recording_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Stands in for the dialogs by storing every text in one list, whatever the kind of message, so a
// test can compare what was shown and in which order. Inform, Warn and AskYesNo store the
// looked-up caption and drop the second number. Nothing here clears the list, so a test that
// reuses one object compares the texts of its earlier builds too.
struct RecordedMessages : WalkthroughMessages {
    std::vector<std::string> shown;
    // The reply to each yes/no question. It starts as No, so a name clash is declined unless the
    // test sets this first.
    bool answer = false;
    void Inform(int caption, int) override { shown.push_back(GetLanguageString(caption)); }
    void Warn(int caption, int) override { shown.push_back(GetLanguageString(caption)); }
    void Refuse(const char* text) override { shown.push_back(text); }
    bool AskYesNo(int caption, int) override {
        shown.push_back(GetLanguageString(caption));
        return answer;
    }
};

// A kernel with one empty, active scene. The constructor fills the language table before anything
// looks up a caption, and makes the scene active because scene() dereferences the active one
// without a check.
struct WalkKernel {
    WalkKernel() {
        InitLanguageTable(nullptr);
        Oxel::InitializeApplicationKernel(kernel, x::string(""));
        // The connector handed to the kernel owns the log, while the member keeps a plain pointer
        // to it that must not be deleted here.
        kernel.SetLog(x::iconnector<x::Log>::owning(log = new RecordingLog));
        auto s = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
        kernel.AddScene(s);
        kernel.SetActiveScene(s);
    }
    Oxel::Scene& scene() { return *kernel.ActiveScene().get(); }
    // Creates an object from its module's display name, searching modules of any type. The caller
    // gets an owning handle, and the object is in no scene yet.
    Oxel::Handle make(const char* module) {
        const Oxel::Linker& linker = kernel.GetLinker();
        return Oxel::Handle::owning(linker.NewObject(linker.FindModule(x::string(module), Oxel::type_any)));
    }
    // Appends a pinhole camera and returns its slot in the scene's list rather than the local
    // handle. Tests that need the camera itself later copy the handle, since a slot can be given
    // another camera.
    Oxel::Handle& add_camera(const char* name, const x::vec3& at) {
        Oxel::Handle h = make("Pinhole Camera");
        h->SetName(x::string(name));
        x::transform f;
        // Just the position is set, so the cameras made here share one orientation. Travel between
        // them is then pure distance, which keeps the expected node times easy to work out.
        f.origin = at;
        // The cast is unchecked and holds because the module created above is a camera. Another
        // module name would need the same base class.
        static_cast<Oxel::Camera&>(*h).SetFrame(f);
        scene().cameras.push_back(h);
        return scene().cameras[scene().cameras.size() - 1];
    }
    // A form with rows of (camera, speed) texts.
    static WalkthroughForm form(const char* name, std::vector<std::pair<const char*, const char*>> rows,
                                const char* duration = "10", const char* rate = "24") {
        // The fields stay raw text, as if typed, so parsing is tested along with building. The
        // default 10 and 24 pass the timing check, which lets tests about other things leave them
        // out.
        WalkthroughForm f;
        f.name = x::string(name), f.duration = x::string(duration), f.rate = x::string(rate);
        for (auto& r : rows) f.rows.push_back(WalkthroughRowText{x::string(r.first), x::string(r.second)});
        return f;
    }
    // Looks the slot up anew on each call. A reference kept from before another camera was
    // appended no longer names the last one.
    Oxel::Handle& last() { return scene().cameras[scene().cameras.size() - 1]; }
    Oxel::Kernel kernel;
    RecordingLog* log = nullptr;
};

// Reads a number by parameter path, where "./Node0/Time" reaches into a node of the walkthrough. A
// missing parameter marks the test as failed with its name but does not stop it.
float real(Oxel::Handle& h, const std::string& name) {
    x::any v;
    EXPECT_TRUE(h->GetParameter(x::string(name.c_str()), v, nullptr)) << name;
    return v.get_real();
}
std::string text(Oxel::Handle& h, const char* name) {
    x::any v;
    EXPECT_TRUE(h->GetParameter(x::string(name), v, nullptr)) << name;
    return v.get_string().c_str();
}

TEST(WalkthroughSpeed, PairsShowAsPresetsOrNumbers) {
    InitLanguageTable(nullptr);
    struct Case {
        float speed, angle;
        const char* shown;
    };
    // A preset matches within a small tolerance: 0.08727 is about 0.0000035 from 5 degrees and
    // still reads Normal, while 0.0873 is about 0.00003 off and is printed as 5.002 degrees.
    // Angles are held in radians and shown in degrees, so 0.1 becomes 5.730. Zero stands for 0.001
    // and 0.0001, which is why a true 0, 0 shows as numbers.
    const Case cases[] = {
        {0.25f, 0.08726646f, "Normal"},   {0.25f, 0.08727f, "Normal"},     {0.25f, 0.0873f, "0.250 5.002"},
        {0.3f, 0.1f, "0.300 5.730"},      {0.001f, 0.0001f, "Zero"},       {1.0f, 0.34906584f, "Very Fast"},
        {0.0625f, 0.021816615f, "Very Slow"}, {0, 0, "0.000 0.000"},
    };
    for (const Case& c : cases) EXPECT_EQ(std::string(SpeedPresetText(c.speed, c.angle).c_str()), c.shown) << c.shown;
}

TEST(WalkthroughSpeed, TextsGivePairs) {
    InitLanguageTable(nullptr);
    struct Case {
        const char* text;
        float speed, angle;
    };
    // Preset names must match exactly: a lower-case letter or a trailing space gives the fallback
    // of 0.125 and 2.5 degrees. Each number falls back on its own, so "0.3" keeps its speed and
    // takes 2.5 degrees. Negative numbers pass through unchanged.
    const Case cases[] = {
        {"Fast", 0.5f, 0.17453292f},     {"fast", 0.125f, 0.04363323f},     {"Fast ", 0.125f, 0.04363323f},
        {"0.3 90", 0.3f, 1.5707963f},    {"Very Fast", 1.0f, 0.34906584f},  {"0.3", 0.3f, 0.04363323f},
        {"", 0.125f, 0.04363323f},       {"Zero", 0.001f, 0.0001f},         {"-1 -1", -1.0f, -0.017453292f},
    };
    for (const Case& c : cases) {
        // Both start at 7, a value no case expects, so an output left unwritten shows up as a
        // failure.
        float s = 7, a = 7;
        ParseSpeedText(x::string(c.text), s, a);
        EXPECT_FLOAT_EQ(s, c.speed) << '"' << c.text << '"';
        EXPECT_FLOAT_EQ(a, c.angle) << '"' << c.text << '"';
    }
    // Numbers read back to three decimals.
    float s = 0, a = 0;
    ParseSpeedText(SpeedPresetText(0.3f, 0.1f), s, a);
    EXPECT_FLOAT_EQ(s, 0.3f);
    // The angle went through the text "5.730", so it returns as 0.1000074 rather than 0.1. The
    // expected value is therefore computed from the rounded degrees.
    EXPECT_NEAR(a, 5.730f * 0.017453292f, 1e-6f);
}

TEST(WalkthroughOk, NumbersOfTheDurationAndRateFields) {
    // Reading stops at the first character that doesn't belong to the number. Text with no number
    // gives 0, which the build later refuses as a duration.
    EXPECT_FLOAT_EQ(ReadWalkthroughDuration(x::string("12.5s")), 12.5f);
    EXPECT_EQ(ReadWalkthroughDuration(x::string("abc")), 0.0f);
    EXPECT_EQ(ReadWalkthroughRate(x::string("24.9")), 24);
    EXPECT_EQ(ReadWalkthroughRate(x::string("")), 0);
    // A negative rate and one too large for the integer both come back as -1, so one check for a
    // positive rate covers them.
    EXPECT_EQ(ReadWalkthroughRate(x::string("-3")), -1);
    EXPECT_EQ(ReadWalkthroughRate(x::string("99999999999")), -1);
}

TEST(WalkthroughOk, RefusalsLeaveTheSceneAsItWas) {
    WalkKernel k;
    k.add_camera("A", x::vec3(0, 0, 0));
    struct Case {
        WalkthroughForm form;
        std::vector<std::string> shown;
    };
    // The first form lacks a name and has bad timing too, yet shows one message, so the name is
    // checked first and the first failure ends the build. In the second, "B" is not in the scene
    // and the other row is blank, which leaves no usable row. The "nan" form matters because NaN
    // compares false with everything, so a plain test for duration <= 0 would let it through.
    const Case cases[] = {
        {WalkKernel::form("", {{"A", "Normal"}, {"A", "Normal"}}, "0", "0"), {"Missing Name"}},
        {WalkKernel::form("W", {{"B", "Normal"}, {"", "Fast"}}), {"Empty!"}},
        {WalkKernel::form("W", {}), {"Empty!"}},
        {WalkKernel::form("W", {{"A", "Normal"}, {"A", "Normal"}}, "12", "0"), {walkthroughTimingRefused}},
        {WalkKernel::form("W", {{"A", "Normal"}, {"A", "Normal"}}, "abc", "24"), {walkthroughTimingRefused}},
        {WalkKernel::form("W", {{"A", "Normal"}, {"A", "Normal"}}, "-2", "24"), {walkthroughTimingRefused}},
        {WalkKernel::form("W", {{"A", "Normal"}, {"A", "Normal"}}, "nan", "24"), {walkthroughTimingRefused}},
        {WalkKernel::form("W", {{"A", "Normal"}, {"A", "Normal"}}, "5", "-24"), {walkthroughTimingRefused}},
        // An existing camera's name, declined.
        {WalkKernel::form("A", {{"A", "Normal"}, {"A", "Normal"}}), {"Camera Already Exists"}},
    };
    // The cases share one scene, so a camera added by a refused build would also upset the count
    // in the cases after it. The messages start afresh each time.
    for (const Case& c : cases) {
        RecordedMessages m;
        EXPECT_FALSE(BuildWalkthrough(k.kernel, c.form, false, m)) << c.shown[0];
        EXPECT_EQ(m.shown, c.shown);
        ASSERT_EQ(k.scene().cameras.size(), 1u);
        EXPECT_EQ(std::string(k.scene().cameras[0]->GetName().c_str()), "A");
    }
}

TEST(WalkthroughOk, BuildsNodesFromTheRowsThatNameCameras) {
    WalkKernel k;
    Oxel::Handle a = k.add_camera("A", x::vec3(0, 0, 0));
    Oxel::Handle b = k.add_camera("B", x::vec3(1, 0, 0));
    RecordedMessages m;
    // The blank middle row is skipped along with its speed, so B becomes node 1 and keeps its own
    // "0.3 90".
    ASSERT_TRUE(BuildWalkthrough(k.kernel, WalkKernel::form("Walk", {{"A", "Very Fast"}, {"", "Fast"}, {"B", "0.3 90"}},
                                                             "12.5s", "24.9"),
                                 false, m));
    EXPECT_TRUE(m.shown.empty());
    ASSERT_EQ(k.scene().cameras.size(), 3u);
    Oxel::Handle& w = k.last();
    EXPECT_EQ(std::string(w->GetModuleName().c_str()), "Animation Camera");
    EXPECT_EQ(std::string(w->GetName().c_str()), "Walk");
    ASSERT_EQ(w->GetChildCount(), 2u);
    // The scene's own cameras, shared.
    EXPECT_TRUE(*w->GetChildSlotConst(0) == a);
    EXPECT_TRUE(*w->GetChildSlotConst(1) == b);
    EXPECT_FLOAT_EQ(real(w, "./Node0/Time"), 0);
    // One unit at 0.25 a step: 4 steps at 30 a second.
    EXPECT_NEAR(real(w, "./Node1/Time"), 4.0f / 30, 1e-6f);
    EXPECT_FLOAT_EQ(real(w, "./Node0/Translation"), 1.0f);
    EXPECT_FLOAT_EQ(real(w, "./Node0/Rotation"), 0.34906584f);
    EXPECT_FLOAT_EQ(real(w, "./Node1/Translation"), 0.3f);
    EXPECT_FLOAT_EQ(real(w, "./Node1/Rotation"), 1.5707963f);
    EXPECT_FLOAT_EQ(real(w, "Duration"), 12.5f);
    x::any rate;
    ASSERT_TRUE(w->GetParameter(x::string("Rate"), rate, nullptr));
    EXPECT_EQ(rate.get_integer(), 24);
    EXPECT_EQ(text(w, "Interpolation"), "Spline");

    // One usable row: the notice, then a camera of one node at 0, without interpolation.
    WalkthroughForm single = WalkKernel::form("One", {{"B", "Normal"}, {"nobody", "Normal"}});
    single.interpolation = false;
    ASSERT_TRUE(BuildWalkthrough(k.kernel, single, false, m));
    // The first build showed nothing, so the list holds this notice alone. Unlike the refusals, it
    // does not stop the build.
    EXPECT_EQ(m.shown, std::vector<std::string>{"Single Node!"});
    ASSERT_EQ(k.scene().cameras.size(), 4u);
    EXPECT_EQ(k.last()->GetChildCount(), 1u);
    EXPECT_FLOAT_EQ(real(k.last(), "./Node0/Time"), 0);
    EXPECT_EQ(text(k.last(), "Interpolation"), "None");
}

TEST(WalkthroughOk, ReplacingTheActiveCameraMakesTheNewOneActive) {
    WalkKernel k;
    k.add_camera("A", x::vec3(0, 0, 0));
    k.add_camera("B", x::vec3(0, 2, 0));
    RecordedMessages m;
    // An empty active entry takes the list's first camera.
    ASSERT_TRUE(BuildWalkthrough(k.kernel, WalkKernel::form("Walk", {{"A", "Normal"}, {"B", "Normal"}}), false, m));
    EXPECT_TRUE(k.scene().activeCamera == k.scene().cameras[0]);
    k.scene().activeCamera = k.scene().cameras[2];
    // A copy of the handle, not a reference, because the slot is about to receive the new camera
    // and the test compares the two.
    const Oxel::Handle old = k.scene().cameras[2];

    // Editing: the same name replaces it in place without a question.
    x::array<std::uint32_t> selected;
    selected.push_back(2);
    // Selecting a single walkthrough camera switches to editing and loads it as the working path.
    // This state is global and outlives the call.
    StartWalkthrough(k.kernel, selected);
    EXPECT_TRUE(walkthroughEditing);
    ASSERT_TRUE(BuildWalkthrough(k.kernel, WalkKernel::form("Walk", {{"B", "Normal"}, {"A", "Normal"}}), true, m));
    EXPECT_TRUE(m.shown.empty());
    ASSERT_EQ(k.scene().cameras.size(), 3u);
    EXPECT_FALSE(k.scene().cameras[2] == old);
    // The active entry must follow the replacement, or the scene would go on using a camera that
    // is no longer in its list.
    EXPECT_TRUE(k.scene().activeCamera == k.scene().cameras[2]);
    // The edited rows name B first, so child 0 is now B, from slot 1.
    EXPECT_TRUE(*k.scene().cameras[2]->GetChildSlotConst(0) == k.scene().cameras[1]);

    // Asked and answered Yes: in place of the camera of that name.
    m.answer = true;
    ASSERT_TRUE(BuildWalkthrough(k.kernel, WalkKernel::form("A", {{"B", "Normal"}, {"B", "Normal"}}), false, m));
    EXPECT_EQ(m.shown, std::vector<std::string>{"Camera Already Exists"});
    ASSERT_EQ(k.scene().cameras.size(), 3u);
    EXPECT_EQ(std::string(k.scene().cameras[0]->GetModuleName().c_str()), "Animation Camera");
}

TEST(WalkthroughStart, SelectedCamerasBecomeTheWorkingPath) {
    WalkKernel k;
    Oxel::Handle a = k.add_camera("A", x::vec3(0, 0, 0));
    Oxel::Handle b = k.add_camera("B", x::vec3(1, 0, 0));
    RecordedMessages m;
    // The walkthrough lands in slot 2, after A and B. Its speeds, duration and rate all differ
    // from Normal, 10 and 24, so the checks below can tell values read back from the form's
    // defaults.
    ASSERT_TRUE(BuildWalkthrough(k.kernel, WalkKernel::form("Walk", {{"A", "0.3 90"}, {"B", "Fast"}}, "30", "25"),
                                 false, m));
    x::array<std::uint32_t> selected;
    selected.push_back(2);
    StartWalkthrough(k.kernel, selected);
    EXPECT_TRUE(walkthroughEditing);
    EXPECT_EQ(std::string(walkthroughCamera.name.c_str()), "Walk");
    EXPECT_FLOAT_EQ(walkthroughCamera.duration, 30);
    EXPECT_EQ(walkthroughCamera.rate, 25u);
    EXPECT_EQ(walkthroughCamera.interpolation, 2);
    ASSERT_EQ(walkthroughCamera.nodes.size(), 2u);
    EXPECT_TRUE(walkthroughCamera.nodes[0].camera == a);
    EXPECT_FLOAT_EQ(walkthroughCamera.nodes[0].speed, 0.3f);
    EXPECT_FLOAT_EQ(walkthroughCamera.nodes[1].angularSpeed, 0.17453292f);

    // The path among other cameras: its nodes in its place, in the new mode.
    selected = x::array<std::uint32_t>();
    // The order of selection sets the order of the path: B, then the walkthrough's own A and B,
    // then A, giving four nodes. With more than one camera selected there is no single one to
    // edit, so the name is empty.
    for (std::uint32_t i : {1u, 2u, 0u}) selected.push_back(i);
    StartWalkthrough(k.kernel, selected);
    EXPECT_FALSE(walkthroughEditing);
    EXPECT_TRUE(walkthroughCamera.name.empty());
    ASSERT_EQ(walkthroughCamera.nodes.size(), 4u);
    const Oxel::Handle expected[] = {b, a, b, a};
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(walkthroughCamera.nodes[i].camera == expected[i]) << i;
    // Node 0 comes from a plain camera, which carries no speeds, so it gets the default 0.25.
    EXPECT_FLOAT_EQ(walkthroughCamera.nodes[0].speed, 0.25f);

    // Opened again with nothing selected: defaults.
    StartWalkthrough(k.kernel, x::array<std::uint32_t>());
    EXPECT_FALSE(walkthroughEditing);
    EXPECT_TRUE(walkthroughCamera.nodes.empty());
    EXPECT_FLOAT_EQ(walkthroughCamera.duration, 30);
}

TEST(WalkthroughPlayback, TicksUntilThePathsEnd) {
    // The wait is 1000 divided by the rate, cut to whole milliseconds: 24 gives 41. A rate of 0
    // counts as one frame a second, and 2000 would give 0 but is raised to 1, since 0 is the value
    // that means playback is over.
    EXPECT_EQ(WalkthroughFrameInterval(0), 1000u);
    EXPECT_EQ(WalkthroughFrameInterval(24), 41u);
    EXPECT_EQ(WalkthroughFrameInterval(2000), 1u);
    WalkKernel k;
    k.add_camera("A", x::vec3(0, 0, 0));
    k.add_camera("B", x::vec3(3, 0, 0));
    k.add_camera("C", x::vec3(3, 3, 0));
    RecordedMessages m;
    ASSERT_TRUE(BuildWalkthrough(k.kernel, WalkKernel::form("Walk", {{"A", "Normal"}, {"B", "Normal"}, {"C", "Normal"}},
                                                             "2", "4"),
                                 false, m));
    Oxel::Handle& w = k.last();
    ASSERT_TRUE(w->Initialize());
    // With interpolation the path ends at its duration: 2 s at 250 ms a frame.
    EXPECT_FLOAT_EQ(WalkthroughEndTime(*w), 2.0f);
    bool playing = true;
    float time = 5;
    // Posing while not playing rewinds: the time passed by reference goes from 5 back to 0.
    PoseWalkthrough(*w, false, time);
    EXPECT_EQ(time, 0.0f);
    std::vector<unsigned> intervals;
    // The limit of 20 ticks ends the loop even if playing were never cleared. Each tick poses
    // first and then advances, so the camera's Time matches the time before the step.
    for (int tick = 0; tick < 20 && playing; ++tick) {
        PoseWalkthrough(*w, playing, time);
        EXPECT_FLOAT_EQ(real(w, "Time"), time);
        if (const unsigned next = AdvanceWalkthrough(*w, playing, time)) intervals.push_back(next);
    }
    EXPECT_FALSE(playing);
    // Steps of 0.25 s up to the end at 2 s make eight waits of 250 ms. The tick that returns 0 is
    // not recorded.
    EXPECT_EQ(intervals, std::vector<unsigned>(8, 250u));
    // Stopped (Escape): the next tick ends it.
    playing = false;
    EXPECT_EQ(AdvanceWalkthrough(*w, playing, time), 0u);
    // Without interpolation the nodes lie at 0, 1 and 2.
    ASSERT_TRUE(w->SetParameter(x::string("Interpolation"), x::any(x::string("None")), nullptr));
    EXPECT_FLOAT_EQ(WalkthroughEndTime(*w), 2.0f);
}

}  // namespace
