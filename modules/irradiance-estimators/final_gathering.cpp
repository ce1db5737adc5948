/*
 * Computes the indirect diffuse light at a point by shooting a stratified hemisphere of rays, and
 * keeps results as records in octrees, so that nearby points can interpolate instead of gathering.
 * A query enters through irradiance_at_hit or irradiance_at_point, tries interpolate and falls
 * back on gather, which calls itself through deeper_irradiance with one set of arrays per depth.
 * The caches of the render threads share the stores behind a lock, while the levels, the sampling
 * record and the tile trees belong to one cache. Records made inside a tile stay private until
 * end_tile queues them and settle_tiles inserts them in key order. A cache must be set up,
 * directly or by setup_from, before it is asked, and finish releases what the set-up took.
 */
#include "modules/irradiance-estimators/final_gathering.h"

#include "core/kinds/render/direct_light_estimator.h"
#include "core/kinds/appearance/emittance.h"
#include "core/kinds/render/environment.h"
#include "core/kinds/render/irradiance_estimator.h"
#include "core/kinds/appearance/material.h"
#include "core/shading/light/emittance.h"
#include "engine/registry/module_slot.h"
#include "engine/render/shadow_rays.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <mutex>

namespace x {

namespace {

// The largest float, used as the distance of a ray that hit nothing. Tests for a miss compare with
// it, so it must stay above any real distance.
constexpr float far_distance = 3.4028235e38f;
constexpr float pi = 3.1415927f;
constexpr float inverse_pi = 0.31830987f;

// A hit without a model is given the material of the default model, so callers need no null test.
const material& material_of(const HitRecord& hit) {
    const Oxel::Model& model = hit.model ? *hit.model : *default_instance<Oxel::Model>::get();
    return *model.GetMaterial()->GetBrdf();
}

// A piece of -1 marks a miss. gather also writes it into hits that it has dealt with, to keep them
// out of its later steps.
bool has_hit(const HitRecord& hit) { return hit.shading.piece != -1; }

// A vector shorter than the smallest normal float is returned as it is, so a zero vector does not
// become NaN.
vec3 unit_or_same(const vec3& v) {
    const float l = length(v);
    return l < 1.1754944e-38f ? v : v / l;
}

// The direction from a hit's geometric point towards p, in its shading frame.
vec3 towards_in_frame(const HitRecord& hit, const vec3& p) {
    return hit.shading.shading_frame.inverse_vector(p - hit.shading.geometric_frame.origin);
}

}  // namespace

TabelionIrradianceCaching::TabelionIrradianceCaching() {
    sampling_record.lobe_mask = tracing_mask;
    // The record points into this very object, so a cache must not be copied or moved: the copy
    // would draw from the other's generator.
    sampling_record.generator = &own_generator;
    // Continuations carry their whole weight: no roulette inside a gathering.
    sampling_record.roulette_cap = false;
}

// Takes the modules of the render and derives from them the plain pointers, the list of lights and
// the scene size. The handles are kept as members because the raw pointers, the lights included,
// are valid only as long as they are held. finish calls this with empty handles to let go of
// everything.
void TabelionIrradianceCaching::set_modules(const iconnector<Oxel::Environment>& environment,
                                            const iconnector<Oxel::DirectLightEstimator>& direct,
                                            const iconnector<Oxel::GlobalSettings>& settings,
                                            const iconnector<Oxel::IrradianceEstimator>& secondary) {
    environment_handle_ = environment;
    direct_handle_ = direct;
    settings_handle_ = settings;
    secondary_handle_ = secondary;
    // Empty handles read as the default objects, which answer nothing.
    environment_ = environment_handle_.get();
    direct_ = direct_handle_.get();
    settings_ = settings_handle_.get();
    // Unlike the others this stays null for an empty handle, because the code asks whether there
    // is a secondary estimator at all.
    secondary_ = secondary.empty() ? nullptr : secondary_handle_.get();
    // A second, atomic copy of the pointer, written with release order so that a thread which
    // reads it with acquire order sees the estimator complete.
    published_secondary_.store(secondary_, std::memory_order_release);
    lights_.clear();
    for (const Oxel::Handle& handle : environment_->lights)
        if (const Oxel::Light* light = Oxel::HeldOnly<Oxel::Light>(handle)) lights_.push_back(light);
    vec3 lo, hi;
    // The longest side of the scene's box. It stays 1 when there is no box or its side is zero or
    // infinite, so that hair_at and the gradients have a usable length.
    scene_size = 1;
    if (environment_->GetBoundingBox(lo, hi)) {
        const float side = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
        if (side > 0 && std::isfinite(side)) scene_size = side;
    }
}

// Chooses the ray grid, the accuracy and the storage of one depth. Rays halve with each level and
// the allowed error doubles, since deeper light matters less to the result.
void TabelionIrradianceCaching::setup_level(int index) {
    GatheringLevel& level = levels[static_cast<std::size_t>(index)];
    // A shift by 32 or more is undefined for 32 bits, hence the bound of 31. At least 4 rays are
    // used, which gives a grid of 4 by 1, so M and N are not zero.
    const std::uint32_t r = static_cast<std::uint32_t>(std::max(gathering_rays, 0)) >> std::min(index, 31);
    const std::uint32_t t = r > 3 ? r : 4;
    if (accuracy == 0 && index > 0)
        level.accuracy = 0.1f * std::ldexp(1.0f, index - 1);
    else
        level.accuracy = accuracy * std::ldexp(1.0f, index);
    // Doubled level by level without end, the accuracy of the eighth level let one
    // record answer for a whole room and for faces turned away from its own.
    if (index > 0) level.accuracy = std::min(level.accuracy, std::max(accuracy, loosest_deeper_accuracy));
    // Looks for a grid with about pi times as many columns as rows and a product close to t. For
    // 100 rays s is 5.64, so h is 5 and l is 17; the candidates hold 85, 102, 90 and 108 rays, and
    // 17 by 6 wins. For 50 rays 12 by 4 and 13 by 4 miss equally, and the earlier one stays.
    const float s = std::sqrt(static_cast<float>(t) * 0.31830987f);
    const std::uint32_t h = static_cast<std::uint32_t>(s);
    const std::uint32_t l = static_cast<std::uint32_t>(s * 3.1415927f);
    const std::uint32_t candidates[4][2] = {{l, h}, {l, h + 1}, {l + 1, h}, {l + 1, h + 1}};
    auto miss = [t](const std::uint32_t* c) {
        const double d = static_cast<double>(c[0]) * c[1] - t;
        return d * d;
    };
    const std::uint32_t* best = candidates[0];
    for (int i = 1; i < 4; ++i)
        if (miss(candidates[i]) < miss(best)) best = candidates[i];
    level.M = best[0];
    level.N = best[1];
    level.n = level.M * level.N;
    // The hemisphere's 2 pi shared evenly among the rays; gather turns it into the footprint area
    // at each hit.
    level.solid_angle = 6.2831855f / static_cast<float>(level.n);
    // Storage only grows: a gathering then appends its continuations without
    // allocating.
    const std::uint32_t capacity = level.n * (1 + continuation_factor);
    // The reserve is more than a matter of speed: trace_specular and its caller hold references
    // into these arrays while entries are appended, and a reallocation would leave them dangling.
    if (level.capacity < capacity) {
        level.capacity = capacity;
        level.each_array([capacity](auto& v) { v.reserve(capacity); });
    }
    level.store = static_cast<std::size_t>(index) < stores.size() ? stores[static_cast<std::size_t>(index)].get()
                                                                  : nullptr;
}

// Prepares one level per gathering depth, and one more behind the last when secondary final
// gathering is active. Both depths are clamped first, since the number of stores and levels
// follows from them. The stores have to exist before setup_level runs, which takes their
// addresses.
void TabelionIrradianceCaching::setup_levels() {
    gathering_depth = std::clamp(gathering_depth, 0, max_gathering_depth);
    tracing_depth = std::clamp(tracing_depth, 0, max_tracing_depth);
    sampling_record.lobe_mask = tracing_mask;
    const int count = gathering_depth + (secondary_active ? 1 : 0);
    // Every level addresses its store: a kept array from a render with fewer levels
    // grows here, before any render thread reads it.
    if (stores.size() < static_cast<std::size_t>(count)) stores.resize(static_cast<std::size_t>(count));
    for (auto& store : stores) {
        if (!store) {
            IrradianceStore::ensure(store);
            vec3 lo{0, 0, 0}, hi{0, 0, 0};
            if (environment_) environment_->GetBoundingBox(lo, hi);
            store->plain.reset_root(lo, hi);
            store->gradient.reset_root(lo, hi);
            store->plain_minimum_size = store->gradient_minimum_size = 0.005f;
        }
    }
    // gather holds a reference to its level while deeper levels run, so this vector may not change
    // size during a render.
    levels.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) setup_level(i);
}

// Kept stores go through untouched apart from levels they lack, which setup_levels adds. Otherwise
// the tree in use, gradient or plain, starts again from an empty root over the scene's box.
void TabelionIrradianceCaching::build_stores() {
    const int count = gathering_depth + (secondary_active ? 1 : 0);
    if (kept) {
        setup_levels();
        return;
    }
    vec3 lo{0, 0, 0}, hi{0, 0, 0};
    if (environment_) environment_->GetBoundingBox(lo, hi);
    if (stores.size() < static_cast<std::size_t>(count)) stores.resize(static_cast<std::size_t>(count));
    for (auto& store : stores) {
        IrradianceStore::ensure(store);
        if (gradients_active) {
            store->gradient.reset_root(lo, hi);
            store->gradient_minimum_size = 0.005f;
        } else {
            store->plain.reset_root(lo, hi);
            store->plain_minimum_size = 0.005f;
        }
    }
    setup_levels();
}

// Makes a further thread's cache from one that is already set up: the wanted settings, what that
// set-up resolved from them, the view and the shared stores. It returns false if this cache is set
// up already. The thread number and the threading flag are not copied, so the caller has to set
// them.
bool TabelionIrradianceCaching::setup_from(const TabelionIrradianceCaching& first) {
    if (set_up) return false;
    set_up = true;
    kernel = first.kernel;
    set_modules(first.environment_handle_, first.direct_handle_, first.settings_handle_, first.secondary_handle_);
    ambient_lighting_wanted = first.ambient_lighting_wanted;
    sky_lighting_wanted = first.sky_lighting_wanted;
    light_sampling_wanted = first.light_sampling_wanted;
    caustics_wanted = first.caustics_wanted;
    secondary_final_gathering_wanted = first.secondary_final_gathering_wanted;
    gradients_wanted = first.gradients_wanted;
    neighbour_clamping = first.neighbour_clamping;
    gathering_depth_wanted = first.gathering_depth_wanted;
    tracing_depth_wanted = first.tracing_depth_wanted;
    radiance_limit = first.radiance_limit;
    minimum_pixel_reuse = first.minimum_pixel_reuse;
    maximum_pixel_reuse = first.maximum_pixel_reuse;
    secondary_threshold = first.secondary_threshold;
    tracing_mask = first.tracing_mask;
    gathering_rays = first.gathering_rays;
    accuracy = first.accuracy;
    secondary_name = first.secondary_name;
    owner = first.owner;
    secondary_thread_count = first.secondary_thread_count;
    ambient_active = first.ambient_active;
    sky_active = first.sky_active;
    constant_sky = first.constant_sky;
    emission_sampling = first.emission_sampling;
    last_level_light_sampling = first.last_level_light_sampling;
    hit_light_sampling = first.hit_light_sampling;
    emitting_models = first.emitting_models;
    secondary_active = first.secondary_active;
    caustics_active = first.caustics_active;
    gradients_active = first.gradients_active;
    diagnostics = first.diagnostics;
    background_colour = first.background_colour;
    ambient_colour = first.ambient_colour;
    gathering_depth = first.gathering_depth;
    tracing_depth = first.tracing_depth;
    camera_frame = first.camera_frame;
    pixel_factor = first.pixel_factor;
    scene_size = first.scene_size;
    total_gatherings = first.total_gatherings;
    total_interpolations = first.total_interpolations;
    stores = first.stores;
    // Comes last: it reads the tracing mask, the ray count, the accuracy and the stores copied
    // above.
    setup_levels();
    return true;
}

void TabelionIrradianceCaching::add_statistics(const TabelionIrradianceCaching& other) {
    total_gatherings += other.total_gatherings;
    total_interpolations += other.total_interpolations;
}

// Clears set_up so that the cache can be set up again, and drops the levels, whose store pointers
// own nothing. Tiles must be ended and settled before, because without levels their records have
// nowhere to go.
void TabelionIrradianceCaching::finish() {
    set_up = false;
    set_modules({}, {}, {}, {});
    levels.clear();
}

// Draws a direction in cell (i, j) of an M by N grid, with a density proportional to the cosine.
// The square of the cosine is uniform within stratum j: with N = 4, j = 3 and u2 = 0.5 it is
// 0.875, close to the normal, while j = 0 lies at the horizon. The floor keeps the direction just
// off the surface plane. Because the cosine is in the density, gather does not weight its rays by
// it.
vec3 TabelionIrradianceCaching::cosine_direction(random& generator, std::uint32_t i, std::uint32_t j,
                                                 std::uint32_t M, std::uint32_t N) {
    const float u1 = generator.next();
    const float u2 = generator.next();
    const float c2 = std::max((static_cast<float>(j) + u2) / static_cast<float>(N), 0.0000001f);
    const float phi = (static_cast<float>(i) + u1) / static_cast<float>(M) * 6.2831855f;
    const float s = std::sqrt(std::max(1 - c2, 0.0f));
    return {std::cos(phi) * s, std::sin(phi) * s, std::sqrt(c2)};
}

// Gives the frame of the hemisphere over a hit, turned to the viewer's side and moved slightly off
// the surface. An alternate normal replaces the direction of the shading frame but not its origin.
transform TabelionIrradianceCaching::frame_at_hit(const vec3& viewer, const HitRecord& hit,
                                                  const vec3* alternate_normal) const {
    transform frame = alternate_normal
                          ? transform::frame_from_normal(hit.shading.shading_frame.origin, *alternate_normal)
                          : hit.shading.shading_frame;
    const vec3 d = viewer - frame.origin;
    if (dot(d, frame.z_axis) < 0) {
        frame.kind = std::max(frame.kind, static_cast<int>(transform::orthonormal));
        // Two axes are turned, not one, so that the frame keeps its handedness.
        frame.y_axis = -frame.y_axis;
        frame.z_axis = -frame.z_axis;
    }
    // Off the surface on the viewer's side by a hair, so that the hemisphere's rays
    // do not find the surface they start on. A longer pull moves the gathering to
    // another point: towards the viewer by 0.05 of the scene's size the front of a
    // block beside the open side of a box read 20 % dark, its ceiling 9 %.
    vec3 n = hit.shading.geometric_frame.z_axis;
    // Written as a negation so that a normal with NaN components fails the test too; the already
    // turned shading normal then takes its place.
    if (!(std::fabs(dot(n, n) - 1) < 0.001f)) n = frame.z_axis;
    if (dot(n, d) < 0) n = -n;
    frame.origin += n * hair_at(frame.origin);
    return frame;
}

// The step off the surface: a share of the scene's size, but large enough to survive float
// rounding far from the origin. In a scene of size 10, at a coordinate of 1000, the first term is
// 0.001 and the second 0.04, so 0.04 is used.
float TabelionIrradianceCaching::hair_at(const vec3& o) const {
    const float reach = std::max({std::fabs(o.x), std::fabs(o.y), std::fabs(o.z)});
    return std::max(0.0001f * scene_size, 0.00004f * reach);
}

// Gives a small shift of the ray origin along the surface towards the viewer, or zero. Its length
// is at most one hair, because the part of d along the surface is no longer than d itself.
vec3 TabelionIrradianceCaching::lead_towards(const vec3& viewer, const transform& frame) const {
    // Along the surface only, so that the rays stand as far off it as the frame's
    // origin does; and only where a surface crosses the short way through the
    // origin, so that everywhere else the rays leave from the point they light.
    const vec3 d = viewer - frame.origin;
    const float view = length(d);
    const float hair = hair_at(frame.origin);
    // The negated test turns away a NaN distance as well as a viewer within four hairs, for whom
    // the shift would be large against the view.
    if (!(view > 4 * hair) || !environment_) return vec3{0, 0, 0};
    const vec3 lead = (d - frame.z_axis * dot(frame.z_axis, d)) * (hair / view);
    const vec3 start = frame.origin + lead;
    // The test segment runs from the shifted point through the origin to half a shift beyond it,
    // so a surface lying exactly at the origin is crossed and not merely touched.
    const vec3 end = frame.origin - lead * 0.5f;
    std::uint8_t crossed = 0;
    environment_->IsOccludedBatch(1, start, &end, &crossed, static_cast<unsigned>(thread_index));
    return crossed ? lead : vec3{0, 0, 0};
}

// Looks for records that can answer for this frame within the level's accuracy; out is written
// only on success. Inside a tile, level 0 also searches the tile's own trees, since those records
// are not yet in the store. Records of other tiles stay unseen until settle_tiles has run.
bool TabelionIrradianceCaching::interpolate(int index, const transform& frame, shading_color& out) const {
    const GatheringLevel& level = levels[static_cast<std::size_t>(index)];
    const IrradianceStore* store = level.store;
    if (!store) return false;
    float e[3];
    bool found;
    const bool own = in_tile_ && index == 0;
    const IrradianceTree* plain = own ? &tile_plain_ : nullptr;
    const IrradianceGradientTree* gradient = own ? &tile_gradient_ : nullptr;
    if (multi_threaded) {
        // A shared lock lets the render threads read together and holds off only the ones that
        // insert. It is released on return, before any gathering, so store_record can take the
        // lock itself.
        std::shared_lock<std::shared_mutex> read(store->lock);
        found = gradients_active
                    ? IrradianceStore::interpolate_gradient(store->gradient, frame, e, level.accuracy, gradient)
                    : IrradianceStore::interpolate(store->plain, frame, e, level.accuracy, plain);
    } else {
        found = gradients_active
                    ? IrradianceStore::interpolate_gradient(store->gradient, frame, e, level.accuracy, gradient)
                    : IrradianceStore::interpolate(store->plain, frame, e, level.accuracy, plain);
    }
    if (found) out = shading_color(e[0], e[1], e[2]);
    return found;
}

// Decides between interpolating and gathering at level 0 and then adds the caustics of the
// secondary estimator. With a gathering depth of 0 only the caustics are left.
shading_color TabelionIrradianceCaching::irradiance_at_frame(const transform& frame, bool caustics, const vec3& lead) {
    shading_color e(0, 0, 0);
    if (gathering_depth != 0 && !levels.empty()) {
        if (levels[0].accuracy == 0) {
            e = gather(frame, 0, nullptr, lead);
            ++total_gatherings;
        } else if (interpolate(0, frame, e)) {
            ++total_interpolations;
            // In the diagnostic picture interpolated points turn black and gathered ones white.
            // The records in the store keep their real values, so the setting changes the output
            // alone.
            if (diagnostics) e = shading_color(0, 0, 0);
        } else {
            e = gather(frame, 0, nullptr, lead);
            ++total_gatherings;
            if (diagnostics) e = shading_color(1, 1, 1);
        }
    }
    if (caustics_active && caustics && secondary_) {
        shading_color k(0, 0, 0);
        if (secondary_->EstimateRadiance(frame.origin, frame.z_axis, k, 2, sampling_record.generator, thread_index))
            e += k;
    }
    return e;
}

// With an alternate normal the result fades as that normal turns away from the surface's own.
shading_color TabelionIrradianceCaching::irradiance_at_hit(const vec3& viewer, const HitRecord& hit, bool caustics,
                                                           const vec3* alternate_normal) {
    const transform frame = frame_at_hit(viewer, hit, alternate_normal);
    float c = 1;
    if (alternate_normal) {
        c = dot(*alternate_normal, hit.shading.shading_frame.z_axis);
        // Tested before gathering, so a normal at a right angle or turned away costs nothing; NaN
        // ends here too.
        if (!(c > 0)) return shading_color(0, 0, 0);
    }
    shading_color e = irradiance_at_frame(frame, caustics, lead_towards(viewer, frame));
    // The factor is 1 for c = 1, 0.5 for c = 0.75, and goes to 0 with c. The test c < 1 also keeps
    // a c rounded to just above 1 out of the square root.
    if (c < 1) e *= 1 - std::sqrt(1 - c);
    return e;
}

shading_color TabelionIrradianceCaching::irradiance_at_point(const vec3& point, const vec3& normal, bool caustics) {
    return irradiance_at_frame(transform::frame_from_normal(point, normal), caustics);
}

// Answers for a hit of the level above, with that level's point as the viewer. Level index has its
// own arrays, so the caller's hits and radiances survive the nested gathering. The hit goes along
// so that direct_irradiance can use the true surface point.
shading_color TabelionIrradianceCaching::deeper_irradiance(int index, const HitRecord& hit, const vec3& viewer) {
    const transform frame = frame_at_hit(viewer, hit, nullptr);
    shading_color e(0, 0, 0);
    if (levels[static_cast<std::size_t>(index)].accuracy > 0 && interpolate(index, frame, e)) {
        ++total_interpolations;
        return e;
    }
    ++total_gatherings;
    return gather(frame, index, &hit, lead_towards(viewer, frame));
}

// Follows the mirror, glass and transparent lobes of hit k and appends each new hit to the level's
// arrays, recursively up to the tracing depth. A new entry remembers its root, the gathering ray
// it descends from, and the product of the weights along the path. When no further room is left,
// the remaining directions are dropped.
void TabelionIrradianceCaching::trace_specular(GatheringLevel& level, std::uint32_t k, int depth) {
    const HitRecord& from = level.hits[k];
    const vec3 h = from.shading.shading_frame.origin;
    const vec3 view = from.shading.shading_frame.inverse_vector(-level.directions[k]);
    const material& m = material_of(from);
    ScatterRecord& record = sampling_record;
    // Every direction the material scatters into at this hit, before any is followed.
    struct Scatter {
        vec3 local;
        shading_color weight;
        std::uint32_t lobe;
    };
    constexpr int most_calls = 64;
    Scatter scatters[most_calls];
    int count = 0;
    std::uint32_t cursor = 0;
    // A material's sequence ends by setting the cursor to all ones; a bound on the
    // calls keeps a faulty one from looping.
    for (int calls = 0; calls < most_calls && cursor != ~std::uint32_t(0); ++calls) {
        record.sample_index = cursor;
        Scatter& s = scatters[count];
        s.weight = shading_color(0, 0, 0);
        const bool sampled = m.sample_default(view, level.hits[k].shading, record, s.local, s.weight);
        cursor = record.sample_index;
        if (!sampled) continue;
        s.lobe = record.sampled_lobe;
        ++count;
    }
    if (count == 0) return;
    const std::size_t size = level.hits.size();
    // Splitting is allowed only if, after it, path_room entries remain for each gathering ray that
    // still waits for its own trace. Otherwise early rays could use up the arrays and leave later
    // ones without a continuation.
    const std::size_t room = level.capacity > size ? level.capacity - size : 0;
    const std::size_t kept = static_cast<std::size_t>(level.pending_traces) * path_room;
    int first = 0, last = count;
    if (count > 1 && !(static_cast<std::size_t>(count) + kept <= room)) {
        // One direction for all: each taken with the chance of its share of the
        // weight, which it then carries whole.
        float total = 0;
        int chosen = -1;
        random& generator = *record.generator;
        for (int i = 0; i < count; ++i) {
            const shading_color& w = scatters[i].weight;
            const float share = w.r + w.g + w.b;
            if (!(share > 0) || !std::isfinite(share)) continue;
            total += share;
            // Picks one direction in a single pass without storing the sums. With shares 1 and 3
            // the second replaces the first with a chance of 3 / 4.
            if (chosen < 0 || generator.next() * total < share) chosen = i;
        }
        if (chosen < 0) return;
        const shading_color& w = scatters[chosen].weight;
        // Dividing by the chance of being picked keeps the expected light unchanged: for shares 1
        // and 3 the second carries 4 / 3 of its weight, three times out of four.
        scatters[chosen].weight *= total / (w.r + w.g + w.b);
        first = chosen;
        last = chosen + 1;
    }
    for (int i = first; i < last; ++i) {
        // Guards the references into the arrays, which stay valid only while nothing grows past
        // the reserved capacity.
        if (level.hits.size() >= level.capacity) return;
        const Scatter& s = scatters[i];
        const vec3 direction = level.hits[k].shading.shading_frame.apply_vector(s.local);
        const std::uint32_t index = static_cast<std::uint32_t>(level.hits.size());
        level.hits.emplace_back();
        level.directions.push_back(direction);
        level.throughputs.push_back(level.throughputs[k] * s.weight);
        level.roots.push_back(level.roots[k]);
        // A negative distance says that this path does not count as seeing further. Only an
        // unbroken run of transparent lobes from the gathering ray replaces it below with the
        // length so far.
        level.distances.push_back(-1);
        level.radiances.emplace_back(0, 0, 0);
        level.radiance_pointers.push_back(nullptr);
        level.estimates.emplace_back(0, 0, 0);
        level.estimate_pointers.push_back(nullptr);
        const Ray ray{h, h + direction, direction, 0, 1};
        HitRecord& next = level.hits[index];
        const bool found = environment_->ContinueRay(level.hits[k], ray, next, static_cast<unsigned>(thread_index),
                                                     0.001f);
        // Marks the miss, so that gather gives this path the sky.
        if (!found) next.shading.piece = -1;
        if (s.lobe == lobe::transparent && level.distances[k] >= 0)
            level.distances[index] =
                found ? level.distances[k] + length(next.shading.shading_frame.origin - h) : far_distance;
        // The first call has depth 0, so a tracing depth of 1 permits one continuation per path
        // and 5 permits five.
        if (found && depth + 1 < tracing_depth && (material_of(next).active_lobes() & tracing_mask) != 0)
            trace_specular(level, index, depth + 1);
    }
}

// Adds up the light that reaches the point straight from the scene's lights, each taken at the
// origin of its frame. Lights that are disabled or have noShadow or negativeLight set are left
// out.
shading_color TabelionIrradianceCaching::direct_irradiance(const transform& frame, const HitRecord* surface) {
    shading_color result(0, 0, 0);
    // Light arrives at the surface, not at the point pulled off it for the
    // hemisphere's rays: near a light the pull would raise 1 / r^2 by far more than
    // the accuracy. The surface's own record lets the shadow ray step off its face.
    const vec3 p = surface ? surface->shading.shading_frame.origin : frame.origin;
    const vec3& z = frame.z_axis;
    if (surface) {
        // A member is used instead of a local so that a full hit record need not be built for each
        // call. Without a surface its four origins all have to be set to the point.
        gathering_point_ = *surface;
    } else {
        gathering_point_.reset();
        gathering_point_.shading.shading_frame.origin = p;
        gathering_point_.shading.geometric_frame.origin = p;
        gathering_point_.shading.front_origin = p;
        gathering_point_.shading.back_origin = p;
    }
    for (const Oxel::Light* light : lights_) {
        if (!light->enabled || light->noShadow || light->negativeLight) continue;
        const vec3 v = p - light->frame.origin;
        const float zv = dot(z, v);
        // v runs from the light to the point, so a light above the surface gives a negative value.
        // The test also excludes a light at the point itself, for which the division by the length
        // below would fail.
        if (!(zv < 0)) continue;
        const emittance& emitter = *light->GetEmittanceModule()->GetEmittance();
        shading_color radiance(0, 0, 0);
        if (!emitter.radiance_to_point(gathering_point_.shading, light->frame.inverse_vector(v), radiance)) continue;
        light_point_.shading.shading_frame.origin = light->frame.origin;
        light_point_.shading.geometric_frame.origin = light->frame.origin;
        light_point_.shading.front_origin = light->frame.origin;
        light_point_.shading.back_origin = light->frame.origin;
        shading_color t(1, 1, 1);
        if (!Oxel::TraceShadowTransmittance(gathering_point_, light_point_, *environment_, t, shadow_scratch_,
                                            static_cast<unsigned>(thread_index)))
            continue;
        // -zv over the length is the cosine at the surface; t is what the surfaces in between let
        // through.
        result += radiance * t * (-zv / length(v) * light->multiplier);
    }
    return result;
}

// Gathers the irradiance over the frame's hemisphere and stores it as a record if the level
// interpolates. It shoots the grid of rays, follows mirrors and glass, adds the sources of light
// to each hit's radiance, folds continuations into their roots, limits outliers and averages.
// Entries 0 to n - 1 are the gathering rays and the rest are continuations. The lead shifts only
// where the rays start; the record is placed at the frame's origin.
shading_color TabelionIrradianceCaching::gather(const transform& frame, int index, const HitRecord* surface,
                                                const vec3& lead) {
    GatheringLevel& level = levels[static_cast<std::size_t>(index)];
    const std::uint32_t n = level.n, M = level.M, N = level.N;
    const float a = level.accuracy;
    const vec3 p = frame.origin;
    random& generator = *sampling_record.generator;
    const unsigned thread = static_cast<unsigned>(thread_index);

    // Cuts off the continuations of the gathering before. Surviving entries keep old values, so
    // the throughputs are set back to 1 here.
    level.each_array([n](auto& v) { v.resize(n); });
    std::fill(level.throughputs.begin(), level.throughputs.end(), shading_color(1, 1, 1));
    for (std::uint32_t i = 0; i < n; ++i) {
        // The ray index is row times M plus column, the column being the angle around the normal.
        // limit_radiances and compute_gradients find neighbours by this layout.
        const vec3 d = cosine_direction(generator, i % M, i / M, M, N);
        level.directions[i] = frame.x_axis * d.x + frame.y_axis * d.y + frame.z_axis * d.z;
        level.roots[i] = i;
    }

    const vec3 from = p + lead;
    environment_->IntersectBatch(n, from, level.directions.data(), level.hits.data(), thread);
    auto continued = [this](const HitRecord& hit) {
        return tracing_depth != 0 && has_hit(hit) && (material_of(hit).active_lobes() & tracing_mask) != 0;
    };
    // Counted before any trace and lowered as each begins, so trace_specular knows how many rays
    // still need room.
    level.pending_traces = 0;
    if (tracing_depth != 0)
        for (std::uint32_t i = 0; i < n; ++i) level.pending_traces += continued(level.hits[i]) ? 1 : 0;
    float dmin = far_distance;
    for (std::uint32_t i = 0; i < n; ++i) {
        HitRecord& hit = level.hits[i];
        if (!has_hit(hit)) {
            level.distances[i] = far_distance;
            continue;
        }
        // The floor keeps dmin, and with it 1 / dmin below, from reaching a division by zero.
        const float t = std::max(length(hit.shading.shading_frame.origin - from), 0.00001f);
        level.distances[i] = t;
        hit.shading.footprint_area = t * t * level.solid_angle;
        dmin = std::min(dmin, t);
        if (continued(hit)) {
            --level.pending_traces;
            trace_specular(level, i, 0);
        }
    }
    // The arrays do not grow after this, so the pointers into them taken here stay good until the
    // gathering ends.
    const std::size_t count = level.hits.size();
    for (std::size_t k = 0; k < count; ++k) {
        level.radiances[k] = shading_color(0, 0, 0);
        level.radiance_pointers[k] = &level.radiances[k];
        level.estimates[k] = shading_color(0, 0, 0);
        level.estimate_pointers[k] = &level.estimates[k];
    }

    // Has to run before the secondary final gathering, which marks hits as misses to take them
    // out; later, the sky would be added to those as well.
    if (sky_active)
        for (std::size_t k = 0; k < count; ++k)
            if (!has_hit(level.hits[k]))
                level.radiances[k] =
                    constant_sky ? background_colour : settings_->GetSkyRadiance(normalize(level.directions[k]));

    // At the last level, first hits nearer than the threshold are gathered once more in the extra
    // level. Such a hit is then marked as a miss, so that the direct light, the secondary
    // estimator and the steps after them do not light it a second time.
    if (secondary_active && index + 1 == gathering_depth) {
        for (std::uint32_t i = 0; i < n; ++i) {
            HitRecord& hit = level.hits[i];
            if (!has_hit(hit) || !(level.distances[i] < secondary_threshold)) continue;
            shading_color reflectance(0, 0, 0);
            if (!material_of(hit).lobe_reflectance(towards_in_frame(hit, p), hit.shading, reflectance, lobe::diffuse))
                continue;
            const shading_color e2 = deeper_irradiance(index + 1, hit, p);
            level.radiances[i] += e2 * reflectance * inverse_pi;
            hit.shading.piece = -1;
        }
    }

    // The direct light of the hits comes from the direct light estimator, at every
    // level when it can (the last one left to a secondary estimator that brings its
    // own); then no level gathers the light that emitters send straight to its own
    // point, which that estimator already gave at the hits of the level above, only
    // what reaches it through mirrors and glass. Gathered from few rays instead, a
    // small bright emitter made deep records either black or many times too bright,
    // and the bright ones, whose rays went far, also reached furthest. The secondary
    // level gathers it all: its point is a hit taken out of the level above, which
    // lights it no further.
    const bool last = index + 1 >= gathering_depth;
    const bool light_sampling = last ? last_level_light_sampling : hit_light_sampling;
    const bool sample_emission = emission_sampling && index > 0 && (!hit_light_sampling || index >= gathering_depth);
    // Index of the first hit whose own emission counts. With emission sampling and light sampling
    // at the hits, a depth of 2 and a secondary level, level 0 takes none, level 1 only the
    // continuations from n on, and the secondary level takes all.
    const std::size_t first_emitting = sample_emission ? 0 : emission_sampling && index > 0 ? n : count;

    if (light_sampling)
        for (std::size_t k = 0; k < count; ++k) {
            HitRecord& hit = level.hits[k];
            if (!has_hit(hit)) continue;
            shading_color direct(0, 0, 0);
            if (direct_->EstimateSurface(p, hit, direct, &generator, thread_index)) level.radiances[k] += direct;
        }

    if (secondary_ && index + 1 >= gathering_depth) {
        // Where the light was sampled above, the secondary estimator leaves the direct
        // light out; otherwise its radiance is whole.
        if (light_sampling) {
            // The result goes into estimates and is then added, so that the direct light already
            // in the radiances is kept.
            secondary_->EstimateBatch(static_cast<unsigned>(count), p, level.hits.data(),
                                      level.estimate_pointers.data(),
                                      Oxel::estimate::diffuse | Oxel::estimate::direct_light_added, &generator,
                                      thread_index);
            for (std::size_t k = 0; k < count; ++k) level.radiances[k] += level.estimates[k];
        } else {
            secondary_->EstimateBatch(static_cast<unsigned>(count), p, level.hits.data(),
                                      level.radiance_pointers.data(), Oxel::estimate::diffuse, &generator,
                                      thread_index);
        }
    }

    if (ambient_active)
        for (std::size_t k = 0; k < count; ++k) {
            HitRecord& hit = level.hits[k];
            if (!has_hit(hit)) continue;
            shading_color reflectance(0, 0, 0);
            if (material_of(hit).lobe_reflectance(towards_in_frame(hit, p), hit.shading, reflectance, lobe::ambient))
                level.radiances[k] += reflectance * ambient_colour;
        }

    // Light from further bounces. The diffuse reflectance is asked first, so a hit without any
    // costs no deeper gathering, and the factor 1 / pi turns irradiance into reflected radiance.
    if (index + 1 < gathering_depth)
        for (std::size_t k = 0; k < count; ++k) {
            HitRecord& hit = level.hits[k];
            if (!has_hit(hit)) continue;
            shading_color reflectance(0, 0, 0);
            if (!material_of(hit).lobe_reflectance(towards_in_frame(hit, p), hit.shading, reflectance, lobe::diffuse))
                continue;
            const shading_color e2 = deeper_irradiance(index + 1, hit, p);
            level.radiances[k] += e2 * reflectance * inverse_pi;
        }

    if (emitting_models)
        for (std::size_t k = first_emitting; k < count; ++k) {
            HitRecord& hit = level.hits[k];
            if (!has_hit(hit) || hit.face_index == -1 || !hit.model || hit.model->emittance.empty()) continue;
            const emittance& emitter = *hit.model->GetEmittance()->GetEmittance();
            if (emitter.is_black()) continue;
            shading_color le(0, 0, 0);
            if (emitter.radiance_in_direction(hit.shading,
                                              hit.shading.shading_frame.inverse_vector(-level.directions[k]), le))
                level.radiances[k] += le;
        }

    shading_color sum(0, 0, 0);
    // A path that went on through transparent surfaces adds its light to its root's cell and
    // lengthens that cell's distance, so the limit and the gradients treat the cell as seeing that
    // far. The light of other paths goes straight into the sum and is not limited. This must come
    // before both steps, which work on the first n cells only.
    for (std::size_t k = n; k < count; ++k) {
        const shading_color r = level.radiances[k] * level.throughputs[k];
        const std::uint32_t root = level.roots[k];
        if (level.distances[k] >= 0 && level.distances[k] > level.distances[root]) {
            level.radiances[root] += r;
            level.distances[root] = level.distances[k];
        } else {
            sum += r;
        }
    }

    if (radiance_limit > 0) limit_radiances(level.radiances.data(), M, N, radiance_limit);
    for (std::uint32_t i = 0; i < n; ++i) sum += level.radiances[i];

    float translational[9] = {}, rotational[9] = {};
    if (gradients_active && M != 0) compute_gradients(level, frame, translational, rotational);

    // The cosine is already in the density of the rays, so pi over n is the whole weight: a
    // radiance of 1 from everywhere sums to n and gives pi.
    shading_color e = sum * (pi / static_cast<float>(n));
    if (sample_emission) e += direct_irradiance(frame, surface);

    const float total = e.r + e.g + e.b;
    // Both tests are needed: the first catches NaN and negative sums, the second infinity.
    // Returning here also keeps such a value out of the store, where interpolation would spread
    // it.
    if (!(total >= 0) || !std::isfinite(total)) return shading_color(0, 0, 0);
    // Without an accuracy nothing interpolates, and without a hit there is no distance to derive a
    // radius from, so the estimate is returned unstored.
    if (!(a > 0) || dmin == far_distance) return e;

    // The nearest first hit sets how far the record may be used; it is stored as an inverse, so a
    // smaller q reaches further.
    float q = 1 / dmin;
    if (pixel_factor > 0 && (minimum_pixel_reuse > 0 || maximum_pixel_reuse > 0)) {
        const vec3 d = p - camera_frame.origin;
        const float dl = length(d);
        const float cosf = std::max(dl > 0 ? std::fabs(dot(frame.z_axis, d) / dl) : 1.0f, 0.25f);
        const float s = std::fabs(pixel_factor * 2.5f * a * cosf / dot(d, camera_frame.z_axis));
        // Lets a record reach at least some pixels. With a minimum of 1 and a nearest hit at 0.1,
        // q is 10; if s is 4, q drops to 4 and the radius grows to 0.25.
        if (s < q * minimum_pixel_reuse) q = s / minimum_pixel_reuse;
        if (minimum_pixel_reuse < maximum_pixel_reuse && q * maximum_pixel_reuse < s) q = s / maximum_pixel_reuse;
    }
    store_record(level, frame, e, q, translational, rotational);
    return e;
}

// Cuts each colour channel of a cell down to the smallest of its neighbours plus the limit: next
// to a 0.2, with a limit of 1, a 50 becomes 1.2. Columns wrap around, as they go round the normal;
// rows end at the normal and at the horizon. The cells are changed in place, so a cut cell is what
// the next ones compare with.
void TabelionIrradianceCaching::limit_radiances(shading_color* cells, std::uint32_t M, std::uint32_t N,
                                                float limit) {
    auto channel = [cells](std::uint32_t cell, int c) -> float& {
        return c == 0 ? cells[cell].r : c == 1 ? cells[cell].g : cells[cell].b;
    };
    for (std::uint32_t row = 0; row < N; ++row)
        for (std::uint32_t column = 0; column < M; ++column) {
            const std::uint32_t cell = row * M + column;
            const std::uint32_t left = row * M + (column == 0 ? M - 1 : column - 1);
            const std::uint32_t right = row * M + (column + 1 == M ? 0 : column + 1);
            for (int c = 0; c < 3; ++c) {
                float m = std::min(channel(left, c), channel(right, c));
                if (row > 0) m = std::min(m, channel(cell - M, c));
                if (row + 1 < N) m = std::min(m, channel(cell + M, c));
                float& v = channel(cell, c);
                if (v > m + limit) v = m + limit;
            }
        }
}

namespace {

IrradianceRecord plain_record(const vec3& position, const vec3& normal, const shading_color& e, float q) {
    IrradianceRecord record;
    record.position = position;
    record.normal = normal;
    record.irradiance[0] = e.r, record.irradiance[1] = e.g, record.irradiance[2] = e.b;
    record.inverse_radius = q;
    return record;
}

IrradianceGradientRecord gradient_record(const vec3& position, const vec3& normal, const shading_color& e, float q,
                                         const float* translational, const float* rotational) {
    IrradianceGradientRecord record;
    record.position = position;
    record.normal = normal;
    record.irradiance[0] = e.r, record.irradiance[1] = e.g, record.irradiance[2] = e.b;
    std::copy(translational, translational + 9, record.translational);
    std::copy(rotational, rotational + 9, record.rotational);
    record.inverse_radius = q;
    return record;
}

// The neighbour clamping's query for a record whose radius was `before` when the
// pass began.
IrradianceQuery clamping_query(const IrradianceRecord& record, float before, float a) {
    IrradianceQuery query;
    query.start(record.position, record.normal, 2.5f * a);
    query.neighbour_inverse_radius = before;
    return query;
}

// Larger reach, larger node: with a = 0.25 and an inverse radius of 2 the size is about 0.47. The
// minimum stops records with tiny radii from driving the tree ever deeper.
void insert_gradient(IrradianceGradientTree& tree, const IrradianceGradientRecord& record, float a,
                     float minimum_size) {
    tree.insert(record, std::max(3.75f * a / record.inverse_radius, minimum_size));
}

}  // namespace

// The record comes by value because clamping changes its radius. Clamping runs before the
// insertion, so the record does not meet itself, and the node size follows from the clamped
// radius. For a shared tree the caller has to hold the write lock.
void TabelionIrradianceCaching::add_plain(IrradianceTree& tree, IrradianceRecord record, float before, float a,
                                          float minimum_size) const {
    if (neighbour_clamping) clamp_radii(tree, clamping_query(record, before, a), record.inverse_radius);
    tree.insert(record, std::max(3.75f * a / record.inverse_radius, minimum_size));
}

// Puts a finished gathering into the tile's trees or the shared store, whichever the level and the
// tile state call for. An inverse radius that is zero, negative, NaN or infinite is refused, since
// the node size divides by it.
void TabelionIrradianceCaching::store_record(GatheringLevel& level, const transform& frame, const shading_color& e,
                                             float q, const float* translational, const float* rotational) {
    IrradianceStore* store = level.store;
    if (!store || !(q > 0) || !std::isfinite(q)) return;
    const vec3 normal = unit_or_same(frame.z_axis);
    const float a = level.accuracy;
    // A record of level 0 made in a tile is the tile's own until it settles.
    const bool own = in_tile_ && &level == &levels.front();
    // Made without locking: the tile's own trees need no lock, and a render with one thread takes
    // none at all.
    std::unique_lock<std::shared_mutex> write(store->lock, std::defer_lock);
    if (gradients_active) {
        const IrradianceGradientRecord record = gradient_record(frame.origin, normal, e, q, translational, rotational);
        if (own) {
            insert_gradient(tile_gradient_, record, a, store->gradient_minimum_size);
            return;
        }
        if (multi_threaded) write.lock();
        insert_gradient(store->gradient, record, a, store->gradient_minimum_size);
        return;
    }
    IrradianceRecord record = plain_record(frame.origin, normal, e, q);
    if (own) {
        // The store's records are read by the other tiles of the phase: only the new
        // radius shrinks against them now; they are clamped when the tile settles.
        // (Keeping the radii the tile shrank there for its own lookups took most of
        // a render's time and changed no region's light.)
        if (neighbour_clamping) {
            std::shared_lock<std::shared_mutex> read(store->lock, std::defer_lock);
            if (multi_threaded) read.lock();
            clamp_new_radius(store->plain, clamping_query(record, q, a), record.inverse_radius);
        }
        add_plain(tile_plain_, record, q, a, store->plain_minimum_size);
        return;
    }
    if (multi_threaded) write.lock();
    add_plain(store->plain, record, q, a, store->plain_minimum_size);
}

namespace {

// A tree's records, parents before children and children in slot order: the same
// order for the same records inserted in the same order.
template <class Record>
void collect(const IrradianceCacheNode<Record>& root, std::vector<Record>& out) {
    std::vector<const IrradianceCacheNode<Record>*> nodes{&root};
    while (!nodes.empty()) {
        const IrradianceCacheNode<Record>* node = nodes.back();
        nodes.pop_back();
        out.insert(out.end(), node->records.begin(), node->records.end());
        // Pushed from last to first, so that the stack gives them back in slot order.
        for (std::uint32_t i = node->child_count; i-- > 0;) nodes.push_back(node->children[i]);
    }
}

}  // namespace

// Opens a tile, whose key later decides its place among the others. A tile still open is ended
// first, so its records are not lost. Nothing is opened when level 0 has no store or an accuracy
// of 0, as no records would be made.
void TabelionIrradianceCaching::begin_tile(std::uint64_t key) {
    if (in_tile_) end_tile();
    if (levels.empty() || !levels.front().store || !(levels.front().accuracy > 0)) return;
    const IrradianceStore& store = *levels.front().store;
    clear_tile();
    // The tile's trees span the store's box, so that a record lands in the same
    // place in both.
    tile_plain_.min = store.plain.min, tile_plain_.max = store.plain.max;
    tile_gradient_.min = store.gradient.min, tile_gradient_.max = store.gradient.max;
    tile_key_ = key;
    in_tile_ = true;
}

// Moves the tile's records to the store's waiting list and empties the tile's trees. They are not
// in the octree yet, so until settle_tiles even this thread no longer finds them. Without an open
// tile the call does nothing.
void TabelionIrradianceCaching::end_tile() {
    if (!in_tile_) return;
    in_tile_ = false;
    IrradianceStore* store = levels.empty() ? nullptr : levels.front().store;
    PendingTile tile;
    tile.key = tile_key_;
    collect(tile_plain_, tile.plain);
    collect(tile_gradient_, tile.gradient);
    if (store && (!tile.plain.empty() || !tile.gradient.empty())) {
        std::unique_lock<std::shared_mutex> write(store->lock, std::defer_lock);
        if (multi_threaded) write.lock();
        store->pending.push_back(std::move(tile));
    }
    clear_tile();
}

void TabelionIrradianceCaching::clear_tile() {
    tile_plain_.free_children();
    tile_plain_.records.clear();
    tile_gradient_.free_children();
    tile_gradient_.records.clear();
}

// Inserts the waiting tiles into the shared trees of level 0. Any cache that shares the store can
// do it for all.
void TabelionIrradianceCaching::settle_tiles() {
    if (levels.empty() || !levels.front().store) return;
    IrradianceStore& store = *levels.front().store;
    const float a = levels.front().accuracy;
    std::unique_lock<std::shared_mutex> write(store.lock, std::defer_lock);
    if (multi_threaded) write.lock();
    if (store.pending.empty()) return;
    // Threads end tiles in an order that changes from run to run; sorting by key makes the
    // insertion order, and with it the clamping and the tree, independent of that. Tiles with
    // equal keys keep the order they arrived in.
    std::stable_sort(store.pending.begin(), store.pending.end(),
                     [](const PendingTile& l, const PendingTile& r) { return l.key < r.key; });
    for (const PendingTile& tile : store.pending) {
        for (const IrradianceGradientRecord& record : tile.gradient)
            insert_gradient(store.gradient, record, a, store.gradient_minimum_size);
        // In the tile a record was clamped without changing those in the store; add_plain now does
        // the full pass, starting from the radius the tile left it with.
        for (const IrradianceRecord& record : tile.plain)
            add_plain(store.plain, record, record.inverse_radius, a, store.plain_minimum_size);
    }
    store.pending.clear();
}

// Estimates how the irradiance changes when the point moves or the normal turns, from the
// differences between neighbouring cells and the distances seen through them. It works on the
// limited radiances that gather has just summed. Each result holds three rows, for x, y and z, of
// red, green and blue.
void TabelionIrradianceCaching::compute_gradients(const GatheringLevel& level, const transform& frame,
                                                  float translational[9], float rotational[9]) const {
    const std::uint32_t n = level.n, M = level.M, N = level.N;
    const vec3& X = frame.x_axis;
    const vec3& Y = frame.y_axis;
    const vec3& Z = frame.z_axis;
    const vec3& P = frame.origin;
    auto add = [](float g[9], const vec3& v, const shading_color& c) {
        const float rgb[3] = {c.r, c.g, c.b};
        for (int k = 0; k < 3; ++k) {
            g[k] += v.x * rgb[k];
            g[3 + k] += v.y * rgb[k];
            g[6 + k] += v.z * rgb[k];
        }
    };
    // Cell of row r (0 around the normal) and column k: theta stratum j = N - 1 - r.
    auto cell = [&](std::uint32_t r, std::uint32_t k) { return (N - 1 - r) * M + k; };
    // How the distance to the nearer of two cells weighs their difference.
    auto nearer = [&](std::uint32_t a, std::uint32_t b, float& dm, float& g) {
        const std::uint32_t c = level.distances[a] <= level.distances[b] ? a : b;
        dm = level.distances[c];
        // If both cells saw nothing, nothing between them can shift as the point moves, so the
        // pair adds nothing.
        if (!(dm < far_distance)) return false;
        const HitRecord& h = level.hits[c];
        const vec3 w = unit_or_same(P - h.shading.shading_frame.origin);
        g = dot(w, h.shading.shading_frame.z_axis);
        return true;
    };
    for (std::uint32_t r = 0; r < N; ++r) {
        const float fn = static_cast<float>(N);
        // Sines of the ring's inner and outer edge, and below the squared cosine of the inner one.
        // With N = 4, ring 1 runs from 0.5 to 0.71 and the squared cosine is 0.75.
        const float s_minus = std::sqrt(static_cast<float>(r) / fn);
        const float s_plus = std::sqrt(static_cast<float>(r + 1) / fn);
        const float c2_minus = 1 - static_cast<float>(r) / fn;
        for (std::uint32_t k = 0; k < M; ++k) {
            const std::uint32_t i = cell(r, k);
            const float phi = 6.2831855f * static_cast<float>(k) / static_cast<float>(M);
            // u points outwards along the surface at the cell's angle and v a quarter turn
            // further, the two directions in which neighbouring cells lie.
            const vec3 u = X * std::cos(phi) + Y * std::sin(phi);
            const vec3 v = X * -std::sin(phi) + Y * std::cos(phi);
            const shading_color& lc = level.radiances[i];
            const vec3 d = level.directions[i];
            const float ct = dot(Z, unit_or_same(d));
            const vec3 axis = cross(Z, d);
            const float axis_length = length(axis);
            // A direction along the normal has no turning axis, and one in the surface plane would
            // divide by a zero cosine.
            if (ct > 0 && axis_length > 0) {
                const float st = std::sqrt(std::max(1 - ct * ct, 0.0f));
                add(rotational, axis / axis_length, lc * ((pi / static_cast<float>(n)) * (st / ct)));
            }
            float dm, g;
            // The innermost ring has no ring within it to compare with.
            if (r > 0) {
                const std::uint32_t prev = cell(r - 1, k);
                if (nearer(i, prev, dm, g))
                    add(translational, u,
                        (lc - level.radiances[prev]) *
                            (g * (6.2831855f / static_cast<float>(M)) * s_minus * c2_minus / (dm + 0.1f * scene_size)));
            }
            const std::uint32_t left = cell(r, k == 0 ? M - 1 : k - 1);
            // Each cell is compared with the one before it around the ring, the first with the
            // last, so each edge counts once. The tenth of the scene's size in the divisor keeps a
            // very near surface from blowing up the gradient.
            if (nearer(i, left, dm, g))
                add(translational, v, (lc - level.radiances[left]) * (g * (s_plus - s_minus) / (dm + 0.1f * scene_size)));
        }
    }
}

}  // namespace x
