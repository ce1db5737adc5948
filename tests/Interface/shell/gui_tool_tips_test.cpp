// Tool tips as a person meets them: the pointer rests on a button that shows only
// an icon and the program's tip window tells what it is, in the material editor,
// its menus, the density-texture editor and the library manager.
#include "Interface/scene/tools/instancing_brush.h"
#include "Interface/common/language.h"
#include "Interface/materials/editor/material_editor.h"
#include "Interface/materials/workshop/material_library.h"

#include "gui_input.h"
#include "gui_main_window.h"
#include "time_limits.h"

#include <fx.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// Tips come quickly in these tests; what a person waits for is the same.
struct QuickTips {
    QuickTips() : pause(application()->getTooltipPause()) { application()->setTooltipPause(20); }
    ~QuickTips() { application()->setTooltipPause(pause); }
    FX::FXuint pause;
};

// The text of the tip window once the pointer rests on the widget; "" when no tip
// shows (within the hang limit). The tip window learns where the pointer is at the
// program's idle updates, which the loop runs.
std::string tip_on(FX::FXToolTip* tip, FX::FXWindow* widget) {
    gui_input::RealPointer::get().move(widget, widget->getWidth() / 2, widget->getHeight() / 2);
    std::string text;
    testing_time::wait_until(
        [&] {
            application()->forceRefresh();
            application()->runWhileEvents();
            if (application()->getCursorWindow() != widget || !tip->id() || !tip->shown() || tip->getText().empty())
                return false;
            // One more update: the tip asked the widget under the pointer for its text;
            // then drawn, for the pictures.
            application()->forceRefresh();
            settle();
            application()->repaint();
            settle();
            text = tip->getText().text();
            return true;
        });
    return text;
}

// The buttons of a posted menu pane, in order.
std::vector<FX::FXButton*> buttons_of(FX::FXWindow* window) {
    std::vector<FX::FXButton*> found;
    for (FX::FXWindow* child = window->getFirst(); child; child = child->getNext()) {
        if (auto* b = dynamic_cast<FX::FXButton*>(child)) found.push_back(b);
        for (FX::FXButton* inner : buttons_of(child)) found.push_back(inner);
    }
    return found;
}

// A right press on the widget opens a menu; its buttons' tips, then the menu closed.
std::vector<std::string> menu_tips(FX::FXToolTip* tip, FX::FXWindow* widget) {
    std::vector<std::string> tips;
    ModalSteps steps({[&](FX::FXWindow* menu) {
        screenshot("menu");
        for (FX::FXButton* b : buttons_of(menu)) tips.push_back(tip_on(tip, b));
        ModalSteps::end(menu, false);
    }});
    gui_input::RealPointer::get().click(widget, 4, widget->getHeight() / 2, Button3);
    EXPECT_TRUE(pump_until([&] { return steps.done() && !application()->getModalWindow(); }));
    return tips;
}

std::vector<std::string> texts(std::initializer_list<int> entries) {
    std::vector<std::string> t;
    for (int e : entries) t.push_back(GetLanguageString(e));
    return t;
}

}  // namespace

TEST(GuiToolTips, IconButtonsOfTheMaterialEditorAndItsMenus) {
    NEED_DISPLAY();
    MainWindowFixture f;
    QuickTips quick;
    ASSERT_NE(f.window->toolTip, nullptr);
    ASSERT_TRUE(f.window->StartLoading((std::string(OXEL_EXAMPLES) + "/box.qzx").c_str(), false, false));
    wait_for_load();
    x::array<x::iconnector<Oxel::Model>> models;
    for (const Oxel::Handle& m : GlobalKernel.ActiveScene()->models) models.push_back(x::iconnector_cast<Oxel::Model>(m));
    dMaterialEditor editor(f.window, nullptr, dMaterialEditor::material_mode);
    editor.SetModels(models, 0);
    editor.create();
    editor.show(FX::PLACEMENT_SCREEN);
    settle();
    FX::FXToolTip* tip = f.window->toolTip;

    // The three buttons under the preview.
    std::vector<std::string> preview;
    for (FX::FXSelector id : {dMaterialEditor::ID_PREVIEW_LARGER, dMaterialEditor::ID_PREVIEW_SMALLER,
                              dMaterialEditor::ID_LIBRARIES})
        for (FX::FXButton* b : buttons_of(&editor))
            if (b->getSelector() == id) preview.push_back(tip_on(tip, b));
    EXPECT_EQ(preview, texts({TIP_PREVLARGER, TIP_PREVSMALLER, TIP_LIBRARIES}));

    // A channel's layer: its weight; the channel's menu and the layer's menu.
    LayerSection* section = nullptr;
    for (LayerSection& s : editor.sections[0])
        if (!s.layers.empty() && s.layers[0].button) section = &s;
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(tip_on(tip, section->layers[0].button).back(), '%');
    screenshot("layer-tip");
    EXPECT_EQ(menu_tips(tip, section->headerButton), texts({455, 456, 457, 458}));
    EXPECT_EQ(menu_tips(tip, section->layers[0].button), texts({454}));

    // The texture editor's tree of the channel, and its menu.
    editor.handle(section->headerButton, FXSEL(FX::SEL_COMMAND, dMaterialEditor::ID_LAYER_SECTION), nullptr);
    settle();
    ASSERT_NE(editor.textureTree->getFirstItem(), nullptr);
    EXPECT_EQ(menu_tips(tip, editor.textureTree), texts({455, 456, 457, 464, 465, 466, 467, 468, 454}));
    editor.handle(&editor, FXSEL(FX::SEL_CLOSE, 0), nullptr);
}

TEST(GuiToolTips, TheDensityTextureEditor) {
    NEED_DISPLAY();
    MainWindowFixture f;
    QuickTips quick;
    FX::FXToolTip* tip = f.window->toolTip;
    ASSERT_NE(tip, nullptr);
    // The brush's button that opens it.
    f.window->instancingBrush->show(FX::PLACEMENT_SCREEN);
    f.window->instancingBrush->densityButton->enable();
    settle();
    EXPECT_EQ(tip_on(tip, f.window->instancingBrush->densityButton), GetLanguageString(TIP_DENSITY));
    f.window->instancingBrush->hide();

    dMaterialEditor editor(f.window, nullptr, dMaterialEditor::texture_mode);
    editor.create();
    const Oxel::Handle weighted = new_module("Weighted Texture", Oxel::type_texture);
    ASSERT_FALSE(weighted.empty());
    weighted->SetChild(x::string(), Oxel::NewConstantTexture(x::shading_color(0.5f, 0.5f, 0.5f)), Oxel::type_any);
    editor.SetTexture(x::iconnector_cast<Oxel::Texture>(weighted));
    editor.show(FX::PLACEMENT_SCREEN);
    settle();
    ASSERT_NE(editor.textureTree->getFirstItem(), nullptr);
    editor.textureTree->setCurrentItem(editor.textureTree->getFirstItem(), false);
    EXPECT_EQ(menu_tips(tip, editor.textureTree), texts({455, 456, 457, 464, 465, 466, 467, 468, 454}));
    editor.handle(&editor, FXSEL(FX::SEL_CLOSE, 0), nullptr);
}

TEST(GuiToolTips, TheLibraryManagerTellsALibrarysDescription) {
    NEED_DISPLAY();
    MainWindowFixture f;
    QuickTips quick;
    FX::FXToolTip* tip = f.window->toolTip;
    ASSERT_NE(tip, nullptr);
    f.window->materialLibrary->show(FX::PLACEMENT_SCREEN);
    settle();
    std::string shown;
    ModalSteps steps({[&](FX::FXWindow* manager) {
        FX::FXIconList* list = nullptr;
        for (FX::FXWindow* w = manager->getFirst(); w && !list; w = w->getFirst())
            for (FX::FXWindow* c = w; c && !list; c = c->getNext()) list = dynamic_cast<FX::FXIconList*>(c);
        if (list && list->getNumItems() > 0) {
            list->setCurrentItem(0);
            shown = tip_on(tip, list);
            screenshot("library-manager");
        }
        ModalSteps::end(manager, false);
    }});
    f.window->materialLibrary->handle(f.window->materialLibrary, FXSEL(FX::SEL_COMMAND, dMaterialLibrary::ID_OPEN),
                                      nullptr);
    EXPECT_TRUE(steps.done());
    EXPECT_FALSE(shown.empty());
}
