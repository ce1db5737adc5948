// The multiple-importance weights of bidirectional path tracing: the area densities
// with which either side generates each vertex of a full path, the density of the
// whole path under each split into a camera part and a light part, and the power
// heuristic (exponent 2) over the splits.
//
// Area densities follow chains of perfectly specular events: a vertex reached through
// such a chain takes its density from the last vertex that sampled freely, the
// chain's discrete probabilities and cosines multiplied in (not the cosines at pure
// pass-throughs) and the chain's whole length squared in the denominator.
//
// Per sample: ComputeSubPathPdfs once, then ComputeOppositePdfs and one StrategyPdf
// per split for each strategy; everything reads the stored densities and allocates
// nothing. A strategy of the sub-paths ComputeSubPathPdfs kept that meets no perfectly
// specular event up to either end walks one step per vertex: it reads the segment
// figures and the join's ends kept there and takes its weight in one pass
// (WeighFreeJoin), the same figures bit for bit.
#include "modules/ray-tracers/path_tracer.h"
#include "modules/ray-tracers/path_vertex_ops.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

namespace Oxel {

using namespace path_ops;

namespace {

// The walk towards the start of one sub-path from its vertex j >= 1: factor over the
// floored squared length, j left where the walk stopped. With `no_falloff` the first
// segment (camera point to z1) counts as length 1 (a camera that is not perspective).
[[gnu::always_inline]] inline float walk_back(const PathHits& hits, const PathVertices& vertices, std::int32_t& j, bool no_falloff) {
    float factor = 1, length = 0;
    std::int32_t previous = 0;
    for (;;) {
        const PathVertex& r = vertices[static_cast<std::size_t>(j)];
        if (previous != 128) factor *= std::fabs(x::dot(r.direction, normal_of(hits[static_cast<std::size_t>(j)])));
        if (no_falloff && j == 1) {
            length = 1;
            j = 0;
        } else {
            length += x::length(point_of(hits[static_cast<std::size_t>(j)]) -
                                point_of(hits[static_cast<std::size_t>(j - 1)]));
            --j;
        }
        factor *= r.forwardPdf;
        if (!is_delta(r) || j < 1) break;
        previous = r.lobe;
    }
    return factor / floored(length * length);
}

// The walk from vertex j of one sub-path towards its vertex `end`, where the strategy
// joins it to the other side: each step's density is the stored reverse density of
// the record beyond, except the step out of `end`, which `at_end` evaluates afresh.
// Factor over the floored squared length; `steps` the vertices walked.
template <class AtEnd>
float walk_to_end(const PathHits& hits, const PathVertices& vertices, std::int32_t j, std::int32_t end,
                  AtEnd at_end, std::int32_t& steps) {
    float factor = 1, length = 0;
    std::int32_t previous = 0;
    steps = 0;
    for (;;) {
        const std::size_t here = static_cast<std::size_t>(j), next = here + 1;
        const float pdf = j + 1 == end ? at_end() : vertices[next + 1].reversePdf;
        if (previous != 128) factor *= std::fabs(x::dot(vertices[next].direction, normal_of(hits[here])));
        length += x::length(point_of(hits[here]) - point_of(hits[next]));
        ++steps;
        factor *= pdf;
        if (j + 1 == end || !is_delta(vertices[next + 1])) break;
        previous = vertices[next + 1].lobe;
        ++j;
    }
    return factor / floored(length * length);
}

// walk_to_end from vertex j with no join ahead: every step takes the stored reverse
// density of the record beyond. `last` the vertex the walk stopped at, or off_path
// when it would run past the arrays (only a walk to a join goes on there).
constexpr std::int32_t off_path = INT32_MAX;

float walk_before_end(const PathHits& hits, const PathVertices& vertices, std::int32_t j, std::int32_t& last) {
    float factor = 1, length = 0;
    std::int32_t previous = 0;
    for (;;) {
        const std::size_t here = static_cast<std::size_t>(j), next = here + 1;
        if (next + 1 >= vertices.size() || next >= hits.size()) {
            last = off_path;
            return 0;
        }
        const float pdf = vertices[next + 1].reversePdf;
        if (previous != 128) factor *= std::fabs(x::dot(vertices[next].direction, normal_of(hits[here])));
        length += x::length(point_of(hits[here]) - point_of(hits[next]));
        factor *= pdf;
        if (!is_delta(vertices[next + 1])) break;
        previous = vertices[next + 1].lobe;
        ++j;
    }
    last = j;
    return factor / floored(length * length);
}

// Room for the walks of a sub-path of `count` hits; grows like the sub-path arrays,
// so only a path longer than any before allocates.
[[gnu::noinline]] void grow_walks(x::array<KeptWalk>& walks, std::size_t count) {
    if (walks.capacity() < count) {
        const std::size_t grown = 2 * walks.capacity() + 1;
        walks.set_capacity(grown > count ? grown : count, walks.size());
    }
    const std::size_t old = walks.size();
    walks.set_count(count);
    for (std::size_t j = old; j < count; ++j) walks[j].stamp = walks[j].ends = 0;
}

inline void room_for_walks(x::array<KeptWalk>& walks, std::size_t count) {
    if (walks.size() < count) grow_walks(walks, count);
}

// The walk of vertex j when it stops before the join `end` (null otherwise): taken
// there, it walks the same steps in the same order, so its figure is the same to the
// bit. Taken on first use under this stamp.
[[gnu::always_inline]] inline const KeptWalk* kept_walk(x::array<KeptWalk>& walks, std::uint32_t stamp,
                                                        std::int32_t j, std::int32_t end, const PathHits& hits,
                                                        const PathVertices& vertices) {
    KeptWalk& w = walks[static_cast<std::size_t>(j)];
    if (w.stamp != stamp) {
        w.factor = walk_before_end(hits, vertices, j, w.last);
        w.stamp = stamp;
    }
    return w.last < end - 1 ? &w : nullptr;
}

}  // namespace

namespace {

// The densities of one sub-path from its own side (`area` the field they go to), and
// for every segment its figures for the opposite walks (the walk back shares the
// length); the records before the first perfectly specular one returned. A vertex
// reached freely walks one step, which is walk_back's product and quotient in its
// order.
template <double PathVertex::*area>
std::size_t own_densities(const PathHits& hits, PathVertices& vertices, std::size_t count, KeptWalk* walks,
                          bool no_falloff) {
    vertices[0].*area = vertices[0].forwardPdf;
    std::size_t plain = is_delta(vertices[0]) ? 0 : count;
    for (std::size_t k = 1; k < count; ++k) {
        const PathVertex& r = vertices[k];
        const float length = x::length(point_of(hits[k]) - point_of(hits[k - 1]));
        KeptWalk& w = walks[k];
        w.segment = floored(length * length);
        w.cosine = std::fabs(x::dot(r.direction, normal_of(hits[k - 1])));
        std::int32_t j = static_cast<std::int32_t>(k);
        float f;
        if (is_delta(r) || (no_falloff && k == 1)) {
            if (plain == count && is_delta(r)) plain = k;
            f = walk_back(hits, vertices, j, no_falloff);
        } else {
            f = std::fabs(x::dot(r.direction, normal_of(hits[k]))) * r.forwardPdf / w.segment;
            --j;
        }
        vertices[k].*area = f * vertices[static_cast<std::size_t>(j)].*area;
    }
    return plain;
}

}  // namespace

void PathTracer::ComputeSubPathPdfs(PathHits& camera_hits, PathVertices& camera_vertices, PathHits& light_hits,
                                    PathVertices& light_vertices) {
    // The strategies' walks along these sub-paths are taken afresh (stamp 0 is never
    // current: a wrapped stamp starts again at 1).
    if (++walkStamp_ == 0) {
        for (KeptWalk& w : cameraWalks_) w.stamp = w.ends = 0;
        for (KeptWalk& w : lightWalks_) w.stamp = w.ends = 0;
        walkStamp_ = 1;
    }
    room_for_walks(cameraWalks_, camera_hits.size());
    room_for_walks(lightWalks_, light_hits.size());
    keptCameraPlain_ = keptLightPlain_ = 0;
    if (!camera_vertices.empty() && !camera_hits.empty())
        keptCameraPlain_ = own_densities<&PathVertex::cameraAreaPdf>(camera_hits, camera_vertices, camera_hits.size(),
                                                                     cameraWalks_.data(), !perspectiveCamera);
    if (!light_vertices.empty() && !light_hits.empty()) {
        const std::size_t count = light_hits.size() < light_vertices.size() ? light_hits.size() : light_vertices.size();
        keptLightPlain_ =
            own_densities<&PathVertex::lightAreaPdf>(light_hits, light_vertices, count, lightWalks_.data(), false);
    }
    keptCameraHits_ = camera_hits.data();
    keptCameraVertices_ = camera_vertices.data();
    keptCameraCount_ = camera_hits.size();
    keptLightHits_ = light_hits.data();
    keptLightVertices_ = light_vertices.data();
    keptLightCount_ = light_hits.size();
}

namespace {

// The bodies of CameraSidePdf and LightSidePdf, inlined into the loops of
// ComputeOppositePdfs: a strategy asks them once per vertex of its path, and the call
// itself (seven arguments, the tests both loops share) costs as much as a short walk.
[[gnu::always_inline]] inline float camera_side(PathTracer& tracer, std::int32_t& k, std::int32_t s, std::int32_t t,
                                                PathHits& camera_hits, PathVertices& camera_vertices,
                                                PathHits& light_hits, PathVertices& light_vertices) {
    const bool perspectiveCamera = tracer.perspectiveCamera;
    x::ScatterRecord& materialSample = tracer.materialSample;
    if (k <= s) {
        if (k == 0) {
            k = -1;
            return camera_vertices[0].forwardPdf;
        }
        return walk_back(camera_hits, camera_vertices, k, !perspectiveCamera);
    }
    const std::size_t ts = static_cast<std::size_t>(t);
    const std::size_t ss = static_cast<std::size_t>(s);
    // The emitter point itself only when rays can hit it.
    const bool reachable_start = light_vertices[0].kind == vertex_visible_emitter_point;
    if (k == s + 1) {
        if (t == 0 && !reachable_start) {
            k = -1;
            return 0;
        }
        k = s;
        x::HitRecord& yt = light_hits[ts];
        const x::vec3 d = point_of(yt) - point_of(camera_hits[ss]);
        if (s >= 1) {
            x::HitRecord& zs = camera_hits[ss];
            const x::vec3 from = point_of(zs) - camera_vertices[ss].direction;
            return scatter_pdf(zs, from, point_of(yt), materialSample, false) * area_factor(normal_of(yt), d);
        }
        if (t == 0) {
            k = -1;
            return 0;
        }
        float g;
        if (!perspectiveCamera) {
            const float l = x::length(d);
            g = std::fabs(x::dot(normal_of(yt), l >= FLT_MIN ? d / l : d));
        } else {
            g = area_factor(normal_of(yt), d);
        }
        return g * tracer.View().GetImportance(point_of(yt));
    }
    // A light vertex yj before yt, walked towards yt.
    std::int32_t j = s + t + 1 - k;
    if (j == 0 && !reachable_start) {
        k = -1;
        return 0;
    }
    std::int32_t steps;
    const float f = walk_to_end(light_hits, light_vertices, j, t, [&] {
        x::HitRecord& yt = light_hits[ts];
        return scatter_pdf(yt, point_of(camera_hits[ss]), point_of(yt) - light_vertices[ts].direction, materialSample,
                           false);
    }, steps);
    k -= steps;
    return f;
}

[[gnu::always_inline]] inline float light_side(PathTracer& tracer, std::int32_t& k, std::int32_t s, std::int32_t t,
                                               PathHits& camera_hits, PathVertices& camera_vertices,
                                               PathHits& light_hits, PathVertices& light_vertices) {
    x::ScatterRecord& materialSample = tracer.materialSample;
    const x::EmissionRecord& emissionSample = tracer.emissionSample;
    if (k > s) {
        std::int32_t j = s + t + 1 - k;
        if (j == 0) {
            k = -1;
            return light_vertices[0].forwardPdf;
        }
        const float f = walk_back(light_hits, light_vertices, j, false);
        k = s + t + 1 - j;
        return f;
    }
    const std::size_t ss = static_cast<std::size_t>(s);
    if (k == s) {
        if (s == 0) {
            k = -1;
            return 0;
        }
        x::HitRecord& zs = camera_hits[ss];
        if (t == -1) {
            k = -1;
            return tracer.Sampler().SurfacePdf(zs);
        }
        k = s + 1;
        const std::size_t ts = static_cast<std::size_t>(t);
        x::HitRecord& yt = light_hits[ts];
        const x::vec3 d = point_of(zs) - point_of(yt);
        if (t == 0) return tracer.Sampler().Pdf(yt, d, emissionSample) * area_factor(normal_of(zs), d);
        const x::vec3 from = point_of(yt) - light_vertices[ts].direction;
        return scatter_pdf(yt, from, point_of(zs), materialSample, true) * area_factor(normal_of(zs), d);
    }
    // A camera vertex zj before zs, walked towards zs; the camera point itself is
    // never reached from the light side.
    std::int32_t j = k;
    if (j == 0) {
        k = -1;
        return 0;
    }
    std::int32_t steps;
    const float f = walk_to_end(camera_hits, camera_vertices, j, s, [&] {
        x::HitRecord& zs = camera_hits[ss];
        if (t == -1) return tracer.Sampler().Pdf(zs, -camera_vertices[ss].direction, emissionSample);
        return scatter_pdf(zs, point_of(light_hits[static_cast<std::size_t>(t)]),
                           point_of(zs) - camera_vertices[ss].direction, materialSample, true);
    }, steps);
    k += steps;
    return f;
}

// The opposite densities (`area`) of one side's vertices from its end at the join
// (`from`, density p there, `before` the density of the vertex beyond the join) down
// to `stop` (at most `from`): the step next to the join asks `next_to_join` for the
// density out of the end, the steps beyond read the kept segments and reverse
// densities, and the start point (vertex 0) is reached only when `start_reachable`.
// Past a density below the smallest normal float, every vertex down to 0 gets 0.
template <double PathVertex::*area, class NextToJoin>
[[gnu::always_inline]] inline void walk_away(PathVertex* vertices, const KeptWalk* walks, std::int32_t from,
                                             std::int32_t stop, bool start_reachable, float p, double before,
                                             NextToJoin next_to_join) {
    for (std::int32_t j = from;;) {
        if (!(p >= FLT_MIN)) {
            for (std::int32_t m = j; m >= 0; --m) vertices[m].*area = 0;
            break;
        }
        before = vertices[j].*area = p * before;
        if (--j < stop) break;
        if (j == 0 && !start_reachable)
            p = 0;
        else if (j == from - 1)
            p = walks[from].cosine * next_to_join() / walks[from].segment;
        else
            p = walks[j + 1].cosine * vertices[j + 2].reversePdf / walks[j + 1].segment;
    }
}

// ComputeOppositePdfs for a join (t >= 0) of kept sub-paths with no perfectly
// specular record up to either end, at surface hits: every vertex is reached freely,
// so each walk is one step, the squared distance of the join is shared by both
// sides' area factors, and the steps away from the join read the figures
// ComputeSubPathPdfs kept. The densities at zs and yt take the kept materials and
// ways back, and the join's direction in either frame once. The same products in the
// same order as the loops below, and the same densities asked of the materials in the
// same order.
[[gnu::always_inline]] inline void free_opposite_pdfs(PathTracer& tracer, std::int32_t s, PathHits& camera_hits,
                                                      PathVertices& camera_vertices, KeptWalk* camera_walks,
                                                      std::int32_t t, PathHits& light_hits,
                                                      PathVertices& light_vertices, KeptWalk* light_walks,
                                                      std::uint32_t stamp, const x::vec3& dz, std::int32_t light_end,
                                                      std::int32_t camera_end) {
    x::ScatterRecord& materialSample = tracer.materialSample;
    x::HitRecord& zs = camera_hits[static_cast<std::size_t>(s)];
    x::HitRecord& yt = light_hits[static_cast<std::size_t>(t)];
    PathVertex* const camera = camera_vertices.data();
    PathVertex* const light = light_vertices.data();
    const KeptWalk& at_zs = s != 0 ? *kept_end(camera_walks[s], stamp, zs, camera[s]) : camera_walks[0];
    const KeptWalk& at_yt = t != 0 ? *kept_end(light_walks[t], stamp, yt, light[t]) : light_walks[t];
    const bool reachable_start = light[0].kind == vertex_visible_emitter_point;
    const x::vec3 d = point_of(yt) - point_of(zs);
    const x::vec3 e = point_of(zs) - point_of(yt);
    const float d2 = floored(x::dot(d, d)), root = std::sqrt(d2);
    // The join in yt's frame (a scattering vertex there); dz is it in zs's.
    x::vec3 dy;
    if (t != 0) dy = yt.shading.shading_frame.inverse_vector(e);

    // The light part, from yt on (when any of it is read); the camera point sees yt
    // with its importance.
    if (light_end <= t) {
        float p = 0;
        if (s != 0) {
            if (t != 0 || reachable_start)
                p = material_pdf(*at_zs.material, zs, at_zs.back, dz, materialSample, false) *
                    (std::fabs(x::dot(normal_of(yt), d)) / root / d2);
        } else if (t != 0) {
            float g;
            if (!tracer.perspectiveCamera) {
                const float l = x::length(d);
                g = std::fabs(x::dot(normal_of(yt), l >= FLT_MIN ? d / l : d));
            } else {
                g = std::fabs(x::dot(normal_of(yt), d)) / root / d2;
            }
            p = g * tracer.View().GetImportance(point_of(yt));
        }
        walk_away<&PathVertex::cameraAreaPdf>(light, light_walks, t, light_end, reachable_start, p,
                                              camera[s].cameraAreaPdf, [&] {
            return material_pdf(*at_yt.material, yt, dy, at_yt.back, materialSample, false);
        });
    }

    // The camera part, from zs back; the camera point is never reached from the light.
    if (camera_end > s) return;
    if (s == 0) {
        camera[0].lightAreaPdf = 0;
        return;
    }
    const float g = std::fabs(x::dot(normal_of(zs), e)) / root / d2;
    float p;
    if (t == 0)
        p = tracer.Sampler().Pdf(yt, e, tracer.emissionSample) * g;
    else
        p = material_pdf(*at_yt.material, yt, at_yt.back, dy, materialSample, true) * g;
    walk_away<&PathVertex::lightAreaPdf>(camera, camera_walks, s, camera_end, false, p, light[t].lightAreaPdf, [&] {
        return material_pdf(*at_zs.material, zs, dz, at_zs.back, materialSample, true);
    });
}

}  // namespace

float PathTracer::CameraSidePdf(std::int32_t& k, std::int32_t s, std::int32_t t, PathHits& camera_hits,
                                PathVertices& camera_vertices, PathHits& light_hits, PathVertices& light_vertices) {
    return camera_side(*this, k, s, t, camera_hits, camera_vertices, light_hits, light_vertices);
}

float PathTracer::LightSidePdf(std::int32_t& k, std::int32_t s, std::int32_t t, PathHits& camera_hits,
                               PathVertices& camera_vertices, PathHits& light_hits, PathVertices& light_vertices) {
    return light_side(*this, k, s, t, camera_hits, camera_vertices, light_hits, light_vertices);
}

void PathTracer::ComputeOppositePdfs(std::int32_t s, PathHits& camera_hits, PathVertices& camera_vertices,
                                     std::int32_t t, PathHits& light_hits, PathVertices& light_vertices) {
    const std::int32_t last = s + t + 1;
    auto light_record = [&](std::int32_t k) -> PathVertex& {
        return light_vertices[static_cast<std::size_t>(last - k)];
    };
    auto record = [&](std::int32_t k) -> PathVertex& {
        return k <= s ? camera_vertices[static_cast<std::size_t>(k)] : light_record(k);
    };
    if (t >= 0 && KeptAndFree(s, camera_hits, camera_vertices, t, light_hits, light_vertices) &&
        !camera_hits[static_cast<std::size_t>(s)].medium &&
        (t == 0 || !light_hits[static_cast<std::size_t>(t)].medium)) {
        x::HitRecord& zs = camera_hits[static_cast<std::size_t>(s)];
        x::vec3 dz;
        if (s != 0) dz = zs.shading.shading_frame.inverse_vector(point_of(light_hits[static_cast<std::size_t>(t)]) -
                                                                 point_of(zs));
        free_opposite_pdfs(*this, s, camera_hits, camera_vertices, cameraWalks_.data(), t, light_hits, light_vertices,
                           lightWalks_.data(), walkStamp_, dz, 0, 0);
        return;
    }
    // Walks that stop before the join are kept for the arrays ComputeSubPathPdfs saw.
    const bool camera_kept = CameraKept(camera_hits, camera_vertices);
    const bool light_kept = LightKept(light_hits, light_vertices);
    const bool reachable_start = t >= 0 && light_vertices[0].kind == vertex_visible_emitter_point;
    for (std::int32_t k = s + 1; k <= last; ++k) {
        std::int32_t from = k;
        // Light vertex j = last - k walked towards yt.
        const std::int32_t j = last - k;
        const KeptWalk* w = light_kept && k >= s + 3 && (j != 0 || reachable_start)
                                ? kept_walk(lightWalks_, walkStamp_, j, t, light_hits, light_vertices)
                                : nullptr;
        float p;
        if (w) {
            p = w->factor;
            from = k - (w->last - j + 1);
        } else {
            p = camera_side(*this, from, s, t, camera_hits, camera_vertices, light_hits, light_vertices);
        }
        if (!(p >= FLT_MIN)) {
            for (std::int32_t m = k; m <= last; ++m) light_record(m).cameraAreaPdf = 0;
            break;
        }
        light_record(k).cameraAreaPdf = p * (from < 0 ? 1.0 : record(from).cameraAreaPdf);
    }
    for (std::int32_t k = s; k >= 0; --k) {
        std::int32_t from = k;
        // Camera vertex k walked towards zs.
        const KeptWalk* w = camera_kept && k >= 1 && k <= s - 2
                                ? kept_walk(cameraWalks_, walkStamp_, k, s, camera_hits, camera_vertices)
                                : nullptr;
        float p;
        if (w) {
            p = w->factor;
            from = k + (w->last - k + 1);
        } else {
            p = light_side(*this, from, s, t, camera_hits, camera_vertices, light_hits, light_vertices);
        }
        if (!(p >= FLT_MIN)) {
            for (std::int32_t m = k; m >= 0; --m) camera_vertices[static_cast<std::size_t>(m)].lightAreaPdf = 0;
            break;
        }
        camera_vertices[static_cast<std::size_t>(k)].lightAreaPdf =
            p * (from < 0 ? 1.0 : record(from).lightAreaPdf);
    }
}

double PathTracer::StrategyPdf(std::int32_t i, std::int32_t s, const PathHits& camera_hits,
                              const PathVertices& camera_vertices, std::int32_t t, const PathHits& light_hits,
                              const PathVertices& light_vertices) const {
    const std::int32_t n = s + t + 2;
    if (i < 0 || i > maxDepth || (i == 0 && !lightTracing) || i >= n) return 0;
    const bool reachable_start = t == -1 || light_vertices[0].kind == vertex_visible_emitter_point;
    if (i == n - 1 && !reachable_start) return 0;
    // Record of the light vertex x(k) (k > s).
    auto light_record = [&](std::int32_t k) -> const PathVertex& {
        return light_vertices[static_cast<std::size_t>(n - 1 - k)];
    };
    // The camera end cannot be a perfectly specular vertex: nothing joins there.
    if (i < s && is_delta(camera_vertices[static_cast<std::size_t>(i + 1)])) return 0;
    if (i >= s + 2 && is_delta(light_record(i - 1))) return 0;
    // The light end moves past surfaces the path only passed straight through.
    std::int32_t m = i + 1;
    for (;;) {
        const PathVertex* event = nullptr;
        if (m < s)
            event = &camera_vertices[static_cast<std::size_t>(m + 1)];
        else if (m > s + 1 && m <= n - 1)
            event = &light_record(m - 1);
        if (!event || !is_delta(*event)) break;
        if (!(event->lobe & 128)) return 0;
        ++m;
    }
    if (n - m > maxDepth + 1) return 0;
    const double camera_part = i <= s ? camera_vertices[static_cast<std::size_t>(i)].cameraAreaPdf
                                     : light_record(i).cameraAreaPdf;
    double light_part = 1;
    if (m <= s)
        light_part = camera_vertices[static_cast<std::size_t>(m)].lightAreaPdf;
    else if (m <= n - 1)
        light_part = light_record(m).lightAreaPdf;
    double p = camera_part * light_part;

    if (metropolisMode && p > 0) {
        auto hit_of = [&](std::int32_t k) -> const x::HitRecord& {
            return k <= s ? camera_hits[static_cast<std::size_t>(k)]
                          : light_hits[static_cast<std::size_t>(n - 1 - k)];
        };
        // The probability that the path went on at vertex k towards vertex `to`.
        auto continuation = [&](std::int32_t k, std::int32_t to, bool adjoint) -> float {
            return continuation_towards(hit_of(k), point_of(hit_of(to)), materialSample, adjoint);
        };
        auto on_emitter = [&](std::int32_t k) { return on_glowing_surface(hit_of(k)); };
        if (i != 0) p *= 1 - continuation(i, i - 1, false);
        const std::int32_t D = n - 1 - m;
        if (D == 0) {
            p *= strategyProbabilities[0];
            if (on_emitter(i)) p *= 1 - emitterHitProbability;
        } else if (D == -1) {
            p *= strategyProbabilities[0];
            // The path ends on the emitter at xi. When xi is the light sub-path's start
            // point it is no surface vertex of its own, yet a camera ray finds it as
            // one, and the emitter test there ends the path with the hit probability.
            if (!hit_of(i).medium && glowing(hit_of(i))) p *= emitterHitProbability;
        } else {
            p *= (1 - continuation(m, m + 1, true)) * (i == 0 ? strategyProbabilities[2] : strategyProbabilities[1]);
        }
    }
    return p;
}

namespace {

// OtherStrategiesSum for sub-paths with no perfectly specular record up to either
// end: no end moves past a surface, so split i ends the light part at i + 1, and the
// depth limit cuts the splits below n - maxDepth - 2. The same terms in the same
// order.
[[gnu::always_inline]] inline double free_splits_sum(const PathTracer& tracer, std::int32_t s, double r,
                                                     const PathVertices& camera_vertices, std::int32_t t,
                                                     const PathVertices& light_vertices) {
    const std::int32_t n = s + t + 2, maxDepth = tracer.maxDepth;
    const bool reachable_start = t == -1 || light_vertices[0].kind == vertex_visible_emitter_point;
    const PathVertex* const camera = camera_vertices.data();
    // Light vertex x(k), k > s.
    auto light = [&](std::int32_t k) -> const PathVertex& {
        return light_vertices[static_cast<std::size_t>(n - 1 - k)];
    };
    const std::int32_t last = n - 1 < maxDepth ? n - 1 : maxDepth;
    const std::int64_t cut = static_cast<std::int64_t>(n) - maxDepth - 2;
    double sum = 0;
    std::int32_t i = tracer.lightTracing ? 0 : 1;
    if (cut > i) i = static_cast<std::int32_t>(cut);
    for (; i <= last && i < s; ++i) {
        const double q = camera[i].cameraAreaPdf * camera[i + 1].lightAreaPdf * r;
        sum += q * q;
    }
    if (i <= s) i = s + 1;
    for (; i <= last; ++i) {
        double light_part = 1;
        if (i < n - 1)
            light_part = light(i + 1).lightAreaPdf;
        else if (!reachable_start)
            continue;
        const double q = light(i).cameraAreaPdf * light_part * r;
        sum += q * q;
    }
    return sum;
}

}  // namespace

bool PathTracer::WeighFreeJoin(std::int32_t s, PathHits& camera_hits, PathVertices& camera_vertices, std::int32_t t,
                               PathHits& light_hits, PathVertices& light_vertices, float pass,
                               const x::vec3& join_at_zs, x::shading_color& colour) {
    // StrategyPdf(s) of such a path: the light end is yt itself. It reads no opposite
    // density.
    double p = 0;
    if (s <= maxDepth && t <= maxDepth && (s != 0 || lightTracing))
        p = camera_vertices[static_cast<std::size_t>(s)].cameraAreaPdf *
            light_vertices[static_cast<std::size_t>(t)].lightAreaPdf;
    return weigh_join(p, pass, [&](double r) {
        // The opposite densities the competing splits read (free_splits_sum's
        // bounds): camera vertices from the first split's light end, light vertices
        // up to the last split, which leaves out the emitter point when no ray can
        // hit it. Those nearer the start, and the densities they alone would ask of
        // the materials, are not taken.
        const std::int32_t n = s + t + 2;
        const std::int64_t cut = static_cast<std::int64_t>(n) - maxDepth - 2;
        const std::int64_t first = cut > (lightTracing ? 0 : 1) ? cut : (lightTracing ? 0 : 1);
        std::int32_t last = n - 1 < maxDepth ? n - 1 : maxDepth;
        if (last == n - 1 && light_vertices[0].kind != vertex_visible_emitter_point) --last;
        const std::int32_t camera_end =
            first <= (last < s - 1 ? last : s - 1) ? static_cast<std::int32_t>(first) + 1 : s + 1;
        const std::int32_t light_end = (first > s + 1 ? first : s + 1) <= last ? n - 1 - last : t + 1;
        free_opposite_pdfs(*this, s, camera_hits, camera_vertices, cameraWalks_.data(), t, light_hits,
                           light_vertices, lightWalks_.data(), walkStamp_, join_at_zs, light_end, camera_end);
        return free_splits_sum(*this, s, r, camera_vertices, t, light_vertices);
    }, colour);
}

double PathTracer::OtherStrategiesSum(std::int32_t s, double r, const PathHits& camera_hits,
                                      const PathVertices& camera_vertices, std::int32_t t, const PathHits& light_hits,
                                      const PathVertices& light_vertices) const {
    const std::int32_t n = s + t + 2;
    double sum = 0;
    if (metropolisMode) {
        for (std::int32_t i = 0; i < n; ++i) {
            if (i == s) continue;
            const double q = StrategyPdf(i, s, camera_hits, camera_vertices, t, light_hits, light_vertices) * r;
            sum += q * q;
        }
        return sum;
    }
    if (KeptAndFree(s, camera_hits, camera_vertices, t, light_hits, light_vertices))
        return free_splits_sum(*this, s, r, camera_vertices, t, light_vertices);
    // StrategyPdf's tests for every split, with what they share read once; a split
    // that cannot sample the path adds +0, which changes no sum, and is skipped.
    const bool reachable_start = t == -1 || light_vertices[0].kind == vertex_visible_emitter_point;
    const PathVertex* const camera = camera_vertices.data();
    // Light vertex x(k), k > s.
    auto light = [&](std::int32_t k) -> const PathVertex& { return light_vertices[static_cast<std::size_t>(n - 1 - k)]; };
    const std::int32_t last = n - 1 < maxDepth ? n - 1 : maxDepth;
    for (std::int32_t i = lightTracing ? 0 : 1; i <= last; ++i) {
        if (i == s) continue;
        if (i == n - 1 && !reachable_start) continue;
        if (i < s && is_delta(camera[i + 1])) continue;
        if (i >= s + 2 && is_delta(light(i - 1))) continue;
        std::int32_t m = i + 1;
        bool blocked = false;
        for (;;) {
            const PathVertex* event = nullptr;
            if (m < s)
                event = &camera[m + 1];
            else if (m > s + 1 && m <= n - 1)
                event = &light(m - 1);
            if (!event || !is_delta(*event)) break;
            if (!(event->lobe & 128)) {
                blocked = true;
                break;
            }
            ++m;
        }
        if (blocked || n - m > maxDepth + 1) continue;
        const double camera_part = i <= s ? camera[i].cameraAreaPdf : light(i).cameraAreaPdf;
        double light_part = 1;
        if (m <= s)
            light_part = camera[m].lightAreaPdf;
        else if (m <= n - 1)
            light_part = light(m).lightAreaPdf;
        const double q = camera_part * light_part * r;
        sum += q * q;
    }
    return sum;
}

float PathTracer::StrategyWeight(std::int32_t s, PathHits& camera_hits, PathVertices& camera_vertices, std::int32_t t,
                                 PathHits& light_hits, PathVertices& light_vertices) {
    ComputeOppositePdfs(s, camera_hits, camera_vertices, t, light_hits, light_vertices);
    const double own = StrategyPdf(s, s, camera_hits, camera_vertices, t, light_hits, light_vertices);
    if (!(own > DBL_MIN)) return 0;
    if (own >= DBL_MAX) return 1;
    const double r = 1 / own;
    const double sum = OtherStrategiesSum(s, r, camera_hits, camera_vertices, t, light_hits, light_vertices);
    return static_cast<float>(1 / (1 + sum));
}

}  // namespace Oxel
