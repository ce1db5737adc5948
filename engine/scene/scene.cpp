// The scene's lists, children and "Active" parameters, and the clean-up of unused
// instances. Commands, placement and sun operations are in their own files.
#include "engine/scene/scene.h"

#include "core/kinds/render/camera.h"
#include "core/kinds/all.h"
#include "core/object/objectpath.h"
#include "engine/registry/linker.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "engine/registry/module_slot.h"

#include <string_view>

namespace Oxel {

namespace {
// The registry's built-in "Default Scene" (-4) creates Scene objects.
const bool scene_installed =
    (Linker::SetBuiltin(-4, []() -> Object* { return new Scene; }, x::default_instance<Scene>::get()), true);
}  // namespace

namespace {


// The row order fixes the order of the children; parameters follow parameter_order instead. Two
// rows hold type_model, "Instances/Model" and "Models", so a model's type alone does not tell
// where it belongs and the path prefix has to decide.
const Scene::ListInfo lists[Scene::list_count] = {
    {"Instances/Surface", "./Instances/Surface/", "./Instances/Surface/Active", type_surface,
     &Scene::surfaceInstances, &Scene::activeSurfaceInstance, &SharedDefaultOf<Surface>, &NewOf<Surface>},
    {"Instances/Material", "./Instances/Material/", "./Instances/Material/Active", type_material,
     &Scene::materialInstances, &Scene::activeMaterialInstance, &SharedDefaultOf<Material>, &NewOf<Material>},
    {"Instances/Model", "./Instances/Model/", "./Instances/Model/Active", type_model, &Scene::modelInstances,
     &Scene::activeModelInstance, &SharedDefaultOf<Model>, &NewOf<Model>},
    {"Models", "./Models/", "./Models/Active", type_model, &Scene::models, &Scene::activeModel,
     &SharedDefaultOf<Model>, &NewOf<Model>},
    {"Cameras", "./Cameras/", "./Cameras/Active", type_camera, &Scene::cameras, &Scene::activeCamera,
     &SharedDefaultOf<Camera>, &NewOf<Camera>},
    {"Lights", "./Lights/", "./Lights/Active", type_light, &Scene::lights, &Scene::activeLight,
     &SharedDefaultOf<Light>, &NewOf<Light>},
};

// Parameter order: the instance lists, models, lights, cameras.
constexpr unsigned parameter_order[Scene::list_count] = {Scene::list_surface_instances,
                                                         Scene::list_material_instances,
                                                         Scene::list_model_instances,
                                                         Scene::list_models,
                                                         Scene::list_lights,
                                                         Scene::list_cameras};

using x::begins_with;

using x::ends_with;

}  // namespace

namespace {
// One pointer per thread, so scenes read at the same time on different threads do not see each
// other.
thread_local Scene* scene_being_read = nullptr;
}  // namespace

Scene* SceneBeingRead() { return scene_being_read; }

// Saves the current scene and replaces it only if the object is itself a scene. While a material
// inside a scene is read, SceneBeingRead therefore still answers with the surrounding scene.
SceneReading::SceneReading(Object& object) : previous_(scene_being_read) {
    if (auto* scene = dynamic_cast<Scene*>(&object)) scene_being_read = scene;
}

// Restores what was there before, also for a nested scene. This relies on the guards ending in
// reverse order on the thread that made them, as local variables do.
SceneReading::~SceneReading() { scene_being_read = previous_; }

// An unknown number falls back to "Models", so a list_count from ListOfActiveName must be caught
// before it gets here.
const Scene::ListInfo& Scene::Info(unsigned list) { return lists[list < list_count ? list : list_models]; }

int Scene::GetModuleType() const { return type_scene; }
x::string Scene::GetModuleName() const { return x::string("Default Scene"); }

GlobalSettings* Scene::GetGlobalSettings() const { return HeldAs<GlobalSettings>(globalSettings); }
GlobalSettings* Scene::EditGlobalSettings() { return FillSlot<GlobalSettings>(globalSettings); }

// For looking only: an empty slot stays empty and the object returned for it does not belong to
// this scene. Use EditEntry to change an entry.
Object* Scene::ReadEntry(unsigned list, std::size_t i) const {
    return const_cast<Object*>(&Info(list).On(*this).Entry(i));
}

// Fills an empty slot with a new object of the list's class first, so that changes land in an
// object this scene holds. The index is not checked and must be below the list's size.
Object* Scene::EditEntry(unsigned list, std::size_t i) {
    const ListInfo& info = Info(list);
    Handle& h = (this->*info.entries)[i];
    if (h.empty()) h = Handle::owning(info.create());
    return h.get();
}

Model* Scene::EditModel(std::size_t i) {
    // Called for its effect on the slot: after it the slot is filled, and HeldAs returns that same
    // object with its proper type. EditLight and EditCamera work the same way.
    EditEntry(list_models, i);
    return HeldAs<Model>(models[i]);
}

Light* Scene::EditLight(std::size_t i) {
    EditEntry(list_lights, i);
    return HeldAs<Light>(lights[i]);
}

Camera* Scene::EditCamera(std::size_t i) {
    EditEntry(list_cameras, i);
    return HeldAs<Camera>(cameras[i]);
}

// --- life cycle ---

bool Scene::Initialize() { return Finish(); }

bool Scene::Finish() {
    // Models, lights and cameras are let go before the instance lists, so an object shared between
    // a model and an instance list outlives the models here. Initialize runs this too, so both
    // leave six empty lists with no active entries; the global settings are not touched.
    constexpr unsigned order[] = {list_models, list_lights, list_cameras, list_surface_instances,
                                  list_material_instances, list_model_instances};
    for (unsigned list : order) {
        const ListInfo& info = Info(list);
        x::array<Handle>& entries = this->*info.entries;
        entries.reallocate(0);  // releases the slots last to first and frees the storage
        entries.set_count(0);
        (this->*info.active).release();
    }
    return true;
}

void Scene::Compact() {
    // Works on the lists' storage alone; the active handles are left as they are.
    for (unsigned list = 0; list < list_count; ++list) (this->*Info(list).entries).clear_tail();
}

// --- children ---

unsigned Scene::GetChildCount() const {
    return static_cast<unsigned>(1 + CountEntries(*this, lists, list_count));
}

Handle* Scene::GetChildSlot(unsigned index) {
    // The global settings come first here, so list entries are shifted by one. With two surface
    // instances and one model instance, index 1 and 2 are the surfaces, 3 is the model instance
    // and 4 gives null.
    if (index == 0) return &globalSettings;
    std::size_t i = index - 1;
    unsigned list;
    if (!LocateEntry(*this, lists, list_count, i, list)) return nullptr;
    // Points into the array, so the slot's address holds only until that list is next resized.
    return &(this->*Info(list).entries)[i];
}

x::string Scene::GetChildName(unsigned index) const {
    // This name carries no list prefix, which is why SetChild recognizes global settings by their
    // type.
    if (index == 0) return GetGlobalSettings()->GetName();
    std::size_t i = index - 1;
    unsigned list;
    if (!LocateEntry(*this, lists, list_count, i, list)) return x::string();
    return Info(list).prefix + ReadEntry(list, i)->GetName();
}

bool Scene::SetChild(const x::string& name, const Handle& child, int) {
    int type = HeldType(child);
    for (unsigned list = 0; list < list_count; ++list) {
        const ListInfo& info = Info(list);
        if (!begins_with(name.view(), info.prefix)) continue;
        // A matching prefix settles the matter: a child of the wrong type fails here and does not
        // go on to the global settings test. "./Models/" and "./Instances/Model/" both take
        // models, each into its own list.
        if (type != info.type) return false;
        info.On(*this).Append(child);
        return true;
    }
    // Any name outside the lists will do for global settings, and the new handle replaces the old
    // one.
    if (type != type_global_settings) return false;
    globalSettings = child;
    return true;
}

// --- parameters ---

const ParameterTable<Scene>& Scene::Parameters() {
    auto row = [](unsigned list) {
        // Each row answers for every name that ListOfActiveName assigns to its list, not just for
        // the exact "./<List>/Active" path.
        return lists[list].ActiveParameter().answering([list](const x::string& n) { return ListOfActiveName(n) == list; });
    };
    static const ParameterTable<Scene> table = {
        row(parameter_order[0]), row(parameter_order[1]), row(parameter_order[2]),
        row(parameter_order[3]), row(parameter_order[4]), row(parameter_order[5]),
    };
    return table;
}

unsigned Scene::ListOfActiveName(const x::string& name) {
    std::string_view n = name.view();
    // "/Active" is 7 characters long, so anything shorter cannot qualify.
    if (!BeginsWithDotSlash(n) || n.size() < 7 || !ends_with(n, "/Active")) return list_count;
    std::string_view first = FirstComponent(n);
    if (first == "Instances") {
        // The instance lists sit one level deeper, so a second component is needed:
        // "./Instances/Material/Active" gives "Instances", then "Material". An unknown kind, as in
        // "./Instances/Light/Active", belongs to no list.
        x::string rest = PathTail(name);
        std::string_view kind = FirstComponent(rest.view());
        if (kind == "Surface") return list_surface_instances;
        if (kind == "Material") return list_material_instances;
        if (kind == "Model") return list_model_instances;
        return list_count;
    }
    if (first == "Models") return list_models;
    if (first == "Lights") return list_lights;
    if (first == "Cameras") return list_cameras;
    return list_count;
}

// --- clean-up ---

unsigned Scene::CleanUp() {
    // The active handles count as references too. Were they kept, an otherwise unused active
    // instance would look used and stay. After the call these three lists have no active entry,
    // whether or not anything was removed.
    activeSurfaceInstance.release();
    activeMaterialInstance.release();
    activeModelInstance.release();
    unsigned removed = 0;
    for (unsigned list : {list_surface_instances, list_material_instances, list_model_instances}) {
        x::array<Handle>& entries = this->*Info(list).entries;
        // The index advances only past entries that are kept, because a removal puts an unchecked
        // entry in the current place. With A unused in A, B, C, the list becomes C, B and C is
        // checked next at index 0.
        for (std::size_t i = 0; i < entries.size();) {
            // The list's own reference is the only one: the word of one handle is 4 or 6.
            bool unused = entries[i].empty() || entries[i].word() < 8;
            if (!unused) {
                ++i;
                continue;
            }
            // Swapping with the last entry means a removal shifts nothing, at the price of the
            // list's order. The swap is skipped when the entry is already the last.
            std::size_t last = entries.size() - 1;
            if (i != last) entries[i].swap(entries[last]);
            entries.erase(last, 1);
            ++removed;
        }
        entries.clear_tail();
    }
    // Counts empty slots that were dropped as well as released objects.
    return removed;
}

}  // namespace Oxel
