/*
 * Places one shared model at a list of frames and answers the model interface from that list. The
 * instanced model arrives either by name, through the "Alias" parameter that searches the active
 * scene's model instances, or as a handle through SetInstancedModel. The frames are reached as
 * "Position", as "#" + index, through the two commands and through the frame accessors, and these
 * all work on the one array that frameList_ owns and instanceFrames refers to. The box and
 * Transform are computed from those frames, not from the package's own frame.
 */
#include "engine/scene/modelpackage.h"

#include "engine/registry/linker.h"
#include "engine/registry/module_slot.h"
#include "engine/scene/scene.h"
#include "engine/system/text_scan.h"

#include <algorithm>
#include <cfloat>
#include <string_view>

namespace Oxel {

namespace {
// The registry's built-in "Model Package" (-9) creates ModelPackage objects.
const bool package_installed =
    (Linker::SetBuiltin(-9, []() -> Object* { return new ModelPackage; }, nullptr), true);
}  // namespace

namespace {

// "#" + "%u": the instance index of a "#" parameter name.
bool instance_index(const x::string& name, std::uint32_t& index) {
    // Splits off the "#" and leaves the number to ScanUnsigned: "#12" gives 12, while "12" and an
    // empty name are refused. Callers read index only after a true result, since it is not set on
    // the early return.
    std::string_view n = name.view();
    if (n.empty() || n[0] != '#') return false;
    n.remove_prefix(1);
    return ScanUnsigned(n, index);
}

// The scene a package's alias is looked up in: the active scene of the kernel the
// stack answers "Kernel" with (the shared default scene, with empty lists, when the
// kernel has none); null without a kernel.
const Scene* alias_scene(ObjectStack* stack, Handle& keep) {
    // The scene is returned as a plain pointer, so keep must be the caller's and must live as long
    // as the pointer is used. The value found under "Kernel" is cast without a check of the
    // object's class; whatever answers that name has to point to a Kernel.
    if (!stack) return nullptr;
    x::any value;
    if (!stack->GetParameterByPath(x::string("Kernel"), value, nullptr)) return nullptr;
    if (value.get_type() != x::value_type::pointer || !value.get_pointer()) return nullptr;
    keep = ActiveSceneOf(*static_cast<const Kernel*>(value.get_pointer()));
    return HeldAs<Scene>(keep);
}

// "#" + index: one instance frame. Not listed; its type is that of the frame, 0 past
// the end of the list.
Parameter<ModelPackage> instance_parameter() {
    using P = ModelPackage;
    Parameter<P> row = param<P>(
        "#", typed_by_value, "",
        [](P& p, const x::string& name, x::any& v, ObjectStack*) {
            // Reading never grows the list: an index past the end fails, unlike in the setter
            // below.
            std::uint32_t index;
            if (!instance_index(name, index) || index >= p.instanceFrames.size()) return false;
            v = p.instanceFrames[index];
            return true;
        },
        [](P& p, const x::string& name, const x::any& v, ObjectStack*) {
            std::uint32_t index;
            // Writing past the end extends the list up to that index. With 2 frames, setting "#5"
            // makes the count 6, gives entries 2 to 5 a default frame and then stores the value in
            // entry 5.
            if (!instance_index(name, index)) return false;
            x::array<x::transform>& frames = p.instanceFrames;
            if (index >= frames.size()) {
                // The index comes from files and scripts: refuse one that would
                // allocate without bound (an index near 2^32 would wrap the count
                // besides).
                if (index >= P::max_instances) return false;
                // The old count is kept because it tells set_capacity how many entries are in use
                // and tells the loop where the new ones start. The limit above is tested only when
                // growing, so 4194303 is the highest index that can extend the list, but existing
                // entries can be written whatever their index.
                std::size_t old = frames.size();
                std::size_t grown = std::size_t(index) + 1;
                if (frames.capacity() < grown) frames.set_capacity(grown, old);
                frames.set_count(grown);
                for (std::size_t i = old; i < grown; ++i) frames[i] = x::transform();
            }
            frames[index] = v.get_transform();
            return true;
        });
    return row
        .answering([](const x::string& name) {
            // The number itself is dropped here: the row claims any well-formed "#" name, and
            // whether the index exists is settled by the getter or setter.
            std::uint32_t index;
            return instance_index(name, index);
        })
        .unlisted();
}

}  // namespace

using FrameList = x::array<x::transform>;

// instanceFrames is bound to the block frameList_ holds, so frameList_ has to stay declared before
// it in the class; members are initialized in declaration order.
ModelPackage::ModelPackage()
    : frameList_(x::iconnector<FrameList>::owning(new FrameList)), instanceFrames(*frameList_) {}

// The copy gets a list block of its own and binds its reference to that one. Sharing the handle
// instead would make a change to one package's instances appear in the other.
ModelPackage::ModelPackage(const ModelPackage& other)
    : Declared(other),
      frameList_(x::iconnector<FrameList>::owning(new FrameList(other.instanceFrames))),
      alias(other.alias),
      instancedModel(other.instancedModel),
      instanceFrames(*frameList_) {}

// A reference cannot be bound anew, so the frames are copied into the block this package already
// has. A "Position" value taken earlier therefore still refers to this package's list and sees the
// new frames.
ModelPackage& ModelPackage::operator=(const ModelPackage& other) {
    Declared::operator=(other);
    alias = other.alias;
    instancedModel = other.instancedModel;
    instanceFrames = other.instanceFrames;
    return *this;
}

x::string ModelPackage::GetModuleName() const { return x::string("Model Package"); }

Handle ModelPackage::Clone() const { return Handle::owning(new ModelPackage(*this)); }

// A package named "Trees" that instances "Oak" answers "Trees (Oak)".
x::string ModelPackage::GetName() const {
    return Model::GetName() + " (" + *instancedModel->GetNameRefConst() + ")";
}

// --- no children, two commands ---

unsigned ModelPackage::GetChildCount() const { return 0; }
Handle* ModelPackage::GetChildSlot(unsigned) { return nullptr; }
bool ModelPackage::SetChild(const x::string&, const Handle&, int) { return false; }

StringList ModelPackage::GetCommandNames(ObjectStack*) {
    StringList names;
    names.push_back(x::string("Add Instance"));
    names.push_back(x::string("Remove All"));
    return names;
}

// Commands are matched by their whole text. A new instance starts with a default frame, to be
// placed afterwards through "#" + index or "Position".
bool ModelPackage::ExecuteCommand(const x::string& command, ObjectStack*) {
    if (command == "Add Instance") {
        instanceFrames.push_back(x::transform());
        return true;
    }
    if (command == "Remove All") {
        // Storage is given back, but the list block stays the same one, so instanceFrames and any
        // kept "Position" value remain valid and simply see an empty list.
        instanceFrames.reallocate(0);
        instanceFrames.set_count(0);
        return true;
    }
    return false;
}

// --- parameters ---

const ParameterTable<ModelPackage>& ModelPackage::Parameters() {
    using P = ModelPackage;
    static const ParameterTable<P> table = {
        param<P>(
            "Alias", x::value_type::string, "", [](P& p, x::any& v) { v = p.alias; },
            [](P& p, const x::any& v, ObjectStack* stack) {
                // Declared ahead of the search so that the scene, and the list the loop walks,
                // stay alive until the setter returns.
                Handle keep;
                const Scene* scene = alias_scene(stack, keep);
                if (!scene) return false;
                const x::string& wanted = v.get_string();
                // The first entry that answers to the name wins, so duplicates further down are
                // not reached. Alias and model are changed together; a name that is not found
                // leaves both as they were. The search happens at this moment only: renaming the
                // model later does not update the alias.
                for (const Handle& h : scene->modelInstances) {
                    const Model* model = HeldAs<Model>(h);
                    if (!model->HasName(wanted)) continue;
                    p.alias = wanted;
                    // An empty entry that answers leaves the package without a model.
                    p.instancedModel = h.empty() ? x::iconnector<Model>() : x::iconnector_cast<Model>(h);
                    return true;
                }
                return false;
            }),
        param<P>(
            "Position", x::value_type::transform_list, "",
            [](P& p, x::any& v) { v = x::any::handle(p.frameList_); },
            [](P& p, const x::any& v) {
                if (v.get_type() != x::value_type::pointer || !v.get_pointer()) return false;
                const auto* frames = static_cast<const x::array<x::transform>*>(v.get_pointer());
                // The value may point at this package's own list, as one read from this parameter
                // does; then there is nothing to copy.
                if (frames != &p.instanceFrames) p.instanceFrames = *frames;
                return true;
            }),
        instance_parameter(),
    };
    return table;
}

// --- instancing ---

bool ModelPackage::IsPackage() const { return true; }
const x::iconnector<Model>* ModelPackage::GetInstancedModelConst() const { return &instancedModel; }
x::iconnector<Model>* ModelPackage::GetInstancedModel() { return &instancedModel; }

bool ModelPackage::SetInstancedModel(const x::iconnector<Model>& model) {
    instancedModel = model;
    alias = instancedModel->GetName();
    return true;
}

unsigned ModelPackage::GetInstanceCount() const { return static_cast<unsigned>(instanceFrames.size()); }

// The pointer leads into the array's storage, so it must not be kept across anything that may grow
// or empty the list, such as "Add Instance", "Remove All" or setting a "#" index past the end.
x::transform* ModelPackage::GetInstanceFrame(unsigned index) {
    return index < instanceFrames.size() ? &instanceFrames[index] : nullptr;
}

void ModelPackage::SetInstanceFrame(unsigned index, const x::transform& frame) {
    if (index < instanceFrames.size()) instanceFrames[index] = frame;
}

bool ModelPackage::GetBoundingBox(x::vec3& min, x::vec3& max) const { return GetInstancesBox(min, max, nullptr); }

bool ModelPackage::GetInstancesBox(x::vec3& min, x::vec3& max, const x::transform* parent) const {
    // Without instances, or when the instanced model has no box, false is returned and min and max
    // are left untouched.
    if (instanceFrames.empty()) return false;
    x::vec3 lo, hi;
    if (!instancedModel->GetBoundingBox(lo, hi, nullptr)) return false;
    // Starting from an inverted box lets the first instance replace both corners without a special
    // case. For a model box from (0,0,0) to (1,1,1) and two frames that move by 0 and by 5 along
    // x, the result is (0,0,0) to (6,1,1).
    min = {FLT_MAX, FLT_MAX, FLT_MAX};
    max = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (const x::transform& f : instanceFrames) {
        // apply_to_box works in place, so each frame starts from a fresh copy of the model's box;
        // otherwise the transforms would pile up.
        x::vec3 a = lo, b = hi;
        (parent ? x::transform::compose(*parent, f) : f).apply_to_box(a, b);
        min = {std::min(min.x, a.x), std::min(min.y, a.y), std::min(min.z, a.z)};
        max = {std::max(max.x, b.x), std::max(max.y, b.y), std::max(max.z, b.z)};
    }
    return true;
}

void ModelPackage::Transform(const x::transform& t) {
    // With t applied after each frame, the instances move together about the common origin;
    // compose(f, t) would move each one within its own axes.
    for (x::transform& f : instanceFrames) f = x::transform::compose(t, f);
}

}  // namespace Oxel
