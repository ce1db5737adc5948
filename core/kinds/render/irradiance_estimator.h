// The module base of irradiance estimators (type 4): indirect light. A module of this kind includes this header alone.
#pragma once

#include "core/kinds/module/module.h"

namespace Oxel {

// The context an irradiance estimator's packet form passes on to each single
// estimate, after the packet's header.
struct RayPacket {
    std::uint32_t count = 0;
    x::vec3 viewpoint;
};

// Bits of an estimate's flags. An estimator that holds the direct light too (the
// photons' first hits after leaving a light) adds it exactly where the caller does
// not: the caller sets direct_light_added where it adds a direct light estimate of
// its own at the same hit, so that the light is counted once on every road.
namespace estimate {
constexpr int diffuse = 1;             // the light the meshes or photons bring to the diffuse lobe
constexpr int caustics = 2;            // the caustic photons
constexpr int direct_light_added = 4;  // the caller adds the direct light at this hit itself
}  // namespace estimate

// The photons an estimator shoots from each light, and the bounces of one, at most:
// as many as a render ends with.
constexpr int max_photon_paths = 1000000000;
constexpr int max_photon_depth = 1000;

class IrradianceEstimator : public Object {
public:
    IrradianceEstimator() = default;
    IrradianceEstimator(const IrradianceEstimator&) = default;
    IrradianceEstimator& operator=(const IrradianceEstimator&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;
    bool Initialize() override;
    bool Finish() override;
    bool Stop() override;
    bool SetEnabled(bool enabled) override;
    bool IsEnabled() const override;
    float GetProgress(x::string* status) override;

    virtual bool IsInitialized() const;
    // The indirect light leaving the hit towards the viewpoint (flags: estimate::).
    virtual bool EstimateIrradiance(const x::vec3& viewpoint, x::HitRecord& hit, x::shading_color& out, int flags,
                                    x::random* generator, int thread);
    virtual bool EstimateRadiance(const x::vec3& point, const x::vec3& normal, x::shading_color& out, int flags,
                                  x::random* generator, int thread);
    virtual void SetThreadCount(int count);
    // The tiles of one phase of a pass render side by side (see TileDispenser): an
    // estimator that caches what it estimates keeps what a tile adds (`key`: the
    // tiles' order) from the other tiles of its phase until EndTilePhase, called when
    // no tile is under way. By default nothing is kept apart.
    virtual void BeginTile(std::uint64_t key, int thread);
    virtual void EndTile(int thread);
    virtual void EndTilePhase();
    // The single estimate of every hit that has a piece; a refused one turns its
    // colour black, a miss keeps it. Answers the number of estimates made.
    virtual int EstimateBatch(unsigned count, const x::vec3& viewpoint, x::HitRecord* hits,
                              x::shading_color** colours, int flags, x::random* generator, int thread);
    virtual int EstimatePacket(unsigned count, const RayPacket& packet, x::HitRecord* hits,
                               x::shading_color** colours, int flags, x::random* generator, int thread);

protected:
    bool enabled_ = true;
};

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::IrradianceEstimator)
