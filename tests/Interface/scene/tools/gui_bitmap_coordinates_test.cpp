// "Bitmap Coordinates" on models a test hands it: typed values applied on every
// keystroke with the dial following, dials that write only when set, the projection
// buttons' colours, red borders where the bitmaps disagree, the disabled state
// without a bitmap, and no write at all while writes are refused.
#include "Interface/scene/tools/bitmap_coordinates.h"

#include "Interface/common/language.h"
#include "core/shading/textures/bitmap_texture.h"
#include "engine/scene/model.h"
#include "gui_app.h"
#include "gui_input.h"
#include "modules/module_engine.h"
#include "modules/textures/textures.h"

#include <fx.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Models = x::array<x::iconnector<Oxel::Model>>;

testing_modules::Engine& engine() {
    static testing_modules::Engine e;
    return e;
}

x::BitmapTexture& part(const x::iconnector<Oxel::Texture>& t) {
    return const_cast<x::BitmapTexture&>(static_cast<const x::BitmapTexture&>(*t->GetConstTexture()));
}

// A bitmap texture module with the given placement.
x::iconnector<Oxel::Texture> bitmap(float offset_x, float scale_x, std::int32_t projection) {
    x::BitmapTexture b;
    b.offset_x = offset_x;
    b.scale_x = scale_x;
    b.projection = projection;
    return Oxel::NewBitmapTexture(b);
}

x::iconnector<Oxel::Model> model_with(const x::iconnector<Oxel::Texture>& texture) {
    auto model = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    model->material = engine().make("Whitted Material", Oxel::type_material);
    if (!texture.empty()) {
        EXPECT_TRUE(model->material->SetChild(x::string("./Diffuse/"), texture, Oxel::type_texture));
    }
    return model;
}

// What the window sees of its main window; the test keeps a pointer to it.
struct Host : BitmapCoordinatesHost {
    Models selection;
    bool refused = false;
    int redraws = 0;
    std::function<void()> atRedraw;
    Models GetSelectedModels() override { return selection; }
    void RedrawViewer() override {
        ++redraws;
        if (atRedraw) atRedraw();
    }
    bool WritesRefused() override { return refused; }
};

// The window on an owner of its own, shown, on the given models.
struct Shown {
    explicit Shown(std::vector<x::iconnector<Oxel::Texture>> textures) {
        InitLanguageTable(nullptr);
        owner = new FX::FXMainWindow(application(), "owner", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 400, 300);
        auto h = std::make_unique<Host>();
        host = h.get();
        for (const auto& t : textures) host->selection.push_back(model_with(t));
        dialog = new dBitmapCoordinates(owner, std::move(h));
        owner->create();
        dialog->create();
        owner->show(FX::PLACEMENT_SCREEN);
        dialog->show(FX::PLACEMENT_OWNER);
        dialog->UpdateFromSelection();
        settle();
    }
    ~Shown() {
        delete dialog;
        delete owner;
        settle();
    }
    // Types into row k's text, emptied first without notice, a key at a time.
    void type(int k, const std::string& text) {
        dialog->texts[k]->setText(FX::FXString::null);
        dialog->texts[k]->setFocus();
        settle();
        gui_input::type(dialog, text);
        settle();
    }
    FX::FXColor back(int button) const { return dialog->projectionButtons[button]->getBackColor(); }
    FX::FXMainWindow* owner = nullptr;
    dBitmapCoordinates* dialog = nullptr;
    Host* host = nullptr;
};

using C = dBitmapCoordinates;

}  // namespace

// Each keystroke applies the number the text now starts with and moves the dial to
// it times 100, truncated and kept inside the dial's range; the texture takes the
// value itself.
TEST(GuiBitmapCoordinates, TypingAppliesEveryKeystrokeAndTheDialFollows) {
    NEED_DISPLAY();
    struct Case {
        int row;
        const char* typed;
        std::vector<float> written;
        std::vector<int> dial;
    };
    const Case cases[] = {
        {0, "12.5", {1, 12, 12, 12.5f}, {100, 1200, 1200, 1250}},
        {4, "250", {2, 25, 250}, {200, 2500, 10000}},
        {1, "-3", {0, -3}, {0, 0}},
        {2, "0", {0}, {1}},
        {3, "ab", {0, 0}, {1, 1}},
    };
    for (const Case& c : cases) {
        const auto t = bitmap(0.5f, 1, 0);
        Shown w({t});
        std::vector<float> written;
        std::vector<int> dial;
        w.host->atRedraw = [&] {
            const x::BitmapTexture& b = part(t);
            const float fields[5] = {b.offset_x, b.offset_y, b.scale_x, b.scale_y, b.rotation};
            written.push_back(fields[c.row]);
            dial.push_back(w.dialog->dials[c.row]->getValue());
        };
        w.type(c.row, c.typed);
        EXPECT_EQ(written, c.written) << c.typed;
        EXPECT_EQ(dial, c.dial) << c.typed;
        EXPECT_STREQ(w.dialog->texts[c.row]->getText().text(), c.typed);
    }
}

// Turning a dial only shows its value; the texture changes when the dial reports the
// value as set.
TEST(GuiBitmapCoordinates, ADialWritesOnlyWhenSet) {
    NEED_DISPLAY();
    const auto t = bitmap(0, 1, 0);
    Shown w({t});
    w.dialog->dials[1]->setValue(250);
    EXPECT_EQ(w.dialog->handle(w.dialog->dials[1], FXSEL(FX::SEL_CHANGED, C::ID_OFFSET_Y_DIAL), nullptr), 1);
    EXPECT_STREQ(w.dialog->texts[1]->getText().text(), "2.500");
    EXPECT_EQ(part(t).offset_y, 0);
    EXPECT_EQ(w.host->redraws, 0);
    EXPECT_EQ(w.dialog->handle(w.dialog->dials[1], FXSEL(FX::SEL_COMMAND, C::ID_OFFSET_Y_DIAL), nullptr), 1);
    EXPECT_FLOAT_EQ(part(t).offset_y, 2.5f);
    EXPECT_EQ(w.host->redraws, 1);
}

// Projections UV and spherical, found in that order: every button red, UV green.
// Pressing Cylindrical writes 2 into both and leaves the buttons dark blue with
// Cylindrical green.
TEST(GuiBitmapCoordinates, MixedProjectionsAndThePressedButton) {
    NEED_DISPLAY();
    const auto uv = bitmap(0, 1, 0), spherical = bitmap(0, 1, 3);
    Shown w({uv, spherical});
    EXPECT_EQ(w.back(0), C::current_colour);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(w.back(i), C::mixed_colour) << i;
    screenshot("bitmap_coordinates_mixed");

    gui_input::click(w.dialog->projectionButtons[2], 20, 20);
    settle();
    EXPECT_EQ(part(uv).projection, 2);
    EXPECT_EQ(part(spherical).projection, 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(w.back(i), i == 2 ? C::current_colour : C::idle_colour) << i;
    EXPECT_EQ(w.host->redraws, 1);
    // The placement stays as it was.
    EXPECT_EQ(part(uv).scale_x, 1);
}

// Where the bitmaps disagree the row shows the first one's value in a red border
// until it is edited; editing writes into every bitmap and turns it black.
TEST(GuiBitmapCoordinates, DisagreeingRowsAreRedUntilEdited) {
    NEED_DISPLAY();
    const auto a = bitmap(0.5f, 1, 1), b = bitmap(0.7f, 2, 1), c = bitmap(0.5f, 1, 1);
    Shown w({a, b, c});
    EXPECT_EQ(w.dialog->dials[0]->getValue(), 50);
    EXPECT_STREQ(w.dialog->texts[0]->getText().text(), "0.500");
    EXPECT_EQ(w.dialog->dials[2]->getValue(), 100);
    EXPECT_STREQ(w.dialog->texts[2]->getText().text(), "1.000");
    const bool red[5] = {true, false, true, false, false};
    for (int k = 0; k < 5; ++k) {
        const FX::FXColor border = red[k] ? C::differ_border : C::agree_border;
        EXPECT_EQ(w.dialog->dials[k]->getBorderColor(), border) << k;
        EXPECT_EQ(w.dialog->texts[k]->getBorderColor(), border) << k;
    }
    // The projections agree: reset to dark blue, Cubic green.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(w.back(i), i == 1 ? C::current_colour : C::idle_colour) << i;

    w.type(2, "3");
    EXPECT_EQ(w.dialog->texts[2]->getBorderColor(), C::agree_border);
    EXPECT_EQ(w.dialog->dials[2]->getBorderColor(), C::agree_border);
    EXPECT_EQ(w.dialog->texts[0]->getBorderColor(), C::differ_border);
    for (const auto* t : {&a, &b, &c}) EXPECT_EQ(part(*t).scale_x, 3);
    w.dialog->UpdateFromSelection();
    EXPECT_EQ(w.dialog->texts[2]->getBorderColor(), C::agree_border);
}

// Without a bitmap every control is disabled, the dials rest at 0, 0, 100, 100, 0,
// the texts are empty, and the handlers answer 0. The pointer entering the window
// refreshes it.
TEST(GuiBitmapCoordinates, WithoutABitmapEverythingIsDisabled) {
    NEED_DISPLAY();
    Shown w({bitmap(3, 3, 2)});
    EXPECT_TRUE(w.dialog->dials[0]->isEnabled());
    w.host->selection = Models();
    w.host->selection.push_back(model_with(Oxel::NewConstantTexture(x::shading_color(1, 1, 1))));
    FX::FXEvent crossing{};
    crossing.type = FX::SEL_ENTER;
    w.dialog->handle(w.dialog, FXSEL(FX::SEL_ENTER, 0), &crossing);
    const int rest[5] = {0, 0, 100, 100, 0};
    for (int k = 0; k < 5; ++k) {
        EXPECT_FALSE(w.dialog->dials[k]->isEnabled()) << k;
        EXPECT_FALSE(w.dialog->texts[k]->isEnabled()) << k;
        EXPECT_EQ(w.dialog->dials[k]->getValue(), rest[k]) << k;
        EXPECT_TRUE(w.dialog->texts[k]->getText().empty()) << k;
        EXPECT_EQ(w.dialog->dials[k]->getBorderColor(), C::agree_border);
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(w.dialog->projectionButtons[i]->isEnabled()) << i;
        EXPECT_EQ(w.back(i), C::idle_colour) << i;
    }
    EXPECT_EQ(w.dialog->handle(w.dialog, FXSEL(FX::SEL_COMMAND, C::ID_SPHERICAL_PROJECTION), nullptr), 0);
    EXPECT_EQ(w.dialog->handle(w.dialog->dials[3], FXSEL(FX::SEL_COMMAND, C::ID_SCALE_Y_DIAL), nullptr), 0);
    EXPECT_EQ(w.host->redraws, 0);
}

// While writes are refused (a render reads the textures) nothing is written and the
// viewer is not redrawn; the values come back when they are allowed again.
TEST(GuiBitmapCoordinates, RefusedWritesLeaveTheTexturesAlone) {
    NEED_DISPLAY();
    const auto t = bitmap(0.25f, 1, 0);
    Shown w({t});
    w.host->refused = true;
    w.type(2, "2");
    EXPECT_EQ(w.dialog->handle(w.dialog, FXSEL(FX::SEL_COMMAND, C::ID_SPHERICAL_PROJECTION), nullptr), 0);
    EXPECT_EQ(w.dialog->handle(w.dialog->dials[0], FXSEL(FX::SEL_COMMAND, C::ID_OFFSET_X_DIAL), nullptr), 0);
    EXPECT_EQ(part(t).scale_x, 1);
    EXPECT_EQ(part(t).offset_x, 0.25f);
    EXPECT_EQ(part(t).projection, 0);
    EXPECT_EQ(w.host->redraws, 0);
    w.host->refused = false;
    w.type(2, "2");
    EXPECT_EQ(part(t).scale_x, 2);
    EXPECT_EQ(w.host->redraws, 1);
}
