// The material editor's loads on a display: a library model's material taken into
// the selected module in place, and another stored preview scene chosen by file.
#include "Interface/materials/workshop/library_manager.h"
#include "Interface/materials/editor/material_editor.h"

#include "Interface/common/app_state.h"
#include "tests/Interface/program_folder.h"
#include "Interface/shell/main_window.h"
#include "Interface/materials/workshop/material_library.h"
#include "Modeller/library_files.h"
#include "core/kinds/io/material_library.h"
#include "engine/render/material_preview.h"
#include "gui_input.h"
#include "material_editor_fixture.h"
#include "scratch_folder.h"

#include <fx.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

// With the top-level module selected the library model's material replaces it in
// place (the working model's handle is the same, the name stays), and its other
// components and flags come along; the library's model is not touched. With a layer
// selected only that layer is replaced.
TEST(GuiMaterialEditorLoading, LibraryMaterialReplacesTheSelectedModule) {
    NEED_DISPLAY();
    EditorFixture fx;
    auto library = model_with(named_whitted("Brick", 42.0f));
    library->emittance = new_module("Diffuse Light", Oxel::type_emittance);
    library->interior = new_module("Simple Fog Interior", Oxel::type_interior);
    library->flags = Oxel::ModelFlags(0x15);
    const Handle libraryMaterial = library->material;

    Handle layered = new_module("Layered Material", Oxel::type_material);
    Oxel::ObjectStack stack(&GlobalKernel);
    ASSERT_TRUE(layered->ExecuteCommand(x::string("Add Whitted Material"), &stack));
    for (const bool top : {true, false}) {
        SCOPED_TRACE(top ? "top level" : "layer");
        ModelList models;
        models.push_back(top ? model_with(named_whitted("Red", 10.0f)) : model_with(layered));
        dMaterialEditor& d = fx.open(models);
        const Handle material = d.workingModel->material;
        const Handle emittance = d.workingModel->emittance;
        if (!top) {
            d.materialTree->setCurrentItem(d.materialTree->getFirstItem()->getFirst(), false);
            ASSERT_EQ(send(d, d.materialTree, FX::SEL_CHANGED, dMaterialEditor::ID_MATERIAL_TREE), 1);
        }
        const Handle selected = d.workingMaterial;
        const std::string name = selected->GetName().c_str();
        ASSERT_TRUE(dMaterialEditor::PreviewThread.Running());
        d.LoadFromModel(library);
        EXPECT_EQ(d.workingModel->material.block(), material.block());
        EXPECT_EQ(d.workingMaterial.block(), selected.block());
        EXPECT_EQ(real_of(selected, "Shininess"), 42.0f);
        EXPECT_EQ(std::string(selected->GetName().c_str()), name);
        EXPECT_EQ(d.workingModel->emittance.block(), emittance.block());
        EXPECT_EQ(name_of(d.workingModel->emittance), top ? "Diffuse Light" : name_of(emittance));
        EXPECT_EQ(d.workingModel->flags == library->flags, top);
        if (!top) {
            const auto* m = dynamic_cast<Oxel::Material*>(d.workingModel->material.get());
            ASSERT_EQ(m->GetLayerCount(), 1u);
            EXPECT_EQ(real_of(m->GetLayer(0), "Shininess"), 42.0f);
        }
        // The Basics page shows the loaded values; the library keeps its own.
        ParameterRow* row = row_named(d, 0, "Shininess");
        ASSERT_TRUE(row && row->text);
        EXPECT_EQ(std::string(row->text->getText().text()), "42.000");
        EXPECT_EQ(library->material.block(), libraryMaterial.block());
        EXPECT_EQ(std::string(libraryMaterial->GetName().c_str()), "Brick");
        EXPECT_NE(library->material.get(), selected.get());
        EXPECT_TRUE(dMaterialEditor::PreviewRunning);
        close_dropping(d);
        delete fx.editor;
        fx.editor = nullptr;
    }
}

// Scene chooses a stored preview scene in the scene selection (the library manager
// over the program's MaterialEditor/Scenes): its folder and stem become the name,
// the button shows the stem, the turn starts again at 0 and the preview renders
// on it; a scene without a "@Material@" model to show the material on is refused
// with its box, changes nothing and answers 0.
TEST(GuiMaterialEditorLoading, SceneButtonBindsAStoredScene) {
    NEED_DISPLAY();
    // The preview keeps the scene it is bound to for the program's life; the folder
    // goes at the end, so later tests get the internal scene back, as a fresh program
    // has it (after the editor has gone and its preview has ended).
    struct InternalSceneAfter {
        ~InternalSceneAfter() {
            EXPECT_TRUE(pump_until([] { return !dMaterialEditor::PreviewRunning; }));
            dMaterialEditor::MaterialEditorSceneName = "";
            dMaterialEditor::Preview.BuildInternalScene(&GlobalKernel, dMaterialEditor::PreviewWidth,
                                                        dMaterialEditor::PreviewHeight);
        }
    } restore;
    EditorFixture fx;
    ProgramFolder program;
    const std::string scenes = program.scratch / "MaterialEditor/Scenes";
    ASSERT_EQ(std::system(("mkdir -p '" + scenes + "/glass' '" + scenes + "/room'").c_str()), 0);
    auto save_scene = [](const x::iconnector<Oxel::Scene>& scene, const std::string& file) {
        Oxel::Kernel copy(GlobalKernel);
        copy.GetList(Oxel::Kernel::scenes) = x::array<Oxel::Handle>();
        copy.SetActiveScene(x::iconnector<Oxel::Scene>());
        copy.AddScene(scene);
        return copy.Save(x::string(file.c_str()), Oxel::Kernel::save_kernel);
    };
    {
        Oxel::MaterialPreview maker;
        ASSERT_TRUE(maker.BuildInternalScene(&GlobalKernel, 32, 32));
        ASSERT_TRUE(save_scene(maker.GetScene(), scenes + "/glass/glass.xml"));
        // The same room with its "@Material@" sphere renamed: nothing to show a material on.
        auto room = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
        for (const Oxel::Handle& m : maker.GetScene()->models) {
            Oxel::Handle copy = m->Clone();
            if (*copy->GetNameRefConst() == "@Material@") copy->SetName(x::string("Ball"));
            room->models.push_back(copy);
        }
        for (const Oxel::Handle& c : maker.GetScene()->cameras) room->cameras.push_back(c);
        ASSERT_TRUE(save_scene(room, scenes + "/room/room.xml"));
    }
    dMaterialEditor::MaterialEditorSceneName = "";
    dMaterialEditor& d = fx.open_on_whitted();
    d.rotationSlider->setValue(6);
    const auto choose = [&](const std::string& name, std::string* box = nullptr) {
        std::vector<ModalSteps::Step> steps{[&](FX::FXWindow* w) {
            auto* selection = dynamic_cast<dFileSelection*>(w);
            ASSERT_NE(selection, nullptr) << ModalSteps::title(w);
            EXPECT_EQ(std::string(selection->getTitle().text()), "Scene Selection");
            int item = -1;
            for (int i = 0; i < selection->list->getNumItems(); ++i)
                if (selection->list->getItemText(i) == name.c_str()) item = i;
            if (item < 0) {
                ADD_FAILURE() << name << " is not offered";
                ModalSteps::end(w, false);
                return;
            }
            selection->list->setCurrentItem(item);
            selection->list->selectItem(item);
            selection->handle(selection, FXSEL(FX::SEL_COMMAND, dFileSelection::ID_OK), nullptr);
        }};
        if (box)
            steps.push_back([box](FX::FXWindow* w) {
                *box = ModalSteps::title(w) + "|" + gui_input::texts_of(w);
                w->handle(w, FXSEL(FX::SEL_COMMAND, FX::FXMessageBox::ID_CLICKED_OK), nullptr);
            });
        ModalSteps modal(steps);
        const long answer = send(d, d.sceneButton, FX::SEL_COMMAND, dMaterialEditor::ID_SCENE);
        EXPECT_TRUE(modal.done()) << name;
        EXPECT_EQ(modal.unexpected, 0) << name;
        return answer;
    };
    std::string refused;
    EXPECT_EQ(choose("room", &refused), 0);
    EXPECT_EQ(refused, "Error|The scene has no model named \"@Material@\" to show the material on.|OK");
    EXPECT_EQ(std::string(dMaterialEditor::MaterialEditorSceneName.c_str()), "");
    EXPECT_EQ(std::string(d.sceneButton->getText().text()), "Scene: [Internal]");
    EXPECT_TRUE(dMaterialEditor::Preview.IsInternal()) << "the refused scene was bound";

    EXPECT_EQ(choose("glass"), 1);
    EXPECT_EQ(std::string(dMaterialEditor::MaterialEditorSceneName.c_str()), "glass/glass");
    EXPECT_EQ(std::string(d.sceneButton->getText().text()), "Scene: glass");
    EXPECT_EQ(d.rotationSlider->getValue(), 0);
    EXPECT_TRUE(dMaterialEditor::PreviewRunning);
}

namespace {

// The material tree's menu for the current item: its entries' labels, "|" after
// each; with `choose`, that entry is run.
std::string material_menu(dMaterialEditor& d, const std::string& choose = "") {
    std::string seen;
    ModalSteps steps({[&](FX::FXWindow* pane) {
        for (FX::FXWindow* c = pane->getFirst(); c; c = c->getNext())
            if (auto* command = dynamic_cast<FX::FXMenuCommand*>(c)) seen += std::string(command->getText().text()) + "|";
        if (choose.empty() || !ModalSteps::choose(pane, choose)) ModalSteps::end(pane, false);
    }});
    EXPECT_EQ(send(d, d.materialTree, FX::SEL_RIGHTBUTTONPRESS, dMaterialEditor::ID_MATERIAL_TREE), 1);
    EXPECT_EQ(steps.unexpected, 0);
    return seen;
}

bool has(const std::string& menu, const std::string& label) { return menu.find("|" + label + "|") != std::string::npos || menu.rfind(label + "|", 0) == 0; }

}  // namespace

// The top level's menu comes from the working model: "Set " with display names
// (running the command that names the module) keeps the material's name, "Reset"
// gives a new unnamed "Whitted Material"; no Rename. A layer's menu ends with
// Rename, and its parent's "Remove" selects the parent.
TEST(GuiMaterialEditorLoading, MaterialTreeMenu) {
    NEED_DISPLAY();
    EditorFixture fx;
    Handle glass = new_module("Snell Material", Oxel::type_material);
    glass->SetName(x::string("Bottle"));
    ModelList models;
    models.push_back(model_with(glass));
    dMaterialEditor& d = fx.open(models);
    std::string menu = material_menu(d);
    EXPECT_TRUE(has(menu, "Set Matte / Phong")) << menu;
    EXPECT_TRUE(has(menu, "Reset")) << menu;
    EXPECT_FALSE(has(menu, "Rename...")) << menu;
    ASSERT_TRUE(dMaterialEditor::PreviewThread.Running());
    material_menu(d, "Set Matte / Phong");
    EXPECT_EQ(name_of(d.workingModel->material), "Whitted Material");
    EXPECT_EQ(std::string(d.workingModel->material->GetName().c_str()), "Bottle");
    EXPECT_EQ(d.workingMaterial.block(), d.workingModel->material.block());
    EXPECT_EQ(std::string(d.materialTree->getFirstItem()->getText().text()), "Bottle [Matte / Phong]");
    EXPECT_EQ(name_of(glass), "Snell Material") << "the scene's model is not touched";
    EXPECT_TRUE(dMaterialEditor::PreviewRunning);

    material_menu(d, "Reset");
    EXPECT_EQ(name_of(d.workingModel->material), "Whitted Material");
    const x::string* name = d.workingModel->material->GetNameRefConst();
    EXPECT_TRUE(!name || name->empty());
    EXPECT_EQ(d.materialTree->getNumItems(), 1);
    EXPECT_EQ(std::string(d.materialTree->getFirstItem()->getText().text()), " [Matte / Phong]");
    close_dropping(d);
    delete fx.editor;
    fx.editor = nullptr;

    Handle layered = new_module("Layered Material", Oxel::type_material);
    Oxel::ObjectStack stack(&GlobalKernel);
    ASSERT_TRUE(layered->ExecuteCommand(x::string("Add Whitted Material"), &stack));
    ModelList others;
    others.push_back(model_with(layered));
    dMaterialEditor& e = fx.open(others);
    menu = material_menu(e);
    EXPECT_TRUE(has(menu, "Add Matte / Phong")) << menu;
    FX::FXTreeItem* top = e.materialTree->getFirstItem();
    e.materialTree->setCurrentItem(top->getFirst(), false);
    ASSERT_EQ(send(e, e.materialTree, FX::SEL_CHANGED, dMaterialEditor::ID_MATERIAL_TREE), 1);
    menu = material_menu(e);
    EXPECT_EQ(menu.substr(menu.size() - std::string("Rename...|").size()), "Rename...|") << menu;
    ASSERT_TRUE(has(menu, "Remove")) << menu;
    material_menu(e, "Remove");
    EXPECT_EQ(e.workingMaterial.block(), e.workingModel->material.block());
    EXPECT_EQ(e.materialTree->getCurrentItem(), e.materialTree->getFirstItem());
    EXPECT_EQ(e.materialTree->getFirstItem()->getNumChildren(), 0);
    EXPECT_EQ(dynamic_cast<Oxel::Material*>(e.workingModel->material.get())->GetLayerCount(), 0u);
    EXPECT_EQ(dynamic_cast<Oxel::Material*>(layered.get())->GetLayerCount(), 1u);
}

// A library popup opened from the editor works for the editor: an entry of a library
// folder and an entry of the workshop's current library load their material into
// the editor's working copy (the folder's entry answers 0: nothing was applied to
// the scene), and the model selected in the scene tree keeps its own. Once the
// editor has gone no popup works for it, and the same entry, from the main window,
// applies to the scene.
TEST(GuiMaterialEditorLoading, LibraryPopupFromTheEditorLoadsIntoIt) {
    NEED_DISPLAY();
    EditorFixture fx;
    ProgramFolder folder;  // after the window, which sets its own
    const ScratchFolder& scratch = folder.scratch;
    for (const char* dir : {"MaterialEditor", "MaterialEditor/Libraries", "MaterialEditor/Libraries/stone"})
        ::mkdir((scratch / dir).c_str(), 0777);
    auto library = x::iconnector<Oxel::MaterialLibrary>::owning(new Oxel::MaterialLibrary);
    library->entries.push_back(model_with(named_whitted("Brick", 42.0f)));
    const std::string doc = scratch / "MaterialEditor/Libraries/stone/stone.xml";
    ASSERT_TRUE(dMaterialLibrary::SaveModelsAsLibrary(x::string(doc.c_str()), library, -1));
    x::array<x::string> names;
    names.push_back(x::string("Brick"));
    ASSERT_TRUE(Oxel::WriteLibraryNames(x::string((scratch / "MaterialEditor/Libraries/stone/stone.names").c_str()),
                                        names));
    dMainFrame& window = *fx.f.window;
    ASSERT_NE(window.materialLibrary, nullptr);
    window.materialLibrary->libraryModels.push_back(model_with(named_whitted("Slate", 7.0f)));
    // The scene's sphere selected in the tree.
    const x::iconnector<Oxel::Model> sphere = x::iconnector_cast<Oxel::Model>(fx.scene->models[0]);
    for (FX::FXTreeItem* i = window.sceneTree->getFirstItem(); i; i = i->getBelow())
        if (i->getParent() && std::string(i->getParent()->getText().text()) == "Models") window.sceneTree->selectItem(i);
    const std::string sceneMaterial = name_of(sphere->material);
    ASSERT_NE(sceneMaterial, "Whitted Material");

    // The popup's two entries: the library folder's first, the current library's.
    auto first = [](FX::FXWindow* pane, auto* kind) {
        for (FX::FXWindow* c = pane ? pane->getFirst() : nullptr; c; c = c->getNext())
            if (auto* found = dynamic_cast<decltype(kind)>(c)) return found;
        return decltype(kind)(nullptr);
    };
    auto entries = [&first](FX::FXMenuCascade* cascade) {
        FX::FXWindow* pane = cascade->getMenu();
        FX::FXMenuCascade* library = first(pane, static_cast<FX::FXMenuCascade*>(nullptr));
        return std::pair<FX::FXMenuCommand*, FX::FXMenuCommand*>(
            library ? first(library->getMenu(), static_cast<FX::FXMenuCommand*>(nullptr)) : nullptr,
            dynamic_cast<FX::FXMenuCommand*>(pane->getLast()));
    };
    // What the entry sends its target, and the target's answer (the toolkit's own
    // command handler answers 1 whatever the target does).
    auto fire = [&window](FX::FXMenuCommand* entry) {
        EXPECT_EQ(entry->getTarget(), &window);
        return window.handle(entry, FXSEL(FX::SEL_COMMAND, entry->getSelector()), nullptr);
    };
    dMaterialEditor& d = fx.open_on_whitted();
    auto* menu = new FX::FXMenuPane(&window);
    auto* cascade = new FX::FXMenuCascade(menu, "Library");
    ASSERT_EQ(window.CreateLibraryPopup(&d, cascade, true, false), 2);
    EXPECT_EQ(dMaterialEditor::LibraryPopupEditor, &d);
    auto [brick, slate] = entries(cascade);
    ASSERT_TRUE(brick && slate);
    EXPECT_EQ(fire(brick), 0);
    EXPECT_EQ(real_of(d.workingMaterial, "Shininess"), 42.0f);
    EXPECT_EQ(fire(slate), 1);
    EXPECT_EQ(real_of(d.workingMaterial, "Shininess"), 7.0f);
    EXPECT_EQ(name_of(sphere->material), sceneMaterial);
    close_dropping(d);
    delete fx.editor;
    fx.editor = nullptr;
    EXPECT_EQ(dMaterialEditor::LibraryPopupEditor, nullptr);

    // From the main window: onto the scene.
    ASSERT_EQ(window.CreateLibraryPopup(&window, cascade, false, false), 2);
    EXPECT_EQ(fire(entries(cascade).first), 1);
    EXPECT_EQ(name_of(sphere->material), "Whitted Material");
    EXPECT_EQ(real_of(sphere->material, "Shininess"), 42.0f);
    dMainFrame::DeleteLibraryPane(cascade);
    delete menu;
}

namespace {

// The labels of a menu's commands, joined by "|".
std::string menu_labels(FX::FXWindow* menu) {
    std::string out;
    for (FX::FXWindow* c = menu ? menu->getFirst() : nullptr; c; c = c->getNext())
        if (auto* command = dynamic_cast<FX::FXMenuCommand*>(c)) out += std::string(command->getText().text()) + "|";
    return out;
}

// A library folder under the program folder: its document, names and previews of
// 64 x 64 pixels (one grey image per material).
void write_library(const std::string& root, const std::string& name, const std::vector<Handle>& materials) {
    const std::string folder = root + "/MaterialEditor/Libraries/" + name;
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    auto library = x::iconnector<Oxel::MaterialLibrary>::owning(new Oxel::MaterialLibrary);
    x::array<x::string> names;
    for (const Handle& m : materials) {
        library->entries.push_back(model_with(m));
        names.push_back(m->GetName());
    }
    const std::string stem = folder + "/" + name;
    ASSERT_TRUE(dMaterialLibrary::SaveModelsAsLibrary(x::string((stem + ".xml").c_str()), library, -1));
    ASSERT_TRUE(Oxel::WriteLibraryNames(x::string((stem + ".names").c_str()), names));
    const std::vector<std::uint32_t> pixels(materials.size() * 64 * 64, 0xff808080u);
    ASSERT_TRUE(Oxel::WritePreviewImages(x::string((stem + ".previews").c_str()), 64, 64, pixels,
                                         std::uint32_t(materials.size())));
}

}  // namespace

// The editor's two library lists pop up at the press: the preview's lists the
// library folders and the workshop's current library; its material entry loads into
// the editor, its library entry makes that library the current one. The library
// button's lists the folders only, and its entry adds the editor's material to the
// chosen library's document, names and previews. A second press closes the list
// still open; an editor that is created or goes takes a pending list down.
TEST(GuiMaterialEditorLoading, LibraryListsOfTheEditor) {
    NEED_DISPLAY();
    EditorFixture fx;
    ProgramFolder folder;  // after the window, which sets its own
    const ScratchFolder& scratch = folder.scratch;
    write_library(scratch.path, "stone", {named_whitted("Brick", 42.0f)});
    write_library(scratch.path, "wood", {named_whitted("Oak", 13.0f)});
    ::mkdir((scratch / "MaterialEditor/Libraries/empty").c_str(), 0777);  // no document: not listed
    dMainFrame& window = *fx.f.window;
    ASSERT_NE(window.materialLibrary, nullptr);
    window.materialLibrary->libraryModels.push_back(model_with(named_whitted("Slate", 7.0f)));
    dMaterialEditor& d = fx.open_on_whitted();

    FX::FXEvent event{};
    event.root_x = 40;
    event.root_y = 50;
    // A press on the preview (kind 0) or the library button (kind 1) whose list gets
    // the step; the labels it listed.
    auto press = [&](int kind, const std::function<void(FX::FXWindow*)>& step) {
        std::string labels;
        ModalSteps steps({[&](FX::FXWindow* menu) {
            labels = menu_labels(menu);
            EXPECT_EQ(menu, window.libraryPopup);
            EXPECT_EQ(menu->getOwner(), &d);
            EXPECT_EQ(menu->getX(), 40);
            EXPECT_EQ(menu->getY(), 50);
            step(menu);
        }});
        FX::FXObject* sender = kind == 0 ? static_cast<FX::FXObject*>(d.previewView) : &d;
        EXPECT_EQ(d.handle(sender, FXSEL(FX::SEL_LEFTBUTTONPRESS, kind == 0 ? dMaterialEditor::ID_PREVIEW
                                                                            : dMaterialEditor::ID_LIBRARIES),
                           &event),
                  1);
        EXPECT_TRUE(steps.done());
        EXPECT_EQ(steps.unexpected, 0);
        return labels;
    };
    auto choose = [](const std::string& label) {
        return [label](FX::FXWindow* menu) { EXPECT_TRUE(ModalSteps::choose(menu, label)) << label; };
    };

    EXPECT_EQ(press(0,
                    [&](FX::FXWindow* menu) {
                        // Listed by name alone: the workshop has no preview of it.
                        EXPECT_EQ(dynamic_cast<FX::FXMenuCommand*>(menu->getLast())->getIcon(), nullptr);
                        EXPECT_TRUE(ModalSteps::choose(menu, "Slate"));
                    }),
              "stone|wood|Slate|");
    EXPECT_EQ(real_of(d.workingMaterial, "Shininess"), 7.0f);
    EXPECT_EQ(dMaterialEditor::LibraryPopupEditor, &d);
    press(0, choose("wood"));
    EXPECT_STREQ(window.materialLibrary->libraryNameField->getText().text(), "wood");
    // The current library's entries show its previews at half size.
    EXPECT_EQ(press(0,
                    [&](FX::FXWindow* menu) {
                        auto* oak = dynamic_cast<FX::FXMenuCommand*>(menu->getLast());
                        ASSERT_TRUE(oak && oak->getIcon());
                        EXPECT_EQ(oak->getIcon()->getWidth(), 32);
                        EXPECT_EQ(oak->getIcon()->getHeight(), 32);
                        EXPECT_TRUE(ModalSteps::choose(menu, "Oak"));
                    }),
              "stone|wood|Oak|");
    EXPECT_EQ(real_of(d.workingMaterial, "Shininess"), 13.0f);
    const std::string kept = d.workingModel->material->GetName().c_str();

    // Added to stone: a second material named as the editor's, with its values.
    EXPECT_EQ(press(1, choose("stone")), "stone|wood|");
    const std::string stem = scratch / "MaterialEditor/Libraries/stone/stone";
    x::array<x::string> names;
    ASSERT_EQ(Oxel::ReadLibraryNames(x::string((stem + ".names").c_str()), names), 2);
    EXPECT_STREQ(names[0].c_str(), "Brick");
    EXPECT_EQ(std::string(names[1].c_str()), kept);
    Oxel::PreviewImages previews;
    ASSERT_EQ(Oxel::ReadPreviewImages(x::string((stem + ".previews").c_str()), previews, -1), 0);
    EXPECT_EQ(previews.count, 2u);
    EXPECT_EQ(previews.width, 64u);
    ASSERT_TRUE(window.materialLibrary->ConfirmReplace());
    ASSERT_TRUE(window.materialLibrary->OpenLibraryFile(x::string((stem + ".xml").c_str()), true));
    ASSERT_EQ(window.materialLibrary->libraryModels.size(), 2u);
    const Handle added = window.materialLibrary->libraryModels[1]->material;
    EXPECT_EQ(std::string(added->GetName().c_str()), kept);
    EXPECT_EQ(real_of(added, "Shininess"), 13.0f);
    EXPECT_EQ(real_of(window.materialLibrary->libraryModels[0]->material, "Shininess"), 42.0f);

    // Added again while the workshop holds stone with an unsaved material: the
    // workshop's list takes it too, so its Save keeps both.
    window.materialLibrary->AddLibraryMaterial(model_with(named_whitted("Granite", 3.0f)), nullptr, true);
    ASSERT_TRUE(window.materialLibrary->saveButton->isEnabled());
    press(1, choose("stone"));
    ASSERT_EQ(window.materialLibrary->libraryModels.size(), 4u);
    EXPECT_EQ(real_of(window.materialLibrary->libraryModels[2]->material, "Shininess"), 3.0f);
    EXPECT_EQ(real_of(window.materialLibrary->libraryModels[3]->material, "Shininess"), 13.0f);
    EXPECT_FALSE(window.materialLibrary->SaveCurrentLibrary());
    ASSERT_TRUE(window.materialLibrary->OpenLibraryFile(x::string((stem + ".xml").c_str()), true));
    ASSERT_EQ(window.materialLibrary->libraryModels.size(), 4u);
    EXPECT_EQ(real_of(window.materialLibrary->libraryModels[2]->material, "Shininess"), 3.0f);
    EXPECT_EQ(real_of(window.materialLibrary->libraryModels[3]->material, "Shininess"), 13.0f);

    // A press while a list is open: the first list's run ends (nothing is left to
    // answer) and the second one is the pending list.
    FX::FXWindow* first = nullptr;
    FX::FXWindow* second = nullptr;
    std::string secondLabels;
    {
        ModalSteps steps({[&](FX::FXWindow* menu) {
                              first = menu;
                              d.handle(&d, FXSEL(FX::SEL_LEFTBUTTONPRESS, dMaterialEditor::ID_LIBRARIES), &event);
                          },
                          [&](FX::FXWindow* menu) {
                              second = menu;
                              secondLabels = menu_labels(menu);
                              EXPECT_EQ(window.libraryPopup, menu);
                              ModalSteps::end(menu, false);
                          }});
        EXPECT_EQ(d.handle(d.previewView, FXSEL(FX::SEL_LEFTBUTTONPRESS, dMaterialEditor::ID_PREVIEW), &event), 1);
        EXPECT_TRUE(steps.done());
        EXPECT_EQ(steps.unexpected, 0) << "the first list ran on";
    }
    ASSERT_TRUE(first && second);
    EXPECT_EQ(secondLabels, "stone|wood|");
    EXPECT_EQ(window.libraryPopup, second);

    // The editor going takes its list with it; a new editor finds none pending.
    close_dropping(d);
    delete fx.editor;
    fx.editor = nullptr;
    EXPECT_EQ(window.libraryPopup, nullptr);
    EXPECT_EQ(dMaterialEditor::LibraryPopupEditor, nullptr);
    {
        ModalSteps steps({[](FX::FXWindow* menu) { ModalSteps::end(menu, false); }});
        EXPECT_EQ(window.PopupLibraryList(&event, 1, 0, 1, nullptr), 1);
    }
    ASSERT_NE(window.libraryPopup, nullptr);
    fx.open_on_whitted();
    EXPECT_EQ(window.libraryPopup, nullptr);
}
