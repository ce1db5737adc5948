// Settings that mean nothing are refused where they are set and the module keeps
// what it had: the probabilities and the mutation distance of "Metropolis Light
// Transport", the depths of the progressive tracers, the depths and ray counts of
// "Diffuse Interreflection". Then the box example, rendered after each refused value
// (and with materials whose refused values are listed in
// modules/bad_material_values_test), is finite everywhere.
#include "gi/progressive_roads.h"

#include "engine/kernel/kernel.h"
#include "engine/scene/model.h"
#include "modules/textures/textures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

using yardstick::Road;
using yardstick::Stage;

// This one is a constant expression, unlike the NaN below, so its place among the globals does not
// matter to the rows that use it.
constexpr float inf = std::numeric_limits<float>::infinity();
// Must stay above estimator_rows. std::nanf is a run-time call, and globals of one file are
// initialised in the order they are defined, so a row built earlier could copy 0.0 instead of NaN.
// For "Large Step Probability" 0.0 is an accepted value, and the row that expects a refusal would
// fail.
const float nan = std::nanf("");

// One attempt to set one parameter. The name and the type together pick the module, and `taken` is
// the answer SetParameter must give. The type inside `value` counts too: x::any(-1) holds an
// integer, x::any(-1.0f) a real.
struct Row {
    const char* module;
    int type;
    const char* name;
    x::any value;
    bool taken;
};

// Where a range has a bound, the rows stand on both sides of it: a depth of 32 is taken and 33
// refused, 65536 gathering rays are taken and 65537 refused. The first test runs every row, while
// the render test picks the refused ones by module name, so a new refused row for one of its
// modules joins that test by itself. The smallest int is spelled as a difference because
// 2147483648 does not fit an int.
const Row estimator_rows[] = {
    {"Metropolis Light Transport", Oxel::type_ray_tracer, "Large Step Probability", x::any(-1.0f), false},
    {"Metropolis Light Transport", Oxel::type_ray_tracer, "Large Step Probability", x::any(2.0f), false},
    {"Metropolis Light Transport", Oxel::type_ray_tracer, "Large Step Probability", x::any(nan), false},
    {"Metropolis Light Transport", Oxel::type_ray_tracer, "Large Step Probability", x::any(-1), false},
    {"Metropolis Light Transport", Oxel::type_ray_tracer, "Large Step Probability", x::any(0.0f), true},
    {"Metropolis Light Transport", Oxel::type_ray_tracer, "Large Step Probability", x::any(1.0f), true},
    {"Metropolis Light Transport", Oxel::type_ray_tracer, "Live Probability", x::any(-1.0f), false},
    {"Metropolis Light Transport", Oxel::type_ray_tracer, "Live Probability", x::any(nan), false},
    {"Metropolis Light Transport", Oxel::type_ray_tracer, "Live Probability", x::any(1.5f), false},
    {"Metropolis Light Transport", Oxel::type_ray_tracer, "Live Probability", x::any(1.0f), true},
    {"Metropolis Light Transport", Oxel::type_ray_tracer, "Max Mutation Distance", x::any(-0.1f), false},
    {"Metropolis Light Transport", Oxel::type_ray_tracer, "Max Mutation Distance", x::any(inf), false},
    {"Metropolis Light Transport", Oxel::type_ray_tracer, "Max Mutation Distance", x::any(0.6f), false},
    {"Metropolis Light Transport", Oxel::type_ray_tracer, "Max Mutation Distance", x::any(0.5f), true},
    {"Metropolis Light Transport", Oxel::type_ray_tracer, "Max Ray Tracing Depth", x::any(-1), false},
    {"Bidirectional Path Tracer", Oxel::type_ray_tracer, "Max Ray Tracing Depth", x::any(-1), false},
    {"Bidirectional Path Tracer", Oxel::type_ray_tracer, "Max Ray Tracing Depth", x::any(-2147483647 - 1), false},
    // Beyond the paths' own limit the limit holds (at the render); the value stays.
    {"Bidirectional Path Tracer", Oxel::type_ray_tracer, "Max Ray Tracing Depth", x::any(100000), true},
    {"Bidirectional Path Tracer", Oxel::type_ray_tracer, "Max Ray Tracing Depth", x::any(0), true},
    {"Diffuse Interreflection", Oxel::type_irradiance_estimator, "Max Recursion Depth", x::any(-1), false},
    {"Diffuse Interreflection", Oxel::type_irradiance_estimator, "Max Recursion Depth", x::any(33), false},
    {"Diffuse Interreflection", Oxel::type_irradiance_estimator, "Max Recursion Depth", x::any(32), true},
    {"Diffuse Interreflection", Oxel::type_irradiance_estimator, "Max Ray Tracing Depth", x::any(-1), false},
    {"Diffuse Interreflection", Oxel::type_irradiance_estimator, "Max Ray Tracing Depth", x::any(33), false},
    {"Diffuse Interreflection", Oxel::type_irradiance_estimator, "Max Ray Tracing Depth", x::any(32), true},
    {"Diffuse Interreflection", Oxel::type_irradiance_estimator, "Final Gathering Rays", x::any(-1), false},
    {"Diffuse Interreflection", Oxel::type_irradiance_estimator, "Final Gathering Rays", x::any(2000000000), false},
    {"Diffuse Interreflection", Oxel::type_irradiance_estimator, "Final Gathering Rays", x::any(65537), false},
    {"Diffuse Interreflection", Oxel::type_irradiance_estimator, "Final Gathering Rays", x::any(65536), true},
    {"Diffuse Interreflection", Oxel::type_irradiance_estimator, "Final Gathering Rays", x::any(0), true},
};

// The value as a number, whatever its type (NaN compares equal to NaN).
bool same_number(const x::any& a, const x::any& b) {
    // Anything that is not an integer is read as a real, so only rows with numeric values fit
    // here. A double holds every 32-bit int and every float exactly, so the conversion cannot make
    // two different values look equal.
    auto number = [](const x::any& v) {
        return v.get_type() == x::value_type::integer ? double(v.get_integer()) : double(v.get_real());
    };
    const double p = number(a), q = number(b);
    return p == q || (std::isnan(p) && std::isnan(q));
}

TEST(BadEstimatorValues, RefusedWhereSetAndTheModuleKeepsItsValue) {
    testing_modules::Engine e;
    for (const Row& row : estimator_rows) {
        // The old value is read again for every row, so no row depends on what an earlier one left
        // behind and their order is free.
        Oxel::Handle h = e.make(row.module, row.type);
        ASSERT_FALSE(h.empty()) << row.module;
        x::any before, after;
        ASSERT_TRUE(h->GetParameter(x::string(row.name), before, nullptr)) << row.name;
        // EXPECT rather than ASSERT, so that one wrong answer does not hide the rows after it. The
        // ASSERT lines guard what the next lines need: a handle to call through and a value to
        // compare with.
        EXPECT_EQ(h->SetParameter(x::string(row.name), row.value, nullptr), row.taken) << row.module << " " << row.name;
        ASSERT_TRUE(h->GetParameter(x::string(row.name), after, nullptr));
        // A taken value must read back as it was given, not clamped: 100000 for the depth comes
        // back as 100000. A refused one must leave the value read before the attempt.
        EXPECT_TRUE(same_number(after, row.taken ? row.value : before)) << row.module << " " << row.name;
    }
}

// Every pixel a number that light can be.
void ExpectFinite(const x::float_image& image, const char* what) {
    // Counts channels, not pixels: one NaN pixel can add three.
    int bad = 0;
    for (std::uint32_t y = 0; y < image.rows(); ++y)
        for (std::uint32_t x = 0; x < image.columns(); ++x) {
            const x::rgbf& p = image.at(x, y);
            // Both tests are needed: NaN < 0 is false, so the sign test alone would let NaN
            // through.
            for (float c : {p.r, p.g, p.b})
                if (!std::isfinite(c) || c < 0) ++bad;
        }
    EXPECT_EQ(bad, 0) << what;
    // An all-black image has no bad channel and would pass the count, so some light must have
    // arrived as well.
    EXPECT_GT(yardstick::PatchMean(image, {0, 0, 1, 1}).luminance(), 0.0) << what;
}

std::string BoxFile() {
    // Cuts the data path at its last "/tests/", so a parent folder of the same name does no harm:
    // "/a/tests/b/tests/data" gives "/a/tests/b/examples/box.qzx". The path must hold that part,
    // since erase throws std::out_of_range when rfind finds nothing.
    std::string box = OXEL_TEST_DATA;
    return box.erase(box.rfind("/tests/")) + "/examples/box.qzx";
}

// Each estimator road on the box with the refused values of its module tried on the
// active module before the render.
TEST(BadEstimatorValues, TheBoxRendersFiniteAfterThem) {
    struct Case {
        Road road;
        const char* module;
        const char* list;  // the kernel list the module is in
    };
    // Built by hand, with full kernel paths as setting names, where the two progressive helpers
    // below take bare parameter names.
    Road interreflection;
    interreflection.irradiance = "Diffuse Interreflection";
    interreflection.settings = {{"./Irradiance Estimators/Diffuse Interreflection/Final Gathering Rays", x::any(16)},
                                {"./Irradiance Estimators/Diffuse Interreflection/Light Sampling", x::any(true)}};
    // One pass is enough, as the images are checked only for finite, non-negative and not
    // all-black values, not for accuracy.
    const Case cases[] = {
        {progressive::Metropolis({{"Max Iterations", x::any(1)}, {"Seed Paths", x::any(200)}}),
         "Metropolis Light Transport", "./Ray Tracers/"},
        {progressive::Bidirectional({{"Max Iterations", x::any(1)}}), "Bidirectional Path Tracer", "./Ray Tracers/"},
        {interreflection, "Diffuse Interreflection", "./Irradiance Estimators/"},
    };
    for (const Case& c : cases) {
        Stage stage(BoxFile(), 24);
        ASSERT_TRUE(stage.Loaded());
        // Comes before the refused values, which are meant for the module this road makes active.
        ASSERT_TRUE(stage.Use(c.road)) << c.module;
        for (const Row& row : estimator_rows) {
            // Accepted rows are left out because they would change the render, for example by
            // setting the gathering rays to 0. The std::string makes this a comparison of text
            // rather than of pointers.
            if (!row.taken && std::string(row.module) == c.module) {
                // The path is joined from list, module and name, as in "./Ray
                // Tracers/Bidirectional Path Tracer/Max Ray Tracing Depth".
                EXPECT_FALSE(stage.Set(std::string(c.list) + c.module + "/" + row.name, row.value)) << row.name;
            }
        }
        x::float_image image;
        ASSERT_TRUE(stage.Render(image, 1)) << c.module;
        ExpectFinite(image, c.module);
    }
}

// The glass sphere as a "Snell Material" and the mirror sphere as an "Ashikhmin
// Material" whose specular colour is a "Fresnel Conductor Texture", each after its
// refused values and n-k files.
TEST(BadEstimatorValues, TheBoxRendersFiniteWithRefusedMaterialValues) {
    Stage stage(BoxFile(), 24);
    ASSERT_TRUE(stage.Loaded());
    const std::string bad_file = testing::TempDir() + "huge.nk", negative_file = testing::TempDir() + "negative.nk";
    // The unnamed stream closes at the end of the statement, so the file is complete on disk
    // before a material is asked to read it.
    std::ofstream(bad_file) << "4 400 700 2  1e30 1e30  1e30 1e30";
    std::ofstream(negative_file) << "4 400 700 2  -0.5 1  -0.5 1";
    const Oxel::Linker& linker = stage.kernel.GetLinker();
    auto make = [&](const char* name, int type) {
        return Oxel::Handle::owning(linker.NewObject(linker.FindModule(x::string(name), type)));
    };
    auto set = [](Oxel::Object& o, const char* name, const x::any& v) {
        return o.SetParameter(x::string(name), v, nullptr);
    };
    int spheres = 0;
    for (Oxel::Handle& h : stage.Scene().models) {
        auto* model = dynamic_cast<Oxel::Model*>(h.get());
        if (!model || !(model->GetSurface()->GetModuleName() == "Sphere")) continue;
        ++spheres;
        Oxel::Handle material;
        // The two spheres are told apart only by the side they stand on, so moving them across x =
        // 0 in the box file would swap their materials.
        if (model->frame.origin.x > 0) {  // the glass
            material = make("Snell Material", Oxel::type_material);
            material->SetChild(x::string("./Refraction/"), Oxel::Handle(Oxel::NewConstantTexture(x::shading_color(0.9f, 0.9f, 0.9f))),
                               Oxel::type_texture);
            material->SetChild(x::string("./Reflection/"), Oxel::Handle(Oxel::NewConstantTexture(x::shading_color(0.9f, 0.9f, 0.9f))),
                               Oxel::type_texture);
            EXPECT_TRUE(set(*material, "./Index of Refraction/Index", x::any(1.5f)));
            // The good value goes in first and the refused ones are tried on top of it, so the
            // render runs with whatever the material holds after them.
            EXPECT_TRUE(set(*material, "./Dispersion/Dispersion", x::any(40.0f)));
            for (float abbe : {1e-30f, 0.1f, nan}) EXPECT_FALSE(set(*material, "./Dispersion/Dispersion", x::any(abbe)));
            EXPECT_FALSE(set(*material, "N-K File", x::any(negative_file.c_str())));
        } else {  // the mirror
            Oxel::Handle metal = make("Fresnel Conductor Texture", Oxel::type_texture);
            EXPECT_TRUE(set(*metal, "Index of Refraction", x::any(x::rgb_triple{0.2f, 0.4f, 1.4f})));
            EXPECT_TRUE(set(*metal, "Absorption", x::any(x::rgb_triple{3.5f, 2.5f, 1.9f})));
            EXPECT_FALSE(set(*metal, "Index of Refraction", x::any(x::rgb_triple{-1, -1, -1})));
            EXPECT_FALSE(set(*metal, "N-K File", x::any(bad_file.c_str())));
            EXPECT_FALSE(set(*metal, "N-K File", x::any(negative_file.c_str())));
            material = make("Ashikhmin Material", Oxel::type_material);
            material->SetChild(x::string("./Specular/"), metal, Oxel::type_texture);
            material->SetChild(x::string("./Diffuse/"), Oxel::Handle(Oxel::NewConstantTexture(x::shading_color(0.05f, 0.05f, 0.05f))),
                               Oxel::type_texture);
            EXPECT_TRUE(set(*material, "Attenuation", x::any("Fresnel")));
            EXPECT_TRUE(set(*material, "Specular Sampling", x::any(true)));
            // 3.4e38 is finite, just below the largest float, so a check for infinity and NaN
            // alone would not refuse it.
            for (float s : {inf, 3.4e38f, nan}) {
                EXPECT_FALSE(set(*material, "Shininess X", x::any(s)));
                EXPECT_FALSE(set(*material, "Shininess Y", x::any(s)));
            }
            EXPECT_FALSE(set(*material, "N-K File", x::any(bad_file.c_str())));
            EXPECT_FALSE(set(*material, "Index of Refraction", x::any(1e30f)));
        }
        // Takes the place of the material from the file, once every attempt on the new one has
        // been made.
        model->material = material;
    }
    // Without this count a box whose spheres were not found would render with its own materials
    // and pass.
    ASSERT_EQ(spheres, 2);
    std::remove(bad_file.c_str());
    std::remove(negative_file.c_str());
    x::float_image image;
    ASSERT_TRUE(stage.Render(image, 1));
    ExpectFinite(image, "materials");
}

}  // namespace
