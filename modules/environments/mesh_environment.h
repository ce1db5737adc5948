// What the octree and kd-tree environments share: the scene's triangle meshes merged in
// world coordinates under a tree, every other surface in an embedded raw environment,
// and the queries that walk the tree with the models' hit filters (Exit Blockers,
// acceptance modifiers, the records a new ray leaves) and then ask the raw list up to
// the tree's hit.
//
// The environment (Self) supplies its tree's walks and the map from a tree triangle to
// a model and face:
//   Mapped Map(std::int32_t instance, std::uint32_t triangle) const;
//   bool TreeClosest(const x::Ray&, x::SurfaceParameter&, x::vec3& point, x::OctreeHitFilter, void*, unsigned);
//   bool TreeAny(const x::Ray&, x::SurfaceParameter&, unsigned);
//   bool TreeVisit(const x::Ray&, x::OctreeHitFilter, void*, unsigned);
// and, when it sets exclusion_walks_ (see PlainModels), the closest walk that leaves out
// the faces a new ray starts on by itself, and the any-order visit that tells whether a
// crossing (each through an edge counted once) is left:
//   bool TreeClosestExcluding(const x::Ray&, x::SurfaceParameter&, x::vec3& point,
//                             const x::OctreeExclusion&, unsigned);
//   bool TreeAnyExcluding(const x::Ray&, const x::OctreeExclusion&, unsigned);
// A closest hit's parameter carries the instance in its flags (1 + (instance + 1) 2),
// as the octree's walks write it; 1 means a merged triangle.
#pragma once

#include "core/accel/octree.h"
#include "core/geometry/mesh/mesh.h"
#include "core/kinds/render/environment.h"
#include "core/kinds/appearance/material.h"
#include "engine/registry/module_slot.h"
#include "modules/environments/raw_environment.h"

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace mesh_environment {

// The triangle mesh a model's geometry stands for (a tree of the given type over a mesh
// counts as its mesh), or null.
template <class Tree>
const x::surface* mesh_of(const x::surface* g, std::int32_t tree_type) {
    if (g->type_number() == 18) return g;
    if (g->type_number() == tree_type) {
        const x::surface* held = static_cast<const Tree*>(g)->target();
        if (held && held->type_number() == 18) return held;
    }
    return nullptr;
}

// The trees' "Max Objects per Cell", taken as at least `least`.
template <class C, int least>
Oxel::Parameter<C> max_objects_parameter() {
    return Oxel::param<C>(
               "Max Objects per Cell", x::value_type::integer,
               "This indicates the maximum number of objects per cell after decomposition of all meshes. The less "
               "this number is, the faster will be the intersection computations but also the memory consumed will "
               "be much higher. Note that this value can not be less than 15.\n",
               [](C& c, x::any& v) { v = x::any(c.max_objects_per_cell); },
               [](C& c, const x::any& v) {
                   int n = v.get_integer();
                   c.max_objects_per_cell = n < least ? least : n;
               })
        .in(Oxel::between(-2147483648.0, 1000000));
}

// A 64-bit count written as text (the log takes 32-bit numbers only).
inline void write_count(x::Log& out, std::uint64_t n) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIu64, n);
    out.write(text);
}

// Whether the two normals see the direction from opposite sides.
inline bool opposite_sides(const x::vec3& d, const x::HitRecord& h) {
    float g = x::dot(d, h.shading.geometric_frame.z_axis), s = x::dot(d, h.shading.shading_frame.z_axis);
    return (g < 0 && s > 0) || (g > 0 && s < 0);
}

inline float distance2(const x::vec3& a, const x::vec3& b) { return x::dot(a - b, a - b); }

// The larger of two magnitudes as std::fmax takes it (a NaN loses), written out: the
// library's fmaxf is a call of its own, and every new ray from a record asks for two.
inline float larger_magnitude(float a, float b) { return a >= b || b != b ? a : b; }

// How far from a hit record's point a crossing of its model still is that point: the
// rounding of a hit point found in float, from its coordinates and from the length of
// the ray that found it.
inline float rounding_around(const x::HitRecord& h) {
    const x::vec3& p = h.shading.shading_frame.origin;
    const float size = larger_magnitude(std::fabs(p.x), larger_magnitude(std::fabs(p.y), std::fabs(p.z)));
    return 64 * FLT_EPSILON * (size + x::length(p - h.shading.ray_origin));
}

// A merged triangle's model and face within that model.
struct FaceSource {
    std::int32_t model;
    std::int32_t piece;
};

// Ray counts of one render thread, summed at Finish.
struct alignas(64) RayCounters {
    std::uint64_t rays = 0, found = 0, shadow_rays = 0, shadow_found = 0;

    static RayCounters sum(const std::vector<RayCounters>& all) {
        RayCounters s;
        for (const RayCounters& c : all) {
            s.rays += c.rays;
            s.found += c.found;
            s.shadow_rays += c.shadow_rays;
            s.shadow_found += c.shadow_found;
        }
        return s;
    }
    // "Total Ray Tests : ..." and the line's end; the shadow pair only when asked or
    // when a shadow ray was traced.
    void write(x::Log& out, bool always_shadow) const {
        out.write("Total Ray Tests : ");
        write_count(out, rays);
        out.write(", Intersections found : ");
        write_count(out, found);
        if (always_shadow || shadow_rays) {
            out.write(", Shadow Ray Tests : ");
            write_count(out, shadow_rays);
            out.write(", Intersections found : ");
            write_count(out, shadow_found);
        }
        out.write("\n");
    }
};

// A tree triangle as a face of a model: the model's index, its own face number and the
// environment face index.
struct Mapped {
    std::int32_t model, piece, face;
};

template <class Self>
class MeshEnvironment : public Oxel::Environment {
public:
    MeshEnvironment() {
        raw_.SetThreadCount(1);
        SetName(x::string(Self::module_name));
    }

    static bool SetModuleKernel(Oxel::Kernel* k) {
        kernel = k;
        return k != nullptr;
    }

    // Outside rendering a built structure follows the count at once (Self says when:
    // bool ThreadsFollow() const; void ApplyThreadCount()).
    void SetThreadCount(unsigned count) override {
        thread_count_ = count;
        raw_.SetThreadCount(count);
        if (self().ThreadsFollow()) self().ApplyThreadCount();
    }

    bool IsOccluded(const x::Ray& ray, unsigned thread) override {
        if (thread >= counters_.size()) return false;
        RayCounters& c = counters_[thread];
        ++c.shadow_rays;
        x::SurfaceParameter p;
        if (self().TreeAny(ray, p, thread) || (has_raw() && raw_.IsOccluded(ray, thread))) {
            ++c.shadow_found;
            return true;
        }
        return false;
    }

    bool Intersect(const x::Ray& ray, x::HitRecord& hit, unsigned thread) override {
        return FindClosestHit(ray, hit, thread, nullptr, nullptr);
    }
    // Every hit is framed through a prepared (reset) record or copied whole from one.
    bool FillsWholeRecords() const override { return true; }

    // Faces of one merged model only; instanced and raw faces never match.
    bool AreSamePatch(std::int32_t face_a, std::int32_t face_b) const override {
        if (std::uint32_t(face_a) >= faces_.size() || std::uint32_t(face_b) >= faces_.size()) return false;
        const FaceSource &a = faces_[std::size_t(face_a)], &b = faces_[std::size_t(face_b)];
        if (a.model != b.model) return false;
        return model(a.model)->GetSurface()->AreSmoothlyJoined(a.piece, b.piece);
    }

    bool IsOccludedBetween(const x::HitRecord& a, const x::HitRecord& b, x::HitRecord& blocker, unsigned thread,
                           float epsilon) override {
        if (!on_model(a) || !on_model(b)) return Environment::IsOccludedBetween(a, b, blocker, thread, epsilon);
        const x::vec3 s = StartTowards(a, b.shading.shading_frame.origin);
        const x::vec3 e = StartTowards(b, a.shading.shading_frame.origin);
        x::Ray ray{s, e, e - s, 0, 0};
        return FindClosestHit(ray, blocker, thread, Excludes(a, s, ray.direction) ? &a : nullptr,
                              Excludes(b, e, ray.direction) ? &b : nullptr);
    }

    bool ContinueRay(const x::HitRecord& from, const x::Ray& ray, x::HitRecord& next, unsigned thread,
                     float epsilon) override {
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
        x::Ray r = ray.open_beyond ? x::Ray{s, s + d, d, ray.open_before, 1}
                                   : x::Ray{s, ray.end, ray.end - s, ray.open_before, 0};
        if (!on) return Intersect(r, next, thread);
        return FindClosestHit(r, next, thread, Excludes(from, s, r.direction) ? &from : nullptr, nullptr);
    }

    bool CollectTransparentHits(const x::HitRecord& a, const x::HitRecord& b, x::array<x::HitRecord>& hits,
                                std::int32_t lobe_mask, unsigned thread, float epsilon) override {
        if (thread >= counters_.size()) return false;
        RayCounters& c = counters_[thread];
        ++c.rays;
        // A scene without meshes has no tree: its segments go to the raw list at once.
        if (self().TreeBuilt() && TreeBlocks(a, b, hits, lobe_mask, thread)) {
            ++c.found;
            return true;
        }
        if (!has_raw()) return false;
        const std::size_t before = hits.size();
        const bool raw_blocked = raw_.CollectTransparentHits(a, b, hits, lobe_mask, thread, epsilon);
        for (std::size_t i = before; i < hits.size(); ++i) Remap(hits[i]);
        return raw_blocked;
    }

    unsigned CollectAllHits(const x::HitRecord& start, const x::Ray& ray, x::array<x::HitRecord>& hits,
                            unsigned thread, float epsilon) override {
        if (thread >= counters_.size()) return 0;
        FilterContext ctx{this, nullptr, &hits, &ray, {nullptr, nullptr}, 0};
        if (Excludes(start, ray.origin, ray.direction)) ctx.excluded[0] = &start;
        const std::size_t before = hits.size();
        self().TreeVisit(ray, &RecordHit, &ctx, thread);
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

protected:
    // What a hit filter works with.
    struct FilterContext {
        MeshEnvironment* environment;
        x::HitRecord* hit;
        x::array<x::HitRecord>* hits;
        const x::Ray* ray;
        const x::HitRecord* excluded[2];
        std::uint32_t lobe_mask;

        // The face of an excluded record, or another face crossed where the record lies:
        // a ray that leaves a mesh from a point on an edge or a corner (of its own model,
        // or where two models meet) meets the faces beside its own there, at a t that
        // only rounding keeps from 0.
        bool excludes(std::int32_t model_index, std::int32_t piece, float t) const {
            for (const x::HitRecord* h : excluded) {
                if (!h) continue;
                if (h->model_index == model_index && h->shading.piece == piece) return true;
                const float near = rounding_around(*h);
                if (distance2(ray->origin + ray->direction * t, h->shading.shading_frame.origin) <= near * near)
                    return true;
            }
            return false;
        }
    };

    Self& self() { return static_cast<Self&>(*this); }
    const Self& self() const { return static_cast<const Self&>(*this); }

    // A fresh environment (nothing built) with this one's name and cell limit.
    Self* FreshCopy() const {
        auto* copy = new Self;
        copy->SetName(GetName());
        copy->max_objects_per_cell = self().max_objects_per_cell;
        return copy;
    }

    // The kernel the environment's type works for, and its log.
    static inline Oxel::ModuleKernel kernel;
    static x::Log& log() { return kernel ? kernel->GetLog() : *x::default_instance<x::Log>::get(); }

    // Empties what a build gathered beside the tree: faces, models and the raw list.
    void ReleaseBuild() {
        faces_ = x::array<FaceSource>();
        DropFaceAxes();
        unmeshed_ = x::array<std::uint32_t>();
        views_.clear();
        ReleaseGathered();
        raw_.Clear();
        raw_.built = false;
    }

    // Model i's vertices in world coordinates at the end of the merged mesh, its faces
    // numbered from t on: the merged number of its first vertex.
    std::uint32_t MergeVertices(std::size_t i, const x::surface* mesh, std::int64_t t,
                                x::TriangularIndexedMesh& merged) {
        const Oxel::Model* m = model(std::int32_t(i));
        first_faces[i] = std::int32_t(t);
        const std::uint32_t base = std::uint32_t(merged.vertices.size());
        for (std::uint32_t v = 0, nv = mesh->vertex_count(); v < nv; ++v)
            merged.vertices.push_back(m->frame.apply_point(mesh->vertex(v)));
        return base;
    }

    // Model i to the raw list's range of faces, from t on.
    void NumberUnmeshed(std::size_t i, std::int64_t& t) {
        first_faces[i] = std::int32_t(t);
        unmeshed_.push_back(std::uint32_t(i));
        t += geometry(*model(std::int32_t(i)))->piece_count();
    }

    // The raw list's box (min and max crossed for none) joined with the tree's, lo to hi,
    // when tree_box: the raw list's answer.
    bool JoinedBox(x::vec3& min, x::vec3& max, bool tree_box, const x::vec3& lo, const x::vec3& hi) const {
        const bool result = raw_.GetBoundingBox(min, max);
        if (tree_box) {
            for (int k = 0; k < 3; ++k) {
                min[k] = std::fmin(min[k], lo[k]);
                max[k] = std::fmax(max[k], hi[k]);
            }
        }
        return result;
    }

    // The records of a batch of rays from one origin, from the tree's closest hits
    // (piece -1 for none, else at points[i]): each the record Intersect gives the ray
    // alone. A hit whose model has a say (an Exit Blocker, an acceptance modifier) is
    // asked again through Intersect, whose walk consults the model at every candidate, so
    // that a ray whose candidates were all refused counts as no hit.
    unsigned ConcludeBatch(unsigned count, const x::vec3& origin, const x::vec3* directions, x::HitRecord* hits,
                           x::SurfaceParameter* parameters, const x::vec3* points, unsigned thread) {
        RayCounters& c = counters_[thread];
        const x::HitRecord* const none[2] = {nullptr, nullptr};
        unsigned found = 0;
        for (unsigned i = 0; i < count; ++i) {
            const x::Ray ray{origin, origin + directions[i], directions[i], 0, 1};
            x::SurfaceParameter& p = parameters[i];
            bool hit;
            if (p.piece >= 0 && [&] {
                    const Oxel::Model* m = model(faces_[std::size_t(p.piece)].model);
                    return (m->flags & Oxel::flag_exit_blocker) || CRawEnvironment::acceptance(*m);
                }()) {
                hit = self().Intersect(ray, hits[i], thread);
            } else {
                ++c.rays;
                hit = ConcludeClosestHit(ray, hits[i], p, points[i], thread, none, c);
            }
            if (hit)
                ++found;
            else
                hits[i].shading.piece = -1;
        }
        return found;
    }

    // Segments from one start that the tree found clear, asked of the raw list; n is the
    // tree's count of blocked segments. Answers the count of all blocked segments.
    unsigned ConcludeOccludedBatch(unsigned count, const x::vec3& origin, const x::vec3* ends,
                                   std::uint8_t* occluded, unsigned n, unsigned thread) {
        RayCounters& c = counters_[thread];
        c.shadow_rays += count;
        for (unsigned i = 0; has_raw() && n < count && i < count; ++i) {
            if (occluded[i] || !raw_.IsOccluded(x::Ray{origin, ends[i], ends[i] - origin, 0, 0}, thread)) continue;
            occluded[i] = 1;
            ++n;
        }
        c.shadow_found += n;
        return n;
    }

    // Through the views the build took: no cast per ray.
    const Oxel::Model* model(std::int32_t i) const {
        const std::size_t k = std::size_t(i);
        return k < views_.size() ? views_[k].Read(models[k]) : Oxel::HeldAs<Oxel::Model>(models[k]);
    }
    static const x::surface* geometry(const Oxel::Model& m) { return m.GetSurface()->GetGeometry(); }
    bool has_raw() const { return raw_.models.size() != 0; }
    bool on_model(const x::HitRecord& h) const {
        return h.model && h.model_index >= 0 && std::size_t(h.model_index) < models.size();
    }
    // A merged triangle as a face of its model.
    Mapped MapMerged(std::uint32_t triangle) const {
        const FaceSource& s = faces_[triangle];
        return {s.model, s.piece, std::int32_t(triangle)};
    }
    void TakeViews() {
        views_.assign(models.size(), Oxel::TypedView<Oxel::Model>());
        for (std::size_t i = 0; i < models.size(); ++i) views_[i].Take(models[i]);
    }

    // Fills the record of a triangle hit; answers the model's acceptance verdict.
    bool FillRecord(x::HitRecord& h, const Mapped& at, const x::SurfaceParameter& p, const x::vec3* point,
                    const x::Ray& ray) const {
        const Oxel::Model* m = model(at.model);
        CRawEnvironment::PrepareRecord(h, m, at.model, at.face);
        const std::size_t k = std::size_t(at.face);
        const KeptMesh* kept = k < face_axes_.size() ? &kept_meshes_[std::size_t(at.model)] : nullptr;
        x::transform frame;
        if (kept && kept->flat && point) {
            const FaceAxes& a = face_axes_[k];
            frame = x::transform(a.x, a.y, a.z, *point, a.kind);
        } else if (kept && kept->mesh && !kept->flat) {
            frame = kept->mesh->frame_from_axes(p, m->frame, point, face_axes_[k].x, face_axes_[k].y);
        } else {
            frame = geometry(*m)->frame_at_in(p, m->frame, point);
        }
        return h.set_from_hit(frame, ray, p, m->frame, CRawEnvironment::acceptance(*m));
    }
    // After the merge: the face axes of the merged triangles of plain meshes, when they
    // are few (a table of 40 bytes a triangle).
    void KeepFaceAxes() {
        face_axes_.clear();
        kept_meshes_.assign(models.size(), KeptMesh());
        if (faces_.size() == 0 || faces_.size() > kept_axes_limit) return;
        for (std::size_t i = 0; i < models.size(); ++i) {
            KeptMesh& kept = kept_meshes_[i];
            kept.mesh = dynamic_cast<const x::TriangularIndexedMesh*>(geometry(*model(std::int32_t(i))));
            kept.flat = kept.mesh && kept.mesh->normal_layout() == 0;
        }
        face_axes_.assign(faces_.size(), FaceAxes());
        for (std::size_t k = 0; k < faces_.size(); ++k) {
            const FaceSource& s = faces_[k];
            const KeptMesh& kept = kept_meshes_[std::size_t(s.model)];
            const x::transform& t = model(s.model)->frame;
            FaceAxes& a = face_axes_[k];
            x::transform frame;
            if (kept.flat && kept.mesh->flat_face_frame_in(std::uint32_t(s.piece), t, frame))
                a = FaceAxes{frame.x_axis, frame.y_axis, frame.z_axis, frame.kind};
            else if (kept.mesh)
                kept.mesh->face_axes_in(std::uint32_t(s.piece), t, a.x, a.y);
        }
    }
    // Without the table every hit works its face's axes out.
    void DropFaceAxes() {
        face_axes_ = std::vector<FaceAxes>();
        kept_meshes_ = std::vector<KeptMesh>();
    }
    static x::SurfaceParameter TriangleParameter(const x::OctreeHitCandidate& c, std::int32_t piece) {
        return x::SurfaceParameter(1 - c.u - c.v, c.u, piece, x::SurfaceParameter::triangle_domain);
    }

    // The environment's number of the raw list's model `position`.
    std::int32_t RawModelIndex(std::size_t position) const {
        return position < unmeshed_.size() ? std::int32_t(unmeshed_[position]) : -1;
    }
    // A raw list's hit renumbered into this environment.
    void Remap(x::HitRecord& h) const {
        h.model_index = RawModelIndex(std::size_t(h.model_index));
        h.face_index = h.model_index >= 0 && std::size_t(h.model_index) < first_faces.size()
                           ? h.shading.piece + first_faces[std::size_t(h.model_index)]
                           : -1;
    }
    // Whether a walk leaving (or arriving at) the record along d from `start` must skip
    // the record's own face.
    __attribute__((always_inline)) bool Excludes(const x::HitRecord& h, const x::vec3& start,
                                                 const x::vec3& d) const {
        return on_model(h) &&
               (!opposite_sides(d, h) || distance2(start, h.shading.shading_frame.origin) < FLT_MIN);
    }
    // The record's start point for a new ray towards `target`.
    static const x::vec3& StartTowards(const x::HitRecord& h, const x::vec3& target) {
        const x::vec3& p = h.shading.shading_frame.origin;
        return x::dot(target - p, h.shading.shading_frame.z_axis) > 0 ? h.shading.front_origin
                                                                       : h.shading.back_origin;
    }

    // Whether every merged model takes every hit (no Exit Blocker, no acceptance
    // modifier): then the only hits a closest-hit walk refuses are those of excluded
    // records, which the walk can leave out by itself.
    bool PlainModels() const {
        for (std::size_t i = 0; i < models.size(); ++i) {
            if (!MergedModel(std::int32_t(i))) continue;
            const Oxel::Model* m = model(std::int32_t(i));
            if ((m->flags & Oxel::flag_exit_blocker) || CRawEnvironment::acceptance(*m)) return false;
        }
        return true;
    }
    // Whether model i's faces are merged triangles, numbered from its first face.
    bool MergedModel(std::int32_t i) const {
        const std::size_t k = std::size_t(i);
        if (k >= first_faces.size() || first_faces[k] < 0) return false;
        const std::size_t first = std::size_t(first_faces[k]);
        return first < faces_.size() && faces_[first].model == i && faces_[first].piece == 0;
    }
    // The merged triangle of a record's face; none for a face of another kind.
    std::uint32_t MergedTriangle(const x::HitRecord& h) const {
        const std::size_t model = std::size_t(h.model_index);
        if (model >= first_faces.size() || first_faces[model] < 0 || h.shading.piece < 0)
            return x::OctreeExclusion::no_triangle;
        const std::size_t k = std::size_t(first_faces[model]) + std::size_t(h.shading.piece);
        return k < faces_.size() && faces_[k].model == h.model_index && faces_[k].piece == h.shading.piece
                   ? std::uint32_t(k)
                   : x::OctreeExclusion::no_triangle;
    }
    bool TreeClosestExcluding(const x::Ray&, x::SurfaceParameter&, x::vec3&, const x::OctreeExclusion&, unsigned) {
        return false;
    }
    bool TreeAnyExcluding(const x::Ray&, const x::OctreeExclusion&, unsigned) { return false; }
    // The excluded records' faces and points, as FilterContext::excludes reads them.
    x::OctreeExclusion ExclusionOf(const x::HitRecord* const* excluded) const {
        x::OctreeExclusion exclusion;
        for (int k = 0; k < 2; ++k)
            if (const x::HitRecord* h = excluded[k])
                exclusion.add(MergedTriangle(*h), h->shading.shading_frame.origin, rounding_around(*h));
        return exclusion;
    }
    // A tree that can hand hits over in any order does so here (see OrderFree).
    bool TreeVisitAnyOrder(const x::Ray& ray, x::OctreeHitFilter filter, void* context, unsigned thread) {
        return self().TreeVisit(ray, filter, context, thread);
    }

    // After a build: what the tree's models are to a transparent-hit walk (see OrderFree).
    void NoteShadowLobes() {
        ShadowLobes s;
        s.known = true;
        std::vector<bool> raw(models.size(), false);
        for (std::uint32_t k : unmeshed_)
            if (k < raw.size()) raw[k] = true;
        for (std::size_t i = 0; i < models.size(); ++i) {
            if (raw[i] || i >= first_faces.size() || first_faces[i] < 0) continue;
            const Oxel::Model* m = model(std::int32_t(i));
            if (m->flags & Oxel::flag_exit_blocker) continue;
            const std::uint32_t lobes = m->GetMaterial()->GetBrdf()->active_lobes();
            s.all |= lobes;
            if (m->flags & Oxel::flag_shadow_caster)
                s.casters |= lobes;
            else
                s.non_caster = true;
            if (CRawEnvironment::acceptance(*m)) s.vetting = true;
        }
        shadow_lobes_ = s;
    }
    // Whether a transparent-hit walk with this mask ends at every hit of the tree it
    // does not leave out (an excluded face, an Exit Blocker), without keeping a record:
    // every model it can meet is opaque to the mask and takes every hit. Its answer is
    // then the same whichever such hit it meets first, and it appends nothing either way.
    bool OrderFree(std::uint32_t lobe_mask) const {
        const ShadowLobes& s = shadow_lobes_;
        if (!s.known || s.vetting) return false;
        if (lobe_mask & 0x80000000u) return !s.non_caster && !(lobe_mask & s.casters);
        return !(lobe_mask & s.all);
    }

    // Whether the tree's part of the segment between the records blocks it (with the
    // mask of CollectTransparentHits), the hits it lets through appended.
    bool TreeBlocks(const x::HitRecord& a, const x::HitRecord& b, x::array<x::HitRecord>& hits,
                    std::int32_t lobe_mask, unsigned thread) {
        const x::vec3 &pa = a.shading.shading_frame.origin, &pb = b.shading.shading_frame.origin;
        x::vec3 s = pa, e = pb;
        if (a.face_index != -1) {
            s = StartTowards(a, pb);
            if (b.face_index != -1) e = StartTowards(b, pa);
        }
        x::Ray ray{s, e, e - s, 0, 0};
        const bool xa = Excludes(a, s, ray.direction), xb = Excludes(b, e, ray.direction);
        const x::HitRecord* const excluded[2] = {xa ? &a : xb ? &b : nullptr, xa && xb ? &b : nullptr};
        if (OrderFree(std::uint32_t(lobe_mask)) && exclusion_walks_) {
            // Every hit the records leave in ends the walk, and no model refuses one: the
            // walk leaves the records' faces out by itself and answers whether any is left.
            return self().TreeAnyExcluding(ray, ExclusionOf(excluded), thread);
        }
        FilterContext ctx{this, nullptr, &hits, &ray, {excluded[0], excluded[1]}, std::uint32_t(lobe_mask)};
        return OrderFree(std::uint32_t(lobe_mask)) ? self().TreeVisitAnyOrder(ray, &RecordTransparentHit, &ctx, thread)
                                                   : self().TreeVisit(ray, &RecordTransparentHit, &ctx, thread);
    }

    bool FindClosestHit(const x::Ray& ray, x::HitRecord& hit, unsigned thread, const x::HitRecord* x1,
                        const x::HitRecord* x2) {
        if (thread >= counters_.size()) return false;
        RayCounters& c = counters_[thread];
        ++c.rays;
        if (!self().TreeBuilt()) {
            const x::HitRecord* const excluded[2] = {x1 ? x1 : x2, x1 ? x2 : nullptr};
            x::SurfaceParameter p;
            p.piece = -1;
            return ConcludeClosestHit(ray, hit, p, x::vec3(), thread, excluded, c);
        }
        if (exclusion_walks_) {
            const x::HitRecord* const excluded[2] = {x1 ? x1 : x2, x1 ? x2 : nullptr};
            x::SurfaceParameter p;
            p.piece = -1;
            x::vec3 point;
            if (!self().TreeClosestExcluding(ray, p, point, ExclusionOf(excluded), thread)) p.piece = -1;
            return ConcludeClosestHit(ray, hit, p, point, thread, excluded, c);
        }
        FilterContext ctx{this, &hit, nullptr, &ray, {x1 ? x1 : x2, x1 ? x2 : nullptr}, 0};
        x::SurfaceParameter p;
        p.piece = -1;
        x::vec3 point;
        if (!self().TreeClosest(ray, p, point, &AcceptClosestHit, &ctx, thread)) p.piece = -1;
        return ConcludeClosestHit(ray, hit, p, point, thread, ctx.excluded, c);
    }

    // The closest hit's record from the tree's answer for the ray (a hit when p.piece is
    // not -1, at `point`) and the raw list up to it.
    bool ConcludeClosestHit(const x::Ray& ray, x::HitRecord& hit, x::SurfaceParameter& p, const x::vec3& point,
                            unsigned thread, const x::HitRecord* const* excluded, RayCounters& c) {
        if (p.piece >= 0) {
            ++c.found;
            const Mapped at = self().Map(p.flags < 2 ? -1 : std::int32_t(p.flags / 2) - 1, std::uint32_t(p.piece));
            p.piece = at.piece;
            FillRecord(hit, at, p, &point, ray);
            if (has_raw()) {
                const x::vec3 end = hit.shading.shading_frame.origin;
                RawIntersect(x::Ray{ray.origin, end, end - ray.origin, ray.open_before, 0}, hit, thread, excluded);
            }
            return true;
        }
        if (has_raw() && RawIntersect(ray, hit, thread, excluded)) {
            ++c.found;
            return true;
        }
        return false;
    }

    // The raw list's closest hit, renumbered; false leaves the record as it was. The
    // record is made once, for the hit that is kept.
    bool RawIntersect(const x::Ray& ray, x::HitRecord& hit, unsigned, const x::HitRecord* const* excluded) {
        CRawEnvironment::Closest found;
        x::Ray r = ray;
        // A raw surface has no face number to leave out. A ray that starts where an
        // excluded record lies (a ray leaving a sphere starts exactly on it) tells the
        // search so, and the surface leaves its start out itself; any other hit where an
        // excluded record lies is stepped past, as the raw environment steps past a
        // rejected hit.
        CRawEnvironment::Start start = CRawEnvironment::nowhere;
        for (int k = 0; k < 2; ++k) {
            const x::HitRecord* x0 = excluded[k];
            if (!x0) continue;
            const x::vec3& q = x0->shading.shading_frame.origin;
            const float scale = excluded_reach(q);
            const std::size_t position = RawPosition(x0->model_index);
            if (position != SIZE_MAX && distance2(r.origin, q) <= scale * scale) {
                start.model = position;
                start.near = scale;
                break;
            }
        }
        for (int tries = 0; tries < 4; ++tries) {
            if (!raw_.FindClosest(r, found, start)) return false;
            const std::int32_t index = RawModelIndex(found.model);
            const x::HitRecord* same = nullptr;
            for (int k = 0; k < 2; ++k) {
                const x::HitRecord* x0 = excluded[k];
                if (!x0 || x0->model_index != index) continue;
                const x::vec3& p = raw_.HitPoint(found);
                const x::vec3& q = x0->shading.shading_frame.origin;
                const float scale = excluded_reach(q);
                if (distance2(p, q) <= scale * scale) same = x0;
            }
            if (!same) {
                raw_.FillClosest(found, r, hit);
                Remap(hit);
                return true;
            }
            const x::vec3 p = raw_.HitPoint(found);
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
            // The ray no longer starts where it did.
            start = CRawEnvironment::nowhere;
        }
        return false;
    }
    // How far from an excluded record's point a hit is that point.
    static float excluded_reach(const x::vec3& q) {
        return 1e-5f * (1 + std::fabs(q.x) + std::fabs(q.y) + std::fabs(q.z));
    }
    // The raw list's position of model i of this environment; SIZE_MAX for none (the
    // list holds the unmeshed models in the order of their numbers).
    std::size_t RawPosition(std::int32_t i) const {
        // Every model in the list: the list is the models' numbers in order.
        if (unmeshed_.size() == models.size()) return std::uint32_t(i) < models.size() ? std::size_t(i) : SIZE_MAX;
        std::size_t lo = 0, hi = unmeshed_.size();
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (std::int64_t(unmeshed_[mid]) < std::int64_t(i))
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo < unmeshed_.size() && std::int64_t(unmeshed_[lo]) == std::int64_t(i) ? lo : SIZE_MAX;
    }

    static bool AcceptClosestHit(x::OctreeHitCandidate* c) {
        auto* ctx = static_cast<FilterContext*>(c->context);
        const MeshEnvironment& e = *ctx->environment;
        const Mapped at = e.self().Map(c->instance, c->triangle);
        if (ctx->excludes(at.model, at.piece, c->t)) return false;
        const Oxel::Model* m = e.model(at.model);
        if ((m->flags & Oxel::flag_exit_blocker) && c->facing >= 0) return false;
        if (!CRawEnvironment::acceptance(*m)) return true;
        return e.FillRecord(*ctx->hit, at, TriangleParameter(*c, at.piece), nullptr, *ctx->ray);
    }

    static bool RecordHit(x::OctreeHitCandidate* c) {
        auto* ctx = static_cast<FilterContext*>(c->context);
        const MeshEnvironment& e = *ctx->environment;
        const Mapped at = e.self().Map(c->instance, c->triangle);
        if (ctx->excludes(at.model, at.piece, c->t) || (e.model(at.model)->flags & Oxel::flag_exit_blocker)) return false;
        ctx->hits->push_back(x::HitRecord());
        if (!e.FillRecord(ctx->hits->back(), at, TriangleParameter(*c, at.piece), nullptr, *ctx->ray))
            ctx->hits->erase(ctx->hits->size() - 1, 1, -1);
        return false;
    }

    static bool RecordTransparentHit(x::OctreeHitCandidate* c) {
        auto* ctx = static_cast<FilterContext*>(c->context);
        const MeshEnvironment& e = *ctx->environment;
        const Mapped at = e.self().Map(c->instance, c->triangle);
        const Oxel::Model* m = e.model(at.model);
        if (ctx->excludes(at.model, at.piece, c->t) || (m->flags & Oxel::flag_exit_blocker)) return false;
        bool opaque = false;
        if ((m->flags & Oxel::flag_shadow_caster) || !(ctx->lobe_mask & 0x80000000u))
            opaque = (ctx->lobe_mask & m->GetMaterial()->GetBrdf()->active_lobes()) == 0;
        if (opaque && !CRawEnvironment::acceptance(*m)) return true;
        ctx->hits->push_back(x::HitRecord());
        if (e.FillRecord(ctx->hits->back(), at, TriangleParameter(*c, at.piece), nullptr, *ctx->ray)) return opaque;
        ctx->hits->erase(ctx->hits->size() - 1, 1, -1);
        return false;
    }

    x::array<FaceSource> faces_;
    // Per merged triangle, when kept (KeepFaceAxes): the axes and kind of every frame on
    // the face of a mesh without normals, else the face's in-plane axes (x, y), in its
    // model's frame at the build. Per model, its mesh when its hits' frames start from
    // them, and whether it has no normals.
    struct FaceAxes {
        x::vec3 x, y, z;
        int kind = 0;
    };
    struct KeptMesh {
        const x::TriangularIndexedMesh* mesh = nullptr;
        bool flat = false;
    };
    static constexpr std::size_t kept_axes_limit = 65536;
    std::vector<FaceAxes> face_axes_;
    std::vector<KeptMesh> kept_meshes_;
    unsigned thread_count_ = 1;
    // The tree's models that a transparent-hit walk does not pass by (no Exit Blocker):
    // their materials' lobes, those of the shadow casters among them, whether any casts
    // no shadow and whether any has an acceptance modifier. Unknown until a build notes
    // them.
    struct ShadowLobes {
        std::uint32_t all = 0, casters = 0;
        bool non_caster = false, vetting = false, known = false;
    };
    ShadowLobes shadow_lobes_;
    // Closest-hit walks, and transparent-hit walks that any hit ends, leave excluded
    // faces out themselves (see PlainModels).
    bool exclusion_walks_ = false;
    CRawEnvironment raw_;
    // Per raw list entry, its model's position in the model list.
    x::array<std::uint32_t> unmeshed_;
    std::vector<Oxel::TypedView<Oxel::Model>> views_;
    std::vector<RayCounters> counters_;
};

}  // namespace mesh_environment
