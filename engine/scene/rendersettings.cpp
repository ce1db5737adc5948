#include "engine/scene/rendersettings.h"

#include "core/kinds/environment.h"
#include "core/kinds/all.h"
#include "core/object/objectpath.h"
#include "engine/registry/linker.h"
#include "core/kinds/ray_tracer.h"
#include "engine/scene/globalsettings.h"
#include "engine/registry/module_slot.h"

#include <string_view>

namespace Oxel {

namespace {
// The registry's built-in "Default Render Settings" (-7) creates RenderSettings objects.
const bool render_settings_installed =
    (Linker::SetBuiltin(-7, []() -> Object* { return new RenderSettings; }, x::default_instance<RenderSettings>::get()), true);
}  // namespace

namespace {


using R = RenderSettings;

const R::ListInfo lists[R::list_count] = {
    {"Ray Tracers", "./Ray Tracers/", type_ray_tracer, &R::rayTracers, &R::activeRayTracer,
     &SharedDefaultOf<RayTracer>, &NewOf<RayTracer>},
    {"Irradiance Estimators", "./Irradiance Estimators/", type_irradiance_estimator, &R::irradianceEstimators,
     &R::activeIrradianceEstimator, &SharedDefaultOf<IrradianceEstimator>, &NewOf<IrradianceEstimator>},
    {"Direct Light Estimators", "./Direct Light Estimators/", type_direct_light_estimator,
     &R::directLightEstimators, &R::activeDirectLightEstimator, &SharedDefaultOf<DirectLightEstimator>,
     &NewOf<DirectLightEstimator>},
    {"Environments", "./Environments/", type_environment, &R::environments, &R::activeEnvironment,
     &SharedDefaultOf<Environment>, &NewOf<Environment>},
    {"Filters", "./Filters/", type_filter, &R::filters, &R::activeFilter, &SharedDefaultOf<Filter>,
     &NewOf<Filter>},
};

constexpr const char* global_settings_prefix = "./Global Settings/";

using x::begins_with;

using x::ends_with;

using x::text_of;

Object* read_slot(const R::ListInfo& info, const Handle& h) {
    Object* o = HeldObject(h);
    return o ? o : info.shared_default();
}

long find_entry(const R& settings, unsigned list, const x::string& name) {
    const x::array<Handle>& entries = settings.*R::Info(list).entries;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (settings.ReadEntry(list, i)->HasName(name)) return static_cast<long>(i);
    return -1;
}

Parameter<R> active_parameter(unsigned list) {
    static const char* const names[R::list_count] = {"./Ray Tracers/Active", "./Irradiance Estimators/Active",
                                                     "./Direct Light Estimators/Active", "./Environments/Active",
                                                     "./Filters/Active"};
    return param<R>(
        names[list], typed_by_value, "",
        [list](R& s, x::any& v) {
            const R::ListInfo& l = R::Info(list);
            Handle& active = s.*l.active;
            if (active.empty()) active = Handle::owning(l.create());
            v = read_slot(l, active)->GetName();
        },
        [list](R& s, const x::any& v) {
            if (v.get_type() != x::value_type::string) return false;
            const R::ListInfo& l = R::Info(list);
            long i = find_entry(s, list, v.get_string());
            s.*l.active = i < 0 ? Handle() : (s.*l.entries)[static_cast<std::size_t>(i)];
            return true;
        });
}

}  // namespace

const R::ListInfo& RenderSettings::Info(unsigned list) { return lists[list < list_count ? list : 0]; }

RenderSettings::RenderSettings() = default;
RenderSettings::RenderSettings(const x::iconnector<Linker>& linker_) : linker(linker_) {}
RenderSettings::~RenderSettings() = default;

int RenderSettings::GetModuleType() const { return type_render_settings; }
x::string RenderSettings::GetModuleName() const { return x::string("Default Render Settings"); }

Object* RenderSettings::ReadEntry(unsigned list, std::size_t i) const {
    const ListInfo& info = Info(list);
    return read_slot(info, (this->*info.entries)[i]);
}

// --- children ---

unsigned RenderSettings::GetChildCount() const {
    std::size_t n = 1;
    for (unsigned list = 0; list < list_count; ++list) n += (this->*Info(list).entries).size();
    return static_cast<unsigned>(n);
}

Handle* RenderSettings::GetChildSlot(unsigned index) {
    std::size_t i = index;
    for (unsigned list = 0; list < list_count; ++list) {
        x::array<Handle>& entries = this->*Info(list).entries;
        if (i < entries.size()) return &entries[i];
        i -= entries.size();
    }
    return i == 0 ? &globalSettings : nullptr;
}

x::string RenderSettings::GetChildName(unsigned index) const {
    std::size_t i = index;
    for (unsigned list = 0; list < list_count; ++list) {
        const ListInfo& info = Info(list);
        const x::array<Handle>& entries = this->*info.entries;
        if (i < entries.size()) return info.prefix + read_slot(info, entries[i])->GetName();
        i -= entries.size();
    }
    if (i == 0) return global_settings_prefix + HeldAs<GlobalSettings>(globalSettings)->GetName();
    return x::string();
}

bool RenderSettings::SetChild(const x::string& path, const Handle& child, int) {
    int type = HeldType(child);
    for (unsigned list = 0; list < list_count; ++list) {
        const ListInfo& info = Info(list);
        if (!begins_with(path.view(), info.prefix)) continue;
        if (type != info.type) return false;
        x::array<Handle>& entries = this->*info.entries;
        entries.push_back(child);
        Handle& active = this->*info.active;
        if (active.empty()) active = entries[0];
        return true;
    }
    if (!begins_with(path.view(), global_settings_prefix) || type != type_global_settings) return false;
    globalSettings = child;
    return true;
}

// --- commands ---

StringList RenderSettings::GetCommandNames(ObjectStack*) {
    StringList names;
    Linker* registry = HeldLinker(linker);
    for (unsigned list = 0; list < list_count; ++list) {
        const ListInfo& info = Info(list);
        x::string prefix(info.prefix);
        for (const x::string& module : RegistryModuleNames(registry, info.type))
            if (find_entry(*this, list, module) < 0) names.push_back(prefix + "Add " + module);
        const x::array<Handle>& entries = this->*info.entries;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            x::string entry = prefix + ReadEntry(list, i)->GetName();
            names.push_back(entry + "/Make Active");
            names.push_back(entry + "/Remove");
        }
    }
    return names;
}

bool RenderSettings::ExecuteCommand(const x::string& command, ObjectStack*) {
    for (unsigned list = 0; list < list_count; ++list) {
        const ListInfo& info = Info(list);
        if (!begins_with(command.view(), info.prefix)) continue;
        x::array<Handle>& entries = this->*info.entries;
        Handle& active = this->*info.active;
        x::string rest = PathTail(command);
        std::string_view r = rest.view();
        if (begins_with(r, "Add ")) {
            x::string name = text_of(r.substr(4));
            return AddListEntry(entries, active, EnsureLinker(linker), name, info.type, find_entry(*this, list, name));
        }
        bool make_active = ends_with(r, "/Make Active");
        if (!make_active && !ends_with(r, "/Remove")) return false;
        return RunEntryCommand(entries, active, make_active, find_entry(*this, list, text_of(FirstComponent(r))));
    }
    return false;
}

// --- parameters ---

const ParameterTable<RenderSettings>& RenderSettings::Parameters() {
    auto row = [](unsigned list) {
        return active_parameter(list).answering([list](const x::string& n) { return ListOfActiveName(n) == list; });
    };
    static const ParameterTable<RenderSettings> table = {
        row(list_ray_tracers),  row(list_irradiance_estimators), row(list_direct_light_estimators),
        row(list_environments), row(list_filters),
    };
    return table;
}

unsigned RenderSettings::ListOfActiveName(const x::string& name) {
    std::string_view n = name.view();
    if (!BeginsWithDotSlash(n) || !ends_with(n, "/Active")) return list_count;
    std::size_t slash = n.find('/', 2);
    std::string_view list_name = slash == std::string_view::npos ? std::string_view() : n.substr(2, slash - 2);
    for (unsigned list = 0; list < list_count; ++list)
        if (list_name == Info(list).name) return list;
    return list_count;
}

}  // namespace Oxel
