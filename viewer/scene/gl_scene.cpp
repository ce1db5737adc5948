/*
 * Builds and maintains the flat object list that mirrors an engine scene, with the cursor and
 * global frame ahead of the models, lights and cameras. Positions are not stored but computed from
 * the sizes of the engine's lists, so the two sides must change together. The file also keeps the
 * gizmo lists and the undo stacks, and ends with the object for one instance of a model package,
 * which edits the package's frame array in place.
 */
#include "viewer/scene/gl_scene.h"

#include "engine/scene/globalsettings.h"
#include "engine/scene/light.h"
#include "engine/scene/modelpackage.h"
#include "viewer/objects/gl_camera.h"
#include "viewer/objects/gl_cursor.h"
#include "viewer/drawing/gl_frame.h"
#include "viewer/objects/gl_global_settings.h"
#include "viewer/objects/gl_light.h"
#include "viewer/objects/gl_model.h"
#include "viewer/objects/gl_multi.h"
#include "viewer/drawing/published_view.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace Oxel {

namespace {

// Empties a list of handles and lets go of every reference it held (an erase keeps
// copies past the count).
template <class T>
void release_list(x::array<T>& list) {
    list = x::array<T>();
}

}  // namespace

GLScene::GLScene() = default;

GLScene::GLScene(const x::iconnector<Scene>& s) {
    scene = s;
    BuildFromScene();
}

// The undo stacks go first and the scene last, the reverse of their declaration, so this scene
// handle outlasts the references to viewer objects held here.
GLScene::~GLScene() {
    release_list(redo_stack);
    release_list(undo_stack);
    release_list(saved_gizmos);
    release_list(gizmos);
    release_list(objects);
    current_camera.reset();
    mounted_camera.reset();
    hover_object.reset();
    selection.reset();
    release_list(hover_list);
    scene.reset();
}

Scene& GLScene::EditScene() { return *scene.get_or_create(); }

std::size_t GLScene::ModelCount() const { return scene->models.size(); }
std::size_t GLScene::LightCount() const { return scene->lights.size(); }
std::size_t GLScene::CameraCount() const { return scene->cameras.size(); }

void GLScene::SetScene(const x::iconnector<Scene>& s) {
    scene = s;
    BuildFromScene();
}

void GLScene::Clear() {
    scene.reset();
    release_list(objects);
    release_list(gizmos);
    release_list(hover_list);
    selection.reset();
    hover_object.reset();
    mounted_camera.reset();
    current_camera.reset();
    release_list(undo_stack);
    release_list(redo_stack);
    locked = false;
    highlight_selection = true;
}

void GLScene::BuildFromScene() {
    // Clear resets the scene member, so this second handle keeps the scene alive across the call.
    x::iconnector<Scene> held = scene;
    Clear();
    scene = held;
    Scene& s = EditScene();
    const std::size_t m = s.models.size(), l = s.lights.size(), k = s.cameras.size();
    objects.set_capacity(m + l + k + 2, 0);

    const float quarter = 3.14159265358979f / 2;
    const float c = std::cos(-quarter), sn = std::sin(-quarter);
    // Up to rounding, the cosines are 0, so ry's vectors are (0, 0, 1), (0, 1, 0), (-1, 0, 0) and
    // rz's are (0, 1, 0), (-1, 0, 0), (0, 0, 1).
    const x::transform ry(x::vec3(c, 0, -sn), x::vec3(0, 1, 0), x::vec3(sn, 0, c), x::vec3(0, 0, 0), x::transform::orthonormal);
    const float c2 = std::cos(quarter), s2 = std::sin(quarter);
    const x::transform rz(x::vec3(c2, s2, 0), x::vec3(-s2, c2, 0), x::vec3(0, 0, 1), x::vec3(0, 0, 0), x::transform::orthonormal);
    x::transform cursor = x::transform::compose(ry, rz);
    cursor.origin = x::vec3(1, 1, 0);
    objects.push_back(GLObjectHandle::owning(new GLCursor(cursor)));

    // Called for its effect: the settings exist before the object at index 1 is built on the
    // scene. The pushes from here on must keep the order GetObjectIndex computes with.
    s.EditGlobalSettings();
    objects.push_back(GLObjectHandle::owning(new GLGlobalSettings(scene)));
    for (std::size_t i = 0; i < m; ++i)
        objects.push_back(GLObjectHandle::owning(new GLModel(x::iconnector_cast<Model>(s.models[i]))));
    for (std::size_t i = 0; i < l; ++i)
        objects.push_back(GLObjectHandle::owning(new GLLight(x::iconnector_cast<Light>(s.lights[i]))));
    for (std::size_t i = 0; i < k; ++i)
        objects.push_back(GLObjectHandle::owning(new GLCamera(x::iconnector_cast<Camera>(s.cameras[i]))));
}

// The camera must already be in the scene's list. Appending matches GetObjectIndex only when the
// objects of all cameras before i are already there.
void GLScene::AddCameraObject(std::size_t i) {
    if (i >= CameraCount()) return;
    objects.push_back(GLObjectHandle::owning(new GLCamera(x::iconnector_cast<Camera>(scene->cameras[i]))));
}

// The engine's list must not yet contain the new item, or the counts would place it one too far.
// With 3 models, 2 lights and 1 camera, a model goes in at 5, a light at 7 and a camera at 8.
int GLScene::InsertObject(const GLObjectHandle& object) {
    const std::size_t m = ModelCount(), l = LightCount(), k = CameraCount();
    std::size_t at;
    switch (object->GetType()) {
        case type_model: at = 2 + m; break;
        case type_light: at = 2 + m + l; break;
        case type_camera: at = 2 + m + l + k; break;
        default: return -1;
    }
    if (at > objects.size()) at = objects.size();
    objects.insert(at, object);
    return static_cast<int>(at);
}

// With 3 models and 2 lights, camera 0 is at 2 + 3 + 2 = 7.
int GLScene::GetObjectIndex(int i, int kind) const {
    const int m = static_cast<int>(ModelCount()), l = static_cast<int>(LightCount());
    switch (kind) {
        case kind_model: return 2 + i;
        case kind_light: return 2 + m + i;
        case kind_camera: return 2 + m + l + i;
        case kind_global_frame: return 1;
        case kind_cursor: return 0;
        default: return -1;
    }
}

GLObject* GLScene::ObjectAt(int i, int kind) const {
    if (kind != kind_model && kind != kind_light && kind != kind_camera && kind != kind_global_frame &&
        kind != kind_cursor)
        return nullptr;
    const int index = GetObjectIndex(i, kind);
    // The bound is that of the whole list, so i has to lie within its own kind's count: with 3
    // models, model index 3 would reach the first light.
    if (index < 0 || static_cast<std::size_t>(index) >= objects.size()) return nullptr;
    return objects[static_cast<std::size_t>(index)].get();
}

const x::transform& GLScene::GetGlobalFrame() {
    // Static so that the returned reference stays valid after the call.
    static const x::transform identity;
    if (scene.empty()) return identity;
    return scene->EditGlobalSettings()->skyFrame;
}

const x::transform& GLScene::GetGlobalFrameConst() const {
    static const x::transform identity;
    if (scene.empty()) return identity;
    return scene->GetGlobalSettings()->skyFrame;
}

x::string GLScene::GetDescription(bool) const {
    return "Name: " + *scene->GetNameRefConst() + ", Models: " + x::unsigned_to_string(unsigned(ModelCount())) +
           ", Lights: " + x::unsigned_to_string(unsigned(LightCount())) +
           ", Cameras: " + x::unsigned_to_string(unsigned(CameraCount()));
}

// "Lamp" gives "Copy of Lamp", that gives "Copy of (2) Lamp", and that in turn "Copy of (3) Lamp".
// The 8 used throughout is the length of the prefix.
x::string GLScene::MakeCopyName(const x::string& name) {
    static const char prefix[] = "Copy of ";
    // For a name shorter than the prefix the comparison takes in its terminator, so it ends in a
    // mismatch.
    const std::size_t compared = name.length() + 1 < 8 ? name.length() + 1 : 8;
    if (std::strncmp(name.c_str(), prefix, compared) != 0 || name.length() < 8) return x::string(prefix) + name;
    int counter = 2;
    const char* text = name.c_str();
    const char* rest = text + 8;
    int number = 0;
    // Without a number in the brackets they stay part of the name: "Copy of (red) Lamp" becomes
    // "Copy of (2) (red) Lamp".
    if (text[8] == '(' && std::sscanf(text + 9, "%d", &number) == 1) {
        if (const char* close = std::strchr(text, ')')) {
            counter = number + 1;
            // Skips the bracket and the space after it, but stops at the terminator when the
            // bracket ends the name.
            rest = close[1] ? close + 2 : close + 1;
        }
    }
    // The longest int takes 11 characters, so 9 + 11 + 2 and the terminator need 23.
    char head[32];
    std::snprintf(head, sizeof head, "Copy of (%d) ", counter);
    return x::string(head) + rest;
}

void GLScene::ViewChanged() {
    if (!mounted_camera.empty()) {
        mounted_camera.get_or_create()->SetFrame(view_frame, GLCarryAlong);
        view_kind = view_camera;
    }
    view_changed = true;
}

// Emptying the saved list first makes the swap leave gizmos empty. A second call in a row would
// replace the saved gizmos with that empty list, so each call is to be paired with RestoreGizmos.
void GLScene::PutGizmosAside() {
    release_list(saved_gizmos);
    std::swap(saved_gizmos, gizmos);
    ViewChanged();
}

// Gizmos made in the meantime move to the saved list and stay referenced until the next
// PutGizmosAside or the destructor.
void GLScene::RestoreGizmos() {
    std::swap(gizmos, saved_gizmos);
    ViewChanged();
}

bool GLScene::RemoveFromHoverList(const GLObjectHandle& object) {
    for (std::size_t i = 0; i < hover_list.size(); ++i)
        if (hover_list[i] == object) {
            hover_list.erase(i, 1);
            // The erase leaves a handle past the count, which would keep its object alive.
            hover_list.clear_tail();
            return true;
        }
    return false;
}

namespace {
// Gives the two record getters something lasting to refer to when their stack is empty.
const UndoRecord& empty_record() {
    static const UndoRecord record;
    return record;
}
}  // namespace

std::uint32_t GLScene::GetLastUndoKind() const {
    return undo_stack.empty() ? 0 : static_cast<std::uint32_t>(undo_stack.back().kind);
}
std::uint32_t GLScene::GetLastRedoKind() const {
    return redo_stack.empty() ? 0 : static_cast<std::uint32_t>(redo_stack.back().kind);
}
const UndoRecord& GLScene::GetLastUndoRecord() const { return undo_stack.empty() ? empty_record() : undo_stack.back(); }
const UndoRecord& GLScene::GetLastRedoRecord() const { return redo_stack.empty() ? empty_record() : redo_stack.back(); }

// A new step makes the undone ones unreachable, hence the emptied redo stack; an empty handle
// returns before that happens. The record keeps the carry setting in force now, as it may differ
// by the time of the undo.
bool GLScene::PushTransformUndo(const GLObjectHandle& object, const x::transform& frame) {
    if (object.empty()) return false;
    release_list(redo_stack);
    undo_stack.push_back(UndoRecord(object, frame, GLCarryAlong));
    return true;
}

bool GLScene::GetBoundingBox(x::vec3& min, x::vec3& max) const { return GetObjectsBoundingBox(min, max, 9); }

// --- selected instances ---

x::array<x::transform>* GLSelectedInstance::Frames() const {
    // Null when the target is not a GLModel or its model is not a package. Callers also check the
    // index on each use, because the package can shrink after this object was made.
    auto* model = dynamic_cast<GLModel*>(model_.get());
    if (!model) return nullptr;
    auto* package = dynamic_cast<ModelPackage*>(model->GetModel().get());
    return package ? &package->instanceFrames : nullptr;
}

x::transform GLSelectedInstance::GetFrame() const {
    const x::array<x::transform>* frames = Frames();
    return frames && index_ < frames->size() ? (*frames)[index_] : x::transform();
}

bool GLSelectedInstance::SetFrame(const x::transform& frame, std::int32_t) {
    x::array<x::transform>* frames = Frames();
    if (!frames || index_ >= frames->size()) return false;
    (*frames)[index_] = frame;
    return true;
}

bool GLSelectedInstance::GetBoundingBox(x::vec3& min, x::vec3& max) const {
    auto* model = dynamic_cast<GLModel*>(model_.get());
    const x::array<x::transform>* frames = Frames();
    // All checks precede the first write, so a false answer leaves the outputs untouched.
    if (!model || !frames || index_ >= frames->size()) return false;
    min = model->GetBoxMin();
    max = model->GetBoxMax();
    (*frames)[index_].apply_to_box(min, max);
    return true;
}

void GLSelectedInstance::Render() {
    auto* model = dynamic_cast<GLModel*>(model_.get());
    x::array<x::transform>* frames = Frames();
    if (!model || !frames || index_ >= frames->size()) return;
    const x::iconnector<Model>* instanced = model->GetModel()->GetInstancedModel();
    if (!instanced) return;
    const bool selected = model->IsSelected();
    // The model object is lent this instance's selected state for the draw and gets its own back
    // at the end.
    model->SetSelected(IsSelected());
    // The early returns all come before this push, so the matrix stack stays balanced.
    glPushMatrix();
    MultFrame((*frames)[index_]);
    model->DrawModel(*instanced->get());
    glPopMatrix();
    model->SetSelected(selected);
}

bool GLSelectedInstance::RemoveInstance() {
    // An empty handle reads as the plain object, whose type fails this test too.
    if (model_->GetType() != type_model) return false;
    x::array<x::transform>* frames = Frames();
    if (!frames || index_ >= frames->size()) return false;
    // Kept before the slot is overwritten, for RestoreInstance. Removing index 1 from A, B, C, D
    // leaves A, D, C, so an object that stood for D by index 3 no longer reaches it.
    frame_ = (*frames)[index_];
    (*frames)[index_] = frames->back();
    frames->erase(frames->size() - 1, 1);
    return true;
}

bool GLSelectedInstance::RestoreInstance() {
    if (model_->GetType() != type_model) return false;
    x::array<x::transform>* frames = Frames();
    if (!frames) return false;
    frames->push_back(frame_);
    // The instance returns at the end, not in its old slot: A, D, C becomes A, D, C, B and the
    // index changes from 1 to 3, so that a later RemoveInstance takes out the same one.
    index_ = static_cast<std::uint32_t>(frames->size() - 1);
    return true;
}

}  // namespace Oxel
