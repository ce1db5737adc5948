// Between a loaded scene and the first ray: the environment is built from the scene,
// the emitting surfaces learn their areas, the global settings learn whether a
// visible sky portal exists, and every refracting model learns the index of the
// medium around it. All of it is done once per build of the environment. A window
// may be drawing the same materials and emitters meanwhile: what is written on them
// is written under SceneDerivedValuesMutex, and only the writing.
#include "core/kinds/appearance/acceptance_modifier.h"
#include "core/kinds/appearance/emittance.h"
#include "core/kinds/render/environment.h"
#include "core/kinds/appearance/material.h"
#include "core/kinds/appearance/surface.h"
#include "core/math/random.h"
#include "core/shading/light/emittance.h"
#include "engine/registry/module_slot.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace Oxel {

std::shared_mutex& SceneDerivedValuesMutex() {
    static std::shared_mutex mutex;
    return mutex;
}

bool Scene::PrepareEnvironment(x::iconnector<Environment>& environment) {
    Environment* e = environment.empty() ? nullptr : environment.get();
    if (!e) {
        e = new Environment;
        environment = x::iconnector<Environment>::owning(e);
    }
    if (e->IsInitialized()) return true;
    bool built = e->Build(models, &lights);
    // Both run on whatever the build gathered, also when it failed.
    PrepareEmitters(e->models);
    RectifyInteriorIor(*e);
    // Both may have filled empty slots: the views the hits read are taken again.
    for (const Handle& h : e->models)
        if (Model* m = HeldOnly<Model>(h)) m->PrepareSlots();
    return built;
}

void Scene::PrepareEmitters(x::array<Handle>& list) {
    const std::lock_guard<std::shared_mutex> writing(SceneDerivedValuesMutex());
    bool portals = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        Model* m = FillSlot<Model>(list[i]);
        if (m->surface.empty() || m->emittance.empty()) continue;
        Emittance* module = m->GetEmittance();
        const x::emittance* emission = module->GetEmittance();
        // A sky portal passes the sky through its opening; it has no radiance of its
        // own to spread over an area.
        if (emission->kind() == 7) {
            if (m->flags & flag_visible) portals = true;
            continue;
        }
        if (emission->is_black()) continue;
        module->SetEmitterArea(m->GetSurface()->GetGeometry()->transformed_area(m->frame));
    }
    EditGlobalSettings()->skyPortalsPresent = portals;
}

// --- exterior indices of refraction ---

namespace {

// A refractor that sample rays of the examined model left through.
struct RectificationInfo {
    const Model* model = nullptr;
    std::uint32_t votes = 0;
    float ior = 1.0f;
    x::iconnector<x::shading_color> channelIndices;
};

constexpr std::uint32_t votes_that_decide = 5;
constexpr std::uint32_t escapes_that_decide = 5;
constexpr unsigned iterations = 200;
constexpr float hit_epsilon = 0.001f;
constexpr float full_turn = 6.2831855f;

float draw() { return x::GlobalRandom.next(); }

Material* material_for_edit(Model& m) { return FillSlot<Material>(m.material); }

// The scattering part's index of the enclosing medium; answers whether it took it.
bool set_exterior(Model& m, float ior, const x::iconnector<x::shading_color>& channels) {
    x::iconnector<x::shading_color> copy = channels;
    return material_for_edit(m)->GetBrdfForEdit()->set_index_of_refraction(ior, &copy);
}

// The refractor a sorted hit list leaves through first: the nearest hit, seen from
// inside, on a refracting model other than `self` that no nearer hit belongs to.
// Null when the ray escapes. `ior` and `channels` receive the refractor's indices.
const Model* first_exit(const x::array<x::HitRecord>& hits, const Model* self, float& ior,
                        x::iconnector<x::shading_color>& channels) {
    for (std::size_t k = 0; k < hits.size(); ++k) {
        const x::HitRecord& h = hits[k];
        const Model* m = h.model;
        if (h.shading.front_side || !m || m == self) continue;
        channels = x::iconnector<x::shading_color>();
        float index = m->GetMaterial()->GetBrdf()->index_of_refraction(&channels);
        if (!(index > 0)) continue;
        bool seen = false;
        for (std::size_t j = 0; j < k && !seen; ++j) seen = hits[j].model == m;
        if (seen) continue;
        ior = index;
        return m;
    }
    return nullptr;
}

}  // namespace

void Scene::RectifyInteriorIor(Environment& environment) {
    x::array<RectificationInfo> candidates;
    x::array<x::HitRecord> hits;
    const x::iconnector<x::shading_color> none;
    x::array<Handle>& list = environment.models;

    // Every material is first given the global medium's index, which also tells
    // which ones take an exterior index; only those are examined. The rays read the
    // refractors' own indices, never an exterior one, so all of them are cast before
    // any decision is written, and the writing is done in two short passes.
    std::vector<std::uint8_t> takes(list.size(), 0);
    float global_index = 1;
    {
        const std::lock_guard<std::shared_mutex> writing(SceneDerivedValuesMutex());
        global_index = EditGlobalSettings()->indexOfRefraction;
        for (std::size_t i = 0; i < list.size(); ++i)
            takes[i] = set_exterior(*FillSlot<Model>(list[i]), global_index, none);
    }
    // The enclosing refractor found for each examined model; none: the global medium.
    struct Enclosing {
        bool found = false;
        float ior = 1;
        x::iconnector<x::shading_color> channels;
    };
    std::vector<Enclosing> enclosing(list.size());

    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!takes[i]) continue;
        Model& m = *FillSlot<Model>(list[i]);

        x::iconnector<x::shading_color> own_channels;
        const float own = m.GetMaterial()->GetBrdf()->index_of_refraction(&own_channels);
        candidates.set_count(0);
        std::uint32_t escapes = 0;
        const RectificationInfo* decision = nullptr;
        bool decided = false;
        x::surface* geometry = m.GetSurface()->GetGeometry();
        const std::uint32_t n = geometry->piece_count();
        const bool triangles = geometry->has_triangle_domain();
        const AcceptanceModifier* acceptance = m.acceptanceModifier.empty() ? nullptr : m.GetAcceptanceModifier();
        const std::int32_t first_face =
            i < environment.first_faces.size() ? environment.first_faces[i] : std::int32_t(-1);

        // Bounded: every iteration counts, whether it sampled a ray or not.
        for (unsigned iteration = 1; !decided; ++iteration) {
            if (n > 0) {
                std::uint32_t piece = 0;
                if (n >= 2) piece = std::min(static_cast<std::uint32_t>(draw() * static_cast<float>(n)), n - 1);
                float v = draw(), u = draw();
                // A point of the square outside a triangle face is folded back into it,
                // so that samples lie on the surface.
                if (triangles && u + v > 1) u = 1 - u, v = 1 - v;
                x::SurfaceParameter parameter(u, v, static_cast<std::int32_t>(piece),
                                              triangles ? x::SurfaceParameter::triangle_domain : 0u);
                x::transform frame = geometry->frame_at_in(parameter, m.frame, nullptr);
                const x::vec3 p = frame.origin;

                x::HitRecord start;
                start.reset();
                start.model = &m;
                start.model_index = static_cast<std::int32_t>(i);
                start.face_index = first_face >= 0 ? first_face + static_cast<std::int32_t>(piece) : -1;
                start.shading = x::default_shading_record;
                start.shading.geometry = geometry;
                start.shading.uv_list = &m.GetMapChannel();
                // Seen from the front: a viewer on the side the normal points to.
                x::Ray view{p + frame.z_axis, p, -frame.z_axis, 0, 0};
                bool accepted = start.set_from_hit(frame, view, parameter, m.frame, acceptance);
                start.shading.front_side = 1;

                if (accepted) {
                    float phi = full_turn * draw();
                    float x2 = draw();
                    // A refractor's rays leave through its outside; one without an index
                    // of its own (thin glass) may sit in any direction.
                    float z = own != 0 ? x2 : 2 * x2 - 1;
                    float r = std::sqrt(std::max(0.0f, 1 - z * z));
                    x::vec3 d = frame.x_axis * (r * std::cos(phi)) + frame.y_axis * (r * std::sin(phi)) +
                                frame.z_axis * z;
                    x::Ray ray{p, p + d, d, 0, 1};
                    hits.set_count(0);
                    environment.CollectAllHits(start, ray, hits, 0, hit_epsilon);
                    x::sort_by_distance(hits, p);

                    float ior = 1;
                    x::iconnector<x::shading_color> channels;
                    const Model* exit = first_exit(hits, &m, ior, channels);
                    if (exit) {
                        RectificationInfo* found = nullptr;
                        for (RectificationInfo& c : candidates)
                            if (c.model == exit) found = &c;
                        if (found) {
                            ++found->votes;
                        } else {
                            RectificationInfo fresh;
                            fresh.model = exit;
                            fresh.votes = 1;
                            fresh.ior = ior;
                            fresh.channelIndices = channels;
                            candidates.push_back(fresh);
                            found = &candidates[candidates.size() - 1];
                        }
                        if (found->votes >= votes_that_decide) decision = found, decided = true;
                    } else if (++escapes >= escapes_that_decide) {
                        decided = true;
                    }
                }
            }
            if (iteration >= iterations && !decided) {
                // The most votes, provided they outnumber the escapes; the earlier
                // candidate wins a tie, the escapes win a tie with them.
                std::uint32_t best = escapes;
                for (const RectificationInfo& c : candidates)
                    if (c.votes > best) decision = &c, best = c.votes;
                decided = true;
            }
        }

        if (decision) {
            enclosing[i].found = true;
            enclosing[i].ior = decision->ior;
            enclosing[i].channels = decision->channelIndices;
        }
    }
    candidates.set_count(0);
    candidates.clear_tail();
    hits.set_count(0);

    const std::lock_guard<std::shared_mutex> writing(SceneDerivedValuesMutex());
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!takes[i]) continue;
        Model& m = *FillSlot<Model>(list[i]);
        if (enclosing[i].found)
            set_exterior(m, enclosing[i].ior, enclosing[i].channels);
        else
            set_exterior(m, global_index, none);
    }
}

}  // namespace Oxel
