// "Octree Environment": the default ray-intersection module. Its build puts every
// triangle mesh of the scene into one octree, merged in world coordinates or, on
// large scenes, kept once per shared geometry in a sub-octree placed by the frames of
// its instances; every other surface goes to an embedded raw environment. Queries walk
// the octree, then ask the raw list up to the octree's hit.
//
// Face numbers: the merged meshes come first (a merged triangle's number in the
// octree is its environment face index), then the instanced models, then the raw
// list's models, so that the three ranges never overlap.
#include "core/kinds/render/environment.h"

#include "core/accel/octree.h"
#include "core/geometry/mesh/mesh.h"
#include "core/kinds/appearance/material.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/module_slot.h"
#include "modules/environments/mesh_environment.h"
#include "modules/environments/raw_environment.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <new>
#include <vector>

namespace {

using mesh_environment::Mapped;
using mesh_environment::RayCounters;
using Oxel::Handle;
using Oxel::Model;

const x::surface* mesh_of(const x::surface* g) { return mesh_environment::mesh_of<x::OctreeMesh>(g, 25); }

// Whether every index of the mesh names one of its vertices: one bad mesh merged into
// the world mesh would leave the octree without any triangle.
bool readable(const x::surface* mesh) {
    const auto* m = dynamic_cast<const x::TriangularIndexedMesh*>(mesh);
    return !m || m->lists_valid();
}

class COctreeEnvironment
    : public Oxel::Module<COctreeEnvironment, mesh_environment::MeshEnvironment<COctreeEnvironment>> {
public:
    static constexpr const char* module_name = "Octree Environment";

    static const Oxel::ParameterTable<COctreeEnvironment>& Parameters() {
        using C = COctreeEnvironment;
        static const Oxel::ParameterTable<C> table = {
            mesh_environment::max_objects_parameter<C, 10>(),
            Oxel::value("Instancing Switch", &C::instancing_switch,
                        "The number of triangles that indicates when instances will be optimized for reducing memory "
                        "requirements.").in(Oxel::between(0, 1000000000)),
            Oxel::value("Caching Switch", &C::caching_switch,
                        "The number of triangles that indicates when surfaces will be optimized for reducing memory "
                        "requirements.").in(Oxel::between(0, 1000000000)),
        };
        return table;
    }

    static const Oxel::CommandTable<COctreeEnvironment>& Commands() {
        using C = COctreeEnvironment;
        static const Oxel::CommandTable<C> table = {
            {x::string("Lock Cache"), x::string(), [](C& c, const x::string&, Oxel::ObjectStack*) {
                 c.cache_lock = true;
                 return true;
             }},
            {x::string("Reset Cache"), x::string(), [](C& c, const x::string&, Oxel::ObjectStack*) {
                 c.cache_lock = false;
                 return true;
             }},
        };
        return table;
    }

    // One of the two cache commands at a time.
    Oxel::StringList GetCommandNames(Oxel::ObjectStack* stack) override {
        Oxel::StringList names = Environment::GetCommandNames(stack);
        names.push_back(x::string(cache_lock ? "Reset Cache" : "Lock Cache"));
        return names;
    }

    // A fresh environment with the same settings (nothing built, the cache unlocked).
    Handle Clone() const override {
        auto* copy = FreshCopy();
        copy->instancing_switch = instancing_switch;
        copy->caching_switch = caching_switch;
        return Handle::owning(copy);
    }

    bool Build(const x::array<Handle>& list, const x::array<Handle>* light_list) override;
    bool Finish() override;

    // A locked structure too.
    bool ThreadsFollow() const { return octree_.is_built() || counters_.size() != 0; }
    void ApplyThreadCount() {
        counters_.assign(thread_count_, RayCounters());
        octree_.set_thread_count(thread_count_);
    }

    // Batches of rays from one origin (final gathering's) go ray by ray through
    // Intersect and IsOccluded, the Environment's own forms: a ray's walk alone is faster
    // here than the octree's walk of the batch together, and gives the same answers.

    unsigned QueryModelFaces(std::int32_t model_index, const x::vec3& point, float radius,
                             Oxel::FaceQueryFunction function, void* user, unsigned thread) override {
        if (model_index < 0 || std::size_t(model_index) >= first_faces.size() || first_faces[model_index] < 0)
            return 0;
        const std::uint32_t first = std::uint32_t(first_faces[model_index]);
        const std::uint32_t end = first + geometry(*model(model_index))->piece_count();
        return octree_.query_faces_near_point(point, radius, function, first, end, user, thread);
    }

    bool GetBoundingBox(x::vec3& min, x::vec3& max) const override;
    int max_objects_per_cell = 20;
    unsigned instancing_switch = 1000000;
    unsigned caching_switch = 6000000;
    bool cache_lock = false;

    // Build figures with no parameter.
    static constexpr std::uint32_t max_depth = 8;
    static constexpr std::uint64_t growth_threshold = 8000000;

    // Bytes of a trial allocation for the cache records of w triangles (a quarter more
    // than the records take); 0 when the size does not fit the address space.
    static std::size_t TrialSize(std::uint64_t w) {
        const std::uint64_t records = w + w * 25 / 100;
        if (records > std::numeric_limits<std::size_t>::max() / sizeof(x::TriangleCorners)) return 0;
        return std::size_t(records * sizeof(x::TriangleCorners));
    }

    // The per-cell limit for a merged mesh of w triangles.
    static std::uint32_t PerCellLimit(std::uint32_t limit, std::uint64_t w) {
        if (w <= growth_threshold) return limit;
        return std::uint32_t(double(limit) * (double(w - growth_threshold) / 1000000.0 + 1.0));
    }

    // The tree's walks and faces, for the shared queries.
    Mapped Map(std::int32_t instance, std::uint32_t triangle) const {
        if (instance < 0) return MapMerged(triangle);
        const x::OctreeInstance& i = octree_.instances()[std::size_t(instance)];
        return {i.model_index, std::int32_t(triangle), i.first_face + std::int32_t(triangle)};
    }
    bool TreeBuilt() const { return octree_.is_built(); }
    // A scene without meshes has no tree: its rays go to the raw list at once.
    bool TreeClosest(const x::Ray& ray, x::SurfaceParameter& p, x::vec3& point, x::OctreeHitFilter filter,
                     void* context, unsigned thread) {
        if (!octree_.is_built()) return false;
        float limit = -1;
        return octree_.find_closest_hit(ray, p, point, limit, filter, context, -1, true, thread);
    }
    bool TreeClosestExcluding(const x::Ray& ray, x::SurfaceParameter& p, x::vec3& point,
                              const x::OctreeExclusion& exclusion, unsigned thread) {
        float limit = -1;
        return octree_.find_closest_hit_excluding(ray, p, point, limit, exclusion, thread);
    }
    bool TreeAnyExcluding(const x::Ray& ray, const x::OctreeExclusion& exclusion, unsigned thread) {
        return octree_.find_any_hit_excluding(ray, exclusion, thread);
    }
    bool TreeAny(const x::Ray& ray, x::SurfaceParameter& p, unsigned thread) {
        if (!octree_.is_built()) return false;
        return octree_.find_any_hit(ray, p, true, thread);
    }
    bool TreeVisit(const x::Ray& ray, x::OctreeHitFilter filter, void* context, unsigned thread) {
        if (!octree_.is_built()) return false;
        return octree_.visit_hits(ray, filter, context, -1, true, thread);
    }
    bool TreeVisitAnyOrder(const x::Ray& ray, x::OctreeHitFilter filter, void* context, unsigned thread) {
        if (!octree_.is_built()) return false;
        return octree_.visit_hits_any_order(ray, filter, context, thread);
    }

private:
    void Release() {
        octree_.release();
        exclusion_walks_ = false;
        shadow_lobes_ = ShadowLobes();
        ReleaseBuild();
    }
    void CollectMeshes();

    x::OctreeMesh octree_;
};

}  // namespace

OXEL_MODULE(COctreeEnvironment)

namespace {

bool COctreeEnvironment::Build(const x::array<Handle>& list, const x::array<Handle>* light_list) {
    x::Log& out = log();
    if (built) {
        out.write("Warning: Environment already initialized.\n");
        return false;
    }
    built = true;
    if (cache_lock && models.size() != 0) {
        // The locked structure again, sized for the threads of this render. Its models may
        // have moved since: their hits' frames start afresh.
        ApplyThreadCount();
        DropFaceAxes();
        exclusion_walks_ = octree_.is_built() && octree_.instances().size() == 0 && PlainModels();
        NoteShadowLobes();
        return true;
    }
    out.write("Building Octree : |");
    const std::time_t start = std::time(nullptr);
    Release();

    GatherModels(list);
    if (light_list)
        for (const Handle& light : *light_list) CollectLights(light);

    CollectMeshes();
    const std::time_t end = std::time(nullptr);
    for (int i = 0; i < 40; ++i) out.write(i % 8 == 7 ? "|" : "o");
    out.write(" (").write(unsigned(end > start ? end - start : 0)).write(" seconds)\n");

    // The merged mesh stays beside the corner records: hit frames are made from it.
    const x::OctreeSharedData* shared = octree_.shared_data();
    if (shared && shared->vertices) out.write("Warning: Turning off cache for saving memory.\n");

    out.write("Octree Analysis (").write(octree_.count_triangles()).write(" triangles, ");
    out.write(octree_.count_nodes()).write(" nodes, ").write(octree_.count_leaves()).write(" leaves, ");
    out.write(unsigned(raw_.models.size())).write(" unmeshed objects, ");
    out.write(unsigned(octree_.instances().size())).write(" instances, ");
    out.write(unsigned(octree_.memory_bytes() / 1048576)).write("Mb memory)\n");
    return true;
}

void COctreeEnvironment::CollectMeshes() {
    const std::size_t n = models.size();
    TakeViews();
    first_faces = x::array<std::int32_t>(n, 0);
    for (std::size_t i = 0; i < n; ++i) first_faces[i] = -1;

    // Which models are meshes, and which of those are shared.
    enum Role : std::uint8_t { skipped, merged, instanced, unmeshed };
    std::vector<Role> role(n, skipped);
    std::uint64_t all_vertices = 0, all_pieces = 0, own_vertices = 0, own_pieces = 0;
    for (std::size_t i = 0; i < n; ++i) {
        Model* m = Oxel::HeldAs<Model>(models[i]);
        if (!CRawEnvironment::active(*m)) continue;
        const x::surface* mesh = mesh_of(geometry(*m));
        if (!mesh) {
            role[i] = unmeshed;
            continue;
        }
        if (!readable(mesh)) continue;
        bool shared = m->GetSurface()->GetReferencedSurface() != nullptr ||
                      (i < origins.size() && Oxel::HeldAs<Model>(origins[i])->GetInstanceCount() > 1);
        role[i] = shared ? instanced : merged;
        all_vertices += mesh->vertex_count();
        all_pieces += mesh->piece_count();
        if (!shared) own_vertices += mesh->vertex_count(), own_pieces += mesh->piece_count();
    }
    const bool instancing = all_pieces > instancing_switch;
    if (!instancing)
        for (Role& r : role)
            if (r == instanced) r = merged;

    auto* merged_mesh = new x::TriangularIndexedMesh;
    x::iconnector<x::surface> merged_handle = x::iconnector<x::surface>::owning(merged_mesh);
    const std::uint64_t vertices = instancing ? own_vertices : all_vertices;
    const std::uint64_t pieces = instancing ? own_pieces : all_pieces;
    merged_mesh->vertices.set_capacity(std::size_t(vertices), 0);
    merged_mesh->indices.set_capacity(std::size_t(pieces * 3), 0);
    faces_.set_capacity(std::size_t(pieces), 0);

    // Merged meshes first, so that a merged triangle's number is its face index.
    std::int64_t t = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (role[i] != merged) continue;
        const Model* m = model(std::int32_t(i));
        const x::surface* mesh = mesh_of(geometry(*m));
        const std::uint32_t base = MergeVertices(i, mesh, t, *merged_mesh);
        for (std::uint32_t f = 0, nf = mesh->piece_count(); f < nf; ++f) {
            std::uint32_t corner[3] = {0, 0, 0};
            mesh->face_vertex_indices(f, corner);
            for (std::uint32_t c : corner) merged_mesh->indices.push_back(base + c);
            faces_.push_back(mesh_environment::FaceSource{std::int32_t(i), std::int32_t(f)});
            ++t;
        }
    }
    const std::uint32_t limit = std::uint32_t(max_objects_per_cell);
    for (std::size_t i = 0; i < n; ++i) {
        if (role[i] != instanced) continue;
        Model* m = Oxel::HeldAs<Model>(models[i]);
        const x::surface* g = geometry(*m);
        first_faces[i] = std::int32_t(t);
        octree_.add_instance(x::iconnector<x::surface>::referring(const_cast<x::surface*>(g)), &m->frame,
                             std::int32_t(i), std::int32_t(t), 4 * limit, limit, max_depth,
                             x::OctreeMesh::default_volume_fraction, x::OctreeMesh::default_small_node_fraction);
        t += mesh_of(g)->piece_count();
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (role[i] != unmeshed || !raw_.AddModel(models[i])) continue;
        NumberUnmeshed(i, t);
    }

    origins = x::array<Handle>();
    octree_.held = merged_handle;
    const std::uint64_t w = merged_mesh->indices.size() / 3;
    bool with_cache = false;
    if (w < caching_switch) {
        const std::size_t size = TrialSize(w);
        if (void* trial = size ? ::operator new(size, std::nothrow) : nullptr) {
            ::operator delete(trial);
            with_cache = true;
        }
    }
    octree_.build(4 * limit, PerCellLimit(limit, w), max_depth, x::OctreeMesh::default_volume_fraction,
                  x::OctreeMesh::default_small_node_fraction, with_cache);
    ApplyThreadCount();
    KeepFaceAxes();
    exclusion_walks_ = octree_.is_built() && octree_.instances().size() == 0 && PlainModels();
    NoteShadowLobes();
    raw_.PrepareModelBoxes();
    raw_.built = true;
}

bool COctreeEnvironment::Finish() {
    x::Log& out = log();
    if (!built) {
        out.write("Warning: Environment not properly initialized.\n");
        return false;
    }
    RayCounters::sum(counters_).write(out, false);
    if (!cache_lock) {
        Release();
        counters_.clear();
    }
    built = false;
    return true;
}

bool COctreeEnvironment::GetBoundingBox(x::vec3& min, x::vec3& max) const {
    min = x::vec3(FLT_MAX, FLT_MAX, FLT_MAX);
    max = x::vec3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    if (!built) return false;
    x::vec3 lo, hi;
    const bool tree_box = octree_.bounding_box(lo, hi);
    const bool result = JoinedBox(min, max, tree_box, lo, hi);
    return result && (tree_box || (faces_.size() == 0 && octree_.instances().size() == 0));
}

}  // namespace
