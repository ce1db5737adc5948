/*
 * Renders a grey-level pass image on the calling thread and lets other threads watch or stop it.
 * Render initialises, traces every pixel once, runs the antialiasing pass the mode selects and
 * shuts down; the virtual hooks supply the grey values and the aliasing test. Control crosses
 * threads through running_: a stop clears it, and KeepGoing, polled around each pixel, either ends
 * the pass or calls a stored callback and resumes. Progress and phase are relaxed atomics, while
 * the callback and its data are guarded by a mutex. Exceptions in single pixels are absorbed and
 * only turn the final result false.
 */
#include "engine/render/preview_tracer.h"

#include "core/image/image.h"
#include "engine/kernel/kernel.h"
#include "engine/render/refinement_3x3.h"
#include "engine/render/render_passes.h"
#include "engine/scene/scene.h"

#include <algorithm>
#include <stdexcept>

namespace Oxel {

// Falls back to the default log instance when there is no kernel, so warnings can be written even
// when initialisation fails for that reason.
x::Log& PreviewRayTracer::PreviewLog() {
    Kernel* kernel = PreviewKernel();
    return kernel ? kernel->GetLog() : *x::default_instance<x::Log>::get();
}

// --- control from other threads ---

bool PreviewRayTracer::Stop() {
    // The exchange succeeds only if the flag was set, so of several simultaneous calls just one
    // answers true, and a call while nothing runs answers false.
    bool expected = true;
    return running_.compare_exchange_strong(expected, false);
}

bool PreviewRayTracer::StopWithCallback(StopCallback callback, std::intptr_t data) {
    // The callback is stored with the flag cleared, under the lock the render thread
    // takes when it finds the flag clear.
    std::lock_guard<std::mutex> hold(callback_mutex_);
    bool expected = true;
    // A refused request leaves the stored callback alone: with one already pending the flag is
    // clear, so a second request answers false instead of replacing it.
    if (!running_.compare_exchange_strong(expected, false)) return false;
    callback_ = callback;
    callback_data_ = data;
    return true;
}

// Outside the three named phases the value is -1 and the text empty. The status pointer may be
// null when only the number is wanted.
float PreviewRayTracer::GetProgress(x::string* status) {
    const char* text = "";
    float value = -1;
    switch (phase_.load(std::memory_order_relaxed)) {
        case phase_initialising:
            text = "Building Environment";
            value = 0;
            break;
        case phase_tracing:
            text = "Ray Tracing";
            value = progress_.load(std::memory_order_relaxed);
            break;
        case phase_antialiasing:
            text = "Antialiasing";
            value = progress_.load(std::memory_order_relaxed);
            break;
        default: break;
    }
    if (status) *status = x::string(text);
    return value;
}

StringList PreviewRayTracer::GetCommandNames(ObjectStack* stack) {
    StringList names = RayTracer::GetCommandNames(stack);
    if (running_.load(std::memory_order_relaxed)) names.push_back(x::string("Stop Tracing"));
    return names;
}

bool PreviewRayTracer::ExecuteCommand(const x::string& command, ObjectStack* stack) {
    if (command.equals("Stop Tracing")) return Stop();
    return RayTracer::ExecuteCommand(command, stack);
}

bool PreviewRayTracer::KeepGoing() {
    if (running_.load(std::memory_order_relaxed)) return true;
    StopCallback callback = nullptr;
    std::intptr_t data = 0;
    {
        std::lock_guard<std::mutex> hold(callback_mutex_);
        // Swapping with null takes the callback out, so it is called once. A clear flag with no
        // callback is a plain stop.
        std::swap(callback, callback_);
        data = callback_data_;
    }
    if (!callback) return false;
    // Called after the mutex is released: a callback that itself calls StopWithCallback would
    // otherwise lock the same non-recursive mutex twice.
    callback(data);
    running_.store(true, std::memory_order_relaxed);
    return true;
}

// --- life cycle ---

bool PreviewRayTracer::InitializeThread(int, int) {
    x::Log& log = PreviewLog();
    if (initialised_.load(std::memory_order_relaxed)) {
        log.write(RepeatedInitializationWarning());
        return false;
    }
    // Set before the work that can throw, because Finish refuses to run without it and Render
    // calls Finish after a failed initialisation.
    initialised_.store(true, std::memory_order_relaxed);
    try {
        SetPhase(phase_initialising);
        SetProgress(0);
        {
            // Old callbacks are dropped before running_ is set. In the reverse order, a callback
            // accepted right after the flag went up could be wiped here.
            std::lock_guard<std::mutex> hold(callback_mutex_);
            callback_ = nullptr;
            callback_data_ = 0;
        }
        running_.store(true, std::memory_order_relaxed);
        Kernel* kernel = PreviewKernel();
        if (!kernel) throw std::runtime_error("no kernel");
        Scene* scene = kernel->GetActiveSceneHandle()->get_or_create();
        camera_ = x::iconnector_cast<Camera>(scene->activeCamera);
        // A missing camera or an environment that cannot be built is only logged; neither makes
        // initialisation fail. A missing kernel does, through the exception above.
        if (camera_.empty()) log.write("Warning: Active camera is null\n");
        // The accessor warns of an empty handle itself.
        environment_ = *kernel->GetActiveEnvironmentHandle();
        if (!scene->PrepareEnvironment(environment_)) log.write("Warning: Can not build environment from scene.\n");
        SetPhase(phase_tracing);
        return true;
    } catch (...) {
        x::string status;
        // The phase text names the step that failed: a throw while the scene is being prepared
        // logs "(Building Environment)".
        GetProgress(&status);
        log.write("Warning: Exception caught during init procedure (").write(status.c_str()).write(")\n");
        return false;
    }
}

bool PreviewRayTracer::Finish() {
    if (!initialised_.load(std::memory_order_relaxed)) {
        PreviewLog().write(MissingInitializationWarning());
        return false;
    }
    // Cleared before the shutdown steps, so that a throw in them does not block the next
    // InitializeThread.
    initialised_.store(false, std::memory_order_relaxed);
    try {
        environment_.get_or_create()->Finish();
        environment_ = x::iconnector<Environment>();
        // With the flag cleared first, later StopWithCallback calls are refused, and the block
        // below discards whatever was accepted before.
        running_.store(false, std::memory_order_relaxed);
        SetProgress(0);
        {
            std::lock_guard<std::mutex> hold(callback_mutex_);
            callback_ = nullptr;
            callback_data_ = 0;
        }
        SetPhase(phase_idle);
        return true;
    } catch (...) {
        PreviewLog().write("Warning: Exception caught during shutdown procedure.\n");
        return false;
    }
}

// --- single rays ---

bool PreviewRayTracer::TracePixel(const x::Ray& ray, x::shading_color& out) {
    x::HitRecord hit;
    bool found = environment_.get_or_create()->IntersectRay(ray, hit, 0);
    float v = SingleRayValue(found, ray, hit);
    out = x::shading_color(v, v, v);
    return true;
}

// Relies on the raw pointers Render takes from its connectors, so it may be called only between
// that point and Finish.
float PreviewRayTracer::Trace(float x, float y) {
    x::Ray ray = render_camera_->GenerateRay(x, y);
    x::HitRecord hit;
    bool found = render_environment_->IntersectRay(ray, hit, 0);
    return SampleValue(found, hit, *render_camera_);
}

void PreviewRayTracer::Failed(const char* pass, std::uint32_t x, std::uint32_t y) {
    ok_ = false;
    // Failures 0 to 9 are logged, later ones only clear ok_. The counter is reset in TracingPass
    // alone, so the ten are shared by all passes of a render.
    if (failures_ > 9) return;
    PreviewLog().write("Warning: Exception caught during ").write(pass).write(" of pixel (").write(unsigned(x))
        .write(",").write(unsigned(y)).write(").\n");
    ++failures_;
}

// --- the render ---

bool PreviewRayTracer::Render(x::float_image& image) {
    // ok_ starts as the result of initialisation and is cleared by Failed, so it carries pixel
    // failures to the return value.
    ok_ = InitializeThread(0, 0);
    if (!ok_) {
        Finish();
        return false;
    }
    render_environment_ = environment_.get_or_create();
    render_camera_ = camera_.get_or_create();
    const int w = render_camera_->GetWidth(), h = render_camera_->GetHeight();
    // A negative camera size becomes 0 instead of wrapping to a huge unsigned number; the pass
    // loops then do nothing.
    width_ = w > 0 ? std::uint32_t(w) : 0;
    height_ = h > 0 ? std::uint32_t(h) : 0;
    // An image lent by its owner cannot take the camera's size: one of another size
    // is refused rather than written past.
    if (!image.resize(height_, width_)) {
        PreviewLog().write("Error: The image lent to the ").write(GetModuleName().c_str())
            .write(" is not the camera's size.\n");
        Finish();
        return false;
    }
    image.set_shared_weight(1.0);
    image.supersampling_x = image.supersampling_y = 1;
    image.set_shown_picture(true);

    BeforePasses();
    // going turns false only on a stop, which skips the remaining steps but not Finish. It is kept
    // apart from ok_: a stopped render without failed pixels can still answer true.
    bool going = TracingPass(image);
    if (going) {
        AfterTracingPass();
        switch (PassOfMode(antialiasing)) {
            case extra_pass: going = ExtraPass(image); break;
            case iterative_pass: going = IterativePass(image); break;
            default: break;
        }
    }
    if (going) AfterPasses(image);
    bool finished = Finish();
    return ok_ && finished;
}

bool PreviewRayTracer::TracingPass(x::float_image& image) {
    x::Log& log = PreviewLog();
    ProgressLine line(&log, "Ray Tracing     : |");
    failures_ = 0;
    for (std::uint32_t y = 0; y < height_; ++y) {
        for (std::uint32_t x = 0; x < width_; ++x) {
            if (!KeepGoing()) return false;
            try {
                // The value is computed before the store, so a throw leaves the pixel as it was.
                float v = Trace(float(x), float(y));
                x::float_image::store(image.at(x, y), {v, v, v});
            } catch (...) {
                Failed("rendering", x, y);
            }
        }
        if (!KeepGoing()) return false;
        // Progress moves once per row: with 480 rows, finishing row 119 gives 120 / 480 = 0.25.
        SetProgress(float(y + 1) / float(height_));
        line.extend(float(y + 1) / float(height_));
    }
    line.end();
    return true;
}

bool PreviewRayTracer::Refine(x::float_image& image, PixelMap<float>& weights, std::uint32_t x, std::uint32_t y,
                              bool jitter, const char* pass) {
    Refinement3x3 r;
    r.Place(float(x), float(y), jitter, &generator_);
    try {
        // All samples are collected before Spread touches the image or the weights, so a throw
        // midway leaves both unchanged. Position 0 is traced only for jittered visits, making nine
        // rays instead of eight.
        for (int k = 1; k <= 8; ++k) {
            float v = Trace(r.sample_x[k], r.sample_y[k]);
            r.colour[k] = x::shading_color(v, v, v);
        }
        if (jitter) {
            float v = Trace(r.sample_x[0], r.sample_y[0]);
            r.colour[0] = x::shading_color(v, v, v);
        }
    } catch (...) {
        Failed(pass, x, y);
        return false;
    }
    r.Spread(image, weights, x, y, width_, height_);
    return true;
}

bool PreviewRayTracer::ExtraPass(x::float_image& image) {
    PixelMap<float> weights;
    // Each pixel starts with weight 1, for the single sample the tracing pass stored.
    weights.assign(width_, height_, 1.0f);
    SetPhase(phase_antialiasing);
    SetProgress(0);
    x::Log& log = PreviewLog();
    ProgressLine line(&log, "Antialiasing 1+ : |");
    auto aliased = [this](const x::rgbf& p, const x::rgbf& q) { return Aliased(p, q); };
    for (std::uint32_t y = 0; y < height_; ++y) {
        for (std::uint32_t x = 0; x < width_; ++x) {
            if (!KeepGoing()) return false;
            // The test reads the same image Refine writes, so scan order matters: later pixels are
            // compared with neighbours already refined. Refine's answer can be ignored here, as
            // Failed has already cleared ok_.
            if (AliasedAgainstNeighbours(image, x, y, width_, height_, aliased))
                Refine(image, weights, x, y, false, "1st antialiasing");
            if (!KeepGoing()) return false;
            SetProgress(float(y + 1) / float(height_));
            line.extend(float(y + 1) / float(height_));
        }
    }
    log.write("\n");
    return true;
}

bool PreviewRayTracer::IterativePass(x::float_image& image) {
    PixelMap<float> weights;
    PixelMap<std::uint32_t> visits;
    weights.assign(width_, height_, 1.0f);
    visits.assign(width_, height_, 0);
    SetPhase(phase_antialiasing);
    const std::uint32_t limit = IterationLimit();
    x::Log& log = PreviewLog();
    auto aliased = [this](const x::rgbf& p, const x::rgbf& q) { return Aliased(p, q); };
    // Ends with the first iteration that counts no pixel. With a limit of 2, iterations 1 and 2
    // raise the counts to 1 and 2, and iteration 3 finds nothing left and returns. A limit of 0
    // ends after one empty iteration.
    for (unsigned n = 1;; ++n) {
        SetProgress(0);
        ProgressLine line(&log, "Antialiasing ", n, "+ : |");
        bool visited = false;
        for (std::uint32_t y = 0; y < height_; ++y) {
            for (std::uint32_t x = 0; x < width_; ++x) {
                std::uint32_t& count = visits.at(x, y);
                // Both sides are unsigned, so a limit of -1 is 4294967295 and in practice only a
                // stop ends the pass.
                if (count < limit) {
                    if (!KeepGoing()) return false;
                    bool refined_or_passed = true;
                    if (AliasedAgainstNeighbours(image, x, y, width_, height_, aliased))
                        refined_or_passed = Refine(image, weights, x, y, count > 0, "iterative antialiasing");
                    // A failed pixel is not counted in this iteration.
                    if (refined_or_passed) {
                        // Pixels that pass the aliasing test are counted too, so the limit bounds
                        // examinations, not refinements. A failed pixel keeps its count and is
                        // tried again if another iteration follows.
                        visited = true;
                        ++count;
                    }
                }
                if (!KeepGoing()) return false;
                SetProgress(float(y + 1) / float(height_));
                line.extend(float(y + 1) / float(height_));
            }
        }
        log.write("\n");
        if (!visited) return true;
    }
}

}  // namespace Oxel
