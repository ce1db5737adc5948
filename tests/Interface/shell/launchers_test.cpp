// The Settings launchers' rules against a window that records what it was asked to
// do: when a dialog opens, when the question comes first, what is shown again after.
#include "Interface/shell/launchers.h"

#include "recording_log.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The flags are the state a launcher reads, and each action appends a word and a trailing space to
// calls, so one string comparison checks which calls were made and in what order. The defaults
// describe an idle window with a scene whose question is answered No.
struct FakeWindow : LauncherHost {
    bool loading = false, rendering = false, scripting = false, playing = false, scene = true, answer = false;
    // Lets rendering change between the launcher's checks before the dialog and those after it.
    bool renderEndsDuringDialog = false;
    std::string calls;
    bool Loading() override { return loading; }
    bool Rendering() override { return rendering; }
    bool Scripting() override { return scripting; }
    bool Playing() override { return playing; }
    bool HasActiveScene() override { return scene; }
    bool ConfirmAdvancedDuringRender() override {
        // Logged before the answer is returned, so a No still leaves "ask " in calls.
        calls += "ask ";
        return answer;
    }
    void ShowSceneInViewer() override { calls += "show "; }
    void SetViewerLocked(bool locked) override { calls += locked ? "lock " : "unlock "; }
    void RebuildSceneTree() override { calls += "tree "; }
    void RefuseBusy(const char* what) override { calls += std::string("refuse ") + what + " "; }
    // Not part of LauncherHost: the tests pass it in as the dialog callback, so "dialog " lands in
    // its place among the host's calls.
    void run_dialog() {
        calls += "dialog ";
        if (renderEndsDuringDialog) rendering = false;
    }
};

TEST(Launchers, AdvancedSettings) {
    struct Case {
        const char* name;
        void (*arrange)(FakeWindow&);
        bool result;
        const char* calls;
    };
    // In "render ends meanwhile" the question is asked because rendering is set, then run_dialog
    // clears it, so the viewer must end unlocked; in "render, Yes" it stays set and the viewer
    // ends locked. Playback locks too, but without a question. Without a scene the dialog still
    // runs, yet nothing follows it and the result is false.
    const Case cases[] = {
        {"idle", [](FakeWindow&) {}, true, "dialog show unlock tree "},
        {"loading", [](FakeWindow& w) { w.loading = true; }, false, "refuse Settings > Advanced "},
        {"script", [](FakeWindow& w) { w.scripting = true; }, false, "refuse Settings > Advanced "},
        {"render, No", [](FakeWindow& w) { w.rendering = true; }, false, "ask "},
        {"render, Yes", [](FakeWindow& w) { w.rendering = w.answer = true; }, true, "ask dialog show lock tree "},
        {"render ends meanwhile",
         [](FakeWindow& w) { w.rendering = w.answer = w.renderEndsDuringDialog = true; }, true,
         "ask dialog show unlock tree "},
        {"playback", [](FakeWindow& w) { w.playing = true; }, true, "dialog show lock tree "},
        {"no scene after", [](FakeWindow& w) { w.scene = false; }, false, "dialog "},
    };
    for (const Case& c : cases) {
        // A new window and log for each row, since calls and text only accumulate.
        FakeWindow w;
        RecordingLog log;
        c.arrange(w);
        EXPECT_EQ(LaunchAdvancedSettings(w, log, [&] { w.run_dialog(); }), c.result) << c.name;
        EXPECT_EQ(w.calls, c.calls) << c.name;
        // Only the row that clears scene expects the warning.
        EXPECT_EQ(log.text, w.scene ? "" : "Warning: Active scene is null\n") << c.name;
    }
}

TEST(Launchers, SceneDialogs) {
    struct Case {
        const char* name;
        void (*arrange)(FakeWindow&);
        // needsScene goes to the launcher, accepted is what the dialog callback returns, and
        // result is what the launcher must return.
        bool needsScene, accepted, result;
        const char* calls;
        const char* logged;
    };
    // Busy states refuse whether or not a scene is needed, and rendering refuses here without a
    // question. A missing scene stops the dialog with a warning only when needsScene is true.
    const Case cases[] = {
        {"accepted", [](FakeWindow&) {}, true, true, true, "dialog show tree ", ""},
        {"cancelled", [](FakeWindow&) {}, true, false, false, "dialog ", ""},
        {"rendering", [](FakeWindow& w) { w.rendering = true; }, true, true, false, "refuse Dialog ", ""},
        {"loading", [](FakeWindow& w) { w.loading = true; }, false, true, false, "refuse Dialog ", ""},
        {"script", [](FakeWindow& w) { w.scripting = true; }, true, true, false, "refuse Dialog ", ""},
        {"playback", [](FakeWindow& w) { w.playing = true; }, false, true, false, "refuse Dialog ", ""},
        {"no scene", [](FakeWindow& w) { w.scene = false; }, true, true, false, "", "Warning: Active scene is null\n"},
        {"no scene, walkthrough", [](FakeWindow& w) { w.scene = false; }, false, true, true, "dialog show tree ", ""},
    };
    for (const Case& c : cases) {
        FakeWindow w;
        RecordingLog log;
        c.arrange(w);
        EXPECT_EQ(LaunchSceneDialog(w, log, "Dialog", c.needsScene,
                                    [&] {
                                        // Runs before the return, so a cancelled dialog still
                                        // records "dialog ".
                                        w.run_dialog();
                                        return c.accepted;
                                    }),
                  c.result)
            << c.name;
        EXPECT_EQ(w.calls, c.calls) << c.name;
        EXPECT_EQ(log.text, c.logged) << c.name;
    }
}

}  // namespace
