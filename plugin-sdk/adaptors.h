// The engine side of the plug-in interface: adaptors that present a plug-in light,
// material or texture as the engine's x::emittance, x::material or texture template.
// Every rendering call becomes one call of the plug-in's operation with a query
// record on the caller's stack; nothing is allocated or locked on the way.
//
// A plug-in object is held by a handle made with AdoptPluginObject: whoever lets go
// of the last reference, the object goes back to its library through its own Delete,
// exactly once. An empty handle reads as the plain interface class, which answers
// the defaults (no light, no scattering, black).
#pragma once

#include "core/shading/light/emittance.h"
#include "core/base/iconnector.h"
#include "core/shading/light/material.h"
#include "core/shading/textures/proceduraltexture.h"
#include "core/shading/textures/texture.h"
#include "core/base/xarray.h"
#include "plugin-sdk/oxelplugin.h"

#include <cstdint>
#include <limits>

OXEL_DEFAULT_INSTANCE(OxelPlugin::Material)
OXEL_DEFAULT_INSTANCE(OxelPlugin::Light)
OXEL_DEFAULT_INSTANCE(OxelPlugin::Texture)

namespace OxelPlugin {

namespace detail {
template <class T>
void DeleteThroughLibrary(void* object) {
    T* o = static_cast<T*>(object);
    o->Delete(o);
}
}  // namespace detail

// A new owning handle on a plug-in object (reference word 6) whose last release
// calls the object's own Delete; an empty handle for null.
template <class T>
x::iconnector<T> AdoptPluginObject(T* object) {
    if (!object) return x::iconnector<T>();
    // The block starts without a reference; from_block takes the first.
    auto* block = new x::connector_block{object, x::connector_word::owned_bit, &detail::DeleteThroughLibrary<T>};
    return x::iconnector<T>::from_block(block);
}

// Empties a plug-in handle. When it held the last reference to an object its block
// owns, the owned bit is cleared and the object is destroyed through its own Delete,
// so that the library that made it frees it (whatever handle made the block);
// otherwise only the reference goes.
template <class T>
void ReleasePluginObject(x::iconnector<T>& handle) {
    x::connector_block* block = handle.block();
    if (block && block->object && (block->word & x::connector_word::owned_bit) &&
        block->word < 2 * x::connector_word::per_handle) {
        block->word &= ~x::connector_word::owned_bit;
        T* object = static_cast<T*>(block->object);
        object->Delete(object);
    }
    handle.release();
}

// The component textures of a plug-in object, one handle per component.
using ComponentList = x::array<x::iconnector<x::texture>>;

// Components are numbered below the group-row component bit; more than that is a
// plug-in error and is cut off.
constexpr std::int32_t max_components = group_component_bit;

class BaseLight : public x::emittance {
public:
    // Sized to the object's component count (a default light's without one); scale
    // 1 and the plain inverse-square attenuation.
    explicit BaseLight(const x::iconnector<Light>& object = x::iconnector<Light>());
    BaseLight(const BaseLight&) = delete;
    BaseLight& operator=(const BaseLight&) = delete;
    ~BaseLight() override;

    bool radiance_to_point(x::ShadingRecord& hit, const x::vec3& v, x::shading_color& out) const override;
    bool radiance_in_direction(x::ShadingRecord& hit, const x::vec3& v, x::shading_color& out) const override;
    bool emits_towards(x::ShadingRecord& hit, const x::vec3& v) const override;
    bool nominal_radiance(x::ShadingRecord& hit, x::shading_color& out) const override;
    bool sample_emission(x::ShadingRecord& hit, x::EmissionRecord& record, x::vec3& direction,
                         x::shading_color& out) const override;
    float emission_pdf(x::ShadingRecord& hit, const x::EmissionRecord& record,
                       const x::vec3& direction) const override;
    std::int32_t kind() const override;
    // 1 / (c + l d + q d^2), clamped to [min, max].
    float attenuation(float distance) const override;
    bool is_inverse_square() const override;
    bool is_constant() const override;
    bool is_black() const override;

    Light* object() const { return plugin.get(); }

    x::iconnector<Light> plugin;
    ComponentList components;
    float attenuation_constant = 0;
    float attenuation_linear = 0;
    float attenuation_quadratic = 1;
    float attenuation_min = 0;
    float attenuation_max = std::numeric_limits<float>::max();
};

class BaseMaterial : public x::material {
public:
    explicit BaseMaterial(const x::iconnector<Material>& object = x::iconnector<Material>());
    BaseMaterial(const BaseMaterial&) = delete;
    BaseMaterial& operator=(const BaseMaterial&) = delete;
    ~BaseMaterial() override;

    // The lobes the plug-in reports; the lobe mask is not passed on.
    std::uint32_t evaluate(const x::vec3& v, x::ShadingRecord& hit, const x::vec3& l, x::shading_color& out,
                           std::uint32_t lobe_mask) const override;
    // Whether evaluate reports any lobe, whatever colour it writes.
    bool can_scatter(const x::vec3& v, x::ShadingRecord& hit, const x::vec3& l,
                     std::uint32_t lobe_mask) const override;
    bool sample(const x::vec3& v, x::ShadingRecord& hit, x::ScatterRecord& record, x::vec3& l,
                x::shading_color& weight) const override;
    // Passes the record's position in the sequence and advances it unless finished.
    bool sample_default(const x::vec3& v, x::ShadingRecord& hit, x::ScatterRecord& record, x::vec3& l,
                        x::shading_color& weight) const override;
    float pdf(const x::vec3& v, x::ShadingRecord& hit, const x::ScatterRecord& record, const x::vec3& l,
              bool sampled_lobe_only) const override;
    float roulette_reflectance(const x::vec3& v, x::ShadingRecord& hit, const x::ScatterRecord& record) const override;
    std::int32_t kind() const override;
    std::uint32_t active_lobes() const override;
    // The component texture of the lobe; empty when the plug-in names none it has.
    x::iconnector<x::texture> lobe_texture(std::uint32_t lobe) const override;

    // The lobe's component colour at the hit, seen along (0, 0, 1); false, out
    // untouched, when the plug-in names no component the material has.
    bool GetLobeColor(x::ShadingRecord& hit, x::shading_color& out, std::uint32_t lobe) const;

    Material* object() const { return plugin.get(); }

    x::iconnector<Material> plugin;
    ComponentList components;
};

// Offset, scale and the choice of frame are the procedural base's.
class BaseTexture : public x::ProceduralTexture {
public:
    explicit BaseTexture(const x::iconnector<Texture>& object = x::iconnector<Texture>());
    BaseTexture(const BaseTexture&) = delete;
    BaseTexture& operator=(const BaseTexture&) = delete;
    ~BaseTexture() override;

    // The plug-in's colour at the placed hit point (see ProceduralTexture).
    void evaluate(const x::vec3& direction, x::ShadingRecord& hit, x::shading_color& out) const override;
    // The plug-in's colour at the placed (u, v, w), seen along (0, 0, 1), without a hit.
    void evaluate_at(float u, float v, float w, x::shading_color& out) const override;
    std::int32_t kind() const override;
    std::int32_t color_model() const override;
    bool is_black() const override;
    bool is_uniform() const override;
    // Always: the query shows the plug-in the view direction, and nothing tells
    // whether it reads it, so a material must read it again at every call.
    bool is_view_dependent() const override;

    Texture* object() const { return plugin.get(); }

    x::iconnector<Texture> plugin;
};

}  // namespace OxelPlugin
