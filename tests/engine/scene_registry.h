// A kernel whose registry knows the test modules of scene_doubles.h and stand-ins
// that carry the names of real modules (a camera, a shader, a ray tracer), so that
// commands such as "./Cameras/Add Pinhole Camera" find them; and an object stack on
// it, as a script reaches scenes and models.
#pragma once

#include "core/kinds/render/camera.h"
#include "core/object/objectstack.h"
#include "core/kinds/render/ray_tracer.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"
#include "scene_doubles.h"

namespace testing_scene {

struct PinholeCamera : Oxel::Camera {
    x::string GetModuleName() const override { return x::string("Pinhole Camera"); }
};
struct FixedShader : Oxel::Shader {
    x::string GetModuleName() const override { return x::string("Fixed OpenGL Shader"); }
};
struct StandardTracer : Oxel::RayTracer {
    x::string GetModuleName() const override { return x::string("Standard Ray Tracer"); }
};

template <class T>
Oxel::Object* create_of() {
    return new T();
}
inline Oxel::Object* create_spot() { return new TestEmitter(3); }

inline Oxel::ModuleRecord record_of(Oxel::CreateFunction create, Oxel::TextFunction name, int type) {
    Oxel::ModuleRecord r;
    r.create = create;
    r.name = name;
    r.type = type;
    return r;
}

inline x::iconnector<Oxel::Linker> scene_registry() {
    auto linker = x::iconnector<Oxel::Linker>::owning(new Oxel::Linker);
    linker->RegisterModule(record_of(create_of<TestSurface>, [] { return "Test Surface"; }, 15));
    linker->RegisterModule(record_of(create_of<TestMaterial>, [] { return "Test Material"; }, 16));
    linker->RegisterModule(record_of(create_of<TestEmitter>, [] { return "Test Omni"; }, 18));
    linker->RegisterModule(record_of(create_spot, [] { return "Test Spot"; }, 18));
    linker->RegisterModule(record_of(create_of<TestMedium>, [] { return "Test Fog"; }, 19));
    linker->RegisterModule(record_of(create_of<PinholeCamera>, [] { return "Pinhole Camera"; }, 12));
    linker->RegisterModule(record_of(create_of<FixedShader>, [] { return "Fixed OpenGL Shader"; }, 23));
    linker->RegisterModule(record_of(create_of<StandardTracer>, [] { return "Standard Ray Tracer"; }, 3));
    return linker;
}

// A kernel on the test registry with a stack whose one layer is the kernel.
struct KernelStack {
    Oxel::Kernel kernel{scene_registry(), x::iconnector<x::Log>()};
    Oxel::ObjectStack stack{&kernel};
};

}  // namespace testing_scene
