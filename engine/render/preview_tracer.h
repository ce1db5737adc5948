// What the depth and the mask tracers share: tracers of pass images that give every
// pixel the grey level of one camera ray (its sample value) and refine, on request,
// the pixels that differ from a neighbour with the 3x3 antialiasing passes. They run
// on the thread that calls Render, never split over threads (pass count 0).
//
// A render: initialisation (the active scene's camera, the kernel's environment
// built for the scene), the tracing pass in scanline order, the antialiasing pass of
// the module's mode ("Extra Pass 3x3", or "Iterative Pass 3x3" up to an iteration
// limit), the module's step after the passes, shutdown. Its log shows one bar per
// pass: "Ray Tracing     : |" with 40 ticks and the seconds, "Antialiasing 1+ : |"
// and, for the iterative pass, "Antialiasing " n "+ : |" per iteration.
//
// Stops. Another thread may stop the render at any time (Stop, "Stop Tracing") or
// stop it with a callback (StopWithCallback); the render looks at the flag before
// and after every pixel and at every row's end: a stop ends it there (shutdown
// included, the step after the passes skipped), a stop with a callback calls the
// callback on the render thread once and goes on.
//
// Failures. A pixel whose tracing throws keeps what it held, the render goes on and
// answers false at its end; the first ten failures of a render are logged.
#pragma once

#include "core/base/log.h"
#include "core/kinds/render/camera.h"
#include "core/kinds/render/environment.h"
#include "core/kinds/render/ray_tracer.h"
#include "core/math/random.h"
#include "core/object/parameters.h"
#include "core/shading/hit/hitrecord.h"
#include "engine/render/pass_buffers.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Oxel {

class Kernel;
class ProgressLine;

class PreviewRayTracer : public RayTracer {
public:
    enum Phase : int { phase_idle = 0, phase_initialising = 1, phase_tracing = 4, phase_antialiasing = 5 };
    enum Mode : int { no_antialiasing = 0, extra_pass = 1, iterative_pass = 2 };

    PreviewRayTracer() = default;
    // The settings of the module are copied by the module; the run state is new.
    PreviewRayTracer(const PreviewRayTracer& other) : RayTracer(other), antialiasing(other.antialiasing) {}
    PreviewRayTracer& operator=(const PreviewRayTracer&) = delete;

    bool Stop() override;
    bool StopWithCallback(StopCallback callback, std::intptr_t data) override;
    float GetProgress(x::string* status) override;
    StringList GetCommandNames(ObjectStack* stack) override;
    bool ExecuteCommand(const x::string& command, ObjectStack* stack) override;

    bool InitializeThread(int index, int offset) override;
    bool Finish() override;
    bool IsInitialized() const override { return initialised_.load(std::memory_order_relaxed); }
    bool Render(x::float_image& image) override;
    // The module's value of one ray in every channel: no dither, range or
    // normalisation takes part.
    bool TracePixel(const x::Ray& ray, x::shading_color& out) override;

    // 0 none, 1 "Extra Pass 3x3", 2 "Iterative Pass 3x3"; an Integer may store any
    // other number, which renders without antialiasing.
    int antialiasing = no_antialiasing;

    // The "Antialiasing" parameter both modules declare: the text of the mode (false
    // for a mode outside the three), set by an exact text or by any Integer.
    template <class C>
    static Parameter<C> AntialiasingParameter();

protected:
    // --- what each module supplies ---
    // The kernel whose scene, environment and log the tracer uses (null: none).
    virtual Kernel* PreviewKernel() const = 0;
    // "Warning: ... already initialized.\n" and "Warning: ... not properly initialized.\n"
    virtual const char* RepeatedInitializationWarning() const = 0;
    virtual const char* MissingInitializationWarning() const = 0;
    // The grey level of one ray of a render that hit (at the record's point) or missed.
    virtual float SampleValue(bool hit, const x::HitRecord& record, const Camera& camera) = 0;
    // The grey level TracePixel gives.
    virtual float SingleRayValue(bool hit, const x::Ray& ray, const x::HitRecord& record) = 0;
    // The aliasing test of pixel p against its neighbour q.
    virtual bool Aliased(const x::rgbf& p, const x::rgbf& q) = 0;
    // The antialiasing pass the mode runs (a module without the iterative pass maps
    // mode 2 to another).
    virtual int PassOfMode(int mode) const { return mode; }
    // The iteration limit of the iterative pass, compared as unsigned: -1 never stops.
    virtual std::uint32_t IterationLimit() const { return 0; }
    // Steps before the passes, after the tracing pass and after all passes (not
    // reached when the render is stopped).
    virtual void BeforePasses() {}
    virtual void AfterTracingPass() {}
    virtual void AfterPasses(x::float_image&) {}

    // A uniform number in [0, 1), from the tracer's own generator (seeded 5489): the
    // dither and the jittered samples draw from it, never from the program's, which
    // other threads draw from.
    float Uniform() {
        // A draw just below 2^32 rounds to 1 as a float.
        const float u = generator_.next();
        return u < 1.0f ? u : 0x1.fffffep-1f;
    }
    x::Log& PreviewLog();

private:
    // The check before and after pixels: true to go on.
    bool KeepGoing();
    void SetPhase(int phase) { phase_.store(phase, std::memory_order_relaxed); }
    void SetProgress(float value) { progress_.store(value, std::memory_order_relaxed); }
    // A pixel's tracing threw: the render answers false, the first ten are logged.
    void Failed(const char* pass, std::uint32_t x, std::uint32_t y);
    float Trace(float x, float y);
    // Each answers false when the render was stopped in it.
    bool TracingPass(x::float_image& image);
    bool ExtraPass(x::float_image& image);
    bool IterativePass(x::float_image& image);
    bool Refine(x::float_image& image, PixelMap<float>& weights, std::uint32_t x, std::uint32_t y, bool jitter,
                const char* pass);

    std::atomic<bool> running_{false};
    std::atomic<bool> initialised_{false};
    std::atomic<float> progress_{0};
    std::atomic<int> phase_{phase_idle};
    // Stored by the stopping thread, taken by the render thread.
    std::mutex callback_mutex_;
    StopCallback callback_ = nullptr;
    std::intptr_t callback_data_ = 0;

    x::iconnector<Environment> environment_;
    x::iconnector<Camera> camera_;
    x::MersenneTwisterRandom generator_;

    // The render under way: held by Render on its thread.
    Camera* render_camera_ = nullptr;
    Environment* render_environment_ = nullptr;
    std::uint32_t width_ = 0, height_ = 0;
    bool ok_ = true;
    unsigned failures_ = 0;
};

template <class C>
Parameter<C> PreviewRayTracer::AntialiasingParameter() {
    return param<C>(
               "Antialiasing", typed_by_value,
               "Choose the type of antialiasing made on a per-pixel basis. In the case of 3x3 extra pass, 9 extra "
               "rays are shot for each pixel (if it is found to be \"different enough\" from its neighbours).",
               [](C& c, x::any& v) {
                   static const char* const texts[] = {"None", "Extra Pass 3x3", "Iterative Pass 3x3"};
                   if (c.antialiasing < 0 || c.antialiasing > 2) return false;
                   v = texts[c.antialiasing];
                   return true;
               },
               [](C& c, const x::any& v) {
                   if (v.get_type() == x::value_type::integer) {
                       c.antialiasing = v.get_integer();
                       return true;
                   }
                   if (v.get_type() != x::value_type::string) return false;
                   static const char* const texts[] = {"None", "Extra Pass 3x3", "Iterative Pass 3x3"};
                   for (int i = 0; i < 3; ++i) {
                       if (v.get_string().equals(texts[i])) {
                           c.antialiasing = i;
                           return true;
                       }
                   }
                   return false;
               })
        .with_choices({"None", "Extra Pass 3x3", "Iterative Pass 3x3"});
}

}  // namespace Oxel
