// The main window's library entries: items of a model library inserted by number
// (models, then lights; nothing past them), a library material applied to the tree's
// selection with the active material library kept, and a global-settings preset
// merged with the user's merge codes the same before and after.
#include "Interface/app_state.h"
#include "Interface/gl_viewer.h"
#include "Interface/main_window.h"
#include "Interface/material_library.h"
#include "Interface/open_settings.h"
#include "Modeller/library_files.h"
#include "core/kinds/material.h"
#include "core/kinds/material_library.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "gui_main_window.h"
#include "engine/render_doubles.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

namespace {

x::string xs(const std::string& s) { return x::string(s.c_str()); }

struct ProgramFolder {
    ProgramFolder() : saved(programFolder) { programFolder = xs(scratch.path); }
    ~ProgramFolder() { programFolder = saved; }
    ScratchFolder scratch;
    x::string saved;
};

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
        if (n < 3) EXPECT_STREQ(now.models[now.models.size() - 1]->GetName().c_str(), n == 0 ? "oak" : n == 1 ? "elm" : "ash");
        if (n == 3 || n == 4) EXPECT_STREQ(now.lights[now.lights.size() - 1]->GetName().c_str(), n == 3 ? "sun" : "moon");
    }
    // The Insert menu's popup lists the model library; its entry inserts the item.
    x::array<x::string> names;
    for (const char* name : {"oak", "elm", "ash", "sun", "moon"}) names.push_back(x::string(name));
    ASSERT_TRUE(Oxel::WriteLibraryNames(xs(p.scratch / "Models/trees/trees.names"), names));
    auto* menu = new FX::FXMenuPane(f.window);
    auto* cascade = new FX::FXMenuCascade(menu, "Models");
    EXPECT_EQ(f.window->CreateLibraryPopup(menu, cascade, false, true), 5);
    auto* trees = dynamic_cast<FX::FXMenuCascade*>(cascade->getMenu()->getFirst());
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
    auto* wood = dynamic_cast<FX::FXMenuCascade*>(pane->getFirst());
    ASSERT_NE(wood, nullptr);
    EXPECT_STREQ(wood->getText().text(), "wood");
    auto* elm = dynamic_cast<FX::FXMenuCommand*>(wood->getMenu()->getFirst()->getNext());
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

// Reload reads the active library's files again: what was saved since is there, the
// library stays the active one and the list keeps its length; without an active
// library it warns and does nothing.
TEST(GuiLibraryItems, ReloadReadsTheActiveLibraryAgainAndWarnsWithoutOne) {
    MainWindowFixture f;  // the window sets the program folder: moved after it
    ProgramFolder p;
    for (const char* dir : {"MaterialEditor", "MaterialEditor/Libraries", "MaterialEditor/Libraries/wood"})
        ::mkdir((p.scratch / dir).c_str(), 0777);
    const std::string doc = p.scratch / "MaterialEditor/Libraries/wood/wood.xml";
    ASSERT_TRUE(dMaterialLibrary::SaveModelsAsLibrary(xs(doc), wood_library({"Oak", "Elm"}), -1));
    ASSERT_TRUE(f.window->LoadMaterialLibrary(x::string("wood")));
    const x::iconnector<Oxel::MaterialLibrary> first = *GlobalKernel.GetActiveMaterialLibraryHandle();
    ASSERT_FALSE(first.empty());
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
    for (const char* dir : {"MaterialEditor", "MaterialEditor/Libraries", "MaterialEditor/Libraries/wood"})
        ::mkdir((p.scratch / dir).c_str(), 0777);
    const std::string doc = p.scratch / "MaterialEditor/Libraries/wood/wood.xml";
    ASSERT_TRUE(dMaterialLibrary::SaveModelsAsLibrary(xs(doc), wood_library({"Oak", "Elm"}), -1));
    ASSERT_TRUE(f.window->LoadMaterialLibrary(x::string("wood")));
    const x::iconnector<Oxel::MaterialLibrary> first = *GlobalKernel.GetActiveMaterialLibraryHandle();
    ASSERT_FALSE(first.empty());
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
