// "Raw Environment": every model tested in turn (see raw_environment.h).
#include "modules/environments/raw_environment.h"

#include "core/geometry/shapes/plane.h"
#include "core/geometry/shapes/sphere.h"
#include "core/kinds/appearance/material.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/module_slot.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>

namespace {

// Makes s the closed part of the ray from its start to a hit: what the search asks
// next. Written in place (see place_ray): a whole ray built aside and copied in is read
// back in wider pieces than it was written, and every such copy waits for the stores.
void set_segment_to(x::Ray& s, const x::Ray& ray, const x::vec3& p) {
    const x::vec3 origin = ray.origin;
    place_ray(s, origin, p, p - origin, ray.open_before, 0);
}

Oxel::ModuleKernel kernel;
std::atomic<bool> hierarchy_on{true};
std::atomic<bool> hit_points_on{true};

// Plain comparisons: std::fmax is a library call, and this runs for every ray.
float largest_magnitude(const x::vec3& v) {
    const float x = std::fabs(v.x), y = std::fabs(v.y), z = std::fabs(v.z);
    const float m = x > y ? x : y;
    return m > z ? m : z;
}

// The ray parameter of a point of the line from `origin` along `d` (d . d > 0).
float parameter_of(const x::vec3& p, const x::vec3& origin, const x::vec3& d, float dd) {
    return x::dot(p - origin, d) / dd;
}

// A local hit frame carried into the world by a model's frame: tangents go as
// directions, the normal through the inverse transpose (a stretched sphere's normal is
// not its stretched local normal).
x::transform hit_frame(const x::transform& model, const x::transform& local) {
    x::transform w = x::transform::compose(model, local);
    if (model.kind > x::transform::orthonormal) w.z_axis = model.apply_normal(local.z_axis);
    return w;
}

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
    ClearBoxes();
    ReleaseGathered();
    built = false;
    return true;
}

void CRawEnvironment::UseHierarchy(bool on) { hierarchy_on.store(on); }
void CRawEnvironment::UseHitPoints(bool on) { hit_points_on.store(on); }

bool CRawEnvironment::AddModel(const Handle& handle) {
    if (Oxel::HeldAs<Model>(handle)->GetSurface()->GetGeometry()->is_empty()) return false;
    models.push_back(handle);
    return true;
}

void CRawEnvironment::PrepareModelBoxes() {
    ClearBoxes();
    boxes_ = x::array<RawModelBox>(models.size(), 0);
    views_.assign(models.size(), Oxel::TypedView<Model>());
    for (std::size_t i = 0; i < models.size(); ++i) {
        if (models[i].empty()) models[i] = Handle::owning(new Model);
        views_[i].Take(models[i]);
        if (Model* held = Oxel::HeldOnly<Model>(models[i])) held->PrepareSlots();
        boxes_[i] = RawModelBox();
        const Model* m = model(i);
        boxes_[i].inverse = x::inverse_frame(m->frame);
        if (!m->IsEnabled()) continue;
        if (hit_points_on.load()) {
            const Oxel::Surface* surface = m->GetSurface();
            if (const auto* s = dynamic_cast<const Oxel::GeometrySurface<x::sphere<x::ident>>*>(surface))
                boxes_[i].sphere = s;
            else if (const auto* p = dynamic_cast<const Oxel::GeometrySurface<x::plane>*>(surface))
                boxes_[i].plane = p;
        }
        const Oxel::Surface* surface = m->GetSurface();
        boxes_[i].plain_hits = dynamic_cast<const Oxel::GeometrySurface<x::sphere<x::ident>>*>(surface) ||
                               dynamic_cast<const Oxel::GeometrySurface<x::plane>*>(surface);
        x::vec3 lo, hi;
        boxes_[i].has_box = m->GetSurface()->GetBoundingBox(lo, hi);
        if (!boxes_[i].has_box) continue;
        boxes_[i].bound_test = m->GetSurface()->GetComplexity() > 1;
        boxes_[i].box = x::box(
            x::transform(x::vec3(1, 0, 0), x::vec3(0, 1, 0), x::vec3(0, 0, 1), lo, x::transform::orthonormal), hi - lo);
    }
    if (hierarchy_on.load()) BuildHierarchy();
}

// Every model test the walk would make must reach its model here: a world box holds
// the model's local box mapped by its frame, grown by what rounding adds to a
// surface's own test. A sphere counts a line passing within sqrt(r^2 + 2.5e-7) local
// units of its centre as a hit (a tangent tolerance), 7.1e-4 frame scales at most;
// the points a ray is mapped through carry a few units of the last place of the
// largest coordinate; and a surface's test places the line to a few units of the last
// place of the ray's length (added per query, see ReachOf).
void CRawEnvironment::BuildHierarchy() {
    std::vector<x::vec3> lo, hi;
    std::vector<std::uint32_t> items;
    x::vec3 all_lo(FLT_MAX, FLT_MAX, FLT_MAX), all_hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (std::size_t i = 0; i < models.size(); ++i) {
        const Model* m = model(i);
        bool bounded = boxes_[i].has_box;
        x::vec3 a, b;
        if (bounded) {
            a = boxes_[i].box.placement.origin;
            b = a + boxes_[i].box.size;
            m->frame.apply_to_box(a, b);
            const x::transform& f = m->frame;
            const float scale = std::sqrt(x::dot(f.x_axis, f.x_axis) + x::dot(f.y_axis, f.y_axis) +
                                          x::dot(f.z_axis, f.z_axis));
            const x::vec3 size = b - a;
            const float grow = 7.1e-4f * scale + 1e-5f * largest_magnitude(size) +
                               2e-6f * std::fmax(largest_magnitude(a), largest_magnitude(b));
            a = a - x::vec3(grow, grow, grow);
            b = b + x::vec3(grow, grow, grow);
            bounded = std::isfinite(grow) && std::isfinite(a.x + a.y + a.z) && std::isfinite(b.x + b.y + b.z) &&
                      size.x >= 0 && size.y >= 0 && size.z >= 0;
            if (bounded) {
                for (int k = 0; k < 3; ++k) {
                    all_lo[k] = std::fmin(all_lo[k], a[k]);
                    all_hi[k] = std::fmax(all_hi[k], b[k]);
                }
            }
        }
        if (!bounded) {
            unbounded_.push_back(std::uint32_t(i));
            continue;
        }
        lo.push_back(a);
        hi.push_back(b);
        items.push_back(std::uint32_t(i));
    }
    tree_.build(lo, hi, items);
    if (items.empty()) return;
    centre_ = (all_lo + all_hi) * 0.5f;
    half_ = 0.5f * largest_magnitude(all_hi - all_lo);
}

// Inline: returned through memory, the three numbers are written one by one and read
// back two at a time, which waits for the stores on every query.
__attribute__((always_inline)) inline CRawEnvironment::Reach CRawEnvironment::ReachOf(const x::Ray& ray) const {
    // The farthest a model can lie from the ray's start.
    const float reach = 1.75f * (largest_magnitude(ray.origin - centre_) + half_);
    const float margin = 1e-5f * reach + 2e-6f * (largest_magnitude(ray.origin) + largest_magnitude(ray.end));
    return Reach{ray.open_before ? -FLT_MAX : 0.0f, ray.open_beyond ? FLT_MAX : 1.0f, margin};
}

void CRawEnvironment::PrepareRecord(x::HitRecord& h, const Model* m, std::int32_t index, std::int32_t face) {
    if (!m) m = x::default_instance<Model>::get();
    h.reset_before_fill();
    h.model = const_cast<Model*>(m);
    h.model_index = index;
    h.face_index = face;
    h.shading.geometry = m->GetSurface()->GetGeometry();
    h.shading.uv_list = &m->GetMapChannel();
}

// Flattened, as WalkModel: the box, the local ray and the sphere's or plane's test are
// small calls of their own otherwise, made for every model a shadow segment meets.
__attribute__((flatten)) CRawEnvironment::Shadow CRawEnvironment::ShadowOf(std::size_t i, const x::Ray& ray,
                                                                          std::int32_t lobe_mask) const {
    const Model* m = model(i);
    if (!active(*m) || (m->flags & Oxel::flag_exit_blocker)) return Shadow::none;
    if (i >= boxes_.size() || !boxes_[i].plain_hits || acceptance(*m)) return Shadow::hits;
    const x::Ray local = local_ray(i, *m, ray);
    if (!passes_box(i, local) || !IsHit(i, *m, local)) return Shadow::none;
    if ((m->flags & Oxel::flag_shadow_caster) == 0 && lobe_mask < 0) return Shadow::hits;
    const bool blocks = (static_cast<std::uint32_t>(lobe_mask) & m->GetMaterial()->GetBrdf()->active_lobes()) == 0;
    return blocks ? Shadow::blocks : Shadow::hits;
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
    // A blocked segment passes no light whatever else it crosses, and callers drop the
    // list then: a blocker whose hit test alone tells is looked for first, as an
    // occlusion query walks (no hit frames). The models whose hits are needed are
    // gathered on the way; those the hit test found without any are left out.
    std::vector<std::uint32_t> spare;
    std::vector<std::uint32_t>& candidates = thread < scratch_.size() ? scratch_[thread].candidates : spare;
    candidates.clear();
    // Neighbouring segments are mostly blocked by the same model: the thread's last
    // blocker is asked first, and forgotten as soon as it lets a segment by (a blocker
    // tells the whole answer, whichever is found).
    std::uint32_t ignored = no_blocker;
    std::uint32_t& last = thread < scratch_.size() ? scratch_[thread].blocker : ignored;
    if (last != no_blocker) {
        if (last < boxes_.size() && ShadowOf(last, s, lobe_mask) == Shadow::blocks) return true;
        last = no_blocker;
    }
    auto visit = [&](std::uint32_t i) {
        const Shadow kind = ShadowOf(i, s, lobe_mask);
        if (kind == Shadow::hits) candidates.push_back(i);
        if (kind != Shadow::blocks) return false;
        last = i;
        return true;
    };
    if (tree_.empty()) {
        for (std::size_t i = 0; i < models.size(); ++i)
            if (visit(std::uint32_t(i))) return true;
    } else {
        for (std::uint32_t i : unbounded_)
            if (visit(i)) return true;
        const Reach reach = ReachOf(s);
        if (tree_.walk(s.origin, s.end - s.origin, reach.t0, reach.t1, reach.margin,
                       [&](std::uint32_t item, float&) { return visit(item); }))
            return true;
        std::sort(candidates.begin(), candidates.end());
    }
    // Most segments meet nothing at all.
    if (candidates.empty()) return false;
    bool blocked = false;
    collect(s, hits, thread, [&](const Model& m, const x::HitRecord&) {
        if ((m.flags & Oxel::flag_shadow_caster) == 0 && lobe_mask < 0) return false;
        std::uint32_t lobes = m.GetMaterial()->GetBrdf()->active_lobes();
        return blocked = (static_cast<std::uint32_t>(lobe_mask) & lobes) == 0;
    }, &candidates);
    return blocked;
}

const x::vec3& CRawEnvironment::HitPoint(Closest& closest) const {
    if (closest.kind == Closest::record) return closest.rooms[closest.kept].record.shading.shading_frame.origin;
    if (closest.kind == Closest::local_point) {
        const RawModelBox& b = boxes_[closest.model];
        const x::transform local =
            b.sphere ? b.sphere->frame_at_hit(closest.point) : b.plane->frame_at_point(closest.point);
        closest.frame = hit_frame(model(closest.model)->frame, local);
        closest.piece = 0;
        closest.kind = Closest::world_frame;
    }
    return closest.frame.origin;
}

void CRawEnvironment::FillClosest(Closest& closest, const x::Ray& ray, x::HitRecord& hit) const {
    if (closest.kind == Closest::record) {
        hit = closest.rooms[closest.kept].record;
        return;
    }
    HitPoint(closest);
    const Model& m = *model(closest.model);
    const std::int32_t index = std::int32_t(closest.model);
    PrepareRecord(hit, &m, index, index);
    // Without an acceptance modifier every hit is taken: the verdict was known when
    // the search kept it.
    hit.set_from_frame(closest.frame, ray, closest.piece, m.frame, nullptr);
}

// Flattened: the model's local ray, its sphere's or plane's point test and the point's
// way back into the world are each a call of its own otherwise (the compiler leaves
// them out of line in a function this long), made for every model a ray meets.
__attribute__((flatten)) void CRawEnvironment::WalkModel(std::size_t i, const Model& m, const x::Ray& ray,
                                                         x::Ray& s, bool& found, Closest& closest,
                                                         const Start& start) const {
    auto restore = [&] {
        if (found) {
            s.origin = ray.origin;
            s.open_before = ray.open_before;
            s.direction = s.end - ray.origin;
        } else {
            s = ray;
        }
    };
    if (i < boxes_.size() && (boxes_[i].sphere || boxes_[i].plane) && !(m.flags & Oxel::flag_exit_blocker) &&
        !acceptance(m)) {
        // Every hit counts: the point is enough to shorten the search, and only the
        // hit the search keeps is framed.
        const RawModelBox& b = boxes_[i];
        const x::Ray local = local_ray(i, m, s);
        x::vec3 q;
        if (!passes_box(i, local)) return;
        if (i == start.model && m.frame.kind <= x::transform::orthonormal) {
            // The ray starts on this surface (local lengths are world lengths here): a
            // plane is not met again, a sphere only on its far side.
            if (!b.sphere || !b.sphere->intersect_point_leaving(local, start.near, q)) return;
        } else if (!(b.sphere ? b.sphere->intersect_point(local, q) : b.plane->intersect_point(local, q))) {
            return;
        }
        closest.model = i;
        closest.point = q;
        closest.kind = Closest::local_point;
        found = true;
        const x::vec3 p = m.frame.kind == x::transform::neutral ? q : m.frame.apply_point(q);
        set_segment_to(s, ray, p);
        return;
    }
    const Oxel::AcceptanceModifier* modifier = acceptance(m);
    bool retrying = false;
    // How far along the ray the segment starts: each step past a refused hit must move
    // it on. (A hit projected back onto a surface the line only grazes can land where
    // the last step began, and the steps would then go round for ever.)
    float progress = -FLT_MAX;
    for (;;) {
        x::Ray local = local_ray(i, m, s);
        x::transform local_frame;
        std::int32_t piece = 0;
        if (!passes_box(i, local) || !m.GetSurface()->Intersect(local, local_frame, piece)) {
            if (retrying) restore();
            return;
        }
        const x::transform w = hit_frame(m.frame, local_frame);
        const x::vec3 p = w.origin;
        bool accepted;
        if ((m.flags & Oxel::flag_exit_blocker) && x::dot(w.z_axis, ray.direction) >= 0) {
            accepted = false;
        } else if (!modifier) {
            // Taken whatever its record would say: the frame is kept, the record made
            // only if the search ends on it.
            closest.frame = w;
            closest.piece = piece;
            closest.kind = Closest::world_frame;
            accepted = true;
        } else {
            const std::uint8_t room = std::uint8_t(1 - closest.kept);
            x::HitRecord& candidate = closest.rooms[room].record;
            PrepareRecord(candidate, &m, std::int32_t(i), std::int32_t(i));
            accepted = candidate.set_from_frame(w, ray, piece, m.frame, modifier);
            if (accepted) {
                closest.kept = room;
                closest.kind = Closest::record;
            }
        }
        if (accepted) {
            closest.model = i;
            found = true;
            set_segment_to(s, ray, p);
            return;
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
                return;
            }
        } else {
            x::vec3 d = s.direction;
            float l2 = x::dot(d, d);
            float step = l2 > 1 ? 0.001f / std::sqrt(l2) : 0.001f;
            s.origin = p + d * step;
            s.end = s.origin + d;
        }
        const float now = x::dot(s.origin - ray.origin, ray.direction);
        if (!(now > progress)) {
            restore();
            return;
        }
        progress = now;
        retrying = true;
    }
}

bool CRawEnvironment::Intersect(const x::Ray& ray, x::HitRecord& hit, unsigned) {
    Closest closest;
    if (!FindClosest(ray, closest)) return false;
    FillClosest(closest, ray, hit);
    return true;
}

bool CRawEnvironment::FindClosest(const x::Ray& ray, Closest& closest, const Start& start) const {
    x::Ray s = ray;
    bool found = false;
    const x::vec3 d = ray.end - ray.origin;
    const float dd = x::dot(d, d);
    // A segment open before its start keeps accepting hits behind it, and a hit there
    // turns the search segment round: the walk's answer then depends on the list's
    // order, so such rays walk the list.
    if (tree_.empty() || ray.open_before || !(dd > 0) || !std::isfinite(dd)) {
        for (std::size_t i = 0; i < models.size(); ++i) {
            const Model* m = model(i);
            if (active(*m)) WalkModel(i, *m, ray, s, found, closest, start);
        }
        return found;
    }
    for (std::uint32_t i : unbounded_) {
        const Model* m = model(i);
        if (active(*m)) WalkModel(i, *m, ray, s, found, closest, start);
    }
    const Reach reach = ReachOf(ray);
    // A little past the closest hit: its point is rounded off the line.
    auto far = [&] {
        const float t = parameter_of(s.end, ray.origin, d, dd);
        return t + 1e-5f * std::fabs(t) + 1e-7f;
    };
    tree_.walk(ray.origin, d, reach.t0, found ? far() : reach.t1, reach.margin,
               [&](std::uint32_t item, float& t1) {
                   const Model* m = model(item);
                   if (!active(*m)) return false;
                   const bool before = found;
                   const x::vec3 end = s.end;
                   const std::int32_t best = found ? std::int32_t(closest.model) : -1;
                   WalkModel(item, *m, ray, s, found, closest, start);
                   if (!found || (before && end == s.end && std::int32_t(closest.model) == best)) return false;
                   // Two models hit at the very same point: the walk meets the earlier
                   // first, and the later one then decides whether a hit at the end of
                   // the segment counts.
                   if (before && end == s.end && best > std::int32_t(item))
                       WalkModel(std::size_t(best), *model(std::size_t(best)), ray, s, found, closest, start);
                   t1 = far();
                   return false;
               });
    return found;
}

bool CRawEnvironment::IsOccluded(const x::Ray& ray, unsigned) {
    if (tree_.empty()) {
        for (std::size_t i = 0; i < models.size(); ++i)
            if (Occludes(i, ray)) return true;
        return false;
    }
    for (std::uint32_t i : unbounded_)
        if (Occludes(i, ray)) return true;
    const Reach reach = ReachOf(ray);
    return tree_.walk(ray.origin, ray.end - ray.origin, reach.t0, reach.t1, reach.margin,
                      [&](std::uint32_t item, float&) { return Occludes(item, ray); });
}

void CRawEnvironment::Candidates(const x::Ray& ray, std::vector<std::uint32_t>& out) const {
    out.assign(unbounded_.begin(), unbounded_.end());
    const Reach reach = ReachOf(ray);
    tree_.walk(ray.origin, ray.end - ray.origin, reach.t0, reach.t1, reach.margin,
               [&](std::uint32_t item, float&) {
                   out.push_back(item);
                   return false;
               });
    std::sort(out.begin(), out.end());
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
unsigned CRawEnvironment::collect(const x::Ray& ray, x::array<x::HitRecord>& hits, unsigned thread, Visit stop,
                                  const std::vector<std::uint32_t>* known) {
    x::array<x::transform> spare_frames;
    x::array<std::int32_t> spare_pieces;
    std::vector<std::uint32_t> spare_candidates;
    bool own = thread < scratch_.size();
    x::array<x::transform>& frames = own ? scratch_[thread].frames : spare_frames;
    x::array<std::int32_t>& pieces = own ? scratch_[thread].pieces : spare_pieces;
    std::vector<std::uint32_t>& candidates = own ? scratch_[thread].candidates : spare_candidates;
    const bool all = tree_.empty() && !known;
    if (!all && !known) Candidates(ray, candidates);
    const std::vector<std::uint32_t>& list = known ? *known : candidates;
    const std::size_t count = all ? models.size() : list.size();
    const std::size_t before = hits.size();
    for (std::size_t c = 0; c < count; ++c) {
        const std::size_t i = all ? c : list[c];
        const Model* m = model(i);
        if (!active(*m) || (m->flags & Oxel::flag_exit_blocker)) continue;
        x::Ray local = local_ray(i, *m, ray);
        if (!passes_box(i, local)) continue;
        std::uint32_t n = m->GetSurface()->IntersectAll(local, frames, pieces);
        for (std::uint32_t j = 0; j < n && j < frames.size(); ++j) {
            x::transform w = hit_frame(m->frame, frames[j]);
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
