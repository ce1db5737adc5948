// The GL scene's structural edits (delete, duplicate, group, ungroup) and the undo
// and redo of every recorded edit. Each edit changes the engine scene's lists and
// the object list in step, so that the object list keeps its order: the cursor, the
// global frame, then one object per model, light and camera in the lists' orders.
// Viewer objects always go in before their engine objects join the scene, since
// InsertObject counts the scene's lists to find the end of their kind's range.
#include "viewer/scene/gl_scene.h"

#include "core/base/log.h"
#include "core/kinds/render/camera.h"
#include "engine/registry/process.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "viewer/objects/gl_camera.h"
#include "viewer/objects/gl_light.h"
#include "viewer/objects/gl_model.h"
#include "viewer/objects/gl_multi.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace Oxel {

namespace {

// The engine object a model, light or camera object wraps; empty for other kinds.
Handle engine_of(const GLObject& object) {
    // The type tag picks the class and the cast confirms it, so an object whose tag and class
    // disagree also gives an empty handle.
    switch (object.GetType()) {
        case GLObject::type_model:
            if (auto* m = dynamic_cast<const GLModel*>(&object)) return m->GetModel();
            break;
        case GLObject::type_light:
            if (auto* l = dynamic_cast<const GLLight*>(&object)) return l->GetLight();
            break;
        case GLObject::type_camera:
            if (auto* c = dynamic_cast<const GLCamera*>(&object)) return c->GetCamera();
            break;
        default: break;
    }
    return Handle();
}

bool is_scene_kind(int type) {
    return type == GLObject::type_model || type == GLObject::type_light || type == GLObject::type_camera;
}

// One of the scene's model, light and camera lists with its active entry.
struct SceneList {
    // Both point into the scene itself, so writing through them edits the scene, and they must not
    // outlive it. They are null for kinds without a list, such as groups and selected instances;
    // callers check the kind or the pointer before using them.
    x::array<Handle>* list = nullptr;
    Handle* active = nullptr;
};

SceneList list_of(Scene& scene, int type) {
    switch (type) {
        case GLObject::type_model: return {&scene.models, &scene.activeModel};
        case GLObject::type_light: return {&scene.lights, &scene.activeLight};
        case GLObject::type_camera: return {&scene.cameras, &scene.activeCamera};
        default: return {};
    }
}

// Compares handles, so it finds this very engine object and not one with equal contents. Returns
// -1 when it is not there.
int find_handle(const x::array<Handle>& list, const Handle& object) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i] == object) return static_cast<int>(i);
    return -1;
}

// Erases one entry and lets go of the reference the array keeps past its count.
template <class T>
void erase_at(x::array<T>& list, std::size_t i) {
    list.erase(i, 1);
    list.clear_tail();
}

// Appends; the first entry becomes active when the list has none.
void add_entry(const SceneList& l, const Handle& object) {
    // When nothing was active, the entry that becomes active is the first of the list, which is
    // the new one only if the list was empty before.
    l.list->push_back(object);
    if (l.active->empty()) *l.active = (*l.list)[0];
}

// Removes the entry that is this object; an active entry is let go of, and the
// first entry left becomes active. False when the object is not in the list.
bool remove_entry(const SceneList& l, const Handle& object) {
    // With A, B, C and B active, removing B makes A active, while removing C leaves B active. The
    // active handle is compared and let go of before the erase, so it never names an object that
    // has left the list.
    const int i = find_handle(*l.list, object);
    if (i < 0) return false;
    if (*l.active == object) l.active->reset();
    erase_at(*l.list, static_cast<std::size_t>(i));
    if (l.active->empty() && !l.list->empty()) *l.active = (*l.list)[0];
    return true;
}

// Each call makes a new viewer object, even for an engine object that had one before. Undo records
// name viewer objects by identity, so a fresh one does not stand in for the old one there.
GLObjectHandle new_viewer_object(const Handle& engine, int type) {
    switch (type) {
        case GLObject::type_model: return GLObjectHandle::owning(new GLModel(x::iconnector_cast<Model>(engine)));
        case GLObject::type_light: return GLObjectHandle::owning(new GLLight(x::iconnector_cast<Light>(engine)));
        case GLObject::type_camera: return GLObjectHandle::owning(new GLCamera(x::iconnector_cast<Camera>(engine)));
        default: return GLObjectHandle();
    }
}

// The members a record's target stands for: a group's members, else the target.
x::array<GLObjectHandle> members_of(const GLObjectHandle& target) {
    // Returns a copy, so callers can take members out of the scene while they walk it. An empty
    // target gives an empty list, and a group inside a group is not opened.
    if (auto* group = dynamic_cast<const GLMulti*>(target.get())) return group->GetMembers();
    x::array<GLObjectHandle> one;
    if (!target.empty()) one.push_back(target);
    return one;
}

// The sub-objects of a group model or light as handles of the engine lists.
const x::array<Handle>* sub_objects(const Handle& engine, int type) {
    // The result points into the engine object, so a caller that goes on to edit the scene copies
    // the list first. Any type other than a model is looked up as a light; null means the object
    // is not of that class.
    if (type == GLObject::type_model) {
        auto* m = dynamic_cast<Model*>(engine.get());
        return m ? &m->subModels : nullptr;
    }
    auto* l = dynamic_cast<Light*>(engine.get());
    return l ? &l->subLights : nullptr;
}

// Reads a parameter as a Real after following a reference; false for any other type.
bool read_real(GLObject& object, const x::string& name, float& value) {
    // On failure the value is left as it was, which ApplyUndo relies on when it fills in a
    // fallback beforehand.
    x::any read;
    if (!object.GetParameter(name, read)) return false;
    read.dereference();
    if (read.get_type() != x::value_type::real) return false;
    value = read.get_real();
    return true;
}

// Ascending indices below `count`, each once; the rest is left out.
x::array<int> valid_indices(const x::array<int>& indices, std::size_t count) {
    // Does not sort: an index that is not above the last one kept is dropped. With a count of 5,
    // the indices 1, 3, 2, 3, 5 leave 1, 3. DeleteObjects needs this ascending order for its
    // arithmetic.
    x::array<int> kept;
    for (int i : indices)
        if (i >= 0 && static_cast<std::size_t>(i) < count && (kept.empty() || i > kept.back())) kept.push_back(i);
    return kept;
}

}  // namespace

// Finds the viewer object by its address. Another viewer object around the same engine object does
// not count as a match.
int GLScene::FindObject(const GLObject* object) const {
    for (std::size_t i = 0; i < objects.size(); ++i)
        if (objects[i].get() == object) return static_cast<int>(i);
    return -1;
}

// The 2 stands for the cursor and the global frame. Three models, a light and a camera need 7
// objects: models at 2 to 4, the light at 5, the camera at 6. The size is compared first, because
// the loop below indexes the objects without a check of its own.
bool GLScene::IsInStep() const {
    if (scene.empty()) return objects.empty();
    const Scene& s = *scene;
    if (objects.size() != 2 + s.models.size() + s.lights.size() + s.cameras.size()) return false;
    const x::array<Handle>* lists[3] = {&s.models, &s.lights, &s.cameras};
    std::size_t at = 2;
    for (const x::array<Handle>* list : lists)
        for (const Handle& entry : *list)
            if (!(engine_of(*objects[at++]) == entry)) return false;
    return true;
}

namespace {

// The model and its sub-models down to `depth` levels, each with a copy of what a
// surface edit changes.
void save_surfaces(const x::iconnector<Model>& model, int depth, UndoRecord& record) {
    x::iconnector<Model> m = model;
    Model& source = *m.get_or_create();
    auto saved = x::iconnector<Model>::owning(new Model);
    // The surface and the texture coordinates are copied, so later edits of the model do not reach
    // the saved state. One that is absent stays absent in the copy, and an undo then swaps the
    // absence back in.
    if (!source.surface.empty()) saved->surface = source.surface->Clone();
    if (!source.mapChannel.empty()) {
        saved->mapChannel = x::iconnector<TextureCoordinates>::owning(new TextureCoordinates());
        *saved->mapChannel.get() = *source.mapChannel.get();
    }
    record.models.push_back(m);
    record.saved_models.push_back(saved);
    // A depth of 0 saves the model alone and 1 adds its direct sub-models. A negative depth never
    // meets this test and goes down to the models without sub-models.
    if (depth == 0) return;
    for (std::size_t i = 0; i < source.subModels.size(); ++i) {
        // Called before the handle is read, so that the record holds the sub-model as it stands
        // after this call.
        source.EditSubModel(i);
        save_surfaces(x::iconnector_cast<Model>(source.subModels[i]), depth - 1, record);
    }
}

}  // namespace

// Call this before the models are changed: it copies the surfaces as they are now, and an undo
// brings back exactly those copies. Without models nothing is recorded.
bool GLScene::RecordModelChange(const x::array<x::iconnector<Model>>& models, std::int32_t kind,
                                const x::string& label, int depth) {
    if (models.empty()) return false;
    UndoRecord record;
    record.kind = kind;
    record.text = label;
    // The target is the viewer object of the first model only. It stays empty when that model is
    // not in the object list, for example a sub-model, and Undo accepts an empty target for
    // kind_modelling.
    for (const GLObjectHandle& object : objects)
        if (!object.empty() && object->GetType() == GLObject::type_model &&
            engine_of(*object).block() == models[0].block()) {
            record.target = object;
            break;
        }
    for (const x::iconnector<Model>& model : models) save_surfaces(model, depth, record);
    FinishEdit(record);
    return true;
}

// The redo steps describe a scene that the new edit has just left behind, so they are dropped.
// Undo and Redo move their records themselves and do not come through here, or each undo would
// empty the redo stack.
void GLScene::FinishEdit(const UndoRecord& record) {
    redo_stack = x::array<UndoRecord>();
    undo_stack.push_back(record);
    ViewChanged();
}

// The engine list goes first: when the object is not in it, nothing has been touched and the
// result is false. The hover list and the hover object are let go of as well, so the strip does
// not go on showing something that has left the scene.
bool GLScene::RemoveFromScene(const GLObjectHandle& object) {
    if (scene.empty() || object.empty()) return false;
    const SceneList l = list_of(*scene, object->GetType());
    if (!l.list || !remove_entry(l, engine_of(*object))) return false;
    const int at = FindObject(object.get());
    if (at >= 0) erase_at(objects, static_cast<std::size_t>(at));
    RemoveFromHoverList(object);
    if (hover_object == object) hover_object.reset();
    return true;
}

// Places the object at the end of its kind's range. When InsertObject fails, the engine list is
// left alone, so the two lists do not drift apart.
bool GLScene::AddToScene(const GLObjectHandle& object) {
    if (object.empty() || !is_scene_kind(object->GetType())) return false;
    if (InsertObject(object) < 0) return false;
    add_entry(list_of(EditScene(), object->GetType()), engine_of(*object));
    return true;
}

bool GLScene::AddToSceneAt(const GLObjectHandle& object, std::size_t position) {
    if (scene.empty() || object.empty() || !is_scene_kind(object->GetType())) return false;
    const int type = object->GetType();
    const SceneList l = list_of(*scene, type);
    // The position counts within the kind's own list, and one past the end appends.
    const std::size_t at = std::min(position, l.list->size());
    const int start = GetObjectIndex(0, type);
    if (start < 0) return false;
    // The same offset is used in both lists, which keeps them in step: if the lights start at
    // object 4, a light put at position 1 goes to slot 5 and becomes the second light.
    const std::size_t slot = std::min(static_cast<std::size_t>(start) + at, objects.size());
    objects.insert(slot, object);
    l.list->insert(at, engine_of(*object));
    if (l.active->empty()) *l.active = (*l.list)[0];
    return true;
}

// The positions were taken before any member left, so the lowest must go in first. If B and C left
// A, B, C, D, then B at 1 and C at 2 restore the order; C first would give A, D, C and in the end
// A, B, D, C. Members without a known position are appended last.
void GLScene::PutBack(const x::array<GLObjectHandle>& members, const x::array<int>& positions) {
    std::vector<std::pair<int, std::size_t>> order;
    for (std::size_t i = 0; i < members.size(); ++i)
        if (i < positions.size() && positions[i] >= 0) order.push_back({positions[i], i});
    std::sort(order.begin(), order.end());
    for (const auto& p : order) AddToSceneAt(members[p.second], static_cast<std::size_t>(p.first));
    for (std::size_t i = 0; i < members.size(); ++i)
        if (i >= positions.size() || positions[i] < 0) AddToScene(members[i]);
}

// --- delete ---

bool GLScene::DeleteSelection() {
    if (selection.empty()) return false;
    GLObjectHandle removed;
    const int type = selection->GetType();
    x::array<int> positions;
    if (is_scene_kind(type)) {
        // Read before the removal, because afterwards the object has no position.
        positions.push_back(PositionInScene(selection));
        if (!RemoveFromScene(selection)) return false;
        removed = selection;
    } else if (type == type_selected_instance) {
        if (!static_cast<GLSelectedInstance*>(selection.get())->RemoveInstance()) return false;
        removed = selection;
    } else if (type == type_group) {
        // The record names only what actually left the scene, so that Undo never puts
        // in objects that were not there.
        auto* group = new GLMulti;
        removed = GLObjectHandle::owning(group);
        // A copy of the members, so the loop does not depend on what the removals do to the
        // selected group.
        const x::array<GLObjectHandle> members = static_cast<GLMulti*>(selection.get())->GetMembers();
        // Where each stood before any of them left: an undo puts them back there.
        x::array<int> stood;
        for (const GLObjectHandle& member : members) stood.push_back(PositionInScene(member));
        for (std::size_t i = 0; i < members.size(); ++i) {
            const GLObjectHandle& member = members[i];
            const int t = member->GetType();
            const bool gone = is_scene_kind(t) ? RemoveFromScene(member)
                              : t == type_selected_instance
                                  ? static_cast<GLSelectedInstance*>(member.get())->RemoveInstance()
                                  : false;
            if (gone) {
                group->AppendMember(member);
                positions.push_back(stood[i]);
            }
        }
        if (group->GetMembers().empty()) return false;
        // When all members left, the selected group itself can serve as the record's target. None
        // was skipped then, so positions[i] still belongs to its member i.
        if (group->GetMembers().size() == members.size()) removed = selection;
    } else {
        return false;
    }
    // Gizmos left behind would go on taking every pick, since DrawObjectsForPick offers nothing
    // else while there are any.
    gizmos = x::array<GLObjectHandle>();
    // The object lives on in the undo record, so its flags are cleared now; otherwise an undo
    // would bring it back looking selected.
    selection->SetHighlighted(false);
    selection->SetSelected(false);
    selection.reset();
    UndoRecord record(UndoRecord::kind_delete, removed);
    record.positions = positions;
    FinishEdit(record);
    return true;
}

// The index within the object's own kind, not in the object list: with three models, the second
// light gives 1 although it is object 6. Other kinds, and objects not in the scene, give -1.
int GLScene::PositionInScene(const GLObjectHandle& object) const {
    if (scene.empty() || object.empty() || !is_scene_kind(object->GetType())) return -1;
    return find_handle(*list_of(*scene, object->GetType()).list, engine_of(*object));
}

bool GLScene::DeleteObjects(const x::array<int>& models, const x::array<int>& lights, const x::array<int>& cameras,
                            bool record) {
    if (scene.empty()) return false;
    auto* group = new GLMulti;
    const GLObjectHandle deleted = GLObjectHandle::owning(group);
    x::array<int> positions;
    const x::array<int>* lists[3] = {&models, &lights, &cameras};
    // Indexing with type - 1 needs type_model to be 1, with the light and camera types following
    // it directly.
    for (int type = type_model; type <= type_camera; ++type) {
        // Each kind's range starts after the kinds before it as they are now.
        const std::size_t start = 2 + (type > type_model ? ModelCount() : 0) + (type > type_light ? LightCount() : 0);
        const std::size_t count = type == type_model ? ModelCount() : type == type_light ? LightCount() : CameraCount();
        std::size_t gone = 0;
        for (int i : valid_indices(*lists[type - 1], count)) {
            // The indices refer to the list before the call, so those already removed are
            // subtracted. Deleting models 1 and 3 takes object 3 first; the last model has then
            // moved from 5 to 2 + 3 - 1 = 4.
            const std::size_t p = start + static_cast<std::size_t>(i) - gone;
            if (p >= objects.size() || objects[p]->GetType() != type) continue;
            // Held by a handle of its own, because RemoveFromScene erases the entry from the
            // object list while still using the object.
            const GLObjectHandle object = objects[p];
            if (!RemoveFromScene(object)) continue;
            group->AppendMember(object);
            // The index as it was before anything left, which is what PutBack expects.
            positions.push_back(i);
            ++gone;
        }
    }
    if (group->GetMembers().empty()) return false;
    // Without a record the removal is one part of a larger step: GroupObjects and UngroupObject
    // pass false and then record the whole edit themselves.
    if (record) {
        UndoRecord step(UndoRecord::kind_delete, deleted);
        step.positions = positions;
        FinishEdit(step);
    } else
        ViewChanged();
    return true;
}

// --- duplicate ---

bool GLScene::DuplicateSelection() {
    if (selection.empty()) return false;
    auto duplicate = [this](const GLObjectHandle& source) {
        const Handle engine = engine_of(*source);
        Handle copy = engine->Clone();
        // A failed clone gives an empty handle and adds nothing to the scene. For a single object
        // the whole call then returns false; in a group that member is left out.
        if (copy.empty()) return GLObjectHandle();
        // From the instance name, never the module's name shown for an unnamed one.
        copy->SetName(MakeCopyName(*engine->GetNameRefConst()));
        GLObjectHandle object = new_viewer_object(copy, source->GetType());
        AddToScene(object);
        return object;
    };
    GLObjectHandle result;
    const int type = selection->GetType();
    if (is_scene_kind(type)) {
        result = duplicate(selection);
        if (result.empty()) return false;
    } else if (type == type_group) {
        auto* group = new GLMulti;
        result = GLObjectHandle::owning(group);
        for (const GLObjectHandle& member : static_cast<GLMulti*>(selection.get())->GetMembers())
            if (is_scene_kind(member->GetType())) {
                const GLObjectHandle copy = duplicate(member);
                if (!copy.empty()) group->AppendMember(copy);
            }
    } else {
        return false;
    }
    // The record is pushed before the selection moves to the copies, and the view is told last.
    redo_stack = x::array<UndoRecord>();
    undo_stack.push_back(UndoRecord(UndoRecord::kind_duplicate, result));
    SelectObject(result);
    ViewChanged();
    return true;
}

// --- group and ungroup ---

bool GLScene::GroupModels(const x::array<int>& models, const x::string& name) {
    return GroupObjects(type_model, models, name);
}
bool GLScene::UngroupModel(int index) { return UngroupObject(type_model, index); }
bool GLScene::GroupLights(const x::array<int>& lights, const x::string& name) {
    return GroupObjects(type_light, lights, name);
}
bool GLScene::UngroupLight(int index) { return UngroupObject(type_light, index); }

bool GLScene::GroupObjects(int type, const x::array<int>& indices, const x::string& name) {
    if (scene.empty()) return false;
    const x::array<Handle>& list = *list_of(*scene, type).list;
    const x::array<int> kept = valid_indices(indices, list.size());
    if (kept.empty()) return false;
    x::array<Handle> members;
    // The list is a reference to the scene's own array, so the handles are copied out before
    // DeleteObjects shrinks it.
    for (int i : kept) members.push_back(list[static_cast<std::size_t>(i)]);

    Handle group;
    x::vec3 min, max;
    bool boxed;
    if (type == type_model) {
        auto* model = new Model;
        group = Handle::owning(model);
        model->subModels = members;
        boxed = model->GetBoundingBox(min, max, nullptr);
    } else {
        auto* light = new Light;
        group = Handle::owning(light);
        light->subLights = members;
        boxed = light->GetBoundingBox(min, max, nullptr);
    }
    group->SetName(name);
    // The group's origin goes to the middle of its box: corners (0, 0, 0) and (4, 2, 0) give (2,
    // 1, 0). Without a box the frame stays as constructed.
    if (boxed) {
        x::transform frame;
        frame.origin = (min + max) * 0.5f;
        frame.kind = x::transform::orthonormal;
        if (type == type_model)
            static_cast<Model*>(group.get())->frame = frame;
        else
            static_cast<Light*>(group.get())->frame = frame;
    }
    // Collected while the members are still in the object list. An undo puts these same viewer
    // objects back, so that older records naming them still find them.
    x::array<GLObjectHandle> member_objects;
    for (int i : kept) {
        const int at = GetObjectIndex(i, type);
        if (at >= 0 && static_cast<std::size_t>(at) < objects.size()) member_objects.push_back(objects[std::size_t(at)]);
    }
    const x::array<int> none;
    DeleteObjects(type == type_model ? kept : none, type == type_light ? kept : none, none, false);
    // Made and added after the members are gone, so the group goes to the end of the shortened
    // list.
    const GLObjectHandle object = new_viewer_object(group, type);
    AddToScene(object);
    ClearSelection();
    UndoRecord record;
    if (type == type_model) {
        UndoRecord::ModelList saved;
        for (const Handle& m : members) saved.push_back(x::iconnector_cast<Model>(m));
        record = UndoRecord(UndoRecord::kind_group_models, object, saved, x::string());
    } else {
        UndoRecord::LightList saved;
        for (const Handle& l : members) saved.push_back(x::iconnector_cast<Light>(l));
        record = UndoRecord(UndoRecord::kind_group_lights, object, saved, x::string());
    }
    record.members = member_objects;
    // The places the members had before grouping, in the same order as the saved handles, so an
    // undo can return each to its own.
    record.positions = kept;
    FinishEdit(record);
    return true;
}

bool GLScene::UngroupObject(int type, int index) {
    if (scene.empty()) return false;
    const x::array<Handle>& list = *list_of(*scene, type).list;
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return false;
    const x::array<Handle>* subs = sub_objects(list[static_cast<std::size_t>(index)], type);
    if (!subs || subs->empty()) return false;
    const int at = GetObjectIndex(index, type);
    if (at < 0 || static_cast<std::size_t>(at) >= objects.size()) return false;
    const GLObjectHandle target = objects[static_cast<std::size_t>(at)];
    // A copy, because the loop below changes the scene while it walks the members.
    const x::array<Handle> members = *subs;
    // The members are appended behind the group, so its index still holds for the removal. With A,
    // G, C and index 1 the list becomes A, G, C, x, y and then A, C, x, y.
    for (const Handle& member : members) AddToScene(new_viewer_object(member, type));
    x::array<int> one, none;
    one.push_back(index);
    DeleteObjects(type == type_model ? one : none, type == type_light ? one : none, none, false);
    ClearSelection();
    UndoRecord record =
        type == type_model ? UndoRecord(UndoRecord::kind_ungroup_models, target, UndoRecord::ModelList(), x::string())
                           : UndoRecord(UndoRecord::kind_ungroup_lights, target, UndoRecord::LightList(), x::string());
    // Only the group and its place are recorded. An undo reads the members from the group's own
    // sub-objects.
    record.positions.push_back(index);
    FinishEdit(record);
    return true;
}

// --- undo and redo ---

bool GLScene::RecordFits(const UndoRecord& r) const {
    auto listed = [this](const GLObjectHandle& o) { return FindObject(o.get()) >= 0; };
    // An object an edit of its frame or a value may still touch: in the object list
    // (a selected instance through its model), or a group of such objects.
    auto live = [&](const GLObjectHandle& o) {
        for (const GLObjectHandle& m : members_of(o)) {
            const int t = m->GetType();
            if (t == type_selected_instance) {
                if (FindObject(m->GetTarget().get()) < 0) return false;
            } else if (t != type_group && !listed(m)) {
                return false;
            }
        }
        return true;
    };
    // Only for models, lights and cameras: list_of gives a null list for other kinds, and it is
    // used here without a test.
    auto in_scene = [this](const Handle& engine, int type) {
        return find_handle(*list_of(*scene, type).list, engine) >= 0;
    };
    switch (r.kind) {
        case UndoRecord::kind_transform:
        case UndoRecord::kind_transform_members:
        case UndoRecord::kind_parameter:
        case UndoRecord::kind_parameter_and_frame: return live(r.target);
        // ApplyUndo walks both lists with one index, so equal lengths are required. The swap works
        // on the engine models alone, whether or not they stand in the scene's lists.
        case UndoRecord::kind_modelling: return r.models.size() == r.saved_models.size();
        default: break;
    }
    // The structural kinds work on positions: the object list must stand for the
    // scene's lists as they are.
    if (!IsInStep()) return false;
    // Each kind must find the scene as its edit left it. Deleted objects must be out, or an undo
    // would list them twice; duplicates must be in. A group must be listed and its members not,
    // and for an ungroup it is the reverse.
    switch (r.kind) {
        case UndoRecord::kind_delete:
            for (const GLObjectHandle& m : members_of(r.target))
                if (is_scene_kind(m->GetType()) && (listed(m) || in_scene(engine_of(*m), m->GetType()))) return false;
            return true;
        case UndoRecord::kind_duplicate:
            for (const GLObjectHandle& m : members_of(r.target))
                if (is_scene_kind(m->GetType()) && !listed(m)) return false;
            return true;
        case UndoRecord::kind_group_models:
        case UndoRecord::kind_group_lights: {
            const int type = r.kind == UndoRecord::kind_group_models ? type_model : type_light;
            if (r.target.empty() || r.target->GetType() != type || !listed(r.target)) return false;
            if (type == type_model) {
                for (const auto& m : r.saved_models)
                    if (in_scene(m, type)) return false;
            } else {
                for (const auto& l : r.lights)
                    if (in_scene(l, type)) return false;
            }
            return true;
        }
        case UndoRecord::kind_ungroup_models:
        case UndoRecord::kind_ungroup_lights: {
            const int type = r.kind == UndoRecord::kind_ungroup_models ? type_model : type_light;
            if (r.target.empty() || r.target->GetType() != type || listed(r.target)) return false;
            const x::array<Handle>* subs = sub_objects(engine_of(*r.target), type);
            if (!subs) return false;
            for (const Handle& s : *subs)
                if (!in_scene(s, type)) return false;
            return true;
        }
        default: return false;
    }
}

// Applies the record and fills in the opposite one, which brings the present state back when
// passed through this same function. Each case therefore reads what it needs before changing it.
// Targets are used without a test for empty, so RecordFits has to have accepted the record first.
bool GLScene::ApplyUndo(const UndoRecord& r, UndoRecord& opposite) {
    switch (r.kind) {
        case UndoRecord::kind_transform: {
            GLObject& target = *r.target.get();
            opposite = UndoRecord(r.target, target.GetFrame(), r.carry);
            return target.SetFrame(r.frame, r.carry);
        }
        case UndoRecord::kind_transform_members: {
            // The copy keeps the target and the carry setting, and its frames are then refilled
            // with the present ones. Frame i belongs to member i; Undo has checked that the counts
            // agree.
            opposite = r;
            opposite.frames = x::array<x::transform>();
            const x::array<GLObjectHandle>& members = static_cast<GLMulti*>(r.target.get())->GetMembers();
            for (std::size_t i = 0; i < members.size(); ++i) {
                opposite.frames.push_back(members[i]->GetFrame());
                members[i].get()->SetFrame(r.frames[i], r.carry);
            }
            return true;
        }
        case UndoRecord::kind_modelling:
            for (std::size_t i = 0; i < r.models.size(); ++i) {
                Model& a = *r.models[i].get();
                Model& b = *r.saved_models[i].get();
                // A swap, not a copy: afterwards the saved models hold the surfaces just replaced.
                // The unchanged record is therefore its own opposite, and applying it twice
                // returns to the start.
                std::swap(a.surface, b.surface);
                std::swap(a.mapChannel, b.mapChannel);
                a.PrepareSlots();
                b.PrepareSlots();
            }
            opposite = r;
            return true;
        case UndoRecord::kind_delete: {
            const x::array<GLObjectHandle> members = members_of(r.target);
            x::array<GLObjectHandle> back;
            x::array<int> positions;
            for (std::size_t i = 0; i < members.size(); ++i) {
                const GLObjectHandle& m = members[i];
                if (is_scene_kind(m->GetType())) {
                    back.push_back(m);
                    // A member without a recorded position gets -1, which makes PutBack append it.
                    positions.push_back(i < r.positions.size() ? r.positions[i] : -1);
                } else if (m->GetType() == type_selected_instance) {
                    static_cast<GLSelectedInstance*>(m.get())->RestoreInstance();
                }
            }
            PutBack(back, positions);
            // Applying a kind_duplicate record takes its models, lights and cameras out of the
            // scene, which is how a delete of them is redone.
            opposite = UndoRecord(UndoRecord::kind_duplicate, r.target);
            return true;
        }
        case UndoRecord::kind_duplicate: {
            const x::array<GLObjectHandle> members = members_of(r.target);
            x::array<int> stood;
            // All positions are read before the first removal. Two copies at 1 and 2 give 1 and 2;
            // read one by one between the removals, both would give 1.
            for (const GLObjectHandle& m : members) stood.push_back(PositionInScene(m));
            for (const GLObjectHandle& m : members)
                if (is_scene_kind(m->GetType())) RemoveFromScene(m);
            opposite = UndoRecord(UndoRecord::kind_delete, r.target);
            opposite.positions = stood;
            return true;
        }
        case UndoRecord::kind_group_models:
        case UndoRecord::kind_group_lights: {
            const int type = r.kind == UndoRecord::kind_group_models ? type_model : type_light;
            // Read before the group leaves, so that a redo can put it back at this place.
            const int group_at = find_handle(*list_of(*scene, type).list, engine_of(*r.target));
            RemoveFromScene(r.target);
            // The members come back as the viewer objects they were, which the
            // records of earlier steps name, where they stood.
            x::array<GLObjectHandle> back;
            auto put_back = [&](std::size_t i, const Handle& engine) {
                // The recorded viewer object is used only if it has the right type, wraps this
                // engine object and is not in the list already. Otherwise a new one is made, which
                // older records will not recognise.
                const bool own = i < r.members.size() && !r.members[i].empty() &&
                                 r.members[i]->GetType() == type && engine_of(*r.members[i]) == engine &&
                                 FindObject(r.members[i].get()) < 0;
                back.push_back(own ? r.members[i] : new_viewer_object(engine, type));
            };
            if (type == type_model) {
                for (std::size_t i = 0; i < r.saved_models.size(); ++i) put_back(i, r.saved_models[i]);
                opposite = UndoRecord(UndoRecord::kind_ungroup_models, r.target, UndoRecord::ModelList(), x::string());
            } else {
                for (std::size_t i = 0; i < r.lights.size(); ++i) put_back(i, r.lights[i]);
                opposite = UndoRecord(UndoRecord::kind_ungroup_lights, r.target, UndoRecord::LightList(), x::string());
            }
            PutBack(back, r.positions);
            if (group_at >= 0) opposite.positions.push_back(group_at);
            return true;
        }
        case UndoRecord::kind_ungroup_models:
        case UndoRecord::kind_ungroup_lights: {
            const int type = r.kind == UndoRecord::kind_ungroup_models ? type_model : type_light;
            RemoveFromHoverList(r.target);
            const Handle group = engine_of(*r.target);
            // A copy, since the group's own list is needed again below for the opposite record.
            const x::array<Handle> subs = *sub_objects(group, type);
            x::array<GLObjectHandle> removed;
            x::array<int> stood;
            for (const Handle& s : subs) {
                const int d = find_handle(*list_of(*scene, type).list, s);
                stood.push_back(d);
                // A member that is not found leaves an empty handle and a position of -1, so the
                // two arrays keep matching the sub-objects index by index.
                removed.push_back(d < 0 ? GLObjectHandle() : objects[static_cast<std::size_t>(GetObjectIndex(d, type))]);
            }
            // The members leave before the group enters, because the group's position was taken in
            // a list without them.
            for (const GLObjectHandle& object : removed)
                if (!object.empty()) RemoveFromScene(object);
            if (r.positions.empty())
                AddToScene(r.target);
            else
                AddToSceneAt(r.target, static_cast<std::size_t>(r.positions[0]));
            if (type == type_model) {
                UndoRecord::ModelList saved;
                for (const Handle& s : subs) saved.push_back(x::iconnector_cast<Model>(s));
                opposite = UndoRecord(UndoRecord::kind_group_models, r.target, saved, x::string());
            } else {
                UndoRecord::LightList saved;
                for (const Handle& s : subs) saved.push_back(x::iconnector_cast<Light>(s));
                opposite = UndoRecord(UndoRecord::kind_group_lights, r.target, saved, x::string());
            }
            opposite.members = removed;
            opposite.positions = stood;
            return true;
        }
        case UndoRecord::kind_parameter:
        case UndoRecord::kind_parameter_and_frame: {
            GLObject& target = *r.target.get();
            // Starts with the recorded value, so that the opposite record has something to hold
            // when the parameter cannot be read as a real.
            float before = r.value;
            const bool real = read_real(target, r.parameter, before);
            if (r.kind == UndoRecord::kind_parameter) {
                opposite = r;
                opposite.value = before;
                return target.SetParameter(r.parameter, x::any(r.value));
            }
            // Built before the two calls below, which overwrite the frame and the value it keeps.
            opposite = UndoRecord(r.target, target.GetFrame(), r.parameter, before, r.carry);
            const bool framed = target.SetFrame(r.frame, r.carry);
            const bool set = target.SetParameter(r.parameter, x::any(r.value));
            return real || framed || set;
        }
        default: return false;
    }
}

bool GLScene::Undo() {
    if (undo_stack.empty()) return false;
    // A copy, because the record may be rewritten below and its entry on the stack is erased
    // before the end.
    UndoRecord record = undo_stack.back();
    if (record.kind < UndoRecord::kind_transform || record.kind > UndoRecord::kind_parameter_and_frame) return false;
    if (record.kind == UndoRecord::kind_transform_members) {
        const std::size_t n = record.frames.size();
        if (n == 0) return false;
        // One frame means one object, so the step is handled as a plain transform of the target,
        // which then does not have to be a group.
        if (n == 1) {
            record.kind = UndoRecord::kind_transform;
            record.frame = record.frames[0];
        } else {
            const auto* group = dynamic_cast<const GLMulti*>(record.target.get());
            if (!group || group->GetMembers().size() != n) return false;
        }
    }
    if (record.target.empty() && record.kind != UndoRecord::kind_modelling) return false;
    if (!RecordFits(record)) {
        x::Log& log = *GlobalLog;
        log.write("Warning: The viewer step \"").write(record.GetLabel().c_str());
        log.write("\" no longer fits the scene and was dropped\n");
        // Dropping the step lets the next call reach the one below it. No redo record is made,
        // because nothing was changed.
        erase_at(undo_stack, undo_stack.size() - 1);
        return false;
    }
    UndoRecord opposite;
    const bool result = ApplyUndo(record, opposite);
    // The step moves to the redo stack whatever ApplyUndo returned; the result only tells the
    // caller whether the change took effect.
    redo_stack.push_back(opposite);
    erase_at(undo_stack, undo_stack.size() - 1);
    ViewChanged();
    return result;
}

// With the stacks swapped, Undo takes the last redo step and pushes its opposite where the undo
// steps belong. The second swap is needed on failure too. ViewChanged is called while the stacks
// are still exchanged, so code it runs must not rely on which is which.
bool GLScene::Redo() {
    std::swap(undo_stack, redo_stack);
    const bool result = Undo();
    std::swap(undo_stack, redo_stack);
    return result;
}

}  // namespace Oxel
