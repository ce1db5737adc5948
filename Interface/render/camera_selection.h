// The camera and settings dialog of the Render command, and what it applies: the
// active camera and its resolution, a render-settings preset (kept for the render
// and handed back when it ends) and the ray tracer list rebuilt for several worker
// threads and the network.
//
// The dialog only collects the choices; dCameraSelection::ApplyRenderSelection turns
// them into kernel state and needs no display, so that the window-free tests reach
// it directly.
#pragma once

#include "core/base/iconnector.h"
#include "core/base/xarray.h"
#include "core/base/xstring.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/rendersettings.h"

#include <fx.h>

#include <cstdint>

// One entry of the settings combo: the custom entry (source 1, no path) or a preset
// file of the program's "RenderSettings" folder (source 2).
struct SettingsPreset {
    x::string name;
    std::int32_t source = 1;
    x::string path;
};

// Process-wide for the run: the preset list (built by the first dialog), the render
// settings to put back after the render, and the choices of the last application.
extern x::array<SettingsPreset> settingsPresets;
extern x::iconnector<Oxel::RenderSettings> savedRenderSettings;
extern unsigned lastPresetIndex;
extern x::string lastThreadsText;
extern x::string lastNetworkText;

// Puts savedRenderSettings back into GlobalKernel and empties it (nothing when empty).
void ReleaseSettingsPreset();

// What the dialog's widgets hold when the selection is applied.
struct RenderSelection {
    int camera = -1;  // the current camera item; -1 for none
    x::string resolution;
    int preset = 0;   // the current settings item
    x::string threads;
    x::string network;
};

class dCameraSelection : public FX::FXDialogBox {
    FXDECLARE(dCameraSelection)
public:
    enum {
        ID_CAMERA = FX::FXDialogBox::ID_LAST,
        ID_RESOLUTION,
        ID_SETTINGS,
        ID_THREADS,
        ID_NETWORK,
        ID_BACKGROUND,
        ID_APPLY,
        ID_LAST
    };

    explicit dCameraSelection(FX::FXWindow* owner);
    ~dCameraSelection() override;

    long onCmdCamera(FX::FXObject*, FX::FXSelector, void*);
    long onCmdBackground(FX::FXObject*, FX::FXSelector, void*);
    long onCmdApply(FX::FXObject*, FX::FXSelector, void*);
    // Ok: refused, saying so, while the camera refuses the resolution typed.
    long onCmdAccept(FX::FXObject*, FX::FXSelector, void*);
    bool ResolutionAccepted() const;

    // Applies the widgets' choices to GlobalKernel; an error box (owned by the
    // dialog) and false when a step fails.
    bool ApplySelection();
    RenderSelection CurrentSelection() const;

    // --- what the dialog offers and applies, without the toolkit ---
    // The custom entry, then the presets of `folder` + "/RenderSettings" in byte order.
    static x::array<SettingsPreset> ScanSettingsPresets(Oxel::Kernel& kernel, const x::string& programFolder);
    // Appends the "*.xml" and "*.qzx" files of the folder whose root is render settings.
    static void ReadPresetFile(Oxel::Kernel& kernel, x::array<SettingsPreset>& list, const x::string& folder,
                               std::int32_t source);
    // Loads the preset at lastPresetIndex into the kernel (its filters stay) and
    // answers the settings to put back: a snapshot taken before, or with `keep` a
    // snapshot even when nothing was loaded; empty otherwise. `ok` is false when the
    // preset could not be loaded (the kernel is then unchanged).
    static x::iconnector<Oxel::RenderSettings> LoadSettingsPreset(Oxel::Kernel& kernel, bool& ok,
                                                                  SettingsPreset& preset, bool keep);
    // The custom text, the powers of two below the processor count, the count.
    static x::array<x::string> ThreadItems(unsigned processors);
    // The custom text, "No Networking", "Server Port 6200", "Client 127.0.0.1:6200".
    static x::array<x::string> NetworkItems();
    // The String choices of the camera's "Resolution".
    static x::array<x::string> ResolutionItems(Oxel::Object& camera);
    // The highest thread count a typed text may ask for.
    static unsigned MaxThreadCount();
    // Applies a selection to the kernel: 0 when a render may start, else the
    // language entry of the error (384 to 389).
    static int ApplyRenderSelection(Oxel::Kernel& kernel, const RenderSelection& selection);
    // Puts back the kernel's ray tracer list and active tracer as the last
    // ApplyRenderSelection found them before it built the per-thread copies and the
    // threaded tracer; nothing when it built none.
    static void DropThreadedSetup(Oxel::Kernel& kernel);

    FX::FXComboBox* cameraCombo = nullptr;
    FX::FXComboBox* resolutionCombo = nullptr;
    FX::FXComboBox* settingsCombo = nullptr;
    FX::FXComboBox* threadsCombo = nullptr;
    FX::FXComboBox* networkCombo = nullptr;
    FX::FXCheckButton* backgroundCheck = nullptr;
    FX::FXButton* okButton = nullptr;
    FX::FXButton* cancelButton = nullptr;
    FX::FXMatrix* gridMatrix = nullptr;
    FX::FXHorizontalFrame* buttonFrame = nullptr;
    FX::FXIcon* okIcon = nullptr;
    FX::FXIcon* cancelIcon = nullptr;

protected:
    dCameraSelection() = default;
};
