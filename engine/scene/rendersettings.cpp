/*
 * Holds five lists of render modules, each with an active handle, plus a global settings slot, and
 * serves them as children, commands and parameters. Nearly all of it is driven by the table lists,
 * whose rows tie a path prefix and a module type to the members that store the entries and the
 * active one. A path or command picks its row by prefix, and the row's On(*this) then works on
 * this object's list. The registry handle linker comes into play for naming and adding modules.
 */
#include "engine/scene/rendersettings.h"

#include "core/kinds/render/environment.h"
#include "core/kinds/all.h"
#include "core/object/objectpath.h"
#include "engine/registry/linker.h"
#include "core/kinds/render/ray_tracer.h"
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

// Rows are indexed by the List enumeration, so a new list needs its enumerator and its row at the
// same position, and also a row in Parameters. The members may be declared in another order, as
// filters and environments are, because the rows reach them through member pointers.
const R::ListInfo lists[R::list_count] = {
    {"Ray Tracers", "./Ray Tracers/", "./Ray Tracers/Active", type_ray_tracer, &R::rayTracers,
     &R::activeRayTracer, &SharedDefaultOf<RayTracer>, &NewOf<RayTracer>},
    {"Irradiance Estimators", "./Irradiance Estimators/", "./Irradiance Estimators/Active",
     type_irradiance_estimator, &R::irradianceEstimators, &R::activeIrradianceEstimator,
     &SharedDefaultOf<IrradianceEstimator>, &NewOf<IrradianceEstimator>},
    {"Direct Light Estimators", "./Direct Light Estimators/", "./Direct Light Estimators/Active",
     type_direct_light_estimator, &R::directLightEstimators, &R::activeDirectLightEstimator,
     &SharedDefaultOf<DirectLightEstimator>, &NewOf<DirectLightEstimator>},
    {"Environments", "./Environments/", "./Environments/Active", type_environment, &R::environments,
     &R::activeEnvironment, &SharedDefaultOf<Environment>, &NewOf<Environment>},
    {"Filters", "./Filters/", "./Filters/Active", type_filter, &R::filters, &R::activeFilter,
     &SharedDefaultOf<Filter>, &NewOf<Filter>},
};

constexpr const char* global_settings_prefix = "./Global Settings/";

using x::begins_with;

using x::ends_with;

}  // namespace

// A number out of range falls back to the ray tracers instead of reading past the table. Callers
// that can hold list_count, the "no such list" answer of ListOfActiveName, must test for it
// themselves.
const R::ListInfo& RenderSettings::Info(unsigned list) { return lists[list < list_count ? list : 0]; }

RenderSettings::RenderSettings() = default;
RenderSettings::RenderSettings(const x::iconnector<Linker>& linker_) : linker(linker_) {}
RenderSettings::~RenderSettings() = default;

int RenderSettings::GetModuleType() const { return type_render_settings; }
x::string RenderSettings::GetModuleName() const { return x::string("Default Render Settings"); }

// The const_cast serves the return type only. An empty slot yields an object shared with other
// readers, so the result is for reading and not for changing.
Object* RenderSettings::ReadEntry(unsigned list, std::size_t i) const {
    return const_cast<Object*>(&Info(list).On(*this).Entry(i));
}

// --- children ---

unsigned RenderSettings::GetChildCount() const {
    // The extra one is the global settings slot, which is counted even while it is empty.
    return static_cast<unsigned>(CountEntries(*this, lists, list_count) + 1);
}

Handle* RenderSettings::GetChildSlot(unsigned index) {
    std::size_t i = index;
    unsigned list;
    // LocateEntry turns i into the index within the list it finds, or into what is left over after
    // all lists. With two ray tracers and one filter, indices 0 and 1 are the ray tracers, 2 is
    // the filter, 3 leaves 0 and means the global settings, and 4 leaves 1 and gives null.
    if (LocateEntry(*this, lists, list_count, i, list)) return &(this->*Info(list).entries)[i];
    return i == 0 ? &globalSettings : nullptr;
}

x::string RenderSettings::GetChildName(unsigned index) const {
    std::size_t i = index;
    unsigned list;
    // The result starts with the same prefix that SetChild sorts by, so a child can be stored
    // again under the name it was listed with.
    if (LocateEntry(*this, lists, list_count, i, list)) return Info(list).prefix + ReadEntry(list, i)->GetName();
    if (i == 0) return global_settings_prefix + HeldAs<GlobalSettings>(globalSettings)->GetName();
    return x::string();
}

bool RenderSettings::SetChild(const x::string& path, const Handle& child, int) {
    int type = HeldType(child);
    for (unsigned list = 0; list < list_count; ++list) {
        const ListInfo& info = Info(list);
        if (!begins_with(path.view(), info.prefix)) continue;
        // Once a prefix matches, a child of another type is refused outright. The rest of the path
        // is not looked at: the child is appended, not put in place of an entry of that name.
        if (type != info.type) return false;
        info.On(*this).Append(child);
        return true;
    }
    if (!begins_with(path.view(), global_settings_prefix) || type != type_global_settings) return false;
    globalSettings = child;
    return true;
}

// --- commands ---

StringList RenderSettings::GetCommandNames(ObjectStack*) {
    StringList names;
    // Listing uses the registry as it is; making one is left to ExecuteCommand, and there to the
    // add verb.
    Linker* registry = HeldLinker(linker);
    for (unsigned list = 0; list < list_count; ++list) {
        const ListInfo& info = Info(list);
        x::string prefix(info.prefix);
        AppendAddCommands(names, info.On(*this), prefix, RegistryModuleNames(registry, info.type));
        info.On(*this).AppendEntryCommands(names, prefix);
    }
    return names;
}

bool RenderSettings::ExecuteCommand(const x::string& command, ObjectStack*) {
    for (unsigned list = 0; list < list_count; ++list) {
        const ListInfo& info = Info(list);
        if (!begins_with(command.view(), info.prefix)) continue;
        // The list's own component is cut off, so the parser sees just the verb and what follows
        // it.
        x::string rest = PathTail(command);
        ListCommand parsed = ParseListCommand(rest.view(), false);
        // Only an addition needs the registry; one is made for an object without.
        Linker* registry = parsed.verb == ListVerb::add ? EnsureLinker(linker) : nullptr;
        return info.On(*this).Run(parsed, registry, info.type, true);
    }
    return false;
}

// --- parameters ---

const ParameterTable<RenderSettings>& RenderSettings::Parameters() {
    // The predicate captures the list number by value because it lives on in the static table
    // after this lambda has returned. It claims a name for exactly one row, and the result
    // list_count matches none.
    auto row = [](unsigned list) {
        return lists[list].ActiveParameter().answering([list](const x::string& n) { return ListOfActiveName(n) == list; });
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
    // The search starts at 2 to step over "./". In "./Filters/Active" the next slash is at 9, so 7
    // characters from 2 give "Filters"; "./Filters/Soft/Active" gives the same. "./Active" has no
    // further slash, which leaves an empty name that matches no list.
    std::size_t slash = n.find('/', 2);
    std::string_view list_name = slash == std::string_view::npos ? std::string_view() : n.substr(2, slash - 2);
    for (unsigned list = 0; list < list_count; ++list)
        if (list_name == Info(list).name) return list;
    return list_count;
}

}  // namespace Oxel
