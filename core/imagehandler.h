// Oxel::ImageHandler: the base class of the modules that read and write image
// files. This is its identity and its shared default instance; its own operations
// follow the object interface's.
#pragma once

#include "core/object.h"

namespace Oxel {

class ImageHandler : public Object {
public:
    ImageHandler() = default;
    ImageHandler(const ImageHandler&) = default;
    ImageHandler& operator=(const ImageHandler&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;
};

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::ImageHandler)
