// "Triangular Mesh": the indexed triangle mesh a model shows, filled through its
// list parameters by scene files, importers and scripts. The lists are checked as
// they come in (an index list the vertices cannot serve is refused with an
// "Error: " line), and every change of a list empties the derived data built from
// it. The smoothing commands are accepted but never listed.
#include "core/kinds/appearance/surface.h"

#include "core/base/number_text.h"
#include "core/geometry/mesh/mesh.h"
#include "engine/registry/process.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

// Holds one indexed triangle mesh and lets callers fill, smooth, subdivide, weld and query it.
// Lists come in through the parameter table, whose setters check a list before storing it, so a
// refused list leaves the mesh as it was. Vertices have to arrive before the indices that name
// them. The length of the normal list relative to the other two decides how it is read, so the
// setters recompute that flag. The editing operations also take an optional texture coordinate
// list and keep it in step with the mesh, telling per-vertex from per-corner lists by length.
class CTriangularIndexedMesh
    : public Oxel::Module<CTriangularIndexedMesh, Oxel::GeometrySurface<x::TriangularIndexedMesh>> {
public:
    static constexpr const char* module_name = "Triangular Mesh";

    // Used by AreSmoothlyJoined through its cosine: at 15 the two normals must have a dot product
    // above about 0.966.
    float aa_tolerance = 15;  // degrees

    static const Oxel::ParameterTable<CTriangularIndexedMesh>& Parameters() {
        using M = CTriangularIndexedMesh;
        // The list getters hand out a pointer to the live member, not a copy, so a setter can be
        // given the mesh's own list back. "Smooth" has no field of its own: it reads as true while
        // there are normals.
        static const Oxel::ParameterTable<M> table = {
            Oxel::param<M>(
                "Vertex List", x::value_type::point3d_list, "The 3d vertex list.",
                [](M& m, x::any& v) { v = x::any::pointer(&m.vertices); },
                [](M& m, const x::any& v) { return m.set_vertices(v); }),
            Oxel::param<M>(
                "Normal List", x::value_type::point3d_list,
                "The 3d normal list. Note that the list is non-empty only if the mesh is smooth.",
                [](M& m, x::any& v) { v = x::any::pointer(&m.normals); },
                [](M& m, const x::any& v) { return m.set_normals(v); }),
            Oxel::param<M>(
                "Index List", x::value_type::triangle_index_list,
                "The index list (used for triangle indexing to the shared nodes).",
                [](M& m, x::any& v) { v = x::any::pointer(&m.indices); },
                [](M& m, const x::any& v) { return m.set_indices(v); }),
            Oxel::param<M>(
                "Smooth", x::value_type::boolean,
                "This parameter indicates whether the mesh is smooth (possess normals) or not. Warning: if you turn "
                "it off and then on again, the surface will probably not return to its previous configuration.",
                [](M& m, x::any& v) { v = !m.normals.empty(); },
                [](M& m, const x::any& v) { m.set_smooth(v.get_bool()); }),
            Oxel::value(
                "AA Tolerance", &M::aa_tolerance,
                "The minium angle (in degrees) between adjacent triangles that specifies the threshold for "
                "performing antialiasing on between triangle edges. When set to zero, all edges will be "
                "antialiazed (useful for wireframe renders).").in(Oxel::between(0, 180)),
        };
        return table;
    }

    Oxel::Handle Clone() const override { return Oxel::Handle::owning(new CTriangularIndexedMesh(*this)); }

    bool ExecuteCommand(const x::string& text, Oxel::ObjectStack* stack) override {
        static const char prefix[] = "./Smoothing/";
        const char* t = text.c_str();
        // The length without the terminating zero, 12 characters, is compared, so any text that
        // begins with the prefix is handled here and the rest goes to the base class.
        if (std::strncmp(t, prefix, sizeof prefix - 1) != 0) return Module::ExecuteCommand(text, stack);
        const char* word = t + sizeof prefix - 1;
        // A further "/" makes the rest a path, not a command word.
        if (std::strchr(word, '/')) return false;
        if (std::strcmp(word, "Flat") == 0) {
            normals = x::array<x::vec3>();
            update_corner_flag();
            return true;
        }
        if (std::strcmp(word, "Smooth") == 0) {
            compute_vertex_normals();
            update_corner_flag();
            return true;
        }
        // The trailing space is part of the match, so "Smooth 30" arrives here with 30 degrees,
        // passed on as about 0.524 radians, while "Smoother" falls through to false.
        if (std::strncmp(word, "Smooth ", 7) == 0) {
            const char* p = word + 7;
            float degrees = 0;
            if (!x::scan_float(p, p + std::strlen(p), degrees)) return false;
            smooth_normals(degrees * 0.017453292f);
            return true;
        }
        return false;
    }

    float GetComplexity() const override { return static_cast<float>(piece_count()); }
    bool ApplyTransform(const x::transform& t) override {
        apply_transform(t);
        return true;
    }
    bool Subdivide(x::array<x::vec2>* uv) override;
    bool FlipNormals(x::array<x::vec2>* uv) override;
    bool WeldVertices(x::array<x::vec2>* uv, float tolerance) override;
    bool AreSmoothlyJoined(std::int32_t a, std::int32_t b) const override;

private:
    // The value's type tells only that it holds a pointer, not to what: callers check for the
    // pointer type first, and the parameter's contract is that it points to an array of x::vec3.
    static const x::array<x::vec3>* point_list(const x::any& v) {
        return static_cast<const x::array<x::vec3>*>(v.get_pointer());
    }

    // A normal list as long as the vertex list is read per vertex, one as long as the
    // index list (and not the vertex list) per corner.
    void update_corner_flag() {
        // Depends on the sizes of three lists, so it has to run after a change to any of them.
        // With 4 vertices and 6 indices, 6 normals are per corner and 4 are per vertex; a lone
        // triangle with 3 of each counts as per vertex.
        std::size_t n = normals.size();
        per_corner_normals = n != 0 && n == indices.size() && n != vertices.size();
    }

    // The number of vertices the index list names.
    std::size_t vertices_named() const {
        std::size_t needed = 0;
        // The sum is formed as std::size_t so that, where that is 64 bits wide, the largest 32-bit
        // index does not wrap to 0. Indices 0 1 2 2 1 3 give 4, an empty list gives 0.
        for (std::uint32_t i : indices)
            if (i + std::size_t{1} > needed) needed = i + std::size_t{1};
        return needed;
    }

    bool set_vertices(const x::any& v) {
        if (v.get_type() != x::value_type::pointer) return false;
        const x::array<x::vec3>* list = point_list(v);
        std::size_t count = list ? list->size() : 0;
        // A null list counts as 0 vertices, so it is refused while indices remain: to shrink a
        // mesh, replace or clear the index list first.
        if (count < vertices_named()) {
            Oxel::GlobalLog->write("Error: Triangular mesh vertex list of ").write(static_cast<unsigned>(count))
                .write(" vertices is shorter than its index list needs (")
                .write(static_cast<unsigned>(vertices_named())).write(")\n");
            return false;
        }
        if (!list)
            vertices = x::array<x::vec3>();
        else if (list != &vertices)
            vertices = *list;
        // Runs even when the list is the mesh's own, since its contents may have been edited
        // through the pointer the getter gave out.
        lists_changed();
        return true;
    }

    bool set_normals(const x::any& v) {
        if (v.get_type() != x::value_type::pointer) return false;
        const x::array<x::vec3>* list = point_list(v);
        if (!list)
            normals = x::array<x::vec3>();
        else if (list != &normals)
            normals = *list;
        update_corner_flag();
        return true;
    }

    bool set_indices(const x::any& v) {
        if (v.get_type() != x::value_type::pointer) return false;
        const auto* list = static_cast<const x::array<std::uint32_t>*>(v.get_pointer());
        if (list) {
            std::size_t n = list->size();
            if (n % 3 != 0) {
                Oxel::GlobalLog->write("Error: Triangular mesh index list of ").write(static_cast<unsigned>(n))
                    .write(" entries is not a multiple of 3\n");
                return false;
            }
            // Every index is checked before anything is stored. With 4 vertices, index 3 passes
            // and 4 is refused.
            for (std::uint32_t i : *list) {
                if (i >= vertices.size()) {
                    Oxel::GlobalLog->write("Error: Triangular mesh index ").write(static_cast<unsigned>(i))
                        .write(" lies beyond the vertex list of ").write(static_cast<unsigned>(vertices.size()))
                        .write(" vertices\n");
                    return false;
                }
            }
        }
        if (!list)
            indices = x::array<std::uint32_t>();
        else if (list != &indices)
            indices = *list;
        lists_changed();
        return true;
    }

    void set_smooth(bool smooth) {
        // Existing normals are kept when smoothing is switched on again; only an empty list is
        // computed anew.
        if (smooth && normals.empty())
            compute_vertex_normals();
        else if (!smooth && !normals.empty())
            normals = x::array<x::vec3>();
        update_corner_flag();
    }

    // Whatever was built from the old lists describes them no more.
    void lists_changed() {
        tangents = x::array<x::vec3>();
        clear_derived_data();
        update_corner_flag();
    }
};

}  // namespace

OXEL_MODULE(CTriangularIndexedMesh)

namespace {

bool CTriangularIndexedMesh::Subdivide(x::array<x::vec2>* uv) {
    // Sizes are taken before subdivide changes the lists; the coordinate lists below are laid out
    // from the old counts.
    const std::size_t V = vertices.size(), I = indices.size(), L = I;
    const std::size_t a = uv ? uv->size() : 0;
    // The per-vertex reading is tried first, so it wins when both counts are equal. A list that
    // fits neither count is left unchanged by the plain call at the end.
    if (uv && a == V && a != 0) {
        x::array<std::uint32_t> first, second;
        if (!subdivide(&first, &second)) return false;
        // Three edge midpoints per old triangle follow the old coordinates: 4 vertices and 6
        // indices give 10 entries.
        x::array<x::vec2> grown(a + L, 0);
        auto mid = [](const x::vec2& p, const x::vec2& q) { return x::vec2((p.x + q.x) * 0.5f, (p.y + q.y) * 0.5f); };
        for (std::size_t i = 0; i < a; ++i) grown[i] = (*uv)[i];
        for (std::size_t k = 0; k < L; ++k) {
            std::uint32_t p = first[k], q = second[k];
            grown[a + k] = p < a + L && q < a + L ? mid((*uv)[p], (*uv)[q]) : x::vec2(0, 0);
        }
        *uv = grown;
        return true;
    }
    if (uv && a == I && a != 0) {
        if (!subdivide(nullptr, nullptr)) return false;
        x::array<x::vec2> corners(4 * I, 0);
        for (std::size_t t = 0; t < I / 3; ++t) {
            const x::vec2 c0 = (*uv)[3 * t], c1 = (*uv)[3 * t + 1], c2 = (*uv)[3 * t + 2];
            auto mid = [](const x::vec2& p, const x::vec2& q) { return x::vec2((p.x + q.x) * 0.5f, (p.y + q.y) * 0.5f); };
            const x::vec2 m01 = mid(c0, c1), m12 = mid(c1, c2), m20 = mid(c2, c0);
            // Three corner triangles, then the middle one, all wound like the old triangle; the
            // order must match the triangles subdivide writes. Corners (0,0), (1,0), (0,1) give
            // (0,0), (0.5,0), (0,0.5) first.
            const x::vec2 quad[12] = {c0, m01, m20, c1, m12, m01, c2, m20, m12, m01, m12, m20};
            for (std::size_t k = 0; k < 12; ++k) corners[12 * t + k] = quad[k];
        }
        *uv = corners;
        return true;
    }
    return subdivide(nullptr, nullptr);
}

bool CTriangularIndexedMesh::FlipNormals(x::array<x::vec2>* uv) {
    flip_normals();
    // Per-corner coordinates follow their corners as the winding reverses: a, b, c becomes a, c,
    // b. A list of another length is left alone.
    if (uv && uv->size() == indices.size() && !uv->empty())
        for (std::size_t t = 0; t + 2 < uv->size(); t += 3) std::swap((*uv)[t + 1], (*uv)[t + 2]);
    return true;
}

bool CTriangularIndexedMesh::WeldVertices(x::array<x::vec2>* uv, float tolerance) {
    // Copied because welding rewrites the indices, and the old ones are needed to find each
    // corner's former vertex.
    x::array<std::uint32_t> before(indices);
    const std::size_t V = vertices.size();
    const bool per_vertex = uv && uv->size() == V && V != 0;
    std::uint32_t groups = weld_vertices(tolerance);
    // Vertices that merge may carry different coordinates, as at a texture seam, which one entry
    // per vertex could not hold. The list therefore becomes per corner: 4 vertices and 6 indices
    // turn 4 entries into 6.
    if (per_vertex && groups > 0) {
        // The welded corners keep the coordinates their old vertices had.
        x::array<x::vec2> corners(before.size(), 0);
        for (std::size_t k = 0; k < before.size(); ++k) corners[k] = (*uv)[before[k]];
        *uv = corners;
    }
    return true;
}

bool CTriangularIndexedMesh::AreSmoothlyJoined(std::int32_t a, std::int32_t b) const {
    float c = static_cast<float>(std::cos(aa_tolerance * 0.017453292519943295));
    // A tolerance of 0 has cosine 1, so no pair of faces counts as joined.
    if (!(c < 1)) return false;
    const std::uint32_t faces = face_count();
    // The cast turns a negative face number into a huge one, so a single comparison rejects both
    // ends of the range.
    if (static_cast<std::uint32_t>(a) >= faces || static_cast<std::uint32_t>(b) >= faces) return false;
    x::vec3 pa[3], pb[3];
    face_vertices(static_cast<std::uint32_t>(a), pa);
    face_vertices(static_cast<std::uint32_t>(b), pb);
    // Finds the closest of the nine corner pairs. The strict comparison keeps the first of equals,
    // such as the two pairs at distance 0 along a shared edge.
    float d2 = FLT_MAX;
    std::uint32_t ci = 0, cj = 0;
    for (std::uint32_t i = 0; i < 3; ++i) {
        for (std::uint32_t j = 0; j < 3; ++j) {
            x::vec3 e = pa[i] - pb[j];
            float d = x::dot(e, e);
            if (d < d2) {
                d2 = d;
                ci = i;
                cj = j;
            }
        }
    }
    x::vec3 na = corner_normal(static_cast<std::uint32_t>(a), ci);
    x::vec3 nb = corner_normal(static_cast<std::uint32_t>(b), cj);
    if (c >= x::dot(na, nb)) return false;
    x::vec3 e = pa[ci] - pb[cj];
    float u = x::dot(na, e), t = x::dot(nb, e);
    // A shared corner gives u = t = 0 and ends here as joined, as does a gap whose heights along
    // the two normals differ in sign.
    if (!(u * t > 0)) return true;
    // Faces apart stay joined while the gap runs mostly sideways. Parallel faces 1 apart straight
    // along their normal give 4 against about 0.25, not joined; shifted 1 sideways and 0.1 up they
    // give 0.04 against about 0.2525, joined.
    return (u + t) * (u + t) <= d2 * 0.25f + 3.9999999e-05f;
}

}  // namespace
