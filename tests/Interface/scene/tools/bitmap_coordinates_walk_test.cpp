// The bitmap walk over a set of models: which bitmap textures it reaches (materials
// and their layers, emittances, both modifiers, through weighted, combined and
// synthesis textures), what it writes, and how it tells that the placements differ.
#include "Interface/scene/tools/bitmap_coordinates_walk.h"

#include "core/kinds/appearance/emittance.h"
#include "core/kinds/appearance/material.h"
#include "core/shading/textures/bitmap_texture.h"
#include "core/shading/textures/textures.h"
#include "engine/scene/model.h"
#include "modules/module_engine.h"
#include "modules/textures/textures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using Oxel::Handle;
using Models = x::array<x::iconnector<Oxel::Model>>;

const float not_a_number = std::numeric_limits<float>::quiet_NaN();

x::iconnector<Oxel::Texture> bitmap(float offset_x, std::int32_t projection = 0) {
    x::BitmapTexture b;
    b.offset_x = offset_x;
    b.projection = projection;
    return Oxel::NewBitmapTexture(b);
}

// The bitmap part of a texture module.
x::BitmapTexture& part(const x::iconnector<Oxel::Texture>& t) {
    return const_cast<x::BitmapTexture&>(static_cast<const x::BitmapTexture&>(*t->GetConstTexture()));
}

testing_modules::Engine& engine() {
    static testing_modules::Engine e;
    return e;
}

// A model whose "Whitted Material" has the texture as its diffuse colour.
x::iconnector<Oxel::Model> diffuse_model(const Handle& texture) {
    auto model = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    model->material = engine().make("Whitted Material", Oxel::type_material);
    if (!texture.empty()) {
        EXPECT_TRUE(model->material->SetChild(x::string("./Diffuse/"), texture, Oxel::type_texture));
    }
    return model;
}

}  // namespace

// Offsets X found in this order: the first is reported, and any other value (a NaN
// on either side included) raises the flag.
TEST(BitmapCoordinatesWalk, TheFirstValueIsReportedAndAnyOtherRaisesItsFlag) {
    struct Case {
        std::vector<float> offsets;
        bool differs;
    };
    const Case cases[] = {{{0.5f, 0.7f, 0.5f}, true},
                          {{0.5f, 0.5f, 0.7f}, true},
                          {{0.5f, 0.5f}, false},
                          {{not_a_number, not_a_number}, true},
                          {{0.5f, not_a_number}, true},
                          {{not_a_number}, false}};
    for (const Case& c : cases) {
        Models models;
        for (float o : c.offsets) models.push_back(diffuse_model(bitmap(o)));
        BitmapCoordinateValues v;
        ASSERT_EQ(CollectBitmapCoordinates(models, v), c.offsets.size());
        EXPECT_EQ(v.offset_x_differs, c.differs) << c.offsets.size() << " offsets from " << c.offsets[0];
        if (std::isnan(c.offsets[0])) {
            EXPECT_TRUE(std::isnan(v.offset_x));
        } else {
            EXPECT_EQ(v.offset_x, c.offsets[0]);
        }
        EXPECT_FALSE(v.offset_y_differs || v.scale_x_differs || v.scale_y_differs || v.rotation_differs ||
                     v.projection_differs);
    }

    // Mixed projections: the first one's, flagged.
    Models mixed;
    mixed.push_back(diffuse_model(bitmap(0, x::BitmapTexture::projection_uv)));
    mixed.push_back(diffuse_model(bitmap(0, x::BitmapTexture::projection_spherical)));
    BitmapCoordinateValues v;
    ASSERT_EQ(CollectBitmapCoordinates(mixed, v), 2u);
    EXPECT_EQ(v.projection, x::BitmapTexture::projection_uv);
    EXPECT_TRUE(v.projection_differs);
}

// Nothing selected, or models without a bitmap: nothing reached, nothing written,
// the flags cleared and the values left as they were.
TEST(BitmapCoordinatesWalk, WithoutABitmapNothingIsReachedOrWritten) {
    Models none;
    none.push_back(x::iconnector<Oxel::Model>());
    none.push_back(diffuse_model(Oxel::NewConstantTexture(x::shading_color(1, 0, 0))));
    none.push_back(x::iconnector<Oxel::Model>::owning(new Oxel::Model));
    for (const Models& models : {Models(), none}) {
        BitmapCoordinateValues v;
        v.offset_x = 42;
        v.scale_y_differs = true;
        EXPECT_EQ(ApplyBitmapCoordinate(models, field_scale_x, 3, 0), 0u);
        EXPECT_EQ(CollectBitmapCoordinates(models, v), 0u);
        EXPECT_EQ(v.offset_x, 42);
        EXPECT_FALSE(v.scale_y_differs);
    }
}

// Every field code writes its own field and no other; a NaN and an unknown code write
// nothing but still count the bitmap.
TEST(BitmapCoordinatesWalk, EachCodeWritesItsFieldOnlyAndNaNIsNeverWritten) {
    struct Case {
        std::int32_t field;
        float value;
        std::int32_t projection;
        float expected[5];  // offset X, offset Y, scale X, scale Y, rotation
        std::int32_t expected_projection;
    };
    const Case cases[] = {
        {field_projection, 9, 2, {0.5f, 0, 1, 1, 0}, 2}, {field_offset_x, 3, 2, {3, 0, 1, 1, 0}, 0},
        {field_offset_y, 3, 2, {0.5f, 3, 1, 1, 0}, 0},   {field_scale_x, 3, 2, {0.5f, 0, 3, 1, 0}, 0},
        {field_scale_y, 3, 2, {0.5f, 0, 1, 3, 0}, 0},    {field_rotation, 250, 2, {0.5f, 0, 1, 1, 250}, 0},
        {field_scale_x, not_a_number, 2, {0.5f, 0, 1, 1, 0}, 0},  {6, 3, 2, {0.5f, 0, 1, 1, 0}, 0},
        {-1, 3, 2, {0.5f, 0, 1, 1, 0}, 0},
    };
    for (const Case& c : cases) {
        const x::iconnector<Oxel::Texture> t = bitmap(0.5f);
        Models models;
        models.push_back(diffuse_model(t));
        EXPECT_EQ(ApplyBitmapCoordinate(models, c.field, c.value, c.projection), 1u) << c.field;
        const x::BitmapTexture& b = part(t);
        const float got[5] = {b.offset_x, b.offset_y, b.scale_x, b.scale_y, b.rotation};
        for (int k = 0; k < 5; ++k) EXPECT_EQ(got[k], c.expected[k]) << "code " << c.field << " field " << k + 1;
        EXPECT_EQ(b.projection, c.expected_projection) << c.field;
    }
}

// Every place a bitmap can hang off a model: the material's link, a bitmap inside a
// combined texture inside a layer of a layered material, the emittance's radiance,
// the bump (intersection) and alpha (acceptance) modifiers' textures; a texture
// reached twice is written and counted twice and compared with itself.
TEST(BitmapCoordinatesWalk, ReachesEveryModuleOfAModelToAnyDepth) {
    testing_modules::Engine& e = engine();
    const x::iconnector<Oxel::Texture> in_material = bitmap(1), in_layer = bitmap(2), in_light = bitmap(3),
                                       in_bump = bitmap(4), in_alpha = bitmap(5), shared = bitmap(6);

    auto first = diffuse_model(in_material);
    Handle bump = e.make("Bump Mapping", Oxel::type_intersection_modifier);
    ASSERT_TRUE(bump->SetChild(x::string("./Texture/"), in_bump, Oxel::type_any));
    first->intersectionModifier = bump;
    Handle alpha = e.make("Alpha Mapping", Oxel::type_acceptance_modifier);
    ASSERT_TRUE(alpha->SetChild(x::string("./Texture/"), in_alpha, Oxel::type_any));
    first->acceptanceModifier = alpha;
    Handle light = e.make("Omni Light", Oxel::type_emittance);
    ASSERT_TRUE(light->SetChild(x::string("./Radiance/"), in_light, Oxel::type_any));
    first->emittance = light;

    auto second = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    second->material = e.make("Layered Material", Oxel::type_material);
    ASSERT_TRUE(second->material->ExecuteCommand(x::string("Add Whitted Material"), &e.stack));
    x::array<Handle> links;
    links.push_back(Oxel::NewConstantTexture(x::shading_color(1, 1, 1)));
    links.push_back(in_layer);
    ASSERT_TRUE(second->material->GetChild(0)->SetChild(x::string("./Diffuse/"), Oxel::NewCombinedTexture(links),
                                                        Oxel::type_texture));
    x::array<Handle> weighted;
    weighted.push_back(shared);
    ASSERT_TRUE(second->material->GetChild(0)->SetChild(x::string("./Specular/"),
                                                        Oxel::NewWeightedTexture(weighted, x::array<float>()),
                                                        Oxel::type_texture));
    auto third = diffuse_model(shared);

    Models models;
    models.push_back(first);
    models.push_back(second);
    models.push_back(third);
    BitmapCoordinateValues v;
    ASSERT_EQ(CollectBitmapCoordinates(models, v), 7u);
    EXPECT_EQ(v.offset_x, 1);  // the material's comes first
    EXPECT_TRUE(v.offset_x_differs);

    ASSERT_EQ(ApplyBitmapCoordinate(models, field_offset_x, 0.25f, 0), 7u);
    for (const auto* t : {&in_material, &in_layer, &in_light, &in_bump, &in_alpha, &shared})
        EXPECT_EQ(part(*t).offset_x, 0.25f) << "bitmap " << (t - &in_material);
    ASSERT_EQ(CollectBitmapCoordinates(models, v), 7u);
    EXPECT_FALSE(v.offset_x_differs);

    // The same bitmap twice: counted twice, no flag.
    Models twice;
    twice.push_back(third);
    twice.push_back(third);
    EXPECT_EQ(CollectBitmapCoordinates(twice, v), 2u);
    EXPECT_FALSE(v.offset_x_differs || v.projection_differs);
}

// Only the three layered kinds are descended into, and a layered texture that holds
// itself is walked once along each way, so the walk ends.
TEST(BitmapCoordinatesWalk, OnlyLayeredKindsAreDescendedAndCyclesEnd) {
    x::BitmapTexture b;
    x::CombinedTexture combined;
    combined.layers.push_back(x::iconnector<x::texture>::referring(&b));
    combined.layers.push_back(x::iconnector<x::texture>());
    combined.layers.push_back(x::iconnector<x::texture>::referring(&combined));
    unsigned count = 0;
    SetBitmapTextureCoordinate(&combined, count, field_scale_y, 2, 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(b.scale_y, 2);

    x::ConstantTexture constant;  // not a container, whatever it might hold
    count = 0;
    SetBitmapTextureCoordinate(&constant, count, field_scale_y, 3, 0);
    SetBitmapTextureCoordinate(nullptr, count, field_scale_y, 3, 0);
    EXPECT_EQ(count, 0u);
    combined.layers = x::array<x::iconnector<x::texture>>();
}
