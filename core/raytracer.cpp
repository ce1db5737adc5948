/*
 * A tracer overriding neither method reports the base type and an empty name.
 */
#include "core/raytracer.h"

namespace Oxel {

int RayTracer::GetModuleType() const { return type_ray_tracer; }
x::string RayTracer::GetModuleName() const { return x::string(); }

}  // namespace Oxel
