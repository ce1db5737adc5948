// Closest-hit rays through an alpha map: the 1,000,000-triangle displaced sphere as a
// "Triangular Mesh" model in the "Octree Environment", a 1024 x 1024 view of it, rays
// timed on one thread and on every hardware thread with the model
//   - plain (no acceptance modifier: the octree answers alone),
//   - alpha-mapped by a white bitmap (every candidate asked and accepted: the cost of
//     asking, one texture evaluation per candidate),
//   - alpha-mapped by a "Checker Texture" (about half the surface cut away: rays go on
//     to the candidates behind).
// Prints rays per second, the share of rays that hit and the number of candidates the
// modifier was asked about per ray.
//
// Usage: alpha_rays [size] [threads]   (defaults 1024 and the hardware threads)
#include "core/kinds/appearance/acceptance_modifier.h"
#include "core/kinds/render/environment.h"
#include "displaced_sphere.h"
#include "engine/registry/builtin_modules.h"
#include "engine/registry/linker.h"
#include "engine/registry/texture_stack.h"
#include "engine/scene/model.h"
#include "core/object/objectstack.h"
#include "core/shading/textures/bitmap_texture.h"
#include "engine/kernel/kernel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Oxel::Handle;
using x::vec3;

// Counts the candidates it is asked about, then asks the real modifier (one thread).
struct Counting : Oxel::AcceptanceModifier {
    Handle inner;
    mutable long asked = 0;
    bool Accept(x::ShadingRecord& hit) const override {
        ++asked;
        return static_cast<const Oxel::AcceptanceModifier&>(*inner).Accept(hit);
    }
};

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int size = argc > 1 ? std::atoi(argv[1]) : 1024;
    const unsigned all = argc > 2 ? unsigned(std::atoi(argv[2])) : std::max(1u, std::thread::hardware_concurrency());
    auto linker = x::iconnector<Oxel::Linker>::owning(new Oxel::Linker);
    x::Log quiet;
    Oxel::Kernel kernel(linker, x::iconnector<x::Log>::owning(new x::Log));
    Oxel::RegisterBuiltinModules(*linker, quiet);
    linker->SetKernel(&kernel);
    Oxel::ObjectStack stack(&kernel);
    auto make = [&](const char* name, int type) { return Handle::owning(linker->NewObject(linker->FindModule(x::string(name), type))); };

    std::unique_ptr<x::TriangularIndexedMesh> sphere(displaced_sphere(1000, 500));
    Handle surface = make("Triangular Mesh", Oxel::type_surface);
    surface->SetParameter(x::string("Vertex List"), x::any::pointer(&sphere->vertices), nullptr);
    surface->SetParameter(x::string("Index List"), x::any::pointer(&sphere->indices), nullptr);
    std::printf("scene: displaced sphere, %zu triangles; %d x %d camera rays; %u hardware threads, load %s\n",
                sphere->indices.size() / 3, size, size, all, load_average());

    const std::vector<x::Ray> rays = sphere_view_rays(size);

    struct Variant {
        const char* name;
        Handle modifier;
    };
    Handle white = make("Alpha Mapping", Oxel::type_acceptance_modifier);
    auto* image = new x::BitmapTexture;
    image->hdr_image = x::iconnector<x::float_bitmap>::owning(new x::float_bitmap);
    image->hdr_image->resize(1024, 1024);
    for (std::uint32_t r = 0; r < 1024; ++r)
        for (std::uint32_t c = 0; c < 1024; ++c) image->hdr_image->at(c, r) = x::rgbf{1, 1, 1};
    Oxel::TextureReference reference;
    reference.texture = x::iconnector<x::texture>::owning(image);
    white->SetParameter(x::string("Bitmap"), reference.AsValue(), nullptr);
    Handle checker = make("Alpha Mapping", Oxel::type_acceptance_modifier);
    checker->ExecuteCommand(x::string("./Texture/Set Checker Texture"), &stack);
    const Variant variants[] = {{"plain", Handle()}, {"white bitmap alpha", white}, {"checker alpha", checker}};

    std::printf("%-20s %8s %14s %14s %8s %12s\n", "model", "threads", "seconds", "Mrays/s", "hits", "asked/ray");
    // Every ray through a fresh environment of the model on `threads` threads: seconds and hits.
    auto trace = [&](const x::array<Handle>& models, unsigned threads, long& hits) {
        Handle environment = make("Octree Environment", Oxel::type_environment);
        auto& env = static_cast<Oxel::Environment&>(*environment);
        env.SetThreadCount(threads);
        if (!env.Build(models, nullptr)) return -1.0;
        std::atomic<std::size_t> next{0};
        std::atomic<long> found{0};
        auto worker = [&](unsigned thread) {
            long mine = 0;
            x::HitRecord hit;
            for (;;) {
                const std::size_t start = next.fetch_add(4096);
                if (start >= rays.size()) break;
                const std::size_t end = std::min(rays.size(), start + 4096);
                for (std::size_t i = start; i < end; ++i) mine += env.Intersect(rays[i], hit, thread);
            }
            found += mine;
        };
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker, t);
        for (auto& t : pool) t.join();
        hits = found;
        return seconds(t0);
    };
    for (const Variant& v : variants) {
        auto* model = new Oxel::Model;
        model->surface = surface;
        model->acceptanceModifier = v.modifier;
        x::array<Handle> models;
        models.push_back(Handle::owning(model));
        double asked = 0;
        if (!v.modifier.empty()) {
            auto* counting = new Counting;
            counting->inner = v.modifier;
            model->acceptanceModifier = Handle::owning(counting);
            long hits = 0;
            trace(models, 1, hits);
            asked = double(counting->asked) / double(rays.size());
            model->acceptanceModifier = v.modifier;
        }
        for (unsigned threads : {1u, all}) {
            long hits = 0;
            const double s = trace(models, threads, hits);
            if (s < 0) {
                std::printf("the environment was not built\n");
                return 1;
            }
            std::printf("%-20s %8u %14.3f %14.2f %7.1f%% %12.2f\n", v.name, threads, s, rays.size() / s * 1e-6,
                        100.0 * double(hits) / double(rays.size()), asked);
        }
    }
    linker->SetKernel(nullptr);
    return 0;
}
