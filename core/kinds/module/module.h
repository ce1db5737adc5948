// What every module kind shares: the record a module type is registered with, the
// base that gives a built-in module its identity and declared parameters, and the
// colour hook of materials and emittances.
//
// A built-in module is one class in one file:
//
//   class CSphere : public Oxel::Module<CSphere, Oxel::Surface> {
//   public:
//       static constexpr const char* module_name = "Sphere";
//       static const Oxel::ParameterTable<CSphere>& Parameters();   // optional, as Declared
//       ...
//   };
//   OXEL_MODULE(CSphere)
//
// OXEL_MODULE defines CSphereRecord(), the function the built-in module table lists.
// The type code is the kind's; a class may declare `static bool SetModuleKernel(
// Oxel::Kernel*)` to receive the kernel it works for, and `module_version` when its
// version is not the built-in "1.02".
#pragma once


#include "core/shading/light/emittance.h"
#include "core/shading/hit/hitrecord.h"
#include "core/base/iconnector.h"
#include "core/shading/light/material.h"
#include "core/object/object.h"
#include "core/math/ray.h"
#include "core/color/shadingcolor.h"
#include "core/geometry/shapes/surface.h"
#include "core/shading/textures/texture.h"
#include "core/math/transform.h"
#include "core/math/vec2.h"
#include "core/math/vec3.h"

#include "core/object/parameters.h"

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace x {
class float_image;
class random;
}  // namespace x

namespace Oxel {

class Model;
class Interior;

// The class-wide colour hook of materials (and, separately, of emittances): every
// colour their rendering parts read from a texture passes it. With the square flag
// each channel is squared; otherwise a callback, when set, may rewrite the colour.
// The value is stored for the hook's users and not read here.
using ColorHookCallback = void (*)(x::shading_color* colour);

struct ColorHook {
    ColorHookCallback callback = nullptr;
    float value = 1;
    bool square = false;

    void apply(x::shading_color& c) const {
        if (square) {
            c.r *= c.r;
            c.g *= c.g;
            c.b *= c.b;
        } else if (callback) {
            callback(&c);
        }
    }
};

}  // namespace Oxel

namespace OxelPlugin {
class Object;
}  // namespace OxelPlugin

namespace Oxel {

class Kernel;

// A module's registration functions, as every module source file begins with them.
using CreateFunction = Object* (*)();
using TextFunction = const char* (*)();
// Receives the kernel the module works for (the module keeps it for its log and
// the active modules); answers whether it accepted it.
using KernelHook = bool (*)(Kernel*);
// A plug-in library's object factory, for plug-ins built on the interface classes.
using PluginCreateFunction = OxelPlugin::Object* (*)();
// A template module's factory: a new template module owning the plug-in object.
using WrapFunction = Object* (*)(OxelPlugin::Object* plugin_object);

// One registered module type. Any function may be absent.
struct ModuleRecord {
    CreateFunction create = nullptr;
    TextFunction name = nullptr;
    TextFunction version = nullptr;
    // Plug-ins built on the interface classes only: the display name of the
    // template module that presents their objects to the renderer.
    TextFunction template_name = nullptr;
    KernelHook kernel_hook = nullptr;
    std::int32_t type = 0;
    // The two creation roles of plug-in objects. A record with a template name
    // makes its plug-in object here (its `create` is not used); a template module
    // (type with template_bit) creates only by wrapping such an object.
    PluginCreateFunction create_plugin = nullptr;
    WrapFunction wrap = nullptr;
};

// The kernel a module type works for, as its kernel hook last gave it: a module
// file keeps it at file level for its log and the active modules. A kernel that
// goes clears every one that names it (Forget), so that a module never reaches a
// kernel that no longer exists; the module then works as it does without one.
// Reads are plain loads: render threads read it at every use.
class ModuleKernel {
public:
    constexpr ModuleKernel() noexcept = default;
    ModuleKernel(const ModuleKernel&) = delete;
    ModuleKernel& operator=(const ModuleKernel&) = delete;
    ~ModuleKernel();

    ModuleKernel& operator=(Kernel* kernel);
    operator Kernel*() const { return kernel_.load(std::memory_order_acquire); }
    Kernel* operator->() const { return *this; }

    // Called as a kernel goes: every module kernel that names it becomes null.
    static void Forget(const Kernel* gone);

private:
    std::atomic<Kernel*> kernel_{nullptr};
    // Linked into the process-wide list at the first assignment (a file-level
    // object of a class template may be assigned before its own initialisation
    // would have run, so the constructor does nothing).
    ModuleKernel* next_ = nullptr;
    bool linked_ = false;
};

// Every built-in module reports this version.
inline const char* builtin_module_version() { return "1.02"; }

namespace detail {
template <class M, class = void>
struct has_kernel_hook : std::false_type {};
template <class M>
struct has_kernel_hook<M, std::void_t<decltype(M::SetModuleKernel(static_cast<Kernel*>(nullptr)))>> : std::true_type {};
template <class M, class = void>
struct has_module_version : std::false_type {};
template <class M>
struct has_module_version<M, std::void_t<decltype(M::module_version)>> : std::true_type {};
}  // namespace detail

// The identity of a built-in module from its class's constants; its parameters,
// commands and groups from its tables (see Declared).
template <class M, class Kind>
class Module : public Declared<M, Kind> {
public:
    using Declared<M, Kind>::Declared;

    x::string GetModuleName() const override { return x::string(M::module_name); }
    x::string GetModuleVersion() const override { return x::string(version()); }

    static const char* version() {
        if constexpr (detail::has_module_version<M>::value)
            return M::module_version;
        else
            return builtin_module_version();
    }
};

// The registry record of a built-in module class.
template <class M>
ModuleRecord module_record() {
    ModuleRecord r;
    r.create = []() -> Object* { return new M; };
    r.name = []() -> const char* { return M::module_name; };
    r.version = []() -> const char* { return M::version(); };
    r.type = M().GetModuleType();
    if constexpr (detail::has_kernel_hook<M>::value) r.kernel_hook = &M::SetModuleKernel;
    return r;
}

}  // namespace Oxel

// Defines NameRecord(), listed by the built-in module table.
#define OXEL_MODULE(Class) \
    Oxel::ModuleRecord Class##Record() { return Oxel::module_record<Class>(); }
