#include "modules/irradiance-estimators/photon_shooting.h"

#include "core/accel/photon_map.h"
#include "core/base/log.h"
#include "core/kinds/appearance/acceptance_modifier.h"
#include "core/kinds/appearance/emittance.h"
#include "core/kinds/appearance/material.h"
#include "core/kinds/appearance/surface.h"
#include "engine/registry/module_slot.h"
#include "engine/registry/process.h"
#include "engine/render/render_passes.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"
#include "engine/system/platform.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <system_error>
#include <thread>

namespace Oxel {

namespace {

constexpr std::uint32_t sampling_finished = ~std::uint32_t(0);

bool finite(const x::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

x::vec3 unit_or_same(const x::vec3& v) {
    const float l = x::length(v);
    return l >= FLT_MIN ? v / l : v;
}

const x::material& material_at(const x::HitRecord& hit) {
    const Model& m = hit.model ? *hit.model : *x::default_instance<Model>::get();
    return *m.GetMaterial()->GetBrdf();
}

// The emission of a model that shoots photons, or null.
const x::emittance* emission_of(const Model& m) {
    if (m.emittance.empty()) return nullptr;
    const x::emittance* e = m.GetEmittance()->GetEmittance();
    return x::emits_light(*e) ? e : nullptr;
}

bool shoots(const Light& light) { return light.enabled && light.globalPhotons && light.multiplier > 0; }

}  // namespace

// The bar of a shooting: T = paths x sources characters' worth of paths, each source
// one block of `paths` in the order sky, emitting models, lights (on several
// threads, each walker's share of each block); after a counted path 40 x done / T
// characters are due.
class PhotonShooting::Progress {
public:
    Progress(x::Log& log, const char* title, std::uint64_t paths, std::uint64_t sources, std::atomic<float>& fraction)
        : line_(&log, title), total_(paths * sources), fraction_(fraction) {
        fraction_.store(0, std::memory_order_relaxed);
    }
    void Done(std::uint64_t done) {
        if (total_ == 0) return;
        line_.extend_to(static_cast<unsigned>(40 * done / total_));
        fraction_.store(static_cast<float>(double(done) / double(total_)), std::memory_order_relaxed);
    }
    void Complete() {
        line_.extend_to(40);
        fraction_.store(1, std::memory_order_relaxed);
    }
    unsigned Seconds() const { return line_.seconds(); }

private:
    ProgressLine line_;
    std::uint64_t total_;
    std::atomic<float>& fraction_;
};

// One source of the shooting, in the order sky, emitting models, lights.
struct PhotonShooting::Source {
    PhotonSource kind;
    const Model* model;
    std::int32_t index;  // the model's place in the environment's list
    const Light* light;
};

PhotonShooting::Walker::Walker(unsigned i) : index(i) {
    emission.cosine_weighted = 1;
    emission.generator = &generator_b;
    // A path that branches rarely stacks more than a few hits.
    stack.reserve(64);
}

PhotonShooting::PhotonShooting() {
    // Every lobe; cosine-weighted directions; no roulette inside the materials (the
    // shooting has its own); one diffuse sample and no glossy specular one; flux
    // passes a refraction unscaled (radiance would gain the squared index, power not).
    sampling.lobe_mask = ~x::lobe::glossy_sampling;
    sampling.importance_sampling = true;
    sampling.unused_switch_1 = false;
    sampling.unused_switch_2 = true;
    sampling.roulette_cap = false;
    sampling.unscaled_transmission = true;
    sampling.diffuse_samples = 1;
    sampling.specular_samples = 0;
    sampling.probability_cap = 1;
    walkers_.push_back(std::make_unique<Walker>(0));
}

void PhotonShooting::Shoot(Environment& environment, const GlobalSettings& settings, x::Log& log, const char* title) {
    environment_ = &environment;
    fills_whole_records_ = environment.FillsWholeRecords();

    // The scene box: the finite models' box even when some model has none (an infinite
    // plane); without one there is nothing to aim sky photons or far lights at.
    x::vec3 lo, hi;
    environment.GetBoundingBox(lo, hi);
    box_known_ = finite(lo) && finite(hi) && lo.x <= hi.x && lo.y <= hi.y && lo.z <= hi.z;
    if (box_known_) box_min_ = lo, box_max_ = hi;
    const float size = box_known_ ? x::length(hi - lo) : 0.0f;
    step_ = size > 0 && size < 1 ? size : 1.0f;

    std::vector<Source> sources;
    sky_shot_ = sample_sky && box_known_ && SkyQualifies(settings);
    if (sky_shot_) sources.push_back({PhotonSource::sky, nullptr, -1, nullptr});
    for (std::size_t i = 0; i < environment.models.size(); ++i) {
        const Model* m = HeldAs<Model>(environment.models[i]);
        if (emission_of(*m)) sources.push_back({PhotonSource::surface, m, static_cast<std::int32_t>(i), nullptr});
    }
    for (const Handle& h : environment.lights) {
        const Light* light = HeldAs<Light>(h);
        if (shoots(*light)) sources.push_back({PhotonSource::light, nullptr, -1, light});
    }
    sources_ = static_cast<unsigned>(sources.size());

    // Walker t shoots paths t x paths / n up to (t + 1) x paths / n of every source;
    // never more walkers than a render takes threads.
    const unsigned most = static_cast<unsigned>(GetMaxRenderThreads());
    walker_count_ = Threaded() ? std::min(std::max(1u, threads), most) : 1;
    while (walkers_.size() < walker_count_) walkers_.push_back(std::make_unique<Walker>(unsigned(walkers_.size())));
    for (unsigned t = 0; t < walker_count_; ++t) {
        Walker& w = *walkers_[t];
        w.scatter = sampling;
        w.scatter.sample_index = 0;
        w.scatter.generator = &w.generator_b;
        const std::uint64_t n = walker_count_;
        w.share = static_cast<std::uint32_t>(std::uint64_t(paths) * (t + 1) / n - std::uint64_t(paths) * t / n);
        w.done.store(0, std::memory_order_relaxed);
        w.log = t == 0 ? &log : nullptr;
    }

    Begin(log);
    abandoned_.store(false, std::memory_order_relaxed);
    if (!owner_raises_flag) shooting = true;

    Progress bar(log, title, paths, sources_, progress);
    // The other walkers on threads of their own; one whose thread cannot start walks
    // on this thread after walker 0.
    std::vector<std::thread> pool;
    std::vector<unsigned> here;
    pool.reserve(walker_count_);
    for (unsigned t = 1; t < walker_count_; ++t) {
        try {
            pool.emplace_back([this, t, &settings, &sources] { Walk(*walkers_[t], settings, sources, nullptr); });
        } catch (const std::system_error&) {
            here.push_back(t);
        }
    }
    Walk(*walkers_[0], settings, sources, &bar);
    for (unsigned t : here) Walk(*walkers_[t], settings, sources, &bar);
    for (std::thread& thread : pool) thread.join();

    bar.Complete();
    const unsigned seconds = bar.Seconds();
    End(log);
    log.write(" (").write(seconds).write(" seconds)\n");
    if (!owner_raises_flag) shooting = false;
    for (unsigned t = 0; t < walker_count_; ++t) walkers_[t]->stack.clear();
    environment_ = nullptr;
}

std::size_t PhotonShooting::LikelyDeposits() const {
    const std::uint64_t per_path = std::min<std::uint64_t>(std::uint64_t(max_depth) + 1, 4);
    const std::uint64_t likely = std::uint64_t(paths) * sources_ / std::max(walker_count_, 1u) * per_path;
    return static_cast<std::size_t>(std::min<std::uint64_t>(likely, 1u << 18));
}

void PhotonShooting::Walk(Walker& w, const GlobalSettings& settings, const std::vector<Source>& sources,
                          Progress* bar) {
    for (unsigned block = 0; block < sources.size(); ++block) {
        StartSource(w, block);
        w.source_start = std::uint64_t(block) * w.share;
        const Source& s = sources[block];
        if (s.kind == PhotonSource::sky)
            ShootSky(w, settings, bar);
        else if (s.kind == PhotonSource::surface)
            ShootSurface(w, *s.model, s.index, bar);
        else
            ShootLight(w, *s.light, bar);
    }
}

void PhotonShooting::Counted(Walker& w, std::uint32_t counted, Progress* bar) {
    w.done.store(w.source_start + counted, std::memory_order_relaxed);
    // The other walkers' counters are read now and then, not after every path.
    if (!bar || (walker_count_ > 1 && counted % 32 != 0)) return;
    std::uint64_t done = 0;
    for (unsigned t = 0; t < walker_count_; ++t) done += walkers_[t]->done.load(std::memory_order_relaxed);
    bar->Done(done);
}

void PhotonShooting::StartSource(Walker& w, unsigned block) {
    // The numbers mixed into one word (the finaliser of MurmurHash3), so that
    // neighbouring seeds, passes, places and walkers give unrelated states; walker 0
    // draws what a shooting on one thread draws.
    std::uint32_t h = seed * 0x9E3779B9u ^ (pass + 1) * 0x85EBCA6Bu ^ (block + 1) * 0xC2B2AE35u ^ w.index * 0x27D4EB2Fu;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    w.numbers.seed(h);
    w.generator_a.pending().clear();
    w.generator_b.pending().clear();
}

bool PhotonShooting::SkyCovers(const x::vec3& p) const {
    const x::vec3 c = (box_min_ + box_max_) * 0.5f;
    const float r = x::length(box_max_ - box_min_) * 0.5f;
    return x::length(p - c) <= r * 1.0001f;
}

bool PhotonShooting::SkyQualifies(const GlobalSettings& settings) const {
    if (settings.skyPortalsPresent) return false;
    if (settings.backgroundType < sky_color || settings.backgroundType > physical_sky) return false;
    if (settings.skyIntensity == 0) return false;
    // The colour type's colour, the image types' average; the physical sky always shines.
    return settings.backgroundType == physical_sky || !settings.GetSkyColor().is_black();
}

// Directions from the whole sphere: every sky type shines from below the horizon too
// (the colour, the probe and the spherical map by their nature, the others with their
// horizon), as the tracers' rays that leave the scene see it. Each path enters through
// a disc across its direction that covers the scene box.
void PhotonShooting::ShootSky(Walker& w, const GlobalSettings& settings, Progress* bar) {
    const x::vec3 c = (box_min_ + box_max_) * 0.5f;
    const float r = x::length(box_max_ - box_min_) * 0.5f;
    // Disc area over the sphere's density 1 / 4 pi.
    const float weight = 3.1415927f * r * r * 12.566371f;
    for (std::uint32_t counted = 0; counted < w.share && shooting.load(std::memory_order_relaxed);) {
        const x::vec3 d = x::random_direction(w.generator_b);
        const x::shading_color sky = settings.GetSkyRadiance(d);
        ++counted;
        if (sky.is_black()) continue;
        const x::transform f = x::transform::frame_from_normal(c, d);
        const float rho = std::sqrt(w.numbers.next()) * r;
        const float alpha = 6.2831855f * w.numbers.next();
        const x::vec3 o = c + f.x_axis * (rho * std::cos(alpha)) + f.y_axis * (rho * std::sin(alpha)) + d * (2 * r);
        const x::Ray ray{o, o - d, -d, 0, 1};
        PhotonVertex first;
        if (FirstHit(w, ray, first)) {
            first.power = sky * weight;
            ThroughMedium(w, first, ray.origin);
            first.split = 2;
            Emitted(w, first, PhotonSource::sky, nullptr);
        }
        Counted(w, counted, bar);
    }
}

void PhotonShooting::ShootSurface(Walker& w, const Model& model, std::int32_t index, Progress* bar) {
    const x::surface& surface = *model.GetSurface()->GetGeometry();
    const x::emittance& e = *model.GetEmittance()->GetEmittance();
    const std::uint32_t k = surface.piece_count();
    if (k == 0) return;
    const AcceptanceModifier* acceptance = model.acceptanceModifier.empty() ? nullptr : model.GetAcceptanceModifier();
    const std::int32_t first_face =
        static_cast<std::size_t>(index) < environment_->first_faces.size() ? environment_->first_faces[index] : -1;
    // A curved surface measures its area by integration: once, not per path.
    const float whole = k == 1 ? surface.transformed_piece_area(0, model.frame) : 0.0f;
    for (std::uint32_t counted = 0; counted < w.share && shooting.load(std::memory_order_relaxed);) {
        ++counted;
        std::int32_t piece = 0;
        if (k >= 2) {
            // The piece's number and, from what is left of the same draw, v.
            const float u = w.generator_a.next() * static_cast<float>(k);
            piece = std::min(static_cast<std::int32_t>(u), static_cast<std::int32_t>(k - 1));
            w.generator_a.pending().push_front(u - static_cast<float>(piece));
        }
        const float area = k == 1 ? whole : surface.transformed_piece_area(piece, model.frame);
        if (!(area > 0)) continue;
        const float v = w.generator_a.next();
        const float u = w.generator_a.next();
        const x::SurfaceParameter at(u, v, piece, 0);
        x::transform g = surface.frame_at_in(at, model.frame, nullptr);
        g.orthonormalize(0);

        x::HitRecord source;
        source.reset();
        source.model = const_cast<Model*>(&model);
        source.model_index = index;
        source.face_index = first_face >= 0 ? first_face + piece : -1;
        source.shading.geometry = const_cast<x::surface*>(&surface);
        const x::Ray from_front{g.origin + g.z_axis, g.origin, -g.z_axis, 0, 0};
        source.set_from_hit(g, from_front, at, model.frame, nullptr);
        if (acceptance && !AcceptHit(acceptance, source.shading)) continue;

        x::vec3 local;
        x::shading_color power;
        if (!e.sample_emission(source.shading, w.emission, local, power)) continue;
        const x::vec3 d = g.apply_vector(local) * step_;
        const float length = x::length(d);
        const float lift = length > 1 ? 0.001f / length : 0.001f;
        const x::vec3 p = g.origin;
        const x::Ray ray{p + d * lift, p + d, d * (1 - lift), 0, 1};
        PhotonVertex first;
        if (FirstHit(w, ray, first)) {
            first.power = power * (static_cast<float>(k) * area);
            ThroughMedium(w, first, ray.origin);
            first.split = 0.99f;
            Emitted(w, first, PhotonSource::surface, nullptr);
        }
        Counted(w, counted, bar);
    }
}

void PhotonShooting::ShootLight(Walker& w, const Light& light, Progress* bar) {
    const x::emittance& e = *light.GetEmittanceModule()->GetEmittance();
    // The light's frame made orthonormal about its axis, as the direct light sees it.
    x::transform frame = light.frame;
    frame.orthonormalize(2);
    x::HitRecord at;
    at.reset();
    at.light = const_cast<Light*>(&light);
    at.shading.geometric_frame = frame;
    at.shading.shading_frame = frame;
    at.shading.front_origin = frame.origin;
    at.shading.back_origin = frame.origin;
    const x::vec3 p = frame.origin;

    const bool outside = box_known_ && (p.x < box_min_.x || p.y < box_min_.y || p.z < box_min_.z ||
                                        p.x > box_max_.x || p.y > box_max_.y || p.z > box_max_.z);
    if (outside && e.kind() == 2) {
        ShootFarLight(w, light, at, e, bar);
        return;
    }
    for (std::uint32_t counted = 0; counted < w.share && shooting.load(std::memory_order_relaxed);) {
        ++counted;
        x::vec3 local;
        x::shading_color power;
        if (e.sample_emission(at.shading, w.emission, local, power)) {
            const x::vec3 d = frame.apply_vector(local);
            const x::Ray ray{p, p + d, d, 0, 1};
            PhotonVertex first;
            if (FirstHit(w, ray, first)) {
                const x::vec3 v = first.hit.shading.shading_frame.origin - p;
                first.power = power * (e.attenuation_at(v) * x::dot(v, v) * light.multiplier);
                if (first.power.is_black()) continue;
                ThroughMedium(w, first, p);
                Emitted(w, first, PhotonSource::light, &light);
            }
        }
        Counted(w, counted, bar);
    }
}

// An omni light outside the scene box sends its photons only towards the box: within
// the cone from the light around the box, or, when the box looks small from there,
// as a parallel beam through a disc across the box.
void PhotonShooting::ShootFarLight(Walker& w, const Light& light, const x::HitRecord& at, const x::emittance& e,
                                   Progress* bar) {
    const x::vec3 p = at.shading.shading_frame.origin;
    const x::vec3 c = (box_min_ + box_max_) * 0.5f;
    const x::transform h = x::transform::frame_from_normal(p, c - p);
    double mu = 0.99999999;
    float r2 = 1e-5f;
    for (int corner = 0; corner < 8; ++corner) {
        const x::vec3 q((corner & 1) ? box_max_.x : box_min_.x, (corner & 2) ? box_max_.y : box_min_.y,
                        (corner & 4) ? box_max_.z : box_min_.z);
        double v[3] = {double(q.x) - p.x, double(q.y) - p.y, double(q.z) - p.z};
        const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (l >= DBL_MIN)
            for (double& k : v) k /= l;
        mu = std::min(mu, v[0] * h.z_axis.x + v[1] * h.z_axis.y + v[2] * h.z_axis.z);
        const x::vec3 local = h.inverse_point(q);
        r2 = std::max(r2, local.x * local.x + local.y * local.y);
    }
    const float radius = std::sqrt(r2);
    const float omega = static_cast<float>(6.283185307179586 * (1 - mu));
    const bool beam = mu > 0.998;
    const x::vec3 disc_centre = c - h.z_axis * (2 * radius);

    x::shading_color colour;
    x::ShadingRecord context = at.shading;
    if (!e.nominal_radiance(context, colour)) {
        if (w.log) {
            w.log->write("Warning: Can not retrieve omni light \"").write(light.GetName().c_str());
            w.log->write("\" nominal radiance!\n");
        }
        return;
    }
    colour = colour * light.multiplier;
    if (colour.is_black()) return;

    for (std::uint32_t counted = 0; counted < w.share && shooting.load(std::memory_order_relaxed);) {
        ++counted;
        x::Ray ray;
        if (beam) {
            const float rho = std::sqrt(w.numbers.next()) * radius;
            const float alpha = 6.2831855f * w.numbers.next();
            const x::vec3 o = disc_centre + h.x_axis * (rho * std::cos(alpha)) + h.y_axis * (rho * std::sin(alpha));
            ray = x::Ray{o, o + h.z_axis, h.z_axis, 0, 1};
        } else {
            const x::vec3 d = h.apply_vector(x::sample_cone_uniform(w.generator_a, static_cast<float>(1 - mu)));
            ray = x::Ray{p, p + d, d, 0, 1};
        }
        PhotonVertex first;
        if (FirstHit(w, ray, first)) {
            const x::vec3 v = first.hit.shading.shading_frame.origin - p;
            first.power = colour * (e.attenuation_at(v) * x::dot(v, v) * omega);
            ThroughMedium(w, first, ray.origin);
            Emitted(w, first, PhotonSource::light, &light);
        }
        Counted(w, counted, bar);
    }
}

bool PhotonShooting::FirstHit(Walker& w, const x::Ray& ray, PhotonVertex& first) {
    if (!fills_whole_records_) first.hit.reset();
    if (!environment_->Intersect(ray, first.hit, w.index)) return false;
    first.ray = ray;
    first.ray.direction = unit_or_same(ray.direction);
    first.depth = 0;
    first.lobe = 0;
    first.split = 0;
    return true;
}

void PhotonShooting::ThroughMedium(Walker& w, PhotonVertex& first, const x::vec3& from) {
    if (medium) medium->ApplyMediumToPoint(first.hit, from, &first.power, nullptr, &w.generator_b, w.index);
}

bool PhotonShooting::SpecularBounce(std::uint32_t lobe) {
    return (lobe & (x::lobe::reflection | x::lobe::refraction | x::lobe::transparent)) != 0;
}

float PhotonShooting::SplitStep(std::uint32_t lobe) {
    if (lobe & x::lobe::reflection) return 0.5f;
    if (lobe & (x::lobe::refraction | x::lobe::transparent)) return 0;
    return 1;
}

void PhotonShooting::Arrive(Walker& w, const PhotonVertex& vertex) {
    Deposit(w, vertex);
    if (vertex.depth >= max_depth) return;
    w.stack.emplace_back(vertex, vertex.hit.shading.shading_frame.inverse_vector(-vertex.ray.direction));
}

void PhotonShooting::FollowPath(Walker& w, const PhotonVertex& first) {
    w.path_luminance = first.power.luminance();
    w.stack.clear();
    Arrive(w, first);
    PhotonVertex next;
    x::ScatterRecord& scatter = w.scatter;
    while (!w.stack.empty()) {
        if (!shooting.load(std::memory_order_relaxed)) break;
        Frame& f = w.stack.back();
        scatter.sample_index = f.cursor;
        scatter.channel_weights = &f.vertex.power.r;
        x::vec3 direction;
        x::shading_color weight(0, 0, 0);
        const bool sampled =
            material_at(f.vertex.hit).sample_default(f.outgoing, f.vertex.hit.shading, scatter, direction, weight);
        f.cursor = scatter.sample_index;
        ++f.samples;
        // A hit that offers no more samples leaves the stack before its branch goes on,
        // so that a path that never branches keeps one frame however long it runs.
        const bool last = f.cursor == sampling_finished || f.samples >= max_samples_per_hit;
        bool arrived = false;
        if (sampled) {
            x::shading_color power = f.vertex.power * weight;
            const float y = power.luminance();
            const float floor = threshold * w.path_luminance;
            bool kept = y > 0 && std::isfinite(y);
            if (kept && y < floor) {
                // Russian roulette: survivors carry the floor's luminance.
                const float survival = y / floor;
                kept = w.generator_b.next() < survival;
                power = power * (1 / survival);
            }
            if (kept) {
                const x::transform& s = f.vertex.hit.shading.shading_frame;
                const x::vec3 d = s.apply_vector(direction) * step_;
                const x::Ray ray{s.origin, s.origin + d, d, 0, 1};
                if (!fills_whole_records_) next.hit.reset();
                if (environment_->ContinueRay(f.vertex.hit, ray, next.hit, w.index, 0.001f)) {
                    if (medium) medium->ApplyMediumBetweenVertices(next.hit, f.vertex.hit, &power, nullptr,
                                                                   &w.generator_b, w.index);
                    next.ray = ray;
                    next.ray.direction = unit_or_same(d);
                    next.power = power;
                    next.depth = f.vertex.depth + 1;
                    next.lobe = scatter.sampled_lobe;
                    next.split = f.vertex.split + SplitStep(next.lobe);
                    next.specular_path = (f.vertex.depth == 0 || f.vertex.specular_path) && SpecularBounce(next.lobe);
                    arrived = true;
                }
            }
        }
        if (last) w.stack.pop_back();  // f is not used after this
        if (arrived) Arrive(w, next);
    }
    w.stack.clear();
}

// --- the photon mapping's shooting ---

struct alignas(64) GlobalPhotonShooting::Kept {
    x::PhotonMap photons, caustics;
    // The path being followed left a light or an emitting surface.
    bool direct_source = false;
    // The path left the sky and met its first surface where the sky's photons reach
    // only in part: that hit stores nothing (the estimate samples the sky there), the
    // hits after it do.
    bool first_uncovered = false;
};

GlobalPhotonShooting::GlobalPhotonShooting(x::PhotonMap& map) : map_(map) {}

GlobalPhotonShooting::~GlobalPhotonShooting() = default;

void GlobalPhotonShooting::Begin(x::Log& log) {
    map_.Initialize(0, log);
    if (caustics) caustics->Initialize(0, log);
    // The other walkers' maps, with room up front for what their shares will likely
    // store, so that they seldom grow while shooting.
    kept_.clear();
    for (unsigned t = 0; t < WalkerCount(); ++t) {
        kept_.push_back(std::make_unique<Kept>());
        if (t == 0) continue;
        kept_[t]->photons.Initialize(static_cast<std::int32_t>(LikelyDeposits()), log);
        if (caustics) kept_[t]->caustics.Initialize(0, log);
    }
}

void GlobalPhotonShooting::End(x::Log& log) {
    if (Abandoned()) {
        kept_.clear();
        map_.Clear();
        if (caustics) caustics->Clear();
        return;
    }
    // Walker order: the same maps on every run with this many threads.
    bool merged = true;
    for (std::size_t t = 1; t < kept_.size(); ++t) {
        merged = map_.Append(kept_[t]->photons) && merged;
        if (caustics) merged = caustics->Append(kept_[t]->caustics) && merged;
    }
    kept_.clear();
    if (!merged) log.write("Error: Out of memory merging photon maps\n");
    const unsigned threads = WalkerCount();
    const std::atomic<bool>* abandoned = AbandonedFlag();
    if (!map_.Balance(threads, abandoned) || (caustics && !caustics->Balance(threads, abandoned)))
        log.write("Error: Out of memory balancing photon map\n");
}

void GlobalPhotonShooting::Emitted(Walker& w, const PhotonVertex& first, PhotonSource source, const Light*) {
    // The sky's light at a first hit is no direct estimator's: it stays in the gather.
    kept_[w.index]->direct_source = source != PhotonSource::sky;
    kept_[w.index]->first_uncovered =
        source == PhotonSource::sky && !SkyCovers(first.hit.shading.shading_frame.origin);
    FollowPath(w, first);
}

void GlobalPhotonShooting::Deposit(Walker& w, const PhotonVertex& vertex) {
    const x::shading_color q = vertex.power * (1.0f / static_cast<float>(paths));
    const float sum = q.r + q.g + q.b;
    if (!(sum >= 0) || !std::isfinite(sum)) return;
    Kept& kept = *kept_[w.index];
    if (vertex.depth == 0 && kept.first_uncovered) return;
    x::PhotonMap& map = w.index == 0 ? map_ : kept.photons;
    const std::uint8_t flags = vertex.depth == 0 && kept.direct_source ? x::PhotonMap::first_hit : 0;
    map.Store(q, vertex.hit.shading.shading_frame.origin, vertex.ray.direction, flags);
    if (caustics && kept.direct_source && vertex.specular_path &&
        (material_at(vertex.hit).active_lobes() & x::lobe::diffuse) != 0)
        (w.index == 0 ? *caustics : kept.caustics).Store(q, vertex.hit.shading.shading_frame.origin, vertex.ray.direction);
}

}  // namespace Oxel
