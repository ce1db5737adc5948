// The standard ray tracer as its two source files share it: the module, its settings
// and its set-up (standard_ray_tracer.cpp), and the shading of camera and scattered
// rays (standard_shading.cpp).
//
// The road of one camera ray, each step handing its data forward:
//   camera lens ray -> TraceCameraRay: the environment's hit, the material at it
//   -> EstimateDirect: ambient, irradiance estimator, direct light estimator, emission
//   -> TraceScattered: the material's samples, each a new ray, hit and EstimateDirect,
//      recursing with the path's throughput, depth and bounce counts
//   -> the colour, added into the pixel by the pass.
#pragma once

#include <atomic>
#include "core/kinds/render/camera.h"
#include "core/kinds/render/direct_light_estimator.h"
#include "core/kinds/render/environment.h"
#include "core/kinds/appearance/interior.h"
#include "core/kinds/render/irradiance_estimator.h"
#include "core/kinds/render/ray_tracer.h"
#include "core/math/random.h"
#include "engine/render/pass_tracer.h"
#include "engine/scene/globalsettings.h"

#include <cstdint>

namespace Oxel {

class Kernel;
class Scene;

// What one sampled path carries from vertex to vertex.
struct PathState {
    x::shading_color throughput{1, 1, 1};
    int depth = 0;              // secondary hits behind this vertex
    int scatter_bounces = 0;    // diffuse and glossy bounces behind it
    int dirac_bounces = 0;      // mirror, refraction and transparency bounces behind it
    std::uint32_t lobes = 0;    // every lobe sampled on the way here
    float footprint_weight = 0; // a pixel's share of the camera's importance
    float path_length = 0;      // distance from the camera to this vertex
};

// Aligned to a cache line: the copies of a threaded render are allocated one after
// another and each writes its pixel state on every sample.
class alignas(64) CStandardRayTracer : public Module<CStandardRayTracer, RayTracer>, public PassTracer {
public:
    static constexpr const char* module_name = "Standard Ray Tracer";

    enum Phase : int {
        idle = 0,
        building_environment = 1,
        initializing_irradiance = 2,
        initializing_direct_light = 3,
        irradiance_caching = 4,
        ray_tracing = 5,
        antialiasing_phase = 6,
        second_antialiasing_phase = 7
    };

    CStandardRayTracer();
    // Handles are shared with a reference added; the copy draws from the same
    // generator until its own initialisation gives it one.
    CStandardRayTracer(const CStandardRayTracer&) = default;
    CStandardRayTracer& operator=(const CStandardRayTracer&) = delete;

    static bool SetModuleKernel(Kernel* kernel);
    static const ParameterTable<CStandardRayTracer>& Parameters();
    static const CommandTable<CStandardRayTracer>& Commands();

    Handle Clone() const override { return Handle::owning(new CStandardRayTracer(*this)); }
    StringList GetCommandNames(ObjectStack* stack) override;

    bool Finish() override;
    bool Stop() override;
    bool StopWithCallback(StopCallback callback, std::intptr_t data) override;
    float GetProgress(x::string* status) override;

    bool InitializeThread(int index, int offset) override;
    bool IsInitialized() const override { return initialized; }
    int GetPassCount() const override;
    bool TracePoint(int row, int column, x::shading_color& out) override;
    bool TracePixel(const x::Ray& ray, x::shading_color& out) override;
    bool Render(x::float_image& image) override;
    bool RenderThread(x::float_image& image, std::mutex& image_mutex) override;
    bool RenderRegion(x::float_image& image, int left, int top, int right, int bottom, int pass) override;

    // --- what the rendering passes ask ---
    bool BeginRender() override { return InitializeThread(0, 0); }
    bool EndRender() override { return Finish(); }
    Camera& PassCamera() override;
    Environment& PassEnvironment() override;
    void ApplyPrecomputationSettings() override;
    // With an irradiance estimator, the tile's numbers come from the seed, the pass and
    // the tile, whichever copy renders it.
    void BeginTile(std::uint32_t x0, std::uint32_t y0, int pass) override;
    void EndTile() override;
    // For the threaded tracer (RayTracer) and the one-thread passes (PassTracer).
    void EndTilePhase() override;
    int PhasedTilePasses() const override;
    void RestorePrecomputationSettings() override;
    x::random& Generator() override { return *generator; }
    x::Log& PassLog() override;
    bool SaveRunningImage(const x::string& file, const x::float_image& image) override;

    // --- shading (standard_shading.cpp) ---
    // The mean colour of the camera's n lens rays through image position (x, y).
    x::shading_color TracePixelPosition(unsigned n, float x, float y, Camera& camera, Environment& environment,
                                        PixelTraceRecord* record) override;
    x::shading_color TraceCameraRay(const x::Ray& ray, Environment& environment, PixelTraceRecord* record,
                                    float footprint_weight) override;
    // The light the material's samples at the hit bring back along `outgoing` (in the
    // hit's shading frame), for a path arriving in the given state.
    x::shading_color TraceScattered(const x::material& material, const x::vec3& outgoing, x::HitRecord& hit,
                                    Environment& environment, const PathState& path, PixelTraceRecord* record);
    // The hit's own light: ambient, irradiance, direct light, emission.
    x::shading_color EstimateDirect(const x::material& material, const x::Ray& ray, x::HitRecord& hit,
                                    Environment& environment, std::uint32_t arrival_lobe);

    // The antialiasing's colour difference, as the installed tone filter shows the
    // colours (each channel clamped to at most 1), and its test against the threshold.
    float ColorDifference(const x::shading_color& a, const x::shading_color& b) override;
    bool ColorsDiffer(const x::shading_color& a, const x::shading_color& b) override;

    // --- settings (parameters; those of the passes are in `settings`) ---
    float brightness_threshold = 0.002f;
    int max_depth = 5;
    int max_scatter_bounces = 5;
    int max_dirac_bounces = 5;
    bool texture_filtering = false;
    bool linear_lightflow = true;
    bool ambient_lighting = true;
    bool direct_lighting = true;
    bool sky_lighting = true;
    x::shading_color irradiance_scale{1, 1, 1};
    // The first number of the copies' generators ("Random Seed", unlisted, not
    // saved): copy i draws from seed + i + its network offset.
    std::uint32_t random_seed = 5489;
    // Handed to every material sampling call; the sampling parameters live in it.
    x::SamplingRecord criteria;
    x::iconnector<x::random> generator;

    // --- render state ---
    bool initialized = false;
    int thread_index = 0;
    int thread_offset = 0;
    bool multi_sampling = false;
    bool medium_active = true;
    bool sky_active = false;
    bool ambient_active = false;
    bool precomputation_only = false;
    int precomputation_level = 0;
    int irradiance_flags = 3;
    x::shading_color ambient_colour{0, 0, 0};

    // Held for a render; the shading works on the plain pointers beside them.
    x::iconnector<Interior> global_medium;
    x::iconnector<Environment> environment;
    x::iconnector<IrradianceEstimator> irradiance_estimator;
    x::iconnector<DirectLightEstimator> direct_light_estimator;
    // The same two estimators for the window's thread, which stops the render and
    // reads its progress while the render thread sets up and lets go of the handles;
    // the kernel keeps the active estimators alive meanwhile.
    template <class T>
    struct Published : std::atomic<T*> {
        Published() noexcept : std::atomic<T*>(nullptr) {}
        Published(const Published&) noexcept : std::atomic<T*>(nullptr) {}  // a clone holds none yet
    };
    Published<IrradianceEstimator> shared_irradiance_estimator;
    Published<DirectLightEstimator> shared_direct_light_estimator;
    x::iconnector<GlobalSettings> global_settings;
    x::iconnector<Camera> camera;
    x::transform camera_frame;
    std::uint32_t image_width = 0, image_height = 0;
    float pixel_width = 0, pixel_height = 0, focal_length = 0;
    bool orthographic = false;

    // Luminance of the contribution the pixel trace record holds.
    float brightest = 0;

private:
    void RunInitProcedure();
    void RunShutdownProcedure();
    // Makes sure environment and camera handles hold something to trace with.
    void ProvideEnvironmentAndCamera();
    // The colour of a ray that leaves the scene, by the sky and background settings.
    x::shading_color SkyOrBackground(const x::vec3& direction) const;
    // What the precomputation pass lowers, kept for its end.
    struct Lowered {
        bool ambient_active, sky_active, direct_lighting, sky_lighting;
        std::uint32_t diffuse, specular, translucent, transmitted;
        std::int32_t dispersion;
    } lowered_{};
};

}  // namespace Oxel
