// The viewer's gizmos: handles drawn over the selection (after a depth clear) that
// move and turn it with the mouse. Each handle of a gizmo is one pick name; a drag
// turns the mouse's previous and current positions into points on the handle's
// axis or plane (ScreenToAxisPoint) and moves the target by their difference, so
// the grabbed point stays under the pointer. The end of a drag makes the one undo
// record of what changed.
//
// GLTranslateGizmo: three arrows along the target's axes (red x, green y, blue z;
// a drag slides along the axis) and three squares between them (a drag moves in
// the plane across the square's colour axis). For a light or a camera two more: a
// magenta sphere at its aim point (origin + focus distance along its z axis),
// dragged across the view, which turns it towards the new point and sets the new
// distance; and the magenta line to that point, dragged along the z axis, which
// changes the focus distance alone.
//
// GLRotateGizmo: three rings about the target's centre, around its x, y and z axes
// in their axis colours; a drag turns the target about the ring's axis by the
// angle the pointer sweeps around the centre in the ring's plane.
//
// Sizes are kept constant on the screen (about a sixth of the viewer's height for
// an arrow). The handle being dragged, or under the pointer, is drawn yellow.
#pragma once

#include "core/base/xarray.h"
#include "core/math/transform.h"
#include "viewer/objects/gl_object.h"
#include "viewer/drawing/published_view.h"
#include "viewer/editing/undo_record.h"

namespace Oxel {

class GLGizmo : public GLObject {
public:
    explicit GLGizmo(const GLObjectHandle& target) : target_(target) {}
    int GetType() const override { return type_gizmo; }
    GLObjectHandle GetTarget() const override { return target_; }
    x::string GetDescription(bool detailed) const override;
    unsigned GetPickNameCount() const override { return IsPickable() ? PartCount() : 0; }
    // Each handle under its own name.
    void DrawForPick(unsigned& counter) override;
    void Draw() override;
    virtual unsigned PartCount() const = 0;

    // The frame the handles stand in: the target's axes made unit and
    // perpendicular, at the target's centre.
    x::transform GizmoFrame() const;
    // The length of an arrow at the gizmo's centre for the published view.
    float Size() const;

    // The handle under the pointer (-1 none), drawn highlighted.
    void SetHoverPart(int part) { hover_part_ = part; }
    int GetDragPart() const { return drag_part_; }
    // Starts dragging a handle: keeps what the undo record will need.
    void BeginDrag(int part);
    // One drag step from (x0, y0) to (x, y), window pixels with y down, through the
    // view `view`; true when the target moved. No step when either position has
    // no point on the handle's axis or plane.
    bool DragStep(const GLPublishedView& view, float x, float y, float x0, float y0);
    // The base drag through the published view.
    bool Drag(float x, float y, float x0, float y0) override;
    // Ends the drag: true with the record of the change, false when nothing changed.
    bool EndDrag(UndoRecord& record);

protected:
    // The handles' geometry, each part under `counter + part` when picking.
    virtual void DrawParts(const x::transform& frame, float size, const unsigned* counter) = 0;
    virtual bool DragPart(const GLPublishedView& view, int part, float x, float y, float x0, float y0) = 0;
    // Whether a handle changes the focus distance (kinds 10 and 11 of the record).
    virtual bool ChangesValue(int /*part*/) const { return false; }
    virtual bool ChangesFrame(int /*part*/) const { return true; }
    // Yellow for the active handle, else the given colour (lighting is off).
    void PartColour(int part, float r, float g, float b) const;
    // Loads the part's pick name when picking.
    static void Name(const unsigned* counter, int part);

    GLObjectHandle target_;
    int hover_part_ = -1;
    int drag_part_ = -1;

private:
    x::transform start_frame_;
    x::array<x::transform> start_frames_;
    float start_value_ = 0;
};

class GLTranslateGizmo : public GLGizmo {
public:
    explicit GLTranslateGizmo(const GLObjectHandle& target);
    unsigned PartCount() const override { return aims_ ? 8 : 6; }
    // Parts: 0-2 the arrows, 3-5 the planes across x, y and z, 6 the aim point,
    // 7 the line to it.
    enum Part { arrow_x = 0, plane_x = 3, aim_point = 6, aim_line = 7 };

protected:
    void DrawParts(const x::transform& frame, float size, const unsigned* counter) override;
    bool DragPart(const GLPublishedView& view, int part, float x, float y, float x0, float y0) override;
    bool ChangesValue(int part) const override { return part >= aim_point; }
    bool ChangesFrame(int part) const override { return part != aim_line; }

private:
    x::vec3 AimPoint() const;
    bool aims_;
};

class GLRotateGizmo : public GLGizmo {
public:
    explicit GLRotateGizmo(const GLObjectHandle& target) : GLGizmo(target) {}
    unsigned PartCount() const override { return 3; }

protected:
    void DrawParts(const x::transform& frame, float size, const unsigned* counter) override;
    bool DragPart(const GLPublishedView& view, int part, float x, float y, float x0, float y0) override;
};

// v turned by `angle` (radians, right-handed) about the unit axis (Rodrigues).
x::vec3 Turned(const x::vec3& v, const x::vec3& axis, float angle);
// v made unit; the fallback for a zero or broken vector.
x::vec3 UnitOr(const x::vec3& v, const x::vec3& fallback);
// The turn by `angle` (radians, right-handed) about the axis through `centre`.
x::transform TurnAbout(const x::vec3& centre, const x::vec3& axis, float angle);

}  // namespace Oxel
