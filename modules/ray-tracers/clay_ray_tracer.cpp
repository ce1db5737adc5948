// "Clay Ray Tracer": a clay preview of the active scene. For the length of one render
// every opaque model of the scene holds one shared material (a new "Whitted Material"
// by default, the tracer's one child) in place of its own, and another ray tracer of
// the kernel renders the image: the one named by "Base Ray Tracer". The tracer draws
// no pixel itself; image, passes, threads and stops belong to the base tracer.
//
//   "Base Ray Tracer"  String  ""  the kernel's ray tracer that renders (empty: nothing)
//
// Child: the clay material; "./" + its name + "/Set " + a material module's name
// replaces it by a new module of that name.
//
// The swap runs on the thread that calls Render, before the base tracer starts its
// workers, and every model gets its own material back after the base render, also
// when it fails or throws (see engine/scene/material_swap.h).
#include "core/kinds/appearance/material.h"
#include "core/kinds/render/ray_tracer.h"

#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"
#include "engine/registry/module_slot.h"
#include "engine/scene/material_swap.h"
#include "engine/scene/scene.h"

#include <mutex>

namespace {

using Oxel::Handle;

Oxel::ModuleKernel kernel;

x::Log& log() { return kernel ? kernel->GetLog() : *x::default_instance<x::Log>::get(); }

class CClayRayTracer : public Oxel::Module<CClayRayTracer, Oxel::RayTracer> {
public:
    static constexpr const char* module_name = "Clay Ray Tracer";
    static const Oxel::ParameterTable<CClayRayTracer>& Parameters();

    CClayRayTracer() {
        // Made from the registry of the kernel the module works for; without one the
        // clay material stays empty and reads as the plain material.
        if (kernel) {
            Oxel::Linker* linker = Oxel::EnsureLinker(kernel->GetLinkerHandle());
            Oxel::SetModuleFromRegistry(clay_material, *linker, x::string("Whitted Material"), Oxel::type_material);
        }
        SetName(x::string(module_name));
    }
    CClayRayTracer(const CClayRayTracer& other)
        : Module(other), base_name(other.base_name), swap_(other.swap_), initialised_(other.initialised_) {
        std::lock_guard<std::recursive_mutex> hold(other.base_mutex_);
        base_ = other.base_;
        const Oxel::Object* material = Oxel::HeldObject(other.clay_material);
        if (material) clay_material = material->Clone();
    }

    static bool SetModuleKernel(Oxel::Kernel* k) {
        kernel = k;
        return k != nullptr;
    }

    Handle Clone() const override { return Handle::owning(new CClayRayTracer(*this)); }

    // --- the clay material, the one child ---
    unsigned GetChildCount() const override { return 1; }
    Handle* GetChildSlot(unsigned) override { return nullptr; }
    const Handle* GetChildSlotConst(unsigned index) const override { return index == 0 ? &clay_material : nullptr; }
    bool SetChild(const x::string& name, const Handle& child, int) override {
        if (Oxel::HeldType(child) != Oxel::type_material) return false;
        if (!(Oxel::FillSlot<Oxel::Material>(clay_material)->GetName() == name)) return false;
        clay_material = child;
        return true;
    }

    Oxel::StringList GetCommandNames(Oxel::ObjectStack* stack) override {
        Oxel::StringList names = RayTracer::GetCommandNames(stack);
        const x::string name = Oxel::HeldAs<Oxel::Material>(clay_material)->GetName();
        Oxel::AppendSlotCommands(names, x::string("./") + name + "/", Oxel::StackLinker(stack), Oxel::type_material,
                                 name, false);
        return names;
    }
    bool ExecuteCommand(const x::string& command, Oxel::ObjectStack* stack) override {
        if (command.equals("Stop Tracing") || command.equals("Stop Tracing Next Pass")) {
            std::lock_guard<std::recursive_mutex> hold(base_mutex_);
            return !base_.empty() && base_->ExecuteCommand(command, stack);
        }
        // "Set " only: the clay material cannot be emptied.
        x::string module;
        if (Oxel::ParseSlotCommand(Oxel::PathTail(command).view(), module) != Oxel::SlotVerb::set) return false;
        return Oxel::RunNamedSlotCommand<Oxel::Material>(clay_material, Oxel::type_material, command, stack);
    }

    // --- stops and progress go to the base tracer while it renders ---
    bool Stop() override {
        std::lock_guard<std::recursive_mutex> hold(base_mutex_);
        return !base_.empty() && base_->Stop();
    }
    bool StopWithCallback(Oxel::StopCallback callback, std::intptr_t data) override {
        std::lock_guard<std::recursive_mutex> hold(base_mutex_);
        return !base_.empty() && base_->StopWithCallback(callback, data);
    }
    float GetProgress(x::string* status) override {
        std::lock_guard<std::recursive_mutex> hold(base_mutex_);
        if (base_.empty()) return RayTracer::GetProgress(status);
        return base_->GetProgress(status);
    }

    bool InitializeThread(int index, int offset) override;
    bool Finish() override;
    bool IsInitialized() const override { return initialised_; }
    bool Render(x::float_image& image) override;

    x::string base_name;
    Handle clay_material;

private:
    void SetBase(const x::iconnector<Oxel::RayTracer>& tracer) {
        std::lock_guard<std::recursive_mutex> hold(base_mutex_);
        base_ = tracer;
    }
    // The active scene, an empty one made active when there is none.
    Oxel::Scene& ActiveScene() {
        x::iconnector<Oxel::Scene>* scene = kernel->GetActiveSceneHandle();
        if (scene->empty()) kernel->SetActiveScene(x::iconnector<Oxel::Scene>::owning(new Oxel::Scene));
        return *kernel->GetActiveSceneHandle()->get_or_create();
    }

    // Set and released on the render thread, read by the threads that stop the render
    // or ask its progress.
    mutable std::recursive_mutex base_mutex_;
    x::iconnector<Oxel::RayTracer> base_;
    Oxel::MaterialSwap swap_;
    bool initialised_ = false;
};

const Oxel::ParameterTable<CClayRayTracer>& CClayRayTracer::Parameters() {
    using C = CClayRayTracer;
    static const Oxel::ParameterTable<C> table = {
        Oxel::param<C>(
            "Base Ray Tracer", x::value_type::string, "", [](C& c, x::any& v) { v = c.base_name; },
            [](C& c, const x::any& v) {
                if (v.get_type() != x::value_type::string) return false;
                c.base_name = v.get_string();
                return true;
            }),
    };
    return table;
}

bool CClayRayTracer::InitializeThread(int, int) {
    if (initialised_) {
        log().write("Warning: Clay ray tracer already initialized.\n");
        return false;
    }
    initialised_ = true;
    try {
        swap_.Clear();
        if (!kernel) return false;
        x::iconnector<Oxel::RayTracer> found;
        const x::array<Handle>& tracers = kernel->GetList(Oxel::Kernel::ray_tracers);
        for (std::size_t i = 0; i < tracers.size() && found.empty(); ++i)
            if (!tracers[i].empty() && tracers[i]->HasName(base_name))
                found = x::iconnector_cast<Oxel::RayTracer>(tracers[i]);
        if (found.empty()) {
            SetBase(x::iconnector<Oxel::RayTracer>());
            return false;
        }
        SetBase(found);
        Oxel::Scene& scene = ActiveScene();
        swap_.Save(scene);
        swap_.Replace(clay_material);
        return true;
    } catch (...) {
        log().write("Warning: Exception caught during init procedure\n");
        return false;
    }
}

bool CClayRayTracer::Finish() {
    if (!initialised_) {
        log().write("Warning: Clay ray tracer not properly initialized.\n");
        return false;
    }
    initialised_ = false;
    try {
        SetBase(x::iconnector<Oxel::RayTracer>());
        swap_.Restore();
        return true;
    } catch (...) {
        log().write("Warning: Exception caught during shutdown procedure.\n");
        return false;
    }
}

bool CClayRayTracer::Render(x::float_image& image) {
    if (base_name.empty()) return true;
    if (!InitializeThread(0, 0)) {
        Finish();
        return false;
    }
    // Held by base_ until Finish; read here without a copy of the handle.
    Oxel::RayTracer* base = nullptr;
    {
        std::lock_guard<std::recursive_mutex> hold(base_mutex_);
        base = base_.get();
    }
    // The base tracer's answer is the render's: a failed clay render is reported as
    // one. Every model gets its own material back whatever the base tracer does.
    bool rendered = false;
    try {
        rendered = base->Render(image);
    } catch (...) {
        log().write("Warning: Exception caught during rendering with ").write(base_name.c_str()).write(".\n");
    }
    bool finished = Finish();
    return rendered && finished;
}

}  // namespace

// The record by hand: a clay tracer is made only for the kernel its hook was given
// (its clay material comes from that kernel's registry), so the record states the
// type rather than making one to ask.
Oxel::ModuleRecord CClayRayTracerRecord() {
    Oxel::ModuleRecord r;
    r.create = []() -> Oxel::Object* { return new CClayRayTracer; };
    r.name = []() -> const char* { return CClayRayTracer::module_name; };
    r.version = []() -> const char* { return CClayRayTracer::version(); };
    r.kernel_hook = &CClayRayTracer::SetModuleKernel;
    r.type = Oxel::type_ray_tracer;
    return r;
}
