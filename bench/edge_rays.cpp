// Camera rays on the 1,000,000-triangle displaced sphere ("Triangular Mesh" model in
// the "Octree Environment", a size x size view) with the mesh-edge modifiers at each
// hit: closest hit alone, then with "Edge Emphasis" on the hit's radiance, with
// "Bevel Mapping" on the hit, and with both; rays per second on one thread and on
// `threads`. Then the first frame of a fresh mesh, whose edge table the first hits
// build, against the frames after it, and the table's build alone.
//
// Usage: edge_rays [size] [threads]   (defaults 1024 and the hardware threads)
#include "core/kinds/render/environment.h"
#include "core/kinds/appearance/intersection_modifier.h"
#include "core/kinds/appearance/radiance_modifier.h"
#include "displaced_sphere.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/builtin_modules.h"
#include "engine/registry/linker.h"
#include "engine/scene/model.h"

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
    auto make = [&](const char* name, int type) {
        return Handle::owning(linker->NewObject(linker->FindModule(x::string(name), type)));
    };

    std::unique_ptr<x::TriangularIndexedMesh> sphere(displaced_sphere(1000, 500));
    auto new_surface = [&] {
        Handle surface = make("Triangular Mesh", Oxel::type_surface);
        surface->SetParameter(x::string("Vertex List"), x::any::pointer(&sphere->vertices), nullptr);
        surface->SetParameter(x::string("Index List"), x::any::pointer(&sphere->indices), nullptr);
        return surface;
    };
    std::printf("scene: displaced sphere, %zu triangles; %d x %d camera rays; %u threads, load %s\n",
                sphere->indices.size() / 3, size, size, all, load_average());

    const std::vector<x::Ray> rays = sphere_view_rays(size);

    // Lines about 2 triangles wide on this mesh, inner edges above 10 degrees; a bevel
    // of about one triangle.
    Handle lines = make("Edge Emphasis", Oxel::type_radiance_modifier);
    lines->SetParameter(x::string("Umbra"), x::any(0.4f), nullptr);
    lines->SetParameter(x::string("Inner Edge Angle"), x::any(10), nullptr);
    Handle bevel = make("Bevel Mapping", Oxel::type_intersection_modifier);
    bevel->SetParameter(x::string("Thickness"), x::any(0.5f), nullptr);
    bevel->SetParameter(x::string("Smoothing Angle"), x::any(5), nullptr);
    const auto* paint = static_cast<const Oxel::RadianceModifier*>(lines.get());
    const auto* bend = static_cast<const Oxel::IntersectionModifier*>(bevel.get());

    // Every ray on `threads` threads through the environment, the modifiers asked at
    // each hit: seconds, hits and hits the lines changed.
    auto trace = [&](Oxel::Environment& env, unsigned threads, bool with_bevel, bool with_lines, long& hits,
                     long& drawn) {
        std::atomic<std::size_t> next{0};
        std::atomic<long> found{0}, changed{0};
        auto worker = [&](unsigned thread) {
            long mine = 0, mine_drawn = 0;
            x::HitRecord hit;
            for (;;) {
                const std::size_t start = next.fetch_add(4096);
                if (start >= rays.size()) break;
                const std::size_t end = std::min(rays.size(), start + 4096);
                for (std::size_t i = start; i < end; ++i) {
                    if (!env.Intersect(rays[i], hit, thread)) continue;
                    ++mine;
                    if (with_bevel) bend->Modify(hit.shading);
                    if (with_lines) {
                        x::shading_color c(1, 1, 1);
                        mine_drawn += paint->Modify(hit.shading, c);
                    }
                }
            }
            found += mine;
            changed += mine_drawn;
        };
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker, t);
        for (auto& t : pool) t.join();
        hits = found;
        drawn = changed;
        return seconds(t0);
    };
    auto environment_of = [&](const Handle& surface, Handle& holder) -> Oxel::Environment* {
        auto* model = new Oxel::Model;
        model->surface = surface;
        x::array<Handle> models;
        models.push_back(Handle::owning(model));
        holder = make("Octree Environment", Oxel::type_environment);
        auto& env = static_cast<Oxel::Environment&>(*holder);
        env.SetThreadCount(all);
        return env.Build(models, nullptr) ? &env : nullptr;
    };

    Handle holder;
    Handle surface = new_surface();
    Oxel::Environment* env = environment_of(surface, holder);
    if (!env) {
        std::printf("the environment was not built\n");
        return 1;
    }
    static_cast<x::TriangularIndexedMesh*>(static_cast<Oxel::Surface&>(*surface).GetGeometry())->ensure_edges();
    const struct {
        const char* name;
        bool bevel, lines;
    } variants[] = {{"closest hit", false, false},
                    {"+ edge emphasis", false, true},
                    {"+ bevel", true, false},
                    {"+ bevel and edges", true, true}};
    std::printf("%-20s %8s %10s %10s %8s %8s\n", "per hit", "threads", "seconds", "Mrays/s", "hits", "lines");
    for (const auto& v : variants)
        for (unsigned threads : {1u, all}) {
            long hits = 0, drawn = 0;
            const double s = trace(*env, threads, v.bevel, v.lines, hits, drawn);
            std::printf("%-20s %8u %10.3f %10.2f %7.1f%% %7.1f%%\n", v.name, threads, s, rays.size() / s * 1e-6,
                        100.0 * double(hits) / double(rays.size()), 100.0 * double(drawn) / double(rays.size()));
        }

    // A fresh mesh: the first frame builds its edge table on the render threads.
    Handle fresh = new_surface();
    const auto b0 = std::chrono::steady_clock::now();
    Oxel::Environment* fresh_env = environment_of(fresh, holder);
    const double build = seconds(b0);
    long hits = 0, drawn = 0;
    const double first = trace(*fresh_env, all, true, true, hits, drawn);
    const double second = trace(*fresh_env, all, true, true, hits, drawn);
    x::TriangularIndexedMesh copy(*sphere);
    copy.clear_derived_data();
    const auto e0 = std::chrono::steady_clock::now();
    copy.ensure_edges();
    const double table = seconds(e0);
    std::printf("fresh mesh, bevel and edges, %u threads: octree build %.3f s, first frame %.3f s (edge table "
                "included), next frame %.3f s; the edge table alone %.3f s (%zu edges)\n",
                all, build, first, second, table, copy.edges.size());
    linker->SetKernel(nullptr);
    return 0;
}
