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
#include "engine/render/pass_buffers.h"
#include "modules/ray-tracers/path_tracer.h"
#include "modules/ray-tracers/progressive_tracer.h"
#include "engine/render/render_passes.h"

#include <cfloat>
#include <cmath>
#include <exception>
#include <mutex>

namespace {

constexpr std::uint32_t splat_capacity = 1024;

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

class CBidirectionalPathTracer : public Oxel::ProgressiveTracer<CBidirectionalPathTracer> {
public:
    static constexpr const char* module_name = "Bidirectional Path Tracer";
    static constexpr const char* log_name = "Bidirectional path tracer";
    static const Oxel::ParameterTable<CBidirectionalPathTracer>& Parameters();

    CBidirectionalPathTracer() = default;
    // A copy takes the settings; its path tracer, run state and buffers are new.
    CBidirectionalPathTracer(const CBidirectionalPathTracer& o)
        : ProgressiveTracer(o), low_pdf_crop(o.low_pdf_crop), light_tracing(o.light_tracing) {}

    bool Render(x::float_image& image) override;
    bool RenderThread(x::float_image& image, std::mutex& image_mutex) override;
    void Splat(int row, int column, const x::shading_color& colour) override {
        if (splat_count >= splat_buffer.size()) return;
        splat_buffer[splat_count++] = {static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(column), colour};
        if (splat_count >= splat_capacity) Flush();
    }

    // --- settings ---
    float low_pdf_crop = 0;
    bool light_tracing = true;

private:
    bool SetUp() override;
    // One camera sample through pixel (x, y) joined to one light sub-path.
    x::shading_color Sample(std::uint32_t x, std::uint32_t y);
    // Adds the buffer and the pixels traced since the last flush into the shared image
    // under its mutex.
    void Flush();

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
        MaxDepthRow(),
        MaxIterationsRow(),
        Oxel::value("Light Tracing", &C::light_tracing,
                    "If enabled, random light walk paths connected directly to the camera will be also taken into "
                    "account."),
        LinearLightflowRow(),
        ImageFilenameRow(),
        RandomSeedRow(),
        SuperSamplingRow(),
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
            .in(Oxel::between(0, 1e6))
            .unlisted(),
    };
    return table;
}

bool CBidirectionalPathTracer::SetUp() {
    PrepareScene(thread_index == 0);
    path_tracer.maxDepth =
        static_cast<std::int32_t>(max_depth > Oxel::max_path_depth ? Oxel::max_path_depth : max_depth);
    x::iconnector<x::random> source = x::iconnector<x::random>::owning(new x::MersenneTwisterRandom);
    source->seed(WorkerSeed());
    path_tracer.SetRandom(source);
    path_tracer.lowPdfCrop = low_pdf_crop;
    state = state_tracing;
    return true;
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
    if (!StartImage(image)) {
        Finish();
        return false;
    }

    path_tracer.splatTracer = nullptr;
    path_tracer.splatImage = light_tracing ? &image : nullptr;
    path_tracer.lightTracing = light_tracing;
    path_tracer.splatScale = 1;

    const double pixels = double(width) * double(height);
    unsigned failures = 0;
    bool leave = false;
    for (std::uint32_t v = 0; v < max_iterations && !leave; ++v) {
        // The counter names the pass before its line is written: a stop asked once
        // the line is there must find it under way.
        Oxel::PassBuffers::global().progressive_pass = v;
        Oxel::ProgressLine line(&log(), "Ray Tracing #", v, "  : |");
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
        if (!NextPass(v + 1)) break;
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
    if (!ImageFits(image)) return false;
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
        if (v + 1 >= max_iterations || !NextPass(v + 1)) break;
    }
    return ok;
}

void CBidirectionalPathTracer::Flush() {
    if (!shared_image || !image_mutex) return;
    x::float_image& image = *shared_image;
    // Light-tracing joins land on pixels all over the image, mostly in other workers'
    // caches: fetched before the lock, each a miss of its own in parallel, they are not
    // fetched one after the other while every worker waits for the lock.
    for (std::size_t i = 0; i < splat_count; ++i) {
        const SplatEntry& e = splat_buffer[i];
        if (e.row < image.rows() && e.column < image.columns()) __builtin_prefetch(&image.at(e.column, e.row), 1);
    }
    std::lock_guard<std::mutex> hold(*image_mutex);
    // Other workers' flushes may have taken those lines back in the meantime: the
    // pixels a few entries ahead are asked for again, so that under the lock the
    // misses overlap rather than follow each other.
    constexpr std::size_t ahead = 16;
    for (std::size_t i = 0; i < splat_count; ++i) {
        if (i + ahead < splat_count) {
            const SplatEntry& a = splat_buffer[i + ahead];
            if (a.row < image.rows() && a.column < image.columns()) __builtin_prefetch(&image.at(a.column, a.row), 1);
        }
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
