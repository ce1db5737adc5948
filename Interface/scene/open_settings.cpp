/*
 * Keeps the merge codes in one static array and a saved copy in another, and lets a dialog edit
 * the first. The dialog reads the codes when it is constructed and writes them back when its modal
 * run ends. An option's place in its menu equals its code, because the options are created from
 * the text table in code order.
 */
#include "Interface/scene/open_settings.h"

#include "Interface/widgets/dialog_icons.h"
#include "Interface/common/language.h"

namespace {

// Indexes both arrays, in the same order as dOpenSettings::Row. The constructor reads
// policies[row] with a Row, so the two enums must change together.
enum { models, lights, cameras, global_settings, render_settings, category_count };

// Code 2 is the third option of its row (text 525) and code 0 the first (text 523).
int policies[category_count] = {2, 2, 2, 0, 0};
int saved_policies[category_count] = {2, 2, 2, 0, 0};
// True from a save until the restore that uses it.
bool policies_saved = false;

// The language entries of each row's options, by code; 0 ends a row.
const int option_texts[dOpenSettings::row_count][8] = {
    {523, 524, 525, 526, 527, 528, 529, 0},
    {523, 524, 525, 526, 527, 530, 531, 0},
    {523, 524, 525, 526, 527, 530, 532, 0},
    {523, 524, 0},
    {523, 524, 0},
};
const int row_labels[dOpenSettings::row_count] = {ELEM_MODELS, ELEM_LIGHTS, ELEM_CAMERAS, 533, 534};

}  // namespace

int GetModelsMergePolicy() { return policies[models]; }
int GetLightsMergePolicy() { return policies[lights]; }
int GetCamerasMergePolicy() { return policies[cameras]; }
int GetGlobalSettingsMergePolicy() { return policies[global_settings]; }
int GetRenderSettingsMergePolicy() { return policies[render_settings]; }
void SetModelsMergePolicy(int code) { policies[models] = code; }
void SetLightsMergePolicy(int code) { policies[lights] = code; }
void SetCamerasMergePolicy(int code) { policies[cameras] = code; }
void SetGlobalSettingsMergePolicy(int code) { policies[global_settings] = code; }
void SetRenderSettingsMergePolicy(int code) { policies[render_settings] = code; }

void SaveMergePolicies() {
    for (int i = 0; i < category_count; ++i) saved_policies[i] = policies[i];
    policies_saved = true;
}

// The flag falls with the first restore, so a second one leaves alone any codes set in the
// meantime.
void RestoreMergePolicies() {
    if (!policies_saved) return;
    policies_saved = false;
    for (int i = 0; i < category_count; ++i) policies[i] = saved_policies[i];
}

// No message map of its own: Ok and Cancel go to the handlers inherited from FXDialogBox.
FXIMPLEMENT(dOpenSettings, FX::FXDialogBox, nullptr, 0)

dOpenSettings::dOpenSettings(FX::FXWindow* owner)
    : FX::FXDialogBox(owner, GetLanguageString(522), FX::DECOR_TITLE | FX::DECOR_BORDER | FX::DECOR_CLOSE | FX::DECOR_MENU,
                      0, 0, 0, 0, 10, 10, 10, 10, 4, 4) {
    // The options show their text at the left edge and room for an icon at the right.
    const FX::FXuint spread = FX::JUSTIFY_HZ_APART | FX::ICON_AFTER_TEXT;
    // Two columns filled in creation order, so each row's label must be created just before its
    // menu.
    matrix = new FX::FXMatrix(this, 2, FX::MATRIX_BY_COLUMNS | FX::LAYOUT_FILL_X, 0, 0, 0, 0, 4, 4, 16, 4, 4, 16);
    for (int row = 0; row < row_count; ++row) {
        panes[row] = new FX::FXPopup(this);
        // The zero entry stops the loop, so a row of eight slots has room for seven options; the
        // models' row uses all seven, codes 0 to 6.
        for (int code = 0; option_texts[row][code]; ++code) {
            auto* option = new FX::FXOption(panes[row], GetLanguageString(option_texts[row][code]), nullptr, nullptr, 0,
                                            spread, 0, 0, 0, 0, 2, 2, 2, 2);
            // The code travels in the option's user data, where GetCode finds it again.
            option->setUserData(reinterpret_cast<void*>(static_cast<FX::FXival>(code)));
        }
        labels[row] = new FX::FXLabel(matrix, GetLanguageString(row_labels[row]), nullptr,
                                      FX::LAYOUT_CENTER_Y | FX::LAYOUT_FILL_COLUMN, 0, 0, 0, 0, 2, 2, 2, 2);
        menus[row] = new FX::FXOptionMenu(matrix, panes[row],
                                          FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_CENTER_X | FX::LAYOUT_CENTER_Y |
                                              FX::LAYOUT_FILL_COLUMN | FX::FRAME_RAISED | FX::FRAME_THICK | spread,
                                          0, 0, 300, 0, 2, 2, 2, 2);
        // The code serves directly as the option's position; `false` keeps the menu from sending a
        // message.
        menus[row]->setCurrentNo(policies[row], false);
    }
    tickIcon = NewTickIcon(getApp());
    crossIcon = NewCrossIcon(getApp());
    buttonRow = new FX::FXHorizontalFrame(this, FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FILL_X | FX::LAYOUT_CENTER_X, 0, 0,
                                          240, 0, 4, 4, 32, 4, 4, 16);
    const FX::FXuint button = FX::ICON_BEFORE_TEXT | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_CENTER_X | FX::FRAME_RAISED |
                              FX::FRAME_THICK;
    // ID_ACCEPT ends the modal run with a non-zero result and ID_CANCEL with zero, which execute()
    // passes on to its caller.
    okButton = new FX::FXButton(buttonRow, GetLanguageString(COM_OK), tickIcon, this, FX::FXDialogBox::ID_ACCEPT,
                                button, 0, 0, 100, 0, 2, 2, 2, 2);
    cancelButton = new FX::FXButton(buttonRow, GetLanguageString(COM_CANCEL), crossIcon, this,
                                    FX::FXDialogBox::ID_CANCEL, button, 0, 0, 100, 0, 2, 2, 2, 2);
}

// The buttons borrow their icons, so the dialog frees them itself.
dOpenSettings::~dOpenSettings() {
    delete tickIcon;
    delete crossIcon;
    // The panes are owned by the dialog, not its children: the toolkit leaves them.
    for (FX::FXPopup* pane : panes) delete pane;
}

// Gives 0 for a row without a menu, as in a dialog made by the protected default constructor, and
// for a menu without a current option.
int dOpenSettings::GetCode(int row) const {
    const FX::FXOption* current = menus[row] ? menus[row]->getCurrent() : nullptr;
    return current ? static_cast<int>(reinterpret_cast<FX::FXival>(current->getUserData())) : 0;
}

// Blocks until the dialog is closed; the menus still exist afterwards, so their codes can be read
// then.
FX::FXuint dOpenSettings::execute(FX::FXuint placement) {
    const FX::FXuint result = FX::FXDialogBox::execute(placement);
    // The codes chosen are kept either way: Cancel gives up the merge, not the
    // choices, which the next dialog shows again.
    SetModelsMergePolicy(GetCode(row_models));
    SetLightsMergePolicy(GetCode(row_lights));
    SetCamerasMergePolicy(GetCode(row_cameras));
    SetGlobalSettingsMergePolicy(GetCode(row_global_settings));
    SetRenderSettingsMergePolicy(GetCode(row_render_settings));
    return result;
}
