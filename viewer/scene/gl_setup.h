// Oxel::GLSetup: the GL scene as a viewer window uses it, without the window: the
// start values of the view, the per-frame set-up (viewport, projection, the view
// published for the objects' drawing), picking in GL's selection mode, the
// selection rule, the locked state, and mouse and key navigation. The canvas
// (Interface/scene/gl_viewer.h) forwards its events here.
//
// Mouse: the left button does the mouse action (1 select, 2 rotate, 3 pan, 4 roll,
// 5 dolly), the middle button pans, the wheel dollies. A left press and release
// within a few pixels in select mode is a click: it picks the object under the
// pointer (Control adds or removes it, otherwise it replaces the selection). A
// left press on a gizmo handle (select mode) drags it instead; its release records
// the one undo step of the drag.
#pragma once

#include "viewer/scene/gl_scene.h"

#include <functional>
#include <vector>

namespace Oxel {

class GLSetup : public GLScene {
public:
    enum Button { button_left = 1, button_middle = 2, button_right = 3 };
    enum Modifier : unsigned { modifier_shift = 1, modifier_control = 2, modifier_alt = 4 };

    GLSetup();
    ~GLSetup() override = default;

    bool IsNavigating() const override;
    // A translate and a rotate gizmo for the selection (none without one); while
    // locked they are built into the gizmos put aside.
    void RebuildGizmos() override;
    // Whether edits are refused now: while locked; the canvas adds its own reasons.
    virtual bool EditsRefused() const { return locked; }
    // Whether a gizmo drag runs.
    bool IsDraggingGizmo() const { return !drag_gizmo_.empty(); }

    // Before Draw and before pick drawing: unless picking, clears view_changed,
    // sets the viewport and the projection and clears the buffers; always publishes
    // the view and loads the view matrix. False (nothing set) while the viewport
    // has no area.
    bool BeginFrame(bool picking = false);
    // One frame: BeginFrame and Draw.
    void Paint();
    // The projection of the current view onto the current matrix.
    void MultProjection() const;

    // The selection rule: one object, or a group from the second object on; a group
    // is dropped only when it becomes empty.
    void AddToSelection(const GLObjectHandle& object);
    void RemoveFromSelection(const GLObjectHandle& object);

    void Lock();
    void Unlock();

    // The object under the window point (pixels, y down), nearest first; empty when
    // none. `all`, when given, receives every object hit, nearest first.
    GLObjectHandle PickObject(int x, int y, x::array<GLObjectHandle>* all = nullptr);
    // The same with every instance of a model package a pick of its own.
    GLObjectHandle PickModelElements(int x, int y);
    // The pick names hit around the point, nearest first (the selection buffer sized
    // from the name count and grown while it overflows).
    x::array<unsigned> PickNames(int x, int y);
    // The instances of `package` drawn inside the square of `side` pixels centred on
    // the point, in the order they were hit (no depth sorting): instance i answers as
    // i. At most `max_hits`; empty when the model is not a package of this scene.
    x::array<unsigned> PickInstances(int x, int y, const Model* package, int side, unsigned max_hits = 1024);

    // Window events; true when the view or the selection changed (the canvas then
    // redraws). The selection callback runs after every selection change.
    bool ButtonDown(int button, int x, int y, unsigned modifiers);
    bool ButtonUp(int button, int x, int y, unsigned modifiers);
    bool Motion(int x, int y, unsigned modifiers);
    bool Wheel(int notches);
    // Shift, Control and the carry keys (X, Alt) as they are now.
    void SetModifiers(unsigned modifiers, bool carry_key);
    // The object under the pointer as the highlighted one; true when it changed.
    bool UpdateHover(int x, int y);
    // Ends a drag without its release (Escape).
    void CancelDrag();

    std::function<void()> selection_changed;
    // The brush's stroke events (left action 6): the press and every motion of the
    // drag, in window pixels. Not called while edits are refused.
    std::function<void(float, float)> brush_event;
    // After every edit the set-up makes itself (a gizmo drag's end).
    std::function<void()> edit_done;

private:
    // Selection mode over the square of `side` pixels about the window point, the
    // hits going to `buffer`; EndSelection puts the view's projection back.
    void BeginSelection(std::vector<unsigned>& buffer, int x, int y, double side);
    void EndSelection();
    // The depth of the point the view turns about and pans at: the selection's or
    // the scene's centre along the viewing axis, at least the near distance.
    float PivotDepth() const;
    void Rotate(float dx, float dy);
    void Pan(float dx, float dy);
    void Roll(float dx);
    void Dolly(float amount);
    bool Click(int x, int y, unsigned modifiers);
    // The gizmo whose handle the pick name falls on, and that handle.
    GLObjectHandle GizmoOfName(unsigned name, int& part) const;
    // The gizmo handle under the window point; empty when none.
    GLObjectHandle GizmoAt(int x, int y, int& part);
    // Ends a gizmo drag, recording what it changed.
    void EndGizmoDrag();

    GLObjectHandle drag_gizmo_;

    int drag_button_ = 0;
    int drag_action_ = 0;
    int press_x_ = 0, press_y_ = 0, last_x_ = 0, last_y_ = 0;
    bool moved_ = false;
    float pivot_depth_ = 10;
};

}  // namespace Oxel
