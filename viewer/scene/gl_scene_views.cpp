// The GL scene's view operations and selection queries.
#include "viewer/scene/gl_scene.h"

#include "viewer/objects/gl_camera.h"
#include "viewer/objects/gl_model.h"
#include "viewer/objects/gl_multi.h"

#include <cfloat>
#include <cmath>

namespace Oxel {

namespace {

// The distance that fits a size: at least `near`, at most half of `far` (a size that
// is no number takes the near distance).
float fit_distance(float size, float near_distance, float far_distance) {
    if (!(size >= near_distance)) return near_distance;
    if (size > far_distance / 2) return far_distance / 2;
    return size;
}

void grow(x::vec3& min, x::vec3& max, const x::vec3& a, const x::vec3& b, bool& any) {
    if (!any) {
        min = a;
        max = b;
        any = true;
        return;
    }
    min = x::vec3(std::fmin(min.x, a.x), std::fmin(min.y, a.y), std::fmin(min.z, a.z));
    max = x::vec3(std::fmax(max.x, b.x), std::fmax(max.y, b.y), std::fmax(max.z, b.z));
}

x::transform rotation_x(float a) {
    const float c = std::cos(a), s = std::sin(a);
    return x::transform(x::vec3(1, 0, 0), x::vec3(0, c, s), x::vec3(0, -s, c), x::vec3(0, 0, 0), x::transform::orthonormal);
}

x::transform rotation_y(float a) {
    const float c = std::cos(a), s = std::sin(a);
    return x::transform(x::vec3(c, 0, -s), x::vec3(0, 1, 0), x::vec3(s, 0, c), x::vec3(0, 0, 0), x::transform::orthonormal);
}

x::transform translation(float x, float y, float z) {
    x::transform t;
    t.origin = x::vec3(x, y, z);
    return t;
}

// Width over height of the viewport; 1 for a viewport without area.
float viewport_aspect(std::int32_t width, std::int32_t height) {
    return width > 0 && height > 0 ? float(width) / float(height) : 1.0f;
}

}  // namespace

// Frames the models, or a cube of side 2 around the origin if none has a box. The fixed sides work
// in the global frame's axes: the box is brought into them, the eye placed there, and the result
// composed with that frame. The free view keeps its frame and gets new extents alone.
void GLScene::SetView(std::uint32_t kind) {
    x::vec3 min, max;
    if (!GetObjectsBoundingBox(min, max, type_model)) {
        min = x::vec3(-1, -1, -1);
        max = x::vec3(1, 1, 1);
    }
    EditScene();
    const x::transform g = GetGlobalFrame();
    if (kind != view_free) g.inverse().apply_to_box(min, max);
    // Set before the early returns, so a request for the camera view or a kind past view_bottom
    // leaves the view free.
    view_kind = view_free;
    if (kind == view_camera || kind > view_bottom) return;
    if (kind == view_free) {
        view_frame.inverse().apply_to_box(min, max);
        extent_x = max.x - min.x;
        extent_y = max.y - min.y;
        extent_z = max.z - min.z;
        return;
    }
    const x::vec3 c = (min + max) * 0.5f, d = max - min;
    const float a = viewport_aspect(viewport_width, viewport_height);
    x::vec3 xa, ya, eye, extents;
    float p, q;
    // A height h just fills the viewport at depth focal_factor * h; 1.05 adds a margin. Dividing
    // widths by the aspect turns them into heights: at aspect 2 a box 4 wide and 1 high gives p =
    // 2 and q = 1, so a focal factor of 1 gives 2.1, within the near and far limits.
    auto distance = [&](float pp, float qq) {
        return fit_distance(focal_factor * 1.05f * std::fmax(pp, qq), near_distance, far_distance);
    };
    switch (kind) {
        case view_front:
        case view_back: {
            p = d.x / a, q = d.z;
            const float dd = distance(p, q);
            const bool front = kind == view_front;
            // y points down the screen and the view looks along x cross y: from the front (1,0,0)
            // x (0,0,-1) = (0,1,0), so the eye stands before min.y. Measuring from the near face,
            // not the centre, keeps the box's whole depth in front of the eye.
            xa = x::vec3(front ? 1.0f : -1.0f, 0, 0);
            ya = x::vec3(0, 0, -1);
            eye = x::vec3(c.x, front ? min.y - dd : max.y + dd, c.z);
            extents = x::vec3(d.x, d.z, d.y);
            break;
        }
        case view_left:
        case view_right: {
            p = d.y / a, q = d.z;
            const float dd = distance(p, q);
            const bool left = kind == view_left;
            xa = x::vec3(0, left ? -1.0f : 1.0f, 0);
            ya = x::vec3(0, 0, -1);
            eye = x::vec3(left ? min.x - dd : max.x + dd, c.y, c.z);
            extents = x::vec3(d.y, d.z, d.x);
            break;
        }
        // Top and bottom share this branch: the sign of the y axis decides whether x cross y looks
        // down from max.z or up from min.z.
        default: {
            p = d.x / a, q = d.y;
            const float dd = distance(p, q);
            const bool top = kind == view_top;
            xa = x::vec3(1, 0, 0);
            ya = x::vec3(0, top ? -1.0f : 1.0f, 0);
            eye = x::vec3(c.x, c.y, top ? max.z + dd : min.z - dd);
            extents = x::vec3(d.x, d.y, d.z);
            break;
        }
    }
    x::transform t(xa, ya, x::cross(xa, ya), eye, x::transform::general);
    t.orthonormalize(0);
    view_frame = x::transform::compose(g, t);
    extent_x = extents.x, extent_y = extents.y, extent_z = extents.z;
    view_kind = kind;
    ViewChanged();
}

// Moves the eye without turning it, so a front or top view stays one, while a camera view turns
// free. The box is measured in the view's axes, and composing t on the right applies the shift
// along those same axes. The extents change in both modes, so a parallel view is rescaled even
// when merely centred.
void GLScene::FitBox(const x::vec3& world_min, const x::vec3& world_max, bool center_only) {
    if (view_kind == view_camera) view_kind = view_free;
    x::vec3 min = world_min, max = world_max;
    view_frame.inverse().apply_to_box(min, max);
    const float cx = (min.x + max.x) / 2, cy = (min.y + max.y) / 2;
    x::transform t;
    if (center_only) {
        t = translation(cx, cy, 0);
    } else {
        const float h = max.y - min.y;
        const float w = (max.x - min.x) / viewport_aspect(viewport_width, viewport_height);
        const float d = fit_distance(focal_factor * std::fmax(h, w), near_distance, far_distance);
        // Puts the eye d before the box's near face. min.z is relative to the present eye: with
        // min.z = 12 and d = 5 the eye advances by 7.
        t = translation(cx, cy, min.z - d);
    }
    view_frame = x::transform::compose(view_frame, t);
    extent_x = max.x - min.x, extent_y = max.y - min.y, extent_z = max.z - min.z;
    ViewChanged();
}

// The selection's box is preferred, then the box of the objects of every type (9); with neither,
// the view stays put.
void GLScene::FitView(bool center_only) {
    x::vec3 min, max;
    if (!GetSelectionBoundingBox(min, max) && !GetObjectsBoundingBox(min, max, 9)) return;
    FitBox(min, max, center_only);
}

void GLScene::FitViewToObjects(const x::array<int>& models, const x::array<int>& lights, const x::array<int>& cameras,
                               bool center_only) {
    x::array<GLObjectHandle> list;
    const x::array<int>* lists[3] = {&models, &lights, &cameras};
    // The lists stand in the order of the kinds, whose values must run from 1 in steps of one for
    // the subscript to hold.
    for (int kind = kind_model; kind <= kind_camera; ++kind)
        for (int i : *lists[kind - 1]) {
            const int index = GetObjectIndex(i, kind);
            if (i >= 0 && index >= 0 && static_cast<std::size_t>(index) < objects.size())
                list.push_back(objects[static_cast<std::size_t>(index)]);
        }
    FitViewToList(list, center_only);
}

void GLScene::FitViewToList(const x::array<GLObjectHandle>& list, bool center_only) {
    x::vec3 min, max, a, b;
    bool any = false;
    for (const GLObjectHandle& object : list)
        if (object->GetBoundingBox(a, b)) grow(min, max, a, b, any);
    if (any) FitBox(min, max, center_only);
}

// Turns x and y within their own plane, so the eye and the line of sight stay. Level is judged
// against the world's z, not the global frame's.
void GLScene::LevelView() {
    x::vec3& xa = view_frame.x_axis;
    x::vec3& ya = view_frame.y_axis;
    const float length = x::length(xa);
    float ratio = length < FLT_MIN ? xa.z : xa.z / length;
    // Rounding can leave the ratio a hair outside -1..1, where asin gives NaN and would spoil both
    // axes.
    ratio = ratio > 1 ? 1 : ratio < -1 ? -1 : ratio;
    const float theta = std::asin(ratio);
    if (view_frame.kind <= 0) view_frame.kind = x::transform::orthonormal;
    auto turn = [&](float angle) {
        const float c = std::cos(angle), s = std::sin(angle);
        const x::vec3 nx = xa * c + ya * s, ny = ya * c - xa * s;
        xa = nx, ya = ny;
    };
    // The turn that brings the x axis level: with y pointing down the screen, the
    // x axis's rise is undone by turning through +theta.
    turn(theta);
    // y points down the screen, so a y axis that rises in the world means an upside-down picture;
    // half a turn negates x and y.
    if (ya.z > 0) turn(3.14159265358979f);
    view_kind = view_free;
    ViewChanged();
}

// Three turns and a step back of 10 along the view's own z. Worked through, the eye stands at (5,
// 5, 7.1) in the global frame and looks along (-0.5, -0.5, -0.71), down at the origin at 45
// degrees. The extents are left as they were.
void GLScene::ResetView() {
    const x::transform g = GetGlobalFrame();
    const float pi = 3.14159265358979f;
    x::transform t = x::transform::compose(rotation_x(-pi / 2), rotation_y(-3 * pi / 4));
    t = x::transform::compose(t, rotation_x(-pi / 4));
    t = x::transform::compose(t, translation(0, 0, -10));
    view_frame = x::transform::compose(g, t);
    view_kind = view_free;
    ViewChanged();
}

void GLScene::LookThroughCamera(const x::iconnector<Camera>& camera) {
    Scene& s = EditScene();
    s.activeCamera = camera;
    view_frame = camera->GetFrameConst();
    view_kind = view_camera;
    ViewChanged();
}

void GLScene::SelectCamera(std::size_t i) {
    Scene& s = EditScene();
    if (i >= s.cameras.size()) return;
    LookThroughCamera(x::iconnector_cast<Camera>(s.cameras[i]));
    const int index = GetObjectIndex(static_cast<int>(i), kind_camera);
    // A negative index becomes a huge unsigned value, so this one test covers it too and
    // current_camera is emptied.
    if (static_cast<std::size_t>(index) < objects.size())
        current_camera = objects[static_cast<std::size_t>(index)];
    else
        current_camera.reset();
}

// Outside the camera view a call returns to the active camera; inside it, a call steps on and
// wraps, so of three cameras number 2 is followed by 0. If the active camera is not in the list,
// number 0 is taken.
void GLScene::CycleCamera() {
    Scene& s = EditScene();
    const std::size_t count = s.cameras.size();
    if (count == 0) return;
    std::size_t next = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (s.cameras[i] == s.activeCamera && !s.activeCamera.empty()) {
            next = view_kind == view_camera ? (i + 1) % count : i;
            break;
        }
    SelectCamera(next);
}

void GLScene::MountCamera() { mounted_camera = current_camera; }
void GLScene::UnmountCamera() { mounted_camera.reset(); }

void GLScene::UpdateProjectionFromCamera() {
    // While a render runs it may be moving the camera (an animation puts each frame's
    // view in place, freeing the last): the viewer keeps the projection it read before
    // the render rather than read a camera the render thread writes.
    if (IsCameraView() && !locked) {
        // Read in place: handles count their references without atomics.
        const auto* camera = dynamic_cast<const Camera*>(EditScene().activeCamera.get());
        float width = 0, height = 0, focal_length = 0;
        if (camera && camera->GetFilm(width, height, focal_length) && width > 0 && height > 0) {
            projection = camera->IsPerspective() ? 0 : 1;
            film_aspect = width / height;
            if (projection == 0)
                focal_ratio = focal_length / height;
            else
                parallel_height = height;
        }
        if (projection == 1) extent_x = extent_y = extent_z = parallel_height;
    }
    const float aspect = viewport_aspect(viewport_width, viewport_height);
    // Fits the film into the viewport with a border. Film 36 x 24 with focal length 50 gives
    // film_aspect 1.5 and focal_ratio 2.083. At viewport aspect 2, k = 0.8625, the cap of 0.85
    // applies and the film takes 85% of the height. In a square viewport k = 1.725, the factor is
    // 1.21 and the film takes 1 / 1.15 = 87% of the width.
    const float k = 1.15f * film_aspect / aspect;
    const float v = projection == 1 ? parallel_height : focal_ratio;
    const float factor = v * (k > 0 ? std::fmin(0.85f, 1 / k) : 0.85f);
    // A camera without a usable film keeps the last good factor: the projection
    // divides by it.
    if (factor > 0 && std::isfinite(factor)) focal_factor = factor;
}

// --- boxes and selection ---

bool GLScene::GetObjectsBoundingBox(x::vec3& min, x::vec3& max, int type) const {
    x::vec3 a, b, lo, hi;
    bool any = false;
    for (const GLObjectHandle& object : objects)
        if ((type == 9 || object->GetType() == type) && object->GetBoundingBox(a, b)) grow(lo, hi, a, b, any);
    if (any) min = lo, max = hi;
    return any;
}

bool GLScene::GetSelectionBoundingBox(x::vec3& min, x::vec3& max) const {
    return !selection.empty() && selection->GetBoundingBox(min, max);
}

bool GLScene::IsObjectSelected(int i, int kind) const {
    const GLObject* object = ObjectAt(i, kind);
    return object && object->IsSelected();
}

bool GLScene::IsObjectHidden(int i, int kind) const {
    const GLObject* object = ObjectAt(i, kind);
    return object && object->IsHidden();
}

int GLScene::GetSelectionCount() const {
    if (selection.empty()) return 0;
    if (const auto* group = dynamic_cast<const GLMulti*>(selection.get()))
        return static_cast<int>(group->GetMembers().size());
    return 1;
}

int GLScene::CountSelectedModels() const {
    if (selection.empty()) return 0;
    if (const auto* group = dynamic_cast<const GLMulti*>(selection.get())) {
        int n = 0;
        for (const GLObjectHandle& member : group->GetMembers()) n += member->GetType() == type_model;
        return n;
    }
    return selection->GetType() == type_model ? 1 : 0;
}

x::iconnector<Model> GLScene::GetSelectedModel(int i) const {
    if (selection.empty()) return {};
    if (const auto* group = dynamic_cast<const GLMulti*>(selection.get())) {
        // i counts models alone, since the short circuit skips the decrement for other types: with
        // a light, model A and model B selected and i = 1, A brings i to 0 and B is returned. A
        // negative or too large i finds nothing.
        for (const GLObjectHandle& member : group->GetMembers())
            if (member->GetType() == type_model && i-- == 0)
                if (const auto* model = dynamic_cast<const GLModel*>(member.get())) return model->GetModel();
        return {};
    }
    if (i == 0)
        if (const auto* model = dynamic_cast<const GLModel*>(selection.get())) return model->GetModel();
    return {};
}

x::array<int> GLScene::GetSelectedIndices(int kind, int count) const {
    x::array<int> indices;
    for (int i = 0; i < count; ++i)
        if (IsObjectSelected(i, kind)) indices.push_back(i);
    return indices;
}

bool GLScene::IsGizmoHighlighted(bool any_kind) const {
    for (const GLObjectHandle& gizmo : gizmos)
        if (gizmo->IsHighlighted() && (any_kind || !gizmo->IsButton())) return true;
    return false;
}

// Names form one running count, so the walk takes off each object's share until the name falls
// inside one: with shares 1, 3 and 1, name 2 is the second object's own name 1. While gizmos exist
// the names are taken as theirs alone, so the pick must have been drawn with the same gizmos, in
// the same order.
GLObjectHandle GLScene::GetObjectByPickName(unsigned name) const {
    if (!gizmos.empty()) {
        for (const GLObjectHandle& gizmo : gizmos) {
            const unsigned n = gizmo->GetPickNameCount();
            if (name < n) return gizmo;
            name -= n;
        }
        return {};
    }
    for (const GLObjectHandle& object : objects) {
        const unsigned n = object->GetPickNameCount();
        if (name < n) {
            if (n > 1 && object->GetType() == type_model)
                return GLObjectHandle::owning(new GLSelectedInstance(object, name));
            return object;
        }
        name -= n;
    }
    return {};
}

// The gizmos are built around the selection, so they go with it. The flags come off before the
// handle is let go, because afterwards the object cannot be reached from here.
bool GLScene::ClearSelection() {
    if (selection.empty()) return false;
    gizmos = x::array<GLObjectHandle>();
    selection->SetHighlighted(false);
    selection->SetSelected(false);
    selection.reset();
    ViewChanged();
    return true;
}

bool GLScene::SelectObject(const GLObjectHandle& object) {
    // ClearSelection reports the change itself when it had something to clear; this covers the
    // case where it had not.
    if (!ClearSelection()) ViewChanged();
    if (object.empty()) return false;
    selection = object;
    selection->SetSelected(true);
    RebuildGizmos();
    return true;
}

namespace {
bool hideable(int type) {
    return type == GLObject::type_model || type == GLObject::type_light || type == GLObject::type_camera ||
           type == GLObject::type_global_frame || type == GLObject::type_cursor;
}
}  // namespace

// A group hides the members it can and is then deselected whole; if none can be hidden, the
// selection is kept.
bool GLScene::HideSelection() {
    if (selection.empty()) return false;
    if (auto* group = dynamic_cast<GLMulti*>(selection.get())) {
        bool any = false;
        for (const GLObjectHandle& member : group->GetMembers())
            if (hideable(member->GetType())) {
                member.get()->SetHidden(true);
                any = true;
            }
        if (!any) return false;
    } else if (hideable(selection->GetType())) {
        selection->SetHidden(true);
    } else {
        return false;
    }
    ClearSelection();
    ViewChanged();
    return true;
}

bool GLScene::ShowAll() {
    bool any = false;
    for (const GLObjectHandle& object : objects)
        if (object->IsHidden()) {
            object.get()->SetHidden(false);
            any = true;
        }
    if (any) ViewChanged();
    return any;
}

void GLScene::SetSelectionEnabled(bool enabled) {
    if (!selection.empty()) selection->SetEnabled(enabled);
}

}  // namespace Oxel
