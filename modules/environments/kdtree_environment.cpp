// "kDTree Environment": the second accelerator, chosen in the render settings instead of
// the octree. Its build merges every enabled, visible triangle mesh of the scene in
// world coordinates into one mesh under one kd-tree; every other surface goes to an
// embedded raw environment. Queries walk the tree, then ask the raw list up to the
// tree's hit, with the hit filters of the octree environment (Exit Blockers, acceptance
// modifiers, the records a new ray leaves).
//
// Face numbers: the merged triangles first (a merged triangle's number in the tree is
// its environment face index), then the raw list's models.
#include "core/kinds/render/environment.h"

#include "core/accel/kdtree.h"
#include "core/geometry/mesh/mesh.h"
#include "core/kinds/appearance/material.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/module_slot.h"
#include "modules/environments/mesh_environment.h"
#include "modules/environments/raw_environment.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using mesh_environment::FaceSource;
using mesh_environment::Mapped;
using mesh_environment::RayCounters;
using Oxel::Handle;
using Oxel::Model;

const x::surface* mesh_of(const x::surface* g) { return mesh_environment::mesh_of<x::kDTreeMesh>(g, 26); }

class CkDTreeEnvironment
    : public Oxel::Module<CkDTreeEnvironment, mesh_environment::MeshEnvironment<CkDTreeEnvironment>> {
public:
    static constexpr const char* module_name = "kDTree Environment";

    static const Oxel::ParameterTable<CkDTreeEnvironment>& Parameters() {
        using C = CkDTreeEnvironment;
        static const Oxel::ParameterTable<C> table = {mesh_environment::max_objects_parameter<C, 15>()};
        return table;
    }

    // A fresh environment with the same setting.
    Handle Clone() const override { return Handle::owning(FreshCopy()); }

    bool Build(const x::array<Handle>& list, const x::array<Handle>* light_list) override;
    bool Finish() override;

    bool ThreadsFollow() const { return tree_.is_built(); }
    void ApplyThreadCount() {
        counters_.assign(thread_count_, RayCounters());
        tree_.set_thread_count(thread_count_);
        batch_.reset(thread_count_ ? new BatchScratch[thread_count_] : nullptr);
        batch_threads_ = thread_count_;
    }

    // Rays from one origin walk the tree in packets; each answer is the one Intersect
    // gives the ray alone.
    unsigned IntersectBatch(unsigned count, const x::vec3& origin, const x::vec3* directions, x::HitRecord* hits,
                            unsigned thread) override {
        if (!BatchReady(thread)) return Environment::IntersectBatch(count, origin, directions, hits, thread);
        BatchScratch& s = batch_[thread];
        unsigned found = 0;
        for (unsigned first = 0; first < count; first += part) {
            const unsigned n = std::min(count - first, part);
            tree_.intersect_batch(n, origin, directions + first, s.parameters, s.points, thread);
            found += ConcludeBatch(n, origin, directions + first, hits + first, s.parameters, s.points, thread);
        }
        return found;
    }

    unsigned IsOccludedBatch(unsigned count, const x::vec3& origin, const x::vec3* ends, std::uint8_t* occluded,
                             unsigned thread) override {
        if (!BatchReady(thread)) return Environment::IsOccludedBatch(count, origin, ends, occluded, thread);
        const unsigned n = tree_.occluded_batch(count, origin, ends, occluded, thread);
        return ConcludeOccludedBatch(count, origin, ends, occluded, n, thread);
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

    bool GetBoundingBox(x::vec3& min, x::vec3& max) const override;
    // Figures of the build with no parameter.
    static constexpr std::uint32_t max_depth = x::kDTreeMesh::default_max_depth;
    static constexpr float min_cell_volume = x::kDTreeMesh::default_min_volume;

    int max_objects_per_cell = 20;

    // For inspection: the tree and the merged triangles' sources.
    const x::kDTreeMesh& tree() const { return tree_; }

    // The tree's walks and faces, for the shared queries.
    Mapped Map(std::int32_t, std::uint32_t triangle) const { return MapMerged(triangle); }
    bool TreeBuilt() const { return tree_.is_built(); }
    bool TreeClosest(const x::Ray& ray, x::SurfaceParameter& p, x::vec3& point, x::OctreeHitFilter filter,
                     void* context, unsigned thread) {
        float t;
        return tree_.find_closest_hit(ray, p, point, t, filter, context, thread);
    }
    bool TreeAny(const x::Ray& ray, x::SurfaceParameter& p, unsigned thread) {
        return tree_.find_any_hit(ray, p, thread);
    }
    bool TreeVisit(const x::Ray& ray, x::OctreeHitFilter filter, void* context, unsigned thread) {
        return tree_.visit_hits(ray, filter, context, thread);
    }

private:
    void Release() {
        tree_.clear();
        tree_.held = x::iconnector<x::surface>();
        merged_end_ = x::array<std::uint32_t>();
        ReleaseBuild();
    }
    bool MergeMeshes();
    bool BatchReady(unsigned thread) const {
        return thread < counters_.size() && thread < batch_threads_ && tree_.is_built();
    }

    x::kDTreeMesh tree_;
    // Per thread: the tree's answers for one part of a batch.
    static constexpr unsigned part = x::kDTreeMesh::packet_capacity;
    struct BatchScratch {
        x::SurfaceParameter parameters[part];
        x::vec3 points[part];
    };
    std::unique_ptr<BatchScratch[]> batch_;
    unsigned batch_threads_ = 0;
    // Per model: the end of its merged faces.
    x::array<std::uint32_t> merged_end_;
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
    TakeViews();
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
                const std::uint32_t base = MergeVertices(i, mesh, t, *merged);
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
        NumberUnmeshed(i, t);
    }
    origins = x::array<Handle>();
    tree_.held = merged_handle;
    tree_.build(std::uint32_t(max_objects_per_cell), max_depth, min_cell_volume);
    ApplyThreadCount();
    KeepFaceAxes();
    raw_.PrepareModelBoxes();
    raw_.built = true;
    return all_accepted;
}

bool CkDTreeEnvironment::Finish() {
    x::Log& out = log();
    RayCounters::sum(counters_).write(out, true);
    const bool was_built = built;
    Release();
    built = false;
    return was_built;
}

bool CkDTreeEnvironment::GetBoundingBox(x::vec3& min, x::vec3& max) const {
    min = x::vec3(FLT_MAX, FLT_MAX, FLT_MAX);
    max = x::vec3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    if (!built || faces_.size() == 0) return false;
    x::vec3 lo, hi;
    const bool tree_box = tree_.target() && tree_.target()->bounding_box(lo, hi);
    const bool result = JoinedBox(min, max, tree_box, lo, hi);
    return tree_box && result;
}

}  // namespace
