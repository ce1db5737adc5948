// The main window. In the interactive mode it holds the window commands, the small
// render view and the status line, and owns the console, the rendered-image window
// and the progress dialog; in batch mode it is reduced to the progress dialog and
// the rendered-image window. Creating it starts the engine.
#pragma once

#include "Interface/materials/material_host.h"
#include "Interface/render/rendered_image.h"
#include "Interface/scene/gl_viewer.h"
#include "core/base/iconnector.h"
#include "core/base/xarray.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"

#include <fx.h>
#include <cstdint>
#include <unordered_map>

class dConsole;
class dNetworkLog;
class dInstancingBrush;
class dBitmapCoordinates;
class dMaterialLibrary;
namespace FX {
class FXGLVisual;
}

// It is the viewer's, the rendered-image window's and the material windows' host.
class dMainFrame : public FX::FXMainWindow, public ViewerHost, public RenderedImageHost, public MaterialHost {
    FXDECLARE(dMainFrame)
public:
    enum {
        ID_NEW = 62,
        ID_OPEN = 63,
        ID_MERGE = 64,
        ID_SAVE_SCENE = 65,
        ID_RUN_SCRIPT = 68,
        ID_SCENE_SETTINGS = 69,
        ID_SUN_AND_SKY = 70,
        ID_START_RENDER = 73,
        ID_STOP_RENDER = 74,
        ID_PAUSE_RENDER = 75,
        ID_RENDER_SETTINGS = 76,
        ID_WALKTHROUGH_ANIMATION = 77,
        ID_INSTANCING_BRUSH = 78,
        ID_BITMAP_COORDINATES = 79,
        ID_TIMER_SCENE_TREE_OWED = 80,
        ID_TIMER_RENDER_PROGRESS = 82,
        ID_TIMER_OPEN_PROGRESS = 83,
        ID_TIMER_MERGE_PROGRESS = 84,
        ID_TIMER_SCRIPT_PROGRESS = 85,
        ID_TIMER_COMMAND_LINE_RENDER = 86,
        ID_TIMER_WALKTHROUGH_PLAYBACK = 87,
        ID_SET_ACTIVE_CAMERA = 88,
        ID_INSERT_CAMERA = 89,
        ID_INSERT_OMNI_LIGHT = 90,
        ID_INSERT_SPOT_LIGHT = 91,
        ID_INSERT_IES_LIGHT = 92,
        ID_INSERT_PROJECTOR_LIGHT = 93,
        ID_ADVANCED_SETTINGS = 99,
        ID_CLEAN_UP = 101,
        ID_RENAME_SCENE = 102,
        ID_SORT_MODELS = 103,
        ID_SORT_LIGHTS = 104,
        ID_SORT_CAMERAS = 105,
        ID_SCENE_TREE = 106,
        ID_CENTER_IN_VIEW = 107,
        ID_FIT_IN_VIEW = 108,
        ID_GOTO_FOLLOW = 109,
        ID_SHOW_ITEMS = 110,
        ID_HIDE_ITEMS = 111,
        ID_SELECT_ITEMS = 112,
        ID_UNSELECT_ITEMS = 113,
        ID_ENABLE_ITEMS = 114,
        ID_DISABLE_ITEMS = 115,
        ID_GROUP_MODELS = 117,
        ID_UNGROUP_MODELS = 118,
        ID_GROUP_LIGHTS = 119,
        ID_UNGROUP_LIGHTS = 120,
        ID_DELETE_ITEMS = 121,
        ID_RENAME_ITEM = 122,
        ID_SET_ITEM_COLOR = 116,
        ID_EDIT_MATERIAL = 123,
        ID_EDIT_LIGHT = 124,
        ID_EDIT_CAMERA = 125,
        ID_APPLY_LIBRARY_MATERIAL = 126,
        ID_INSERT_LIBRARY_ITEM = 127,
        ID_SET_SMOOTHING = 128,
        ID_OUTLINE_NONE = 129,
        ID_OUTLINE_WEAK = 130,
        ID_OUTLINE_NORMAL = 131,
        ID_OUTLINE_STRONG = 132,
        ID_BEVEL_NONE = 133,
        ID_BEVEL_WEAK = 134,
        ID_BEVEL_NORMAL = 135,
        ID_BEVEL_STRONG = 136,
        ID_LOOP_SUBDIVISION = 137,
        ID_FLIP_NORMALS = 138,
        ID_VERTEX_WELDING = 139,
        ID_ADD_INSTANCE = 140,
        ID_RELOAD_LIBRARY = 143,
        ID_CHOOSE_LIBRARY = 144,
        ID_ADD_TO_LIBRARY = 145,
        ID_MATERIAL_ICONS = 146,
        ID_RENDER_NOW = 148,
        ID_QUIT = 149,
        ID_RENDER_ENDED = 150,
        ID_LAST
    };

    explicit dMainFrame(FX::FXApp* application);
    ~dMainFrame() override;
    // Sets the program folder (and makes it the current directory), reads the
    // settings the window keeps, then starts the engine.
    void create() override;

    // Runs the script file in the script thread with the console buffered; the
    // script timer polls it. True when the thread runs.
    bool RunScript(const char* file);

    // Reads the file into LoadKernel on the loading thread, which the open timer
    // polls; `quiet` (batch mode) shows no box when the thread cannot start. True
    // when the thread runs.
    bool StartLoading(const char* file, bool merge, bool quiet);
    // At a start: asks whether to open the scene a crash of an earlier run saved
    // (once; see TakeRecoveredScene), and opens it on Yes.
    void OfferRecoveredScene();
    // Installs an opened file's scene; in batch mode every message goes to the log.
    // 1 on success.
    long FinishOpen(bool succeeded, int modellerIndex, const char* file);
    // Asks for an image file name (owned by `owner`) and saves the render image with
    // the display tone curve; an error box on failure. False when there is no
    // picture, the dialog was cancelled or the save failed.
    bool SaveRenderedImage(FX::FXWindow* owner) override;
    // Sends "Stop Tracing" to the running render.
    void StopRender() override;
    // A save dialog for an image file; the chosen pattern's extension is appended
    // when the name has none. False when cancelled.
    bool AskImageFileName(FX::FXString& name, FX::FXWindow* owner);

    // Starts the program of the "Animation Shell" setting on the frames of the
    // animation just rendered (see animation_shell.h). True unless it cannot start.
    bool RunAnimationShell();

    // File > New: an empty scene named "My Scene". File > Open: a scene file read on
    // the loading thread. Both refuse (0) while a load, render or script runs, and
    // ask first about a scene that changed since it was opened or saved.
    long onCmdNew(FX::FXObject*, FX::FXSelector, void*);
    long onCmdOpen(FX::FXObject*, FX::FXSelector, void*);

    // --- files and scripts (scene_files.cpp) ---
    // File > Merge: the "Open Settings" policies, then a file read as Open reads
    // it and merged into the scene under them. 1 when the load started.
    long onCmdMerge(FX::FXObject*, FX::FXSelector, void*);
    long onTimeoutMergeProgress(FX::FXObject*, FX::FXSelector, void*);
    // Merges LoadKernel's file into GlobalKernel under the policies, then shows the
    // result and restores the policies. 1 on success.
    long FinishMerge(bool succeeded, int modellerIndex);
    // File > Save Scene: asks for a file and a kind, then SaveSceneAs. Refused (0)
    // while a file loads or a script runs, not while a render runs.
    long onCmdSaveScene(FX::FXObject*, FX::FXSelector, void*);
    // Saves under the name the user chose (".qzx" appended unless it ends in ".xml"
    // or ".qzx"): kind 0 the kernel, 1 the kernel and the bitmaps its textures use
    // copied beside the file, 2 the render settings alone. The titles follow the
    // file unless kind is 2; failures show a box. 1 when the file was written.
    long SaveSceneAs(const FX::FXString& chosen, int kind);
    // File > Run Script: asks for a script and runs it (RunScript). 1 when it runs.
    long onCmdRunScript(FX::FXObject*, FX::FXSelector, void*);
    // The folder the file dialogs start in: the folder of the file last chosen in
    // one (typed with a path of its own or picked from the list); at first the
    // folder the program was started from (FirstFileFolder). The process's current
    // directory never follows it.
    FX::FXString lastFolder;
    // Quit and the main window's close box: after the questions about a changed
    // scene and a library with unsaved changes (Cancel keeps everything), the
    // settings written and the program ended.
    long onCmdQuit(FX::FXObject*, FX::FXSelector, void*);

    // --- unsaved changes (scene_files.cpp) ---
    // The digest of what Save Scene would write now (without the render's headlight
    // and view camera); 0 without an active scene.
    std::uint64_t SceneDigest();
    // The scene as it stands counts as the one opened or saved.
    void MarkSceneSaved();
    // True when the active scene differs from the one last opened, made or saved.
    bool SceneChanged();
    // Before the scene is given up (New, Open, Merge, Quit): true when it may go,
    // because it is unchanged, saved on request or given up on request; false on
    // Cancel or a save that did not happen. Batch mode never asks.
    bool ConfirmSceneDropped();
    // The same for the Material Workshop's library with unsaved changes.
    bool ConfirmLibraryDropped();
    std::uint64_t savedSceneDigest = 0;
    // The main window's and the console's places into the settings, for the next start.
    void KeepWindowPlaces();
    long onCmdSceneTree(FX::FXObject*, FX::FXSelector, void*);
    // Settings > Advanced: the parameterization tree of the whole kernel; then, when
    // it could have changed something, the scene shown again in the viewer and the
    // tree. 1 when the window was refreshed.
    long onCmdAdvancedSettings(FX::FXObject*, FX::FXSelector, void*);
    // Settings > Scene: "Scene Settings" on the active scene's own lists; after Ok
    // the viewer and the scene tree show the scene again. Refused while busy.
    long onCmdSceneSettings(FX::FXObject*, FX::FXSelector, void*);
    long onCmdSunAndSky(FX::FXObject*, FX::FXSelector, void*);
    // Settings > Walkthrough Animation: "Walkthrough Animation" on the cameras
    // selected under the tree's Cameras root; after Ok the scene shown again.
    // Refused while busy.
    long onCmdWalkthroughAnimation(FX::FXObject*, FX::FXSelector, void*);
    // Tools > Instancing Brush: the brush dialog shown, its instance list refilled;
    // refused while busy.
    long onCmdInstancingBrush(FX::FXObject*, FX::FXSelector, void*);
    // Tools > Bitmap Coordinates: the bitmap coordinates window shown, refreshed from
    // the viewer's selection.
    long onCmdBitmapCoordinates(FX::FXObject*, FX::FXSelector, void*);
    // The models selected in the viewer: a group's members, the one model, or none.
    x::array<x::iconnector<Oxel::Model>> GetSelectedModels() const;
    void BuildToolsMenu();
    // The positions of the selected top-level camera items' cameras, ascending.
    x::array<std::uint32_t> SelectedCameraIndices() const;

    // --- rendering (render_command.cpp) ---
    // Render > Start: the current view's camera, the camera and settings dialog,
    // the headlight question, the selection applied, the render thread started.
    // 1 when the render runs.
    long onCmdStartRender(FX::FXObject*, FX::FXSelector, void*);
    // The same with the dialog's choices as they stand, without showing it.
    long onCmdRenderNow(FX::FXObject*, FX::FXSelector, void*);
    long onCmdStopRender(FX::FXObject*, FX::FXSelector, void*);
    long onCmdPauseRender(FX::FXObject*, FX::FXSelector, void*);
    // Render > Setup: refused (0) while a load, render, script or walkthrough runs
    // or when the standard-module check says no; otherwise "Render Settings", and
    // after Ok the scene shown again in the viewer. 1 when the dialog was accepted.
    long onCmdRenderSettings(FX::FXObject*, FX::FXSelector, void*);
    // Render > Stop and Pause are enabled only while a render runs.
    long onUpdRenderRunning(FX::FXObject*, FX::FXSelector, void*);
    // The "## Current View ##" camera of the active scene (made on the first render)
    // takes the viewer's frame and projection. False when no "Pinhole Camera" can
    // be made.
    bool BuildCameraList();
    // The viewer's projection on a camera: "Parallel" with its "View Area", or
    // "Planar" with its focal length on a film 25 mm high. Nothing without a viewer.
    void SetCameraProjectionFromView(Oxel::Object& camera);
    // True when the scene is lit, or the user chose to render it anyway (No) or with
    // a headlight (Yes); false on Cancel or without the "Omni Light" module.
    bool CheckSceneLights();
    // Takes away the headlight CheckSceneLights added; true when it did.
    bool RemoveHeadlight();
    x::iconnector<Oxel::Light> addedHeadlight;
    long onTimeoutRenderProgress(FX::FXObject*, FX::FXSelector, void*);
    // A walkthrough's frame in the viewer: the active camera posed at the playback
    // time and looked through, the time advanced, the timer re-armed until the
    // path's end or Escape; then the viewer unlocked.
    long onTimeoutWalkthroughPlayback(FX::FXObject*, FX::FXSelector, void*);
    // Escape stops a walkthrough's playback wherever the keyboard focus is; every
    // other key goes on to the focus as before.
    long onKeyPress(FX::FXObject*, FX::FXSelector, void*);
    // The camera that was active before a walkthrough played: active again when the
    // playback ends, so that a render afterwards is not the walkthrough's.
    Oxel::Handle cameraBeforeWalkthrough;
    long onTimeoutSceneTreeOwed(FX::FXObject*, FX::FXSelector, void*);
    long onTimeoutOpenProgress(FX::FXObject*, FX::FXSelector, void*);
    long onTimeoutScriptProgress(FX::FXObject*, FX::FXSelector, void*);
    long onTimeoutCommandLineRender(FX::FXObject*, FX::FXSelector, void*);
    // The render thread has ended (woken through a GUI signal): the progress timer's
    // last tick and, in batch mode, the saving step run at once instead of at their
    // next ticks.
    long onRenderEnded(FX::FXObject*, FX::FXSelector, void*);

    // Hands the kernel's active scene (an empty one, with a warning, when there is
    // none) to the viewer.
    void ShowActiveSceneInViewer();
    // When the scene has cameras but no active one, the first becomes active; the
    // viewer then looks through the active camera. False without cameras.
    bool SyncActiveCamera();
    // Warns (box 184 / 185) when the scene names bitmaps that were not found.
    void ReportMissingBitmaps();
    // The small render view black again: another scene's picture says nothing of
    // the one now open.
    void ClearSmallRenderView();

    // --- the scene tree (scene_tree.cpp) ---
    // The tree anew from the active scene: the scene item, then "Models", "Lights"
    // and "Cameras" with one item per object (sub-models, sub-lights and a
    // package's instanced model below theirs); then SyncSceneTree.
    void RebuildSceneTree() override;
    // The icons of the items under the three roots from the viewer and the objects.
    void SyncSceneTree() override;
    void AppendSubModelItems(FX::FXTreeItem* item, const Oxel::Model& model);
    void AppendSubLightItems(FX::FXTreeItem* item, const Oxel::Light& light);
    void AppendCameraItem(int index);
    // The positions of the selected items right under each root, and those items.
    void GetTreeSelection(x::array<int>& models, x::array<int>& lights, x::array<int>& cameras,
                          x::array<FX::FXTreeItem*>* items = nullptr) const;
    void SceneTreeSelection(x::array<int>& models, x::array<int>& lights, x::array<int>& cameras) const override {
        GetTreeSelection(models, lights, cameras);
    }
    // The selected items under each root, at every depth.
    void CountSelectedTreeItems(int& models, int& lights, int& cameras) const;
    using ModelList = x::array<x::iconnector<Oxel::Model>>;
    using LightList = x::array<x::iconnector<Oxel::Light>>;
    // The model of every selected item under Models, depth first; a selected
    // package gives its instanced model when `substitutePackages`. `parents`
    // receives each model's parent (empty for a top-level model).
    void CollectSelectedTreeModels(ModelList& out, bool substitutePackages, ModelList* parents = nullptr,
                                   x::array<FX::FXTreeItem*>* items = nullptr);
    void CollectSelectedTreeLights(LightList& out, LightList* parents = nullptr,
                                   x::array<FX::FXTreeItem*>* items = nullptr);
    void CollectSelectedModelItems(FX::FXTreeItem* item, const x::iconnector<Oxel::Model>& parent, const x::iconnector<Oxel::Model>& model,
                                   bool substitutePackages, ModelList& out, ModelList* parents,
                                   x::array<FX::FXTreeItem*>* items);
    void CollectSelectedLightItems(FX::FXTreeItem* item, const x::iconnector<Oxel::Light>& parent, const x::iconnector<Oxel::Light>& light,
                                   LightList& out, LightList* parents, x::array<FX::FXTreeItem*>* items);
    // Positions of the selected top-level items by what their object is.
    void CollectSelectedModelIndices(x::array<int>& out, bool plain, bool groups, bool packages,
                                     x::array<FX::FXTreeItem*>* items = nullptr);
    void CollectSelectedLightIndices(x::array<int>& out, bool plain, bool groups,
                                     x::array<FX::FXTreeItem*>* items = nullptr);
    // The leading run of selected objects that share the first one's parent, and
    // that parent (empty for top-level objects).
    x::iconnector<Oxel::Model> CollectSelectedModelsOfOneGroup(ModelList& out,
                                                               x::array<FX::FXTreeItem*>* items = nullptr);
    x::iconnector<Oxel::Light> CollectSelectedLightsOfOneGroup(LightList& out,
                                                               x::array<FX::FXTreeItem*>* items = nullptr);
    // The first selected top-level model item's package, when it is one.
    bool GetSelectedPackage(x::iconnector<Oxel::Model>& package);
    // The object an item stood for when the tree was built (empty for the scene
    // item, the roots and items made otherwise): the commands that change the
    // scene find their objects by it, so a tree that a script or a load has left
    // behind never names another object.
    Oxel::Handle TreeItemObject(const FX::FXTreeItem* item) const;
    // GetTreeSelection through the items' objects: the positions the selected
    // top-level objects have in the scene's lists now (an object no longer there
    // is left out), and their items.
    void GetCurrentTreeSelection(x::array<int>& models, x::array<int>& lights, x::array<int>& cameras,
                                 x::array<FX::FXTreeItem*>* items = nullptr) const;

    // --- the scene tree's menu and commands (scene_tree_commands.cpp) ---
    // A right press: the item under the pointer picked, then the item menu (models,
    // lights, cameras selected) or a root's menu. 1 when a menu was shown.
    long onRightBtnPressSceneTree(FX::FXObject*, FX::FXSelector, void*);
    // The menu the last right press built (kept until the next one).
    FX::FXMenuPane* sceneTreeMenu = nullptr;
    // Deletes that menu with its cascades' panes, which are shells of their own that
    // the menu's end does not take along.
    void DeleteSceneTreeMenu();
    // The scene changing commands refuse (0) while a load, render, script or
    // walkthrough runs; Show, Hide, Select and Unselect go to the viewer, which
    // refuses while it is locked.
    long onCmdCenterInView(FX::FXObject*, FX::FXSelector, void*);
    long onCmdShowItems(FX::FXObject*, FX::FXSelector, void*);
    long onCmdSelectItems(FX::FXObject*, FX::FXSelector, void*);
    long onCmdEnableItems(FX::FXObject*, FX::FXSelector, void*);
    long onDblClickSceneTree(FX::FXObject*, FX::FXSelector, void*);
    // The first selected model, else light, else camera, else model or light inside
    // a group, renamed through "Enter Name".
    long onCmdRenameItem(FX::FXObject*, FX::FXSelector, void*);
    // "Scene Settings" on the selected light (on its group's lights when it is in
    // one) or camera; refused while the application is busy.
    // The material editor on the selected models; refused while a load, render or
    // script runs (the editor's preview swaps the kernel's active scene, which a
    // running render reads).
    long onCmdEditMaterial(FX::FXObject*, FX::FXSelector, void*);
    // --- the model operations of the scene tree's menu (model_operations.cpp) ---
    // Each works on the selected models (a package standing for its instanced
    // model) and answers how many it treated; refused (0) while a load, render,
    // script or walkthrough runs, since a render reads these very modules. The mesh
    // operations first record an undo step in the viewer.
    long onCmdSetSmoothing(FX::FXObject*, FX::FXSelector, void*);
    long onCmdOutline(FX::FXObject*, FX::FXSelector, void*);
    long onCmdBevel(FX::FXObject*, FX::FXSelector, void*);
    long onCmdMeshOperation(FX::FXObject*, FX::FXSelector, void*);
    // The viewer's drawing colour of the selected kind ("Select Color", starting
    // from the package colour when the first selected model is a package): chosen
    // once for all models, and for all packages, that are selected. 1 when accepted.
    long onCmdSetItemColor(FX::FXObject*, FX::FXSelector, void*);
    long onCmdEditLight(FX::FXObject*, FX::FXSelector, void*);
    long onCmdEditCamera(FX::FXObject*, FX::FXSelector, void*);
    // Group: the selected top-level plain and group models (lights) under a new
    // group named through "Enter Name", through the viewer (one undo step); else the
    // selected sub-models (sub-lights) of one group, under a new group appended to
    // that group (no undo step). Packages are never grouped, nor a sun light.
    long onCmdGroupModels(FX::FXObject*, FX::FXSelector, void*);
    long onCmdGroupLights(FX::FXObject*, FX::FXSelector, void*);
    // Ungroup: the first selected top-level group through the viewer (one undo
    // step); else each selected sub-group of one group, its members appended to
    // that group (no undo step).
    long onCmdUngroupModels(FX::FXObject*, FX::FXSelector, void*);
    long onCmdUngroupLights(FX::FXObject*, FX::FXSelector, void*);
    // "Enter Name" with an empty field; false on Cancel.
    bool AskGroupName(x::string& name);
    // The viewer's M key: "Scene Settings" on the first selected light, else on the
    // first selected camera; selected models are left to the material editor.
    // Nothing while the application is busy.
    void EditViewerSelection() override;
    bool RefuseEditWhileBusy(int entry) override;
    // The selected top-level objects through the viewer (one undo step); else the
    // selected sub-models and sub-lights of one group each (not inside a package).
    long onCmdDeleteItems(FX::FXObject*, FX::FXSelector, void*);
    long onCmdSortItems(FX::FXObject*, FX::FXSelector, void*);
    // The scene tree's Instancing cascade on a package: a listed instance model becomes
    // its instanced model, or ("Selection") a copy of the viewer's first selected model,
    // referred to the package's previous instanced model.
    long onCmdAddInstance(FX::FXObject*, FX::FXSelector, void*);
    // The first selected camera becomes the active one and the viewer looks through
    // it (while busy the viewer alone looks through it).
    long onCmdGoToFollow(FX::FXObject*, FX::FXSelector, void*);
    // Camera number N (the sender's user data) becomes the active one; 0 when the
    // scene has no camera N.
    long onCmdSetActiveCamera(FX::FXObject*, FX::FXSelector, void*);
    // A camera entry shows whether its camera is the active one.
    long onUpdSetActiveCamera(FX::FXObject*, FX::FXSelector, void*);
    // The scene's name through "Enter Name", on the tree's scene item and in the
    // window's title too.
    long onCmdRenameScene(FX::FXObject*, FX::FXSelector, void*);
    // After the question: the scene compacted, the viewer's undo history emptied,
    // the instances nothing uses and the bitmaps no texture holds removed.
    long onCmdCleanUp(FX::FXObject*, FX::FXSelector, void*);

    // --- Insert (insert_commands.cpp) ---
    // A new omni, spot, IES or projector light, or pinhole camera, named through
    // "Enter Name" ("Light #n" / "Camera #n" proposed), at the viewer's insert frame;
    // a new camera becomes the active one. An IES light takes a file that can be
    // read. 0 while busy, on Cancel or without the module.
    long onCmdInsertLight(FX::FXObject*, FX::FXSelector, void*);
    long onCmdInsertCamera(FX::FXObject*, FX::FXSelector, void*);
    // Library entries: the sender's user data is the item number. Apply copies the
    // workshop's current-library material onto the tree's selected models; Insert
    // takes item n of the library named by libraryCategory and libraryName. A
    // material from a popup opened in the material editor goes into that editor
    // instead, the scene untouched (Insert then answers 0, Apply 1).
    long onCmdApplyLibraryMaterial(FX::FXObject*, FX::FXSelector, void*);
    long onCmdInsertLibraryItem(FX::FXObject*, FX::FXSelector, void*);
    long ApplyLibraryMaterial(int n);
    // `label` names a global-settings preset (its file, without ".xml").
    long InsertLibraryItem(int n, const char* label = nullptr);
    // The library a popup lists: "/MaterialEditor/Libraries/", "/Models/" or
    // "/Globals/", and the library's name.
    static inline x::string libraryCategory;
    static inline x::string libraryName;
    // Reload: the kernel's active material library read again from its folder (it
    // stays active, in the same place of the list). Refused (0) while the viewer is
    // locked; a warning in the log without an active library.
    long onCmdReloadLibrary(FX::FXObject*, FX::FXSelector, void*);
    // A double click in the material browser: the active library's material at the
    // list's current item copied onto the models selected in the viewer (not the
    // tree), each keeping its material's name. 0 while busy, without a current item
    // or an active library (with the kernel's warning), or past the library's end.
    long onDblClickMaterialIcon(FX::FXObject*, FX::FXSelector, void*);
    // The browser shows the active material library again (small previews, names).
    void RefreshMaterialBrowser();
    // The library of that name under the library root made the active one, read
    // from its files (a library of the same name already listed is replaced in its
    // place). False when it does not load; then nothing changed.
    bool LoadMaterialLibrary(const x::string& name) override;
    // The popup of a library cascade, built anew (the cascade's previous pane
    // deleted; panes scroll, 8 rows shown): one cascade per library folder of the
    // category with its items as entries (ID_INSERT_LIBRARY_ITEM, user data the item
    // number, labels from the library's ".names", icons its ".previews" at half
    // size), then the workshop's current-library materials
    // (ID_APPLY_LIBRARY_MATERIAL, user data the index). From the Insert menu the
    // model libraries are listed, otherwise the material libraries. `window` owns
    // the pane; with `fromEditor` it is (or lies in) the material editor the entries
    // then load into, recorded in dMaterialEditor::LibraryPopupEditor (cleared by
    // every other build). The number of entries made.
    int CreateLibraryPopup(FX::FXWindow* window, FX::FXMenuCascade* cascade, bool fromEditor, bool fromInsertMenu);
    // The library list of a material editor (its preview, kind 0, or its library
    // button, kind 1), popped up at the press event's root position and owned by the
    // editor; a list still open is closed first. Kind 0: one entry per library
    // folder (ID_CHOOSE_LIBRARY: the library becomes the workshop's current one),
    // then the current library's materials (ID_APPLY_LIBRARY_MATERIAL: loaded into
    // the editor). Kind 1: one entry per library folder (ID_ADD_TO_LIBRARY: the
    // editor's material added to that library's files). The two numbers between
    // are not used. Runs modally while shown; answers 1.
    long PopupLibraryList(FX::FXEvent* event, int kind, int, int, dMaterialEditor* owner) override;
    // The list above, stopped (its modal run ends with 0) and deleted.
    void CloseLibraryPopup() override;
    bool LibraryPopupOwnedBy(const FX::FXWindow* owner) const override;
    FX::FXMenuPane* libraryPopup = nullptr;
    long onCmdChooseLibrary(FX::FXObject*, FX::FXSelector, void*);
    long onCmdAddToLibrary(FX::FXObject*, FX::FXSelector, void*);
    // The editor's working material as a new last entry of the library folder of
    // that name: document (with its bitmaps copied), names and, when the library
    // keeps previews, the editor's preview at the file's size. False (with an
    // "Error: " line) when the library does not read or a file is not written.
    bool AddToMaterialLibrary(const x::string& name, dMaterialEditor& editor);
    // The global-settings presets the same way: one cascade per folder under
    // "/Globals/", an entry per preset file (".xml" or ".qzx"), labelled by its stem.
    int CreateGlobalsPopup(FX::FXWindow* window, FX::FXMenuCascade* cascade);
    // The Insert menu's "Models" and "Global Settings" cascades, whose popups are
    // built anew each time they open.
    FX::FXMenuCascade* insertModelsCascade = nullptr;
    FX::FXMenuCascade* insertGlobalsCascade = nullptr;
    void AddLibraryCascades(FX::FXMenuPane* menu);
    // Deletes a library cascade's pane with the panes of its own cascades.
    static void DeleteLibraryPane(FX::FXMenuCascade* cascade);

    // The icons of the tree by role.
    enum IconRole {
        icon_selected,
        icon_hidden,
        icon_disabled_model,
        icon_disabled_light,
        icon_light,
        icon_hidden_emitter,
        icon_sky_portal,
        icon_package,
        icon_camera,
        icon_animation_camera,
        icon_role_count
    };
    FX::FXIcon* icons[icon_role_count] = {};

    // The Undo and Redo entries named by the viewer's newest undo and redo steps
    // ("Undo last viewer change" / "Redo last viewer change" without one).
    void UpdateUndoRedoLabels() override;

    // Lets go of the viewer, its GL context and textures (at the program's end:
    // the window itself outlives the event loop).
    void ReleaseViewer();

    // Whether the last open installed its file (the batch steps read it).
    bool lastOpenSucceeded = false;

    bool renderNow = false;
    bool currentViewGuard = false;
    FX::FXProgressDialog* progressDialog = nullptr;
    dRenderedImage* renderedImage = nullptr;
    dConsole* console = nullptr;
    dNetworkLog* networkLog = nullptr;
    FX::FXStatusBar* statusLine = nullptr;
    FX::FXToolTip* toolTip = nullptr;
    FX::FXImageFrame* smallRenderView = nullptr;
    FX::FXImage* smallRenderImage = nullptr;
    FX::FXMenuBar* menuBar = nullptr;
    FX::FXMenuPane* fileMenu = nullptr;
    FX::FXMenuPane* viewMenu = nullptr;
    FX::FXMenuPane* mouseMenu = nullptr;
    FX::FXMenuPane* renderMenu = nullptr;
    FX::FXMenuPane* windowMenu = nullptr;
    // "Material Workshop", built with the menus (none in batch mode).
    dMaterialLibrary* materialLibrary = nullptr;
    FX::FXMenuPane* editMenu = nullptr;
    FX::FXMenuPane* settingsMenu = nullptr;
    FX::FXMenuPane* insertMenu = nullptr;
    FX::FXMenuPane* toolsMenu = nullptr;
    // The one brush dialog of an interactive window (none in batch mode).
    dInstancingBrush* instancingBrush = nullptr;
    // The one bitmap coordinates window of an interactive window, kept for the run.
    dBitmapCoordinates* bitmapCoordinates = nullptr;
    FX::FXMenuCommand* undoCommand = nullptr;
    FX::FXMenuCommand* redoCommand = nullptr;
    FX::FXSplitter* splitter = nullptr;
    FX::FXTreeList* sceneTree = nullptr;
    // The material browser beside the viewer: the active library's materials.
    FX::FXIconList* materialIcons = nullptr;
    // What each item under the three roots stood for when it was made.
    std::unordered_map<const FX::FXTreeItem*, Oxel::Handle> sceneTreeObjects;
    // What of the tree was asked for while a material preview had the kernel (0
    // nothing, 1 a sync of its icons, 2 a rebuild): it runs once the kernel is back.
    int sceneTreeOwed = 0;
    // True (the work is owed) while the kernel is lent.
    bool OweSceneTree(int what);
    FX::FXGLVisual* glVisual = nullptr;
    GLQViewer* viewer = nullptr;

protected:
    dMainFrame() = default;

private:
    // File and View menus (the View menu's entries go to the viewer).
    void BuildMenus();
    // The Insert menu (the camera and the four lights) and the Settings menu
    // (Advanced).
    void BuildSettingsMenu();
    // The Render and Window menus.
    void BuildRenderMenus();
    // The Edit menu (edit_menu.cpp): Undo, Redo, Delete, Duplicate, Group, Ungroup,
    // all sent to the viewer.
    void BuildEditMenu();
    // The loading timers' shared steps: while the thread runs, its progress and
    // the timer re-armed (true); once it ended, the window made idle again.
    bool PollLoading(FX::FXSelector timer);
    void EndLoading();
    // The boxes (and log line) of a file that could not be opened or merged.
    void ReportOpenFailure(int modellerIndex, const char* file);
    void BuildIcons();
};

// Set by main.
extern FX::FXApp* MainApplication;
extern dMainFrame* MainWindow;
// The main window's title: sceneTitle is the current scene's short name.
extern FX::FXString sceneTitle;
extern FX::FXString windowTitle;

// The crash box: caption and text, modal on the application (no owner), centred on
// the screen, with the program's crash picture and one OK button.
void ShowCrashBox(FX::FXApp* application, const char* caption, const char* text);

// The file dialog's patterns for the kernel's modellers: "All Supported Files
// (*.xml,*.qzx)\n", one line per extension ("XML Files (*.xml)\n"), then "All
// Files (*)\n".
FX::FXString OpenFilePatterns(Oxel::Kernel& kernel);

// The name a scene is saved under: the chosen one, with ".qzx" appended unless it
// ends in ".xml" or ".qzx" (any case).
FX::FXString SceneFileName(const FX::FXString& chosen);

// The folder of a file chosen in a file dialog, by its absolute name: where the
// next dialog starts. A name typed with a folder of its own counts, not the folder
// the dialog's list showed.
FX::FXString ChosenFolder(const FX::FXString& absoluteFile);

// Hands the first command-line argument to the main window's script runner; one
// that names no file it can read is not run, and a box over `window` says so.
void RunScriptArgument(int argc, char** argv, dMainFrame* window = MainWindow);
