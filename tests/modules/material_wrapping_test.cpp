// The editors' side of texture channels and model looks: template trees wrapped into
// modules and read back through the layer readers, the composite templates' child
// operations, channels re-linked in place, and one model's look copied into another.
#include "core/kinds/appearance/emittance.h"
#include "core/shading/textures/bitmap_texture.h"
#include "core/shading/procedural/checker_texture.h"
#include "core/shading/textures/proceduraltexture.h"
#include "core/shading/textures/textures.h"
#include "engine/scene/modelpackage.h"
#include "modules/materials/materials.h"
#include "modules/materials/model_components.h"
#include "modules/textures/layer_editing.h"
#include "modules/textures/textures.h"
#include "texture_modules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Oxel::Handle;
using TextureHandle = x::iconnector<x::texture>;
using testing_textures::Engine;
using x::shading_color;

// A 2 x 2 pyramid with one texel set from the bias; the record takes ownership of it. The tests
// compare the `color` handles and never read a texel, so each call must make a pyramid of its own
// for two pictures to differ.
Oxel::BitmapLayerRecord picture(std::uint8_t bias) {
    auto* pyramid = new Oxel::ColorPyramid;
    pyramid->base.resize(2, 2);
    pyramid->base.at(0, 0) = {bias, bias, bias};
    Oxel::BitmapLayerRecord r;
    r.color = x::iconnector<Oxel::ColorPyramid>::owning(pyramid);
    return r;
}
TextureHandle constant(float r, float g, float b) { return TextureHandle::owning(new x::ConstantTexture({r, g, b})); }
// Takes just the `color` handle out of a fresh picture, so each call gives a template with its own
// pyramid.
TextureHandle bitmap(std::uint8_t bias) {
    auto* t = new x::BitmapTexture;
    t->color = picture(bias).color;
    return TextureHandle::owning(t);
}
// Layers and weights are parallel arrays: weight i belongs to layer i. Each pair pushes one entry
// onto both, so their lengths stay equal. An empty handle is accepted as a layer, which the test
// of the composite children uses to make a gap.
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
    // Two tests need 77 to stay a kind the linker has no module for: relinking must then leave the
    // channel alone, and making a module must give an empty handle. A registered module of this
    // kind would break both.
    std::int32_t kind() const override { return 77; }
};

// An empty handle turns into text as well, so a table can expect "<empty>" in the same column as a
// module name. The std::string is built before the temporary from GetModuleName() dies, so the
// c_str() pointer is still good when it is read.
std::string name_of(const Handle& h) { return h.empty() ? "<empty>" : h->GetModuleName().c_str(); }

TextureHandle checker() { return TextureHandle::owning(new x::CheckerTexture); }
// A combined template with one child and no weight, since that kind keeps none. Put as a layer
// into a blended channel it reads as "x" with the weight the channel gives it.
TextureHandle mask(TextureHandle child) {
    auto* t = new x::CombinedTexture;
    t->layers.push_back(child);
    return TextureHandle::owning(t);
}

// A channel as the layer readers see it: "empty", a lone template by its shape, or a
// blended one as "[" + each layer's type and weight + "]" ("-" a plain layer, C
// colour, B bitmap, P procedural, + additive, x mask, s synthesis).
std::string layers_of(const TextureHandle& channel) {
    if (channel.empty()) return "empty";
    const x::texture* t = channel.get();
    // Asked before the kind, because the switch below has no case for procedural templates: their
    // kind() names the pattern, as 77 does for PluginPattern, and they would fall through to "-".
    if (t->is_procedural()) return "P";
    if (t->kind() != x::texture_kind::blended) {
        switch (t->kind()) {
            case x::texture_kind::constant: return "C";
            case x::texture_kind::bitmap: return "B";
            case x::texture_kind::combined: return "x";
            default: return "-";
        }
    }
    std::string text = "[";
    for (unsigned i = 0; i < Oxel::GetLayerCount(t); ++i) {
        // Indexed by the layer type's number, so the letters must stay in the order of the layer
        // constants. The range check at the lookup turns a type outside 0 to 5, such as a negative
        // one, into "-" and keeps the index inside the six letters.
        static const char letters[] = "CBP+xs";
        const int type = Oxel::GetLayerType(t, i);
        char weight[16];
        // "%g" drops trailing zeros and keeps at most six significant digits: 0.5 gives "0.5" and
        // 1 gives "1", so a colour of weight 0.5 reads "C0.5". The longest float text, such as
        // "-1.23457e-05", fits the 16 characters with its terminator.
        std::snprintf(weight, sizeof weight, "%g", double(Oxel::GetLayerWeight(t, i)));
        // The leading std::string makes the whole sum a string concatenation. Both arms of the
        // inner choice are of type char, so the letter is appended as a character and not as a
        // number.
        text += std::string(i ? " " : "") + (type >= 0 && type < 6 ? letters[type] : '-') + weight;
    }
    return text + "]";
}

// The names of a composite module's layer modules, in order.
std::string links_of(const Handle& module) {
    std::string names;
    for (unsigned i = 0; i < module->GetChildCount(); ++i) {
        const Handle* link = module->GetChildSlotConst(i);
        names += std::string(i ? ", " : "") + (link ? name_of(*link) : "<none>");
    }
    return names;
}

}  // namespace

// Each tree is written by an editor operation (or built as the editor leaves it),
// wrapped, and read back through the layer readers the viewer and dialogs use.
TEST(MaterialWrapping, WrittenTreesReadBackThroughTheLayerReaders) {
    Engine e;
    TextureHandle empty;
    // Done before the table is built, because the last case copies this handle: an empty channel
    // has to be given its template first. The stored colour is {1, 0.5, 0} x 0.5 = {0.5, 0.25, 0}.
    ASSERT_TRUE(Oxel::SetColorLayer(empty, {1, 0.5f, 0}, 0.5f));
    struct Case {
        const char* name;
        TextureHandle tree;
        // Whether a tree that shows nothing is dropped. With true a black constant wraps to an
        // empty handle, with false it still gets its module. Pruning does not decide the form of a
        // visible bitmap: at weight 1 it becomes a lone bitmap module, while weight 0.5 needs a
        // weighted module to hold the number.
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
        // Nothing to read back from an empty result, so for those cases the layer count and weight
        // in the table are not checked.
        if (wrapped.empty()) continue;
        const x::texture* part = wrapped->GetConstTexture();
        EXPECT_EQ(Oxel::GetLayerCount(part), c.layers);
        EXPECT_EQ(Oxel::GetLayerWeight(part, 0), c.weight0);
    }
    // The colour layer stores colour x weight alone, and reads back as written.
    float colour[3], intensity = 0;
    // The weight is already multiplied into the colour, so it cannot be recovered: green reads 0.5
    // x 0.5 = 0.25 and the intensity reads 1, not 0.5.
    ASSERT_TRUE(Oxel::GetColourIntensity(empty.get(), colour, intensity));
    EXPECT_FLOAT_EQ(colour[0], 0.5f);
    EXPECT_FLOAT_EQ(colour[1], 0.25f);
    EXPECT_FLOAT_EQ(colour[2], 0);
    EXPECT_FLOAT_EQ(intensity, 1);
    // A colour layer inside a blended channel keeps its colour and its weight apart.
    TextureHandle layered = blended({{bitmap(10), 1}});
    // The channel has a bitmap at index 0 and no colour layer, so a new one is appended at index
    // 1. Green stays 0.5 here, against 0.25 in the lone constant above, because the blended
    // template has a weight array to keep the 0.5 in.
    ASSERT_TRUE(Oxel::SetBlendedColorLayer(layered.get(), {1, 0.5f, 0}, 0.5f));
    ASSERT_TRUE(Oxel::GetLayerColourIntensity(layered.get(), 1, colour, intensity));
    EXPECT_FLOAT_EQ(colour[1], 0.5f);
    EXPECT_FLOAT_EQ(intensity, 0.5f);
    EXPECT_EQ(Oxel::GetLayerWeight(layered.get(), 1), 0.5f);
}

TEST(MaterialWrapping, CompositeChildrenAreAddedSetAndRemoved) {
    TextureHandle t = blended({{bitmap(1), 0.25f}, {constant(0.1f, 0.2f, 0.3f), 0.5f}, {bitmap(2), 0.75f}});
    x::array<int> removed;
    // The indices reported are those before the removal: 0 and 2. Counting after the first erase
    // would give 0 and 1 instead.
    EXPECT_EQ(Oxel::RemoveBitmapChildren(t.get(), &removed), 2u);
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[0], 0);
    EXPECT_EQ(removed[1], 2);
    ASSERT_EQ(Oxel::GetLayerCount(t.get()), 1u);
    EXPECT_EQ(Oxel::GetLayerType(t.get(), 0), Oxel::layer_constant);
    // The weight has to leave together with its layer. If the weights array were not shortened at
    // the same places, the surviving colour would read the first bitmap's 0.25.
    EXPECT_EQ(Oxel::GetLayerWeight(t.get(), 0), 0.5f);
    // An empty child reads as a plain template after a search, and stays.
    TextureHandle gap = blended({{TextureHandle(), 1}, {constant(1, 1, 1), 1}});
    // The colour at index 1 goes, and the search fills the empty child at index 0 with a plain
    // template. A null list means that the caller does not want the indices.
    EXPECT_EQ(Oxel::RemoveColorChildren(gap.get(), nullptr), 1u);
    ASSERT_EQ(static_cast<x::BlendedTexture&>(*gap).layers.size(), 1u);
    EXPECT_FALSE(static_cast<x::BlendedTexture&>(*gap).layers[0].empty());
    // Combined templates keep no weight: a colour added is stored as given, a colour
    // set is stored scaled.
    TextureHandle mask = TextureHandle::owning(new x::CombinedTexture);
    // The return value is the new child's index, 0 in an empty template; failure is -1.
    EXPECT_EQ(Oxel::AddColorChild(mask.get(), {1, 0.5f, 0.25f}, 0.5f), 0);
    // Bound to the child itself, so the second reading below shows that SetColorChild writes into
    // the existing constant: green goes from 0.5 as added to 0.5 x 0.5 = 0.25 as set.
    const auto& k = static_cast<const x::ConstantTexture&>(*static_cast<x::CombinedTexture&>(*mask).layers[0]);
    EXPECT_FLOAT_EQ(k.color.g, 0.5f);
    ASSERT_TRUE(Oxel::SetColorChild(mask.get(), 0, {1, 0.5f, 0.25f}, 0.5f));
    EXPECT_FLOAT_EQ(k.color.g, 0.25f);
    EXPECT_EQ(Oxel::RemoveBitmapChildren(mask.get(), nullptr), 0u);
    // Indices at the end fail; a template that is not a child is not found.
    EXPECT_FALSE(Oxel::SetChildTexture(mask.get(), 1, constant(0, 0, 0), 1));
    // Children are matched by the template's address; `t` was never added to the mask, hence -1.
    EXPECT_EQ(Oxel::RemoveChildTexture(mask.get(), t.get()), -1);
    // Goes in behind the colour at index 0, so it returns 1. These two children are what
    // ClearChildren counts below.
    EXPECT_EQ(Oxel::AddBlendedChild(mask.get(), 1), 1);
    // A constant has no children to add to, so the call fails with -1. Both temporaries live until
    // the end of the statement, which keeps the raw pointer valid during the call.
    EXPECT_EQ(Oxel::AddChildTexture(constant(1, 1, 1).get(), constant(0, 0, 0), 1), -1);
    EXPECT_EQ(Oxel::ClearChildren(mask.get()), 2u);
    EXPECT_EQ(Oxel::GetLayerCount(mask.get()), 0u);
}

// A bitmap has no weight of its own: asked to take another weight it refuses, where
// it would otherwise be read as the blended template it is not.
TEST(MaterialWrapping, LoneBitmapTakesImagesOnlyAtWeightOne) {
    const Oxel::BitmapLayerRecord other = picture(200);
    TextureHandle lone = bitmap(5);
    // A copy of the handle taken before the first call. It shows that the refusal leaves the image
    // in place, and that false is not returned after a write.
    const auto before = static_cast<x::BitmapTexture&>(*lone).color;
    EXPECT_FALSE(Oxel::SetBlendedBitmapLayer(lone.get(), other, 0.5f));
    EXPECT_EQ(static_cast<x::BitmapTexture&>(*lone).color, before);
    EXPECT_TRUE(Oxel::SetBlendedBitmapLayer(lone.get(), other, 1));
    EXPECT_EQ(static_cast<x::BitmapTexture&>(*lone).color, other.color);
    TextureHandle pattern = TextureHandle::owning(new PluginPattern);
    // Weight 1 does not help here: the template is neither a bitmap that could take the image nor
    // a blended one that could take a layer. A null template is refused the same way.
    EXPECT_FALSE(Oxel::SetBlendedBitmapLayer(pattern.get(), other, 1));
    EXPECT_FALSE(Oxel::SetBlendedBitmapLayer(nullptr, other, 1));
}

TEST(MaterialWrapping, MaterialChannelsAreRelinkedInPlace) {
    Engine e;
    // The typed handle is made from the block of a temporary handle that dies at the end of this
    // statement, so it has to share the ownership for the material to live on.
    auto material = x::iconnector<Oxel::Material>::from_block(e.make("Whitted Material", Oxel::type_material).block());
    // Channel 1 (diffuse): an edited tree under a named link.
    x::iconnector<Oxel::Texture>* link = material->GetTextureLink(1);
    // `link` and `slot` point at the handles inside the material, not at copies. The relinking
    // replaces what these handles hold, so the same two pointers show the result afterwards.
    TextureHandle* slot = material->GetBrdfTexture(1);
    ASSERT_TRUE(link && slot);
    *link = x::iconnector<Oxel::Texture>::owning(new Oxel::Texture);
    (*link)->SetName(x::string("Wall"));
    *slot = blended({{constant(0.2f, 0.4f, 0.6f), 1}});
    // Channel 0 (ambient): a plug-in pattern under the plug-in's own module.
    x::iconnector<Oxel::Texture>* pluginLink = material->GetTextureLink(0);
    TextureHandle* pluginSlot = material->GetBrdfTexture(0);
    // The raw pointer is kept just to compare identity after the relinking; the link owns the
    // module.
    auto* pluginModule = new Oxel::Texture;
    *pluginLink = x::iconnector<Oxel::Texture>::owning(pluginModule);
    *pluginSlot = TextureHandle::owning(new PluginPattern);
    const x::texture* pattern = pluginSlot->get();
    // Channel 2: black, which prunes to nothing.
    *material->GetBrdfTexture(2) = constant(0, 0, 0);
    *material->GetTextureLink(2) = x::iconnector<Oxel::Texture>::owning(new Oxel::Texture);

    // Covers the three outcomes in one call: channel 1 gets a new module, channel 0 cannot be
    // wrapped and is left alone, and channel 2 is pruned to nothing.
    Oxel::WrapMaterialTextures(&material, *e.linker);
    // A blend of one constant at weight 1 needs no weighted module, so it collapses to the
    // constant's own. The name "Wall" moves from the old link to the new module.
    EXPECT_EQ(name_of(*link), "Constant Texture");
    EXPECT_STREQ((*link)->GetName().c_str(), "Wall");
    EXPECT_EQ(slot->get(), (*link)->GetConstTexture());
    // From here on the module owns the template and the slot merely refers to it, so the link must
    // stay as long as the slot is used. An owning slot would mean that module and material hold
    // separate templates.
    EXPECT_FALSE(slot->owns());
    // Module and template are both compared by address: an equal-looking replacement would already
    // have lost the plug-in's own objects.
    EXPECT_EQ(pluginLink->get(), pluginModule);
    EXPECT_EQ(pluginSlot->get(), pattern);
    EXPECT_TRUE(material->GetTextureLink(2)->empty());
    EXPECT_TRUE(material->GetBrdfTexture(2)->empty());
}

TEST(MaterialWrapping, ModelLooksAreCopied) {
    Engine e;
    // A null name skips SetName altogether, which leaves the material unnamed; that is the state
    // the "kept empty name" case starts from.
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
        // True keeps the name of the destination's old material on the new copy, even when that
        // name is empty; false lets the source's name come along.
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
        // Given an emitter on purpose, so that the empty emittance expected below proves it was
        // cleared. The source's emitter is void and is not copied.
        destination.emittance = e.make("Omni Light", Oxel::type_emittance);
        // Holding the old material keeps it alive, so the new one cannot be allocated at the same
        // address and the comparison below stays meaningful.
        const Handle oldMaterial = destination.material;
        Oxel::CopyModelComponents(source, destination, c.keep);
        ASSERT_FALSE(destination.material.empty());
        EXPECT_NE(destination.material, source.material);  // a copy, not shared
        EXPECT_NE(destination.material, oldMaterial);
        // The reference can be null for an unnamed material, which counts as an empty name here.
        const x::string* name = destination.material->GetNameRef();
        EXPECT_STREQ(name ? name->c_str() : "", c.wantName);
        // Renaming the copy to "Wall" must not reach the source's material, as it would if the two
        // shared one object.
        EXPECT_STREQ(source.material->GetNameRef()->c_str(), "Gold");
        EXPECT_TRUE(destination.emittance.empty());
        EXPECT_EQ(destination.flags, source.flags);
        EXPECT_STREQ(destination.GetName().c_str(), "Box");
    }
    // Into a package without an instanced model: a model is made inside it.
    Oxel::ModelPackage package;
    // The look goes to the model the package stands for. The package's own material field stays
    // empty, and the instanced model is made first because a new package has none.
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
    // Gives access to the handle inside the instance, so the test can resolve it directly, without
    // an active scene and its list of named materials.
    x::iconnector<Oxel::Material>* target = Oxel::GetInstancedMaterial(dynamic_cast<Oxel::Material*>(instance.get()));
    ASSERT_NE(target, nullptr);
    *target = x::iconnector<Oxel::Material>::from_block(sceneMaterial.block());
    Oxel::Model source, destination;
    source.material = e.make("Phong Material", Oxel::type_material);
    // Without a registered "Phong Material" the handle is empty, and SetName below would be called
    // through nothing. The test needs some material that is not the scene's, so a second Whitted
    // one serves as well.
    if (source.material.empty()) source.material = e.make("Whitted Material", Oxel::type_material);
    source.material->SetName(x::string("New"));
    destination.material = instance;
    Oxel::CopyModelComponents(source, destination, false);
    // The destination keeps its instance: the copy replaces the object the instance refers to.
    // `sceneMaterial` shares that block, so it shows the new name "New" although nobody assigned
    // to it.
    EXPECT_EQ(destination.material, instance);
    // Every holder of the scene material's handle sees the copy.
    EXPECT_EQ(sceneMaterial.block(), target->block());
    EXPECT_STREQ(sceneMaterial->GetName().c_str(), "New");
    // The scene material received a copy; with the source's own object in its place, later edits
    // of one model would change the other.
    EXPECT_NE(sceneMaterial.get(), source.material.get());
}

// Each channel operation on each shape it meets, read back through the layer readers.
TEST(MaterialWrapping, ChannelLayersFollowTheChannelsShape) {
    Engine e;
    const TextureHandle pattern = checker();
    using Operation = bool (*)(TextureHandle&, const TextureHandle&, const Oxel::Linker&);
    // Lambdas without captures convert to the plain function pointer Operation. That is why the
    // pattern and the linker come in as arguments, and why the other operations take them without
    // using them.
    const Operation procedural = [](TextureHandle& c, const TextureHandle& p, const Oxel::Linker& l) {
        return Oxel::SetProceduralLayer(c, p, 0.5f, l);
    };
    // The weight 0.75 occurs in none of the channels below, so a result showing it can only come
    // from this call.
    const Operation weight = [](TextureHandle& c, const TextureHandle&, const Oxel::Linker&) {
        return Oxel::SetChannelProceduralWeight(c, 0.75f);
    };
    const Operation colour = [](TextureHandle& c, const TextureHandle&, const Oxel::Linker&) {
        return Oxel::RemoveColorLayer(c);
    };
    const Operation bitmaps = [](TextureHandle& c, const TextureHandle&, const Oxel::Linker&) {
        return Oxel::RemoveBitmapLayer(c);
    };
    const Operation procedurals = [](TextureHandle& c, const TextureHandle&, const Oxel::Linker&) {
        return Oxel::RemoveProceduralLayer(c);
    };
    // For the removals, true means that no obstacle was met, even when there was nothing to
    // remove; a lone procedural refuses the loss of a colour or bitmap, and a mask refuses too.
    // One call removes one layer: of "[B0.25 C0.5 C1]" the first colour goes and "[B0.25 C1]"
    // stays. Removing the last layer empties the channel.
    struct Case {
        const char* name;
        Operation operation;
        TextureHandle channel;
        bool result;
        std::string after;
    } const cases[] = {
        {"procedural layer on none: the plain template stays first", procedural, TextureHandle(), true, "[-1 P0.5]"},
        {"procedural layer on a colour", procedural, constant(1, 0, 0), true, "[C1 P0.5]"},
        {"procedural layer on a procedural: replaced", procedural, checker(), true, "[P0.5]"},
        {"procedural layer appended", procedural, blended({{constant(1, 0, 0), 0.5f}, {bitmap(1), 0.25f}}), true,
         "[C0.5 B0.25 P0.5]"},
        {"procedural layer replaced in place", procedural, blended({{checker(), 0.25f}, {constant(1, 0, 0), 0.5f}}),
         true, "[P0.5 C0.5]"},
        {"procedural layer on a mask", procedural, mask(constant(1, 1, 1)), true, "[x1 P0.5]"},
        {"procedural weight on none: a placeholder", weight, TextureHandle(), true, "[-1 P0.75]"},
        {"procedural weight on a bitmap", weight, bitmap(1), true, "[B1 P0.75]"},
        {"procedural weight on a procedural", weight, checker(), true, "[P0.75]"},
        {"procedural weight of a layer", weight, blended({{constant(1, 0, 0), 0.5f}, {checker(), 0.25f}}), true,
         "[C0.5 P0.75]"},
        {"procedural weight without a procedural layer", weight, blended({{constant(1, 0, 0), 0.5f}}), false, "[C0.5]"},
        {"colour removed from none", colour, TextureHandle(), true, "-"},
        {"colour removed from a colour", colour, constant(1, 0, 0), true, "empty"},
        {"colour removed from a bitmap", colour, bitmap(1), true, "B"},
        {"colour removed from a procedural", colour, checker(), false, "P"},
        {"colour layer removed", colour,
         blended({{bitmap(1), 0.25f}, {constant(1, 0, 0), 0.5f}, {constant(0, 1, 0), 1}}), true, "[B0.25 C1]"},
        {"last layer removed", colour, blended({{constant(1, 0, 0), 0.5f}}), true, "empty"},
        {"no colour layer", colour, blended({{bitmap(1), 0.25f}}), true, "[B0.25]"},
        {"colour removed from a mask", colour, mask(constant(1, 1, 1)), false, "x"},
        {"bitmap removed from a colour", bitmaps, constant(1, 0, 0), true, "C"},
        {"bitmap removed from a bitmap", bitmaps, bitmap(1), true, "empty"},
        {"bitmap removed from a procedural", bitmaps, checker(), false, "P"},
        {"bitmap layer removed", bitmaps, blended({{constant(1, 0, 0), 0.5f}, {bitmap(1), 0.25f}}), true, "[C0.5]"},
        {"procedural removed from a procedural", procedurals, checker(), true, "empty"},
        {"procedural removed from a bitmap", procedurals, bitmap(1), true, "B"},
        {"procedural layer removed", procedurals, blended({{checker(), 0.25f}, {constant(1, 0, 0), 0.5f}}), true,
         "[C0.5]"},
        {"procedural removed from a mask", procedurals, mask(checker()), false, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is const and the operations may replace the handle, so they work on a copy.
        // The copy still shares the template; each case therefore builds its own tree.
        TextureHandle channel = c.channel;
        EXPECT_EQ(c.operation(channel, pattern, *e.linker), c.result);
        // Checked after a refusal as well: an operation that returns false must leave the channel
        // as it was.
        EXPECT_EQ(layers_of(channel), c.after);
    }
    // The procedural handle itself is the layer (shared, not copied).
    TextureHandle channel = constant(1, 0, 0);
    ASSERT_TRUE(Oxel::SetProceduralLayer(channel, pattern, 0.5f, *e.linker));
    // The red constant is layer 0, so the pattern is layer 1. Sharing means that a later change to
    // the pattern shows in this channel too.
    EXPECT_EQ(static_cast<x::BlendedTexture&>(*channel).layers[1].get(), pattern.get());
}

// With the weighted module that holds the edited template, new layers are modules
// added through it (module and template stay one); a module that holds another
// template is not used.
TEST(MaterialWrapping, NewLayersGoThroughTheWeightedModule) {
    Engine e;
    // Starts without layers; its template is the one the channel below edits.
    const Handle weighted = Oxel::NewWeightedTexture(x::array<Handle>(), x::array<float>());
    auto* m = dynamic_cast<Oxel::Texture*>(weighted.get());
    ASSERT_NE(m, nullptr);
    const Handle picture3 = Oxel::NewBitmapTexture(static_cast<x::BitmapTexture&>(*bitmap(3)));
    ASSERT_TRUE(Oxel::AddWeightedLayer(*m, picture3, 0.25f));
    // The channel refers to the module's template without owning it. Being declared after
    // `weighted`, it is destroyed first and does not outlive the template.
    TextureHandle channel = TextureHandle::referring(m->GetTexture());
    // The steps build on each other: each one starts from the layers the step before left, so they
    // cannot be reordered or run alone. The last one ends at "[]", not "empty": with the module
    // passed along, the channel goes on referring to its template.
    struct Step {
        const char* name;
        bool (*operation)(TextureHandle&, Oxel::Texture*, const Oxel::Linker&);
        std::string layers, links;
    } const steps[] = {
        {"colour added", [](TextureHandle& c, Oxel::Texture* w, const Oxel::Linker&) {
             return Oxel::SetColorLayer(c, {1, 0.5f, 0}, 0.5f, w);
         }, "[B0.25 C0.5]", "Bitmap Texture, Constant Texture"},
        {"colour changed in the template", [](TextureHandle& c, Oxel::Texture* w, const Oxel::Linker&) {
             return Oxel::SetBlendedColorLayer(c.get(), {0, 0, 1}, 0.75f, w);
         }, "[B0.25 C0.75]", "Bitmap Texture, Constant Texture"},
        {"procedural added", [](TextureHandle& c, Oxel::Texture* w, const Oxel::Linker& l) {
             return Oxel::SetProceduralLayer(c, checker(), 0.125f, l, w);
         }, "[B0.25 C0.75 P0.125]", "Bitmap Texture, Constant Texture, Checker Texture"},
        {"bitmap removed", [](TextureHandle& c, Oxel::Texture* w, const Oxel::Linker&) {
             return Oxel::RemoveBitmapLayer(c, w);
         }, "[C0.75 P0.125]", "Constant Texture, Checker Texture"},
        {"bitmap added", [](TextureHandle& c, Oxel::Texture* w, const Oxel::Linker&) {
             return Oxel::SetBlendedBitmapLayer(c.get(), picture(9), 1, w);
         }, "[C0.75 P0.125 B1]", "Constant Texture, Checker Texture, Bitmap Texture"},
        {"colour and procedural removed", [](TextureHandle& c, Oxel::Texture* w, const Oxel::Linker&) {
             return Oxel::RemoveColorLayer(c, w) && Oxel::RemoveProceduralLayer(c, w);
         }, "[B1]", "Bitmap Texture"},
        {"the last layer removed: the channel stays", [](TextureHandle& c, Oxel::Texture* w, const Oxel::Linker&) {
             return Oxel::RemoveBitmapLayer(c, w);
         }, "[]", ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_TRUE(step.operation(channel, m, *e.linker));
        EXPECT_EQ(layers_of(channel), step.layers);
        EXPECT_EQ(links_of(weighted), step.links);
        // The texts above could agree while module and template held separate copies. Comparing
        // addresses proves that layer i of the template is the very template of linked module i.
        const auto& layers = static_cast<const x::BlendedTexture&>(*m->GetConstTexture()).layers;
        for (unsigned i = 0; i < layers.size(); ++i) {
            const auto& link = dynamic_cast<const Oxel::Texture&>(**weighted->GetChildSlotConst(i));
            EXPECT_EQ(layers[i].get(), link.GetConstTexture());
        }
    }
    // Another channel's module: the layer goes into the template, the module is untouched.
    TextureHandle other = blended({{bitmap(1), 1}});
    // `m` is a weighted module, but its template is not `other`. The colour is appended to `other`
    // alone, and the module's links stay empty as the last step left them.
    EXPECT_TRUE(Oxel::SetColorLayer(other, {1, 1, 1}, 0.5f, m));
    EXPECT_EQ(layers_of(other), "[B1 C0.5]");
    EXPECT_EQ(links_of(weighted), "");
}

// The module a channel links once its procedural layer is set, for each kind of
// channel module and weight.
TEST(MaterialWrapping, ProceduralLayerModuleReplacesTheChannelsModule) {
    Engine e;
    auto* values = new x::CheckerTexture;
    // Three different numbers, so that a copied pattern can be told from a default checker, and
    // one axis from another, by reading a single component.
    values->scale = {2, 3, 4};
    const TextureHandle pattern = TextureHandle::owning(values);
    const auto weighted = [](std::vector<std::pair<Handle, float>> layers) {
        x::array<Handle> links;
        x::array<float> weights;
        for (const auto& [link, w] : layers) links.push_back(link), weights.push_back(w);
        return Oxel::NewWeightedTexture(links, weights);
    };
    const Handle red = Oxel::NewConstantTexture({1, 0, 0});
    // Made from a default checker, not from `pattern`. A call that changed the weight but kept the
    // old values would therefore fail the scale check below.
    const Handle old = Oxel::WrapTextureModules(*checker(), *e.linker, true);
    ASSERT_EQ(name_of(old), "Checker Texture");
    struct Case {
        const char* name;
        Handle module;
        // At 0 a weighted module loses its procedural layer, or stays as it is if it has none.
        float weight;
        const char* made;     // the result's module name
        // True for the weighted modules, which are edited in place. A lone colour module cannot
        // hold a second layer, so it is put under a new weighted module and the result is another
        // object.
        bool same;            // the result is the channel's module itself
        std::string links;    // the result's layers, for a weighted result
        std::string layers;
    } const cases[] = {
        {"no module, weight 1: the procedural module alone", Handle(), 1, "Checker Texture", false, "", "P"},
        {"no module, weight 0.5", Handle(), 0.5f, "Weighted Texture", false, "Checker Texture", "[P0.5]"},
        {"a colour module: layered under a new weighted module", red, 1, "Weighted Texture", false,
         "Constant Texture, Checker Texture", "[C1 P1]"},
        {"a weighted module: its procedural layer set", weighted({{red, 0.5f}, {old, 0.25f}}), 0.75f,
         "Weighted Texture", true, "Constant Texture, Checker Texture", "[C0.5 P0.75]"},
        {"a weighted module: its procedural layer removed at 0", weighted({{red, 0.5f}, {old, 0.25f}}), 0,
         "Weighted Texture", true, "Constant Texture", "[C0.5]"},
        {"a weighted module without one: added", weighted({{red, 0.5f}}), 0.25f, "Weighted Texture", true,
         "Constant Texture, Checker Texture", "[C0.5 P0.25]"},
        {"a weighted module without one, weight 0: unchanged", weighted({{red, 0.5f}}), 0, "Weighted Texture", true,
         "Constant Texture", "[C0.5]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const x::iconnector<Oxel::Texture> module = x::iconnector_cast<Oxel::Texture>(c.module);
        const x::iconnector<Oxel::Texture> made = Oxel::SetProceduralLayerModule(module, *pattern, c.weight, *e.linker);
        ASSERT_FALSE(made.empty());
        EXPECT_EQ(name_of(made), c.made);
        EXPECT_EQ(made.get() == module.get(), c.same);
        if (name_of(made) == "Weighted Texture") {
            EXPECT_EQ(links_of(made), c.links);
        }
        EXPECT_EQ(layers_of(TextureHandle::referring(made->GetTexture())), c.layers);
        // The procedural layer holds the template's values, not the old module's.
        float w = 0;
        // Null when no procedural layer is left, as in the cases of weight 0; the layer text above
        // has already checked that this is right. `w` just receives the layer's weight, which that
        // text covers too.
        if (const x::ProceduralTexture* p = Oxel::FindFirstProceduralLayer(made->GetConstTexture(), w)) {
            EXPECT_EQ(p->scale.y, 3.0f);
        }
    }
    // A template of kind 0 (a placeholder) leaves the channel's module as it is.
    const x::iconnector<Oxel::Texture> same = x::iconnector_cast<Oxel::Texture>(red);
    EXPECT_EQ(Oxel::SetProceduralLayerModule(same, x::ProceduralTexture(), 0.5f, *e.linker).get(), red.get());
    // A kind no registered module makes gives nothing.
    EXPECT_TRUE(Oxel::MakeProceduralTextureModule(PluginPattern(), *e.linker).empty());
    const x::iconnector<Oxel::Texture> made = Oxel::MakeProceduralTextureModule(*pattern, *e.linker);
    ASSERT_EQ(name_of(made), "Checker Texture");
    EXPECT_EQ(static_cast<const x::ProceduralTexture*>(made->GetConstTexture())->scale.z, 4.0f);
}

// Sharing gives the destination (or the model its package stands for) the source's
// own components and flags; surface, frame and name stay.
TEST(MaterialWrapping, ModelLooksAreShared) {
    Engine e;
    Oxel::Model source;
    source.material = e.make("Whitted Material", Oxel::type_material);
    source.emittance = e.make("Omni Light", Oxel::type_emittance);
    source.flags = Oxel::flag_enabled | Oxel::flag_exit_blocker;
    Oxel::Model destination;
    destination.SetName(x::string("Box"));
    destination.material = e.make("Whitted Material", Oxel::type_material);
    // Filled although the source has no interior, so the empty handle expected below shows that
    // sharing also clears what the source lacks.
    destination.interior = e.make("Whitted Material", Oxel::type_material);
    const Handle surface = destination.surface = e.make("Sphere", Oxel::type_surface);
    Oxel::ShareModelComponents(source, destination);
    EXPECT_EQ(destination.material.get(), source.material.get());
    // The black emitter is shared as it is, whereas CopyModelComponents leaves the destination
    // without one.
    EXPECT_EQ(destination.emittance.get(), source.emittance.get());
    EXPECT_TRUE(destination.interior.empty());
    EXPECT_EQ(destination.flags, source.flags);
    EXPECT_EQ(destination.surface, surface);
    EXPECT_STREQ(destination.GetName().c_str(), "Box");
    Oxel::ModelPackage package;
    // As with copying, the package gets an instanced model made for it and that model takes the
    // look, but here it holds the source's own material object.
    Oxel::ShareModelComponents(source, package);
    ASSERT_FALSE(package.GetInstancedModel()->empty());
    EXPECT_EQ((*package.GetInstancedModel())->material.get(), source.material.get());
    EXPECT_TRUE(package.material.empty());
}
