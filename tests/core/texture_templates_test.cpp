// The texture templates: constant, layered (blended, combined, synthesis) and bitmap
// textures with their projections, placement, inversion and bump gradient, checked
// against hand-computed values and structured geometry.
#include "core/geometry/shapes/triangle.h"
#include "core/image/bitmapinfo.h"
#include "core/shading/textures/bitmap_texture.h"
#include "core/shading/textures/texture_layers.h"
#include "core/shading/textures/textures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using x::shading_color;
using x::vec2;
using x::vec3;

x::iconnector<x::texture> constant(float r, float g, float b) {
    return x::iconnector<x::texture>::owning(new x::ConstantTexture(shading_color(r, g, b)));
}

shading_color at(const x::texture& t, float u, float v, float w = 0) {
    shading_color c;
    t.evaluate_at(u, v, w, c);
    return c;
}

// A hit whose shading normal (in world and model coordinates) is n.
x::ShadingRecord hit_with_normal(const vec3& n, const vec3& point = vec3(0, 0, 0)) {
    x::ShadingRecord hit;
    hit.mapping_normal = n;
    hit.shading_frame.origin = point;
    return hit;
}

TEST(LayeredTextures, EmptySingleAndMixedLayers) {
    x::BlendedTexture blended;
    EXPECT_TRUE(blended.is_black());
    EXPECT_TRUE(blended.is_uniform());
    x::ShadingRecord hit;
    EXPECT_EQ(blended.bump_normal(hit), vec3(0, 0, 1));

    // Weights 0.5 and 0.5 over one colour give that colour; -1 subtracts.
    blended.layers.push_back(constant(0.2f, 0.4f, 0.8f));
    blended.layers.push_back(constant(0.2f, 0.4f, 0.8f));
    blended.weights.push_back(0.5f);
    blended.weights.push_back(0.5f);
    EXPECT_FLOAT_EQ(at(blended, 0, 0).g, 0.4f);
    blended.weights[1] = -1;
    EXPECT_FLOAT_EQ(at(blended, 0, 0).b, -0.4f);
    // A layer of weight 0 is left out of the black test.
    blended.weights[0] = 0;
    blended.layers[1] = constant(0, 0, 0);
    EXPECT_TRUE(blended.is_black());

    x::CombinedTexture combined;
    combined.layers.push_back(constant(0.5f, 1, 2));
    EXPECT_EQ(at(combined, 0, 0).b, 2.0f);  // one layer: its colour exactly
    combined.layers.push_back(constant(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(at(combined, 0, 0).r, 0.25f);
    combined.layers.push_back(constant(0, 0, 0));
    EXPECT_TRUE(combined.is_black());

    // Synthesis: the chain reads each colour as the next layer's coordinates.
    x::SynthesisTexture synthesis;
    synthesis.layers.push_back(constant(0.1f, 0.2f, 0.3f));
    synthesis.layers.push_back(constant(0.7f, 0.7f, 0.7f));
    EXPECT_EQ(at(synthesis, 0, 0).r, 0.7f);
    EXPECT_TRUE(synthesis.is_uniform());
    shading_color average;
    synthesis.average_color(average);
    EXPECT_EQ(average.g, 0.7f);
}

// A layer that only answers the two predicates the blend must not weigh alike.
struct FlaggedTexture : x::texture {
    bool view_dependent = false, uniform = true;
    bool is_view_dependent() const override { return view_dependent; }
    bool is_uniform() const override { return uniform; }
};

TEST(LayeredTextures, WeightedBlendIsAnUnclampedSum) {
    struct Case {
        const char* what;
        std::vector<shading_color> layers;
        std::vector<float> weights;
        shading_color expected;
    };
    const Case cases[] = {
        {"no layers", {}, {}, {0, 0, 0}},
        {"half white, half black", {{1, 1, 1}, {0, 0, 0}}, {0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}},
        {"extrapolated", {{1, 1, 1}, {0.25f, 0.5f, 1}}, {2, -1}, {1.75f, 1.5f, 1}},
        {"below zero", {{0, 0, 0}, {0.25f, 0.5f, 1}}, {2, -1}, {-0.25f, -0.5f, -1}},
    };
    for (const Case& c : cases) {
        x::BlendedTexture blended;
        for (std::size_t i = 0; i < c.layers.size(); ++i) {
            blended.layers.push_back(constant(c.layers[i].r, c.layers[i].g, c.layers[i].b));
            blended.weights.push_back(c.weights[i]);
        }
        shading_color average;
        blended.average_color(average);
        x::ShadingRecord hit;
        shading_color lit;
        blended.evaluate(vec3(0, 0, 1), hit, lit);
        for (const shading_color& got : {at(blended, 0.3f, 0.6f), average, lit}) {
            EXPECT_EQ(got.r, c.expected.r) << c.what;
            EXPECT_EQ(got.g, c.expected.g) << c.what;
            EXPECT_EQ(got.b, c.expected.b) << c.what;
        }
    }
    x::BlendedTexture none;
    x::ShadingRecord hit;
    EXPECT_EQ(none.bump_normal(hit), vec3(0, 0, 1));
    EXPECT_FALSE(none.is_view_dependent());

    // Weight 0 keeps a layer out of the uniform test but not out of view dependence.
    x::BlendedTexture flagged;
    auto* layer = new FlaggedTexture;
    layer->view_dependent = true;
    layer->uniform = false;
    flagged.layers.push_back(x::iconnector<x::texture>::owning(layer));
    flagged.weights.push_back(0);
    EXPECT_TRUE(flagged.is_view_dependent());
    EXPECT_TRUE(flagged.is_uniform());
    flagged.weights[0] = 0.5f;
    EXPECT_FALSE(flagged.is_uniform());
}

// The combined bump normal is the product rule on the luminances: with normals N_j
// and luminances L_j, sum_j N_j prod_{k != j} L_k; the same for more than six layers.
TEST(LayeredTextures, CombinedBumpNormalIsTheProductRule) {
    for (int n : {2, 3, 8}) {
        x::CombinedTexture combined;
        float expected_z = 0;
        std::vector<float> lum;
        for (int k = 0; k < n; ++k) {
            float g = 0.5f + 0.05f * k;
            combined.layers.push_back(constant(0, g, 0));
            lum.push_back(shading_color(0, g, 0).luminance());
        }
        for (int j = 0; j < n; ++j) {
            float p = 1;
            for (int k = 0; k < n; ++k)
                if (k != j) p *= lum[k];
            expected_z += p;
        }
        x::ShadingRecord hit;
        vec3 b = combined.bump_normal(hit);
        EXPECT_FLOAT_EQ(b.z, expected_z) << n;
        EXPECT_EQ(b.x, 0.0f);
    }
}

// A bitmap texture over a 2 x 2 colour pyramid of known pixels.
x::BitmapTexture two_by_two() {
    x::BitmapTexture b;
    b.color = x::iconnector<Oxel::ColorPyramid>::owning(new Oxel::ColorPyramid);
    b.color->base.resize(2, 2);
    b.color->base.at(0, 0) = {0, 0, 0};
    b.color->base.at(1, 0) = {255, 0, 0};
    b.color->base.at(0, 1) = {0, 255, 0};
    b.color->base.at(1, 1) = {0, 0, 255};
    b.color->average = {0.25f, 0.25f, 0.25f};
    b.smooth = false;
    return b;
}

TEST(BitmapTexture, ProjectionsOfTheModelNormal) {
    struct Case {
        std::int32_t projection;
        vec3 normal, point;
        vec2 uv;
    } cases[] = {
        {3, {0, 0, 1}, {}, {0, 1}},                    // spherical: north pole
        {3, {0, 0, -1}, {}, {0, 0}},                   // south pole
        {3, {-1, 0, 0}, {}, {0.5f, 0.5f}},             // u = pi / 2 pi
        {2, {0, -1, 0.5f}, {}, {0.75f, 0.5f}},         // cylindrical: v = d.z
        {1, {0.5f, 0.5f, 0.2f}, {3, 4, 5}, {3, 5}},    // cubic: the y face
        {1, {0.9f, 0.1f, 0.2f}, {3, 4, 5}, {4, 5}},    // the x face
        {1, {0.1f, 0.1f, -0.9f}, {3, 4, 5}, {3, 4}},   // the z face, either side
    };
    for (const Case& c : cases) {
        x::ShadingRecord hit = hit_with_normal(c.normal, c.point);
        hit.projection = c.projection;
        vec2 uv = x::HitTextureCoordinates(hit);
        EXPECT_NEAR(uv.x, c.uv.x, 1e-6f) << c.projection;
        EXPECT_NEAR(uv.y, c.uv.y, 1e-6f) << c.projection;
        EXPECT_EQ(hit.texture_area_ratio, 1.0f);
    }
}

// UV on a triangle (0,0,0), (2,0,0), (2,2,0) with the default corners (0,0), (1,0),
// (1,1): the texture coordinates are the point's x/2, y/2, and the texture area per
// surface area is 0.5 / 2.
TEST(BitmapTexture, UvOnATriangleAndPlacement) {
    x::triangle tri(vec3(0, 0, 0), vec3(2, 0, 0), vec3(2, 2, 0));
    for (vec3 p : {vec3(1.5f, 0.5f, 0), vec3(2, 2, 0), vec3(1, 1, 0), vec3(0.5f, 0.25f, 0)}) {
        x::ShadingRecord hit = hit_with_normal(vec3(0, 0, 1), p);
        hit.geometry = &tri;
        vec2 uv = x::HitTextureCoordinates(hit);
        EXPECT_NEAR(uv.x, p.x / 2, 1e-5f);
        EXPECT_NEAR(uv.y, p.y / 2, 1e-5f);
        EXPECT_NEAR(hit.texture_area_ratio, 0.25f, 1e-6f);
    }
    // Rotation 90 turns (1, 0) into (0, 1); then scale and offset.
    x::BitmapTexture b;
    vec2 r = b.place(vec2(1, 0));
    b.rotation = 90;
    r = b.place(vec2(1, 0));
    EXPECT_NEAR(r.x, 0, 1e-6f);
    EXPECT_NEAR(r.y, 1, 1e-6f);
    b.rotation = 0, b.scale_x = 2, b.offset_x = 0.5f;
    EXPECT_EQ(b.place(vec2(1, 3)).x, 2.5f);
}

TEST(BitmapTexture, InversionBumpAndFlags) {
    shading_color c = x::BitmapTexture::invert(shading_color(0.25f, 1, 3));
    EXPECT_EQ(c.r, 0.75f);
    EXPECT_EQ(c.g, 0.0f);
    EXPECT_EQ(c.b, 0.0f);

    x::BitmapTexture empty;
    EXPECT_TRUE(empty.is_black());
    EXPECT_TRUE(empty.is_uniform());
    empty.inverted = true;
    EXPECT_FALSE(empty.is_black());

    // A constant image has no gradient.
    x::BitmapTexture flat;
    flat.color = x::iconnector<Oxel::ColorPyramid>::owning(new Oxel::ColorPyramid);
    flat.color->base.resize(4, 4);
    for (unsigned y = 0; y < 4; ++y)
        for (unsigned x = 0; x < 4; ++x) flat.color->base.at(x, y) = {90, 120, 30};
    x::ShadingRecord hit = hit_with_normal(vec3(0, 0, 1));
    EXPECT_EQ(flat.bump_normal(hit), vec3(0, 0, 0.25f));

    // Nearest lookups read the pixels; inverted they are mirrored.
    x::BitmapTexture b = two_by_two();
    EXPECT_EQ(at(b, 0.75f, 0.25f).r, 1.0f);
    EXPECT_EQ(at(b, 0.25f, 0.75f).g, 1.0f);
    b.inverted = true;
    EXPECT_EQ(at(b, 0.75f, 0.25f).r, 0.0f);
    EXPECT_EQ(at(b, 0.75f, 0.25f).g, 1.0f);
    shading_color average;
    b.average_color(average);
    EXPECT_EQ(average.r, 0.75f);
    // A float bitmap wins over the pyramid.
    b.inverted = false;
    b.hdr_image = x::iconnector<x::float_bitmap>::owning(new x::float_bitmap);
    b.hdr_image->resize(1, 1);
    b.hdr_image->at(0, 0) = {4, 5, 6};
    EXPECT_EQ(at(b, 0.3f, 0.9f).b, 6.0f);
}

TEST(TextureLayers, CountsWeightsAndIntensities) {
    x::ConstantTexture grey(shading_color(0.5f, 0.5f, 0.5f));
    float colour[3], intensity;
    ASSERT_TRUE(Oxel::GetColourIntensity(&grey, colour, intensity));
    EXPECT_EQ(intensity, 1.0f);
    EXPECT_EQ(colour[0], 0.5f);
    x::BitmapTexture bitmap;
    EXPECT_EQ(Oxel::GetLayerCount(&bitmap), 1u);
    EXPECT_EQ(Oxel::GetLayerType(&bitmap, 0), Oxel::layer_none);
    EXPECT_EQ(Oxel::GetLayerWeight(&bitmap, 0), 1.0f);
    EXPECT_EQ(Oxel::GetLayerWeight(&bitmap, 1), 0.0f);
    float weight;
    EXPECT_EQ(Oxel::FindFirstBitmapLayer(&bitmap, weight), &bitmap);
    EXPECT_EQ(Oxel::FindNextBitmapLayer(&bitmap, &bitmap, weight), nullptr);
    EXPECT_FALSE(Oxel::GetColourIntensity(nullptr, colour, intensity));
    ASSERT_TRUE(Oxel::GetColourIntensityOrBlack(&bitmap, colour, intensity));
    EXPECT_EQ(intensity, 0.0f);

    x::SynthesisTexture synthesis;
    synthesis.layers.push_back(x::iconnector<x::texture>::owning(new x::CombinedTexture));
    EXPECT_EQ(Oxel::GetLayerType(&synthesis, 0), Oxel::layer_combined);
    Oxel::BitmapLayerRecord record;
    x::BitmapTexture source = two_by_two();
    ASSERT_TRUE(Oxel::GetBitmapLayer(&source, record, weight));
    EXPECT_EQ(record.color, source.color);
    EXPECT_EQ(weight, 1.0f);
}

}  // namespace
