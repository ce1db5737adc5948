// The commands that change scene models' looks and shapes, without a window: the
// material workshop's and the scene tree's menus call these.
#include "Interface/materials/workshop/model_commands.h"

#include "core/kinds/appearance/surface.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"
#include "engine/scene/scene.h"
#include "engine/startup/startup.h"
#include "recording_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Oxel::Handle;
using ModelCommands::ModelList;

// A surface that keeps the commands and edits it receives.
struct RecordingSurface : Oxel::Surface {
    std::vector<std::string> seen;
    bool ExecuteCommand(const x::string& text, Oxel::ObjectStack*) override {
        seen.push_back(text.c_str());
        return true;
    }
    bool Subdivide(x::array<x::vec2>*) override { return seen.push_back("subdivide"), true; }
    bool FlipNormals(x::array<x::vec2>*) override { return seen.push_back("flip"), true; }
    bool WeldVertices(x::array<x::vec2>*, float tolerance) override {
        seen.push_back("weld " + std::to_string(tolerance));
        return true;
    }
};

struct Program {
    Program() {
        Oxel::GlobalLog = x::iconnector<x::Log>::owning(new x::Log);
        Oxel::InitializeApplicationKernel(kernel, x::string(""));
        kernel.SetLog(x::iconnector<x::Log>::owning(log = new RecordingLog));
        scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
        kernel.AddScene(scene);
        kernel.SetActiveScene(scene);
    }
    Handle make(const char* name, int type) {
        const int index = kernel.GetLinker().FindModule(x::string(name), type);
        EXPECT_GE(index, 0) << name;
        return index < 0 ? Handle() : Handle::owning(kernel.GetLinker().NewObject(index));
    }
    // A scene model whose material is a "Whitted Material" of that name and shininess.
    x::iconnector<Oxel::Model> add(const char* material, float shininess) {
        auto m = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
        m->material = make("Whitted Material", Oxel::type_material);
        if (material) m->material->SetName(x::string(material));
        m->material->SetParameterByPath(x::string("Shininess"), x::any(shininess), nullptr);
        scene->models.push_back(m);
        return m;
    }
    x::iconnector<Oxel::Model> model(std::size_t i) const { return x::iconnector_cast<Oxel::Model>(scene->models[i]); }
    Oxel::Kernel kernel;
    RecordingLog* log = nullptr;
    x::iconnector<Oxel::Scene> scene;
};

float real(const Handle& object, const char* path) {
    x::any v;
    EXPECT_TRUE(object->GetParameterByPath(x::string(path), v, nullptr)) << path;
    return v.get_real();
}

std::string module_of(const Handle& h) { return h.empty() ? "<empty>" : h->GetModuleName().c_str(); }

ModelList list_of(std::initializer_list<x::iconnector<Oxel::Model>> models) {
    ModelList out;
    for (const auto& m : models) out.push_back(m);
    return out;
}

}  // namespace

// A repeated material name takes the components of the first model with that name;
// case counts and unnamed materials take part in nothing.
TEST(ModelCommands, SyncByNameCopiesTheFirstOfEachName) {
    struct Case {
        std::vector<const char*> names;
        int answer;
        std::vector<int> source;  // per model: the model whose shininess it ends with
    };
    const Case cases[] = {
        {{"Glass", "Metal", "Glass", "glass"}, 1, {0, 1, 0, 3}},
        {{"Glass", "Glass", "Glass"}, 2, {0, 0, 0}},
        {{nullptr, nullptr, "A", "A"}, 1, {0, 1, 2, 2}},
    };
    for (const Case& c : cases) {
        Program p;
        for (std::size_t i = 0; i < c.names.size(); ++i) p.add(c.names[i], 10.0f + float(i));
        const Handle first_material = p.model(0)->material;
        EXPECT_EQ(ModelCommands::SyncByName(p.kernel), c.answer);
        for (std::size_t i = 0; i < c.source.size(); ++i)
            EXPECT_FLOAT_EQ(real(p.model(i)->material, "Shininess"), 10.0f + float(c.source[i])) << i;
        // Copies, not shares: the source keeps its own material.
        EXPECT_EQ(p.model(0)->material, first_material);
        if (c.answer) EXPECT_FALSE(p.model(2)->material == first_material);
    }
    Program p;
    p.kernel.SetActiveScene(x::iconnector<Oxel::Scene>());
    EXPECT_EQ(ModelCommands::SyncByName(p.kernel), 0);
}

// Weak, Normal and Strong leave one "Edge Emphasis" of their umbra in place of any
// radiance modifier; None empties the slot; the tracer's texture filtering goes on.
TEST(ModelCommands, OutlineStrengthsAndNone) {
    Program p;
    auto m = p.add("Red", 1);
    m->radianceModifier = p.make("Fluorescence", Oxel::type_radiance_modifier);
    const Handle tracer = p.kernel.GetActive(Oxel::Kernel::ray_tracers);
    ASSERT_TRUE(tracer->SetParameterByPath(x::string("Texture Filtering"), x::any(false), nullptr));
    for (float umbra : {ModelCommands::outline_weak, ModelCommands::outline_normal, ModelCommands::outline_strong}) {
        EXPECT_EQ(ModelCommands::ApplyOutline(p.kernel, list_of({m}), umbra, 1.0f), 1);
        ASSERT_EQ(module_of(m->radianceModifier), "Edge Emphasis");
        EXPECT_FLOAT_EQ(real(m->radianceModifier, "Umbra"), umbra);
        EXPECT_FLOAT_EQ(real(m->radianceModifier, "Penumbra Ratio"), 1.0f);
        EXPECT_FLOAT_EQ(real(m->radianceModifier, "Inner Edge Ratio"), 0.1f);
        EXPECT_EQ(m->radianceModifier->GetChildCount(), 0u);
    }
    x::any filtering;
    ASSERT_TRUE(tracer->GetParameterByPath(x::string("Texture Filtering"), filtering, nullptr));
    EXPECT_TRUE(filtering.get_bool());
    EXPECT_EQ(ModelCommands::RemoveOutline(list_of({m})), 1);
    EXPECT_TRUE(m->radianceModifier.empty());

    // Without an active tracer the step is skipped: no stand-in tracer is made.
    p.kernel.SetActive(Oxel::Kernel::ray_tracers, Handle());
    EXPECT_EQ(ModelCommands::ApplyOutline(p.kernel, list_of({m}), 2.0f, 1.0f), 1);
    EXPECT_TRUE(p.kernel.GetActive(Oxel::Kernel::ray_tracers).empty());
}

// The smoothing words the mesh understands, sent to every model's surface; models
// without a surface are passed over and not counted.
TEST(ModelCommands, SmoothingSendsTheMeshCommands) {
    Program p;
    auto* surface = new RecordingSurface;
    auto with = p.add("A", 1), without = p.add("B", 1);
    with->surface = Handle::owning(surface);
    for (int angle : {0, 180, 45}) EXPECT_EQ(ModelCommands::ApplySmoothing(list_of({with, without}), angle), 1);
    EXPECT_EQ(surface->seen, (std::vector<std::string>{"./Smoothing/Flat", "./Smoothing/Smooth", "./Smoothing/Smooth 45"}));
    // The real mesh takes the angle form.
    Handle mesh = p.make("Triangular Mesh", Oxel::type_surface);
    EXPECT_TRUE(mesh->ExecuteCommandByPath(ModelCommands::SmoothingCommand(45), nullptr));
}

// A bevel after a bump map: both in a combined modifier, bump first; another bevel
// replaces only the bevel; None gives the slot back to the bump map.
TEST(ModelCommands, BevelKeepsABumpMapInACombinedModifier) {
    Program p;
    auto m = p.add("A", 1), plain = p.add("B", 1);
    const Handle bump = p.make("Bump Mapping", Oxel::type_intersection_modifier);
    m->intersectionModifier = bump;
    EXPECT_EQ(ModelCommands::ApplyBevel(p.kernel, list_of({m, plain}), ModelCommands::bevel_weak), 2);
    EXPECT_EQ(module_of(plain->intersectionModifier), "Bevel Mapping");
    const Handle combined = m->intersectionModifier;
    ASSERT_EQ(module_of(combined), "Combined Intersection Modifier");
    ASSERT_EQ(combined->GetChildCount(), 2u);
    EXPECT_EQ(combined->GetChild(0), bump);
    EXPECT_EQ(module_of(combined->GetChild(1)), "Bevel Mapping");
    EXPECT_EQ(ModelCommands::ApplyBevel(p.kernel, list_of({m}), ModelCommands::bevel_strong), 1);
    EXPECT_EQ(m->intersectionModifier, combined);
    ASSERT_EQ(combined->GetChildCount(), 2u);
    EXPECT_EQ(combined->GetChild(0), bump);
    EXPECT_FLOAT_EQ(real(combined->GetChild(1), "Thickness"), ModelCommands::bevel_strong);
    EXPECT_FLOAT_EQ(real(combined->GetChild(1), "Smoothing Angle"), 45.0f);

    auto none = p.add("C", 1);
    EXPECT_EQ(ModelCommands::RemoveBevel(list_of({m, plain, none})), 2);
    EXPECT_EQ(m->intersectionModifier, bump);
    EXPECT_TRUE(plain->intersectionModifier.empty());
    EXPECT_TRUE(none->intersectionModifier.empty());
}

// Items 1 and 2 of four go, found by handle even after the scene's list changed
// under the pane; the first remaining model becomes active.
TEST(ModelCommands, DeleteFindsModelsByHandle) {
    Program p;
    for (const char* name : {"M0", "M1", "M2", "M3"}) p.add(name, 1);
    const ModelList pane = list_of({p.model(0), p.model(1), p.model(2), p.model(3)});
    p.scene->activeModel = p.scene->models[1];
    EXPECT_EQ(ModelCommands::DeleteSceneModels(p.kernel, list_of({pane[1], pane[2]})), 2);
    ASSERT_EQ(p.scene->models.size(), 2u);
    EXPECT_EQ(p.scene->models[0], Handle(pane[0]));
    EXPECT_EQ(p.scene->models[1], Handle(pane[3]));
    EXPECT_EQ(p.scene->activeModel, p.scene->models[0]);

    // The scene changed under a stale pane: a new model at the front and M3 gone.
    auto fresh = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    p.scene->models.insert(0, Handle(fresh));
    p.scene->models.erase(2, 1);
    EXPECT_EQ(ModelCommands::DeleteSceneModels(p.kernel, list_of({pane[3], pane[0]})), 1);
    ASSERT_EQ(p.scene->models.size(), 1u);
    EXPECT_EQ(p.scene->models[0], Handle(fresh));

    p.kernel.SetActiveScene(x::iconnector<Oxel::Scene>());
    EXPECT_EQ(ModelCommands::DeleteSceneModels(p.kernel, pane), 0);
    EXPECT_NE(p.log->text.find("Warning: Active scene is null\n"), std::string::npos);
    EXPECT_FALSE(p.kernel.ActiveScene().empty());
}

// Welding a group reaches its own surface alone; subdividing and flipping reach
// every sub-model.
TEST(ModelCommands, MeshOperationDepths) {
    Program p;
    auto group = p.add("G", 1);
    auto* own = new RecordingSurface;
    auto* inner = new RecordingSurface;
    group->surface = Handle::owning(own);
    auto sub = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    sub->surface = Handle::owning(inner);
    group->subModels.push_back(sub);
    using Op = ModelCommands::MeshOperation;
    for (Op op : {Op::vertex_welding, Op::loop_subdivision, Op::flip_normals})
        EXPECT_EQ(ModelCommands::ApplyMeshOperation(list_of({group}), op), 1);
    const std::string weld = "weld " + std::to_string(1e-5f);
    EXPECT_EQ(own->seen, (std::vector<std::string>{weld, "subdivide", "flip"}));
    EXPECT_EQ(inner->seen, (std::vector<std::string>{"subdivide", "flip"}));
}
