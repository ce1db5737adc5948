// Oxel::RenderSettings: a named, self-contained set of the modules that decide how a
// scene is rendered (ray tracers, irradiance estimators, direct light estimators,
// environments and filters, each list with one active entry) and optional global
// settings. It is what render settings files and presets hold and what the kernel
// takes a snapshot into or adopts.
//
// Its lists are reached as the kernel's are: "./Ray Tracers/" and the like, the
// parameters "./<List>/Active" and the commands "Add", "Make Active" and "Remove".
// Modules are added by name through its own registry handle (the kernel's, when
// the kernel made the object).
#pragma once

#include "core/base/iconnector.h"
#include "core/object/object.h"
#include "core/object/parameters.h"
#include "core/base/xarray.h"
#include "engine/registry/module_list.h"

namespace Oxel {

class Linker;

class RenderSettings : public Declared<RenderSettings, Object> {
public:
    // The lists in enumeration order (children, parameters, commands).
    enum List : unsigned {
        list_ray_tracers,
        list_irradiance_estimators,
        list_direct_light_estimators,
        list_environments,
        list_filters,
        list_count
    };

    using ListInfo = ModuleListInfo<RenderSettings>;
    static const ListInfo& Info(unsigned list);

    RenderSettings();
    explicit RenderSettings(const x::iconnector<Linker>& linker);
    RenderSettings(const RenderSettings&) = delete;
    RenderSettings& operator=(const RenderSettings&) = delete;
    ~RenderSettings() override;

    int GetModuleType() const override;
    x::string GetModuleName() const override;

    // The list entries in enumeration order, then the global settings.
    unsigned GetChildCount() const override;
    Handle* GetChildSlot(unsigned index) override;
    x::string GetChildName(unsigned index) const override;
    bool SetChild(const x::string& path, const Handle& child, int type_filter) override;

    StringList GetCommandNames(ObjectStack* stack) override;
    bool ExecuteCommand(const x::string& command, ObjectStack* stack) override;

    // The five "Active" parameters. Any name "./" + list name + "/.../Active"
    // answers as that list's own; reading one gives an empty active entry a default
    // object first, so even its type is read.
    static const ParameterTable<RenderSettings>& Parameters();

    // Entry i of a list; the list class's shared default for an empty slot.
    Object* ReadEntry(unsigned list, std::size_t i) const;

    // --- data, in declaration order ---
    x::iconnector<Linker> linker;
    x::array<Handle> rayTracers;
    x::array<Handle> irradianceEstimators;
    x::array<Handle> directLightEstimators;
    x::array<Handle> filters;
    x::array<Handle> environments;
    Handle activeRayTracer;
    Handle activeIrradianceEstimator;
    Handle activeDirectLightEstimator;
    Handle activeFilter;
    Handle activeEnvironment;
    Handle globalSettings;

private:
    static unsigned ListOfActiveName(const x::string& name);
};

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::RenderSettings)
