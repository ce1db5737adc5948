/*
 * Transfers the look of one model to another, either as separate copies or as shared handles. Both
 * public functions first follow packages to the models they stand for, then assign component by
 * component. The copying path treats the material specially: when the destination holds a resolved
 * material instance, the new material is swapped into the connector block that all holders share,
 * so their handles stay valid. Names are saved before the materials change and put back last.
 */
#include "modules/materials/model_components.h"

#include "core/kinds/appearance/material.h"
#include "modules/materials/materials.h"

namespace Oxel {

namespace {

// The reading side creates nothing: a package without an instanced handle is read as the shared
// default model.
const Model& resolved(const Model& m) {
    const Model* at = &m;
    while (at->IsPackage()) {
        const x::iconnector<Model>* inner = at->GetInstancedModelConst();
        at = inner ? inner->get() : x::default_instance<Model>::get();
    }
    return *at;
}

// The writing side fills an empty handle with a new model, so that the writes land in an object of
// the package's own. A package that offers no handle is itself the destination.
Model& resolved(Model& m) {
    Model* at = &m;
    while (at->IsPackage()) {
        x::iconnector<Model>* inner = at->GetInstancedModel();
        if (!inner) break;
        at = inner->get_or_create();
    }
    return *at;
}

// The render copy of a component; an empty handle stands for its class's shared
// default, whose copy is what an empty source gives.
Handle copy_of(const Handle& component) { return component.empty() ? Handle() : component->CloneAndUpdate(); }

// The pointer leads into the object held, or through a material instance into its target, so it
// must be fetched again after the material is replaced.
x::string* name_of(const Handle& h) { return h.empty() ? nullptr : h->GetNameRef(); }

// Every holder of `target`'s block sees `object` from now on; the block owns it, and
// the object it held before is deleted when the block owned it.
void replace_in_place(x::iconnector<Material>& target, x::iconnector<Material>& object) {
    x::connector_block* a = target.block();
    x::connector_block* b = object.block();
    std::swap(a->object, b->object);
    std::swap(a->destroy, b->destroy);
    // Ownership travels with the object while the other bits of each word stay with their block.
    // If target only referred (0) and object owned (1), target ends up owning the new material,
    // and releasing object does not delete the old one.
    const std::uint32_t ownedA = a->word & x::connector_word::owned_bit, ownedB = b->word & x::connector_word::owned_bit;
    a->word = (a->word & ~x::connector_word::owned_bit) | ownedB;
    b->word = (b->word & ~x::connector_word::owned_bit) | ownedA;
    object.release();
}

}  // namespace

void CopyModelComponents(const Model& sourceModel, Model& destinationModel, bool keepName) {
    const Model& source = resolved(sourceModel);
    Model& destination = resolved(destinationModel);

    x::string savedName;
    if (keepName)
        if (x::string* n = name_of(destination.material); n && !n->empty()) {
            savedName = *n;
            *n = x::string();
        }

    auto* sourceMaterial = dynamic_cast<Material*>(source.material.get());
    auto* destinationMaterial = dynamic_cast<Material*>(destination.material.get());
    x::iconnector<Material>* instanced = destination.material.empty() ? nullptr : GetInstancedMaterial(destinationMaterial);
    // This case must come first. Were both sides instances of one scene material, swapping a
    // copied instance into that material's block would make it stand for itself.
    if (sourceMaterial && GetInstancedMaterial(sourceMaterial)) {
        destination.material = copy_of(source.material);
    } else if (instanced && !instanced->empty()) {
        Handle copy = source.material.empty() ? x::default_instance<Material>::get()->CloneAndUpdate()
                                              : copy_of(source.material);
        // A void source material gives no copy, but the swap needs a block on both sides, so a
        // plain material takes its place.
        if (copy.empty()) copy = Handle::owning(new Material);
        auto typedCopy = x::iconnector<Material>::from_block(copy.block());
        // Released only after typedCopy has its own hold on the block, otherwise the copy could be
        // deleted here.
        copy.release();
        replace_in_place(*instanced, typedCopy);
    } else {
        destination.material = copy_of(source.material);
    }
    // An empty source component empties the destination's as well; nothing of the old look is
    // kept.
    destination.emittance = copy_of(source.emittance);
    destination.interior = copy_of(source.interior);
    destination.intersectionModifier = copy_of(source.intersectionModifier);
    destination.acceptanceModifier = copy_of(source.acceptanceModifier);
    destination.radianceModifier = copy_of(source.radianceModifier);
    destination.flags = source.flags;

    if (keepName) {
        if (!savedName.empty()) {
            // A kept name needs an object to carry it, even when the source had no material.
            if (destination.material.empty()) destination.material = Handle::owning(new Material);
            if (x::string* n = name_of(destination.material)) *n = savedName;
        } else if (x::string* n = name_of(destination.material); n && !n->empty()) {
            *n = x::string();
        }
    }
}

void ShareModelComponents(const Model& sourceModel, Model& destinationModel) {
    const Model& source = resolved(sourceModel);
    Model& destination = resolved(destinationModel);
    // Unlike the copying function, this replaces a material instance on the destination by the
    // source's handle, and the scene material it stood for stays unchanged.
    destination.material = source.material;
    destination.emittance = source.emittance;
    destination.interior = source.interior;
    destination.intersectionModifier = source.intersectionModifier;
    destination.acceptanceModifier = source.acceptanceModifier;
    destination.radianceModifier = source.radianceModifier;
    destination.flags = source.flags;
}

}  // namespace Oxel
