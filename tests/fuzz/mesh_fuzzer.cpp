// Mesh lists into the octree, as a scene reader hands them over: vertex, index and
// normal lists checked by the mesh, then the octree built over the mesh and an
// instance of it placed by a frame from the input, then walked by rays. Coordinates
// are any floats (NaN, infinities and huge values included) or, chosen by a flag,
// small ones that rays can hit.
#include "core/accel/octree.h"
#include "core/base/log.h"
#include "core/geometry/mesh/mesh.h"
#include "fuzz_input.h"

#include <cmath>

namespace {

x::vec3 take_point(fuzz::Input& in, bool wild) {
    if (wild) return {in.any_float(), in.any_float(), in.any_float()};
    return {in.small_float(), in.small_float(), in.small_float()};
}

bool count_hit(x::OctreeHitCandidate*) { return false; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const bool wild = input.flag();
    const std::uint32_t vertex_count = input.below(65);
    const std::uint32_t index_count = input.below(193);
    const std::uint32_t normal_choice = input.byte() % 4;
    x::array<x::vec3> vertices, normals;
    x::array<std::uint32_t> indices;
    for (std::uint32_t i = 0; i < vertex_count; ++i) vertices.push_back(take_point(input, wild));
    // Mostly indices in range, now and then one beyond it.
    for (std::uint32_t i = 0; i < index_count; ++i) indices.push_back(input.byte() % (vertex_count + 2));
    // None, one per vertex, one per corner, or a count that fits neither.
    std::uint32_t normal_count = normal_choice == 1 ? vertex_count : normal_choice == 2 ? index_count
                               : normal_choice == 3 ? input.below(64) : 0;
    for (std::uint32_t i = 0; i < normal_count; ++i) normals.push_back(take_point(input, true));

    auto* mesh = new x::TriangularIndexedMesh();
    auto held = x::iconnector<x::surface>::owning(mesh);
    x::Log log;
    bool readable = indices.size() % 3 == 0;
    for (std::uint32_t index : indices) readable = readable && index < vertex_count;
    bool accepted = mesh->set_lists(vertices, indices, normals, log);
    FUZZ_CHECK(accepted == readable);
    if (!accepted) {
        FUZZ_CHECK(mesh->vertices.empty() && mesh->indices.empty());
        return 0;
    }
    FUZZ_CHECK(mesh->lists_valid());
    mesh->build_edges();
    mesh->compute_vertex_normals();
    x::vec3 low, high;
    mesh->bounding_box(low, high);

    // Build settings around the environment's (a per-cell limit of 1 over coincident
    // triangles asks for a tree as deep as the budget allows: costly, yet bounded).
    const std::uint32_t per_cell = 4 + input.below(29);
    const std::uint32_t depth = input.below(9);
    const bool cache = input.flag();
    x::transform frame(take_point(input, wild), take_point(input, wild), take_point(input, wild),
                       take_point(input, wild), input.byte() % 4);
    x::OctreeMesh octree;
    octree.held = held;
    if (input.flag())
        octree.add_instance(held, &frame, 0, 0, 4 * per_cell, per_cell, depth,
                            x::OctreeMesh::default_volume_fraction, x::OctreeMesh::default_small_node_fraction);
    if (!octree.build(4 * per_cell, per_cell, depth, x::OctreeMesh::default_volume_fraction,
                      x::OctreeMesh::default_small_node_fraction, cache))
        return 0;
    octree.set_thread_count(1);
    octree.count_nodes();
    octree.count_leaves();
    octree.memory_bytes();
    octree.count_triangles();

    for (int r = 0; r < 8 && !input.empty(); ++r) {
        x::Ray ray;
        ray.origin = take_point(input, wild);
        ray.end = take_point(input, wild);
        ray.direction = ray.end - ray.origin;
        ray.open_before = input.flag();
        ray.open_beyond = input.flag();
        x::SurfaceParameter parameter;
        x::vec3 hit_point;
        float limit = input.flag() ? -1.0f : input.any_float();
        if (octree.find_closest_hit(ray, parameter, hit_point, limit, nullptr, nullptr, -1, true, 0)) {
            FUZZ_CHECK(parameter.piece >= 0);
            FUZZ_CHECK(parameter.is_triangle());
            FUZZ_CHECK(static_cast<std::uint32_t>(parameter.piece) < mesh->face_count());
        }
        x::SurfaceParameter any;
        octree.find_any_hit(ray, any, true, 0);
        octree.visit_hits(ray, count_hit, nullptr, -1, true, 0);
        if (cache) {
            float unfiltered_limit = -1.0f;
            octree.find_closest_hit_unfiltered(ray, any, hit_point, unfiltered_limit, true, 0);
        }
        octree.query_faces_near_point(ray.origin, std::fabs(input.small_float()),
                                      [](std::uint32_t, void*) { return true; }, 0, 0xffffffffu, nullptr, 0);
    }
    return 0;
}
