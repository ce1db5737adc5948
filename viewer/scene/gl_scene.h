// Oxel::GLScene: the viewer's model of one engine scene. A flat list of viewer
// objects in a fixed order (the 3D cursor, the global frame, one object per model,
// per light and per camera of the engine scene, in their list orders), the view
// (eye frame, projection, viewport), the selection, the object under the cursor,
// the gizmos and the undo and redo stacks.
//
// The eye's frame has its x axis to the right on the screen, its y axis down and
// its z axis along the viewing direction; the world is z-up. Every view change ends
// in ViewChanged, which moves a mounted camera along and raises `view_changed` for
// the next frame.
//
// GLSetup (gl_setup.h) is the one class made from it: it gives the view fields
// their start values and adds the viewport, picking and the mouse.
#pragma once

#include "core/base/iconnector.h"
#include "core/base/xarray.h"
#include "core/base/xstring.h"
#include "core/kinds/render/camera.h"
#include "core/math/transform.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "viewer/objects/gl_object.h"
#include "viewer/editing/undo_record.h"

#include <cstdint>

namespace Oxel {

class GLScene : public GLObject {
public:
    enum ViewKind : std::uint32_t {
        view_free = 0,
        view_camera = 1,
        view_front = 2,
        view_back = 3,
        view_left = 4,
        view_right = 5,
        view_top = 6,
        view_bottom = 7,
    };
    // The kinds of GetObjectIndex and the selection queries.
    enum ObjectKind : int { kind_model = 1, kind_light = 2, kind_camera = 3, kind_global_frame = 5, kind_cursor = 6 };

    GLScene();
    explicit GLScene(const x::iconnector<Scene>& scene);
    ~GLScene() override;
    GLScene(const GLScene&) = delete;
    GLScene& operator=(const GLScene&) = delete;

    // --- structure ---
    // Takes the scene and builds the objects from it.
    void SetScene(const x::iconnector<Scene>& scene);
    const x::iconnector<Scene>& GetScene() const { return scene; }
    // Lets go of the scene, the objects, the selection, the cameras and both undo
    // stacks; the view and the gizmos put aside stay.
    void Clear();
    // The object list anew from the engine scene (a new default scene into an empty
    // handle first; global settings made when the scene has none).
    void BuildFromScene();
    // Appends the viewer object of scene camera i (nothing past the camera list).
    void AddCameraObject(std::size_t i);
    // Puts a model, light or camera object at the end of its kind's range, counted
    // from the engine scene's lists now; -1 (nothing inserted) for other kinds.
    int InsertObject(const GLObjectHandle& object);
    // 2 + i for models, 2 + M + i for lights, 2 + M + L + i for cameras, 1 for the
    // global frame, 0 for the cursor, -1 otherwise. No bound check.
    int GetObjectIndex(int i, int kind) const;
    // The object at GetObjectIndex (i, kind), or null outside the list.
    GLObject* ObjectAt(int i, int kind) const;
    // The sky frame; default global settings made in a scene without them.
    const x::transform& GetGlobalFrame();
    // The same without making anything.
    const x::transform& GetGlobalFrameConst() const;
    // "Name: N, Models: M, Lights: L, Cameras: K".
    x::string GetDescription(bool detailed) const override;
    // "Copy of NAME", "Copy of (2) NAME", "Copy of (3) NAME", ...
    static x::string MakeCopyName(const x::string& name);
    // Moves a mounted camera to the view (the view kind becomes the camera view)
    // and raises view_changed.
    void ViewChanged();
    void PutGizmosAside();
    void RestoreGizmos();
    bool RemoveFromHoverList(const GLObjectHandle& object);

    // --- undo and redo stacks ---
    std::uint32_t GetLastUndoKind() const;
    std::uint32_t GetLastRedoKind() const;
    const UndoRecord& GetLastUndoRecord() const;
    const UndoRecord& GetLastRedoRecord() const;
    bool PushTransformUndo(const GLObjectHandle& object, const x::transform& frame);
    // Empties the redo stack, pushes the record and raises view_changed.
    void FinishEdit(const UndoRecord& record);
    // Before a modelling operation on the listed models' surfaces: a record of that
    // kind and label holding each reached model (the listed ones and their sub-models
    // down to `depth` levels, all for a negative depth) with a saved copy of its
    // surface and map channel, pushed as FinishEdit pushes. The target is the viewer
    // object of the first listed model, whose description ends the step's text.
    // False (nothing pushed) for an empty list.
    bool RecordModelChange(const x::array<x::iconnector<Model>>& models, std::int32_t kind, const x::string& label,
                           int depth = -1);

    // --- edits (gl_scene_edit.cpp); true when the scene changed ---
    // The selected object, or the members of the selected group, leave the scene;
    // one delete record names what actually left. Nothing is selected afterwards.
    bool DeleteSelection();
    // The listed objects (ascending indices into the scene's lists) leave the scene;
    // one delete record when asked. The selection stays as it is.
    bool DeleteObjects(const x::array<int>& models, const x::array<int>& lights, const x::array<int>& cameras,
                       bool record);
    // Copies of the selected models, lights and cameras, named "Copy of ...", join
    // the scene and become the selection.
    bool DuplicateSelection();
    // A new group model named so, at the centre of the members' box, replaces the
    // listed models; it is the last model afterwards.
    bool GroupModels(const x::array<int>& models, const x::string& name);
    // The group model's sub-models take its place (false for a model without any).
    bool UngroupModel(int index);
    bool GroupLights(const x::array<int>& lights, const x::string& name);
    bool UngroupLight(int index);
    // The newest undo record applied, its opposite pushed on the redo stack; Redo the
    // same the other way. A record that no longer fits the scene (its objects were
    // changed by something else than the viewer) is dropped with a log line.
    bool Undo();
    bool Redo();
    // Whether the object list stands for the scene's lists, entry by entry.
    bool IsInStep() const;
    // The object's position in the object list, -1 when it is not there.
    int FindObject(const GLObject* object) const;

    // --- the operations kinds override ---
    virtual bool IsCameraView() const { return view_kind == view_camera; }
    virtual bool IsLocked() const { return locked; }
    virtual bool IsNavigating() const { return false; }
    virtual bool HasGizmos() const { return !gizmos.empty(); }
    virtual bool IsCameraMounted() const { return !mounted_camera.empty(); }
    virtual void SetMouseAction(std::int32_t action) { mouse_action = action; }
    virtual void RebuildGizmos() {}

    // The union of every object's box.
    bool GetBoundingBox(x::vec3& min, x::vec3& max) const override;

    // --- drawing (gl_scene_drawing.cpp) ---
    // One frame after the set-up of GLSetup::BeginFrame; nothing without a scene.
    void Draw() override;
    // Pick names from 0: the gizmos alone when there are any, else every object
    // (solid styles as wireframe).
    void DrawObjectsForPick();
    void DrawSelectedInstances();
    void DrawOverlay();
    void DrawHoverStrip();
    void DrawFilmFrame();
    void DrawBrushSquare();
    // The names DrawObjectsForPick draws.
    unsigned CountPickNames() const;

    // --- views (gl_scene_views.cpp) ---
    void SetView(std::uint32_t kind);
    void FitBox(const x::vec3& min, const x::vec3& max, bool center_only);
    void FitView(bool center_only);
    void FitViewToObjects(const x::array<int>& models, const x::array<int>& lights, const x::array<int>& cameras,
                          bool center_only);
    void FitViewToList(const x::array<GLObjectHandle>& objects, bool center_only);
    void LevelView();
    void ResetView();
    void LookThroughCamera(const x::iconnector<Camera>& camera);
    void SelectCamera(std::size_t i);
    void CycleCamera();
    void MountCamera();
    void UnmountCamera();
    void UpdateProjectionFromCamera();

    // --- boxes and selection queries ---
    // Over the objects of one type id, or all of them for type 9.
    bool GetObjectsBoundingBox(x::vec3& min, x::vec3& max, int type) const;
    bool GetSelectionBoundingBox(x::vec3& min, x::vec3& max) const;
    bool IsObjectSelected(int i, int kind) const;
    bool IsObjectHidden(int i, int kind) const;
    int GetSelectionCount() const;
    int CountSelectedModels() const;
    x::iconnector<Model> GetSelectedModel(int i) const;
    x::array<int> GetSelectedIndices(int kind, int count) const;
    bool IsGizmoHighlighted(bool any_kind) const;
    GLObjectHandle GetObjectByPickName(unsigned name) const;

    // --- selection commands ---
    bool ClearSelection();
    bool SelectObject(const GLObjectHandle& object);
    bool HideSelection();
    bool ShowAll();
    void SetSelectionEnabled(bool enabled);

    // The engine scene's list sizes (the shared default scene's without one).
    std::size_t ModelCount() const;
    std::size_t LightCount() const;
    std::size_t CameraCount() const;

    // --- fields (see the class comment; GLSetup sets the view's start values) ---
    x::transform view_frame;
    bool view_changed = false;
    std::uint32_t view_kind = view_free;
    float focal_factor = 1;
    float film_aspect = 1;
    float focal_ratio = 1;
    float parallel_height = 1;
    std::int32_t viewport_width = 100, viewport_height = 100;
    float extent_x = 1, extent_y = 1, extent_z = 1;
    float near_distance = 0.05f, far_distance = 5000;
    float brush_radius = -1;
    x::iconnector<Scene> scene;
    x::array<GLObjectHandle> hover_list;
    GLObjectHandle selection;
    GLObjectHandle hover_object;
    GLObjectHandle mounted_camera;
    GLObjectHandle current_camera;
    x::array<GLObjectHandle> objects;
    x::array<GLObjectHandle> gizmos;
    x::array<GLObjectHandle> saved_gizmos;
    std::int32_t gizmo_mode = 0;
    std::uint32_t projection = 0;  // 0 perspective, 1 parallel
    bool selection_info = false;   // Shift held: the hover strip shows
    bool gizmos_hidden = false;    // Control held
    bool carry_off = false;        // X or Alt held
    bool locked = false;
    bool highlight_selection = true;
    x::array<UndoRecord> undo_stack;
    x::array<UndoRecord> redo_stack;
    std::int32_t navigation_mode = 1;  // 0 global, 1 inspection, 2 fly
    std::int32_t mouse_action = 1;     // 1 select, 2 rotate, 3 pan, 4 roll, 5 dolly, 6 brush

protected:
    // The scene, a new default one put into an empty handle first.
    Scene& EditScene();

private:
    // Takes a model, light or camera object and its engine object out of the scene
    // and of the hover list; false, nothing changed, when the engine object is not
    // in the scene's list.
    bool RemoveFromScene(const GLObjectHandle& object);
    // Puts it back at the end of its kind's range; false for other kinds.
    bool AddToScene(const GLObjectHandle& object);
    // As AddToScene, at that position of its kind's list (the end when past it).
    bool AddToSceneAt(const GLObjectHandle& object, std::size_t position);
    // The position of a model, light or camera object's engine object in its list; -1
    // when it is not there.
    int PositionInScene(const GLObjectHandle& object) const;
    // Puts members back at the list positions they had, lowest first, so that a
    // list they left is as it was; a member without a position is appended.
    void PutBack(const x::array<GLObjectHandle>& members, const x::array<int>& positions);
    bool GroupObjects(int type, const x::array<int>& indices, const x::string& name);
    bool UngroupObject(int type, int index);
    bool RecordFits(const UndoRecord& record) const;
    bool ApplyUndo(const UndoRecord& record, UndoRecord& opposite);
};

// Oxel::GLSelectedInstance: the viewer object (type 8) of one instance of a model
// package, made when a pick name falls on an instance. It draws the package's
// instanced model under the instance's frame.
class GLSelectedInstance : public GLObject {
public:
    GLSelectedInstance(const GLObjectHandle& model, std::uint32_t index) : model_(model), index_(index) {}
    int GetType() const override { return type_selected_instance; }
    GLObjectHandle GetTarget() const override { return model_; }
    std::uint32_t GetInstanceIndex() const { return index_; }
    // The instance's frame in the package, the identity without one.
    x::transform GetFrame() const override;
    bool SetFrame(const x::transform& frame, std::int32_t carry) override;
    bool GetBoundingBox(x::vec3& min, x::vec3& max) const override;
    void Render() override;
    // Takes the instance out of the package (its last instance moves into the slot)
    // and keeps its frame; false when the target is no model or the index is past
    // the instances.
    bool RemoveInstance();
    // Appends the kept frame as the package's last instance; false without a model.
    bool RestoreInstance();

private:
    x::array<x::transform>* Frames() const;

    GLObjectHandle model_;
    std::uint32_t index_;
    x::transform frame_;
};

}  // namespace Oxel
