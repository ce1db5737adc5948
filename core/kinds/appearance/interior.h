// The module base of interiors (type 19): the medium inside a model. A module of this kind includes this header alone.
#pragma once

#include "core/kinds/module/module.h"

namespace Oxel {

class Interior : public Object {
public:
    Interior() = default;
    Interior(const Interior&) = default;
    Interior& operator=(const Interior&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;
    Handle CloneAndUpdate() const override;

    // Transmittance of the medium between two points.
    virtual bool ComputeTransmittance(const x::vec3& p0, const x::vec3& p1, x::shading_color& out) const;
    // Radiance emitted and scattered towards p0 along the segment.
    virtual bool ComputeInScattering(const x::vec3& p0, const x::vec3& p1, x::shading_color& out,
                                     x::random* generator, int thread) const;
    // The lobes served: the medium's scattering colour for the medium lobe.
    virtual std::uint32_t ComputeEmission(const x::vec3& v, const x::vec3& point, const x::vec3& l,
                                          x::shading_color& out, std::uint32_t lobe_mask) const;
    // Sampling failures set the record's survival probability to 0.
    virtual bool SampleDistance(const x::Ray& ray, x::ScatterRecord& record, x::shading_color& weight,
                                x::vec3& point) const;
    virtual bool SampleDirection(const x::vec3& v, x::ScatterRecord& record, x::shading_color& weight,
                                 x::vec3& direction) const;
    virtual float EvaluatePhase(const x::vec3& v, const x::vec3& l) const;
    virtual float GetDirectionPdf(const x::vec3& v, const x::vec3& l, const x::ScatterRecord& record) const;
};

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::Interior)
