// "Raw Environment": every model tested in turn (see raw_environment.h).
#include "modules/environments/raw_environment.h"

#include "core/kinds/material.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/module_slot.h"

#include <cfloat>
#include <cmath>

namespace {

Oxel::Kernel* kernel = nullptr;

x::Log& log() { return kernel ? kernel->GetLog() : *x::default_instance<x::Log>::get(); }

}  // namespace

OXEL_MODULE(CRawEnvironment)

using Oxel::Handle;
using Oxel::Model;

bool CRawEnvironment::SetModuleKernel(Oxel::Kernel* k) {
    kernel = k;
    return k != nullptr;
}

bool CRawEnvironment::Build(const x::array<Handle>& list, const x::array<Handle>* light_list) {
    if (built) {
        log().write("Warning: Environment already initialized.\n");
        return false;
    }
    if (!Environment::Build(list, light_list)) return false;
    PrepareModelBoxes();
    return true;
}

bool CRawEnvironment::Finish() {
    if (!built) {
        log().write("Warning: Environment not properly initialized.\n");
        return false;
    }
    boxes_ = x::array<RawModelBox>();
    views_.clear();
    ReleaseGathered();
    built = false;
    return true;
}

bool CRawEnvironment::AddModel(const Handle& handle) {
    if (Oxel::HeldAs<Model>(handle)->GetSurface()->GetGeometry()->is_empty()) return false;
    models.push_back(handle);
    return true;
}

void CRawEnvironment::PrepareModelBoxes() {
    boxes_ = x::array<RawModelBox>(models.size(), 0);
    views_.assign(models.size(), Oxel::TypedView<Model>());
    for (std::size_t i = 0; i < models.size(); ++i) {
        if (models[i].empty()) models[i] = Handle::owning(new Model);
        views_[i].Take(models[i]);
        if (Model* held = Oxel::HeldOnly<Model>(models[i])) held->PrepareSlots();
        boxes_[i] = RawModelBox();
        const Model* m = model(i);
        if (!m->IsEnabled()) continue;
        x::vec3 lo, hi;
        boxes_[i].has_box = m->GetSurface()->GetBoundingBox(lo, hi);
        if (!boxes_[i].has_box) continue;
        boxes_[i].bound_test = m->GetSurface()->GetComplexity() > 1;
        boxes_[i].box = x::box(
            x::transform(x::vec3(1, 0, 0), x::vec3(0, 1, 0), x::vec3(0, 0, 1), lo, x::transform::orthonormal), hi - lo);
    }
}

void CRawEnvironment::PrepareRecord(x::HitRecord& h, const Model* m, std::int32_t index, std::int32_t face) {
    if (!m) m = x::default_instance<Model>::get();
    h.reset();
    h.model = const_cast<Model*>(m);
    h.model_index = index;
    h.face_index = face;
    h.shading = x::default_shading_record;
    h.shading.geometry = m->GetSurface()->GetGeometry();
    h.shading.uv_list = &m->GetMapChannel();
}

bool CRawEnvironment::CollectTransparentHits(const x::HitRecord& a, const x::HitRecord& b,
                                             x::array<x::HitRecord>& hits, std::int32_t lobe_mask, unsigned thread,
                                             float epsilon) {
    const x::vec3 pa = a.shading.shading_frame.origin, pb = b.shading.shading_frame.origin;
    x::vec3 d = pb - pa;
    float l2 = x::dot(d, d);
    float e = l2 > 1 ? epsilon / std::sqrt(l2) : epsilon;
    x::vec3 from = pa + d * e, to = pb - d * e;
    x::Ray s{from, to, to - from, 0, 0};
    bool blocked = false;
    collect(s, hits, thread, [&](const Model& m, const x::HitRecord&) {
        if ((m.flags & Oxel::flag_shadow_caster) == 0 && lobe_mask < 0) return false;
        std::uint32_t lobes = m.GetMaterial()->GetBrdf()->active_lobes();
        return blocked = (static_cast<std::uint32_t>(lobe_mask) & lobes) == 0;
    });
    return blocked;
}


bool CRawEnvironment::Intersect(const x::Ray& ray, x::HitRecord& hit, unsigned) {
    x::Ray s = ray;
    bool found = false, retrying = false;
    x::HitRecord candidate;
    auto restore = [&] {
        if (found) {
            s.origin = ray.origin;
            s.open_before = ray.open_before;
            s.direction = s.end - ray.origin;
        } else {
            s = ray;
        }
        retrying = false;
    };
    std::size_t i = 0;
    while (i < models.size()) {
        const Model* m = model(i);
        if (!active(*m)) {
            ++i;
            continue;
        }
        x::Ray local = local_ray(*m, s);
        x::transform local_frame;
        std::int32_t piece = 0;
        if (!passes_box(i, local) || !m->GetSurface()->Intersect(local, local_frame, piece)) {
            if (retrying) restore();
            ++i;
            continue;
        }
        x::transform w = x::transform::compose(m->frame, local_frame);
        x::vec3 p = w.origin;
        PrepareRecord(candidate, m, std::int32_t(i), std::int32_t(i));
        bool accepted;
        if ((m->flags & Oxel::flag_exit_blocker) && x::dot(w.z_axis, ray.direction) >= 0)
            accepted = false;
        else
            accepted = candidate.set_from_frame(w, ray, piece, m->frame, acceptance(*m));
        if (accepted) {
            hit = candidate;
            found = true;
            s.origin = ray.origin;
            s.end = p;
            s.direction = p - ray.origin;
            s.open_before = ray.open_before;
            s.open_beyond = 0;
            retrying = false;
            ++i;
            continue;
        }
        // Past a rejected hit on the same model. Nothing behind the new start may count
        // again, or the same hit would be found for ever.
        s.open_before = 0;
        if (!s.open_beyond) {
            x::vec3 v = s.end - p;
            float l2 = x::dot(v, v);
            float step = l2 > 1 ? 0.001f / std::sqrt(l2) : 0.001f;
            s.origin = p + v * step;
            s.direction = s.end - s.origin;
            if (x::dot(s.direction, s.direction) < 1e-8f) {
                restore();
                ++i;
                continue;
            }
        } else {
            x::vec3 d = s.direction;
            float l2 = x::dot(d, d);
            float step = l2 > 1 ? 0.001f / std::sqrt(l2) : 0.001f;
            s.origin = p + d * step;
            s.end = s.origin + d;
        }
        retrying = true;
    }
    return found;
}

bool CRawEnvironment::GetBoundingBox(x::vec3& min, x::vec3& max) const {
    min = x::vec3(FLT_MAX, FLT_MAX, FLT_MAX);
    max = x::vec3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    if (!built) return false;
    bool result = true;
    for (std::size_t i = 0; i < models.size(); ++i) {
        const Model* m = model(i);
        if (!active(*m)) continue;
        if (i >= boxes_.size() || !boxes_[i].has_box) {
            result = false;
            continue;
        }
        // All eight corners through the model frame: a rotated box reaches beyond the
        // images of its two extreme corners.
        x::vec3 lo = boxes_[i].box.placement.origin, hi = lo + boxes_[i].box.size;
        m->frame.apply_to_box(lo, hi);
        for (int k = 0; k < 3; ++k) {
            min[k] = std::fmin(min[k], lo[k]);
            max[k] = std::fmax(max[k], hi[k]);
        }
    }
    return result;
}

template <class Visit>
unsigned CRawEnvironment::collect(const x::Ray& ray, x::array<x::HitRecord>& hits, unsigned thread, Visit stop) {
    x::array<x::transform> spare_frames;
    x::array<std::int32_t> spare_pieces;
    bool own = thread < scratch_.size();
    x::array<x::transform>& frames = own ? scratch_[thread].frames : spare_frames;
    x::array<std::int32_t>& pieces = own ? scratch_[thread].pieces : spare_pieces;
    const std::size_t before = hits.size();
    for (std::size_t i = 0; i < models.size(); ++i) {
        const Model* m = model(i);
        if (!active(*m) || (m->flags & Oxel::flag_exit_blocker)) continue;
        x::Ray local = local_ray(*m, ray);
        if (!passes_box(i, local)) continue;
        std::uint32_t n = m->GetSurface()->IntersectAll(local, frames, pieces);
        for (std::uint32_t j = 0; j < n && j < frames.size(); ++j) {
            x::transform w = x::transform::compose(m->frame, frames[j]);
            hits.insert_range(hits.size(), 1, nullptr, -1);
            x::HitRecord& h = hits.back();
            PrepareRecord(h, m, std::int32_t(i), std::int32_t(i));
            if (!h.set_from_frame(w, ray, j < pieces.size() ? pieces[j] : 0, m->frame, acceptance(*m))) {
                hits.erase(hits.size() - 1, 1, -1);
                continue;
            }
            if (stop(*m, h)) return static_cast<unsigned>(hits.size() - before);
        }
    }
    return static_cast<unsigned>(hits.size() - before);
}

unsigned CRawEnvironment::CollectAllHits(const x::HitRecord&, const x::Ray& ray, x::array<x::HitRecord>& hits,
                                         unsigned thread, float) {
    return collect(ray, hits, thread, [](const Model&, const x::HitRecord&) { return false; });
}
