// Small reads of path vertices that the connection, weight and Metropolis code of
// the kernel path tracer share: points and normals, perfectly specular events, the
// material and emission at a hit, and the scattering density between two points.
#pragma once

#include "core/kinds/appearance/interior.h"
#include "modules/ray-tracers/path_tracer.h"
#include "engine/scene/model.h"

#include <cfloat>
#include <cmath>

namespace Oxel::path_ops {

// Squared distances are floored here, so coincident vertices divide by nothing.
constexpr float distance2_floor = 1e-5f;

inline const x::vec3& point_of(const x::HitRecord& h) { return h.shading.shading_frame.origin; }
inline const x::vec3& normal_of(const x::HitRecord& h) { return h.shading.geometric_frame.z_axis; }

// A scattering through a perfectly specular lobe (Reflection, Refraction, Transparent).
inline bool is_delta(const PathVertex& v) { return v.kind == vertex_scattering && (v.lobe & 0xE0) != 0; }

inline x::shading_color times(const x::shading_color& a, const x::shading_color& b) {
    return x::shading_color(a.r * b.r, a.g * b.g, a.b * b.b);
}

inline bool finite(const x::shading_color& c) {
    return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b);
}

inline float floored(float d2) { return d2 > distance2_floor ? d2 : distance2_floor; }

// |n . d| / |d| / |d|^2 with |d|^2 floored (and |d| its root).
inline float area_factor(const x::vec3& n, const x::vec3& d) {
    const float d2 = floored(x::dot(d, d));
    return std::fabs(x::dot(n, d)) / std::sqrt(d2) / d2;
}

inline const x::material& material_of(const x::HitRecord& hit) {
    const Model* m = hit.model ? hit.model : x::default_instance<Model>::get();
    return *m->GetMaterial()->GetBrdf();
}

// The emission of the model at a hit when it glows (null otherwise).
inline const x::emittance* glowing(const x::HitRecord& hit) {
    if (!hit.model || hit.model->emittance.empty()) return nullptr;
    const x::emittance* e = hit.model->GetEmittance()->GetEmittance();
    return e && !e->is_black() ? e : nullptr;
}

// A surface hit (found by a ray, not in a medium) on a glowing model: a camera
// sub-path may end there as an emitter hit.
inline bool on_glowing_surface(const x::HitRecord& hit) {
    return hit.shading.surface_vertex && !hit.medium && glowing(hit);
}

// The radiance a glowing hit sends back towards the origin of the ray that found it.
inline bool radiance_back(x::HitRecord& hit, const x::emittance& e, x::shading_color& out) {
    const x::vec3 v = hit.shading.ray_origin - point_of(hit);
    return e.radiance_in_direction(hit.shading, hit.shading.shading_frame.inverse_vector(v), out);
}

// The material's density at a surface hit between directions v and l of its shading
// frame, with the adjoint flag given (scatter_pdf below past its directions).
inline float material_pdf(const x::material& m, x::HitRecord& at, const x::vec3& v, const x::vec3& l,
                          x::ScatterRecord& record, bool adjoint) {
    const bool was = record.unscaled_transmission;
    record.unscaled_transmission = adjoint;
    const float p = m.pdf(v, at.shading, record, l, false);
    record.unscaled_transmission = was;
    return p;
}

// The density with which vertex `at` scatters from `from` towards `to` (world
// points), with the adjoint flag given: the medium's phase function for a medium
// vertex, the material's density otherwise. The record is handed over with its
// adjoint flag set so and left as it came (a copy per density costs more than the
// density of a diffuse surface).
inline float scatter_pdf(x::HitRecord& at, const x::vec3& from, const x::vec3& to, x::ScatterRecord& record,
                         bool adjoint) {
    const x::vec3 v = from - point_of(at), l = to - point_of(at);
    if (at.medium) return at.medium->EvaluatePhase(v, l);
    const x::transform& f = at.shading.shading_frame;
    return material_pdf(material_of(at), at, f.inverse_vector(v), f.inverse_vector(l), record, adjoint);
}

// The weight of a joined strategy from its own density p, the probability `pass` that
// a path would pass straight through the clear surfaces of the join, and the sum of
// the competing splits' squared densities for a ratio r (`sum_for(r)`): false when it
// gives nothing, the colour scaled otherwise.
template <class SumFor>
bool weigh_join(double p, float pass, SumFor sum_for, x::shading_color& colour) {
    if (!(p > DBL_MIN)) return false;
    if (p >= DBL_MAX) return true;
    // The competing strategies sample the clear surfaces on the way as vertices:
    // their densities take the pass-through probability.
    const double r = pass / p;
    if (!(r > DBL_MIN)) return true;
    if (r >= DBL_MAX) return false;
    const double sum = sum_for(r);
    colour.scale(static_cast<float>(1 / (1 + sum)));
    return true;
}

// The figures a join ending at hit h (reached by record r) reads, kept in w: taken on
// first use under `stamp`, as the material densities and evaluations at h would take
// them; null in a medium.
inline const KeptWalk* kept_end(KeptWalk& w, std::uint32_t stamp, const x::HitRecord& h, const PathVertex& r) {
    if (w.ends != stamp) {
        w.ends = stamp;
        w.material = nullptr;
        if (!h.medium) {
            const x::transform& f = h.shading.shading_frame;
            w.material = &material_of(h);
            w.back = f.inverse_vector((point_of(h) - r.direction) - point_of(h));
            w.origin = f.inverse_vector(h.shading.ray_origin - point_of(h));
        }
    }
    return w.material ? &w : nullptr;
}

// The probability that a path at `at` goes on towards `to` (Russian roulette of the
// material, or of the medium's direction sampling).
inline float continuation_towards(const x::HitRecord& at, const x::vec3& to, const x::ScatterRecord& sample,
                                  bool adjoint) {
    x::HitRecord h = at;
    const x::vec3 l = to - point_of(h);
    x::ScatterRecord record = sample;
    record.unscaled_transmission = adjoint;
    if (h.medium) return h.medium->GetDirectionPdf(l, l, record);
    return material_of(h).roulette_reflectance(h.shading.shading_frame.inverse_vector(l), h.shading, record);
}

}  // namespace Oxel::path_ops
