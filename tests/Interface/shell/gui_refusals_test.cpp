// Refusals that say why, as a person meets them: a resolution the camera cannot take
// keeps the camera and settings dialog open with the text selected for another try,
// a first argument that names no file says so instead of opening nothing, and every
// render's end is one line of the log with its time. (Commands refused while a
// render runs are read in the tests of Render > Setup, Insert, the scene tree's menu
// and the launchers.)
#include "Interface/render/camera_selection.h"
#include "Interface/render/console_window.h"
#include "Interface/shell/main_window.h"

#include "gui_input.h"
#include "gui_main_window.h"

#include <fx.h>
#include <gtest/gtest.h>

#include <string>

namespace {

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string console_text(dMainFrame& w) {
    GlobalKernel.GetLog().flush();
    return w.console->logText->getText().text();
}

}  // namespace

TEST(GuiRefusals, ABadResolutionKeepsTheDialogOpenWithItsTextSelected) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    open_direct_box(w);
    if (HasFatalFailure()) return;
    std::string said;
    bool open_after = false, selected = false;
    ModalSteps dialog({[&](FX::FXWindow* window) {
        auto* d = dynamic_cast<dCameraSelection*>(window);
        ASSERT_NE(d, nullptr) << ModalSteps::title(window);
        d->resolutionCombo->setText("abc");
        {
            ModalSteps box({[&](FX::FXWindow* b) {
                said = ModalSteps::title(b) + "|" + gui_input::texts_of(b);
                screenshot("bad-resolution");
                ModalSteps::end(b, true);
            }});
            d->handle(d->okButton, FXSEL(FX::SEL_COMMAND, FX::FXDialogBox::ID_ACCEPT), nullptr);
        }
        settle();
        open_after = d->shown();
        auto* field = dynamic_cast<FX::FXTextField*>(d->resolutionCombo->getFirst());
        selected = field && field->hasFocus() && field->hasSelection();
        ModalSteps::end(window, false);
    }});
    EXPECT_EQ(w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_START_RENDER), nullptr), 0);
    EXPECT_TRUE(dialog.done());
    EXPECT_EQ(said.rfind("Error|Improper Resolution - Can not set camera resolution.", 0), 0u) << said;
    EXPECT_TRUE(open_after) << "the dialog went with the box";
    EXPECT_TRUE(selected) << "the text typed is not selected for the next try";
    EXPECT_FALSE(renderStarted);
}

TEST(GuiRefusals, AFirstArgumentThatNamesNoFileSaysSo) {
    NEED_DISPLAY();
    MainWindowFixture f;
    const std::string title = f.window->getTitle().text();
    std::string missing = std::string(OXEL_EXAMPLES) + "/outdoor";  // the scene is outdoor.qzx
    char program[] = "quarimond";
    char* argv[] = {program, &missing[0], nullptr};
    std::string said;
    ModalSteps box({[&](FX::FXWindow* b) {
        said = ModalSteps::title(b) + "|" + gui_input::texts_of(b);
        ModalSteps::end(b, true);
    }});
    RunScriptArgument(2, argv, f.window);
    EXPECT_TRUE(box.done());
    EXPECT_EQ(said, "Error|The first argument \"" + missing +
                        "\" names no file that can be read: no scene was opened and no script run.|OK");
    EXPECT_FALSE(ScriptThread.Running());
    EXPECT_EQ(std::string(f.window->getTitle().text()), title);
}

TEST(GuiRefusals, ARendersEndIsOneLineWithItsTime) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    open_direct_box(w);
    if (HasFatalFailure()) return;
    GlobalKernel.ActiveScene()->activeCamera->SetParameterByPath(x::string("Resolution"), x::any("32x24"), nullptr);
    ASSERT_EQ(w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_RENDER_NOW), nullptr), 1);
    EXPECT_TRUE(pump_until([] { return !renderStarted; })) << "the render did not end";
    std::string text = console_text(w);
    EXPECT_EQ(count(text, "Render finished in "), 1) << text;
    EXPECT_EQ(count(text, "Render stopped after "), 0) << text;
    const std::size_t at = text.find("Render finished in ");
    ASSERT_NE(at, std::string::npos);
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_EQ(line.back(), 's') << line;  // "Render finished in 0.4s"

    // Stopped before it could read its scene: "stopped after".
    {
        const SceneValuesHold hold;
        ASSERT_EQ(w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_RENDER_NOW), nullptr), 1);
        w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_STOP_RENDER), nullptr);
    }
    EXPECT_TRUE(pump_until([] { return !renderStarted; })) << "the render did not end";
    text = console_text(w);
    EXPECT_EQ(count(text, "Render finished in "), 1) << text;
    EXPECT_EQ(count(text, "Render stopped after "), 1) << text;
}
