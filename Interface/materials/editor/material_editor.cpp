/*
 * Builds and runs the modal editor dialog for materials, or in its other mode for a single
 * texture. The constructor lays out the widgets, and create() makes the pictures displayable,
 * loads the preview scene and hands over to onCmdModel. RestartPreview stops the running preview,
 * starts a worker on the working model and arms a timer that copies the picture to the screen
 * until the worker ends. The preview, its image, its thread and the running flag are static, so
 * all editors share one preview, and it may be touched only once the worker has stopped.
 * onCmdClose stops it, offers to apply edits and restores the kernel's active scene.
 */
#include "Interface/materials/editor/material_editor.h"
#include "Interface/common/unsaved_changes.h"

#include "Interface/common/app_state.h"
#include "Interface/common/console_log.h"
#include "Interface/widgets/dialog_icons.h"
#include "Interface/widgets/fit_texts.h"
#include "Interface/widgets/focus_combo_box.h"
#include "Interface/widgets/icons.h"
#include "Interface/common/language.h"
#include "Interface/materials/editor/preview_scene.h"
#include "core/image/image.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/scene.h"
#include "modules/materials/model_components.h"

#include <cstring>

namespace {

using FX::FXSelector;

// Language entries of the window.
enum : int {
    // Each value is passed to GetLanguageString, so it must match the entry in the language table.
    // lang_ok and lang_cancel label the two buttons of texture mode, and lang_texture_editor
    // serves both as that mode's window title and as the caption of the texture group in both
    // modes.
    lang_ok = 283,
    lang_cancel = 284,
    lang_title = 426,
    lang_settings = 430,
    lang_scene = 431,
    lang_apply_same = 432,
    lang_copy_bitmaps = 433,
    lang_small_previews = 434,
    lang_model_shape = 435,
    lang_undo = 440,
    lang_apply = 441,
    lang_close = 442,
    lang_internal = 443,
    lang_texture_editor = 453,
};

// A plain square picture of the size, a frame of `rim` around `fill`, on a
// transparent ground; the buttons' pictures are told apart by colour.
FX::FXIcon* square_icon(FX::FXApp* app, int size, FX::FXColor fill, FX::FXColor rim) {
    // With IMAGE_ALPHACOLOR the icon treats this one colour as transparent, so neither fill nor
    // rim may be FXRGB(255, 0, 255).
    const FX::FXColor clear = FXRGB(255, 0, 255);
    // IMAGE_OWNED with a null pixel pointer makes FOX allocate the buffer written below, and
    // IMAGE_KEEP holds on to it after create(). The caller owns the icon and must call create() on
    // it before it is drawn.
    auto* icon =
        new FX::FXIcon(app, nullptr, clear, FX::IMAGE_OWNED | FX::IMAGE_KEEP | FX::IMAGE_ALPHACOLOR, size, size);
    FX::FXColor* pixels = icon->getData();
    // Integer division: sizes 16 and 20 both give a margin of 2, size 24 gives 3. At size 16 the
    // square covers pixels 2 to 13, with the rim on 2 and 13 and the fill on 3 to 12.
    const int margin = size / 8;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const bool inside = x >= margin && y >= margin && x < size - margin && y < size - margin;
            const bool edge = inside && (x == margin || y == margin || x == size - margin - 1 || y == size - margin - 1);
            pixels[y * size + x] = !inside ? clear : edge ? rim : fill;
        }
    return icon;
}

const FX::FXColor dark = FXRGB(40, 40, 40);

}  // namespace

// --- statics ---

bool dMaterialEditor::ApplyToSameNameMaterials = false;
// The four options are static so that they outlast a single dialog: create() copies them into the
// check boxes and onCmdClose copies the boxes back.
bool dMaterialEditor::CopyBitmapsToLibraries = true;
bool dMaterialEditor::SmallPreviewIcons = true;
bool dMaterialEditor::ModelShapeInPreview = false;
// Width and height of the material preview. The widget is built from them, the scene load receives
// them, and StartMaterialPreview sets them as resolution before each render, so a change shows up
// in the render without reloading the scene.
int dMaterialEditor::PreviewWidth = 96;
int dMaterialEditor::PreviewHeight = 96;
// An empty name makes the Scene button show the text for the internal scene.
x::string dMaterialEditor::MaterialEditorSceneName;
// Raised before the worker starts and lowered only when the worker is known to have ended: in
// StopPreview after a successful stop, or in the refresh timer after Join. While it is up, the
// preview scene and the kernel's active scene belong to the worker.
bool dMaterialEditor::PreviewRunning = false;
// The worker gets plain pointers to Preview and PreviewImage. Being static, both outlive any
// dialog, even one closed while its worker has not stopped yet.
Oxel::MaterialPreview dMaterialEditor::Preview;
x::float_image dMaterialEditor::PreviewImage;
MERayTraceThread dMaterialEditor::PreviewThread;

// --- message map: the order decides which entry handles a message ---

FXDEFMAP(dMaterialEditor) dMaterialEditorMap[] = {
    FXMAPFUNC(FX::SEL_CHANGED, dMaterialEditor::ID_MATERIAL_TREE, dMaterialEditor::onChgMaterialTree),
    FXMAPFUNC(FX::SEL_RIGHTBUTTONPRESS, dMaterialEditor::ID_MATERIAL_TREE, dMaterialEditor::onRightBtnPressMaterialTree),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_RENAME_MODULE, dMaterialEditor::onCmdRenameModule),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_MODEL, dMaterialEditor::onCmdModel),
    FXMAPFUNC(FX::SEL_LEFTBUTTONPRESS, dMaterialEditor::ID_PREVIEW, dMaterialEditor::onLeftBtnPressPreview),
    FXMAPFUNC(FX::SEL_LEFTBUTTONPRESS, dMaterialEditor::ID_LIBRARIES, dMaterialEditor::onLeftBtnPressLibraries),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_PREVIEW_LARGER, dMaterialEditor::onCmdPreviewLarger),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_PREVIEW_SMALLER, dMaterialEditor::onCmdPreviewSmaller),
    FXMAPFUNC(FX::SEL_UPDATE, dMaterialEditor::ID_PREVIEW_LARGER, dMaterialEditor::onUpdPreviewLarger),
    FXMAPFUNC(FX::SEL_UPDATE, dMaterialEditor::ID_PREVIEW_SMALLER, dMaterialEditor::onUpdPreviewSmaller),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_LAYER_SECTION, dMaterialEditor::onCmdLayerSection),
    FXMAPFUNC(FX::SEL_RIGHTBUTTONPRESS, dMaterialEditor::ID_LAYER_SECTION, dMaterialEditor::onRightBtnPressLayerSection),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_ADD_COLOR_LAYER, dMaterialEditor::onCmdAddColorLayer),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_ADD_BITMAP_LAYER, dMaterialEditor::onCmdAddBitmapLayer),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_ADD_PROCEDURAL_LAYER, dMaterialEditor::onCmdAddProceduralLayer),
    FXMAPFUNCS(FX::SEL_COMMAND, dMaterialEditor::ID_REMOVE_COLOR_LAYERS, dMaterialEditor::ID_REMOVE_PROCEDURAL_LAYERS,
               dMaterialEditor::onCmdRemoveLayersOfKind),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_DELETE_LAYER, dMaterialEditor::onCmdDeleteLayer),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_CLEAR_LAYERS, dMaterialEditor::onCmdClearLayers),
    FXMAPFUNC(FX::SEL_CHANGED, dMaterialEditor::ID_TEXTURE_TREE, dMaterialEditor::onChgTextureTree),
    FXMAPFUNC(FX::SEL_RIGHTBUTTONPRESS, dMaterialEditor::ID_TEXTURE_TREE, dMaterialEditor::onRightBtnPressTextureTree),
    FXMAPFUNC(FX::SEL_DOUBLECLICKED, dMaterialEditor::ID_TEXTURE_TREE, dMaterialEditor::onDblClickTextureTree),
    FXMAPFUNCS(FX::SEL_COMMAND, dMaterialEditor::ID_ADD_ADDITIVE_LAYER, dMaterialEditor::ID_ADD_SYNTHESIS_LAYER,
               dMaterialEditor::onCmdAddLayerTexture),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_ADD_COLOR_TEXTURE, dMaterialEditor::onCmdAddColorTexture),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_ADD_BITMAP_TEXTURE, dMaterialEditor::onCmdAddBitmapTexture),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_ADD_PROCEDURAL_TEXTURE, dMaterialEditor::onCmdAddProceduralTexture),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_COPY_TEXTURE, dMaterialEditor::onCmdCopyTexture),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_PASTE_TEXTURE, dMaterialEditor::onCmdPasteTexture),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_DELETE_TEXTURE, dMaterialEditor::onCmdDeleteTexture),
    FXMAPFUNC(FX::SEL_CHANGED, dMaterialEditor::ID_COLOR_LAYER_WEIGHT, dMaterialEditor::onChgColorLayerWeight),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_COLOR_LAYER_WEIGHT, dMaterialEditor::onCmdColorLayerWeight),
    FXMAPFUNC(FX::SEL_CHANGED, dMaterialEditor::ID_COLOR_LAYER_TEXT, dMaterialEditor::onChgColorLayerText),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_COLOR_LAYER_TEXT, dMaterialEditor::onChgColorLayerText),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_COLOR_LAYER, dMaterialEditor::onCmdColorLayer),
    FXMAPFUNC(FX::SEL_CHANGED, dMaterialEditor::ID_BITMAP_LAYER_WEIGHT, dMaterialEditor::onChgBitmapLayerWeight),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_BITMAP_LAYER_WEIGHT, dMaterialEditor::onCmdBitmapLayerWeight),
    FXMAPFUNC(FX::SEL_CHANGED, dMaterialEditor::ID_BITMAP_LAYER_TEXT, dMaterialEditor::onChgBitmapLayerText),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_BITMAP_LAYER_TEXT, dMaterialEditor::onChgBitmapLayerText),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_BITMAP_LAYER, dMaterialEditor::onCmdBitmapLayer),
    FXMAPFUNC(FX::SEL_CHANGED, dMaterialEditor::ID_PROCEDURAL_LAYER_WEIGHT, dMaterialEditor::onChgProceduralLayerWeight),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_PROCEDURAL_LAYER_WEIGHT, dMaterialEditor::onCmdProceduralLayerWeight),
    FXMAPFUNC(FX::SEL_CHANGED, dMaterialEditor::ID_PROCEDURAL_LAYER_TEXT, dMaterialEditor::onChgProceduralLayerText),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_PROCEDURAL_LAYER_TEXT, dMaterialEditor::onChgProceduralLayerText),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_PROCEDURAL_LAYER, dMaterialEditor::onCmdProceduralLayer),
    FXMAPFUNCS(FX::SEL_RIGHTBUTTONPRESS, dMaterialEditor::ID_COLOR_LAYER, dMaterialEditor::ID_COMPOSITE_LAYER,
               dMaterialEditor::onRightBtnPressLayer),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_CHOICE, dMaterialEditor::onCmdChoice),
    FXMAPFUNC(FX::SEL_CHANGED, dMaterialEditor::ID_REAL_DIAL, dMaterialEditor::onChgRealDial),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_REAL_DIAL, dMaterialEditor::onCmdRealDial),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_INTEGER, dMaterialEditor::onCmdInteger),
    FXMAPFUNC(FX::SEL_CHANGED, dMaterialEditor::ID_INTEGER, dMaterialEditor::onCmdInteger),
    FXMAPFUNC(FX::SEL_CHANGED, dMaterialEditor::ID_VALUE_TEXT, dMaterialEditor::onChgValueText),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_VALUE_TEXT, dMaterialEditor::onChgValueText),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_BOOLEAN, dMaterialEditor::onCmdBoolean),
    FXMAPFUNC(FX::SEL_CHANGED, dMaterialEditor::ID_COLOR_DIAL, dMaterialEditor::onChgColorDial),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_COLOR_DIAL, dMaterialEditor::onCmdColorDial),
    FXMAPFUNC(FX::SEL_CHANGED, dMaterialEditor::ID_COLOR_TEXT, dMaterialEditor::onChgColorText),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_COLOR_TEXT, dMaterialEditor::onChgColorText),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_COLOR_SWATCH, dMaterialEditor::onCmdColorSwatch),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_TEXTURE, dMaterialEditor::onCmdTexture),
    FXMAPFUNCS(FX::SEL_COMMAND, dMaterialEditor::ID_TOGGLE_SECTION, dMaterialEditor::ID_TOGGLE_PROCEDURAL_SECTION,
               dMaterialEditor::onCmdToggleSection),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_ACTION, dMaterialEditor::onCmdAction),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_BROWSE_FILE, dMaterialEditor::onCmdBrowseFile),
    FXMAPFUNC(FX::SEL_RIGHTBUTTONPRESS, dMaterialEditor::ID_BROWSE_FILE, dMaterialEditor::onRightBtnPressBrowseFile),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_MODULE_COMMAND, dMaterialEditor::onCmdModuleCommand),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_PARENT_COMMAND, dMaterialEditor::onCmdParentCommand),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_SMALL_PREVIEWS, dMaterialEditor::onCmdSmallPreviews),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_MODEL_SHAPE, dMaterialEditor::onCmdModelShape),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_UNDO, dMaterialEditor::onCmdUndo),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_APPLY, dMaterialEditor::onCmdApply),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_CLOSE, dMaterialEditor::onCmdClose),
    FXMAPFUNC(FX::SEL_COMMAND, FX::FXDialogBox::ID_CANCEL, dMaterialEditor::onCmdClose),
    FXMAPFUNC(FX::SEL_CLOSE, 0, dMaterialEditor::onCmdClose),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_SCENE, dMaterialEditor::onCmdScene),
    FXMAPFUNC(FX::SEL_COMMAND, dMaterialEditor::ID_ROTATE_PREVIEW, dMaterialEditor::onCmdRotatePreview),
    FXMAPFUNC(FX::SEL_TIMEOUT, dMaterialEditor::ID_PREVIEW_REFRESH, dMaterialEditor::onTimeoutPreviewRefresh),
    FXMAPFUNC(FX::SEL_TIMEOUT, dMaterialEditor::ID_PREVIEW_QUEUE, dMaterialEditor::onNotBuilt),
};

// FOX takes the first map entry that matches. The FXMAPFUNCS entries match every id between their
// two ends, so the order of the ids in the class's enum matters: an id inserted inside such a
// range is sent to that range's handler. The Close button, the dialog's own ID_CANCEL and the
// window's close box all lead to onCmdClose, so no way out skips its clean-up.
FXIMPLEMENT(dMaterialEditor, FX::FXDialogBox, dMaterialEditorMap, ARRAYNUMBER(dMaterialEditorMap))

// --- construction ---

dMaterialEditor::dMaterialEditor(FX::FXWindow* owner, FX::FXIconList* refreshList, std::uint8_t editorMode,
                                 MaterialHost* host)
    : FX::FXDialogBox(owner, GetLanguageString(editorMode ? lang_texture_editor : lang_title),
                      FX::DECOR_TITLE | FX::DECOR_CLOSE | FX::DECOR_BORDER, 0, 0, 0, 0, 10, 10, 8, 8, 4, 4),
      mode(editorMode),
      refreshIconList(refreshList),
      host_(host) {
    FX::FXApp* app = getApp();
    const bool material = mode == material_mode;
    // The pictures: any of these sizes will do, told apart by colour.
    struct IconShape {
        int size;
        FX::FXColor fill;
    };
    // Indexed by the icon constants, so the rows must stay in their order. The rows of the four
    // icons named in the switch below are not read, as those pictures come from the shared dialog
    // icons.
    static const IconShape shapes[icon_count] = {
        {20, FXRGB(120, 200, 120)}, {20, FXRGB(200, 120, 120)}, {16, FXRGB(200, 170, 90)},
        {24, FXRGB(90, 140, 220)},  {24, 0},                    {24, 0},
        {16, FXRGB(230, 230, 120)}, {16, FXRGB(120, 120, 120)}, {16, FXRGB(180, 120, 220)},
        {16, FXRGB(220, 90, 90)},   {16, FXRGB(90, 160, 220)},  {16, FXRGB(120, 200, 160)},
        {16, FXRGB(200, 200, 200)}, {16, FXRGB(160, 160, 200)}, {16, 0},
        {16, FXRGB(240, 160, 60)},  {16, 0},
    };
    // The icons must exist before the columns are built, because the buttons take the pointers
    // when they are made.
    for (int i = 0; i < icon_count; ++i) {
        switch (i) {
            case icon_apply: icons[i] = NewTickIcon(app); break;
            case icon_close: icons[i] = NewCrossIcon(app); break;
            case icon_delete: icons[i] = NewSmallCrossIcon(app); break;
            case icon_browse: icons[i] = NewFolderIcon(app); break;
            default: icons[i] = square_icon(app, shapes[i].size, shapes[i].fill, dark);
        }
    }

    mainFrame = new FX::FXVerticalFrame(this, FX::LAYOUT_FILL_X | FX::LAYOUT_CENTER_X, 0, 0, 0, 0, 0, 0, 4, 4, 4, 4);
    upperRow = new FX::FXHorizontalFrame(mainFrame, FX::LAYOUT_FIX_HEIGHT, 0, 0, 0, material ? 636 : 360, 0, 0, 0, 0,
                                         0, 0);
    // Made in both modes, but texture mode puts nothing in it: there the preview goes into the
    // column shared with the texture group.
    auto* left = new FX::FXVerticalFrame(upperRow, FX::FRAME_NONE, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0);
    // Must run before the texture preview is made further down, since FOX packs children in the
    // order of creation and in material mode that preview belongs under these widgets.
    if (material) build_material_column(left);
    auto* right = new FX::FXVerticalFrame(upperRow, FX::FRAME_NONE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (material) {
        // Pages 0 to 2 stand side by side and are created in material mode only. Page 3, the
        // texture page, is created in both modes below.
        auto* pages = new FX::FXHorizontalFrame(right, FX::FRAME_NONE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        for (int p = 0; p < 3; ++p)
            pageScroll[p] = new FX::FXScrollWindow(pages, FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT, 0, 0, 270, 448);
    }
    auto* textureRow = new FX::FXHorizontalFrame(right, FX::LAYOUT_FILL_X | FX::LAYOUT_CENTER_X, 0, 0, 0, 0, 0, 0, 0,
                                                 0, 0, 0);
    // Material mode puts the texture group beside page 3 and the texture preview in the left
    // column. Texture mode has no left column to fill, so group and preview are stacked in one
    // column next to the page.
    FX::FXComposite* groupParent = textureRow;
    FX::FXComposite* previewParent = left;
    if (!material) {
        auto* column = new FX::FXVerticalFrame(textureRow, FX::FRAME_NONE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16);
        groupParent = previewParent = column;
    }
    build_texture_group(groupParent);
    texturePreviewImage = new FX::FXImage(app, nullptr, FX::IMAGE_KEEP | FX::IMAGE_OWNED | FX::IMAGE_OPAQUE, 128, 128);
    const FX::FXColor base = app->getBaseColor();
    // The picture starts in the window's base colour, the same as the view's background set below,
    // so the empty preview does not show up as a block of stray pixels.
    for (int i = 0; i < 128 * 128; ++i) texturePreviewImage->getData()[i] = base;
    texturePreviewView = new FX::FXImageView(previewParent, texturePreviewImage, nullptr, 0,
                                             FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT | FX::LAYOUT_CENTER_X, 0, 0,
                                             140, 140);
    texturePreviewView->setBackColor(base);
    // The index 3 is also the code that RestartPreview checks to decide whether the texture
    // preview needs a refresh. In material mode the page is 540 wide, the width of two of the 270
    // wide pages above it.
    pageScroll[3] = new FX::FXScrollWindow(textureRow, FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT, 0, 0,
                                           material ? 540 : 270, material ? 192 : 350);
    pageScroll[3]->setBackColor(base);

    if (material) spacerRow = new FX::FXHorizontalFrame(mainFrame, FX::LAYOUT_CENTER_X, 0, 0, 630, 0, 4, 4, 4, 4, 4, 4);
    buttonBar = new FX::FXHorizontalFrame(mainFrame, FX::LAYOUT_FILL_X | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_CENTER_X, 0,
                                          0, 490, 0, 0, 0, 0, 0, 0, 0);
    const FX::FXuint buttonStyle = FX::BUTTON_TOOLBAR | FX::FRAME_RAISED | FX::FRAME_THICK | FX::ICON_BEFORE_TEXT |
                                   FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT | FX::LAYOUT_CENTER_X;
    const auto button = [&](int text, FX::FXIcon* icon, FXSelector id) {
        return new FX::FXButton(buttonBar, GetLanguageString(text), icon, this, id, buttonStyle, 0, 0, 128, 32, 0, 0,
                                0, 0);
    };
    // Both modes share ID_APPLY and ID_CLOSE; only the labels differ, so the handlers must look at
    // the mode. There is no undo button in texture mode.
    if (material) {
        undoButton = button(lang_undo, icons[icon_undo], ID_UNDO);
        applyButton = button(lang_apply, icons[icon_apply], ID_APPLY);
        closeButton = button(lang_close, icons[icon_close], ID_CLOSE);
    } else {
        applyButton = button(lang_ok, icons[icon_apply], ID_APPLY);
        closeButton = button(lang_cancel, icons[icon_close], ID_CLOSE);
    }

    // The kernel's active scene now: the preview makes scenes of its own active.
    savedActiveScene = *GlobalKernel.GetActiveSceneHandle();
    applied = false;
}

// Called in material mode only, so the material preview, the slider, the material tree, the model
// combo, the Scene button and the option checks do not exist in texture mode. Methods that run in
// both modes must test the mode or the pointer before they use them, as SetModels and
// RefreshPreviewImage do.
void dMaterialEditor::build_material_column(FX::FXComposite* column) {
    FX::FXApp* app = getApp();
    previewImage = new FX::FXImage(app, nullptr, FX::IMAGE_KEEP | FX::IMAGE_OWNED | FX::IMAGE_OPAQUE, PreviewWidth,
                                   PreviewHeight);
    previewView = new FX::FXImageView(column, previewImage, this, ID_PREVIEW,
                                      FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT | FX::LAYOUT_CENTER_X, 0, 0,
                                      PreviewWidth + 8, PreviewHeight + 8);
    rotationSlider = new FX::FXSlider(column, this, ID_ROTATE_PREVIEW,
                                      FX::SLIDER_ARROW_UP | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_CENTER_X, 0, 0, 190, 0, 0,
                                      0, 0, 0);
    // The slider runs from -12 to 12 with 0 in the middle, which agrees with the RotateCamera(0)
    // in create(). Passing false keeps both calls from sending ID_ROTATE_PREVIEW while the window
    // is still being built.
    rotationSlider->setRange(-12, 12, false);
    rotationSlider->setValue(0, false);
    auto* buttons = new FX::FXHorizontalFrame(column, FX::LAYOUT_CENTER_X, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    const FX::FXuint small = FX::FRAME_RAISED | FX::FRAME_SUNKEN | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT;
    // Icons alone: the tips say what they do.
    const auto tip = [](int entry) { return FX::FXString("\t") + GetLanguageString(entry); };
    // FOX takes the text before the first tab as the label and the text after it as the tooltip,
    // so the leading tab leaves the label empty.
    new FX::FXButton(buttons, tip(TIP_PREVLARGER), icons[icon_larger], this, ID_PREVIEW_LARGER, small, 0, 0, 24, 24, 2,
                     2, 2, 2);
    new FX::FXButton(buttons, tip(TIP_PREVSMALLER), icons[icon_smaller], this, ID_PREVIEW_SMALLER, small, 0, 0, 24, 24,
                     2, 2, 2, 2);
    // The message map answers this button on the mouse press, not on the command, because the
    // library list needs the press event to open.
    new FX::FXButton(buttons, tip(TIP_LIBRARIES), icons[icon_library], this, ID_LIBRARIES, small, 0, 0, 24, 24, 2, 2,
                     2, 2);
    materialTree = new FX::FXTreeList(column, this, ID_MATERIAL_TREE,
                                      FX::TREELIST_BROWSESELECT | FX::TREELIST_SHOWS_LINES | FX::TREELIST_SHOWS_BOXES |
                                          FX::TREELIST_ROOT_BOXES | FX::FRAME_RAISED | FX::FRAME_SUNKEN |
                                          FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT | FX::LAYOUT_CENTER_X,
                                      0, 0, 200, 90);
    materialTree->setTextColor(FXRGB(224, 240, 224));
    materialTree->setSelTextColor(FXRGB(224, 240, 224));
    modelCombo = new dComboBox(column, 24, this, ID_MODEL,
                                    FX::COMBOBOX_STATIC | FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::LAYOUT_FIX_WIDTH |
                                        FX::LAYOUT_CENTER_X | FX::LAYOUT_SIDE_BOTTOM,
                                    0, 0, 200, 0, 2, 2, 2, 2);
    modelCombo->setNumVisible(8);
    const FX::FXColor settingsText = FXRGB(180, 172, 164);
    auto* settings = new FX::FXGroupBox(column, GetLanguageString(lang_settings),
                                        FX::FRAME_RAISED | FX::FRAME_SUNKEN | FX::LAYOUT_FIX_WIDTH, 0, 0, 200, 0, 4, 4,
                                        4, 4, 4, 4);
    settings->setTextColor(settingsText);
    sceneButton = new FX::FXButton(settings, GetLanguageString(lang_scene), nullptr, this, ID_SCENE,
                                   FX::FRAME_RAISED | FX::FRAME_SUNKEN | FX::LAYOUT_FIX_WIDTH, 0, 0, 180, 0, 2, 2, 2, 2);
    sceneButton->setTextColor(settingsText);
    // An id of 0 means the box has no target: its state is simply read when needed, as onCmdClose
    // does. The other two send a message at each click. The order here must match the flag arrays
    // in create() and onCmdClose, which pair boxes and options by index.
    const struct {
        int text;
        FXSelector id;
    } checks[4] = {{lang_apply_same, 0}, {lang_copy_bitmaps, 0}, {lang_small_previews, ID_SMALL_PREVIEWS},
                   {lang_model_shape, ID_MODEL_SHAPE}};
    for (int i = 0; i < 4; ++i) {
        optionChecks[i] = new FX::FXCheckButton(settings, GetLanguageString(checks[i].text),
                                                checks[i].id ? this : nullptr, checks[i].id,
                                                FX::ICON_BEFORE_TEXT, 0, 0, 0, 0, 2, 2, 2, 2);
        optionChecks[i]->setTextColor(settingsText);
        optionChecks[i]->setCheckColor(settingsText);
    }
}

// Runs in both modes, so the texture tree exists whichever editor is open; only the parent
// differs.
void dMaterialEditor::build_texture_group(FX::FXComposite* parent) {
    auto* group = new FX::FXGroupBox(parent, GetLanguageString(lang_texture_editor),
                                     FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_CENTER_X, 0,
                                     0, 244, 0, 0, 0, 0, 4, 0, 0);
    group->setTextColor(FXRGB(200, 200, 140));
    group->setBorderColor(FXRGB(170, 170, 170));
    textureTree = new FX::FXTreeList(group, this, ID_TEXTURE_TREE,
                                     FX::TREELIST_BROWSESELECT | FX::TREELIST_SHOWS_LINES | FX::FRAME_RAISED |
                                         FX::FRAME_SUNKEN | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT |
                                         FX::LAYOUT_CENTER_X,
                                     0, 0, 228, 160);
    textureTree->setTextColor(FXRGB(0, 0, 144));
    textureTree->setSelTextColor(FXRGB(216, 216, 48));
    textureTree->setSelBackColor(FXRGB(216, 255, 144));
}

// Cuts every outside link to this editor first, then frees what it owns. The child widgets go
// later, in the base class destructor, so the code here can still reach them.
dMaterialEditor::~dMaterialEditor() {
    // Cleared only if it names this editor; another editor may have taken it over in the meantime.
    if (LibraryPopupEditor == this) LibraryPopupEditor = nullptr;
    // A library list this editor owns goes with it.
    if (host_ && host_->LibraryPopupOwnedBy(this)) host_->CloseLibraryPopup();
    // A timeout left pending would be delivered to an object that no longer exists.
    getApp()->removeTimeout(this, ID_PREVIEW_REFRESH);
    // The rows own their pictures; their buttons go before the icons they show.
    for (int p = 0; p < page_count; ++p) ClearParameterPage(p);
    // Made on the first preview refresh, so it may still be null, which delete accepts.
    delete refreshImage;
    // A menu that is still the modal window has an event loop running on it. That loop must be
    // told to stop before the menu is deleted.
    if (postedMenu) {
        if (getApp()->getModalWindow() == postedMenu) getApp()->stopModal(postedMenu, 0);
        delete postedMenu;
        postedMenu = nullptr;
    }
    for (FX::FXIcon*& icon : icons) {
        delete icon;
        icon = nullptr;
    }
    // The image views do not own their images, so the images are deleted here. In texture mode
    // previewImage is null and the delete does nothing.
    delete previewImage;
    delete texturePreviewImage;
}

// Runs after the constructor and, in material mode, after SetModels, whose combo selection the
// closing onCmdModel call works from. Icons and images need their own create() here, as FOX
// creates only child windows by itself.
void dMaterialEditor::create() {
    // A library list left from an earlier editor would load into the wrong one.
    if (host_) host_->CloseLibraryPopup();
    FX::FXDialogBox::create();
    for (FX::FXIcon* icon : icons)
        if (icon) icon->create();
    if (previewImage) previewImage->create();
    texturePreviewImage->create();
    // Paired with the EnableConsoleLog in onCmdClose, so the log stays off for as long as the
    // editor is open.
    DisableConsoleLog();
    FitWindowToTexts(this);
    // Texture mode needs no preview scene and has none of the widgets used below.
    if (mode != material_mode) return;
    // The scene first: a stored scene that does not load gives way to the internal
    // one, and the Scene button names the scene in use.
    LoadMaterialEditorScene();
    // The Scene button names the stored preview scene by its last component.
    const char* name = MaterialEditorSceneName.c_str();
    // The name may hold either kind of separator, and the later of the two wins. In
    // "lib/scenes\room" the slash is at 3 and the backslash at 10, so the leaf is "room"; in
    // "a\b/c" the slash comes later and the leaf is "c". A name without separators is shown whole.
    const char* slash = std::strrchr(name, '/');
    const char* backslash = std::strrchr(name, '\\');
    const char* leaf = slash > backslash ? slash + 1 : backslash ? backslash + 1 : name;
    FX::FXString text = GetLanguageString(lang_scene);
    text += ": ";
    text += *name ? leaf : GetLanguageString(lang_internal);
    sceneButton->setText(text);
    // Same order as the checks table in build_material_column. The false passed to setCheck keeps
    // the two boxes that have a target from running their handlers during set-up.
    const bool flags[4] = {ApplyToSameNameMaterials, CopyBitmapsToLibraries, SmallPreviewIcons, ModelShapeInPreview};
    for (int i = 0; i < 4; ++i) optionChecks[i]->setCheck(flags[i], false);
    Preview.RotateCamera(0);
    // SetModels selects its item without sending a message, so the handler is called directly
    // here, as if the user had chosen the model in the combo.
    onCmdModel(this, 0, nullptr);
}

// The member has the same name as the free function and hides it, hence the leading :: on the
// call. The member supplies the shared preview, the global kernel and the static scene name and
// size.
bool dMaterialEditor::LoadMaterialEditorScene() {
    return ::LoadMaterialEditorScene(Preview, GlobalKernel, programFolder, MaterialEditorSceneName, PreviewWidth,
                                     PreviewHeight);
}

// Takes no size, unlike the call above: StartMaterialPreview sets the resolution before each
// render anyway.
bool dMaterialEditor::LoadPreviewSceneFile(const x::string& path) {
    return ::LoadPreviewSceneFile(Preview, GlobalKernel, path, MaterialEditorSceneName);
}

// Needs a model handle that is not empty and a preview that is not running; RestartPreview makes
// sure of the latter. The synchronous form blocks until the picture is in PreviewImage and returns
// the result of the render, without touching the thread or PreviewRunning.
bool dMaterialEditor::StartMaterialPreview(const x::iconnector<Oxel::Model>& model, bool synchronous) {
    Preview.SetResolution(PreviewWidth, PreviewHeight);
    const Oxel::Model* shown = model.get();
    // A package is previewed through the model it instances.
    if (shown->IsPackage()) shown = shown->GetInstancedModelConst()->get();
    Preview.SetMaterial(*shown, ModelShapeInPreview);
    if (synchronous) return Preview.Render(PreviewImage);
    // Set before the thread starts, so there is no moment in which the worker runs and the preview
    // counts as free. Nothing here lowers it again: an asynchronous caller must arm the refresh
    // timer, as RestartPreview does.
    PreviewRunning = true;
    PreviewThread.preview = &Preview;
    PreviewThread.image = &PreviewImage;
    return PreviewThread.Restart();
}

// The texture refresh comes before the early return on purpose, since it is wanted in texture mode
// and also when no preview runs. Callers must check PreviewRunning afterwards: if it is still true
// the worker did not stop, and a later call tries again.
void dMaterialEditor::StopPreview(bool refreshTexture) {
    if (refreshTexture) RefreshTexturePreview();
    if (!PreviewRunning || mode != material_mode) return;
    getApp()->removeTimeout(this, ID_PREVIEW_REFRESH);
    // A worker that does not stop keeps the preview marked as running: nothing may
    // touch the preview scene until it has ended.
    if (StopMaterialPreview(PreviewThread)) PreviewRunning = false;
}

// The code is the index of the edited page; 3 refreshes the texture preview as well, and
// onCmdClose passes -1 for no page. If the old worker does not stop, no new render is started,
// because it would change the scene the worker is still using.
void dMaterialEditor::RestartPreview(int code) {
    // An edit on the texture page shows in the texture preview too.
    StopPreview(code == 3);
    if (mode != material_mode || PreviewRunning) return;
    StartMaterialPreview(workingModel, false);
    // FOX timeouts fire once, so onTimeoutPreviewRefresh has to arm the next one itself.
    getApp()->addTimeout(this, ID_PREVIEW_REFRESH, 250);
}

// While the worker runs, each tick shows the picture so far and arms the next tick. On the tick
// that finds it finished, the thread is joined and the flag lowered before the last refresh, so
// that refresh shows the complete picture and no timer is left.
long dMaterialEditor::onTimeoutPreviewRefresh(FX::FXObject*, FX::FXSelector, void*) {
    if (PreviewThread.Running()) {
        getApp()->addTimeout(this, ID_PREVIEW_REFRESH, 250);
    } else {
        PreviewThread.Join();
        PreviewRunning = false;
    }
    RefreshPreviewImage();
    return 1;
}

// Works on a copy, so the worker can go on adding to PreviewImage while FilterImage changes only
// what is displayed. Each refresh starts from the raw pixels again, which keeps the filter from
// being applied on top of an earlier pass.
void dMaterialEditor::RefreshPreviewImage() {
    // Without a material preview widget, or before there is a picture, the view keeps what it
    // shows.
    if (!previewImage || !PreviewImage.shown_picture()) return;
    // Kept between ticks instead of being made anew each time, and freed in the destructor.
    if (!refreshImage) refreshImage = new x::float_image;
    x::float_image& copy = *refreshImage;
    // The worker may still be writing: pixels are read as the render window reads
    // the render image.
    copy.resize(PreviewImage.rows(), PreviewImage.columns());
    // The bounds come from the copy, whose size was fixed by the resize above.
    for (std::uint32_t y = 0; y < copy.rows(); ++y)
        for (std::uint32_t x = 0; x < copy.columns(); ++x) copy.at(x, y) = x::float_image::load(PreviewImage.at(x, y));
    // The filter and the icon conversion below work on the copy alone, so it needs the weight and
    // the sampling factors along with the pixels.
    copy.weight = PreviewImage.shared_weight();
    copy.supersampling_x = PreviewImage.supersampling_x;
    copy.supersampling_y = PreviewImage.supersampling_y;
    copy.picture = true;
    Preview.FilterImage(copy);
    // Factors of 1 x 1 multiply to 1 and are converted directly. From 2 x 1 on, the product is at
    // least 2 and the box filter gets both factors to average the samples.
    if (copy.supersampling_x * copy.supersampling_y < 2) FillIconFromFloatImage(previewImage, copy);
    else FillIconFromFloatImageBoxFiltered(previewImage, copy, copy.supersampling_x, copy.supersampling_y);
    // FXImage::render sends the changed pixels to the display's copy of the image; update then
    // only asks for a repaint. Without the first call the view would repaint the old picture.
    previewImage->render();
    previewView->update();
}

// Keeps the list in both modes but fills the combo only where there is one. Item i of the combo
// stands for models[i], so the two must be changed together.
void dMaterialEditor::SetModels(const x::array<x::iconnector<Oxel::Model>>& list, int index) {
    models = list;
    if (!modelCombo) return;
    modelCombo->clearItems();
    for (std::size_t i = 0; i < models.size(); ++i)
        modelCombo->appendItem(models[i].get_or_create()->GetDisplayName().c_str());
    // An index out of range is ignored: with three models 0 to 2 are accepted, while -1 and 3
    // leave the combo's selection alone. No message is sent, so the caller has to see to loading
    // the model, as create() does.
    if (index >= 0 && index < modelCombo->getNumItems()) modelCombo->setCurrentItem(index, false);
}

// Compares a digest of the working model with the one kept in loadedDigest, so what counts is the
// model's present state and not whether a control was touched. If no digest can be made, the
// answer is false and closing asks nothing.
bool dMaterialEditor::HasUnappliedEdits() {
    if (mode != material_mode || workingModel.empty()) return false;
    std::uint64_t now = 0;
    return SavedTextDigest(workingModel, now) && now != loadedDigest;
}

// Leaves in a fixed order: stop the preview, offer to apply the edits, then undo what the
// constructor and create() set up. Until the question is settled nothing is torn down, so the
// editor can still stay open.
long dMaterialEditor::onCmdClose(FX::FXObject* sender, FX::FXSelector selector, void* data) {
    StopPreview();
    // The edits are examined only once the worker has stopped.
    if (!PreviewRunning && HasUnappliedEdits()) {
        const FX::FXuint answer = FX::FXMessageBox::question(
            this, FX::MBOX_YES_NO_CANCEL, "Apply Changes?", "%s",
            "The material has changes that were not applied.\nDo you want to apply them before closing?");
        // Yes applies; an apply refused (a render or load runs) keeps the editor, as
        // does Cancel or the box closed.
        if (answer == FX::MBOX_CLICKED_YES ? onCmdApply(sender, selector, data) == 0 : answer != FX::MBOX_CLICKED_NO) {
            // The preview was stopped above, so an editor that stays open has to start it again.
            RestartPreview(-1);
            return 1;
        }
    }
    EnableConsoleLog();
    if (mode == material_mode) {
        // Same order as in create(). The boxes exist in material mode only, so texture mode leaves
        // the options as they are.
        bool* flags[4] = {&ApplyToSameNameMaterials, &CopyBitmapsToLibraries, &SmallPreviewIcons, &ModelShapeInPreview};
        for (int i = 0; i < 4; ++i) *flags[i] = optionChecks[i]->getCheck() != 0;
    }
    // The pointer is set to null after the delete because the destructor makes the same check and
    // would otherwise delete the menu twice.
    if (postedMenu) {
        if (getApp()->getModalWindow() == postedMenu) getApp()->stopModal(postedMenu, 0);
        delete postedMenu;
        postedMenu = nullptr;
    }
    // A worker that has not stopped puts the kernel's scene back itself when its
    // render returns; until then the scene must not change under it.
    if (!PreviewRunning) GlobalKernel.SetActiveScene(savedActiveScene);
    // In material mode the modal loop returns 1 whether or not anything was applied, in texture
    // mode 0. The dialog is only hidden here, not deleted.
    getApp()->stopModal(this, mode == material_mode ? 1 : 0);
    hide();
    return 1;
}

// Returning 0 tells FOX that the message was not handled.
long dMaterialEditor::onNotBuilt(FX::FXObject*, FX::FXSelector, void*) { return 0; }

// For a mouse press FOX passes the FXEvent as data, and the host needs it to open the library
// list. Without a host the result is 0, so the press counts as unhandled. The preview passes 0 as
// the second argument and the libraries button passes 1; otherwise the two calls are the same.
long dMaterialEditor::onLeftBtnPressPreview(FX::FXObject*, FX::FXSelector, void* data) {
    return host_ ? host_->PopupLibraryList(static_cast<FX::FXEvent*>(data), 0, 0, 1, this) : 0;
}

long dMaterialEditor::onLeftBtnPressLibraries(FX::FXObject*, FX::FXSelector, void* data) {
    return host_ ? host_->PopupLibraryList(static_cast<FX::FXEvent*>(data), 1, 0, 1, this) : 0;
}
