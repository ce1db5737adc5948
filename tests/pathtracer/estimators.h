// Two estimators written from the sub-paths alone, as the path tracer's oracle:
//
// - the camera-only path tracer: along a camera sub-path, the emission seen at every
//   hit after the lens and the sky seen by a ray that left the scene, each times the
//   throughput with which its record's ray arrived;
// - the light tracer: every vertex of a light sub-path joined to the camera through
//   its BSDF (its emission for the emitter point), a shadow query and the camera's
//   importance, unweighted, splatted where it lands in the image.
//
// Both run on any number of threads, each with its own copy of a prepared context;
// every thread is one independent batch, so a patch's spread over the batches gives
// its standard error.
#pragma once

#include "modules/ray-tracers/path_tracer.h"
#include "engine/render/shadow_rays.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/model.h"
#include "gi/yardstick.h"
#include "pathtracer/path_scene.h"

#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace estimators {

using x::shading_color;
using x::vec3;

// An image of linear colours in double, row 0 at the top.
struct Image {
    int width = 0, height = 0;
    std::vector<yardstick::Rgb> pixels;

    Image(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h) {}
    yardstick::Rgb& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
    void Add(int x, int y, const shading_color& c, double scale) {
        yardstick::Rgb& p = at(x, y);
        p.r += c.r * scale, p.g += c.g * scale, p.b += c.b * scale;
    }
    // The mean over the pixels whose centres lie inside the rectangle (row 0 on top).
    yardstick::Rgb Mean(const yardstick::Rect& r) const {
        yardstick::Rgb sum;
        int n = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const double u = (x + 0.5) / width, v = (y + 0.5) / height;
                if (u < r.x0 || u > r.x1 || v < r.y0 || v > r.y1) continue;
                const yardstick::Rgb& p = pixels[static_cast<std::size_t>(y) * width + x];
                sum.r += p.r, sum.g += p.g, sum.b += p.b;
                ++n;
            }
        if (n) sum.r /= n, sum.g /= n, sum.b /= n;
        return sum;
    }
};

inline shading_color Times(const shading_color& a, const shading_color& b) {
    return shading_color(a.r * b.r, a.g * b.g, a.b * b.b);
}

// The radiance an emitting model's point sends towards the world direction `to`.
inline bool Emitted(x::HitRecord& hit, const vec3& to, shading_color& out) {
    if (!hit.model || hit.model->emittance.empty()) return false;
    const vec3 local = hit.shading.shading_frame.inverse_vector(to);
    return hit.model->GetEmittance()->GetEmittance()->radiance_in_direction(hit.shading, local, out);
}

// The camera-only estimate of the sub-path just traced.
inline shading_color CameraOnly(const Oxel::PathTracer& tracer, Oxel::PathHits& hits,
                                const Oxel::PathVertices& vertices) {
    shading_color sum(0, 0, 0);
    for (std::size_t k = 1; k < hits.size(); ++k) {
        shading_color le;
        if (Emitted(hits[k], -vertices[k].direction, le)) sum += Times(vertices[k].throughput, le);
    }
    if (vertices.size() == hits.size() + 1 && hits.size() >= 1 && !tracer.skyNotEmitting) {
        const Oxel::PathVertex& last = vertices.back();
        sum += Times(last.throughput, tracer.Settings().GetSkyRadiance(last.direction));
    }
    return sum;
}

// Splats the light tracer's joins of the sub-path just traced into the image, each
// times `scale` (pixels over light paths).
inline void LightTrace(Oxel::PathTracer& tracer, Oxel::PathHits& hits, const Oxel::PathVertices& vertices,
                       const x::HitRecord& camera_vertex, Image& image, double scale) {
    const Oxel::Camera& camera = tracer.View();
    const vec3 eye = camera_vertex.shading.shading_frame.origin;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        x::HitRecord& hit = hits[i];
        // A point light is a delta in the image: no pixel sees it.
        if (i == 0 && hit.light) continue;
        const vec3 p = hit.shading.shading_frame.origin;
        vec3 lens = eye;
        x::vec2 pixel;
        if (!camera.WorldToPixelThroughLens(p, lens, pixel)) continue;
        const int px = static_cast<int>(pixel.x), py = static_cast<int>(pixel.y);
        if (px < 0 || py < 0 || px >= image.width || py >= image.height) continue;
        const vec3 d = eye - p;
        const float distance2 = x::dot(d, d);
        const vec3 to_eye = d / std::sqrt(distance2);
        shading_color f;
        if (i == 0) {
            if (!Emitted(hit, to_eye, f)) continue;
            f.scale(std::fabs(x::dot(to_eye, hit.shading.shading_frame.z_axis)));
        } else {
            const x::transform& frame = hit.shading.shading_frame;
            const Oxel::Model* m = hit.model ? hit.model : x::default_instance<Oxel::Model>::get();
            if (!m->GetMaterial()->GetBrdf()->evaluate(frame.inverse_vector(-vertices[i].direction), hit.shading,
                                                         frame.inverse_vector(to_eye), f, ~0u))
                continue;
        }
        shading_color t;
        if (!Oxel::TraceShadowTransmittance(hit, camera_vertex, tracer.Scenery(), t, tracer.scratchHits,
                                            static_cast<unsigned>(tracer.threadIndex)))
            continue;
        const float w = camera.GetImportance(p) / distance2;
        image.Add(px, py, Times(Times(vertices[i].throughput, f), t), scale * w);
    }
}

// Runs `batch(context, image)` on `batches` threads, each with its own copy of the
// prepared context (thread index i, random source seeded 1000 + i) and image.
inline std::vector<Image> Batches(const Oxel::PathTracer& prepared, int batches, int width, int height,
                                  const std::function<void(Oxel::PathTracer&, Image&)>& batch) {
    std::vector<Oxel::PathTracer> contexts(static_cast<std::size_t>(batches), prepared);
    std::vector<Image> images(static_cast<std::size_t>(batches), Image(width, height));
    for (int i = 0; i < batches; ++i) {
        contexts[i].threadIndex = i;
        contexts[i].random->seed(static_cast<std::uint32_t>(1000 + i));
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < batches; ++i) threads.emplace_back([&, i] { batch(contexts[i], images[i]); });
    for (std::thread& t : threads) t.join();
    return images;
}

// Camera sub-paths through every pixel, `samples` each.
inline std::vector<Image> CameraOnlyImages(const Oxel::PathTracer& prepared, int batches, int samples) {
    return Batches(prepared, batches, prepared.imageWidth, prepared.imageHeight,
                   [samples](Oxel::PathTracer& t, Image& image) {
                       Oxel::PathHits hits;
                       Oxel::PathVertices vertices;
                       for (int y = 0; y < image.height; ++y)
                           for (int x = 0; x < image.width; ++x)
                               for (int s = 0; s < samples; ++s) {
                                   float px = static_cast<float>(x), py = static_cast<float>(y);
                                   t.TraceCameraSubPath(px, py, hits, vertices);
                                   image.Add(x, y, CameraOnly(t, hits, vertices), 1.0 / samples);
                               }
                   });
}

// `paths` light sub-paths per batch, splatted.
inline std::vector<Image> LightTracerImages(const Oxel::PathTracer& prepared, int batches, int paths) {
    return Batches(prepared, batches, prepared.imageWidth, prepared.imageHeight,
                   [paths](Oxel::PathTracer& t, Image& image) {
                       Oxel::PathHits hits;
                       Oxel::PathVertices vertices;
                       const x::HitRecord eye = path_scene::CameraVertex(t);
                       const double scale = double(image.width) * image.height / paths;
                       for (int i = 0; i < paths; ++i) {
                           t.TraceLightSubPath(hits, vertices);
                           LightTrace(t, hits, vertices, eye, image, scale);
                       }
                   });
}

// A rectangle's mean over the batches with its standard error.
inline yardstick::PatchStat Measure(const std::vector<Image>& images, const yardstick::Rect& rect) {
    yardstick::PatchStat s;
    const double n = static_cast<double>(images.size());
    std::vector<yardstick::Rgb> means;
    for (const Image& image : images) means.push_back(image.Mean(rect));
    for (const yardstick::Rgb& m : means) s.mean.r += m.r / n, s.mean.g += m.g / n, s.mean.b += m.b / n;
    for (const yardstick::Rgb& m : means) {
        s.error.r += (m.r - s.mean.r) * (m.r - s.mean.r);
        s.error.g += (m.g - s.mean.g) * (m.g - s.mean.g);
        s.error.b += (m.b - s.mean.b) * (m.b - s.mean.b);
    }
    const double f = n > 1 ? 1 / ((n - 1) * n) : 0;
    s.error = {std::sqrt(s.error.r * f), std::sqrt(s.error.g * f), std::sqrt(s.error.b * f)};
    return s;
}

}  // namespace estimators
