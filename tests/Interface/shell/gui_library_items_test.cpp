// The main window's library entries: items of a model library inserted by number
// (models, then lights; nothing past them), a library material applied to the tree's
// selection with the active material library kept, and a global-settings preset
// merged with the user's merge codes the same before and after.
#include "Interface/common/app_state.h"
#include "tests/Interface/program_folder.h"
#include "Interface/scene/gl_viewer.h"
#include "Interface/shell/main_window.h"
#include "Interface/materials/workshop/material_library.h"
#include "Interface/scene/open_settings.h"
#include "Modeller/library_files.h"
#include "core/kinds/appearance/material.h"
#include "core/kinds/io/material_library.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "modules/lights/ies_photometry.h"
#include "gui_main_window.h"
#include "engine/render_doubles.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

x::string xs(const std::string& s) { return x::string(s.c_str()); }

// A library of the named materials, each on a model of its own.
x::iconnector<Oxel::MaterialLibrary> wood_library(std::initializer_list<const char*> materials) {
    auto lib = x::iconnector<Oxel::MaterialLibrary>::owning(new Oxel::MaterialLibrary);
    for (const char* name : materials) {
        auto m = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
        m->material = Oxel::Handle::owning(new Oxel::Material);
        m->material->SetName(x::string(name));
        lib->entries.push_back(m);
    }
    return lib;
}

// The library "wood" of Oak and Elm saved in the program folder and loaded as the
// active library.
void save_and_load_wood(dMainFrame& window, const ProgramFolder& p) {
    for (const char* dir : {"MaterialEditor", "MaterialEditor/Libraries", "MaterialEditor/Libraries/wood"})
        ::mkdir((p.scratch / dir).c_str(), 0777);
    const std::string doc = p.scratch / "MaterialEditor/Libraries/wood/wood.xml";
    ASSERT_TRUE(dMaterialLibrary::SaveModelsAsLibrary(xs(doc), wood_library({"Oak", "Elm"}), -1));
    ASSERT_TRUE(window.LoadMaterialLibrary(x::string("wood")));
    ASSERT_FALSE(GlobalKernel.GetActiveMaterialLibraryHandle()->empty());
}

// The scene saved alone as a scene file, as a library or a preset is.
bool save_scene_file(const std::string& path, const x::iconnector<Oxel::Scene>& scene) {
    Oxel::Kernel other(GlobalKernel);
    other.GetList(Oxel::Kernel::scenes) = x::array<Oxel::Handle>();
    other.GetList(Oxel::Kernel::scenes).push_back(scene);
    other.SetActiveScene(scene);
    return other.Save(xs(path), Oxel::Kernel::save_scene);
}

x::iconnector<Oxel::Scene> sky_scene(float intensity) {
    auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    EXPECT_TRUE(scene->EditGlobalSettings()->SetParameter(x::string("Sky Intensity"), x::any(intensity), nullptr));
    return scene;
}

float sky_intensity() {
    x::any v;
    EXPECT_TRUE(GlobalKernel.ActiveScene()->GetGlobalSettings()->GetParameter(x::string("Sky Intensity"), v, nullptr));
    return v.get_real();
}

// Posts a cascade of the menu bar as the pointer or a click does, and takes it down.
FX::FXWindow* post(FX::FXMenuCascade* cascade) {
    cascade->handle(cascade, FXSEL(FX::SEL_COMMAND, FX::FXWindow::ID_POST), nullptr);
    FX::FXWindow* pane = cascade->getMenu();
    EXPECT_TRUE(pane && pane->shown());
    cascade->handle(cascade, FXSEL(FX::SEL_COMMAND, FX::FXWindow::ID_UNPOST), nullptr);
    return pane;
}

// The texts of a pane's entries, cascades as "name[entry,entry]".
std::string listing(FX::FXWindow* pane) {
    std::string out;
    for (FX::FXWindow* c = pane ? pane->getFirst() : nullptr; c; c = c->getNext()) {
        if (auto* cascade = dynamic_cast<FX::FXMenuCascade*>(c))
            out += std::string(cascade->getText().text()) + "[" + listing(cascade->getMenu()) + "]";
        else if (auto* entry = dynamic_cast<FX::FXMenuCommand*>(c))
            out += std::string(entry->getText().text()) + ",";
    }
    return out;
}

FX::FXMenuCommand* entry_named(FX::FXWindow* pane, const char* library, const char* item) {
    for (FX::FXWindow* c = pane->getFirst(); c; c = c->getNext())
        if (auto* cascade = dynamic_cast<FX::FXMenuCascade*>(c); cascade && cascade->getText() == library)
            for (FX::FXWindow* e = cascade->getMenu()->getFirst(); e; e = e->getNext())
                if (auto* entry = dynamic_cast<FX::FXMenuCommand*>(e); entry && entry->getText() == item) return entry;
    return nullptr;
}

// The first library cascade of a popup (a scrolling pane's arrows come before it).
FX::FXMenuCascade* first_cascade(FX::FXWindow* pane) {
    for (FX::FXWindow* c = pane ? pane->getFirst() : nullptr; c; c = c->getNext())
        if (auto* cascade = dynamic_cast<FX::FXMenuCascade*>(c)) return cascade;
    return nullptr;
}

// The fixture's window on the screen, over a new empty scene.
dMainFrame& shown_on_a_new_scene(MainWindowFixture& f) {
    f.window->show(FX::PLACEMENT_SCREEN);
    show_scene(f.window, x::iconnector<Oxel::Scene>::owning(new Oxel::Scene));
    settle();
    return *f.window;
}

// A dump of the screen once it is laid out and painted as the event loop leaves it
// when idle (posted panes are painted when their exposure comes back).
void painted_screenshot(const char* name) {
    application()->forceRefresh();
    for (int round = 0; round < 3; ++round) {
        application()->repaint();
        application()->flush(true);
        settle();
    }
    screenshot(name);
}

long fire(FX::FXMenuCommand* entry) {
    return entry->tryHandle(entry, FXSEL(FX::SEL_COMMAND, FX::FXMenuCommand::ID_ACCEL), nullptr);
}

// The menu bar's Insert menu: "Models" lists the model libraries by their names
// files, "Global Settings" the preset files of each folder under "/Globals/"; both
// are read again each time they open. A model entry inserts its item; a preset entry
// merges the preset's global settings (and nothing else) into the scene, and the
// user's merge codes are the same afterwards.
TEST(GuiLibraryItems, InsertMenuCascadesListModelLibrariesAndPresets) {
    MainWindowFixture f;  // the window sets the program folder: moved after it
    ProgramFolder p;
    for (const char* dir : {"Models", "Models/trees", "Globals", "Globals/looks"})
        ::mkdir((p.scratch / dir).c_str(), 0777);
    auto trees = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    for (const char* name : {"oak", "elm"}) {
        auto m = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
        m->SetName(x::string(name));
        trees->models.push_back(m);
    }
    const std::string doc = p.scratch / "Models/trees/trees.xml";
    ASSERT_TRUE(save_scene_file(doc, trees));
    ASSERT_TRUE(Oxel::IndexLibraryScene(GlobalKernel, xs(doc), false));
    x::array<x::string> names;
    names.push_back(x::string("oak"));
    names.push_back(x::string("elm"));
    ASSERT_TRUE(Oxel::WriteLibraryNames(xs(p.scratch / "Models/trees/trees.names"), names));
    ASSERT_TRUE(save_scene_file(p.scratch / "Globals/looks/dim.xml", sky_scene(0.25f)));
    ASSERT_TRUE(save_scene_file(p.scratch / "Globals/looks/bright.xml", sky_scene(3.5f)));
    ASSERT_TRUE(save_scene_file(p.scratch / "Globals/looks/.hidden.xml", sky_scene(9.0f)));
    ::mkdir((p.scratch / "Globals/looks/old.xml").c_str(), 0777);  // a folder is no preset

    ASSERT_NE(f.window->insertModelsCascade, nullptr);
    ASSERT_NE(f.window->insertGlobalsCascade, nullptr);
    EXPECT_STREQ(f.window->insertModelsCascade->getText().text(), "Models");
    EXPECT_STREQ(f.window->insertGlobalsCascade->getText().text(), "Global Settings");
    FX::FXWindow* models = post(f.window->insertModelsCascade);
    EXPECT_EQ(listing(models), "trees[oak,elm,]");
    FX::FXWindow* globals = post(f.window->insertGlobalsCascade);
    EXPECT_EQ(listing(globals), "looks[bright,dim,]");

    // No scene yet: the model entry makes one first.
    GlobalKernel.GetList(Oxel::Kernel::scenes) = x::array<Oxel::Handle>();
    GlobalKernel.SetActiveScene(x::iconnector<Oxel::Scene>());
    FX::FXMenuCommand* elm = entry_named(models, "trees", "elm");
    ASSERT_NE(elm, nullptr);
    ASSERT_EQ(fire(elm), 1);
    ASSERT_FALSE(GlobalKernel.ActiveScene().empty());
    ASSERT_EQ(GlobalKernel.ActiveScene()->models.size(), 1u);
    EXPECT_STREQ(GlobalKernel.ActiveScene()->models[0]->GetName().c_str(), "elm");

    const int codes[5] = {2, 3, 1, 0, 1};
    SetModelsMergePolicy(codes[0]);
    SetLightsMergePolicy(codes[1]);
    SetCamerasMergePolicy(codes[2]);
    SetGlobalSettingsMergePolicy(codes[3]);
    SetRenderSettingsMergePolicy(codes[4]);
    for (const auto& [preset, intensity] : {std::pair<const char*, float>{"bright", 3.5f}, {"dim", 0.25f}}) {
        FX::FXMenuCommand* entry = entry_named(globals, "looks", preset);
        ASSERT_NE(entry, nullptr) << preset;
        ASSERT_EQ(fire(entry), 1) << preset;
        wait_for_load();
        EXPECT_EQ(sky_intensity(), intensity) << preset;
        ASSERT_EQ(GlobalKernel.ActiveScene()->models.size(), 1u) << preset;
        EXPECT_STREQ(GlobalKernel.ActiveScene()->models[0]->GetName().c_str(), "elm") << preset;
        const int now[5] = {GetModelsMergePolicy(), GetLightsMergePolicy(), GetCamerasMergePolicy(),
                            GetGlobalSettingsMergePolicy(), GetRenderSettingsMergePolicy()};
        EXPECT_TRUE(std::equal(now, now + 5, codes)) << preset;
    }

    // Opened again, the popups show the folders as they are now.
    ::mkdir((p.scratch / "Globals/studio").c_str(), 0777);
    ASSERT_TRUE(save_scene_file(p.scratch / "Globals/studio/soft.qzx", sky_scene(1.5f)));
    EXPECT_EQ(listing(post(f.window->insertGlobalsCascade)), "looks[bright,dim,]studio[soft,]");
}

// What the program ships beside itself (made by examples/make_items.sh at the build):
// Insert > Models offers the "Basic" models and inserts them, Insert > Global
// Settings the "Skies" and merges one; the IES light's file dialog opens on IES
// files the light reads. The cascades are photographed open.
TEST(GuiLibraryItems, TheProgramsOwnModelsSkiesAndIesFiles) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = shown_on_a_new_scene(f);
    // Open for the picture as a person opens it: Insert on the menu bar, the cascade
    // in its pane, the cascade's first library.
    FX::FXMenuTitle* insert = nullptr;
    for (FX::FXWindow* c = w.menuBar->getFirst(); c; c = c->getNext())
        if (auto* title = dynamic_cast<FX::FXMenuTitle*>(c); title && title->getMenu() == w.insertModelsCascade->getParent())
            insert = title;
    ASSERT_NE(insert, nullptr);
    auto photograph = [&](FX::FXMenuCascade* cascade, const char* name) {
        insert->handle(insert, FXSEL(FX::SEL_COMMAND, FX::FXWindow::ID_POST), nullptr);
        settle();
        cascade->handle(cascade, FXSEL(FX::SEL_COMMAND, FX::FXWindow::ID_POST), nullptr);
        settle();
        FX::FXMenuCascade* library = first_cascade(cascade->getMenu());
        if (library) library->handle(library, FXSEL(FX::SEL_COMMAND, FX::FXWindow::ID_POST), nullptr);
        settle();
        EXPECT_TRUE(cascade->getMenu()->shown()) << name;
        painted_screenshot(name);
        if (library) library->handle(library, FXSEL(FX::SEL_COMMAND, FX::FXWindow::ID_UNPOST), nullptr);
        cascade->handle(cascade, FXSEL(FX::SEL_COMMAND, FX::FXWindow::ID_UNPOST), nullptr);
        insert->handle(insert, FXSEL(FX::SEL_COMMAND, FX::FXWindow::ID_UNPOST), nullptr);
        settle();
    };
    photograph(w.insertModelsCascade, "insert_models");
    photograph(w.insertGlobalsCascade, "insert_global_settings");
    FX::FXWindow* models = post(w.insertModelsCascade);
    EXPECT_NE(listing(models).find("Basic[Ball,Glass Ball,Floor,]"), std::string::npos) << listing(models);
    FX::FXMenuCommand* ball = entry_named(models, "Basic", "Glass Ball");
    ASSERT_NE(ball, nullptr);
    ASSERT_EQ(fire(ball), 1);
    ASSERT_EQ(GlobalKernel.ActiveScene()->models.size(), 1u);
    const auto glass = x::iconnector_cast<Oxel::Model>(GlobalKernel.ActiveScene()->models[0]);
    EXPECT_STREQ(glass->GetName().c_str(), "Glass Ball");
    EXPECT_STREQ(glass->surface->GetModuleName().c_str(), "Sphere");
    EXPECT_STREQ(glass->material->GetModuleName().c_str(), "Whitted Material");

    FX::FXWindow* globals = post(w.insertGlobalsCascade);
    EXPECT_NE(listing(globals).find("Skies[Blue Sky,Grey Studio,Physical Sky,]"), std::string::npos)
        << listing(globals);
    FX::FXMenuCommand* blue = entry_named(globals, "Skies", "Blue Sky");
    ASSERT_NE(blue, nullptr);
    ASSERT_EQ(fire(blue), 1);
    wait_for_load();
    const Oxel::GlobalSettings& sky = *GlobalKernel.ActiveScene()->GetGlobalSettings();
    EXPECT_EQ(sky.backgroundType, Oxel::sky_color);
    EXPECT_NEAR(sky.backgroundColor.b, 0.9f, 1e-6f);
    ASSERT_EQ(GlobalKernel.ActiveScene()->models.size(), 1u) << "a sky brings no models";

    // The IES light's default folder holds files it reads.
    const std::string folder = std::string(programFolder.c_str()) + "/ies/";
    for (const char* name : {"Downlight", "Spot", "Wide"}) {
        const std::string path = folder + name + ".ies";
        IesPhotometry record;
        x::matrix table;
        std::string fault;
        EXPECT_TRUE(ReadIesFile(path.c_str(), record, nullptr, &fault) && BuildIesIntensityTable(record, table, &fault))
            << path << ": " << fault;
        // The cosine law the script wrote: half the peak at 60 degrees for the
        // Downlight (power 1).
        EXPECT_GT(EvaluateIesCandela(record, 0, 0), 0.0f) << name;
        if (std::string(name) == "Downlight") EXPECT_NEAR(EvaluateIesCandela(record, 60, 0), 200.0f, 0.01f);
        record.Release();
    }
}

// A library opened in the Material Workshop shows in the browser beside the viewer:
// its materials with their icons, as many as the workshop lists.
TEST(GuiLibraryItems, TheBrowserBesideTheViewerShowsTheWorkshopsLibrary) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = shown_on_a_new_scene(f);
    ASSERT_EQ(w.materialIcons->getNumItems(), 0);
    const std::string document = std::string(dMaterialLibrary::LibraryRoot().c_str()) + "Default/Default.xml";
    ASSERT_TRUE(w.materialLibrary->OpenLibraryFile(xs(document), true));
    const int listed = w.materialLibrary->libraryPane->getNumItems();
    ASSERT_GT(listed, 0);
    EXPECT_EQ(w.materialIcons->getNumItems(), listed) << "the browser beside the viewer stayed empty";
    for (int i = 0; i < w.materialIcons->getNumItems(); ++i) {
        EXPECT_NE(w.materialIcons->getItemBigIcon(i), nullptr) << i;
        EXPECT_EQ(w.materialIcons->getItemText(i), w.materialLibrary->libraryPane->getItemText(i)) << i;
    }
    w.materialIcons->layout();
    painted_screenshot("browser_beside_viewer");
}

TEST(GuiLibraryItems, ModelLibraryEntriesInsertModelsThenLightsThenNothing) {
    MainWindowFixture f;  // the window sets the program folder: moved after it
    ProgramFolder p;
    // "trees": 3 models and 2 lights, saved as a scene and indexed.
    Oxel::Kernel other(GlobalKernel);
    other.GetList(Oxel::Kernel::scenes) = x::array<Oxel::Handle>();
    auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    other.GetList(Oxel::Kernel::scenes).push_back(scene);
    other.SetActiveScene(scene);
    for (const char* name : {"oak", "elm", "ash"}) {
        auto m = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
        m->SetName(x::string(name));
        scene->models.push_back(m);
    }
    for (const char* name : {"sun", "moon"}) {
        auto l = x::iconnector<Oxel::Light>::owning(new Oxel::Light);
        l->SetName(x::string(name));
        scene->lights.push_back(l);
    }
    ::mkdir((p.scratch / "Models").c_str(), 0777);
    ::mkdir((p.scratch / "Models/trees").c_str(), 0777);
    const std::string doc = p.scratch / "Models/trees/trees.xml";
    ASSERT_TRUE(other.Save(xs(doc), Oxel::Kernel::save_scene));
    ASSERT_TRUE(Oxel::IndexLibraryScene(GlobalKernel, xs(doc), false));
    dMainFrame::libraryCategory = x::string("/Models/");
    dMainFrame::libraryName = x::string("trees");
    for (int n = 0; n < 6; ++n) {
        const std::size_t models = GlobalKernel.ActiveScene().empty() ? 0 : GlobalKernel.ActiveScene()->models.size();
        const std::size_t lights = GlobalKernel.ActiveScene().empty() ? 0 : GlobalKernel.ActiveScene()->lights.size();
        EXPECT_EQ(f.window->InsertLibraryItem(n), n < 5 ? 1 : 0) << n;
        Oxel::Scene& now = *GlobalKernel.ActiveScene().get();
        EXPECT_EQ(now.models.size(), models + (n < 3 ? 1 : 0)) << n;
        EXPECT_EQ(now.lights.size(), lights + (n == 3 || n == 4 ? 1 : 0)) << n;
        if (n < 3) {
            EXPECT_STREQ(now.models[now.models.size() - 1]->GetName().c_str(), n == 0 ? "oak" : n == 1 ? "elm" : "ash");
        }
        if (n == 3 || n == 4) {
            EXPECT_STREQ(now.lights[now.lights.size() - 1]->GetName().c_str(), n == 3 ? "sun" : "moon");
        }
    }
    // The Insert menu's popup lists the model library; its entry inserts the item.
    x::array<x::string> names;
    for (const char* name : {"oak", "elm", "ash", "sun", "moon"}) names.push_back(x::string(name));
    ASSERT_TRUE(Oxel::WriteLibraryNames(xs(p.scratch / "Models/trees/trees.names"), names));
    auto* menu = new FX::FXMenuPane(f.window);
    auto* cascade = new FX::FXMenuCascade(menu, "Models");
    EXPECT_EQ(f.window->CreateLibraryPopup(menu, cascade, false, true), 5);
    FX::FXMenuCascade* trees = first_cascade(cascade->getMenu());
    ASSERT_NE(trees, nullptr);
    auto* moon = dynamic_cast<FX::FXMenuCommand*>(trees->getMenu()->getLast());
    ASSERT_NE(moon, nullptr);
    dMainFrame::libraryCategory = x::string("/MaterialEditor/Libraries/");
    const std::size_t lights = GlobalKernel.ActiveScene()->lights.size();
    EXPECT_EQ(moon->tryHandle(moon, FXSEL(FX::SEL_COMMAND, FX::FXMenuCommand::ID_ACCEL), nullptr), 1);
    ASSERT_EQ(GlobalKernel.ActiveScene()->lights.size(), lights + 1);
    EXPECT_STREQ(GlobalKernel.ActiveScene()->lights[lights]->GetName().c_str(), "moon");
    delete trees->getMenu();
    delete cascade->getMenu();
    delete menu;
}

TEST(GuiLibraryItems, MaterialInsertKeepsTheActiveLibraryAndPresetKeepsMergeCodes) {
    MainWindowFixture f;  // the window sets the program folder: moved after it
    ProgramFolder p;
    auto lib = wood_library({"Oak", "Elm"});
    ::mkdir((p.scratch / "MaterialEditor").c_str(), 0777);
    ::mkdir((p.scratch / "MaterialEditor/Libraries").c_str(), 0777);
    ::mkdir((p.scratch / "MaterialEditor/Libraries/wood").c_str(), 0777);
    const std::string doc = p.scratch / "MaterialEditor/Libraries/wood/wood.xml";
    ASSERT_TRUE(dMaterialLibrary::SaveModelsAsLibrary(xs(doc), lib, -1));
    ASSERT_TRUE(Oxel::IndexLibraryScene(GlobalKernel, xs(doc), true));
    // A scene with one model, selected in the tree.
    auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    auto model = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    model->SetName(x::string("table"));
    model->material = Oxel::Handle::owning(new Oxel::Material);
    model->material->SetName(x::string("table finish"));
    scene->models.push_back(model);
    GlobalKernel.GetList(Oxel::Kernel::scenes).push_back(scene);
    GlobalKernel.SetActiveScene(scene);
    f.window->ShowActiveSceneInViewer();
    f.window->RebuildSceneTree();
    dMainFrame::ModelList selected;
    for (FX::FXTreeItem* i = f.window->sceneTree->getFirstItem(); i; i = i->getBelow())
        if (std::string(i->getText().text()) == "table") f.window->sceneTree->selectItem(i);
    f.window->CollectSelectedTreeModels(selected, true);
    ASSERT_EQ(selected.size(), 1u);
    const x::iconnector<Oxel::MaterialLibrary> active = *GlobalKernel.GetActiveMaterialLibraryHandle();
    const std::size_t libraries = GlobalKernel.GetList(Oxel::Kernel::libraries).size();
    dMainFrame::libraryCategory = x::string("/MaterialEditor/Libraries/");
    dMainFrame::libraryName = x::string("wood");
    EXPECT_EQ(f.window->InsertLibraryItem(1), 1);
    EXPECT_EQ(GlobalKernel.GetActiveMaterialLibraryHandle()->get(), active.get());
    EXPECT_EQ(GlobalKernel.GetList(Oxel::Kernel::libraries).size(), libraries);
    // The model took the material's components and kept its material's name.
    EXPECT_STREQ(model->material->GetName().c_str(), "table finish");
    EXPECT_EQ(f.window->InsertLibraryItem(2), 0);
    // A preset merged under its own codes; the user's are back afterwards.
    SetModelsMergePolicy(2);
    SetLightsMergePolicy(3);
    SetCamerasMergePolicy(1);
    SetGlobalSettingsMergePolicy(0);
    SetRenderSettingsMergePolicy(1);
    ::mkdir((p.scratch / "Globals").c_str(), 0777);
    ::mkdir((p.scratch / "Globals/looks").c_str(), 0777);
    ASSERT_TRUE(GlobalKernel.Save(xs(p.scratch / "Globals/looks/bright.xml"), Oxel::Kernel::save_scene));
    dMainFrame::libraryCategory = x::string("/Globals/");
    dMainFrame::libraryName = x::string("looks");
    ASSERT_EQ(f.window->InsertLibraryItem(0, "bright"), 1);
    wait_for_load();
    EXPECT_EQ(GetModelsMergePolicy(), 2);
    EXPECT_EQ(GetLightsMergePolicy(), 3);
    EXPECT_EQ(GetCamerasMergePolicy(), 1);
    EXPECT_EQ(GetGlobalSettingsMergePolicy(), 0);
    EXPECT_EQ(GetRenderSettingsMergePolicy(), 1);
    // A preset that is not there starts nothing and changes no code.
    EXPECT_EQ(f.window->InsertLibraryItem(0, "missing"), 0);
    EXPECT_EQ(GetModelsMergePolicy(), 2);
}

// The Apply Material cascade as the scene tree's menu builds it: a cascade per
// library folder (the entries named by its ".names"), then the workshop's current
// library. Choosing an entry inserts from the library it was listed under, whatever
// library the window recorded before; choosing a current-library entry applies it.
TEST(GuiLibraryItems, PopupEntriesSendTheirLibraryItems) {
    MainWindowFixture f;  // the window sets the program folder: moved after it
    ProgramFolder p;
    auto lib = wood_library({"Oak", "Elm"});
    x::iconnector_cast<Oxel::Model>(lib->entries[1])->flags =
        Oxel::ModelFlags(Oxel::default_model_flags | Oxel::flag_exit_blocker);
    for (const char* dir : {"MaterialEditor", "MaterialEditor/Libraries", "MaterialEditor/Libraries/wood"})
        ::mkdir((p.scratch / dir).c_str(), 0777);
    const std::string doc = p.scratch / "MaterialEditor/Libraries/wood/wood.xml";
    ASSERT_TRUE(dMaterialLibrary::SaveModelsAsLibrary(xs(doc), lib, -1));
    x::array<x::string> names;
    names.push_back(x::string("Oak"));
    names.push_back(x::string("Elm"));
    ASSERT_TRUE(Oxel::WriteLibraryNames(xs(p.scratch / "MaterialEditor/Libraries/wood/wood.names"), names));
    ASSERT_NE(f.window->materialLibrary, nullptr);
    auto current = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    current->flags = Oxel::ModelFlags(Oxel::flag_enabled | Oxel::flag_visible);
    f.window->materialLibrary->libraryModels.push_back(current);
    auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    auto model = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    model->SetName(x::string("table"));
    scene->models.push_back(model);
    GlobalKernel.GetList(Oxel::Kernel::scenes).push_back(scene);
    GlobalKernel.SetActiveScene(scene);
    f.window->ShowActiveSceneInViewer();
    f.window->RebuildSceneTree();
    for (FX::FXTreeItem* i = f.window->sceneTree->getFirstItem(); i; i = i->getBelow())
        if (std::string(i->getText().text()) == "table") f.window->sceneTree->selectItem(i);

    auto* menu = new FX::FXMenuPane(f.window);
    auto* cascade = new FX::FXMenuCascade(menu, "Apply Material");
    EXPECT_EQ(f.window->CreateLibraryPopup(menu, cascade, false, false), 3);
    FX::FXWindow* pane = cascade->getMenu();
    ASSERT_NE(pane, nullptr);
    // The first child is the library's cascade, the last the current-library entry.
    FX::FXMenuCascade* wood = first_cascade(pane);
    ASSERT_NE(wood, nullptr);
    EXPECT_STREQ(wood->getText().text(), "wood");
    FX::FXMenuCommand* elm = entry_named(pane, "wood", "Elm");
    ASSERT_NE(elm, nullptr);
    EXPECT_STREQ(elm->getText().text(), "Elm");
    auto* applied = dynamic_cast<FX::FXMenuCommand*>(pane->getLast());
    ASSERT_NE(applied, nullptr);
    struct Case {
        FX::FXMenuCommand* entry;
        Oxel::ModelFlags flags;
    } cases[] = {
        {elm, Oxel::ModelFlags(Oxel::default_model_flags | Oxel::flag_exit_blocker)},
        {applied, Oxel::ModelFlags(Oxel::flag_enabled | Oxel::flag_visible)},
    };
    for (const Case& c : cases) {
        dMainFrame::libraryCategory = x::string("/Models/");
        dMainFrame::libraryName = x::string("elsewhere");
        model->flags = Oxel::default_model_flags;
        EXPECT_EQ(c.entry->tryHandle(c.entry, FXSEL(FX::SEL_COMMAND, FX::FXMenuCommand::ID_ACCEL), nullptr), 1);
        EXPECT_EQ(int(model->flags), int(c.flags)) << c.entry->getText().text();
    }
    EXPECT_STREQ(dMainFrame::libraryName.c_str(), "elsewhere");  // the current library's entry names none
    // Built again: the library's pane and entries anew, a library folder added since
    // listed too.
    ::mkdir((p.scratch / "MaterialEditor/Libraries/stone").c_str(), 0777);
    ASSERT_TRUE(Oxel::WriteLibraryNames(xs(p.scratch / "MaterialEditor/Libraries/stone/stone.names"), names));
    EXPECT_EQ(f.window->CreateLibraryPopup(menu, cascade, false, false), 5);
    for (FX::FXWindow* c = cascade->getMenu()->getFirst(); c; c = c->getNext())
        if (auto* library = dynamic_cast<FX::FXMenuCascade*>(c)) delete library->getMenu();
    delete cascade->getMenu();
    delete menu;
}

// Entries show their library's previews at half size: each icon pixel is the floor
// of the mean of a 2 x 2 block of the entry's own image. A library without previews
// gives plain entries, and one whose previews file is damaged too, with an error in
// the log.
TEST(GuiLibraryItems, PopupEntriesCarryTheirLibrarysPreviewsHalved) {
    MainWindowFixture f;  // the window sets the program folder: moved after it
    ProgramFolder p;
    const std::string root = p.scratch / "MaterialEditor/Libraries/";
    for (const char* dir : {"MaterialEditor", "MaterialEditor/Libraries", "MaterialEditor/Libraries/wood",
                            "MaterialEditor/Libraries/plain", "MaterialEditor/Libraries/torn"})
        ::mkdir((p.scratch / dir).c_str(), 0777);
    x::array<x::string> names;
    names.push_back(x::string("Oak"));
    names.push_back(x::string("Elm"));
    for (const char* lib : {"wood", "plain", "torn"})
        ASSERT_TRUE(Oxel::WriteLibraryNames(xs(root + lib + "/" + lib + ".names"), names));
    // Two 4 x 4 images: Oak's blocks are flat (red 10, 20 / 30, 40), Elm's top-left
    // block has the reds 10, 11, 12 and 14 (mean 11.75) and flat blue blocks else.
    const std::uint32_t oak[4] = {0xff00000au, 0xff000014u, 0xff00001eu, 0xff000028u};
    std::vector<std::uint32_t> pixels(2 * 16);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            pixels[y * 4 + x] = oak[(y / 2) * 2 + x / 2];
            pixels[16 + y * 4 + x] = 0xff640000u;
        }
    pixels[16 + 0] = 0xff00000au;
    pixels[16 + 1] = 0xff00000bu;
    pixels[16 + 4] = 0xff00000cu;
    pixels[16 + 5] = 0xff00000eu;
    ASSERT_TRUE(Oxel::WritePreviewImages(xs(root + "wood/wood.previews"), 4, 4, pixels, 2));
    {
        std::FILE* torn = std::fopen((root + "torn/torn.previews").c_str(), "wb");
        ASSERT_NE(torn, nullptr);
        std::fputs("100Q", torn);  // the header ends there
        std::fclose(torn);
    }
    // More entries than the eight rows a pane shows: that library's pane scrolls.
    ::mkdir((root + "many").c_str(), 0777);
    x::array<x::string> many;
    for (int n = 0; n < 9; ++n) many.push_back(xs("M" + std::to_string(n)));
    ASSERT_TRUE(Oxel::WriteLibraryNames(xs(root + "many/many.names"), many));
    auto* log = new testing_render::RecordingLog;
    const x::iconnector<x::Log> saved = GlobalKernel.GetLogHandle();
    GlobalKernel.GetLogHandle() = x::iconnector<x::Log>::owning(log);
    auto* menu = new FX::FXMenuPane(f.window);
    auto* cascade = new FX::FXMenuCascade(menu, "Apply Material");
    const int made = f.window->CreateLibraryPopup(menu, cascade, false, false);
    const std::string text = log->text();
    GlobalKernel.GetLogHandle() = saved;
    EXPECT_EQ(made, 15);
    EXPECT_EQ(dynamic_cast<FX::FXScrollPane*>(cascade->getMenu()), nullptr);  // four libraries
    for (FX::FXWindow* c = cascade->getMenu()->getFirst(); c; c = c->getNext())
        if (auto* library = dynamic_cast<FX::FXMenuCascade*>(c)) {
            auto* scrolling = dynamic_cast<FX::FXScrollPane*>(library->getMenu());
            EXPECT_EQ(scrolling != nullptr, library->getText() == "many") << library->getText().text();
            if (scrolling) {
                EXPECT_EQ(scrolling->getNumVisible(), 8);
            }
        }
    EXPECT_EQ(text.rfind("Error: ", 0), 0u) << text;
    const std::vector<FX::FXColor> expected[2] = {
        {0xff00000au, 0xff000014u, 0xff00001eu, 0xff000028u},
        {0xff00000bu, 0xff640000u, 0xff640000u, 0xff640000u},
    };
    for (const char* lib : {"wood", "plain", "torn"}) {
        for (int n = 0; n < 2; ++n) {
            FX::FXMenuCommand* entry = entry_named(cascade->getMenu(), lib, n == 0 ? "Oak" : "Elm");
            ASSERT_NE(entry, nullptr) << lib << n;
            FX::FXIcon* icon = entry->getIcon();
            if (std::string(lib) != "wood") {
                EXPECT_EQ(icon, nullptr) << lib << n;
                continue;
            }
            ASSERT_NE(icon, nullptr) << n;
            ASSERT_EQ(icon->getWidth(), 2);
            ASSERT_EQ(icon->getHeight(), 2);
            ASSERT_NE(icon->getData(), nullptr);
            EXPECT_EQ(std::vector<FX::FXColor>(icon->getData(), icon->getData() + 4), expected[n]) << n;
        }
    }
    dMainFrame::DeleteLibraryPane(cascade);
    delete menu;
}

// The browser beside the viewer lists the active library (small previews, names);
// a double click copies the material at the current item onto the models selected in
// the viewer, not those selected in the tree, each keeping its material's name.
// Without a current item nothing happens; without an active library the kernel
// warns.
TEST(GuiLibraryItems, BrowserDoubleClickAppliesToTheViewersSelection) {
    MainWindowFixture f;  // the window sets the program folder: moved after it
    ProgramFolder p;
    auto lib = wood_library({"Oak", "Elm"});
    const auto elmFlags = Oxel::ModelFlags(Oxel::default_model_flags | Oxel::flag_exit_blocker);
    x::iconnector_cast<Oxel::Model>(lib->entries[1])->flags = elmFlags;
    for (const char* dir : {"MaterialEditor", "MaterialEditor/Libraries", "MaterialEditor/Libraries/wood"})
        ::mkdir((p.scratch / dir).c_str(), 0777);
    const std::string folder = p.scratch / "MaterialEditor/Libraries/wood/";
    ASSERT_TRUE(dMaterialLibrary::SaveModelsAsLibrary(xs(folder + "wood.xml"), lib, -1));
    ASSERT_TRUE(Oxel::WritePreviewImages(xs(folder + "wood.previews"), 4, 4, std::vector<std::uint32_t>(32, 0xff336699u), 2));
    auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    x::array<x::iconnector<Oxel::Model>> models;
    for (const char* name : {"table", "chair"}) {
        auto m = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
        m->SetName(x::string(name));
        m->material = Oxel::Handle::owning(new Oxel::Material);
        m->material->SetName(xs(std::string(name) + " finish"));
        scene->models.push_back(m);
        models.push_back(m);
    }
    GlobalKernel.GetList(Oxel::Kernel::scenes).push_back(scene);
    GlobalKernel.SetActiveScene(scene);
    f.window->ShowActiveSceneInViewer();
    f.window->RebuildSceneTree();
    ASSERT_TRUE(f.window->LoadMaterialLibrary(x::string("wood")));
    FX::FXIconList* browser = f.window->materialIcons;
    ASSERT_NE(browser, nullptr);
    ASSERT_EQ(browser->getNumItems(), 2);
    ASSERT_NE(browser->getItemBigIcon(1), nullptr);
    EXPECT_EQ(browser->getItemBigIcon(1)->getWidth(), 2);

    // The viewer selects the table, the tree the chair.
    x::array<int> table;
    table.push_back(0);
    ASSERT_TRUE(f.window->viewer->ChangeObjectsSelection(table, x::array<int>(), x::array<int>(), 1));
    f.window->sceneTree->killSelection(false);
    for (FX::FXTreeItem* i = f.window->sceneTree->getFirstItem(); i; i = i->getBelow())
        if (std::string(i->getText().text()) == "chair") f.window->sceneTree->selectItem(i);
    auto doubleClick = [&f, browser] {
        return f.window->handle(browser, FXSEL(FX::SEL_DOUBLECLICKED, dMainFrame::ID_MATERIAL_ICONS), nullptr);
    };
    browser->setCurrentItem(-1);
    EXPECT_EQ(doubleClick(), 0);
    browser->setCurrentItem(1);
    EXPECT_EQ(doubleClick(), 1);
    EXPECT_EQ(int(models[0]->flags), int(elmFlags));
    EXPECT_STREQ(models[0]->material->GetName().c_str(), "table finish");
    EXPECT_EQ(int(models[1]->flags), int(Oxel::default_model_flags));

    GlobalKernel.GetList(Oxel::Kernel::libraries) = x::array<Oxel::Handle>();
    GlobalKernel.SetActiveMaterialLibrary(x::iconnector<Oxel::MaterialLibrary>());
    auto* log = new testing_render::RecordingLog;
    const x::iconnector<x::Log> saved = GlobalKernel.GetLogHandle();
    GlobalKernel.GetLogHandle() = x::iconnector<x::Log>::owning(log);
    const long answer = doubleClick();
    const std::string text = log->text();
    GlobalKernel.GetLogHandle() = saved;
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(text, "Warning: Active material library is null\n");
}

// Reload reads the active library's files again: what was saved since is there, the
// library stays the active one and the list keeps its length; without an active
// library it warns and does nothing.
TEST(GuiLibraryItems, ReloadReadsTheActiveLibraryAgainAndWarnsWithoutOne) {
    MainWindowFixture f;  // the window sets the program folder: moved after it
    ProgramFolder p;
    const std::string doc = p.scratch / "MaterialEditor/Libraries/wood/wood.xml";
    ASSERT_NO_FATAL_FAILURE(save_and_load_wood(*f.window, p));
    const x::iconnector<Oxel::MaterialLibrary> first = *GlobalKernel.GetActiveMaterialLibraryHandle();
    EXPECT_EQ(first->entries.size(), 2u);
    const std::size_t libraries = GlobalKernel.GetList(Oxel::Kernel::libraries).size();
    ASSERT_TRUE(dMaterialLibrary::SaveModelsAsLibrary(xs(doc), wood_library({"Oak", "Elm", "Ash"}), -1));
    EXPECT_EQ(f.window->handle(f.window, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_RELOAD_LIBRARY), nullptr), 1);
    const x::iconnector<Oxel::MaterialLibrary> reloaded = *GlobalKernel.GetActiveMaterialLibraryHandle();
    ASSERT_FALSE(reloaded.empty());
    EXPECT_NE(reloaded.get(), first.get());
    EXPECT_EQ(reloaded->entries.size(), 3u);
    EXPECT_EQ(GlobalKernel.GetList(Oxel::Kernel::libraries).size(), libraries);
    // A library that is not there: nothing changes.
    EXPECT_FALSE(f.window->LoadMaterialLibrary(x::string("stone")));
    EXPECT_EQ(GlobalKernel.GetActiveMaterialLibraryHandle()->get(), reloaded.get());

    GlobalKernel.GetList(Oxel::Kernel::libraries) = x::array<Oxel::Handle>();
    GlobalKernel.SetActiveMaterialLibrary(x::iconnector<Oxel::MaterialLibrary>());
    auto* log = new testing_render::RecordingLog;
    const x::iconnector<x::Log> saved = GlobalKernel.GetLogHandle();
    GlobalKernel.GetLogHandle() = x::iconnector<x::Log>::owning(log);
    const long answer = f.window->handle(f.window, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_RELOAD_LIBRARY), nullptr);
    const std::string text = log->text();
    GlobalKernel.GetLogHandle() = saved;
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(text, "Warning: Active material library is null\n");
}


// While the viewer is locked (a load, a render or a script runs) Reload reads
// nothing: the active library and the list stay as they are; unlocked, the same
// message reads what was saved since.
TEST(GuiLibraryItems, ReloadIsRefusedWhileTheViewerIsLocked) {
    MainWindowFixture f;  // the window sets the program folder: moved after it
    ProgramFolder p;
    const std::string doc = p.scratch / "MaterialEditor/Libraries/wood/wood.xml";
    ASSERT_NO_FATAL_FAILURE(save_and_load_wood(*f.window, p));
    const x::iconnector<Oxel::MaterialLibrary> first = *GlobalKernel.GetActiveMaterialLibraryHandle();
    const std::size_t libraries = GlobalKernel.GetList(Oxel::Kernel::libraries).size();
    ASSERT_TRUE(dMaterialLibrary::SaveModelsAsLibrary(xs(doc), wood_library({"Oak", "Elm", "Ash"}), -1));
    f.window->viewer->Lock();
    EXPECT_EQ(f.window->handle(f.window, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_RELOAD_LIBRARY), nullptr), 0);
    EXPECT_EQ(GlobalKernel.GetActiveMaterialLibraryHandle()->get(), first.get());
    EXPECT_EQ(first->entries.size(), 2u);
    EXPECT_EQ(GlobalKernel.GetList(Oxel::Kernel::libraries).size(), libraries);
    f.window->viewer->Unlock();
    EXPECT_EQ(f.window->handle(f.window, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_RELOAD_LIBRARY), nullptr), 1);
    ASSERT_FALSE(GlobalKernel.GetActiveMaterialLibraryHandle()->empty());
    EXPECT_EQ(GlobalKernel.GetActiveMaterialLibraryHandle()->get()->entries.size(), 3u);
}
}  // namespace
