// "Scene Settings": the lights, cameras and global settings of the active scene,
// edited as working copies (scene_settings_copies.h) on three tab pages, each with a
// sheet of value rows, and written into the scene only by Ok.
#pragma once

#include "Interface/scene/scene_settings_copies.h"
#include "core/base/xarray.h"
#include "core/shading/textures/texture.h"

#include <fx.h>

namespace Oxel {
class Kernel;
}

// One value row of a sheet: the object and parameter it edits, and its widgets
// (null where the row has none).
struct SheetRowRecord {
    Oxel::Handle object;
    x::string path;
    FX::FXButton* button = nullptr;
    FX::FXDial* dial = nullptr;
    FX::FXTextField* textField = nullptr;
    FX::FXCheckButton* checkButton = nullptr;
    FX::FXComboBox* comboBox = nullptr;
    FX::FXSpinner* spinner = nullptr;
    x::rgb_triple hue{0, 0, 0};  // a colour row's last colour that was not black
};

// One layered radiance block of a sheet: the object that owns the texture link (a
// light's emittance for a light), the linked module, the texture handle of the
// rendering part that the link feeds (null when there is none), and the widgets of
// its colour half and its bitmap half.
struct ChannelBlockRecord {
    Oxel::Handle object;
    Oxel::Handle textureLink;
    x::iconnector<x::texture>* textureSlot = nullptr;
    int linkIndex = -1;
    FX::FXDial* colorDial = nullptr;
    FX::FXTextField* colorText = nullptr;
    FX::FXButton* colorButton = nullptr;
    FX::FXDial* bitmapDial = nullptr;
    FX::FXTextField* bitmapText = nullptr;
    FX::FXButton* bitmapButton = nullptr;
    x::rgb_triple hue{0, 0, 0};  // the colour layer's last colour that was not black
};

class dSceneSettings : public FX::FXDialogBox {
    FXDECLARE(dSceneSettings)
public:
    enum {
        ID_COLOR_WEIGHT = 62,
        ID_COLOR_WEIGHT_TEXT = 63,
        ID_COLOR_LAYER = 64,
        ID_TEXTURE_WEIGHT = 65,
        ID_TEXTURE_WEIGHT_TEXT = 66,
        ID_TEXTURE_LAYER = 67,
        ID_BROWSE_FILE = 68,
        ID_CHOICE = 69,
        ID_REAL_DIAL = 70,
        ID_INTEGER = 71,
        ID_REAL_TEXT = 72,
        ID_BOOLEAN = 73,
        ID_COLOR_DIAL = 74,
        ID_COLOR_TEXT = 75,
        ID_COLOR_SWATCH = 76,
        ID_TEXTURE = 77,
        ID_TABBOOK = 78,
        ID_LIGHT = 79,
        ID_CAMERA = 80,
        ID_SETTINGS_OK = 81,
        ID_SETTINGS_CANCEL = 83,
        ID_RENAME_LIGHT = 84,
        ID_REMOVE_LIGHT = 85,
        ID_REMOVE_ALL_LIGHTS = 86,
        ID_RENAME_CAMERA = 87,
        ID_REMOVE_CAMERA = 88,
        ID_REMOVE_ALL_CAMERAS = 89,
        ID_LAST
    };
    enum { page_lights = 0, page_cameras = 1, page_global = 2, page_count = 3 };

    // A given light list (a light group's members) is edited in place of the scene's.
    dSceneSettings(FX::FXWindow* owner, Oxel::Kernel& kernel, const x::array<Oxel::Handle>* lights = nullptr);
    ~dSceneSettings() override;
    // Creates the windows, silences the console log and fills the three pages.
    void create() override;

    void FillLightsPage();
    void FillCamerasPage();
    void FillGlobalSettingsPage();
    // The sheet of the object on the page (an empty handle: a blank page).
    void BuildParameterSheet(const Oxel::Handle& object, int page, bool rebuild, bool create);
    void AddRealRow(const Oxel::Handle& object, int page, const x::string& path, FX::FXMatrix* parent);
    void AddIntegerRow(const Oxel::Handle& object, int page, const x::string& path, FX::FXMatrix* parent);
    void AddBooleanRow(const Oxel::Handle& object, int page, const x::string& path, FX::FXMatrix* parent);
    void AddChoiceRow(const Oxel::Handle& object, int page, const x::string& path, const Oxel::ValueList& choices,
                      FX::FXMatrix* parent);
    void AddColorRow(const Oxel::Handle& object, int page, const x::string& path, FX::FXMatrix* parent);
    void AddFileRow(const Oxel::Handle& object, int page, const x::string& path, FX::FXMatrix* parent);
    // Only for a value that is a counted handle to a bitmap texture: a bare pointer
    // does not say what it points at.
    void AddTextureRow(const Oxel::Handle& object, int page, const x::string& path, FX::FXMatrix* parent);
    // The layered radiance block of a texture link: a colour layer and a bitmap layer,
    // each with its weight, edited in the texture the slot holds.
    void AddColorOrTextureRow(const Oxel::Handle& object, int page, const Oxel::Handle& textureLink,
                              x::iconnector<x::texture>* textureSlot, FX::FXVerticalFrame* parent, int linkIndex);

    long onCmdLight(FX::FXObject*, FX::FXSelector, void*);
    long onCmdCamera(FX::FXObject*, FX::FXSelector, void*);
    long onCmdRename(FX::FXObject*, FX::FXSelector, void*);
    long onCmdRemove(FX::FXObject*, FX::FXSelector, void*);
    long onCmdRemoveAll(FX::FXObject*, FX::FXSelector, void*);
    long onCmdOk(FX::FXObject*, FX::FXSelector, void*);
    long onCmdCancel(FX::FXObject*, FX::FXSelector, void*);
    long onChgRealDial(FX::FXObject*, FX::FXSelector, void*);
    long onChgRealText(FX::FXObject*, FX::FXSelector, void*);
    long onCmdInteger(FX::FXObject*, FX::FXSelector, void*);
    long onCmdBoolean(FX::FXObject*, FX::FXSelector, void*);
    long onCmdChoice(FX::FXObject*, FX::FXSelector, void*);
    long onCmdColorSwatch(FX::FXObject*, FX::FXSelector, void*);
    long onChgColorDial(FX::FXObject*, FX::FXSelector, void*);
    long onChgColorText(FX::FXObject*, FX::FXSelector, void*);
    long onCmdBrowseFile(FX::FXObject*, FX::FXSelector, void*);
    long onRightBtnPressBrowseFile(FX::FXObject*, FX::FXSelector, void*);
    long onCmdTexture(FX::FXObject*, FX::FXSelector, void*);
    long onChgColorWeight(FX::FXObject*, FX::FXSelector, void*);
    long onCmdColorWeight(FX::FXObject*, FX::FXSelector, void*);
    long onChgColorWeightText(FX::FXObject*, FX::FXSelector, void*);
    long onCmdColorLayer(FX::FXObject*, FX::FXSelector, void*);
    long onChgTextureWeight(FX::FXObject*, FX::FXSelector, void*);
    long onCmdTextureWeight(FX::FXObject*, FX::FXSelector, void*);
    long onChgTextureWeightText(FX::FXObject*, FX::FXSelector, void*);
    long onCmdTextureLayer(FX::FXObject*, FX::FXSelector, void*);

    SceneSettingsCopies copies;
    x::array<SheetRowRecord> rows[page_count];
    x::array<ChannelBlockRecord> blocks[page_count];
    FX::FXTabBook* tabBook = nullptr;
    FX::FXComboBox* lightList = nullptr;
    FX::FXComboBox* cameraList = nullptr;
    FX::FXButton* okButton = nullptr;
    FX::FXButton* cancelButton = nullptr;
    FX::FXScrollWindow* scrollWindow[page_count] = {};
    FX::FXVerticalFrame* contentFrame[page_count] = {};

protected:
    dSceneSettings();

private:
    FX::FXVerticalFrame* BuildPage(const char* title);
    void BuildListRow(FX::FXVerticalFrame* page, FX::FXComboBox*& list, int first_id);
    // Sized from the texts of its pages (see FitToTexts).
    void FitPages();
    void FillList(FX::FXComboBox* list, SceneSettingsCopies::List which, long shown, int page);
    // The record of a row widget's message; null when the index is past the page's rows.
    SheetRowRecord* RecordOf(FX::FXObject* sender, unsigned* page = nullptr);
    void ShowEntry(SceneSettingsCopies::List which, long i);
    // The colour written to the row's parameter and shown on its swatch; false when
    // the object refuses it.
    bool WriteColor(SheetRowRecord& row, const x::rgb_triple& colour);
    // The block of a block widget's message; null when the index is past the page's
    // blocks. With `slot`, also null when the block has no texture slot, whose empty
    // handle first receives a plain texture.
    ChannelBlockRecord* BlockOf(FX::FXObject* sender, bool slot);
    // The block's colour layer set to the colour (weight 1), its texture link made
    // again from the edited texture, and its colour swatch refilled; false when the
    // texture refuses the layer.
    bool WriteColorLayer(ChannelBlockRecord& block, const x::rgb_triple& colour);
    // The block's bitmap layer weight set, keeping its images; false when refused.
    bool WriteBitmapWeight(ChannelBlockRecord& block, float weight);
    // The object's "./Radiance/" child becomes a module tree made from the slot's texture.
    void Relink(ChannelBlockRecord& block);
    // The sheet's rows for a linked texture at (group, row) of the shown object.
    void AddLinkBlock(const Oxel::Handle& object, int page, int group, int row, FX::FXVerticalFrame* frame);
    FX::FXVerticalFrame* RowCell(FX::FXMatrix* parent, FX::FXuint options, int width, const x::string& path,
                                 const x::string& help, FX::FXuint label_options = 0);
    FX::FXIcon* tickIcon = nullptr;
    FX::FXIcon* crossIcon = nullptr;
    FX::FXIcon* folderIcon = nullptr;
    Oxel::Kernel* kernel_ = nullptr;
    bool consoleSilenced = false;
    bool filled = false;
};
