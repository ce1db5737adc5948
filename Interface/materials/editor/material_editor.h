// "Material Editor": the modal window in which one model's material (mode 0) or one
// texture (mode 1, "Texture Editor") is edited. Material mode shows the preview with
// its size and rotation controls, the material tree, the model chooser, the Settings
// group, three parameter pages side by side and the texture editor with its page;
// texture mode only the texture editor, its preview, its page, Ok and Cancel.
//
// Escape, the close box, Close Editor and Cancel all reach one close handler, which
// puts the kernel's active scene back (the preview makes scenes of its own active).
//
// The editor never edits a listed model: the chosen one is copied into a working
// model (every component its own copy, layers and texture modules included), edits
// go there, Apply Changes copies it back. The preview worker renders the working
// model's modules through the same handles, so every handler that writes a module
// first stops the preview and waits for the worker, and restarts it afterwards.
// The handlers still to come (the libraries) answer 0.
//
// The statics live for the whole process and are shared by every editor opened; the
// main window reads them from its settings when it is created and writes the option
// flags and the scene name back when it quits.
#pragma once

#include "Interface/materials/editor/material_editor_records.h"
#include "Interface/materials/editor/material_preview_thread.h"
#include "Interface/materials/material_host.h"
#include "engine/render/material_preview.h"
#include "engine/scene/model.h"

#include <fx.h>

#include <cstdint>

namespace Oxel {
class Scene;
class Material;
}  // namespace Oxel

// The display name of a material module's name ("Whitted Material" is "Matte /
// Phong"), in place; "Set " and "Add " keep their prefix, unknown names stay.
void ApplyMaterialDisplayNames(x::string& text);

class dMaterialEditor : public FX::FXDialogBox {
    FXDECLARE(dMaterialEditor)
public:
    // The window's own messages, numbered from the dialog's last one in the order of
    // their numbers (62 .. 130).
    enum : FX::FXSelector {
        ID_FIRST_OWN = FX::FXDialogBox::ID_LAST,
#define ME_ID(n) (ID_FIRST_OWN + (n)-62)
        ID_COLOR_LAYER_WEIGHT = ME_ID(62),
        ID_COLOR_LAYER_TEXT = ME_ID(63),
        ID_COLOR_LAYER = ME_ID(64),
        ID_BITMAP_LAYER_WEIGHT = ME_ID(65),
        ID_BITMAP_LAYER_TEXT = ME_ID(66),
        ID_BITMAP_LAYER = ME_ID(67),
        ID_PROCEDURAL_LAYER_WEIGHT = ME_ID(68),
        ID_PROCEDURAL_LAYER_TEXT = ME_ID(69),
        ID_PROCEDURAL_LAYER = ME_ID(70),
        ID_COMPOSITE_LAYER_WEIGHT = ME_ID(71),
        ID_COMPOSITE_LAYER_TEXT = ME_ID(72),
        ID_COMPOSITE_LAYER = ME_ID(73),
        ID_CHOICE = ME_ID(74),
        ID_REAL_DIAL = ME_ID(75),
        ID_INTEGER = ME_ID(76),
        ID_VALUE_TEXT = ME_ID(77),
        ID_BOOLEAN = ME_ID(78),
        ID_COLOR_DIAL = ME_ID(79),
        ID_COLOR_TEXT = ME_ID(80),
        ID_COLOR_SWATCH = ME_ID(81),
        ID_TEXTURE = ME_ID(82),
        ID_TOGGLE_SECTION = ME_ID(84),
        ID_TOGGLE_PROCEDURAL_SECTION = ME_ID(85),
        ID_ACTION = ME_ID(86),
        ID_BROWSE_FILE = ME_ID(87),
        ID_PREVIEW = ME_ID(89),
        ID_PREVIEW_LARGER = ME_ID(90),
        ID_PREVIEW_SMALLER = ME_ID(91),
        ID_MATERIAL_TREE = ME_ID(92),
        ID_MODEL = ME_ID(93),
        ID_LIBRARIES = ME_ID(95),
        ID_SMALL_PREVIEWS = ME_ID(96),
        ID_MODEL_SHAPE = ME_ID(97),
        ID_APPLY = ME_ID(98),
        ID_UNDO = ME_ID(99),
        ID_CLOSE = ME_ID(100),
        ID_SCENE = ME_ID(101),
        ID_LAYER_SECTION = ME_ID(103),
        ID_ADD_COLOR_LAYER = ME_ID(104),
        ID_ADD_BITMAP_LAYER = ME_ID(105),
        ID_ADD_PROCEDURAL_LAYER = ME_ID(106),
        ID_REMOVE_COLOR_LAYERS = ME_ID(110),
        ID_REMOVE_BITMAP_LAYERS = ME_ID(111),
        ID_REMOVE_PROCEDURAL_LAYERS = ME_ID(112),
        ID_DELETE_LAYER = ME_ID(113),
        ID_CLEAR_LAYERS = ME_ID(114),
        ID_TEXTURE_TREE = ME_ID(115),
        ID_ADD_ADDITIVE_LAYER = ME_ID(116),
        ID_ADD_MASK_LAYER = ME_ID(117),
        ID_ADD_SYNTHESIS_LAYER = ME_ID(118),
        ID_ADD_COLOR_TEXTURE = ME_ID(119),
        ID_ADD_BITMAP_TEXTURE = ME_ID(120),
        ID_ADD_PROCEDURAL_TEXTURE = ME_ID(121),
        ID_COPY_TEXTURE = ME_ID(122),
        ID_PASTE_TEXTURE = ME_ID(123),
        ID_DELETE_TEXTURE = ME_ID(124),
        ID_MODULE_COMMAND = ME_ID(125),
        ID_PARENT_COMMAND = ME_ID(126),
        ID_RENAME_MODULE = ME_ID(127),
        ID_ROTATE_PREVIEW = ME_ID(128),
        ID_PREVIEW_REFRESH = ME_ID(129),
        ID_PREVIEW_QUEUE = ME_ID(130),
#undef ME_ID
        ID_LAST
    };
    enum Mode : std::uint8_t { material_mode = 0, texture_mode = 1 };
    static constexpr int page_count = 4;

    // Builds the whole window for the mode; nothing is created on the display and
    // nothing is loaded. `refreshIconList` is the caller's list whose icons Apply
    // refreshes, or null. `host` answers the library lists (none without it).
    dMaterialEditor(FX::FXWindow* owner, FX::FXIconList* refreshIconList, std::uint8_t mode,
                    MaterialHost* host = nullptr);
    ~dMaterialEditor() override;

    // Silences the console log while the window exists; in material mode the option
    // checks show the option statics and the Scene button the preview scene's name.
    void create() override;

    // The models the editor may show, in the order of the model combo, and the one
    // shown first.
    void SetModels(const x::array<x::iconnector<Oxel::Model>>& list, int index);

    // One close for Escape, the close box, Close Editor and Cancel: stops a running
    // preview; in material mode, with edits of the working copy not applied, asks
    // whether to apply them first (Cancel keeps the editor open with its edits);
    // lets the console log write again, stores the checks into the option statics
    // (material mode), takes down a posted menu, makes the saved active scene the
    // kernel's again and ends the modal run (accepted in material mode).
    long onCmdClose(FX::FXObject*, FX::FXSelector, void*);
    // True when the working copy differs from the model it was last loaded from
    // (or applied to).
    bool HasUnappliedEdits();
    // Ok in texture mode accepts. Apply Changes writes the working copy into the
    // combo's model (keeping its material's name) and, with "Apply to same name
    // materials" on and "Model shape in preview" off, into every listed model whose
    // material has the same name; then reloads the working copy and leaves the
    // preview stopped. Refused (0) while a load, render or script runs.
    long onCmdApply(FX::FXObject*, FX::FXSelector, void*);
    // Reloads the working copy from the chosen model and restarts the preview.
    long onCmdUndo(FX::FXObject*, FX::FXSelector, void*);
    // Loads the combo's model into the working copy, fills the tree and the pages;
    // the preview restarts when there is a sender (Apply calls it without one).
    long onCmdModel(FX::FXObject*, FX::FXSelector, void*);
    // The tree's current item becomes the selected module shown on the Basics page.
    long onChgMaterialTree(FX::FXObject*, FX::FXSelector, void*);
    // The handlers still to come answer 0.
    long onNotBuilt(FX::FXObject*, FX::FXSelector, void*);

    // A press on the preview (the libraries and the current library's materials, a
    // material loaded into this editor) or on the library button (the libraries, this
    // editor's material added to the chosen one): the main window's library list.
    long onLeftBtnPressPreview(FX::FXObject*, FX::FXSelector, void*);
    long onLeftBtnPressLibraries(FX::FXObject*, FX::FXSelector, void*);

    // --- the working copy and the material tree ---
    // The working model made from the chosen one: its components copied, its name,
    // frame and shape, a "Material Instance" replaced by a copy of what it instances,
    // and every missing component a new default module of the linker.
    void PrepareWorkingModel(const x::iconnector<Oxel::Model>& chosen);
    // With `add`, appends an item for the module below `item` (top level for null);
    // without, retitles `item`. Then the module's layers below it, recursively.
    void FillMaterialTree(const x::iconnector<Oxel::Material>& module, FX::FXTreeItem* item, bool add);
    // Instance name, " [", display name of the module, "]".
    static x::string GetTreeItemText(const Oxel::Material& module);
    // A library model's material replaces the selected module in place (keeping the
    // module's name); with the top-level module selected, its other components
    // replace the working model's too, and its flags are taken.
    void LoadFromModel(const x::iconnector<Oxel::Model>& model);
    // The material tree's menu: the selected module's own commands (125), its
    // parent's commands for it (126), Rename (127, not for the top level).
    long onRightBtnPressMaterialTree(FX::FXObject*, FX::FXSelector, void*);
    long onCmdModuleCommand(FX::FXObject*, FX::FXSelector, void*);
    long onCmdParentCommand(FX::FXObject*, FX::FXSelector, void*);
    long onCmdRenameModule(FX::FXObject*, FX::FXSelector, void*);
    void RefreshAfterParentCommand();
    // A working model without a scattering material gets a new "Whitted Material";
    // the working material becomes the model's material.
    void EnsureWorkingMaterial();
    // Rebuilds the current item's children and title and the Basics page.
    void RefreshSelectedModule();
    // Leaves texture editing: no section chosen, the texture tree and page empty.
    void ResetTextureEditor();
    x::iconnector<Oxel::Model> GetWorkingModel();

    // --- the property sheet (one page of rows per object group) ---
    // Builds the parameter groups of `owner` into page `page`: with `clear` the page
    // is emptied first, with `create` it is realised afterwards; with a target, the
    // groups go there instead and are realised at once.
    void BuildParameterSheet(const Oxel::Handle& owner, int page, bool clear, bool create,
                             FX::FXComposite* target = nullptr);
    void ClearParameterPage(int page);
    void AddChoiceRow(const Oxel::Handle& owner, int page, const x::string& path, const Oxel::ValueList& choices,
                      FX::FXComposite* grid);
    void AddRealRow(const Oxel::Handle& owner, int page, const x::string& path, FX::FXComposite* grid);
    void AddIntegerRow(const Oxel::Handle& owner, int page, const x::string& path, FX::FXComposite* grid);
    void AddBooleanRow(const Oxel::Handle& owner, int page, const x::string& path, FX::FXComposite* grid);
    void AddColorRow(const Oxel::Handle& owner, int page, const x::string& path, FX::FXComposite* grid);
    void AddFileRow(const Oxel::Handle& owner, int page, const x::string& path, FX::FXComposite* grid);
    void AddTextureRow(const Oxel::Handle& owner, int page, const x::string& path, FX::FXComposite* grid);
    void AddActionRow(const Oxel::Handle& owner, int page, const x::string& path, FX::FXComposite* grid);
    // The value handlers: each stops the preview, writes, and restarts the preview
    // once the write was taken (a dial that turns restarts it when released).
    long onCmdChoice(FX::FXObject*, FX::FXSelector, void*);
    long onChgRealDial(FX::FXObject*, FX::FXSelector, void*);
    long onCmdRealDial(FX::FXObject*, FX::FXSelector, void*);
    long onCmdInteger(FX::FXObject*, FX::FXSelector, void*);
    long onChgValueText(FX::FXObject*, FX::FXSelector, void*);
    long onCmdBoolean(FX::FXObject*, FX::FXSelector, void*);
    long onChgColorDial(FX::FXObject*, FX::FXSelector, void*);
    long onCmdColorDial(FX::FXObject*, FX::FXSelector, void*);
    long onChgColorText(FX::FXObject*, FX::FXSelector, void*);
    long onCmdColorSwatch(FX::FXObject*, FX::FXSelector, void*);
    long onCmdTexture(FX::FXObject*, FX::FXSelector, void*);
    long onCmdAction(FX::FXObject*, FX::FXSelector, void*);
    long onCmdBrowseFile(FX::FXObject*, FX::FXSelector, void*);
    long onRightBtnPressBrowseFile(FX::FXObject*, FX::FXSelector, void*);

    // --- texture channels: one section per texture link of a sheet's object ---
    // The link at `path` shown as a section: a linked weighted texture as it is, any
    // other texture wrapped as the one layer (weight 1) of a new weighted texture
    // linked in its place, an empty link a new empty weighted texture.
    void AddTextureChannel(const Oxel::Handle& owner, int page, const x::string& path, FX::FXComposite* grid);
    void AddTextureLayerSection(const Oxel::Handle& owner, int page, const x::iconnector<Oxel::Texture>& texture,
                                x::iconnector<x::texture>* bareTexture, FX::FXComposite* grid, const x::string& name,
                                const x::iconnector<Oxel::Texture>& linked);
    void AddTextureLayerRows(FX::FXComposite* frame, const Oxel::Handle& owner, int page,
                             const x::iconnector<Oxel::Texture>& texture, x::iconnector<x::texture>* bareTexture,
                             const x::iconnector<Oxel::Texture>& linked, int section);
    // Highlights the section and shows its texture in the texture tree; with rewrap
    // the channel's template is first made registered modules again (unpruned) and
    // linked at the channel.
    void SelectTextureSection(int page, int section, bool rewrap);
    void RebuildSectionRows(int page, int section);
    bool RemoveLayerRow(int page, int section, int layer);
    // The texture tree: the slot's texture as the root, layers below; each item
    // holds its module's handle block.
    void SetTexture(const x::iconnector<Oxel::Texture>& texture);
    void FillTextureTree(const x::iconnector<Oxel::Texture>& texture, FX::FXTreeItem* parent);
    // The texture page and the texture preview for the tree's current item.
    void ShowTextureTreeItem();
    void RefreshTexturePreview();
    long onChgTextureTree(FX::FXObject*, FX::FXSelector, void*);
    // The tree's menu and edits: each but Copy stops the preview before it changes
    // the current item's template, then commits.
    long onRightBtnPressTextureTree(FX::FXObject*, FX::FXSelector, void*);
    long onDblClickTextureTree(FX::FXObject*, FX::FXSelector, void*);
    long onCmdAddLayerTexture(FX::FXObject*, FX::FXSelector, void*);
    long onCmdAddColorTexture(FX::FXObject*, FX::FXSelector, void*);
    long onCmdAddBitmapTexture(FX::FXObject*, FX::FXSelector, void*);
    long onCmdCopyTexture(FX::FXObject*, FX::FXSelector, void*);
    long onCmdPasteTexture(FX::FXObject*, FX::FXSelector, void*);
    long onCmdDeleteTexture(FX::FXObject*, FX::FXSelector, void*);
    // Rewraps the edited texture (unpruned), links it at the selected section in
    // material mode, shows it anew and restarts the preview.
    void CommitTextureTreeEdit();
    long onCmdLayerSection(FX::FXObject*, FX::FXSelector, void*);
    long onRightBtnPressLayerSection(FX::FXObject*, FX::FXSelector, void*);
    long onRightBtnPressLayer(FX::FXObject*, FX::FXSelector, void*);
    long onCmdAddColorLayer(FX::FXObject*, FX::FXSelector, void*);
    long onCmdAddBitmapLayer(FX::FXObject*, FX::FXSelector, void*);
    long onCmdAddProceduralLayer(FX::FXObject*, FX::FXSelector, void*);
    long onCmdProceduralLayer(FX::FXObject*, FX::FXSelector, void*);
    long onCmdAddProceduralTexture(FX::FXObject*, FX::FXSelector, void*);
    long onCmdRemoveLayersOfKind(FX::FXObject*, FX::FXSelector, void*);
    long onCmdDeleteLayer(FX::FXObject*, FX::FXSelector, void*);
    long onCmdClearLayers(FX::FXObject*, FX::FXSelector, void*);
    long onChgColorLayerWeight(FX::FXObject*, FX::FXSelector, void*);
    long onCmdColorLayerWeight(FX::FXObject*, FX::FXSelector, void*);
    long onChgColorLayerText(FX::FXObject*, FX::FXSelector, void*);
    long onCmdColorLayer(FX::FXObject*, FX::FXSelector, void*);
    long onChgBitmapLayerWeight(FX::FXObject*, FX::FXSelector, void*);
    long onCmdBitmapLayerWeight(FX::FXObject*, FX::FXSelector, void*);
    long onChgBitmapLayerText(FX::FXObject*, FX::FXSelector, void*);
    long onCmdBitmapLayer(FX::FXObject*, FX::FXSelector, void*);
    long onChgProceduralLayerWeight(FX::FXObject*, FX::FXSelector, void*);
    long onCmdProceduralLayerWeight(FX::FXObject*, FX::FXSelector, void*);
    long onChgProceduralLayerText(FX::FXObject*, FX::FXSelector, void*);
    long onCmdToggleSection(FX::FXObject*, FX::FXSelector, void*);

    // --- the preview pane ---
    // Size steps 96, 128, 192 per side; 0 when neither side changes.
    long onCmdPreviewLarger(FX::FXObject*, FX::FXSelector, void*);
    long onCmdPreviewSmaller(FX::FXObject*, FX::FXSelector, void*);
    long onUpdPreviewLarger(FX::FXObject*, FX::FXSelector, void*);
    long onUpdPreviewSmaller(FX::FXObject*, FX::FXSelector, void*);
    long onCmdSmallPreviews(FX::FXObject*, FX::FXSelector, void*);
    long onCmdModelShape(FX::FXObject*, FX::FXSelector, void*);
    // The slider's -12 .. 12 turn the camera by 15 degrees a step from its bound frame.
    long onCmdRotatePreview(FX::FXObject*, FX::FXSelector, void*);
    // Stops the preview, takes the size, stores it as "%ux%u" under "Material Preview
    // Resolution", makes the pane's image anew and restarts the preview.
    void SetPreviewResolution(int width, int height);

    // --- the preview ---
    // Makes sure the preview controller has a scene: the stored one the settings name,
    // else the internal one (see preview_scene.h). Always true.
    static bool LoadMaterialEditorScene();
    // Binds the preview to the scene file loaded on the program's kernel, which keeps
    // its own scenes and render modules; false when the file does not load.
    static bool LoadPreviewSceneFile(const x::string& path);
    long onCmdScene(FX::FXObject*, FX::FXSelector, void*);
    // Puts the model on the preview scene and renders it, at once or on the preview
    // worker; answers what the render or the worker's start answered.
    static bool StartMaterialPreview(const x::iconnector<Oxel::Model>& model, bool synchronous);
    // Ends a running background preview, waiting for the worker (at most the
    // worker's bound); the pane keeps what it showed last.
    // With `refreshTexture` the texture preview is drawn again too.
    void StopPreview(bool refreshTexture = false);
    // Stops, puts the working model on the preview scene again and starts a new
    // background render, refreshed every 250 ms while it runs and once after. The
    // code is the page of the edited row, or -1.
    void RestartPreview(int code = -1);
    // Copies the preview render, tone-mapped, into the pane; nothing before the
    // worker has sized the image.
    void RefreshPreviewImage();
    long onTimeoutPreviewRefresh(FX::FXObject*, FX::FXSelector, void*);

    // --- members, in the order of the window's records ---
    x::array<x::iconnector<Oxel::Model>> models;
    x::iconnector<Oxel::Scene> savedActiveScene;
    x::iconnector<Oxel::Material> workingMaterial;
    x::iconnector<Oxel::Model> workingModel;
    x::array<x::string> moduleMenuNames;
    std::uint8_t mode = material_mode;
    bool applied = false;
    // The digest of the working copy as loaded from the combo's model.
    std::uint64_t loadedDigest = 0;
    x::array<LayerSection> sections[page_count];
    x::array<ParameterRow> rows[page_count];
    FX::FXVerticalFrame* mainFrame = nullptr;
    FX::FXHorizontalFrame* upperRow = nullptr;
    FX::FXHorizontalFrame* spacerRow = nullptr;
    FX::FXHorizontalFrame* buttonBar = nullptr;
    FX::FXComposite* pageContent[page_count] = {};
    FX::FXScrollWindow* pageScroll[page_count] = {};
    FX::FXCheckButton* optionChecks[4] = {};
    FX::FXImageView* previewView = nullptr;
    FX::FXSlider* rotationSlider = nullptr;
    FX::FXButton* sceneButton = nullptr;
    FX::FXTreeList* materialTree = nullptr;
    FX::FXComboBox* modelCombo = nullptr;
    FX::FXButton* applyButton = nullptr;
    FX::FXButton* undoButton = nullptr;
    FX::FXButton* closeButton = nullptr;
    FX::FXMenuPane* postedMenu = nullptr;
    FX::FXIconList* refreshIconList = nullptr;
    enum Icon {
        icon_larger,
        icon_smaller,
        icon_library,
        icon_undo,
        icon_apply,
        icon_close,
        icon_additive,
        icon_mask,
        icon_synthesis,
        icon_add_color,
        icon_add_bitmap,
        icon_add_procedural,
        icon_copy,
        icon_paste,
        icon_delete,
        icon_action,
        icon_browse,
        icon_count
    };
    FX::FXIcon* icons[icon_count] = {};
    FX::FXImage* previewImage = nullptr;
    FX::FXImage* texturePreviewImage = nullptr;
    FX::FXTreeList* textureTree = nullptr;
    FX::FXImageView* texturePreviewView = nullptr;
    x::iconnector<Oxel::Texture> editedTexture;
    x::iconnector<Oxel::Texture> textureClipboard;
    // The texture the clipboard was copied from, while the tree still shows it: a
    // paste into it or below it is refused.
    x::iconnector<Oxel::Texture> clipboardSource;
    int currentSectionPage = -1;
    int currentSectionIndex = -1;
    // The copy of the preview render that the pane shows.
    x::float_image* refreshImage = nullptr;

    // --- statics, shared by every editor of the process ---
    static bool ApplyToSameNameMaterials;
    static bool CopyBitmapsToLibraries;
    static bool SmallPreviewIcons;
    static bool ModelShapeInPreview;
    static int PreviewWidth;
    static int PreviewHeight;
    static x::string MaterialEditorSceneName;
    static bool PreviewRunning;
    static Oxel::MaterialPreview Preview;
    static x::float_image PreviewImage;
    static MERayTraceThread PreviewThread;
    // The editor a library popup was opened from (the main window's library entries
    // then load into it rather than onto the scene); null otherwise. An editor that
    // goes clears it.
    static inline dMaterialEditor* LibraryPopupEditor = nullptr;

protected:
    dMaterialEditor() = default;

private:
    MaterialHost* host_ = nullptr;
    ParameterRow* row_of(FX::FXObject* sender, int* page = nullptr);
    // The section (and layer) a channel widget's user data names; null when its
    // page or section index is out of range.
    LayerSection* section_of(FX::FXObject* sender, int& page, int& section, int& layer);
    LayerSection* layer_section_of(FX::FXObject* sender, int& page, int& section, int& layer);
    // The template whose children are the section's layers (a plain texture module
    // made first for an empty handle).
    x::texture* section_template(LayerSection& section);
    // Builds the widgets of layer `layer` into the section's frame; true when a row
    // with widgets was made (a layer of no known kind gets an empty record).
    bool add_layer_row(LayerSection& section, int page, int sectionIndex, unsigned layer);
    void destroy_layer_row(LayerRow& row);
    // Drops the emptied records, moving the later ones down and telling their
    // widgets their new index.
    void compact_layer_rows(LayerSection& section, int page, int sectionIndex);
    void close_posted_menu();
    FX::FXMenuPane* open_menu_pane();
    void run_menu(FX::FXMenuPane* pane);
    long layer_weight(FX::FXObject* sender, int kind, bool fromText, bool restart);
    long layer_text(FX::FXObject* sender, FX::FXSelector selector, int kind);
    // After a change of a section's layers: the section selected with rewrap and the
    // preview restarted.
    void layers_changed(int page, int section);
    // Appends the record of the owner's parameter and the row's label; null once the
    // page holds all the records a word can tell apart.
    ParameterRow* begin_row(const Oxel::Handle& owner, int page, const x::string& path, FX::FXComposite* grid,
                            bool centred, bool labelTip, std::uint32_t& word);
    // The row's write: its object made first when empty.
    bool write_row(ParameterRow& row, const x::any& value);
    bool write_color(ParameterRow& row, const x::rgb_triple& colour, int page, bool restart);
    long real_dial(FX::FXObject* sender, bool restart);
    long color_dial(FX::FXObject* sender, bool restart);
    void build_material_column(FX::FXComposite* column);
    void build_texture_group(FX::FXComposite* parent);
};
