// The global-illumination oracle scenes on the road that exists today: the standard
// tracer, "Refraction Enhanced" and no irradiance estimator give the first term of
// each scene's series; the tables beside the scenes hold what the scenes' own
// parameters give.
#include "gi/yardstick.h"

#include "engine/scene/globalsettings.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using yardstick::Analytic;
using yardstick::Patches;
using yardstick::PatchStat;
using yardstick::Road;
using yardstick::SquareFormFactor;
using yardstick::Stage;

constexpr double pi = 3.14159265358979;
const std::string tracer = "./Ray Tracers/Standard Ray Tracer/";

// A grey value of a parameter reached by path from an object; NaN when missing or
// not grey.
double Grey(Oxel::Object& object, const char* path) {
    x::any v;
    if (!object.GetParameterByPath(x::string(path), v, nullptr) || v.get_type() != x::value_type::rgb)
        return std::nan("");
    x::rgb_triple c = v.get_rgb();
    return c.red == c.green && c.green == c.blue ? c.red : std::nan("");
}

double Real(Oxel::Object& object, const char* name) {
    x::any v;
    return object.GetParameter(x::string(name), v, nullptr) ? v.get_real() : std::nan("");
}

Oxel::Model& FirstModel(Stage& stage) { return *static_cast<Oxel::Model*>(stage.Scene().models[0].get()); }

double Series(double base, double ratio, int k) {
    double sum = 0, p = 1;
    for (int i = 0; i <= k; ++i, p *= ratio) sum += p;
    return base * sum;
}

void ExpectTableRows(const std::string& scene, const char* quantity, double base, double ratio) {
    for (int k = 0; k <= 3; ++k)
        EXPECT_NEAR(Analytic(scene, quantity, std::to_string(k)), Series(base, ratio, k), 1e-6 * base) << scene << " k " << k;
    EXPECT_NEAR(Analytic(scene, quantity, "inf"), base / (1 - ratio), 1e-6 * base) << scene;
}

// Every patch within `tolerance` (relative) of the value, in every channel.
void ExpectPatches(const std::vector<PatchStat>& stats, double value, double tolerance, const std::string& what) {
    ASSERT_FALSE(stats.empty()) << what;
    for (const PatchStat& s : stats) {
        EXPECT_GT(s.pixels, 0) << what << " " << s.name;
        for (double c : {s.mean.r, s.mean.g, s.mean.b})
            EXPECT_NEAR(c, value, tolerance * value) << what << " " << s.name;
    }
}

// --- the tables ---

// The analytic table holds what each scene's own parameters give: the values are
// recomputed here from the loaded scenes.
TEST(OracleTables, AnalyticValuesFollowFromTheScenes) {
    for (const char* scene : {"furnace_a_sphere_a50", "furnace_a_sphere_a80", "furnace_a_mesh_a50", "furnace_a_mesh_a80"}) {
        Stage stage(scene);
        ASSERT_TRUE(stage.Loaded()) << scene;
        Oxel::Model& wall = FirstModel(stage);
        double a = Grey(wall, "./Whitted Material/Diffuse/Constant Texture/Color");
        double le = Grey(wall, "./Diffuse Light/Radiance/Constant Texture/Color");
        ASSERT_FALSE(std::isnan(a) || std::isnan(le)) << scene;
        ExpectTableRows(scene, "wall radiance", le, a);
    }
    for (const char* scene : {"furnace_b_a50", "furnace_b_a80"}) {
        Stage stage(scene);
        ASSERT_TRUE(stage.Loaded()) << scene;
        Oxel::Model& wall = FirstModel(stage);
        double a = Grey(wall, "./Whitted Material/Diffuse/Constant Texture/Color");
        double r = Real(*wall.surface, "Radius");
        ASSERT_EQ(stage.Scene().lights.size(), 1u);
        Oxel::Light& light = *static_cast<Oxel::Light*>(stage.Scene().lights[0].get());
        double intensity = Grey(light, "./Omni Light/Radiance/Constant Texture/Color");
        EXPECT_EQ(light.frame.origin, x::vec3(0, 0, 0));
        ExpectTableRows(scene, "wall radiance", a * intensity / (pi * r * r), a);
    }
    for (const char* suffix : {"", "_turned"}) {
        std::string square = std::string("sky_square") + suffix, box = std::string("sky_box") + suffix;
        Stage s(square), b(box);
        ASSERT_TRUE(s.Loaded() && b.Loaded()) << suffix;
        double a = Grey(FirstModel(s), "./Whitted Material/Diffuse/Constant Texture/Color");
        double sky = s.Scene().GetGlobalSettings()->GetSkyColor().r;
        EXPECT_NEAR(Analytic(square, "square radiance", "0"), a * sky, 1e-6);
        EXPECT_NEAR(Analytic(box, "box radiance", "inf"), sky, 1e-6);
        // The box is 1 wide and 0.25 high.
        EXPECT_NEAR(Analytic(box, "floor centre radiance", "0"), sky * SquareFormFactor(0, 0, 1, 0.25), 1e-6);
    }
    Stage energy("energy");
    ASSERT_TRUE(energy.Loaded());
    double a = Grey(FirstModel(energy), "./Whitted Material/Diffuse/Constant Texture/Color");
    Oxel::Light& light = *static_cast<Oxel::Light*>(energy.Scene().lights[0].get());
    double power = 4 * pi * Grey(light, "./Omni Light/Radiance/Constant Texture/Color");
    ExpectTableRows("energy", "stored power", power, a);
}

// The reference table holds every patch of every Cornell scene with its standard
// error, seeds and samples; the emitter seen straight on reads its radiance there
// as here (the two renderers agree on the units), and the room lit only through the
// gap is far darker than the open one but not black.
TEST(OracleTables, ReferenceHoldsEveryPatch) {
    const auto rows = yardstick::ReadTable("reference.tsv");
    const auto patches = Patches("cornell", true);
    for (const char* scene : {"cornell", "cornell_glass", "cornell_gap"})
        for (const yardstick::Patch& p : patches) {
            int found = 0;
            for (const auto& r : rows) {
                if (r.size() != 10 || r[0] != scene || r[1] != p.name) continue;
                ++found;
                for (int c = 2; c < 8; ++c) EXPECT_GE(std::stod(r[c]), 0) << scene << " " << p.name;
                EXPECT_GE(std::stoi(r[8]), 256) << scene << " " << p.name;  // samples per pixel
                EXPECT_EQ(r[9].substr(0, 2), "1-") << scene << " " << p.name;  // seeds 1 to n
                if (p.name == "emitter" && scene != std::string("cornell_gap")) {
                    EXPECT_NEAR(std::stod(r[3]), 20, 1e-3) << scene;
                }
                if (p.name == "ceiling") {
                    EXPECT_GT(std::stod(r[3]), 0) << scene;  // lit indirectly only
                }
            }
            EXPECT_EQ(found, 1) << scene << " " << p.name;
        }
}

// --- furnaces ---

// A closed diffuse sphere with an omni light at its centre: every wall point gets
// the irradiance I / R^2 straight on and reflects a I / (pi R^2); with no irradiance
// estimator nothing more is added (k = 0).
TEST(OracleFurnaces, LitSphereReadsTheDirectTerm) {
    for (const char* scene : {"furnace_b_a50", "furnace_b_a80"}) {
        Stage stage(scene);
        ASSERT_TRUE(stage.Loaded()) << scene;
        ASSERT_TRUE(stage.Use(Road{}));
        ExpectPatches(stage.Measure(Patches("surround"), 1), Analytic(scene, "wall radiance", "0"), 0.01, scene);
    }
}

// A closed sphere glowing inwards, seen from inside with no estimator at all: the
// camera sees the emission Le and nothing else, on the "Sphere" and its mesh twin.
TEST(OracleFurnaces, GlowingSphereReadsItsEmission) {
    for (const char* scene : {"furnace_a_sphere_a50", "furnace_a_sphere_a80", "furnace_a_mesh_a50", "furnace_a_mesh_a80"}) {
        Stage stage(scene);
        ASSERT_TRUE(stage.Loaded()) << scene;
        Road road;
        road.direct.clear();
        ASSERT_TRUE(stage.Use(road));
        ExpectPatches(stage.Measure(Patches("surround"), 1), Analytic(scene, "wall radiance", "0"), 1e-4, scene);
    }
}

// --- sky ---

// Diffuse samples followed one bounce: what leaves the scene brings back the sky.
Road SkyRoad(int depth, int samples) {
    Road road;
    road.direct.clear();
    road.settings = {{tracer + "Sampling Criteria/Trace Diffusers", x::any(true)},
                     {tracer + "Max Ray Tracing Depth", x::any(depth)},
                     {tracer + "Sampling Criteria/Diffuse Samples", x::any(samples)}};
    return road;
}

// Under a uniform sky of radiance L an upward square of albedo a reads a L; turned
// with its sky frame, the scene reads the same.
TEST(OracleSky, SquareUnderAUniformSky) {
    std::vector<PatchStat> plain;
    for (const char* scene : {"sky_square", "sky_square_turned"}) {
        Stage stage(scene);
        ASSERT_TRUE(stage.Loaded()) << scene;
        ASSERT_TRUE(stage.Use(SkyRoad(1, 16)));
        std::vector<PatchStat> stats = stage.Measure(Patches("floor"), 2);
        ExpectPatches(stats, Analytic("sky_square", "square radiance", "0"), 0.01, scene);
        if (plain.empty()) {
            plain = stats;
            continue;
        }
        for (std::size_t i = 0; i < stats.size(); ++i)
            EXPECT_NEAR(stats[i].mean.g, plain[i].mean.g, 1e-4 * plain[i].mean.g) << stats[i].name;
    }
}

// The floor of a white open-top box: one bounce brings the sky through the opening,
// L times the form factor of the opening from each floor point; followed deep enough,
// the floor reads L (what the last bounce still loses is below 1 %). Turned with its
// sky frame, the box reads the same within the noise (the shading frames, and so the
// directions drawn, turn differently).
TEST(OracleSky, OpenBoxUnderAUniformSky) {
    const double sky = Analytic("sky_box", "box radiance", "inf");
    std::vector<PatchStat> plain;
    for (const char* scene : {"sky_box", "sky_box_turned"}) {
        Stage stage(scene, 24);
        ASSERT_TRUE(stage.Loaded()) << scene;
        ASSERT_TRUE(stage.Use(SkyRoad(1, 256)));
        x::float_image image;
        ASSERT_TRUE(stage.Render(image, 1));
        // Each pixel of the middle half against the form factor at its floor point.
        double sum = 0, expected = 0;
        for (unsigned y = 6; y < 18; ++y)
            for (unsigned x = 6; x < 18; ++x) {
                x::Ray ray = stage.PixelRay(x, y);
                // Back to the box's own frame: the turned copy's floor is y = 0.
                x::vec3 o = ray.origin, d = ray.direction;
                if (scene == std::string("sky_box_turned")) o = {o.x, -o.z, o.y}, d = {d.x, -d.z, d.y};
                double t = -o.z / d.z;
                double px = o.x + t * d.x, py = o.y + t * d.y;
                ASSERT_LT(std::fabs(px), 0.45) << x << " " << y;
                ASSERT_LT(std::fabs(py), 0.45) << x << " " << y;
                expected += sky * SquareFormFactor(px, py, 1, 0.25);
                sum += image.at(x, y).g;
            }
        EXPECT_NEAR(sum, expected, 0.01 * expected) << scene;
        if (scene == std::string("sky_box")) {
            EXPECT_NEAR(image.at(11, 11).g + image.at(12, 12).g, 2 * Analytic("sky_box", "floor centre radiance", "0"),
                        0.05 * sky);
        }

        ASSERT_TRUE(stage.Use(SkyRoad(8, 256)));
        std::vector<PatchStat> stats = stage.Measure(Patches("floor"), 2);
        ExpectPatches(stats, sky, 0.01, scene);
        if (plain.empty()) {
            plain = stats;
            continue;
        }
        for (std::size_t i = 0; i < stats.size(); ++i)
            EXPECT_NEAR(stats[i].mean.g, plain[i].mean.g, 0.01 * sky) << stats[i].name;
    }
}

// --- the Cornell box ---

// Radiance does not change with the size of a scene: the box at 0.1 and 100 times
// its size shows the same direct light in every patch, and the emitter seen straight
// on its radiance, 20.
TEST(OracleCornell, ScaledCopiesShowTheSameDirectLight) {
    std::vector<PatchStat> unit;
    for (const char* scene : {"cornell", "cornell_x0.1", "cornell_x100"}) {
        Stage stage(scene, 64);
        ASSERT_TRUE(stage.Loaded()) << scene;
        ASSERT_TRUE(stage.Use(Road{}));
        std::vector<PatchStat> stats = stage.Measure(Patches("cornell", true), 1);
        ASSERT_EQ(stats.size(), 10u);
        EXPECT_NEAR(stats.back().mean.r, 20, 0.02) << scene << " emitter";
        if (unit.empty()) {
            unit = stats;
            continue;
        }
        for (std::size_t i = 0; i < stats.size(); ++i)
            EXPECT_NEAR(stats[i].mean.luminance(), unit[i].mean.luminance(), 0.01 * unit[i].mean.luminance() + 1e-6)
                << scene << " " << stats[i].name;
    }
}

}  // namespace

namespace {

// --- the measuring routine ---

// A seed renders the same picture every time and another seed another one; the
// standard error over seeds shrinks with more seeds, and the mean stays within it
// of the closed form.
TEST(OracleMeasure, SeedsAreRepeatableAndIndependent) {
    Stage stage("sky_box", 24);
    ASSERT_TRUE(stage.Loaded());
    ASSERT_TRUE(stage.Use(SkyRoad(1, 4)));  // few sky samples: a noisy floor
    x::float_image a, b, c;
    ASSERT_TRUE(stage.Render(a, 3));
    ASSERT_TRUE(stage.Render(b, 3));
    ASSERT_TRUE(stage.Render(c, 4));
    int same = 0, differ = 0;
    for (unsigned y = 0; y < 24; ++y)
        for (unsigned x = 0; x < 24; ++x) {
            same += a.at(x, y).g == b.at(x, y).g;
            differ += a.at(x, y).g != c.at(x, y).g;
        }
    EXPECT_EQ(same, 24 * 24);
    EXPECT_GT(differ, 100);

    std::vector<yardstick::Patch> centre = {Patches("floor")[4]};
    ASSERT_EQ(centre[0].name, "cell 11");
    std::vector<PatchStat> few = stage.Measure(centre, 4), many = stage.Measure(centre, 36, 10);
    ASSERT_EQ(few.size(), 1u);
    EXPECT_GT(few[0].error.g, 0);
    EXPECT_LT(many[0].error.g, few[0].error.g);
    // Both agree with the sky through the opening (the form factor barely changes
    // over the four pixels at the centre) within three of their errors.
    const double expected = Analytic("sky_box", "floor centre radiance", "0");
    EXPECT_NEAR(few[0].mean.g, expected, 3 * few[0].error.g + 0.003 * expected);
    EXPECT_NEAR(many[0].mean.g, expected, 3 * many[0].error.g + 0.003 * expected);
    if (std::getenv("YARDSTICK_LOG")) yardstick::Print(few), yardstick::Print(many);
}

}  // namespace

namespace {

// Blender's Cycles rendered the same triangles with its direct light alone
// (bench/cycles_box.py --direct, reference_direct.tsv): our direct-light road gives
// the same patch means, the emitter's radiance included (a check of geometry, camera,
// units and the Lambert lobe before the reference's indirect light is trusted).
TEST(OracleCornell, DirectLightAgreesWithTheReferenceDirectLight) {
    const auto reference = yardstick::ReadTable("reference_direct.tsv");
    for (const char* scene : {"cornell", "cornell_gap"}) {
        // The reference's resolution: each patch holds the same pixels.
        Stage stage(scene, 256);
        ASSERT_TRUE(stage.Loaded()) << scene;
        ASSERT_TRUE(stage.Use(Road{}));
        std::vector<PatchStat> stats = stage.Measure(Patches("cornell", true), 1);
        ASSERT_EQ(stats.size(), 10u);
        int compared = 0;
        for (const PatchStat& s : stats)
            for (const auto& r : reference) {
                if (r.size() < 8 || r[0] != scene || r[1] != s.name) continue;
                double want = std::stod(r[3]), error = std::stod(r[6]);
                EXPECT_NEAR(s.mean.g, want, 0.01 * want + 3 * (error + s.error.g) + 1e-4) << scene << " " << s.name;
                ++compared;
            }
        EXPECT_EQ(compared, 10) << scene;
    }
}

}  // namespace

namespace {

// The glass of examples/box.qzx alone under a uniform sky of 0.5, followed 8 deep:
// glass gives back at most what reaches it, so no pixel may read above the sky.
// (Reflection and refraction weights of 1 each doubled the light at every pass
// through the surface: 3.99 at depth 8.)
TEST(OracleSky, ExampleGlassKeepsEnergy) {
    std::string examples = OXEL_TEST_DATA;
    examples.erase(examples.find_last_of('/'));
    examples.erase(examples.find_last_of('/'));
    Stage stage(examples + "/examples/box.qzx", 24);
    ASSERT_TRUE(stage.Loaded());
    // Only the sphere whose material refracts stays; the lights go.
    x::array<Oxel::Handle>& models = stage.Scene().models;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < models.size(); ++i) {
        x::any ior;
        const bool glass = models[i]->GetParameterByPath(x::string("./Whitted Material/Index of Refraction"), ior,
                                                          nullptr) &&
                           ior.get_real() > 1.01f;
        if (glass) models[kept++] = models[i];
    }
    ASSERT_EQ(kept, 1u);
    models.set_count(kept);
    models.clear_tail();
    stage.Scene().lights.set_count(0);
    stage.Scene().lights.clear_tail();
    Oxel::GlobalSettings& sky = *stage.Scene().EditGlobalSettings();
    sky.backgroundType = Oxel::sky_color;
    sky.backgroundColor = x::shading_color(0.5f, 0.5f, 0.5f);
    Road road;
    road.settings = {{tracer + "Max Ray Tracing Depth", x::any(8)},
                     {tracer + "Max Dirac Bounces", x::any(8)},
                     {tracer + "Antialiasing", x::any("None")}};
    ASSERT_TRUE(stage.Use(road));
    x::float_image image;
    ASSERT_TRUE(stage.Render(image, 1));
    float brightest = 0, darkest = 1e9f;
    int on_glass = 0;
    for (std::uint32_t y = 0; y < image.rows(); ++y)
        for (std::uint32_t x = 0; x < image.columns(); ++x) {
            const x::rgbf& p = image.at(x, y);
            brightest = std::max({brightest, p.r, p.g, p.b});
            darkest = std::min({darkest, p.r, p.g, p.b});
            on_glass += std::fabs(p.g - 0.5f) > 1e-6f;  // the sky alone reads exactly 0.5
        }
    EXPECT_LE(brightest, 0.5f + 1e-4f);
    // The sphere is in view (what the depth limit cuts off shows on it).
    EXPECT_GT(on_glass, 20);
    std::printf("[ glass ] example glass under a sky of 0.5 at depth 8: brightest %.5f, darkest %.5f, %d glass pixels\n",
                brightest, darkest, on_glass);
}

}  // namespace
