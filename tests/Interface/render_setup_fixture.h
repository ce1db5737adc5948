// What the tests of Render > Setup share: a kernel started as the program starts it,
// with an active empty scene, the standard ray tracer, the refraction enhanced
// estimator and no irradiance estimator; and a "Density Estimation" that gathers on
// the graphics card, which the engine's own does not.
#pragma once

#include "core/kinds/render/irradiance_estimator.h"
#include "core/kinds/module/module.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"
#include "engine/scene/scene.h"
#include "engine/startup/startup.h"
#include "recording_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class CCardGathering : public Oxel::Module<CCardGathering, Oxel::IrradianceEstimator> {
public:
    static constexpr const char* module_name = "Density Estimation";
    static const Oxel::ParameterTable<CCardGathering>& Parameters() {
        static const Oxel::ParameterTable<CCardGathering> table = {
            Oxel::value("Final Gathering", &CCardGathering::gathering, ""),
            Oxel::value("./Final Gathering/Hardware Rendering", &CCardGathering::hardware, ""),
        };
        return table;
    }
    bool gathering = true;
    bool hardware = true;
};

struct SetupKernel {
    using List = Oxel::Kernel::List;

    SetupKernel() { reset(); }
    ~SetupKernel() {
        kernel = Oxel::Kernel();
        Oxel::GlobalLog = saved_log;
    }
    // The kernel anew; its log records.
    void reset() {
        kernel = Oxel::Kernel();
        Oxel::InitializeApplicationKernel(kernel, x::string(""));
        kernel.SetLog(x::iconnector<x::Log>::owning(log = new RecordingLog));
        auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
        kernel.AddScene(scene);
        kernel.SetActiveScene(scene);
        set_list(Oxel::Kernel::ray_tracers, {make("Standard Ray Tracer")}, 0);
        set_list(Oxel::Kernel::direct_light_estimators, {make("Refraction Enhanced")}, 0);
        set_list(Oxel::Kernel::irradiance_estimators, {}, -1);
        log->text.clear();
    }
    // A new module of the engine's registry.
    Oxel::Handle make(const char* name) {
        const Oxel::Linker& linker = kernel.GetLinker();
        const int index = linker.FindModule(x::string(name), Oxel::type_any);
        EXPECT_GE(index, 0) << name;
        return index < 0 ? Oxel::Handle() : Oxel::Handle::owning(linker.NewObject(index));
    }
    // The list's entries and its active one (-1: none).
    void set_list(List list, std::vector<Oxel::Handle> entries, int active) {
        x::array<Oxel::Handle> l;
        for (const Oxel::Handle& h : entries) l.push_back(h);
        kernel.GetList(list) = l;
        kernel.SetActive(list, active < 0 ? Oxel::Handle() : entries[std::size_t(active)]);
    }
    Oxel::Handle active(List list) { return kernel.GetActive(list); }
    Oxel::Handle tracer(std::size_t i = 0) { return kernel.GetList(Oxel::Kernel::ray_tracers)[i]; }
    Oxel::Handle direct() { return active(Oxel::Kernel::direct_light_estimators); }
    Oxel::Handle irradiance() { return active(Oxel::Kernel::irradiance_estimators); }
    static x::any get(const Oxel::Handle& o, const char* path) {
        x::any v;
        o->GetParameterByPath(x::string(path), v, nullptr);
        v.dereference();
        return v;
    }
    static void set(const Oxel::Handle& o, const char* path, const x::any& v) {
        EXPECT_TRUE(o->SetParameterByPath(x::string(path), v, nullptr)) << path;
    }

    x::iconnector<x::Log> saved_log = Oxel::GlobalLog;
    Oxel::Kernel kernel;
    RecordingLog* log = nullptr;
};
