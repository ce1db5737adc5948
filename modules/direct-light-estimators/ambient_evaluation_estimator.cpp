// "Ambient Evaluation": the quick look that needs no light. In place of direct light
// every surface hit shows the reflectance of the chosen components of its material
// (by default the diffuse colour), seen from the viewpoint: no shadow ray, no light,
// nothing at points in a medium.
//
// Threads: the estimate reads the mask and the material's read-only reflectance query.
#include "core/kinds/render/direct_light_estimator.h"

#include "core/kinds/appearance/material.h"
#include "engine/scene/model.h"

#include <cstdint>

namespace {

Oxel::ModuleKernel kernel;

// The components in the order they are listed, each one lobe bit.
struct Component {
    const char* path;
    std::uint32_t lobe;
};
constexpr Component components[] = {
    {"./Evaluation/Ambient", x::lobe::ambient},         {"./Evaluation/Diffuse", x::lobe::diffuse},
    {"./Evaluation/Specular", x::lobe::specular},       {"./Evaluation/Translucent", x::lobe::translucent},
    {"./Evaluation/Transmitted", x::lobe::transmitted}, {"./Evaluation/Reflection", x::lobe::reflection},
    {"./Evaluation/Refraction", x::lobe::refraction},   {"./Evaluation/Transparent", x::lobe::transparent},
};

}  // namespace

class CAmbientEvaluationDirectLightEstimator
    : public Oxel::Module<CAmbientEvaluationDirectLightEstimator, Oxel::DirectLightEstimator> {
    using Self = CAmbientEvaluationDirectLightEstimator;

public:
    static constexpr const char* module_name = "Ambient Evaluation";

    CAmbientEvaluationDirectLightEstimator() { SetName(x::string(module_name)); }

    static bool SetModuleKernel(Oxel::Kernel* k) {
        kernel = k;
        return k != nullptr;
    }

    // A component's bit, set by any true Boolean or non-zero number, cleared by
    // anything else.
    static Oxel::Parameter<Self> component(const Component& c) {
        const std::uint32_t bit = c.lobe;
        return Oxel::param<Self>(
            c.path, x::value_type::boolean, "", [bit](Self& e, x::any& v) { v = (e.mask_ & bit) != 0; },
            [bit](Self& e, const x::any& v) { e.mask_ = v.get_bool() ? e.mask_ | bit : e.mask_ & ~bit; });
    }

    static const Oxel::ParameterTable<Self>& Parameters() {
        static const Oxel::ParameterTable<Self> table = {
            Oxel::param<Self>(
                "Enabled", x::value_type::boolean, "", [](Self& e, x::any& v) { v = e.IsEnabled(); },
                [](Self& e, const x::any& v) { e.SetEnabled(v.get_bool()); }),
            component(components[0]), component(components[1]), component(components[2]),
            component(components[3]), component(components[4]), component(components[5]),
            component(components[6]), component(components[7]),
        };
        return table;
    }

    bool Initialize() override { return true; }
    bool Finish() override { return true; }

    // The sum of the switched-on components' reflectances towards the viewpoint; false,
    // the colour untouched, when the material has none of them.
    bool EstimateSurface(const x::vec3& viewpoint, x::HitRecord& hit, x::shading_color& out, x::random*,
                         int) override {
        const Oxel::Model& model = hit.model ? *hit.model : *x::default_instance<Oxel::Model>::get();
        const x::material& material = *model.GetMaterial()->GetBrdf();
        const x::vec3 d = hit.shading.shading_frame.inverse_vector(viewpoint - hit.shading.geometric_frame.origin);
        x::shading_color sum(0, 0, 0), c;
        bool answered = false;
        for (const Component& k : components) {
            if (!(mask_ & k.lobe) || !material.lobe_reflectance(d, hit.shading, c, k.lobe)) continue;
            sum += c;
            answered = true;
        }
        if (answered) out = sum;
        return answered;
    }

    // No direct light in participating media.
    bool EstimatePoint(const Oxel::PointRecord&, x::shading_color&, x::random*, int) override { return false; }

private:
    std::uint32_t mask_ = x::lobe::diffuse;
};

OXEL_MODULE(CAmbientEvaluationDirectLightEstimator)
