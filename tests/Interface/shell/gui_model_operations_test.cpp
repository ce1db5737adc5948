// The scene tree's model operations through the main window: the smoothing angle
// taken from the sending menu entry, Loop Subdivision recorded as one undo step
// named after the model, whose Undo gives the mesh back, and the bevel.
#include "Interface/scene/gl_viewer.h"
#include "core/geometry/mesh/mesh.h"
#include "core/kinds/appearance/surface.h"
#include "engine/scene/modelpackage.h"
#include "gui_main_window.h"
#include "viewer/drawing/drawing_settings.h"

#include <fx.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A surface that keeps the commands it receives.
struct CommandSurface : Oxel::Surface {
    // The commands in order of arrival, so a test can check both their text and how many came.
    std::vector<std::string> seen;
    bool ExecuteCommand(const x::string& text, Oxel::ObjectStack*) override {
        seen.push_back(text.c_str());
        return true;
    }
};

// A "Triangular Mesh" model holding the unit square as two triangles.
x::iconnector<Oxel::Model> square_model(const char* name) {
    // The handle takes over the new object, so nothing here deletes it.
    auto m = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    m->SetName(x::string(name));
    m->surface = new_module("Triangular Mesh", Oxel::type_surface);
    m->PrepareSlots();
    // The cast yields null for any other geometry class. The expectation only records that failure
    // and carries on, which is why the mesh is tested again before it is filled.
    auto* mesh = dynamic_cast<x::TriangularIndexedMesh*>(m->GetSurface()->GetGeometry());
    EXPECT_TRUE(mesh);
    x::array<x::vec3> points, normals;
    x::array<std::uint32_t> indices;
    for (auto [x, y] : {std::pair{0.f, 0.f}, {1.f, 0.f}, {1.f, 1.f}, {0.f, 1.f}}) {
        points.push_back(x::vec3(x, y, 0));
        normals.push_back(x::vec3(0, 0, 1));
    }
    // Triangles 0-1-2 and 0-2-3 share the diagonal from (0,0) to (1,1). Both run counter-clockwise
    // seen from +z, which agrees with the (0,0,1) normals.
    for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(i);
    x::Log quiet;
    if (mesh) EXPECT_TRUE(mesh->set_lists(points, indices, normals, quiet));
    return m;
}

// Looks the mesh up through the model on each call, so the count stays right even if an operation
// swaps the geometry object. A geometry of another class counts as 0, but the model must have a
// surface.
std::uint32_t faces(const Oxel::Model& m) {
    auto* mesh = dynamic_cast<x::TriangularIndexedMesh*>(m.GetSurface()->GetGeometry());
    return mesh ? mesh->face_count() : 0;
}

// Picks a colour in the "Select Color" dialog once it is the modal window, then
// accepts it.
class ColourPicker : public FX::FXObject {
    FXDECLARE(ColourPicker)
public:
    enum { ID_LOOK = 1 };
    // The picker must exist before the command that opens the dialog is sent: that call blocks in
    // the modal loop, and only this timer, firing inside the loop, can answer the dialog.
    explicit ColourPicker(FX::FXColor colour) : colour_(colour) { application()->addTimeout(this, ID_LOOK, 20); }
    // Drops a timer still pending, which would otherwise call a destroyed object.
    ~ColourPicker() override { application()->removeTimeout(this, ID_LOOK); }
    long onLook(FX::FXObject*, FX::FXSelector, void*) {
        if (auto* dialog = dynamic_cast<FX::FXColorDialog*>(application()->getModalWindow())) {
            title = dialog->getTitle().text();
            // Read before the next line overwrites it, so it holds the colour the dialog opened
            // with.
            start = dialog->getRGBA();
            dialog->setRGBA(colour_);
            // Acts as a press of the accept button: it ends the modal loop and lets the blocked
            // command continue.
            dialog->handle(this, FXSEL(FX::SEL_COMMAND, FX::FXDialogBox::ID_ACCEPT), nullptr);
            return 1;
        }
        // FOX timeouts fire once, so the timer is set again until a colour dialog is modal.
        application()->addTimeout(this, ID_LOOK, 20);
        return 1;
    }
    std::string title;
    FX::FXColor start = 0;

protected:
    // The class factory generated by FXIMPLEMENT needs a default constructor; this one starts no
    // timer.
    ColourPicker() = default;

private:
    FX::FXColor colour_ = 0;
};

FXDEFMAP(ColourPicker) ColourPickerMap[] = {FXMAPFUNC(FX::SEL_TIMEOUT, ColourPicker::ID_LOOK, ColourPicker::onLook)};
FXIMPLEMENT(ColourPicker, FX::FXObject, ColourPickerMap, ARRAYNUMBER(ColourPickerMap))

}  // namespace

// The colour command starts from the first selected model's kind of colour and sets
// the shared colour of every kind selected: a package and a plain model, both.
TEST(GuiModelOperations, DisplayColourOfPackagesAndModels) {
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    std::uint8_t model_before[3], package_before[3];
    // These colours are globals that outlive the test, so both are saved here and put back at the
    // end. The checks in between are non-fatal, so a failed one doesn't skip the restore.
    std::copy(Oxel::GLModelColor, Oxel::GLModelColor + 3, model_before);
    std::copy(Oxel::GLPackageColor, Oxel::GLPackageColor + 3, package_before);
    auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    auto package = x::iconnector<Oxel::ModelPackage>::owning(new Oxel::ModelPackage);
    package->SetName(x::string("Forest"));
    package->SetInstancedModel(square_model("Tree"));
    scene->models.push_back(package);
    scene->models.push_back(square_model("Tile"));
    show_scene(&w, scene);
    FX::FXTreeItem* models = w.sceneTree->getFirstItem()->getFirst();
    w.sceneTree->killSelection(false);
    // The package was added to the scene first, so it is the first child and the plain model its
    // next sibling.
    w.sceneTree->selectItem(models->getFirst(), false);
    w.sceneTree->selectItem(models->getFirst()->getNext(), false);
    {
        ColourPicker picker(FXRGB(10, 20, 30));
        // Returns only after the dialog has closed, so the picker's title and start are filled in
        // by the checks below.
        EXPECT_EQ(w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_SET_ITEM_COLOR), nullptr), 1);
        EXPECT_EQ(picker.title, "Select Color");
        EXPECT_EQ(picker.start, FXRGB(package_before[0], package_before[1], package_before[2]));
    }
    for (const std::uint8_t* c : {Oxel::GLModelColor, Oxel::GLPackageColor}) {
        EXPECT_EQ(c[0], 10);
        EXPECT_EQ(c[1], 20);
        EXPECT_EQ(c[2], 30);
    }
    std::copy(model_before, model_before + 3, Oxel::GLModelColor);
    std::copy(package_before, package_before + 3, Oxel::GLPackageColor);
}

TEST(GuiModelOperations, SmoothingSubdivisionUndoAndBevel) {
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    auto mesh = square_model("Tile");
    auto other = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    // A plain pointer is kept for reading the commands later; the model's surface handle owns the
    // object.
    auto* commands = new CommandSurface;
    other->surface = Oxel::Handle::owning(commands);
    auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    scene->models.push_back(mesh);
    scene->models.push_back(other);
    show_scene(&w, scene);
    FX::FXTreeItem* models = w.sceneTree->getFirstItem()->getFirst();
    w.sceneTree->killSelection(false);
    w.sceneTree->selectItem(models->getFirst()->getNext(), false);

    FX::FXMenuPane pane(&w);
    auto* entry = new FX::FXMenuCommand(&pane, "45");
    // FOX user data is a pointer, so the number is stored by way of a pointer-sized integer.
    entry->setUserData(reinterpret_cast<void*>(FX::FXival(45)));
    // The entry itself is passed as the sender, unlike the other commands here, which pass the
    // window.
    EXPECT_EQ(w.handle(entry, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_SET_SMOOTHING), nullptr), 1);
    EXPECT_EQ(commands->seen, (std::vector<std::string>{"./Smoothing/Smooth 45"}));

    w.sceneTree->killSelection(false);
    w.sceneTree->selectItem(models->getFirst(), false);
    ASSERT_EQ(faces(*mesh), 2u);
    EXPECT_EQ(w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_LOOP_SUBDIVISION), nullptr), 1);
    // Only growth is required, so the check doesn't depend on how many subdivision passes run.
    EXPECT_GT(faces(*mesh), 2u);
    ASSERT_TRUE(w.viewer);
    const Oxel::GLObject* shown = w.viewer->ObjectAt(0, Oxel::GLScene::kind_model);
    ASSERT_TRUE(shown);
    // The expected name comes from the viewer's own object, so the test doesn't fix how a model is
    // described.
    EXPECT_EQ(std::string(UndoStep::GetDescription(w.viewer->GetLastUndoRecord()).c_str()),
              "Loop Subdivision of " + std::string(shown->GetDescription(false).c_str()));
    // A single Undo must bring the count back to 2, which shows that the subdivision left no
    // further steps to undo.
    ASSERT_TRUE(w.viewer->Undo());
    EXPECT_EQ(faces(*mesh), 2u);

    auto bump = new_module("Bump Mapping", Oxel::type_intersection_modifier);
    // The model gets a modifier beforehand, so the bevel has something to combine with; the local
    // handle allows comparing identity afterwards.
    mesh->intersectionModifier = bump;
    EXPECT_EQ(w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_BEVEL_WEAK), nullptr), 1);
    // Fatal on mismatch, because the next line reads a child that only a combined modifier is
    // expected to have.
    ASSERT_EQ(std::string(mesh->intersectionModifier->GetModuleName().c_str()), "Combined Intersection Modifier");
    EXPECT_EQ(mesh->intersectionModifier->GetChild(0), bump);
    EXPECT_EQ(w.handle(&w, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_BEVEL_NONE), nullptr), 1);
    // Removing the bevel must unwrap the combination and restore the very same module, not an
    // equal copy.
    EXPECT_EQ(mesh->intersectionModifier, bump);
}
