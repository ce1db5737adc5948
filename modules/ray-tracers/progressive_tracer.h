// What the progressive tracers of whole-image passes ("Bidirectional Path Tracer",
// "Metropolis Light Transport") share around their passes: the settings both read
// alike and their parameter rows, the run state that other threads ask and stop, the
// stop commands, initialisation and shutdown with the scene's environment, the
// worker seeds and the image a render fills.
//
//   class CMyTracer : public Oxel::ProgressiveTracer<CMyTracer> {
//   public:
//       static constexpr const char* module_name = "My Tracer";
//       static constexpr const char* log_name = "My tracer";   // in warnings and errors
//   private:
//       bool SetUp() override;   // PrepareScene(...), then the tracer's own set-up
//   };
//
// The running, stop, state, progress and initialised fields are atomics; the stop
// callback is kept under a mutex and called on the render thread (KeepGoing).
#pragma once

#include "core/image/image.h"
#include "core/kinds/module/module.h"
#include "core/kinds/render/ray_tracer.h"
#include "engine/kernel/kernel.h"
#include "engine/kernel/progressive_output.h"
#include "engine/render/pass_buffers.h"
#include "modules/ray-tracers/path_tracer.h"
#include "engine/render/tracer_help.h"
#include "engine/scene/scene.h"
#include "engine/system/text_scan.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <stdexcept>

namespace Oxel {

// Aligned to a cache line: the copies of a threaded render are allocated one after
// another and each writes its path records and splat buffer on every sample.
template <class Derived>
class alignas(64) ProgressiveTracer : public Module<Derived, RayTracer> {
public:
    // "Automatic" of "Random Seed": the generator's own default seed.
    static constexpr std::uint32_t automatic_seed = 5489;
    // A super-sampling factor beyond this only multiplies the image's memory.
    static constexpr std::uint32_t max_super_sampling = 16;

    ProgressiveTracer() { this->SetName(x::string(Derived::module_name)); }
    // A copy takes the settings; its path tracer and run state are new.
    ProgressiveTracer(const ProgressiveTracer& o)
        : Module<Derived, RayTracer>(o),
          max_depth(o.max_depth),
          max_iterations(o.max_iterations),
          super_sampling_x(o.super_sampling_x),
          super_sampling_y(o.super_sampling_y),
          seed(o.seed),
          image_filename(o.image_filename),
          linear_lightflow(o.linear_lightflow) {}

    static bool SetModuleKernel(Kernel* k) {
        kernel = k;
        return k != nullptr;
    }

    Handle Clone() const override { return Handle::owning(new Derived(static_cast<const Derived&>(*this))); }

    bool Stop() override {
        std::lock_guard<std::mutex> hold(callback_mutex);
        bool expected = true;
        if (running.compare_exchange_strong(expected, false)) return true;
        // A stop callback holds the flag clear until the render thread has called it
        // and goes on: this stop must outlast that, or the render would never end.
        if (!callback_stop) return false;
        stop_after_callback = true;
        return true;
    }
    bool StopWithCallback(StopCallback callback, std::intptr_t data) override {
        std::lock_guard<std::mutex> hold(callback_mutex);
        bool expected = true;
        if (!running.compare_exchange_strong(expected, false)) return false;
        stop_callback = callback;
        stop_callback_data = data;
        callback_stop = true;
        stop_after_callback = false;
        return true;
    }
    StringList GetCommandNames(ObjectStack*) override {
        StringList names;
        bool under_way = running;
        if (!under_way) {
            std::lock_guard<std::mutex> hold(callback_mutex);
            under_way = callback_stop && !stop_after_callback;
        }
        if (under_way) {
            names.push_back(x::string("Stop Tracing"));
            names.push_back(x::string("Stop Tracing Next Pass"));
        }
        return names;
    }
    bool ExecuteCommand(const x::string& command, ObjectStack*) override {
        if (command.equals("Stop Tracing"))
            stop_now = true;
        else if (command.equals("Stop Tracing Next Pass"))
            stop_now = false;
        else
            return false;
        return Stop();
    }

    float GetProgress(x::string* status) override {
        x::string text;
        switch (state.load()) {
            case state_building:
                if (status) *status = x::string("Building Environment");
                return 0;
            case state_warming_up: text = "Warming Up"; break;
            case state_tracing: {
                char line[64];
                std::snprintf(line, sizeof line, "Ray Tracing %u/%u",
                              PassBuffers::global().progressive_pass.load(std::memory_order_relaxed) + 1,
                              max_iterations);
                text = line;
                break;
            }
            default: break;
        }
        if (status) *status = text;
        return progress;
    }

    bool InitializeThread(int index, int offset) override {
        if (initialised) {
            log().write("Warning: ").write(Derived::log_name).write(" already initialized.\n");
            return false;
        }
        initialised = true;
        stop_now = true;
        thread_index = static_cast<std::uint32_t>(index);
        network_offset = static_cast<std::uint32_t>(offset);
        try {
            return SetUp();
        } catch (...) {
            x::string status;
            GetProgress(&status);
            log().write("Warning: Exception caught during init procedure (").write(status.c_str()).write(")\n");
            return false;
        }
    }
    bool IsInitialized() const override { return initialised; }
    int GetPassCount() const override { return RayTracer::whole_image_per_thread; }

    bool Finish() override {
        if (!initialised) {
            log().write("Warning: ").write(Derived::log_name).write(" not properly initialized.\n");
            return false;
        }
        initialised = false;
        try {
            if (builds_environment) {
                x::iconnector<Environment> fallback;
                x::iconnector<Environment>* environment = kernel ? kernel->GetActiveEnvironmentHandle() : &fallback;
                if (environment->empty()) {
                    log().write("Warning: Active environment is null\n");
                    *environment = x::iconnector<Environment>::owning(new Environment);
                }
                (*environment)->Finish();
                EnvironmentFinished();
                SetupColorCorrection(false, kernel);
            }
            path_tracer.Release();
            path_tracer.splatTracer = nullptr;
            path_tracer.splatImage = nullptr;
            running = false;
            state = state_idle;
            progress = 0;
            std::lock_guard<std::mutex> hold(callback_mutex);
            stop_callback = nullptr;
            callback_stop = stop_after_callback = false;
            return true;
        } catch (...) {
            log().write("Warning: Exception caught during shutdown procedure.\n");
            return false;
        }
    }

    // --- settings ---
    std::uint32_t max_depth = 100;
    std::uint32_t max_iterations = 10000;
    std::uint32_t super_sampling_x = 3, super_sampling_y = 3;
    std::uint32_t seed = automatic_seed;
    x::string image_filename = "temp.jpg";
    bool linear_lightflow = true;

    // The parameter rows of those settings, for the tracer's own table.
    // A negative depth would read as about four billion: refused. A depth beyond the
    // paths' own limit (max_path_depth) is taken as that limit when the render starts.
    static Parameter<Derived> MaxDepthRow() {
        return param<Derived>(
            "Max Ray Tracing Depth", x::value_type::integer, tracer_help::max_ray_tracing_depth,
            [](Derived& c, x::any& v) { v = static_cast<int>(c.max_depth); },
            [](Derived& c, const x::any& v) { c.max_depth = static_cast<std::uint32_t>(v.get_integer()); })
            .in(tracer_depth_range);
    }
    // -1 runs without end (all bits set).
    static Parameter<Derived> MaxIterationsRow() {
        return value<Derived, std::uint32_t>("Max Iterations", &Derived::max_iterations, tracer_help::max_iterations)
            .in(tracer_passes);
    }
    static Parameter<Derived> LinearLightflowRow() {
        return value<Derived, bool>(
            "Linear Lightflow", &Derived::linear_lightflow,
            "If true and in the case of a gamma correction filter is active, a reverse gamma correction is applied "
            "on all textures (colors, bitmaps, procedurals) during color retrieval. This keeps color more vivid and "
            "less washed out when using a gamma correction filter.");
    }
    static Parameter<Derived> ImageFilenameRow() {
        return value<Derived, x::string>("Image Filename", &Derived::image_filename,
                                         "The filename used for saving the intermediate pass image after each pass "
                                         "has been finished. Used only in progressive mode.");
    }
    // "Automatic" reads back for the generator's default; any other seed as an Integer.
    static Parameter<Derived> RandomSeedRow() {
        namespace vt = x::value_type;
        return param<Derived>(
            "Random Seed", typed_by_value,
            "The initial number for the random generator. Changing this affects the samples used for generating "
            "paths and it's obligatory in the case of distributed rendering.",
            [](Derived& c, x::any& v) {
                if (c.seed == automatic_seed)
                    v = x::any("Automatic");
                else
                    v = x::any(static_cast<int>(c.seed));
            },
            [](Derived& c, const x::any& v) {
                if (v.get_type() == vt::integer) {
                    c.seed = static_cast<std::uint32_t>(v.get_integer());
                    return true;
                }
                if (v.get_type() != vt::string) return false;
                if (v.get_string() == "Automatic") {
                    c.seed = automatic_seed;
                    return true;
                }
                std::string_view text = v.get_string().view();
                std::uint32_t n;
                if (!ScanUnsigned(text, n)) return false;
                c.seed = n;
                return true;
            });
    }
    // "None" for one sample per pixel, two factors around an x otherwise.
    static Parameter<Derived> SuperSamplingRow() {
        namespace vt = x::value_type;
        return param<Derived>(
                   "Super Sampling", vt::string,
                   "Super sampling produces better antialiasing and less noise at the expense of more memory "
                   "reserved for allocating higher resolution image.",
                   [](Derived& c, x::any& v) {
                       if (std::uint64_t(c.super_sampling_x) * c.super_sampling_y == 1) {
                           v = x::any("None");
                           return;
                       }
                       char text[32];
                       std::snprintf(text, sizeof text, "%ux%u", c.super_sampling_x, c.super_sampling_y);
                       v = x::any(text);
                   },
                   [](Derived& c, const x::any& v) {
                       if (v.get_type() != vt::string) return false;
                       if (v.get_string() == "None") {
                           c.super_sampling_x = c.super_sampling_y = 1;
                           return true;
                       }
                       std::string_view text = v.get_string().view();
                       std::uint32_t sx, sy;
                       if (!ScanUnsigned(text, sx) || !ScanLiteral(text, "x") || !ScanUnsigned(text, sy))
                           return false;
                       if (sx == 0 || sy == 0 || sx > max_super_sampling || sy > max_super_sampling) return false;
                       c.super_sampling_x = sx;
                       c.super_sampling_y = sy;
                       return true;
                   })
            .with_choices({"None", "2x2", "3x3"});
    }

protected:
    enum State : std::uint32_t { state_idle = 0, state_building = 1, state_warming_up = 2, state_tracing = 3 };

    static x::Log& log() { return kernel ? kernel->GetLog() : *x::default_instance<x::Log>::get(); }

    // The tracer's set-up after the run state is reset (InitializeThread calls it;
    // an exception is logged with the progress status): false fails initialisation.
    virtual bool SetUp() = 0;
    // Called by Finish once the environment this tracer built is finished.
    virtual void EnvironmentFinished() {}

    // The start of every set-up: the run state reset and running, the scene's camera
    // at the super sampling (its size in width and height), the environment built
    // when `build_environment` (with the colour hooks) and the path tracer prepared
    // on it for this thread.
    void PrepareScene(bool build_environment) {
        builds_environment = build_environment;
        state = state_idle;
        progress = 0;
        {
            std::lock_guard<std::mutex> hold(callback_mutex);
            stop_callback = nullptr;
            stop_callback_data = 0;
            callback_stop = stop_after_callback = false;
        }
        running = true;

        x::iconnector<Scene> fallback_scene;
        x::iconnector<Scene>* scene = kernel ? kernel->GetActiveSceneHandle() : &fallback_scene;
        if (scene->empty()) {
            log().write("Warning: Active scene is null\n");
            *scene = x::iconnector<Scene>::owning(new Scene);
        }
        if ((*scene)->activeCamera.empty()) {
            log().write("Warning: Active camera is null\n");
            (*scene)->activeCamera = Handle::owning(new Camera);
        }
        auto* camera = dynamic_cast<Camera*>((*scene)->activeCamera.get());
        if (!camera) throw std::runtime_error("the active camera is no camera");
        camera->SetSuperSampling(static_cast<int>(super_sampling_x), static_cast<int>(super_sampling_y));
        const int w = camera->GetWidth(), h = camera->GetHeight();
        width = w > 0 ? static_cast<std::uint32_t>(w) : 0;
        height = h > 0 ? static_cast<std::uint32_t>(h) : 0;

        x::iconnector<Environment> fallback_environment;
        x::iconnector<Environment>* environment = kernel ? kernel->GetActiveEnvironmentHandle() : &fallback_environment;
        if (environment->empty()) log().write("Warning: Active environment is null\n");
        if (build_environment) {
            SetupColorCorrection(linear_lightflow, kernel);
            state = state_building;
            if (!(*scene)->PrepareEnvironment(*environment))
                log().write("Warning: Can not build environment from scene.\n");
        }
        path_tracer.Prepare(*scene, *environment);
        path_tracer.threadIndex = static_cast<std::int32_t>(thread_index);
    }

    // The first number of this worker's generator. Every worker draws numbers of its
    // own, also with an explicit seed (which then gives the same picture run after
    // run): its place is mixed into the seed.
    std::uint32_t WorkerSeed() const {
        const std::uint32_t place = network_offset + thread_index;
        return seed == automatic_seed ? automatic_seed + place : seed + 0x9E3779B9u * place;
    }

    // Whether an image a worker adds to has the render's size; logs when not.
    bool ImageFits(const x::float_image& image) {
        if (image.rows() == height && image.columns() == width) return true;
        RefuseImage();
        return false;
    }
    // The image of a render without threads: sized to the camera, weight 0, black and
    // shown. False (logged) for a borrowed image of another size, which would be
    // written past or left half done.
    bool StartImage(x::float_image& image) {
        if (!image.resize(height, width)) {
            RefuseImage();
            return false;
        }
        image.set_shared_weight(0.0);
        image.supersampling_x = super_sampling_x;
        image.supersampling_y = super_sampling_y;
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) x::float_image::store(image.at(x, y), {0, 0, 0});
        image.set_shown_picture(true);
        return true;
    }

    // The check before every sample and after every row: false when the render must
    // leave at once. A waiting stop callback is called here, on the render thread, and
    // the render goes on.
    bool KeepGoing() {
        if (running) return true;
        StopCallback callback;
        std::intptr_t data;
        {
            std::lock_guard<std::mutex> hold(callback_mutex);
            callback = stop_callback;
            data = stop_callback_data;
            stop_callback = nullptr;
        }
        if (callback) {
            callback(data);
            std::lock_guard<std::mutex> hold(callback_mutex);
            callback_stop = false;
            // A stop that came while the callback waited or ran holds.
            if (!stop_after_callback) {
                running = true;
                return true;
            }
        }
        return !stop_now;
    }
    // The check at a pass's end: whether pass `next` runs, its number then shown (by
    // the first worker). A stop callback still waiting is called first, here, and any
    // stop that came with it or while it ran ends the render after this pass. The
    // number is set under the stop's lock: a stop finds either this pass under way,
    // and the render ends, or the next one named, which it then lets finish.
    bool NextPass(std::uint32_t next) {
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(callback_mutex);
                if (running) {
                    if (thread_index == 0 && next < max_iterations) PassBuffers::global().progressive_pass = next;
                    return true;
                }
                if (!stop_callback) return false;
            }
            KeepGoing();
        }
    }

    static inline ModuleKernel kernel;

    PathTracer path_tracer;
    std::uint32_t width = 0, height = 0;
    std::uint32_t thread_index = 0, network_offset = 0;
    // Asked by other threads while a render runs.
    std::atomic<bool> initialised{false};
    std::atomic<bool> running{false};
    std::atomic<bool> stop_now{true};
    std::atomic<std::uint32_t> state{state_idle};
    std::atomic<float> progress{0};

private:
    void RefuseImage() {
        log().write("Error: ").write(Derived::log_name).write(": the image given is not ").write(width).write("x")
            .write(height).write(" pixels.\n");
    }

    std::mutex callback_mutex;
    StopCallback stop_callback = nullptr;
    std::intptr_t stop_callback_data = 0;
    // The flag is clear for a stop callback (until the render thread has called it),
    // and a real stop came meanwhile (guarded by callback_mutex).
    bool callback_stop = false;
    bool stop_after_callback = false;
    // Whether this thread built the scene's environment (and finishes it).
    bool builds_environment = false;
};

}  // namespace Oxel
