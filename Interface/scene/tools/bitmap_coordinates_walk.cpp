/*
 * Finds every bitmap texture reachable from a list of models and either writes one placement field
 * into it or gathers the values and where they differ. One set of templates does the walking: from
 * a model's four module slots down through nested modules, their texture links and layered
 * textures to the bitmaps. What happens there is left to a visitor, Writer or Gatherer. A single
 * running count links the steps, as it tells the gatherer which bitmap is the first and gives the
 * callers their result.
 */
#include "Interface/scene/tools/bitmap_coordinates_walk.h"

#include "core/kinds/appearance/acceptance_modifier.h"
#include "core/kinds/appearance/emittance.h"
#include "core/kinds/appearance/intersection_modifier.h"
#include "core/kinds/appearance/material.h"
#include "core/shading/textures/bitmap_texture.h"
#include "core/shading/textures/textures.h"
#include "engine/registry/module_slot.h"
#include "engine/scene/model.h"

#include <cmath>

namespace {

// The containers (textures or modules) on the way down to the current one. A tree
// that holds itself is not descended into a second time on the same way, so a cycle
// ends; a texture reached by two different ways is still visited twice.
struct PathStep {
    // Untyped, because textures and modules are both recorded. The steps live in the stack frames
    // of the running recursion, so the chain needs no allocation and vanishes as the calls return.
    const void* node;
    const PathStep* up;
    bool holds(const void* p) const {
        for (const PathStep* s = this; s; s = s->up)
            if (s->node == p) return true;
        return false;
    }
};

// A null path means the walk is at its top, where nothing can repeat yet.
bool on_path(const PathStep* path, const void* p) { return path && path->holds(p); }

// The writer and the gatherer at a bitmap texture.
struct Writer {
    // Field selects which of the other two members is used: projection for field_projection, value
    // for the rest.
    std::int32_t field;
    float value;
    std::int32_t projection;
    // The count is left alone because the walker raises it. It therefore tells how many bitmaps
    // were reached, including those where a NaN or an unknown field code changed nothing.
    void operator()(x::BitmapTexture& b, unsigned&) const {
        if (field == field_projection) {
            b.projection = projection;
            return;
        }
        // A NaN is never written: it would make the placement of every hit NaN.
        if (std::isnan(value)) return;
        switch (field) {
            case field_offset_x: b.offset_x = value; break;
            case field_offset_y: b.offset_y = value; break;
            case field_scale_x: b.scale_x = value; break;
            case field_scale_y: b.scale_y = value; break;
            case field_rotation: b.rotation = value; break;
            default: break;
        }
    }
};

// Unordered (a NaN on either side) counts as different.
bool not_same(float a, float b) { return !(a == b); }

// Keeps the values of the first bitmap and compares each later one with them. The flags are only
// ever or-ed, so offsets 1, 2, 1 end as different although the last equals the first.
struct Gatherer {
    BitmapCoordinateValues& out;
    void operator()(const x::BitmapTexture& b, unsigned& count) const {
        // The count is still 0 only at the first bitmap, so the visitor has to run before the
        // walker raises it.
        if (count == 0) {
            out.offset_x = b.offset_x;
            out.offset_y = b.offset_y;
            out.scale_x = b.scale_x;
            out.scale_y = b.scale_y;
            out.rotation = b.rotation;
            out.projection = b.projection;
            return;
        }
        out.offset_x_differs |= not_same(b.offset_x, out.offset_x);
        out.offset_y_differs |= not_same(b.offset_y, out.offset_y);
        out.scale_x_differs |= not_same(b.scale_x, out.scale_x);
        out.scale_y_differs |= not_same(b.scale_y, out.scale_y);
        out.rotation_differs |= not_same(b.rotation, out.rotation);
        out.projection_differs |= b.projection != out.projection;
    }
};

// Bitmaps are the leaves and layered kinds the branches; any other kind of texture ends the way
// without being counted.
template <class Visit>
void walk_texture(const x::texture* t, unsigned& count, const Visit& visit, const PathStep* path) {
    if (!t) return;
    const std::int32_t kind = t->kind();
    if (kind == x::texture_kind::bitmap) {
        // The texture module's part is edited in place (see the header).
        visit(const_cast<x::BitmapTexture&>(static_cast<const x::BitmapTexture&>(*t)), count);
        ++count;
        return;
    }
    // Only layered textures can close a cycle, so bitmaps need no path check. The kind test also
    // has to precede the static_cast below.
    if (!x::LayeredTexture::is_layered_kind(kind) || on_path(path, t)) return;
    const PathStep here{t, path};
    const auto& layers = static_cast<const x::LayeredTexture*>(t)->layers;
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (!layers[i].empty()) walk_texture(layers[i].get(), count, visit, &here);
}

template <class Visit>
void walk_link(const x::iconnector<Oxel::Texture>* link, unsigned& count, const Visit& visit) {
    // The texture walk starts with a fresh path, since textures lead only to further textures here
    // and never back to a module.
    if (!link || link->empty() || !link->get()) return;
    walk_texture(link->get()->GetConstTexture(), count, visit, nullptr);
}

// The four module kinds name their operations differently.
template <class Visit>
void walk_module(const Oxel::Material* m, unsigned& count, const Visit& visit, const PathStep* path) {
    // Answers for a missing module and for one already on the way down, so callers may pass null.
    if (!m || on_path(path, m)) return;
    const PathStep here{m, path};
    const unsigned n = m->GetTextureLinkCount();
    for (unsigned i = 0; i < n; ++i) walk_link(m->GetConstTextureLink(i), count, visit);
    // The module's own textures come before those of its layers, which decides whose values count
    // as the first.
    for (unsigned i = 0; i < m->GetLayerCount(); ++i) {
        const x::iconnector<Oxel::Material> layer = m->GetLayer(i);
        if (!layer.empty()) walk_module(layer.get(), count, visit, &here);
    }
}

// The same walk as for a material, with components in place of layers.
template <class Visit>
void walk_module(const Oxel::Emittance* m, unsigned& count, const Visit& visit, const PathStep* path) {
    if (!m || on_path(path, m)) return;
    const PathStep here{m, path};
    const unsigned n = m->GetTextureLinkCount();
    for (unsigned i = 0; i < n; ++i) walk_link(m->GetTextureLinkConst(i), count, visit);
    for (unsigned i = 0; i < m->GetComponentCount(); ++i) {
        const x::iconnector<Oxel::Emittance> component = m->GetComponent(i);
        if (!component.empty()) walk_module(component.get(), count, visit, &here);
    }
}

// The two modifier kinds share their method names, so one template serves both; the overloads
// below only give them the common name walk_module.
template <class Modifier, class Visit>
void walk_modifier(const Modifier* m, unsigned& count, const Visit& visit, const PathStep* path) {
    if (!m || on_path(path, m)) return;
    const PathStep here{m, path};
    const unsigned n = m->GetTextureLinkCount();
    for (unsigned i = 0; i < n; ++i) walk_link(m->GetConstTextureLink(i), count, visit);
    for (unsigned i = 0; i < m->GetChildModifierCount(); ++i) {
        const x::iconnector<Modifier> child = m->GetChildModifier(i);
        if (!child.empty()) walk_modifier(child.get(), count, visit, &here);
    }
}

template <class Visit>
void walk_module(const Oxel::IntersectionModifier* m, unsigned& count, const Visit& visit, const PathStep* path) {
    walk_modifier(m, count, visit, path);
}
template <class Visit>
void walk_module(const Oxel::AcceptanceModifier* m, unsigned& count, const Visit& visit, const PathStep* path) {
    walk_modifier(m, count, visit, path);
}

// Turns an empty connector into null, which the walkers accept as nothing to do.
template <class M>
const M* held(const x::iconnector<M>& h) {
    return h.empty() ? nullptr : h.get();
}

// A model's four slots, in the order the dialog reports them.
template <class Visit>
unsigned walk_models(const x::array<x::iconnector<Oxel::Model>>& models, const Visit& visit) {
    // The count runs on across all slots and models, so the reported values come from the first
    // model that has a bitmap, its material being searched first. Each slot starts with a null
    // path: two models sharing a material with one bitmap yield a count of 2.
    unsigned count = 0;
    for (const x::iconnector<Oxel::Model>& model : models) {
        if (model.empty() || !model.get()) continue;
        walk_module(Oxel::HeldOnly<Oxel::Material>(model->material), count, visit, nullptr);
        walk_module(Oxel::HeldOnly<Oxel::Emittance>(model->emittance), count, visit, nullptr);
        walk_module(Oxel::HeldOnly<Oxel::IntersectionModifier>(model->intersectionModifier), count, visit, nullptr);
        walk_module(Oxel::HeldOnly<Oxel::AcceptanceModifier>(model->acceptanceModifier), count, visit, nullptr);
    }
    return count;
}

}  // namespace

// The projection is an integer and has no case here, so its code gives 0 like an unknown one;
// differs() does cover it.
float BitmapCoordinateValues::value(int field) const {
    switch (field) {
        case field_offset_x: return offset_x;
        case field_offset_y: return offset_y;
        case field_scale_x: return scale_x;
        case field_scale_y: return scale_y;
        case field_rotation: return rotation;
        default: return 0;
    }
}

bool BitmapCoordinateValues::differs(int field) const {
    switch (field) {
        case field_projection: return projection_differs;
        case field_offset_x: return offset_x_differs;
        case field_offset_y: return offset_y_differs;
        case field_scale_x: return scale_x_differs;
        case field_scale_y: return scale_y_differs;
        case field_rotation: return rotation_differs;
        default: return false;
    }
}

// Adds to the caller's count instead of resetting it, so several calls can share one total.
void SetBitmapTextureCoordinate(const x::texture* texture, unsigned& count, std::int32_t field, float value,
                                std::int32_t projection) {
    walk_texture(texture, count, Writer{field, value, projection}, nullptr);
}

// The count also steers the gathering: start it at 0 for the first texture, and pass the same
// count and values on to compare further textures with that one.
void GetBitmapTextureCoordinates(const x::texture* texture, unsigned& count, BitmapCoordinateValues& values) {
    walk_texture(texture, count, Gatherer{values}, nullptr);
}

// An empty connector leaves the count unchanged. The setters for the other three module kinds work
// the same way.
void SetMaterialBitmapCoordinate(const x::iconnector<Oxel::Material>& module, unsigned& count, std::int32_t field,
                                 float value, std::int32_t projection) {
    walk_module(held(module), count, Writer{field, value, projection}, nullptr);
}
void SetEmittanceBitmapCoordinate(const x::iconnector<Oxel::Emittance>& module, unsigned& count, std::int32_t field,
                                  float value, std::int32_t projection) {
    walk_module(held(module), count, Writer{field, value, projection}, nullptr);
}
void SetIntersectionModifierBitmapCoordinate(const x::iconnector<Oxel::IntersectionModifier>& module, unsigned& count,
                                             std::int32_t field, float value, std::int32_t projection) {
    walk_module(held(module), count, Writer{field, value, projection}, nullptr);
}
void SetAcceptanceModifierBitmapCoordinate(const x::iconnector<Oxel::AcceptanceModifier>& module, unsigned& count,
                                           std::int32_t field, float value, std::int32_t projection) {
    walk_module(held(module), count, Writer{field, value, projection}, nullptr);
}
// As with a single texture, a count above 0 on entry means that values already holds the first
// bitmap and is only compared against.
void GetMaterialBitmapCoordinates(const x::iconnector<Oxel::Material>& module, unsigned& count,
                                  BitmapCoordinateValues& values) {
    walk_module(held(module), count, Gatherer{values}, nullptr);
}
void GetEmittanceBitmapCoordinates(const x::iconnector<Oxel::Emittance>& module, unsigned& count,
                                   BitmapCoordinateValues& values) {
    walk_module(held(module), count, Gatherer{values}, nullptr);
}
void GetIntersectionModifierBitmapCoordinates(const x::iconnector<Oxel::IntersectionModifier>& module,
                                              unsigned& count, BitmapCoordinateValues& values) {
    walk_module(held(module), count, Gatherer{values}, nullptr);
}
void GetAcceptanceModifierBitmapCoordinates(const x::iconnector<Oxel::AcceptanceModifier>& module, unsigned& count,
                                            BitmapCoordinateValues& values) {
    walk_module(held(module), count, Gatherer{values}, nullptr);
}

// Returns the bitmaps reached over all models, 0 when there are none; the dialog redraws only for
// a nonzero result.
unsigned ApplyBitmapCoordinate(const x::array<x::iconnector<Oxel::Model>>& models, std::int32_t field, float value,
                               std::int32_t projection) {
    return walk_models(models, Writer{field, value, projection});
}

unsigned CollectBitmapCoordinates(const x::array<x::iconnector<Oxel::Model>>& models,
                                  BitmapCoordinateValues& values) {
    // Gathering into a fresh local keeps flags left in the caller's struct from an earlier call
    // out of the or-ed results.
    BitmapCoordinateValues found;
    const unsigned count = walk_models(models, Gatherer{found});
    values.offset_x_differs = found.offset_x_differs;
    values.offset_y_differs = found.offset_y_differs;
    values.scale_x_differs = found.scale_x_differs;
    values.scale_y_differs = found.scale_y_differs;
    values.rotation_differs = found.rotation_differs;
    values.projection_differs = found.projection_differs;
    // With no bitmap found only the flags are replaced, and the caller's offsets, scales, rotation
    // and projection stay as they were.
    if (count) values = found;
    return count;
}
