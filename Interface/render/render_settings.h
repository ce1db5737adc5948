// "Render Settings" (Render > Setup): the ray tracers' sampling and the global
// illumination method of the active modules on two tabs, "Ray Tracing" and "Global
// Illumination", with preset lists of named values. It reads the live modules when
// it is created and Ok writes back what the user changed (render_setup.h); Cancel
// writes nothing. The launcher opens it only while no load, render or script runs.
#pragma once

#include "Interface/render/render_setup.h"

#include <fx.h>

namespace Oxel {
class Kernel;
}

class dRenderSettings : public FX::FXDialogBox {
    FXDECLARE(dRenderSettings)
public:
    enum {
        ID_TABS = FX::FXDialogBox::ID_LAST,
        ID_FUZZY_TRACING,
        ID_SOFT_SHADOWS,
        ID_GI_METHOD,
        ID_PHOTONS,
        ID_GATHERING_RAYS,
        ID_GATHERING_ACCURACY,
        ID_AA_METHOD,
        ID_CAUSTICS_METHOD = ID_AA_METHOD + 2,
        ID_AA_THRESHOLD,
        ID_BRIGHTNESS_THRESHOLD,
        ID_SCATTER_BOUNCES,
        ID_DIRAC_BOUNCES,
        ID_SHOOTING_DEPTH,
        ID_GATHERING_DEPTH,
        ID_TRACING_DEPTH,
        ID_DENSITY_COUNT,
        ID_MESH_DETAIL,
        ID_TRANSLUCENCIES,
        ID_SPECULARITIES,
        ID_TRANSPARENCIES = ID_SPECULARITIES + 2,
        ID_REFLECTIONS,
        ID_REFRACTIONS,
        ID_OK,
        ID_LAST
    };

    // The standard-module check (render_setup.h) with its question box over the owner.
    static bool CheckStandardModules(FX::FXWindow* owner, Oxel::Kernel& kernel);

    dRenderSettings(FX::FXWindow* owner, Oxel::Kernel& kernel);
    ~dRenderSettings() override;
    // Creates the windows and, the first time, fills the widgets from the modules.
    void create() override;

    void ReadRayTracing();
    void ReadGIMethod();
    void ReadCaustics();
    void FillPhotonPresets();
    void FillCountPresets();
    void FillRealPresets();
    // Enables the chosen method's controls (method 4 first says it is not
    // available and behaves as 3), then the caustics and the three editable combos.
    void RefreshGIPanel();

    long onCmdGIMethod(FX::FXObject*, FX::FXSelector, void*);
    // Typed numbers: a text without a number resets the value to its default, a
    // refused one (negative, not finite, beyond what the module takes) keeps the
    // value; both rebuild the combo.
    long onChgPhotons(FX::FXObject*, FX::FXSelector, void*);
    long onChgGatheringRays(FX::FXObject*, FX::FXSelector, void*);
    long onChgGatheringAccuracy(FX::FXObject*, FX::FXSelector, void*);
    long onCmdAAMethod(FX::FXObject*, FX::FXSelector, void*);
    // The picks of the fixed lists that Ok writes.
    long onCmdFuzzyTracing(FX::FXObject*, FX::FXSelector, void*);
    long onCmdSoftShadows(FX::FXObject*, FX::FXSelector, void*);
    long onCmdCausticsMethod(FX::FXObject*, FX::FXSelector, void*);
    // Ok: the typed numbers taken, the changes written, the dialog accepted.
    long onCmdAccept(FX::FXObject*, FX::FXSelector, void*);

    FX::FXComboBox* fuzzyTracingCombo = nullptr;
    FX::FXComboBox* softShadowsCombo = nullptr;
    FX::FXComboBox* photonsCombo = nullptr;
    FX::FXTabBook* tabBook = nullptr;
    FX::FXComboBox* giMethodCombo = nullptr;
    FX::FXComboBox* gatheringRaysCombo = nullptr;
    FX::FXComboBox* causticsMethodCombo = nullptr;
    FX::FXComboBox* gatheringAccuracyCombo = nullptr;
    FX::FXComboBox* aaMethodCombo = nullptr;
    FX::FXSpinner* scatterBouncesSpinner = nullptr;
    FX::FXSpinner* diracBouncesSpinner = nullptr;
    FX::FXCheckButton* translucenciesCheck = nullptr;
    FX::FXCheckButton* specularitiesCheck = nullptr;
    FX::FXCheckButton* transparenciesCheck = nullptr;
    FX::FXCheckButton* reflectionsCheck = nullptr;
    FX::FXCheckButton* refractionsCheck = nullptr;
    FX::FXRealSpinner* aaThresholdSpinner = nullptr;
    FX::FXRealSpinner* brightnessThresholdSpinner = nullptr;
    FX::FXRealSpinner* meshDetailSpinner = nullptr;
    FX::FXSpinner* shootingDepthSpinner = nullptr;
    FX::FXSpinner* densityCountSpinner = nullptr;
    FX::FXSpinner* gatheringDepthSpinner = nullptr;
    FX::FXSpinner* tracingDepthSpinner = nullptr;
    FX::FXButton* okButton = nullptr;
    FX::FXButton* cancelButton = nullptr;
    FX::FXHorizontalFrame* buttonFrame = nullptr;
    FX::FXIcon* okIcon = nullptr;
    FX::FXIcon* cancelIcon = nullptr;

    // What the widgets show, and what they showed when the dialog opened.
    RenderSettingsValues values;
    RenderSettingsValues opened;

protected:
    dRenderSettings() = default;

private:
    // The widgets' values (spinners and checks) into `values`, and the global
    // illumination tab's spinners and checks from it.
    void TakeWidgets();
    void ShowGIValues();
    Oxel::Kernel* kernel_ = nullptr;
    bool filled = false;
};
