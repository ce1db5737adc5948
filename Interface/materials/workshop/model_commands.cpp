/*
 * Edits the models of a list or of the active scene in place and returns how many it counted as
 * handled, so a caller can tell whether anything happened. Appearance edits fill or clear a
 * model's component slots with modules made by name through the kernel's linker, and call
 * PrepareSlots() once a modifier slot has changed. Scene-wide edits instead work directly on the
 * active scene's model array, where order matters: the earliest model of a name is the source for
 * later ones, and the first one left can become active.
 */
#include "Interface/materials/workshop/model_commands.h"

#include "core/object/any.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/linker.h"
#include "engine/scene/scene.h"
#include "modules/materials/model_components.h"

#include <cstring>
#include <string>

namespace ModelCommands {

namespace {

// Gives an empty handle when the linker has no module of that name and type (negative index) or
// makes no object. Otherwise the handle owns the new object. Callers must test for empty before
// setting parameters.
Oxel::Handle new_module(Oxel::Kernel& kernel, const char* name, int type) {
    const Oxel::Linker& linker = kernel.GetLinker();
    const int index = linker.FindModule(x::string(name), type);
    Oxel::Object* made = index < 0 ? nullptr : linker.NewObject(index);
    return made ? Oxel::Handle::owning(made) : Oxel::Handle();
}

// Dereferences the handle unchecked, so the object must exist.
void set(Oxel::Handle& object, const char* name, const x::any& value) {
    object->SetParameterByPath(x::string(name), value, nullptr);
}

bool is_module(const Oxel::Handle& object, const char* name) {
    return !object.empty() && std::strcmp(object->GetModuleName().c_str(), name) == 0;
}

constexpr const char* bevel_name = "Bevel Mapping";
constexpr const char* combined_name = "Combined Intersection Modifier";

}  // namespace

// The two ends have commands of their own; other angles are appended as a number. So 0 gives
// "./Smoothing/Flat", 180 gives "./Smoothing/Smooth" and 30 gives "./Smoothing/Smooth 30".
x::string SmoothingCommand(int degrees) {
    if (degrees == 0) return x::string("./Smoothing/Flat");
    if (degrees == 180) return x::string("./Smoothing/Smooth");
    return x::string(("./Smoothing/Smooth " + std::to_string(degrees)).c_str());
}

// Counts the models that have a surface, whatever the command did there; those without one are
// skipped.
int ApplySmoothing(const ModelList& models, int degrees) {
    const x::string command = SmoothingCommand(degrees);
    int count = 0;
    for (x::iconnector<Oxel::Model> model : models) {
        Oxel::Handle& surface = model.get_or_create()->surface;
        if (surface.empty()) continue;
        surface->ExecuteCommandByPath(command, nullptr);
        ++count;
    }
    return count;
}

Oxel::Handle NewOutline(Oxel::Kernel& kernel, float umbra, float penumbraRatio) {
    Oxel::Handle outline = new_module(kernel, "Edge Emphasis", Oxel::type_radiance_modifier);
    if (outline.empty()) return outline;
    set(outline, "Color", x::any(x::rgb_triple{0, 0, 0}));
    set(outline, "Umbra", x::any(umbra));
    set(outline, "Penumbra Ratio", x::any(penumbraRatio));
    set(outline, "Inner Edge Ratio", x::any(0.1f));
    set(outline, "Inner Edge Angle", x::any(45.0f));
    return outline;
}

// Gives each model an outline object of its own, replacing the radiance modifier it had.
// Afterwards the active ray tracer may have its texture filtering switched on, a setting that lies
// outside the models.
int ApplyOutline(Oxel::Kernel& kernel, const ModelList& models, float umbra, float penumbraRatio) {
    int count = 0;
    for (x::iconnector<Oxel::Model> model : models) {
        Oxel::Model& m = *model.get_or_create();
        m.radianceModifier = NewOutline(kernel, umbra, penumbraRatio);
        m.PrepareSlots();
        ++count;
    }
    // Read in place: an empty active slot stays empty (no do-nothing tracer is
    // installed just to find it has no such switch).
    const Oxel::Handle tracer = kernel.GetActive(Oxel::Kernel::ray_tracers);
    if (count == 0 || tracer.empty()) return count;
    const x::string path("Texture Filtering");
    x::any value;
    if (!tracer->GetParameterByPath(path, value, nullptr)) return count;
    value.dereference();
    // The type is tested before the value is read as a bool, and the tracer is written to only
    // when the switch is off.
    if (value.get_type() == 1 && !value.get_bool()) tracer->SetParameterByPath(path, x::any(true), nullptr);
    return count;
}

// Empties the slot without looking at which modifier it holds, unlike RemoveBevel.
int RemoveOutline(const ModelList& models) {
    int count = 0;
    for (x::iconnector<Oxel::Model> model : models) {
        Oxel::Model& m = *model.get_or_create();
        m.radianceModifier = Oxel::Handle();
        m.PrepareSlots();
        ++count;
    }
    return count;
}

Oxel::Handle NewBevel(Oxel::Kernel& kernel, float thickness) {
    Oxel::Handle bevel = new_module(kernel, bevel_name, Oxel::type_intersection_modifier);
    if (bevel.empty()) return bevel;
    set(bevel, "Thickness", x::any(thickness));
    set(bevel, "Smoothing Angle", x::any(45.0f));
    return bevel;
}

// An empty slot, or one holding just a bevel, takes a new bevel directly. Any other modifier is
// kept by wrapping it in a combined modifier, which then gets the bevel as a further child.
int ApplyBevel(Oxel::Kernel& kernel, const ModelList& models, float thickness) {
    int count = 0;
    for (x::iconnector<Oxel::Model> model : models) {
        Oxel::Model& m = *model.get_or_create();
        Oxel::Handle& slot = m.intersectionModifier;
        if (slot.empty() || is_module(slot, bevel_name)) {
            slot = NewBevel(kernel, thickness);
        } else {
            if (!is_module(slot, combined_name)) {
                Oxel::Handle combined = new_module(kernel, combined_name, Oxel::type_intersection_modifier);
                // Without the combined module the model keeps its modifier and is not counted.
                if (combined.empty()) continue;
                // The old modifier must become a child before the slot is overwritten, or the
                // slot's reference to it would be lost.
                combined->SetChild(x::string(), slot, Oxel::type_any);
                slot = combined;
            }
            // An earlier bevel goes first, so applying a new thickness replaces it instead of
            // adding a second one.
            slot->RemoveChild(x::string(bevel_name), Oxel::type_any);
            slot->SetChild(x::string(), NewBevel(kernel, thickness), Oxel::type_any);
        }
        m.PrepareSlots();
        ++count;
    }
    return count;
}

int RemoveBevel(const ModelList& models) {
    int count = 0;
    for (x::iconnector<Oxel::Model> model : models) {
        Oxel::Model& m = *model.get_or_create();
        Oxel::Handle& slot = m.intersectionModifier;
        if (is_module(slot, bevel_name)) {
            slot = Oxel::Handle();
        } else if (is_module(slot, combined_name)) {
            slot->RemoveChild(x::string(bevel_name), Oxel::type_any);
            const unsigned left = slot->GetChildCount();
            // Undoes the wrapping when it is no longer needed: a combined modifier with a bevel
            // and one other child leaves that child alone in the slot, while with two others it
            // stays.
            if (left == 0) slot = Oxel::Handle();
            else if (left == 1) slot = Oxel::Handle(slot->GetChild(0));
        } else {
            continue;
        }
        m.PrepareSlots();
        ++count;
    }
    return count;
}

namespace {

// The instance name of the model's material; empty without a material.
const x::string& material_name(const Oxel::Model& model) {
    // Static, because the function returns a reference that must outlive the call.
    static const x::string none;
    const x::string* name = model.material.empty() ? nullptr : model.material->GetNameRefConst();
    return name ? *name : none;
}

}  // namespace

// Models whose materials share a name take their components from the first such model in the
// scene. With material names A, B, A, A the third and fourth copy from the first, and the result
// is 2. Unnamed materials are left out.
int SyncByName(Oxel::Kernel& kernel) {
    const x::iconnector<Oxel::Scene>& scene = kernel.ActiveScene();
    if (scene.empty()) return 0;
    x::array<Oxel::Handle>& models = scene->models;
    int count = 0;
    for (std::size_t i = 1; i < models.size(); ++i) {
        Oxel::Model& target = *x::iconnector_cast<Oxel::Model>(models[i]).get_or_create();
        const x::string name = material_name(target);
        if (name.empty()) continue;
        for (std::size_t j = 0; j < i; ++j) {
            const auto source = x::iconnector_cast<Oxel::Model>(models[j]);
            if (source.empty() || !(material_name(*source) == name)) continue;
            Oxel::CopyModelComponents(*source, target, false);
            ++count;
            break;
        }
    }
    return count;
}

// Models are matched by the identity of their handle's block, not by name. Without an active scene
// an empty one is installed and nothing is deleted.
int DeleteSceneModels(Oxel::Kernel& kernel, const ModelList& doomed) {
    x::iconnector<Oxel::Scene>* active = kernel.GetActiveSceneHandle();
    if (active->empty()) {
        kernel.SetActiveScene(x::iconnector<Oxel::Scene>::owning(new Oxel::Scene));
        return 0;
    }
    Oxel::Scene& scene = *active->get();
    x::array<Oxel::Handle>& models = scene.models;
    int count = 0;
    for (const x::iconnector<Oxel::Model>& model : doomed) {
        if (model.empty()) continue;
        for (std::size_t i = 0; i < models.size(); ++i) {
            if (models[i].block() != model.block()) continue;
            // Cleared along with the deletion, so the scene does not keep a deleted model active.
            if (scene.activeModel.block() == model.block()) scene.activeModel = Oxel::Handle();
            models.erase(i, 1);
            ++count;
            break;
        }
    }
    // Picks a new active model only after a deletion. If the active one of three goes, the first
    // of the remaining two takes over; an emptied scene has none.
    if (scene.activeModel.empty() && !models.empty() && count > 0) scene.activeModel = models[0];
    return count;
}

int MeshOperationDepth(MeshOperation operation) { return operation == MeshOperation::vertex_welding ? 0 : -1; }

// The depth is chosen once from the operation: 0 for welding, -1 for the other two. The result
// counts models visited, not meshes changed.
int ApplyMeshOperation(const ModelList& models, MeshOperation operation) {
    const int depth = MeshOperationDepth(operation);
    int count = 0;
    for (x::iconnector<Oxel::Model> model : models) {
        Oxel::Model& m = *model.get_or_create();
        switch (operation) {
            case MeshOperation::loop_subdivision: m.Subdivide(depth); break;
            case MeshOperation::flip_normals: m.FlipNormals(depth); break;
            case MeshOperation::vertex_welding: m.WeldVertices(welding_tolerance, depth); break;
        }
        ++count;
    }
    return count;
}

}  // namespace ModelCommands
