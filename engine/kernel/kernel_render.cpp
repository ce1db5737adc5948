// The kernel around a render: its filters' steps, the filter hand-over to the ray
// tracers, the colour hooks, the exchange of the render lists with render
// settings, the render itself and the saving of its image.
#include "engine/scene/globalsettings.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/rendersettings.h"
#include "engine/scene/scene.h"

#include <memory>

namespace Oxel {

namespace {

// The list entry as its kind's class; an empty slot, or an object of another
// class, reads as the kind's default.
template <class T>
T* module_of(const Handle& handle) {
    auto* module = dynamic_cast<T*>(handle.get());
    return module ? module : x::default_instance<T>::get();
}

// A handle of the kind's class on the entry's block; empty for an empty slot or an
// object of another class.
template <class T>
x::iconnector<T> typed(const Handle& handle) {
    if (!dynamic_cast<T*>(handle.get())) return x::iconnector<T>();
    return x::iconnector<T>::from_block(handle.block());
}

// Calls the hook setter of one object of every registered class of the type; the
// objects are made for this only.
template <class T>
void hook_registered(const Linker& linker, int type, ColorHookCallback callback, float value) {
    // Bounded: each record and built-in is visited at most once.
    int bound = linker.GetModuleCount() + Linker::builtin_count + 1;
    for (int i = linker.NextModule(type, -1); i != Linker::none && bound-- > 0; i = linker.NextModule(type, i)) {
        std::unique_ptr<Object> object(linker.NewObject(i));
        if (!object || object->GetModuleType() != type) continue;
        if (auto* module = dynamic_cast<T*>(object.get())) module->SetColorHook(callback, value, false);
    }
}

}  // namespace

bool ApplyFilterList(x::float_image& image, const x::array<Handle>& filters, int stage, bool mapPixels) {
    for (std::size_t i = 0; i < filters.size(); ++i) {
        Handle hold = filters[i];  // a step may change the list
        Filter* filter = module_of<Filter>(hold);
        if ((stage & filter->GetStages()) == 0) continue;
        if (!mapPixels && stage != Filter::before_render && filter->IsPixelMapping()) continue;
        bool ok = stage == Filter::before_render ? filter->PreRender() : filter->PostRender(image);
        if (!ok) return false;
    }
    return true;
}

bool Kernel::ApplyFilters(x::float_image& image, int stage) { return ApplyFilterList(image, lists_[filters], stage); }

bool Kernel::PassFilterToRayTracers() {
    // The first filter of the list, not the active one.
    x::iconnector<Filter> filter;
    if (!lists_[filters].empty()) filter = typed<Filter>(lists_[filters][0]);
    bool all = true;
    x::array<Handle>& tracers = lists_[ray_tracers];
    for (std::size_t i = 0; i < tracers.size(); ++i) {
        if (tracers[i].empty()) tracers[i] = Handle::owning(new RayTracer);
        Handle hold = tracers[i];
        if (!module_of<RayTracer>(hold)->SetFilter(filter)) all = false;
    }
    return all;
}

void Kernel::SetColorHooks(ColorHookCallback callback, float value) {
    Material::color_hook() = ColorHook{callback, value, false};
    Emittance::color_hook() = ColorHook{callback, value, false};
    const Linker& linker = *linker_.get_or_create();
    hook_registered<Material>(linker, type_material, callback, value);
    hook_registered<Emittance>(linker, type_emittance, callback, value);
}

// --- render settings ---

x::iconnector<RenderSettings> Kernel::GetRenderSettings() {
    auto settings = x::iconnector<RenderSettings>::owning(new RenderSettings(linker_));
    settings->rayTracers = lists_[ray_tracers];
    settings->irradianceEstimators = lists_[irradiance_estimators];
    settings->directLightEstimators = lists_[direct_light_estimators];
    settings->environments = lists_[environments];
    settings->filters = lists_[filters];
    settings->activeRayTracer = Handle::from_block(active_ray_tracer_.block());
    settings->activeIrradianceEstimator = Handle::from_block(active_irradiance_estimator_.block());
    settings->activeDirectLightEstimator = Handle::from_block(active_direct_light_estimator_.block());
    settings->activeEnvironment = Handle::from_block(active_environment_.block());
    settings->activeFilter = Handle::from_block(active_filter_.block());
    // Default global settings, not the scene's own.
    if (!active_scene_.empty() && settings->globalSettings.empty())
        settings->globalSettings = Handle::owning(new GlobalSettings);
    return settings;
}

x::iconnector<GlobalSettings> Kernel::SetRenderSettings(const RenderSettings& settings) {
    lists_[ray_tracers] = settings.rayTracers;
    lists_[irradiance_estimators] = settings.irradianceEstimators;
    lists_[direct_light_estimators] = settings.directLightEstimators;
    lists_[environments] = settings.environments;
    lists_[filters] = settings.filters;
    active_ray_tracer_ = x::iconnector<RayTracer>::from_block(settings.activeRayTracer.block());
    active_irradiance_estimator_ =
        x::iconnector<IrradianceEstimator>::from_block(settings.activeIrradianceEstimator.block());
    active_direct_light_estimator_ =
        x::iconnector<DirectLightEstimator>::from_block(settings.activeDirectLightEstimator.block());
    active_environment_ = x::iconnector<Environment>::from_block(settings.activeEnvironment.block());
    active_filter_ = x::iconnector<Filter>::from_block(settings.activeFilter.block());

    x::iconnector<Scene>* active = GetActiveSceneHandle();
    if (active->empty()) return x::iconnector<GlobalSettings>();
    auto* scene = dynamic_cast<Scene*>(static_cast<Object*>(active->block()->object));
    if (!scene) return x::iconnector<GlobalSettings>();
    scene->EditGlobalSettings();
    return typed<GlobalSettings>(scene->globalSettings);
}

bool Kernel::LoadRenderSettings(const x::string& file, int* index) {
    int found = -1;
    x::array<Handle>& modellers_list = lists_[modellers];
    for (std::size_t i = 0; i < modellers_list.size() && found == -1; ++i) {
        if (modellers_list[i].empty()) modellers_list[i] = Handle::owning(new Modeller);
        Handle hold = modellers_list[i];
        Modeller* modeller = module_of<Modeller>(hold);
        if (!modeller->CanLoad(file) || modeller->PeekType(file) != type_render_settings) continue;
        auto settings = x::iconnector<RenderSettings>::owning(new RenderSettings(linker_));
        if (!modeller->Load(file, settings)) continue;
        SetRenderSettings(*settings);
        found = static_cast<int>(i);
    }
    if (index) *index = found;
    return found != -1;
}

// --- rendering ---

bool Kernel::PrepareRender() {
    ++render_serial_;
    x::float_image unused;  // the steps before rendering take no image
    if (!ApplyFilters(unused, Filter::before_render)) {
        PassFilterToRayTracers();
        return false;
    }
    return PassFilterToRayTracers();
}

bool Kernel::Render(x::float_image& target, bool mapPixels) {
    ++render_serial_;
    struct Running {
        std::atomic<int>& count;
        explicit Running(std::atomic<int>& c) : count(c) { ++count; }
        ~Running() { --count; }
    } running(renders_running_.count);
    // A failing step before the render ends the steps but not the render.
    bool prepared = ApplyFilters(target, Filter::before_render);
    bool passed = PassFilterToRayTracers();
    prepared = prepared && passed;

    if (active_ray_tracer_.empty()) {
        GetLog().write("Warning: Active ray tracer is null\n");
        // The plain tracer stays active; it is in no list and gets no filter.
        active_ray_tracer_ = x::iconnector<RayTracer>::owning(new RayTracer);
    }
    x::iconnector<RayTracer> tracer = active_ray_tracer_;
    bool rendered = tracer->Render(target);

    if (!ApplyFilterList(target, lists_[filters], Filter::after_render, mapPixels)) return false;
    return prepared && rendered;
}

bool Kernel::SaveImage(const x::string& file, const x::float_image& image, PixelCallback callback,
                       std::int32_t reduction) {
    for (std::size_t i = 0; i < lists_[image_handlers].size(); ++i)
        if (image_handler_at(i)->SaveImage(file, image, callback, reduction, true)) return true;
    return false;
}

bool Kernel::SaveBitmap(const x::string& file, const x::image<x::rgb8>& image) {
    for (std::size_t i = 0; i < lists_[image_handlers].size(); ++i)
        if (image_handler_at(i)->SaveBitmap(file, image)) return true;
    return false;
}

}  // namespace Oxel
