// One paint event of the instancing brush against what it cannot avoid doing: the
// canvas is the displaced sphere tessellated into 200,000 triangles in the "Octree
// Environment", seen in perspective from 3 units away; the tool disk around the centre
// of an 800 x 800 view is sized for about 2,000 samples. Timed on one thread (the
// brush runs on the window's thread):
//   - the paint event (ray per sample, density off, placement with its minimum
//     distance against the kd-tree of points, instances appended);
//   - the same number of plain ray casts through the same disk into the same
//     environment, with one kd-tree query and one insertion per hit.
// Each is the best of several rounds, the package and points emptied before each.
// Prints both times and their ratio (the brush's overhead), with the load average.
//
// Usage: brush_stroke [rounds]   (default 20)
#include "Interface/scene/tools/instancing_strokes.h"
#include "core/kinds/render/environment.h"
#include "core/math/random.h"
#include "displaced_sphere.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/builtin_modules.h"
#include "engine/registry/linker.h"
#include "engine/scene/model.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void fresh_package() {
    ForgetBrushPackage();
    brushPackage = x::iconnector<Oxel::ModelPackage>::owning(new Oxel::ModelPackage);
    brushModelToLocal = x::transform();
    brushModelFrame = x::transform();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    auto linker = x::iconnector<Oxel::Linker>::owning(new Oxel::Linker);
    x::Log quiet;
    Oxel::Kernel kernel(linker, x::iconnector<x::Log>::owning(new x::Log));
    Oxel::RegisterBuiltinModules(*linker, quiet);
    linker->SetKernel(&kernel);
    auto make = [&](const char* name, int type) {
        return Oxel::Handle::owning(linker->NewObject(linker->FindModule(x::string(name), type)));
    };

    std::unique_ptr<x::TriangularIndexedMesh> sphere(displaced_sphere(400, 250));
    Oxel::Handle surface = make("Triangular Mesh", Oxel::type_surface);
    surface->SetParameter(x::string("Vertex List"), x::any::pointer(&sphere->vertices), nullptr);
    surface->SetParameter(x::string("Index List"), x::any::pointer(&sphere->indices), nullptr);
    auto* model = new Oxel::Model;
    model->surface = surface;
    x::array<Oxel::Handle> canvas;
    canvas.push_back(Oxel::Handle::owning(model));
    Oxel::Handle environment = make("Octree Environment", Oxel::type_environment);
    auto& env = static_cast<Oxel::Environment&>(*environment);
    const auto built = std::chrono::steady_clock::now();
    if (!env.Initialize(canvas)) {
        std::fprintf(stderr, "Error: the canvas environment could not be built\n");
        return 1;
    }
    const double build = seconds_since(built);

    // Looking along -x at the sphere; X right, Y down the screen.
    BrushView view;
    view.frame = x::transform(x::vec3(0, 1, 0), x::vec3(0, 0, -1), x::vec3(-1, 0, 0), x::vec3(3, 0, 0), 1);
    view.width = view.height = view.windowWidth = 800;
    view.focal = 1;
    view.parallel = false;
    InstancingBrushSettings settings;
    settings.toolSize = 200;  // about 0.5 units at the sphere's front
    // The spacing area that makes about 2,000 samples of the disk: the counts of the
    // world radius the event itself derives.
    brushDistanceScale = 1;
    float radius = 0;
    {
        x::HitRecord hit;
        const x::Ray centre = BrushRay(view, 400, 400), below = BrushRay(view, 400, 400 + settings.toolSize);
        if (!env.Intersect(centre, hit, 0)) {
            std::fprintf(stderr, "Error: the view misses the canvas\n");
            return 1;
        }
        const float dist = x::length(view.frame.origin - hit.shading.shading_frame.origin);
        const float gamma = x::dot(x::normalize(centre.direction), x::normalize(below.direction));
        radius = std::sqrt(1 - gamma * gamma) / gamma * dist;
    }
    const float t = std::sqrt(2000 / 3.1415927f);
    settings.distance = radius * radius / (t * t);
    std::uint32_t rings = 0, perRing = 0;
    BrushSampleCounts(radius, BrushSpacingArea(settings), rings, perRing);
    const std::uint32_t samples = rings * perRing;

    std::printf("canvas: displaced sphere, %zu triangles, octree built in %.3f s; load %s\n",
                sphere->indices.size() / 3, build, load_average());
    std::printf("paint event: %u rings x %u sectors = %u samples, best of %d rounds\n", rings, perRing, samples, rounds);

    double brush = 1e30, plain = 1e30;
    std::uint32_t placed = 0, kept = 0;
    for (int r = 0; r < rounds; ++r) {
        fresh_package();
        x::GlobalRandom.seed(5489u + unsigned(r));
        auto t0 = std::chrono::steady_clock::now();
        placed = PaintStroke(settings, view, 400, 400, &env);
        brush = std::min(brush, seconds_since(t0));

        // The same disk, the same draws: rays, one query and one insertion per hit.
        fresh_package();
        x::GlobalRandom.seed(5489u + unsigned(r));
        const float radius_squared = settings.distance * brushDistanceScale;
        kept = 0;
        x::HitRecord hit;
        t0 = std::chrono::steady_clock::now();
        std::uint32_t k = 0;
        for (std::uint32_t j = 0; j < rings; ++j) {
            for (std::uint32_t i = 0; i < perRing; ++i, ++k) {
                float ox = 0, oy = 0;
                if (k > 0) {
                    const float u1 = x::GlobalRandom.next(), u2 = x::GlobalRandom.next();
                    const float rho = std::sqrt((float(j) + u1) / float(rings)) * settings.toolSize;
                    const float theta = float((double(i) + u2) * (2 * 3.141592653589793) / double(perRing));
                    ox = rho * std::cos(theta), oy = rho * std::sin(theta);
                }
                hit.reset();
                if (!env.Intersect(BrushRay(view, 400 + ox, 400 + oy), hit, 0)) continue;
                const x::vec3 p = hit.shading.shading_frame.origin;
                if (brushPoints.has_point_within(p, radius_squared)) continue;
                brushPoints.insert(p, 64, 0.75f);
                ++kept;
            }
        }
        plain = std::min(plain, seconds_since(t0));
    }
    std::printf("%-28s %10.3f ms  (%u instances)\n", "paint event", brush * 1e3, placed);
    std::printf("%-28s %10.3f ms  (%u points kept)\n", "plain rays + kd-tree", plain * 1e3, kept);
    std::printf("ratio paint / plain: %.2f\n", brush / plain);
    ForgetBrushPackage();
    return 0;
}
