// The tracer as the rendering passes see it: the shading of one pixel position or one
// camera ray, the colour comparisons of the antialiasing, its generator and log, and
// the settings and control flags the passes read and write. The standard ray tracer
// provides it; tests provide simple ones.
#pragma once

#include "core/base/log.h"
#include "core/base/xstring.h"
#include "core/color/shadingcolor.h"
#include "core/kinds/render/camera.h"
#include "core/kinds/render/environment.h"
#include "core/math/random.h"
#include "core/math/ray.h"
#include "core/object/object.h"
#include "engine/render/pass_buffers.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Oxel {

// Flags and counters a render shares with the thread that watches or stops it. They
// are written by one thread and polled by another at every pixel, so they are
// atomics read and written without ordering.
struct PassControl {
    std::atomic<bool> tracing{false};
    // Set by "Stop Tracing", cleared by "Stop Tracing Next Pass": a progressive
    // render stops at the next pixel rather than at the end of its pass.
    std::atomic<bool> stop_immediately{true};
    std::atomic<float> progress{0};
    std::atomic<int> phase{0};
    // Pending stop callback: a stopped render calls it, clears it and goes on.
    std::atomic<StopCallback> callback{nullptr};
    std::atomic<std::intptr_t> callback_data{0};
    // Set while `tracing` is clear for a stop callback only: the render resumes after
    // the callback unless a stop (stop(), which clears it) came meanwhile.
    std::atomic<bool> holding{false};

    PassControl() = default;
    // A tracer's clone starts from the values its source holds.
    PassControl(const PassControl& other)
        : tracing(other.tracing.load(std::memory_order_relaxed)),
          stop_immediately(other.stop_immediately.load(std::memory_order_relaxed)),
          progress(other.progress.load(std::memory_order_relaxed)),
          phase(other.phase.load(std::memory_order_relaxed)),
          callback(other.callback.load(std::memory_order_relaxed)),
          callback_data(other.callback_data.load(std::memory_order_relaxed)),
          holding(other.holding.load(std::memory_order_relaxed)) {}
    PassControl& operator=(const PassControl&) = delete;

    bool is_tracing() const { return tracing.load(std::memory_order_relaxed); }
    // The check before every pixel: true while the render goes on. A pending callback
    // is called once and the render resumes.
    bool keep_going();
    // A stop from another thread: true when it ends a render under way, also one that a
    // stop callback holds (the render then leaves once the callback returns).
    bool stop();
    // Holds the render for a callback that its thread calls at its next check.
    bool stop_with_callback(StopCallback c, std::intptr_t data);
};

// The choices the passes follow, fixed for one render.
struct PassSettings {
    enum Rasterization : int { rasterization_auto = 0, scanline = 1, hierarchical = 2, progressive = 3 };
    enum Antialiasing : int { no_antialiasing = 0, extra_pass = 1, iterative_pass = 2, production = 3 };

    int rasterization = rasterization_auto;
    int antialiasing = no_antialiasing;
    // Progressive passes, and the iterative antialiasing's visits of a pixel; a
    // negative count goes on until the render is stopped.
    int max_iterations = 1;
    float antialiasing_threshold = 0.1f;
    // -1: no precomputation pass; otherwise the spacing level its refinement stops at.
    int irradiance_precomputation = -1;
    // The tracer holds an irradiance estimator (decides "Auto").
    bool has_irradiance_estimator = false;
    unsigned thread_index = 0;
    std::uint32_t super_sampling_x = 1, super_sampling_y = 1;
    // Where progressive passes save the running image; empty: not saved.
    x::string image_filename = "temp.jpg";
    // The image size the tracer renders.
    std::uint32_t width = 0, height = 0;
};

// A progressive sample waiting to be added into the shared image.
struct PendingSplat {
    std::int32_t row = 0, column = 0;
    x::shading_color colour;
};

class PassTracer {
public:
    virtual ~PassTracer() = default;

    // The set-up and shut-down around a whole render on one thread (the tracer's
    // InitializeThread (0, 0) and Finish).
    virtual bool BeginRender() = 0;
    virtual bool EndRender() = 0;
    // The camera and environment of the render, kept alive by the set-up.
    virtual Camera& PassCamera() = 0;
    virtual Environment& PassEnvironment() = 0;

    // The colour of lens_samples camera rays through the image position (column x,
    // row y); the dominant contribution goes to the record when one is given.
    virtual x::shading_color TracePixelPosition(unsigned lens_samples, float x, float y, Camera& camera,
                                                Environment& environment, PixelTraceRecord* record) = 0;
    // The colour carried by one camera ray, weighted for the progressive passes.
    virtual x::shading_color TraceCameraRay(const x::Ray& ray, Environment& environment, PixelTraceRecord* record,
                                            float weight) = 0;
    // The antialiasing's difference of two colours (as the tone filter shows them).
    virtual float ColorDifference(const x::shading_color& a, const x::shading_color& b) = 0;
    // The 3x3 passes' test: the difference exceeds the threshold.
    virtual bool ColorsDiffer(const x::shading_color& a, const x::shading_color& b) = 0;

    // The precomputation pass's shading settings, and back.
    virtual void ApplyPrecomputationSettings() {}
    virtual void RestorePrecomputationSettings() {}
    // A tile of a precomputation or ray-tracing pass (its corner names it, `pass` the
    // effective pass) begins and ends; the end of a phase of tiles (see
    // TileOfPhaseOrder). The irradiance estimator keeps what a tile adds to its cache
    // from the tiles of the same phase.
    virtual void BeginTile(std::uint32_t /*x0*/, std::uint32_t /*y0*/, int /*pass*/) {}
    virtual void EndTile() {}
    virtual void EndTilePhase() {}

    // The control flags, polled at every pixel: this object's `control` unless the
    // tracer keeps flags of its own. KeepGoing is the check before every pixel: true
    // while tracing; a stopped render with a pending stop callback calls it once,
    // clears it and goes on.
    virtual bool KeepGoing() { return control.keep_going(); }
    virtual bool IsTracing() { return control.is_tracing(); }
    virtual bool StopsImmediately() { return control.stop_immediately.load(std::memory_order_relaxed); }
    virtual void SetProgress(float value) { control.progress.store(value, std::memory_order_relaxed); }
    virtual void SetPhase(int value) { control.phase.store(value, std::memory_order_relaxed); }
    // What the shading reads of the pass: the weight of one camera sample and the
    // image position being traced.
    virtual void SetPixelShare(float share) { pixel_share = share; }
    virtual void SetCurrentPixel(float x, float y) {
        current_x = x;
        current_y = y;
    }

    // This copy's own generator (never the process-wide one: copies run in parallel).
    virtual x::random& Generator() = 0;
    // Where the passes' lines go.
    virtual x::Log& PassLog() = 0;
    // Saves the running image of a progressive render through the image handlers,
    // mapped through the tone filter.
    virtual bool SaveRunningImage(const x::string& file, const x::float_image& image) = 0;

    PassControl control;
    PassSettings settings;
    // The weight of one camera sample in the image, and the position being traced:
    // the shading reads both.
    float pixel_share = 0;
    float current_x = 0, current_y = 0;
    // Progressive samples not yet added into a shared image.
    std::vector<PendingSplat> pending_splats;
};

}  // namespace Oxel
