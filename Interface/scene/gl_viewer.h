// GLQViewer: the main window's OpenGL canvas. It is the GL scene set-up
// (viewer/scene/gl_setup.h) in a toolkit window: it forwards the mouse and the keys to
// it, redraws when the view changed, and carries the viewer's commands (styles,
// views, cameras, visibility and selection), telling the main window's scene tree
// after every change of the selection or of what is hidden.
//
// Keys: 1 to 6 the front, back, left, right, top and bottom views, F fit, D centre,
// L level, R reset, C the next camera, H hides the selection, Escape ends a drag,
// clears the selection and stops a walkthrough, Delete deletes and Insert
// duplicates the selection.
//
// Edits (the gizmos, Delete, Duplicate, Group, Ungroup, Undo, Redo) are refused
// while the viewer is locked or the application is busy; after each one the main
// window's tree is rebuilt when the scene's lists changed, otherwise brought in
// line, and the Undo and Redo entries are named anew.
#pragma once

#include "core/base/xarray.h"
#include "viewer/scene/gl_setup.h"

#include <fx.h>
#include <fx3d.h>

// What the viewer asks of the window it lies in.
class ViewerHost {
public:
    // The positions of the objects selected in the scene tree, under each of its
    // roots (Fit and Center frame them).
    virtual void SceneTreeSelection(x::array<int>& models, x::array<int>& lights, x::array<int>& cameras) const = 0;
    // The scene tree anew (the scene's lists changed), or its icons brought in line
    // with the viewer (what is selected or hidden changed).
    virtual void RebuildSceneTree() = 0;
    virtual void SyncSceneTree() = 0;
    // The Undo and Redo entries named by the viewer's newest steps.
    virtual void UpdateUndoRedoLabels() = 0;
    // The M key: the settings of the selected light or camera.
    virtual void EditViewerSelection() = 0;
    // While the program is busy: the refusal's box of the Edit menu entry (of the
    // language table) a viewer edit stands for, and true; false when nothing runs.
    virtual bool RefuseEditWhileBusy(int entry) = 0;

protected:
    ~ViewerHost() = default;
};

class GLQViewer : public FX::FXGLCanvas, public Oxel::GLSetup {
    FXDECLARE(GLQViewer)
public:
    enum {
        ID_POINT_CLOUD = FX::FXGLCanvas::ID_LAST,
        ID_WIREFRAME,
        ID_MIXED,
        ID_SOLID,
        ID_HIDDEN_LINE,
        ID_COLORED_WIREFRAME,
        ID_INSTANCE_BOXES,
        ID_INSTANCE_POINTS,
        ID_VIEW_FRONT,
        ID_VIEW_BACK,
        ID_VIEW_LEFT,
        ID_VIEW_RIGHT,
        ID_VIEW_TOP,
        ID_VIEW_BOTTOM,
        ID_FIT,
        ID_CENTER,
        ID_LEVEL,
        ID_RESET,
        ID_NEXT_CAMERA,
        ID_HIDE_SELECTION,
        ID_SHOW_ALL,
        ID_MOUSE_SELECT,
        ID_MOUSE_ROTATE,
        ID_MOUSE_PAN,
        ID_MOUSE_ROLL,
        ID_MOUSE_DOLLY,
        ID_HOVER,
        ID_UNDO,
        ID_REDO,
        ID_DELETE,
        ID_DUPLICATE,
        ID_GROUP,
        ID_UNGROUP,
        // The scene moved as one piece (the scene root's Transform entries).
        ID_MOVE_TO_ORIGIN = 113,
        ID_MOVE_TO_GROUND = 114,
        ID_REVERT_YZ = 115,
        ID_LAST
    };

    GLQViewer(FX::FXComposite* parent, FX::FXGLVisual* visual, ViewerHost& host, FX::FXuint options);
    ~GLQViewer() override;

    // Shows the scene (rebuilt from it) and redraws.
    void ShowScene(const x::iconnector<Oxel::Scene>& scene);
    // Locked while a load, a render or a script runs: the selection and the
    // visibility stay as they are; the view may still move.
    void Lock();
    void Unlock();
    void SelectCamera(int index);
    // Where new lights and cameras go, by insertFrameSetting: 0 the viewer's own
    // frame, 1 the global frame, 2 the 3D cursor's frame, otherwise the identity.
    x::transform GetInsertFrame();
    int insertFrameSetting = 0;
    void Redraw();

    bool IsModelSelected(int i) const { return IsObjectSelected(i, kind_model); }
    bool IsModelHidden(int i) const { return IsObjectHidden(i, kind_model); }
    bool IsLightSelected(int i) const { return IsObjectSelected(i, kind_light); }
    bool IsLightHidden(int i) const { return IsObjectHidden(i, kind_light); }
    bool IsCameraSelected(int i) const { return IsObjectSelected(i, kind_camera); }
    bool IsCameraHidden(int i) const { return IsObjectHidden(i, kind_camera); }

    // Mode 1 hides, 0 shows, 2 toggles the listed objects; true when one of them
    // exists. Refused (false) while locked.
    bool SetObjectsVisibility(const x::array<int>& models, const x::array<int>& lights, const x::array<int>& cameras,
                              int mode);
    // Mode 1 selects, 2 unselects, 3 toggles the listed objects. Refused while locked.
    bool ChangeObjectsSelection(const x::array<int>& models, const x::array<int>& lights,
                                const x::array<int>& cameras, int mode);

    bool EditsRefused() const override;
    // The listed objects leave the scene with one undo step (the tree's Delete);
    // true when one of them did.
    bool DeleteObjects(const x::array<int>& models, const x::array<int>& lights, const x::array<int>& cameras);
    // The selected models (else the selected lights) under a new group of that name.
    bool GroupSelection(const x::string& name);
    // The first selected group model (else group light) dissolved.
    bool UngroupSelection();

    long onCmdUndo(FX::FXObject*, FX::FXSelector, void*);
    long onCmdDelete(FX::FXObject*, FX::FXSelector, void*);
    long onCmdDuplicate(FX::FXObject*, FX::FXSelector, void*);
    long onCmdGroup(FX::FXObject*, FX::FXSelector, void*);
    long onCmdUngroup(FX::FXObject*, FX::FXSelector, void*);
    long onUpdEdit(FX::FXObject*, FX::FXSelector, void*);
    // The whole scene centred on the origin, set down on the ground plane, or turned
    // from y up to z up; refused while edits are. The viewer's objects and the tree
    // are built anew from the moved scene, which empties the undo history: its
    // frames no longer fit.
    long onCmdMoveToOrigin(FX::FXObject*, FX::FXSelector, void*);
    long onCmdMoveToGround(FX::FXObject*, FX::FXSelector, void*);
    long onCmdRevertYZ(FX::FXObject*, FX::FXSelector, void*);
    long onPaint(FX::FXObject*, FX::FXSelector, void*);
    long onConfigure(FX::FXObject*, FX::FXSelector, void*);
    long onButtonPress(FX::FXObject*, FX::FXSelector, void*);
    long onButtonRelease(FX::FXObject*, FX::FXSelector, void*);
    long onMotion(FX::FXObject*, FX::FXSelector, void*);
    long onMouseWheel(FX::FXObject*, FX::FXSelector, void*);
    long onKeyPress(FX::FXObject*, FX::FXSelector, void*);
    long onKeyRelease(FX::FXObject*, FX::FXSelector, void*);
    long onHover(FX::FXObject*, FX::FXSelector, void*);
    long onCmdPointCloud(FX::FXObject*, FX::FXSelector, void*);
    long onCmdWireframe(FX::FXObject*, FX::FXSelector, void*);
    long onCmdMixed(FX::FXObject*, FX::FXSelector, void*);
    long onCmdSolid(FX::FXObject*, FX::FXSelector, void*);
    long onCmdHiddenLine(FX::FXObject*, FX::FXSelector, void*);
    long onCmdColoredWireframe(FX::FXObject*, FX::FXSelector, void*);
    long onCmdInstanceBoxes(FX::FXObject*, FX::FXSelector, void*);
    long onCmdInstancePoints(FX::FXObject*, FX::FXSelector, void*);
    long onUpdStyle(FX::FXObject*, FX::FXSelector, void*);
    long onCmdView(FX::FXObject*, FX::FXSelector, void*);
    long onCmdFit(FX::FXObject*, FX::FXSelector, void*);
    long onCmdLevel(FX::FXObject*, FX::FXSelector, void*);
    long onCmdReset(FX::FXObject*, FX::FXSelector, void*);
    long onCmdNextCamera(FX::FXObject*, FX::FXSelector, void*);
    long onCmdHideSelection(FX::FXObject*, FX::FXSelector, void*);
    long onCmdShowAll(FX::FXObject*, FX::FXSelector, void*);
    long onCmdMouseAction(FX::FXObject*, FX::FXSelector, void*);
    long onUpdMouseAction(FX::FXObject*, FX::FXSelector, void*);

protected:
    GLQViewer() = default;

private:
    ViewerHost* host_ = nullptr;
    // The style commands' common end: the setting changed, redraw.
    long StyleChanged();
    // Tells the main window's tree that the selection or the visibility changed.
    void SelectionChanged();
    // After an edit: the tree rebuilt (`structural`: the scene's lists changed) or
    // brought in line, the Undo and Redo entries named anew, a redraw.
    void EditDone(bool structural);
    // Fits to the tree's selection when it has one, else to the viewer's.
    void Fit(bool center_only);
    unsigned Modifiers(FX::FXuint state) const;
    long MoveScene(bool (Oxel::Scene::*move)());

    int hover_x_ = 0, hover_y_ = 0;
};
