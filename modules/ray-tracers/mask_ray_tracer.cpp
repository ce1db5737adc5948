// "Mask Ray Tracer": the coverage mask. A pixel is 1 where its ray meets any surface
// and 0 where it meets nothing; with antialiasing the pixels along silhouettes are
// refined into the fraction of them that is covered.
//
//   "Antialiasing"  String  "None"  "None", "Extra Pass 3x3", "Iterative Pass 3x3"
//
// The mask has no iteration limit of its own: "Iterative Pass 3x3" refines like
// "Extra Pass 3x3" (one pass of fixed samples), rather than leaving the edges hard.
#include "core/kinds/render/ray_tracer.h"

#include "engine/kernel/kernel.h"
#include "engine/render/preview_tracer.h"

#include <cmath>

namespace {

Oxel::ModuleKernel kernel;

class CMaskRayTracer : public Oxel::Module<CMaskRayTracer, Oxel::PreviewRayTracer> {
public:
    static constexpr const char* module_name = "Mask Ray Tracer";
    static const Oxel::ParameterTable<CMaskRayTracer>& Parameters() {
        static const Oxel::ParameterTable<CMaskRayTracer> table = {AntialiasingParameter<CMaskRayTracer>()};
        return table;
    }

    CMaskRayTracer() { SetName(x::string(module_name)); }

    static bool SetModuleKernel(Oxel::Kernel* k) {
        kernel = k;
        return k != nullptr;
    }

protected:
    Oxel::Kernel* PreviewKernel() const override { return kernel; }
    const char* RepeatedInitializationWarning() const override {
        return "Warning: Mask ray tracer already initialized.\n";
    }
    const char* MissingInitializationWarning() const override {
        return "Warning: Mask ray tracer not properly initialized.\n";
    }
    float SampleValue(bool hit, const x::HitRecord&, const Oxel::Camera&) override { return hit ? 1.0f : 0.0f; }
    float SingleRayValue(bool hit, const x::Ray&, const x::HitRecord&) override { return hit ? 1.0f : 0.0f; }
    bool Aliased(const x::rgbf& p, const x::rgbf& q) override {
        return std::fabs(p.r - q.r) + std::fabs(p.g - q.g) + std::fabs(p.b - q.b) > 0.3f;
    }
    int PassOfMode(int mode) const override { return mode == iterative_pass ? extra_pass : mode; }
};

}  // namespace

OXEL_MODULE(CMaskRayTracer)
