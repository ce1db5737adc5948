// "Instancing Brush": the modeless dialog that holds every setting of the brush
// (InstancingBrushSettings) and edits it: the model to instance and the canvas, the
// perturbations, distance, grid, tool size, population, side and density texture, and
// the Populate, Brush and Eraser buttons with their enabling rules. The main window
// builds one and keeps it for the whole run.
#pragma once

#include "Interface/scene/tools/instancing_brush_state.h"

#include <fx.h>

#include <cstdint>
#include <functional>
#include <memory>

class GLQViewer;
class MaterialHost;
namespace Oxel {
class Kernel;
}

// What the dialog takes from the main window.
class InstancingBrushHost {
public:
    virtual ~InstancingBrushHost() = default;
    virtual GLQViewer* GetViewer() = 0;  // null without a viewer
    virtual Oxel::Kernel& GetKernel() = 0;
    virtual bool IsBusy() = 0;
    // True while another thread has the kernel's active scene (the material editor's
    // preview makes its own scene active for each render): the dialog's updates then
    // leave the kernel alone.
    virtual bool IsKernelLent() { return false; }
    virtual void RedrawViewer() {}
    // A package or an instance model was added to the scene: the viewer, the scene tree
    // and whatever lists the scene's models show them.
    virtual void SceneListsChanged() {}
    // What the density texture's editor asks for its library lists; null for none.
    virtual MaterialHost* Materials() { return nullptr; }
};

class dInstancingBrush : public FX::FXDialogBox {
    FXDECLARE(dInstancingBrush)
public:
    enum {
        ID_INSTANCE = FX::FXDialogBox::ID_LAST,  // 62
        ID_INSTANCE_LIST,                        // 63
        ID_CANVAS,                               // 64
        ID_DIRECTION_SLIDER = ID_CANVAS + 2,     // 66
        ID_DIRECTION_TEXT,
        ID_NORMAL_SLIDER,
        ID_NORMAL_TEXT,
        ID_ROLL_SLIDER,
        ID_ROLL_TEXT,
        ID_SCALE_SLIDER,
        ID_SCALE_TEXT,
        ID_DISTANCE_DIAL,  // 74
        ID_DISTANCE_TEXT,
        ID_TOOL_SIZE_DIAL,
        ID_TOOL_SIZE_TEXT,
        ID_POPULATION_DIAL,
        ID_POPULATION_TEXT,
        ID_GRID,  // 80
        ID_GRID_X,
        ID_GRID_Y,
        ID_GRID_Z,
        ID_FRONT_SIDE,  // 84
        ID_MODIFIED_DENSITY,
        ID_DENSITY_TEXTURE,
        ID_POPULATE = ID_DENSITY_TEXTURE + 2,  // 88
        ID_BRUSH,
        ID_ERASER,
        ID_LAST
    };

    // Takes the host over.
    dInstancingBrush(FX::FXWindow* owner, std::unique_ptr<InstancingBrushHost> host);
    ~dInstancingBrush() override;
    // Sized from its texts once its fonts are there.
    void create() override;

    // Refills the instance list and shows the dialog, modeless.
    void Open();
    // Forgets the chosen model, the canvas and the prepared package.
    void Reset();
    // Reset when the scene no longer holds the prepared package, the chosen model or a
    // canvas model (an Undo took it away, a deletion, another scene): called whenever
    // the scene's lists change.
    void ResetWhenLost();
    // The same for the packages alone, cheap enough for the update rules.
    void ResetWhenPackageLost();
    // The instance list: the scene's model-instance list, then its model packages
    // (their names followed by "*").
    void FillModelLists();
    bool IsReady() const;
    bool IsInstancePackage() const;
    // One surface frame made an instance of the prepared package.
    bool PlaceInstance(const x::transform& surface) { return PlaceBrushInstance(settings, surface); }

    // Prepare the package and put the viewer into the brush's stroke events; false,
    // nothing changed, without a model, canvas (painting) or package (erasing), or when
    // the preparation was cancelled.
    bool StartPainting();
    bool StartErasing();
    // Ends a running stroke interaction and frees the canvas environment: before every
    // render, which must not find the brush's environment or strokes running.
    void StopInstancingBrush();
    // Makes brushPackage the package the instances go to (a plain model is first
    // wrapped into a new package, asking for its name), its reference and points, and
    // with `buildEnvironment` the environment over the canvas (a copy of the active
    // one with `copyActiveEnvironment`). False when the user cancelled.
    bool PreparePackage(bool buildEnvironment, bool copyActiveEnvironment);
    // Covers the canvas; answers the number of instances placed.
    std::uint32_t Populate();
    // One stroke event at the window point.
    std::uint32_t PaintAt(float x, float y);
    void EraseAt(float x, float y);

    long onCmdPopulate(FX::FXObject*, FX::FXSelector, void*);
    long onCmdBrush(FX::FXObject*, FX::FXSelector, void*);
    long onCmdEraser(FX::FXObject*, FX::FXSelector, void*);
    long onRightBtnPressEraser(FX::FXObject*, FX::FXSelector, void*);

    // What the brush asks and tells the user, in the window's modal boxes unless a test
    // answers: the new package's name (false: cancelled), a name conflict (answers
    // MBOX_CLICKED_YES, MBOX_CLICKED_NO or MBOX_CLICKED_CANCEL), a degenerate canvas.
    std::function<bool(FX::FXString&)> askPackageName;
    std::function<FX::FXuint()> askNameConflict;
    std::function<void()> warnDegenerate;
    // From this many samples on, Populate runs on a worker thread behind "wait or
    // cancel"; what it placed until a Cancel stays.
    std::uint32_t populateWaitFrom = 20000;

    long onCmdInstance(FX::FXObject*, FX::FXSelector, void*);
    long onCmdInstanceList(FX::FXObject*, FX::FXSelector, void*);
    long onUpdInstanceList(FX::FXObject*, FX::FXSelector, void*);
    long onCmdCanvas(FX::FXObject*, FX::FXSelector, void*);
    long onUpdPopulate(FX::FXObject*, FX::FXSelector, void*);
    long onUpdBrushOrEraser(FX::FXObject*, FX::FXSelector, void*);
    long onChgPerturbationSlider(FX::FXObject*, FX::FXSelector, void*);
    long onChgPerturbationText(FX::FXObject*, FX::FXSelector, void*);
    long onChgDistanceDial(FX::FXObject*, FX::FXSelector, void*);
    long onChgDistanceText(FX::FXObject*, FX::FXSelector, void*);
    long onChgToolSizeDial(FX::FXObject*, FX::FXSelector, void*);
    long onChgToolSizeText(FX::FXObject*, FX::FXSelector, void*);
    long onChgPopulationDial(FX::FXObject*, FX::FXSelector, void*);
    long onChgPopulationText(FX::FXObject*, FX::FXSelector, void*);
    long onCmdGrid(FX::FXObject*, FX::FXSelector, void*);
    long onCmdGridSpacing(FX::FXObject*, FX::FXSelector, void*);
    long onCmdFrontSide(FX::FXObject*, FX::FXSelector, void*);
    long onCmdModifiedDensity(FX::FXObject*, FX::FXSelector, void*);
    long onCmdDensityTexture(FX::FXObject*, FX::FXSelector, void*);

    InstancingBrushSettings settings;

    FX::FXComboBox* instanceCombo = nullptr;
    FX::FXTextField* canvasField = nullptr;
    FX::FXSlider* perturbationSliders[4] = {};
    FX::FXTextField* perturbationTexts[4] = {};
    FX::FXDial* distanceDial = nullptr;
    FX::FXTextField* distanceText = nullptr;
    FX::FXDial* toolSizeDial = nullptr;
    FX::FXTextField* toolSizeText = nullptr;
    FX::FXDial* populationDial = nullptr;
    FX::FXTextField* populationText = nullptr;
    FX::FXCheckButton* gridCheck = nullptr;
    FX::FXRealSpinner* gridSpinners[3] = {};
    FX::FXCheckButton* frontSideCheck = nullptr;
    FX::FXCheckButton* modifiedDensityCheck = nullptr;
    FX::FXButton* densityButton = nullptr;
    FX::FXButton* populateButton = nullptr;
    FX::FXButton* brushButton = nullptr;
    FX::FXButton* eraserButton = nullptr;

protected:
    dInstancingBrush() = default;

private:
    const Oxel::Scene* ActiveScene() const;
    // Ends a running brush interaction (the viewer's action 6 becomes 0).
    void EndInteraction();
    void EnterInteraction(bool erasing);
    // While a render, load or script runs, or the viewer is locked, the brush leaves
    // the scene alone.
    bool Refused() const;
    bool populating_ = false;
    // The scene's lists as the instance list was filled from them.
    x::array<const void*> listedModels_;
    x::array<const void*> ListedModelsNow() const;
    void SetInstanceText();

    std::unique_ptr<InstancingBrushHost> host_;
    enum { icon_pick, icon_populate, icon_brush, icon_eraser, icon_checker, icon_count };
    FX::FXIcon* icons_[icon_count] = {};
};
