// The value of one complete light path for the Metropolis tracer, which mutates a
// single path at a time instead of summing every strategy of a sub-path pair:
//  - bidirectional mode: the camera and light sub-paths form exactly one strategy
//    (s, t), weighted against the others with the Metropolis-mode densities (which
//    take the chance of picking each strategy and of stopping each sub-path where it
//    stopped);
//  - camera-path mode: the camera sub-path joined to one sampled light point, or
//    ending on an emitter by itself, the two weighted against each other.
// StrategyProbability gives the chance the chain builds a path of the shape; the
// tracer divides the colour by it.
#include "modules/ray-tracers/path_tracer.h"
#include "modules/ray-tracers/path_vertex_ops.h"
#include "engine/render/shadow_rays.h"
#include "engine/scene/globalsettings.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

namespace Oxel {

using namespace path_ops;

namespace {

// Diffuse, translucent, specular, transmitted and the medium lobe: what a camera
// vertex may join to a light point with.
constexpr std::uint32_t camera_end_lobes = 0x21E;

bool all_delta_from_2(const PathVertices& v, std::size_t last) {
    for (std::size_t k = 2; k <= last && k < v.size(); ++k)
        if (!is_delta(v[k])) return false;
    return true;
}

}  // namespace

bool PathTracer::EvaluateBidirectionalPath(PathHits& camera_hits, PathVertices& camera_vertices,
                                           PathHits& light_hits, PathVertices& light_vertices,
                                           x::shading_color& colour, float& film_x, float& film_y) {
    const std::size_t nc = camera_hits.size(), nl = light_hits.size();
    if (nc == 0 || camera_vertices.size() < nc || nl != light_vertices.size()) return false;

    if (camera_vertices.size() == nc) {
        const std::int32_t s = static_cast<std::int32_t>(nc - 1);
        if (nl > 0) {
            const std::int32_t t = static_cast<std::int32_t>(nl - 1);
            if (s >= 1) {
                if (!unidirectional) ComputeSubPathPdfs(camera_hits, camera_vertices, light_hits, light_vertices);
                if (!EvaluateStrategy(s, camera_hits, camera_vertices, t, light_hits, light_vertices, colour))
                    return false;
                colour = times(times(colour, camera_vertices[nc - 1].throughput), light_vertices[nl - 1].throughput);
                return true;
            }
            // Light tracing: the path lands where its light vertex is seen.
            if (!lightTracing) return false;
            if (!unidirectional) ComputeSubPathPdfs(camera_hits, camera_vertices, light_hits, light_vertices);
            x::vec2 pixel;
            if (!LightTracingJoin(t, camera_hits, camera_vertices, light_hits, light_vertices, true, colour, pixel))
                return false;
            film_x = pixel.x;
            film_y = pixel.y;
            return true;
        }
        // The camera sub-path ends on an emitter.
        if (s == 0) return false;
        x::HitRecord& zs = camera_hits[nc - 1];
        const x::emittance* e = glowing(zs);
        x::shading_color radiance;
        if (!e || !radiance_back(zs, *e, radiance)) return false;
        colour = times(radiance, camera_vertices[nc - 1].throughput);
        if (s == 1 || all_delta_from_2(camera_vertices, nc - 1)) {
            // Only the camera side reaches an emitter through mirrors alone.
            ClampRadiance(colour, camera_vertices, nc - 1);
            return true;
        }
        if (!unidirectional) ComputeSubPathPdfs(camera_hits, camera_vertices, light_hits, light_vertices);
        colour.scale(StrategyWeight(s, camera_hits, camera_vertices, -1, light_hits, light_vertices));
        return true;
    }

    // The camera ray left the scene.
    if (nl > 0) return false;
    x::shading_color light;
    bool clamp;
    if (!EscapedLight(camera_hits, camera_vertices, light, clamp)) return false;
    colour = times(light, camera_vertices[nc].throughput);
    if (clamp) ClampRadiance(colour, camera_vertices, nc);
    return true;
}

bool PathTracer::EvaluateCameraPath(PathHits& camera_hits, PathVertices& camera_vertices, x::HitRecord* light_point,
                                    const PathVertex* light_record, x::shading_color& colour,
                                    x::shading_color& light_colour, std::uint32_t& path_flags) {
    const std::size_t nc = camera_hits.size();
    if (nc == 0 || camera_vertices.size() < nc) return false;

    if (camera_vertices.size() > nc) {
        if (light_point) return false;
        bool clamp;
        if (!EscapedLight(camera_hits, camera_vertices, light_colour, clamp)) return false;
        colour = times(camera_vertices[nc].throughput, light_colour);
        if (clamp) ClampRadiance(colour, camera_vertices, nc);
        return true;
    }

    const std::size_t l = nc - 1;
    x::HitRecord& zl = camera_hits[l];
    if (light_point) {
        // Next-event estimation to the sampled light point.
        if (!light_record) return false;
        const std::uint32_t lobes = EvaluateConnection(zl, *light_point, light_colour, camera_end_lobes);
        if (!lobes) return false;
        x::shading_color transmission;
        float pass = 1;
        if (!TraceShadowTransmittanceAndPdf(zl, *light_point, *environment_, transmission, pass, connectionSample,
                                            scratchHits, static_cast<unsigned>(threadIndex)))
            return false;
        path_flags = lobes;
        // A point of a visible emitter: the camera sub-path could have hit it too.
        if (light_record->kind == vertex_visible_emitter_point)
            transmission.scale(1 - EmitterHitWeight(static_cast<std::int32_t>(l), camera_hits, *light_point, pass));
        if (mediumEnabled)
            transmission.multiply(settings_->GetMediumTransmittanceThroughHits(zl, *light_point, scratchHits));
        light_colour = times(times(light_colour, transmission), light_record->throughput);
        colour = times(camera_vertices[l].throughput, light_colour);
        return true;
    }

    // The camera sub-path ends on an emitter.
    const x::emittance* e = glowing(zl);
    if (!e || !radiance_back(zl, *e, light_colour)) return false;
    float w = 1;
    if (l >= 2) {
        // Back past the clear surfaces the path went straight through, to the vertex
        // that scattered towards the emitter.
        float pass = 1;
        std::size_t j = l;
        while (j > 1 && (camera_vertices[j].lobe & x::lobe::transparent)) {
            pass *= camera_vertices[j].pdf;
            --j;
        }
        if (j > 1 && !(camera_vertices[j].lobe & 0xE0))
            w = EmitterHitWeight(static_cast<std::int32_t>(j - 1), camera_hits, zl, pass);
    }
    light_colour.scale(w);
    colour = times(camera_vertices[l].throughput, light_colour);
    if (l < 2 || all_delta_from_2(camera_vertices, l)) ClampRadiance(colour, camera_vertices, l);
    return true;
}

float PathTracer::EmitterHitWeight(std::int32_t j, PathHits& camera_hits, x::HitRecord& emitter, float pass) {
    if (j < 1 || static_cast<std::size_t>(j) >= camera_hits.size()) return 1;
    x::HitRecord& zj = camera_hits[static_cast<std::size_t>(j)];
    const x::vec3& before = point_of(camera_hits[static_cast<std::size_t>(j - 1)]);
    const x::vec3 d2 = point_of(emitter) - point_of(zj);
    float pb = scatter_pdf(zj, before, point_of(emitter), materialSample, false) * area_factor(normal_of(emitter), d2);
    float pl = sampler_->SurfacePdf(emitter);
    if (metropolisMode) {
        pl *= 1 - continuation_towards(zj, before, materialSample, false);
        if (on_glowing_surface(zj)) pl *= 1 - emitterHitProbability;
        pb *= (1 - continuation_towards(emitter, point_of(zj), materialSample, false)) * emitterHitProbability;
    }
    const float x = pb * pass;
    if (!(x > FLT_MIN)) return 0;
    const float r = pl / x;
    return 1 / (r * r + 1);
}

float PathTracer::StrategyProbability(const PathHits& camera_hits, const PathVertices& camera_vertices,
                                      const PathHits& light_hits, const PathVertices& light_vertices) const {
    const std::size_t nc = camera_hits.size(), nl = light_hits.size();
    if (camera_vertices.size() > nc || nc == 0) return strategyProbabilities[0];
    // The chance that the camera sub-path stopped where it did.
    const float f = nc < 2 ? 1 : 1 - camera_vertices[nc - 1].continuation;
    const x::HitRecord& last = camera_hits[nc - 1];
    const bool on_emitter = on_glowing_surface(last);
    if (nl == 1) return f * strategyProbabilities[0] * (on_emitter ? 1 - emitterHitProbability : 1);
    if (nl == 0) return f * strategyProbabilities[0] * (on_emitter ? emitterHitProbability : 1);
    const float stop = light_vertices.size() >= nl ? 1 - light_vertices[nl - 1].continuation : 1;
    return f * (nc < 2 ? strategyProbabilities[2] : strategyProbabilities[1]) * stop;
}

}  // namespace Oxel
