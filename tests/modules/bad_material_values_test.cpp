// Values a material can do nothing with are refused where they enter, and the module
// stays as it was: n-k files through the one reader that the "Fresnel Conductor
// Texture", the "Ashikhmin Material" and the "Snell Material" share (each with one
// "Error: " line), colours and numbers set directly, and the bounds that remain
// (the sharpest Ashikhmin lobe, the extreme metals) against the closed forms.
#include "bsdf_oracles.h"
#include "core/color/nk_text.h"
#include "core/shading/procedural/fresnel_conductor_texture.h"
#include "engine/registry/nk_files.h"
#include "engine/registry/process.h"
#include "material_fixtures.h"
#include "module_engine.h"
#include "modules/materials/dielectric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace testing_materials;
using x::lobe::specular;

constexpr float inf = std::numeric_limits<float>::infinity();
const float nan = std::nanf("");

// The three modules that read n-k files, with what a file changes in each.
struct NkUsers {
    testing_modules::Engine e;
    Oxel::Handle conductor = e.make("Fresnel Conductor Texture", Oxel::type_texture);
    Oxel::Handle ashikhmin = e.make("Ashikhmin Material", Oxel::type_material);
    Oxel::Handle snell = e.make("Snell Material", Oxel::type_material);
    testing_modules::TextLog* log = new testing_modules::TextLog;
    x::iconnector<x::Log> saved_log = Oxel::GlobalLog;

    NkUsers() {
        Oxel::GlobalLog = x::iconnector<x::Log>::owning(log);
        EXPECT_TRUE(set(*conductor, "Index of Refraction", x::any(x::rgb_triple{0.2f, 0.3f, 0.4f})));
        EXPECT_TRUE(set(*conductor, "Absorption", x::any(x::rgb_triple{3, 2.5f, 2})));
        EXPECT_TRUE(set(*ashikhmin, "Index of Refraction", x::any(1.7f)));
        EXPECT_TRUE(set(*snell, "./Index of Refraction/Index", x::any(1.5f)));
    }
    ~NkUsers() { Oxel::GlobalLog = saved_log; }

    // Every value the three take from a file, as text.
    std::string state() {
        auto text = [](const x::any& v) {
            char b[96];
            if (v.get_type() == x::value_type::rgb) {
                const x::rgb_triple& c = v.get_rgb();
                std::snprintf(b, sizeof b, "(%g %g %g)", c.red, c.green, c.blue);
            } else {
                std::snprintf(b, sizeof b, "%g", v.get_real());
            }
            return std::string(b);
        };
        std::string s;
        for (const char* name : {"Index of Refraction", "Absorption"}) s += text(get(*conductor, name)) + " ";
        s += text(get(*ashikhmin, "Index of Refraction")) + " ";
        s += text(get(*snell, "./Index of Refraction/Index of Refraction")) + " ";
        s += get(*snell, "Dispersion").get_bool() ? "dispersive" : "plain";
        return s;
    }
};

std::string write_file(const std::string& name, const std::string& text) {
    const std::string path = testing::TempDir() + name;
    std::ofstream(path) << text;
    return path;
}

// One reader, one rule: a table none of the three may take leaves all three as they
// were, each with its "Error: " line naming the file and the fault.
TEST(BadMaterialValues, NkFilesEveryUserRefuses) {
    struct Row {
        const char* text;
        const char* fault;
    } rows[] = {
        {"4 400 700 2  1e30 1e30  1e30 1e30", "has pair 1 with a huge value (n and k lie from 0 to 1000000)"},
        {"4 400 700 2  0.2 3  -0.5 2", "has pair 2 with a negative value (n and k lie from 0 to 1000000)"},
        {"4 400 700 2  0.2 -3  0.5 2", "has pair 1 with a negative value (n and k lie from 0 to 1000000)"},
        {"4 700 400 2  0.2 3  0.5 2", "has a range whose minimum is above its maximum"},
        {"1 3.5 1.5 2  0.2 3  0.5 2", "has a range whose minimum is above its maximum"},
        {"4 500 500 2  0.2 3  0.5 2", "has a range of no width for 2 pairs"},
    };
    int i = 0;
    for (const Row& row : rows) {
        NkUsers users;
        const std::string before = users.state();
        const std::string path = write_file("bad_" + std::to_string(i++) + ".nk", row.text);
        for (Oxel::Handle* h : {&users.conductor, &users.ashikhmin, &users.snell}) {
            EXPECT_FALSE(set(**h, "N-K File", x::any(path.c_str()))) << row.text << " " << (*h)->GetModuleName().c_str();
            // The name stays, as for any file that can not be read.
            EXPECT_EQ(get(**h, "N-K File").get_string(), x::string(path.c_str()));
        }
        EXPECT_EQ(users.state(), before) << row.text;
        const std::string line = "Error: N-k file \"" + path + "\" " + row.fault + "\n";
        EXPECT_EQ(users.log->text, line + line + line) << row.text;
        std::remove(path.c_str());
    }
    // The same reader takes a good table for all three.
    NkUsers users;
    const std::string path = write_file("good.nk", "4 400 700 2  0.2 3  0.5 2");
    for (Oxel::Handle* h : {&users.conductor, &users.ashikhmin, &users.snell})
        EXPECT_TRUE(set(**h, "N-K File", x::any(path.c_str()))) << (*h)->GetModuleName().c_str();
    EXPECT_EQ(users.log->text, "");
    std::remove(path.c_str());
}

// What the modules take from parameters: a row per value, refused, the value read
// back as it was; the bounds themselves are taken.
TEST(BadMaterialValues, NumbersAndColoursSetDirectly) {
    testing_modules::Engine e;
    struct Row {
        const char* module;
        int type;
        const char* name;
        x::any value;
        bool taken;
    } rows[] = {
        {"Ashikhmin Material", Oxel::type_material, "Shininess X", x::any(inf), false},
        {"Ashikhmin Material", Oxel::type_material, "Shininess X", x::any(3.4e38f), false},
        {"Ashikhmin Material", Oxel::type_material, "Shininess X", x::any(1.5e6f), false},
        {"Ashikhmin Material", Oxel::type_material, "Shininess X", x::any(nan), false},
        {"Ashikhmin Material", Oxel::type_material, "Shininess Y", x::any(-inf), false},
        {"Ashikhmin Material", Oxel::type_material, "Shininess Y", x::any(3.4e38f), false},
        {"Ashikhmin Material", Oxel::type_material, "Shininess Y", x::any(1e6f), true},
        {"Ashikhmin Material", Oxel::type_material, "Index of Refraction", x::any(1e30f), false},
        {"Ashikhmin Material", Oxel::type_material, "Index of Refraction", x::any(inf), false},
        {"Ashikhmin Material", Oxel::type_material, "Index of Refraction", x::any(-1.5f), false},
        {"Ashikhmin Material", Oxel::type_material, "Index of Refraction", x::any(1e6f), true},
        {"Fresnel Conductor Texture", Oxel::type_texture, "Index of Refraction", x::any(x::rgb_triple{-1, 1, 1}), false},
        {"Fresnel Conductor Texture", Oxel::type_texture, "Index of Refraction", x::any(x::rgb_triple{1, 1e30f, 1}),
         false},
        {"Fresnel Conductor Texture", Oxel::type_texture, "Absorption", x::any(x::rgb_triple{1, 1, nan}), false},
        {"Fresnel Conductor Texture", Oxel::type_texture, "Absorption", x::any(x::rgb_triple{1, 1, -2}), false},
        {"Fresnel Conductor Texture", Oxel::type_texture, "Absorption", x::any(x::rgb_triple{0, 1e6f, 5}), true},
    };
    for (const Row& row : rows) {
        Oxel::Handle h = e.make(row.module, row.type);
        ASSERT_FALSE(h.empty()) << row.module;
        const x::any before = get(*h, row.name);
        EXPECT_EQ(set(*h, row.name, row.value), row.taken) << row.module << " " << row.name;
        const x::any after = get(*h, row.name);
        const x::any& expected = row.taken ? row.value : before;
        if (expected.get_type() == x::value_type::rgb) {
            const x::rgb_triple &a = after.get_rgb(), &b = expected.get_rgb();
            EXPECT_TRUE(a.red == b.red && a.green == b.green && a.blue == b.blue) << row.module << " " << row.name;
        } else {
            EXPECT_EQ(after.get_real(), expected.get_real()) << row.module << " " << row.name;
        }
    }
}

// An Abbe number so small that the red index would fall to 0 or below (or far beyond
// any float) is refused like such an index set directly; the triple stays.
TEST(BadMaterialValues, SnellAbbeNumbersThatBreakTheIndices) {
    testing_modules::Engine e;
    Oxel::Handle h = e.make("Snell Material", Oxel::type_material);
    Oxel::Object& m = *h;
    ASSERT_TRUE(set(m, "./Index of Refraction/Index", x::any(1.5f)));
    ASSERT_TRUE(set(m, "./Dispersion/Dispersion", x::any(50.0f)));
    const x::any red = get(m, "./Index of Refraction/Red"), blue = get(m, "./Index of Refraction/Blue");
    // Red index 1.5 - 33.5 / (170.2 V): at or below 0 from V = 0.1312 down.
    for (const float abbe : {1e-30f, -1e-30f, 0.1f, 0.13f, inf, nan}) {
        EXPECT_FALSE(set(m, "./Dispersion/Dispersion", x::any(abbe))) << abbe;
        EXPECT_EQ(get(m, "./Index of Refraction/Red").get_real(), red.get_real()) << abbe;
        EXPECT_EQ(get(m, "./Index of Refraction/Blue").get_real(), blue.get_real()) << abbe;
        EXPECT_NEAR(get(m, "./Dispersion/Dispersion").get_real(), 50, 1e-3) << abbe;
    }
    // Without channel indices a refused number leaves none.
    ASSERT_TRUE(set(m, "Dispersion", x::any(false)));
    EXPECT_FALSE(set(m, "./Dispersion/Dispersion", x::any(1e-30f)));
    EXPECT_FALSE(get(m, "Dispersion").get_bool());
    // Just above the limit the red index is small but positive.
    ASSERT_TRUE(set(m, "./Dispersion/Dispersion", x::any(0.14f)));
    const float r = get(m, "./Index of Refraction/Red").get_real();
    EXPECT_NEAR(r, 1.5 - 33.5 / (170.2 * 0.14), 1e-4);
    EXPECT_GT(r, 0.0f);
}

// The extreme metals the rule lets in reflect between 0 and 1 at every angle,
// as the conductor Fresnel equations do for n, k >= 0.
TEST(BadMaterialValues, ConductorsWithinTheBoundsReflectAtMostAll) {
    const float values[] = {0, 1e-6f, 0.2f, 1, 3, 1e3f, x::max_nk_value};
    for (float n : values)
        for (float k : values)
            for (float c : {0.0f, 1e-4f, 0.3f, 0.7f, 1.0f}) {
                const float r = x::FresnelConductorTexture::reflectance(n, k, c);
                EXPECT_TRUE(r >= 0 && r <= 1.0f + 1e-6f) << n << " " << k << " " << c << " " << r;
            }
}

// The sharpest lobe the setters take, and a shininess map that reads far beyond
// it: evaluate and pdf stay finite for 4000 random pairs.
TEST(BadMaterialValues, AshikhminAtItsSharpestStaysFinite) {
    testing_modules::Engine e;
    Oxel::Handle h = e.make("Ashikhmin Material", Oxel::type_material);
    Oxel::Material& m = *static_cast<Oxel::Material*>(h.get());
    ASSERT_TRUE(link(m, "./Diffuse/", colour(0.3f, 0.3f, 0.3f)));
    ASSERT_TRUE(link(m, "./Specular/", colour(0.6f, 0.6f, 0.6f)));
    ASSERT_TRUE(set(m, "Specular Sampling", x::any(true)));
    ASSERT_TRUE(set(m, "Shininess X", x::any(1e6f)));  // the sharpest the setter takes
    ASSERT_TRUE(link(m, "./Shininess Y Map/", colour(3e38f, 3e38f, 3e38f)));
    const x::material& f = *m.GetBrdf();
    x::ShadingRecord hit;
    x::MersenneTwisterRandom generator;
    x::ScatterRecord record = bsdf_oracles::record_for(generator, x::lobe::diffuse | specular);
    auto any_direction = [&] {
        const double degrees = 89.9 * generator.next(), phi = 2 * bsdf_oracles::pi * generator.next();
        return bsdf_oracles::view(degrees, phi);
    };
    int non_finite = 0;
    for (int i = 0; i < 4000; ++i) {
        const x::vec3 v = any_direction(), l = any_direction();
        x::shading_color out(0, 0, 0);
        f.evaluate(v, hit, l, out, x::lobe::diffuse | specular);
        const float p = f.pdf(v, hit, record, l, false);
        if (!std::isfinite(out.r) || !std::isfinite(out.g) || !std::isfinite(out.b) || !std::isfinite(p) || p < 0)
            ++non_finite;
    }
    EXPECT_EQ(non_finite, 0);
}

}  // namespace
