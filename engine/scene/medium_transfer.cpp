// Participating media along path segments: which medium a segment runs in, its
// transmittance and the light it scatters into the segment, and for the path
// tracers the transmittance through the transparent hits of a shadow segment and
// the scattering points drawn in a medium. Called for every segment of every path
// while volume transfer is on: no allocation, no lock, the medium chosen by at most
// two dot products.
//
// The sign tests: a segment that leaves a hit against its geometric normal, or
// arrives at a hit along it, runs inside that hit's object. When that object has no
// interior the segment crosses no medium at all (no fall-back to the global medium,
// unlike a medium point without a medium, which falls back).
#include "core/kinds/appearance/interior.h"
#include "core/math/ray.h"
#include "core/shading/hit/hitrecord.h"
#include "core/shading/light/material.h"
#include "engine/registry/module_slot.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/model.h"

#include <cfloat>

namespace Oxel {

namespace {

using Colour = x::shading_color;

const x::vec3& point_of(const x::HitRecord& h) { return h.shading.shading_frame.origin; }
const x::vec3& normal_of(const x::HitRecord& h) { return h.shading.geometric_frame.z_axis; }

// A medium choice: decided (possibly for no medium at all) or open.
struct Choice {
    bool decided = false;
    const Interior* medium = nullptr;
};

// The hit's object when the sign test holds: its interior, null when it has none.
Choice inside_of(const x::HitRecord& h, bool test) {
    if (!h.model || !test) return {};
    return {true, HeldOnly<Interior>(h.model->interior)};
}

// The medium point's own medium when it has one.
Choice medium_of(const MediumPoint& m) { return {m.medium != nullptr, m.medium}; }

const Interior* global_medium(const GlobalSettings& s) { return HeldOnly<Interior>(s.globalMedium); }

// Where a ray leaving the scene is taken to end: 10000 units along its direction
// (made unit unless it has no length).
x::vec3 far_point(const x::Ray& ray) {
    x::vec3 d = ray.direction;
    const float length = x::length(d);
    if (length >= FLT_MIN) d = d / length;
    return ray.origin + d * 10000.0f;
}

// The first decided choice, else the global medium.
const Interior* choose(const GlobalSettings& s, Choice first, Choice second = {}) {
    if (first.decided) return first.medium;
    if (second.decided) return second.medium;
    return global_medium(s);
}

// The medium's transmittance from a to b; white without a medium or when it refuses.
Colour transmittance(const Interior* medium, const x::vec3& a, const x::vec3& b) {
    Colour c(0, 0, 0);
    if (medium && medium->ComputeTransmittance(a, b, c)) return c;
    return Colour(1, 1, 1);
}

// Transmittance into T, then in-scattering into L while this thread's nesting
// counter is below the depth; the counter is back where it was on return.
void transfer(GlobalSettings& s, const Interior* medium, const x::vec3& a, const x::vec3& b, Colour* T, Colour* L,
              x::random* g, unsigned thread) {
    if (!medium) return;
    Colour c(0, 0, 0);
    if (T && medium->ComputeTransmittance(a, b, c)) {
        T->r *= c.r;
        T->g *= c.g;
        T->b *= c.b;
    }
    if (!L) return;
    // A negative depth is no depth: in-scattering off. A thread without a counter
    // could not be bounded, so it gets none either.
    if (s.transferRecursionDepth <= 0 || thread >= s.transferDepthCounters.size()) return;
    std::uint32_t& counter = s.transferDepthCounters[thread];
    if (counter >= static_cast<std::uint32_t>(s.transferRecursionDepth)) return;
    ++counter;
    if (medium->ComputeInScattering(a, b, c, g, static_cast<int>(thread))) {
        L->r += c.r;
        L->g += c.g;
        L->b += c.b;
    }
    --counter;
}

}  // namespace

void GlobalSettings::ApplyMediumFromCamera(const x::vec3& camera, const x::HitRecord& hit, Colour* T, Colour* L,
                                           x::random* g, unsigned thread) {
    const x::vec3& p = point_of(hit);
    const Interior* m = choose(*this, inside_of(hit, x::dot(p - camera, normal_of(hit)) > 0));
    transfer(*this, m, camera, p, T, L, g, thread);
}

void GlobalSettings::ApplyMediumToPoint(const x::HitRecord& hit, const x::vec3& point, Colour* T, Colour* L,
                                        x::random* g, unsigned thread) {
    const x::vec3& p = point_of(hit);
    const Interior* m = choose(*this, inside_of(hit, x::dot(point - p, normal_of(hit)) < 0));
    transfer(*this, m, p, point, T, L, g, thread);
}

void GlobalSettings::ApplyMediumBetweenVertices(const x::HitRecord& a, const x::HitRecord& b, Colour* T, Colour* L,
                                                x::random* g, unsigned thread) {
    const x::vec3 d = point_of(b) - point_of(a);
    const Interior* m =
        choose(*this, inside_of(a, x::dot(d, normal_of(a)) < 0), inside_of(b, x::dot(d, normal_of(b)) > 0));
    transfer(*this, m, point_of(a), point_of(b), T, L, g, thread);
}

void GlobalSettings::ApplyMediumToInfinity(const x::Ray& ray, Colour* T, Colour* L, x::random* g,
                                           unsigned thread) {
    transfer(*this, global_medium(*this), ray.origin, far_point(ray), T, L, g, thread);
}

void GlobalSettings::ApplyMediumBetweenMediumPoints(const MediumPoint& a, const MediumPoint& b, Colour* T,
                                                    Colour* L, x::random* g, unsigned thread) {
    transfer(*this, choose(*this, medium_of(a), medium_of(b)), a.position, b.position, T, L, g, thread);
}

void GlobalSettings::ApplyMediumFromMediumPointToPoint(const MediumPoint& a, const x::vec3& point, Colour* T,
                                                       Colour* L, x::random* g, unsigned thread) {
    transfer(*this, choose(*this, medium_of(a)), a.position, point, T, L, g, thread);
}

void GlobalSettings::ApplyMediumFromPointToMediumPoint(const x::vec3& point, const MediumPoint& b, Colour* T,
                                                       Colour* L, x::random* g, unsigned thread) {
    transfer(*this, choose(*this, medium_of(b)), point, b.position, T, L, g, thread);
}

void GlobalSettings::ApplyMediumFromVertexToMediumPoint(const x::HitRecord& hit, const MediumPoint& m, Colour* T,
                                                        Colour* L, x::random* g, unsigned thread) {
    const x::vec3& p = point_of(hit);
    const Interior* medium = choose(*this, inside_of(hit, x::dot(p - m.position, normal_of(hit)) > 0), medium_of(m));
    transfer(*this, medium, p, m.position, T, L, g, thread);
}

void GlobalSettings::ApplyMediumFromMediumPointToVertex(const MediumPoint& m, const x::HitRecord& hit, Colour* T,
                                                        Colour* L, x::random* g, unsigned thread) {
    const x::vec3& p = point_of(hit);
    const Interior* medium = choose(*this, medium_of(m), inside_of(hit, x::dot(p - m.position, normal_of(hit)) > 0));
    transfer(*this, medium, m.position, p, T, L, g, thread);
}

const Interior* GlobalSettings::GetSegmentMedium(const x::HitRecord& a, const x::HitRecord& b) const {
    if (b.medium) return b.medium;
    if (a.medium) return a.medium;
    const x::vec3 d = point_of(b) - point_of(a);
    return choose(*this, inside_of(b, x::dot(d, normal_of(b)) > 0), inside_of(a, x::dot(d, normal_of(a)) < 0));
}

GlobalSettings::Colour GlobalSettings::GetMediumTransmittance(const x::HitRecord& a, const x::HitRecord& b) const {
    return transmittance(GetSegmentMedium(a, b), point_of(a), point_of(b));
}

GlobalSettings::Colour GlobalSettings::GetMediumTransmittanceThroughHits(const x::HitRecord& a,
                                                                         const x::HitRecord& b,
                                                                         x::array<x::HitRecord>& hits) const {
    if (hits.empty()) return GetMediumTransmittance(a, b);
    x::sort_by_distance(hits, point_of(a));
    Colour t = GetMediumTransmittance(a, hits[0]);
    for (std::size_t i = 0; i + 1 < hits.size(); ++i) t.multiply(GetMediumTransmittance(hits[i], hits[i + 1]));
    t.multiply(GetMediumTransmittance(hits.back(), b));
    return t;
}

GlobalSettings::Colour GlobalSettings::GetMediumTransmittanceToInfinity(const x::Ray& ray) const {
    return transmittance(global_medium(*this), ray.origin, far_point(ray));
}

namespace {

// Turns `out` into a medium vertex of `medium` at p.
void make_medium_vertex(x::HitRecord& out, const Interior* medium, const x::vec3& p) {
    out.reset();
    out.medium = const_cast<Interior*>(medium);
    x::ShadingRecord& s = out.shading;
    s.geometric_frame.origin = s.shading_frame.origin = p;
    s.front_origin = s.back_origin = p;
}

}  // namespace

bool GlobalSettings::SampleMediumVertex(const x::HitRecord& x, const x::HitRecord& y, x::ScatterRecord& record,
                                        Colour& weight, x::HitRecord& out) const {
    const Interior* medium = GetSegmentMedium(x, y);
    if (!medium) return false;
    // Everything of y is read before out, which may be y, is written.
    x::Ray ray{point_of(x), point_of(y), point_of(y) - point_of(x), 0, 0};
    x::vec3 p;
    if (!medium->SampleDistance(ray, record, weight, p)) return false;
    make_medium_vertex(out, medium, p);
    return true;
}

bool GlobalSettings::SampleGlobalMediumVertex(const x::Ray& ray, x::ScatterRecord& record, Colour& weight,
                                              x::HitRecord& out) const {
    const Interior* medium = global_medium(*this);
    x::vec3 p;
    if (!medium || !medium->SampleDistance(ray, record, weight, p)) return false;
    make_medium_vertex(out, medium, p);
    return true;
}

}  // namespace Oxel
