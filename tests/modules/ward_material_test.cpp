// The "Ward Material": parameters, the lobe's closed form at the normal, its turn with
// "Rotation", reciprocity, sampled directions against the density pdf reports, the
// mean sample weight against the integral of evaluate, the albedo bound, and the
// counted series. Also: scattering by the glass, Ward, Ashikhmin and Lafortune models
// allocates nothing.
#include "../allocation_counter.h"
#include "bsdf_oracles.h"
#include "core/math/random.h"
#include "material_fixtures.h"
#include "module_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using namespace testing_materials;
using x::lobe::diffuse;
using x::lobe::specular;

constexpr double pi = 3.14159265358979323846;

struct Ward {
    testing_modules::Engine e;
    Oxel::Handle handle = e.make("Ward Material", Oxel::type_material);
    Oxel::Material& m = *static_cast<Oxel::Material*>(handle.get());
    const x::material& f = *m.GetBrdf();
    x::ShadingRecord hit;
    x::MersenneTwisterRandom generator;

    // Roughness as the parameters show it (8 x the lobe width).
    Ward(float diffuse_grey, float specular_grey, float roughness_x = 0.8f, float roughness_y = 0.8f,
         float rotation = 0) {
        if (diffuse_grey >= 0) link(m, "./Diffuse/", colour(diffuse_grey, diffuse_grey, diffuse_grey));
        if (specular_grey >= 0) link(m, "./Specular/", colour(specular_grey, specular_grey, specular_grey));
        EXPECT_TRUE(set(m, "Roughness X", x::any(roughness_x)));
        EXPECT_TRUE(set(m, "Roughness Y", x::any(roughness_y)));
        EXPECT_TRUE(set(m, "Rotation", x::any(rotation)));
        EXPECT_TRUE(set(m, "Specular Sampling", x::any(true)));
    }
    x::ScatterRecord record(std::uint32_t mask = ~x::lobe::glossy_sampling) {
        x::ScatterRecord r;
        r.generator = &generator;
        r.lobe_mask = mask;
        return r;
    }
    float value(const vec3& v, const vec3& l, std::uint32_t mask = specular) {
        shading_color c(0, 0, 0);
        f.evaluate(v, hit, l, c, mask);
        return c.r;
    }
};

vec3 view(double degrees, double phi = 0) {
    const double t = degrees * pi / 180;
    return vec3(static_cast<float>(std::sin(t) * std::cos(phi)), static_cast<float>(std::sin(t) * std::sin(phi)),
                static_cast<float>(std::cos(t)));
}

// The integral of evaluate over the directions above the surface, by the change of
// variables to the half vector: o = v reflected about h, d(omega_o) = 4 |o.h| d(omega_h),
// and h = normalise(ax a, ay b, 1) with d(omega_h) = h_z^3 ax ay da db. The lobe is a
// Gaussian in (a, b), so a plain grid over [-6, 6]^2 integrates it closely whatever
// its width. The tangent frame is the shading frame (rotation 0, no tangents).
double specular_integral(Ward& w, const vec3& v, double ax, double ay, double step = 0.05) {
    double sum = 0;
    const vec3 nv = x::normalize(v);
    for (double a = -6 + step / 2; a < 6; a += step)
        for (double b = -6 + step / 2; b < 6; b += step) {
            const vec3 h = x::normalize(vec3(static_cast<float>(ax * a), static_cast<float>(ay * b), 1));
            const vec3 o = h * (2 * x::dot(nv, h)) - nv;
            if (!(o.z > 0)) continue;
            sum += w.value(nv, o) * 4 * std::fabs(x::dot(o, h)) * h.z * h.z * h.z;
        }
    return sum * ax * ay * step * step;
}

TEST(WardMaterial, NewMaterialAndParameters) {
    testing_modules::Engine e;
    Oxel::Handle h = e.make("Ward Material", Oxel::type_material);
    ASSERT_FALSE(h.empty());
    Oxel::Material& m = *static_cast<Oxel::Material*>(h.get());
    EXPECT_EQ(m.GetModuleDescription(), x::string("A material with anisotropic specular component based on Ward's formula."));
    Oxel::StringList names = m.GetParameterNames(nullptr);
    const char* expected[] = {"Roughness X", "Roughness Y", "Specular Sampling", "Rotation"};
    ASSERT_EQ(names.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(names[i], x::string(expected[i]));
    EXPECT_EQ(get(m, "Roughness X").get_real(), 0.8f);
    EXPECT_EQ(get(m, "Roughness Y").get_real(), 0.8f);
    EXPECT_EQ(get(m, "Rotation").get_real(), 0.0f);
    EXPECT_FALSE(get(m, "Specular Sampling").get_bool());
    EXPECT_EQ(m.GetParameterHelp(x::string("Rotation"), nullptr),
              x::string("The rotation (in degrees) in the uv local frame. This can be used to control anisotropy "
                        "direction."));
    EXPECT_EQ(m.GetParameterHelp(x::string("Roughness Y"), nullptr),
              x::string("The roughness of the material along y local axis."));
    EXPECT_EQ(m.GetParameterHelp(x::string("Specular Sampling"), nullptr), x::string());
    EXPECT_EQ(m.GetParameterType(x::string("Specular Sampling"), nullptr), x::value_type::boolean);

    ASSERT_TRUE(set(m, "Roughness X", x::any(1.6f)));
    EXPECT_EQ(get(m, "Roughness X").get_real(), 1.6f);
    for (const x::any& bad : {x::any(0.0f), x::any(-1), x::any("rough"), x::any(NAN)})
        EXPECT_FALSE(set(m, "Roughness Y", bad));
    EXPECT_EQ(get(m, "Roughness Y").get_real(), 0.8f);
    ASSERT_TRUE(set(m, "Roughness Y", x::any(true)));  // 1 x 0.125
    EXPECT_EQ(get(m, "Roughness Y").get_real(), 1.0f);
    for (const float bad : {NAN, -INFINITY}) EXPECT_FALSE(set(m, "Rotation", x::any(bad)));
    EXPECT_EQ(get(m, "Rotation").get_real(), 0.0f);
    EXPECT_FALSE(set(m, "Roughness", x::any(1.0f)));

    ASSERT_EQ(m.GetParameterGroupCount(0), 1);
    EXPECT_EQ(m.GetParameterGroupName(0, 0), x::string("Reflectance"));
    ASSERT_EQ(m.GetGroupParameterCount(0, 0), 6);
    const char* rows[] = {"./Diffuse/Null Texture", "./Specular/Null Texture", "Roughness X", "Roughness Y",
                          "Rotation", "Specular Sampling"};
    for (int r = 0; r < 6; ++r) {
        EXPECT_EQ(m.GetGroupParameterName(0, r, 0), x::string(rows[r]));
        EXPECT_EQ(m.GetGroupParameterKind(0, r, 0), r < 2 ? Oxel::row_link : Oxel::row_value);
    }
    x::any v;
    EXPECT_TRUE(m.GetParameter(x::string("./Specular/@Base"), v, nullptr));
    EXPECT_EQ(m.GetTextureLinkCount(), 2u);

    // Without textures: no lobes, nothing scattered.
    const x::material& f = *m.GetBrdf();
    EXPECT_EQ(f.active_lobes(), 0u);
    EXPECT_EQ(f.kind(), 7);
    x::ShadingRecord hit;
    shading_color c(-1, -1, -1);
    f.evaluate(vec3(0, 0, 1), hit, vec3(0.3f, 0, 1), c, diffuse | specular);
    expect_colour(c, 0, 0, 0);
    x::MersenneTwisterRandom generator;
    x::ScatterRecord record;
    record.generator = &generator;
    record.lobe_mask |= x::lobe::glossy_sampling;
    vec3 out;
    shading_color w;
    EXPECT_FALSE(f.sample(vec3(0, 0, 1), hit, record, out, w));
    EXPECT_EQ(record.survival_probability, 0.0f);
    EXPECT_EQ(f.average_albedo(), 0.0f);  // no colour: no specular share either
}

// Along the normal the half vector is the normal: the lobe is Cs / (4 pi ax ay).
TEST(WardMaterial, LobeAtTheNormalAndItsWidths) {
    Ward w(-1, 1, 1.6f, 0.8f);  // ax 0.2, ay 0.1
    EXPECT_NEAR(w.value(vec3(0, 0, 1), vec3(0, 0, 2)), 1 / (4 * pi * 0.2 * 0.1), 1e-5);
    ASSERT_TRUE(set(w.m, "Roughness Y", x::any(1.6f)));
    EXPECT_NEAR(w.value(vec3(0, 0, 1), vec3(0, 0, 1)), 1 / (4 * pi * 0.04), 1e-5);
    EXPECT_EQ(w.f.average_albedo(), 1.0f);
    Ward both(0.5f, 0.5f);
    EXPECT_NEAR(both.f.average_albedo(), 0.5f, 1e-6f);
    EXPECT_NEAR(both.f.lobe_albedo_at(both.hit, specular), 1.0f, 1e-6f);
}

TEST(WardMaterial, RotationTurnsTheLobe) {
    Ward turned(0.2f, 1, 2.4f, 0.4f, 90), swapped(0.2f, 1, 0.4f, 2.4f, 0), plain(0.2f, 1, 2.4f, 0.4f, 0);
    Ward round(0.2f, 1, 1.2f, 1.2f, 0), round_turned(0.2f, 1, 1.2f, 1.2f, 37);
    x::MersenneTwisterRandom generator;
    int differ = 0;
    for (int i = 0; i < 200; ++i) {
        const vec3 a = x::sample_hemisphere(generator), b = x::sample_hemisphere(generator);
        const float t = turned.value(a, b, diffuse | specular), s = swapped.value(a, b, diffuse | specular);
        EXPECT_NEAR(t, s, 1e-5f * (1 + s));
        EXPECT_NEAR(round.value(a, b), round_turned.value(a, b), 1e-5f * (1 + round.value(a, b)));
        differ += std::fabs(plain.value(a, b) - t) > 1e-3f * (1 + t);
    }
    EXPECT_GT(differ, 100);  // the anisotropy is real
}

TEST(WardMaterial, ReciprocalLobe) {
    Ward w(0.3f, 0.7f, 2.4f, 0.6f, 25);
    x::MersenneTwisterRandom generator;
    for (int i = 0; i < 200; ++i) {
        const vec3 a = x::sample_hemisphere(generator) * 1.7f, b = x::sample_hemisphere(generator) * 0.6f;
        const double fab = w.value(a, b, diffuse | specular) / (b.z / x::length(b));
        const double fba = w.value(b, a, diffuse | specular) / (a.z / x::length(a));
        EXPECT_NEAR(fab, fba, 1e-5 * (1 + fab));
        // The lower side mirrors the upper one; opposite sides scatter nothing.
        EXPECT_NEAR(w.value(vec3(a.x, a.y, -a.z), vec3(b.x, b.y, -b.z)), w.value(a, b), 1e-5f * (1 + w.value(a, b)));
        EXPECT_EQ(w.value(a, vec3(b.x, b.y, -b.z)), 0.0f);
        EXPECT_FALSE(w.f.can_scatter(a, w.hit, vec3(b.x, b.y, -b.z), specular));
    }
}

// Sampled directions fall into bins of the hemisphere as often as the density pdf
// reports (integrated over each bin) says; specular samples reflected below the
// surface are absorbed, so the density holds just the ones that stay.
TEST(WardMaterial, SampledDirectionsFollowThePdf) {
    Ward w(0.3f, 0.6f, 2.4f, 0.8f, 30);  // ax 0.3, ay 0.1, turned 30 degrees
    auto record = w.record();
    record.roulette_cap = false;  // every call samples
    const int n = 400000;
    int kept = 0;
    bsdf_oracles::expect_histogram_matches_pdf(w.f, w.hit, view(40, 0.5), record, n, &kept);
    EXPECT_LT(kept, n);  // some samples were absorbed: the check above covered them
}

TEST(WardMaterial, SampledDensitiesAreThePdf) {
    Ward w(0.4f, 0.5f, 1.2f, 4.0f, 10);
    const vec3 v = view(55, 1.1);
    auto record = w.record();
    record.forward_and_reverse = true;
    int specular_seen = 0;
    for (int i = 0; i < 2000; ++i) {
        vec3 o;
        shading_color weight;
        if (!w.f.sample(v, w.hit, record, o, weight)) continue;
        const float stored = record.pdf;
        EXPECT_NEAR(w.f.pdf(v, w.hit, record, o, true), stored, 1e-4f * stored);
        EXPECT_NEAR(w.f.pdf(v, w.hit, record, o, false), record.forward_pdf, 1e-4f * record.forward_pdf);
        // Reverse: the density of v when o is the given direction.
        EXPECT_NEAR(w.f.pdf(o, w.hit, record, v, false), record.reverse_pdf, 1e-4f * record.reverse_pdf);
        if (record.sampled_lobe == specular) {
            ++specular_seen;
            // weight = BRDF cos / density
            shading_color value;
            w.f.evaluate(v, w.hit, o, value, specular);
            EXPECT_NEAR(weight.r, value.r / stored, 1e-4f * weight.r);
        }
    }
    EXPECT_GT(specular_seen, 500);
}

// The mean weight of the sampled directions is the integral of evaluate (BRDF x cos).
TEST(WardMaterial, MeanSampleWeightIsTheIntegralOfEvaluate) {
    struct Case {
        float roughness_x, roughness_y;
        double degrees;
    };
    for (const Case& c : {Case{0.8f, 0.8f, 0}, Case{0.8f, 0.8f, 60}, Case{2.4f, 2.4f, 45}, Case{2.4f, 0.24f, 75},
                          Case{4.0f, 1.0f, 30}}) {
        SCOPED_TRACE(testing::Message() << c.roughness_x << " x " << c.roughness_y << " at " << c.degrees);
        Ward w(-1, 1, c.roughness_x, c.roughness_y);
        const vec3 v = view(c.degrees, 0.3);
        const double integral = specular_integral(w, v, c.roughness_x / 8, c.roughness_y / 8);
        auto record = w.record(specular);
        record.roulette_cap = false;
        const int n = 100000;
        double sum = 0;
        for (int i = 0; i < n; ++i) {
            vec3 o;
            shading_color weight;
            if (w.f.sample(v, w.hit, record, o, weight)) sum += weight.r;
        }
        EXPECT_NEAR(sum / n, integral, 0.01 * integral);
    }
}

// For a white lobe the integral of evaluate stays at or below 1 up to views of 89
// degrees, for lobes from sharp (0.01) to rough (1.5), round and 10:1.
TEST(WardMaterial, WhiteLobeKeepsEnergy) {
    double highest = 0;
    for (double alpha : {0.01, 0.05, 0.1, 0.3, 0.6, 1.0, 1.5})
        for (double ratio : {1.0, 10.0}) {
            Ward w(-1, 1, static_cast<float>(8 * alpha), static_cast<float>(8 * alpha / ratio));
            for (double degrees : {0.0, 30.0, 60.0, 80.0, 89.0})
                for (double phi : {0.0, pi / 2}) {
                    const double albedo = specular_integral(w, view(degrees, phi), alpha, alpha / ratio);
                    EXPECT_LE(albedo, 1.0) << alpha << " " << ratio << " " << degrees << " " << phi;
                    highest = std::max(highest, albedo);
                }
        }
    std::printf("[ ward ] highest white albedo up to 89 degrees: %.5f\n", highest);
}

TEST(WardMaterial, CountedSeries) {
    for (float diffuse_grey : {0.5f, 0.0f}) {
        SCOPED_TRACE(diffuse_grey);
        Ward w(diffuse_grey, 0.5f);
        auto record = w.record();
        record.roulette_cap = false;
        record.diffuse_samples = 2;
        record.specular_samples = 3;
        record.sample_index = 0;
        std::vector<std::uint32_t> lobes;
        for (int call = 0; call < 10 && record.sample_index != ~0u; ++call) {
            vec3 o;
            shading_color weight;
            ASSERT_TRUE(w.f.sample_default(vec3(0, 0, 1), w.hit, record, o, weight));
            lobes.push_back(record.sampled_lobe);
            EXPECT_EQ(record.sampled_count, record.sampled_lobe == diffuse ? 2u : 3u);
            if (record.sampled_lobe == diffuse) expect_colour(weight, 0.25f, 0.25f, 0.25f);
        }
        std::vector<std::uint32_t> expected = {diffuse, diffuse, specular, specular, specular};
        if (diffuse_grey == 0) expected = {specular, specular, specular};
        EXPECT_EQ(lobes, expected);
        EXPECT_EQ(record.sample_index, ~0u);
    }
}

// Uniform sampling (no importance sampling) of a direction in the plane of the surface:
// no lobe answers, and the weight is black rather than left as it was.
TEST(WardMaterial, UniformSampleFromTheHorizonIsBlack) {
    Ward w(0.8f, 0.5f);
    auto record = w.record();
    record.importance_sampling = false;
    record.roulette_cap = false;
    vec3 o;
    shading_color weight(7, 7, 7);
    ASSERT_TRUE(w.f.sample(vec3(1, 0, 0), w.hit, record, o, weight));
    expect_colour(weight, 0, 0, 0);
    // From above, the uniform weight is BRDF cos / (1 / 2 pi).
    ASSERT_TRUE(w.f.sample(vec3(0.2f, 0, 1), w.hit, record, o, weight));
    shading_color value;
    w.f.evaluate(vec3(0.2f, 0, 1), w.hit, o, value, ~0u);
    EXPECT_NEAR(weight.r, value.r * 2 * pi, 1e-4f * weight.r);
    EXPECT_NEAR(record.pdf, 1 / (2 * pi), 1e-6);
}

// --- every new model, on the hot path ---

TEST(NewMaterials, ScatteringAllocatesNothing) {
    testing_modules::Engine e;
    Oxel::Handle snell = e.make("Snell Material", Oxel::type_material);
    Oxel::Handle pane = e.make("Thin Glass Material", Oxel::type_material);
    Ward w(0.5f, 0.5f, 2.0f, 0.5f, 20);
    link(*snell, "./Reflection/", colour(1, 1, 1));
    link(*snell, "./Refraction/", colour(1, 1, 1));
    set(*snell, "./Index of Refraction/Index", x::any(1.5f));
    set(*snell, "./Dispersion/Dispersion", x::any(40.0f));
    link(*pane, "./Reflectance/", colour(0.9f, 0.9f, 0.9f));
    // The glossy models with every map that reads at a hit, the Fresnel laws, two lobes.
    Oxel::Handle ashikhmin = e.make("Ashikhmin Material", Oxel::type_material);
    for (const char* path : {"./Diffuse/", "./Specular/", "./Shininess X Map/", "./Rotation Map/"})
        link(*ashikhmin, path, colour(0.4f, 0.4f, 0.4f));
    set(*ashikhmin, "Attenuation", x::any("Fresnel"));
    set(*ashikhmin, "Specular Sampling", x::any(true));
    Oxel::Handle lafortune = e.make("Lafortune Material", Oxel::type_material);
    for (const char* path : {"./Diffuse/", "./Specular #0/", "./Specular #1/"})
        link(*lafortune, path, colour(0.3f, 0.3f, 0.3f));
    set(*lafortune, "Specular Attenuation", x::any("Fresnel"));
    set(*lafortune, "Index of Refraction", x::any(1.4f));
    const x::material* models[] = {static_cast<Oxel::Material*>(snell.get())->GetBrdf(),
                                   static_cast<Oxel::Material*>(pane.get())->GetBrdf(), &w.f,
                                   static_cast<Oxel::Material*>(ashikhmin.get())->GetBrdf(),
                                   static_cast<Oxel::Material*>(lafortune.get())->GetBrdf()};
    x::MersenneTwisterRandom generator;
    x::ShadingRecord hit;
    const long before = allocations::count.load();
    double sink = 0;
    for (const x::material* f : models)
        for (int i = 0; i < 200; ++i) {
            x::ScatterRecord record;
            record.generator = &generator;
            record.lobe_mask |= x::lobe::glossy_sampling;
            record.forward_and_reverse = true;
            record.importance_sampling = i % 3 != 0;
            record.specular_samples = 2;
            const vec3 v(0.3f, -0.2f, i % 2 ? 0.9f : -0.9f);
            vec3 o;
            shading_color weight;
            if (f->sample(v, hit, record, o, weight)) sink += f->pdf(v, hit, record, o, true) + weight.r;
            record.sample_index = 0;
            while (record.sample_index != ~0u)
                if (f->sample_default(v, hit, record, o, weight)) sink += weight.g;
            f->evaluate(v, hit, o, weight, ~0u);
            sink += f->roulette_reflectance(v, hit, record) + weight.b + f->can_scatter(v, hit, o, ~0u);
        }
    EXPECT_EQ(allocations::count.load(), before);
    EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
