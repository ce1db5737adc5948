#include "modules/irradiance-estimators/density_shooting.h"

#include "core/accel/photon_map.h"
#include "core/base/log.h"
#include "core/kinds/render/irradiance_estimator.h"
#include "core/kinds/appearance/material.h"
#include "core/kinds/appearance/surface.h"
#include "engine/registry/module_slot.h"
#include "engine/render/render_passes.h"
#include "engine/scene/light.h"
#include "engine/scene/model.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace Oxel {

namespace {

constexpr std::uint32_t specular_bounce = x::lobe::specular | x::lobe::transmitted | x::lobe::reflection |
                                          x::lobe::refraction;

const Model& model_at(const x::HitRecord& hit) { return hit.model ? *hit.model : *x::default_instance<Model>::get(); }

const x::material& material_of(const Model& m) { return *m.GetMaterial()->GetBrdf(); }

bool diffuse_mesh(const Model& m) {
    return !m.surface.empty() && m.GetSurface()->GetGeometry()->type_number() == 18 &&
           (material_of(m).active_lobes() & x::lobe::diffuse);
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

struct alignas(64) DensityShooting::Kept {
    // The path being followed makes caustics; it has landed on a collector (counted
    // by the pilot pass).
    bool path_caustic = false;
    bool path_landed = false;
    std::uint32_t pilot_hits = 0;
    // The landings of walkers other than 0: the pilot pass's, and the main pass's as
    // records of the hits; their caustic photons.
    std::vector<x::MeshPhotonRecord> records;
    x::PhotonMap caustics;
};

DensityShooting::DensityShooting() { owner_raises_flag = true; }

DensityShooting::~DensityShooting() = default;

void DensityShooting::Begin(x::Log& log) {
    kept_.clear();
    for (unsigned t = 0; t < WalkerCount(); ++t) {
        kept_.push_back(std::make_unique<Kept>());
        if (t == 0) continue;
        kept_[t]->records.reserve(LikelyDeposits());
        if (caustics) kept_[t]->caustics.Initialize(0, log);
    }
}

void DensityShooting::End(x::Log&) {
    // Walker order: the same collectors and map on every run with this many threads.
    for (std::size_t t = 1; t < kept_.size(); ++t) {
        Kept& k = *kept_[t];
        pilot_hits += k.pilot_hits;
        if (pilot_pass_) {
            pilot_records_.insert(pilot_records_.end(), k.records.begin(), k.records.end());
        } else {
            for (const x::MeshPhotonRecord& r : k.records) {
                const std::size_t slot = r.model_side / 2;
                if (slot < cache.collectors.size() && !cache.collectors[slot].empty())
                    cache.collectors[slot]->collect_record(r);
            }
        }
        if (caustics && !cache.caustics->Append(k.caustics)) WarnCausticsFull();
    }
    kept_.clear();
}

std::uint32_t DensityShooting::PilotCount(std::uint32_t n) {
    const std::uint32_t tenth = n / 10;
    return tenth <= 99 ? 100 : std::min<std::uint32_t>(tenth, 10000);
}

float DensityShooting::SmallestAutomaticDetail(const x::vec3& lo, const x::vec3& hi) {
    const float diagonal = x::length(hi - lo);
    if (!std::isfinite(diagonal) || !(diagonal > 0)) return 0.01f;
    // A metre cube has the diagonal sqrt(3).
    return 0.01f * diagonal / 1.7320508f;
}

float DensityShooting::Progress() const {
    const unsigned p = phase.load(std::memory_order_relaxed);
    if (p == 0) return 0;
    return p == 3 ? build_progress_.load(std::memory_order_relaxed) : progress.load(std::memory_order_relaxed);
}

void DensityShooting::Run(Environment& environment, const GlobalSettings& settings, x::Log& log) {
    log_ = &log;
    const std::uint32_t pilot = PilotCount(samples);
    const std::uint32_t main = samples > pilot ? samples - pilot : 0;
    normaliser = pilot + main;
    collected[0] = collected[1] = collected[2] = 0;
    seconds[0] = seconds[1] = seconds[2] = 0;
    caustic_warned_ = false;

    cache.caustics->Initialize(0, log);
    build_progress_ = 0;
    phase = 1;
    double start = now();
    PrepareCollectors(environment);
    pilot_hits = 0;
    pilot_pass_ = true;
    if (shooting) {
        paths = pilot;
        pass = 0;
        Shoot(environment, settings, log, "Mesh Estimation : |");
    }
    if (shooting) GenerateMeshes(environment, float(samples) / float(pilot), log);
    if (shooting)
        for (const x::MeshPhotonRecord& r : pilot_records_) {
            const std::size_t slot = r.model_side / 2;
            if (slot < cache.collectors.size() && !cache.collectors[slot].empty())
                cache.collectors[slot]->collect_record(r);
        }
    pilot_records_ = std::vector<x::MeshPhotonRecord>();
    pilot_pass_ = false;
    seconds[0] = now() - start;

    phase = 2;
    start = now();
    if (shooting && main > 0) {
        paths = main;
        pass = 1;
        Shoot(environment, settings, log, "Photon Shooting : |");
    }
    seconds[1] = now() - start;

    phase = 3;
    start = now();
    if (shooting) BuildMeshes(log);
    seconds[2] = now() - start;

    if (!shooting) {
        // A stop: nothing half made is left for the render.
        cache.collectors.clear();
        cache.caustics->Initialize(0, log);
    }
    phase = 0;
    progress = 0;
    build_progress_ = 0;
    shooting = false;
    log_ = nullptr;
}

void DensityShooting::PrepareCollectors(Environment& environment) {
    pilot_records_.clear();
    cache.collectors.assign(environment.models.size(), x::iconnector<x::mesher>());
    // Placeholders: they only tell the pilot pass which models take photons.
    for (std::size_t i = 0; i < environment.models.size(); ++i)
        if (diffuse_mesh(*HeldAs<Model>(environment.models[i])))
            cache.collectors[i] = x::iconnector<x::mesher>::owning(new x::MaxLengthSubdivisionSimpleCollectorMesher());
}

void DensityShooting::GenerateMeshes(Environment& environment, float ratio, x::Log& log) {
    double area = 0;
    for (std::size_t i = 0; i < cache.collectors.size(); ++i) {
        if (cache.collectors[i].empty()) continue;
        const Model& m = *HeldAs<Model>(environment.models[i]);
        area += m.GetSurface()->GetGeometry()->transformed_area(m.frame);
    }
    float a = area > 0 ? 0.029999999f * static_cast<float>(area) : 0.029999999f;
    a /= ratio * std::max(std::sqrt(static_cast<float>(pilot_hits)), 1.0f);
    float d = std::sqrt(a);
    if (mesh_detail > 0) {
        d = mesh_detail;
    } else {
        x::vec3 lo, hi;
        environment.GetBoundingBox(lo, hi);
        d = std::max(d, SmallestAutomaticDetail(lo, hi));
    }
    cache.detail = d;
    log.write("Density Estimation: Using ").write(d).write("m detail in mesh generation.\n");
    for (std::size_t i = 0; i < cache.collectors.size(); ++i) {
        const Model& m = *HeldAs<Model>(environment.models[i]);
        const x::surface* geometry = m.surface.empty() ? nullptr : m.GetSurface()->GetGeometry();
        if (!geometry || geometry->type_number() != 18) {
            log.write("Warning: Surface ").write(unsigned(i)).write(" is not a mesh\n");
            cache.collectors[i] = x::iconnector<x::mesher>();
        } else if (material_of(m).active_lobes() & x::lobe::diffuse) {
            cache.collectors[i] = x::iconnector<x::mesher>::owning(
                new x::MaxLengthSubdivisionSimpleCollectorMesher(m.frame, *geometry, d, log));
        } else {
            cache.collectors[i] = x::iconnector<x::mesher>();
        }
    }
}

void DensityShooting::BuildMeshes(x::Log& log) {
    ProgressLine bar(&log, "Building Meshes : |");
    // The power on the meshes before smoothing, and their mean irradiance, to which the
    // smoothing's tolerances are scaled.
    double area = 0;
    for (const x::iconnector<x::mesher>& slot : cache.collectors) {
        const auto* q = dynamic_cast<const x::MaxLengthSubdivisionSimpleCollectorMesher*>(slot.get());
        if (!q) continue;
        area += q->mesh()->transformed_area(x::transform());
        for (const auto* side : {&q->front(), &q->back()})
            for (const x::EnergyRecord& r : *side)
                for (int c = 0; c < 3; ++c) collected[c] += (double(r.direct[c]) + r.indirect[c]) / normaliser;
    }
    // Relative to a mean of 1 W/m2 (about the Cornell box's): such a room smooths as
    // the absolute tolerances smoothed it, and one lit 10^4 times brighter alike.
    const double mean = (collected[0] + collected[1] + collected[2]) / 3 / area;
    const float scale = mean > 0 && std::isfinite(mean) ? static_cast<float>(mean) : 1.0f;

    const std::size_t count = cache.collectors.size();
    for (std::size_t i = 0; i < count && shooting; ++i) {
        x::mesher* m = cache.collectors[i].get();
        if (m && m->kind() != 1) {
            if (auto* q = dynamic_cast<x::MaxLengthSubdivisionSimpleCollectorMesher*>(m)) q->set_tolerance_scale(scale);
            m->finalize(static_cast<float>(normaliser), &shooting);
        }
        const float f = float(i + 1) / float(count);
        build_progress_ = f;
        bar.extend(f);
    }
    build_progress_ = 1;
    bar.extend_to(40);
    bar.end();
    if (shooting && !cache.caustics->Balance()) log.write("Error: Out of memory balancing photon map\n");
}

void DensityShooting::Emitted(Walker& walker, const PhotonVertex& first, PhotonSource source, const Light* light) {
    Kept& k = *kept_[walker.index];
    // The sky's photons make no caustics; a light's only when it says so.
    k.path_caustic = caustics && source != PhotonSource::sky && (!light || light->causticPhotons);
    k.path_landed = false;
    FollowPath(walker, first);
}

void DensityShooting::WarnCausticsFull() {
    if (caustic_warned_ || !log_) return;
    log_->write("Warning: Caustic photon map is full - this will probably result in dim or missing caustics!\n");
    caustic_warned_ = true;
}

bool DensityShooting::StoreCaustic(Walker& walker, const PhotonVertex& v) {
    const x::shading_color& p = v.power;
    if (!(p.r >= 0 && p.g >= 0 && p.b >= 0)) return false;
    const x::shading_color q = p * (1.0f / static_cast<float>(normaliser));
    const float sum = q.r + q.g + q.b;
    x::PhotonMap& map = walker.index == 0 ? *cache.caustics : kept_[walker.index]->caustics;
    if (std::isfinite(sum) && map.Store(q, v.hit.shading.shading_frame.origin, v.ray.direction)) return true;
    // Only walker 0 writes to the log while the walkers run.
    if (walker.index == 0) WarnCausticsFull();
    return false;
}

void DensityShooting::Deposit(Walker& walker, const PhotonVertex& v) {
    const std::int32_t slot = v.hit.model_index;
    const bool has_slot = slot >= 0 && std::size_t(slot) < cache.collectors.size() && !cache.collectors[std::size_t(slot)].empty();
    // The detail follows the density of the paths' first landings on the meshes,
    // whether or not they are kept (a direct light estimator beside the meshes must not
    // coarsen them) and whatever the depth: a path whose first hit is a clear pane or
    // a glass before the floor still lands on the floor first.
    Kept& k = *kept_[walker.index];
    if (pilot_pass_ && has_slot && !k.path_landed) {
        ++(walker.index == 0 ? pilot_hits : k.pilot_hits);
        k.path_landed = true;
    }
    if (v.depth == 0 && !direct_lighting) return;
    const Model& model = model_at(v.hit);
    const x::material& material = material_of(model);
    if (k.path_caustic && (v.lobe & specular_bounce) && (model.flags & flag_caustics_receiver) &&
        (material.active_lobes() & x::lobe::diffuse) && StoreCaustic(walker, v))
        return;

    if (!has_slot) return;
    x::mesher* collector = cache.collectors[std::size_t(slot)].get();
    if (collector->kind() == 1) return;
    const x::transform& frame = v.hit.shading.shading_frame;
    const x::vec3 to_origin = frame.inverse_vector(v.ray.origin - frame.origin);
    const bool front = to_origin.z > 0;
    // Both passes split a photon alike: light that met no diffuse bounce (a split
    // below 1) is direct, so that a request can leave out all the first hits; the
    // pilot pass would otherwise give most of an emitting model's first hit (0.99) to
    // the indirect colour.
    const float split = v.split < 1 ? 0.0f : v.split;
    // A record lands as the hit would: a split of 0 is direct light, one of 1 or more
    // indirect, as the hit's whole bounces tell the collector.
    if (pilot_pass_ || walker.index != 0) {
        x::MeshPhotonRecord r;
        r.position = frame.origin;
        r.power[0] = v.power.r, r.power[1] = v.power.g, r.power[2] = v.power.b;
        r.split = split;
        r.model_side = static_cast<std::uint32_t>(slot) * 2 + (front ? 1 : 0);
        r.face = static_cast<std::uint32_t>(v.hit.shading.piece);
        (walker.index == 0 ? pilot_records_ : k.records).push_back(r);
        return;
    }
    x::PhotonHit h;
    h.power[0] = v.power.r, h.power[1] = v.power.g, h.power[2] = v.power.b;
    h.bounces = split;
    h.whole_bounces = static_cast<std::uint16_t>(static_cast<int>(split));
    h.model_frame = &model.frame;
    h.shading_frame = &frame;
    h.brdf = &material;
    h.to_origin = to_origin;
    h.front = front ? 1 : 0;
    collector->collect_hit(h, v.hit.shading.piece);
}

x::shading_color DensityShooting::EstimateAt(const x::vec3& viewer, x::HitRecord& hit, int flags, int thread) {
    x::shading_color out(0, 0, 0);
    const std::int32_t slot = hit.model_index;
    if (slot < 0 || std::size_t(slot) >= cache.collectors.size()) return out;
    const x::mesher* collector = cache.collectors[std::size_t(slot)].get();
    if (!collector || collector->kind() == 1) return out;
    const x::material& material = material_of(model_at(hit));
    const x::transform& frame = hit.shading.shading_frame;
    if (flags & estimate::diffuse) {
        // The direct colour holds the first hits only with "Direct Lighting" on.
        const bool leave_out = direct_lighting && (flags & estimate::direct_light_added);
        const std::uint32_t parts = leave_out ? x::mesher::indirect_part : x::mesher::both_parts;
        out = collector->radiance(material, hit, frame, viewer - frame.origin, hit.shading.piece, x::lobe::diffuse,
                                  parts);
    }
    if (!caustics || !(flags & (estimate::diffuse | estimate::caustics))) return out;
    const x::vec3 view = frame.inverse_vector(viewer - hit.shading.geometric_frame.origin);
    x::shading_color reflectance;
    if (!material.lobe_reflectance(view, hit.shading, reflectance, x::lobe::diffuse)) return out;
    const x::vec3 normal = x::dot(frame.z_axis, viewer - frame.origin) < 0 ? -frame.z_axis : frame.z_axis;
    x::shading_color e;
    if (cache.caustics->GatherIrradiance(e, frame.origin, normal, static_cast<std::int32_t>(caustic_count), thread))
        out += e * reflectance * 0.31830987f;
    return out;
}

}  // namespace Oxel
