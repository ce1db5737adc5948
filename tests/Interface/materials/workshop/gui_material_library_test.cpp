// "Material Workshop": the window, its panes and items, its menus' enabled rules,
// the preview icons built on the preview worker while the event loop goes on, and
// the commands that change the scene (refused while busy; deletes found by handle).
#include "Interface/materials/workshop/icon_build.h"
#include "Interface/widgets/icons.h"
#include "Interface/materials/editor/material_editor.h"
#include "Interface/materials/workshop/material_library.h"
#include "Modeller/library_files.h"
#include "gui_main_window.h"
#include "holding_tracer.h"
#include "scratch_folder.h"

#include <FreeImage.h>

#include <fx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

using ModelList = x::array<x::iconnector<Oxel::Model>>;

FX::FXSelector answer_yes(const std::string&) { return FX::FXMessageBox::ID_CLICKED_YES; }
FX::FXSelector answer_no(const std::string&) { return FX::FXMessageBox::ID_CLICKED_NO; }
FX::FXSelector answer_ok(const std::string&) { return FX::FXMessageBox::ID_CLICKED_OK; }

// A sphere whose "Whitted Material" has that name and diffuse colour.
x::iconnector<Oxel::Model> sphere(const char* model, const char* material, float r, float g, float b) {
    auto m = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    m->SetName(x::string(model));
    m->surface = new_module("Sphere", Oxel::type_surface);
    m->material = new_module("Whitted Material", Oxel::type_material);
    if (material) m->material->SetName(x::string(material));
    m->material->SetChild(x::string("./Diffuse/"), Oxel::NewConstantTexture(x::shading_color(r, g, b)),
                          Oxel::type_texture);
    return m;
}

x::iconnector<Oxel::Scene> scene_of(const std::vector<x::iconnector<Oxel::Model>>& models) {
    auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    for (const auto& m : models) scene->models.push_back(m);
    auto light = x::iconnector<Oxel::Light>::owning(new Oxel::Light);
    light->emittance = new_module("Omni Light", Oxel::type_emittance);
    scene->lights.push_back(light);
    return scene;
}

struct Workshop {
    Workshop() { library = f.window->materialLibrary; }
    std::string item(FX::FXIconList* pane, int i) const { return pane->getItemText(i).text(); }
    // The enabled entries of a menu, by their labels.
    static std::vector<std::string> enabled(FX::FXMenuPane* menu) {
        std::vector<std::string> out;
        for (FX::FXWindow* c = menu->getFirst(); c; c = c->getNext())
            if (auto* entry = dynamic_cast<FX::FXMenuCaption*>(c))
                if (c->isEnabled()) out.push_back(entry->getText().text());
        return out;
    }
    MainWindowFixture f;
    dMaterialLibrary* library = nullptr;
};

// How many colours the icon shows.
std::size_t colours(FX::FXIcon* icon) {
    std::set<FX::FXColor> seen;
    for (int i = 0; i < icon->getWidth() * icon->getHeight(); ++i) seen.insert(icon->getData()[i]);
    return seen.size();
}

// Watches a build from its icons' callback.
struct Watch {
    static void done(IconBuild& build) {
        ++icons;
        busy = busy && IsApplicationBusy();
        if (stopAfter && icons == stopAfter) build.Cancel();
    }
    static inline int icons = 0, stopAfter = 0;
    static inline bool busy = true;
};

struct BusyWalkthrough {
    BusyWalkthrough() { walkthroughPlaying = true; }
    ~BusyWalkthrough() { walkthroughPlaying = false; }
};

}  // namespace

// The window as built: title, size, the two panes' labels; items read "model
// [material]" on the left and "[name]" on the right; the Window menu shows it.
TEST(GuiMaterialLibrary, PanesItemsAndMenus) {
    Workshop w;
    ASSERT_NE(w.library, nullptr);
    dMaterialLibrary& l = *w.library;
    EXPECT_STREQ(l.getTitle().text(), "Material Workshop");
    EXPECT_EQ(l.getWidth(), 830);
    EXPECT_EQ(l.getHeight(), 550);
    std::vector<std::string> labels;
    std::vector<FX::FXWindow*> stack{&l};
    while (!stack.empty()) {
        FX::FXWindow* at = stack.back();
        stack.pop_back();
        for (FX::FXWindow* c = at->getFirst(); c; c = c->getNext()) {
            if (auto* label = dynamic_cast<FX::FXLabel*>(c))
                if (!dynamic_cast<FX::FXButton*>(c)) labels.push_back(label->getText().text());
            stack.push_back(c);
        }
    }
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Scene Materials"), labels.end());
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Current Library"), labels.end());

    // An empty scene: the menu still opens, Sync by Name its only enabled command.
    show_scene(w.f.window, scene_of({}));
    EXPECT_EQ(l.scenePane->getNumItems(), 0);
    EXPECT_EQ(Workshop::enabled(l.BuildSceneMenu()), (std::vector<std::string>{"Sync by Name"}));

    auto plain = sphere("Ball", nullptr, 1, 0, 0);
    show_scene(w.f.window, scene_of({sphere("Cube", "Glass", 1, 1, 1), plain}));
    ASSERT_EQ(l.scenePane->getNumItems(), 2);
    EXPECT_EQ(w.item(l.scenePane, 0), "Cube [Glass]");
    EXPECT_EQ(w.item(l.scenePane, 1), "Ball");
    l.scenePane->selectItem(1);
    l.scenePane->setCurrentItem(1);
    l.AddLibraryMaterial(l.sceneModels[0], CreateIconFromImage(l.blankPreviewIcon, w.f.window->getApp()), true);
    l.AddLibraryMaterial(plain, CreateIconFromImage(l.blankPreviewIcon, w.f.window->getApp()), true);
    ASSERT_EQ(l.libraryPane->getNumItems(), 2);
    EXPECT_EQ(w.item(l.libraryPane, 0), "[Glass]");
    EXPECT_EQ(w.item(l.libraryPane, 1), "[Ball]");
    EXPECT_STREQ(l.libraryModels[1]->material->GetNameRefConst()->c_str(), "Ball");
    EXPECT_TRUE(l.saveButton->isEnabled());
    l.libraryPane->selectItem(0);
    l.libraryPane->setCurrentItem(0);
    EXPECT_EQ(Workshop::enabled(l.BuildLibraryMenu()),
              (std::vector<std::string>{"Edit...", "Rename...", "Clear", "Merge...", "Save As...", "Apply to Left Pane",
                                        "Rebuild Selected", "Assign Preview...", "Delete", "List/Icon View",
                                        "Select All"}));
    // List/Icon View twice is icon view again.
    for (int i = 0; i < 2; ++i) l.handle(&l, FXSEL(FX::SEL_COMMAND, dMaterialLibrary::ID_VIEW_LIBRARY), nullptr);
    EXPECT_TRUE(l.libraryPane->getListStyle() & FX::ICONLIST_BIG_ICONS);

    // While busy no menu opens and editing does nothing.
    {
        BusyWalkthrough busy;
        EXPECT_EQ(l.handle(l.scenePane, FXSEL(FX::SEL_RIGHTBUTTONPRESS, dMaterialLibrary::ID_SCENE_PANE), nullptr), 0);
        EXPECT_EQ(l.handle(l.libraryPane, FXSEL(FX::SEL_RIGHTBUTTONPRESS, dMaterialLibrary::ID_LIBRARY_PANE), nullptr),
                  0);
        EXPECT_EQ(l.handle(&l, FXSEL(FX::SEL_COMMAND, dMaterialLibrary::ID_EDIT_SCENE), nullptr), 0);
        EXPECT_EQ(l.handle(&l, FXSEL(FX::SEL_DOUBLECLICKED, dMaterialLibrary::ID_LIBRARY_PANE), nullptr), 0);
        EXPECT_EQ(l.handle(&l, FXSEL(FX::SEL_COMMAND, dMaterialLibrary::ID_SEND_TO_LIBRARY), nullptr), 0);
        EXPECT_EQ(l.handle(&l, FXSEL(FX::SEL_COMMAND, dMaterialLibrary::ID_SYNC_BY_NAME), nullptr), 0);
        EXPECT_EQ(l.libraryPane->getNumItems(), 2);
    }
}

// Rebuild Selected with three of five items selected renders those three (on the
// preview worker, its icons collected from the event loop's timer, the application busy
// throughout) and answers 3; the editor's preview
// size is the same afterwards; nothing selected answers 0. Cancel stops after the
// icon being rendered.
TEST(GuiMaterialLibrary, RebuildRendersTheSelectedItems) {
    Workshop w;
    dMaterialLibrary& l = *w.library;
    std::vector<x::iconnector<Oxel::Model>> models;
    for (int i = 0; i < 5; ++i) models.push_back(sphere(("S" + std::to_string(i)).c_str(), "M", 0.2f * i, 0.5f, 0.9f));
    show_scene(w.f.window, scene_of(models));
    dMaterialEditor::PreviewWidth = dMaterialEditor::PreviewHeight = 192;
    EXPECT_EQ(l.RebuildIcons(l.scenePane, l.sceneModels, true, false), 0);
    for (int i : {1, 2, 4}) l.scenePane->selectItem(i);
    Watch::icons = 0;
    EXPECT_EQ(l.handle(&l, FXSEL(FX::SEL_COMMAND, dMaterialLibrary::ID_REBUILD_SCENE), nullptr), 1);
    EXPECT_EQ(l.lastRebuilt, 3);
    for (int i = 0; i < 5; ++i) {
        const bool chosen = i == 1 || i == 2 || i == 4;
        EXPECT_EQ(dMaterialLibrary::HasPreview(l.scenePane, i), chosen) << i;
        FX::FXIcon* icon = l.scenePane->getItemBigIcon(i);
        EXPECT_EQ(icon->getWidth(), 96);
        EXPECT_EQ(icon->getHeight(), 96);
        if (chosen) {
            EXPECT_GT(colours(icon), 16u) << "icon " << i << " is flat";
        }
    }
    EXPECT_EQ(dMaterialEditor::PreviewWidth, 192);
    EXPECT_EQ(dMaterialEditor::PreviewHeight, 192);
    EXPECT_FALSE(IsApplicationBusy());

    // Watched build: busy throughout, and Cancel after the first icon ends it there.
    ModelList three;
    for (int i = 0; i < 3; ++i) three.push_back(models[std::size_t(i)]);
    IconBuild build(w.f.window->getApp(), three);
    build.iconDone = Watch::done;
    Watch::icons = 0, Watch::stopAfter = 1, Watch::busy = true;
    EXPECT_EQ(build.Run(w.f.window), 1);
    EXPECT_EQ(Watch::icons, 1);
    EXPECT_TRUE(Watch::busy);
    dMaterialEditor::PreviewWidth = dMaterialEditor::PreviewHeight = 96;
}

// The default library's icons are what the workshop's own Rebuild renders for its
// materials (the material preview, not a painting): the shipped previews and a
// rebuild agree pixel for pixel within a level or two of rounding.
TEST(GuiMaterialLibrary, TheDefaultLibrarysIconsAreThePreviewsOwn) {
    Workshop w;
    dMaterialLibrary& l = *w.library;
    show_scene(w.f.window, scene_of({}));
    const std::string folder = std::string(dMaterialLibrary::LibraryRoot().c_str()) + "Default/";
    Oxel::PreviewImages shipped;
    ASSERT_EQ(Oxel::ReadPreviewImages(x::string((folder + "Default.previews").c_str()), shipped, -1), 0);
    ASSERT_EQ(shipped.width, 96u);
    ASSERT_EQ(shipped.height, 96u);
    ASSERT_TRUE(l.OpenLibraryFile(x::string((folder + "Default.xml").c_str()), true));
    const int n = l.libraryPane->getNumItems();
    ASSERT_EQ(std::size_t(n), shipped.count);
    for (int i = 0; i < n; ++i) l.libraryPane->selectItem(i);
    EXPECT_EQ(l.handle(&l, FXSEL(FX::SEL_COMMAND, dMaterialLibrary::ID_REBUILD_LIBRARY), nullptr), 1);
    ASSERT_EQ(l.lastRebuilt, n);
    for (int i = 0; i < n; ++i) {
        FX::FXIcon* icon = l.libraryPane->getItemBigIcon(i);
        ASSERT_EQ(icon->getWidth() * icon->getHeight(), 96 * 96);
        const std::uint32_t* want = shipped.pixels.data() + std::size_t(i) * 96 * 96;
        int worst = 0;
        for (int p = 0; p < 96 * 96; ++p)
            for (int shift : {0, 8, 16}) {
                const int a = int((icon->getData()[p] >> shift) & 0xff), b = int((want[p] >> shift) & 0xff);
                worst = std::max(worst, std::abs(a - b));
            }
        EXPECT_LE(worst, 2) << "icon " << i << " (" << w.item(l.libraryPane, i) << ") is not the preview's rendering";
    }
}

// Assign Preview: an HDR picture is refused with its box; a 200 x 100 picture
// becomes a 96 x 96 icon; the process's folder stays where it was.
TEST(GuiMaterialLibrary, AssignPreviewFromAPicture) {
    Workshop w;
    dMaterialLibrary& l = *w.library;
    ScratchFolder folder;
    const std::string picture = folder / "wide.png", hdr = folder / "sky.hdr";
    FIBITMAP* bitmap = FreeImage_Allocate(200, 100, 24);
    ASSERT_TRUE(bitmap);
    RGBQUAD red{0, 0, 255, 0};
    for (unsigned y = 0; y < 100; ++y)
        for (unsigned x = 0; x < 100; ++x) FreeImage_SetPixelColor(bitmap, x, y, &red);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap, picture.c_str(), 0));
    FreeImage_Unload(bitmap);
    std::FILE* out = std::fopen(hdr.c_str(), "w");
    ASSERT_TRUE(out);
    std::fputs("#?RADIANCE\n", out);
    std::fclose(out);
    show_scene(w.f.window, scene_of({sphere("Cube", "Glass", 1, 1, 1)}));
    l.AddLibraryMaterial(l.sceneModels[0], CreateIconFromImage(l.blankPreviewIcon, w.f.window->getApp()), false);
    l.libraryPane->setCurrentItem(0);
    FX::FXIcon* before = l.libraryPane->getItemBigIcon(0);
    char cwd[4096] = {};
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    {
        BoxAnswerer boxes(answer_ok);
        EXPECT_EQ(l.AssignPreviewFile(x::string(hdr.c_str()), false), 0);
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0], "Error|HDR image may not be assigned to a preview!");
    }
    EXPECT_EQ(l.libraryPane->getItemBigIcon(0), before);
    EXPECT_EQ(l.AssignPreviewFile(x::string(picture.c_str()), true), 1);
    FX::FXIcon* icon = l.libraryPane->getItemBigIcon(0);
    EXPECT_NE(icon, before);
    EXPECT_EQ(icon->getWidth(), 96);
    EXPECT_EQ(icon->getHeight(), 96);
    char after[4096] = {};
    ASSERT_TRUE(getcwd(after, sizeof after));
    EXPECT_STREQ(after, cwd);
}

// Delete after the scene changed under the pane deletes only the models its items
// name; No deletes nothing. Sync by Name and the outline through the window.
TEST(GuiMaterialLibrary, SceneCommandsFindTheirModels) {
    Workshop w;
    dMaterialLibrary& l = *w.library;
    std::vector<x::iconnector<Oxel::Model>> models;
    for (const char* name : {"Glass", "Metal", "Glass", "glass"}) models.push_back(sphere(name, name, 0.5f, 0.5f, 0.5f));
    x::iconnector<Oxel::Scene> scene = scene_of(models);
    show_scene(w.f.window, scene);
    EXPECT_EQ(l.handle(&l, FXSEL(FX::SEL_COMMAND, dMaterialLibrary::ID_SYNC_BY_NAME), nullptr), 1);

    l.scenePane->selectItem(0);
    for (auto [id, umbra] : {std::pair{dMaterialLibrary::ID_OUTLINE_WEAK, 0.5f},
                             {dMaterialLibrary::ID_OUTLINE_STRONG, 2.0f}}) {
        EXPECT_EQ(l.handle(&l, FXSEL(FX::SEL_COMMAND, id), nullptr), 1);
        x::any v;
        ASSERT_TRUE(models[0]->radianceModifier->GetParameterByPath(x::string("Umbra"), v, nullptr));
        EXPECT_FLOAT_EQ(v.get_real(), umbra);
    }
    EXPECT_EQ(l.handle(&l, FXSEL(FX::SEL_COMMAND, dMaterialLibrary::ID_OUTLINE_NONE), nullptr), 1);
    EXPECT_TRUE(models[0]->radianceModifier.empty());
    l.scenePane->killSelection();

    // A model put in front behind the pane's back: items 1 and 2 still name M1, M2.
    auto fresh = sphere("Fresh", nullptr, 1, 1, 1);
    scene->models.insert(0, Oxel::Handle(fresh));
    l.scenePane->selectItem(1);
    l.scenePane->selectItem(2);
    {
        BoxAnswerer boxes(answer_no);
        EXPECT_EQ(l.handle(&l, FXSEL(FX::SEL_COMMAND, dMaterialLibrary::ID_DELETE_SCENE), nullptr), 0);
    }
    EXPECT_EQ(scene->models.size(), 5u);
    {
        BoxAnswerer boxes(answer_yes);
        EXPECT_EQ(l.handle(&l, FXSEL(FX::SEL_COMMAND, dMaterialLibrary::ID_DELETE_SCENE), nullptr), 1);
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].substr(0, 22), "Delete Scene Material|");
    }
    ASSERT_EQ(scene->models.size(), 3u);
    EXPECT_EQ(scene->models[0], Oxel::Handle(fresh));
    EXPECT_EQ(scene->models[1], Oxel::Handle(models[0]));
    EXPECT_EQ(scene->models[2], Oxel::Handle(models[3]));
    ASSERT_EQ(l.scenePane->getNumItems(), 2);
    EXPECT_EQ(l.sceneModels[0], models[0]);
    EXPECT_EQ(l.sceneModels[1], models[3]);
}

// The library's modules change only once the preview has stopped: a preview held in
// mid-render ends before Save is enabled. EditSceneMaterial while busy opens nothing
// (an editor would hold this test in its modal loop).
TEST(GuiMaterialLibrary, ThePreviewStopsBeforeTheLibraryChanges) {
    Workshop w;
    dMaterialLibrary& l = *w.library;
    auto model = sphere("Cube", "Glass", 1, 1, 1);
    show_scene(w.f.window, scene_of({model}));
    auto* tracer = new HoldingTracer;
    const Oxel::Handle saved = GlobalKernel.GetActive(Oxel::Kernel::ray_tracers);
    GlobalKernel.SetActive(Oxel::Kernel::ray_tracers, Oxel::Handle::owning(tracer));
    dMaterialEditor::LoadMaterialEditorScene();
    ASSERT_TRUE(dMaterialEditor::StartMaterialPreview(model, false));
    ASSERT_TRUE(pump_until([&] { return tracer->renders.load() > 0; }));
    EXPECT_TRUE(dMaterialEditor::PreviewThread.Running());
    l.SyncBitmaps();
    EXPECT_FALSE(dMaterialEditor::PreviewThread.Running());
    EXPECT_FALSE(dMaterialEditor::PreviewRunning);
    EXPECT_TRUE(l.saveButton->isEnabled());
    tracer->letGo = true;
    GlobalKernel.SetActive(Oxel::Kernel::ray_tracers, saved);
    {
        BusyWalkthrough busy;
        l.EditSceneMaterial(model);
        EXPECT_EQ(application()->getModalWindow(), nullptr);
    }
}

// The program quitting while icons build ends the build's event loop early: the
// render in hand is stopped and its worker has ended when the build returns.
TEST(GuiMaterialLibrary, QuittingDuringABuildEndsItsRender) {
    Workshop w;
    ModelList three;
    for (int i = 0; i < 3; ++i) three.push_back(sphere("S", "M", 0.3f * i, 0.5f, 0.5f));
    IconBuild build(w.f.window->getApp(), three);
    build.iconDone = [](IconBuild&) { application()->exit(0); };
    EXPECT_LT(build.Run(nullptr), 3);
    EXPECT_FALSE(dMaterialEditor::PreviewThread.Running());
    EXPECT_FALSE(dMaterialEditor::PreviewRunning);
    EXPECT_FALSE(IsApplicationBusy());
}
