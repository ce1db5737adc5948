/*
 * Sets up the GL frame, picks objects under the pointer and turns mouse input into navigation,
 * gizmo edits and selection. A press records a drag, motion applies it, and release ends it, as a
 * gizmo edit or, if the pointer hardly moved, as a click. Picks draw in GL selection mode and map
 * the names they read back to objects by counting, so gizmos and objects must not change between
 * drawing and lookup. Adding to or removing from the selection rebuilds the gizmos around it.
 * Gizmo drags read the view that BeginFrame last published in GLCurrentView.
 */
#include "viewer/scene/gl_setup.h"

#include "viewer/drawing/drawing_settings.h"
#include "viewer/drawing/gl.h"
#include "viewer/editing/gizmos.h"
#include "viewer/drawing/gl_frame.h"
#include "viewer/objects/gl_model.h"
#include "viewer/objects/gl_multi.h"
#include "viewer/drawing/published_view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

namespace Oxel {

namespace {

// A click moves the pointer less than this many pixels (each way) between press
// and release.
constexpr int click_slop = 3;
// Radians per pixel of a rotate or roll drag.
constexpr float turn_per_pixel = 0.01f;
// Part of the pivot depth a dolly moves per pixel.
constexpr float dolly_per_pixel = 0.005f;
// The side of the square picked around the pointer, in pixels.
constexpr double pick_square = 5;
// A selection buffer never grows past this many words.
constexpr std::size_t max_pick_words = std::size_t(1) << 26;


}  // namespace

GLSetup::GLSetup() {
    view_frame = x::transform();
    view_frame.origin = x::vec3(0, 0, -4);
}

// The middle button counts whatever its action, the left one for anything but selecting (1). A
// brush stroke (6) is included, so hovering picks nothing during it.
bool GLSetup::IsNavigating() const {
    return drag_button_ == button_middle || (drag_button_ == button_left && drag_action_ != 1);
}

// Must follow a change of selection, since a gizmo is built on the selection it is given. A
// running gizmo drag is dropped without being finished. While locked, the new gizmos go to
// saved_gizmos, so none show.
void GLSetup::RebuildGizmos() {
    x::array<GLObjectHandle> built;
    if (!selection.empty()) {
        const int type = selection->GetType();
        const auto* group = dynamic_cast<const GLMulti*>(selection.get());
        if (type != type_gizmo && type != type_plain && !(group && group->GetMembers().empty())) {
            built.push_back(GLObjectHandle::owning(new GLTranslateGizmo(selection)));
            built.push_back(GLObjectHandle::owning(new GLRotateGizmo(selection)));
        }
    }
    drag_gizmo_.reset();
    if (locked) {
        gizmos = x::array<GLObjectHandle>();
        saved_gizmos = std::move(built);
    } else {
        gizmos = std::move(built);
    }
    ViewChanged();
}

// Walks the gizmos as GetObjectByPickName does, but also yields what is left of the name as the
// part: with shares 6 and 3, name 7 is part 1 of the second gizmo. Without a match `part` keeps
// the caller's value.
GLObjectHandle GLSetup::GizmoOfName(unsigned name, int& part) const {
    for (const GLObjectHandle& gizmo : gizmos) {
        const unsigned n = gizmo->GetPickNameCount();
        if (name < n) {
            part = static_cast<int>(name);
            return gizmo;
        }
        name -= n;
    }
    return GLObjectHandle();
}

GLObjectHandle GLSetup::GizmoAt(int x, int y, int& part) {
    // Of the handles under the pointer, the first gizmo's win: the translate
    // gizmo's arrows and squares are smaller than the rings behind them.
    const x::array<unsigned> names = PickNames(x, y);
    if (names.empty()) return GLObjectHandle();
    unsigned first = names[0];
    for (unsigned name : names) first = name < first ? name : first;
    return GizmoOfName(first, part);
}

void GLSetup::EndGizmoDrag() {
    if (drag_gizmo_.empty()) return;
    auto* gizmo = static_cast<GLGizmo*>(drag_gizmo_.get());
    // Emptied before the edit is finished, so a call that comes back here meanwhile returns at
    // once instead of ending the drag twice.
    drag_gizmo_.reset();
    UndoRecord record;
    if (gizmo->EndDrag(record)) FinishEdit(record);
    ViewChanged();
    if (edit_done) edit_done();
}

// Multiplies onto the current matrix: callers load the identity first, and BeginSelection puts its
// pick matrix in front.
void GLSetup::MultProjection() const {
    const double aspect = viewport_width > 0 && viewport_height > 0 ? double(viewport_width) / viewport_height : 1.0;
    const double n = near_distance, f = far_distance;
    if (projection == 1) {
        // The height a parallel view shows: extents 10 by 4 with film_aspect 1.5 give 1.2 *
        // max(10, 6) = 12. Depth runs from -f to f, so things behind the eye show as well.
        double h = 1.2 * std::fmax(extent_x, extent_y * film_aspect);
        if (!(h > 0) || !std::isfinite(h)) h = 1;
        glOrtho(-h * aspect / 2, h * aspect / 2, -h / 2, h / 2, -f, f);
        return;
    }
    // k scales y by 2 * focal_factor over depth, so a height h at depth focal_factor * h reaches
    // exactly from -1 to 1. FitBox, SetView and Pan rely on this relation.
    const double k = 2.0 * (focal_factor > 0 ? focal_factor : 1.0f);
    const double m[16] = {k / aspect, 0, 0, 0, 0, k, 0, 0, 0, 0, -(f + n) / (f - n), -1, 0, 0, -2 * f * n / (f - n), 0};
    glMultMatrixd(m);
}

// With `picking` the projection is left alone, because BeginSelection has just loaded it with the
// pick matrix in front; the clear and view_changed wait for the next painted frame.
bool GLSetup::BeginFrame(bool picking) {
    if (viewport_width <= 0 || viewport_height <= 0) return false;
    UpdateProjectionFromCamera();
    if (!picking) {
        view_changed = false;
        glViewport(0, 0, viewport_width, viewport_height);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        MultProjection();
        glClearColor(0.45f, 0.475f, 0.5f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    GLPublishedView& v = GLCurrentView;
    v.x_axis = view_frame.x_axis;
    v.y_axis = view_frame.y_axis;
    v.z_axis = view_frame.z_axis;
    v.eye = view_frame.origin;
    v.focal_factor = focal_factor;
    v.parallel = projection == 1;
    v.viewport_width = viewport_width;
    v.viewport_height = viewport_height;
    v.extent_x = extent_x, v.extent_y = extent_y, v.extent_z = extent_z;
    v.film_aspect = film_aspect;

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The view frame has y down and z forward, GL's eye y up and z backward. Negating both is half
    // a turn about x, so nothing is mirrored; the inverse then takes world points to the eye.
    x::transform gl_eye = view_frame;
    gl_eye.y_axis = gl_eye.y_axis * -1.0f;
    gl_eye.z_axis = gl_eye.z_axis * -1.0f;
    MultFrame(gl_eye.inverse());
    glEnable(GL_DEPTH_TEST);
    // The wireframe styles draw filled meshes as their lines; the last frame's
    // overlays left polygons filled.
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    return true;
}

void GLSetup::Paint() {
    if (!BeginFrame()) return;
    Draw();
}

// --- selection ---

void GLSetup::AddToSelection(const GLObjectHandle& object) {
    if (object.empty()) return;
    if (selection.empty()) {
        selection = object;
    } else if (auto* group = dynamic_cast<GLMulti*>(selection.get())) {
        group->AddMember(object);
    } else if (selection != object) {
        auto* group = new GLMulti;
        const GLObjectHandle handle = GLObjectHandle::owning(group);
        group->AppendMember(selection);
        group->AppendMember(object);
        selection = handle;
    }
    object.get()->SetSelected(true);
    RebuildGizmos();
    ViewChanged();
}

void GLSetup::RemoveFromSelection(const GLObjectHandle& object) {
    if (selection.empty() || object.empty()) return;
    if (selection == object) {
        ClearSelection();
        return;
    }
    auto* group = dynamic_cast<GLMulti*>(selection.get());
    if (!group || !group->Contains(object)) return;
    group->RemoveMember(object);
    object.get()->SetSelected(false);
    object.get()->SetHighlighted(false);
    // A group reduced to one member stays a group; an empty one is dropped.
    if (group->GetMembers().empty()) selection.reset();
    RebuildGizmos();
    ViewChanged();
}

// `locked` is set first, so gizmos rebuilt while the drag ends are saved, not shown.
void GLSetup::Lock() {
    locked = true;
    CancelDrag();
    if (!hover_object.empty()) hover_object.get()->SetHighlighted(false);
    hover_object.reset();
    hover_list = x::array<GLObjectHandle>();
    PutGizmosAside();
}

void GLSetup::Unlock() {
    locked = false;
    RestoreGizmos();
}

// --- picking ---

void GLSetup::BeginSelection(std::vector<unsigned>& buffer, int x, int y, double side) {
    glSelectBuffer(static_cast<GLsizei>(buffer.size()), buffer.data());
    glRenderMode(GL_SELECT);
    glInitNames();
    glPushName(0);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    GLint viewport[4] = {0, 0, viewport_width, viewport_height};
    gluPickMatrix(x, viewport_height - y, side, side, viewport);
    MultProjection();
    BeginFrame(true);
    // Surfaces pick by their area, not by the lines the wireframe styles show.
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

// Takes the pick matrix off again. The callers have left selection mode by then, since
// glRenderMode(GL_RENDER) is the call that returns the hit count.
void GLSetup::EndSelection() {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    MultProjection();
    glMatrixMode(GL_MODELVIEW);
}

x::array<unsigned> GLSetup::PickNames(int x, int y) {
    x::array<unsigned> names;
    if (scene.empty() || viewport_width <= 0 || viewport_height <= 0) return names;
    const unsigned count = CountPickNames();
    if (count == 0) return names;
    // A hit record is the name count, two depths and the one name on the stack; an
    // object loads each of its names once, so there are at most `count` records.
    std::size_t words = 4 * std::size_t(count) + 16;
    // Needed here because BeginSelection multiplies the projection in before its BeginFrame call
    // brings it up to date.
    UpdateProjectionFromCamera();
    std::vector<GLuint> buffer;
    for (;;) {
        buffer.assign(words, 0);
        BeginSelection(buffer, x, y, pick_square);
        DrawObjectsForPick();
        const GLint hits = glRenderMode(GL_RENDER);
        if (hits >= 0) {
            std::vector<std::pair<GLuint, unsigned>> found;
            std::size_t at = 0;
            for (GLint i = 0; i < hits && at + 3 <= words; ++i) {
                const GLuint n = buffer[at];
                if (at + 3 + n > words) break;
                if (n > 0) found.emplace_back(buffer[at + 1], buffer[at + 3 + n - 1]);
                at += 3 + n;
            }
            // Nearest first, by the smallest depth of the record; hits at equal depth keep their
            // drawing order.
            std::stable_sort(found.begin(), found.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (const auto& hit : found) names.push_back(hit.second);
            break;
        }
        // The buffer overflowed (an object loaded a name more than once): again
        // with a larger one.
        if (words >= max_pick_words) break;
        words *= 2;
    }
    EndSelection();
    return names;
}

// Draws one package's model alone and returns its hits in record order, not by depth. If several
// objects show the package, the last is used. A side below 1 becomes 1.
x::array<unsigned> GLSetup::PickInstances(int x, int y, const Model* package, int side, unsigned max_hits) {
    x::array<unsigned> names;
    if (scene.empty() || !package || !package->IsPackage() || viewport_width <= 0 || viewport_height <= 0 ||
        max_hits == 0)
        return names;
    GLModel* drawn = nullptr;
    for (const GLObjectHandle& object : objects) {
        auto* model = dynamic_cast<GLModel*>(object.get());
        if (model && model->GetModel().get() == package) drawn = model;
    }
    if (!drawn) return names;
    // One record per hit instance: its name count (1), two depths and its name. A full
    // buffer ends the pick with the records it holds.
    std::vector<GLuint> buffer(4 * std::size_t(max_hits), 0);
    const bool saved = GLPickInstances;
    GLPickInstances = true;
    UpdateProjectionFromCamera();
    BeginSelection(buffer, x, y, side > 0 ? side : 1);
    unsigned counter = 0;
    drawn->DrawForPick(counter);
    const GLint hits = glRenderMode(GL_RENDER);
    GLPickInstances = saved;
    std::size_t at = 0;
    // On overflow GL gives a negative number instead of a count, so the walk goes by max_hits and
    // stops at the first zero left from filling the buffer.
    const std::size_t records = hits >= 0 ? std::size_t(hits) : max_hits;
    for (std::size_t i = 0; i < records && at + 3 <= buffer.size() && names.size() < max_hits; ++i) {
        const GLuint n = buffer[at];
        if (n == 0 && hits < 0) break;  // past the records an overflowing pick wrote
        if (at + 3 + n > buffer.size()) break;
        if (n > 0) names.push_back(buffer[at + 3 + n - 1]);
        at += 3 + n;
    }
    EndSelection();
    return names;
}

// Names come nearest first, so the first that maps to an object wins. With `all` the walk goes on
// and adds the objects not yet listed, however many of their names were hit.
GLObjectHandle GLSetup::PickObject(int x, int y, x::array<GLObjectHandle>* all) {
    const x::array<unsigned> names = PickNames(x, y);
    GLObjectHandle first;
    for (unsigned name : names) {
        GLObjectHandle object = GetObjectByPickName(name);
        if (object.empty()) continue;
        if (first.empty()) first = object;
        if (!all) break;
        bool listed = false;
        for (const GLObjectHandle& o : *all) listed = listed || o == object;
        if (!listed) all->push_back(object);
    }
    return first;
}

GLObjectHandle GLSetup::PickModelElements(int x, int y) {
    const bool saved = GLPickInstances;
    // Stays set through counting, drawing and lookup, which must agree on how many names an object
    // has.
    GLPickInstances = true;
    GLObjectHandle object = PickObject(x, y);
    GLPickInstances = saved;
    return object;
}

// --- the mouse ---

float GLSetup::PivotDepth() const {
    x::vec3 min, max;
    float depth = 10;
    if (GetSelectionBoundingBox(min, max) || GetObjectsBoundingBox(min, max, 9)) {
        const x::vec3 centre = (min + max) * 0.5f;
        depth = x::dot(centre - view_frame.origin, UnitOr(view_frame.z_axis, x::vec3(0, 0, 1)));
    }
    return std::isfinite(depth) && depth > near_distance ? depth : std::fmax(near_distance, 1.0f);
}

// Turns the view about a pivot on its line of sight, first about the global up, then about the
// view's x. The origin turns with the axes, so pivot_depth_ stays right for the next motion. 100
// pixels make 1 radian.
void GLSetup::Rotate(float dx, float dy) {
    const x::vec3 forward = UnitOr(view_frame.z_axis, x::vec3(0, 0, 1));
    const x::vec3 pivot = view_frame.origin + forward * pivot_depth_;
    const x::vec3 up = UnitOr(GetGlobalFrameConst().z_axis, x::vec3(0, 0, 1));
    const x::vec3 right = UnitOr(view_frame.x_axis, x::vec3(1, 0, 0));
    auto apply = [&](const x::vec3& axis, float angle) {
        view_frame.x_axis = Turned(view_frame.x_axis, axis, angle);
        view_frame.y_axis = Turned(view_frame.y_axis, axis, angle);
        view_frame.z_axis = Turned(view_frame.z_axis, axis, angle);
        view_frame.origin = pivot + Turned(view_frame.origin - pivot, axis, angle);
    };
    apply(up, -dx * turn_per_pixel);
    apply(right, -dy * turn_per_pixel);
}

// s is the world length of a pixel at the pivot's depth: depth 10, factor 1 and a viewport 500
// high give 0.02, so 50 pixels move the eye by 1. It moves against the pointer, so the scene
// follows it. The parallel scale repeats MultProjection's formula and must change with it.
void GLSetup::Pan(float dx, float dy) {
    float s;
    if (projection == 1)
        s = 1.2f * std::fmax(extent_x, extent_y * film_aspect) / float(viewport_height);
    else
        s = pivot_depth_ / ((focal_factor > 0 ? focal_factor : 1) * float(viewport_height));
    view_frame.origin = view_frame.origin - view_frame.x_axis * (dx * s) - view_frame.y_axis * (dy * s);
}

void GLSetup::Roll(float dx) {
    const x::vec3 forward = UnitOr(view_frame.z_axis, x::vec3(0, 0, 1));
    view_frame.x_axis = Turned(view_frame.x_axis, forward, dx * turn_per_pixel);
    view_frame.y_axis = Turned(view_frame.y_axis, forward, dx * turn_per_pixel);
}

void GLSetup::Dolly(float amount) {
    // Moving the eye changes no size in a parallel view, so the extents are scaled instead; the
    // exponential makes equal steps in and out cancel. One wheel notch (20) multiplies them by
    // exp(-0.1) = 0.905.
    if (projection == 1) {
        const float scale = std::exp(-amount * dolly_per_pixel);
        extent_x *= scale, extent_y *= scale, extent_z *= scale;
        return;
    }
    // The step is a share of the pivot depth, so it shrinks on approach: at depth 10 a notch moves
    // 1 and leaves 9.
    const float step = amount * dolly_per_pixel * pivot_depth_;
    view_frame.origin = view_frame.origin + UnitOr(view_frame.z_axis, x::vec3(0, 0, 1)) * step;
    pivot_depth_ = std::fmax(near_distance, pivot_depth_ - step);
}

// One drag runs at a time: a second button is refused until the first drag ends. With the select
// action, a gizmo under the left press takes it first.
bool GLSetup::ButtonDown(int button, int x, int y, unsigned) {
    if (drag_button_ != 0 || (button != button_left && button != button_middle)) return false;
    if (button == button_left && mouse_action == 1 && !gizmos.empty() && !gizmos_hidden && !EditsRefused()) {
        int part = -1;
        const GLObjectHandle gizmo = GizmoAt(x, y, part);
        if (!gizmo.empty()) {
            drag_gizmo_ = gizmo;
            static_cast<GLGizmo*>(gizmo.get())->BeginDrag(part);
            drag_button_ = button;
            drag_action_ = 1;
            press_x_ = last_x_ = x;
            press_y_ = last_y_ = y;
            moved_ = true;
            ViewChanged();
            return true;
        }
    }
    drag_button_ = button;
    // 1 selects, 2 rotates, 3 pans, 4 rolls, 5 dollies and 6 feeds the brush; the middle button
    // pans whatever the mouse action.
    drag_action_ = button == button_middle ? 3 : mouse_action;
    press_x_ = last_x_ = x;
    press_y_ = last_y_ = y;
    moved_ = false;
    if (drag_action_ == 6) {
        if (brush_event && !EditsRefused()) brush_event(float(x), float(y));
        return true;
    }
    pivot_depth_ = PivotDepth();
    if (IsNavigating() && !hover_object.empty()) {
        hover_object.get()->SetHighlighted(false);
        hover_object.reset();
    }
    return false;
}

bool GLSetup::Motion(int x, int y, unsigned) {
    GLMousePosition[0] = float(x), GLMousePosition[1] = float(y);
    if (drag_button_ == 0) return mouse_action == 6;
    if (!drag_gizmo_.empty()) {
        // A render, a load or a script that started meanwhile ends the drag: the
        // scene they read does not move under them.
        if (EditsRefused()) {
            CancelDrag();
            return true;
        }
        const float x0 = float(last_x_), y0 = float(last_y_);
        last_x_ = x, last_y_ = y;
        if (!static_cast<GLGizmo*>(drag_gizmo_.get())->DragStep(GLCurrentView, float(x), float(y), x0, y0))
            return false;
        ViewChanged();
        return true;
    }
    if (drag_action_ == 6) {
        last_x_ = x, last_y_ = y;
        if (brush_event && !EditsRefused()) brush_event(float(x), float(y));
        return true;
    }
    const float dx = float(x - last_x_), dy = float(y - last_y_);
    last_x_ = x, last_y_ = y;
    // Stays set once the pointer has strayed: from a press at 100, 103 still makes a click and 104
    // does not, even after coming back.
    if (std::abs(x - press_x_) > click_slop || std::abs(y - press_y_) > click_slop) moved_ = true;
    if (!IsNavigating() || (dx == 0 && dy == 0) || viewport_height <= 0) return false;
    switch (drag_action_) {
        case 2: Rotate(dx, dy); break;
        case 3: Pan(dx, dy); break;
        case 4: Roll(dx); break;
        case 5: Dolly(-dy); break;
        default: return false;
    }
    view_kind = view_free;
    ViewChanged();
    return true;
}

bool GLSetup::ButtonUp(int button, int x, int y, unsigned modifiers) {
    if (button != drag_button_) return false;
    if (!drag_gizmo_.empty()) {
        drag_button_ = 0;
        drag_action_ = 0;
        EndGizmoDrag();
        return true;
    }
    const bool click = button == button_left && drag_action_ == 1 && !moved_;
    // Cleared before the click is carried out, so selection_changed finds no drag in progress.
    drag_button_ = 0;
    drag_action_ = 0;
    return click && Click(x, y, modifiers);
}

bool GLSetup::Wheel(int notches) {
    if (notches == 0 || viewport_height <= 0) return false;
    // A wheel turn during a drag keeps the drag's own pivot depth.
    if (drag_button_ == 0) pivot_depth_ = PivotDepth();
    Dolly(20.0f * float(notches));
    view_kind = view_free;
    ViewChanged();
    return true;
}

// Nothing is taken back here: a gizmo drag ends as by a release, with its edit recorded.
void GLSetup::CancelDrag() {
    EndGizmoDrag();
    drag_button_ = 0;
    drag_action_ = 0;
}

void GLSetup::SetModifiers(unsigned modifiers, bool carry_key) {
    const bool info = (modifiers & modifier_shift) != 0;
    if (info != selection_info) view_changed = true;
    selection_info = info;
    // Control keeps ButtonDown from grabbing a gizmo, so a control-click can reach the object
    // beneath it.
    gizmos_hidden = (modifiers & modifier_control) != 0;
    carry_off = carry_key;
    GLCarryAlong = carry_key ? 0 : -1;
}

bool GLSetup::Click(int x, int y, unsigned modifiers) {
    // A locked viewer shows, it does not edit.
    if (locked) return false;
    // A click picks what lies under the gizmos, not the gizmos.
    x::array<GLObjectHandle> shown;
    // With gizmos empty, names are looked up among the objects. The swap must be undone before the
    // selection changes below, since that replaces the gizmos.
    std::swap(gizmos, shown);
    const GLObjectHandle object = PickObject(x, y);
    std::swap(gizmos, shown);
    // With control the object is added or, if already selected, removed, and a click on nothing
    // keeps the selection. Without it the object replaces the selection, and a click on nothing
    // clears it.
    if (modifiers & modifier_control) {
        if (object.empty()) return false;
        bool member = selection == object;
        if (auto* group = dynamic_cast<GLMulti*>(selection.get())) member = group->Contains(object);
        if (member)
            RemoveFromSelection(object);
        else
            AddToSelection(object);
    } else {
        if (object.empty() && selection.empty()) return false;
        ClearSelection();
        AddToSelection(object);
    }
    if (selection_changed) selection_changed();
    return true;
}

bool GLSetup::UpdateHover(int x, int y) {
    GLObjectHandle object;
    x::array<GLObjectHandle> all;
    // While locked or navigating nothing is picked, so the object stays empty and the old hover is
    // cleared below.
    if (!locked && !IsNavigating()) object = PickObject(x, y, &all);
    const bool changed = !(object == hover_object) || all.size() != hover_list.size();
    if (!hover_object.empty() && !(object == hover_object)) hover_object.get()->SetHighlighted(false);
    hover_object = object;
    if (!object.empty()) object.get()->SetHighlighted(true);
    if (object.get() && object->IsGizmo()) {
        int part = -1;
        GizmoAt(x, y, part);
        static_cast<GLGizmo*>(object.get())->SetHoverPart(part);
        view_changed = true;
    }
    hover_list = std::move(all);
    if (changed) view_changed = true;
    return changed;
}

}  // namespace Oxel
