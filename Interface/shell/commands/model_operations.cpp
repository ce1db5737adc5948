// The scene tree's model operations: smoothing, outline, bevel and the three mesh
// operations on the selected models.
#include "Interface/common/app_state.h"
#include "Interface/shell/workers.h"
#include "Interface/scene/gl_viewer.h"
#include "Interface/common/language.h"
#include "Interface/shell/main_window.h"
#include "Interface/materials/workshop/model_commands.h"
#include "viewer/drawing/drawing_settings.h"

// Runs the commands that act on the models selected in the scene tree. CollectSelectedTreeModels
// gathers the selection into a ModelList, and ModelCommands then changes those models; the item
// colour command instead writes the shared display colours. The smoothing, outline, bevel and mesh
// handlers give up with 0 while the application is busy. One handler serves several menu entries
// by switching on the selector's ID, whereas smoothing reads its angle in degrees from the
// sender's user data.
long dMainFrame::onCmdSetSmoothing(FX::FXObject* sender, FX::FXSelector, void*) {
    if (IsApplicationBusy() || !sender) return 0;
    ModelList models;
    CollectSelectedTreeModels(models, true);
    if (models.empty()) return 0;
    const int degrees = int(FX::FXival(static_cast<FX::FXWindow*>(sender)->getUserData()));
    getApp()->beginWaitCursor();
    const int count = ModelCommands::ApplySmoothing(models, degrees);
    getApp()->endWaitCursor();
    if (viewer) viewer->Redraw();
    return count;
}

long dMainFrame::onCmdOutline(FX::FXObject*, FX::FXSelector selector, void*) {
    if (IsApplicationBusy()) return 0;
    ModelList models;
    CollectSelectedTreeModels(models, true);
    // An ID other than none, weak or normal gets the strong outline. The apply cases reduce their
    // result to 1 or 0, while removal passes its own result through.
    switch (FXSELID(selector)) {
        case ID_OUTLINE_NONE: return ModelCommands::RemoveOutline(models);
        case ID_OUTLINE_WEAK: return ModelCommands::ApplyOutline(GlobalKernel, models, ModelCommands::outline_weak, 1) > 0;
        case ID_OUTLINE_NORMAL:
            return ModelCommands::ApplyOutline(GlobalKernel, models, ModelCommands::outline_normal, 1) > 0;
        default: return ModelCommands::ApplyOutline(GlobalKernel, models, ModelCommands::outline_strong, 1) > 0;
    }
}

long dMainFrame::onCmdBevel(FX::FXObject*, FX::FXSelector selector, void*) {
    if (IsApplicationBusy()) return 0;
    ModelList models;
    CollectSelectedTreeModels(models, true);
    // The default case takes whatever the three cases above it don't name, so a further bevel ID
    // routed here needs its own case or it acts as strong.
    switch (FXSELID(selector)) {
        case ID_BEVEL_NONE: return ModelCommands::RemoveBevel(models);
        case ID_BEVEL_WEAK: return ModelCommands::ApplyBevel(GlobalKernel, models, ModelCommands::bevel_weak);
        case ID_BEVEL_NORMAL: return ModelCommands::ApplyBevel(GlobalKernel, models, ModelCommands::bevel_normal);
        default: return ModelCommands::ApplyBevel(GlobalKernel, models, ModelCommands::bevel_strong);
    }
}

long dMainFrame::onCmdMeshOperation(FX::FXObject*, FX::FXSelector selector, void*) {
    if (IsApplicationBusy()) return 0;
    ModelList models;
    CollectSelectedTreeModels(models, true);
    if (models.empty()) return 0;
    using Op = ModelCommands::MeshOperation;
    // Loop subdivision is the fallback: a selector that matches neither test below keeps this
    // operation together with its label.
    Op operation = Op::loop_subdivision;
    int label = TRCM_LOOPSUB;
    if (FXSELID(selector) == ID_FLIP_NORMALS) operation = Op::flip_normals, label = TRCM_FLIPNORM;
    if (FXSELID(selector) == ID_VERTEX_WELDING) operation = Op::vertex_welding, label = TRCM_VERTWELD;
    // The undo record has to be made before ApplyMeshOperation changes the models, or it would
    // capture the result instead of the earlier state. Without a viewer the operation still runs,
    // but nothing is recorded here.
    if (viewer)
        viewer->RecordModelChange(models, Oxel::UndoRecord::kind_modelling, x::string(GetLanguageString(label)),
                                  ModelCommands::MeshOperationDepth(operation));
    const int count = ModelCommands::ApplyMeshOperation(models, operation);
    UpdateUndoRedoLabels();
    if (viewer) viewer->Redraw();
    return count;
}

long dMainFrame::onCmdSetItemColor(FX::FXObject*, FX::FXSelector, void*) {
    ModelList models;
    CollectSelectedTreeModels(models, false);
    if (models.empty()) return 0;
    // The first selected item alone decides which of the two colours the dialog opens with, even
    // in a mixed selection.
    const std::uint8_t* start = models[0].get_or_create()->IsPackage() ? Oxel::GLPackageColor : Oxel::GLModelColor;
    FX::FXColorDialog dialog(this, GetLanguageString(450));
    dialog.setOpaqueOnly(true);
    dialog.setRGBA(FXRGB(start[0], start[1], start[2]));
    if (!dialog.execute(FX::PLACEMENT_CURSOR)) return 0;
    const FX::FXColor chosen = dialog.getRGBA();
    // Colours are kept per kind, not per model: the pointer leads into one of two shared arrays.
    // Selecting one package and two plain models therefore sets both arrays, the model one twice
    // with the same value.
    for (x::iconnector<Oxel::Model>& model : models) {
        std::uint8_t* colour = model.get_or_create()->IsPackage() ? Oxel::GLPackageColor : Oxel::GLModelColor;
        colour[0] = std::uint8_t(FXREDVAL(chosen));
        colour[1] = std::uint8_t(FXGREENVAL(chosen));
        colour[2] = std::uint8_t(FXBLUEVAL(chosen));
    }
    if (viewer) viewer->Redraw();
    return 1;
}
