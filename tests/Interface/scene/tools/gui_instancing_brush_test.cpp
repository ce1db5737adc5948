// The "Instancing Brush" dialog from Tools: its defaults, typed values and their
// limits, the grid row's enabling, Tool Size reaching the viewer's brush, and a chosen
// package that an Undo takes out of the scene leaving the brush reset.
#include "Interface/scene/gl_viewer.h"
#include "Interface/scene/tools/instancing_brush.h"
#include "Interface/materials/editor/material_editor.h"
#include "Interface/widgets/wait_or_cancel.h"
#include "core/shading/textures/textures.h"
#include "viewer/drawing/drawing_settings.h"
#include "gui_input.h"
#include "gui_main_window.h"
#include "gui_pixels.h"

#include <string>
#include <type_traits>

namespace {

// Text typed into a field, with the change notice the field sends its target.
void type(FX::FXTextField* field, const char* text) {
    field->setText(text);
    field->getTarget()->handle(field, FXSEL(FX::SEL_CHANGED, field->getSelector()), (void*)text);
}

// A control set as the user would, with the notice it sends its target.
template <class Control, class Value>
void set(Control* control, Value value, FX::FXuint type) {
    if constexpr (std::is_same_v<Control, FX::FXCheckButton>)
        control->setCheck(value);
    else
        control->setValue(value);
    control->getTarget()->handle(control, FXSEL(type, control->getSelector()), nullptr);
}

// The dialog's update rules run now (the toolkit runs them when it is idle).
void refresh(dInstancingBrush& b) {
    b.forceRefresh();
    settle();
}

// A package "Forest" of the model, appended to the scene's models.
x::iconnector<Oxel::ModelPackage> add_forest(Oxel::Scene& scene, const x::iconnector<Oxel::Model>& model) {
    auto package = x::iconnector<Oxel::ModelPackage>::owning(new Oxel::ModelPackage);
    package->SetName(x::string("Forest"));
    package->SetInstancedModel(model);
    scene.models.push_back(package);
    return package;
}

dInstancingBrush& open_brush(dMainFrame& w) {
    EXPECT_EQ(w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_INSTANCING_BRUSH), nullptr), 1);
    EXPECT_TRUE(pump_until([&] { return w.instancingBrush->shown(); }));
    return *w.instancingBrush;
}

TEST(GuiInstancingBrush, FreshDialogAndTypedValues) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    dInstancingBrush& b = open_brush(w);
    refresh(b);
    EXPECT_STREQ(b.getTitle().text(), "Instancing Brush");
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(b.perturbationSliders[i]->getValue(), 0) << i;
        EXPECT_STREQ(b.perturbationTexts[i]->getText().text(), "0.00") << i;
    }
    EXPECT_STREQ(b.distanceText->getText().text(), "1.00");
    EXPECT_EQ(b.distanceDial->getValue(), 100);
    EXPECT_STREQ(b.toolSizeText->getText().text(), "0");
    EXPECT_STREQ(b.populationText->getText().text(), "1000");
    EXPECT_EQ(b.populationDial->getValue(), 1000);
    EXPECT_FALSE(b.gridCheck->getCheck());
    for (FX::FXRealSpinner* s : b.gridSpinners) {
        EXPECT_EQ(s->getValue(), 1.0);
        EXPECT_FALSE(s->isEnabled());
    }
    EXPECT_TRUE(b.frontSideCheck->getCheck());
    EXPECT_FALSE(b.modifiedDensityCheck->getCheck());
    EXPECT_FALSE(b.densityButton->isEnabled());
    EXPECT_FALSE(b.populateButton->isEnabled());
    EXPECT_FALSE(b.brushButton->isEnabled());
    EXPECT_FALSE(b.eraserButton->isEnabled());
    screenshot("instancing_brush_fresh");

    // Perturbations are limited to 0 ... 1.
    const struct {
        const char* text;
        float stored;
        int slider;
    } perturbations[] = {{"1.5", 1, 100}, {"-3", 0, 0}, {"abc", 0, 0}, {"0.37", 0.37f, 37}, {"nan", 0, 0}};
    for (const auto& c : perturbations) {
        type(b.perturbationTexts[0], c.text);
        EXPECT_EQ(b.settings.direction, c.stored) << c.text;
        EXPECT_EQ(b.perturbationSliders[0]->getValue(), c.slider) << c.text;
    }
    // Tool Size reaches the viewer's brush; the dial stops at its end.
    const struct {
        const char* text;
        float stored;
        int dial;
    } sizes[] = {{"250", 250, 100}, {"42", 42, 42}, {"-7", 0, 0}, {"1e9", 1000, 100}};
    for (const auto& c : sizes) {
        type(b.toolSizeText, c.text);
        EXPECT_EQ(b.settings.toolSize, c.stored) << c.text;
        EXPECT_EQ(w.viewer->brush_radius, c.stored) << c.text;
        EXPECT_EQ(b.toolSizeDial->getValue(), c.dial) << c.text;
    }
    // Population: at least 1, a typed count at most ten million.
    const struct {
        const char* text;
        std::uint32_t stored;
        int dial;
    } populations[] = {{"0", 1, 1}, {"-5", 1, 1}, {"250000", 250000, 100000}, {"99999999999", 10000000, 100000},
                       {"64", 64, 64}};
    for (const auto& c : populations) {
        type(b.populationText, c.text);
        EXPECT_EQ(b.settings.population, c.stored) << c.text;
        EXPECT_EQ(b.populationDial->getValue(), c.dial) << c.text;
    }
    // The distance dial reads hundredths; typed text has no upper limit.
    set(b.distanceDial, 37, FX::SEL_CHANGED);
    EXPECT_FLOAT_EQ(b.settings.distance, 0.37f);
    EXPECT_STREQ(b.distanceText->getText().text(), "0.37");
    type(b.distanceText, "2500");
    EXPECT_EQ(b.settings.distance, 2500.0f);
    EXPECT_EQ(b.distanceDial->getValue(), 100000);

    // Grid enables its row; unchecking keeps the spacings.
    set(b.gridCheck, FX::FXbool(true), FX::SEL_COMMAND);
    EXPECT_TRUE(b.settings.useGrid);
    for (FX::FXRealSpinner* s : b.gridSpinners) EXPECT_TRUE(s->isEnabled());
    set(b.gridSpinners[1], 2.5, FX::SEL_CHANGED);
    EXPECT_EQ(b.settings.gridY, 2.5f);
    set(b.gridCheck, FX::FXbool(false), FX::SEL_COMMAND);
    for (FX::FXRealSpinner* s : b.gridSpinners) EXPECT_FALSE(s->isEnabled());
    EXPECT_EQ(b.gridSpinners[1]->getValue(), 2.5);
    set(b.modifiedDensityCheck, FX::FXbool(true), FX::SEL_COMMAND);
    EXPECT_TRUE(b.densityButton->isEnabled());
}

// A package chosen in the brush and then taken away by Undo (of the Duplicate that
// made it): the brush forgets it, its handles go, and no rule reads it again.
TEST(GuiInstancingBrush, PackageUndoneWhileChosenResetsTheBrush) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    GLQViewer& v = *w.viewer;
    auto scene = sphere_scene();
    auto tree = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    tree->SetName(x::string("Tree"));
    tree->surface = new_module("Sphere", Oxel::type_surface);
    scene->modelInstances.push_back(tree);
    auto package = add_forest(*scene, tree);
    package->ExecuteCommand(x::string("Add Instance"), nullptr);
    show_scene(&w, scene);

    // Duplicate the package: one undo step that adds the copy.
    x::array<int> none, one;
    one.push_back(1);
    ASSERT_TRUE(v.ChangeObjectsSelection(one, none, none, 1));
    ASSERT_EQ(v.handle(&w, FXSEL(FX::SEL_COMMAND, GLQViewer::ID_DUPLICATE), nullptr), 1);
    ASSERT_EQ(scene->models.size(), 3u);
    const Oxel::Handle copy = scene->models[2];
    ASSERT_TRUE(static_cast<const Oxel::Model*>(copy.get())->IsPackage());

    // The list: the instance model, then both packages.
    dInstancingBrush& b = open_brush(w);
    ASSERT_EQ(b.instanceCombo->getNumItems(), 3);
    EXPECT_STREQ(b.instanceCombo->getItemText(0).text(), "Tree");
    EXPECT_EQ(std::string(b.instanceCombo->getItemText(1).text()), std::string(package->GetName().c_str()) + "*");
    b.instanceCombo->setCurrentItem(2, true);
    ASSERT_EQ(b.settings.instanceModel.block(), copy.block());
    brushPackage = x::iconnector_cast<Oxel::ModelPackage>(copy);  // as a prepared stroke holds it
    refresh(b);
    EXPECT_TRUE(b.eraserButton->isEnabled());
    EXPECT_FALSE(b.brushButton->isEnabled());  // no canvas
    v.SetMouseAction(6);

    // Undo takes the copy out of the scene.
    v.handle(&w, FXSEL(FX::SEL_COMMAND, GLQViewer::ID_UNDO), nullptr);
    ASSERT_EQ(scene->models.size(), 2u);
    EXPECT_TRUE(b.settings.instanceModel.empty());
    EXPECT_TRUE(brushPackage.empty());
    EXPECT_EQ(brushPoints.point_count(), 0u);
    EXPECT_STREQ(b.instanceCombo->getText().text(), "");
    refresh(b);
    EXPECT_FALSE(b.eraserButton->isEnabled());
    EXPECT_EQ(v.mouse_action, 0);  // the brush lost its purpose
    EXPECT_EQ(b.instanceCombo->getNumItems(), 2);  // the list follows the scene

    // A canvas model deleted from the scene goes from the brush too.
    x::array<int> sphere;
    sphere.push_back(0);
    v.ClearSelection();
    ASSERT_TRUE(v.ChangeObjectsSelection(sphere, none, none, 1));
    EXPECT_EQ(b.handle(&b, FXSEL(FX::SEL_COMMAND, dInstancingBrush::ID_CANVAS), nullptr), 1);
    ASSERT_EQ(b.settings.canvasModels.size(), 1u);
    EXPECT_STREQ(b.canvasField->getText().text(), scene->models[0]->GetName().c_str());
    ASSERT_EQ(v.handle(&w, FXSEL(FX::SEL_COMMAND, GLQViewer::ID_DELETE), nullptr), 1);
    ASSERT_EQ(scene->models.size(), 1u);
    EXPECT_TRUE(b.settings.canvasModels.empty());
    EXPECT_STREQ(b.canvasField->getText().text(), "");
}

// The density texture opens in the texture editor, shown as its tree: first an empty
// weighted texture, then a copy of the accepted one; Cancel keeps what was there.
TEST(GuiInstancingBrush, DensityTextureEditsAWeightedCopy) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dInstancingBrush& b = open_brush(f.window[0]);
    set(b.modifiedDensityCheck, FX::FXbool(true), FX::SEL_COMMAND);
    x::iconnector<Oxel::Texture> seen;
    auto edit = [&](bool accept) {
        ModalSteps steps({[&](FX::FXWindow* window) {
            auto* editor = dynamic_cast<dMaterialEditor*>(window);
            ASSERT_TRUE(editor);
            seen = editor->editedTexture;
            EXPECT_NE(editor->textureTree->getFirstItem(), nullptr) << "the texture is not shown";
            editor->handle(editor, FXSEL(FX::SEL_COMMAND, accept ? dMaterialEditor::ID_APPLY : FX::FXDialogBox::ID_CANCEL),
                           nullptr);
        }});
        EXPECT_EQ(b.handle(b.densityButton, FXSEL(FX::SEL_COMMAND, dInstancingBrush::ID_DENSITY_TEXTURE), nullptr), 1);
    };
    edit(true);
    ASSERT_FALSE(seen.empty());
    const auto* blend = dynamic_cast<const x::BlendedTexture*>(seen->GetConstTexture());
    ASSERT_TRUE(blend);
    EXPECT_TRUE(blend->layers.empty());
    EXPECT_EQ(b.settings.densityTexture.block(), seen.block());
    const x::iconnector<Oxel::Texture> first = seen;
    edit(false);
    EXPECT_NE(seen.block(), first.block());  // a copy was edited
    EXPECT_EQ(std::string(seen->GetModuleName().c_str()), "Weighted Texture");
    EXPECT_EQ(b.settings.densityTexture.block(), first.block());  // cancelled: unchanged
}

// A plain model chosen for the brush: Brush asks for the package's name, answers a
// name conflict, wraps the model into a new package of the scene and enters the
// stroke events; a press over the canvas paints instances there and the eraser takes
// those under the pointer away. Cancel at the conflict changes nothing.
TEST(GuiInstancingBrush, BrushWrapsAPlainModelPaintsAndErases) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    GLQViewer& v = *w.viewer;
    auto scene = sphere_scene();
    auto named_sphere = [](const char* name, float radius) {
        auto m = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
        m->SetName(x::string(name));
        m->surface = new_module("Sphere", Oxel::type_surface);
        m->frame = x::transform(x::vec3(radius, 0, 0), x::vec3(0, radius, 0), x::vec3(0, 0, radius), x::vec3(0, 0, 0),
                                x::transform::orthogonal);
        return m;
    };
    auto tree = named_sphere("Tree", 0.05f);
    scene->models.push_back(tree);
    scene->modelInstances.push_back(named_sphere("Tree", 1));
    scene->modelInstances.push_back(named_sphere("Tree #3", 1));
    show_scene(&w, scene);
    v.handle(&w, FXSEL(FX::SEL_COMMAND, GLQViewer::ID_FIT), nullptr);
    settle();

    dInstancingBrush& b = open_brush(w);
    b.settings.instanceModel = tree;
    b.settings.canvasModels.push_back(x::iconnector_cast<Oxel::Model>(scene->models[0]));
    b.settings.distance = 0.001f;
    b.settings.toolSize = 20;
    FX::FXString asked;
    int conflicts = 0;
    FX::FXuint answer = FX::MBOX_CLICKED_CANCEL;
    b.askPackageName = [&](FX::FXString& name) {
        asked = name;
        name = "Forest";
        return true;
    };
    b.askNameConflict = [&] {
        ++conflicts;
        return answer;
    };

    // A locked viewer (a render, load or script holds the scene): no command runs.
    v.Lock();
    for (int id : {dInstancingBrush::ID_BRUSH, dInstancingBrush::ID_POPULATE})
        EXPECT_EQ(b.handle(&b, FXSEL(FX::SEL_COMMAND, id), nullptr), 0) << id;
    v.Unlock();
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(scene->models.size(), 2u);

    // Cancel at the conflict (the window's own question): no package, no copy, no
    // stroke events.
    b.askNameConflict = nullptr;
    std::string question;
    {
        ModalSteps steps({[&](FX::FXWindow* box) {
            question = ModalSteps::title(box) + "|" + gui_input::texts_of(box);
            box->handle(box, FXSEL(FX::SEL_COMMAND, FX::FXMessageBox::ID_CLICKED_CANCEL), nullptr);
        }});
        EXPECT_EQ(b.handle(&b, FXSEL(FX::SEL_COMMAND, dInstancingBrush::ID_BRUSH), nullptr), 1);
    }
    EXPECT_EQ(question, "Name Conflict|An instance with the same name already exists. Do you want to link\n"
                        "to existing instance or create a copy of the selected primitive model?\n\n"
                        "Yes: link to existing instance.\nNo: create a new copy.|Yes|No|Cancel");
    EXPECT_STREQ(asked.text(), "New Package");
    b.askNameConflict = [&] {
        ++conflicts;
        return answer;
    };
    EXPECT_EQ(scene->models.size(), 2u);
    EXPECT_EQ(scene->modelInstances.size(), 2u);
    EXPECT_EQ(b.settings.instanceModel.block(), tree.block());
    EXPECT_NE(v.mouse_action, 6);

    // No: a copy numbered after the largest "Tree #n", instanced by a new package.
    answer = FX::MBOX_CLICKED_NO;
    EXPECT_EQ(b.handle(&b, FXSEL(FX::SEL_COMMAND, dInstancingBrush::ID_BRUSH), nullptr), 1);
    ASSERT_EQ(scene->modelInstances.size(), 3u);
    EXPECT_STREQ(scene->modelInstances[2]->GetName().c_str(), "Tree #4");
    ASSERT_EQ(scene->models.size(), 3u);
    const auto* package = static_cast<Oxel::Model*>(scene->models[2].get());
    ASSERT_TRUE(package->IsPackage());
    EXPECT_STREQ(package->GetName().c_str(), "Forest (Tree #4)");
    EXPECT_STREQ(b.instanceCombo->getText().text(), "Forest (Tree #4)*");
    EXPECT_EQ(b.settings.instanceModel.get(), package);
    EXPECT_EQ(v.mouse_action, 6);
    EXPECT_FALSE(b.settings.erasing);

    // A press over the sphere paints there.
    settle();
    const int cx = v.viewport_width / 2, cy = v.viewport_height / 2;
    auto press = [&v](int x, int y) {
        FX::FXEvent event{};  // no stray button or modifier state
        event.win_x = x, event.win_y = y;
        v.handle(&v, FXSEL(FX::SEL_LEFTBUTTONPRESS, 0), &event);
        v.handle(&v, FXSEL(FX::SEL_LEFTBUTTONRELEASE, 0), &event);
    };
    press(cx, cy);
    const unsigned painted = brushPackage->GetInstanceCount();
    EXPECT_GT(painted, 0u);

    // The eraser over the same point takes instances away; over empty space, none.
    EXPECT_EQ(b.handle(&b, FXSEL(FX::SEL_COMMAND, dInstancingBrush::ID_ERASER), nullptr), 1);
    EXPECT_TRUE(b.settings.erasing);
    v.Redraw();
    settle();
    press(2, 2);
    EXPECT_EQ(brushPackage->GetInstanceCount(), painted);
    press(cx, cy);
    EXPECT_LT(brushPackage->GetInstanceCount(), painted);

    // A render start ends the strokes and frees the canvas environment.
    b.StopInstancingBrush();
    EXPECT_NE(v.mouse_action, 6);
    EXPECT_TRUE(brushEnvironment.empty());
}

// Populate on a canvas that cannot be sampled warns once and places nothing.
TEST(GuiInstancingBrush, PopulateWarnsAboutAnUnboundedCanvas) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    auto scene = sphere_scene();
    auto plane = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    plane->surface = new_module("Plane", Oxel::type_surface);
    scene->models.push_back(plane);
    auto package = add_forest(*scene, x::iconnector_cast<Oxel::Model>(scene->models[0]));
    show_scene(&w, scene);
    dInstancingBrush& b = open_brush(w);
    b.settings.instanceModel = package;
    b.settings.canvasModels.push_back(plane);
    b.settings.population = 20;
    int warnings = 0;
    b.warnDegenerate = [&] { ++warnings; };
    EXPECT_EQ(b.handle(&b, FXSEL(FX::SEL_COMMAND, dInstancingBrush::ID_POPULATE), nullptr), 1);
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(package->GetInstanceCount(), 0u);

    // With the sphere in the canvas the samples land on it.
    b.settings.canvasModels.push_back(x::iconnector_cast<Oxel::Model>(scene->models[0]));
    b.settings.distance = 0.0001f;
    EXPECT_EQ(b.handle(&b, FXSEL(FX::SEL_COMMAND, dInstancingBrush::ID_POPULATE), nullptr), 1);
    EXPECT_EQ(warnings, 2);
    EXPECT_GT(package->GetInstanceCount(), 0u);
}

// A long Populate runs behind "wait or cancel": Cancel stops it, and the instances it
// placed until then are the package's.
TEST(GuiInstancingBrush, ALongPopulateCanBeCancelledAndKeepsItsInstances) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    auto scene = sphere_scene();
    auto package = add_forest(*scene, x::iconnector_cast<Oxel::Model>(scene->models[0]));
    show_scene(&w, scene);
    dInstancingBrush& b = open_brush(w);
    b.settings.instanceModel = package;
    b.settings.canvasModels.push_back(x::iconnector_cast<Oxel::Model>(scene->models[0]));
    b.settings.population = max_typed_population;  // far longer than the dialog's first look
    b.settings.distance = 0.01f;
    b.populateWaitFrom = 1000;
    ASSERT_TRUE(b.PreparePackage(true, false));
    std::string seen;
    std::uint32_t placed = 0;
    {
        ModalSteps steps({[&](FX::FXWindow* dialog) {
            seen = ModalSteps::title(dialog);
            dialog->handle(dialog, FXSEL(FX::SEL_COMMAND, dWaitOrCancel::ID_CANCEL), nullptr);
        }});
        placed = b.Populate();
        EXPECT_TRUE(steps.done());
    }
    EXPECT_FALSE(seen.empty());
    EXPECT_GT(placed, 0u);
    EXPECT_EQ(package->GetInstanceCount(), placed);
}

// The viewer painted with what it shows now (a redraw waits for the toolkit's idle
// time otherwise).
void shown_now(GLQViewer& v) {
    v.Redraw();
    application()->repaint();
    settle();
}

// Populate on the box example: its floor is an infinite plane, which Populate refuses
// with the warning; a bounded floor tile takes 200 pebbles, which show in the viewer,
// drawn in full and, with View > Instance Boxes, as boxes.
TEST(GuiInstancingBrush, PopulateTheBoxExamplesFloorAndShowTheInstances) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    GLQViewer& v = *w.viewer;
    ASSERT_TRUE(w.StartLoading((std::string(OXEL_EXAMPLES) + "/box.qzx").c_str(), false, false));
    wait_for_load();
    const x::iconnector<Oxel::Scene> scene = GlobalKernel.ActiveScene();
    x::iconnector<Oxel::Model> floor;
    for (const Oxel::Handle& h : scene->models)
        if (!h.empty() && h->GetName().view() == "Floor") floor = x::iconnector_cast<Oxel::Model>(h);
    ASSERT_FALSE(floor.empty());

    // A tile over the room's floor (x -1..1, y -2..1), just above it.
    Oxel::Handle mesh = new_module("Triangular Mesh", Oxel::type_surface);
    x::array<x::vec3> corners;
    for (const x::vec3& p : {x::vec3(-1, -2, 0.002f), x::vec3(1, -2, 0.002f), x::vec3(1, 1, 0.002f), x::vec3(-1, 1, 0.002f)})
        corners.push_back(p);
    x::array<std::uint32_t> faces;
    for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) faces.push_back(i);
    ASSERT_TRUE(mesh->SetParameter(x::string("Vertex List"), x::any::pointer(&corners), nullptr));
    ASSERT_TRUE(mesh->SetParameter(x::string("Index List"), x::any::pointer(&faces), nullptr));
    auto tile = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    tile->SetName(x::string("Floor Tile"));
    tile->surface = mesh;
    tile->material = floor->material;
    scene->models.push_back(tile);
    auto pebble = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    pebble->SetName(x::string("Pebble"));
    pebble->surface = new_module("Sphere", Oxel::type_surface);
    pebble->frame = x::transform(x::vec3(0.1f, 0, 0), x::vec3(0, 0.1f, 0), x::vec3(0, 0, 0.1f), x::vec3(0, 0, 0),
                                 x::transform::orthogonal);
    pebble->material = Oxel::NewDiffuseMaterial();
    pebble->material->SetChild(x::string("./Reflectance/"),
                               Oxel::NewConstantTexture(x::shading_color(0.1f, 0.2f, 0.9f)), Oxel::type_texture);
    scene->modelInstances.push_back(pebble);
    w.ShowActiveSceneInViewer();
    w.RebuildSceneTree();
    shown_now(v);
    const Pixels before = grab(v);

    dInstancingBrush& b = open_brush(w);
    b.askPackageName = [](FX::FXString& name) { return !name.empty(); };
    b.settings.instanceModel = pebble;
    b.settings.canvasModels.push_back(floor);
    b.settings.population = 200;
    b.settings.distance = 1e-6f;
    int warnings = 0;
    b.warnDegenerate = [&] { ++warnings; };
    EXPECT_EQ(b.handle(&b, FXSEL(FX::SEL_COMMAND, dInstancingBrush::ID_POPULATE), nullptr), 1);
    EXPECT_EQ(warnings, 1);
    ASSERT_FALSE(brushPackage.empty());
    EXPECT_EQ(brushPackage->GetInstanceCount(), 0u);
    EXPECT_STREQ(brushPackage->GetName().c_str(), "New Package (Pebble)");
    ASSERT_EQ(scene->models.back().get(), brushPackage.get());
    ASSERT_EQ(GlobalKernel.ActiveScene().get(), scene.get());

    b.settings.canvasModels = x::array<x::iconnector<Oxel::Model>>();
    b.settings.canvasModels.push_back(tile);
    EXPECT_EQ(b.handle(&b, FXSEL(FX::SEL_COMMAND, dInstancingBrush::ID_POPULATE), nullptr), 1);
    EXPECT_EQ(warnings, 1);
    ASSERT_EQ(brushPackage->GetInstanceCount(), 200u);
    for (const x::transform& frame : brushPackage->instanceFrames) {
        const x::vec3 at = frame.origin;
        EXPECT_TRUE(at.x >= -1 && at.x <= 1 && at.y >= -2 && at.y <= 1 && std::fabs(at.z - 0.002f) < 1e-4f);
    }

    // Full models (mode 0), then boxes (mode 1): both change the floor, and differ.
    Oxel::GLInstanceMode = 0;
    b.hide();
    shown_now(v);
    const Pixels full = grab(v);
    screenshot("brush_populated_full");
    ASSERT_EQ(v.handle(&w, FXSEL(FX::SEL_COMMAND, GLQViewer::ID_INSTANCE_BOXES), nullptr), 1);
    ASSERT_EQ(Oxel::GLInstanceMode, 1);
    shown_now(v);
    const Pixels boxes = grab(v);
    screenshot("brush_populated_boxes");
    const long area = long(before.width) * before.height;
    EXPECT_GE(changed_pixels(before, full), area / 20) << "of " << area;
    EXPECT_GE(changed_pixels(before, boxes), area / 20) << "of " << area;
    EXPECT_GT(changed_pixels(full, boxes), 0);
}

}  // namespace
