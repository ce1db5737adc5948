// Oxel::RayTracer: the base class of the ray tracers. This is its identity (its
// default instance has no module name) and its shared default instance; its own
// operations follow the object interface's.
#pragma once

#include "core/object.h"

namespace Oxel {

class RayTracer : public Object {
public:
    RayTracer() = default;
    RayTracer(const RayTracer&) = default;
    RayTracer& operator=(const RayTracer&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;
};

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::RayTracer)
