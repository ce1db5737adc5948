// "Material Workshop": the modeless window with the scene's materials ("Scene
// Materials", one item per model of the active scene) beside the current library
// ("Current Library", one item "[name]" per entry), each item with a 96 x 96 preview
// icon. Its context menus edit, rename, apply, rebuild the icons of, send, sync,
// smooth, outline and delete materials; Assign Preview takes an icon from a picture.
//
// The scene pane shows a snapshot of the scene's model list (sceneModels); the
// commands that change scene models find them by handle, so a pane that went stale
// never names another model. Every command that changes the scene, and every menu,
// refuses while the application is busy (a load, render, script, walkthrough or an
// icon build runs). Icons render on the material preview's worker (icon_build.h).
//
// The current library is saved to and read from its folder under the program's
// "MaterialEditor/Libraries" (library_manager.h): Open and Merge pick one in
// "Library Selection", Save writes it (asking for a name the first time), Save As
// always asks.
#pragma once

#include "Interface/materials/material_host.h"
#include "core/base/iconnector.h"
#include "core/base/xarray.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "core/image/bitmapinfo.h"

#include <fx.h>

namespace Oxel {
class GLScene;
class MaterialLibrary;
class Object;
class ObjectStack;
}  // namespace Oxel

class dMaterialLibrary : public FX::FXDialogBox {
    FXDECLARE(dMaterialLibrary)
public:
    enum : FX::FXSelector {
        ID_FIRST_OWN = FX::FXDialogBox::ID_LAST,
#define MWS_ID(n) (ID_FIRST_OWN + (n)-62)
        ID_SAVE = MWS_ID(62),
        ID_OPEN = MWS_ID(63),
        ID_SAVE_AS = MWS_ID(64),
        ID_SCENE_PANE = MWS_ID(68),
        ID_LIBRARY_PANE = MWS_ID(69),
        ID_EDIT_SCENE = MWS_ID(71),
        ID_RENAME_SCENE = MWS_ID(72),
        ID_REBUILD_SCENE = MWS_ID(73),
        ID_REBUILD_LIBRARY = MWS_ID(74),
        ID_SEND_TO_LIBRARY = MWS_ID(75),
        ID_SYNC_BY_NAME = MWS_ID(76),
        ID_SMOOTHING = MWS_ID(77),
        ID_DELETE_SCENE = MWS_ID(78),
        ID_VIEW_SCENE = MWS_ID(79),
        ID_VIEW_LIBRARY = MWS_ID(80),
        ID_SELECT_ALL_SCENE = MWS_ID(81),
        ID_EDIT_LIBRARY = MWS_ID(82),
        ID_RENAME_LIBRARY = MWS_ID(83),
        ID_CLEAR_LIBRARY = MWS_ID(84),
        ID_MERGE_LIBRARY = MWS_ID(85),
        ID_APPLY_TO_LEFT = MWS_ID(86),
        ID_ASSIGN_PREVIEW = MWS_ID(88),
        ID_DELETE_LIBRARY = MWS_ID(89),
        ID_SELECT_ALL_LIBRARY = MWS_ID(90),
        ID_APPLY_SCENE_TO_VIEWER = MWS_ID(91),
        ID_APPLY_LIBRARY_TO_VIEWER = MWS_ID(92),
        ID_OUTLINE_NONE = MWS_ID(93),
        ID_OUTLINE_WEAK = MWS_ID(94),
        ID_OUTLINE_NORMAL = MWS_ID(95),
        ID_OUTLINE_STRONG = MWS_ID(96),
#undef MWS_ID
        ID_LAST
    };
    using ModelList = x::array<x::iconnector<Oxel::Model>>;

    // Built hidden; `viewer` may be null. `host` answers the editors' library lists
    // and shows a library opened here in the browser beside the viewer.
    dMaterialLibrary(FX::FXWindow* owner, Oxel::GLScene* viewer, MaterialHost& host);
    ~dMaterialLibrary() override;
    // Creates the window, disables Save and fills the scene pane.
    void create() override;

    // Append false: every scene item anew with the placeholder icon; true: items for
    // the models added at the end since the last refresh.
    void RefreshSceneMaterials(bool append);
    void RebuildSceneList();
    // After the main window rebuilt its tree: the pane anew when the scene's model
    // list is no longer the one it shows (items appended when models were only
    // added at the end), else the item texts anew (icons kept).
    void RefreshWhenChanged();
    // The texts of items first .. end - 1 anew (past the model count: nothing).
    void UpdateSceneItemNames(int first, int end);
    // The material editor on the scene materials, at the model's item (by handle;
    // the first item when the pane does not show it). Nothing while busy.
    void EditSceneMaterial(const x::iconnector<Oxel::Model>& model);
    // A new library entry "[name]" with the source's components and that preview
    // (the pane's item owns it).
    void AddLibraryMaterial(const x::iconnector<Oxel::Model>& model, FX::FXIcon* preview, bool syncBitmaps);
    // The icons of the pane's items (the selected ones, and of those only the ones
    // without a rendered preview when asked), rendered on the preview worker; the
    // number rendered. The pane's item i belongs to element i of the list.
    int RebuildIcons(FX::FXIconList* pane, const ModelList& models, bool selectedOnly, bool onlyWithoutPreview);
    // The library changed: its bitmap list is rebuilt from what its materials use
    // and Save is enabled.
    void SyncBitmaps();
    // Reads the document, its previews and names, appending to libraryModels and
    // libraryPane; false after its box (and an "Error: " line) when it does not read.
    bool ReadLibrary(const x::string& path);
    // Writes document, previews, names and bitmaps into the folder (empty: the
    // library root + name); an empty name is asked for. False when anything failed.
    bool SaveLibrary(const x::string& folder, x::string& name, ModelList& models,
                     x::array<Oxel::BitmapInfo>& bitmaps, FX::FXIconList* pane);
    // False when saved, true when not (the name field shows the name used).
    bool SaveCurrentLibrary();
    // Before the current library is replaced: with unsaved changes, asks whether to
    // save them first. False when the user keeps the current library.
    bool ConfirmReplace();
    // Library Selection, then OpenLibraryFile.
    bool OpenLibrary(bool replace);
    // Replace or merge with the library at the path; a failed replace keeps the
    // current library and its name.
    bool OpenLibraryFile(const x::string& path, bool replace);
    // The library handle's document at the path, with the bitmaps of the items from
    // `first` on (-1: none) copied beside it.
    static bool SaveModelsAsLibrary(const x::string& path, const x::iconnector<Oxel::MaterialLibrary>& library,
                                    int first);
    // The program's library root, ending in "/".
    static x::string LibraryRoot();
    // Runs the smoothing command on the selected scene items' surfaces; the number
    // of models reached.
    int ApplySmoothing(int degrees);
    // A new outline on every selected scene item's model; 1 when one was selected.
    int SetOutline(float umbra, float penumbraRatio);
    // Whether the item shows an icon rendered or assigned to it (not the placeholder).
    static bool HasPreview(FX::FXIconList* pane, int item);

    long onRightBtnPressSceneList(FX::FXObject*, FX::FXSelector, void*);
    long onRightBtnPressLibraryList(FX::FXObject*, FX::FXSelector, void*);
    long onCmdEditSceneMaterial(FX::FXObject*, FX::FXSelector, void*);
    long onCmdEditLibraryMaterial(FX::FXObject*, FX::FXSelector, void*);
    long onCmdSmoothing(FX::FXObject*, FX::FXSelector, void*);
    long onCmdRenameSceneMaterial(FX::FXObject*, FX::FXSelector, void*);
    long onCmdRenameLibraryMaterial(FX::FXObject*, FX::FXSelector, void*);
    long onCmdSendToLibrary(FX::FXObject*, FX::FXSelector, void*);
    long onCmdSyncByName(FX::FXObject*, FX::FXSelector, void*);
    long onCmdApplyToLeftPane(FX::FXObject*, FX::FXSelector, void*);
    long onCmdApplySceneToViewer(FX::FXObject*, FX::FXSelector, void*);
    long onCmdApplyLibraryToViewer(FX::FXObject*, FX::FXSelector, void*);
    long onCmdRebuildSceneIcons(FX::FXObject*, FX::FXSelector, void*);
    long onCmdRebuildLibraryIcons(FX::FXObject*, FX::FXSelector, void*);
    long onCmdAssignPreview(FX::FXObject*, FX::FXSelector, void*);
    long onCmdDeleteSceneMaterial(FX::FXObject*, FX::FXSelector, void*);
    long onCmdDeleteLibraryMaterial(FX::FXObject*, FX::FXSelector, void*);
    long onCmdToggleSceneView(FX::FXObject*, FX::FXSelector, void*);
    long onCmdToggleLibraryView(FX::FXObject*, FX::FXSelector, void*);
    long onCmdSelectAllScene(FX::FXObject*, FX::FXSelector, void*);
    long onCmdSelectAllLibrary(FX::FXObject*, FX::FXSelector, void*);
    long onCmdSave(FX::FXObject*, FX::FXSelector, void*);
    long onCmdSaveAs(FX::FXObject*, FX::FXSelector, void*);
    long onCmdOpen(FX::FXObject*, FX::FXSelector, void*);
    long onCmdClearLibrary(FX::FXObject*, FX::FXSelector, void*);
    long onCmdMergeLibrary(FX::FXObject*, FX::FXSelector, void*);
    long onCmdOutlineNone(FX::FXObject*, FX::FXSelector, void*);
    long onCmdOutlineWeak(FX::FXObject*, FX::FXSelector, void*);
    long onCmdOutlineNormal(FX::FXObject*, FX::FXSelector, void*);
    long onCmdOutlineStrong(FX::FXObject*, FX::FXSelector, void*);

    // Assign Preview with the file already chosen (the dialog's part done): HDR
    // refused with its box, a picture that does not read refused with its box.
    // Answers 1 when the current library item took the icon. Boxes are skipped
    // when `quiet` (tests read the answer and the log).
    long AssignPreviewFile(const x::string& file, bool quiet);
    // Delete with the question answered Yes: the selected scene items and their
    // models (found in the scene by handle), or the selected library entries.
    long DeleteSelectedSceneItems();
    long DeleteSelectedLibraryItems();

    // The two context menus as a right click builds them after its pick (into
    // popupMenu, the previous one closed), not yet shown.
    FX::FXMenuPane* BuildSceneMenu();
    FX::FXMenuPane* BuildLibraryMenu();
    // The menu the last right click built, kept until the next one.
    FX::FXMenuPane* popupMenu = nullptr;

    ModelList sceneModels;
    ModelList libraryModels;
    x::array<Oxel::BitmapInfo> libraryBitmaps;
    FX::FXIconList* scenePane = nullptr;
    FX::FXIconList* libraryPane = nullptr;
    FX::FXTextField* libraryNameField = nullptr;
    FX::FXButton* openButton = nullptr;
    FX::FXButton* saveButton = nullptr;
    FX::FXIcon* blankPreviewIcon = nullptr;
    FX::FXIcon* openIcon = nullptr;
    FX::FXIcon* saveIcon = nullptr;
    Oxel::GLScene* viewer = nullptr;
    // The number the last Rebuild Selected rendered.
    int lastRebuilt = 0;

protected:
    dMaterialLibrary() = default;

private:
    MaterialHost* host_ = nullptr;
    void close_popup();
    FX::FXMenuPane* new_popup();
    // The selected items' models of the scene pane, in order.
    ModelList selected_scene_models();
    int selected_count(FX::FXIconList* pane) const;
    int edit(FX::FXIconList* pane, ModelList& models, int index);
};

// The material editor on a group's sub-models (or on the model alone when the list
// does not hold it), modal.
void EditModelMaterials(FX::FXWindow* owner, MaterialHost& host, const x::iconnector<Oxel::Model>& model,
                        const x::array<x::iconnector<Oxel::Model>>& models);

// Flags the bitmaps the object and everything below it use in the active scene's
// list (reading each "Filename" flags its entry).
void CollectBitmapFileNames(Oxel::Object& object, Oxel::ObjectStack& stack);
// Copies every flagged bitmap's file into the folder under its file part; a
// different file of that name keeps its place and the copy takes a new name (see
// `Oxel::StoreLibraryBitmap`), unless `overwrite`. `stored` (when given) gets, for
// each entry of the list, the file name it has in the folder, empty for the entries
// not flagged or not copied; the names that failed are appended to `failed`.
bool CopyBitmapsToFolder(const x::string& folder, const x::array<Oxel::BitmapInfo>& bitmaps, x::string* failed,
                         bool overwrite, x::array<x::string>* stored = nullptr);
