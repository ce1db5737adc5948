// The environment base's build: the scene's models and lights gathered into the flat
// lists every environment intersects, and the transparent-hit walk that reads the
// models' flags and materials.
#include "core/kinds/render/environment.h"

#include "core/kinds/appearance/emittance.h"
#include "core/kinds/appearance/material.h"
#include "core/kinds/appearance/surface.h"
#include "engine/registry/module_slot.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"

namespace Oxel {

namespace {

// Whether a model becomes a surface entry turns on this test alone. A model without geometry can
// still matter, as a light or as the carrier of sub-models, so the passes below never drop one
// just because this is false.
bool has_geometry(const Model& m) { return !m.GetSurface()->GetGeometry()->is_empty(); }

// The empty handle is tested first, so the emittance module is only consulted for a model that has
// one. An emittance that is black counts as none, which keeps lights that add nothing out of the
// list.
bool emits(const Model& m) {
    return !m.emittance.empty() && !m.GetEmittance()->GetEmittance()->is_black();
}

// A light made from an emitting model without geometry.
Handle light_of(const Model& m, const x::transform& frame) {
    // The frame comes in separately because the model may sit inside a package: the caller passes
    // the combined placement, which then differs from m.frame.
    auto* light = new Light(m.emittance, frame, x::shading_color(0, 0, 0), true, false, false, 1.0f, false, true,
                            true, 4.0f, 0.2f);
    // Scene lights get the same call in CollectLights, so a light is prepared before it enters the
    // list whichever way it arrives.
    light->PrepareSlots();
    return Handle::owning(light);
}

}  // namespace

// Returns a size estimate and reports whether the list can be used as it stands. The flag is only
// ever raised here, so the caller must start it at false. Sub-models are counted one level deep,
// without looking at whether they are enabled or have geometry.
unsigned Environment::CountSurfaces(const x::array<Handle>& list, bool& flattening) {
    unsigned count = 0;
    for (const Handle& h : list) {
        const Model* m = HeldAs<Model>(h);
        if (!m->IsEnabled()) {
            flattening = true;
            continue;
        }
        if (m->IsPackage()) {
            flattening = true;
            const Model* inner = HeldAs<Model>(*m->GetInstancedModelConst());
            if (!inner->IsEnabled()) continue;
            // Three instances of a model with geometry and two sub-models give 3 + 3 * 2 = 9.
            unsigned n = m->GetInstanceCount();
            if (has_geometry(*inner)) count += n;
            count += n * static_cast<unsigned>(inner->subModels.size());
            continue;
        }
        if (has_geometry(*m))
            ++count;
        else
            flattening = true;
        if (!m->subModels.empty()) {
            count += static_cast<unsigned>(m->subModels.size());
            flattening = true;
        }
    }
    return count;
}

// Appends to models and origins in step, so equal indices belong together. A null root marks the
// top level, where each handle is its own origin; deeper calls pass the origin on, so a surface
// from a package or sub-model still leads back to its entry in the scene list. A null parent means
// no package instance surrounds the list.
void Environment::CollectModels(const x::array<Handle>& list, const Handle* root, bool add_lights,
                                const x::transform* parent) {
    for (const Handle& h : list) {
        Model* m = HeldAs<Model>(h);
        if (!m->IsEnabled()) continue;
        const Handle& origin = root ? *root : h;
        if (m->IsPackage()) {
            const x::iconnector<Model>* held = m->GetInstancedModelConst();
            Model* inner = held ? HeldAs<Model>(Handle::from_block(held->block())) : nullptr;
            if (!inner || !inner->IsEnabled()) continue;
            unsigned n = m->GetInstanceCount();
            for (unsigned i = 0; i < n; ++i) {
                const x::transform& instance = *m->GetInstanceFrame(i);
                x::transform f = x::transform::compose(instance, inner->frame);
                if (!has_geometry(*inner)) {
                    if (add_lights && emits(*inner)) lights.push_back(light_of(*inner, f));
                } else {
                    x::iconnector<Model> copy = Model::CreateTransformedCopy(*inner, f);
                    models.push_back(Handle::from_block(copy.block()));
                    origins.push_back(origin);
                }
            }
            // The sub-models get the bare instance frame rather than f, which already contains the
            // inner model's own frame. They are visited even when the inner model has no geometry.
            if (!inner->subModels.empty())
                for (unsigned i = 0; i < n; ++i) CollectModels(inner->subModels, &origin, add_lights, m->GetInstanceFrame(i));
            continue;
        }
        x::transform f = parent ? x::transform::compose(*parent, m->frame) : m->frame;
        if (!has_geometry(*m)) {
            if (add_lights && emits(*m)) lights.push_back(light_of(*m, f));
        } else if (parent) {
            // Inside a package the same sub-model appears once per instance with a different
            // frame, so each appearance needs its own copy. Outside one, the scene's own handle is
            // listed below without copying.
            x::iconnector<Model> copy = Model::CreateTransformedCopy(*m, f);
            models.push_back(Handle::from_block(copy.block()));
            origins.push_back(origin);
        } else {
            models.push_back(h);
            origins.push_back(origin);
        }
        // Sub-model frames are absolute within the package space: the model's own frame
        // is not passed on.
        if (!m->subModels.empty()) CollectModels(m->subModels, &origin, add_lights, parent);
    }
}

// A light with sub-lights acts purely as a group: its own emittance and multiplier are not read,
// and disabling it drops everything beneath it.
void Environment::CollectLights(const Handle& handle) {
    Light* light = HeldAs<Light>(handle);
    if (!light->subLights.empty()) {
        if (!light->IsEnabled()) return;
        for (const Handle& member : light->subLights) CollectLights(member);
        return;
    }
    // Written as a negated comparison so that a NaN multiplier is rejected along with zero and
    // negative ones.
    if (!light->IsEnabled() || !(light->multiplier > 0) || light->emittance.empty()) return;
    if (light->GetEmittanceModule()->GetEmittance()->is_black()) return;
    light->PrepareSlots();
    lights.push_back(handle);
}

// Gives each model the number of its first face in one running count over the scene. Piece counts
// of 12, 2 and 5 yield 0, 12 and 14. It depends on the final order of models, so it must run after
// gathering.
void Environment::NumberFaces() {
    first_faces = x::array<std::int32_t>(models.size(), 0);
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < models.size(); ++i) {
        first_faces[i] = static_cast<std::int32_t>(sum);
        sum += HeldAs<Model>(models[i])->GetSurface()->GetGeometry()->piece_count();
    }
}

void Environment::GatherModels(const x::array<Handle>& list) {
    bool flattening = false;
    unsigned count = CountSurfaces(list, flattening);
    // With no flattening needed, every entry is an enabled plain model with geometry, so the
    // scene's list serves as both models and origins. No emitting model without geometry can be
    // missed here, since one would have raised the flag.
    if (!flattening && count == list.size()) {
        models = list;
        origins = list;
    } else {
        // Both lists start empty and grow by push_back, so the count may differ from the number of
        // surfaces finally collected.
        models = x::array<Handle>(0, count);
        origins = x::array<Handle>(0, count);
        CollectModels(list, nullptr, true, nullptr);
    }
    // What the rays will meet, read per hit from here on.
    for (const Handle& h : models)
        if (Model* m = HeldOnly<Model>(h)) m->PrepareSlots();
}

// Works once per environment: a later call returns false and changes nothing. The lights are
// cleared before the models are gathered because gathering already adds lights made from emitting
// models; the explicit light list is appended after those.
bool Environment::Build(const x::array<Handle>& list, const x::array<Handle>* light_list) {
    if (built) return false;
    lights = x::array<Handle>();
    GatherModels(list);
    NumberFaces();
    if (light_list)
        for (const Handle& light : *light_list) CollectLights(light);
    built = true;
    return true;
}

// Steps from blocker to blocker on the way from a to b, appending each to hits without clearing it
// first. False means b was reached; true means a surface stopped the walk, and that surface is
// then the last hit.
bool Environment::CollectTransparentHits(const x::HitRecord& a, const x::HitRecord& b, x::array<x::HitRecord>& hits,
                                         std::int32_t lobe_mask, unsigned thread, float epsilon) {
    x::HitRecord current = a;
    for (;;) {
        x::HitRecord blocker;
        if (!IsOccludedBetween(current, b, blocker, thread, epsilon)) return false;
        hits.push_back(blocker);
        const Model* m = blocker.model ? blocker.model : x::default_instance<Model>::get();
        bool caster = (m->flags & flag_shadow_caster) != 0;
        // Only a negative mask lets surfaces that cast no shadow pass without a look at their
        // material. With a mask of 0 or more, they must share a lobe with it like any other
        // surface.
        if (lobe_mask < 0 && !caster) {
            current = blocker;
            continue;
        }
        std::uint32_t lobes = m->GetMaterial()->GetBrdf()->active_lobes();
        // A mask of -1 becomes all ones, so any active lobe lets the walk go on, while a material
        // with no active lobes ends it.
        if ((static_cast<std::uint32_t>(lobe_mask) & lobes) == 0) return true;
        current = blocker;
    }
}

}  // namespace Oxel
