// The material editor's preview pane: its size steps, the rotation slider and the two
// options that concern the preview.
#include "Interface/materials/editor/material_editor.h"

#include "Interface/common/app_state.h"
#include "Interface/common/busy_state.h"
#include "Interface/common/language.h"
#include "Interface/materials/workshop/library_manager.h"
#include "Interface/common/scene_file_name.h"
#include "engine/kernel/kernel.h"
#include "engine/render/material_preview.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"

#include <cstdio>
#include <functional>
#include <string>

namespace {

// Per side: below 96 to 96, then 128, then 192, which stays.
unsigned larger(unsigned side) { return side < 96 ? 96 : side < 128 ? 128 : side < 192 ? 192 : side; }
// Per side: above 192 to 192, then 128, then 96, which stays.
unsigned smaller(unsigned side) { return side > 192 ? 192 : side > 128 ? 128 : side > 96 ? 96 : side; }

}  // namespace

void dMaterialEditor::SetPreviewResolution(int width, int height) {
    StopPreview();
    PreviewWidth = width;
    PreviewHeight = height;
    char text[32];
    std::snprintf(text, sizeof text, "%ux%u", unsigned(width), unsigned(height));
    getApp()->reg().writeStringEntry("Settings", "Material Preview Resolution", text);
    if (previewView) {
        delete previewImage;
        previewImage =
            new FX::FXImage(getApp(), nullptr, FX::IMAGE_KEEP | FX::IMAGE_OWNED | FX::IMAGE_OPAQUE, width, height);
        if (previewView->id()) previewImage->create();
        previewView->setImage(previewImage);
        previewView->setWidth(width + 8);
        previewView->setHeight(height + 8);
        recalc();
    }
    RestartPreview(-1);
}

long dMaterialEditor::onCmdPreviewLarger(FX::FXObject*, FX::FXSelector, void*) {
    const unsigned w = larger(unsigned(PreviewWidth)), h = larger(unsigned(PreviewHeight));
    if (w == unsigned(PreviewWidth) && h == unsigned(PreviewHeight)) return 0;
    SetPreviewResolution(int(w), int(h));
    return 1;
}

long dMaterialEditor::onCmdPreviewSmaller(FX::FXObject*, FX::FXSelector, void*) {
    const unsigned w = smaller(unsigned(PreviewWidth)), h = smaller(unsigned(PreviewHeight));
    if (w == unsigned(PreviewWidth) && h == unsigned(PreviewHeight)) return 0;
    SetPreviewResolution(int(w), int(h));
    return 1;
}

long dMaterialEditor::onUpdPreviewLarger(FX::FXObject* sender, FX::FXSelector, void*) {
    const bool largest = unsigned(PreviewWidth) >= 192 && unsigned(PreviewHeight) >= 192;
    sender->handle(this, FXSEL(FX::SEL_COMMAND, largest ? FX::FXWindow::ID_DISABLE : FX::FXWindow::ID_ENABLE), nullptr);
    return 0;
}

long dMaterialEditor::onUpdPreviewSmaller(FX::FXObject* sender, FX::FXSelector, void*) {
    const bool smallest = unsigned(PreviewWidth) <= 96 && unsigned(PreviewHeight) <= 96;
    sender->handle(this, FXSEL(FX::SEL_COMMAND, smallest ? FX::FXWindow::ID_DISABLE : FX::FXWindow::ID_ENABLE),
                   nullptr);
    return 0;
}

long dMaterialEditor::onCmdSmallPreviews(FX::FXObject*, FX::FXSelector, void*) {
    SmallPreviewIcons = optionChecks[2]->getCheck() == TRUE;
    return 1;
}

long dMaterialEditor::onCmdModelShape(FX::FXObject*, FX::FXSelector, void*) {
    ModelShapeInPreview = optionChecks[3]->getCheck() == TRUE;
    RestartPreview(-1);
    return 1;
}

long dMaterialEditor::onCmdRotatePreview(FX::FXObject*, FX::FXSelector, void*) {
    StopPreview();
    // The camera's turn is measured from its bound frame, so positions never add up.
    if (!PreviewRunning) Preview.RotateCamera(float(rotationSlider->getValue()) / 12.0f * 180.0f);
    RestartPreview(-1);
    return 1;
}

namespace {

// Whether the scene file has a model (or sub-model) named "@Material@", the one a
// preview shows the material on: read into a copy of the kernel with no scenes,
// whose lists take what the file brings and go with it.
bool holds_material_model(const x::string& path) {
    Oxel::Kernel reader(GlobalKernel);
    reader.GetList(Oxel::Kernel::scenes) = x::array<Oxel::Handle>();
    reader.SetActiveScene(x::iconnector<Oxel::Scene>());
    if (!reader.Load(path) || reader.GetList(Oxel::Kernel::scenes).empty()) return false;
    std::function<bool(const x::array<Oxel::Handle>&)> named = [&](const x::array<Oxel::Handle>& models) {
        for (const Oxel::Handle& h : models) {
            auto* model = dynamic_cast<const Oxel::Model*>(h.get());
            if (!model) continue;
            const x::string* name = model->GetNameRefConst();
            if ((name && *name == Oxel::MaterialPreview::material_model_name) || named(model->subModels)) return true;
        }
        return false;
    };
    for (const Oxel::Handle& h : reader.GetList(Oxel::Kernel::scenes))
        if (auto* scene = dynamic_cast<const Oxel::Scene*>(h.get()); scene && named(scene->models)) return true;
    return false;
}

}  // namespace

// The stored preview scene chosen in the scene selection (the library manager over
// the scenes' folder). A scene without a "@Material@" model is refused with its
// box: it could not show the material. On a load the name becomes the scene's
// folder and stem ("glass/glass"), the Scene button shows the stem and the camera's
// turn starts again from 0; a file that does not load leaves the scene bound before
// and the preview stopped.
long dMaterialEditor::onCmdScene(FX::FXObject*, FX::FXSelector, void*) {
    if (mode != material_mode || IsApplicationBusy()) return 0;
    x::string path;
    {
        dFileSelection scenes(this, GetLanguageString(452),
                              x::string((std::string(programFolder.c_str()) + "/MaterialEditor/Scenes/").c_str()),
                              x::string("Default Kernel"), library_material_scenes);
        if (!scenes.execute(FX::PLACEMENT_CURSOR) || scenes.selection.empty()) return 0;
        path = scenes.selection;
    }
    if (!ResolveSceneFileName(path)) return 0;
    if (!holds_material_model(path)) {
        GlobalKernel.GetLog()
            .write("Error: The scene \"")
            .write(path.c_str())
            .write("\" has no model named \"@Material@\" to show the material on - the preview keeps its scene\n");
        FX::FXMessageBox::error(this, FX::MBOX_OK, GetLanguageString(SIMPLE_ERROR),
                                "The scene has no model named \"@Material@\" to show the material on.");
        return 0;
    }
    StopPreview();
    if (PreviewRunning || !LoadPreviewSceneFile(path)) return 0;
    const std::string chosen = path.c_str();
    const std::size_t slash = chosen.find_last_of("/\\");
    const std::string file = slash == std::string::npos ? chosen : chosen.substr(slash + 1);
    const std::size_t dot = file.rfind('.');
    const std::string stem = dot == std::string::npos ? file : file.substr(0, dot);
    std::string name = stem;
    if (slash != std::string::npos) {
        const std::string folder = chosen.substr(0, slash);
        const std::size_t up = folder.find_last_of("/\\");
        name = (up == std::string::npos ? folder : folder.substr(up + 1)) + "/" + stem;
    }
    MaterialEditorSceneName = x::string(name.c_str());
    if (sceneButton) sceneButton->setText(FX::FXString(GetLanguageString(431)) + ": " + stem.c_str());
    if (rotationSlider) rotationSlider->setValue(0, false);
    RestartPreview(-1);
    return 1;
}
