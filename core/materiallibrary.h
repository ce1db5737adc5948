// Oxel::MaterialLibrary: the engine object of a material library: its entries,
// the bitmaps they use and the name of its image file. This is its identity and its
// shared default instance; the rest of it answers through the object interface.
#pragma once

#include "core/object.h"

namespace Oxel {

class MaterialLibrary : public Object {
public:
    MaterialLibrary() = default;
    MaterialLibrary(const MaterialLibrary&) = default;
    MaterialLibrary& operator=(const MaterialLibrary&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;
};

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::MaterialLibrary)
