// The standard ray tracer's shading: the colour one camera ray brings back.
//
// A camera ray meets the environment; its hit is shaded locally (EstimateDirect) and
// the material's samples are followed (TraceScattered), each sample a new ray whose
// hit is shaded locally in turn and followed again within the depth and bounce
// limits. The path's state (throughput, depth, bounce counts, lobes, footprint) is
// handed forward by value; the only shared scratch is the sampling record, whose
// lowered counts and mask are put back on the way out.
#include "modules/ray-tracers/standard_ray_tracer.h"

#include "core/kinds/appearance/emittance.h"
#include "core/kinds/appearance/intersection_modifier.h"
#include "core/kinds/appearance/material.h"
#include "core/kinds/appearance/radiance_modifier.h"
#include "engine/scene/model.h"

#include <cfloat>
#include <cmath>
#include <new>

namespace Oxel {

namespace {

constexpr std::uint32_t scatter_lobes = x::lobe::diffuse | x::lobe::translucent | x::lobe::specular | x::lobe::transmitted;
constexpr std::uint32_t dirac_lobes = x::lobe::reflection | x::lobe::refraction | x::lobe::transparent;
constexpr std::uint32_t sampling_finished = ~std::uint32_t(0);
// Rays leaving a hit start this far along them, past the surface they leave.
constexpr float continue_epsilon = 0.001f;
// Each level of a path is a nested call: however deep "Max Ray Tracing Depth" asks
// for, paths between lossless mirrors end here rather than overflow a thread's stack.
constexpr int deepest_path = 1000;

const x::material& material_at(const x::HitRecord& hit) { return *hit.model->GetMaterial()->GetBrdf(); }

// Room for the record of a ray's hit. An environment that fills whole records writes
// every field a hit is read by, and a miss is never read: clearing the record first
// (some 600 bytes, at every ray) would be work thrown away.
struct HitRoom {
    x::HitRecordRoom room;
    explicit HitRoom(const Environment& environment) {
        if (!environment.FillsWholeRecords()) new (&room.record) x::HitRecord();
    }
    x::HitRecord& record() { return room.record; }
};

// A half-line from the hit point along a world direction.
x::Ray ray_from(const x::HitRecord& hit, const x::vec3& direction) {
    x::Ray ray;
    ray.origin = hit.shading.shading_frame.origin;
    ray.end = ray.origin + direction;
    ray.direction = ray.end - ray.origin;
    ray.open_before = 0;
    ray.open_beyond = 1;
    return ray;
}

// The area a pixel covers at a hit: the footprint weight spread over the distance
// squared (a perspective camera) and tilted by the surface's angle to the ray.
float texture_footprint(const x::HitRecord& hit, const x::Ray& ray, float weight, float distance, bool squared) {
    x::vec3 d = hit.shading.shading_frame.origin - ray.origin;
    float length = x::length(d);
    if (length >= FLT_MIN) d = d / length;
    float cosine = x::dot(hit.shading.shading_frame.z_axis, d);
    float w = squared ? weight * distance * distance : weight;
    return w / (std::fabs(cosine) + 0.0001f);
}

}  // namespace

x::shading_color CStandardRayTracer::TracePixelPosition(unsigned n, float x, float y, Camera& camera,
                                                        Environment& environment, PixelTraceRecord* record) {
    current_x = x;
    current_y = y;
    x::Ray ray = camera.GenerateLensRay(0, x, y, generator.get());
    // One footprint for the whole position, from the first lens ray; none where the
    // camera reports no importance.
    float importance = camera.GetImportance(ray.end);
    float weight = importance > 0 ? pixel_share / importance : 0;
    x::shading_color sum(0, 0, 0);
    for (unsigned i = 0; i < n; ++i) {
        sum += TraceCameraRay(ray, environment, record, weight);
        if (i + 1 < n) ray = camera.GenerateLensRay(static_cast<int>(i + 1), x, y, generator.get());
    }
    return sum * (1.0f / static_cast<float>(n));
}

x::shading_color CStandardRayTracer::TraceCameraRay(const x::Ray& ray, Environment& environment,
                                                    PixelTraceRecord* record, float footprint_weight) {
    HitRoom room(environment);
    x::HitRecord& hit = room.record();
    brightest = -1;
    // The camera hit counts as reached through a transparency: the background shows.
    auto keep_camera_contribution = [&](const x::shading_color& c, std::int32_t face) {
        if (record && record->depth == 0 && c.luminance() > brightest) {
            record->depth = 0;
            record->face = face;
            brightest = c.luminance();
        }
    };

    if (!environment.IntersectRay(ray, hit, static_cast<unsigned>(thread_index))) {
        x::shading_color background = SkyOrBackground(ray.direction);
        x::shading_color c = background;
        if (medium_active) {
            x::shading_color throughput(1, 1, 1), added(0, 0, 0);
            global_settings->ApplyMediumToInfinity(ray, &throughput, &added, generator.get(),
                                                   static_cast<unsigned>(thread_index));
            c = background * throughput;
            keep_camera_contribution(c, -1);
            return added + c;
        }
        keep_camera_contribution(c, -1);
        return c;
    }

    PathState path;
    path.footprint_weight = footprint_weight;
    path.path_length = x::length(hit.shading.shading_frame.origin - ray.origin);
    hit.shading.footprint_area = texture_footprint(hit, ray, footprint_weight, path.path_length, !orthographic);
    if (!hit.model->intersectionModifier.empty()) hit.model->GetIntersectionModifier()->Modify(hit.shading);

    x::shading_color result(0, 0, 0);
    if (medium_active)
        global_settings->ApplyMediumFromCamera(ray.origin, hit, &path.throughput, &result, generator.get(),
                                               static_cast<unsigned>(thread_index));
    const x::material& material = material_at(hit);
    x::shading_color c = EstimateDirect(material, ray, hit, environment, x::lobe::transparent) * path.throughput;
    keep_camera_contribution(c, hit.face_index);
    result += c;
    if (max_depth != 0) {
        x::vec3 outgoing = hit.shading.shading_frame.inverse_vector(-ray.direction);
        result += TraceScattered(material, outgoing, hit, environment, path, record);
    }
    return result;
}

x::shading_color CStandardRayTracer::TraceScattered(const x::material& material, const x::vec3& outgoing,
                                                    x::HitRecord& hit, Environment& environment,
                                                    const PathState& path, PixelTraceRecord* record) {
    const unsigned thread = static_cast<unsigned>(thread_index);
    x::shading_color result(0, 0, 0);
    const std::uint32_t mask_on_entry = criteria.lobe_mask;
    int scatter_increment = 0, dirac_increment = 0;
    std::uint32_t iterator = 0;

    // Only paths through mirrors, refractions and transparencies count for the record:
    // a deeper contribution wins, and at equal depth the brighter one.
    auto keep_contribution = [&](const PathState& next, const x::shading_color& c, std::int32_t face) {
        if (!record || (next.lobes & ~dirac_lobes) != 0) return;
        int k = next.depth;
        if (k >= record->depth && (c.luminance() > brightest || k > record->depth)) {
            record->depth = static_cast<std::uint16_t>(k);
            record->face = face;
            brightest = c.luminance();
        }
        record->depth_sum = static_cast<std::uint16_t>(record->depth_sum + k);
    };

    do {
        // The record is shared by every level of the recursion: each call keeps its own
        // place in the material's sequence.
        criteria.sample_index = iterator;
        x::shading_color weight(0, 0, 0);
        x::vec3 incoming;
        bool sampled = material.sample_default(outgoing, hit.shading, criteria, incoming, weight);
        iterator = criteria.sample_index;
        if (!sampled) continue;

        PathState next = path;
        next.throughput = path.throughput * weight;
        if (!(next.throughput.luminance() > brightness_threshold)) continue;
        const std::uint32_t lobe = criteria.sampled_lobe;
        const std::uint32_t lobe_count = criteria.sampled_count;
        next.lobes = path.lobes | lobe;
        next.depth = path.depth + 1;

        x::vec3 direction = hit.shading.shading_frame.apply_vector(incoming);
        x::Ray ray = ray_from(hit, direction);
        HitRoom next_room(environment);
        x::HitRecord& next_hit = next_room.record();
        if (!environment.ContinueRay(hit, ray, next_hit, thread, continue_epsilon)) {
            if (medium_active) {
                x::shading_color before = next.throughput, added(0, 0, 0);
                global_settings->ApplyMediumToInfinity(ray, &next.throughput, &added, generator.get(), thread);
                result += before * added;
            }
            // Mirrors and refractions show the sky; the flat background only shows
            // through transparencies.
            x::shading_color background(0, 0, 0);
            if (sky_active)
                background = SkyOrBackground(direction);
            else if (next.lobes == x::lobe::transparent)
                background = global_settings->GetBackgroundRadiance(current_x, current_y, image_width, image_height);
            else
                continue;
            x::shading_color c = background * next.throughput;
            keep_contribution(next, c, -1);
            result += c;
            continue;
        }

        next.path_length = path.path_length + x::length(next_hit.shading.shading_frame.origin - next_hit.shading.ray_origin);
        next_hit.shading.footprint_area = texture_footprint(next_hit, ray, next.footprint_weight, next.path_length, true);
        if (!next_hit.model->intersectionModifier.empty()) next_hit.model->GetIntersectionModifier()->Modify(next_hit.shading);
        if (medium_active) {
            x::shading_color before = next.throughput, added(0, 0, 0);
            global_settings->ApplyMediumBetweenVertices(hit, next_hit, &next.throughput, &added, generator.get(),
                                                        thread);
            result += before * added;
        }
        const x::material& next_material = material_at(next_hit);
        x::shading_color c = EstimateDirect(next_material, ray, next_hit, environment, lobe) * next.throughput;
        keep_contribution(next, c, next_hit.face_index);
        result += c;

        if (next.depth >= max_depth || next.depth >= deepest_path) continue;

        // Below a sample drawn N times the threshold is shared out by N, and the sample
        // counts collapse so that rays per camera ray stay near the diffuse count.
        const std::uint32_t diffuse_count = criteria.diffuse_samples, specular_count = criteria.specular_samples;
        const float threshold = brightness_threshold;
        if (multi_sampling) {
            brightness_threshold = threshold / static_cast<float>(lobe_count);
            if (lobe == x::lobe::diffuse || lobe == x::lobe::translucent) {
                criteria.diffuse_samples = criteria.translucent_samples = 1;
                criteria.specular_samples = criteria.transmitted_samples = 1;
            } else if (lobe == x::lobe::specular || lobe == x::lobe::transmitted) {
                std::uint32_t shared = diffuse_count >= lobe_count ? diffuse_count / lobe_count : 1;
                criteria.diffuse_samples = criteria.translucent_samples = shared;
                criteria.specular_samples = criteria.transmitted_samples = 1;
            }
        }
        // With equal limits only the depth limit applies; otherwise each kind of
        // bounce is counted and, at its limit, no longer sampled below.
        next.scatter_bounces = path.scatter_bounces + scatter_increment;
        next.dirac_bounces = path.dirac_bounces + dirac_increment;
        if (max_scatter_bounces != max_dirac_bounces) {
            if (lobe & scatter_lobes) {
                scatter_increment = 1;
                next.scatter_bounces = path.scatter_bounces + 1;
                if (next.scatter_bounces >= max_scatter_bounces) criteria.lobe_mask &= ~scatter_lobes;
            } else if (lobe & dirac_lobes) {
                dirac_increment = 1;
                next.dirac_bounces = path.dirac_bounces + 1;
                if (next.dirac_bounces >= max_dirac_bounces) criteria.lobe_mask &= ~dirac_lobes;
            }
        }
        x::vec3 next_outgoing = next_hit.shading.shading_frame.inverse_vector(-direction);
        result += TraceScattered(next_material, next_outgoing, next_hit, environment, next, record);

        criteria.lobe_mask = mask_on_entry;
        if (multi_sampling) {
            criteria.diffuse_samples = criteria.translucent_samples = diffuse_count;
            criteria.specular_samples = criteria.transmitted_samples = specular_count;
            brightness_threshold = threshold;
        }
    } while (iterator != sampling_finished);
    return result;
}

x::shading_color CStandardRayTracer::EstimateDirect(const x::material& material, const x::Ray& ray,
                                                    x::HitRecord& hit, Environment&, std::uint32_t arrival_lobe) {
    const int thread = thread_index;
    x::shading_color result(0, 0, 0);
    if (ambient_active) {
        x::vec3 towards_viewer = hit.shading.shading_frame.inverse_vector(ray.origin - hit.shading.geometric_frame.origin);
        x::shading_color reflectance;
        if (material.lobe_reflectance(towards_viewer, hit.shading, reflectance, x::lobe::ambient))
            result = reflectance * ambient_colour;
    }
    if (!irradiance_estimator.empty()) {
        x::shading_color irradiance;
        const bool direct_added = !precomputation_only && !direct_light_estimator.empty();
        const int flags = irradiance_flags | (direct_added ? estimate::direct_light_added : 0);
        if (irradiance_estimator->EstimateIrradiance(ray.origin, hit, irradiance, flags, generator.get(), thread))
            result += irradiance_scale * irradiance;
    }
    if (precomputation_only) return result;
    if (!direct_light_estimator.empty()) {
        x::shading_color direct;
        if (direct_light_estimator->EstimateSurface(ray.origin, hit, direct, generator.get(), thread)) result += direct;
    }
    if (!direct_lighting) return result;

    const Model& model = *hit.model;
    // An emitter the estimators already sample is not counted again after a scatter
    // bounce; mirrors and the camera see it.
    if ((arrival_lobe & dirac_lobes) == 0 &&
        (model.emittance.empty() || (model.GetEmittance()->GetEmittance()->side_flags & x::emittance::emitter)))
        return result;
    if (hit.face_index != -1 && !model.emittance.empty()) {
        const x::emittance& emission = *model.GetEmittance()->GetEmittance();
        if (!emission.is_black()) {
            x::shading_color radiance;
            if (emission.radiance_in_direction(hit.shading, hit.shading.shading_frame.inverse_vector(-ray.direction),
                                               radiance))
                result += radiance;
        }
    }
    if (!model.radianceModifier.empty()) model.GetRadianceModifier()->Modify(hit.shading, result);
    return result;
}

x::shading_color CStandardRayTracer::SkyOrBackground(const x::vec3& direction) const {
    if (!sky_lighting) return x::shading_color(0, 0, 0);
    if (sky_active) {
        if (global_settings->skyPortalsPresent) return x::shading_color(0, 0, 0);
        // The sky is looked up by unit directions: a probe reads z as a cosine.
        return global_settings->GetSkyRadiance(x::normalize(direction));
    }
    return global_settings->GetBackgroundRadiance(current_x, current_y, image_width, image_height);
}

}  // namespace Oxel
