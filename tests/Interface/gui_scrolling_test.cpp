// Numbers taken as typed, as a person meets them: an intensity of "0.5" typed key by
// key into the sky page keeps the blue chosen (the "0" it passes on the way is no
// black that forgets the hue).
#include "Interface/sun_sky_wizard.h"

#include "engine/kernel/kernel.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/scene.h"
#include "engine/startup/startup.h"
#include "gui_input.h"
#include "gui_main_window.h"
#include "sun_sky_fixture.h"

#include <fx.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
            EXPECT_TRUE(pump_until([&] { return std::string(w.intensityText->getText().text()) == "0.5"; },
                                   std::chrono::seconds(20)));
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
