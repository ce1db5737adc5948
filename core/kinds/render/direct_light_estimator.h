// The module base of direct light estimators (type 5). A module of this kind includes this header alone.
#pragma once

#include "core/kinds/module/module.h"
#include "core/kinds/appearance/interior.h"

namespace Oxel {

// A point in space for the direct light of participating media.
struct PointRecord {
    x::vec3 point;
    x::iconnector<Interior> interior;  // the medium containing the point; may be empty
};

class DirectLightEstimator : public Object {
public:
    DirectLightEstimator() = default;
    DirectLightEstimator(const DirectLightEstimator&) = default;
    DirectLightEstimator& operator=(const DirectLightEstimator&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;
    bool Initialize() override;
    bool Finish() override;
    bool Stop() override;
    bool SetEnabled(bool enabled) override;
    bool IsEnabled() const override;
    float GetProgress(x::string* status) override;

    virtual bool IsInitialized() const;
    // The direct light the hit reflects towards the viewpoint.
    virtual bool EstimateSurface(const x::vec3& viewpoint, x::HitRecord& hit, x::shading_color& out,
                                 x::random* generator, int thread);
    virtual bool EstimatePoint(const PointRecord& point, x::shading_color& out, x::random* generator, int thread);
    virtual void SetThreadCount(int count);
    virtual int EstimateBatch(unsigned count, const x::vec3& viewpoint, x::HitRecord* hits,
                              x::shading_color** colours, x::random* generator, int thread);

protected:
    bool enabled_ = true;
};

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::DirectLightEstimator)
