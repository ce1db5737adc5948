// Stand-ins for the kernel's bitmap cache, render-settings exchange and rendering
// until their own source files join this tree; this file goes when they do.
// Rendering, image saving and bitmap retrieval refuse; the library bitmaps and
// the render-settings exchange do the plain work that loading and saving need.
#include "engine/kernel.h"

#include "engine/globalsettings.h"
#include "engine/rendersettings.h"
#include "engine/scene.h"

namespace Oxel {

Kernel::BitmapRecord Kernel::RetrieveBitmap(const x::string&, int) { return BitmapRecord(); }

bool Kernel::Render(x::float_image&) { return false; }

bool Kernel::SaveImage(const x::string&, const x::float_image&, PixelCallback, std::int32_t) { return false; }

void Kernel::CollectLibraryBitmaps(x::array<BitmapInfo>& list) {
    for (const Handle& h : lists_[libraries]) {
        const MaterialLibrary* library = dynamic_cast<const MaterialLibrary*>(h.get());
        if (library) list.insert_range(list.size(), library->bitmaps.size(), library->bitmaps.data(), -1);
    }
}

namespace {

// The five render lists of the kernel and of render settings, side by side.
struct RenderList {
    Kernel::List kernel;
    RenderSettings::List settings;
};

const RenderList render_lists[] = {
    {Kernel::ray_tracers, RenderSettings::list_ray_tracers},
    {Kernel::irradiance_estimators, RenderSettings::list_irradiance_estimators},
    {Kernel::direct_light_estimators, RenderSettings::list_direct_light_estimators},
    {Kernel::environments, RenderSettings::list_environments},
    {Kernel::filters, RenderSettings::list_filters},
};

}  // namespace

x::iconnector<RenderSettings> Kernel::GetRenderSettings() {
    x::iconnector<RenderSettings> settings = x::iconnector<RenderSettings>::owning(new RenderSettings(linker_));
    for (const RenderList& r : render_lists) {
        const RenderSettings::ListInfo& info = RenderSettings::Info(r.settings);
        (*settings).*info.entries = lists_[r.kernel];
        (*settings).*info.active = GetActive(r.kernel);
    }
    if (!active_scene_.empty()) settings->globalSettings = Handle::owning(new GlobalSettings);
    return settings;
}

x::iconnector<GlobalSettings> Kernel::SetRenderSettings(const RenderSettings& settings) {
    for (const RenderList& r : render_lists) {
        const RenderSettings::ListInfo& info = RenderSettings::Info(r.settings);
        lists_[r.kernel] = settings.*info.entries;
        SetActive(r.kernel, settings.*info.active);
    }
    x::iconnector<Scene>* scene = GetActiveSceneHandle();
    if (scene->empty()) return x::iconnector<GlobalSettings>();
    (*scene)->EditGlobalSettings();
    return x::iconnector_cast<GlobalSettings>((*scene)->globalSettings);
}

}  // namespace Oxel
