// Parallel efficiency of "Threaded Ray Tracer": one fixed scene rendered through 1, 2,
// 4 and all hardware threads; efficiency = time(1) / (n x time(n)).
//
// Scene: 8 x 8 spheres of radius 0.4 before a wall, seen by a "Pinhole Camera" at
// 320 x 240, through the "Raw Environment" (every model tested per ray: real
// intersection work that reads shared scene data, as a render does). The base tracer
// renders in two region passes: per pixel four camera rays through the corners of a
// 2 x 2 grid, each hit lit by a point light through a shadow ray; then the whole-image
// pass that the render thread runs alone after the tiles (it averages each pixel with
// nothing, so that the tiles are the whole of the work).
//
// Beside each figure: the machine's own efficiency at that count, from threads that
// share nothing (a loaded machine bounds what any render can reach).
//
// Usage: render_scaling [repeats]   (default 3: the best time of each count is kept)
// Worker threads run at the normal priority (render priority 0), not the minimum
// that a desktop render uses, so that the figures measure the render and not the
// rest of the machine.
#include "core/kinds/camera.h"
#include "core/kinds/environment.h"
#include "core/kinds/ray_tracer.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/builtin_modules.h"
#include "engine/registry/process.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "engine/system/platform.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Oxel::Handle;
using Oxel::Kernel;

// A base tracer over a camera and an environment the benchmark keeps alive.
class ProbeTracer : public Oxel::RayTracer {
public:
    ProbeTracer(Oxel::Camera* camera, Oxel::Environment* environment) : camera_(camera), environment_(environment) {}
    x::string GetModuleName() const override { return x::string("Probe Tracer"); }
    Handle Clone() const override { return Handle::owning(new ProbeTracer(*this)); }
    int GetPassCount() const override { return 2; }
    bool InitializeThread(int index, int) override {
        thread_ = static_cast<unsigned>(index);
        return true;
    }
    bool RenderRegion(x::float_image& image, int x0, int y0, int x1, int y1, int pass) override {
        if (pass != 0) return true;
        const x::vec3 light(-4, -6, -8);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                float sum = 0;
                for (int s = 0; s < 4; ++s) {
                    x::Ray ray = camera_->GenerateRay(x + 0.25f + 0.5f * (s & 1), y + 0.25f + 0.5f * (s >> 1));
                    x::HitRecord hit;
                    if (!environment_->Intersect(ray, hit, thread_)) continue;
                    const x::vec3 p = hit.shading.shading_frame.origin, n = hit.shading.shading_frame.z_axis;
                    x::vec3 to_light = light - p;
                    float cosine = x::dot(n, to_light) / std::sqrt(x::dot(to_light, to_light));
                    if (cosine <= 0) continue;
                    x::vec3 start = p + n * 1e-3f;
                    x::Ray shadow{start, light, light - start, 0, 0};
                    if (!environment_->IsOccluded(shadow, thread_)) sum += cosine;
                }
                image.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) = x::rgbf{sum, sum, sum};
            }
        return true;
    }

private:
    Oxel::Camera* camera_;
    Oxel::Environment* environment_;
    unsigned thread_ = 0;
};

// The machine's own scaling at the moment: n threads each doing the same fixed
// arithmetic with no shared data. On a busy machine the render cannot scale better.
double spin_seconds(int n) {
    std::atomic<double> sink{0};
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t)
        threads.emplace_back([&sink, n] {
            double a = 1;
            for (long i = 0; i < 400000000L / n; ++i) a = a * 1.0000001 + 1e-9;
            sink = sink + a;
        });
    for (auto& t : threads) t.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Engine {
    x::iconnector<Oxel::Linker> linker = x::iconnector<Oxel::Linker>::owning(new Oxel::Linker);
    Kernel kernel{linker, x::iconnector<x::Log>::owning(new x::Log)};
    Engine() {
        Oxel::RegisterBuiltinModules(*linker, *x::default_instance<x::Log>::get());
        linker->SetKernel(&kernel);
    }
    ~Engine() { linker->SetKernel(nullptr); }
    Handle make(const char* name, int type) {
        int i = linker->FindModule(x::string(name), type);
        if (i < 0) {
            std::fprintf(stderr, "module \"%s\" is not registered\n", name);
            std::exit(1);
        }
        return Handle::owning(linker->NewObject(i));
    }
};

Handle model_at(Handle surface, float x, float y, float z) {
    auto* model = new Oxel::Model;
    model->surface = surface;
    model->frame.origin = x::vec3(x, y, z);
    return Handle::owning(model);
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    Oxel::SetRenderPriority(0);
    Engine e;

    // The camera looks along +z from the origin; the spheres stand 6 to 13 units away.
    auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            Handle sphere = e.make("Sphere", Oxel::type_surface);
            sphere->SetParameter(x::string("Radius"), x::any(0.4f), nullptr);
            scene->models.push_back(model_at(sphere, -3.5f + i, -1.0f + 0.25f * j, 6.0f + j));
        }
    // A wall behind them: the near side of a large sphere.
    Handle wall = e.make("Sphere", Oxel::type_surface);
    wall->SetParameter(x::string("Radius"), x::any(100.0f), nullptr);
    scene->models.push_back(model_at(wall, 0, 0, 120));
    Handle camera = e.make("Pinhole Camera", Oxel::type_camera);
    camera->SetParameter(x::string("Resolution"), x::any("320x240"), nullptr);
    scene->activeCamera = camera;
    e.kernel.AddScene(scene);

    auto environment = x::iconnector<Oxel::Environment>::from_block(
        e.make("Raw Environment", Oxel::type_environment).block());
    if (!environment->Build(scene->models, nullptr)) {
        std::fprintf(stderr, "the environment was not built\n");
        return 1;
    }
    e.kernel.SetActiveEnvironment(environment);

    const int all = GetProcessorCount();
    auto* camera_module = static_cast<Oxel::Camera*>(camera.get());
    for (int i = 0; i < all; ++i) {
        Handle probe = Handle::owning(new ProbeTracer(camera_module, environment.get()));
        probe->SetName(x::string(("#" + std::to_string(i)).c_str()));
        e.kernel.GetList(Kernel::ray_tracers).push_back(probe);
    }

    std::vector<int> counts = {1, 2, 4};
    if (all != 1 && all != 2 && all != 4) counts.push_back(all);
    std::printf("render_scaling: 320 x 240, 4 rays per pixel, 65 models, %d hardware threads, best of %d\n", all,
                repeats);
    std::printf("%8s %10s %9s %11s %19s\n", "threads", "seconds", "speed-up", "efficiency",
                "machine efficiency");
    double one = 0, spin_one = 0;
    for (int n : counts) {
        if (n > all) continue;
        Handle threaded = e.make("Threaded Ray Tracer", Oxel::type_ray_tracer);
        for (int i = 0; i < n; ++i)
            threaded->SetParameter(x::string(("Thread #" + std::to_string(i)).c_str()),
                                   x::any(("#" + std::to_string(i)).c_str()), nullptr);
        double best = 0;
        for (int r = 0; r < repeats; ++r) {
            x::float_image image;
            auto start = std::chrono::steady_clock::now();
            if (!static_cast<Oxel::RayTracer*>(threaded.get())->Render(image)) {
                std::fprintf(stderr, "the render failed\n");
                return 1;
            }
            double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (r == 0 || s < best) best = s;
        }
        if (n == 1) {
            one = best;
            double lit = 0;
            x::float_image image;
            static_cast<Oxel::RayTracer*>(threaded.get())->Render(image);
            for (std::uint32_t y = 0; y < image.rows(); ++y)
                for (std::uint32_t x = 0; x < image.columns(); ++x) lit += image.at(x, y).r > 0;
            std::printf("(lit pixels: %.0f of %zu)\n", lit, image.pixel_count());
        }
        double spin = spin_seconds(n);
        if (n == 1) spin_one = spin;
        std::printf("%8d %10.3f %9.2f %10.1f%% %18.1f%%\n", n, best, one / best, 100.0 * one / (n * best),
                    100.0 * spin_one / (n * spin));
    }
    return 0;
}
