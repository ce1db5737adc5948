// Lists that scroll to their end and numbers taken as typed, as a person meets them:
// the walkthrough editor's ten rows of combo boxes scroll down to "Add Node" by the
// wheel turned over them (changing none of them), by the scroll bar's arrow and by
// its thumb; an intensity of "0.5" typed key by key into the sky page keeps the blue
// chosen (the "0" it passes on the way is no black that forgets the hue).
#include "Interface/scene/sun_sky/sun_sky_wizard.h"
#include "Interface/scene/walkthrough/walkthrough_dialog.h"

#include "engine/kernel/kernel.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/scene.h"
#include "engine/startup/startup.h"
#include "gui_input.h"
#include "gui_main_window.h"
#include "sun_sky_fixture.h"

#include <fx.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// How far the pane scrolls down at most.
int end_of(FX::FXScrollWindow* pane) { return pane->getContentHeight() - pane->getViewportHeight(); }

// The pane shows its last rows and its scroll bar's thumb stands at the end.
bool at_end(FX::FXScrollWindow* pane) {
    return -pane->getYPosition() == end_of(pane) && pane->verticalScrollBar()->getPosition() == end_of(pane);
}

// Where the widget lies in the pane's view: its top and bottom in the pane's own
// coordinates.
std::pair<int, int> in_view(FX::FXScrollWindow* pane, FX::FXWindow* widget) {
    FX::FXint x = 0, y = 0;
    widget->translateCoordinatesTo(x, y, pane, 0, 0);
    return {y, y + widget->getHeight()};
}

bool inside_view(FX::FXScrollWindow* pane, FX::FXWindow* widget) {
    const std::pair<int, int> at = in_view(pane, widget);
    return at.first >= 0 && at.second <= pane->getViewportHeight();
}

// Gestures, each waited on until the pane has moved, until the pane stands at its end:
// false when a gesture moved it no more before the end, or when `most` gestures did
// not reach it.
bool scroll_to_end(FX::FXScrollWindow* pane, int most, const std::function<void()>& gesture) {
    for (int i = 0; i < most && !at_end(pane); ++i) {
        const int before = pane->getYPosition();
        gesture();
        // The wheel slides the pane over a few timer ticks.
        if (!pump_until([&] { return pane->getYPosition() != before; })) return false;
        pump_until([&] { return pane->verticalScrollBar()->getPosition() == -pane->getYPosition(); });
    }
    // The last notch's slide ends at the end.
    return pump_until([&] { return at_end(pane); });
}

FX::FXButton* button_labelled(FX::FXWindow* window, const char* text) {
    for (FX::FXWindow* w = window->getFirst(); w; w = w->getNext())
        if (auto* b = dynamic_cast<FX::FXButton*>(w))
            if (std::string(b->getText().text()) == text) return b;
    return nullptr;
}

std::vector<std::string> row_texts(const dWalkthroughAnimation& d) {
    std::vector<std::string> texts;
    for (const WalkthroughRow& r : d.rows)
        texts.push_back(std::string(r.cameraCombo->getText().text()) + "|" + r.speedCombo->getText().text());
    return texts;
}

void scroll_to_top(FX::FXScrollWindow* pane) {
    pane->setPosition(0, 0);
    pump_until([&] { return pane->getYPosition() == 0 && pane->verticalScrollBar()->getPosition() == 0; });
}

}  // namespace

TEST(GuiScrolling, TheWalkthroughRowsReachAddNodeByWheelArrowAndThumb) {
    NEED_DISPLAY();
    MainWindowFixture f;
    ASSERT_TRUE(f.window->StartLoading((std::string(OXEL_EXAMPLES) + "/box.qzx").c_str(), false, false));
    wait_for_load();
    dWalkthroughAnimation d(GlobalKernel, x::array<std::uint32_t>(), f.window);
    d.create();
    for (int i = 0; i < 10; ++i) {
        FX::FXButton* add = button_labelled(d.nodeMatrix, "Add Node");
        ASSERT_NE(add, nullptr);
        d.handle(add, FXSEL(FX::SEL_COMMAND, dWalkthroughAnimation::ID_ADD_NODE), nullptr);
    }
    ASSERT_EQ(d.rows.size(), 10u);
    d.show(FX::PLACEMENT_SCREEN);
    settle();
    FX::FXScrollWindow* pane = d.nodeScroll;
    FX::FXButton* add = button_labelled(d.nodeMatrix, "Add Node");
    ASSERT_NE(add, nullptr);
    ASSERT_FALSE(inside_view(pane, add)) << "ten rows fit: nothing to scroll";
    const std::vector<std::string> before = row_texts(d);
    gui_input::RealPointer& pointer = gui_input::RealPointer::get();
    ASSERT_TRUE(pointer.button && pointer.motion) << "no test extension";

    // Eleven rows, the last one "Add Node": a wheel's notch scrolls a row at least,
    // an arrow's click half a row.
    const int rows = 11;
    // The pointer rests on the second row's speed, the wheel turns down notch by notch.
    pointer.move(d.rows[1].speedCombo, d.rows[1].speedCombo->getWidth() / 3, d.rows[1].speedCombo->getHeight() / 2);
    settle();
    EXPECT_TRUE(scroll_to_end(pane, rows, [&] { pointer.press(Button5); })) << "the wheel stopped at " << pane->getYPosition()
                                                                        << " of " << -end_of(pane);
    EXPECT_TRUE(inside_view(pane, add)) << in_view(pane, add).first << ".." << in_view(pane, add).second << " of "
                                        << pane->getViewportHeight();
    screenshot("walkthrough-wheel");
    EXPECT_EQ(row_texts(d), before);  // the wheel changed no combo box it crossed

    // The scroll bar's lower arrow, click by click.
    scroll_to_top(pane);
    FX::FXScrollBar* bar = pane->verticalScrollBar();
    EXPECT_TRUE(scroll_to_end(pane, 2 * rows, [&] { pointer.click(bar, bar->getWidth() / 2, bar->getHeight() - bar->getWidth() / 2, Button1); }))
        << "the arrow stopped at " << pane->getYPosition() << " of " << -end_of(pane);
    EXPECT_TRUE(inside_view(pane, add));

    // The thumb, taken just below the upper arrow and dragged past the lower one.
    scroll_to_top(pane);
    EXPECT_TRUE(scroll_to_end(pane, 1, [&] {
        pointer.move(bar, bar->getWidth() / 2, bar->getWidth() + 3);
        pointer.button(gui_input::display(), Button1, True, CurrentTime);
        pointer.move(bar, bar->getWidth() / 2, bar->getHeight() + 40);
        pointer.button(gui_input::display(), Button1, False, CurrentTime);
        XSync(gui_input::display(), False);
    })) << "the thumb stopped at " << pane->getYPosition() << " of " << -end_of(pane);
    EXPECT_TRUE(inside_view(pane, add));
    screenshot("walkthrough-thumb");
    EXPECT_EQ(row_texts(d), before);
    d.hide();
}

TEST(GuiScrolling, AnIntensityTypedIntoTheSkyPageKeepsItsBlue) {
    NEED_DISPLAY();
    SunKernel k;
    k.colour_background(x::shading_color{0, 0, 1}, 1);
    FX::FXMainWindow owner(application(), "owner", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 300, 200);
    owner.create();
    std::vector<float> shown;
    {
        dSunSkySettings w(&owner, k.kernel);
        ModalSteps steps({[&](FX::FXWindow*) {
            w.handle(&w, FXSEL(FX::SEL_COMMAND, dSunSkySettings::ID_SKIP_SUN), nullptr);
            settle();
            w.intensityText->setFocus();
            w.intensityText->setText("");
            gui_input::type(&w, "0.5");
            settle();
            EXPECT_TRUE(pump_until([&] { return std::string(w.intensityText->getText().text()) == "0.5"; }));
            screenshot("sky-typed");
            const FX::FXColor c = w.swatchIcon->getData()[0];
            shown = {float(FXREDVAL(c)), float(FXGREENVAL(c)), float(FXBLUEVAL(c))};
            w.handle(&w, FXSEL(FX::SEL_COMMAND, FX::FXDialogBox::ID_ACCEPT), nullptr);
        }});
        w.execute(FX::PLACEMENT_SCREEN);
        EXPECT_TRUE(steps.done());
    }
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], 0.0f);
    EXPECT_EQ(shown[1], 0.0f);
    EXPECT_GT(shown[2], 100.0f);  // a darker blue, not grey
    EXPECT_EQ(k.settings().backgroundColor.r, 0.0f);
    EXPECT_EQ(k.settings().backgroundColor.g, 0.0f);
    EXPECT_EQ(k.settings().backgroundColor.b, 1.0f);
    EXPECT_FLOAT_EQ(k.settings().skyIntensity, 0.5f);
}
