// The "Lafortune Material": its lobes made by command and by name (and refused past
// the cap), the lobe parameters and panels, evaluate against hand-worked values and
// the lobes' closed-form integrals, reciprocity, and the uniform sampler against
// pdf and the integral of evaluate, singly and in the counted series.
#include "bsdf_oracles.h"
#include "material_fixtures.h"
#include "module_engine.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace {

using namespace testing_materials;
using namespace bsdf_oracles;
using x::lobe::diffuse;
using x::lobe::specular;

struct Lafortune {
    testing_modules::Engine e;
    Oxel::Handle handle = e.make("Lafortune Material", Oxel::type_material);
    Oxel::Material& m = *static_cast<Oxel::Material*>(handle.get());
    const x::material& f = *m.GetBrdf();
    x::ShadingRecord hit;
    x::MersenneTwisterRandom generator;

    unsigned lobes() const { return m.GetChildCount() - 1; }
    bool run(const char* command) { return m.ExecuteCommand(x::string(command), &e.stack); }
    // Lobe k of colour grey with the given exponent (default coefficients).
    void lobe(unsigned k, float grey, float shininess) {
        x::string path = x::string("./Specular #") + x::unsigned_to_string(k) + "/";
        ASSERT_TRUE(link(m, path.c_str(), colour(grey, grey, grey)));
        ASSERT_TRUE(set(m, (path + "Shininess").c_str(), x::any(shininess)));
    }
};

void expect_names(const Oxel::StringList& names, std::initializer_list<const char*> expected) {
    ASSERT_EQ(names.size(), expected.size());
    std::size_t i = 0;
    for (const char* e : expected) EXPECT_EQ(names[i++], x::string(e));
}

// --- the module ---

TEST(LafortuneMaterial, NewModule) {
    Lafortune w;
    ASSERT_FALSE(w.handle.empty());
    EXPECT_EQ(w.m.GetModuleType(), Oxel::type_material);
    EXPECT_EQ(w.m.GetModuleVersion(), x::string("1.02"));
    EXPECT_EQ(w.m.GetModuleDescription(), x::string());
    EXPECT_EQ(w.f.kind(), 9);
    EXPECT_EQ(w.f.active_lobes(), 0u);
    EXPECT_EQ(w.lobes(), 0u);
    expect_names(w.m.GetParameterNames(nullptr), {"Index of Refraction", "Specular Sampling", "Specular Attenuation"});
    EXPECT_EQ(get(w.m, "Specular Attenuation").get_string(), x::string("Cosine"));
    EXPECT_EQ(w.m.GetParameterChoices(x::string("Specular Attenuation"), nullptr).size(), 3u);
    EXPECT_EQ(w.m.GetParameterHelp(x::string("Index of Refraction"), nullptr), x::string());
    ASSERT_EQ(w.m.GetParameterGroupCount(0), 2);
    EXPECT_EQ(w.m.GetParameterGroupName(0, 0), x::string("Diffuse"));
    EXPECT_EQ(w.m.GetGroupParameterName(0, 0, 0), x::string("./Diffuse/Null Texture"));
    EXPECT_EQ(w.m.GetParameterGroupName(1, 0), x::string("Sampling and Attenuation"));
    EXPECT_EQ(w.m.GetGroupParameterCount(1, 0), 3);
    EXPECT_EQ(w.m.GetGroupParameterName(1, 1, 0), x::string("Specular Attenuation"));

    Oxel::StringList commands = w.m.GetCommandNames(&w.e.stack);
    ASSERT_GE(commands.size(), 3u);
    EXPECT_TRUE(x::begins_with(commands[0], "./Diffuse/Set "));
    EXPECT_EQ(commands[commands.size() - 2], x::string("Specular Lobe Addition"));
    EXPECT_EQ(commands[commands.size() - 1], x::string("Specular Lobe Removal"));

    EXPECT_FALSE(w.run("Specular Lobe Removal"));
    ASSERT_TRUE(w.run("Specular Lobe Addition"));
    ASSERT_TRUE(w.run("Specular Lobe Addition"));
    ASSERT_TRUE(set(w.m, "./Specular #0/Cx", x::any(0.25f)));
    ASSERT_TRUE(set(w.m, "./Specular #1/Cx", x::any(0.75f)));
    EXPECT_EQ(w.f.active_lobes(), specular);
    ASSERT_TRUE(w.run("Specular Lobe Removal"));  // the last lobe goes
    EXPECT_EQ(w.lobes(), 1u);
    EXPECT_EQ(get(w.m, "./Specular #0/Cx").get_real(), 0.25f);
    x::any v;
    EXPECT_FALSE(w.m.GetParameter(x::string("./Specular #1/Cx"), v, nullptr));
    EXPECT_FALSE(w.run("Specular Lobe Removals"));
}

TEST(LafortuneMaterial, LobesByCommandAndByName) {
    {
        Lafortune w;
        ASSERT_TRUE(w.run("Specular Lobe Addition"));
        EXPECT_EQ(get(w.m, "./Specular #0/Shininess").get_real(), 128.0f);
        EXPECT_EQ(get(w.m, "./Specular #0/Cx").get_real(), -1.0f);
        EXPECT_EQ(get(w.m, "./Specular #0/Cy").get_real(), -1.0f);
        EXPECT_EQ(get(w.m, "./Specular #0/Cz").get_real(), 1.0f);
        EXPECT_EQ(w.m.GetParameterType(x::string("./Specular #0/Cz"), nullptr), x::value_type::real);
        EXPECT_EQ(w.m.GetParameterNames(nullptr).size(), 7u);
        EXPECT_EQ(w.m.GetParameterNames(nullptr)[3], x::string("./Specular #0/Shininess"));
        ASSERT_EQ(w.m.GetParameterGroupCount(0), 3);
        EXPECT_EQ(w.m.GetParameterGroupName(1, 0), x::string("Specular #0"));
        EXPECT_EQ(w.m.GetGroupParameterCount(1, 0), 5);
        EXPECT_EQ(w.m.GetGroupParameterKind(1, 0, 0), Oxel::row_link);
        EXPECT_EQ(w.m.GetGroupParameterName(1, 0, 0), x::string("./Specular #0/Null Texture"));
        EXPECT_EQ(w.m.GetGroupParameterKind(1, 4, 0), Oxel::row_value);
        EXPECT_EQ(w.m.GetGroupParameterName(1, 4, 0), x::string("./Specular #0/Shininess"));
        EXPECT_EQ(w.m.GetGroupParameterKind(1, 5, 0), Oxel::row_none);
        EXPECT_EQ(w.m.GetParameterGroupName(2, 0), x::string("Sampling and Attenuation"));
        // A lobe appended after a removal takes the defaults, not what the last one had.
        ASSERT_TRUE(set(w.m, "./Specular #0/Cz", x::any(0.5f)));
        ASSERT_TRUE(w.run("Specular Lobe Removal"));
        ASSERT_TRUE(w.run("Specular Lobe Addition"));
        EXPECT_EQ(get(w.m, "./Specular #0/Cz").get_real(), 1.0f);
    }
    {
        // Setting lobe 2 makes lobes 0 to 2; 0 and 1 keep the defaults.
        Lafortune w;
        ASSERT_TRUE(set(w.m, "./Specular #2/Cx", x::any(0.5f)));
        EXPECT_EQ(w.lobes(), 3u);
        EXPECT_EQ(get(w.m, "./Specular #2/Cx").get_real(), 0.5f);
        for (const char* name : {"./Specular #0/Cx", "./Specular #1/Cx"}) EXPECT_EQ(get(w.m, name).get_real(), -1.0f);
        EXPECT_EQ(get(w.m, "./Specular #1/Shininess").get_real(), 128.0f);
        EXPECT_EQ(w.m.GetChildName(3), x::string("./Specular #2/Null Texture"));
        EXPECT_TRUE(set(w.m, "./Specular #1/Cy", x::any(2)));  // an Integer converts
        EXPECT_EQ(get(w.m, "./Specular #1/Cy").get_real(), 2.0f);
        EXPECT_TRUE(set(w.m, "./Specular #1/Cy", x::any("text")));  // any other type reads 0
        EXPECT_EQ(get(w.m, "./Specular #1/Cy").get_real(), 0.0f);
    }
    // Names that are refused make no lobe: an unknown leaf, no number, a number at or
    // past the cap of 64 lobes (a scene file's #4294967295 would ask for billions), a
    // negative exponent.
    struct Refused {
        const char* name;
        x::any value;
    };
    for (const Refused& r : {Refused{"./Specular #2/Glow", x::any(0.5f)}, Refused{"./Specular #/Cx", x::any(0.5f)},
                             Refused{"./Specular #x/Cx", x::any(0.5f)},
                             Refused{"./Specular #4294967295/Cx", x::any(0.5f)},
                             Refused{"./Specular #99999999999999/Cx", x::any(0.5f)},
                             Refused{"./Specular #64/Cx", x::any(0.5f)},
                             Refused{"./Specular #0/Shininess", x::any(-1.0f)},
                             Refused{"./Specular #0/Shininess", x::any(std::nanf(""))}}) {
        Lafortune w;
        EXPECT_FALSE(set(w.m, r.name, r.value)) << r.name;
        EXPECT_EQ(w.lobes(), 0u) << r.name;
    }
    for (const char* name : {"./Specular #4294967295/", "./Specular #64/", "./Specular #/", "./Specular #"}) {
        Lafortune w;
        EXPECT_FALSE(link(w.m, name, colour(1, 1, 1))) << name;
        EXPECT_FALSE(w.m.SetChild(x::string(name), Oxel::Handle(), Oxel::type_texture)) << name;
        EXPECT_EQ(w.lobes(), 0u) << name;
    }
    {
        Lafortune w;
        EXPECT_TRUE(set(w.m, "./Specular #63/Shininess", x::any(0.0f)));  // the last lobe there may be
        EXPECT_EQ(w.lobes(), 64u);
        EXPECT_FALSE(w.run("Specular Lobe Addition"));
        EXPECT_FALSE(link(w.m, "./Specular #64/", colour(1, 1, 1)));
        EXPECT_EQ(w.lobes(), 64u);
        // A lobe texture command for a lobe that does not exist makes none.
        EXPECT_FALSE(w.m.ExecuteCommand(x::string("./Specular #70/Reset"), &w.e.stack));
        EXPECT_EQ(w.lobes(), 64u);
    }
    {
        // Linking makes lobes too; Update keeps only lobes with a texture that is not
        // black, renumbered.
        Lafortune w;
        ASSERT_TRUE(link(w.m, "./Specular #0/", colour(0, 0, 0)));
        ASSERT_TRUE(link(w.m, "./Specular #1/", colour(1, 1, 1)));
        ASSERT_TRUE(set(w.m, "./Specular #1/Shininess", x::any(7.0f)));
        ASSERT_TRUE(set(w.m, "./Specular #2/Cx", x::any(0.5f)));
        EXPECT_FALSE(w.m.SetChild(x::string("./Specular #1/"), w.handle, Oxel::type_texture));  // no texture
        EXPECT_EQ(w.lobes(), 3u);
        w.m.Update();
        ASSERT_EQ(w.lobes(), 1u);
        EXPECT_EQ(get(w.m, "./Specular #0/Shininess").get_real(), 7.0f);
        EXPECT_EQ(w.m.GetChildName(1), x::string("./Specular #0/Colour Texture"));
        x::any base;
        EXPECT_TRUE(w.m.GetParameter(x::string("./Specular #0/@Base"), base, nullptr));
        EXPECT_FALSE(w.m.GetParameter(x::string("./Specular #1/@Base"), base, nullptr));
        EXPECT_EQ(w.m.GetTextureLinkCount(), 2u);
        // A clone has its own lobe textures and the same lobes.
        Oxel::Handle copy = w.m.Clone();
        auto& c = *static_cast<Oxel::Material*>(copy.get());
        EXPECT_EQ(get(c, "./Specular #0/Shininess").get_real(), 7.0f);
        EXPECT_NE(c.GetChild(1).get(), w.m.GetChild(1).get());
        shading_color out(0, 0, 0);
        EXPECT_EQ(c.GetBrdf()->evaluate(vec3(0, 0, 1), w.hit, vec3(0, 0, 1), out, specular), specular);
    }
}

TEST(LafortuneMaterial, RefusedSettings) {
    Lafortune w;
    EXPECT_FALSE(set(w.m, "Index of Refraction", x::any(0.0f)));  // the Fresnel law divides by it
    EXPECT_FALSE(set(w.m, "Index of Refraction", x::any(-1.5f)));
    EXPECT_EQ(get(w.m, "Index of Refraction").get_real(), 1.0f);
    EXPECT_TRUE(set(w.m, "Index of Refraction", x::any(2)));
    EXPECT_EQ(get(w.m, "Index of Refraction").get_real(), 2.0f);
    EXPECT_TRUE(set(w.m, "Specular Sampling", x::any(1.0f)));
    EXPECT_TRUE(get(w.m, "Specular Sampling").get_bool());
    EXPECT_TRUE(set(w.m, "Specular Sampling", x::any("yes")));  // other types read false
    EXPECT_FALSE(get(w.m, "Specular Sampling").get_bool());
    ASSERT_TRUE(set(w.m, "Specular Attenuation", x::any("None")));
    for (const x::any& v : {x::any("cosine"), x::any(1.0f), x::any(true), x::any("")})
        EXPECT_FALSE(set(w.m, "Specular Attenuation", v));
    EXPECT_EQ(get(w.m, "Specular Attenuation").get_string(), x::string("None"));
    EXPECT_FALSE(set(w.m, "Shininess", x::any(1.0f)));
}

// --- evaluate ---

// A white lobe 0 with the default coefficients, v and l mirrored in the x-z plane:
// the lobe's sum is 0.36 + 0.64 = 1, so only the attenuation law is left.
TEST(LafortuneMaterial, EvaluateUnderEachAttenuation) {
    struct Case {
        x::any mode;
        float index;
        float expected;
        const char* reads;
    };
    const vec3 v(0.6f, 0, 0.8f), l(-0.6f, 0, 0.8f);
    for (const Case& c : {Case{x::any("Cosine"), 1, 0.8f, "Cosine"}, Case{x::any("None"), 1, 1, "None"},
                          Case{x::any("Fresnel"), 1, 0, "Fresnel"}, Case{x::any("Fresnel"), 1.5f, 0.0438947f, "Fresnel"},
                          Case{x::any(3), 1, 1, "Unknown"}, Case{x::any(5), 1, 0.0f, "Fresnel"}}) {
        Lafortune w;
        w.lobe(0, 1, 128);
        ASSERT_TRUE(set(w.m, "Specular Attenuation", c.mode));
        ASSERT_TRUE(set(w.m, "Index of Refraction", x::any(c.index)));
        EXPECT_EQ(get(w.m, "Specular Attenuation").get_string(), x::string(c.reads));
        shading_color out(-1, -1, -1);
        EXPECT_EQ(w.f.evaluate(v, w.hit, l, out, specular), specular) << c.reads;
        expect_colour(out, c.expected, c.expected, c.expected, 2e-6f);
        EXPECT_FALSE(set(w.m, "Specular Attenuation", x::any("cosine")));
        EXPECT_EQ(get(w.m, "Specular Attenuation").get_string(), x::string(c.reads));
    }
    Lafortune w;
    w.lobe(0, 1, 128);
    w.lobe(1, 0.5f, 128);
    link(w.m, "./Diffuse/", colour(0.5f, 0.5f, 0.5f));
    shading_color out(0, 0, 0);
    EXPECT_EQ(w.f.evaluate(v, w.hit, l, out, specular), specular);  // two lobes: still 8
    expect_colour(out, 1.2f, 1.2f, 1.2f, 2e-6f);
    EXPECT_EQ(w.f.evaluate(v, w.hit, l, out, diffuse | specular), diffuse | specular);
    expect_colour(out, 1.2f + 0.5f * 0.8f / float(pi), 1.2f + 0.5f * 0.8f / float(pi), 1.2f + 0.4f / float(pi), 2e-6f);
    EXPECT_EQ(w.f.evaluate(v, w.hit, l, out, diffuse), diffuse);
    expect_colour(out, 0.4f / float(pi), 0.4f / float(pi), 0.4f / float(pi));
    // Opposite sides, or no lobe asked for: nothing, out untouched.
    out = shading_color(-1, -1, -1);
    EXPECT_EQ(w.f.evaluate(v, w.hit, vec3(-0.6f, 0, -0.8f), out, diffuse | specular), 0u);
    EXPECT_EQ(w.f.evaluate(v, w.hit, l, out, x::lobe::reflection), 0u);
    expect_colour(out, -1, -1, -1);
    EXPECT_TRUE(w.f.can_scatter(v, w.hit, l, specular));
    EXPECT_FALSE(w.f.can_scatter(v, w.hit, vec3(0.6f, 0, 0.8f) * -1.0f, specular));
    EXPECT_FALSE(w.f.can_scatter(v, w.hit, vec3(0.8f, 0, 0.1f), specular));  // every lobe's sum below 0
    EXPECT_TRUE(w.f.can_scatter(v, w.hit, vec3(0.8f, 0, 0.1f), diffuse));
    // Cosine lobes at the backside: the frame's z is the shading normal, so v and l
    // both below mirror each other as above.
    EXPECT_EQ(w.f.evaluate(vec3(0.6f, 0, -0.8f), w.hit, vec3(-0.6f, 0, -0.8f), out, specular), specular);
    expect_colour(out, 1.2f, 1.2f, 1.2f, 2e-6f);
}

// Coefficients above 1 carry the power past the largest float (Cz 2, shininess 128
// gives 2^128 at the normal): the answer stays finite.
TEST(LafortuneMaterial, OverflowingLobeStaysFinite) {
    Lafortune w;
    w.lobe(0, 1, 128);
    w.lobe(1, 1, 1000);
    ASSERT_TRUE(set(w.m, "./Specular #0/Cz", x::any(2.0f)));
    ASSERT_TRUE(set(w.m, "./Specular #1/Cz", x::any(3.0f)));
    ASSERT_TRUE(set(w.m, "Specular Attenuation", x::any("None")));
    link(w.m, "./Diffuse/", colour(1, 1, 1));
    shading_color out;
    ASSERT_EQ(w.f.evaluate(vec3(0, 0, 1), w.hit, vec3(0, 0, 1), out, diffuse | specular), diffuse | specular);
    EXPECT_TRUE(std::isfinite(out.r) && std::isfinite(out.g) && std::isfinite(out.b));
    EXPECT_EQ(out.r, FLT_MAX);
    ASSERT_TRUE(set(w.m, "Specular Attenuation", x::any("Fresnel")));  // 0 x the largest float
    ASSERT_EQ(w.f.evaluate(vec3(0, 0, 1), w.hit, vec3(0, 0, 1), out, specular), specular);
    EXPECT_EQ(out.r, 0.0f);
}

// A lobe with the default coefficients is cos^n of the angle to the mirror
// direction. At normal view under the cosine law it integrates to 2 pi / (n + 2)
// (the cosine to the mirror is the cosine of l), without attenuation to
// 2 pi / (n + 1); the lobes are not normalised, so shininess 1 reflects 2 pi / 3.
// At other views the horizon cuts them: never more than at normal view.
TEST(LafortuneMaterial, LobeIntegralsAreTheClosedForms) {
    for (float n : {1.0f, 10.0f, 128.0f})
        for (const char* mode : {"Cosine", "None"}) {
            Lafortune w;
            w.lobe(0, 1, n);
            ASSERT_TRUE(set(w.m, "Specular Attenuation", x::any(mode)));
            const double closed = 2 * pi / (n + (mode[0] == 'C' ? 2 : 1));
            for (double degrees : {0.0, 30.0, 60.0, 80.0, 89.0}) {
                const vec3 v = view(degrees, 0.4);
                const double integral =
                    sphere_integral([&](const vec3& l) { return value(w.f, w.hit, v, l, specular); }, vec3(-v.x, -v.y, v.z));
                if (degrees == 0)
                    EXPECT_NEAR(integral, closed, 0.01 * closed) << n << " " << mode;
                else
                    EXPECT_LE(integral, closed * 1.001) << n << " " << mode << " at " << degrees;
            }
        }
    // The Lambert term of a white diffuse channel reflects all, at every view.
    Lafortune w;
    link(w.m, "./Diffuse/", colour(1, 1, 1));
    for (double degrees : {0.0, 30.0, 60.0, 80.0, 89.0}) {
        const vec3 v = view(degrees);
        EXPECT_NEAR(sphere_integral([&](const vec3& l) { return value(w.f, w.hit, v, l, diffuse); }, vec3(0, 0, 1)), 1,
                    0.01)
            << degrees;
    }
}

// f(v, l) = evaluate(v, l) / |l.z| is the same both ways for the Lambert term and
// for the lobes under the cosine law, whatever the coefficients; not without it.
TEST(LafortuneMaterial, ReciprocalUnderTheCosineLaw) {
    Lafortune w;
    link(w.m, "./Diffuse/", colour(0.3f, 0.5f, 0.7f));
    w.lobe(0, 0.8f, 12);
    w.lobe(1, 0.5f, 3);
    ASSERT_TRUE(set(w.m, "./Specular #1/Cx", x::any(-0.3f)));
    ASSERT_TRUE(set(w.m, "./Specular #1/Cy", x::any(0.9f)));
    ASSERT_TRUE(set(w.m, "./Specular #1/Cz", x::any(0.7f)));
    x::transform turned = x::transform::frame_from_normal(vec3(0, 0, 0), x::normalize(vec3(0.2f, -0.3f, 1)));
    const vec3 pairs[][2] = {{view(10, 0.3), view(50, 2.9)}, {view(70, 1), view(20, -2)},
                             {view(85, 0), view(85, 3.1)},   {view(30, 0.5) * 2.0f, view(40, 3.5) * 0.5f}};
    for (bool frame : {false, true}) {
        if (frame) w.hit.shading_frame = turned;
        for (const auto& p : pairs) {
            const vec3 a = p[0], b = p[1];
            for (std::uint32_t mask : {diffuse, specular}) {
                const double ab = value(w.f, w.hit, a, b, mask) / (std::fabs(b.z) / x::length(b));
                const double ba = value(w.f, w.hit, b, a, mask) / (std::fabs(a.z) / x::length(a));
                EXPECT_GT(ab, 0);
                EXPECT_NEAR(ab, ba, 1e-5 * ab) << mask;
            }
        }
    }
    ASSERT_TRUE(set(w.m, "Specular Attenuation", x::any("None")));
    const vec3 a = view(10), b = view(60, 3);
    EXPECT_GT(std::fabs(value(w.f, w.hit, a, b, specular) / b.z - value(w.f, w.hit, b, a, specular) / a.z), 1e-3);
}

// --- sampling ---

// The sampler draws uniformly over v's hemisphere with probability P; pdf says so,
// the sample says so, and the mean weight is the integral of evaluate over the
// lobes asked for (the specular ones with Specular Sampling or the glossy bit).
TEST(LafortuneMaterial, SamplerAgainstPdfAndIntegral) {
    Lafortune w;
    link(w.m, "./Diffuse/", colour(0.3f, 0.3f, 0.3f));
    w.lobe(0, 0.6f, 10);
    const vec3 v = view(35, 0.2);
    const vec3 mirror(-v.x, -v.y, v.z);
    const double lobe = sphere_integral([&](const vec3& l) { return value(w.f, w.hit, v, l, specular); }, mirror);
    auto record = record_for(w.generator);
    expect_histogram_matches_pdf(w.f, w.hit, v, record, 200000);
    expect_sampled_densities_are_pdf(w.f, w.hit, v, record, diffuse);
    // Without Specular Sampling only the diffuse term is drawn for (E = 0.3).
    Mean m = mean_weight(w.f, w.hit, v, record, 200000);
    EXPECT_NEAR(m.mean, 0.3, 4 * m.error);
    EXPECT_NEAR(w.f.roulette_reflectance(v, w.hit, record), 0.3f, 1e-5f);
    EXPECT_NEAR(w.f.pdf(v, w.hit, record, mirror, false), 0.3 / (2 * pi), 1e-6);
    // With it, the lobe too, at E = 0.9; and the same through the request's glossy bit.
    for (bool by_flag : {true, false}) {
        Lafortune s;
        link(s.m, "./Diffuse/", colour(0.3f, 0.3f, 0.3f));
        s.lobe(0, 0.6f, 10);
        auto r = record_for(s.generator, by_flag ? ~x::lobe::glossy_sampling : ~0u);
        if (by_flag) {
            ASSERT_TRUE(set(s.m, "Specular Sampling", x::any(true)));
        }
        EXPECT_NEAR(s.f.roulette_reflectance(v, s.hit, r), 0.9f, 1e-5f);
        expect_sampled_densities_are_pdf(s.f, s.hit, v, r, diffuse | specular);
        Mean both = mean_weight(s.f, s.hit, v, r, 400000);
        EXPECT_NEAR(both.mean, 0.3 + lobe, std::max(4 * both.error, 0.01 * (0.3 + lobe)));
        EXPECT_LT(both.error, 0.003 * (0.3 + lobe));
    }
    // With roulette off the cap is the probability; nothing selected, nothing drawn.
    record.roulette_cap = false;
    record.probability_cap = 0.5f;
    EXPECT_EQ(w.f.roulette_reflectance(v, w.hit, record), 0.5f);
    EXPECT_NEAR(w.f.pdf(v, w.hit, record, mirror, false), 0.5 / (2 * pi), 1e-6);
    auto none = record_for(w.generator, specular);
    vec3 l;
    shading_color weight;
    EXPECT_FALSE(w.f.sample(v, w.hit, none, l, weight));
    EXPECT_EQ(none.survival_probability, 0.0f);
    EXPECT_EQ(w.f.roulette_reflectance(v, w.hit, none), 0.0f);
    EXPECT_EQ(w.f.pdf(v, w.hit, record, vec3(v.x, v.y, -v.z), false), 0.0f);
    // A view along the surface reflects nothing: the draw fails, its weight black.
    auto flat = record_for(w.generator);
    for (int i = 0; i < 50; ++i) {
        weight = shading_color(-1, -1, -1);
        if (!w.f.sample(vec3(1, 0, 0), w.hit, flat, l, weight)) continue;
        FAIL() << "a sample for a view along the surface";
    }
}

// The counted series: diffuse_samples uniform directions, each weighed evaluate x
// 2 pi / (count x P); over the series they average to the integral of evaluate, also
// when the summed colours pass 1 under roulette (kept every time, divided by 1).
TEST(LafortuneMaterial, CountedSeriesAveragesToTheIntegral) {
    for (float grey : {0.3f, 0.9f}) {
        Lafortune w;
        ASSERT_TRUE(set(w.m, "Specular Sampling", x::any(true)));
        link(w.m, "./Diffuse/", colour(grey, grey, grey));
        w.lobe(0, 0.6f, 4);
        const vec3 v = view(20, 1);
        const double integral =
            grey + sphere_integral([&](const vec3& l) { return value(w.f, w.hit, v, l, specular); }, vec3(-v.x, -v.y, v.z));
        for (bool roulette : {true, false}) {
            auto record = record_for(w.generator);
            record.roulette_cap = roulette;
            record.diffuse_samples = 4;
            double sum = 0;
            const int series = 50000;
            for (int s = 0; s < series; ++s) {
                record.sample_index = 0;
                int calls = 0;
                while (record.sample_index != ~0u) {
                    ++calls;
                    vec3 l;
                    shading_color weight;
                    if (!w.f.sample_default(v, w.hit, record, l, weight)) continue;
                    EXPECT_EQ(record.sampled_lobe, diffuse);
                    EXPECT_EQ(record.sampled_count, 4u);
                    sum += weight.r;
                }
                ASSERT_EQ(calls, 4);
            }
            EXPECT_NEAR(sum / series, integral, 0.015 * integral) << grey << " " << roulette;
        }
    }
}

}  // namespace
