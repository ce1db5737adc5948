// The model's object interface: children, parameters, quick panel, slot commands,
// cloning and names. Its geometric operations are in model_geometry.cpp.
#include "engine/scene/model.h"

#include "core/base/number_text.h"
#include "core/object/objectpath.h"
#include "engine/registry/linker.h"
#include "engine/registry/module_slot.h"

#include <string_view>

namespace Oxel {

namespace {
// The registry's built-in "Default Model" (-3) creates Model objects.
const bool model_installed =
    (Linker::SetBuiltin(-3, []() -> Object* { return new Model; }, x::default_instance<Model>::get()), true);
}  // namespace

x::iconnector<Shader> Model::SharedShader;

namespace {

// Indexed by Slot, so the order must match the enum in the header. SetChild also reads it
// backwards, from a module type to its slot, which works because no type stands here twice.
constexpr int slot_types[Model::slot_count] = {type_surface,
                                               type_material,
                                               type_emittance,
                                               type_interior,
                                               type_acceptance_modifier,
                                               type_intersection_modifier,
                                               type_radiance_modifier};

// Slot order of the command list: the two modifiers that act on hits swap places.
constexpr unsigned command_list_order[Model::slot_count] = {
    Model::slot_surface,   Model::slot_material,           Model::slot_emittance,        Model::slot_interior,
    Model::slot_intersection_modifier, Model::slot_acceptance_modifier, Model::slot_radiance_modifier};

// Stands when "Weld Vertices" comes without a readable number.
constexpr float default_weld_tolerance = 1e-5f;

// One list serves all models without a map channel, so GetMapChannel can return a reference
// without allocating. A function-local static is built on first use, whatever the order in which
// other statics start.
const TextureCoordinates& empty_coordinates() {
    static const TextureCoordinates empty;
    return empty;
}

// A flag parameter: Boolean by its value, Integer and Real when not 0 (NaN sets it),
// anything else clears it; always accepted.
Parameter<Model> flag(const char* name, ModelFlags mask, const char* help) {
    // Both lambdas capture the mask by value, so each table entry keeps its own bit and touches no
    // other. Clearing Shadow Caster (0x04) on the default flags 0x3F gives 0x3F & ~0x04 = 0x3B;
    // setting it again gives 0x3F back.
    return param<Model>(
        name, x::value_type::boolean, help, [mask](Model& m, x::any& v) { v = (m.flags & mask) != 0; },
        [mask](Model& m, const x::any& v) {
            if (v.get_bool())
                m.flags = static_cast<ModelFlags>(m.flags | mask);
            else
                m.flags = static_cast<ModelFlags>(m.flags & ~mask);
        });
}

using x::begins_with;

}  // namespace

// --- identity ---

int Model::GetModuleType() const { return type_model; }
x::string Model::GetModuleName() const { return x::string("Default Model"); }

bool Model::SetEnabled(bool enabled) {
    // The bit operations run in int, and ~flag_enabled has all the high bits set, hence the cast
    // back to one byte. From 0x3F, disabling gives 0x3E; the other six flags keep their state.
    flags = static_cast<ModelFlags>(enabled ? flags | flag_enabled : flags & ~flag_enabled);
    return true;
}

bool Model::IsEnabled() const { return (flags & flag_enabled) != 0; }

// --- slots ---

int Model::SlotType(unsigned slot) { return slot < slot_count ? slot_types[slot] : type_object; }

// The index is not checked: slot_count or more lands in the default case and gives the radiance
// modifier. Callers bound it first, as GetChildSlot does.
Handle& Model::SlotHandle(unsigned slot) {
    switch (slot) {
        case slot_surface: return surface;
        case slot_material: return material;
        case slot_emittance: return emittance;
        case slot_interior: return interior;
        case slot_acceptance_modifier: return acceptanceModifier;
        case slot_intersection_modifier: return intersectionModifier;
        default: return radianceModifier;
    }
}

// Casting const away is harmless here: the other overload only picks a member and changes nothing.
const Handle& Model::SlotHandle(unsigned slot) const { return const_cast<Model*>(this)->SlotHandle(slot); }

Surface* Model::GetSurface() const { return surfaceView_.Read(surface); }
Emittance* Model::GetEmittance() const { return emittanceView_.Read(emittance); }
Interior* Model::GetInterior() const { return interiorView_.Read(interior); }
AcceptanceModifier* Model::GetAcceptanceModifier() const { return acceptanceView_.Read(acceptanceModifier); }
IntersectionModifier* Model::GetIntersectionModifier() const { return intersectionView_.Read(intersectionModifier); }
RadianceModifier* Model::GetRadianceModifier() const { return radianceView_.Read(radianceModifier); }

// Each view must be taken from the same handle that its getter passes to Read. A new slot needs a
// line here as well as in slot_types, SlotHandle and SlotName.
void Model::PrepareSlots() {
    surfaceView_.Take(surface);
    materialView_.Take(material);
    emittanceView_.Take(emittance);
    interiorView_.Take(interior);
    acceptanceView_.Take(acceptanceModifier);
    intersectionView_.Take(intersectionModifier);
    radianceView_.Take(radianceModifier);
}

Model* Model::GetSubModel(std::size_t i) const { return HeldAs<Model>(subModels[i]); }
// For changes to a sub-model. GetSubModel would hand out the shared default for an empty entry,
// and an edit made through it would show up wherever that default is read. The index must be below
// subModels.size(); neither method checks it.
Model* Model::EditSubModel(std::size_t i) { return FillSlot<Model>(subModels[i]); }

const TextureCoordinates& Model::GetMapChannel() const {
    const TextureCoordinates* list = mapChannel.get();
    return list ? *list : empty_coordinates();
}

x::string Model::SlotName(unsigned slot) const {
    // The held object is asked first, untyped. The typed getters below are reached only for an
    // empty slot, where they give the shared default, so an empty slot has a name too and can be
    // addressed in a command path.
    if (Object* o = HeldObject(SlotHandle(slot))) return o->GetName();
    switch (slot) {
        case slot_surface: return GetSurface()->GetName();
        case slot_material: return GetMaterial()->GetName();
        case slot_emittance: return GetEmittance()->GetName();
        case slot_interior: return GetInterior()->GetName();
        case slot_acceptance_modifier: return GetAcceptanceModifier()->GetName();
        case slot_intersection_modifier: return GetIntersectionModifier()->GetName();
        default: return GetRadianceModifier()->GetName();
    }
}

// --- children ---

unsigned Model::GetChildCount() const { return slot_count + static_cast<unsigned>(subModels.size()); }

// With seven slots, index 9 is sub-model 2. Past the last sub-model the answer is null. The
// pointer leads into the model itself, so keep it no longer than the sub-model list stays
// unchanged.
Handle* Model::GetChildSlot(unsigned index) {
    if (index < slot_count) return &SlotHandle(index);
    std::size_t i = index - slot_count;
    return i < subModels.size() ? &subModels[i] : nullptr;
}

// An empty sub-model entry answers with the default model's name; only an index past the end gives
// an empty string.
x::string Model::GetChildName(unsigned index) const {
    if (index < slot_count) return SlotName(index);
    std::size_t i = index - slot_count;
    return i < subModels.size() ? GetSubModel(i)->GetName() : x::string();
}

// The name and the type filter are ignored. There is no test for duplicates: the same model added
// twice becomes two entries. A module's previous slot content is replaced without notice, and a
// refused child leaves the model unchanged.
bool Model::SetChild(const x::string&, const Handle& child, int) {
    int type = HeldType(child);
    if (type == type_model) {
        subModels.push_back(child);
        return true;
    }
    for (unsigned slot = 0; slot < slot_count; ++slot) {
        if (slot_types[slot] != type) continue;
        SlotHandle(slot) = child;
        return true;
    }
    return false;
}

// --- parameters ---

const ParameterTable<Model>& Model::Parameters() {
    static const ParameterTable<Model> table = {
        param<Model>(
            "Map Channel", x::value_type::point2d_list,
            "Used in assigning texture coordinates in the case of a material with bitmaps.",
            [](Model& m, x::any& v) {
                // The model's own list, not a copy (a shared empty list when it has none).
                v = x::any::pointer(const_cast<TextureCoordinates*>(&m.GetMapChannel()));
            },
            [](Model& m, const x::any& v) {
                // Only the pointer form that the getter hands out is accepted; a value of another
                // type or a null pointer is refused and the old list stays.
                if (v.get_type() != x::value_type::pointer) return false;
                const auto* list = static_cast<const TextureCoordinates*>(v.get_pointer());
                if (!list) return false;
                // An empty list is stored as no list at all, and GetMapChannel still reads back as
                // empty.
                if (list->empty()) {
                    m.mapChannel.release();
                    return true;
                }
                // Copy first: the value may point at this model's own list.
                x::iconnector<TextureCoordinates> copy = x::iconnector<TextureCoordinates>::owning(new TextureCoordinates());
                *copy.get() = *list;
                // The handle is replaced rather than the old list overwritten, because copies and
                // clones of this model may share that list and must keep their coordinates.
                m.mapChannel = copy;
                return true;
            }),
        value("Frame", &Model::frame,
              "The position and orientation of the surface is set according to this homogeneous 3x4 matrix. Edit "
              "with caution!").in(Oxel::frame()),
        flag("Enabled", flag_enabled,
             "If false, the object will not participate in the intersection procedures and not actually rendered. "
             "Tip: a nice trick is to disable an object which still casts some light."),
        flag("Visible", flag_visible,
             "If false, the object will not be visible. Tip: although an object may be invisible it will still "
             "participate in the indirect lighting computations and shadows."),
        flag("Shadow Caster", flag_shadow_caster, "If true, then this surface casts shadows."),
        flag("Shadow Receiver", flag_shadow_receiver, "If true, then this surface receives shadows."),
        flag("Caustics Transmitter", flag_caustics_transmitter,
             "If true, then this surface can produce caustics (on another one). Note that caustics can be "
             "internally produced only if the surface is a reflector or refractor."),
        flag("Caustics Receiver", flag_caustics_receiver,
             "If true, then this surface can show caustics (produced by another one). Note that caustics can be "
             "internally shown only if the surface is a diffuser."),
        flag("Exit Blocker", flag_exit_blocker,
             "If true, then this surface blocks the light going from outside to inside. The normal direction shows "
             "the outside area."),
    };
    return table;
}

// The row texts repeat parameter names from Parameters() letter for letter; rename a flag in both
// places.
const GroupTable<Model>& Model::Groups() {
    static const GroupTable<Model> table = {
        {"Model Flags",
         {{row_value, x::string("Enabled")},
          {row_value, x::string("Visible")},
          {row_value, x::string("Shadow Caster")},
          {row_value, x::string("Shadow Receiver")},
          {row_value, x::string("Caustics Transmitter")},
          {row_value, x::string("Caustics Receiver")}}},
    };
    return table;
}

// --- commands ---

StringList Model::GetCommandNames(ObjectStack* stack) {
    Linker* linker = StackLinker(stack);
    StringList names;
    for (unsigned slot : command_list_order) {
        // The name serves twice: as the path component that ExecuteCommand later compares with
        // SlotName, and as the current module given to AppendSlotCommands. Renaming a module
        // therefore changes its command paths.
        x::string current = SlotName(slot);
        x::string prefix = x::string("./") + current + "/";
        AppendSlotCommands(names, prefix, linker, slot_types[slot], current, true);
        // These three are spelled exactly as RunSurfaceCommand compares them.
        if (slot == slot_surface) {
            names.push_back(prefix + "Subdivide");
            names.push_back(prefix + "Flip Normals");
            names.push_back(prefix + "Weld Vertices");
        }
    }
    return names;
}

// Splits the path into a slot's name and a command word: for a surface named Ball, "./Ball/Flip
// Normals" gives the child "Ball" and the word "Flip Normals". Slot verbs are tried first, for any
// slot; other words are accepted for the surface alone.
bool Model::ExecuteCommand(const x::string& command, ObjectStack* stack) {
    std::string_view text = command.view();
    if (!HasFirstComponent(text)) return false;
    std::string_view component = FirstComponent(text);
    x::string child(component.data(), static_cast<long>(component.size()));
    x::string word = PathTail(command);

    x::string module;
    SlotVerb verb = ParseSlotCommand(word.view(), module);
    if (verb != SlotVerb::none) {
        // The lambda finds the slot by the name it answers now and passes back its handle and
        // module type, or null when no slot matches. The search runs in child order and the first
        // match wins when two slots share a name.
        return RunSlotCommand(verb, module, stack, [&](int& type) -> Handle* {
            for (unsigned slot = 0; slot < slot_count; ++slot) {
                if (!(SlotName(slot) == child)) continue;
                type = slot_types[slot];
                return &SlotHandle(slot);
            }
            return nullptr;
        });
    }
    if (!(SlotName(slot_surface) == child)) return false;
    return RunSurfaceCommand(word);
}

bool Model::RunSurfaceCommand(const x::string& word) {
    std::string_view w = word.view();
    constexpr std::string_view weld = "Weld Vertices";
    // Equality is tested first, so a longer word that begins with the 13 characters of "Weld
    // Vertices" surely has a character at index 13. Requiring a space there refuses words such as
    // "Weld VerticesX".
    bool is_weld = w == weld || (begins_with(w, weld) && w[weld.size()] == ' ');
    if (!(w == "Subdivide" || w == "Flip Normals" || is_weld)) return false;

    // Without a map channel the surface edits a scratch list that is dropped after.
    TextureCoordinates scratch;
    TextureCoordinates* list = mapChannel.get() ? mapChannel.get() : &scratch;
    // FillSlot can put a surface into an empty slot, so unknown words are turned away before this
    // line; otherwise a refused command could change the model.
    Surface* s = FillSlot<Surface>(surface);
    if (w == "Subdivide") return s->Subdivide(list);
    if (w == "Flip Normals") return s->FlipNormals(list);
    float tolerance = default_weld_tolerance;
    // For "Weld Vertices 0.01" the rest is " 0.01". The number is read into its own variable, so
    // the default tolerance stays when nothing can be read, as with the bare command.
    std::string_view rest = w.substr(weld.size());
    const char* p = rest.data();
    float read = 0;
    if (x::scan_float(p, rest.data() + rest.size(), read)) tolerance = read;
    return s->WeldVertices(list, tolerance);
}

// --- instancing: a plain model has none ---

bool Model::IsPackage() const { return false; }
const x::iconnector<Model>* Model::GetInstancedModelConst() const { return nullptr; }
x::iconnector<Model>* Model::GetInstancedModel() { return nullptr; }
bool Model::SetInstancedModel(const x::iconnector<Model>&) { return false; }
unsigned Model::GetInstanceCount() const { return 0; }
x::transform* Model::GetInstanceFrame(unsigned) { return nullptr; }
// With no instance to place, the frame is dropped without a report; a caller learns this
// beforehand from the instance count of 0.
void Model::SetInstanceFrame(unsigned, const x::transform&) {}

// --- copies and names ---

Handle Model::Clone() const {
    // The copy constructor first shares every handle with this model; the loops below then replace
    // them one by one with clones in the copy's own slots and list, so this model is not changed.
    auto* copy = new Model(*this);
    // The handle takes ownership before any module is cloned, so the copy is released if a later
    // step throws.
    Handle result = Handle::owning(copy);
    for (unsigned slot = 0; slot < slot_count; ++slot) {
        Handle& h = copy->SlotHandle(slot);
        // An empty slot clones its class's default, which gives an empty handle.
        Object* module = HeldObject(h);
        h = module ? module->Clone() : Handle();
    }
    for (std::size_t i = 0; i < copy->subModels.size(); ++i) {
        Handle& h = copy->subModels[i];
        // An empty entry is filled in the copy only; the original's stays empty. Clone is virtual
        // and recursive, so the whole tree is copied, and a model must not occur within its own
        // sub-models. A sub-model listed twice becomes two separate clones.
        Model* sub = FillSlot<Model>(h);
        h = sub->Clone();
    }
    return result;
}

// A model "Ball" whose material is named "Red" gives "Ball [Red]". No null test is needed on the
// material, since an empty slot reads as the shared default.
x::string Model::GetDisplayName() const {
    const x::string* material_name = GetMaterial()->GetNameRefConst();
    if (material_name->empty()) return GetName();
    return GetName() + " [" + *material_name + "]";
}

// The sub-models and the model's name stay. The flags return to 0x3F: everything on except Exit
// Blocker.
void Model::ReleaseModules() {
    for (unsigned slot = 0; slot < slot_count; ++slot) SlotHandle(slot).release();
    mapChannel.release();
    frame = x::transform();
    flags = default_model_flags;
}

}  // namespace Oxel
