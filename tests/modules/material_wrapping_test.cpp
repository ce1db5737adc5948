// The editors' side of texture channels and model looks: template trees wrapped into
// modules and read back through the layer readers, the composite templates' child
// operations, channels re-linked in place, and one model's look copied into another.
#include "core/kinds/emittance.h"
#include "core/shading/bitmap_texture.h"
#include "core/shading/proceduraltexture.h"
#include "core/shading/textures.h"
#include "engine/scene/modelpackage.h"
#include "modules/materials/materials.h"
#include "modules/materials/model_components.h"
#include "modules/textures/layer_editing.h"
#include "texture_modules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Oxel::Handle;
using TextureHandle = x::iconnector<x::texture>;
using testing_textures::Engine;
using x::shading_color;

Oxel::BitmapLayerRecord picture(std::uint8_t bias) {
    auto* pyramid = new Oxel::ColorPyramid;
    pyramid->base.resize(2, 2);
    pyramid->base.at(0, 0) = {bias, bias, bias};
    Oxel::BitmapLayerRecord r;
    r.color = x::iconnector<Oxel::ColorPyramid>::owning(pyramid);
    return r;
}
TextureHandle constant(float r, float g, float b) { return TextureHandle::owning(new x::ConstantTexture({r, g, b})); }
TextureHandle bitmap(std::uint8_t bias) {
    auto* t = new x::BitmapTexture;
    t->color = picture(bias).color;
    return TextureHandle::owning(t);
}
TextureHandle blended(std::vector<std::pair<TextureHandle, float>> layers) {
    auto* t = new x::BlendedTexture;
    for (const auto& [layer, weight] : layers) {
        t->layers.push_back(layer);
        t->weights.push_back(weight);
    }
    return TextureHandle::owning(t);
}

// A plug-in's procedural template: a kind no registered module makes.
struct PluginPattern : x::ProceduralTexture {
    std::int32_t kind() const override { return 77; }
};

std::string name_of(const Handle& h) { return h.empty() ? "<empty>" : h->GetModuleName().c_str(); }

}  // namespace

// Each tree is written by an editor operation (or built as the editor leaves it),
// wrapped, and read back through the layer readers the viewer and dialogs use.
TEST(MaterialWrapping, WrittenTreesReadBackThroughTheLayerReaders) {
    Engine e;
    TextureHandle empty;
    ASSERT_TRUE(Oxel::SetColorLayer(empty, {1, 0.5f, 0}, 0.5f));
    struct Case {
        const char* name;
        TextureHandle tree;
        bool prune;
        const char* module;  // of the wrapped result, "<empty>" for none
        unsigned layers;     // GetLayerCount of the wrapped template
        float weight0;       // GetLayerWeight(0) of it
    } const cases[] = {
        {"black constant, pruned", constant(0, 0, 0), true, "<empty>", 0, 0},
        {"black constant, kept", constant(0, 0, 0), false, "Constant Texture", 1, 1},
        {"one bitmap of weight 1", blended({{bitmap(10), 1}}), true, "Bitmap Texture", 1, 1},
        {"one bitmap of weight 0.5", blended({{bitmap(10), 0.5f}}), true, "Weighted Texture", 1, 0.5f},
        {"black and a bitmap of weight 0, pruned", blended({{constant(0, 0, 0), 1}, {bitmap(10), 0}}), true,
         "<empty>", 0, 0},
        {"black and a bitmap of weight 0, kept", blended({{constant(0, 0, 0), 1}, {bitmap(10), 0}}), false,
         "Weighted Texture", 2, 1},
        {"colour layer on an empty channel", empty, true, "Constant Texture", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const x::iconnector<Oxel::Texture> wrapped = Oxel::WrapTextureHandle(&c.tree, *e.linker, c.prune);
        EXPECT_EQ(name_of(wrapped), c.module);
        if (wrapped.empty()) continue;
        const x::texture* part = wrapped->GetConstTexture();
        EXPECT_EQ(Oxel::GetLayerCount(part), c.layers);
        EXPECT_EQ(Oxel::GetLayerWeight(part, 0), c.weight0);
    }
    // The colour layer stores colour x weight alone, and reads back as written.
    float colour[3], intensity = 0;
    ASSERT_TRUE(Oxel::GetColourIntensity(empty.get(), colour, intensity));
    EXPECT_FLOAT_EQ(colour[0], 0.5f);
    EXPECT_FLOAT_EQ(colour[1], 0.25f);
    EXPECT_FLOAT_EQ(colour[2], 0);
    EXPECT_FLOAT_EQ(intensity, 1);
    // A colour layer inside a blended channel keeps its colour and its weight apart.
    TextureHandle layered = blended({{bitmap(10), 1}});
    ASSERT_TRUE(Oxel::SetBlendedColorLayer(layered.get(), {1, 0.5f, 0}, 0.5f));
    ASSERT_TRUE(Oxel::GetLayerColourIntensity(layered.get(), 1, colour, intensity));
    EXPECT_FLOAT_EQ(colour[1], 0.5f);
    EXPECT_FLOAT_EQ(intensity, 0.5f);
    EXPECT_EQ(Oxel::GetLayerWeight(layered.get(), 1), 0.5f);
}

TEST(MaterialWrapping, CompositeChildrenAreAddedSetAndRemoved) {
    TextureHandle t = blended({{bitmap(1), 0.25f}, {constant(0.1f, 0.2f, 0.3f), 0.5f}, {bitmap(2), 0.75f}});
    x::array<int> removed;
    EXPECT_EQ(Oxel::RemoveBitmapChildren(t.get(), &removed), 2u);
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[0], 0);
    EXPECT_EQ(removed[1], 2);
    ASSERT_EQ(Oxel::GetLayerCount(t.get()), 1u);
    EXPECT_EQ(Oxel::GetLayerType(t.get(), 0), Oxel::layer_constant);
    EXPECT_EQ(Oxel::GetLayerWeight(t.get(), 0), 0.5f);
    // An empty child reads as a plain template after a search, and stays.
    TextureHandle gap = blended({{TextureHandle(), 1}, {constant(1, 1, 1), 1}});
    EXPECT_EQ(Oxel::RemoveColorChildren(gap.get(), nullptr), 1u);
    ASSERT_EQ(static_cast<x::BlendedTexture&>(*gap).layers.size(), 1u);
    EXPECT_FALSE(static_cast<x::BlendedTexture&>(*gap).layers[0].empty());
    // Combined templates keep no weight: a colour added is stored as given, a colour
    // set is stored scaled.
    TextureHandle mask = TextureHandle::owning(new x::CombinedTexture);
    EXPECT_EQ(Oxel::AddColorChild(mask.get(), {1, 0.5f, 0.25f}, 0.5f), 0);
    const auto& k = static_cast<const x::ConstantTexture&>(*static_cast<x::CombinedTexture&>(*mask).layers[0]);
    EXPECT_FLOAT_EQ(k.color.g, 0.5f);
    ASSERT_TRUE(Oxel::SetColorChild(mask.get(), 0, {1, 0.5f, 0.25f}, 0.5f));
    EXPECT_FLOAT_EQ(k.color.g, 0.25f);
    EXPECT_EQ(Oxel::RemoveBitmapChildren(mask.get(), nullptr), 0u);
    // Indices at the end fail; a template that is not a child is not found.
    EXPECT_FALSE(Oxel::SetChildTexture(mask.get(), 1, constant(0, 0, 0), 1));
    EXPECT_EQ(Oxel::RemoveChildTexture(mask.get(), t.get()), -1);
    EXPECT_EQ(Oxel::AddBlendedChild(mask.get(), 1), 1);
    EXPECT_EQ(Oxel::AddChildTexture(constant(1, 1, 1).get(), constant(0, 0, 0), 1), -1);
    EXPECT_EQ(Oxel::ClearChildren(mask.get()), 2u);
    EXPECT_EQ(Oxel::GetLayerCount(mask.get()), 0u);
}

// A bitmap has no weight of its own: asked to take another weight it refuses, where
// it would otherwise be read as the blended template it is not.
TEST(MaterialWrapping, LoneBitmapTakesImagesOnlyAtWeightOne) {
    const Oxel::BitmapLayerRecord other = picture(200);
    TextureHandle lone = bitmap(5);
    const auto before = static_cast<x::BitmapTexture&>(*lone).color;
    EXPECT_FALSE(Oxel::SetBlendedBitmapLayer(lone.get(), other, 0.5f));
    EXPECT_EQ(static_cast<x::BitmapTexture&>(*lone).color, before);
    EXPECT_TRUE(Oxel::SetBlendedBitmapLayer(lone.get(), other, 1));
    EXPECT_EQ(static_cast<x::BitmapTexture&>(*lone).color, other.color);
    TextureHandle pattern = TextureHandle::owning(new PluginPattern);
    EXPECT_FALSE(Oxel::SetBlendedBitmapLayer(pattern.get(), other, 1));
    EXPECT_FALSE(Oxel::SetBlendedBitmapLayer(nullptr, other, 1));
}

TEST(MaterialWrapping, MaterialChannelsAreRelinkedInPlace) {
    Engine e;
    auto material = x::iconnector<Oxel::Material>::from_block(e.make("Whitted Material", Oxel::type_material).block());
    // Channel 1 (diffuse): an edited tree under a named link.
    x::iconnector<Oxel::Texture>* link = material->GetTextureLink(1);
    TextureHandle* slot = material->GetBrdfTexture(1);
    ASSERT_TRUE(link && slot);
    *link = x::iconnector<Oxel::Texture>::owning(new Oxel::Texture);
    (*link)->SetName(x::string("Wall"));
    *slot = blended({{constant(0.2f, 0.4f, 0.6f), 1}});
    // Channel 0 (ambient): a plug-in pattern under the plug-in's own module.
    x::iconnector<Oxel::Texture>* pluginLink = material->GetTextureLink(0);
    TextureHandle* pluginSlot = material->GetBrdfTexture(0);
    auto* pluginModule = new Oxel::Texture;
    *pluginLink = x::iconnector<Oxel::Texture>::owning(pluginModule);
    *pluginSlot = TextureHandle::owning(new PluginPattern);
    const x::texture* pattern = pluginSlot->get();
    // Channel 2: black, which prunes to nothing.
    *material->GetBrdfTexture(2) = constant(0, 0, 0);
    *material->GetTextureLink(2) = x::iconnector<Oxel::Texture>::owning(new Oxel::Texture);

    Oxel::WrapMaterialTextures(&material, *e.linker);
    EXPECT_EQ(name_of(*link), "Constant Texture");
    EXPECT_STREQ((*link)->GetName().c_str(), "Wall");
    EXPECT_EQ(slot->get(), (*link)->GetConstTexture());
    EXPECT_FALSE(slot->owns());
    EXPECT_EQ(pluginLink->get(), pluginModule);
    EXPECT_EQ(pluginSlot->get(), pattern);
    EXPECT_TRUE(material->GetTextureLink(2)->empty());
    EXPECT_TRUE(material->GetBrdfTexture(2)->empty());
}

TEST(MaterialWrapping, ModelLooksAreCopied) {
    Engine e;
    const auto named = [&](const char* name) {
        Handle m = e.make("Whitted Material", Oxel::type_material);
        if (name) m->SetName(x::string(name));
        return m;
    };
    Oxel::Model source;
    source.material = named("Gold");
    source.emittance = e.make("Omni Light", Oxel::type_emittance);  // black: void
    source.flags = Oxel::flag_enabled | Oxel::flag_exit_blocker;
    struct Case {
        const char* name;
        const char* destinationName;  // null: unnamed
        bool keep;
        const char* wantName;
    } const cases[] = {
        {"kept name", "Wall", true, "Wall"},
        {"kept empty name", nullptr, true, ""},
        {"source's name", "Wall", false, "Gold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Oxel::Model destination;
        destination.SetName(x::string("Box"));
        destination.material = named(c.destinationName);
        destination.emittance = e.make("Omni Light", Oxel::type_emittance);
        const Handle oldMaterial = destination.material;
        Oxel::CopyModelComponents(source, destination, c.keep);
        ASSERT_FALSE(destination.material.empty());
        EXPECT_NE(destination.material, source.material);  // a copy, not shared
        EXPECT_NE(destination.material, oldMaterial);
        const x::string* name = destination.material->GetNameRef();
        EXPECT_STREQ(name ? name->c_str() : "", c.wantName);
        EXPECT_STREQ(source.material->GetNameRef()->c_str(), "Gold");
        EXPECT_TRUE(destination.emittance.empty());
        EXPECT_EQ(destination.flags, source.flags);
        EXPECT_STREQ(destination.GetName().c_str(), "Box");
    }
    // Into a package without an instanced model: a model is made inside it.
    Oxel::ModelPackage package;
    Oxel::CopyModelComponents(source, package, false);
    ASSERT_FALSE(package.GetInstancedModel()->empty());
    EXPECT_EQ(name_of((*package.GetInstancedModel())->material), "Whitted Material");
    EXPECT_TRUE(package.material.empty());
}

TEST(MaterialWrapping, MaterialInstanceKeepsStandingForTheCopy) {
    Engine e;
    Handle sceneMaterial = e.make("Whitted Material", Oxel::type_material);
    sceneMaterial->SetName(x::string("Shared"));
    Handle instance = e.make("Material Instance", Oxel::type_material);
    ASSERT_FALSE(instance.empty());
    x::iconnector<Oxel::Material>* target = Oxel::GetInstancedMaterial(dynamic_cast<Oxel::Material*>(instance.get()));
    ASSERT_NE(target, nullptr);
    *target = x::iconnector<Oxel::Material>::from_block(sceneMaterial.block());
    Oxel::Model source, destination;
    source.material = e.make("Phong Material", Oxel::type_material);
    if (source.material.empty()) source.material = e.make("Whitted Material", Oxel::type_material);
    source.material->SetName(x::string("New"));
    destination.material = instance;
    Oxel::CopyModelComponents(source, destination, false);
    EXPECT_EQ(destination.material, instance);
    // Every holder of the scene material's handle sees the copy.
    EXPECT_EQ(sceneMaterial.block(), target->block());
    EXPECT_STREQ(sceneMaterial->GetName().c_str(), "New");
    EXPECT_NE(sceneMaterial.get(), source.material.get());
}
