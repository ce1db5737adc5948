// The context's set-up and the shapes of the sub-paths: start records, hit and record
// counts at the depth limit, on a miss, after bounces and after roulette; the pixel
// drawn from the random source; the attenuation carried along a light sub-path; the
// adjoint rule; the depth clamp; the Metropolis and medium variants.
#include "pathtracer/path_scene.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

namespace {

using Oxel::PathHits;
using Oxel::PathTracer;
using Oxel::PathVertex;
using Oxel::PathVertices;
using path_scene::At;
using path_scene::Builder;
using path_scene::ListedRandom;
using x::shading_color;
using x::vec3;

const x::transform identity;

bool SameFrame(const x::transform& a, const x::transform& b) {
    return a.x_axis == b.x_axis && a.y_axis == b.y_axis && a.z_axis == b.z_axis && a.origin == b.origin;
}

// The camera at the origin looking along +z (image rows along +y).
x::transform LookingUp() { return x::transform(); }

// A mirror (reflection 1) that turns the view (+z) towards -x at z = 2, and one that
// turns that towards +y at x = -2, after which rays leave the scene.
void TwoMirrors(Builder& b, float second_reflection = 1) {
    const float s = 3;
    // Normal (-1, 0, -1) / sqrt 2: the quad's u x v.
    b.Quad({-s / 2, -s, 2 + s / 2}, {0, 2 * s, 0}, {s, 0, -s}, b.Whitted({0, 0, 0}, {1, 1, 1}));
    // Normal (1, 1, 0) / sqrt 2, through (-2, 0, 2).
    b.Quad({-2 + s, -s, 2 - s}, {-2 * s, 2 * s, 0}, {0, 0, 2 * s},
           b.Whitted({0, 0, 0}, {second_reflection, second_reflection, second_reflection}));
}

// --- preparation ---

// Without an active camera, a base camera of identity frame; an empty scene handle
// gets a new scene; whether the sky emits and the background is seen.
TEST(PathTracerContext, Prepare) {
    Builder b;
    b.Quad({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, b.Grey(0.5f));
    PathTracer tracer;
    ASSERT_TRUE(b.Prepare(tracer));
    ASSERT_FALSE(tracer.camera.empty());
    EXPECT_TRUE(SameFrame(tracer.View().GetFrameConst(), identity));
    EXPECT_EQ(tracer.imageWidth, tracer.View().GetWidth());
    EXPECT_EQ(tracer.imageHeight, tracer.View().GetHeight());
    EXPECT_TRUE(tracer.perspectiveCamera);

    x::iconnector<Oxel::Scene> none;
    x::iconnector<Oxel::Environment> no_environment;
    PathTracer bare;
    ASSERT_TRUE(bare.Prepare(none, no_environment));
    EXPECT_FALSE(none.empty());
    EXPECT_FALSE(bare.environment.empty());
    EXPECT_FALSE(bare.globalSettings.empty());
    float x = 0, y = 0;
    PathHits hits;
    PathVertices vertices;
    bare.TraceCameraSubPath(x, y, hits, vertices);
    EXPECT_EQ(hits.size(), 1u);
    EXPECT_EQ(vertices.size(), 2u);
    EXPECT_TRUE(bare.Release());
    EXPECT_TRUE(bare.environment.empty() && bare.camera.empty() && bare.lightSampler.empty() &&
                bare.globalSettings.empty());
    bare.TraceLightSubPath(hits, vertices);  // reads the shared defaults: nothing to sample
    EXPECT_EQ(hits.size(), 0u);

    const struct {
        std::int32_t type;
        shading_color colour;
        float intensity;
        bool portal;
        bool visible, not_emitting;
    } cases[] = {
        {Oxel::physical_sky, {0, 0, 0}, 1, false, true, false},
        {Oxel::physical_sky, {0, 0, 0}, 1, true, false, true},
        {Oxel::physical_sky, {0, 0, 0}, 0, false, false, true},
        {Oxel::sky_color, {0.2f, 0.3f, 0.4f}, 1, false, true, false},
        {Oxel::sky_color, {0, 0, 0}, 1, false, false, true},
        {Oxel::background_color, {0, 0, 0}, 1, false, false, true},
        {Oxel::background_color, {0.1f, 0, 0}, 1, false, true, true},
        {Oxel::background_tiled_image, {0, 0, 0}, 1, false, true, true},
    };
    for (const auto& c : cases) {
        Builder s;
        s.Quad({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, s.Grey(0.5f));
        if (c.portal)
            s.Quad({0, 0, 1}, {0, 1, 0}, {1, 0, 0}, Oxel::Handle()).emittance =
                s.e.make("Sky Portal Light", Oxel::type_emittance);
        s.settings().backgroundType = c.type;
        s.settings().backgroundColor = c.colour;
        s.settings().skyIntensity = c.intensity;
        PathTracer t;
        ASSERT_TRUE(s.Prepare(t));
        EXPECT_EQ(t.backgroundVisible, c.visible) << c.type << " " << c.portal;
        EXPECT_EQ(t.skyNotEmitting, c.not_emitting) << c.type << " " << c.portal;
    }
}

// A copy is a context of its own: the same settings and scene, its own generator.
TEST(PathTracerContext, CopiesDrawTheirOwnNumbers) {
    Builder b;
    b.Camera("8x8", LookingUp());
    b.Quad({-5, -5, 3}, {10, 0, 0}, {0, 10, 0}, b.Grey(0.5f));
    PathTracer tracer;
    tracer.maxDepth = 7;
    ASSERT_TRUE(b.Prepare(tracer));
    PathTracer copy(tracer);
    EXPECT_EQ(copy.maxDepth, 7);
    EXPECT_EQ(copy.environment, tracer.environment);
    EXPECT_NE(copy.random, tracer.random);
    EXPECT_EQ(copy.materialSample.generator, copy.random.get());
    EXPECT_EQ(copy.emissionSample.generator, copy.random.get());
    EXPECT_EQ(copy.connectionSample.generator, copy.random.get());
    EXPECT_EQ(copy.connectionSample.sampled_lobe, x::lobe::transparent);
    PathTracer assigned;
    assigned = tracer;
    EXPECT_NE(assigned.random, tracer.random);
    EXPECT_EQ(assigned.materialSample.generator, assigned.random.get());
    EXPECT_EQ(&assigned.Scenery(), &tracer.Scenery());
}

// --- camera sub-paths ---

// Depth 0: the lens point alone; a miss: the lens and the direction that left; two
// mirrors and out: three hits, four records; two mirrors with the depth limit in the
// Metropolis mode: three hits, three records, the last not continued; roulette at the
// third hit: three hits, three records.
TEST(CameraSubPath, Shapes) {
    Builder b;
    b.Camera("4x4", LookingUp());
    TwoMirrors(b, 0.5f);
    PathTracer tracer;
    ASSERT_TRUE(b.Prepare(tracer));
    PathHits hits;
    PathVertices vertices;
    float x = 2, y = 2;

    tracer.maxDepth = 0;
    tracer.TraceCameraSubPath(x, y, hits, vertices);
    ASSERT_EQ(hits.size(), 1u);
    ASSERT_EQ(vertices.size(), 1u);
    EXPECT_EQ(vertices[0].kind, Oxel::vertex_camera_point);
    EXPECT_EQ(vertices[0].pdf, 1);
    EXPECT_EQ(vertices[0].throughput.g, 1);
    EXPECT_TRUE(hits[0].shading.lens_point);
    EXPECT_EQ(hits[0].shading.local_point, vec3(0, 0, 0));
    EXPECT_EQ(x, 2);  // the pixel is not touched

    // Every draw 0.9: the jitter, then the mirror's lobe choice (0.9 < 1 reflects),
    // then the half mirror's roulette (0.9 above 0.5 ends the path there).
    auto* numbers = new ListedRandom;
    numbers->rest = 0.9f;
    tracer.SetRandom(x::iconnector<x::random>::owning(numbers));
    tracer.maxDepth = 100;
    tracer.TraceCameraSubPath(x, y, hits, vertices);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(vertices.size(), 3u);
    const vec3 first = hits[1].shading.shading_frame.origin, second = hits[2].shading.shading_frame.origin;
    EXPECT_NEAR(first.x + first.z, 2, 1e-4f);
    EXPECT_NEAR(second.x + second.y, -2, 1e-4f);
    EXPECT_EQ(vertices[1].kind, Oxel::vertex_camera_direction);
    EXPECT_EQ(vertices[2].kind, Oxel::vertex_scattering);
    EXPECT_EQ(vertices[2].lobe, static_cast<std::int32_t>(x::lobe::reflection));
    EXPECT_NEAR(x, 2.9f, 1e-6f);
    EXPECT_EQ(tracer.pixelX, x);

    // The half mirror passes at 0.1: out along +y after two bounces.
    numbers->rest = 0.1f;
    tracer.TraceCameraSubPath(x = 2, y = 2, hits, vertices);
    ASSERT_EQ(hits.size(), 3u);
    ASSERT_EQ(vertices.size(), 4u);
    EXPECT_GT(vertices[3].direction.y, 0.9f);
    EXPECT_NEAR(vertices[3].throughput.g, 1, 1e-5f);  // 0.5 reflected, kept with probability 0.5
    EXPECT_NEAR(vertices[3].pdf, 0.5f, 1e-6f);
    EXPECT_NEAR(vertices[3].cumulativePdf, vertices[1].pdf * 1 * 0.5f, 1e-6f * vertices[1].pdf);
    EXPECT_EQ(vertices[1].pdf, tracer.View().GetImportance(hits[1].shading.shading_frame.origin));

    tracer.metropolisMode = true;
    tracer.maxDepth = 2;
    tracer.TraceCameraSubPath(x = 2, y = 2, hits, vertices);
    ASSERT_EQ(hits.size(), 3u);
    ASSERT_EQ(vertices.size(), 3u);
    EXPECT_EQ(vertices[2].continuation, 0);
    EXPECT_EQ(vertices[1].continuation, 1);  // the full mirror's survival

    tracer.unidirectional = true;
    tracer.TraceCameraSubPath(x = 2, y = 2, hits, vertices);
    EXPECT_EQ(vertices[1].pdf, 1);
    EXPECT_FALSE(tracer.materialSample.forward_and_reverse);

    // Looking away from the mirrors: nothing is hit.
    Builder empty;
    empty.Camera("4x4", x::transform::frame_from_normal(vec3(), vec3(0, 0, -1)));
    TwoMirrors(empty);
    PathTracer away;
    ASSERT_TRUE(empty.Prepare(away));
    away.TraceCameraSubPath(x = 2, y = 2, hits, vertices);
    EXPECT_EQ(hits.size(), 1u);
    ASSERT_EQ(vertices.size(), 2u);
    EXPECT_LT(vertices[1].direction.z, -0.9f);
}

// With pixelFromRandom, draws 0.25 and 0.5 on a 640 x 480 image choose pixel
// (160, 240), and the camera's jitter then draws 0 and 0.
TEST(CameraSubPath, PixelFromTheRandomSource) {
    Builder b;
    b.Camera("640x480", LookingUp());
    PathTracer tracer;
    ASSERT_TRUE(b.Prepare(tracer));
    auto* numbers = new ListedRandom({0.25f, 0.5f});
    tracer.SetRandom(x::iconnector<x::random>::owning(numbers));
    tracer.pixelFromRandom = true;
    PathHits hits;
    PathVertices vertices;
    float x = -7, y = -7;
    tracer.TraceCameraSubPath(x, y, hits, vertices);
    EXPECT_EQ(x, 160);
    EXPECT_EQ(y, 240);
    EXPECT_EQ(tracer.pixelX, 160);
    EXPECT_EQ(tracer.pixelY, 240);
    ASSERT_GE(numbers->served.size(), 4u);
    EXPECT_EQ(numbers->served[2], 0);
    EXPECT_EQ(numbers->served[3], 0);
    // Fractions come back x first: (0.3 * 640, 0.7 * 480) = (192, 336).
    auto* more = new ListedRandom({0.3007f, 0.7001f});
    tracer.SetRandom(x::iconnector<x::random>::owning(more));
    tracer.TraceCameraSubPath(x, y, hits, vertices);
    EXPECT_NEAR(x, 0.3007f * 640, 1e-3f);
    EXPECT_NEAR(y, 0.7001f * 480, 1e-3f);
    // Numbers out of range or not numbers stay inside the image.
    for (float bad : {-3.0f, 2.0f, NAN, INFINITY}) {
        tracer.SetRandom(x::iconnector<x::random>::owning(new ListedRandom({bad, bad})));
        tracer.TraceCameraSubPath(x, y, hits, vertices);
        EXPECT_TRUE(tracer.pixelX >= 0 && tracer.pixelX < 641) << bad << " " << tracer.pixelX;
        EXPECT_TRUE(tracer.pixelY >= 0 && tracer.pixelY < 481) << bad << " " << tracer.pixelY;
    }
}

// "Max Ray Tracing Depth" arrives as any number: negative is 0; a huge one inside a
// mirror ball is cut at max_path_depth segments, and the loop uses no stack per bounce.
TEST(CameraSubPath, DepthLimitIsClamped) {
    Builder b;
    b.Camera("4x4", LookingUp());
    b.Sphere({0, 0, 0}, 1, b.Whitted({0, 0, 0}, {1, 1, 1}));
    PathTracer tracer;
    ASSERT_TRUE(b.Prepare(tracer));
    PathHits hits;
    PathVertices vertices;
    float x = 2, y = 2;
    tracer.maxDepth = -5;
    tracer.TraceCameraSubPath(x, y, hits, vertices);
    EXPECT_EQ(hits.size(), 1u);
    EXPECT_EQ(vertices.size(), 1u);
    tracer.maxDepth = INT_MAX;
    tracer.TraceCameraSubPath(x, y, hits, vertices);
    EXPECT_EQ(hits.size(), static_cast<std::size_t>(Oxel::max_path_depth) + 1);
    EXPECT_EQ(vertices.size(), hits.size());
}

// --- light sub-paths ---

// Depth 0 and unidirectional: the emitter point alone; an emitter that gives a point
// but no direction: one hit and one record.
TEST(LightSubPath, Shapes) {
    Builder b;
    Oxel::Handle sideless = b.AreaEmitter(1);
    ASSERT_TRUE(sideless->SetParameter(x::string("Front Side"), x::any(false), nullptr));
    b.Quad({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, b.Grey(0.5f)).emittance = sideless;
    PathTracer tracer;
    ASSERT_TRUE(b.Prepare(tracer));
    PathHits hits;
    PathVertices vertices;
    tracer.TraceLightSubPath(hits, vertices);
    EXPECT_EQ(hits.size(), 1u);
    EXPECT_EQ(vertices.size(), 1u);

    Builder lit;
    lit.Quad({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, lit.Grey(0.5f)).emittance = lit.AreaEmitter(1);
    PathTracer t;
    ASSERT_TRUE(lit.Prepare(t));
    for (int mode = 0; mode < 2; ++mode) {
        t.maxDepth = mode == 0 ? 0 : 100;
        t.unidirectional = mode == 1;
        t.TraceLightSubPath(hits, vertices);
        ASSERT_EQ(hits.size(), 1u);
        ASSERT_EQ(vertices.size(), 1u);
        EXPECT_EQ(vertices[0].kind, Oxel::vertex_visible_emitter_point);
        EXPECT_EQ(vertices[0].continuation, 1);
        EXPECT_FALSE(hits[0].shading.surface_vertex);
        EXPECT_TRUE(hits[0].face_index == 0 || hits[0].face_index == 1);
    }
    t.unidirectional = false;
    t.TraceLightSubPath(hits, vertices);
    ASSERT_EQ(vertices.size(), 2u);  // up from the face into nothing
    EXPECT_EQ(vertices[1].kind, Oxel::vertex_emitted_direction);
    EXPECT_GT(vertices[1].direction.z, 0);
    EXPECT_TRUE(t.materialSample.unscaled_transmission);
}

// An omni light with "Inverse" attenuation under a mirror above a floor: the record
// whose ray reaches the floor by the mirror carries attenuation(d) d^2 = d for the
// summed distance light - mirror - floor, and the records after the floor keep it;
// against the same paths of an inverse-square light, which gets no correction.
TEST(LightSubPath, AttenuationAlongSpecularChains) {
    PathHits hits[2];
    PathVertices vertices[2];
    Builder scenes[2];
    PathTracer tracers[2];
    for (int i = 0; i < 2; ++i) {
        Builder& b = scenes[i];
        b.Quad({-20, -20, 0}, {40, 0, 0}, {0, 40, 0}, b.Grey(0.8f));
        b.Quad({-20, -20, 3}, {0, 40, 0}, {40, 0, 0}, b.Whitted({0, 0, 0}, {1, 1, 1}));
        b.Omni({0, 0, 2}, 1, i == 0 ? "Inverse" : "Inverse Square");
        ASSERT_TRUE(b.Prepare(tracers[i]));
    }
    int chains = 0;
    for (int path = 0; path < 300; ++path) {
        for (int i = 0; i < 2; ++i) tracers[i].TraceLightSubPath(hits[i], vertices[i]);
        ASSERT_EQ(hits[0].size(), hits[1].size());
        if (hits[0].size() < 3) continue;
        const auto point = [&](std::size_t k) { return hits[0][k].shading.shading_frame.origin; };
        const bool mirror_first = point(1).z > 2.5f;
        float d = x::length(point(1) - point(0));
        EXPECT_NEAR(vertices[0][1].throughput.g / vertices[1][1].throughput.g, d, 1e-3f * d);
        if (mirror_first) {
            ++chains;
            d += x::length(point(2) - point(1));
        }
        for (std::size_t k = 2; k < hits[0].size(); ++k)
            EXPECT_NEAR(vertices[0][k].throughput.g / vertices[1][k].throughput.g, d, 1e-3f * d) << k;
    }
    EXPECT_GT(chains, 30);
}

// On a light sub-path, a sample that leaves on the other side of the geometric normal
// than of the shading normal is dropped, and a kept one carries the correction
// |r.Ns| |wi.Ng| / (|r.Ng| |wi.Ns|); camera sub-paths drop nothing.
TEST(LightSubPath, AdjointRuleOnBentNormals) {
    Builder b;
    const vec3 bent = x::normalize(vec3(0.8f, 0, 1));
    b.Mesh({{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, -5, 0}, {5, 5, 0}, {-5, 5, 0}}, b.Grey(1),
           {bent, bent, bent, bent, bent, bent});
    b.Omni({0, 0, 2}, 1);
    b.Camera("16x16", x::transform::frame_from_normal({0, 0, 3}, {0, 0, -1}));
    PathTracer tracer;
    ASSERT_TRUE(b.Prepare(tracer));
    PathHits hits;
    PathVertices vertices;
    int dropped = 0, kept = 0;
    for (int i = 0; i < 2000; ++i) {
        tracer.TraceLightSubPath(hits, vertices);
        if (hits.size() < 2) continue;
        const x::HitRecord& floor = hits[1];
        const vec3 &ng = floor.shading.geometric_frame.z_axis, &ns = floor.shading.shading_frame.z_axis;
        ASSERT_GT(x::dot(ng, ns), 0.5f);
        ASSERT_LT(x::dot(ng, ns), 0.99f);
        if (vertices.size() == 2) {  // a white floor keeps every path: only the rule drops one
            ++dropped;
            continue;
        }
        ++kept;
        const vec3 r = vertices[1].direction, wi = vertices[2].direction;
        EXPECT_GT(x::dot(ng, wi) * x::dot(ns, wi), 0);
        const float g = std::fabs(x::dot(r, ns)) * std::fabs(x::dot(wi, ng)) /
                        (std::fabs(x::dot(r, ng)) * std::fabs(x::dot(wi, ns)));
        EXPECT_NEAR(vertices[2].weight.g, g, 1e-3f * g);
    }
    EXPECT_GT(dropped, 50);
    EXPECT_GT(kept, 500);
    // (A camera path may go on below the floor, where its bent normal sends it.)
    for (int i = 0; i < 500; ++i) {
        float x = 8, y = 8;
        tracer.TraceCameraSubPath(x, y, hits, vertices);
        ASSERT_GE(hits.size(), 2u);
        EXPECT_GE(vertices.size(), 3u);
    }
}

// --- random numbers and variants ---

// Every number comes from the context's source: the program-wide generator is left
// as it was by camera and light sub-paths through lenses, soft lights, disks and
// materials.
TEST(SubPaths, DrawOnlyFromTheirOwnSource) {
    Builder b;
    b.Camera("8x8", LookingUp());
    ASSERT_TRUE(b.scene().activeCamera->SetParameter(x::string("f-number"), x::any(2.0f), nullptr));
    b.Quad({-5, -5, 3}, {10, 0, 0}, {0, 10, 0}, b.Grey(0.5f));
    b.Sphere({0, 0, 2}, 0.3f, b.Grey(0.5f)).emittance = b.AreaEmitter(2);
    Oxel::Light& soft = b.Omni({0.5f, 0.5f, 2.5f}, 1);
    soft.softShadow = true;
    b.Omni({0, 0, 500}, 1);
    PathTracer tracer;
    ASSERT_TRUE(b.Prepare(tracer));
    const x::MersenneTwisterState before = x::GlobalRandom;
    PathHits hits;
    PathVertices vertices;
    for (int i = 0; i < 500; ++i) {
        float x = 4, y = 4;
        tracer.TraceCameraSubPath(x, y, hits, vertices);
        tracer.TraceLightSubPath(hits, vertices);
    }
    EXPECT_EQ(x::GlobalRandom.next_index, before.next_index);
    EXPECT_EQ(std::memcmp(x::GlobalRandom.words, before.words, sizeof before.words), 0);
}

// The Metropolis mode with media: without any medium the sub-paths are those of the
// plain Metropolis mode (no stale density of a material sample is taken for the
// medium's); a medium that passes nothing through ends the path where it began; a
// fog scatters at most its event budget's worth per path.
TEST(SubPaths, MediumVariant) {
    Builder b;
    b.Camera("8x8", LookingUp());
    b.Quad({-5, -5, 3}, {0, 10, 0}, {10, 0, 0}, b.Grey(0.7f));  // facing the camera
    b.settings().computeVolumeTransfer = true;
    PathTracer plain, medium;
    ASSERT_TRUE(b.Prepare(plain));
    ASSERT_TRUE(b.Prepare(medium));
    plain.metropolisMode = medium.metropolisMode = true;
    medium.volumetricScattering = medium.unidirectional = plain.unidirectional = true;
    PathHits h1, h2;
    PathVertices v1, v2;
    for (int i = 0; i < 200; ++i) {
        float x = 4, y = 4;
        plain.TraceCameraSubPath(x, y, h1, v1);
        x = 4, y = 4;
        medium.TraceCameraSubPath(x, y, h2, v2);
        ASSERT_EQ(h1.size(), h2.size());
        ASSERT_EQ(v1.size(), v2.size());
        for (std::size_t k = 0; k < v1.size(); ++k) {
            EXPECT_EQ(v1[k].throughput.g, v2[k].throughput.g) << k;
            // (A record whose ray left the scene reached no hit to continue at.)
            if (k < h1.size()) {
                EXPECT_EQ(v1[k].continuation, v2[k].continuation) << k;
            }
        }
    }

    // A medium whose every segment is passed with probability 0.
    struct Wall : path_scene::TestFog {
        Wall() : TestFog({1, 1, 1}) {}
        bool SampleDistance(const x::Ray&, x::ScatterRecord& record, shading_color&, vec3&) const override {
            record.survival_probability = 1;
            return false;
        }
    };
    b.settings().globalMedium = Oxel::Handle::owning(new Wall);
    PathTracer walled;
    ASSERT_TRUE(b.Prepare(walled));
    walled.metropolisMode = walled.volumetricScattering = walled.unidirectional = true;
    float x = 4, y = 4;
    walled.TraceCameraSubPath(x, y, h2, v2);
    EXPECT_EQ(h2.size(), 1u);
    ASSERT_EQ(v2.size(), 1u);
    EXPECT_EQ(v2[0].continuation, 0);

    b.settings().globalMedium = Oxel::Handle::owning(new path_scene::TestFog({0.5f, 0.5f, 0.5f}));
    b.settings().transferRecursionDepth = 2;
    PathTracer foggy;
    ASSERT_TRUE(b.Prepare(foggy));
    foggy.metropolisMode = foggy.volumetricScattering = foggy.unidirectional = true;
    int scattered = 0;
    for (int i = 0; i < 300; ++i) {
        foggy.TraceCameraSubPath(x = 4, y = 4, h2, v2);
        int events = 0;
        for (std::size_t k = 1; k < h2.size(); ++k)
            if (h2[k].medium) {
                ++events;
                EXPECT_EQ(h2[k].model, nullptr);
                EXPECT_EQ(h2[k].face_index, -1);
            }
        EXPECT_LE(events, 2);
        scattered += events;
        for (const PathVertex& v : v2) EXPECT_TRUE(std::isfinite(v.throughput.g));
    }
    EXPECT_GT(scattered, 50);
}

// Continuing a sub-path that ended at a hit: one more scattering there, then on.
TEST(SubPaths, ContinueSubPath) {
    Builder b;
    b.Camera("4x4", LookingUp());
    TwoMirrors(b);
    PathTracer tracer;
    ASSERT_TRUE(b.Prepare(tracer));
    tracer.metropolisMode = true;
    tracer.maxDepth = 1;
    PathHits hits;
    PathVertices vertices;
    float x = 2, y = 2;
    tracer.TraceCameraSubPath(x, y, hits, vertices);
    ASSERT_EQ(hits.size(), 2u);
    ASSERT_EQ(vertices.size(), 2u);
    tracer.ContinueSubPath(hits, vertices);  // at the depth limit: nothing
    EXPECT_EQ(hits.size(), 2u);
    tracer.maxDepth = 10;
    tracer.ContinueSubPath(hits, vertices);
    ASSERT_EQ(hits.size(), 3u);  // on to the second mirror and out
    ASSERT_EQ(vertices.size(), 4u);
    EXPECT_EQ(vertices[2].kind, Oxel::vertex_scattering);
    EXPECT_EQ(vertices[1].continuation, 1);
    EXPECT_GT(vertices[3].direction.y, 0.9f);
    tracer.ContinueSubPath(hits, vertices);  // it left the scene: nothing to continue
    EXPECT_EQ(vertices.size(), 4u);
}

}  // namespace
