// The model operations on geometry and placement: boxes, visibility, moving a model
// with its sub-model tree, baking frames into surfaces and the surface edits down a
// tree. Transforms compose as x::transform::compose(a, b): b first, then a.
#include "engine/scene/model.h"
#include "engine/scene/modelpackage.h"

#include "engine/registry/module_slot.h"

#include <algorithm>

namespace Oxel {

namespace {

// Packages may instance packages; a chain that comes back on itself (a package
// whose alias names itself) is cut after this many steps.
constexpr int max_package_chain = 256;

const Model* instanced_model(const Model& package) {
    const x::iconnector<Model>* h = package.GetInstancedModelConst();
    return h ? h->get() : x::default_instance<Model>::get();
}

void merge_box(x::vec3& min, x::vec3& max, const x::vec3& a, const x::vec3& b) {
    min = {std::min(min.x, a.x), std::min(min.y, a.y), std::min(min.z, a.z)};
    max = {std::max(max.x, b.x), std::max(max.y, b.y), std::max(max.z, b.z)};
}

}  // namespace

bool Model::GetBoundingBox(x::vec3& min, x::vec3& max) const { return GetBoundingBox(min, max, nullptr); }

bool Model::GetBoundingBox(x::vec3& min, x::vec3& max, const x::transform* parent) const {
    // A package anywhere in a tree is its instances, not its own (empty) surface and
    // sub-models: a group holding one must include the places the environment fills.
    if (const auto* package = dynamic_cast<const ModelPackage*>(this))
        return package->GetInstancesBox(min, max, parent);
    const x::surface* geometry = GetSurface()->GetGeometry();
    bool found = geometry && geometry->bounding_box(min, max);
    if (found) {
        x::transform t = parent ? x::transform::compose(*parent, frame) : frame;
        t.apply_to_box(min, max);
    }
    for (std::size_t i = 0; i < subModels.size(); ++i) {
        x::vec3 a, b;
        // Sub-model frames are world frames: the same parent, not parent * frame.
        if (!GetSubModel(i)->GetBoundingBox(a, b, parent)) continue;
        if (!found) {
            min = a;
            max = b;
            found = true;
        } else {
            merge_box(min, max, a, b);
        }
    }
    return found;
}

bool Model::IsVisible() const {
    const Model* m = this;
    for (int hops = 0; m->IsPackage(); ++hops) {
        if (hops == max_package_chain) return true;
        m = instanced_model(*m);
    }
    if (!(m->flags & flag_visible)) return false;
    for (std::size_t i = 0; i < m->subModels.size(); ++i)
        if (!m->GetSubModel(i)->IsVisible()) return false;
    return true;
}

void Model::SetVisibleRecursive(bool visible) {
    Model* m = this;
    for (int hops = 0; m->IsPackage(); ++hops) {
        x::iconnector<Model>* h = m->GetInstancedModel();
        if (!h || h->empty() || hops == max_package_chain) return;
        m = h->get();
    }
    auto set = [visible](Model& target) {
        target.flags = static_cast<ModelFlags>(visible ? target.flags | flag_visible : target.flags & ~flag_visible);
    };
    set(*m);
    for (std::size_t i = 0; i < m->subModels.size(); ++i) set(*m->EditSubModel(i));
}

x::iconnector<Model> Model::CreateTransformedCopy(const Model& source, const x::transform& frame) {
    auto* copy = new Model();
    for (unsigned slot = 0; slot < slot_count; ++slot) copy->SlotHandle(slot) = source.SlotHandle(slot);
    copy->mapChannel = source.mapChannel;
    copy->frame = frame;
    copy->flags = source.flags;
    return x::iconnector<Model>::owning(copy);
}

void Model::Transform(const x::transform& t) {
    x::transform moved = x::transform::compose(t, frame);
    if (!subModels.empty()) {
        // Equal to t but for rounding; the sub-models follow the frame's actual change.
        x::transform m = x::transform::compose(moved, frame.inverse());
        TransformSubModels(m);
    }
    frame = moved;
}

void Model::TransformSubModels(const x::transform& m) {
    for (std::size_t i = 0; i < subModels.size(); ++i) {
        Model* sub = EditSubModel(i);
        sub->frame = x::transform::compose(m, sub->frame);
        if (!sub->subModels.empty()) sub->TransformSubModels(m);
    }
}

void Model::MoveSubModels(const x::transform& t) {
    x::transform m = x::transform::compose(t, frame.inverse());
    TransformSubModels(m);
}

void Model::CommitPosition(int depth, bool neutral_kind) {
    if (!surface.empty() && GetSurface()->ApplyTransform(frame)) {
        frame = x::transform();
        frame.kind = neutral_kind ? x::transform::neutral : x::transform::orthonormal;
    }
    // The depth is handed down but the whole tree is committed.
    for (std::size_t i = 0; i < subModels.size(); ++i) EditSubModel(i)->CommitPosition(depth - 1, neutral_kind);
}

namespace {

// Runs a surface edit with the model's map channel (a scratch list without one) on
// the model and, while depth is not 0, on its sub-models.
template <class Edit>
void edit_tree(Model& model, int depth, const Edit& edit) {
    if (!model.surface.empty()) {
        TextureCoordinates scratch;
        TextureCoordinates* list = model.mapChannel.get() ? model.mapChannel.get() : &scratch;
        edit(*model.GetSurface(), list);
    }
    if (depth == 0) return;
    for (std::size_t i = 0; i < model.subModels.size(); ++i) edit_tree(*model.EditSubModel(i), depth - 1, edit);
}

}  // namespace

void Model::Subdivide(int depth) {
    edit_tree(*this, depth, [](Surface& s, TextureCoordinates* list) { s.Subdivide(list); });
}

void Model::FlipNormals(int depth) {
    edit_tree(*this, depth, [](Surface& s, TextureCoordinates* list) { s.FlipNormals(list); });
}

void Model::WeldVertices(float tolerance, int depth) {
    edit_tree(*this, depth, [tolerance](Surface& s, TextureCoordinates* list) { s.WeldVertices(list, tolerance); });
}

}  // namespace Oxel
