// "Depth Ray Tracer": the depth pass. A pixel holds 1 - 1/(d + 1) for the camera
// depth d of the first surface its ray meets (the camera's GetDepth: along the view
// axis for a planar projection), 1 where the ray meets nothing. By default the
// finished image is stretched to the depths the render found (nearest 0, farthest
// 1, the background above 1); every value of a hit carries a dither below 1/256.
//
//   "Antialiasing"            String  "None"  "None", "Extra Pass 3x3", "Iterative Pass 3x3"
//   "Antialiasing Threshold"  Real    0.3     refinement when neighbours differ by more,
//                                             as the tone filter shows the stretched depths
//   "Max Ray Tracing Depth"   Integer 5       kept; the depth pass does not use it
//   "Max Iterations"          Integer 5       visits of the iterative pass (-1: no limit)
//   "Normalization"           Boolean true    stretch the image to the depth range
#include "core/kinds/render/ray_tracer.h"

#include "engine/kernel/kernel.h"
#include "engine/render/preview_tracer.h"
#include "engine/render/tracer_help.h"

#include <cfloat>
#include <cmath>

namespace {

Oxel::ModuleKernel kernel;

class CDepthRayTracer : public Oxel::Module<CDepthRayTracer, Oxel::PreviewRayTracer> {
public:
    static constexpr const char* module_name = "Depth Ray Tracer";
    static const Oxel::ParameterTable<CDepthRayTracer>& Parameters();

    CDepthRayTracer() { SetName(x::string(module_name)); }

    static bool SetModuleKernel(Oxel::Kernel* k) {
        kernel = k;
        return k != nullptr;
    }

    bool SetFilter(const x::iconnector<Oxel::Filter>& given) override {
        filter = given;
        return true;
    }

    float threshold = 0.3f;
    int max_depth = 5;
    int max_iterations = 5;
    bool normalization = true;

protected:
    Oxel::Kernel* PreviewKernel() const override { return kernel; }
    const char* RepeatedInitializationWarning() const override {
        return "Warning: Depth ray tracer already initialized.\n";
    }
    const char* MissingInitializationWarning() const override {
        return "Warning: Depth ray tracer not properly initialized.\n";
    }

    float SampleValue(bool hit, const x::HitRecord& record, const Oxel::Camera& camera) override {
        if (!hit) return 1;
        const float d = camera.GetDepth(record.shading.geometric_frame.origin);
        float v = 1 + (-1) / (d + 1);
        if (!normalization) v += Dither();
        if (v < minimum) minimum = v;
        if (v > maximum) maximum = v;
        return v;
    }
    float SingleRayValue(bool hit, const x::Ray& ray, const x::HitRecord& record) override {
        if (!hit) return 1;
        const float d = x::length(record.shading.geometric_frame.origin - ray.origin);
        return 1 + (-1) / (d + 1);
    }

    void BeforePasses() override {
        minimum = FLT_MAX;
        maximum = -FLT_MAX;
    }
    // The aliasing test compares the depths as the finished image will stretch them;
    // the scale is fixed here, while the minimum may still fall as refinements add
    // samples.
    void AfterTracingPass() override { scale = maximum - minimum >= FLT_MIN ? 1 / (maximum - minimum) : 1.0f; }
    bool Aliased(const x::rgbf& p, const x::rgbf& q) override {
        const float a = (p.r - minimum) * scale, b = (q.r - minimum) * scale;
        x::shading_color A(a, a, a), B(b, b, b);
        if (!filter.empty()) {
            A = filter->MapColor(A);
            B = filter->MapColor(B);
        }
        auto clamp = [](x::shading_color& c) {
            c.r = std::min(c.r, 1.0f);
            c.g = std::min(c.g, 1.0f);
            c.b = std::min(c.b, 1.0f);
        };
        clamp(A);
        clamp(B);
        return std::fabs(A.r - B.r) + std::fabs(A.g - B.g) + std::fabs(A.b - B.b) > threshold;
    }
    std::uint32_t IterationLimit() const override { return static_cast<std::uint32_t>(max_iterations); }

    void AfterPasses(x::float_image& image) override {
        if (!normalization || minimum >= maximum) return;
        const float inverse = 1 / (maximum - minimum);
        for (std::uint32_t y = 0; y < image.rows(); ++y) {
            for (std::uint32_t x = 0; x < image.columns(); ++x) {
                x::rgbf& p = image.at(x, y);
                const float v = (p.r - minimum) * inverse + Dither();
                x::float_image::store(p, {v, v, v});
            }
        }
    }

private:
    float Dither() { return Uniform() * 0.00390625f; }

    float minimum = FLT_MAX, maximum = -FLT_MAX, scale = 1;
    x::iconnector<Oxel::Filter> filter;
};

const Oxel::ParameterTable<CDepthRayTracer>& CDepthRayTracer::Parameters() {
    using C = CDepthRayTracer;
    static const Oxel::ParameterTable<C> table = {
        AntialiasingParameter<C>(),
        Oxel::value("Antialiasing Threshold", &C::threshold,
                    "If a pixel is different from its neighbours by more than this threshold then the pixel is "
                    "aliased and extra rays may be shot in case that antialiasing is enabled.")
            .in(Oxel::colour_range),
        Oxel::value("Max Ray Tracing Depth", &C::max_depth, Oxel::tracer_help::max_ray_tracing_depth)
            .in(Oxel::tracer_depth_range),
        Oxel::value("Max Iterations", &C::max_iterations, Oxel::tracer_help::max_iterations).in(Oxel::tracer_passes),
        Oxel::value("Normalization", &C::normalization, ""),
    };
    return table;
}

}  // namespace

OXEL_MODULE(CDepthRayTracer)
