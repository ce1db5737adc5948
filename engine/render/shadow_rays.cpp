// Shadow segments through transparent surfaces (see shadow_rays.h).
#include "engine/render/shadow_rays.h"

#include "engine/scene/model.h"

#include <cstdint>

namespace Oxel {

namespace {

// The Transparent lobe, and the top bit: models that cast no shadow are passed.
constexpr std::uint32_t transparent_past_non_casters = 0x80000080u;

// The colour with which a surface lets light through along the segment direction d
// (world), over the lobes of the mask, and the direction as the material sees it;
// false when it lets none through that way.
bool pass_through(x::HitRecord& hit, const x::vec3& d, std::uint32_t lobes, x::shading_color& colour,
                  const x::material*& material, x::vec3& local) {
    const Model* m = hit.model ? hit.model : x::default_instance<Model>::get();
    material = m->GetMaterial()->GetBrdf();
    local = hit.shading.shading_frame.inverse_vector(d);
    return material->evaluate(-local, hit.shading, local, colour, lobes) != 0;
}

}  // namespace

bool TraceShadowTransmittance(const x::HitRecord& a, const x::HitRecord& b, Environment& environment,
                              x::shading_color& t, x::array<x::HitRecord>& scratch, unsigned thread) {
    scratch.set_count(0);
    t = x::shading_color(1, 1, 1);
    if (environment.CollectTransparentHits(a, b, scratch, static_cast<std::int32_t>(transparent_past_non_casters),
                                           thread, shadow_segment_epsilon))
        return false;
    const x::vec3 d = b.shading.shading_frame.origin - a.shading.shading_frame.origin;
    for (x::HitRecord& hit : scratch) {
        if (!hit.model || !(hit.model->flags & flag_shadow_caster)) continue;
        x::shading_color c;
        const x::material* material;
        x::vec3 local;
        if (!pass_through(hit, d, x::lobe::transparent, c, material, local)) return false;
        t.multiply(c);
    }
    return true;
}

bool PassTransparentHits(const x::HitRecord& a, const x::HitRecord& b, x::shading_color& t, float& p,
                         const x::ScatterRecord& record, x::array<x::HitRecord>& scratch) {
    const std::uint32_t lobes = record.sampled_lobe;
    const x::vec3 d = b.shading.shading_frame.origin - a.shading.shading_frame.origin;
    for (x::HitRecord& hit : scratch) {
        x::shading_color c;
        const x::material* material;
        x::vec3 local;
        if (!pass_through(hit, d, lobes, c, material, local)) return false;
        t.multiply(c);
        p *= material->pdf(-local, hit.shading, record, local, true);
    }
    return true;
}

}  // namespace Oxel
