// The Phong and mirror materials, built directly: the Phong lobe's closed forms,
// normalisation and reciprocity, its samplers against pdf and against the integral
// of evaluate, the counted series; the mirror's reflection and its roulette; the
// parameters, "@Base" names and channel of both.
#include "bsdf_oracles.h"
#include "core/math/random.h"
#include "engine/registry/texture_stack.h"
#include "material_fixtures.h"
#include "module_engine.h"
#include "modules/materials/materials.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

using namespace testing_materials;
using x::lobe::diffuse;
using x::lobe::reflection;
using x::lobe::specular;

constexpr double pi = 3.14159265358979323846;
constexpr std::uint32_t both = diffuse | specular;
constexpr std::uint32_t done = ~std::uint32_t(0);

// A Phong material of grey diffuse and specular colours (negative: no texture).
struct Phong {
    x::iconnector<Oxel::Material> m;
    const x::material& f;
    x::ShadingRecord hit;
    x::MersenneTwisterRandom generator;

    Phong(float d, float s, float n)
        : m(Oxel::NewPhongMaterial(d < 0 ? x::iconnector<Oxel::Texture>() : colour(d, d, d),
                                   s < 0 ? x::iconnector<Oxel::Texture>() : colour(s, s, s), n)),
          f(*m->GetBrdf()) {}
    x::ScatterRecord record(std::uint32_t mask = ~x::lobe::glossy_sampling) {
        return bsdf_oracles::record_for(generator, mask);
    }
    double value(const vec3& d, const vec3& o, std::uint32_t mask) { return bsdf_oracles::value(f, hit, d, o, mask); }
    // The integral of evaluate over the sphere, about the mirror direction of d.
    double integral(const vec3& d, std::uint32_t mask) {
        return bsdf_oracles::sphere_integral([&](const vec3& o) { return value(d, o, mask); },
                                             vec3(-d.x, -d.y, d.z));
    }
};

TEST(PhongMaterial, NewModuleScattersNothing) {
    Phong p(-1, -1, 1);
    EXPECT_EQ(p.m->GetModuleName(), x::string("Phong Material"));
    EXPECT_EQ(p.m->GetModuleVersion(), x::string("1.02"));
    EXPECT_EQ(p.m->GetModuleType(), Oxel::type_material);
    EXPECT_EQ(p.f.kind(), 6);
    EXPECT_EQ(p.f.active_lobes(), 0u);
    shading_color c(-1, -1, -1);
    // Both lobes answer, on the default black texture.
    EXPECT_EQ(p.f.evaluate(vec3(0, 0, 1), p.hit, vec3(0, 0, 1), c, both), both);
    expect_colour(c, 0, 0, 0);
    x::ScatterRecord r = p.record();
    vec3 o;
    shading_color w;
    EXPECT_FALSE(p.f.sample(vec3(0, 0, 1), p.hit, r, o, w));
    EXPECT_EQ(r.survival_probability, 0.0f);
    EXPECT_EQ(p.f.average_albedo(), 0.0f);  // 0 / 0 answers 0
    EXPECT_EQ(p.m->GetTextureLinkCount(), 0u);
}

// Closed forms of evaluate: the lobes, the sides and the masks.
TEST(PhongMaterial, EvaluateClosedForms) {
    const vec3 up(0, 0, 1), down(0, 0, -1);
    const vec3 v = bsdf_oracles::view(30), mirrored = vec3(-v.x, -v.y, v.z);
    const vec3 beyond(0.9f, 0, 0.1f);  // above the surface, more than 90 degrees from the mirror direction
    struct Case {
        float n;
        vec3 d, o;
        std::uint32_t mask, lobes;
        double expected;  // red channel; D = 0.25, S = 0.5
    };
    const double c30 = std::cos(pi / 6);
    const Case cases[] = {
        {1, up, up, specular, specular, 3 / (2 * pi) * 0.5},
        {1, up, up * 3.0f, specular, specular, 3 / (2 * pi) * 0.5},  // lengths do not count
        {0, v, up, specular, specular, 1 / pi * 0.5},                // n = 0: cos_o / pi near the mirror
        {10, v, mirrored, specular, specular, 12 / (2 * pi) * c30 * 0.5},
        {10, v, mirrored, both, both, 12 / (2 * pi) * c30 * 0.5 + 0.25 * c30 / pi},
        {10, v, mirrored, diffuse, diffuse, 0.25 * c30 / pi},
        {0, v, beyond, specular, 0, 0},
        {0, v, beyond, both, diffuse, 0.25 * 0.1 / std::sqrt(0.82) / pi},
        {10, up, down, both, 0, 0},                                 // the other side
        {10, down, down, both, both, 12 / (2 * pi) * 0.5 + 0.25 / pi},
        {10, up, up, x::lobe::reflection | x::lobe::transmitted, 0, 0},
    };
    for (const Case& k : cases) {
        Phong p(0.25f, 0.5f, k.n);
        shading_color c(-1, -1, -1);
        EXPECT_EQ(p.f.evaluate(k.d, p.hit, k.o, c, k.mask), k.lobes) << k.n << " mask " << k.mask;
        EXPECT_EQ(p.f.can_scatter(k.d, p.hit, k.o, k.mask), k.lobes != 0) << k.n << " mask " << k.mask;
        if (k.lobes) {
            EXPECT_NEAR(c.r, k.expected, 1e-6) << k.n << " mask " << k.mask;
        } else {
            EXPECT_EQ(c.r, -1.0f);  // untouched
            x::ScatterRecord r = p.record(k.mask);
            EXPECT_EQ(p.f.pdf(k.d, p.hit, r, k.o, false), 0.0f);
        }
    }
}

// For white colours each lobe integrates to 1 at normal view and to no more at any
// other: (n + 2) / 2pi x the integral of cos^n x cos is 1 about the normal.
TEST(PhongMaterial, EachLobeIsNormalised) {
    for (float n : {0.0f, 1.0f, 10.0f, 128.0f, 1000.0f}) {
        Phong p(1, 1, n);
        EXPECT_NEAR(p.integral(vec3(0, 0, 1), specular), 1, 2e-3) << n;
        EXPECT_NEAR(p.integral(vec3(0, 0, 1), diffuse), 1, 2e-3) << n;
        for (double degrees : {20.0, 45.0, 70.0, 89.0})
            EXPECT_LE(p.integral(bsdf_oracles::view(degrees, 0.3), specular), 1 + 2e-3) << n << " at " << degrees;
    }
}

TEST(PhongMaterial, ReciprocalLobes) {
    Phong p(0.3f, 0.6f, 25);
    for (int i = 0; i < 200; ++i) {
        const vec3 a = x::sample_hemisphere(p.generator) * 1.7f, b = x::sample_hemisphere(p.generator) * 0.6f;
        const double fab = p.value(a, b, both) / (b.z / x::length(b));
        const double fba = p.value(b, a, both) / (a.z / x::length(a));
        EXPECT_NEAR(fab, fba, 1e-5 * (1 + fab));
    }
}

// Importance and uniform sampling, cap on and off: directions against pdf, each
// sample's densities against pdf, the mean weight against the integral.
TEST(PhongMaterial, SamplersMatchPdfAndTheIntegral) {
    struct Case {
        bool importance, cap;
        float n;
        double degrees;
    };
    const Case cases[] = {{true, true, 10, 0},  {true, true, 40, 50},  {true, false, 3, 30},
                          {false, true, 10, 20}, {false, false, 1, 70}, {true, true, 0, 80}};
    for (const Case& k : cases) {
        Phong p(0.3f, 0.5f, k.n);
        x::ScatterRecord r = p.record();
        r.importance_sampling = k.importance;
        r.roulette_cap = k.cap;
        const vec3 v = bsdf_oracles::view(k.degrees, 0.7);
        SCOPED_TRACE(testing::Message() << "n " << k.n << " at " << k.degrees << (k.importance ? " importance" : " uniform")
                                        << (k.cap ? " cap" : ""));
        bsdf_oracles::expect_histogram_matches_pdf(p.f, p.hit, v, r, 200000);
        // A uniform sample is weighed for both lobes.
        bsdf_oracles::expect_sampled_densities_are_pdf(p.f, p.hit, v, r, k.importance ? 0 : both);
        const bsdf_oracles::Mean mean = bsdf_oracles::mean_weight(p.f, p.hit, v, r, 400000);
        const double integral = p.integral(v, both);
        EXPECT_NEAR(mean.mean, integral, 4 * mean.error + 2e-3 * integral);
    }
}

// The counted series: Nd diffuse samples, then m specular ones, each weight divided
// by its lobe's count; the series' summed weight averages the integral of evaluate.
TEST(PhongMaterial, CountedSeries) {
    struct Count {
        float n;
        std::uint32_t nd, ns, m;
    };
    // m runs from Nd at n = 0 to Ns at n = 128, down to 1 for huge n, and never 0.
    const Count counts[] = {{0, 5, 9, 5}, {128, 5, 9, 9}, {1e6f, 5, 9, 1}, {1, 0, 1, 1}, {30, 4, 4, 4}};
    for (const Count& k : counts) {
        Phong p(-1, 1, k.n);
        x::ScatterRecord r = p.record();
        r.roulette_cap = false;
        r.diffuse_samples = k.nd;
        r.specular_samples = k.ns;
        r.sample_index = 0;
        std::uint32_t calls = 0;
        vec3 o;
        shading_color w;
        while (r.sample_index != done && calls < 100) {
            ++calls;
            if (p.f.sample_default(vec3(0, 0, 1), p.hit, r, o, w)) {
                EXPECT_EQ(r.sampled_count, k.m) << k.n;
            }
        }
        EXPECT_EQ(calls, k.m) << k.n;
    }

    // Roulette on (D + S = 0.8) and off, importance and uniform.
    for (bool cap : {true, false})
        for (bool importance : {true, false}) {
            Phong p(0.3f, 0.5f, 12);
            const vec3 v = bsdf_oracles::view(35);
            double sum = 0, squares = 0;
            const int series = 60000;
            for (int i = 0; i < series; ++i) {
                x::ScatterRecord r = p.record();
                r.roulette_cap = cap;
                r.importance_sampling = importance;
                r.diffuse_samples = 3;
                r.specular_samples = 5;
                r.sample_index = 0;
                double total = 0;
                for (int guard = 0; r.sample_index != done && guard < 100; ++guard) {
                    vec3 o;
                    shading_color w(0, 0, 0);
                    if (p.f.sample_default(v, p.hit, r, o, w)) total += w.r;
                }
                sum += total;
                squares += total * total;
            }
            const double mean = sum / series, error = std::sqrt((squares / series - mean * mean) / series);
            EXPECT_NEAR(mean, p.integral(v, both), 4 * error + 1e-3) << cap << importance;
        }
}

TEST(PhongMaterial, ParametersChannelAndBase) {
    testing_modules::Engine e;
    Phong p(0.25f, -1, 1);
    Oxel::Material& m = *p.m;
    Oxel::StringList names = m.GetParameterNames(nullptr);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], x::string("Shininess"));
    EXPECT_EQ(m.GetParameterType(x::string("Shininess"), nullptr), x::value_type::real);
    EXPECT_EQ(get(m, "Shininess").get_real(), 1.0f);
    struct Write {
        x::any value;
        bool accepted;
        float stored;
    };
    const Write writes[] = {{x::any(7), true, 7},        {x::any(2.5f), true, 2.5f}, {x::any(true), true, 1},
                            {x::any("shiny"), true, 0},  {x::any(-1.0f), false, 0},  {x::any(NAN), false, 0}};
    for (const Write& w : writes) {
        EXPECT_EQ(set(m, "Shininess", w.value), w.accepted) << w.value.to_text().c_str();
        EXPECT_EQ(get(m, "Shininess").get_real(), w.stored) << w.value.to_text().c_str();
    }
    EXPECT_FALSE(set(m, "shininess", x::any(3)));
    ASSERT_TRUE(set(m, "Shininess", x::any(1)));

    // The one channel feeds the specular colour.
    ASSERT_EQ(m.GetChildCount(), 1u);
    EXPECT_EQ(m.GetChildName(0), x::string("./Reflectance/Null Texture"));
    EXPECT_TRUE(m.ExecuteCommand(x::string("./Reflectance/Set Constant Texture"), &e.stack));
    EXPECT_EQ(m.GetChildName(0), x::string("./Reflectance/Constant Texture"));
    EXPECT_EQ(p.f.active_lobes(), both);
    ASSERT_TRUE(link(m, "./Reflectance/", colour(0.5f, 0.5f, 0.5f)));
    EXPECT_NEAR(p.f.average_albedo(), 0.5 / 0.75 * (1.0 / 3), 1e-6);  // specular share x n / (n + 2)

    // "@Base" reaches the two colour handles; other names do not.
    x::any v;
    ASSERT_TRUE(m.GetParameter(x::string("./Specular/@Base"), v, nullptr));
    const Oxel::TextureReference* r = Oxel::TextureReference::From(v);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->texture.get(), p.f.lobe_texture(specular).get());
    ASSERT_TRUE(m.GetParameter(x::string("./Diffuse/Colour@Base"), v, nullptr));
    ASSERT_NE(Oxel::TextureReference::From(v), nullptr);
    EXPECT_EQ(Oxel::TextureReference::From(v)->texture.get(), p.f.lobe_texture(diffuse).get());
    for (const char* refused : {"Specular/@Base", "./Reflectance/@Base", "./Specular/", "@Base"})
        EXPECT_FALSE(m.GetParameter(x::string(refused), v, nullptr)) << refused;

    // A clone shares the diffuse colour and copies the exponent and the linked texture.
    ASSERT_TRUE(set(m, "Shininess", x::any(9)));
    Oxel::Handle copy = m.Clone();
    const x::material& g = *static_cast<Oxel::Material*>(copy.get())->GetBrdf();
    EXPECT_EQ(g.lobe_texture(diffuse).get(), p.f.lobe_texture(diffuse).get());
    EXPECT_NE(g.lobe_texture(specular).get(), p.f.lobe_texture(specular).get());
    EXPECT_EQ(p.value(vec3(0, 0, 1), vec3(0, 0, 1), both), bsdf_oracles::value(g, p.hit, vec3(0, 0, 1), vec3(0, 0, 1), both));
}

// --- the mirror ---

struct Mirror {
    x::iconnector<Oxel::Material> m;
    const x::material& f;
    x::ShadingRecord hit;
    x::MersenneTwisterRandom generator;

    explicit Mirror(float k) : m(Oxel::NewMirrorMaterial(k < 0 ? x::iconnector<Oxel::Texture>() : colour(k, k, k))),
                               f(*m->GetBrdf()) {}
};

TEST(MirrorMaterial, NewMirrorAndItsAnswers) {
    Mirror p(-1);
    EXPECT_EQ(p.m->GetModuleName(), x::string("Mirror Material"));
    EXPECT_EQ(p.f.kind(), 3);
    EXPECT_EQ(p.f.active_lobes(), 0u);
    shading_color c(-1, -1, -1);
    EXPECT_FALSE(p.f.lobe_reflectance(vec3(0, 0, 1), p.hit, c, reflection));
    x::ScatterRecord r = bsdf_oracles::record_for(p.generator);
    vec3 o;
    EXPECT_FALSE(p.f.sample(vec3(0, 0, 1), p.hit, r, o, c));
    EXPECT_EQ(r.survival_probability, 0.0f);
    EXPECT_EQ(p.f.average_albedo(), 1.0f);
    EXPECT_EQ(p.f.average_lobe_albedo(0), 1.0f);
    EXPECT_EQ(p.f.albedo_at(p.hit), 1.0f);
    EXPECT_EQ(p.f.lobe_albedo_at(p.hit, 0), 1.0f);
    EXPECT_EQ(p.m->GetParameterNames(nullptr).size(), 0u);
    EXPECT_FALSE(set(*p.m, "Shininess", x::any(1)));
    x::any v;
    for (const char* name : {"@Base", "./Reflectance/@Base", "anything@Base"})
        EXPECT_TRUE(p.m->GetParameter(x::string(name), v, nullptr)) << name;
    EXPECT_FALSE(p.m->GetParameter(x::string("./Reflectance/"), v, nullptr));
}

TEST(MirrorMaterial, ReflectsAboutTheNormal) {
    Mirror p(1);
    for (const vec3& d : {vec3(0.6f, 0, 0.8f), vec3(3, 0, 4)}) {
        x::ScatterRecord r = bsdf_oracles::record_for(p.generator);
        vec3 o;
        shading_color w;
        ASSERT_TRUE(p.f.sample(d, p.hit, r, o, w));
        EXPECT_NEAR(o.x, -0.6f, 1e-6f);
        EXPECT_EQ(o.y, 0.0f);
        EXPECT_NEAR(o.z, 0.8f, 1e-6f);
        EXPECT_EQ(r.sampled_lobe, reflection);
        // A delta lobe has no value for a pair of directions, not even the mirror pair.
        shading_color c(-1, -1, -1);
        EXPECT_EQ(p.f.evaluate(d, p.hit, o, c, ~0u), 0u);
        EXPECT_EQ(c.r, -1.0f);
        EXPECT_FALSE(p.f.can_scatter(d, p.hit, o, ~0u));
        EXPECT_EQ(p.f.pdf(d, p.hit, r, o, false), 0.0f);
        EXPECT_EQ(p.f.pdf(d, p.hit, r, o, true), 1.0f);
    }
    x::ScatterRecord r = bsdf_oracles::record_for(p.generator, diffuse | specular);
    vec3 o;
    shading_color w;
    EXPECT_FALSE(p.f.sample(vec3(0, 0, 1), p.hit, r, o, w));  // the reflection lobe not asked for
    EXPECT_EQ(p.f.roulette_reflectance(vec3(0, 0, 1), p.hit, r), 0.0f);
}

// The roulette on the reflectance's luminance: the share that survives, the weight
// each survivor carries, and the mean weight K whatever the switch.
TEST(MirrorMaterial, RouletteKeepsTheMeanWeight) {
    struct Case {
        float k;
        bool cap;
        double survival, weight;
    };
    const Case cases[] = {{1, true, 1, 1}, {0.5f, true, 0.5, 1}, {0.5f, false, 1, 0.5}, {0.2f, true, 0.2, 1}};
    for (const Case& c : cases) {
        Mirror p(c.k);
        x::ScatterRecord r = bsdf_oracles::record_for(p.generator);
        r.roulette_cap = c.cap;
        const int n = 100000;
        int kept = 0;
        double sum = 0;
        for (int i = 0; i < n; ++i) {
            vec3 o;
            shading_color w;
            if (!p.f.sample(vec3(0.6f, 0, 0.8f), p.hit, r, o, w)) continue;
            ++kept;
            sum += w.r;
            EXPECT_NEAR(w.g, c.weight, 1e-5) << c.k;
            EXPECT_NEAR(r.pdf, c.survival, 1e-5) << c.k;
        }
        EXPECT_NEAR(r.survival_probability, c.survival, 1e-5) << c.k;
        EXPECT_NEAR(double(kept) / n, c.survival, 5 * std::sqrt(c.survival * (1 - c.survival) / n) + 1e-9) << c.k;
        EXPECT_NEAR(sum / n, c.k, 0.01 * c.k) << c.k;
        EXPECT_NEAR(p.f.roulette_reflectance(vec3(0, 0, 1), p.hit, r), c.survival, 1e-5) << c.k;
    }
}

}  // namespace
