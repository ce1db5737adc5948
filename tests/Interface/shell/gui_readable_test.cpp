// Every window of the program read as a person reads it: with each example open,
// each dialog and window is opened page by page, and every label, button, tab,
// header, field and combo box shows its whole text at the default font, and every
// scrolled pane shows its last row when scrolled to its end. A picture of each page
// goes to the test's folder.
#include "Interface/scene/tools/bitmap_coordinates.h"
#include "Interface/materials/bitmap_selection.h"
#include "Interface/render/camera_selection.h"
#include "Interface/render/console_window.h"
#include "Interface/widgets/enter_value.h"
#include "Interface/scene/tools/instancing_brush.h"
#include "Interface/shell/main_window.h"
#include "Interface/materials/editor/material_editor.h"
#include "Interface/materials/workshop/material_library.h"
#include "Interface/render/network_log.h"
#include "Interface/materials/editor/procedural_selection.h"
#include "Interface/render/rendered_image.h"
#include "Interface/scene/scene_settings.h"
#include "Interface/scene/sun_sky/sun_sky_wizard.h"
#include "Interface/widgets/wait_or_cancel.h"
#include "Interface/scene/walkthrough/walkthrough_dialog.h"

#include "gui_input.h"
#include "gui_main_window.h"
#include "text_fit.h"

#include <fx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace {

// The lowest bottom of what the window shows below it, in the pane's coordinates.
int lowest_shown(FX::FXWindow* window, FX::FXWindow* pane) {
    int lowest = 0;
    for (FX::FXWindow* child = window->getFirst(); child; child = child->getNext()) {
        if (!child->shown()) continue;
        FX::FXint x = 0, y = 0;
        child->translateCoordinatesTo(x, y, pane, 0, child->getHeight());
        lowest = std::max({lowest, int(y), lowest_shown(child, pane)});
    }
    return lowest;
}

// Every scrolled pane under the window shown at its end: a pane whose last row lies
// below its view there (out of reach of arrow, wheel and thumb) is named with the
// pixels it lacks. The panes go back to their tops.
std::vector<std::string> rows_out_of_reach(FX::FXWindow* window) {
    std::vector<std::string> hidden;
    std::vector<FX::FXScrollWindow*> panes;
    std::function<void(FX::FXWindow*)> find = [&](FX::FXWindow* w) {
        for (FX::FXWindow* child = w->getFirst(); child; child = child->getNext()) {
            if (!child->shown()) continue;
            if (auto* pane = dynamic_cast<FX::FXScrollWindow*>(child)) panes.push_back(pane);
            find(child);
        }
    };
    find(window);
    for (FX::FXScrollWindow* pane : panes) {
        FX::FXWindow* content = pane->contentWindow();
        if (!content) continue;
        pane->setPosition(0, -std::max(0, pane->getContentHeight() - pane->getViewportHeight()));
        settle();
        const int below = lowest_shown(content, pane) - pane->getViewportHeight();
        if (below > 0)
            hidden.push_back("a pane's last row lies " + std::to_string(below) + " pixels below its view at its end");
        pane->setPosition(0, 0);
        settle();
    }
    return hidden;
}

// The window laid out as shown, then its cut texts and the rows its panes cannot
// reach, each page of its tab books in turn; a picture of every page named after the
// window and the page.
std::vector<std::string> read_window(FX::FXWindow* window, const std::string& name) {
    std::vector<std::string> cut;
    auto look = [&](const std::string& page) {
        // Twice: the updates of the first round may show widgets (a wizard's Finish)
        // that the second lays out.
        for (int round = 0; round < 2; ++round) {
            application()->forceRefresh();
            settle();
            window->layout();
        }
        application()->repaint();
        settle();
        screenshot((name + page).c_str());
        for (const std::string& c : text_fit::cut_texts(window)) cut.push_back(name + page + ": " + c);
        for (const std::string& c : rows_out_of_reach(window)) cut.push_back(name + page + ": " + c);
    };
    std::vector<FX::FXTabBook*> books;
    text_fit::tab_books(window, books);
    look("");
    for (FX::FXTabBook* book : books) {
        const int was = book->getCurrent();
        for (int p = 0; p < book->numChildren() / 2; ++p) {
            if (p == was) continue;
            book->setCurrent(p, true);
            look("-page" + std::to_string(p));
        }
        book->setCurrent(was, true);
    }
    return cut;
}

void expect_readable(const std::vector<std::string>& cut) {
    std::string all;
    for (const std::string& c : cut) all += c + "\n";
    EXPECT_TRUE(cut.empty()) << cut.size() << " texts cut:\n" << all;
}

const char* const examples[] = {"box", "outdoor", "textured"};

struct ExampleWindow : MainWindowFixture {
    explicit ExampleWindow(const char* example) {
        EXPECT_TRUE(window->StartLoading((std::string(OXEL_EXAMPLES) + "/" + example + ".qzx").c_str(), false, false));
        wait_for_load();
    }
};

// Each modal window the command opens read in turn (a question answered Yes, a
// dialog cancelled), until none is left.
std::vector<std::string> read_modal(FX::FXWindow* target, FX::FXSelector command, const std::string& name,
                                    int windows = 1) {
    std::vector<std::string> cut;
    std::vector<ModalSteps::Step> steps;
    for (int i = 0; i < windows; ++i)
        steps.push_back([&cut, name, i](FX::FXWindow* w) {
            for (const std::string& c : read_window(w, name + (i ? "-" + std::to_string(i) : ""))) cut.push_back(c);
            if (dynamic_cast<FX::FXMessageBox*>(w))
                w->handle(w, FXSEL(FX::SEL_COMMAND, FX::FXMessageBox::ID_CLICKED_YES), nullptr);
            else
                ModalSteps::end(w, false);
        });
    ModalSteps run(steps);
    target->handle(target, FXSEL(FX::SEL_COMMAND, command), nullptr);
    EXPECT_TRUE(pump_until([&] { return run.done() && !application()->getModalWindow(); })) << name;
    EXPECT_EQ(run.unexpected, 0) << name;
    return cut;
}

// A window that is not modal, shown, read and hidden.
std::vector<std::string> read_shown(FX::FXTopWindow* window, const std::string& name) {
    const bool was = window->shown();
    if (!window->id()) window->create();
    window->show(FX::PLACEMENT_SCREEN);
    std::vector<std::string> cut = read_window(window, name);
    if (!was) window->hide();
    return cut;
}

void add(std::vector<std::string>& to, const std::vector<std::string>& more) { to.insert(to.end(), more.begin(), more.end()); }

}  // namespace

TEST(GuiReadable, SceneSettingsEveryLightKindCameraAndGlobalSettings) {
    NEED_DISPLAY();
    for (const char* example : examples) {
        ExampleWindow f(example);
        // A light of every kind beside the example's own.
        for (const char* kind : {"Omni Light", "Spot Light", "IES Light", "Projector Light"}) {
            auto light = x::iconnector<Oxel::Light>::owning(new Oxel::Light);
            light->emittance = new_module(kind, Oxel::type_emittance);
            light->SetName(x::string(kind));
            GlobalKernel.ActiveScene()->lights.push_back(light);
        }
        std::vector<std::string> cut;
        ModalSteps steps({[&](FX::FXWindow* w) {
            auto* dialog = dynamic_cast<dSceneSettings*>(w);
            ASSERT_NE(dialog, nullptr);
            const std::string name = std::string(example) + "-settings";
            for (const std::string& c : read_window(dialog, name)) cut.push_back(c);
            for (FX::FXComboBox* list : {dialog->lightList, dialog->cameraList}) {
                dialog->tabBook->setCurrent(list == dialog->lightList ? dSceneSettings::page_lights
                                                                      : dSceneSettings::page_cameras,
                                            true);
                for (int i = 0; i < list->getNumItems(); ++i) {
                    list->setCurrentItem(i, true);
                    for (const std::string& c :
                         read_window(dialog, name + (list == dialog->lightList ? "-light" : "-camera") +
                                                 std::to_string(i)))
                        cut.push_back(c);
                }
            }
            ModalSteps::end(w, false);
        }});
        f.window->handle(f.window, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_SCENE_SETTINGS), nullptr);
        EXPECT_TRUE(steps.done()) << example;
        expect_readable(cut);
    }
}

TEST(GuiReadable, EveryOtherDialogAndWindow) {
    NEED_DISPLAY();
    for (const char* example : examples) {
        ExampleWindow f(example);
        const std::string e = example;
        std::vector<std::string> cut;
        f.window->show(FX::PLACEMENT_SCREEN);
        add(cut, read_window(f.window, e + "-main"));
        {
            // The wizard's sun page, then its sky page with each kind of sky.
            dSunSkySettings wizard(f.window, GlobalKernel);
            ModalSteps steps({[&](FX::FXWindow* w) {
                add(cut, read_window(w, e + "-sun"));
                w->handle(w, FXSEL(FX::SEL_COMMAND, FX::FXWizard::ID_NEXT), nullptr);
                for (int i = 0; i < wizard.skyTypeCombo->getNumItems(); ++i) {
                    wizard.skyTypeCombo->setCurrentItem(i, true);
                    add(cut, read_window(w, e + "-sky" + std::to_string(i)));
                }
                ModalSteps::end(w, false);
            }});
            wizard.execute(FX::PLACEMENT_SCREEN);
        }
        add(cut, read_modal(f.window, dMainFrame::ID_RENDER_SETTINGS, e + "-render-settings"));
        add(cut, read_modal(f.window, dMainFrame::ID_ADVANCED_SETTINGS, e + "-advanced"));
        add(cut, read_modal(f.window, dMainFrame::ID_START_RENDER, e + "-start-render"));
        add(cut, read_modal(f.window, dMainFrame::ID_MERGE, e + "-merge"));
        {
            x::array<std::uint32_t> first;
            first.push_back(0);
            dWalkthroughAnimation walkthrough(GlobalKernel, first, f.window);
            ModalSteps steps({[&](FX::FXWindow* w) {
                add(cut, read_window(w, e + "-walkthrough"));
                ModalSteps::end(w, false);
            }});
            walkthrough.execute(FX::PLACEMENT_SCREEN);
        }
        {
            dEnterValue rename(f.window, "Pinhole Camera");
            ModalSteps steps({[&](FX::FXWindow* w) {
                add(cut, read_window(w, e + "-rename"));
                ModalSteps::end(w, false);
            }});
            rename.execute(FX::PLACEMENT_SCREEN);
        }
        add(cut, read_shown(f.window->instancingBrush, e + "-brush"));
        f.window->handle(f.window, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_BITMAP_COORDINATES), nullptr);
        add(cut, read_shown(f.window->bitmapCoordinates, e + "-bitmap-coordinates"));
        f.window->bitmapCoordinates->hide();
        add(cut, read_shown(f.window->console, e + "-console"));
        add(cut, read_shown(f.window->networkLog, e + "-network-log"));
        add(cut, read_shown(f.window->renderedImage, e + "-rendered-image"));
        add(cut, read_shown(f.window->materialLibrary, e + "-workshop"));
        f.window->materialLibrary->show(FX::PLACEMENT_SCREEN);
        add(cut, read_modal(f.window->materialLibrary, dMaterialLibrary::ID_OPEN, e + "-library-manager"));
        f.window->materialLibrary->hide();
        {
            dBitmapSelection bitmaps(f.window);
            ModalSteps steps({[&](FX::FXWindow* w) {
                add(cut, read_window(w, e + "-bitmaps"));
                ModalSteps::end(w, false);
            }});
            bitmaps.execute(FX::PLACEMENT_SCREEN);
        }
        {
            dProceduralSelection procedurals(f.window);
            ModalSteps steps({[&](FX::FXWindow* w) {
                add(cut, read_window(w, e + "-procedurals"));
                ModalSteps::end(w, false);
            }});
            procedurals.execute(FX::PLACEMENT_SCREEN);
        }
        // The material editor on each model, and the texture editor on a weighted
        // texture with a layer.
        x::array<x::iconnector<Oxel::Model>> models;
        for (const Oxel::Handle& m : GlobalKernel.ActiveScene()->models)
            models.push_back(x::iconnector_cast<Oxel::Model>(m));
        for (std::size_t i = 0; i < models.size(); ++i) {
            dMaterialEditor editor(f.window, nullptr, dMaterialEditor::material_mode);
            editor.SetModels(models, int(i));
            editor.create();
            add(cut, read_shown(&editor, e + "-material-editor" + std::to_string(i)));
            editor.handle(&editor, FXSEL(FX::SEL_CLOSE, 0), nullptr);
        }
        {
            dMaterialEditor editor(f.window, nullptr, dMaterialEditor::texture_mode);
            editor.create();
            const Oxel::Handle weighted = new_module("Weighted Texture", Oxel::type_texture);
            ASSERT_FALSE(weighted.empty());
            weighted->SetChild(x::string(), Oxel::NewConstantTexture(x::shading_color(0.5f, 0.5f, 0.5f)),
                               Oxel::type_any);
            editor.SetTexture(x::iconnector_cast<Oxel::Texture>(weighted));
            add(cut, read_shown(&editor, e + "-texture-editor"));
            editor.handle(&editor, FXSEL(FX::SEL_CLOSE, 0), nullptr);
        }
        {
            // Waiting, then stopping on Cancel; the work's end closes it.
            std::atomic<bool> running{true}, stop_asked{false};
            std::atomic<float> progress{0.5f};
            dWaitOrCancel wait(&running, &progress, &stop_asked, f.window);
            ModalSteps steps({[&](FX::FXWindow* w) {
                add(cut, read_window(w, e + "-wait"));
                w->handle(w, FXSEL(FX::SEL_COMMAND, dWaitOrCancel::ID_CANCEL), nullptr);
                add(cut, read_window(w, e + "-wait-stopping"));
                running = false;
            }});
            wait.execute(FX::PLACEMENT_SCREEN);
            EXPECT_TRUE(steps.done());
        }
        expect_readable(cut);
    }
}

// The example's own camera has no name: it is listed, offered for renaming and
// found again by its module's name, and a walkthrough from it and a second camera
// has both as its nodes.
TEST(GuiReadable, AnUnnamedCameraGoesByItsModulesName) {
    NEED_DISPLAY();
    ExampleWindow f("box");
    x::iconnector<Oxel::Scene> scene = GlobalKernel.ActiveScene();
    ASSERT_EQ(scene->cameras.size(), 1u);
    ASSERT_TRUE(scene->cameras[0]->GetNameRefConst()->empty());
    Oxel::Handle second = new_module("Pinhole Camera", Oxel::type_any);
    second->SetName(x::string("Second"));
    scene->cameras.push_back(second);
    f.window->RebuildSceneTree();

    // The camera and settings dialog.
    {
        dCameraSelection dialog(f.window);
        ASSERT_EQ(dialog.cameraCombo->getNumItems(), 2);
        EXPECT_EQ(std::string(dialog.cameraCombo->getItemText(0).text()), "Pinhole Camera");
    }
    // The rename dialog on the tree's item.
    FX::FXTreeItem* cameras = f.window->sceneTree->getFirstItem();
    while (cameras && std::string(cameras->getText().text()) != "Cameras") cameras = cameras->getNext();
    if (!cameras)
        for (FX::FXTreeItem* i = f.window->sceneTree->getFirstItem()->getFirst(); i; i = i->getNext())
            if (std::string(i->getText().text()) == "Cameras") cameras = i;
    ASSERT_NE(cameras, nullptr);
    ASSERT_NE(cameras->getFirst(), nullptr);
    f.window->sceneTree->selectItem(cameras->getFirst());
    f.window->sceneTree->setCurrentItem(cameras->getFirst());
    std::string offered;
    {
        ModalSteps steps({[&](FX::FXWindow* w) {
            if (auto* dialog = dynamic_cast<dEnterValue*>(w)) offered = dialog->GetValue().text();
            screenshot("rename");
            ModalSteps::end(w, false);
        }});
        f.window->handle(f.window, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_RENAME_ITEM), nullptr);
        EXPECT_TRUE(steps.done());
    }
    EXPECT_EQ(offered, "Pinhole Camera");
    EXPECT_TRUE(GlobalKernel.ActiveScene()->cameras[0]->GetNameRefConst()->empty());  // Cancel kept it

    // The walkthrough editor on both cameras.
    x::array<std::uint32_t> both;
    both.push_back(0);
    both.push_back(1);
    dWalkthroughAnimation walkthrough(GlobalKernel, both, f.window);
    walkthrough.create();
    ASSERT_EQ(walkthrough.rows.size(), 2u);
    EXPECT_EQ(std::string(walkthrough.rows[0].cameraCombo->getText().text()), "Pinhole Camera");
    EXPECT_EQ(std::string(walkthrough.rows[1].cameraCombo->getText().text()), "Second");
    EXPECT_EQ(std::string(walkthrough.rows[1].cameraCombo->getItemText(0).text()), "Pinhole Camera");
    walkthrough.show(FX::PLACEMENT_SCREEN);
    settle();
    screenshot("walkthrough");
    walkthrough.nameField->setText("Tour");
    ModalSteps none(std::vector<ModalSteps::Step>{});
    EXPECT_EQ(walkthrough.handle(walkthrough.okButton, FXSEL(FX::SEL_COMMAND, dWalkthroughAnimation::ID_OK), nullptr),
              1);
    EXPECT_EQ(none.unexpected, 0) << (none.seen.empty() ? "" : none.seen[0]);
    scene = GlobalKernel.ActiveScene();
    ASSERT_EQ(scene->cameras.size(), 3u);
    EXPECT_EQ(std::string(scene->cameras[2]->GetName().c_str()), "Tour");
    EXPECT_EQ(scene->cameras[2]->GetChildCount(), 2u);
}
