// The furnace table: every way of rendering global illumination, one row each, in
// the two closed spheres whose light has a closed form for any number of bounces:
// the sphere glowing inwards with Le (its wall reads Le (1 + a + a^2 + ...)) and the
// dark sphere lit by an omni light at its centre (a I / (pi R^2) (1 + a + ...)), each
// at albedo a = 0.5 and 0.8. A row is a road (tracer, direct light estimator,
// irradiance estimator and their settings) with the bounces it follows: every bounce
// (the closed form's limit), or a known number of them.
//
//   furnace_table::Row row{"Diffuse Interreflection", "light sampling", road};
//   furnace_table::Check(row, furnace_table::glowing, "80");
//
// Every (row, furnace) pair is a test of its own (RowCases, CaseName), so that CTest
// runs them side by side.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "gi/yardstick.h"

namespace furnace_table {

enum Furnace { glowing, lit };

// Bounces a row follows past the light's first arrival at the wall: all of them, or
// a fixed count in each furnace (a road without indirect light: the direct light
// estimator lights the glowing sphere's concave wall from the rest of the wall, one
// bounce, and brings the omni light, none).
struct Bounces {
    int glowing = -1, lit = -1;  // -1: every bounce
    static Bounces Every() { return {}; }
    static Bounces DirectOnly() { return {1, 0}; }
};

struct Row {
    const char* method;  // the render settings' method, or the tracer, by its text
    const char* road;    // what sets this row apart among the method's roads
    yardstick::Road settings;
    Bounces bounces = Bounces::Every();
    int resolution = 8;
    int seeds = 4;
};

// The scene of a furnace at albedo "50" or "80".
inline std::string SceneName(Furnace furnace, const std::string& albedo) {
    return (furnace == glowing ? "furnace_a_sphere_a" : "furnace_b_a") + albedo;
}

// The wall's radiance after k bounces (k < 0: all of them): Le in the glowing sphere,
// a I / (pi R^2) in the lit one, growing by a per bounce.
inline double ClosedForm(Furnace furnace, const std::string& albedo, int k) {
    const std::string scene = SceneName(furnace, albedo);
    const double first = yardstick::Analytic(scene, "wall radiance", "0");
    const double a = 1 - first / yardstick::Analytic(scene, "wall radiance", "inf");
    return k < 0 ? first / (1 - a) : first * (1 - std::pow(a, k + 1)) / (1 - a);
}

// The row rendered in the furnace over its seeds: the picture's mean over its three
// channels (the camera sees the wall alone), seed by seed, within 0.5 % and three
// standard errors of the closed form of the bounces it follows.
inline void Check(const Row& row, Furnace furnace, const std::string& albedo) {
    const std::string scene = SceneName(furnace, albedo);
    yardstick::Stage stage(scene, row.resolution);
    ASSERT_TRUE(stage.Loaded()) << scene;
    ASSERT_TRUE(stage.Use(row.settings)) << row.method << ", " << row.road;
    std::vector<double> means;
    x::float_image image;
    for (int seed = 1; seed <= row.seeds; ++seed) {
        ASSERT_TRUE(stage.Render(image, seed)) << row.method << ", " << row.road << " seed " << seed;
        const yardstick::Rgb m = yardstick::PatchMean(image, {0, 0, 1, 1});
        means.push_back((m.r + m.g + m.b) / 3);
    }
    const double n = static_cast<double>(means.size());
    double mean = 0, spread = 0;
    for (double m : means) mean += m / n;
    for (double m : means) spread += (m - mean) * (m - mean);
    const double error = n > 1 ? std::sqrt(spread / ((n - 1) * n)) : 0;
    const int k = furnace == glowing ? row.bounces.glowing : row.bounces.lit;
    const double want = ClosedForm(furnace, albedo, k);
    EXPECT_NEAR(mean, want, 0.005 * want + 3 * error)
        << row.method << ", " << row.road << ": " << mean << " +- " << error << " (" << (k < 0 ? "every" : "")
        << (k < 0 ? std::string() : std::to_string(k)) << " bounces)";
    if (std::getenv("YARDSTICK_LOG"))
        std::printf("%-40s %-36s %s a%s: %.5f +- %.5f, want %.5f (%+.2f%%)\n", row.method, row.road,
                    furnace == glowing ? "glowing" : "lit    ", albedo.c_str(), mean, error, want,
                    100 * (mean / want - 1));
}

// One test case per row, furnace and albedo.
struct Case {
    const Row* row;
    Furnace furnace;
    const char* albedo;
};

// The case as test listings show it.
inline void PrintTo(const Case& c, std::ostream* out) {
    *out << c.row->method << ", " << c.row->road << ", " << (c.furnace == glowing ? "glowing" : "lit") << " a0."
         << c.albedo;
}

inline std::vector<Case> RowCases(const std::vector<Row>& rows) {
    std::vector<Case> cases;
    for (const Row& row : rows)
        for (Furnace f : {glowing, lit})
            for (const char* a : {"50", "80"}) cases.push_back({&row, f, a});
    return cases;
}

// "DiffuseInterreflection_LightSampling_GlowingA80": letters and digits of the
// method and road, each word capitalised.
inline std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    auto words = [](const char* text) {
        std::string out;
        bool start = true;
        for (const char* c = text; *c; ++c) {
            const bool alnum = std::isalnum(static_cast<unsigned char>(*c)) != 0;
            if (alnum) out += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
            start = !alnum;
        }
        return out;
    };
    const Case& c = info.param;
    return words(c.row->method) + "_" + words(c.row->road) + "_" + (c.furnace == glowing ? "Glowing" : "Lit") + "A" +
           c.albedo;
}

}  // namespace furnace_table
