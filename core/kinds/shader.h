// The module base of shaders (type 23): the viewer's drawing of a model. A module of this kind includes this header alone.
#pragma once

#include "core/kinds/module.h"

namespace Oxel {

// Draws an engine model in the viewer. No shared default instance.
class Shader : public Object {
public:
    Shader() = default;
    Shader(const Shader&) = default;
    Shader& operator=(const Shader&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;

    virtual bool Prepare(Model* model);
    virtual bool Reserved73();
    virtual bool Draw(Model* model);
};

}  // namespace Oxel
