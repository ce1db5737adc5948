// The material editor's editing on a display: the working copy with its default
// modules and its tree, Apply Changes (same-name models, the kept name, refused while
// busy), Undo and Close, the property sheet's rows and value handlers, and the
// preview pane's size steps and rotation. The preview renders on a tracer that holds
// every render until it is told to stop, so each edit surely meets a running worker.
#include "Interface/materials/editor/material_editor.h"

#include "Interface/widgets/icon_pixels.h"
#include "Interface/common/language.h"
#include "Interface/widgets/sheet_rows.h"
#include "core/kinds/render/camera.h"
#include "core/kinds/appearance/material.h"
#include "core/shading/textures/bitmap_texture.h"
#include "engine/registry/process.h"
#include "modules/materials/materials.h"
#include "engine/scene/scene.h"
#include "bitmap_pick.h"
#include "gui_input.h"
#include "gui_main_window.h"
#include "holding_tracer.h"
#include "material_editor_fixture.h"
#include "scratch_folder.h"

#include <fx.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An object with one group of a Real, an RGB and a File parameter, which counts the
// writes that reach it while the preview worker runs and can refuse writes.
struct ProbeObject : Oxel::Object {
    float real = 12.345f;
    x::rgb_triple colour{0.5f, 0.25f, 0.0f};
    x::string file = x::string("maps/wood.jpg");
    bool refuse = false;
    int writes = 0, writesWhileRendering = 0;
    static constexpr const char* names[3] = {"Value", "Color", "Map"};
    int GetParameterGroupCount(int) override { return 1; }
    x::string GetParameterGroupName(int, int) override { return x::string("Probe"); }
    int GetGroupParameterCount(int, int) override { return 3; }
    int GetGroupParameterKind(int, int, int) override { return Oxel::row_value; }
    x::string GetGroupParameterName(int, int row, int) override { return x::string(names[row]); }
    bool GetParameterByPath(const x::string& path, x::any& value, Oxel::ObjectStack*) override {
        if (path == x::string(names[0])) value = x::any(real);
        else if (path == x::string(names[1])) value = x::any(colour);
        else if (path == x::string(names[2])) value = x::any::file(file);
        else return false;
        return true;
    }
    bool SetParameterByPath(const x::string& path, const x::any& value, Oxel::ObjectStack*) override {
        ++writes;
        if (dMaterialEditor::PreviewThread.Running()) ++writesWhileRendering;
        if (refuse) return false;
        if (path == x::string(names[0])) real = value.get_real();
        else if (path == x::string(names[1])) colour = value.get_rgb();
        else if (path == x::string(names[2])) file = value.get_file();
        else return false;
        return true;
    }
};

// An object whose "Map" is a bitmap texture handed out as a counted handle and whose
// "Clear" is an action (an empty object pointer); it counts its sheet builds.
class PictureProbe : public Oxel::Declared<PictureProbe, Oxel::Object> {
public:
    static const Oxel::ParameterTable<PictureProbe>& Parameters() {
        static const Oxel::ParameterTable<PictureProbe> table = {
            Oxel::param<PictureProbe>(
                "Map", x::value_type::pointer, "The picture",
                [](PictureProbe& h, x::any& v) { v = x::any::handle(h.map); }, nullptr),
            Oxel::param<PictureProbe>(
                "Clear", x::value_type::pointer, "Forget the picture",
                [](PictureProbe&, x::any& v) { v = x::any::pointer(nullptr); },
                [](PictureProbe& h, const x::any&) {
                    ++h.actions;
                    h.actionWhileRendering |= dMaterialEditor::PreviewThread.Running();
                    return true;
                }),
        };
        return table;
    }
    static const Oxel::GroupTable<PictureProbe>& Groups() {
        static const Oxel::GroupTable<PictureProbe> groups = {
            Oxel::ParameterGroup("Maps", {{Oxel::row_value, x::string("Map")}, {Oxel::row_value, x::string("Clear")}}),
        };
        return groups;
    }
    int GetParameterGroupCount(int panel) override {
        ++builds;
        return Declared::GetParameterGroupCount(panel);
    }
    x::iconnector<x::BitmapTexture> map = x::iconnector<x::BitmapTexture>::owning(new x::BitmapTexture);
    int actions = 0, builds = 0;
    bool actionWhileRendering = false;
};

}  // namespace

// An empty model's working copy holds a new default module in every slot, the
// combined intersection modifier filled; the tree shows the unnamed Whitted material.
TEST(GuiMaterialEditorEditing, EmptyModelGetsTheDefaultModules) {
    NEED_DISPLAY();
    EditorFixture fx;
    ModelList models;
    models.push_back(x::iconnector<Oxel::Model>());
    dMaterialEditor& d = fx.open(models);
    ASSERT_FALSE(d.workingModel.empty());
    const Oxel::Model& w = *d.workingModel.get();
    EXPECT_EQ(name_of(w.material), "Whitted Material");
    EXPECT_EQ(name_of(w.emittance), "Diffuse Light");
    EXPECT_EQ(name_of(w.interior), "Simple Fog Interior");
    EXPECT_EQ(name_of(w.intersectionModifier), "Combined Intersection Modifier");
    EXPECT_GT(w.intersectionModifier->GetChildCount(), 0u) << "Fill Modifiers did not run";
    EXPECT_EQ(name_of(w.acceptanceModifier), "Alpha Mapping");
    EXPECT_EQ(name_of(w.radianceModifier), "Edge Emphasis");
    // The selected module is the working model's material itself.
    EXPECT_EQ(d.workingMaterial.block(), w.material.block());
    ASSERT_EQ(d.materialTree->getNumItems(), 1);
    EXPECT_EQ(std::string(d.materialTree->getFirstItem()->getText().text()), " [Matte / Phong]");
    EXPECT_EQ(std::string(d.modelCombo->getItemText(0).text()), "Default Model");
    // The Basics page shows the material's rows, the preview runs.
    EXPECT_NE(row_named(d, 0, "Shininess"), nullptr);
    EXPECT_TRUE(dMaterialEditor::PreviewRunning);
}

// The intersection modifier of the working copy is always a filled combined one:
// a single modifier becomes its child, the null modifier none, a combined one stays.
// A "Material Instance" is edited as a copy of the material it instances.
TEST(GuiMaterialEditorEditing, WorkingCopyOfModifiersAndInstances) {
    NEED_DISPLAY();
    EditorFixture fx;
    // A bump mapping with a texture that varies (one without is void and is not copied).
    const Handle bump = new_module("Bump Mapping", Oxel::type_intersection_modifier);
    ASSERT_FALSE(bump.empty());
    ASSERT_TRUE(bump->SetChild(x::string("./Texture/"), new_module("Checker Texture", Oxel::type_texture),
                               Oxel::type_texture));
    const Handle combined = new_module("Combined Intersection Modifier", Oxel::type_intersection_modifier);
    ASSERT_TRUE(combined->SetChild(x::string(), bump->Clone(), Oxel::type_any));
    // What the fill adds depends on the registry: counted on a fresh combined modifier.
    unsigned filled = 0, filledBumps = 0, filledNested = 0;
    const auto count_children = [](const Handle& m, unsigned& bumps, unsigned& nested) {
        bumps = nested = 0;
        for (unsigned i = 0; i < m->GetChildCount(); ++i) {
            bumps += name_of(m->GetChild(i)) == "Bump Mapping";
            nested += name_of(m->GetChild(i)) == "Combined Intersection Modifier";
        }
    };
    {
        Handle probe = new_module("Combined Intersection Modifier", Oxel::type_intersection_modifier);
        Oxel::ObjectStack stack(&GlobalKernel);
        probe->ExecuteCommand(x::string("Fill Modifiers"), &stack);
        filled = probe->GetChildCount();
        count_children(probe, filledBumps, filledNested);
    }
    ASSERT_GT(filledBumps, 0u);
    const struct {
        const char* name;
        Handle modifier;
        unsigned bumps;  // the model's own
    } cases[] = {
        {"bump", bump, 1},
        {"null", new_module("Null Intersection Modifier", Oxel::type_intersection_modifier), 0},
        {"empty", Handle(), 0},
        {"combined", combined, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = model_with(named_whitted("Red", 10.0f));
        model->intersectionModifier = c.modifier;
        ModelList models;
        models.push_back(model);
        dMaterialEditor& d = fx.open(models);
        const Handle& made = d.workingModel->intersectionModifier;
        EXPECT_EQ(name_of(made), "Combined Intersection Modifier");
        EXPECT_GE(made->GetChildCount(), filled) << "Fill Modifiers did not run";
        // The model's own bump mapping beside the one the fill adds (which adds one
        // combined modifier too); a combined modifier is kept, not wrapped in another.
        unsigned bumps = 0, nested = 0;
        count_children(made, bumps, nested);
        EXPECT_EQ(bumps, filledBumps + c.bumps);
        EXPECT_EQ(nested, filledNested);
        EXPECT_EQ(close_dropping(d, d.closeButton, FXSEL(FX::SEL_COMMAND, dMaterialEditor::ID_CLOSE)), 1);
        delete fx.editor;
        fx.editor = nullptr;
    }

    Handle instance = new_module("Material Instance", Oxel::type_material);
    ASSERT_FALSE(instance.empty());
    x::iconnector<Oxel::Material>* instanced = Oxel::GetInstancedMaterial(dynamic_cast<Oxel::Material*>(instance.get()));
    ASSERT_NE(instanced, nullptr);
    const Handle shared = named_whitted("Shared", 10.0f);
    *instanced = x::iconnector_cast<Oxel::Material>(shared);
    ModelList models;
    models.push_back(model_with(instance));
    dMaterialEditor& d = fx.open(models);
    EXPECT_EQ(name_of(d.workingModel->material), "Whitted Material");
    EXPECT_EQ(std::string(d.materialTree->getFirstItem()->getText().text()), "Shared [Matte / Phong]");
    ParameterRow* row = row_named(d, 0, "Shininess");
    ASSERT_TRUE(row && row->dial);
    row->dial->setValue(3000);
    EXPECT_EQ(send(d, row->dial, FX::SEL_COMMAND, dMaterialEditor::ID_REAL_DIAL), 1);
    EXPECT_EQ(real_of(d.workingMaterial, "Shininess"), 30.0f);
    EXPECT_EQ(real_of(shared, "Shininess"), 10.0f);
}

TEST(GuiMaterialEditorEditing, DisplayNamesOfModules) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"Whitted Material", "Matte / Phong"},
        {"Set Whitted Material", "Set Matte / Phong"},
        {"Add Snell Material", "Add Dielectric / Glass"},
        {"Material Instance", "<Material Instance>"},
        {"whitted material", "whitted material"},
        {"Layered Material", "Layered Material"},
        {"Set ", "Set "},
        {"Reset", "Reset"},
    };
    for (const auto& c : cases) {
        x::string text(c.text);
        ApplyMaterialDisplayNames(text);
        EXPECT_EQ(std::string(text.c_str()), c.shown) << c.text;
    }
}

// Apply writes the working copy into the chosen model and, when asked, into the
// models whose material has exactly the same name, each keeping its name; with the
// model's shape in the preview only the chosen one. Close writes nothing.
TEST(GuiMaterialEditorEditing, ApplyWritesTheChosenAndTheSameNameModels) {
    NEED_DISPLAY();
    for (const bool modelShape : {false, true}) {
        SCOPED_TRACE(modelShape ? "model shape in preview" : "preview shape");
        EditorFixture fx;
        ModelList models;
        for (const char* name : {"Red", "Red", "red"}) models.push_back(model_with(named_whitted(name, 10.0f)));
        dMaterialEditor::ModelShapeInPreview = modelShape;
        // The opener's list, whose items Apply gives a picture of the preview.
        FX::FXIconList icons(fx.f.window, nullptr, 0, FX::ICONLIST_BIG_ICONS);
        for (int i = 0; i < 3; ++i) icons.appendItem("m");
        icons.create();
        fx.editor = new dMaterialEditor(fx.f.window, &icons, dMaterialEditor::material_mode);
        fx.editor->SetModels(models, 0);
        fx.editor->create();
        dMaterialEditor& d = *fx.editor;
        d.optionChecks[0]->setCheck(true);
        d.StopPreview();
        ASSERT_FALSE(dMaterialEditor::PreviewRunning);
        ASSERT_TRUE(d.workingMaterial->SetParameterByPath(x::string("Shininess"), x::any(77.0f), nullptr));
        d.workingMaterial->SetName(x::string("Blue"));
        // Not while a load runs elsewhere.
        loadInProgress = true;
        EXPECT_EQ(send(d, d.applyButton, FX::SEL_COMMAND, dMaterialEditor::ID_APPLY), 0);
        loadInProgress = false;
        EXPECT_EQ(real_of(models[0]->material, "Shininess"), 10.0f);
        EXPECT_FALSE(d.applied);

        EXPECT_EQ(send(d, d.applyButton, FX::SEL_COMMAND, dMaterialEditor::ID_APPLY), 1);
        EXPECT_TRUE(d.applied);
        EXPECT_EQ(real_of(models[0]->material, "Shininess"), 77.0f);
        EXPECT_EQ(real_of(models[1]->material, "Shininess"), modelShape ? 10.0f : 77.0f);
        EXPECT_EQ(real_of(models[2]->material, "Shininess"), 10.0f);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(std::string(models[i]->material->GetName().c_str()), i < 2 ? "Red" : "red") << i;
            const bool written = i == 0 || (i == 1 && !modelShape);
            FX::FXIcon* icon = icons.getItemBigIcon(int(i));
            EXPECT_EQ(icon ? icon->getWidth() : 0, written ? 96 : 0) << i;
            if (icon) {
                EXPECT_EQ(icon->getHeight(), 96) << i;
            }
        }
        // The working copy is the applied state again, the preview left stopped.
        EXPECT_EQ(real_of(d.workingModel->material, "Shininess"), 77.0f);
        EXPECT_NE(d.workingModel->material.block(), models[0]->material.block());
        EXPECT_FALSE(dMaterialEditor::PreviewRunning);

        // Another model chosen in the combo becomes the working copy.
        d.modelCombo->setCurrentItem(2, false);
        EXPECT_EQ(send(d, d.modelCombo, FX::SEL_COMMAND, dMaterialEditor::ID_MODEL), 1);
        EXPECT_EQ(std::string(d.materialTree->getFirstItem()->getText().text()), "red [Matte / Phong]");
        EXPECT_EQ(real_of(d.workingMaterial, "Shininess"), 10.0f);
        EXPECT_TRUE(dMaterialEditor::PreviewRunning);
        d.StopPreview();
        // An edit then Close: nothing more reaches the models.
        ASSERT_TRUE(d.workingMaterial->SetParameterByPath(x::string("Shininess"), x::any(5.0f), nullptr));
        EXPECT_EQ(close_dropping(d, d.closeButton, FXSEL(FX::SEL_COMMAND, dMaterialEditor::ID_CLOSE)), 1);
        EXPECT_EQ(real_of(models[0]->material, "Shininess"), 77.0f);
        EXPECT_EQ(GlobalKernel.ActiveScene(), fx.scene);
        delete fx.editor;
        fx.editor = nullptr;
        dMaterialEditor::ModelShapeInPreview = false;
        dMaterialEditor::ApplyToSameNameMaterials = false;
    }
}

// A layer chosen in the tree is edited through its row while the preview renders: the
// write waits for the worker's end, reaches the working copy's own layer and never
// the scene's; Undo brings back the model's state and restarts the preview.
TEST(GuiMaterialEditorEditing, LayerEditsReachOnlyTheWorkingCopy) {
    NEED_DISPLAY();
    EditorFixture fx;
    Handle layered = new_module("Layered Material", Oxel::type_material);
    ASSERT_FALSE(layered.empty());
    Oxel::ObjectStack stack(&GlobalKernel);
    ASSERT_TRUE(layered->ExecuteCommand(x::string("Add Whitted Material"), &stack));
    auto* sceneMaterial = dynamic_cast<Oxel::Material*>(layered.get());
    ASSERT_EQ(sceneMaterial->GetLayerCount(), 1u);
    const x::iconnector<Oxel::Material> sceneLayer = sceneMaterial->GetLayer(0);
    const float before = real_of(sceneLayer, "Shininess");
    ModelList models;
    models.push_back(model_with(layered));
    dMaterialEditor& d = fx.open(models);

    FX::FXTreeItem* top = d.materialTree->getFirstItem();
    ASSERT_NE(top, nullptr);
    ASSERT_NE(top->getFirst(), nullptr) << "the layer has no item";
    d.materialTree->setCurrentItem(top->getFirst(), false);
    ASSERT_TRUE(dMaterialEditor::PreviewThread.Running());
    EXPECT_EQ(send(d, d.materialTree, FX::SEL_CHANGED, dMaterialEditor::ID_MATERIAL_TREE), 1);
    EXPECT_NE(d.workingMaterial.block(), d.workingModel->material.block());
    ParameterRow* row = row_named(d, 0, "Shininess");
    ASSERT_TRUE(row && row->dial);
    EXPECT_TRUE(dMaterialEditor::PreviewThread.Running()) << "the selection restarts a running preview";
    row->dial->setValue(5000);
    EXPECT_EQ(send(d, row->dial, FX::SEL_COMMAND, dMaterialEditor::ID_REAL_DIAL), 1);
    EXPECT_EQ(real_of(d.workingMaterial, "Shininess"), 50.0f);
    EXPECT_EQ(real_of(sceneLayer, "Shininess"), before);
    EXPECT_TRUE(dMaterialEditor::PreviewRunning);

    EXPECT_EQ(send(d, d.undoButton, FX::SEL_COMMAND, dMaterialEditor::ID_UNDO), 1);
    EXPECT_EQ(d.workingMaterial.block(), d.workingModel->material.block());
    const auto* working = dynamic_cast<Oxel::Material*>(d.workingModel->material.get());
    ASSERT_EQ(working->GetLayerCount(), 1u);
    EXPECT_EQ(real_of(working->GetLayer(0), "Shininess"), before);
    EXPECT_TRUE(dMaterialEditor::PreviewRunning);
}

// The rows show their values and the handlers write through them; no write reaches
// the object while the preview worker renders, and a refused write leaves the
// preview stopped.
TEST(GuiMaterialEditorEditing, RowsShowAndWriteTheirValues) {
    NEED_DISPLAY();
    EditorFixture fx;
    dMaterialEditor& d = fx.open_on_whitted();
    auto* probe = new ProbeObject;
    const Handle owner = Handle::owning(probe);
    d.BuildParameterSheet(owner, 0, true, true);
    ASSERT_EQ(d.rows[0].size(), 3u);
    ParameterRow& real = d.rows[0][0];
    ParameterRow& colour = d.rows[0][1];
    ParameterRow& file = d.rows[0][2];
    ASSERT_TRUE(real.dial && real.text && colour.dial && colour.text && colour.button && file.text && file.button);
    EXPECT_EQ(real.dial->getValue(), 1234);
    EXPECT_EQ(std::string(real.text->getText().text()), "12.345");
    EXPECT_EQ(colour.dial->getValue(), 50);
    EXPECT_EQ(std::string(colour.text->getText().text()), "0.500");
    EXPECT_EQ(std::string(file.text->getText().text()), "maps/wood.jpg");
    probe->real = -1.0f;
    d.BuildParameterSheet(owner, 0, true, true);
    EXPECT_EQ(d.rows[0][0].dial->getValue(), 0);
    EXPECT_EQ(std::string(d.rows[0][0].text->getText().text()), "-1.000");

    const auto rendering = [&] {
        d.RestartPreview(0);
        return dMaterialEditor::PreviewThread.Running();
    };
    ParameterRow* row = &d.rows[0][0];
    ASSERT_TRUE(rendering());
    // A number typed is taken only as a whole; Enter on a text that is none shows the
    // value in force again.
    row->text->setText("0.5abc");
    EXPECT_EQ(send(d, row->text, FX::SEL_CHANGED, dMaterialEditor::ID_VALUE_TEXT), 1);
    EXPECT_EQ(probe->real, -1.0f);
    EXPECT_EQ(send(d, row->text, FX::SEL_COMMAND, dMaterialEditor::ID_VALUE_TEXT), 1);
    EXPECT_EQ(std::string(row->text->getText().text()), "-1.000");
    row->text->setText("0.5");
    EXPECT_EQ(send(d, row->text, FX::SEL_CHANGED, dMaterialEditor::ID_VALUE_TEXT), 1);
    EXPECT_EQ(probe->real, 0.5f);
    EXPECT_EQ(row->dial->getValue(), 50);
    EXPECT_TRUE(dMaterialEditor::PreviewRunning);
    // A dial turned during renders writes every position it passes.
    for (int position : {1234, 1250, 1300}) {
        ASSERT_TRUE(rendering());
        row->dial->setValue(position);
        EXPECT_EQ(send(d, row->dial, FX::SEL_CHANGED, dMaterialEditor::ID_REAL_DIAL), 1);
        EXPECT_FLOAT_EQ(probe->real, position / 100.0f);
    }
    EXPECT_EQ(std::string(row->text->getText().text()), "13.000");

    row = &d.rows[0][1];
    ASSERT_TRUE(rendering());
    row->dial->setValue(80);
    EXPECT_EQ(send(d, row->dial, FX::SEL_COMMAND, dMaterialEditor::ID_COLOR_DIAL), 1);
    EXPECT_NEAR(probe->colour.red, 0.8f, 1e-6f);
    EXPECT_NEAR(probe->colour.green, 0.4f, 1e-6f);
    EXPECT_EQ(probe->colour.blue, 0.0f);
    EXPECT_EQ(std::string(row->text->getText().text()), "0.800");
    EXPECT_TRUE(dMaterialEditor::PreviewRunning);
    // "0.5" typed passes "0" and "0.": the colour keeps its hue through black.
    for (const char* typed : {"0", "0.", "0.5"}) {
        row->text->setText(typed);
        EXPECT_EQ(send(d, row->text, FX::SEL_CHANGED, dMaterialEditor::ID_COLOR_TEXT), 1);
    }
    EXPECT_NEAR(probe->colour.red, 0.5f, 1e-6f);
    EXPECT_NEAR(probe->colour.green, 0.25f, 1e-6f);
    EXPECT_EQ(probe->colour.blue, 0.0f);
    row->text->setText("-");
    EXPECT_EQ(send(d, row->text, FX::SEL_COMMAND, dMaterialEditor::ID_COLOR_TEXT), 1);
    EXPECT_EQ(std::string(row->text->getText().text()), "0.500");
    EXPECT_NEAR(probe->colour.red, 0.5f, 1e-6f);

    // Refused: answered 0, the text as it was, the preview not restarted.
    probe->refuse = true;
    row = &d.rows[0][0];
    ASSERT_TRUE(rendering());
    row->dial->setValue(700);
    EXPECT_EQ(send(d, row->dial, FX::SEL_COMMAND, dMaterialEditor::ID_REAL_DIAL), 0);
    EXPECT_EQ(std::string(row->text->getText().text()), "13.000");
    EXPECT_FALSE(dMaterialEditor::PreviewRunning);
    EXPECT_GE(probe->writes, 6);
    EXPECT_EQ(probe->writesWhileRendering, 0);
}

// The File row's browse button offers the file's folder and kind and leaves the
// current directory alone, open or closed; a pick reaches the object.
TEST(GuiMaterialEditorEditing, FileRowBrowsesWithoutChangingTheCurrentDirectory) {
    NEED_DISPLAY();
    EditorFixture fx;
    dMaterialEditor& d = fx.open_on_whitted();
    auto* probe = new ProbeObject;
    const std::string folder = ::testing::TempDir() + "maps_" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    probe->file = x::string((folder + "/wood.jpg").c_str());
    const Handle owner = Handle::owning(probe);
    d.BuildParameterSheet(owner, 0, true, true);
    ParameterRow& file = d.rows[0][2];
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    std::string patterns, during, directory;
    {
        ModalSteps steps({[&](FX::FXWindow* w) {
            auto* files = dynamic_cast<FX::FXFileDialog*>(w);
            ASSERT_NE(files, nullptr);
            patterns = files->getPatternList().text();
            directory = files->getDirectory().text();
            char now[4096];
            during = getcwd(now, sizeof now) ? now : "";
            files->setFilename((folder + "/chosen.jpg").c_str());
            ModalSteps::end(w, true);
        }});
        EXPECT_EQ(send(d, file.button, FX::SEL_COMMAND, dMaterialEditor::ID_BROWSE_FILE), 1);
        EXPECT_EQ(steps.unexpected, 0);
    }
    EXPECT_EQ(patterns.substr(0, std::string("JPG Files (*.jpg)").size()), "JPG Files (*.jpg)");
    if (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    EXPECT_EQ(directory, folder);
    EXPECT_EQ(during, here);
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_EQ(std::string(after), here);
    EXPECT_EQ(std::string(probe->file.c_str()), folder + "/chosen.jpg");
    EXPECT_EQ(probe->writesWhileRendering, 0);
    EXPECT_TRUE(dMaterialEditor::PreviewRunning);
    ::rmdir(folder.c_str());
}

// Larger steps 96, 128, 192, then declines; each side steps on its own; the size is
// stored as "%ux%u" and the pane takes it. The slider's turns are absolute.
TEST(GuiMaterialEditorEditing, PreviewSizeStepsAndTurns) {
    NEED_DISPLAY();
    EditorFixture fx;
    dMaterialEditor::PreviewWidth = dMaterialEditor::PreviewHeight = 96;
    dMaterialEditor& d = fx.open_on_whitted();
    FX::FXObject* larger = d.previewView;  // the sender is not looked at
    for (int side : {128, 192}) {
        EXPECT_EQ(send(d, larger, FX::SEL_COMMAND, dMaterialEditor::ID_PREVIEW_LARGER), 1);
        EXPECT_EQ(dMaterialEditor::PreviewWidth, side);
        EXPECT_EQ(dMaterialEditor::PreviewHeight, side);
        EXPECT_EQ(d.previewImage->getWidth(), side);
        EXPECT_EQ(d.previewView->getWidth(), side + 8);
        EXPECT_EQ(std::string(application()->reg().readStringEntry("Settings", "Material Preview Resolution", "")),
                  std::to_string(side) + "x" + std::to_string(side));
        EXPECT_TRUE(dMaterialEditor::PreviewRunning);
    }
    EXPECT_EQ(send(d, larger, FX::SEL_COMMAND, dMaterialEditor::ID_PREVIEW_LARGER), 0);
    EXPECT_EQ(send(d, larger, FX::SEL_COMMAND, dMaterialEditor::ID_PREVIEW_SMALLER), 1);
    EXPECT_EQ(dMaterialEditor::PreviewWidth, 128);
    dMaterialEditor::PreviewWidth = 100;
    dMaterialEditor::PreviewHeight = 300;
    EXPECT_EQ(send(d, larger, FX::SEL_COMMAND, dMaterialEditor::ID_PREVIEW_LARGER), 1);
    EXPECT_EQ(dMaterialEditor::PreviewWidth, 128);
    EXPECT_EQ(dMaterialEditor::PreviewHeight, 300);
    dMaterialEditor::PreviewWidth = 100;
    EXPECT_EQ(send(d, larger, FX::SEL_COMMAND, dMaterialEditor::ID_PREVIEW_SMALLER), 1);
    EXPECT_EQ(dMaterialEditor::PreviewWidth, 96);
    EXPECT_EQ(dMaterialEditor::PreviewHeight, 192);

    const auto camera_frame = [] {
        const Oxel::Scene& s = *dMaterialEditor::Preview.GetScene().get();
        return dynamic_cast<const Oxel::Camera&>(*s.activeCamera.get()).GetFrameConst();
    };
    for (int position : {12, 6}) {
        d.rotationSlider->setValue(position);
        EXPECT_EQ(send(d, d.rotationSlider, FX::SEL_COMMAND, dMaterialEditor::ID_ROTATE_PREVIEW), 1);
    }
    EXPECT_TRUE(dMaterialEditor::PreviewRunning);
    d.StopPreview();
    const x::transform turned = camera_frame();
    ASSERT_TRUE(dMaterialEditor::Preview.RotateCamera(90.0f));
    const x::transform oracle = camera_frame();
    for (int a = 0; a < 3; ++a) {
        EXPECT_FLOAT_EQ(turned.axis(a).x, oracle.axis(a).x);
        EXPECT_FLOAT_EQ(turned.axis(a).z, oracle.axis(a).z);
    }
    EXPECT_FLOAT_EQ(turned.origin.x, oracle.origin.x);
    EXPECT_FLOAT_EQ(turned.origin.z, oracle.origin.z);
    dMaterialEditor::Preview.RotateCamera(0.0f);
    dMaterialEditor::PreviewWidth = dMaterialEditor::PreviewHeight = 96;
}

// A glass's "N-K File" row offers the installed n-k files; the one chosen reaches the
// working copy's glass and its interior, which reads the same file, and nothing of
// the scene's model.
TEST(GuiMaterialEditorEditing, GlassNkFileReachesTheWorkingCopyOnly) {
    NEED_DISPLAY();
    std::string pattern = scratch_root() + "/oxel-nk-XXXXXX";
    ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
    const std::string program = pattern;
    ASSERT_EQ(::mkdir((program + "/n-k").c_str(), 0700), 0);
    std::ofstream(program + "/n-k/gold.nk") << "4 380 780 2  0.4 2.5  0.4 2.5";
    {
        EditorFixture fx;
        // After the main window, which sets the program's folder when it is made.
        const x::string savedProgram = Oxel::GetApplicationDirectory();
        Oxel::SetApplicationDirectory(x::string(pattern.c_str()));
        Handle glass = new_module("Snell Material", Oxel::type_material);
        ASSERT_FALSE(glass.empty());
        ModelList models;
        models.push_back(model_with(glass));
        dMaterialEditor& d = fx.open(models);
        ParameterRow* row = row_named(d, 0, "N-K File");
        ASSERT_TRUE(row && row->combo) << "no choice row";
        const int gold = row->combo->findItem("gold.nk");
        ASSERT_GE(gold, 0);
        const Handle interior = d.workingModel->interior;
        x::any before;
        ASSERT_TRUE(interior->GetParameterByPath(x::string("Falloff"), before, nullptr));
        // As a pick in the list shows it (the list's current item may already be it).
        row->combo->setText(row->combo->getItem(gold));
        ASSERT_TRUE(dMaterialEditor::PreviewThread.Running());
        EXPECT_EQ(send(d, row->combo, FX::SEL_COMMAND, dMaterialEditor::ID_CHOICE), 1);
        x::any value;
        ASSERT_TRUE(d.workingModel->material->GetParameterByPath(x::string("N-K File"), value, nullptr));
        EXPECT_EQ(std::string(value.get_string().c_str()), "gold.nk");
        x::any after;
        ASSERT_TRUE(interior->GetParameterByPath(x::string("Falloff"), after, nullptr));
        EXPECT_FALSE(after.get_rgb().red == before.get_rgb().red && after.get_rgb().green == before.get_rgb().green &&
                     after.get_rgb().blue == before.get_rgb().blue)
            << "the interior did not read the file";
        ASSERT_TRUE(glass->GetParameterByPath(x::string("N-K File"), value, nullptr));
        EXPECT_EQ(std::string(value.get_string().c_str()), "");
        EXPECT_TRUE(models[0]->interior.empty());
        EXPECT_TRUE(dMaterialEditor::PreviewRunning);
        Oxel::SetApplicationDirectory(savedProgram);
    }
    std::system(("rm -rf '" + program + "'").c_str());
}

// Twenty dial moves in a row while the preview renders on the program's own tracer:
// each is written at once and shown on its row, a release restarts the one worker,
// and the render that follows the last one ends with a picture.
TEST(GuiMaterialEditorEditing, DialMovesDuringRendersTakeEffectAtOnce) {
    NEED_DISPLAY();
    MainWindowFixture f;
    InitLanguageTable(nullptr);
    show_scene(f.window, sphere_scene());
    ModelList models;
    models.push_back(model_with(named_whitted("Red", 10.0f)));
    dMaterialEditor::PreviewWidth = dMaterialEditor::PreviewHeight = 192;
    {
        dMaterialEditor d(f.window, nullptr, dMaterialEditor::material_mode);
        d.SetModels(models, 0);
        d.create();
        ParameterRow* row = row_named(d, 0, "Shininess");
        ASSERT_TRUE(row && row->dial && row->text);
        int restarts = 0;
        for (int i = 0; i < 20; ++i) {
            const int position = 1000 + 37 * i;
            row->dial->setValue(position);
            const bool release = i % 4 == 3;
            EXPECT_EQ(send(d, row->dial, release ? FX::SEL_COMMAND : FX::SEL_CHANGED, dMaterialEditor::ID_REAL_DIAL), 1);
            EXPECT_EQ(std::string(row->text->getText().text()), RealRowText(position / 100.0f)) << i;
            EXPECT_FLOAT_EQ(real_of(d.workingMaterial, "Shininess"), position / 100.0f) << i;
            // Turning leaves the preview stopped; a release starts the one worker again.
            EXPECT_EQ(dMaterialEditor::PreviewRunning, release) << i;
            restarts += release;
            application()->runWhileEvents();
        }
        EXPECT_EQ(restarts, 5);
        ASSERT_TRUE(pump_until([] { return !dMaterialEditor::PreviewRunning; })) << "the last preview did not end";
        EXPECT_FALSE(dMaterialEditor::PreviewThread.failed);
        EXPECT_TRUE(dMaterialEditor::PreviewImage.shown_picture());
        EXPECT_EQ(dMaterialEditor::PreviewImage.columns(), 192u);
        close_dropping(d);
    }
    dMaterialEditor::PreviewWidth = dMaterialEditor::PreviewHeight = 96;
}

// The pane shows the render while it is under way (the refresh timer re-arms while
// the worker runs) and stops refreshing once the worker has ended.
TEST(GuiMaterialEditorEditing, PaneRefreshesWhileTheWorkerRenders) {
    NEED_DISPLAY();
    EditorFixture fx;
    dMaterialEditor& d = fx.open_on_whitted();
    ASSERT_TRUE(dMaterialEditor::PreviewRunning);
    // The holding tracer's picture is 2 x 2: the pane takes its size once refreshed.
    ASSERT_TRUE(pump_until([&] { return d.previewImage->getWidth() == 2; })) << "no refresh during the render";
    EXPECT_TRUE(dMaterialEditor::PreviewThread.Running());
    EXPECT_TRUE(dMaterialEditor::PreviewRunning);
    fx.tracer->letGo = true;
    ASSERT_TRUE(pump_until([] { return !dMaterialEditor::PreviewRunning; })) << "the end was not seen";
    EXPECT_FALSE(dMaterialEditor::PreviewThread.Running());
}

// A bitmap row takes the images of the bitmap picked from the saved scene's list (none
// when nothing is picked) and shows them; an action row performs its action and
// rebuilds the page. Both restart the preview, and neither writes while it renders.
TEST(GuiMaterialEditorEditing, BitmapAndActionRows) {
    NEED_DISPLAY();
    EditorFixture fx;
    const Oxel::BitmapInfo red = RedBitmap();
    fx.scene->bitmaps.push_back(red);
    dMaterialEditor& d = fx.open_on_whitted();
    auto* probe = new PictureProbe;
    const Handle owner = Handle::owning(probe);
    dMaterialEditor::SmallPreviewIcons = true;
    d.BuildParameterSheet(owner, 0, true, true);
    ASSERT_EQ(d.rows[0].size(), 2u);
    ParameterRow* map = &d.rows[0][0];
    ASSERT_TRUE(map->button && map->icon);
    EXPECT_EQ(map->icon->getWidth(), 16);
    EXPECT_EQ(map->button->getWidth(), 18);
    const auto swatch = [&] { return d.rows[0][0].icon->getData()[0] & 0xffffffu; };
    EXPECT_EQ(swatch(), 0u);
    for (bool first : {true, false}) {
        SCOPED_TRACE(first ? "picked" : "none picked");
        d.RestartPreview(0);
        ModalSteps steps({[&](FX::FXWindow* w) { PickBitmap(w, first); }});
        EXPECT_EQ(send(d, map->button, FX::SEL_COMMAND, dMaterialEditor::ID_TEXTURE), 1);
        EXPECT_EQ(steps.unexpected, 0);
        if (first) {
            EXPECT_EQ(probe->map->color.get(), red.color.get());
        } else {
            EXPECT_FALSE(probe->map->has_images());
        }
        EXPECT_EQ(swatch(), first ? PackIconPixel(220, 20, 10) & 0xffffffu : 0u);
        EXPECT_TRUE(dMaterialEditor::PreviewRunning);
    }
    const int builds = probe->builds;
    d.RestartPreview(0);
    ASSERT_TRUE(dMaterialEditor::PreviewThread.Running());
    EXPECT_EQ(send(d, d.rows[0][1].button, FX::SEL_COMMAND, dMaterialEditor::ID_ACTION), 1);
    EXPECT_EQ(probe->actions, 1);
    EXPECT_FALSE(probe->actionWhileRendering);
    EXPECT_GT(probe->builds, builds);
    EXPECT_EQ(d.rows[0].size(), 2u);
    EXPECT_TRUE(dMaterialEditor::PreviewRunning);
}
