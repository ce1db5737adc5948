// Oxel::Scene: one world to be rendered. Its global settings, the cache of bitmaps
// its textures use, and six lists of engine objects, each with one active entry:
// the models, the lights and the cameras, and three lists of instances that other
// objects refer to by name (surfaces for "Surface Instance" surfaces, materials for
// "Material Instance" materials, models for model packages).
//
// Every list entry is a child named by two components: the list's prefix and the
// entry's name ("./Models/" + name). Lists may hold empty slots (the generic child
// removal clears a slot without shortening its list); readers see the shared
// default of the list's class there, and operations that change models, lights or
// cameras first store a new default object in such a slot.
//
// Two orders are used and both matter: children and storage go surface, material
// and model instances, models, cameras, lights; parameters go ..., models, lights,
// cameras.
#pragma once

#include "core/base/log.h"
#include "core/image/bitmapinfo.h"
#include "core/object/object.h"
#include "core/object/parameters.h"
#include "core/math/vec3.h"
#include "core/base/xarray.h"
#include "engine/registry/module_list.h"

#include <cstdint>
#include <shared_mutex>

namespace Oxel {

class Kernel;
class Environment;
class Linker;

class GlobalSettings;
class Model;
class Light;
class Camera;

// What a render's preparation derives from the scene and writes on the scene's own
// objects (the medium around each refractor, the area an emitter spreads its power
// over, whether visible sky portals exist, the slots it fills on the way) is written
// holding this lock exclusively, for moments only: the rays that decide are cast
// without it. A window that draws or lists the scene while a render runs holds it
// shared while it reads materials and emitters.
std::shared_mutex& SceneDerivedValuesMutex();

class Scene : public Declared<Scene, Object> {
public:
    // The six lists in storage order.
    enum List : unsigned {
        list_surface_instances,
        list_material_instances,
        list_model_instances,
        list_models,
        list_cameras,
        list_lights,
        list_count
    };

    // What every operation needs to know about a list.
    using ListInfo = ModuleListInfo<Scene>;
    static const ListInfo& Info(unsigned list);

    Scene() = default;
    // Scenes are not copied (Clone answers an empty handle).
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    ~Scene() override = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;
    // Both empty the six lists and their active entries; global settings and the
    // bitmap cache stay.
    bool Initialize() override;
    bool Finish() override;
    // Lets go of what the lists' spare slots still hold.
    void Compact() override;

    // Child 0 is the global settings, then every list entry in storage order.
    unsigned GetChildCount() const override;
    Handle* GetChildSlot(unsigned index) override;
    x::string GetChildName(unsigned index) const override;
    // A name beginning with a list prefix appends an object of that list's type; any
    // other name takes global settings.
    bool SetChild(const x::string& name, const Handle& child, int type_filter) override;

    // The scene commands (engine/scene_commands.cpp).
    StringList GetCommandNames(ObjectStack* stack) override;
    bool ExecuteCommand(const x::string& command, ObjectStack* stack) override;

    // The six "Active" parameters: the name of a list's active entry. Any name that
    // selects a list (a component between the list and "/Active" is not looked at)
    // answers as that list's own parameter. Reading one gives an empty active entry
    // a default object first, so even its type is read.
    static const ParameterTable<Scene>& Parameters();

    // Removes the surface, material and model instances that nothing but their list
    // holds, and the three active instances; answers how many entries went.
    unsigned CleanUp();

    // --- placement (engine/scene_placement.cpp) ---
    // The union of the models' boxes; false (and the inverted box of +-FLT_MAX) when
    // no model has one.
    bool GetBoundingBox(x::vec3& min, x::vec3& max) const;
    unsigned CountBoundedModels(x::vec3& min, x::vec3& max) const;
    // Half the box diagonal; 1 without a box or for a box of no size.
    float GetBoundingRadius() const;
    // Moves every model, light and camera by t.
    void TransformAll(const x::transform& t);
    // Centre on the origin, set down on z = 0, turn y-up into z-up; false (nothing
    // moved) when no model has a box.
    bool MoveToOrigin();
    bool MoveToGround();
    bool RevertYZ();
    // Bakes every model's frame into its geometry where the surface can take it.
    bool CommitModelPositions(bool neutral_kind);

    // --- preparation for rendering (engine/scene/scene_environment.cpp) ---
    // Brings the scene and an environment together: an empty handle receives a base
    // environment; one that reports itself built is used as it is (true). Otherwise
    // it is built from the models and lights, its emitters get their areas, the
    // global settings learn of visible sky portals and the refractors their exterior
    // indices; answers what the build answered.
    bool PrepareEnvironment(x::iconnector<Environment>& environment);
    // Gives every emitting model of the list the area of its surface (sky portals and
    // black emitters excepted) and records whether a visible sky portal is among them.
    void PrepareEmitters(x::array<Handle>& models);
    // Sets the exterior index of every refracting model of a built environment: the
    // index of the refractor it lies in, found by rays from its surface voting for
    // the refractor they leave first, or the global index when they escape.
    void RectifyInteriorIor(Environment& environment);

    // --- sun (engine/scene_sun.cpp) ---
    // `kernel` is the stack's "Default Kernel" layer, or null.
    bool GenerateSun(Object* kernel, float longitude, float latitude, std::int32_t zone, std::int32_t day,
                     std::int32_t month, std::int32_t year, std::int32_t hour, std::int32_t minute,
                     std::int32_t second, const x::string& light_name);
    bool UpdateSky(const x::string& light_name);
    // Whether a light of this name is the sun those two place: "sun" in any letter
    // case, the whole name. They look for it in the scene's own light list only.
    static bool IsSunName(const x::string& name);

    // Where the sun stands for a place (degrees, east and north positive), a time zone
    // (hours east of Greenwich), a date and a time: the turn whose z axis points at
    // the sun in the sky frame's axes (x east, y north, z up), and the sun light's
    // multiplier, the irradiance above the atmosphere over 300 (0 below the horizon).
    struct SunPosition {
        x::transform frame;
        float multiplier = 0;
    };
    // The solar position's refusal mask (0: `out` is filled); the refusals' lines go
    // to the log when one is given, else to the standard error stream.
    static std::int32_t ComputeSunPosition(float longitude, float latitude, std::int32_t zone, std::int32_t day,
                                           std::int32_t month, std::int32_t year, std::int32_t hour,
                                           std::int32_t minute, std::int32_t second, SunPosition& out,
                                           x::Log* log = nullptr);
    // The frame's twelve numbers as a 3 x 4 matrix row by row (for x, y, z: that
    // component of the x axis, the y axis, the z axis and the origin), one blank
    // between two numbers.
    static void WriteFrameRows(x::Log& log, const x::transform& frame);
    enum class SunLightResult { placed, no_kernel, no_omni_light, no_constant_texture, not_created, not_linked };
    // Places the light of that name (ASCII case folded; the first of the list) 30
    // scene radii out along the sun through the sky frame, facing the frame's origin,
    // without attenuation, with the sun's multiplier and a radius that keeps its disc.
    // A scene without one gets a white "Omni Light" of that name, as does a light of
    // that name without an emittance; with `white_radiance` an existing light's
    // emittance too radiates a new white constant. Anything but `placed` leaves the
    // scene as it was. The sky's sun direction is not touched.
    SunLightResult PlaceSunLight(Linker* linker, const SunPosition& sun, const x::string& light_name,
                                 bool white_radiance);

    // The global settings, or the shared defaults when the scene has none.
    GlobalSettings* GetGlobalSettings() const;
    // The global settings, created with their defaults when the scene has none.
    GlobalSettings* EditGlobalSettings();
    // Entry i of a list as the list's class; the shared default for an empty slot.
    Object* ReadEntry(unsigned list, std::size_t i) const;
    // Entry i, an empty slot first filled with a new default object of the list.
    Object* EditEntry(unsigned list, std::size_t i);
    Model* EditModel(std::size_t i);
    Light* EditLight(std::size_t i);
    Camera* EditCamera(std::size_t i);

    // --- data (declaration order is the release order in reverse) ---
    Handle globalSettings;
    x::array<BitmapInfo> bitmaps;
    x::array<Handle> surfaceInstances;
    x::array<Handle> materialInstances;
    x::array<Handle> modelInstances;
    x::array<Handle> models;
    x::array<Handle> cameras;
    x::array<Handle> lights;
    Handle activeSurfaceInstance;
    Handle activeMaterialInstance;
    Handle activeModelInstance;
    Handle activeModel;
    Handle activeCamera;
    Handle activeLight;

private:
    // The list an "Active" parameter name selects; list_count for none.
    static unsigned ListOfActiveName(const x::string& name);
    bool RunListCommand(unsigned list, const x::string& rest, ObjectStack* stack);
    bool RunModelCommand(const x::string& rest, ObjectStack* stack, bool& handled);
};

// The active scene of a kernel. Defined with the kernel: the scene model needs no
// more of it than this.
Handle ActiveSceneOf(const Kernel& kernel);
// The log and the registry of a kernel met as an object (a command stack's "Default
// Kernel" layer), each created with its defaults when the kernel has none; null for
// an object that is no kernel. Defined with the kernel, like ActiveSceneOf.
x::Log* KernelLog(Object* kernel);
Linker* KernelLinker(Object* kernel);

// The scene whose content a modeller reads on this thread (the innermost one), or
// null. Objects that find others by name in "the" scene while they are read (a
// material instance) look here first: the kernel's active scene need not be the
// scene being read (a kernel file holds several).
Scene* SceneBeingRead();

// Marks the object as the scene being read, for the marker's lifetime, when it is a
// scene; any other object (a model inside the scene) leaves the mark as it is.
class SceneReading {
public:
    explicit SceneReading(Object& object);
    ~SceneReading();
    SceneReading(const SceneReading&) = delete;
    SceneReading& operator=(const SceneReading&) = delete;

private:
    Scene* previous_;
};

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::Scene)
