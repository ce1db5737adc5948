// Oxel::GlobalSettings: what belongs to a whole scene rather than to one model or
// light: the ambient light, the background (a colour, an image or one of four sky
// models), the daylight sky with the sun position, the frame that orients the sky,
// the global participating medium with its volume-transfer settings, and the place,
// date and time the sun is computed for.
//
// Every scene holds one through a handle (an empty handle reads as the defaults
// below); render settings may carry one too. Renderers only read it while they run,
// except for the per-thread nesting counters of in-scattering, each thread touching
// its own element.
#pragma once

#include "core/kinds/all.h"
#include "core/object/object.h"
#include "core/object/parameters.h"
#include "core/color/shadingcolor.h"
#include "core/math/transform.h"
#include "core/math/vec3.h"
#include "core/base/xarray.h"
#include "core/shading/textures/bitmap_texture.h"
#include "engine/sky/physical_sky.h"

#include <cstdint>

namespace x {
class random;
struct HitRecord;
struct Ray;
struct ScatterRecord;
}  // namespace x

namespace Oxel {

// A path point that knows the medium it lies in. The medium is a plain pointer: path
// points live on render threads, which never copy a handle another thread can touch;
// the scene keeps the interior alive for the render.
struct MediumPoint {
    x::vec3 position;
    const Interior* medium = nullptr;  // null: no medium in particular
};

// How background and sky are formed; the names are those of "Background Type".
enum BackgroundType : std::int32_t {
    background_color = 0,
    background_centered_image = 1,
    background_tiled_image = 2,
    background_fit_image = 3,
    sky_color = 4,
    sky_probe = 5,
    hemispherical_sky = 6,
    spherical_sky = 7,
    physical_sky = 8,
};

class GlobalSettings : public Declared<GlobalSettings, Object> {
public:
    // The defaults, through Reset.
    GlobalSettings();
    // Shares the background images and the medium; Clone clones the medium.
    GlobalSettings(const GlobalSettings&) = default;
    GlobalSettings& operator=(const GlobalSettings&) = default;
    ~GlobalSettings() override = default;

    // Every field back to its default; the name stays.
    void Reset();

    int GetModuleType() const override;
    x::string GetModuleName() const override;
    Handle Clone() const override;

    // One child: the global medium.
    unsigned GetChildCount() const override;
    Handle* GetChildSlot(unsigned index) override;
    x::string GetChildName(unsigned index) const override;
    bool SetChild(const x::string& name, const Handle& child, int type_filter) override;

    // "./" + medium name + "/" + "Set <interior module>" and "Reset".
    StringList GetCommandNames(ObjectStack* stack) override;
    bool ExecuteCommand(const x::string& command, ObjectStack* stack) override;

    static const ParameterTable<GlobalSettings>& Parameters();
    StringList GetParameterNames(ObjectStack* stack) override;
    bool GetParameter(const x::string& name, x::any& value, ObjectStack* stack) override;
    bool SetParameter(const x::string& name, const x::any& value, ObjectStack* stack) override;
    const Range* GetParameterRange(const x::string& name) override;

    // "Ambient & Volume Lighting", then the medium's groups ("Global Fog" when it
    // has one).
    static const GroupTable<GlobalSettings>& Groups();

    // The sun as a unit vector in the sky frame's local axes (x east, y north, z up
    // for azimuth 0 along +y), and the reverse; a zero or non-finite vector is
    // refused (false) and leaves the sun where it was.
    x::vec3 GetSunDirection() const;
    bool SetSunDirection(const x::vec3& direction);

    // The radiance arriving from the sky along a world direction of unit length, by
    // "Background Type" (black for the colour and image types), times "Sky
    // Intensity", through the materials' colour hook while "Linear Lightflow" is set.
    x::shading_color GetSkyRadiance(const x::vec3& direction) const;
    // What a camera ray that leaves the scene sees at picture position (x, y) of a
    // width x height picture: the background colour, or the background image
    // centred, tiled or fitted for the image types; through the colour hook as above.
    x::shading_color GetBackgroundRadiance(float x, float y, std::uint32_t width, std::uint32_t height) const;
    // One representative sky colour: the background colour, the background image's
    // average or the physical sky at the zenith, times "Sky Intensity"; black for the
    // colour and image types.
    x::shading_color GetSkyColor() const;
    // Whether the sky is certain to be black: a colour or image background, "Sky
    // Intensity" 0, or a sky colour (GetSkyColor) of three zeros; the physical sky
    // never is.
    bool IsSkyBlack() const;

    // The global medium, or the shared "Null Interior" (never null).
    Interior* GetGlobalMedium() const;

    // --- participating media along path segments ---
    // Each chooses the medium a segment runs in (the interior of the object the
    // segment leaves or enters against or along its normal, else the global medium),
    // multiplies the throughput T by its transmittance and adds to L the light it
    // scatters into the segment; T or L may be null. In-scattering nests at most
    // "Transfer Recursion Depth" deep per thread: `thread` indexes
    // transferDepthCounters, and a thread outside the counters gets transmittance only.
    using Colour = x::shading_color;
    void ApplyMediumFromCamera(const x::vec3& camera, const x::HitRecord& hit, Colour* T, Colour* L, x::random* g,
                               unsigned thread);
    void ApplyMediumToPoint(const x::HitRecord& hit, const x::vec3& point, Colour* T, Colour* L, x::random* g,
                            unsigned thread);
    void ApplyMediumBetweenVertices(const x::HitRecord& a, const x::HitRecord& b, Colour* T, Colour* L,
                                    x::random* g, unsigned thread);
    // The segment from the ray's origin 10000 units along its direction, in the
    // global medium.
    void ApplyMediumToInfinity(const x::Ray& ray, Colour* T, Colour* L, x::random* g, unsigned thread);
    void ApplyMediumBetweenMediumPoints(const MediumPoint& a, const MediumPoint& b, Colour* T, Colour* L,
                                        x::random* g, unsigned thread);
    void ApplyMediumFromMediumPointToPoint(const MediumPoint& a, const x::vec3& point, Colour* T, Colour* L,
                                           x::random* g, unsigned thread);
    void ApplyMediumFromPointToMediumPoint(const x::vec3& point, const MediumPoint& b, Colour* T, Colour* L,
                                           x::random* g, unsigned thread);
    void ApplyMediumFromVertexToMediumPoint(const x::HitRecord& hit, const MediumPoint& m, Colour* T, Colour* L,
                                            x::random* g, unsigned thread);
    void ApplyMediumFromMediumPointToVertex(const MediumPoint& m, const x::HitRecord& hit, Colour* T, Colour* L,
                                            x::random* g, unsigned thread);
    // Transmittance only, (1, 1, 1) without a medium or when the medium refuses.
    Colour GetMediumTransmittance(const x::HitRecord& a, const x::HitRecord& b) const;

    // --- media of path segments (path tracers) ---
    // The medium a segment a -> b runs in: b's, else a's own medium when either is a
    // medium vertex; else the interior of the object the segment enters (along b's
    // geometric normal) or leaves (against a's); else the global medium. Null: none
    // (an object without an interior holds no medium at all).
    const Interior* GetSegmentMedium(const x::HitRecord& a, const x::HitRecord& b) const;
    // The transmittance along a -> hits -> b: the hits (the transparent surfaces a
    // shadow query crossed, in any order) are sorted from a first, then every piece
    // of the way multiplies its medium's transmittance in.
    Colour GetMediumTransmittanceThroughHits(const x::HitRecord& a, const x::HitRecord& b,
                                             x::array<x::HitRecord>& hits) const;
    // The global medium's transmittance from the ray's origin 10000 units along it
    // (a direction of no length is used as it is).
    Colour GetMediumTransmittanceToInfinity(const x::Ray& ray) const;
    // A scattering point drawn in the medium between x and y by the medium's
    // SampleDistance, which writes its density and probability into the record: on
    // success `out` (which may be y itself) becomes a medium vertex there.
    bool SampleMediumVertex(const x::HitRecord& x, const x::HitRecord& y, x::ScatterRecord& record, Colour& weight,
                            x::HitRecord& out) const;
    // The same along the ray, in the global medium only.
    bool SampleGlobalMediumVertex(const x::Ray& ray, x::ScatterRecord& record, Colour& weight,
                                  x::HitRecord& out) const;

    // The name of a background type; null outside 0 to 8.
    static const char* BackgroundTypeName(std::int32_t type);

    // --- data ---
    PhysicalSky physicalSky;
    std::int32_t backgroundType = sky_color;
    x::shading_color ambientLight{0, 0, 0};
    x::shading_color backgroundColor{0, 0, 0};
    x::BitmapTexture backgroundImage;  // shares its images with the scene's bitmap list
    float skyIntensity = 1.0f;
    x::transform skyFrame;
    Handle globalMedium;
    float indexOfRefraction = 1.0f;
    std::int32_t transferRecursionDepth = 1;
    float scatterDensity = 0.1f;
    x::array<std::uint32_t> transferDepthCounters;  // one per render thread
    bool computeVolumeTransfer = false;
    bool linearLightflow = true;
    bool skyPortalsPresent = false;  // set when the scene's emitters are prepared
    float latitude = 0;              // degrees
    float longitude = 0;             // degrees
    std::int32_t timezone = 0;       // hours
    std::uint32_t hour = 12, minute = 0, second = 0;
    std::uint32_t year = 2007, month = 0, day = 0;
};

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::GlobalSettings)
