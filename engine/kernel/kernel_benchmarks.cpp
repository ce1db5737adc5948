// The kernel's benchmarks: three inner loops of a render timed on the active scene.
#include "engine/kernel/kernel.h"

#include "core/math/random.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"

#include <chrono>
#include <cmath>

namespace Oxel {

namespace {

using Clock = std::chrono::steady_clock;

// Works in whole milliseconds: a run of 1234.9 ms gives 1.234, and one shorter than a millisecond
// gives 0.
float seconds_since(Clock::time_point start) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return static_cast<float>(ms) / 1000.0f;
}

// The index a uniform number in [0, 1] picks among `count` (1.0 picks the last).
std::uint32_t index_of(float u, std::uint32_t count) {
    const float v = u * static_cast<float>(count);
    // The negated test also sends a NaN product to 0, before it could reach the integer cast.
    if (!(v > 0)) return 0;
    // With count 3, u = 0.5 gives 1.5 and picks 1, while u = 1.0 gives 3 and is pulled back to 2.
    // The final clamp also covers large counts, where the conversion to float can round above the
    // real count.
    const std::uint32_t i = v >= static_cast<float>(count) ? count : static_cast<std::uint32_t>(v);
    return i < count ? i : count - 1;
}

// The samples a count asks for: truncated; nothing for a negative or undefined one.
std::uint32_t sample_count(float count) {
    if (!(count >= 1)) return 0;
    // As a float this constant rounds to 4294967296, so the cast below only meets values that fit
    // in 32 bits.
    if (count >= 4294967295.0f) return 4294967295u;
    return static_cast<std::uint32_t>(count);
}

x::vec3 point_in(const x::vec3& min, const x::vec3& max, x::random& generator) {
    // Separate declarators fix the order of the draws, so a given generator state always yields
    // the same point.
    const float a = generator.next(), b = generator.next(), c = generator.next();
    return {min.x + (max.x - min.x) * a, min.y + (max.y - min.y) * b, min.z + (max.z - min.z) * c};
}

}  // namespace

// Each non-null float is read as a sample count and overwritten with the elapsed seconds if its
// benchmark ran: 1000 goes in, 0.25 may come out. A null pointer skips that benchmark. When the
// function itself returns false, neither the floats nor the results have been touched.
bool Kernel::RunBenchmarks(float* intersections, float* positions, float* bitmaps, BenchmarkResults* results) {
    // The environment is built here and released at the end: not under a render,
    // whose threads must not see its handles copied either.
    if (RendersRunning() > 0) {
        GetLog().write("Warning: The active environment is in use by a render\n");
        return false;
    }
    x::iconnector<Scene> scene = *GetActiveSceneHandle();
    x::iconnector<Environment> environment = *GetActiveEnvironmentHandle();
    if (scene.empty() || environment.empty()) return false;
    x::vec3 min, max;
    if (!scene->GetBoundingBox(min, max)) return false;
    // From here on every path must reach Finish below, so a failing benchmark is recorded in ran
    // and does not return early.
    if (!scene->PrepareEnvironment(environment)) return false;

    // A generator of its own: render threads may be drawing from the global one.
    x::MersenneTwisterRandom generator;
    BenchmarkResults local;
    // The scratch record lets the code below write its results without testing for null each time.
    BenchmarkResults& r = results ? *results : local;
    r = BenchmarkResults();
    float seconds = 0;
    if (intersections) {
        r.samples[0] = sample_count(*intersections);
        r.ran[0] = BenchmarkIntersections(*environment, min, max, r.samples[0], r.hits, seconds, generator);
        if (r.ran[0]) *intersections = seconds;
    }
    // The generator carries on from the benchmark before, so which benchmarks are requested
    // changes the numbers this one draws.
    if (positions) {
        r.samples[1] = sample_count(*positions);
        r.ran[1] = BenchmarkPositionSampling(*environment, r.samples[1], seconds, generator);
        if (r.ran[1]) *positions = seconds;
    }
    if (bitmaps) {
        r.samples[2] = sample_count(*bitmaps);
        r.ran[2] = BenchmarkBitmapSampling(r.samples[2], seconds, generator);
        if (r.ran[2]) *bitmaps = seconds;
    }
    environment->Finish();
    return true;
}

// Casts rays along segments between two random points of the box. Drawing the points is part of
// the measured time, and zero samples still count as a run.
bool Kernel::BenchmarkIntersections(Environment& environment, const x::vec3& min, const x::vec3& max,
                                    std::uint32_t samples, std::uint32_t& hits, float& seconds,
                                    x::random& generator) {
    hits = 0;
    const Clock::time_point start = Clock::now();
    x::HitRecord hit;
    for (std::uint32_t i = 0; i < samples; ++i) {
        hit.reset();
        x::Ray ray;
        ray.origin = point_in(min, max, generator);
        ray.end = point_in(min, max, generator);
        // Left unnormalised so that origin plus t times direction reaches the end point at t = 1,
        // which matches the limits 0 and 1 below.
        ray.direction = ray.end - ray.origin;
        ray.open_before = 0;
        ray.open_beyond = 1;
        if (environment.Intersect(ray, hit, 0)) ++hits;
    }
    seconds = seconds_since(start);
    return true;
}

// Repeats the steps of picking a surface point: a model, one of its pieces, a position on it, then
// the hit record. Samples that land on a model without usable geometry are skipped but still use
// up one of the requested count.
bool Kernel::BenchmarkPositionSampling(Environment& environment, std::uint32_t samples, float& seconds,
                                       x::random& generator) {
    const std::size_t m = environment.models.size();
    if (m == 0) return false;
    const auto count = static_cast<std::uint32_t>(m);
    const Clock::time_point start = Clock::now();
    x::HitRecord hit;
    for (std::uint32_t i = 0; i < samples; ++i) {
        // A lone model is taken without drawing a number; the choice of piece below follows the
        // same rule.
        const std::uint32_t k = count < 2 ? 0 : index_of(generator.next(), count);
        const Handle& slot = environment.models[k];
        const Model& model = slot.empty() ? *x::default_instance<Model>::get() : *static_cast<const Model*>(slot.get());
        x::surface* geometry = model.GetSurface()->GetGeometry();
        if (!geometry) continue;
        const std::uint32_t pieces = geometry->piece_count();
        if (pieces == 0) continue;
        const std::uint32_t j = pieces < 2 ? 0 : index_of(generator.next(), pieces);
        const auto piece = static_cast<std::int32_t>(j);
        // Skips pieces of zero area as well as those whose area is NaN.
        if (!(geometry->transformed_piece_area(piece, model.frame) > 0)) continue;
        // As light sampling asks for it; the answer is not needed.
        static_cast<void>(model.GetEmittance()->GetEmittance());
        const float a = generator.next(), b = generator.next();
        const x::SurfaceParameter parameter(b, a, piece, 0);
        const x::transform frame = geometry->frame_at_in(parameter, model.frame, nullptr);

        hit.reset();
        hit.model = const_cast<Model*>(&model);
        hit.model_index = static_cast<std::int32_t>(k);
        // Turns the piece number into a scene-wide face number: a first face of 100 and piece 7
        // give 107. A model without an entry gets -1.
        hit.face_index = k < environment.first_faces.size() ? environment.first_faces[k] + piece : -1;
        hit.shading.geometry = geometry;
        hit.shading.model_frame = model.frame;
        hit.shading.uv_list = &model.GetMapChannel();
        // Seen from the point itself, as a sampled surface point is.
        x::Ray at;
        at.origin = at.end = frame.origin;
        hit.set_from_hit(frame, at, parameter, model.frame, nullptr);
        // Run for its cost alone: nothing reads the shading data afterwards, and the next sample
        // resets the record.
        if (!model.acceptanceModifier.empty()) model.GetAcceptanceModifier()->Accept(hit.shading);
    }
    seconds = seconds_since(start);
    return true;
}

bool Kernel::BenchmarkBitmapSampling(std::uint32_t samples, float& seconds, x::random& generator) {
    // Must come before the dereference below, since the active scene handle may still be empty.
    provide_active_scene();
    const x::array<BitmapInfo>& list = active_scene_->bitmaps;
    const auto count = static_cast<std::uint32_t>(list.size());
    if (count == 0) return false;
    // Entries without a colour image are looked up in this one, so they still cost a call.
    const ColorPyramid empty;
    float sum = 0;
    const Clock::time_point start = Clock::now();
    for (std::uint32_t i = 0; i < samples; ++i) {
        const BitmapInfo& entry = list[index_of(generator.next(), count)];
        // Drawn before the skip below, so every sample consumes four numbers and the sequence of
        // bitmaps picked does not depend on which entries hold float images.
        const float u = generator.next(), v = generator.next(), footprint = generator.next();
        if (!entry.float_bitmap.empty()) continue;
        const ColorPyramid& pyramid = entry.color.empty() ? empty : *entry.color;
        sum += pyramid.lookup_rgb(u, v, true, footprint, true, true).r;
    }
    seconds = seconds_since(start);
    // Keeps the lookups from being optimised away.
    volatile float sink = sum;
    static_cast<void>(sink);
    return true;
}

}  // namespace Oxel
