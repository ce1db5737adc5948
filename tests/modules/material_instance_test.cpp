// "Material Instance": its place among the registered materials, resolving a name in
// the scene's instanced-material list, what it passes on and what it answers
// unresolved, the warnings, cycles through itself or a layered material, and scene
// files that use it.
#include "core/kinds/appearance/material.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "material_fixtures.h"
#include "module_engine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace testing_materials;
using Oxel::Handle;
using Oxel::Scene;

Oxel::Material& as_material(const Handle& h) { return *static_cast<Oxel::Material*>(h.get()); }

struct Instances {
    testing_modules::Engine e;
    testing_modules::TextLog* log = new testing_modules::TextLog;
    x::iconnector<Scene> scene = x::iconnector<Scene>::owning(new Scene);

    explicit Instances(bool with_scene = true) {
        e.kernel.GetLogHandle() = x::iconnector<x::Log>::owning(log);
        if (with_scene) e.kernel.SetActiveScene(scene);
    }
    // A material of the registry in the scene's list under a name.
    Handle listed(const char* module, const char* name, Scene& in) {
        Handle m = e.make(module, Oxel::type_material);
        m->SetName(x::string(name));
        in.materialInstances.push_back(m);
        return m;
    }
    Handle listed(const char* module, const char* name) { return listed(module, name, *scene); }
    Handle instance(const char* name) {
        Handle i = e.make("Material Instance", Oxel::type_material);
        EXPECT_FALSE(i.empty());
        if (!i.empty()) i->SetName(x::string(name));
        return i;
    }
};

const x::material* shared_default_brdf() { return x::default_instance<Oxel::Material>::get()->GetBrdf(); }

TEST(MaterialInstance, RegisteredLastOfTheMaterials) {
    testing_modules::Engine e;
    std::vector<std::string> names;
    for (const x::string& n : e.linker->GetModuleNames(Oxel::type_material)) names.emplace_back(n.c_str());
    EXPECT_EQ(names, (std::vector<std::string>{"Whitted Material", "Snell Material", "Thin Glass Material",
                                               "Ashikhmin Material", "Ward Material", "Lafortune Material",
                                               "Layered Material", "Material Instance"}));
    // The models built directly stay out of the registry.
    for (const char* built : {"Phong Material", "Mirror Material"}) {
        EXPECT_LT(e.linker->FindModule(x::string(built), Oxel::type_material), 0) << built;
        EXPECT_TRUE(e.make(built, Oxel::type_material).empty()) << built;
    }
    EXPECT_TRUE(e.make("Simple Shadow", Oxel::type_direct_light_estimator).empty());

    Handle i = e.make("Material Instance", Oxel::type_material);
    EXPECT_EQ(i->GetModuleType(), Oxel::type_material);
    EXPECT_EQ(i->GetModuleVersion(), x::string("1.02"));
    EXPECT_EQ(i->GetName(), x::string("Material Instance"));
    EXPECT_TRUE(i->HasName(x::string("Material Instance")));
    EXPECT_EQ(i->GetChildCount(), 0u);
    EXPECT_TRUE(i->GetParameterNames(nullptr).empty());
}

TEST(MaterialInstance, ResolvesAndPassesOnToTheListedMaterial) {
    Instances t;
    t.listed("Whitted Material", "Plain");
    Handle ward = t.listed("Ward Material", "Brushed");
    Handle i = t.instance("Brushed");
    EXPECT_EQ(t.log->text, "");
    EXPECT_EQ(i->GetName(), x::string("Brushed"));
    EXPECT_TRUE(i->HasName(x::string("Brushed")));
    EXPECT_FALSE(i->HasName(x::string("Material Instance")));
    Oxel::Material& m = as_material(i);
    EXPECT_EQ(m.GetBrdf(), as_material(ward).GetBrdf());
    EXPECT_EQ(m.GetBrdfForEdit(), as_material(ward).GetBrdfForEdit());
    EXPECT_EQ(m.GetTextureLinkCount(), as_material(ward).GetTextureLinkCount());
    EXPECT_EQ(m.GetTextureLink(0), as_material(ward).GetTextureLink(0));
    EXPECT_EQ(m.GetConstBrdfTexture(1), as_material(ward).GetConstBrdfTexture(1));
    // The target is its one layer.
    ASSERT_EQ(m.GetLayerCount(), 1u);
    EXPECT_EQ(m.GetLayer(0).get(), &as_material(ward));

    // The target's new name shows; leaving the list does not unresolve.
    ward->SetName(x::string("Satin"));
    EXPECT_EQ(i->GetName(), x::string("Satin"));
    EXPECT_TRUE(i->HasName(x::string("Satin")));
    t.scene->materialInstances = x::array<Handle>();
    EXPECT_EQ(m.GetBrdf(), as_material(ward).GetBrdf());
    // A copy stands for the same object, not a copy of it.
    Handle copy = i->Clone();
    EXPECT_EQ(as_material(copy).GetBrdf(), as_material(ward).GetBrdf());
    EXPECT_EQ(as_material(i->CloneAndUpdate()).GetBrdf(), as_material(ward).GetBrdf());
    ward = Handle();
    EXPECT_EQ(copy->GetName(), x::string("Satin"));  // kept alive by the instances
}

TEST(MaterialInstance, UnresolvedKeepsItsNameAndScattersNothing) {
    Instances t;
    t.listed("Ward Material", "Brushed");
    Handle i = t.instance("Brushed");
    i->SetName(x::string("Chrome"));
    EXPECT_EQ(t.log->text, "Warning: Material \"Chrome\" does not exist - can not create instance!\n");
    EXPECT_EQ(i->GetName(), x::string("Chrome"));
    EXPECT_TRUE(i->HasName(x::string("Chrome")));
    EXPECT_EQ(*i->GetNameRef(), x::string("Chrome"));  // what a scene file writes
    Oxel::Material& m = as_material(i);
    EXPECT_EQ(m.GetBrdf(), shared_default_brdf());
    EXPECT_EQ(m.GetLayerCount(), 0u);
    EXPECT_EQ(m.GetTextureLinkCount(), 0u);
    EXPECT_EQ(m.GetTextureLink(0), nullptr);
    m.UpdateBrdf();  // nothing to update
    // Editing makes a plain material of its own, which scatters nothing.
    x::material* edited = m.GetBrdfForEdit();
    ASSERT_NE(edited, nullptr);
    EXPECT_EQ(m.GetBrdf(), edited);
    EXPECT_EQ(edited->kind(), x::default_instance<x::material>::get()->kind());
    EXPECT_EQ(i->GetName(), x::string("Chrome"));
    // Setting the name again resolves it anew.
    t.log->text.clear();
    i->SetName(x::string("Brushed"));
    EXPECT_EQ(t.log->text, "");
    EXPECT_EQ(m.GetBrdf(), as_material(t.scene->materialInstances[0]).GetBrdf());
    // An empty name is not found either.
    i->SetName(x::string());
    EXPECT_EQ(t.log->text, "Warning: Material \"\" does not exist - can not create instance!\n");
    EXPECT_EQ(i->GetName(), x::string("Material Instance"));
}

TEST(MaterialInstance, WithoutActiveSceneOneIsMade) {
    Instances t(false);
    Handle i = t.instance("Brushed");
    EXPECT_EQ(t.log->text,
              "Warning: Active scene is null\n"
              "Warning: Material \"Brushed\" does not exist - can not create instance!\n");
    const x::iconnector<Scene>& active = t.e.kernel.ActiveScene();
    ASSERT_FALSE(active.empty());
    EXPECT_TRUE(active->materialInstances.empty());
    EXPECT_TRUE(active->models.empty());
    EXPECT_TRUE(t.e.kernel.GetList(Oxel::Kernel::scenes).empty());  // not entered in the list
}

// Standing for itself, or for a layered material that holds it, would recurse without
// end: it stays unresolved. And a layered material refuses a resolved instance of
// itself as a layer.
TEST(MaterialInstance, NeverStandsForItself) {
    Instances t;
    Handle self = t.instance("Loop");
    t.scene->materialInstances.push_back(self);
    t.log->text.clear();
    self->SetName(x::string("Loop"));
    EXPECT_EQ(t.log->text, "Warning: Material instance \"Loop\" would refer to itself - can not create instance!\n");
    EXPECT_EQ(as_material(self).GetLayerCount(), 0u);

    Handle stack = t.listed("Layered Material", "Stack");
    Handle inner = t.instance("Nothing yet");
    ASSERT_TRUE(stack->SetChild(x::string("#0"), inner, Oxel::type_any));
    t.log->text.clear();
    inner->SetName(x::string("Stack"));
    EXPECT_EQ(t.log->text, "Warning: Material instance \"Stack\" would refer to itself - can not create instance!\n");
    EXPECT_EQ(as_material(inner).GetBrdf(), shared_default_brdf());

    Handle outer = t.instance("Stack");
    EXPECT_EQ(as_material(outer).GetLayer(0).get(), &as_material(stack));
    EXPECT_FALSE(stack->SetChild(x::string("#1"), outer, Oxel::type_any));
    EXPECT_EQ(as_material(stack).GetLayerCount(), 1u);
}

// A model whose material is an instance of the scene's own listed material, one whose
// name the list lacks, and an instance in the list that would stand for itself: saved
// as ".qzx" and read into a new scene while another scene is active.
TEST(MaterialInstance, SceneFilesKeepTheLinks) {
    Instances t;
    auto add_model = [&](Scene& s, const Handle& material) {
        auto* m = new Oxel::Model;
        m->surface = t.e.make("Sphere", Oxel::type_surface);
        m->material = material;
        m->SetName(x::string(("Ball " + std::to_string(s.models.size())).c_str()));
        s.models.push_back(Handle::owning(m));
    };
    Scene& saved = *t.scene;
    Handle brushed = t.listed("Ward Material", "Brushed");
    ASSERT_TRUE(set(*brushed, "Roughness X", x::any(2.4f)));
    Handle loop = t.instance("Loop");
    saved.materialInstances.push_back(loop);
    add_model(saved, t.instance("Brushed"));
    add_model(saved, t.instance("Chrome"));

    Handle xml = t.e.make("XML Modeller", Oxel::type_modeller);
    ASSERT_FALSE(xml.empty());
    auto& modeller = *static_cast<Oxel::Modeller*>(xml.get());
    const std::string file = ::testing::TempDir() + "material_instance_test.qzx";
    ASSERT_TRUE(modeller.Save(x::string(file.c_str()), Handle(t.scene)));

    // The active scene lists a "Brushed" of its own: the file's must be taken.
    x::iconnector<Scene> other = x::iconnector<Scene>::owning(new Scene);
    Handle decoy = t.listed("Ward Material", "Brushed", *other);
    t.e.kernel.SetActiveScene(other);
    x::iconnector<Scene> loaded = x::iconnector<Scene>::owning(new Scene);
    t.log->text.clear();
    ASSERT_TRUE(modeller.Load(x::string(file.c_str()), Handle(loaded)));
    std::remove(file.c_str());

    ASSERT_EQ(loaded->materialInstances.size(), 2u);
    ASSERT_EQ(loaded->models.size(), 2u);
    const Handle& brushed_again = loaded->materialInstances[0];
    EXPECT_EQ(brushed_again->GetName(), x::string("Brushed"));
    EXPECT_EQ(get(*brushed_again, "Roughness X").get_real(), 2.4f);
    Oxel::Material* first = static_cast<Oxel::Model*>(loaded->models[0].get())->GetMaterial();
    EXPECT_EQ(first->GetModuleName(), x::string("Material Instance"));
    EXPECT_EQ(first->GetName(), x::string("Brushed"));
    EXPECT_EQ(first->GetBrdf(), as_material(brushed_again).GetBrdf());
    EXPECT_NE(first->GetBrdf(), as_material(decoy).GetBrdf());

    Oxel::Material* second = static_cast<Oxel::Model*>(loaded->models[1].get())->GetMaterial();
    EXPECT_EQ(second->GetName(), x::string("Chrome"));
    EXPECT_EQ(second->GetBrdf(), shared_default_brdf());
    const Handle& loop_again = loaded->materialInstances[1];
    EXPECT_EQ(loop_again->GetName(), x::string("Loop"));
    EXPECT_EQ(as_material(loop_again).GetLayerCount(), 0u);
    EXPECT_NE(t.log->text.find("Warning: Material \"Chrome\" does not exist - can not create instance!\n"),
              std::string::npos);
    EXPECT_NE(t.log->text.find("Warning: Material \"Loop\" does not exist - can not create instance!\n"),
              std::string::npos);
}

}  // namespace
