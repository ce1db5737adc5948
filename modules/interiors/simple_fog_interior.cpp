// "Simple Fog Interior": a homogeneous medium filling a model, or the whole scene as
// its global medium. Along a segment it lets through exp(-sigma d) of the light per
// channel (scaled by Absorption and raised to the floor Absorption Bias), glows with
// its own emittance integrated over the segment, and scatters isotropically the light
// that the active direct light estimator finds at stratified points along it (single
// scattering). The path tracers draw free-flight distances and phase directions from
// it.
//
// Units: Falloff is the extinction coefficient per unit length of the scene; the
// emittance is radiance per unit length; Scatter Color x Scatter Intensity is the
// scattering coefficient. The phase function is 1 / 4 pi.
//
// Threads: the medium operations only read the fog and write the caller's record and
// outputs; numbers come from the caller's generator, or from one of this thread's own.
#include "core/kinds/appearance/interior.h"

#include "core/kinds/render/direct_light_estimator.h"
#include "core/math/random.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/nk_files.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/scene.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace {

using x::shading_color;
using x::vec3;

Oxel::ModuleKernel kernel;

constexpr float quarter_over_pi = 0.07957747f;  // 1 / (4 pi): the isotropic phase
constexpr float four_pi = 12.566371f;
constexpr float half_log = 0.6931472f;  // -ln(0.5)
// Samples of one in-scattering march at most: the march is stratified, so a long
// segment loses little with fewer, larger strata, and a huge length cannot stall a
// render thread.
constexpr double max_scatter_samples = 4096;
constexpr float default_scatter_density = 0.1f;

float luminance(const shading_color& c) { return 0.265103f * c.r + 0.670107f * c.g + 0.0647906f * c.b; }

// Numbers for a caller that gives no generator: a generator per thread, seeded apart,
// so that render threads never share one state.
x::random& thread_generator() {
    static std::atomic<std::uint32_t> threads{0};
    thread_local x::MersenneTwisterRandom generator;
    thread_local bool seeded = false;
    if (!seeded) {
        generator.seed(5489u + threads.fetch_add(1, std::memory_order_relaxed));
        seeded = true;
    }
    return generator;
}

x::random& generator_or_own(x::random* g) { return g ? *g : thread_generator(); }

// A number from an Integer, a Real or a Boolean; 0 from any other value.
float number_of(const x::any& v) { return v.get_real(); }

shading_color rgb_of(const x::any& v) {
    const x::rgb_triple& t = v.get_rgb();
    return shading_color(t.red, t.green, t.blue);
}

x::any rgb_value(const shading_color& c) { return x::any(x::rgb_triple{c.r, c.g, c.b}); }

}  // namespace

class CSimpleFogInterior : public Oxel::Module<CSimpleFogInterior, Oxel::Interior> {
    using Self = CSimpleFogInterior;

public:
    static constexpr const char* module_name = "Simple Fog Interior";

    CSimpleFogInterior() { SetName(x::string(module_name)); }

    static bool SetModuleKernel(Oxel::Kernel* k) {
        kernel = k;
        return k != nullptr;
    }

    static const Oxel::ParameterTable<Self>& Parameters() {
        static const Oxel::ParameterTable<Self> table = {
            Oxel::value("Absorption", &Self::absorption, "").in(Oxel::factor_range),
            Oxel::value("Falloff", &Self::falloff, "").in(Oxel::factor_range),
            Oxel::value("Emittance Color", &Self::emittance_color, "").in(Oxel::colour_range),
            Oxel::value("Emittance Intensity", &Self::emittance_intensity, "").in(Oxel::factor_range),
            Oxel::value("Scatter Color", &Self::scatter_color, "").in(Oxel::colour_range),
            Oxel::value("Scatter Intensity", &Self::scatter_intensity, "").in(Oxel::factor_range),
            Oxel::value("Absorption Bias", &Self::absorption_bias, "").in(Oxel::between(-1e6, 1e6)),
            // The distance over which the exponential part falls to one half.
            Oxel::param<Self>(
                "Attenuation Distance", x::value_type::real, "",
                [](Self& f, x::any& v) {
                    float most = std::max(f.falloff.r, std::max(f.falloff.g, f.falloff.b));
                    v = most != 0 ? half_log / most : 0.0f;
                },
                [](Self& f, const x::any& v) {
                    float d = number_of(v);
                    float s = d != 0 ? half_log / d : 0.0f;
                    f.falloff = shading_color(s, s, s);
                })
                .unlisted(),
            Oxel::param<Self>(
                "Emittance", x::value_type::rgb, "",
                [](Self& f, x::any& v) { v = rgb_value(f.emittance_color * f.emittance_intensity); },
                [](Self& f, const x::any& v) {
                    f.emittance_color = rgb_of(v);
                    f.emittance_intensity = 1;
                })
                .unlisted(),
            Oxel::param<Self>(
                "Scatter", x::value_type::rgb, "",
                [](Self& f, x::any& v) { v = rgb_value(f.scatter_color * f.scatter_intensity); },
                [](Self& f, const x::any& v) {
                    f.scatter_color = rgb_of(v);
                    f.scatter_intensity = 1;
                })
                .unlisted(),
            Oxel::param<Self>("Absorption Color", x::value_type::rgb, "", nullptr,
                              [](Self& f, const x::any& v) { f.falloff = rgb_of(v); })
                .unlisted(),
            Oxel::param<Self>("Absorption Intensity", x::value_type::real, "", nullptr,
                              [](Self& f, const x::any& v) { f.falloff = f.falloff * number_of(v); })
                .unlisted(),
            Oxel::param<Self>("N-K File", x::value_type::string, "", nullptr,
                              [](Self& f, const x::any& v) { return f.ReadExtinction(v); })
                .unlisted(),
        };
        return table;
    }

    static const Oxel::GroupTable<Self>& Groups() {
        static const Oxel::GroupTable<Self> groups = {
            Oxel::ParameterGroup("Fog", {{Oxel::row_value, x::string("Absorption")},
                                         {Oxel::row_value, x::string("Emittance")},
                                         {Oxel::row_value, x::string("Scatter")},
                                         {Oxel::row_value, x::string("Falloff")}}),
        };
        return groups;
    }

    // Absorption and Absorption Bias alone change nothing without a falloff.
    bool IsVoid() const override {
        return falloff.is_black() && !emits() && !scatters();
    }

    Oxel::Handle Clone() const override {
        auto* copy = new CSimpleFogInterior;
        copy->SetName(GetName());
        copy->absorption = absorption;
        copy->falloff = falloff;
        copy->absorption_bias = absorption_bias;
        copy->emittance_color = emittance_color;
        copy->emittance_intensity = emittance_intensity;
        copy->scatter_color = scatter_color;
        copy->scatter_intensity = scatter_intensity;
        return Oxel::Handle::owning(copy);
    }

    bool ComputeTransmittance(const vec3& p0, const vec3& p1, shading_color& out) const override;
    bool ComputeInScattering(const vec3& p0, const vec3& p1, shading_color& out, x::random* generator,
                             int thread) const override;
    // The scattering colour of the medium lobe.
    std::uint32_t ComputeEmission(const vec3&, const vec3&, const vec3&, shading_color& out,
                                  std::uint32_t lobe_mask) const override {
        if (!(lobe_mask & x::lobe::medium)) return 0;
        out = scatter_color * scatter_intensity;
        return x::lobe::medium;
    }
    bool SampleDistance(const x::Ray& ray, x::ScatterRecord& record, shading_color& weight,
                        vec3& point) const override;
    bool SampleDirection(const vec3& v, x::ScatterRecord& record, shading_color& weight,
                         vec3& direction) const override;
    float EvaluatePhase(const vec3&, const vec3&) const override { return quarter_over_pi; }
    // The density SampleDirection gives its directions.
    float GetDirectionPdf(const vec3&, const vec3&, const x::ScatterRecord& record) const override {
        return record.probability_cap * quarter_over_pi;
    }

    shading_color absorption{1, 1, 1};
    shading_color falloff{0, 0, 0};
    shading_color absorption_bias{0, 0, 0};
    shading_color emittance_color{0, 0, 0};
    float emittance_intensity = 0;
    shading_color scatter_color{1, 1, 1};
    float scatter_intensity = 0;

private:
    bool emits() const { return emittance_intensity != 0 && !emittance_color.is_black(); }
    bool scatters() const { return scatter_intensity != 0 && !scatter_color.is_black(); }

    bool ReadExtinction(const x::any& v);
    void ScatterAlong(const vec3& p0, const vec3& p1, double length, shading_color& out, x::random& generator,
                      int thread) const;
    void WarnOfNoEstimator() const;

    // The render (kernel's serial + 1) whose missing estimator was reported; 0: none.
    mutable std::atomic<std::uint32_t> warned_render_{0};
};

bool CSimpleFogInterior::ReadExtinction(const x::any& v) {
    if (v.get_type() != x::value_type::string) return false;
    x::spectrum<float> n(x::cie::first_wavelength, x::cie::last_wavelength, 0);
    x::spectrum<float> k(x::cie::first_wavelength, x::cie::last_wavelength, 0);
    if (!Oxel::ReadNkFile(v.get_string(), n, k)) return false;
    // The absorption coefficient 4 pi k / lambda per metre, at each sample's own
    // wavelength (a file keeps its own wavelength grid).
    for (std::uint32_t i = 0; i < k.sample_count(); ++i) {
        double lambda = k.sample_wavelength(i);
        double a = lambda > 0 ? k.sample(i) * 12.566370614359172 * 1e9 / lambda : 0.0;
        k.set_sample(i, static_cast<float>(a));
    }
    k.update_luminance();
    shading_color rgb;
    rgb.assign(k);
    falloff = shading_color(std::max(rgb.r, 0.0f), std::max(rgb.g, 0.0f), std::max(rgb.b, 0.0f));
    absorption = shading_color(1, 1, 1);
    return true;
}

bool CSimpleFogInterior::ComputeTransmittance(const vec3& p0, const vec3& p1, shading_color& out) const {
    if (falloff.is_black()) return false;
    const double d = x::length(p1 - p0);
    auto channel = [d](float sigma, float a, float b) {
        return static_cast<float>(std::exp(-static_cast<double>(sigma) * d)) * ((1 - b) * a) + b;
    };
    out = shading_color(channel(falloff.r, absorption.r, absorption_bias.r),
                        channel(falloff.g, absorption.g, absorption_bias.g),
                        channel(falloff.b, absorption.b, absorption_bias.b));
    return true;
}

void CSimpleFogInterior::WarnOfNoEstimator() const {
    const std::uint32_t render = (kernel ? kernel->RenderSerial() : 0) + 1;
    if (warned_render_.load(std::memory_order_relaxed) == render) return;
    if (warned_render_.exchange(render, std::memory_order_relaxed) == render) return;
    x::Log& log = kernel ? kernel->GetLog() : *x::default_instance<x::Log>::get();
    log.write("Warning: Active direct light estimator is null\n");
}

bool CSimpleFogInterior::ComputeInScattering(const vec3& p0, const vec3& p1, shading_color& out,
                                             x::random* generator, int thread) const {
    const bool emitting = emits(), scattering = scatters();
    if (emittance_intensity == 0 && scatter_intensity == 0) return false;
    const vec3 segment = p1 - p0;
    const double length = std::sqrt(static_cast<double>(segment.x) * segment.x +
                                    static_cast<double>(segment.y) * segment.y +
                                    static_cast<double>(segment.z) * segment.z);
    if (!std::isfinite(length)) return false;

    // Emission towards p0: the integral of exp(-sigma t) over the segment.
    shading_color emission(0, 0, 0);
    if (emitting) {
        auto integral = [length](float sigma) {
            if (sigma < 0.00001f) return length - 0.5 * sigma * length * length;
            return (1 - std::exp(-static_cast<double>(sigma) * length)) / sigma;
        };
        emission = shading_color(static_cast<float>(emittance_intensity * emittance_color.r * integral(falloff.r)),
                                 static_cast<float>(emittance_intensity * emittance_color.g * integral(falloff.g)),
                                 static_cast<float>(emittance_intensity * emittance_color.b * integral(falloff.b)));
    }
    shading_color scattered(0, 0, 0);
    if (scattering) ScatterAlong(p0, p1, length, scattered, generator_or_own(generator), thread);
    out = emission + scattered;
    return true;
}

// Single scattering: (L / n) sum over stratified points of T(t) x sigma_s x E / 4 pi,
// E the light the estimator finds at the point.
void CSimpleFogInterior::ScatterAlong(const vec3& p0, const vec3& p1, double length, shading_color& out,
                                      x::random& generator, int thread) const {
    Oxel::DirectLightEstimator* estimator = nullptr;
    float step = default_scatter_density;
    if (kernel) {
        const x::iconnector<Oxel::DirectLightEstimator>& active = kernel->ActiveDirectLightEstimator();
        if (!active.empty()) estimator = active.get();
        const x::iconnector<Oxel::Scene>& scene = kernel->ActiveScene();
        if (!scene.empty()) step = scene->GetGlobalSettings()->scatterDensity;
    }
    if (!estimator) {
        WarnOfNoEstimator();
        return;
    }
    // A step of 0 (or below, or not a number) would take endless samples.
    if (!(step > 0)) return;
    const double strata = std::min(std::trunc(length / step), max_scatter_samples);
    if (!(strata >= 1)) return;
    const std::uint32_t n = static_cast<std::uint32_t>(strata);

    // The estimator reads the fog through a handle; a block on this stack, pinned by a
    // reference of its own, serves without allocating and is touched by no other thread.
    x::connector_block self{static_cast<Oxel::Interior*>(const_cast<CSimpleFogInterior*>(this)),
                            x::connector_word::referring_new + x::connector_word::per_handle, nullptr};
    Oxel::PointRecord point{p0, x::iconnector<Oxel::Interior>::from_block(&self)};
    const vec3 segment = p1 - p0;
    shading_color light(0, 0, 0), sum(0, 0, 0);
    for (std::uint32_t i = 0; i < n; ++i) {
        const float f = (generator.next() + static_cast<float>(i)) / static_cast<float>(n);
        const vec3 offset = segment * f;
        const double t = x::length(offset);
        auto transmitted = [t](float sigma) {
            return std::max(0.0f, static_cast<float>(std::exp(-static_cast<double>(sigma) * t)));
        };
        const shading_color T(transmitted(falloff.r), transmitted(falloff.g), transmitted(falloff.b));
        if (T.r + T.g + T.b < FLT_MIN) break;
        point.point = p0 + offset;
        if (estimator->EstimatePoint(point, light, &generator, thread)) sum += T * light;
    }
    const float scale = static_cast<float>(length / n) * scatter_intensity * quarter_over_pi;
    out = sum * scatter_color * scale;
}

bool CSimpleFogInterior::SampleDistance(const x::Ray& ray, x::ScatterRecord& record, shading_color& weight,
                                        vec3& point) const {
    if (!scatters()) {
        record.survival_probability = 0;
        return false;
    }
    const float u = generator_or_own(record.generator).next();
    const float s = luminance(falloff);
    const float reach = x::length(ray.direction);
    const bool infinite = ray.open_beyond != 0;
    record.survival_probability = infinite ? 1.0f : 1 - std::exp(-s * reach);
    if (!(s > 0)) {
        record.pdf = 0;
        return false;
    }
    const float t = -std::log(1 - u) / s;
    record.pdf = s * std::exp(-s * t);
    // u = 0 gives no flight; u = 1 an endless one.
    if (t == 0 || !(t < HUGE_VALF)) return false;
    if (!infinite && !(reach > t)) return false;
    const vec3 d = reach >= FLT_MIN ? ray.direction / reach : ray.direction;
    point = ray.origin + d * t;
    const float density = s * std::exp(-s * t);
    weight = shading_color(std::exp(-falloff.r * t), std::exp(-falloff.g * t), std::exp(-falloff.b * t)) *
             (1 / density);
    return true;
}

bool CSimpleFogInterior::SampleDirection(const vec3&, x::ScatterRecord& record, shading_color& weight,
                                         vec3& direction) const {
    if (!scatters()) {
        record.survival_probability = 0;
        return false;
    }
    const float e = record.probability_cap;
    record.survival_probability = e;
    x::random& generator = generator_or_own(record.generator);
    if (generator.next() >= e) return false;
    direction = x::random_direction(generator);
    record.sampled_lobe = x::lobe::medium;
    // Uniform on the sphere, kept with probability e: density e / 4 pi; the weight is
    // sigma_s x phase / density.
    record.pdf = e * quarter_over_pi;
    weight = scatter_color * (scatter_intensity / e);
    return true;
}

OXEL_MODULE(CSimpleFogInterior)
