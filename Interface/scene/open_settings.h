// How File > Merge combines a file with the current scene: five process-wide policy
// codes (models, lights, cameras, global settings, render settings) that the kernel's
// merge carries out, one level of save and restore for callers that need codes of
// their own for one merge, and the "Open Settings" dialog in which the user picks
// them. Only the GUI thread touches the codes.
#pragma once

#include <fx.h>

int GetModelsMergePolicy();
int GetLightsMergePolicy();
int GetCamerasMergePolicy();
int GetGlobalSettingsMergePolicy();
int GetRenderSettingsMergePolicy();
// Store the code unchecked: the merge refuses a code out of its category's range.
void SetModelsMergePolicy(int code);
void SetLightsMergePolicy(int code);
void SetCamerasMergePolicy(int code);
void SetGlobalSettingsMergePolicy(int code);
void SetRenderSettingsMergePolicy(int code);
// Keeps a copy of the five codes (a second call overwrites it); Restore puts the copy
// back once and does nothing without one.
void SaveMergePolicies();
void RestoreMergePolicies();

class dOpenSettings : public FX::FXDialogBox {
    FXDECLARE(dOpenSettings)
public:
    enum Row { row_models, row_lights, row_cameras, row_global_settings, row_render_settings, row_count };

    // Each row's menu shows its category's code; a code the row has no option for
    // shows the first option.
    explicit dOpenSettings(FX::FXWindow* owner);
    ~dOpenSettings() override;
    // The modal run; on Ok (non-zero) the menus' codes become the policies. Cancel
    // and closing the window keep the codes as they were.
    FX::FXuint execute(FX::FXuint placement = FX::PLACEMENT_CURSOR) override;
    // The code of the row's current option.
    int GetCode(int row) const;

    FX::FXPopup* panes[row_count] = {};
    FX::FXLabel* labels[row_count] = {};
    FX::FXOptionMenu* menus[row_count] = {};
    FX::FXButton* okButton = nullptr;
    FX::FXButton* cancelButton = nullptr;
    FX::FXMatrix* matrix = nullptr;
    FX::FXHorizontalFrame* buttonRow = nullptr;
    FX::FXIcon* tickIcon = nullptr;
    FX::FXIcon* crossIcon = nullptr;

protected:
    dOpenSettings() = default;
};
