// The modules a kernel needs before anything can be loaded or rendered: a scene
// reader and writer per format, an image handler, an environment, a ray tracer
// and a direct light estimator, installed from the registry in registration order.
#include "engine/kernel/kernel.h"

namespace Oxel {

Object* Kernel::NewModule(int index) { return linker_.get_or_create()->NewObject(index); }

void Kernel::SetDefaultModules() {
    struct Rule {
        int type;
        List list;
        bool only_into_empty;
    };
    // Irradiance estimators and filters are never installed: they are choices.
    static const Rule rules[] = {
        {type_environment, environments, true},  {type_ray_tracer, ray_tracers, true},
        {type_direct_light_estimator, direct_light_estimators, true},
        {type_image_handler, image_handlers, false}, {type_modeller, modellers, false},
        {type_interface, interfaces, false},
    };
    // Without a registry of its own the kernel reads the shared empty one, and
    // nothing is installed.
    for (int i = 0; i < GetLinker().GetModuleCount(); ++i) {
        int type = GetLinker().GetModuleType(i);
        const Rule* rule = nullptr;
        for (const Rule& r : rules)
            if (r.type == type) rule = &r;
        if (!rule || (rule->only_into_empty && !lists_[rule->list].empty())) continue;
        Object* created = NewModule(i);
        if (!created) continue;
        lists_[rule->list].push_back(Handle::owning(created));
        ActivateFirstIfNone(rule->list);
    }
    // The first entries become active, whatever the initialisation script chose.
    for (List l : {image_handlers, environments, modellers, ray_tracers, irradiance_estimators,
                   direct_light_estimators, interfaces}) {
        if (!lists_[l].empty()) SetActive(l, lists_[l][0]);
    }
}

}  // namespace Oxel
