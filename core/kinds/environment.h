// Oxel::Environment: the base class of the ray-intersection modules (octree, raw),
// which own the flattened scene they intersect. This is its identity and its shared
// default instance; its own operations follow the object interface's.
#pragma once

#include "core/kinds/module.h"
#include "core/object/object.h"

namespace Oxel {

class Environment : public Object {
public:
    Environment() = default;
    Environment(const Environment&) = default;
    Environment& operator=(const Environment&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;
};

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::Environment)
