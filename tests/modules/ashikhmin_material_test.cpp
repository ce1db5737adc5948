// The "Ashikhmin Material": parameters, channels and panel, evaluate against the
// closed form at the normal, the lobe's energy and reciprocity, its turn with
// "Rotation", the importance and uniform samplers against pdf and the integral of
// evaluate (by quadrature over the half vector), the counted series and the
// specular-share queries.
#include "bsdf_oracles.h"
#include "engine/registry/nk_files.h"
#include "material_fixtures.h"
#include "module_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

using namespace testing_materials;
using namespace bsdf_oracles;
using x::lobe::diffuse;
using x::lobe::specular;

struct Ashikhmin {
    testing_modules::Engine e;
    Oxel::Handle handle = e.make("Ashikhmin Material", Oxel::type_material);
    Oxel::Material& m = *static_cast<Oxel::Material*>(handle.get());
    x::material& f = *m.GetBrdfForEdit();
    x::ShadingRecord hit;
    x::MersenneTwisterRandom generator;
    float nu = 100, nv = 100;
    double rotation = 0;  // radians

    // A grey diffuse and specular colour (below 0: no link), the exponents, the
    // attenuation law, Specular Sampling on.
    Ashikhmin(float diffuse_grey, float specular_grey, float x_exponent = 100, float y_exponent = 100,
              const char* attenuation = "None", float degrees = 0)
        : nu(x_exponent), nv(y_exponent), rotation(degrees * pi / 180) {
        if (diffuse_grey >= 0) link(m, "./Diffuse/", colour(diffuse_grey, diffuse_grey, diffuse_grey));
        if (specular_grey >= 0) link(m, "./Specular/", colour(specular_grey, specular_grey, specular_grey));
        EXPECT_TRUE(set(m, "Shininess X", x::any(x_exponent)));
        EXPECT_TRUE(set(m, "Shininess Y", x::any(y_exponent)));
        EXPECT_TRUE(set(m, "Attenuation", x::any(attenuation)));
        EXPECT_TRUE(set(m, "Rotation", x::any(degrees)));
        EXPECT_TRUE(set(m, "Specular Sampling", x::any(true)));
    }

    // The integral of the specular lobe's evaluate over the hemisphere of v.
    double lobe_integral(const vec3& v) {
        auto g = [&](const vec3& l) { return value(f, hit, v, l, specular); };
        return half_vector_integral(g, v, 1.5 / std::sqrt(nu + 1.0), 1.5 / std::sqrt(nv + 1.0), rotation);
    }
};

void expect_names(const Oxel::StringList& names, std::initializer_list<const char*> expected) {
    ASSERT_EQ(names.size(), expected.size());
    std::size_t i = 0;
    for (const char* e : expected) EXPECT_EQ(names[i++], x::string(e));
}

// --- the module ---

TEST(AshikhminMaterial, NewModuleAndParameters) {
    Ashikhmin a(-1, -1);
    Oxel::Handle fresh = a.e.make("Ashikhmin Material", Oxel::type_material);
    auto& m = *static_cast<Oxel::Material*>(fresh.get());
    EXPECT_EQ(m.GetModuleVersion(), x::string("1.02"));
    EXPECT_EQ(m.GetModuleDescription(),
              x::string("A material with anisotropic specular component based on Ashikhmin's formula."));
    EXPECT_EQ(m.GetBrdf()->kind(), 8);
    expect_names(m.GetParameterNames(nullptr), {"Shininess X", "Shininess Y", "Specular Sampling", "Rotation",
                                                "Attenuation", "Index of Refraction", "N-K File"});
    EXPECT_EQ(get(m, "Shininess X").get_real(), 100.0f);
    EXPECT_EQ(get(m, "Attenuation").get_string(), x::string("Schlick"));
    EXPECT_FALSE(get(m, "Specular Sampling").get_bool());
    EXPECT_EQ(m.GetParameterChoices(x::string("Attenuation"), nullptr).size(), 3u);
    EXPECT_EQ(m.GetParameterHelp(x::string("Shininess Y"), nullptr),
              x::string("The shininess of the material along y local axis."));
    ASSERT_EQ(m.GetParameterGroupCount(0), 1);
    EXPECT_EQ(m.GetParameterGroupName(0, 0), x::string("Reflectance"));
    EXPECT_EQ(m.GetGroupParameterCount(0, 0), 12);
    EXPECT_EQ(m.GetGroupParameterName(0, 4, 0), x::string("./Rotation Map/Null Texture"));
    EXPECT_EQ(m.GetGroupParameterKind(0, 4, 0), Oxel::row_link);
    EXPECT_EQ(m.GetGroupParameterName(0, 10, 0), x::string("N-K File"));
    EXPECT_EQ(m.GetGroupParameterKind(0, 11, 0), Oxel::row_value);
    EXPECT_EQ(m.GetChildCount(), 5u);
    EXPECT_EQ(m.GetTextureLinkCount(), 5u);
    EXPECT_EQ(m.GetBrdfTexture(5), nullptr);

    EXPECT_EQ(m.GetBrdf()->active_lobes(), 0u);
    ASSERT_TRUE(link(m, "./Diffuse/", colour(0.5f, 0.5f, 0.5f)));
    EXPECT_EQ(m.GetBrdf()->active_lobes(), diffuse);
    ASSERT_TRUE(link(m, "./Specular/", colour(0.5f, 0.5f, 0.5f)));
    EXPECT_EQ(m.GetBrdf()->active_lobes(), diffuse | specular);
    EXPECT_FALSE(m.GetBrdf()->lobe_texture(specular).empty());
    // The channel commands, five times over, and no commands of its own.
    Oxel::StringList commands = m.GetCommandNames(&a.e.stack);
    ASSERT_FALSE(commands.empty());
    EXPECT_TRUE(x::begins_with(commands[commands.size() - 1], "./Rotation Map/"));
    EXPECT_TRUE(m.ExecuteCommand(x::string("./Rotation Map/Set Constant Texture"), &a.e.stack));
    EXPECT_EQ(m.GetChildName(4), x::string("./Rotation Map/Constant Texture"));
    x::any base;
    EXPECT_TRUE(m.GetParameter(x::string("./Shininess Y Map/@Base"), base, nullptr));
    EXPECT_FALSE(m.GetParameter(x::string("./Glow/@Base"), base, nullptr));

    // Attenuation: the three texts, an Integer kept whole (low 8 bits), nothing else.
    EXPECT_FALSE(set(m, "Attenuation", x::any("fresnel")));
    EXPECT_EQ(get(m, "Attenuation").get_string(), x::string("Schlick"));
    EXPECT_FALSE(set(m, "Attenuation", x::any(1.0f)));
    EXPECT_TRUE(set(m, "Attenuation", x::any(7)));
    EXPECT_EQ(get(m, "Attenuation").get_string(), x::string("Unknown"));
    EXPECT_TRUE(set(m, "Attenuation", x::any(257)));
    EXPECT_EQ(get(m, "Attenuation").get_string(), x::string("Fresnel"));

    // The index counts only under the Fresnel law.
    x::material& f = *static_cast<Oxel::Material&>(m).GetBrdfForEdit();
    ASSERT_TRUE(set(m, "Index of Refraction", x::any(1.5f)));
    EXPECT_EQ(f.index_of_refraction(nullptr), 1.5f);
    EXPECT_TRUE(f.set_index_of_refraction(1.2f, nullptr));
    ASSERT_TRUE(set(m, "Attenuation", x::any("None")));
    EXPECT_EQ(f.index_of_refraction(nullptr), 0.0f);
    EXPECT_FALSE(f.set_index_of_refraction(1.0f, nullptr));
    EXPECT_EQ(get(m, "Index of Refraction").get_real(), 1.5f);

    // Refused: exponents below 0 (the normalisation would take the root of a negative
    // product), an index at or below 0 (the Fresnel law divides by it).
    for (const char* name : {"Shininess X", "Shininess Y"}) {
        EXPECT_FALSE(set(m, name, x::any(-0.5f))) << name;
        EXPECT_EQ(get(m, name).get_real(), 100.0f) << name;
        EXPECT_TRUE(set(m, name, x::any(0))) << name;
    }
    EXPECT_FALSE(set(m, "Index of Refraction", x::any(0.0f)));
    EXPECT_FALSE(set(m, "Index of Refraction", x::any("1.5")));
    EXPECT_EQ(get(m, "Index of Refraction").get_real(), 1.5f);
    EXPECT_TRUE(set(m, "Rotation", x::any(true)));
    EXPECT_EQ(get(m, "Rotation").get_real(), 1.0f);
    // A turn that is no number would make the lobe's frame NaN.
    for (const float bad : {NAN, INFINITY}) EXPECT_FALSE(set(m, "Rotation", x::any(bad)));
    EXPECT_EQ(get(m, "Rotation").get_real(), 1.0f);
    EXPECT_FALSE(set(m, "Glow", x::any(1.0f)));
}

TEST(AshikhminMaterial, NkFile) {
    Ashikhmin a(-1, 1, 100, 100, "Fresnel");
    const std::string path = testing::TempDir() + "ashikhmin_test.nk";
    {
        std::ofstream out(path);
        out << "0 380 780 3  2.0 3.0  1.5 2.5  1.2 2.0\n";
    }
    x::shading_color n, k;
    ASSERT_TRUE(Oxel::ReadNkFileRgb(x::string(path.c_str()), n, k));
    const vec3 v = view(30), l = view(40, 3);
    const double before = value(a.f, a.hit, v, l, specular);
    ASSERT_TRUE(set(a.m, "N-K File", x::any::file(x::string(path.c_str()))));
    EXPECT_EQ(get(a.m, "N-K File").get_string(), x::string(path.c_str()));
    EXPECT_NEAR(get(a.m, "Index of Refraction").get_real(), n.luminance(), 1e-6);
    const double metal = value(a.f, a.hit, v, l, specular);
    EXPECT_GT(metal, 5 * before);  // a conductor reflects far more than n = 1

    // An unreadable file keeps its name, and n, k and the index stay.
    EXPECT_FALSE(set(a.m, "N-K File", x::any("no such file.nk")));
    EXPECT_EQ(get(a.m, "N-K File").get_string(), x::string("no such file.nk"));
    EXPECT_EQ(value(a.f, a.hit, v, l, specular), metal);
    EXPECT_FALSE(set(a.m, "N-K File", x::any(3)));
    EXPECT_EQ(get(a.m, "N-K File").get_string(), x::string("no such file.nk"));
    EXPECT_TRUE(set(a.m, "N-K File", x::any("")));
    EXPECT_EQ(value(a.f, a.hit, v, l, specular), metal);
    // A copy keeps the numbers and does not read the file again.
    Oxel::Handle copy = a.m.Clone();
    std::remove(path.c_str());
    EXPECT_EQ(value(*static_cast<Oxel::Material*>(copy.get())->GetBrdf(), a.hit, v, l, specular), metal);
}

// --- evaluate ---

// v = l = n: h = n, D = 1, N = 101, so the lobe is 101 / 8 pi times the attenuation,
// 4.01866 lum(c) c under Schlick (R0 = lum(c), 1 - l.h = 0).
TEST(AshikhminMaterial, EvaluateAlongTheNormal) {
    const shading_color cs(0.2f, 0.5f, 0.9f), cd(0.4f, 0.3f, 0.1f);
    Ashikhmin a(-1, -1, 100, 100, "Schlick");
    link(a.m, "./Specular/", colour(cs.r, cs.g, cs.b));
    const float y = cs.luminance(), s = 101 / 25.132742f;
    EXPECT_NEAR(s, 4.01866f, 1e-5f);
    shading_color out;
    const vec3 n(0, 0, 1);
    ASSERT_EQ(a.f.evaluate(n, a.hit, n, out, specular), specular);
    expect_colour(out, s * y * cs.r, s * y * cs.g, s * y * cs.b, 1e-5f);
    link(a.m, "./Diffuse/", colour(cd.r, cd.g, cd.b));
    ASSERT_EQ(a.f.evaluate(n, a.hit, n, out, diffuse | specular), diffuse | specular);
    expect_colour(out, s * y * cs.r + cd.r / float(pi), s * y * cs.g + cd.g / float(pi),
                  s * y * cs.b + cd.b / float(pi), 1e-5f);
    ASSERT_TRUE(set(a.m, "Attenuation", x::any("None")));
    ASSERT_EQ(a.f.evaluate(n * 3.0f, a.hit, n * 0.5f, out, specular), specular);  // lengths do not count
    expect_colour(out, s * cs.r, s * cs.g, s * cs.b, 1e-5f);
    // Fresnel with n = 1, k = 0 and the outer index 1 reflects nothing at the normal.
    ASSERT_TRUE(set(a.m, "Attenuation", x::any("Fresnel")));
    ASSERT_EQ(a.f.evaluate(n, a.hit, n, out, specular), specular);
    expect_colour(out, 0, 0, 0);
    // Opposite sides or no lobe asked for: nothing, out untouched.
    out = shading_color(-1, -1, -1);
    EXPECT_EQ(a.f.evaluate(n, a.hit, n * -1.0f, out, diffuse | specular), 0u);
    EXPECT_EQ(a.f.evaluate(n, a.hit, n, out, x::lobe::reflection), 0u);
    expect_colour(out, -1, -1, -1);
    EXPECT_FALSE(a.f.can_scatter(n, a.hit, n * -1.0f, specular));
    EXPECT_TRUE(a.f.can_scatter(n, a.hit, view(89), specular));
}

// A white lobe reflects no more than it receives: by quadrature, and by the mean
// weight of the importance sampler, which must agree with the quadrature (and, for
// the widest lobe, with uniform sampling); at every view, exponents from 1 to 10^4,
// round and 100:1, under each attenuation law. With no attenuation the lobe keeps
// all but what the horizon and the max() of the two cosines take.
TEST(AshikhminMaterial, WhiteLobeKeepsEnergy) {
    struct Exponents {
        float nu, nv;
    };
    double highest = 0;
    for (const char* law : {"None", "Schlick", "Fresnel"})
        for (const Exponents& e : {Exponents{1, 1}, Exponents{100, 100}, Exponents{10, 1000}, Exponents{1000, 10},
                                   Exponents{10000, 10000}}) {
            Ashikhmin a(-1, 1, e.nu, e.nv, law);
            if (law[0] == 'F') {
                EXPECT_TRUE(set(a.m, "Index of Refraction", x::any(1.5f)));
            }
            for (double degrees : {0.0, 30.0, 60.0, 80.0, 89.0}) {
                SCOPED_TRACE(testing::Message() << law << " " << e.nu << " x " << e.nv << " at " << degrees);
                const vec3 v = view(degrees, 0.3);
                const double integral = a.lobe_integral(v);
                EXPECT_LE(integral, 1.0);
                highest = std::max(highest, integral);
                if (law[0] == 'N' && degrees == 0 && e.nu >= 100 && e.nv >= 100) {
                    EXPECT_GT(integral, 0.95);
                }
                auto record = record_for(a.generator, specular);
                const Mean sampled = mean_weight(a.f, a.hit, v, record, 20000);
                EXPECT_LE(sampled.mean, 1.0 + 3 * sampled.error);
                EXPECT_NEAR(sampled.mean, integral, 4 * sampled.error + 0.002);
                if (e.nu == 1) {
                    record.importance_sampling = false;
                    const Mean uniform = mean_weight(a.f, a.hit, v, record, 200000);
                    EXPECT_NEAR(uniform.mean, integral, 4 * uniform.error + 0.002);
                }
            }
        }
    std::printf("[ ashikhmin ] highest white albedo up to 89 degrees: %.5f\n", highest);
}

// f(v, l) = evaluate / |l.z| both ways, for the Lambert term and the lobe under
// Schlick and no attenuation, anisotropic and turned; the Fresnel law takes the
// cosine of v alone and is not reciprocal.
TEST(AshikhminMaterial, Reciprocity) {
    const vec3 pairs[][2] = {{view(10, 0.3), view(50, 2.9)}, {view(70, 1), view(20, -2)},
                             {view(85, 0), view(80, 3.0)},   {view(30, 0.5) * 2.0f, view(40, 3.5) * 0.5f}};
    for (const char* law : {"Schlick", "None"}) {
        Ashikhmin a(0.4f, 0.7f, 8, 80, law, 25);
        for (const auto& p : pairs)
            for (std::uint32_t mask : {diffuse, specular}) {
                const vec3 u = p[0], w = p[1];
                const double uw = value(a.f, a.hit, u, w, mask) / (std::fabs(w.z) / x::length(w));
                const double wu = value(a.f, a.hit, w, u, mask) / (std::fabs(u.z) / x::length(u));
                EXPECT_GT(uw, 0) << law << " " << mask;
                EXPECT_NEAR(uw, wu, 1e-4 * uw) << law << " " << mask;
            }
    }
    Ashikhmin a(-1, 0.7f, 8, 80, "Fresnel");
    ASSERT_TRUE(set(a.m, "Index of Refraction", x::any(1.5f)));
    const vec3 u = view(10), w = view(70, 3);
    EXPECT_GT(std::fabs(value(a.f, a.hit, u, w, specular) / w.z - value(a.f, a.hit, w, u, specular) / u.z), 1e-3);
}

// Equal exponents: a round lobe, whatever the turn of the frame. Unequal ones: a turn
// of 90 degrees swaps their roles, and the Rotation Map turns the frame by 360 x its
// luminance.
TEST(AshikhminMaterial, Rotation) {
    const vec3 v = view(40, 0.2);
    const vec3 ls[] = {view(40, 3.0), view(25, 2.0), view(60, 4.0), view(10, 0.5)};
    auto lobe = [&](Ashikhmin& a, const vec3& l) { return value(a.f, a.hit, v, l, specular); };
    Ashikhmin round(-1, 1, 50, 50, "Schlick", 0), turned(-1, 1, 50, 50, "Schlick", 33);
    Ashikhmin mapped(-1, 1, 50, 50, "Schlick", 0);
    link(mapped.m, "./Rotation Map/", colour(0.3f, 0.3f, 0.3f));
    Ashikhmin wide(-1, 1, 10, 500, "Schlick", 0), swapped(-1, 1, 500, 10, "Schlick", 90);
    Ashikhmin quarter(-1, 1, 500, 10, "Schlick", 0);
    link(quarter.m, "./Rotation Map/", colour(0.25f, 0.25f, 0.25f));  // 90 degrees
    Ashikhmin plain(-1, 1, 500, 10, "Schlick", 0);
    for (const vec3& l : ls) {
        EXPECT_NEAR(lobe(turned, l), lobe(round, l), 1e-4 * lobe(round, l));
        EXPECT_NEAR(lobe(mapped, l), lobe(round, l), 1e-4 * lobe(round, l));
        EXPECT_NEAR(lobe(swapped, l), lobe(wide, l), 1e-3 * lobe(wide, l) + 1e-9);
        EXPECT_NEAR(lobe(quarter, l), lobe(wide, l), 1e-3 * lobe(wide, l) + 1e-9);
    }
    // ... and the turn matters: the lobe lies across the other way without it.
    EXPECT_GT(std::fabs(lobe(plain, ls[1]) - lobe(wide, ls[1])), 0.1 * lobe(wide, ls[1]));
}

// --- sampling ---

// Importance sampling, both lobes: directions follow pdf, the density a sample writes
// is pdf of its own lobe and its weight evaluate over that density, and the forward
// and reverse densities are pdf both ways. The mean weight is the integral of
// evaluate: c_d for the Lambert term plus the lobe's quadrature, for a table of
// exponents (10^4 included) and views. Uniform sampling likewise.
TEST(AshikhminMaterial, SamplerAgainstPdfAndIntegral) {
    {
        Ashikhmin a(0.3f, 0.6f, 10, 100, "Schlick", 30);
        const vec3 v = view(40, 0.5);
        auto record = record_for(a.generator);
        record.roulette_cap = false;  // every draw picks a lobe
        expect_histogram_matches_pdf(a.f, a.hit, v, record);
        expect_sampled_densities_are_pdf(a.f, a.hit, v, record);
        record.importance_sampling = false;
        expect_histogram_matches_pdf(a.f, a.hit, v, record, 100000);
        expect_sampled_densities_are_pdf(a.f, a.hit, v, record, diffuse | specular);
        // From below the surface: the mirror image of everything.
        record.importance_sampling = true;
        expect_sampled_densities_are_pdf(a.f, a.hit, vec3(v.x, v.y, -v.z), record);
    }
    struct Case {
        float nu, nv;
        double degrees;
    };
    for (const Case& c : {Case{1, 1, 0}, Case{10, 1000, 45}, Case{1000, 10, 70}, Case{100, 100, 80},
                          Case{10000, 10000, 30}, Case{10000, 100, 60}}) {
        SCOPED_TRACE(testing::Message() << c.nu << " x " << c.nv << " at " << c.degrees);
        Ashikhmin a(0.25f, 0.5f, c.nu, c.nv, "Schlick", 20);
        const vec3 v = view(c.degrees, 1.0);
        const double integral = 0.25 + a.lobe_integral(v);
        auto record = record_for(a.generator);
        const Mean m = mean_weight(a.f, a.hit, v, record, 100000);
        EXPECT_NEAR(m.mean, integral, std::max(4 * m.error, 0.01 * integral));
        EXPECT_LT(m.error, 0.006 * integral);
        if (std::max(c.nu, c.nv) <= 100) {  // sharper lobes are too hard to find uniformly
            record.importance_sampling = false;
            const Mean u = mean_weight(a.f, a.hit, v, record, 400000);
            EXPECT_NEAR(u.mean, integral, std::max(4 * u.error, 0.01 * integral)) << "uniform";
        }
    }
}

TEST(AshikhminMaterial, SelectionAndRoulette) {
    Ashikhmin a(0.3f, 0.6f);
    const vec3 v = view(20);
    auto record = record_for(a.generator);
    EXPECT_NEAR(a.f.roulette_reflectance(v, a.hit, record), 0.9f, 1e-5f);
    record.roulette_cap = false;
    record.probability_cap = 0.8f;
    EXPECT_EQ(a.f.roulette_reflectance(v, a.hit, record), 0.8f);
    vec3 l;
    shading_color w;
    for (int i = 0; i < 20; ++i) {
        a.f.sample(v, a.hit, record, l, w);
        EXPECT_EQ(record.survival_probability, 0.8f);
    }
    // Without Specular Sampling and the glossy bit the lobe is never drawn for.
    ASSERT_TRUE(set(a.m, "Specular Sampling", x::any(false)));
    auto only = record_for(a.generator, specular);
    EXPECT_FALSE(a.f.sample(v, a.hit, only, l, w));
    EXPECT_EQ(only.survival_probability, 0.0f);
    EXPECT_EQ(a.f.roulette_reflectance(v, a.hit, only), 0.0f);
    EXPECT_EQ(a.f.pdf(v, a.hit, only, view(20, 3), false), 0.0f);
    only.lobe_mask |= x::lobe::glossy_sampling;
    EXPECT_NEAR(a.f.roulette_reflectance(v, a.hit, only), 0.6f, 1e-5f);
    // A uniform draw for a view along the surface reflects nothing: false, weight black.
    auto flat = record_for(a.generator);
    flat.importance_sampling = false;
    for (int i = 0; i < 50; ++i) {
        w = shading_color(-1, -1, -1);
        EXPECT_FALSE(a.f.sample(vec3(1, 0, 0), a.hit, flat, l, w));
        if (w.r != -1) expect_colour(w, 0, 0, 0);
    }
}

// The counted series with 2 diffuse and 3 specular samples, roulette off: lobes 2,
// 2, 8, 8, 8, divided by 2, 2, 3, 3, 3, and the counter at -1 after the fifth; a
// black diffuse colour skips to the specular part. Over many series the weights sum
// to the integral of evaluate, also under roulette with colours summing past 1.
TEST(AshikhminMaterial, CountedSeries) {
    for (float grey : {0.5f, 0.0f}) {
        Ashikhmin a(grey, 0.5f);
        auto record = record_for(a.generator);
        record.roulette_cap = false;
        record.diffuse_samples = 2;
        record.specular_samples = 3;
        record.sample_index = 0;
        const std::uint32_t lobes[] = {diffuse, diffuse, specular, specular, specular};
        const std::uint32_t counts[] = {2, 2, 3, 3, 3};
        for (int i = grey > 0 ? 0 : 2; i < 5; ++i) {
            vec3 l;
            shading_color w;
            ASSERT_TRUE(a.f.sample_default(vec3(0, 0, 1), a.hit, record, l, w)) << i;
            EXPECT_EQ(record.sampled_lobe, lobes[i]) << i;
            EXPECT_EQ(record.sampled_count, counts[i]) << i;
            EXPECT_EQ(record.sample_index, i == 4 ? ~0u : std::uint32_t(i + 1)) << i;
        }
        vec3 l;
        shading_color w;
        EXPECT_FALSE(a.f.sample_default(vec3(0, 0, 1), a.hit, record, l, w));  // finished stays finished
        EXPECT_EQ(record.sample_index, ~0u);
    }
    for (float grey : {0.3f, 0.9f})
        for (bool importance : {true, false}) {
            SCOPED_TRACE(testing::Message() << grey << " " << importance);
            Ashikhmin a(grey, 0.6f, 20, 60, "Schlick", 10);
            const vec3 v = view(35, 0.4);
            const double integral = grey + a.lobe_integral(v);
            auto record = record_for(a.generator);
            record.importance_sampling = importance;
            record.diffuse_samples = 2;
            record.specular_samples = 3;
            double sum = 0;
            const int series = 60000;
            for (int s = 0; s < series; ++s) {
                record.sample_index = 0;
                for (int calls = 0; record.sample_index != ~0u; ++calls) {
                    ASSERT_LT(calls, 5);
                    vec3 l;
                    shading_color w;
                    if (a.f.sample_default(v, a.hit, record, l, w)) sum += w.r;
                }
            }
            EXPECT_NEAR(sum / series, integral, 0.01 * integral);
        }
}

TEST(AshikhminMaterial, SpecularShare) {
    struct Case {
        float diffuse_grey, specular_grey, expected;
    };
    for (const Case& c : {Case{0.2f, 0.6f, 0.75f}, Case{0.5f, 0, 0}, Case{0, 0.5f, 1}, Case{0, 0, 0}, Case{-1, -1, 0}}) {
        Ashikhmin a(c.diffuse_grey, c.specular_grey);
        EXPECT_NEAR(a.f.average_albedo(), c.expected, 1e-6f);
        EXPECT_NEAR(a.f.albedo_at(a.hit), c.expected, 1e-6f);
        EXPECT_NEAR(a.f.lobe_albedo_at(a.hit, specular), c.specular_grey > 0 ? 1 : 0, 1e-6f);
        EXPECT_EQ(a.f.average_lobe_albedo(diffuse), 0.0f);
    }
}

}  // namespace
