// The module base of filters (type 6): steps before a render and on its image. A module of this kind includes this header alone.
#pragma once

#include "core/kinds/module/module.h"

namespace Oxel {

class Filter : public Object {
public:
    // Stage mask bits: a step before rendering, a step on the finished image.
    enum : int { before_render = 1, after_render = 2 };

    Filter() = default;
    Filter(const Filter&) = default;
    Filter& operator=(const Filter&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;

    virtual int GetStages() const;
    virtual bool IsPixelMapping() const;
    virtual bool PreRender();
    virtual bool FilterPixel(x::shading_color& colour);
    virtual bool PostRender(x::float_image& image);
    virtual x::shading_color MapColor(const x::shading_color& colour) const;
};

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::Filter)
