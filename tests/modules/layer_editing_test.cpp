// Editing a channel's colour and bitmap layers, and wrapping a template tree into
// texture modules: each shape of channel the editors meet, and the wrapped modules
// checked against the tree itself (the same colour wherever it is evaluated).
#include "core/shading/textures/bitmap_texture.h"
#include "core/shading/procedural/checker_texture.h"
#include "core/shading/textures/textures.h"
#include "modules/textures/layer_editing.h"
#include "texture_modules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using TextureHandle = x::iconnector<x::texture>;
using testing_textures::Engine;
using x::shading_color;
namespace kind = x::texture_kind;

// A 2 x 2 picture of four different colours, as a bitmap list entry's images.
Oxel::BitmapLayerRecord picture(std::uint8_t bias) {
    auto* pyramid = new Oxel::ColorPyramid;
    pyramid->base.resize(2, 2);
    for (unsigned y = 0; y < 2; ++y)
        for (unsigned x = 0; x < 2; ++x)
            pyramid->base.at(x, y) = {std::uint8_t(bias + 100 * x), std::uint8_t(bias + 90 * y), std::uint8_t(bias)};
    Oxel::BitmapLayerRecord r;
    r.color = x::iconnector<Oxel::ColorPyramid>::owning(pyramid);
    return r;
}

TextureHandle constant(float r, float g, float b) { return TextureHandle::owning(new x::ConstantTexture({r, g, b})); }
TextureHandle bitmap(const Oxel::BitmapLayerRecord& images) {
    auto* t = new x::BitmapTexture;
    t->color = images.color;
    return TextureHandle::owning(t);
}
TextureHandle checker() {
    auto* t = new x::CheckerTexture;
    t->set_colors({0.1f, 0.2f, 0.3f}, {0.9f, 0.8f, 0.7f});
    return TextureHandle::owning(t);
}
template <class L>
TextureHandle layered(std::initializer_list<std::pair<TextureHandle, float>> layers) {
    auto* t = new L;
    for (const auto& [layer, weight] : layers) {
        t->layers.push_back(layer);
        if constexpr (std::is_same_v<L, x::BlendedTexture>) t->weights.push_back(weight);
    }
    return TextureHandle::owning(t);
}

const x::BlendedTexture& blended_of(const TextureHandle& h) {
    EXPECT_EQ(h->kind(), kind::blended);
    return static_cast<const x::BlendedTexture&>(*h);
}
shading_color colour_of(const x::texture& t) {
    EXPECT_EQ(t.kind(), kind::constant);
    return static_cast<const x::ConstantTexture&>(t).color;
}
void expect_colour(const shading_color& c, float r, float g, float b) {
    EXPECT_FLOAT_EQ(c.r, r);
    EXPECT_FLOAT_EQ(c.g, g);
    EXPECT_FLOAT_EQ(c.b, b);
}

shading_color at(const x::texture& t, float u, float v) {
    shading_color c;
    t.evaluate_at(u, v, 0, c);
    return c;
}

}  // namespace

TEST(LayerEditing, ColourLayerByChannelShape) {
    const shading_color c{1, 0.5f, 0};
    // Empty: a single constant of colour x weight.
    TextureHandle empty;
    ASSERT_TRUE(Oxel::SetColorLayer(empty, c, 0.5f));
    expect_colour(colour_of(*empty), 0.5f, 0.25f, 0);
    // A constant changes in place.
    TextureHandle k = constant(3, 3, 3);
    const x::texture* before = k.get();
    ASSERT_TRUE(Oxel::SetColorLayer(k, c, 2));
    EXPECT_EQ(k.get(), before);
    expect_colour(colour_of(*k), 2, 1, 0);
    // A bitmap and a procedural stay as layer 0 (weight 1) beside the new colour layer;
    // a second call edits that layer instead of adding one.
    for (TextureHandle t : {bitmap(picture(10)), checker()}) {
        const x::texture* old = t.get();
        ASSERT_TRUE(Oxel::SetColorLayer(t, c, 0.25f));
        ASSERT_TRUE(Oxel::SetColorLayer(t, {0, 1, 0}, 0.75f));
        const x::BlendedTexture& b = blended_of(t);
        ASSERT_EQ(b.layers.size(), 2u);
        EXPECT_EQ(b.layers[0].get(), old);
        EXPECT_EQ(b.weight(0), 1.0f);
        expect_colour(colour_of(*b.layers[1]), 0, 1, 0);  // a layer's colour is not scaled
        EXPECT_EQ(b.weight(1), 0.75f);
    }
    // A blended channel: its first constant layer (after an empty one), else a new one.
    TextureHandle mixed = layered<x::BlendedTexture>({{TextureHandle(), 1}, {constant(0.5f, 0.5f, 0.5f), 2}});
    ASSERT_TRUE(Oxel::SetColorLayer(mixed, {0.6f, 0.6f, 0.6f}, 1));
    ASSERT_EQ(blended_of(mixed).layers.size(), 2u);
    expect_colour(colour_of(*blended_of(mixed).layers[1]), 0.6f, 0.6f, 0.6f);
    EXPECT_EQ(blended_of(mixed).weight(1), 1.0f);
    TextureHandle none = layered<x::BlendedTexture>({{checker(), 0.3f}});
    ASSERT_TRUE(Oxel::SetColorLayer(none, c, 0.4f));
    ASSERT_EQ(blended_of(none).layers.size(), 2u);
    EXPECT_EQ(blended_of(none).weight(1), 0.4f);
    // Combined and synthesis channels are refused untouched.
    for (TextureHandle t : {layered<x::CombinedTexture>({{constant(1, 1, 1), 1}}),
                            layered<x::SynthesisTexture>({{constant(1, 1, 1), 1}})}) {
        const x::texture* old = t.get();
        EXPECT_FALSE(Oxel::SetColorLayer(t, c, 1));
        EXPECT_FALSE(Oxel::SetBitmapLayer(t, picture(0), 1));
        EXPECT_EQ(t.get(), old);
        expect_colour(colour_of(*static_cast<const x::LayeredTexture&>(*t).layers[0]), 1, 1, 1);
    }
}

TEST(LayerEditing, BitmapLayerByChannelShape) {
    const Oxel::BitmapLayerRecord images = picture(40);
    // Empty: one bitmap layer, layered even with weight 1.
    TextureHandle empty;
    ASSERT_TRUE(Oxel::SetBitmapLayer(empty, images, 1));
    ASSERT_EQ(blended_of(empty).layers.size(), 1u);
    EXPECT_EQ(blended_of(empty).layers[0]->kind(), kind::bitmap);
    EXPECT_EQ(static_cast<const x::BitmapTexture&>(*blended_of(empty).layers[0]).color, images.color);
    // A lone bitmap keeps its placement and takes only the images.
    TextureHandle lone = bitmap(picture(0));
    auto& old = static_cast<x::BitmapTexture&>(*lone);
    old.offset_x = 0.25f, old.scale_y = 3, old.rotation = 30, old.projection = x::BitmapTexture::projection_cubic;
    old.smooth = false, old.inverted = true, old.alpha_channel = true;
    ASSERT_TRUE(Oxel::SetBitmapLayer(lone, images, 0.5f));
    ASSERT_EQ(blended_of(lone).layers.size(), 1u);
    EXPECT_EQ(blended_of(lone).weight(0), 0.5f);
    const auto& kept = static_cast<const x::BitmapTexture&>(*blended_of(lone).layers[0]);
    EXPECT_EQ(kept.color, images.color);
    EXPECT_FALSE(kept.alpha_channel);
    EXPECT_EQ(kept.offset_x, 0.25f);
    EXPECT_EQ(kept.scale_y, 3.0f);
    EXPECT_EQ(kept.rotation, 30.0f);
    EXPECT_EQ(kept.projection, x::BitmapTexture::projection_cubic);
    EXPECT_FALSE(kept.smooth);
    EXPECT_TRUE(kept.inverted);
    // A constant stays as layer 0 beside the bitmap; a blended channel's first bitmap
    // layer takes the images and weight.
    TextureHandle k = constant(0.2f, 0.4f, 0.1f);
    ASSERT_TRUE(Oxel::SetBitmapLayer(k, images, 0.7f));
    ASSERT_EQ(blended_of(k).layers.size(), 2u);
    expect_colour(colour_of(*blended_of(k).layers[0]), 0.2f, 0.4f, 0.1f);
    EXPECT_EQ(blended_of(k).weight(1), 0.7f);
    const Oxel::BitmapLayerRecord other = picture(90);
    ASSERT_TRUE(Oxel::SetBitmapLayer(k, other, 0));
    ASSERT_EQ(blended_of(k).layers.size(), 2u);
    EXPECT_EQ(static_cast<const x::BitmapTexture&>(*blended_of(k).layers[1]).color, other.color);
    EXPECT_EQ(blended_of(k).weight(1), 0.0f);
}

TEST(LayerEditing, WrappedModulesRenderAsTheTree) {
    Engine e;
    const Oxel::BitmapLayerRecord images = picture(30);
    struct Case {
        const char* name;
        TextureHandle tree;
        const char* module;  // the wrapped top module
    };
    const Case cases[] = {
        {"constant", constant(0.2f, 0.4f, 0.1f), "Constant Texture"},
        {"bitmap", bitmap(images), "Bitmap Texture"},
        {"checker", checker(), "Checker Texture"},
        {"bitmap and colour", layered<x::BlendedTexture>({{bitmap(images), 0.7f}, {constant(0.5f, 0.5f, 0.5f), 2}}),
         "Weighted Texture"},
        {"one layer of weight 1", layered<x::BlendedTexture>({{bitmap(images), 1}}), "Bitmap Texture"},
        {"one layer of weight 0.5", layered<x::BlendedTexture>({{bitmap(images), 0.5f}}), "Weighted Texture"},
        {"zero weights and black dropped",
         layered<x::BlendedTexture>({{checker(), 0}, {constant(0, 0, 0), 1}, {constant(0.3f, 0.2f, 0.1f), 1}}),
         "Constant Texture"},
        {"combined", layered<x::CombinedTexture>({{bitmap(images), 1}, {constant(0.5f, 1, 0.25f), 1}}),
         "Combined Texture"},
        {"synthesis", layered<x::SynthesisTexture>({{checker(), 1}, {constant(0.5f, 1, 0.25f), 1}}),
         "Synthesis Texture"},
        {"nested", layered<x::BlendedTexture>({{layered<x::CombinedTexture>({{checker(), 1}, {bitmap(images), 1}}), 0.5f},
                                               {constant(0.1f, 0.1f, 0.4f), 1}}),
         "Weighted Texture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const x::iconnector<Oxel::Texture> wrapped = Oxel::WrapTextureHandle(&c.tree, *e.linker, true);
        ASSERT_FALSE(wrapped.empty());
        EXPECT_STREQ(wrapped->GetModuleName().c_str(), c.module);
        const x::texture* part = wrapped->GetConstTexture();
        ASSERT_NE(part, nullptr);
        EXPECT_NE(part, c.tree.get());  // a copy: later edits of the tree do not reach it
        for (float u : {0.1f, 0.4f, 0.6f, 0.9f})
            for (float v : {0.2f, 0.7f}) {
                const shading_color want = at(*c.tree, u, v), got = at(*part, u, v);
                EXPECT_FLOAT_EQ(got.r, want.r) << u << " " << v;
                EXPECT_FLOAT_EQ(got.g, want.g) << u << " " << v;
                EXPECT_FLOAT_EQ(got.b, want.b) << u << " " << v;
            }
    }
    // Nothing to make: empty results.
    const TextureHandle black = constant(0, 0, 0), empty;
    EXPECT_TRUE(Oxel::WrapTextureHandle(&black, *e.linker, true).empty());
    EXPECT_FALSE(Oxel::WrapTextureHandle(&black, *e.linker, false).empty());
    EXPECT_TRUE(Oxel::WrapTextureHandle(&empty, *e.linker, true).empty());
    EXPECT_TRUE(Oxel::WrapTextureHandle(nullptr, *e.linker, true).empty());
    // Without pruning every layer stays, a weight of 0 and a black layer too.
    const TextureHandle kept = layered<x::BlendedTexture>({{checker(), 0}, {constant(0, 0, 0), 1}});
    const x::iconnector<Oxel::Texture> all = Oxel::WrapTextureHandle(&kept, *e.linker, false);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all->GetChildCount(), 2u);
}
