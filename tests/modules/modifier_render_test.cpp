// The textured modifiers in whole renders and ray queries, against what physics and
// the patterns fix: a normal-mapped plane shades as the Lambert cosine of the encoded
// normals; a checker-cut quad lets through the rays that meet its dark cells, in the
// raw and the octree environment, and its shadow has the same holes; a surface seen
// through the holes shows its own texture; bump- and alpha-mapped models, and a cube
// bevelled, bumped and outlined, render the same on one thread and on eight; a
// fluorescent plane gives back the Lambert radiance remixed.
#include "core/geometry/mesh/mesh.h"
#include "core/kinds/render/camera.h"
#include "core/kinds/render/environment.h"
#include "core/kinds/appearance/surface.h"
#include "core/math/random.h"
#include "engine/registry/process.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "modifier_fixtures.h"
#include "module_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using Oxel::Handle;
using modifier_testing::bitmap_value;
using modifier_testing::new_bitmap;
using x::shading_color;
using x::vec3;

constexpr double pi = 3.14159265358979323846;

// Checker cell parity as the checker texture defines it (cells 1/8 wide, the cell of
// the origin white): whether (x, y, z) lies in a white cell, and how far it lies from
// the nearest cell border in x and y, in cells. The checkers of these scenes work in
// their models' coordinates, moved half a cell up: z = 1/16 for every model plane.
int cell(float p) {
    double q = 8.0 * p;
    return q >= 0 ? int(std::floor(q)) : int(std::floor(1 - q));
}
bool white_cell(const vec3& p) { return ((cell(p.x) + cell(p.y) + cell(p.z)) & 1) == 0; }
double border_distance(const vec3& p) {
    auto d = [](float v) {
        double f = 8.0 * v - std::floor(8.0 * v);
        return std::fmin(f, 1 - f);
    };
    return std::fmin(d(p.x), d(p.y));
}

struct ModifierScene : ::testing::Test {
    testing_modules::Engine e;

    void SetUp() override { Oxel::SetRenderPriority(0); }

    Oxel::Scene& scene() { return *e.kernel.GetActiveSceneHandle()->get_or_create(); }

    // A Whitted material whose diffuse channel is a constant grey, or a linked texture.
    Handle diffuse(float grey, const Handle& texture = Handle()) {
        Handle m = e.make("Whitted Material", Oxel::type_material);
        if (!texture.empty()) {
            EXPECT_TRUE(m->SetChild(x::string("./Diffuse/"), texture, 0));
            return m;
        }
        EXPECT_TRUE(m->ExecuteCommand(x::string("./Diffuse/Set Constant Texture"), &e.stack));
        EXPECT_TRUE(m->SetParameterByPath(x::string("./Diffuse/Constant Texture/Color"),
                                          x::any(x::rgb_triple{grey, grey, grey}), &e.stack));
        return m;
    }
    Oxel::Model& add(const Handle& surface, const x::transform& frame, const Handle& material) {
        auto* m = new Oxel::Model;
        m->surface = surface;
        m->frame = frame;
        m->material = material;
        scene().models.push_back(Handle::owning(m));
        return *m;
    }
    Handle plane() { return e.make("Plane", Oxel::type_surface); }
    // The square [0, 1] x [0, 1] of the plane z = 0, facing up.
    Handle square() {
        Handle m = e.make("Triangular Mesh", Oxel::type_surface);
        x::array<vec3> v;
        for (const vec3& p : {vec3(0, 0, 0), vec3(1, 0, 0), vec3(1, 1, 0), vec3(0, 1, 0)}) v.push_back(p);
        x::array<std::uint32_t> i;
        for (std::uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) i.push_back(k);
        EXPECT_TRUE(m->SetParameter(x::string("Vertex List"), x::any::pointer(&v), nullptr));
        EXPECT_TRUE(m->SetParameter(x::string("Index List"), x::any::pointer(&i), nullptr));
        return m;
    }
    static x::transform at(const vec3& origin) {
        x::transform f;
        f.origin = origin;
        return f;
    }
    // An "Alpha Mapping" over a "Checker Texture" of black and white cells in the
    // model's coordinates, moved half a cell up: the model's plane z = 0 then runs
    // through the middle of a layer of cells, not along the border where the pattern
    // flips with the last bit of z.
    Handle checker_alpha() {
        Handle a = e.make("Alpha Mapping", Oxel::type_acceptance_modifier);
        EXPECT_TRUE(a->ExecuteCommand(x::string("./Texture/Set Checker Texture"), &e.stack));
        EXPECT_TRUE(a->SetParameterByPath(x::string("./Texture/Checker Texture/Offset Z"), x::any(1.0f / 16), nullptr));
        return a;
    }
    // An omni light of intensity I without falloff: far away, it is a distant light.
    void light(const vec3& position, float intensity) {
        Handle omni = e.make("Omni Light", Oxel::type_emittance);
        ASSERT_TRUE(omni->ExecuteCommand(x::string("./Radiance/Set Constant Texture"), &e.stack));
        ASSERT_TRUE(omni->GetChild(0)->SetParameter(x::string("Color"),
                                                    x::any(x::rgb_triple{intensity, intensity, intensity}), nullptr));
        ASSERT_TRUE(omni->SetParameter(x::string("Attenuation"), x::any("None"), nullptr));
        scene().lights.push_back(Handle::owning(new Oxel::Light(omni, at(position), shading_color(0, 0, 0), true,
                                                                false, false, 1.0f, false, true, true, 4.0f, 0.2f)));
    }
    // A parallel camera at `eye` looking along `look`, its columns along `across`,
    // showing a square of side `view` on `resolution` pixels.
    Oxel::Camera& camera(const vec3& eye, const vec3& look, const vec3& across, float view, const char* resolution) {
        Handle c = e.make("Pinhole Camera", Oxel::type_camera);
        EXPECT_TRUE(c->SetParameter(x::string("Resolution"), x::any(resolution), nullptr));
        EXPECT_TRUE(c->SetParameter(x::string("Projection"), x::any("Parallel"), nullptr));
        EXPECT_TRUE(c->SetParameter(x::string("View Area"), x::any(view), nullptr));
        auto& camera = static_cast<Oxel::Camera&>(*c);
        vec3 z = x::normalize(look), xa = x::normalize(across);
        camera.SetFrame(x::transform(xa, x::cross(z, xa), z, eye, x::transform::orthonormal));
        scene().activeCamera = c;
        return camera;
    }
    // The raw environment, "Refraction Enhanced", "Standard Ray Tracer" with one ray a pixel.
    void render_setup() {
        e.kernel.SetActiveEnvironment(
            x::iconnector_cast<Oxel::Environment>(e.make("Raw Environment", Oxel::type_environment)));
        Handle estimator = e.make("Refraction Enhanced", Oxel::type_direct_light_estimator);
        e.kernel.GetList(Oxel::Kernel::direct_light_estimators).push_back(estimator);
        e.kernel.SetActive(Oxel::Kernel::direct_light_estimators, estimator);
        Handle tracer = e.make("Standard Ray Tracer", Oxel::type_ray_tracer);
        EXPECT_TRUE(tracer->SetParameter(x::string("Antialiasing"), x::any("None"), nullptr));
        e.kernel.GetList(Oxel::Kernel::ray_tracers).push_back(tracer);
        e.kernel.SetActive(Oxel::Kernel::ray_tracers, tracer);
    }
    x::float_image render() {
        x::float_image image;
        EXPECT_TRUE(e.kernel.Render(image));
        return image;
    }
    // Two renders of one scene agree pixel by pixel, channel by channel.
    static void expect_alike(const x::float_image& a, const x::float_image& b) {
        ASSERT_EQ(a.columns(), b.columns());
        ASSERT_EQ(a.rows(), b.rows());
        for (std::uint32_t y = 0; y < a.rows(); ++y)
            for (std::uint32_t x = 0; x < a.columns(); ++x) {
                const x::rgbf &p = a.at(x, y), &q = b.at(x, y);
                ASSERT_NEAR(p.r, q.r, 1e-5f * (1 + std::fabs(p.r))) << x << "," << y;
                ASSERT_NEAR(p.g, q.g, 1e-5f * (1 + std::fabs(p.g))) << x << "," << y;
                ASSERT_NEAR(p.b, q.b, 1e-5f * (1 + std::fabs(p.b))) << x << "," << y;
            }
    }
    // The pixel a world point is seen in.
    static bool pixel_of(const Oxel::Camera& c, const vec3& p, std::uint32_t& column, std::uint32_t& row) {
        x::vec2 at;
        if (!c.WorldToPixel(p, at) || at.x < 0 || at.y < 0) return false;
        column = std::uint32_t(at.x), row = std::uint32_t(at.y);
        return column < std::uint32_t(c.GetWidth()) && row < std::uint32_t(c.GetHeight());
    }
};

// An 8 x 8 normal map of a unit hemisphere over the square (the outermost texels,
// beyond radius 0.8, flat), encoded red 0.5 + nx / 2, green 0.5 + ny / 2, blue nz,
// read texel by texel; a white Lambert plane under a distant light of intensity I
// shades each texel rho / pi I max(0, n . l).
TEST_F(ModifierScene, NormalMappedPlaneShadesAsTheEncodedNormals) {
    auto normal_of = [](float u, float v) {
        float x = 2 * u - 1, y = 2 * v - 1, r2 = x * x + y * y;
        return r2 < 0.64f ? vec3(x, y, std::sqrt(1 - r2)) : vec3(0, 0, 1);
    };
    auto encoded = [&](float u, float v) {
        vec3 n = normal_of(u, v);
        return x::rgbf{0.5f + n.x / 2, 0.5f + n.y / 2, n.z};
    };
    const float rho = 0.8f, intensity = 5;
    Oxel::Model& floor = add(plane(), x::transform(), diffuse(rho));
    floor.intersectionModifier = e.make("Normal Mapping", Oxel::type_intersection_modifier);
    ASSERT_TRUE(floor.intersectionModifier->SetParameter(
        x::string("Bitmap"), bitmap_value(new_bitmap(8, 8, encoded, false)), nullptr));
    const vec3 to_light = x::normalize(vec3(1, -0.7f, 0.5f));
    light(vec3(0.5f, 0.5f, 0) + to_light * 1000.0f, intensity);
    Oxel::Camera& cam = camera(vec3(0.5f, 0.5f, 2), vec3(0, 0, -1), vec3(1, 0, 0), 1, "64x64");
    render_setup();
    x::float_image image = render();
    ASSERT_EQ(image.columns(), 64u);

    int checked = 0, dark = 0;
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
            const float u = (i + 0.5f) / 8, v = (j + 0.5f) / 8;
            const vec3 p(u, v, 0), n = normal_of(u, v);
            std::uint32_t column, row;
            ASSERT_TRUE(pixel_of(cam, p, column, row));
            const double cosine = x::dot(n, x::normalize(vec3(0.5f, 0.5f, 0) + to_light * 1000.0f - p));
            const double want = rho / pi * intensity * std::fmax(cosine, 0.0);
            const x::rgbf got = image.at(column, row);
            if (cosine > 0.05) {
                EXPECT_NEAR(got.r, want, 0.01 * want) << "texel " << i << ", " << j << " cosine " << cosine;
                ++checked;
            } else if (cosine < -0.05) {
                EXPECT_LT(got.r, 1e-4) << "texel " << i << ", " << j;
                ++dark;
            }
            EXPECT_EQ(got.r, got.g);
        }
    EXPECT_GT(checked, 50);
    EXPECT_GT(dark, 0);
}

// 10^5 rays aimed at random points of a quad cut by a checker: a ray passes exactly
// when it meets a black cell, so half of them pass; the octree environment, which
// asks the modifier on its own road, agrees.
TEST_F(ModifierScene, CheckerCutQuadLetsHalfTheRaysThrough) {
    const float height = 0.3f;
    for (const char* name : {"Raw Environment", "Octree Environment"}) {
        SCOPED_TRACE(name);
        x::array<Handle> models;
        auto* m = new Oxel::Model;
        m->surface = square();
        m->frame = at(vec3(0, 0, height));
        m->material = diffuse(0.5f);
        m->acceptanceModifier = checker_alpha();
        models.push_back(Handle::owning(m));
        Handle environment = e.make(name, Oxel::type_environment);
        auto& env = static_cast<Oxel::Environment&>(*environment);
        ASSERT_TRUE(env.Build(models, nullptr));

        x::MersenneTwisterRandom random;
        const int rays = 100000;
        int passed = 0, wrong = 0;
        for (int k = 0; k < rays; ++k) {
            const vec3 target(random.next(), random.next(), height);
            const vec3 from(3 * random.next() - 1, 3 * random.next() - 1, 2);
            const vec3 end = from + (target - from) * 2.0f;
            x::Ray ray{from, end, end - from, 0, 0};
            x::HitRecord hit;
            const bool blocked = env.Intersect(ray, hit, 0);
            if (!blocked) ++passed;
            if (border_distance(target) > 1e-3 && blocked != white_cell(vec3(target.x, target.y, 1.0f / 16))) {
                ++wrong;
                ADD_FAILURE() << "verdict " << blocked << " at " << target.x << " " << target.y;
            }
            if (blocked && (hit.model != m || x::length(hit.shading.shading_frame.origin - target) > 1e-4f)) {
                ++wrong;
                const vec3 o = hit.shading.shading_frame.origin;
                ADD_FAILURE() << "hit " << o.x << " " << o.y << " " << o.z << " for " << target.x << " " << target.y;
            }
        }
        EXPECT_NEAR(double(passed) / rays, 0.5, 0.005);
        EXPECT_EQ(wrong, 0);
    }
}

// The quad over a floor under a light straight above, seen from the side below the
// quad: the floor is lit under the black (cut) cells and in shadow under the white.
TEST_F(ModifierScene, ShadowOfACheckerCutQuadHasTheSameHoles) {
    const float rho = 0.6f, intensity = 4, height = 2 + 1.0f / 16;
    add(plane(), x::transform(), diffuse(rho));
    add(square(), at(vec3(0, 0, height)), diffuse(0.5f)).acceptanceModifier = checker_alpha();
    light(vec3(0.5f, 0.5f, 10000), intensity);
    Oxel::Camera& cam = camera(vec3(-1.5f, 0.5f, 1.5f), vec3(2, 0, -1.5f), vec3(0, -1, 0), 1.6f, "96x96");
    render_setup();
    x::float_image image = render();
    const double lit = rho / pi * intensity;
    int holes = 0, shadows = 0;
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
            const vec3 floor_point((i + 0.5f) / 8, (j + 0.5f) / 8, 0);
            std::uint32_t column, row;
            ASSERT_TRUE(pixel_of(cam, floor_point, column, row)) << i << ", " << j;
            const float got = image.at(column, row).r;
            if (white_cell(vec3(floor_point.x, floor_point.y, 1.0f / 16))) {
                EXPECT_LT(got, 1e-4 * lit) << "cell " << i << ", " << j;
                ++shadows;
            } else {
                EXPECT_NEAR(got, lit, 1e-3 * lit) << "cell " << i << ", " << j;
                ++holes;
            }
        }
    EXPECT_EQ(holes, 32);
    EXPECT_EQ(shadows, 32);
}

// A floor seen straight down through the holes of a cut surface above it shows its
// own texture at its own coordinates: what the cut surface's texture computed for its
// candidate hit (the model point of a local checker, the coordinates of a bitmap)
// never reaches the floor's hit. The cut surface is shifted by one cell, so a floor
// that read the surface's values would show its neighbouring cell.
struct SeenThroughHoles : ModifierScene, ::testing::WithParamInterface<bool> {};

TEST_P(SeenThroughHoles, FloorShowsItsOwnTexture) {
    const bool checker = GetParam();
    const float intensity = 3, height = 1 + 1.0f / 16, shift = 0.125f;
    const x::rgb_triple low{0.9f, 0.3f, 0.1f}, high{0.2f, 0.5f, 0.9f};
    auto texel_colour = [](float u, float v) {
        int i = int(u * 8), j = int(v * 8);
        return x::rgbf{0.1f + 0.1f * i, 0.1f + 0.1f * j, 0.3f + 0.05f * float((i * 3 + j) % 8)};
    };
    // White where the surface stays: the cells of even parity, as the checker's.
    auto cut_cells = [](float u, float v) {
        float g = ((int(u * 8) + int(v * 8)) & 1) == 0 ? 1.0f : 0.0f;
        return x::rgbf{g, g, g};
    };
    // Mid-cell in z: the local checkers see the planes' z = 0 as the middle of a cell.
    const x::any mid_cell(1.0f / 16);

    Handle texture;
    if (checker) {
        texture = e.make("Checker Texture", Oxel::type_texture);
        ASSERT_TRUE(texture->SetParameter(x::string("Local"), x::any(true), nullptr));
        ASSERT_TRUE(texture->SetParameter(x::string("Offset Z"), mid_cell, nullptr));
        ASSERT_TRUE(texture->SetParameter(x::string("Low Color"), x::any(low), nullptr));
        ASSERT_TRUE(texture->SetParameter(x::string("High Color"), x::any(high), nullptr));
    } else {
        texture = e.make("Bitmap Texture", Oxel::type_texture);
        ASSERT_TRUE(
            texture->SetParameter(x::string("Bitmap"), bitmap_value(new_bitmap(8, 8, texel_colour, false)), nullptr));
    }
    add(plane(), x::transform(), diffuse(0, texture));
    Oxel::Model& cut = add(plane(), at(vec3(shift, 0, height)), diffuse(0));
    Handle alpha = e.make("Alpha Mapping", Oxel::type_acceptance_modifier);
    if (checker) {
        ASSERT_TRUE(alpha->ExecuteCommand(x::string("./Texture/Set Checker Texture"), &e.stack));
        ASSERT_TRUE(alpha->SetParameterByPath(x::string("./Texture/Checker Texture/Local"), x::any(true), nullptr));
        ASSERT_TRUE(alpha->SetParameterByPath(x::string("./Texture/Checker Texture/Offset Z"), mid_cell, nullptr));
    } else {
        ASSERT_TRUE(
            alpha->SetParameter(x::string("Bitmap"), bitmap_value(new_bitmap(8, 8, cut_cells, false)), nullptr));
    }
    cut.acceptanceModifier = alpha;
    cut.flags &= ~Oxel::flag_shadow_caster;
    light(vec3(0.5f, 0.5f, 10000), intensity);
    Oxel::Camera& cam = camera(vec3(0.5f, 0.5f, 3), vec3(0, 0, -1), vec3(1, 0, 0), 1, "64x64");
    render_setup();
    x::float_image image = render();

    const double k = intensity / pi;
    int seen = 0, covered = 0;
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
            SCOPED_TRACE(testing::Message() << "cell " << i << ", " << j);
            const float u = (i + 0.5f) / 8, v = (j + 0.5f) / 8;
            std::uint32_t column, row;
            ASSERT_TRUE(pixel_of(cam, vec3(u, v, 0), column, row));
            const x::rgbf got = image.at(column, row);
            // The cut surface's own coordinates above the point (wrapped, for the bitmap).
            const bool hole = checker ? !white_cell(vec3(u - shift, v, 1.0f / 16)) : cut_cells(u - shift + 1, v).r == 0;
            if (!hole) {
                EXPECT_LT(got.r + got.g + got.b, 1e-5f);
                ++covered;
                continue;
            }
            ++seen;
            x::rgbf c = texel_colour(u, v);
            if (checker) {
                const x::rgb_triple& t = white_cell(vec3(u, v, 1.0f / 16)) ? high : low;
                c = x::rgbf{t.red, t.green, t.blue};
            }
            EXPECT_NEAR(got.r, c.r * k, 1e-3 * k);
            EXPECT_NEAR(got.g, c.g * k, 1e-3 * k);
            EXPECT_NEAR(got.b, c.b * k, 1e-3 * k);
        }
    EXPECT_EQ(seen, 32);
    EXPECT_EQ(covered, 32);
}

INSTANTIATE_TEST_SUITE_P(LocalCheckerAndBitmap, SeenThroughHoles, ::testing::Bool());

// A bump-mapped sphere and an alpha- and bump-mapped quad on a floor: the threaded tracer's
// eight copies read the modifiers and their textures at once and give the picture of
// one thread (run under ThreadSanitizer too).
TEST_F(ModifierScene, BumpAndAlphaMappedModelsRenderAlikeOnEightThreads) {
    auto waves = [](float u, float v) {
        float g = 0.5f + 0.4f * std::sin(40 * u) * std::cos(30 * v);
        return x::rgbf{g, g, g};
    };
    add(plane(), x::transform(), diffuse(0.6f));
    Handle sphere = e.make("Sphere", Oxel::type_surface);
    ASSERT_TRUE(sphere->SetParameter(x::string("Radius"), x::any(0.3f), nullptr));
    Oxel::Model& ball = add(sphere, at(vec3(0.3f, 0.5f, 0.3f)), diffuse(0.7f));
    ball.intersectionModifier = e.make("Bump Mapping", Oxel::type_intersection_modifier);
    ASSERT_TRUE(ball.intersectionModifier->SetParameter(x::string("Bitmap"),
                                                        bitmap_value(new_bitmap(64, 64, waves)), nullptr));
    ASSERT_TRUE(ball.intersectionModifier->SetParameter(x::string("Strength"), x::any(3.0f), nullptr));
    Oxel::Model& quad = add(square(), at(vec3(0.4f, 0, 0.7f)), diffuse(0.5f));
    quad.acceptanceModifier = checker_alpha();
    // The mesh's tangents, built on first use, and a bump that reads the checker.
    quad.intersectionModifier = e.make("Bump Mapping", Oxel::type_intersection_modifier);
    ASSERT_TRUE(quad.intersectionModifier->ExecuteCommand(x::string("./Texture/Set Checker Texture"), &e.stack));
    light(vec3(-2, -1, 6), 5);
    camera(vec3(0.7f, -1.3f, 2.8f), vec3(0, 1.5f, -2), vec3(1, 0, 0), 1.6f, "48x36");
    render_setup();
    const x::float_image single = render();
    ASSERT_TRUE(e.kernel.ConfigureThreadedRayTracer(8, false, 0, x::string(), -1));
    const x::float_image threaded = render();
    ASSERT_EQ(single.columns(), 48u);
    ASSERT_EQ(threaded.columns(), 48u);
    expect_alike(single, threaded);
    double brightest = 0;
    for (std::uint32_t y = 0; y < 36; ++y)
        for (std::uint32_t x = 0; x < 48; ++x) brightest = std::fmax(brightest, single.at(x, y).r);
    EXPECT_GT(brightest, 0.1);
}

// A cube on a floor whose intersection slot combines a checker bump and a bevel and
// whose radiance passes an edge emphasis: the eight copies of the threaded tracer
// build the mesh's edge table on first use and read it, the combined list and the
// line settings at once, and give the picture of one thread (run under
// ThreadSanitizer too). The lines are there: pixels of the pure line colour.
TEST_F(ModifierScene, BevelledOutlinedCubeRendersAlikeOnEightThreads) {
    add(plane(), x::transform(), diffuse(0.6f));
    Handle cube = e.make("Triangular Mesh", Oxel::type_surface);
    x::array<vec3> v;
    for (int i = 0; i < 8; ++i) v.push_back(vec3(i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 1.0f : 0.0f));
    x::array<std::uint32_t> idx;
    for (std::uint32_t k : {0u, 2u, 1u, 1u, 2u, 3u, 4u, 5u, 6u, 5u, 7u, 6u, 0u, 1u, 4u, 1u, 5u, 4u,
                            2u, 6u, 3u, 3u, 6u, 7u, 0u, 4u, 2u, 2u, 4u, 6u, 1u, 3u, 5u, 3u, 7u, 5u})
        idx.push_back(k);
    ASSERT_TRUE(cube->SetParameter(x::string("Vertex List"), x::any::pointer(&v), nullptr));
    ASSERT_TRUE(cube->SetParameter(x::string("Index List"), x::any::pointer(&idx), nullptr));
    x::transform turned = x::transform::from_euler_angles(0, 0, 0.5f);
    turned.origin = vec3(0.5f, 0.5f, 0);
    Oxel::Model& box = add(cube, turned, diffuse(0.8f));
    Handle combined = e.make("Combined Intersection Modifier", Oxel::type_intersection_modifier);
    ASSERT_TRUE(combined->ExecuteCommand(x::string("Add Bump Mapping"), &e.stack));
    ASSERT_TRUE(combined->ExecuteCommand(x::string("./Bump Mapping/Texture/Set Checker Texture"), &e.stack));
    ASSERT_TRUE(combined->SetParameterByPath(x::string("./Bump Mapping/Strength"), x::any(0.3f), nullptr));
    ASSERT_TRUE(combined->ExecuteCommand(x::string("Add Bevel Mapping"), &e.stack));
    ASSERT_TRUE(combined->SetParameterByPath(x::string("./Bevel Mapping/Thickness"), x::any(8.0f), nullptr));
    box.intersectionModifier = combined;
    box.radianceModifier = e.make("Edge Emphasis", Oxel::type_radiance_modifier);
    ASSERT_TRUE(box.radianceModifier->SetParameter(x::string("Color"), x::any(x::rgb_triple{0.9f, 0.1f, 0}), nullptr));
    ASSERT_TRUE(box.radianceModifier->SetParameter(x::string("Umbra"), x::any(2.0f), nullptr));
    light(vec3(-2, -1, 6), 5);
    camera(vec3(1.2f, -1.6f, 2.6f), vec3(-0.5f, 1.6f, -2), vec3(1, 0, 0), 2.0f, "48x36");
    render_setup();
    const x::float_image single = render();
    ASSERT_TRUE(e.kernel.ConfigureThreadedRayTracer(8, false, 0, x::string(), -1));
    // The threaded render starts again from a mesh without its edge table.
    static_cast<x::TriangularIndexedMesh*>(static_cast<Oxel::Surface&>(*cube).GetGeometry())->clear_derived_data();
    const x::float_image threaded = render();
    ASSERT_EQ(single.columns(), 48u);
    ASSERT_EQ(threaded.columns(), 48u);
    expect_alike(single, threaded);
    int line = 0;
    for (std::uint32_t y = 0; y < 36; ++y)
        for (std::uint32_t x = 0; x < 48; ++x) {
            const x::rgbf& a = single.at(x, y);
            line += a.r == 0.9f && a.g == 0.1f && a.b == 0;
        }
    EXPECT_GT(line, 20);
}

// A white Lambert plane lit by a blue distant light under a fluorescence that gives
// 70 % of the blue back as red: each pixel is the remix of rho / pi I, red 0.7 and
// blue 0.3 of it, green nothing; the total is the light the plane sent.
TEST_F(ModifierScene, FluorescentPlaneRemixesTheLambertRadiance) {
    const float rho = 0.8f, intensity = 4;
    Oxel::Model& floor = add(plane(), x::transform(), diffuse(rho));
    floor.radianceModifier = e.make("Fluorescence", Oxel::type_radiance_modifier);
    ASSERT_TRUE(floor.radianceModifier->SetParameter(x::string("Red"), x::any(x::rgb_triple{1, 0, 0.7f}), nullptr));
    ASSERT_TRUE(floor.radianceModifier->SetParameter(x::string("Blue"), x::any(x::rgb_triple{0, 0, 0.3f}), nullptr));
    Handle omni = e.make("Omni Light", Oxel::type_emittance);
    ASSERT_TRUE(omni->ExecuteCommand(x::string("./Radiance/Set Constant Texture"), &e.stack));
    ASSERT_TRUE(omni->GetChild(0)->SetParameter(x::string("Color"), x::any(x::rgb_triple{0, 0, intensity}), nullptr));
    ASSERT_TRUE(omni->SetParameter(x::string("Attenuation"), x::any("None"), nullptr));
    scene().lights.push_back(Handle::owning(new Oxel::Light(omni, at(vec3(0.5f, 0.5f, 10000)), shading_color(0, 0, 0),
                                                            true, false, false, 1.0f, false, true, true, 4.0f, 0.2f)));
    camera(vec3(0.5f, 0.5f, 2), vec3(0, 0, -1), vec3(1, 0, 0), 1, "16x16");
    render_setup();
    const x::float_image image = render();
    ASSERT_EQ(image.columns(), 16u);
    const double lambert = rho / pi * intensity;
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 16; ++x) {
            const x::rgbf p = image.at(x, y);
            EXPECT_NEAR(p.r, 0.7 * lambert, 1e-3 * lambert);
            EXPECT_EQ(p.g, 0.0f);
            EXPECT_NEAR(p.b, 0.3 * lambert, 1e-3 * lambert);
            EXPECT_NEAR(double(p.r) + p.g + p.b, lambert, 1e-3 * lambert);
        }
}

}  // namespace
