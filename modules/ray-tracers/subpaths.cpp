// The two halves of a light path: the camera sub-path from the lens through a
// pixel, the light sub-path from a sampled emitter, and the segment tracers that grow
// both (find the next hit, apply the medium, stop at the depth limit, sample the
// material there, which plays Russian roulette itself, and go on).
//
// Per-hit code allocates nothing once the caller's arrays have grown to the longest
// path seen, takes no lock and reads the scene only through the plain pointers
// Prepare took.
#include "modules/ray-tracers/path_tracer.h"

#include "engine/scene/globalsettings.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"

#include <cfloat>
#include <cmath>

namespace Oxel {

namespace {

// ContinueRay's offset from the previous hit, relative to the segment beyond a length of 1.
constexpr float continue_epsilon = 0.001f;

const x::vec3& point_of(const x::HitRecord& h) { return h.shading.shading_frame.origin; }

x::vec3 unit_or_same(const x::vec3& v) {
    const float l = x::length(v);
    return l >= FLT_MIN ? v / l : v;
}

x::vec3 along_axes(const x::transform& f, const x::vec3& v) { return f.x_axis * v.x + f.y_axis * v.y + f.z_axis * v.z; }

bool finite(const x::shading_color& c) { return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b); }

// A ray from p along the unit direction d, open beyond its end: an infinite ray.
x::Ray infinite_ray(const x::vec3& p, const x::vec3& d) {
    x::Ray ray;
    ray.origin = p;
    ray.end = p + d;
    ray.direction = d;
    ray.open_before = 0;
    ray.open_beyond = 1;
    return ray;
}

// Capacity for n elements, growing as the arrays grow (twice plus one), the first
// elements kept. Only a path longer than any before allocates: the growth is out of
// line, the test for it at every hit inline.
template <class T>
[[gnu::noinline]] void grow(x::array<T>& a, std::size_t n) {
    std::size_t grown = 2 * a.capacity() + 1;
    a.set_capacity(grown > n ? grown : n, a.size());
}

template <class T>
void reserve(x::array<T>& a, std::size_t n) {
    if (a.capacity() < n) grow(a, n);
}

template <class T>
void resize(x::array<T>& a, std::size_t n) {
    reserve(a, n);
    a.set_count(n);
}

// The shading-normal correction of importance carried along a light sub-path: r the
// incoming direction, wi the sampled one. 0 when the sample leaves on the other side
// of the geometric normal than of the shading normal (or arrived so).
float adjoint_factor(const x::HitRecord& hit, const x::vec3& r, const x::vec3& wi) {
    const x::vec3& ng = hit.shading.geometric_frame.z_axis;
    const x::vec3& ns = hit.shading.shading_frame.z_axis;
    const float a = x::dot(r, ng), b = x::dot(r, ns), c = x::dot(ng, wi), e = x::dot(ns, wi);
    if (a * b <= 0 || c * e <= 0) return 0;
    const float g = (b * c) / (a * e);
    return g > 0 && std::isfinite(g) ? g : 0;
}

// Record `v` of a scattering sampled with `record` after the record `in`.
void fill_scattering(PathVertex& v, const PathVertex& in, const x::ScatterRecord& record, const x::vec3& wi) {
    v.kind = vertex_scattering;
    v.pdf = record.pdf;
    v.forwardPdf = record.forward_pdf;
    v.reversePdf = record.reverse_pdf;
    v.lobe = static_cast<std::int32_t>(record.sampled_lobe);
    v.throughput = x::shading_color(v.weight.r * in.throughput.r, v.weight.g * in.throughput.g,
                                    v.weight.b * in.throughput.b);
    v.cumulativePdf = v.pdf * in.cumulativePdf;
    v.direction = unit_or_same(wi);
}

const x::material& material_of(const x::HitRecord& hit) {
    const Model* m = hit.model ? hit.model : x::default_instance<Model>::get();
    return *m->GetMaterial()->GetBrdf();
}

void apply_intersection_modifier(x::HitRecord& hit) {
    const Model* m = hit.model;
    if (m && !m->intersectionModifier.empty()) m->GetIntersectionModifier()->Modify(hit.shading);
}

void set_lens(x::HitRecord& hit, const x::vec3& lens) {
    hit.shading.local_point = lens;
    hit.shading.lens_point = 1;
}

const x::emittance* emittance_of(const x::HitRecord& hit) {
    if (hit.light) return hit.light->GetEmittanceModule()->GetEmittance();
    if (hit.model) return hit.model->GetEmittance()->GetEmittance();
    return nullptr;
}

// The whole-number part of v (a pixel) within 0 .. count - 1, and what is left over
// within [0, 1).
float split_pixel(float v, std::int32_t count, float& fraction) {
    const std::uint32_t n = count > 0 ? static_cast<std::uint32_t>(count) : 1;
    const float whole = static_cast<float>(IndexOf(v, n));
    fraction = v - whole;
    if (!(fraction >= 0)) fraction = 0;
    if (!(fraction < 1)) fraction = 0.99999994f;
    return whole;
}

}  // namespace

void PathTracer::TraceCameraSubPath(float& x, float& y, PathHits& hits, PathVertices& vertices) {
    resize(hits, 1);
    resize(vertices, 2);
    x::HitRecord& camera_hit = hits[0];
    // CompletePathVertex fills the record from the camera's frame, with the face number
    // and model frame of a reset record.
    camera_hit.reset_before_fill();
    camera_hit.shading.piece = x::default_shading_record.piece;
    camera_hit.shading.model_frame = x::default_shading_record.model_frame;
    CompletePathVertex(camera_hit, camera_->GetFrameConst(), nullptr);

    PathVertex& point = vertices[0];
    point.kind = vertex_camera_point;
    point.pdf = point.cumulativePdf = point.forwardPdf = point.reversePdf = point.continuation = 1;
    point.throughput = point.weight = x::shading_color(1, 1, 1);

    const std::int32_t depth = DepthLimit();
    if (depth == 0) {
        set_lens(camera_hit, camera_->SampleLensPoint(random_));
        vertices.set_count(1);
        return;
    }
    if (pixelFromRandom) {
        // The pixel from two draws; their fractions are put back, x first, so the
        // camera's jitter places the point inside the pixel with the same numbers.
        const float u1 = random_->next(), u2 = random_->next();
        float fx, fy;
        y = split_pixel(u2 * static_cast<float>(imageHeight), imageHeight, fy);
        random_->pending().push_front(fy);
        x = split_pixel(u1 * static_cast<float>(imageWidth), imageWidth, fx);
        random_->pending().push_front(fx);
    }
    x::vec3 lens;
    const x::Ray primary = camera_->GenerateJitteredRay(&x, &y, random_, &lens);

    PathVertex& view = vertices[1];
    view.kind = vertex_camera_direction;
    view.continuation = 1;
    view.throughput = view.weight = x::shading_color(1, 1, 1);
    view.pdf = unidirectional ? 1.0f : camera_->GetImportance(primary.end);
    view.cumulativePdf = view.forwardPdf = view.reversePdf = view.pdf;
    view.direction = unit_or_same(primary.direction);

    materialSample.lobe_mask = ~0u;
    materialSample.unscaled_transmission = false;  // the adjoint flag: radiance is carried
    materialSample.wavelength = -1;
    materialSample.forward_and_reverse = !unidirectional;
    pixelX = x;
    pixelY = y;
    set_lens(camera_hit, lens);

    const x::Ray ray = infinite_ray(primary.origin, view.direction);
    if (!metropolisMode)
        TraceSegment(ray, hits, vertices, depth - 1);
    else if (mediumEnabled && volumetricScattering && unidirectional)
        TraceSegmentInMedium(ray, hits, vertices, depth - 1, settings_->transferRecursionDepth);
    else
        TraceSegmentWithRoulette(ray, hits, vertices, depth - 1);
}

void PathTracer::TraceLightSubPath(PathHits& hits, PathVertices& vertices) {
    const std::int32_t depth = DepthLimit();
    const std::size_t records = unidirectional || depth == 0 ? 1 : 2;
    resize(hits, 1);
    resize(vertices, records);
    x::vec3 origin;
    const std::int32_t result =
        sampler_->Sample(emissionSample, hits[0], vertices[0], records == 2 ? &vertices[1] : nullptr, origin);
    if (result == 0) {
        hits.set_count(0);
        vertices.set_count(0);
        return;
    }
    vertices[0].continuation = 1;
    if (result == 1) {
        // A point without a direction: the emitter point alone, its one record.
        vertices.set_count(1);
        return;
    }
    const PathVertex& point = vertices[0];
    PathVertex& emitted = vertices[1];
    emitted.continuation = 1;
    emitted.throughput = x::shading_color(emitted.weight.r * point.throughput.r, emitted.weight.g * point.throughput.g,
                                          emitted.weight.b * point.throughput.b);
    emitted.cumulativePdf = emitted.pdf * point.cumulativePdf;
    emitted.forwardPdf = emitted.reversePdf = emitted.pdf;

    materialSample.lobe_mask = ~0u;
    materialSample.unscaled_transmission = true;  // the adjoint flag: importance is carried
    materialSample.wavelength = emissionSample.wavelength;
    materialSample.forward_and_reverse = !unidirectional;
    const x::Ray ray = infinite_ray(origin, emitted.direction);
    if (metropolisMode)
        TraceSegmentWithRoulette(ray, hits, vertices, depth - 1);
    else
        TraceSegment(ray, hits, vertices, depth - 1);

    // An emitter whose light does not fall off with the square of the distance: the
    // path carries attenuation(d) d^2, d measured along the chain of perfectly
    // specular bounces from the emitter; after the first other bounce it stays.
    const x::emittance* emission = emittance_of(hits[0]);
    if (hits.size() < 2 || !emission || emission->is_inverse_square()) return;
    float d = x::length(point_of(hits[1]) - point_of(hits[0]));
    float f = emission->attenuation(d) * d * d;
    vertices[1].throughput.scale(f);
    bool chain = true;
    for (std::size_t i = 2; i < hits.size(); ++i) {
        if (chain && vertices[i].lobe < static_cast<std::int32_t>(x::lobe::reflection)) chain = false;
        if (chain) {
            d += x::length(point_of(hits[i]) - point_of(hits[i - 1]));
            f = emission->attenuation(d) * d * d;
        }
        vertices[i].throughput.scale(f);
    }
}

bool PathTracer::FindNextHit(const x::Ray& ray, PathHits& hits) {
    const std::size_t k = hits.size();
    resize(hits, k + 1);
    x::HitRecord& hit = hits[k];
    const x::HitRecord& previous = hits[k - 1];
    // A record that is only refilled needs no reset (a miss leaves it meaningless).
    if (!fillsWholeRecords_) hit.reset();
    // A start point on no face (lens, light) has nothing of its own to step past.
    const unsigned thread = static_cast<unsigned>(threadIndex);
    return k >= 2 || previous.face_index != -1
               ? environment_->ContinueRay(previous, ray, hit, thread, continue_epsilon)
               : environment_->Intersect(ray, hit, thread);
}

bool PathTracer::SampleScattering(x::HitRecord& hit, const x::vec3& incoming, PathVertex& out, x::vec3& wi,
                                  float& g) {
    const x::transform& frame = hit.shading.shading_frame;
    const x::vec3 wo = -frame.inverse_vector(incoming);
    x::vec3 local;
    const bool sampled = material_of(hit).sample(wo, hit.shading, materialSample, local, out.weight);
    wi = along_axes(frame, local);
    g = sampled && materialSample.unscaled_transmission ? adjoint_factor(hit, incoming, wi) : 1;
    return sampled && g > 0;
}

void PathTracer::TraceSegment(const x::Ray& ray, PathHits& hits, PathVertices& vertices, std::int32_t depth) {
    TraceSurfaceSegments(ray, hits, vertices, depth, false);
}

void PathTracer::TraceSegmentWithRoulette(const x::Ray& ray, PathHits& hits, PathVertices& vertices,
                                          std::int32_t depth) {
    TraceSurfaceSegments(ray, hits, vertices, depth, true);
}

void PathTracer::TraceSurfaceSegments(x::Ray ray, PathHits& hits, PathVertices& vertices, std::int32_t depth,
                                      bool metropolis) {
    for (;;) {
        const std::size_t k = hits.size();
        // The arrays as a sub-path leaves them: hit k - 1 is reached by record k.
        if (k == 0 || vertices.size() != k + 1) return;
        const bool found = FindNextHit(ray, hits);
        x::HitRecord& hit = hits[k];
        const x::HitRecord& previous = hits[k - 1];
        if (!found) {
            hits.set_count(k);
            return;
        }
        apply_intersection_modifier(hit);
        if (mediumEnabled) {
            const x::shading_color t = settings_->GetMediumTransmittance(previous, hit);
            vertices[k].throughput.multiply(t);
            vertices[k].weight.multiply(t);
        }
        if (depth <= 0) {
            if (metropolis) vertices[k].continuation = 0;
            return;
        }

        resize(vertices, k + 2);
        PathVertex& in = vertices[k];
        PathVertex& out = vertices[k + 1];
        materialSample.channel_weights = &in.throughput.r;
        if (metropolis) materialSample.survival_probability = materialSample.probability_cap;
        x::vec3 wi;
        float g;
        const bool sampled = SampleScattering(hit, ray.direction, out, wi, g);
        out.weight.scale(g);
        if (metropolis) in.continuation = materialSample.survival_probability;
        if (!sampled) {
            vertices.set_count(k + 1);
            return;
        }
        fill_scattering(out, in, materialSample, wi);
        ray = infinite_ray(point_of(hit), out.direction);
        --depth;
    }
}

void PathTracer::TraceSegmentInMedium(const x::Ray& first, PathHits& hits, PathVertices& vertices,
                                      std::int32_t depth, std::int32_t medium_events) {
    x::Ray ray = first;
    for (;;) {
        const std::size_t k = hits.size();
        if (k == 0 || vertices.size() != k + 1) return;
        bool found = FindNextHit(ray, hits);
        x::HitRecord& hit = hits[k];
        const x::HitRecord& previous = hits[k - 1];
        x::shading_color gm(0, 0, 0);
        bool event = false;
        float pm = 0, qm = 0;
        if (medium_events > 0) {
            // A segment without a medium leaves the record as it was: no stale density
            // of the last material sample may pass for the medium's.
            materialSample.pdf = 0;
            materialSample.survival_probability = 0;
            if (found) {
                event = settings_->SampleMediumVertex(previous, hit, materialSample, gm, hit);
            } else {
                event = settings_->SampleGlobalMediumVertex(ray, materialSample, gm, hit);
                found = event;
            }
            pm = materialSample.pdf;
            qm = materialSample.survival_probability;
            --medium_events;
        }
        if (!found) {
            hits.set_count(k);
            return;
        }
        PathVertex& last = vertices[k];
        bool broken = false;
        if (event) {
            last.throughput.multiply(gm);
            last.weight.multiply(gm);
            last.pdf *= pm;
            last.continuation = qm;
        } else {
            apply_intersection_modifier(hit);
            const x::shading_color t = settings_->GetMediumTransmittance(previous, hit);
            last.throughput.multiply(t);
            last.weight.multiply(t);
            if (qm > 0) {
                // Passing the medium had probability 1 - qm; none left divides nothing.
                const float keep = 1 - qm;
                broken = !(keep > 0);
                last.throughput.divide_scalar(keep);
                last.weight.divide_scalar(keep);
            }
        }
        // A weight that cannot be had, or is no longer a number: the sub-path ends
        // at the hit before.
        if (broken || !finite(last.throughput) || !finite(last.weight)) {
            hits.set_count(k);
            vertices.set_count(k);
            vertices[k - 1].continuation = 0;
            return;
        }
        if (depth <= 0) {
            last.continuation = 0;
            return;
        }

        resize(vertices, k + 2);
        PathVertex& in = vertices[k];
        PathVertex& out = vertices[k + 1];
        materialSample.channel_weights = &in.throughput.r;
        materialSample.survival_probability = materialSample.probability_cap;
        x::vec3 wi;
        bool sampled;
        if (hit.medium) {
            sampled = hit.medium->SampleDirection(point_of(hit), materialSample, out.weight, wi);
            if (sampled && pm > 0) {
                materialSample.pdf *= pm;
                out.weight.divide_scalar(pm);
            } else {
                sampled = false;
            }
        } else {
            float g;
            sampled = SampleScattering(hit, ray.direction, out, wi, g);
            if (sampled) {
                const float f = g / (1 - pm);
                sampled = 1 - pm > 0 && std::isfinite(f);
                materialSample.pdf *= f;
                out.weight.scale(f);
            }
        }
        in.continuation = materialSample.survival_probability;
        if (!sampled || !finite(out.weight)) {
            vertices.set_count(k + 1);
            return;
        }
        fill_scattering(out, in, materialSample, wi);
        ray = infinite_ray(point_of(hit), out.direction);
        --depth;
    }
}

void PathTracer::ContinueSubPath(PathHits& hits, PathVertices& vertices) {
    const std::size_t n = hits.size();
    const std::int32_t depth = DepthLimit();
    // Only a sub-path that ended at a hit of the scene (not at its start point).
    if (n < 2 || vertices.size() != n || n >= static_cast<std::size_t>(depth)) return;
    materialSample.lobe_mask = ~0u;
    materialSample.unscaled_transmission = vertices[0].kind != vertex_camera_point;
    resize(vertices, n + 1);
    PathVertex& in = vertices[n - 1];
    PathVertex& out = vertices[n];
    x::HitRecord& hit = hits[n - 1];
    materialSample.channel_weights = &in.throughput.r;
    materialSample.survival_probability = materialSample.probability_cap;
    x::vec3 wi;
    float g;
    const bool sampled = SampleScattering(hit, in.direction, out, wi, g);
    out.weight.scale(g);
    in.continuation = materialSample.survival_probability;
    if (!sampled) {
        vertices.set_count(n);
        return;
    }
    fill_scattering(out, in, materialSample, wi);
    TraceSegmentWithRoulette(infinite_ray(point_of(hit), out.direction), hits, vertices,
                             depth - static_cast<std::int32_t>(n) - 1);
}

}  // namespace Oxel
