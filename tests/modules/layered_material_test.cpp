// The "Layered Material": its layers and weights as children, the commands and the
// quick panel, render copies, the refusal of cycles; its scattering model against
// its layers (one white layer is that layer, the selection probabilities, the empty
// and black cases, the counted series) and against the oracles: the mean sample
// weight against the integral of evaluate, the histogram of sampled directions
// against pdf, the densities a sample writes, the energy bound and the white furnace
// of Lambert layers. Scattering allocates nothing.
#include "../allocation_count.h"
#include "bsdf_oracles.h"
#include "core/math/random.h"
#include "material_fixtures.h"
#include "module_engine.h"
#include "core/kinds/io/modeller.h"
#include "modules/materials/materials.h"
#include "modules/textures/textures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace testing_materials;
using bsdf_oracles::view;
using Oxel::Handle;

// The downcast is unchecked, so the handle must hold a material. The reference does not keep the
// module alive; the handle, or the parent that holds it, has to.
Oxel::Material& as_material(const Handle& h) { return *static_cast<Oxel::Material*>(h.get()); }

// Keeps the order of the children, so the tests compare whole lists: the layers come first, then
// the weights, and an index past the layers reaches a weight.
std::vector<std::string> child_names(const Oxel::Object& o) {
    std::vector<std::string> names;
    for (unsigned i = 0; i < o.GetChildCount(); ++i) names.push_back(o.GetChildName(i).c_str());
    return names;
}

// The stack is how a command finds the module registry; the test of refused commands passes a null
// one to see "Add ..." fail.
bool run(Oxel::Object& o, const char* command, Oxel::ObjectStack* stack) {
    return o.ExecuteCommand(x::string(command), stack);
}

// The colour a texture child reads at a hit.
shading_color colour_of(const Handle& texture) {
    // The hit stays at its defaults, which is enough for the constant textures read here.
    x::ShadingRecord hit;
    // The start value is one that no test expects, so an evaluate that writes nothing shows up as
    // a wrong colour.
    shading_color c(-1, -1, -1);
    static_cast<Oxel::Texture*>(texture.get())->GetConstTexture()->evaluate(vec3(0, 0, 1), hit, c);
    return c;
}

// A material module whose scattering part answers a fixed index of refraction.
struct IndexPart : x::material {
    // At 0 the part gives no positive index, which the layered model has to pass over.
    float index = 0;
    float index_of_refraction(x::iconnector<shading_color>*) const override { return index; }
};
// Both accessors hand out the part inside the module, so a pointer from them is valid no longer
// than the module. The part's other scattering functions keep the base class's behaviour.
class IndexMaterial : public Oxel::Material {
public:
    explicit IndexMaterial(float index) { part.index = index; }
    const x::material* GetBrdf() const override { return &part; }
    x::material* GetBrdfForEdit() override { return &part; }
    IndexPart part;
};

// --- the module ---

struct Layered {
    // The order of the members matters: the engine is built first because the handle is made by
    // it, and it is destroyed last, after the material has been released.
    testing_modules::Engine e;
    Handle handle = e.make("Layered Material", Oxel::type_material);
    // Bound once to the module the handle holds; putting another module into the handle would
    // leave this reference dangling.
    Oxel::Material& m = as_material(handle);
    Oxel::ObjectStack* stack = &e.stack;

    bool command(const char* text) { return run(m, text, stack); }
    std::vector<std::string> children() const { return child_names(m); }
};

// Looks at the registry first, then at a fresh material without layers: no children and no
// parameter groups until a layer is added.
TEST(LayeredMaterial, RegisteredAfterLafortune) {
    testing_modules::Engine e;
    const int lafortune = e.linker->FindModule(x::string("Lafortune Material"), Oxel::type_material);
    const int layered = e.linker->FindModule(x::string("Layered Material"), Oxel::type_material);
    ASSERT_GE(lafortune, 0);
    // The index is the place in the registration order, so a module registered between the two
    // makes this fail, as does a change of their order.
    EXPECT_EQ(layered, lafortune + 1);
    EXPECT_STREQ(e.linker->GetModuleVersion(layered), "1.02");
    Layered l;
    EXPECT_EQ(l.m.GetModuleName(), x::string("Layered Material"));
    EXPECT_EQ(l.m.GetModuleType(), Oxel::type_material);
    EXPECT_EQ(l.m.GetBrdf()->kind(), 11);
    EXPECT_EQ(l.m.GetChildCount(), 0u);
    EXPECT_EQ(l.m.GetParameterGroupCount(0), 0);
}

// Two layers are added without weights, then the weights are filled, then a third layer is added.
// The panel, the command list and the children are compared after the steps that change them.
TEST(LayeredMaterial, AddedLayersFillWeightsAndThePanel) {
    Layered l;
    ASSERT_TRUE(l.command("Add Whitted Material"));
    ASSERT_TRUE(l.command("Add Snell Material"));
    EXPECT_EQ(l.children(), (std::vector<std::string>{"#0", "#1"}));
    EXPECT_EQ(l.m.GetChildCount(), 2u);
    // Layers are named by number, not by their module; the module's own name is read from the
    // child itself.
    EXPECT_EQ(l.m.GetChildName(0), x::string("#0"));
    EXPECT_EQ(l.m.GetChild(1)->GetModuleName(), x::string("Snell Material"));
    EXPECT_EQ(l.m.GetTextureLinkCount(), 0u);
    EXPECT_EQ(l.m.GetLayerCount(), 2u);
    // One past the last layer: an empty handle, not a failure.
    EXPECT_TRUE(l.m.GetLayer(2).empty());
    ASSERT_EQ(l.m.GetParameterGroupCount(0), 1);
    // With layers but no weights there is one group with one row, since nothing exists yet that
    // could be linked or removed.
    EXPECT_EQ(l.m.GetParameterGroupName(0, 0), x::string("Commands"));
    ASSERT_EQ(l.m.GetGroupParameterCount(0, 0), 1);
    EXPECT_EQ(l.m.GetGroupParameterKind(0, 0, 0), Oxel::row_value);
    EXPECT_EQ(l.m.GetGroupParameterName(0, 0, 0), x::string("Fill Weights"));
    // Row 1 lies past the group's single row, and the kind tells the panel that nothing is there.
    EXPECT_EQ(l.m.GetGroupParameterKind(0, 1, 0), Oxel::row_none);
    EXPECT_EQ(l.m.GetParameterGroupName(1, 0), x::string());

    // The command list: the registry's materials, then each layer's own commands
    // under its path, then the weights' commands.
    Oxel::StringList commands = l.m.GetCommandNames(l.stack);
    std::vector<std::string> listed;
    for (const x::string& c : commands) listed.push_back(c.c_str());
    // An entry that is missing gives the list's size, so it can never be less than another
    // position: a missing left side fails its comparison.
    auto at = [&](const char* entry) { return std::find(listed.begin(), listed.end(), entry) - listed.begin(); };
    EXPECT_EQ(listed[0], "Add Whitted Material");
    EXPECT_LT(at("Add Lafortune Material"), at("Add Layered Material"));
    EXPECT_LT(at("Add Layered Material"), at("Remove All"));
    EXPECT_LT(at("Remove All"), at("./#0/Diffuse/Set Constant Texture"));
    EXPECT_LT(at("./#0/Diffuse/Set Constant Texture"), at("./#0/Remove"));
    EXPECT_LT(at("./#0/Remove"), at("./#1/Remove"));
    // The two weight commands close the list here because no weight exists yet; once weights do,
    // their own path commands follow.
    EXPECT_EQ(listed[listed.size() - 2], "Fill Weights");
    EXPECT_EQ(listed.back(), "Remove Weights");

    ASSERT_TRUE(l.command("Fill Weights"));
    EXPECT_EQ(l.children(), (std::vector<std::string>{"#0", "#1", "Weight #0", "Weight #1"}));
    // Children 2 and 3 are the weights, since the two layers come first. Each is a white constant,
    // so filling the weights leaves the look of the material unchanged.
    for (unsigned i = 2; i < 4; ++i) {
        EXPECT_EQ(l.m.GetChild(i)->GetModuleName(), x::string("Constant Texture"));
        expect_colour(colour_of(l.m.GetChild(i)), 1, 1, 1);
    }
    EXPECT_EQ(l.m.GetTextureLinkCount(), 2u);
    // The index counts the weights alone, not the children: 1 is "Weight #1", and 2, one past the
    // end, gives a null pointer.
    ASSERT_NE(l.m.GetBrdfTexture(1), nullptr);
    EXPECT_EQ(l.m.GetBrdfTexture(2), nullptr);
    ASSERT_EQ(l.m.GetParameterGroupCount(0), 2);
    // The group of links now takes place 0 and moves "Commands" to place 1, so a group's index is
    // not fixed but depends on whether weights exist.
    EXPECT_EQ(l.m.GetParameterGroupName(0, 0), x::string("Weighting"));
    ASSERT_EQ(l.m.GetGroupParameterCount(0, 0), 2);
    for (int r = 0; r < 2; ++r) EXPECT_EQ(l.m.GetGroupParameterKind(0, r, 0), Oxel::row_link);
    EXPECT_EQ(l.m.GetGroupParameterName(0, 1, 0), x::string("Weight #1"));
    EXPECT_EQ(l.m.GetParameterGroupName(1, 0), x::string("Commands"));
    ASSERT_EQ(l.m.GetGroupParameterCount(1, 0), 2);
    EXPECT_EQ(l.m.GetGroupParameterName(1, 0, 0), x::string("Fill Weights"));
    EXPECT_EQ(l.m.GetGroupParameterName(1, 1, 0), x::string("Remove Weights"));
    commands = l.m.GetCommandNames(l.stack);
    // The last weight's own commands now end the list, where "Remove Weights" stood before.
    EXPECT_EQ(commands.back(), x::string("./Weight #1/Reset"));

    // Once weights exist, adding a layer adds its white weight as well. The first two layers were
    // added before that and got none until "Fill Weights".
    ASSERT_TRUE(l.command("Add Ward Material"));
    EXPECT_EQ(l.children(), (std::vector<std::string>{"#0", "#1", "#2", "Weight #0", "Weight #1", "Weight #2"}));
    EXPECT_EQ(l.m.GetChild(2)->GetModuleName(), x::string("Ward Material"));
    // Child 5 is the new weight: three layers at 0 to 2, then the weights at 3 to 5.
    expect_colour(colour_of(l.m.GetChild(5)), 1, 1, 1);
}

TEST(LayeredMaterial, PathCommandsNumberingAndTheRenderCopy) {
    Layered l;
    // Three layers and three weights result: "Fill Weights" makes the first two weights, and the
    // last "Add" brings the third with its layer.
    for (const char* m : {"Add Whitted Material", "Add Snell Material", "Fill Weights", "Add Ward Material"})
        ASSERT_TRUE(l.command(m)) << m;
    // The weight goes with its layer. Weights are matched to layers by position, so a weight left
    // behind would shift the later ones onto the wrong layers.
    ASSERT_TRUE(l.command("./#1/Remove"));
    EXPECT_EQ(l.children(), (std::vector<std::string>{"#0", "#2", "Weight #0", "Weight #2"}));
    ASSERT_TRUE(l.command("Add Whitted Material"));
    // The new number follows the highest in use. Numbering by count would give "#2" here, as two
    // layers remain, and that name is already taken.
    EXPECT_EQ(l.children(), (std::vector<std::string>{"#0", "#2", "#3", "Weight #0", "Weight #2", "Weight #3"}));

    // Commands reach into a layer.
    ASSERT_TRUE(l.command("./#0/Diffuse/Set Constant Texture"));
    EXPECT_EQ(l.m.GetChild(0)->GetChildName(1), x::string("./Diffuse/Constant Texture"));
    // No layer has this number, so the path leads nowhere.
    EXPECT_FALSE(l.command("./#9/Remove"));
    // A path to a layer without a command after it does nothing and answers false.
    EXPECT_FALSE(l.command("./#0"));

    // A single weight cannot be removed, as that would break the pairing by position; it can be
    // replaced or reset.
    EXPECT_FALSE(l.command("./Weight #0/Remove"));
    ASSERT_TRUE(l.command("./Weight #0/Set Checker Texture"));
    // Three layers precede the weights here, so "Weight #0" is child 3. The new texture takes over
    // the name of the one it replaces.
    EXPECT_EQ(l.m.GetChild(3)->GetModuleName(), x::string("Checker Texture"));
    EXPECT_EQ(l.m.GetChildName(3), x::string("Weight #0"));
    ASSERT_TRUE(l.command("./Weight #0/Reset"));
    // Reset leaves a "Null Texture" in the slot rather than closing the gap, so the later weights
    // keep their layers and this one keeps its name.
    Handle reset = l.m.GetChild(3);
    EXPECT_EQ(reset->GetModuleName(), x::string("Null Texture"));
    EXPECT_EQ(reset->GetModuleType(), Oxel::type_texture);
    EXPECT_EQ(l.m.GetChildName(3), x::string("Weight #0"));
    // The pointer is valid and the handle it points to is empty, unlike an index past the last
    // weight, which gives a null pointer.
    EXPECT_TRUE(l.m.GetBrdfTexture(0)->empty());  // reads black

    // The render copy: deep copies, without the layer of the void weight.
    ASSERT_TRUE(link(as_material(l.m.GetChild(1)), "./Specular/", colour(0.5f, 0.5f, 0.5f)));
    // The source has three layers and three weights. Layer "#0" has the void weight, so the pair
    // is left out and four children remain, under the names they had in the source.
    Handle copy = l.m.CloneAndUpdate();
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(child_names(*copy), (std::vector<std::string>{"#2", "#3", "Weight #2", "Weight #3"}));
    // Child 0 of the copy stems from child 1 of the source, as "#0" was dropped. The addresses
    // must differ, or editing the source would alter a running render.
    EXPECT_NE(copy->GetChild(0).get(), l.m.GetChild(1).get());
    EXPECT_EQ(copy->GetChild(0)->GetModuleName(), x::string("Ward Material"));
    // The copy's model reads the copies, not the source's layers.
    Oxel::Material& c = as_material(copy);
    EXPECT_EQ(c.GetLayerCount(), 2u);
    // Emptying the source before the copy is evaluated makes sure that the copy's model does not
    // depend on the source's list of layers.
    l.command("Remove All");
    EXPECT_EQ(l.m.GetChildCount(), 0u);
    EXPECT_EQ(l.m.GetLayerCount(), 0u);
    x::ShadingRecord hit;
    shading_color out(0, 0, 0);
    // The specular bit comes from the Ward layer, whose texture was linked above; the Whitted
    // layer "#3" has no texture linked and adds no lobe.
    EXPECT_EQ(c.GetBrdf()->active_lobes(), x::lobe::specular);
    EXPECT_TRUE(c.GetBrdf()->evaluate(vec3(0, 0, 1), hit, vec3(0, 0.1f, 1), out, ~0u) & x::lobe::specular);
    EXPECT_GT(out.r, 0);
    // Emptying the source took nothing from the copy: two layers and two weights are still there.
    EXPECT_EQ(copy->GetChildCount(), 4u);
}

TEST(LayeredMaterial, RefusedCommandsChildrenAndActions) {
    Layered l;
    ASSERT_TRUE(l.command("Add Whitted Material"));
    // A missing name, a texture instead of a material, an unknown module, and the first words of
    // commands that exist: none may match by its beginning alone.
    for (const char* bad : {"Add", "Add ", "Add Bitmap Texture", "Add No Such Material", "Fill", "Remove"})
        EXPECT_FALSE(l.command(bad)) << bad;
    // The same text that worked above fails without a stack, and the check below shows that no
    // half-made layer was left.
    EXPECT_FALSE(run(l.m, "Add Whitted Material", nullptr));  // no registry
    EXPECT_EQ(l.children(), (std::vector<std::string>{"#0"}));

    // A material under an existing layer's name replaces it; under a new name it
    // joins without a weight; a texture joins the weights.
    ASSERT_TRUE(l.command("Fill Weights"));
    Handle ward = l.e.make("Ward Material", Oxel::type_material);
    // The module is given the name of the layer it is to replace before it is handed over.
    ward->SetName(x::string("#0"));
    ASSERT_TRUE(l.m.SetChild(x::string("#0"), ward, Oxel::type_any));
    EXPECT_EQ(l.m.GetChild(0).get(), ward.get());
    // One layer and one weight, as before: the replacement took the old layer's place and left the
    // weight alone.
    EXPECT_EQ(l.m.GetChildCount(), 2u);
    Handle snell = l.e.make("Snell Material", Oxel::type_material);
    ASSERT_TRUE(l.m.SetChild(x::string("Glass"), snell, Oxel::type_any));
    // "Glass" matched no layer, so the material was appended. It is listed under its module's
    // name, not under the name that was passed.
    EXPECT_EQ(l.children(), (std::vector<std::string>{"#0", "Snell Material", "Weight #0"}));
    EXPECT_EQ(l.m.GetLayerCount(), 2u);
    // One weight for two layers is a valid state: a layer without a weight counts in full.
    EXPECT_EQ(l.m.GetTextureLinkCount(), 1u);
    // A weight replacing another takes its name.
    ASSERT_TRUE(l.m.SetChild(x::string("Weight #0"), Handle(colour(0.5f, 0.5f, 0.5f)), Oxel::type_any));
    // The list is unchanged although the weight's module is a new one, so its path commands still
    // find it.
    EXPECT_EQ(l.children(), (std::vector<std::string>{"#0", "Snell Material", "Weight #0"}));
    // Neither an empty handle nor another kind of module is a child.
    EXPECT_FALSE(l.m.SetChild(x::string("#0"), Handle(), Oxel::type_any));
    // A plain object is neither a material nor a texture, so it could be neither a layer nor a
    // weight.
    EXPECT_FALSE(l.m.SetChild(x::string("#0"), Handle::owning(new Oxel::Object), Oxel::type_any));
    // The refused calls have left the children as they were, the layer "#0" included.
    EXPECT_EQ(l.m.GetChildCount(), 3u);

    // The two actions read as parameters; no parameter is listed.
    EXPECT_TRUE(l.m.GetParameterNames(l.stack).empty());
    x::any value;
    // An action has no value to show, so it reads as a null pointer; what counts is that the name
    // is known.
    ASSERT_TRUE(l.m.GetParameter(x::string("Fill Weights"), value, l.stack));
    EXPECT_EQ(value.get_type(), x::value_type::pointer);
    EXPECT_EQ(value.get_pointer(), nullptr);
    // "Remove All" is a command but not one of the two actions, so it can be neither read nor set
    // as a parameter.
    EXPECT_FALSE(l.m.GetParameter(x::string("Remove All"), value, l.stack));
    EXPECT_FALSE(l.m.SetParameter(x::string("Remove All"), x::any(1), l.stack));
    // A path into a layer is refused here, though commands with such a path are carried out.
    EXPECT_FALSE(l.m.SetParameter(x::string("./#0/Diffuse/@Base"), x::any(1), l.stack));
    // Setting an action runs it and ignores the value: a string does here, and an empty value does
    // below.
    ASSERT_TRUE(l.m.SetParameter(x::string("Remove Weights"), x::any("anything"), l.stack));
    EXPECT_EQ(l.children(), (std::vector<std::string>{"#0", "Snell Material"}));
    ASSERT_TRUE(l.m.SetParameter(x::string("Fill Weights"), x::any(), l.stack));
    // "Fill Weights" makes one weight for each layer, so the Snell layer that had joined without
    // one gets it now.
    EXPECT_EQ(l.m.GetTextureLinkCount(), 2u);
}

// A cycle would make evaluating, cloning or releasing the material run without end, so SetChild
// must refuse it at any depth. The test builds a chain of nested layered materials and tries to
// close it from several places.
TEST(LayeredMaterial, NoLayerMayHoldTheMaterialItself) {
    Layered l;
    ASSERT_TRUE(l.command("Add Layered Material"));
    Handle inner = l.m.GetChild(0);
    ASSERT_TRUE(run(*inner, "Add Whitted Material", l.stack));
    // Itself; its own ancestor, directly and two levels down.
    EXPECT_FALSE(l.m.SetChild(x::string("#5"), l.handle, Oxel::type_any));
    EXPECT_FALSE(inner->SetChild(x::string("#5"), l.handle, Oxel::type_any));
    // Kept to check at the end that a refused replacement left the old layer in place.
    Handle deep = inner->GetChild(0);
    Handle innermost = l.e.make("Layered Material", Oxel::type_material);
    // The chain is now the outer material, inner, innermost. Handing either of the first two to
    // the last would close a ring.
    ASSERT_TRUE(inner->SetChild(x::string("#1"), innermost, Oxel::type_any));
    EXPECT_FALSE(innermost->SetChild(x::string("#0"), l.handle, Oxel::type_any));
    // Setting by path must make the same test; otherwise the check could be passed by choosing the
    // other call.
    EXPECT_FALSE(innermost->SetChildByPath(x::string("./#0/"), inner, Oxel::type_any));
    // A layered material that holds this one, by replacing a layer too.
    Handle outer = l.e.make("Layered Material", Oxel::type_material);
    // Allowed, as nothing below l.handle holds the new one. It becomes the top of the chain, so
    // from here on it is refused to those beneath it.
    ASSERT_TRUE(outer->SetChild(x::string("#0"), l.handle, Oxel::type_any));
    EXPECT_FALSE(innermost->SetChild(x::string("#0"), outer, Oxel::type_any));
    EXPECT_FALSE(inner->SetChild(x::string("#0"), outer, Oxel::type_any));
    // The refusal came before the old layer was let go.
    EXPECT_EQ(inner->GetChild(0).get(), deep.get());
    // A material held twice side by side is no cycle.
    ASSERT_TRUE(outer->SetChild(x::string("again"), inner, Oxel::type_any));
    x::ShadingRecord hit;
    shading_color c(0, 0, 0);
    as_material(outer).GetBrdf()->evaluate(vec3(0, 0, 1), hit, vec3(0, 0.2f, 1), c, ~0u);
    EXPECT_TRUE(std::isfinite(c.r));
    Handle copy = outer->Clone();
    // The two direct children; the shared material is reached once more beneath one of them.
    EXPECT_EQ(copy->GetChildCount(), 2u);
}

// Saved as a file and read back, a layered material has the same layers and weights
// and scatters alike.
TEST(LayeredMaterial, SavedAndReadBack) {
    Layered l;
    // The checker weight makes sure that a weight's kind of module is saved too, and not just a
    // white default.
    for (const char* c : {"Add Whitted Material", "Add Ward Material", "Fill Weights", "./Weight #1/Set Checker Texture"})
        ASSERT_TRUE(l.command(c)) << c;
    // Textures the registry knows, so that the file reads back.
    ASSERT_TRUE(link(as_material(l.m.GetChild(0)), "./Diffuse/", Oxel::NewConstantTexture(shading_color(0.5f, 0.25f, 0.125f))));
    ASSERT_TRUE(link(as_material(l.m.GetChild(1)), "./Specular/", Oxel::NewConstantTexture(shading_color(0.5f, 0.5f, 0.5f))));
    // The three channels differ, so a channel swapped or lost on the way through the file would
    // change the scattered colour.
    ASSERT_TRUE(l.m.SetChild(x::string("Weight #0"), Handle(Oxel::NewConstantTexture(shading_color(0.5f, 1, 0.25f))),
                             Oxel::type_any));
    Handle modeller = l.e.make("XML Modeller", Oxel::type_modeller);
    ASSERT_FALSE(modeller.empty());
    auto& xml = *static_cast<Oxel::Modeller*>(modeller.get());
    const std::string file = ::testing::TempDir() + "layered_material_test.xml";
    ASSERT_TRUE(xml.Save(x::string(file.c_str()), l.handle));
    // Load fills a module that already exists, so one of the same kind is made first.
    Handle loaded = l.e.make("Layered Material", Oxel::type_material);
    ASSERT_TRUE(xml.Load(x::string(file.c_str()), loaded));
    // Loading is finished, so the file can go before the checks and is not left behind when one of
    // them fails.
    std::remove(file.c_str());
    EXPECT_EQ(child_names(*loaded), (std::vector<std::string>{"#0", "#1", "Weight #0", "Weight #1"}));
    for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(loaded->GetChild(i)->GetModuleName(), l.m.GetChild(i)->GetModuleName());
    x::ShadingRecord hit;
    for (double b : {0.0, 20.0, 45.0, 80.0}) {
        shading_color a(0, 0, 0), c(0, 0, 0);
        // The azimuth of 3.1 is nearly half a turn from v, so at 20 and 45 degrees the outgoing
        // direction lies close to the mirror direction, where the glossy layers matter.
        const vec3 v = view(30), o = view(b, 3.1);
        // The return values are compared too: they are the lobe bits, which can differ even where
        // the colours agree.
        EXPECT_EQ(as_material(loaded).GetBrdf()->evaluate(v, hit, o, a, ~0u), l.m.GetBrdf()->evaluate(v, hit, o, c, ~0u));
        expect_colour(a, c.r, c.g, c.b);
    }
}

// --- the scattering model ---

// Materials for layers: a Lambert reflector, Whitted's Phong lobe, Ward's lobe.
struct Layers {
    // The engine comes first because the materials are made by it. The generator is shared by the
    // records of a test, so a later record continues the random sequence.
    testing_modules::Engine e;
    x::MersenneTwisterRandom generator;
    x::ShadingRecord hit;

    x::iconnector<Oxel::Material> lambert(float grey) {
        auto m = Oxel::NewDiffuseMaterial();
        link(*m, "./Reflectance/", colour(grey, grey, grey));
        return m;
    }
    // Linking just the specular texture makes this a glossy layer without a diffuse part, so that
    // in the tests the sampled lobe tells which layer was chosen.
    x::iconnector<Oxel::Material> whitted(float grey, float shininess = 20) {
        auto m = x::iconnector_cast<Oxel::Material>(e.make("Whitted Material", Oxel::type_material));
        link(*m, "./Specular/", colour(grey, grey, grey));
        set(*m, "Shininess", x::any(shininess));
        set(*m, "Specular Sampling", x::any(true));
        return m;
    }
    // The same roughness in x and y makes the lobe round, so its shape does not depend on the
    // azimuth.
    x::iconnector<Oxel::Material> ward(float grey, float roughness = 1.6f) {
        auto m = x::iconnector_cast<Oxel::Material>(e.make("Ward Material", Oxel::type_material));
        link(*m, "./Specular/", colour(grey, grey, grey));
        set(*m, "Roughness X", x::any(roughness));
        set(*m, "Roughness Y", x::any(roughness));
        set(*m, "Specular Sampling", x::any(true));
        return m;
    }
    // A layered material of the layers, then the weights given (grey levels or
    // colours), set as children.
    Handle layered(const std::vector<x::iconnector<Oxel::Material>>& layers,
                   const std::vector<shading_color>& weights) {
        // The materials are shared, not cloned: the same one can serve in several layered
        // materials, and the tests compare the mixture with the very layers it holds.
        Handle h = e.make("Layered Material", Oxel::type_material);
        // Counts on through both loops. Two layers and two weights get the numbers 0 to 3, so no
        // name repeats; SetChild would take a repeated name as a replacement.
        int k = 0;
        for (const auto& m : layers)
            EXPECT_TRUE(h->SetChild(x::string(("layer " + std::to_string(k++)).c_str()), Handle(m), Oxel::type_any));
        // The weights are paired with the layers by position, so the list may be shorter than the
        // layers; the layers left over count in full.
        for (const shading_color& w : weights)
            EXPECT_TRUE(h->SetChild(x::string(("weight " + std::to_string(k++)).c_str()), Handle(colour(w.r, w.g, w.b)),
                                    Oxel::type_any));
        return h;
    }
    x::ScatterRecord record() { return bsdf_oracles::record_for(generator); }
};

// The model belongs to the module, so the handle must outlive the reference; the tests keep it in
// a local for that reason.
const x::material& model(const Handle& h) { return *as_material(h).GetBrdf(); }
const x::material& model(const x::iconnector<Oxel::Material>& m) { return *m->GetBrdf(); }

shading_color grey(float g) { return shading_color(g, g, g); }

TEST(LayeredModel, WithoutLayersNothingScatters) {
    Layers t;
    Handle h = t.layered({}, {});
    const x::material& f = model(h);
    // Three different values, so that a write to the colour shows. Without layers evaluate returns
    // no lobe bits and must leave the caller's colour alone.
    shading_color c(0.25f, 0.5f, 0.75f);
    const vec3 v(0, 0, 1), l(0, 0.3f, 1);
    EXPECT_EQ(f.evaluate(v, t.hit, l, c, ~0u), 0u);
    expect_colour(c, 0.25f, 0.5f, 0.75f);
    EXPECT_FALSE(f.lobe_reflectance(v, t.hit, c, x::lobe::diffuse));
    x::ScatterRecord r = t.record();
    vec3 out;
    EXPECT_FALSE(f.sample(v, t.hit, r, out, c));
    EXPECT_FALSE(f.can_scatter(v, t.hit, l, ~0u));
    EXPECT_EQ(f.pdf(v, t.hit, r, l, false), 0.0f);
    // A chance of 0 to go on, without a division by the empty sum of shares.
    EXPECT_EQ(f.roulette_reflectance(v, t.hit, r), 0.0f);
    EXPECT_EQ(f.average_albedo(), 0.0f);
    EXPECT_EQ(f.albedo_at(t.hit), 0.0f);
    EXPECT_EQ(f.active_lobes(), 0u);
    // No layer is there to contradict it, so the answer is true.
    EXPECT_TRUE(f.is_lobe_uniform());
    EXPECT_EQ(f.index_of_refraction(nullptr), 0.0f);
    // 0 starts a series of samples. With no layer to sample it must end at once with the end mark
    // ~0u, or a caller that loops until the mark would hang.
    r.sample_index = 0;
    EXPECT_FALSE(f.sample_default(v, t.hit, r, out, c));
    EXPECT_EQ(r.sample_index, ~0u);
}

// One Lambert layer under a white weight (or none) is the Lambert material.
TEST(LayeredModel, OneWhiteLambertLayerIsTheLambertMaterial) {
    Layers t;
    auto lambert = t.lambert(0.5f);
    const x::material& plain = model(lambert);
    for (bool weighted : {false, true}) {
        // Both forms have to agree: a missing weight must act just as a white one does.
        Handle h = t.layered({lambert}, weighted ? std::vector<shading_color>{grey(1)} : std::vector<shading_color>{});
        const x::material& f = model(h);
        x::ScatterRecord r = t.record();
        for (double a : {0.0, 30.0, 60.0, 85.0})
            for (double b : {0.0, 45.0, 89.0}) {
                const vec3 v = view(a), l = view(b, 2.0);
                shading_color one(0, 0, 0), other(0, 0, 0);
                // Compared exactly, not within a tolerance: a factor of 1 and a selection chance
                // of 1 must not change a single bit.
                EXPECT_EQ(f.evaluate(v, t.hit, l, one, ~0u), plain.evaluate(v, t.hit, l, other, ~0u));
                EXPECT_EQ(one.r, other.r);
                EXPECT_EQ(one.b, other.b);
                EXPECT_EQ(f.pdf(v, t.hit, r, l, false), plain.pdf(v, t.hit, r, l, false));
                EXPECT_EQ(f.roulette_reflectance(v, t.hit, r), plain.roulette_reflectance(v, t.hit, r));
            }
        EXPECT_EQ(f.average_albedo(), plain.average_albedo());
        EXPECT_EQ(f.active_lobes(), x::lobe::diffuse);
        // Its samples carry the layer's own weights and densities.
        for (int i = 0; i < 200; ++i) {
            vec3 l;
            shading_color w;
            // A refusal is normal here: a layer of grey 0.5 lets about half of the draws survive.
            if (!f.sample(view(40), t.hit, r, l, w)) continue;
            // With true, pdf includes the chance to survive: the density written is 0.5 cos/pi,
            // the value is 0.5 cos/pi as well, and their ratio is the weight of 1 checked next.
            EXPECT_FLOAT_EQ(r.pdf, plain.pdf(view(40), t.hit, r, l, true));
            EXPECT_NEAR(w.r, 1.0f, 1e-5f);  // 0.5 / cos-density x cos / survival 0.5
        }
    }
}

TEST(LayeredModel, SelectionByTheWeights) {
    Layers t;
    auto lambert = t.lambert(0.5f);
    auto whitted = t.whitted(0.4f);
    const x::material& diffuse_part = model(lambert);
    const x::material& glossy_part = model(whitted);
    const vec3 v = view(30);

    // White and black: always layer 0, with its own weight and density.
    {
        // The shares are 1 and 0, so layer 0 is chosen with probability 1 and its weight and
        // density need no correction.
        Handle h = t.layered({lambert, whitted}, {grey(1), grey(0)});
        const x::material& f = model(h);
        x::ScatterRecord r = t.record();
        for (int i = 0; i < 500; ++i) {
            vec3 l;
            shading_color w;
            if (!f.sample(v, t.hit, r, l, w)) continue;
            // The lambert layer is the diffuse one, so a specular lobe would mean that the black
            // layer was drawn.
            EXPECT_EQ(r.sampled_lobe, x::lobe::diffuse);
            EXPECT_FLOAT_EQ(r.pdf, diffuse_part.pdf(v, t.hit, r, l, true));
            EXPECT_NEAR(w.r, 1.0f, 1e-5f);
        }
        const vec3 l = view(10, 1);
        EXPECT_FLOAT_EQ(f.pdf(v, t.hit, r, l, false), diffuse_part.pdf(v, t.hit, r, l, false));
        // The series: layer 0's samples, then one call that answers false for layer 1.
        r.diffuse_samples = 3;
        r.roulette_cap = false;
        r.sample_index = 0;
        int ok = 0, calls = 0;
        // The series ends when sample_default sets the index to ~0u. The limit of 100 calls turns
        // a series that never ends into a failed check.
        while (r.sample_index != ~0u && calls < 100) {
            vec3 o;
            shading_color w;
            ++calls;
            if (f.sample_default(v, t.hit, r, o, w)) ++ok;
        }
        EXPECT_EQ(ok, 3);
        // Three calls give the samples of layer 0; the fourth is spent on the black layer, returns
        // false and ends the series. A false answer therefore does not by itself mean the end: the
        // index does.
        EXPECT_EQ(calls, 4);
    }
    // Two white weights: each layer half the time, its weight doubled, its density
    // halved; pdf is the mean of the two.
    {
        Handle h = t.layered({lambert, whitted}, {grey(1), grey(1)});
        const x::material& f = model(h);
        x::ScatterRecord r = t.record();
        const int n = 40000;
        int diffuse = 0, glossy = 0;
        for (int i = 0; i < n; ++i) {
            vec3 l;
            shading_color w;
            if (!f.sample(v, t.hit, r, l, w)) continue;
            // The lobe is enough to identify the layer, as one is purely diffuse and the other
            // purely specular.
            const x::material& chosen = r.sampled_lobe == x::lobe::diffuse ? diffuse_part : glossy_part;
            (r.sampled_lobe == x::lobe::diffuse ? diffuse : glossy)++;
            // Each share is 1 / (1 + 1) = 0.5, and the density written is that share times the
            // chosen layer's own, not the density of the mixture.
            EXPECT_NEAR(r.pdf, 0.5f * chosen.pdf(v, t.hit, r, l, true), 1e-5f * r.pdf);
            shading_color e(0, 0, 0);
            chosen.evaluate(v, t.hit, l, e, r.sampled_lobe);
            // Dividing by a density that is already halved doubles the weight, which makes up for
            // the layer being drawn only half the time.
            EXPECT_NEAR(w.r, e.r / r.pdf, 1e-4f * w.r);
        }
        // Lambert grey 0.5 survives half its draws; the glossy layer its own share.
        const double glossy_survival = glossy_part.roulette_reflectance(v, t.hit, r);
        // 40000 x 0.5 x 0.5 gives 10000 expected samples. The tolerance is five times the largest
        // standard deviation a count of n draws can have, sqrt(n / 4) = 100, so it is 500.
        EXPECT_NEAR(diffuse, n * 0.5 * 0.5, 5 * std::sqrt(n * 0.25));
        EXPECT_NEAR(glossy, n * 0.5 * glossy_survival, 5 * std::sqrt(n * 0.25));
        for (double b : {5.0, 40.0, 70.0}) {
            const vec3 l = view(b, 3.0);
            // Here pdf is asked about a given direction, which either layer could have produced,
            // so the shares are summed over both.
            EXPECT_NEAR(f.pdf(v, t.hit, r, l, false),
                        0.5f * (diffuse_part.pdf(v, t.hit, r, l, false) + glossy_part.pdf(v, t.hit, r, l, false)), 1e-6f);
            EXPECT_NEAR(f.roulette_reflectance(v, t.hit, r),
                        0.5f * (diffuse_part.roulette_reflectance(v, t.hit, r) +
                                glossy_part.roulette_reflectance(v, t.hit, r)),
                        1e-6f);
        }
        // The series: every sample of both layers, each at its own weight.
        r.diffuse_samples = 2;
        r.specular_samples = 3;
        r.roulette_cap = false;
        r.sample_index = 0;
        int calls = 0;
        while (r.sample_index != ~0u && calls < 100) {
            vec3 o;
            shading_color w;
            ++calls;
            f.sample_default(v, t.hit, r, o, w);
        }
        // Below the limit the series ended by itself; with at least two calls, both layers had
        // their turn.
        EXPECT_LT(calls, 100);
        EXPECT_GE(calls, 2);
    }
    // All black: nothing is sampled or evaluated.
    {
        Handle h = t.layered({lambert, whitted}, {grey(0), grey(0)});
        const x::material& f = model(h);
        x::ScatterRecord r = t.record();
        vec3 l;
        // A start colour that must survive both the failed samples and the evaluate that finds
        // nothing.
        shading_color w(0.5f, 0.5f, 0.5f);
        // Repeated, because a wrong choice among shares that are all 0 might depend on the random
        // number.
        for (int i = 0; i < 20; ++i) EXPECT_FALSE(f.sample(v, t.hit, r, l, w));
        EXPECT_EQ(f.pdf(v, t.hit, r, view(20, 1), false), 0.0f);
        EXPECT_EQ(f.roulette_reflectance(v, t.hit, r), 0.0f);
        EXPECT_EQ(f.evaluate(v, t.hit, view(20, 1), w, ~0u), 0u);
        expect_colour(w, 0.5f, 0.5f, 0.5f);
        // A negative weight counts as black, and takes nothing from the others' shares.
        Handle negative = t.layered({lambert, whitted}, {grey(1), grey(-1)});
        // The negative weight is clamped to a share of 0, so layer 0 has 1 / (1 + 0) = 1. Added as
        // it is, it would bring the sum to 0 and the division would fail.
        EXPECT_FLOAT_EQ(model(negative).pdf(v, t.hit, r, view(20, 1), false),
                        diffuse_part.pdf(v, t.hit, r, view(20, 1), false));
    }
}

TEST(LayeredModel, EvaluateWeighsEachLayerAndDropsDarkOnes) {
    Layers t;
    auto lambert = t.lambert(0.5f);
    auto dark = t.lambert(0.0f);
    auto whitted = t.whitted(0.4f);
    const vec3 v = view(30), l = view(30, 3.14159);  // near the mirror direction
    shading_color d(0, 0, 0), g(0, 0, 0);
    // These two are the reference values for the sums below, hence ASSERT: were a lobe missing,
    // the later comparisons would mean nothing.
    ASSERT_EQ(model(lambert).evaluate(v, t.hit, l, d, ~0u), x::lobe::diffuse);
    ASSERT_EQ(model(whitted).evaluate(v, t.hit, l, g, ~0u), x::lobe::specular);
    // Unweighted, a layer of zero luminance adds neither colour nor lobe bits.
    Handle plain = t.layered({dark, lambert}, {});
    shading_color c(0, 0, 0);
    EXPECT_EQ(model(plain).evaluate(v, t.hit, l, c, ~0u), x::lobe::diffuse);
    expect_colour(c, d.r, d.g, d.b);
    // Channel by channel weights; the third layer, without a weight, counts whole.
    Handle h = t.layered({lambert, whitted, lambert}, {shading_color(1, 0.5f, 0), shading_color(0.25f, 0.5f, 1)});
    // The colour still holds the previous result, so this also shows that evaluate replaces the
    // caller's colour when a layer contributes, rather than adding to it.
    EXPECT_EQ(model(h).evaluate(v, t.hit, l, c, ~0u), x::lobe::diffuse | x::lobe::specular);
    // In red the first layer counts 1, the second 0.25 and the unweighted third 1. In blue the
    // first weight is 0, so just the other two remain.
    expect_colour(c, d.r + 0.25f * g.r + d.r, 0.5f * d.g + 0.5f * g.g + d.g, 0 + g.b + d.b, 1e-6f);
    shading_color r(0, 0, 0);
    EXPECT_TRUE(model(h).lobe_reflectance(v, t.hit, r, x::lobe::diffuse));
    // The two Lambert layers of 0.5 add up: red 1 x 0.5 + 0.5 = 1, green 0.5 x 0.5 + 0.5 = 0.75,
    // blue 0 + 0.5 = 0.5. The specular layer does not enter.
    expect_colour(r, 1.0f, 0.75f, 0.5f);
    EXPECT_EQ(model(h).active_lobes(), x::lobe::diffuse | x::lobe::specular);
    // A plain mean over the three layers: the weights are textures that need a hit to be read, and
    // this call has none, so they do not count.
    EXPECT_FLOAT_EQ(model(h).average_albedo(), (2 * model(lambert).average_albedo() + model(whitted).average_albedo()) / 3);
}

TEST(LayeredModel, FirstPositiveIndexAndEveryLayerTold) {
    Layers t;
    Handle h = t.e.make("Layered Material", Oxel::type_material);
    // The raw pointers pass into owning handles in the loop below and must not be deleted here.
    auto* none = new IndexMaterial(0);
    auto* glass = new IndexMaterial(1.5f);
    auto* later = new IndexMaterial(2.0f);
    for (Oxel::Material* m : {static_cast<Oxel::Material*>(none), static_cast<Oxel::Material*>(glass),
                              static_cast<Oxel::Material*>(later)})
        ASSERT_TRUE(h->SetChild(x::string("layer"), Handle::owning(m), Oxel::type_any));
    // The same name is passed three times, yet each call adds a layer instead of replacing the one
    // before.
    EXPECT_EQ(h->GetChildCount(), 3u);
    // The layers are asked in order: 0 is passed over, 1.5 is taken, and the larger 2.0 behind it
    // has no say.
    EXPECT_EQ(model(h).index_of_refraction(nullptr), 1.5f);
}

// --- the oracles ---

// Weight cases over the layers: none, white and white, white and grey, grey and
// black, three layers with two weights.
struct Case {
    const char* name;
    std::vector<int> layers;  // 0 Lambert, 1 Whitted, 2 Ward
    // May be shorter than layers; the layers without an entry count as white.
    std::vector<shading_color> weights;
};
const Case cases[] = {
    {"none", {0, 1, 2}, {}},
    {"white and white", {0, 1}, {grey(1), grey(1)}},
    {"white and grey", {0, 2}, {grey(1), grey(0.5f)}},
    {"grey and black", {1, 0}, {grey(0.6f), grey(0)}},
    {"three layers, two weights", {0, 1, 2}, {grey(0.7f), grey(0.3f)}},
};

// The base is built before the members, so the engine exists when the parts are made. The order of
// the parts must match the numbers used in Case::layers.
struct Oracle : Layers {
    std::vector<x::iconnector<Oxel::Material>> parts{lambert(0.5f), whitted(0.4f), ward(0.3f)};
    Handle of(const Case& c) {
        std::vector<x::iconnector<Oxel::Material>> chosen;
        for (int i : c.layers) chosen.push_back(parts[i]);
        return layered(chosen, c.weights);
    }
};

// The integral of evaluate over the sphere, with the grid crowded at the mirror
// direction and at the normal, where the lobes are.
double evaluate_integral(const x::material& f, x::ShadingRecord& hit, const vec3& v) {
    // Takes the lobes together (~0u), as the sampling it is compared with may choose any of them.
    auto g = [&](const vec3& l) { return bsdf_oracles::value(f, hit, v, l, ~0u); };
    // v turned by half a circle around the normal, which is the z axis.
    const vec3 mirror(-v.x, -v.y, v.z);
    // Split the sphere between the two axes: each grid takes the directions nearer to it.
    auto near_mirror = [&](const vec3& l) { return x::dot(l, mirror) > x::dot(l, vec3(0, 0, 1)); };
    // Within about 0.8 degrees of the normal the two axes nearly coincide and there is nothing to
    // split, so one grid covers the sphere.
    if (v.z > 0.9999f) return bsdf_oracles::sphere_integral(g, vec3(0, 0, 1), 600, 128);
    // Each direction counts in exactly one of the two integrals; in the other it is 0, so the sum
    // is the whole sphere counted once.
    return bsdf_oracles::sphere_integral([&](const vec3& l) { return near_mirror(l) ? g(l) : 0.0; }, mirror, 600, 128) +
           bsdf_oracles::sphere_integral([&](const vec3& l) { return near_mirror(l) ? 0.0 : g(l); }, vec3(0, 0, 1), 600,
                                         128);
}

// A sample's weight is the value divided by its density, so its mean is the integral of evaluate,
// provided that density, selection share and survival chance fit together. An error in one of them
// shifts the mean.
TEST(LayeredModel, MeanSampleWeightIsTheIntegralOfEvaluate) {
    Oracle t;
    for (const Case& c : cases) {
        Handle h = t.of(c);
        const x::material& f = model(h);
        // Straight on, oblique and grazing: at 0 degrees the mirror direction is the normal, and
        // at 80 part of a glossy lobe falls below the surface.
        for (double a : {0.0, 45.0, 80.0}) {
            const vec3 v = view(a);
            const double integral = evaluate_integral(f, t.hit, v);
            const bsdf_oracles::Mean m = bsdf_oracles::mean_weight(f, t.hit, v, t.record(), 600000);
            EXPECT_NEAR(m.mean, integral, 0.01 * integral) << c.name << " at " << a << " degrees (error " << m.error
                                                           << ")";
            // The estimate is sharp enough for the 1 % to mean something.
            EXPECT_LT(3 * m.error, 0.01 * integral) << c.name << " at " << a;
        }
    }
}

TEST(LayeredModel, SampledDirectionsFollowTheMixturePdf) {
    Oracle t;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle h = t.of(c);
        const x::material& f = model(h);
        for (double a : {0.0, 45.0, 80.0}) {
            SCOPED_TRACE(a);
            // This tests the directions alone, not the weights. The azimuth of 0.3 keeps v off the
            // axes, so a mixed-up x and y would show.
            bsdf_oracles::expect_histogram_matches_pdf(f, t.hit, view(a, 0.3), t.record(), 200000);
        }
    }
}

// The density a sample writes is the chosen layer's density times its probability;
// forward and reverse densities are the mixture, from v and back from l.
TEST(LayeredModel, SampledDensitiesAreTheChosenLayersAndTheMixtures) {
    // The shares are worked out anew in the test, so that the selection is compared with a second
    // calculation and not with itself.
    Oracle t;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle h = t.of(c);
        const x::material& f = model(h);
        double total = 0;
        std::vector<double> shares;
        for (std::size_t i = 0; i < c.layers.size(); ++i) {
            // A layer past the end of the weights counts as white, as in the model.
            const shading_color w = i < c.weights.size() ? c.weights[i] : grey(1);
            const double y = 0.265103 * w.r + 0.670107 * w.g + 0.0647906 * w.b;
            // The clamp follows the model's rule that a negative weight gets no share.
            shares.push_back(y > 0 ? y : 0);
            total += shares.back();
        }
        std::vector<int> chosen(c.layers.size(), 0);
        for (double a : {0.0, 45.0, 80.0}) {
            const vec3 v = view(a, 0.7);
            x::ScatterRecord r = t.record();
            // Asks sample to write the forward and reverse densities as well as the one it always
            // writes.
            r.forward_and_reverse = true;
            for (int n = 0; n < 3000; ++n) {
                vec3 l;
                shading_color w;
                if (!f.sample(v, t.hit, r, l, w)) continue;
                // This is the density of the whole mixture without the chance to survive, whereas
                // r.pdf belongs to the chosen layer and includes that chance.
                EXPECT_NEAR(r.forward_pdf, f.pdf(v, t.hit, r, l, false), 2e-4f * r.forward_pdf);
                // The directions change places: how likely v would be if the light came from l.
                // The small absolute part of the tolerance is for densities close to 0.
                EXPECT_NEAR(r.reverse_pdf, f.pdf(l, t.hit, r, v, false), 2e-4f * r.reverse_pdf + 1e-7f);
                // Which layer: the one whose density, times its probability, is the one written.
                int found = -1;
                // The record does not name the layer, so it is recognised by its density; the
                // search stops at the first one that fits.
                for (std::size_t i = 0; i < c.layers.size() && found < 0; ++i) {
                    const x::material& layer = model(t.parts[c.layers[i]]);
                    // In the case of three layers, the first one's density is multiplied by 0.7 /
                    // 2 = 0.35.
                    const double p = shares[i] / total * layer.pdf(v, t.hit, r, l, true);
                    if (std::fabs(p - r.pdf) <= 2e-4 * r.pdf) found = static_cast<int>(i);
                }
                // ASSERT, because the index is used straight away and -1 would reach outside the
                // arrays.
                ASSERT_GE(found, 0) << "density " << r.pdf;
                ++chosen[found];
                // The weight: that layer's weighted value over the density written.
                shading_color e(0, 0, 0);
                // Limited to the lobe that was sampled, as the sample's weight holds the value of
                // that lobe alone.
                model(t.parts[c.layers[found]]).evaluate(v, t.hit, l, e, r.sampled_lobe);
                const shading_color wc = found < static_cast<int>(c.weights.size()) ? c.weights[found] : grey(1);
                // The selection share is not a factor here, since r.pdf already contains it. Red
                // is enough, because the weights in the cases are grey.
                EXPECT_NEAR(w.r, e.r * wc.r / r.pdf, 2e-4f * w.r + 1e-7f);
            }
        }
        // Every layer of positive share is chosen, the unweighted third one included.
        for (std::size_t i = 0; i < c.layers.size(); ++i)
            if (shares[i] > 0)
                EXPECT_GT(chosen[i], 0) << "layer " << i;
            else
                EXPECT_EQ(chosen[i], 0) << "layer " << i;
    }
}

// With weights summing to at most 1 per channel over layers that each stay within
// energy, the layered material reflects at most all; weights summing to one over
// Lambert layers read as one Lambert layer (the white furnace).
TEST(LayeredModel, EnergyBoundAndTheWhiteFurnace) {
    // The weights sum to 1 in each channel: red 0.5 + 0.3 + 0.2, green 0.2 + 0.5 + 0.3, blue 0.3 +
    // 0.2 + 0.5. They differ by channel, so a luminance used in place of the colour would show.
    Oracle t;
    Handle bright = t.layered({t.lambert(1), t.whitted(1, 30), t.ward(1, 1.2f)},
                              {shading_color(0.5f, 0.2f, 0.3f), shading_color(0.3f, 0.5f, 0.2f),
                               shading_color(0.2f, 0.3f, 0.5f)});
    for (double a : {0.0, 45.0, 80.0}) {
        const vec3 v = view(a);
        for (int channel = 0; channel < 3; ++channel) {
            auto g = [&](const vec3& l) {
                shading_color c(0, 0, 0);
                // Without lobe bits the colour was not written, so the direction counts as 0.
                if (!model(bright).evaluate(v, t.hit, l, c, ~0u)) return 0.0;
                return double(channel == 0 ? c.r : channel == 1 ? c.g : c.b);
            };
            // The bound is 1; the extra 0.005 allows for the error of the numerical integral.
            EXPECT_LE(bsdf_oracles::sphere_integral(g, vec3(0, 0, 1), 600, 128), 1.005) << a << " channel " << channel;
        }
    }

    auto one = t.lambert(0.8f);
    // 0.5 x 0.8 + 0.3 x 0.8 + 0.2 x 0.8 = 0.8, the reflectance of the single layer. The three
    // densities are equal too, so their mixture is that same density.
    Handle furnace = t.layered({t.lambert(0.8f), t.lambert(0.8f), t.lambert(0.8f)}, {grey(0.5f), grey(0.3f), grey(0.2f)});
    x::ScatterRecord r = t.record();
    for (double a : {0.0, 60.0})
        for (double b : {10.0, 50.0, 85.0}) {
            shading_color c(0, 0, 0), d(0, 0, 0);
            model(furnace).evaluate(view(a), t.hit, view(b, 1), c, ~0u);
            model(one).evaluate(view(a), t.hit, view(b, 1), d, ~0u);
            EXPECT_NEAR(c.r, d.r, 1e-6f);
            EXPECT_NEAR(model(furnace).pdf(view(a), t.hit, r, view(b, 1), false),
                        model(one).pdf(view(a), t.hit, r, view(b, 1), false), 1e-6f);
        }
    const bsdf_oracles::Mean m = bsdf_oracles::mean_weight(model(furnace), t.hit, view(30), r, 100000);
    // Each surviving sample has weight 1, because share and weight cancel (0.5 / 0.5 for the first
    // layer), and 0.8 of the draws survive: the mean is 0.8.
    EXPECT_NEAR(m.mean, 0.8, 4 * m.error + 1e-6);
}

TEST(LayeredModel, ScatteringAllocatesNothing) {
    Oracle t;
    // Fourteen layers from three shared modules and eight weights: enough to exceed a small fixed
    // buffer if the model kept one, with six layers that count in full.
    Handle h = t.layered({t.parts[0], t.parts[1], t.parts[2], t.parts[0], t.parts[1], t.parts[2], t.parts[0],
                          t.parts[1], t.parts[2], t.parts[0], t.parts[1], t.parts[2], t.parts[0], t.parts[1]},
                         {grey(1), grey(0.5f), grey(0.3f), grey(1), grey(0.5f), grey(0.3f), grey(1), grey(0.5f)});
    const x::material& f = model(h);
    double sink = 0;
    long before = 0;
    // The first round may set up what the layers keep for good.
    for (int i = -1; i < 300; ++i) {
        if (i == 0) before = allocations::count.load();
        // The record is made inside the counted part, so it must not allocate either.
        x::ScatterRecord r = t.record();
        r.forward_and_reverse = i % 2 == 0;
        // The angle runs from 9 degrees in the first round to 79, and the azimuth changes with
        // each round, so many different directions are tried.
        const vec3 v = view(10 + i % 70, i);
        vec3 o;
        shading_color w;
        // The results are gathered in a sum, which keeps the calls from being dropped as unused
        // and leaves the checks until after the counting.
        if (f.sample(v, t.hit, r, o, w)) sink += f.pdf(v, t.hit, r, o, false) + w.r + r.forward_pdf;
        r.sample_index = 0;
        // Runs until the series sets its end mark; a false answer in between just skips that
        // sample.
        while (r.sample_index != ~0u)
            if (f.sample_default(v, t.hit, r, o, w)) sink += w.g;
        f.evaluate(v, t.hit, o, w, ~0u);
        sink += f.roulette_reflectance(v, t.hit, r) + w.b + f.can_scatter(v, t.hit, o, ~0u);
    }
    // Exactly equal: a single allocation in 300 rounds fails the test.
    EXPECT_EQ(allocations::count.load(), before);
    EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
