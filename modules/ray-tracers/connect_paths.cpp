// Joining a camera sub-path to a light sub-path: every strategy (s, t) evaluated
// with a shadow query and weighted against the others (strategy_weights.cpp), the
// light-tracing joins (s = 0) splatted where their light vertex lands in the image,
// and the terms only a camera sub-path makes: an emitter it hits, an emitter seen
// directly, and the sky or background behind a ray that left the scene.
//
// Runs on the calling render thread with its own context and arrays; the scratch
// array of the shadow queries keeps its storage, so nothing is allocated per
// strategy once it has grown.
#include "core/image/image.h"
#include "core/kinds/appearance/interior.h"
#include "modules/ray-tracers/path_tracer.h"
#include "modules/ray-tracers/path_vertex_ops.h"
#include "engine/render/shadow_rays.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

namespace Oxel {

using namespace path_ops;

namespace {

// Diffuse, translucent, specular, transmitted: the lobes a connection can join.
constexpr std::uint32_t joinable_lobes = 30;
// The same and the medium lobe, asked at the camera end of a join.
constexpr std::uint32_t camera_end_lobes = 0x21E;

// A bent shading normal must see d on the side the normal it was filled with sees it.
bool bent_normal_agrees(const x::HitRecord& h, const x::vec3& d) {
    return !h.shading.normal_perturbed ||
           x::dot(d, h.shading.shading_frame.z_axis) * x::dot(d, h.shading.mapping_normal) >= 0;
}

}  // namespace

namespace {

// EvaluateConnection with what ComputeSubPathPdfs kept of a surface end (its material
// and its way to its ray origin), where given: the same directions and the same
// material calls.
[[gnu::always_inline]] inline std::uint32_t connect_ends(x::HitRecord& x, const KeptWalk* kept_x, x::HitRecord& y,
                                                        const KeptWalk* kept_y, x::shading_color& colour,
                                                        std::uint32_t mask, x::vec3* join_at_x) {
    const x::vec3 d = point_of(y) - point_of(x);
    if (!bent_normal_agrees(y, d) || !bent_normal_agrees(x, d)) return 0;
    std::uint32_t lobes;
    if (x.medium) {
        lobes = x.medium->ComputeEmission(x.shading.ray_origin - point_of(x), point_of(x), d, colour, mask);
    } else {
        const x::transform& f = x.shading.shading_frame;
        const x::vec3 dx = f.inverse_vector(d);
        if (join_at_x) *join_at_x = dx;
        if (kept_x)
            lobes = kept_x->material->evaluate(kept_x->origin, x.shading, dx, colour, mask);
        else
            lobes = material_of(x).evaluate(f.inverse_vector(x.shading.ray_origin - point_of(x)), x.shading, dx,
                                            colour, mask);
    }
    if (!lobes) return 0;
    const x::transform& g = y.shading.shading_frame;
    x::shading_color c;
    if (y.shading.surface_vertex) {
        const bool passes =
            kept_y ? kept_y->material->evaluate(kept_y->origin, y.shading, g.inverse_vector(-d), c, joinable_lobes)
                   : material_of(y).evaluate(g.inverse_vector(y.shading.ray_origin - point_of(y)), y.shading,
                                             g.inverse_vector(-d), c, joinable_lobes);
        if (!passes) return 0;
        const float d2 = x::dot(d, d);
        c.scale(d2 < distance2_floor ? 1e5f : 1 / d2);
    } else {
        const x::emittance* e = x::default_instance<x::emittance>::get();
        if (y.light)
            e = y.light->GetEmittanceModule()->GetEmittance();
        else if (y.model)
            e = y.model->GetEmittance()->GetEmittance();
        if (!e || !e->radiance_to_point(y.shading, g.inverse_vector(-d), c)) return 0;
    }
    colour = times(colour, c);
    return lobes;
}

}  // namespace

std::uint32_t EvaluateConnection(x::HitRecord& x, x::HitRecord& y, x::shading_color& colour, std::uint32_t mask) {
    return connect_ends(x, nullptr, y, nullptr, colour, mask, nullptr);
}

bool PathTracer::JoinStrategy(std::int32_t s, PathHits& camera_hits, PathVertices& camera_vertices, std::int32_t t,
                              PathHits& light_hits, PathVertices& light_vertices, x::shading_color& colour,
                              float& pass) {
    return Join(s, camera_hits, camera_vertices, t, light_hits, light_vertices, colour, pass, nullptr);
}

bool PathTracer::Join(std::int32_t s, PathHits& camera_hits, PathVertices& camera_vertices, std::int32_t t,
                      PathHits& light_hits, PathVertices& light_vertices, x::shading_color& colour, float& pass,
                      x::vec3* join_at_zs) {
    x::HitRecord& zs = camera_hits[static_cast<std::size_t>(s)];
    x::HitRecord& yt = light_hits[static_cast<std::size_t>(t)];
    const PathVertex& into_yt = light_vertices[static_cast<std::size_t>(t)];
    if (s == 0) {
        const x::transform& f = yt.shading.shading_frame;
        if (!material_of(yt).evaluate(f.inverse_vector(-into_yt.direction), yt.shading,
                                      f.inverse_vector(point_of(zs) - point_of(yt)), colour, joinable_lobes))
            return false;
    } else {
        // What the kept arrays keep of either end.
        const std::size_t ss = static_cast<std::size_t>(s), ts = static_cast<std::size_t>(t);
        const KeptWalk* kept_zs =
            join_at_zs ? kept_end(cameraWalks_[ss], walkStamp_, zs, camera_vertices[ss]) : nullptr;
        const KeptWalk* kept_yt =
            join_at_zs && t >= 1 ? kept_end(lightWalks_[ts], walkStamp_, yt, into_yt) : nullptr;
        if (!connect_ends(zs, kept_zs, yt, kept_yt, colour, camera_end_lobes, join_at_zs)) return false;
    }

    // Importance carried along the light sub-path sees the shading normal: the
    // adjoint correction of the last light vertex towards the camera side.
    float f = 1;
    if (t >= 1) {
        const x::vec3& w = into_yt.direction;
        const x::vec3 d = point_of(zs) - point_of(yt);
        const x::vec3& ng = yt.shading.geometric_frame.z_axis;
        const x::vec3& ns = yt.shading.shading_frame.z_axis;
        const float a = x::dot(w, ng), b = x::dot(w, ns), c = x::dot(d, ng), e = x::dot(d, ns);
        if (a * b <= 0 || c * e <= 0) return false;
        f = (c * b) / (a * e);
        if (!(f > 0)) return false;
    }

    x::shading_color transmission;
    pass = 1;
    if (!TraceShadowTransmittanceAndPdf(zs, yt, *environment_, transmission, pass, connectionSample, scratchHits,
                                        static_cast<unsigned>(threadIndex)))
        return false;
    if (mediumEnabled) transmission.multiply(settings_->GetMediumTransmittanceThroughHits(zs, yt, scratchHits));
    colour = times(colour, transmission);
    colour.scale(f);
    return true;
}

bool PathTracer::EvaluateStrategy(std::int32_t s, PathHits& camera_hits, PathVertices& camera_vertices,
                                  std::int32_t t, PathHits& light_hits, PathVertices& light_vertices,
                                  x::shading_color& colour) {
    return Evaluate(s, camera_hits, camera_vertices, t, light_hits, light_vertices, colour,
                    CameraKept(camera_hits, camera_vertices) && LightKept(light_hits, light_vertices));
}

bool PathTracer::Evaluate(std::int32_t s, PathHits& camera_hits, PathVertices& camera_vertices, std::int32_t t,
                          PathHits& light_hits, PathVertices& light_vertices, x::shading_color& colour, bool kept) {
    // Unidirectional joins to the emitter point stand alone (an infinite density).
    if (unidirectional && t != 0) return false;
    // A join of kept sub-paths free of perfectly specular events between surface hits
    // takes its weight in one pass, which reads the join's direction at zs.
    const bool free = kept && !unidirectional && !metropolisMode && s >= 0 && t >= 0 &&
                      static_cast<std::size_t>(s) < keptCameraPlain_ && static_cast<std::size_t>(t) < keptLightPlain_ &&
                      !camera_hits[static_cast<std::size_t>(s)].medium &&
                      (t == 0 || !light_hits[static_cast<std::size_t>(t)].medium);
    // The join first: the densities of a join that is blocked or carries nothing are
    // never needed, and they read nothing the join changes.
    float pass;
    x::vec3 join_at_zs;
    if (!Join(s, camera_hits, camera_vertices, t, light_hits, light_vertices, colour, pass,
              free ? &join_at_zs : nullptr))
        return false;
    if (free)
        return WeighFreeJoin(s, camera_hits, camera_vertices, t, light_hits, light_vertices, pass, join_at_zs,
                             colour);
    double p = HUGE_VAL;
    if (!unidirectional) {
        ComputeOppositePdfs(s, camera_hits, camera_vertices, t, light_hits, light_vertices);
        p = StrategyPdf(s, s, camera_hits, camera_vertices, t, light_hits, light_vertices);
    }
    return weigh_join(p, pass, [&](double r) {
        return OtherStrategiesSum(s, r, camera_hits, camera_vertices, t, light_hits, light_vertices);
    }, colour);
}

bool PathTracer::EvaluateStrategyWithThroughput(std::int32_t s, PathHits& camera_hits,
                                                PathVertices& camera_vertices, std::int32_t t, PathHits& light_hits,
                                                PathVertices& light_vertices, x::shading_color& colour) {
    if (!EvaluateStrategy(s, camera_hits, camera_vertices, t, light_hits, light_vertices, colour)) return false;
    colour = times(times(colour, camera_vertices[static_cast<std::size_t>(s)].throughput),
                   light_vertices[static_cast<std::size_t>(t)].throughput);
    return true;
}

float PathTracer::CropFactor(const PathVertices& camera_vertices, std::size_t last) const {
    const float c = lowPdfCrop;
    if (!(c > 0)) return 1;
    float d = 1;
    for (std::size_t k = 2; k <= last && k < camera_vertices.size(); ++k) d *= camera_vertices[k].pdf;
    if (d <= c) return 0;
    if (d < 10 * c) return (d - c) * d * (1 / (10 * c - c));
    return 1;
}

void PathTracer::ClampRadiance(x::shading_color& colour, const PathVertices& camera_vertices, std::size_t last) const {
    if (!(radianceClamp > 0) || camera_vertices.size() < 2 || last >= camera_vertices.size()) return;
    const float limit = radianceClamp * camera_vertices[1].cumulativePdf / camera_vertices[last].cumulativePdf;
    if (colour.r > limit) colour.r = limit;
    if (colour.g > limit) colour.g = limit;
    if (colour.b > limit) colour.b = limit;
}

x::shading_color PathTracer::ConnectPaths(PathHits& camera_hits, PathVertices& camera_vertices, PathHits& light_hits,
                                          PathVertices& light_vertices, std::uint32_t first, std::uint32_t limit) {
    x::shading_color result(0, 0, 0);
    const std::size_t nc = camera_hits.size(), nl = light_hits.size();
    const std::size_t nmax = nc < limit ? nc : limit;
    if (nc == 0 || camera_vertices.size() < nc) return result;
    // The strategies below read what ComputeSubPathPdfs keeps of these arrays.
    const bool kept = !unidirectional;
    if (kept) ComputeSubPathPdfs(camera_hits, camera_vertices, light_hits, light_vertices);

    for (std::size_t s = first; s < nmax; ++s) {
        const std::int32_t si = static_cast<std::int32_t>(s);
        std::int64_t t_end = unidirectional ? 1 : static_cast<std::int64_t>(maxDepth) - si + 1;
        if (t_end > static_cast<std::int64_t>(nl)) t_end = static_cast<std::int64_t>(nl);
        const std::int64_t t_begin = s >= 1 ? 0 : lightTracing ? 1 : t_end;
        for (std::int64_t t = t_begin; t < t_end; ++t) {
            const std::int32_t ti = static_cast<std::int32_t>(t);
            x::shading_color c;
            if (s == 0) {
                SplatLightTracing(ti, camera_hits, camera_vertices, light_hits, light_vertices, true);
                continue;
            }
            if (Evaluate(si, camera_hits, camera_vertices, ti, light_hits, light_vertices, c, kept))
                result += times(times(c, camera_vertices[s].throughput), light_vertices[static_cast<std::size_t>(t)].throughput);
        }

        // The camera sub-path ends on an emitter.
        if (s < 2) continue;
        x::HitRecord& zs = camera_hits[s];
        const x::emittance* e = glowing(zs);
        x::shading_color radiance;
        if (!e || !radiance_back(zs, *e, radiance)) continue;
        bool all_delta = true;
        for (std::size_t k = 2; k <= s; ++k) all_delta = all_delta && is_delta(camera_vertices[k]);
        const float w = all_delta ? 1.0f
                                  : StrategyWeight(si, camera_hits, camera_vertices, -1, light_hits, light_vertices);
        const float g = CropFactor(camera_vertices, s);
        if (!(w * g > 0)) continue;
        x::shading_color term = times(radiance, camera_vertices[s].throughput);
        term.scale(w * g);
        if (all_delta) ClampRadiance(term, camera_vertices, s);
        result += term;
    }

    // An emitter seen directly: only the camera sees it this way.
    if (first <= 1 && nmax >= 2) {
        x::HitRecord& z1 = camera_hits[1];
        const x::emittance* e = glowing(z1);
        x::shading_color radiance;
        if (e && radiance_back(z1, *e, radiance)) {
            x::shading_color term = times(radiance, camera_vertices[1].throughput);
            if (radianceClamp > 0) {
                if (term.r > radianceClamp) term.r = radianceClamp;
                if (term.g > radianceClamp) term.g = radianceClamp;
                if (term.b > radianceClamp) term.b = radianceClamp;
            }
            result += term;
        }
    }

    // The ray that left the scene.
    x::shading_color light;
    bool clamp;
    if (nmax >= nc && EscapedLight(camera_hits, camera_vertices, light, clamp)) {
        x::shading_color term = times(camera_vertices[nc].throughput, light);
        if (clamp) ClampRadiance(term, camera_vertices, nc);
        result += term;
    }
    return result;
}

bool PathTracer::EscapedLight(const PathHits& camera_hits, const PathVertices& camera_vertices,
                              x::shading_color& light, bool& clamp) const {
    const std::size_t nc = camera_hits.size();
    if (!backgroundVisible || nc == 0 || camera_vertices.size() <= nc) return false;
    const PathVertex& escaped = camera_vertices[nc];
    const float g = CropFactor(camera_vertices, nc);
    if (!(g > 0)) return false;
    light = x::shading_color(1, 1, 1);
    if (mediumEnabled) {
        x::Ray ray;
        ray.origin = point_of(camera_hits[nc - 1]);
        ray.end = ray.origin + escaped.direction;
        ray.direction = escaped.direction;
        ray.open_before = 0;
        ray.open_beyond = 1;
        light = settings_->GetMediumTransmittanceToInfinity(ray);
    }
    bool all_delta = true, all_straight = true;
    for (std::size_t k = 2; k <= nc; ++k) {
        all_delta = all_delta && is_delta(camera_vertices[k]);
        all_straight = all_straight && camera_vertices[k].lobe == 128;
    }
    if (!skyNotEmitting) {
        const x::shading_color sky =
            settings_->skyPortalsPresent ? x::shading_color(0, 0, 0) : settings_->GetSkyRadiance(escaped.direction);
        light = times(light, sky);
        clamp = all_delta;
    } else {
        // The background is only seen straight through clear surfaces.
        if (!all_straight) return false;
        light = times(light, settings_->GetBackgroundRadiance(pixelX, pixelY, static_cast<std::uint32_t>(imageWidth),
                                                              static_cast<std::uint32_t>(imageHeight)));
        clamp = true;
    }
    light.scale(g);
    return true;
}

bool PathTracer::LightTracingJoin(std::int32_t t, PathHits& camera_hits, PathVertices& camera_vertices,
                                  PathHits& light_hits, PathVertices& light_vertices, bool weighted,
                                  x::shading_color& colour, x::vec2& pixel) {
    x::HitRecord& z0 = camera_hits[0];
    x::HitRecord& yt = light_hits[static_cast<std::size_t>(t)];
    x::vec3 lens = z0.shading.lens_point ? z0.shading.local_point
                                         : z0.shading.model_frame.inverse_point(point_of(z0));
    if (!camera_->WorldToPixelThroughLens(point_of(yt), lens, pixel)) return false;
    // No position that is not a number reaches an integer.
    if (!(std::fabs(pixel.x) < 4e9f) || !(std::fabs(pixel.y) < 4e9f)) return false;
    const std::uint64_t column = static_cast<std::uint64_t>(static_cast<std::int64_t>(pixel.x));
    const std::uint64_t row = static_cast<std::uint64_t>(static_cast<std::int64_t>(pixel.y));
    if (row >= static_cast<std::uint64_t>(static_cast<std::uint32_t>(imageHeight)) ||
        column >= static_cast<std::uint64_t>(static_cast<std::uint32_t>(imageWidth)))
        return false;
    // A splat straight into the image lands on a pixel anywhere in it, seldom one in
    // the cache: fetched while the join is evaluated.
    if (!splatTracer && splatImage && row < splatImage->rows() && column < splatImage->columns())
        __builtin_prefetch(&splatImage->at(static_cast<std::uint32_t>(column), static_cast<std::uint32_t>(row)), 1);

    z0.shading.shading_frame.origin = lens;
    float pass;
    const bool ok = weighted
                        ? EvaluateStrategy(0, camera_hits, camera_vertices, t, light_hits, light_vertices, colour)
                        : JoinStrategy(0, camera_hits, camera_vertices, t, light_hits, light_vertices, colour, pass);
    z0.shading.shading_frame.origin = z0.shading.geometric_frame.origin;
    if (!ok) return false;

    const x::vec3 d = point_of(yt) - point_of(z0);
    float scale = camera_->GetImportance(point_of(yt)) * splatScale;
    if (perspectiveCamera) scale /= x::dot(d, d);
    colour = times(times(colour, camera_vertices[0].throughput), light_vertices[static_cast<std::size_t>(t)].throughput);
    colour.scale(scale);
    return true;
}

bool PathTracer::SplatLightTracing(std::int32_t t, PathHits& camera_hits, PathVertices& camera_vertices,
                                   PathHits& light_hits, PathVertices& light_vertices, bool weighted) {
    x::shading_color c;
    x::vec2 pixel;
    if (!LightTracingJoin(t, camera_hits, camera_vertices, light_hits, light_vertices, weighted, c, pixel))
        return false;
    if (!finite(c)) return false;
    const std::uint32_t row = static_cast<std::uint32_t>(static_cast<std::int64_t>(pixel.y));
    const std::uint32_t column = static_cast<std::uint32_t>(static_cast<std::int64_t>(pixel.x));
    if (splatTracer) {
        splatTracer->Splat(static_cast<std::int32_t>(row), static_cast<std::int32_t>(column), c);
    } else if (splatImage && row < splatImage->rows() && column < splatImage->columns()) {
        x::rgbf& p = splatImage->at(column, row);
        const x::rgbf old = x::float_image::load(p);
        x::float_image::store(p, {old.r + c.r, old.g + c.g, old.b + c.b});
    }
    return true;
}

}  // namespace Oxel
