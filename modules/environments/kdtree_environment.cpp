// "kDTree Environment": the second accelerator, chosen in the render settings instead of
// the octree. Its build merges every enabled, visible triangle mesh of the scene in
// world coordinates into one mesh under one kd-tree; every other surface goes to an
// embedded raw environment. Queries walk the tree, then ask the raw list up to the
// tree's hit, with the hit filters of the octree environment (Exit Blockers, acceptance
// modifiers, the records a new ray leaves).
//
// Face numbers: the merged triangles first (a merged triangle's number in the tree is
// its environment face index), then the raw list's models.
#include "core/kinds/environment.h"

#include "core/accel/kdtree.h"
#include "core/geometry/mesh.h"
#include "core/kinds/material.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/module_slot.h"
#include "modules/environments/raw_environment.h"

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using Oxel::Handle;
using Oxel::Model;

Oxel::Kernel* kernel = nullptr;

x::Log& log() { return kernel ? kernel->GetLog() : *x::default_instance<x::Log>::get(); }

void write_count(x::Log& out, std::uint64_t n) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIu64, n);
    out.write(text);
}

bool opposite_sides(const x::vec3& d, const x::HitRecord& h) {
    float g = x::dot(d, h.shading.geometric_frame.z_axis), s = x::dot(d, h.shading.shading_frame.z_axis);
    return (g < 0 && s > 0) || (g > 0 && s < 0);
}

float distance2(const x::vec3& a, const x::vec3& b) { return x::dot(a - b, a - b); }

struct FaceSource {
    std::int32_t model;
    std::int32_t piece;
};

struct alignas(64) RayCounters {
    std::uint64_t rays = 0, found = 0, shadow_rays = 0, shadow_found = 0;
};

// The triangle mesh a model's geometry stands for (a kd-tree over a mesh counts as its
// mesh), or null.
const x::surface* mesh_of(const x::surface* g) {
    if (g->type_number() == 18) return g;
    if (g->type_number() == 26) {
        const x::surface* held = static_cast<const x::kDTreeMesh*>(g)->target();
        if (held && held->type_number() == 18) return held;
    }
    return nullptr;
}

class CkDTreeEnvironment : public Oxel::Module<CkDTreeEnvironment, Oxel::Environment> {
public:
    static constexpr const char* module_name = "kDTree Environment";

    static const Oxel::ParameterTable<CkDTreeEnvironment>& Parameters() {
        using C = CkDTreeEnvironment;
        static const Oxel::ParameterTable<C> table = {
            Oxel::param<C>(
                "Max Objects per Cell", x::value_type::integer,
                "This indicates the maximum number of objects per cell after decomposition of all meshes. The less "
                "this number is, the faster will be the intersection computations but also the memory consumed will "
                "be much higher. Note that this value can not be less than 15.\n",
                [](C& c, x::any& v) { v = x::any(c.max_objects_per_cell); },
                [](C& c, const x::any& v) {
                    int n = v.get_integer();
                    c.max_objects_per_cell = n < 15 ? 15 : n;
                }),
        };
        return table;
    }

    CkDTreeEnvironment() {
        raw_.SetThreadCount(1);
        SetName(x::string(module_name));
    }

    static bool SetModuleKernel(Oxel::Kernel* k) {
        kernel = k;
        return k != nullptr;
    }

    // A fresh environment with the same setting.
    Handle Clone() const override {
        auto* copy = new CkDTreeEnvironment;
        copy->SetName(GetName());
        copy->max_objects_per_cell = max_objects_per_cell;
        return Handle::owning(copy);
    }

    bool Build(const x::array<Handle>& list, const x::array<Handle>* light_list) override;
    bool Finish() override;

    void SetThreadCount(unsigned count) override {
        thread_count_ = count;
        raw_.SetThreadCount(count);
        if (tree_.is_built()) ApplyThreadCount();
    }

    bool IsOccluded(const x::Ray& ray, unsigned thread) override {
        if (thread >= counters_.size()) return false;
        RayCounters& c = counters_[thread];
        ++c.shadow_rays;
        x::SurfaceParameter p;
        if (tree_.find_any_hit(ray, p, thread) || (has_raw() && raw_.IsOccluded(ray, thread))) {
            ++c.shadow_found;
            return true;
        }
        return false;
    }

    bool Intersect(const x::Ray& ray, x::HitRecord& hit, unsigned thread) override {
        return FindClosestHit(ray, hit, thread, nullptr, nullptr);
    }

    unsigned IntersectBatch(unsigned count, const x::vec3& origin, const x::vec3* directions, x::HitRecord* hits,
                            unsigned thread) override {
        unsigned found = 0;
        for (unsigned i = 0; i < count; ++i) {
            if (Intersect(x::Ray{origin, origin + directions[i], directions[i], 0, 1}, hits[i], thread))
                ++found;
            else
                hits[i].shading.piece = -1;
        }
        return found;
    }

    unsigned IsOccludedBatch(unsigned count, const x::vec3& origin, const x::vec3* ends, std::uint8_t* occluded,
                             unsigned thread) override {
        unsigned n = 0;
        for (unsigned i = 0; i < count; ++i) {
            occluded[i] = IsOccluded(x::Ray{origin, ends[i], ends[i] - origin, 0, 0}, thread) ? 1 : 0;
            n += occluded[i];
        }
        return n;
    }

    unsigned QueryModelFaces(std::int32_t model_index, const x::vec3& point, float radius,
                             Oxel::FaceQueryFunction function, void* user, unsigned thread) override {
        if (model_index < 0 || std::size_t(model_index) >= merged_end_.size() || first_faces[model_index] < 0)
            return 0;
        // Faces left out of the merge shift the merged numbers: the function gets the
        // model's own face numbers.
        struct Query {
            Oxel::FaceQueryFunction function;
            void* user;
            const FaceSource* faces;
        } query{function, user, faces_.data() + first_faces[model_index]};
        auto own_face = [](std::uint32_t offset, void* q) {
            const Query& s = *static_cast<const Query*>(q);
            return s.function(std::uint32_t(s.faces[offset].piece), s.user);
        };
        return tree_.query_faces_near_point(point, radius, own_face, std::uint32_t(first_faces[model_index]),
                                            merged_end_[model_index], &query, thread);
    }

    bool AreSamePatch(std::int32_t face_a, std::int32_t face_b) const override {
        if (std::uint32_t(face_a) >= faces_.size() || std::uint32_t(face_b) >= faces_.size()) return false;
        const FaceSource &a = faces_[std::size_t(face_a)], &b = faces_[std::size_t(face_b)];
        if (a.model != b.model) return false;
        return model(a.model)->GetSurface()->AreSmoothlyJoined(a.piece, b.piece);
    }

    bool GetBoundingBox(x::vec3& min, x::vec3& max) const override;
    bool IsOccludedBetween(const x::HitRecord& a, const x::HitRecord& b, x::HitRecord& blocker, unsigned thread,
                           float epsilon) override;
    bool ContinueRay(const x::HitRecord& from, const x::Ray& ray, x::HitRecord& next, unsigned thread,
                     float epsilon) override;
    bool CollectTransparentHits(const x::HitRecord& a, const x::HitRecord& b, x::array<x::HitRecord>& hits,
                                std::int32_t lobe_mask, unsigned thread, float epsilon) override;
    unsigned CollectAllHits(const x::HitRecord& start, const x::Ray& ray, x::array<x::HitRecord>& hits,
                            unsigned thread, float epsilon) override;

    // Figures of the build with no parameter.
    static constexpr std::uint32_t max_depth = x::kDTreeMesh::default_max_depth;
    static constexpr float min_cell_volume = x::kDTreeMesh::default_min_volume;

    int max_objects_per_cell = 20;

    // For inspection: the tree and the merged triangles' sources.
    const x::kDTreeMesh& tree() const { return tree_; }

private:
    struct FilterContext {
        CkDTreeEnvironment* environment;
        x::HitRecord* hit;
        x::array<x::HitRecord>* hits;
        const x::Ray* ray;
        const x::HitRecord* excluded[2];
        std::uint32_t lobe_mask;

        bool excludes(std::int32_t model_index, std::int32_t piece) const {
            for (const x::HitRecord* h : excluded)
                if (h && h->model_index == model_index && h->shading.piece == piece) return true;
            return false;
        }
    };

    const Model* model(std::int32_t i) const {
        const std::size_t k = std::size_t(i);
        return k < views_.size() ? views_[k].Read(models[k]) : Oxel::HeldAs<Model>(models[k]);
    }
    static const x::surface* geometry(const Model& m) { return m.GetSurface()->GetGeometry(); }
    bool has_raw() const { return raw_.models.size() != 0; }
    bool on_model(const x::HitRecord& h) const {
        return h.model && h.model_index >= 0 && std::size_t(h.model_index) < models.size();
    }

    bool FillRecord(x::HitRecord& h, std::uint32_t triangle, const x::SurfaceParameter& p, const x::vec3* point,
                    const x::Ray& ray) const {
        const FaceSource& s = faces_[triangle];
        const Model* m = model(s.model);
        CRawEnvironment::PrepareRecord(h, m, s.model, std::int32_t(triangle));
        x::SurfaceParameter local = p;
        local.piece = s.piece;
        x::transform frame = geometry(*m)->frame_at_in(local, m->frame, point);
        return h.set_from_hit(frame, ray, local, m->frame, CRawEnvironment::acceptance(*m));
    }
    static x::SurfaceParameter TriangleParameter(const x::OctreeHitCandidate& c) {
        return x::SurfaceParameter(1 - c.u - c.v, c.u, std::int32_t(c.triangle), x::SurfaceParameter::triangle_domain);
    }
    void Remap(x::HitRecord& h) const {
        std::size_t position = std::size_t(h.model_index);
        h.model_index = position < unmeshed_.size() ? std::int32_t(unmeshed_[position]) : -1;
        h.face_index = h.model_index >= 0 && std::size_t(h.model_index) < first_faces.size()
                           ? h.shading.piece + first_faces[std::size_t(h.model_index)]
                           : -1;
    }
    bool Excludes(const x::HitRecord& h, const x::vec3& start, const x::vec3& d) const {
        return on_model(h) &&
               (!opposite_sides(d, h) || distance2(start, h.shading.shading_frame.origin) < FLT_MIN);
    }
    static const x::vec3& StartTowards(const x::HitRecord& h, const x::vec3& target) {
        const x::vec3& p = h.shading.shading_frame.origin;
        return x::dot(target - p, h.shading.shading_frame.z_axis) > 0 ? h.shading.front_origin
                                                                       : h.shading.back_origin;
    }

    bool FindClosestHit(const x::Ray& ray, x::HitRecord& hit, unsigned thread, const x::HitRecord* x1,
                        const x::HitRecord* x2);
    bool RawIntersect(const x::Ray& ray, x::HitRecord& hit, unsigned thread, const x::HitRecord* const* excluded);
    static bool AcceptClosestHit(x::OctreeHitCandidate* c);
    static bool RecordHit(x::OctreeHitCandidate* c);
    static bool RecordTransparentHit(x::OctreeHitCandidate* c);

    void Release() {
        tree_.clear();
        tree_.held = x::iconnector<x::surface>();
        faces_ = x::array<FaceSource>();
        unmeshed_ = x::array<std::uint32_t>();
        merged_end_ = x::array<std::uint32_t>();
        views_.clear();
        ReleaseGathered();
        raw_.Clear();
        raw_.built = false;
    }
    bool MergeMeshes();
    void ApplyThreadCount() {
        counters_.assign(thread_count_, RayCounters());
        tree_.set_thread_count(thread_count_);
    }

    x::kDTreeMesh tree_;
    x::array<FaceSource> faces_;
    unsigned thread_count_ = 1;
    CRawEnvironment raw_;
    x::array<std::uint32_t> unmeshed_;
    // Per model: the end of its merged faces.
    x::array<std::uint32_t> merged_end_;
    std::vector<Oxel::TypedView<Model>> views_;
    std::vector<RayCounters> counters_;
};

}  // namespace

OXEL_MODULE(CkDTreeEnvironment)

namespace {

bool CkDTreeEnvironment::Build(const x::array<Handle>& list, const x::array<Handle>* light_list) {
    x::Log& out = log();
    // A build while built replaces the earlier structure.
    Release();
    built = false;
    counters_.clear();
    out.write("Building kDTree : |");
    GatherModels(list);
    if (light_list)
        for (const Handle& light : *light_list) CollectLights(light);
    const bool accepted = MergeMeshes();
    out.write("\n");
    built = true;
    return accepted;
}

bool CkDTreeEnvironment::MergeMeshes() {
    x::Log& out = log();
    const std::size_t n = models.size();
    views_.assign(n, Oxel::TypedView<Model>());
    for (std::size_t i = 0; i < n; ++i) views_[i].Take(models[i]);
    first_faces = x::array<std::int32_t>(n, 0);
    merged_end_ = x::array<std::uint32_t>(n, 0);
    for (std::size_t i = 0; i < n; ++i) first_faces[i] = -1;

    auto* merged = new x::TriangularIndexedMesh;
    x::iconnector<x::surface> merged_handle = x::iconnector<x::surface>::owning(merged);
    bool all_accepted = true;
    std::vector<std::uint8_t> meshed(n, 0);
    int pieces = 0;
    std::int64_t t = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Model* m = model(std::int32_t(i));
        const x::surface* mesh = mesh_of(geometry(*m));
        const auto* indexed = dynamic_cast<const x::TriangularIndexedMesh*>(mesh);
        if (mesh && (!indexed || indexed->lists_valid())) {
            meshed[i] = 1;
            if (CRawEnvironment::active(*m)) {
                first_faces[i] = std::int32_t(t);
                const std::uint32_t base = std::uint32_t(merged->vertices.size());
                for (std::uint32_t v = 0, nv = mesh->vertex_count(); v < nv; ++v)
                    merged->vertices.push_back(m->frame.apply_point(mesh->vertex(v)));
                for (std::uint32_t f = 0, nf = mesh->piece_count(); f < nf; ++f) {
                    std::uint32_t corner[3] = {0, 0, 0};
                    mesh->face_vertex_indices(f, corner);
                    // Faces of no area in the model's own coordinates cannot be hit.
                    const x::vec3 a = mesh->vertex(corner[0]), b = mesh->vertex(corner[1]),
                                  c = mesh->vertex(corner[2]);
                    const x::vec3 normal = x::cross(b - a, c - a);
                    if (normal.x == 0 && normal.y == 0 && normal.z == 0) continue;
                    for (std::uint32_t k : corner) merged->indices.push_back(base + k);
                    faces_.push_back(FaceSource{std::int32_t(i), std::int32_t(f)});
                    ++t;
                }
                merged_end_[i] = std::uint32_t(t);
            }
        }
        const int target = int(double(i + 1) / double(n) * 40);
        for (; pieces < target; ++pieces) out.write(pieces % 8 == 7 ? "|" : "o");
    }
    // Every other surface after the merged triangles, numbered as the raw list keeps it.
    for (std::size_t i = 0; i < n; ++i) {
        if (meshed[i]) continue;
        if (!raw_.AddModel(models[i])) {
            all_accepted = false;
            continue;
        }
        first_faces[i] = std::int32_t(t);
        unmeshed_.push_back(std::uint32_t(i));
        t += geometry(*model(std::int32_t(i)))->piece_count();
    }
    origins = x::array<Handle>();
    tree_.held = merged_handle;
    tree_.build(std::uint32_t(max_objects_per_cell), max_depth, min_cell_volume);
    ApplyThreadCount();
    raw_.PrepareModelBoxes();
    raw_.built = true;
    return all_accepted;
}

bool CkDTreeEnvironment::Finish() {
    x::Log& out = log();
    RayCounters sum;
    for (const RayCounters& c : counters_) {
        sum.rays += c.rays;
        sum.found += c.found;
        sum.shadow_rays += c.shadow_rays;
        sum.shadow_found += c.shadow_found;
    }
    out.write("Total Ray Tests : ");
    write_count(out, sum.rays);
    out.write(", Intersections found : ");
    write_count(out, sum.found);
    out.write(", Shadow Ray Tests : ");
    write_count(out, sum.shadow_rays);
    out.write(", Intersections found : ");
    write_count(out, sum.shadow_found);
    out.write("\n");
    const bool was_built = built;
    Release();
    built = false;
    return was_built;
}

bool CkDTreeEnvironment::AcceptClosestHit(x::OctreeHitCandidate* c) {
    auto* ctx = static_cast<FilterContext*>(c->context);
    const CkDTreeEnvironment& e = *ctx->environment;
    const FaceSource& s = e.faces_[c->triangle];
    if (ctx->excludes(s.model, s.piece)) return false;
    const Model* m = e.model(s.model);
    if ((m->flags & Oxel::flag_exit_blocker) && c->facing >= 0) return false;
    if (!CRawEnvironment::acceptance(*m)) return true;
    return e.FillRecord(*ctx->hit, c->triangle, TriangleParameter(*c), nullptr, *ctx->ray);
}

bool CkDTreeEnvironment::FindClosestHit(const x::Ray& ray, x::HitRecord& hit, unsigned thread,
                                        const x::HitRecord* x1, const x::HitRecord* x2) {
    if (thread >= counters_.size()) return false;
    RayCounters& c = counters_[thread];
    ++c.rays;
    FilterContext ctx{this, &hit, nullptr, &ray, {x1 ? x1 : x2, x1 ? x2 : nullptr}, 0};
    x::SurfaceParameter p;
    x::vec3 point;
    float t;
    if (tree_.find_closest_hit(ray, p, point, t, &AcceptClosestHit, &ctx, thread)) {
        ++c.found;
        FillRecord(hit, std::uint32_t(p.piece), p, &point, ray);
        if (has_raw()) {
            const x::vec3 end = hit.shading.shading_frame.origin;
            RawIntersect(x::Ray{ray.origin, end, end - ray.origin, ray.open_before, 0}, hit, thread, ctx.excluded);
        }
        return true;
    }
    if (has_raw() && RawIntersect(ray, hit, thread, ctx.excluded)) {
        ++c.found;
        return true;
    }
    return false;
}

bool CkDTreeEnvironment::RawIntersect(const x::Ray& ray, x::HitRecord& hit, unsigned thread,
                                      const x::HitRecord* const* excluded) {
    x::HitRecord found;
    x::Ray r = ray;
    // A raw surface has no face number to leave out: a hit where an excluded record
    // lies is stepped past, as the raw environment steps past a rejected hit.
    for (int tries = 0; tries < 4; ++tries) {
        if (!raw_.Intersect(r, found, thread)) return false;
        Remap(found);
        const x::vec3 p = found.shading.shading_frame.origin;
        const x::HitRecord* same = nullptr;
        for (int k = 0; k < 2; ++k) {
            const x::HitRecord* x0 = excluded[k];
            if (!x0 || x0->model_index != found.model_index) continue;
            const x::vec3& q = x0->shading.shading_frame.origin;
            const float scale = 1e-5f * (1 + std::fabs(q.x) + std::fabs(q.y) + std::fabs(q.z));
            if (distance2(p, q) <= scale * scale) same = x0;
        }
        if (!same) {
            hit = found;
            return true;
        }
        const x::vec3 rest = r.open_beyond ? r.direction : r.end - p;
        const float l2 = x::dot(rest, rest);
        const float step = l2 > 1 ? 0.001f / std::sqrt(l2) : 0.001f;
        if (!r.open_beyond && l2 * (1 - step) * (1 - step) < 1e-8f) return false;
        r.origin = p + rest * step;
        r.open_before = 0;
        if (r.open_beyond)
            r.end = r.origin + r.direction;
        else
            r.direction = r.end - r.origin;
    }
    return false;
}

bool CkDTreeEnvironment::GetBoundingBox(x::vec3& min, x::vec3& max) const {
    min = x::vec3(FLT_MAX, FLT_MAX, FLT_MAX);
    max = x::vec3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    if (!built || faces_.size() == 0) return false;
    x::vec3 lo, hi;
    bool result = raw_.GetBoundingBox(min, max);
    if (!tree_.target() || !tree_.target()->bounding_box(lo, hi)) return false;
    for (int k = 0; k < 3; ++k) {
        min[k] = std::fmin(min[k], lo[k]);
        max[k] = std::fmax(max[k], hi[k]);
    }
    return result;
}

bool CkDTreeEnvironment::IsOccludedBetween(const x::HitRecord& a, const x::HitRecord& b, x::HitRecord& blocker,
                                           unsigned thread, float epsilon) {
    if (!on_model(a) || !on_model(b)) return Environment::IsOccludedBetween(a, b, blocker, thread, epsilon);
    const x::vec3 s = StartTowards(a, b.shading.shading_frame.origin);
    const x::vec3 e = StartTowards(b, a.shading.shading_frame.origin);
    x::Ray ray{s, e, e - s, 0, 0};
    return FindClosestHit(ray, blocker, thread, Excludes(a, s, ray.direction) ? &a : nullptr,
                          Excludes(b, e, ray.direction) ? &b : nullptr);
}

bool CkDTreeEnvironment::ContinueRay(const x::HitRecord& from, const x::Ray& ray, x::HitRecord& next,
                                     unsigned thread, float epsilon) {
    const x::vec3& p = from.shading.shading_frame.origin;
    const x::vec3 d = ray.direction;
    x::vec3 s;
    const bool on = on_model(from);
    if (on) {
        s = StartTowards(from, ray.open_beyond ? p + d : ray.end);
    } else {
        const x::vec3& n = from.shading.shading_frame.z_axis;
        float l2 = x::dot(d, d);
        float k = l2 > 1 ? epsilon / std::sqrt(l2) : epsilon;
        s = p + n * (x::dot(d, n) < 0 ? -k : k);
    }
    x::Ray r = ray.open_beyond ? x::Ray{s, s + d, d, ray.open_before, 1} : x::Ray{s, ray.end, ray.end - s,
                                                                                    ray.open_before, 0};
    if (!on) return Intersect(r, next, thread);
    return FindClosestHit(r, next, thread, Excludes(from, s, r.direction) ? &from : nullptr, nullptr);
}

bool CkDTreeEnvironment::RecordHit(x::OctreeHitCandidate* c) {
    auto* ctx = static_cast<FilterContext*>(c->context);
    const CkDTreeEnvironment& e = *ctx->environment;
    const FaceSource& s = e.faces_[c->triangle];
    if (ctx->excludes(s.model, s.piece) || (e.model(s.model)->flags & Oxel::flag_exit_blocker)) return false;
    ctx->hits->push_back(x::HitRecord());
    if (!e.FillRecord(ctx->hits->back(), c->triangle, TriangleParameter(*c), nullptr, *ctx->ray))
        ctx->hits->erase(ctx->hits->size() - 1, 1, -1);
    return false;
}

bool CkDTreeEnvironment::RecordTransparentHit(x::OctreeHitCandidate* c) {
    auto* ctx = static_cast<FilterContext*>(c->context);
    const CkDTreeEnvironment& e = *ctx->environment;
    const FaceSource& s = e.faces_[c->triangle];
    const Model* m = e.model(s.model);
    if (ctx->excludes(s.model, s.piece) || (m->flags & Oxel::flag_exit_blocker)) return false;
    bool opaque = false;
    if ((m->flags & Oxel::flag_shadow_caster) || !(ctx->lobe_mask & 0x80000000u))
        opaque = (ctx->lobe_mask & m->GetMaterial()->GetBrdf()->active_lobes()) == 0;
    if (opaque && !CRawEnvironment::acceptance(*m)) return true;
    ctx->hits->push_back(x::HitRecord());
    if (e.FillRecord(ctx->hits->back(), c->triangle, TriangleParameter(*c), nullptr, *ctx->ray)) return opaque;
    ctx->hits->erase(ctx->hits->size() - 1, 1, -1);
    return false;
}

bool CkDTreeEnvironment::CollectTransparentHits(const x::HitRecord& a, const x::HitRecord& b,
                                                x::array<x::HitRecord>& hits, std::int32_t lobe_mask,
                                                unsigned thread, float epsilon) {
    if (thread >= counters_.size()) return false;
    const x::vec3 &pa = a.shading.shading_frame.origin, &pb = b.shading.shading_frame.origin;
    x::vec3 s = pa, e = pb;
    if (a.face_index != -1) {
        s = StartTowards(a, pb);
        if (b.face_index != -1) e = StartTowards(b, pa);
    }
    x::Ray ray{s, e, e - s, 0, 0};
    FilterContext ctx{this, nullptr, &hits, &ray, {nullptr, nullptr}, std::uint32_t(lobe_mask)};
    const bool xa = Excludes(a, s, ray.direction), xb = Excludes(b, e, ray.direction);
    ctx.excluded[0] = xa ? &a : xb ? &b : nullptr;
    ctx.excluded[1] = xa && xb ? &b : nullptr;
    RayCounters& c = counters_[thread];
    ++c.rays;
    if (tree_.visit_hits(ray, &RecordTransparentHit, &ctx, thread)) {
        ++c.found;
        return true;
    }
    if (!has_raw()) return false;
    const std::size_t before = hits.size();
    bool blocked = raw_.CollectTransparentHits(a, b, hits, lobe_mask, thread, epsilon);
    for (std::size_t i = before; i < hits.size(); ++i) Remap(hits[i]);
    return blocked;
}

unsigned CkDTreeEnvironment::CollectAllHits(const x::HitRecord& start, const x::Ray& ray,
                                            x::array<x::HitRecord>& hits, unsigned thread, float epsilon) {
    if (thread >= counters_.size()) return 0;
    FilterContext ctx{this, nullptr, &hits, &ray, {nullptr, nullptr}, 0};
    if (Excludes(start, ray.origin, ray.direction)) ctx.excluded[0] = &start;
    const std::size_t before = hits.size();
    tree_.visit_hits(ray, &RecordHit, &ctx, thread);
    RayCounters& c = counters_[thread];
    ++c.rays;
    c.found += hits.size() - before;
    if (has_raw()) {
        const std::size_t middle = hits.size();
        raw_.CollectAllHits(start, ray, hits, thread, epsilon);
        for (std::size_t i = middle; i < hits.size(); ++i) Remap(hits[i]);
    }
    return unsigned(hits.size() - before);
}

}  // namespace
