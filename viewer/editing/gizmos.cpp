/*
 * Draws the handles over a target object and turns mouse drags on them into new frames and focus
 * distances. The base class keeps the target and the state of the drag, while the derived classes
 * supply geometry (DrawParts) and motion (DragPart); one DrawParts serves both the screen and
 * picking. A drag runs BeginDrag, then DragStep per mouse move, then EndDrag, which compares the
 * target with what BeginDrag kept. Each step starts from the target's present frame and measures
 * both pointer positions in that one frame, so only their difference is applied.
 */
#include "viewer/editing/gizmos.h"

#include "viewer/drawing/gl.h"
#include "viewer/objects/gl_multi.h"
#include "viewer/editing/screen_to_axis.h"
#include "viewer/drawing/shapes.h"

#include <cmath>

namespace Oxel {

namespace {

constexpr float pi = 3.14159265358979f;
// An arrow's length as a part of the marker unit (0.75 of the view's height at the
// gizmo's depth): about a sixth of the viewer's height.
constexpr float arrow_part = 0.12f;
// The rings lie outside the arrows' tips.
constexpr float ring_radius = 1.3f;
constexpr unsigned ring_segments = 72;
// The smallest focus distance a drag leaves.
constexpr float least_focus = 1e-3f;

const float axis_colours[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

bool finite(const x::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

void vertex(const x::vec3& p) { glVertex3f(p.x, p.y, p.z); }

bool same_frame(const x::transform& a, const x::transform& b) {
    return a.x_axis == b.x_axis && a.y_axis == b.y_axis && a.z_axis == b.z_axis && a.origin == b.origin;
}

// The turn that takes unit vector a onto unit vector b (the identity when they are
// parallel, and for opposite vectors a half turn about some perpendicular).
x::transform turn_onto(const x::vec3& a, const x::vec3& b) {
    const x::vec3 axis = x::cross(a, b);
    // For unit vectors these are the sine and cosine of the angle between them. atan2 of the two
    // stays accurate near 0 and pi, and dividing the axis by s makes it unit.
    const float s = x::length(axis), c = x::dot(a, b);
    if (s < 1e-7f) {
        if (c > 0) return x::transform();
        // Takes a world axis well away from a, so that the cross product cannot vanish: a = (0, 0,
        // 1) takes x and turns about (0, 1, 0), while a = (1, 0, 0) takes y and turns about (0, 0,
        // 1).
        const x::vec3 any = std::fabs(a.x) < 0.9f ? x::vec3(1, 0, 0) : x::vec3(0, 1, 0);
        return TurnAbout(x::vec3(0, 0, 0), x::normalize(x::cross(a, any)), pi);
    }
    return TurnAbout(x::vec3(0, 0, 0), axis / s, std::atan2(s, c));
}

}  // namespace

x::vec3 Turned(const x::vec3& v, const x::vec3& axis, float angle) {
    // The axis must be unit, or the result is scaled as well as turned. With v = (1, 0, 0), axis z
    // and a quarter turn, c is 0 and s is 1, which leaves cross(axis, v) = (0, 1, 0).
    const float c = std::cos(angle), s = std::sin(angle);
    return v * c + x::cross(axis, v) * s + axis * (x::dot(axis, v) * (1 - c));
}

x::vec3 UnitOr(const x::vec3& v, const x::vec3& fallback) {
    const float l = x::length(v);
    // A NaN length fails l > 0, so it takes the fallback just as a zero length does.
    return l > 0 && std::isfinite(l) ? v / l : fallback;
}

x::transform TurnAbout(const x::vec3& centre, const x::vec3& axis, float angle) {
    x::transform t(Turned(x::vec3(1, 0, 0), axis, angle), Turned(x::vec3(0, 1, 0), axis, angle),
                   Turned(x::vec3(0, 0, 1), axis, angle), x::vec3(0, 0, 0), x::transform::orthonormal);
    // This origin maps the centre onto itself. A half turn about z through (1, 0, 0) sends the
    // centre to (-1, 0, 0), so the origin becomes (2, 0, 0) and brings it back.
    t.origin = centre - t.apply_vector(centre);
    return t;
}

// --- the base ---

x::string GLGizmo::GetDescription(bool detailed) const { return target_->GetDescription(detailed); }

x::transform GLGizmo::GizmoFrame() const {
    const x::transform f = target_->GetFrame();
    const x::vec3 x_axis = UnitOr(f.x_axis, x::vec3(1, 0, 0));
    // The part of y along x is taken away: axes (2, 0, 0) and (1, 3, 0) give (1, 0, 0) and (0, 1,
    // 0). The zero fallback marks a y axis that is missing or parallel to x, and g then keeps its
    // default axes.
    x::vec3 y_axis = UnitOr(f.y_axis - x_axis * x::dot(x_axis, f.y_axis), x::vec3(0, 0, 0));
    x::transform g;
    if (x::length(y_axis) > 0) {
        // z comes from the cross product and not from the target, so the handles' frame is
        // right-handed even when the target's own frame is mirrored.
        g = x::transform(x_axis, y_axis, x::cross(x_axis, y_axis), x::vec3(0, 0, 0), x::transform::orthonormal);
    }
    const x::vec3 centre = target_->GetCenter();
    g.origin = finite(centre) ? centre : f.origin;
    return g;
}

float GLGizmo::Size() const {
    const float unit = MarkerUnit(GizmoFrame().origin) * arrow_part;
    // A size of 1 stands in when the view yields no usable unit, since a zero or infinite size
    // would spoil all the geometry built from it.
    return unit > 0 && std::isfinite(unit) ? unit : 1;
}

void GLGizmo::Name(const unsigned* counter, int part) {
    // OpenGL does not accept glLoadName between glBegin and glEnd, so DrawParts must call this
    // before it opens a primitive. A null counter means drawing to the screen.
    if (counter) glLoadName(*counter + static_cast<unsigned>(part));
}

void GLGizmo::PartColour(int part, float r, float g, float b) const {
    // During a drag only the dragged part lights up, even if the pointer passes over another;
    // hovering counts only when nothing is dragged and the gizmo itself is highlighted.
    const bool active = drag_part_ >= 0 ? part == drag_part_ : IsHighlighted() && part == hover_part_;
    if (active)
        glColor3f(1, 1, 0);
    else
        glColor3f(r, g, b);
}

void GLGizmo::Draw() {
    if (target_.empty()) return;
    glDisable(GL_LIGHTING);
    // The squares are single faces and must show from both sides; the fill mode below keeps them
    // solid after a wireframe drawing. None of these states is restored here.
    glDisable(GL_CULL_FACE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    DrawParts(GizmoFrame(), Size(), nullptr);
}

void GLGizmo::DrawForPick(unsigned& counter) {
    if (!IsPickable() || target_.empty()) return;
    DrawParts(GizmoFrame(), Size(), &counter);
    // Advances by the full count even if DrawParts left a part out, as it does with an edge-on
    // ring, so the names that follow do not shift.
    counter += PartCount();
}

void GLGizmo::BeginDrag(int part) {
    drag_part_ = part;
    start_frame_ = target_->GetFrame();
    // Emptied first, because the same gizmo may be dragged again. It stays empty for a target that
    // is not a group, and EndDrag reads its size to choose the kind of record.
    start_frames_ = x::array<x::transform>();
    if (auto* group = dynamic_cast<const GLMulti*>(target_.get()))
        for (const GLObjectHandle& m : group->GetMembers()) start_frames_.push_back(m->GetFrame());
    start_value_ = target_->GetFocusDistance();
}

bool GLGizmo::DragStep(const GLPublishedView& view, float x, float y, float x0, float y0) {
    if (drag_part_ < 0 || target_.empty() || (x == x0 && y == y0)) return false;
    return DragPart(view, drag_part_, x, y, x0, y0);
}

bool GLGizmo::Drag(float x, float y, float x0, float y0) { return DragStep(GLCurrentView, x, y, x0, y0); }

bool GLGizmo::EndDrag(UndoRecord& record) {
    const int part = drag_part_;
    // Cleared before any return, so the gizmo leaves the dragging state whether or not a record
    // results.
    drag_part_ = -1;
    if (part < 0 || target_.empty()) return false;
    GLObject& target = *target_.get();
    // Start and end are compared, not the steps between, so a drag that comes back exactly to its
    // start makes no record and leaves the caller's one untouched.
    const bool framed = ChangesFrame(part) && !same_frame(target.GetFrame(), start_frame_);
    const bool valued = ChangesValue(part) && target.GetFocusDistance() != start_value_;
    if (!framed && !valued) return false;
    if (valued) {
        // The aim point usually changes both frame and distance and gives the combined kind. The
        // aim line dragged from 5 to 7 gives kind_parameter with the value 5, the distance to
        // restore.
        record = framed ? UndoRecord(target_, start_frame_, "Focus Distance", start_value_, GLCarryAlong)
                        : UndoRecord(UndoRecord::kind_parameter, target_);
        record.parameter = "Focus Distance";
        record.value = start_value_;
    } else if (start_frames_.size() >= 2) {
        // Each member's own starting frame is kept, in the order of GetMembers. A group with a
        // single member takes the plain transform record below.
        record = UndoRecord(UndoRecord::kind_transform_members, target_);
        record.frames = start_frames_;
        record.carry = GLCarryAlong;
    } else {
        record = UndoRecord(target_, start_frame_, GLCarryAlong);
    }
    return true;
}

// --- translate ---

GLTranslateGizmo::GLTranslateGizmo(const GLObjectHandle& target)
    : GLGizmo(target),
      aims_(target->GetType() == type_light || target->GetType() == type_camera) {}

x::vec3 GLTranslateGizmo::AimPoint() const {
    const x::transform f = target_->GetFrame();
    // With a unit z axis the focus distance is a length in world units whatever the frame's scale:
    // z = (0, 0, 2) and distance 5 from the world origin aim at (0, 0, 5).
    return f.origin + UnitOr(f.z_axis, x::vec3(0, 0, 1)) * target_->GetFocusDistance();
}

void GLTranslateGizmo::DrawParts(const x::transform& g, float size, const unsigned* counter) {
    const x::vec3 c = g.origin;
    const x::vec3 axes[3] = {g.x_axis, g.y_axis, g.z_axis};
    for (int i = 0; i < 3; ++i) {
        Name(counter, arrow_x + i);
        PartColour(arrow_x + i, axis_colours[i][0], axis_colours[i][1], axis_colours[i][2]);
        const x::vec3 tip = c + axes[i] * size;
        DrawTube(c + axes[i] * (0.08f * size), c + axes[i] * (0.8f * size), 0.025f * size, 0.025f * size, 8, 1);
        // The head runs from 0.8 to 1.2 sizes, as it goes 0.2 past the tip, which still keeps it
        // inside the rings' radius of 1.3.
        DrawTube(c + axes[i] * (0.8f * size), tip + axes[i] * (0.2f * size), 0.08f * size, 0, 12, 1);
    }
    // The square across axis i spans the other two.
    for (int i = 0; i < 3; ++i) {
        const x::vec3 u = axes[(i + 1) % 3] * size, v = axes[(i + 2) % 3] * size;
        Name(counter, plane_x + i);
        PartColour(plane_x + i, 0.5f + 0.5f * axis_colours[i][0], 0.5f + 0.5f * axis_colours[i][1],
                   0.5f + 0.5f * axis_colours[i][2]);
        glBegin(GL_QUADS);
        vertex(c + u * 0.25f + v * 0.25f);
        vertex(c + u * 0.45f + v * 0.25f);
        vertex(c + u * 0.45f + v * 0.45f);
        vertex(c + u * 0.25f + v * 0.45f);
        glEnd();
    }
    if (!aims_) return;
    // The line starts at the frame's origin, which need not be the centre where the arrows stand.
    const x::vec3 from = target_->GetFrame().origin, aim = AimPoint();
    Name(counter, aim_line);
    PartColour(aim_line, 0.8f, 0, 0.8f);
    DrawTube(from, aim, 0.012f * size, 0.012f * size, 6, 1);
    Name(counter, aim_point);
    PartColour(aim_point, 1, 0, 1);
    DrawSphere(aim, 0.09f * size, 12, 8);
}

bool GLTranslateGizmo::DragPart(const GLPublishedView& view, int part, float x, float y, float x0, float y0) {
    GLObject& target = *target_.get();
    const x::transform g = GizmoFrame();
    x::vec3 p0, p1;
    if (part == aim_point) {
        // Across the view through the aim point: the target turns towards the new
        // point and takes its distance.
        x::transform at = g;
        at.origin = AimPoint();
        if (!ScreenToAxisPoint(view, at, x0, y0, 3, false, p0) || !ScreenToAxisPoint(view, at, x, y, 3, false, p1))
            return false;
        // p0 and p1 are in the coordinates of `at`, so their difference goes back to world
        // directions before it is added.
        const x::vec3 aim = at.origin + at.apply_vector(p1 - p0);
        x::transform f = target.GetFrame();
        const x::vec3 to = aim - f.origin;
        const float distance = x::length(to);
        // Written as a negation so that a NaN distance is refused too; the division by distance
        // below relies on this.
        if (!(distance >= least_focus) || !std::isfinite(distance)) return false;
        const x::transform turn = turn_onto(UnitOr(f.z_axis, x::vec3(0, 0, 1)), to / distance);
        const x::vec3 origin = f.origin;
        f = x::transform::compose(turn, f);
        // The turn is about the world's origin and swings the target's position along with its
        // axes, so the position is put back.
        f.origin = origin;
        target.SetFrame(f, GLCarryAlong);
        target.SetFocusDistance(distance);
        return true;
    }
    if (part == aim_line) {
        x::transform line = g;
        line.origin = target.GetFrame().origin;
        line.z_axis = UnitOr(target.GetFrame().z_axis, x::vec3(0, 0, 1));
        if (!ScreenToAxisPoint(view, line, x0, y0, 2, true, p0) || !ScreenToAxisPoint(view, line, x, y, 2, true, p1))
            return false;
        // The movement along the unit z axis is added to the present distance. From 5, a pull of
        // -6 would give -1 and is held at 0.001, so the aim point cannot pass behind the target.
        const float distance = std::fmax(least_focus, target.GetFocusDistance() + x::dot(line.z_axis, line.apply_vector(p1 - p0)));
        return std::isfinite(distance) && target.SetFocusDistance(distance);
    }
    // Arrows slide along their axis, squares move in their plane.
    const int axis = part < plane_x ? part : part - plane_x;
    // Part 1 slides along y as a line; part 4 becomes axis 1 as well, but moves in the plane
    // across y.
    const bool line = part < plane_x;
    if (!ScreenToAxisPoint(view, g, x0, y0, axis, line, p0) || !ScreenToAxisPoint(view, g, x, y, axis, line, p1))
        return false;
    const x::vec3 move = g.apply_vector(p1 - p0);
    if (!finite(move)) return false;
    x::transform f = target.GetFrame();
    f.origin = f.origin + move;
    return target.SetFrame(f, GLCarryAlong);
}

// --- rotate ---

void GLRotateGizmo::DrawParts(const x::transform& g, float size, const unsigned* counter) {
    const x::vec3 axes[3] = {g.x_axis, g.y_axis, g.z_axis};
    const float radius = ring_radius * size;
    // A ring seen edge-on turns nothing (the pointer's plane point runs off to
    // infinity): it is left out.
    const GLPublishedView& view = GLCurrentView;
    // In perspective the sight line runs from the eye to the gizmo; if the eye sits on the centre,
    // the viewing axis replaces it.
    const x::vec3 sight = UnitOr(view.parallel ? view.z_axis : g.origin - view.eye, view.z_axis);
    glLineWidth(3);
    for (int i = 0; i < 3; ++i) {
        // 0.1 is the sine of about 5.7 degrees between the ring's plane and the sight line. A ring
        // left out is missing from picking too.
        if (std::fabs(x::dot(axes[i], sight)) < 0.1f) continue;
        const x::vec3 u = axes[(i + 1) % 3], v = axes[(i + 2) % 3];
        Name(counter, i);
        PartColour(i, axis_colours[i][0], axis_colours[i][1], axis_colours[i][2]);
        glBegin(GL_LINE_LOOP);
        for (unsigned k = 0; k < ring_segments; ++k) {
            // Steps of 5 degrees; the line loop joins the last point to the first.
            const float a = 2 * pi * float(k) / float(ring_segments);
            const x::vec3 p = g.origin + (u * std::cos(a) + v * std::sin(a)) * radius;
            glVertex3fv(&p.x);
        }
        glEnd();
    }
    glLineWidth(1);
}

bool GLRotateGizmo::DragPart(const GLPublishedView& view, int part, float x, float y, float x0, float y0) {
    const x::transform g = GizmoFrame();
    x::vec3 p0, p1;
    if (!ScreenToAxisPoint(view, g, x0, y0, part, false, p0) || !ScreenToAxisPoint(view, g, x, y, part, false, p1))
        return false;
    // The angle swept in the ring's plane, from its first in-plane axis to its second.
    auto angle = [part](const x::vec3& p) {
        const float c[3] = {p.x, p.y, p.z};
        // Part 2 gives atan2(y, x), part 0 atan2(z, y) and part 1 atan2(x, z), each right-handed
        // about its axis. The distance from the centre drops out, so the pointer may leave the
        // ring.
        return std::atan2(c[(part + 2) % 3], c[(part + 1) % 3]);
    };
    float turn = angle(p1) - angle(p0);
    // Takes the short way across the seam at pi: from 179 to -179 degrees the raw difference is
    // -358, which becomes +2.
    if (turn > pi) turn -= 2 * pi;
    if (turn < -pi) turn += 2 * pi;
    if (!std::isfinite(turn) || turn == 0) return false;
    const x::vec3 axes[3] = {g.x_axis, g.y_axis, g.z_axis};
    GLObject& target = *target_.get();
    // The turn is applied after the target's frame and about the gizmo's centre, so a frame whose
    // origin lies elsewhere has that origin carried around the centre.
    return target.SetFrame(x::transform::compose(TurnAbout(g.origin, axes[part], turn), target.GetFrame()),
                           GLCarryAlong);
}

}  // namespace Oxel
