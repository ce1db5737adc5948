// The scene tree's Instancing cascade on a package: a listed instance model is linked
// as it is; "Selection" copies the viewer's model into the instance-model list (asking
// on a name conflict, numbering a copy after the largest " #n"), referred to the
// package's previous instanced model; a package selected in the viewer is refused.
#include "Interface/scene/gl_viewer.h"
#include "engine/scene/modelpackage.h"
#include "gui_input.h"
#include "gui_main_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

x::iconnector<Oxel::Model> sphere_named(const char* name, const x::vec3& at) {
    auto m = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    m->SetName(x::string(name));
    m->surface = new_module("Sphere", Oxel::type_surface);
    m->frame.origin = at;
    m->frame.kind = x::transform::orthonormal;
    return m;
}

// Models: the package Forest (instancing Tree #1) and the plain model Tree; instance
// models Tree #1, Tree #4 and Tree #2 copy. The package is selected in the tree.
struct CascadeScene {
    explicit CascadeScene(dMainFrame& w) : window(w) {
        scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
        for (const char* name : {"Tree #1", "Tree #4", "Tree #2 copy"})
            scene->modelInstances.push_back(sphere_named(name, x::vec3(0, 0, 0)));
        package = x::iconnector<Oxel::ModelPackage>::owning(new Oxel::ModelPackage);
        package->SetName(x::string("Forest"));
        package->SetInstancedModel(x::iconnector_cast<Oxel::Model>(scene->modelInstances[0]));
        scene->models.push_back(package);
        scene->models.push_back(tree);
        show_scene(&window, scene);
        select_package();
    }
    // The cascade's entry with this user data sends its command.
    // The package stays selected in the tree, which each change rebuilds.
    long choose(FX::FXival entry) {
        select_package();
        FX::FXMenuPane pane(&window);
        FX::FXMenuCommand item(&pane, "entry", nullptr, &window, dMainFrame::ID_ADD_INSTANCE);
        item.setUserData(reinterpret_cast<void*>(entry));
        return window.handle(&item, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_ADD_INSTANCE), nullptr);
    }
    // The viewer's selection; the tree's selection follows it, so the package is
    // selected in the tree again afterwards.
    void select_in_viewer(int model) {
        x::array<int> models, none;
        models.push_back(model);
        window.viewer->ClearSelection();
        ASSERT_TRUE(window.viewer->ChangeObjectsSelection(models, none, none, 1));
        settle();
        select_package();
    }
    void select_package() {
        FX::FXTreeItem* models = window.sceneTree->getFirstItem()->getFirst();
        window.sceneTree->killSelection(false);
        window.sceneTree->selectItem(models->getFirst(), false);
    }
    const Oxel::Model* instanced() const { return package->GetInstancedModelConst()->get(); }

    dMainFrame& window;
    x::iconnector<Oxel::Scene> scene;
    x::iconnector<Oxel::ModelPackage> package;
    x::iconnector<Oxel::Model> tree = sphere_named("Tree", x::vec3(3, 0, 0));
};

ModalSteps::Step answer(FX::FXuint button, std::string* seen) {
    return [button, seen](FX::FXWindow* box) {
        *seen = ModalSteps::title(box);
        box->handle(box, FXSEL(FX::SEL_COMMAND, button), nullptr);
    };
}

TEST(GuiInstancingCascade, ListedModelsLinkAndTheSelectionIsCopiedWithTheNextNumber) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    CascadeScene s(w);

    // A listed model: linked without a copy, the alias following it.
    EXPECT_EQ(s.choose(1), 1);
    EXPECT_EQ(s.instanced(), s.scene->modelInstances[1].get());
    EXPECT_EQ(s.scene->modelInstances.size(), 3u);
    EXPECT_STREQ(s.package->alias.c_str(), "Tree #4");
    EXPECT_EQ(s.choose(3), 0);  // beyond the list
    EXPECT_EQ(s.choose(-2), 0);

    // "Selection" with a name no instance model has: a copy, no question. (Each change
    // shows the scene anew, so the viewer's selection is made again before each.)
    s.select_in_viewer(1);
    {
        ModalSteps none(std::vector<ModalSteps::Step>{});
        EXPECT_EQ(s.choose(-1), 1);
        EXPECT_EQ(none.unexpected, 0);
    }
    ASSERT_EQ(s.scene->modelInstances.size(), 4u);
    const Oxel::Model* copy = static_cast<const Oxel::Model*>(s.scene->modelInstances[3].get());
    EXPECT_NE(copy, s.tree.get());
    EXPECT_STREQ(copy->GetName().c_str(), "Tree");
    EXPECT_EQ(s.instanced(), copy);
    // Referred from its own box centre to the previous model's (both at the origin of
    // their boxes): the copy sits at the origin, the selected model stays where it was.
    EXPECT_NEAR(x::length(copy->frame.origin), 0, 1e-5f);
    EXPECT_EQ(s.tree->frame.origin.x, 3.0f);

    // Again: now "Tree" is listed. Cancel changes nothing; Yes links it; No copies as
    // "Tree #5" ("Tree #2 copy" counts as 2, "Tree #4" is the largest).
    std::string seen;
    {
        ModalSteps steps({answer(FX::FXMessageBox::ID_CLICKED_CANCEL, &seen)});
        s.select_in_viewer(1);
        EXPECT_EQ(s.choose(-1), 0);
    }
    EXPECT_EQ(seen, "Name Conflict");
    EXPECT_EQ(s.scene->modelInstances.size(), 4u);
    EXPECT_EQ(s.instanced(), copy);
    s.choose(0);
    {
        ModalSteps steps({answer(FX::FXMessageBox::ID_CLICKED_YES, &seen)});
        s.select_in_viewer(1);
        EXPECT_EQ(s.choose(-1), 1);
    }
    EXPECT_EQ(s.scene->modelInstances.size(), 4u);
    EXPECT_EQ(s.instanced(), copy);
    {
        ModalSteps steps({answer(FX::FXMessageBox::ID_CLICKED_NO, &seen)});
        s.select_in_viewer(1);
        EXPECT_EQ(s.choose(-1), 1);
    }
    ASSERT_EQ(s.scene->modelInstances.size(), 5u);
    EXPECT_STREQ(s.scene->modelInstances[4]->GetName().c_str(), "Tree #5");
    EXPECT_EQ(s.instanced(), s.scene->modelInstances[4].get());
}

TEST(GuiInstancingCascade, APackageSelectedInTheViewerIsNotCopied) {
    NEED_DISPLAY();
    MainWindowFixture f;
    CascadeScene s(*f.window);
    s.select_in_viewer(0);
    EXPECT_EQ(s.choose(-1), 0);
    EXPECT_EQ(s.scene->modelInstances.size(), 3u);
    EXPECT_EQ(s.instanced(), s.scene->modelInstances[0].get());
}

}  // namespace
