// "Bidirectional Path Tracer": the renderer's unbiased reference. Every pass traces,
// for every pixel, one camera sub-path through it and one light sub-path from a
// sampled emitter, and joins every prefix of the one to every prefix of the other
// with multiple-importance weights (Oxel::PathTracer::ConnectPaths); light-tracing
// joins land on whatever pixel their light vertex projects to. Passes are added up,
// so the noise falls pass after pass.
//
// Accumulation: the image holds sums and its weight counts the passes traced so far,
// advancing with every pixel (one pixel traced is one camera sample there and one
// light path for the whole image). A render stopped in mid-pass therefore keeps the
// brightness of a finished one, its splats normalised by the light paths traced.
// Without threads Render owns the image and turns it into averages at the end; with
// threads every copy (one per worker, made by Clone) adds its pixels, splats and
// weight through a buffer of 1024 entries under the image mutex, and the threaded
// tracer divides at the end.
#include "core/image/image.h"
#include "core/kinds/ray_tracer.h"
#include "engine/kernel/kernel.h"
#include "engine/kernel/progressive_output.h"
#include "engine/render/pass_buffers.h"
#include "engine/render/path_tracer.h"
#include "engine/render/render_passes.h"
#include "engine/render/tracer_help.h"
#include "engine/scene/scene.h"
#include "engine/system/text_scan.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>

namespace {

using Oxel::Handle;
using Oxel::Kernel;

Kernel* kernel = nullptr;

x::Log& log() { return kernel ? kernel->GetLog() : *x::default_instance<x::Log>::get(); }

constexpr std::uint32_t automatic_seed = 5489;
constexpr std::uint32_t splat_capacity = 1024;
// A super-sampling factor beyond this only multiplies the image's memory.
constexpr std::uint32_t max_super_sampling = 16;

enum State : std::uint32_t { state_idle = 0, state_building = 1, state_tracing = 4 };

// One pixel sample or light-tracing join waiting for the image.
struct SplatEntry {
    std::uint32_t row = 0, column = 0;
    x::shading_color colour;
};

// A pixel sample counts only when its channels sum to a finite positive value.
x::shading_color Clean(const x::shading_color& c) {
    const float sum = c.r + c.g + c.b;
    if (!(sum > FLT_MIN) || !std::isfinite(sum)) return x::shading_color(0, 0, 0);
    return c;
}

class CBidirectionalPathTracer : public Oxel::Module<CBidirectionalPathTracer, Oxel::RayTracer> {
public:
    static constexpr const char* module_name = "Bidirectional Path Tracer";
    static const Oxel::ParameterTable<CBidirectionalPathTracer>& Parameters();

    CBidirectionalPathTracer() { SetName(x::string(module_name)); }
    // A copy takes the settings; its path tracer, run state and buffers are new.
    CBidirectionalPathTracer(const CBidirectionalPathTracer& o)
        : Module(o),
          max_depth(o.max_depth),
          max_iterations(o.max_iterations),
          super_sampling_x(o.super_sampling_x),
          super_sampling_y(o.super_sampling_y),
          seed(o.seed),
          low_pdf_crop(o.low_pdf_crop),
          image_filename(o.image_filename),
          linear_lightflow(o.linear_lightflow),
          light_tracing(o.light_tracing) {}

    static bool SetModuleKernel(Kernel* k) {
        kernel = k;
        return k != nullptr;
    }

    Handle Clone() const override { return Handle::owning(new CBidirectionalPathTracer(*this)); }

    bool Finish() override;
    bool Stop() override {
        bool expected = true;
        return running.compare_exchange_strong(expected, false);
    }
    bool StopWithCallback(Oxel::StopCallback callback, std::intptr_t data) override {
        std::lock_guard<std::mutex> hold(callback_mutex);
        bool expected = true;
        if (!running.compare_exchange_strong(expected, false)) return false;
        stop_callback = callback;
        stop_callback_data = data;
        return true;
    }
    float GetProgress(x::string* status) override;

    Oxel::StringList GetCommandNames(Oxel::ObjectStack*) override {
        Oxel::StringList names;
        if (running) {
            names.push_back(x::string("Stop Tracing"));
            names.push_back(x::string("Stop Tracing Next Pass"));
        }
        return names;
    }
    bool ExecuteCommand(const x::string& command, Oxel::ObjectStack*) override {
        if (command.equals("Stop Tracing"))
            stop_now = true;
        else if (command.equals("Stop Tracing Next Pass"))
            stop_now = false;
        else
            return false;
        return Stop();
    }

    bool InitializeThread(int index, int offset) override;
    bool IsInitialized() const override { return initialised; }
    int GetPassCount() const override { return whole_image_per_thread; }
    bool Render(x::float_image& image) override;
    bool RenderThread(x::float_image& image, std::mutex& image_mutex) override;
    void Splat(int row, int column, const x::shading_color& colour) override {
        if (splat_count >= splat_buffer.size()) return;
        splat_buffer[splat_count++] = {static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(column), colour};
        if (splat_count >= splat_capacity) Flush();
    }

    // --- settings ---
    std::uint32_t max_depth = 100;
    std::uint32_t max_iterations = 10000;
    std::uint32_t super_sampling_x = 3, super_sampling_y = 3;
    std::uint32_t seed = automatic_seed;
    float low_pdf_crop = 0;
    x::string image_filename = "temp.jpg";
    bool linear_lightflow = true;
    bool light_tracing = true;

private:
    void SetUp();
    // The check before every pixel and after every row: false when the render must
    // leave at once. A waiting stop callback is called here, on the render thread.
    bool KeepGoing();
    bool CallbackWaiting() {
        std::lock_guard<std::mutex> hold(callback_mutex);
        return stop_callback != nullptr;
    }
    // One camera sample through pixel (x, y) joined to one light sub-path.
    x::shading_color Sample(std::uint32_t x, std::uint32_t y);
    // Adds the buffer and the pixels traced since the last flush into the shared image
    // under its mutex.
    void Flush();

    Oxel::PathTracer path_tracer;
    std::uint32_t width = 0, height = 0;
    // Asked by other threads while a render runs.
    std::atomic<bool> initialised{false};
    std::atomic<bool> running{false};
    std::atomic<bool> stop_now{true};
    std::uint32_t thread_index = 0, network_offset = 0;
    std::atomic<std::uint32_t> state{state_idle};
    std::atomic<float> progress{0};
    std::mutex callback_mutex;
    Oxel::StopCallback stop_callback = nullptr;
    std::intptr_t stop_callback_data = 0;

    std::mutex* image_mutex = nullptr;
    x::float_image* shared_image = nullptr;
    Oxel::PathHits camera_hits, light_hits;
    Oxel::PathVertices camera_vertices, light_vertices;
    x::array<SplatEntry> splat_buffer;
    std::size_t splat_count = 0;
    // Pixels traced since the last flush: the image weight they add.
    std::uint64_t pending_pixels = 0;
};

const Oxel::ParameterTable<CBidirectionalPathTracer>& CBidirectionalPathTracer::Parameters() {
    using C = CBidirectionalPathTracer;
    using Oxel::param;
    namespace vt = x::value_type;
    static const Oxel::ParameterTable<C> table = {
        Oxel::value("Max Ray Tracing Depth", &C::max_depth, Oxel::tracer_help::max_ray_tracing_depth),
        Oxel::value("Max Iterations", &C::max_iterations, Oxel::tracer_help::max_iterations),
        Oxel::value("Light Tracing", &C::light_tracing,
                    "If enabled, random light walk paths connected directly to the camera will be also taken into "
                    "account."),
        Oxel::value("Linear Lightflow", &C::linear_lightflow,
                    "If true and in the case of a gamma correction filter is active, a reverse gamma correction is "
                    "applied on all textures (colors, bitmaps, procedurals) during color retrieval. This keeps color "
                    "more vivid and less washed out when using a gamma correction filter."),
        Oxel::value("Image Filename", &C::image_filename,
                    "The filename used for saving the intermediate pass image after each pass has been finished. "
                    "Used only in progressive mode."),
        param<C>(
            "Random Seed", Oxel::typed_by_value,
            "The initial number for the random generator. Changing this affects the samples used for generating "
            "paths and it's obligatory in the case of distributed rendering.",
            [](C& c, x::any& v) {
                if (c.seed == automatic_seed)
                    v = x::any("Automatic");
                else
                    v = x::any(static_cast<int>(c.seed));
            },
            [](C& c, const x::any& v) {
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
                if (!Oxel::ScanUnsigned(text, n)) return false;
                c.seed = n;
                return true;
            }),
        param<C>(
            "Super Sampling", vt::string,
            "Super sampling produces better antialiasing and less noise at the expense of more memory reserved for "
            "allocating higher resolution image.",
            [](C& c, x::any& v) {
                if (std::uint64_t(c.super_sampling_x) * c.super_sampling_y == 1) {
                    v = x::any("None");
                    return;
                }
                char text[32];
                std::snprintf(text, sizeof text, "%ux%u", c.super_sampling_x, c.super_sampling_y);
                v = x::any(text);
            },
            [](C& c, const x::any& v) {
                if (v.get_type() != vt::string) return false;
                if (v.get_string() == "None") {
                    c.super_sampling_x = c.super_sampling_y = 1;
                    return true;
                }
                std::string_view text = v.get_string().view();
                std::uint32_t sx, sy;
                if (!Oxel::ScanUnsigned(text, sx) || !Oxel::ScanLiteral(text, "x") || !Oxel::ScanUnsigned(text, sy))
                    return false;
                if (sx == 0 || sy == 0 || sx > max_super_sampling || sy > max_super_sampling) return false;
                c.super_sampling_x = sx;
                c.super_sampling_y = sy;
                return true;
            })
            .with_choices({"None", "2x2", "3x3"}),
        param<C>(
            "Low PDF Crop", vt::real,
            "With some small value, this parameter will crop paths that are generated very rarely and limit "
            "possible fireflies. Put 0 in this parameter to have truly unbiased render!",
            [](C& c, x::any& v) { v = x::any(c.low_pdf_crop); },
            [](C& c, const x::any& v) {
                switch (v.get_type()) {
                    case vt::real: c.low_pdf_crop = v.get_real(); break;
                    case vt::integer: c.low_pdf_crop = static_cast<float>(v.get_integer()); break;
                    case vt::boolean: c.low_pdf_crop = v.get_bool() ? 1.0f : 0.0f; break;
                    default: c.low_pdf_crop = 0; break;
                }
            })
            .unlisted(),
    };
    return table;
}

float CBidirectionalPathTracer::GetProgress(x::string* status) {
    x::string text;
    switch (state.load()) {
        case state_building:
            if (status) *status = x::string("Building Environment");
            return 0;
        case state_tracing: {
            char line[64];
            std::snprintf(line, sizeof line, "Ray Tracing %u/%u",
                          Oxel::PassBuffers::global().progressive_pass.load(std::memory_order_relaxed) + 1,
                          max_iterations);
            text = line;
            break;
        }
        default: break;
    }
    if (status) *status = text;
    return progress;
}

bool CBidirectionalPathTracer::InitializeThread(int index, int offset) {
    if (initialised) {
        log().write("Warning: Bidirectional path tracer already initialized.\n");
        return false;
    }
    initialised = true;
    stop_now = true;
    thread_index = static_cast<std::uint32_t>(index);
    network_offset = static_cast<std::uint32_t>(offset);
    try {
        SetUp();
        return true;
    } catch (...) {
        x::string status;
        GetProgress(&status);
        log().write("Warning: Exception caught during init procedure (").write(status.c_str()).write(")\n");
        return false;
    }
}

void CBidirectionalPathTracer::SetUp() {
    state = state_idle;
    progress = 0;
    {
        std::lock_guard<std::mutex> hold(callback_mutex);
        stop_callback = nullptr;
        stop_callback_data = 0;
    }
    running = true;

    x::iconnector<Oxel::Scene> fallback_scene;
    x::iconnector<Oxel::Scene>* scene = kernel ? kernel->GetActiveSceneHandle() : &fallback_scene;
    if (scene->empty()) {
        log().write("Warning: Active scene is null\n");
        *scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    }
    if ((*scene)->activeCamera.empty()) {
        log().write("Warning: Active camera is null\n");
        (*scene)->activeCamera = Handle::owning(new Oxel::Camera);
    }
    auto* camera = dynamic_cast<Oxel::Camera*>((*scene)->activeCamera.get());
    if (!camera) throw std::runtime_error("the active camera is no camera");
    camera->SetSuperSampling(static_cast<int>(super_sampling_x), static_cast<int>(super_sampling_y));
    const int w = camera->GetWidth(), h = camera->GetHeight();
    width = w > 0 ? static_cast<std::uint32_t>(w) : 0;
    height = h > 0 ? static_cast<std::uint32_t>(h) : 0;

    x::iconnector<Oxel::Environment> fallback_environment;
    x::iconnector<Oxel::Environment>* environment =
        kernel ? kernel->GetActiveEnvironmentHandle() : &fallback_environment;
    if (environment->empty()) log().write("Warning: Active environment is null\n");
    if (thread_index == 0) {
        Oxel::SetupColorCorrection(linear_lightflow, kernel);
        state = state_building;
        if (!(*scene)->PrepareEnvironment(*environment))
            log().write("Warning: Can not build environment from scene.\n");
    }
    path_tracer.Prepare(*scene, *environment);
    path_tracer.maxDepth = static_cast<std::int32_t>(max_depth > Oxel::max_path_depth ? Oxel::max_path_depth : max_depth);
    path_tracer.threadIndex = static_cast<std::int32_t>(thread_index);

    // Every worker draws numbers of its own, also with an explicit seed (which then
    // gives the same picture run after run): its place is mixed into the seed.
    const std::uint32_t place = network_offset + thread_index;
    const std::uint32_t first = seed == automatic_seed ? automatic_seed + place : seed + 0x9E3779B9u * place;
    x::iconnector<x::random> source = x::iconnector<x::random>::owning(new x::MersenneTwisterRandom);
    source->seed(first);
    path_tracer.SetRandom(source);
    path_tracer.lowPdfCrop = low_pdf_crop;
    state = state_tracing;
}

bool CBidirectionalPathTracer::Finish() {
    if (!initialised) {
        log().write("Warning: Bidirectional path tracer not properly initialized.\n");
        return false;
    }
    initialised = false;
    try {
        if (thread_index == 0) {
            x::iconnector<Oxel::Environment> fallback;
            x::iconnector<Oxel::Environment>* environment = kernel ? kernel->GetActiveEnvironmentHandle() : &fallback;
            if (environment->empty()) {
                log().write("Warning: Active environment is null\n");
                *environment = x::iconnector<Oxel::Environment>::owning(new Oxel::Environment);
            }
            (*environment)->Finish();
            Oxel::SetupColorCorrection(false, kernel);
        }
        path_tracer.Release();
        path_tracer.splatTracer = nullptr;
        path_tracer.splatImage = nullptr;
        running = false;
        state = state_idle;
        progress = 0;
        std::lock_guard<std::mutex> hold(callback_mutex);
        stop_callback = nullptr;
        return true;
    } catch (...) {
        log().write("Warning: Exception caught during shutdown procedure.\n");
        return false;
    }
}

bool CBidirectionalPathTracer::KeepGoing() {
    if (running) return true;
    Oxel::StopCallback callback;
    std::intptr_t data;
    {
        std::lock_guard<std::mutex> hold(callback_mutex);
        callback = stop_callback;
        data = stop_callback_data;
        stop_callback = nullptr;
    }
    if (callback) {
        callback(data);
        running = true;
        return true;
    }
    return !stop_now;
}

x::shading_color CBidirectionalPathTracer::Sample(std::uint32_t x, std::uint32_t y) {
    float px = static_cast<float>(x), py = static_cast<float>(y);
    path_tracer.TraceCameraSubPath(px, py, camera_hits, camera_vertices);
    path_tracer.TraceLightSubPath(light_hits, light_vertices);
    return Clean(path_tracer.ConnectPaths(camera_hits, camera_vertices, light_hits, light_vertices, 0, ~0u));
}

bool CBidirectionalPathTracer::Render(x::float_image& image) {
    bool ok = InitializeThread(0, 0);
    if (!ok) {
        Finish();
        return false;
    }
    // A borrowed image of another size would be written past (or left half done).
    if (!image.resize(height, width)) {
        log().write("Error: Bidirectional path tracer: the image given is not ").write(width).write("x")
            .write(height).write(" pixels.\n");
        Finish();
        return false;
    }
    image.set_shared_weight(0.0);
    image.supersampling_x = super_sampling_x;
    image.supersampling_y = super_sampling_y;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) x::float_image::store(image.at(x, y), {0, 0, 0});
    image.set_shown_picture(true);

    path_tracer.splatTracer = nullptr;
    path_tracer.splatImage = light_tracing ? &image : nullptr;
    path_tracer.lightTracing = light_tracing;
    path_tracer.splatScale = 1;

    const double pixels = double(width) * double(height);
    unsigned failures = 0;
    bool leave = false;
    for (std::uint32_t v = 0; v < max_iterations && !leave; ++v) {
        Oxel::ProgressLine line(&log(), "Ray Tracing #", v, "  : |");
        Oxel::PassBuffers::global().progressive_pass = v;
        std::uint64_t traced = 0;
        for (std::uint32_t y = 0; y < height && !leave; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                if (!KeepGoing()) {
                    leave = true;
                    break;
                }
                try {
                    const x::shading_color c = Sample(x, y);
                    x::rgbf& p = image.at(x, y);
                    const x::rgbf old = x::float_image::load(p);
                    x::float_image::store(p, {old.r + c.r, old.g + c.g, old.b + c.b});
                } catch (...) {
                    if (failures++ < 10)
                        log().write("Warning: Exception caught during rendering of pixel (").write(x).write(",")
                            .write(y).write(").\n");
                    ok = false;
                }
                ++traced;
            }
            // The pass's weight so far: one light path per pixel traced.
            image.set_shared_weight(v + traced / pixels);
            if (leave || !KeepGoing()) {
                leave = true;
                break;
            }
            progress = float(y + 1) / float(height);
            line.extend(progress);
        }
        if (leave) break;
        line.end();
        if (!image_filename.empty()) Oxel::SaveRunningImage(kernel, image_filename, image);
        if (!running && !CallbackWaiting()) break;
    }
    image.normalize();
    Finish();
    return ok;
}

bool CBidirectionalPathTracer::RenderThread(x::float_image& image, std::mutex& mutex) {
    image_mutex = &mutex;
    shared_image = &image;
    while (splat_buffer.size() < splat_capacity) splat_buffer.push_back(SplatEntry{});
    splat_count = 0;
    pending_pixels = 0;
    if (image.rows() != height || image.columns() != width) {
        log().write("Error: Bidirectional path tracer: the image given is not ").write(width).write("x")
            .write(height).write(" pixels.\n");
        return false;
    }
    path_tracer.splatTracer = light_tracing ? this : nullptr;
    path_tracer.splatImage = light_tracing ? &image : nullptr;
    path_tracer.lightTracing = light_tracing;
    path_tracer.splatScale = 1;
    if (max_iterations == 0) return true;

    bool ok = true;
    for (std::uint32_t v = 0;; ++v) {
        Oxel::ProgressLine clock(nullptr, "");
        if (thread_index == 0) Oxel::PassBuffers::global().progressive_pass = v;
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                if (!KeepGoing()) {
                    Flush();
                    return ok;
                }
                try {
                    Splat(static_cast<int>(y), static_cast<int>(x), Sample(x, y));
                } catch (...) {
                    ok = false;
                }
                ++pending_pixels;
            }
            if (!KeepGoing()) {
                Flush();
                return ok;
            }
            progress = float(y + 1) / float(height);
        }
        Flush();
        {
            std::lock_guard<std::mutex> hold(mutex);
            log().write("Finished pass #").write(v).write(" of thread #").write(network_offset + thread_index)
                .write(" (").write(clock.seconds()).write(" seconds)\n");
        }
        if (!(running || CallbackWaiting()) || v + 1 >= max_iterations) break;
    }
    return ok;
}

void CBidirectionalPathTracer::Flush() {
    if (!shared_image || !image_mutex) return;
    x::float_image& image = *shared_image;
    std::lock_guard<std::mutex> hold(*image_mutex);
    for (std::size_t i = 0; i < splat_count; ++i) {
        const SplatEntry& e = splat_buffer[i];
        const x::shading_color& c = e.colour;
        if (e.row >= image.rows() || e.column >= image.columns()) continue;
        if (!std::isfinite(c.r) || !std::isfinite(c.g) || !std::isfinite(c.b)) continue;
        x::rgbf& p = image.at(e.column, e.row);
        const x::rgbf old = x::float_image::load(p);
        x::float_image::store(p, {old.r + c.r, old.g + c.g, old.b + c.b});
    }
    splat_count = 0;
    if (pending_pixels > 0 && width > 0 && height > 0) {
        image.set_shared_weight(image.shared_weight() + double(pending_pixels) / (double(width) * double(height)));
        pending_pixels = 0;
    }
}

}  // namespace

OXEL_MODULE(CBidirectionalPathTracer)
