// Merging a loaded scene with the scene from before the load. This kernel holds
// the loaded scene (L, its active scene); the snapshot holds the state from before
// (S, its active scene). Lists and handles are exchanged, never copied, so the
// snapshot ends up with whatever the merged scene gives up and its release frees it.
#include "engine/kernel/kernel.h"

#include "engine/scene/globalsettings.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "engine/registry/module_slot.h"
#include "engine/scene/scene.h"

#include <algorithm>
#include <utility>

namespace Oxel {

namespace {

// What a name collision may exchange differs by list.
enum class Kind { models, surface_instances, material_instances, lights, cameras };

Kind kind_of(unsigned list) {
    switch (list) {
    case Scene::list_surface_instances: return Kind::surface_instances;
    case Scene::list_material_instances: return Kind::material_instances;
    case Scene::list_lights: return Kind::lights;
    case Scene::list_cameras: return Kind::cameras;
    default: return Kind::models;
    }
}

template <class T>
void exchange(x::array<T>& a, x::array<T>& b) {
    std::swap(a, b);
}

// Appends b's entries to a, each handle one reference more.
template <class T>
void append(x::array<T>& a, const x::array<T>& b, long growth) {
    a.insert_range(a.size(), b.size(), b.data(), growth);
}

// The instance name only: an unnamed object has no name here, whatever its module.
const x::string& instance_name(const Handle& h) {
    static const x::string none;
    const x::string* name = h->GetNameRefConst();
    return name ? *name : none;
}

// Geometry, or position, goes from one object to the other and back.
void exchange_placement(Kind kind, const Handle& a, const Handle& b) {
    if (kind == Kind::models) {
        Model* m = HeldOnly<Model>(a);
        Model* n = HeldOnly<Model>(b);
        if (!m || !n) return;
        std::swap(m->frame, n->frame);
        m->surface.swap(n->surface);
        m->mapChannel.swap(n->mapChannel);
    } else if (kind == Kind::lights) {
        Light* m = HeldOnly<Light>(a);
        Light* n = HeldOnly<Light>(b);
        if (m && n) std::swap(m->frame, n->frame);
    } else if (kind == Kind::cameras) {
        Camera* m = HeldOnly<Camera>(a);
        Camera* n = HeldOnly<Camera>(b);
        // The frames as stored, whatever a camera makes of them when they are set.
        if (m && n)
            std::swap(const_cast<x::transform&>(m->GetFrameConst()), const_cast<x::transform&>(n->GetFrameConst()));
    }
}

// A name collision between the current entry (in L's list) and a loaded one (in
// S's list).
void collide(Kind kind, std::uint32_t policy, Handle& current, Handle& loaded) {
    bool replace = false;
    bool place = false;
    switch (kind) {
    case Kind::models:
    case Kind::lights:
    case Kind::cameras:
        replace = policy == Kernel::merge_collision_replace || policy == Kernel::merge_collision_replace_look;
        place = policy == Kernel::merge_collision_replace_geometry || policy == Kernel::merge_collision_replace_look;
        break;
    case Kind::surface_instances:
        replace = policy == Kernel::merge_collision_replace || policy == Kernel::merge_collision_replace_geometry;
        break;
    case Kind::material_instances:
        replace = policy == Kernel::merge_collision_replace || policy == Kernel::merge_collision_replace_look;
        break;
    }
    if (replace) current.swap(loaded);
    if (place) exchange_placement(kind, current, loaded);
}

// A camera that joins the list (from the loaded file) and bears the name of a camera
// before it, the module's name for an unnamed one included, is named anew, "Name
// #2", "Name #3" and so on, a name no other camera of the list bears: the scene
// keeps its active camera by name in its file, and of two of one name the first
// would be taken when the file is read again.
void name_joining_cameras_apart(x::array<Handle>& list, std::size_t first_joined) {
    auto taken = [&](const x::string& name, std::size_t self, std::size_t end) {
        for (std::size_t j = 0; j < end; ++j)
            if (j != self && !list[j].empty() && list[j]->GetName() == name) return true;
        return false;
    };
    for (std::size_t i = first_joined; i < list.size(); ++i) {
        if (list[i].empty()) continue;
        const x::string name = list[i]->GetName();
        if (!taken(name, i, i)) continue;
        for (unsigned n = 2;; ++n) {
            const x::string candidate = name + " #" + x::unsigned_to_string(n);
            if (taken(candidate, i, list.size())) continue;
            list[i]->SetName(candidate);
            break;
        }
    }
}

void merge_list(unsigned list, std::uint32_t policy, Scene& loaded_scene, Scene& current_scene) {
    const Scene::ListInfo& info = Scene::Info(list);
    x::array<Handle>& lx = loaded_scene.*info.entries;
    x::array<Handle>& sx = current_scene.*info.entries;
    Handle& la = loaded_scene.*info.active;
    Handle& sa = current_scene.*info.active;
    switch (policy) {
    case Kernel::merge_keep_current:
        exchange(lx, sx);
        la.swap(sa);
        return;
    case Kernel::merge_replace_with_new: return;
    case Kernel::merge_add: {
        // Adding replaces nothing: the current active entry stays active, and the
        // loaded file's becomes active only where there was none (a camera merged
        // from a file without one must not leave the scene without a view).
        exchange(lx, sx);
        const std::size_t first_joined = lx.size();
        append(lx, sx, static_cast<long>(std::max(lx.size(), sx.size())));
        if (list == Scene::list_cameras) name_joining_cameras_apart(lx, first_joined);
        if (!sa.empty()) la.swap(sa);
        return;
    }
    default: break;
    }
    exchange(lx, sx);
    la.swap(sa);
    Kind kind = kind_of(list);
    // Loaded entries join only after the pass, so they never collide with each other.
    x::array<Handle> joining;
    for (std::size_t i = 0; i < sx.size(); ++i) {
        if (sx[i].empty()) sx[i] = Handle::owning(info.create());
        const x::string& name = instance_name(sx[i]);
        long match = -1;
        for (std::size_t j = 0; j < lx.size() && !name.empty(); ++j) {
            if (lx[j].empty()) lx[j] = Handle::owning(info.create());
            if (instance_name(lx[j]) == name) {
                match = static_cast<long>(j);
                break;
            }
        }
        if (match < 0) {
            joining.push_back(sx[i]);
            continue;
        }
        Handle& current = lx[static_cast<std::size_t>(match)];
        collide(kind, policy, current, sx[i]);
        // A replaced active entry hands the part to its replacement.
        if (sx[i] == la) la = current;
    }
    const std::size_t first_joined = lx.size();
    append(lx, joining, -1);
    if (kind == Kind::cameras) name_joining_cameras_apart(lx, first_joined);
}

// Policy 0 of the render settings: the snapshot's render modules come back.
void take_back_render_modules(Kernel& k, Kernel& snapshot, Scene& loaded_scene, Scene& current_scene) {
    for (Kernel::List l : {Kernel::irradiance_estimators, Kernel::direct_light_estimators, Kernel::ray_tracers,
                           Kernel::environments, Kernel::filters})
        exchange(k.GetList(l), snapshot.GetList(l));
    // Each accessor warns for an empty active module, the snapshot's first.
    x::iconnector<IrradianceEstimator>* irradiance = snapshot.GetActiveIrradianceEstimatorHandle();
    irradiance->swap(*k.GetActiveIrradianceEstimatorHandle());
    x::iconnector<DirectLightEstimator>* direct = snapshot.GetActiveDirectLightEstimatorHandle();
    direct->swap(*k.GetActiveDirectLightEstimatorHandle());
    x::iconnector<RayTracer>* tracer = snapshot.GetActiveRayTracerHandle();
    tracer->swap(*k.GetActiveRayTracerHandle());
    x::iconnector<Environment>* environment = snapshot.GetActiveEnvironmentHandle();
    environment->swap(*k.GetActiveEnvironmentHandle());
    snapshot.ActiveFilter().swap(k.ActiveFilter());
    current_scene.EditGlobalSettings();
    loaded_scene.EditGlobalSettings();
}

}  // namespace

bool Kernel::Merge(Kernel& snapshot, std::uint32_t models, std::uint32_t lights, std::uint32_t cameras,
                   std::uint32_t render_settings, std::uint32_t global_settings) {
    x::iconnector<Scene>& loaded_handle = *GetActiveSceneHandle();
    loaded_handle.get_or_create();
    x::iconnector<Scene> loaded_scene = loaded_handle;
    x::iconnector<Scene>& current_handle = *snapshot.GetActiveSceneHandle();
    current_handle.get_or_create();
    x::iconnector<Scene> current_scene = current_handle;
    Scene& l = *loaded_scene;
    Scene& s = *current_scene;
    // When the load made no new scene the two are one: there is nothing to join,
    // and joining a list to itself would only double it.
    const bool distinct = &l != &s;

    bool result = false;
    if (models < merge_policy_count) {
        if (distinct)
            for (unsigned list : {Scene::list_models, Scene::list_model_instances, Scene::list_surface_instances,
                                  Scene::list_material_instances})
                merge_list(list, models, l, s);
        result = true;
    }
    if (lights < merge_policy_count) {
        if (distinct) merge_list(Scene::list_lights, lights, l, s);
    } else {
        result = false;
    }
    if (cameras < merge_policy_count) {
        if (distinct) merge_list(Scene::list_cameras, cameras, l, s);
    } else {
        result = false;
    }
    if (global_settings == merge_keep_current) {
        if (distinct) l.globalSettings.swap(s.globalSettings);
    } else if (global_settings != merge_replace_with_new) {
        result = false;
    }
    if (render_settings == merge_keep_current) {
        take_back_render_modules(*this, snapshot, l, s);
    } else if (render_settings != merge_replace_with_new) {
        result = false;
    }
    if (distinct) {
        append(l.bitmaps, s.bitmaps, static_cast<long>(std::max(l.bitmaps.size(), s.bitmaps.size())));
        l.SetName(s.GetName());
    }
    return result;
}

}  // namespace Oxel
