// "Sun & Sky Wizard" on a display: the values it opens on, Next and Finish storing
// the sun, the location and the sky, Skip writing only the sky, refused dates that
// store nothing and keep the wizard open, the sky page's controls and swatches, and
// Settings > Sun and Sky refused while the application is busy.
#include "Interface/scene/sun_sky/sun_sky_wizard.h"

#include "engine/kernel/kernel.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/light.h"
#include "engine/scene/scene.h"
#include "engine/startup/startup.h"
#include "gui_input.h"
#include "gui_main_window.h"
#include "sun_sky_fixture.h"

#include <fx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// A created top-level window to parent the wizard. Tests declare it before the wizard, so it is
// destroyed after it.
struct Owner {
    Owner() : window(application(), "owner", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 300, 200) { window.create(); }
    FX::FXMainWindow window;
};

std::string shown(FX::FXComboBox* box) { return box->getText().text(); }

// Calls the wizard's handler directly, with itself as sender and no event data. The handler has
// finished when this returns, so no event loop is needed before the checks.
long send(dSunSkySettings& w, FX::FXSelector id, FX::FXuint type = FX::SEL_COMMAND) {
    return w.handle(&w, FXSEL(type, id), nullptr);
}

// Turns calendar values into list positions: 15 March 2007 selects items 57, 2 and 14, while
// hours, minutes and seconds are their own index. No notification is sent and the day is not
// checked against the month, so 31 February can be picked.
void pick_date(dSunSkySettings& w, int year, int month, int day, int hour, int minute, int second) {
    w.yearCombo->setCurrentItem(year - 1950);
    w.monthCombo->setCurrentItem(month - 1);
    w.dayCombo->setCurrentItem(day - 1);
    w.hourCombo->setCurrentItem(hour);
    w.minuteCombo->setCurrentItem(minute);
    w.secondCombo->setCurrentItem(second);
}

TEST(GuiSunSky, OpensOnTheStoredPlaceAndFinishStoresIt) {
    NEED_DISPLAY();
    SunKernel k;
    Owner owner;
    {
        dSunSkySettings w(&owner.window, k.kernel);
        w.create();
        // The defaults: the city nearest to (0, 0) with its zone, 1 January 2007, 12:00:00.
        EXPECT_EQ(shown(w.locationCombo), "GREECE - Athens");
        EXPECT_EQ(shown(w.zoneCombo), "GT+02");
        EXPECT_EQ(shown(w.yearCombo), "2007");
        EXPECT_EQ(shown(w.monthCombo), "January");
        EXPECT_EQ(shown(w.dayCombo), "1");
        EXPECT_EQ(shown(w.hourCombo), "12");
        EXPECT_EQ(shown(w.minuteCombo), "0");
        EXPECT_EQ(shown(w.secondCombo), "0");
        // The zones in use: -12 to +14 hours.
        EXPECT_EQ(w.zoneCombo->getNumItems(), 27);
        EXPECT_EQ(std::string(w.zoneCombo->getItemText(0).text()), "GT-12");
        EXPECT_EQ(std::string(w.zoneCombo->getItemText(3).text()), "GT-09");
        EXPECT_EQ(std::string(w.zoneCombo->getItemText(26).text()), "GT+14");
        // Counting from the 1950 that pick_date subtracts, 101 items reach 2050.
        EXPECT_EQ(w.yearCombo->getNumItems(), 101);
        // A city chosen brings its zone, +14 too (not the nearest +12).
        w.locationCombo->setCurrentItem(0, TRUE);
        EXPECT_EQ(shown(w.zoneCombo), "GT+01");
        // The city goes to the end of both the global list and the combo box, which keeps their
        // indices in step.
        cityLocations.push_back(CityLocation{x::string("KIRIBATI - Kiritimati"), 1.87f, -157.4f, 14});
        w.locationCombo->appendItem(cityLocations.back().name.c_str());
        w.locationCombo->setCurrentItem(w.locationCombo->getNumItems() - 1, TRUE);
        EXPECT_EQ(shown(w.zoneCombo), "GT+14");
        w.locationCombo->setCurrentItem(1, TRUE);
        EXPECT_EQ(shown(w.zoneCombo), "GT+02");
        // Taken out of both again, after another city was chosen. The list is global, so a
        // leftover entry would reach later tests.
        w.locationCombo->removeItem(w.locationCombo->getNumItems() - 1);
        cityLocations.erase(cityLocations.size() - 1, 1);

        pick_date(w, 2007, 3, 15, 8, 5, 9);
        // With no steps planned, a dialog that opens during Next or Finish is counted in
        // unexpected.
        ModalSteps none(std::vector<ModalSteps::Step>{});
        send(w, FX::FXWizard::ID_NEXT);
        EXPECT_EQ(w.getCurrentPanel(), 1);
        // Next alone stores nothing.
        EXPECT_TRUE(k.scene().lights.empty());
        EXPECT_EQ(k.location("./Location/Date"), "0/0/2007");
        send(w, FX::FXDialogBox::ID_ACCEPT);
        EXPECT_EQ(none.unexpected, 0);
    }
    // Day and month are stored counting from zero and the year as it is, so 15 March 2007 reads
    // 14/2/2007; the untouched default 0/0/2007 is 1 January.
    EXPECT_EQ(k.location("./Location/Date"), "14/2/2007");
    EXPECT_EQ(k.location("./Location/Time"), "8:5:9");
    ASSERT_EQ(k.scene().lights.size(), 1u);
    EXPECT_EQ(std::string(k.scene().lights[0]->GetName().c_str()), "sun");
    // The sky's sun follows the light.
    const x::vec3 d = k.settings().GetSunDirection();
    const auto* sun = static_cast<Oxel::Light*>(k.scene().lights[0].get());
    // The light's position, normalised, is its direction seen from the origin. A dot product of 1
    // with a unit vector means that both point the same way.
    EXPECT_NEAR(x::dot(d, x::normalize(sun->frame.origin)), 1, 1e-5);

    // Opened again: the stored city, date and time.
    dSunSkySettings again(&owner.window, k.kernel);
    again.create();
    EXPECT_EQ(shown(again.locationCombo), "GREECE - Athens");
    EXPECT_EQ(shown(again.monthCombo), "March");
    EXPECT_EQ(shown(again.dayCombo), "15");
    EXPECT_EQ(shown(again.hourCombo), "8");
    EXPECT_EQ(shown(again.minuteCombo), "5");
    EXPECT_EQ(shown(again.secondCombo), "9");
}

TEST(GuiSunSky, SkipThenFinishWritesOnlyTheSky) {
    NEED_DISPLAY();
    SunKernel k;
    Owner owner;
    {
        dSunSkySettings w(&owner.window, k.kernel);
        w.create();
        // A date other than the default, so that a Skip which stored the sun page after all would
        // show in the location below.
        pick_date(w, 2008, 6, 21, 15, 0, 0);
        send(w, dSunSkySettings::ID_SKIP_SUN);
        EXPECT_EQ(w.getCurrentPanel(), 1);
        w.skyTypeCombo->setCurrentItem(Oxel::physical_sky, TRUE);
        // Setting the text from code sends no message by itself, so the change is announced by
        // hand on the next line, after the text is in place.
        w.turbidityText->setText("6");
        send(w, dSunSkySettings::ID_TURBIDITY_TEXT, FX::SEL_CHANGED);
        send(w, FX::FXDialogBox::ID_ACCEPT);
    }
    EXPECT_TRUE(k.scene().lights.empty());
    EXPECT_EQ(k.location("./Location/Date"), "0/0/2007");
    EXPECT_EQ(k.location("./Location/Time"), "12:0:0");
    EXPECT_EQ(k.settings().backgroundType, Oxel::physical_sky);
    EXPECT_EQ(k.settings().physicalSky.GetTurbidity(), 6.0f);
}

// 31 February passes Next with its error box, and Finish refuses it: nothing is
// stored, the wizard stays open.
TEST(GuiSunSky, ThirtyFirstFebruaryIsRefusedWithNothingStored) {
    NEED_DISPLAY();
    SunKernel k;
    Owner owner;
    // Kept to show that the refused Finish leaves the background alone, although another sky type
    // is chosen further down.
    const std::int32_t type = k.settings().backgroundType;
    dSunSkySettings w(&owner.window, k.kernel);
    w.create();
    pick_date(w, 2007, 2, 31, 12, 0, 0);
    std::vector<std::string> texts;
    // Walks the whole window tree under the box. FOX buttons derive from FXLabel, so they are
    // sorted out to leave only the message texts. The lambda calls itself, hence std::function.
    std::function<void(FX::FXWindow*)> collect = [&](FX::FXWindow* window) {
        for (FX::FXWindow* c = window->getFirst(); c; c = c->getNext()) {
            if (auto* label = dynamic_cast<FX::FXLabel*>(c))
                if (!dynamic_cast<FX::FXButton*>(c)) texts.push_back(label->getText().text());
            collect(c);
        }
    };
    // The texts are read first, since the box is on its way out once it has been ended.
    auto answer = [&](FX::FXWindow* box) {
        collect(box);
        ModalSteps::end(box, true);
    };
    // One answer for Next and one for Finish. They must be in place before the sends, which do not
    // return until their modal box is closed.
    ModalSteps boxes({answer, answer});
    send(w, FX::FXWizard::ID_NEXT);
    EXPECT_EQ(w.getCurrentPanel(), 1);
    w.skyTypeCombo->setCurrentItem(Oxel::sky_color, TRUE);
    send(w, FX::FXDialogBox::ID_ACCEPT);
    EXPECT_TRUE(boxes.done());
    EXPECT_EQ(boxes.unexpected, 0);
    ASSERT_EQ(boxes.seen, (std::vector<std::string>{"Error", "Error"}));
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Error in input data for sun position/radiance calculation."),
              texts.end());
    EXPECT_TRUE(k.scene().lights.empty());
    EXPECT_EQ(k.location("./Location/Date"), "0/0/2007");
    EXPECT_EQ(k.settings().backgroundType, type);
    // A real date then finishes.
    w.dayCombo->setCurrentItem(27);
    // Back and Next pass through the sun page again with the corrected day: item 27 is the 28th,
    // stored as 27/1/2007.
    send(w, FX::FXWizard::ID_BACK);
    send(w, FX::FXWizard::ID_NEXT);
    send(w, FX::FXDialogBox::ID_ACCEPT);
    EXPECT_EQ(k.location("./Location/Date"), "27/1/2007");
    EXPECT_EQ(k.scene().lights.size(), 1u);
}

TEST(GuiSunSky, SkyPageControls) {
    NEED_DISPLAY();
    SunKernel k;
    // The wizard folds the factor 2 into the colour and opens at intensity 1: (0.5, 0.25, 0)
    // becomes (1, 0.5, 0), which the swatch shows and Finish stores.
    k.colour_background(x::shading_color{0.5f, 0.25f, 0}, 2);
    auto pyramid = x::iconnector<Oxel::ColorPyramid>::owning(new Oxel::ColorPyramid);
    pyramid->base.resize(1, 1);
    // An image left from an earlier background; finishing with a plain sky colour has to drop it,
    // as the last check shows.
    k.settings().backgroundImage.color = pyramid;
    Owner owner;
    {
        dSunSkySettings w(&owner.window, k.kernel);
        w.create();
        send(w, dSunSkySettings::ID_SKIP_SUN);
        EXPECT_EQ(std::string(w.intensityText->getText().text()), "1.000");
        // The dial counts hundredths, so 1.000 stands at 100.
        EXPECT_EQ(w.intensityDial->getValue(), 100);
        EXPECT_FALSE(w.turbidityDial->isEnabled());
        EXPECT_FALSE(w.turbidityText->isEnabled());
        // The swatch shows (1, 0.5, 0).
        const FX::FXColor c = w.swatchIcon->getData()[0];
        EXPECT_EQ(FXREDVAL(c), 255);
        // Half of 255 is 127.5, which comes out as 128.
        EXPECT_EQ(FXGREENVAL(c), 128);
        EXPECT_EQ(FXBLUEVAL(c), 0);
        // Turbidity only for the physical sky.
        for (int type = 0; type <= 8; ++type) {
            w.skyTypeCombo->setCurrentItem(type, TRUE);
            EXPECT_EQ(bool(w.turbidityText->isEnabled()), type == Oxel::physical_sky) << type;
        }
        // The loop ended on type 8; the plain colour is chosen again because Finish stores the
        // type selected last.
        w.skyTypeCombo->setCurrentItem(Oxel::sky_color, TRUE);
        // A typed 12 stays, the dial at its end.
        w.intensityText->setText("12");
        send(w, dSunSkySettings::ID_INTENSITY_TEXT, FX::SEL_CHANGED);
        EXPECT_EQ(std::string(w.intensityText->getText().text()), "12");
        // 12 would be 1200 on the dial, which stops at 1000. The typed text counts, so 12 is what
        // gets stored.
        EXPECT_EQ(w.intensityDial->getValue(), 1000);
        send(w, FX::FXDialogBox::ID_ACCEPT);
    }
    EXPECT_EQ(k.settings().backgroundType, Oxel::sky_color);
    EXPECT_EQ(k.settings().skyIntensity, 12.0f);
    EXPECT_EQ(k.settings().backgroundColor.r, 1.0f);
    EXPECT_EQ(k.settings().backgroundColor.g, 0.5f);
    EXPECT_TRUE(k.settings().backgroundImage.color.empty());
}

// A float map's swatch is normalised by its own maximum: the intensity does not
// change it.
TEST(GuiSunSky, SkyProbeSwatchIgnoresTheIntensity) {
    NEED_DISPLAY();
    SunKernel k;
    k.settings().backgroundType = Oxel::sky_probe;
    auto hdr = x::iconnector<x::float_bitmap>::owning(new x::float_bitmap);
    hdr->resize(2, 2);
    hdr->at(0, 0) = {4, 2, 1};
    hdr->at(1, 1) = {0.5f, 1, 2};
    // The maximum is taken per channel over the two pixels set above: 4 and 2 come from the first,
    // the blue 2 from the second.
    hdr->maximum = {4, 2, 2};  // as the loader finds it
    k.settings().backgroundImage.hdr_image = hdr;
    Owner owner;
    dSunSkySettings w(&owner.window, k.kernel);
    w.create();
    send(w, dSunSkySettings::ID_SKIP_SUN);
    // Returns a copy of the 192 by 48 pixels, since the icon's own buffer may be drawn over by the
    // next change.
    auto pixels = [&] { return std::vector<FX::FXColor>(w.swatchIcon->getData(), w.swatchIcon->getData() + 192 * 48); };
    w.intensityText->setText("1");
    send(w, dSunSkySettings::ID_INTENSITY_TEXT, FX::SEL_CHANGED);
    const std::vector<FX::FXColor> one = pixels();
    w.intensityText->setText("4");
    send(w, dSunSkySettings::ID_INTENSITY_TEXT, FX::SEL_CHANGED);
    // Proves that the new intensity reached the wizard; otherwise the equal swatches would say
    // nothing.
    EXPECT_EQ(w.sky.skyIntensity, 4.0f);
    EXPECT_EQ(pixels(), one);
    // The first and last pixels differ, so the swatches compared are not just two blank areas.
    EXPECT_NE(one.front(), one.back());
}

TEST(GuiSunSky, RefusedWhileBusy) {
    NEED_DISPLAY();
    MainWindowFixture f;
    walkthroughPlaying = true;
    // Starts at -1 so that the 0 expected at the end must have been written by the call.
    long result = -1;
    EXPECT_EQ(refusal_of(f.window, dMainFrame::ID_SUN_AND_SKY, result),
              "Warning|Settings > Sun and Sky has to wait: a walkthrough is playing (Escape stops it).|OK");
    // The flag is global and is cleared here so that later tests are not refused as well.
    walkthroughPlaying = false;
    EXPECT_EQ(result, 0);
}

}  // namespace
