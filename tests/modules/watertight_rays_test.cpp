// Rays aimed at the shared edges and vertices of meshes, and at points a hair beside
// them, in every environment that holds meshes: none may pass between the faces that
// share the edge or vertex, at small, unit and large scale, at the origin and far from
// it. The hit is checked against a double-precision search of every face.
#include "core/accel/octree.h"
#include "core/kinds/render/environment.h"
#include "core/kinds/appearance/surface.h"
#include "engine/scene/model.h"
#include "environment_scene.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

Oxel::ModuleRecord CTriangularIndexedMeshRecord();
Oxel::ModuleRecord CRawEnvironmentRecord();
Oxel::ModuleRecord COctreeEnvironmentRecord();
Oxel::ModuleRecord CkDTreeEnvironmentRecord();

namespace {

using Oxel::Handle;
using x::vec3;
using environment_scene::module;
using d3 = std::array<double, 3>;

struct Mesh {
    std::vector<d3> vertices;  // unit size, centred on the origin
    std::vector<std::array<std::uint32_t, 3>> faces;
    bool closed = false;
};

Mesh square() {
    Mesh m;
    m.vertices = {{-0.5, -0.5, 0}, {0.5, -0.5, 0}, {0.5, 0.5, 0}, {-0.5, 0.5, 0}};
    m.faces = {{0, 1, 2}, {0, 2, 3}};
    return m;
}

// A cube of side 1, each face split into n x n squares of two triangles, outwards.
Mesh cube(int n) {
    Mesh m;
    m.closed = true;
    std::map<std::array<int, 3>, std::uint32_t> index;
    auto vertex = [&](std::array<int, 3> g) {
        auto [it, added] = index.emplace(g, std::uint32_t(m.vertices.size()));
        if (added) m.vertices.push_back({double(g[0]) / n - 0.5, double(g[1]) / n - 0.5, double(g[2]) / n - 0.5});
        return it->second;
    };
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
            const int a = side ? (axis + 1) % 3 : (axis + 2) % 3, b = side ? (axis + 2) % 3 : (axis + 1) % 3;
            for (int r = 0; r < n; ++r)
                for (int c = 0; c < n; ++c) {
                    auto at = [&](int dc, int dr) {
                        std::array<int, 3> g{};
                        g[axis] = side * n, g[a] = c + dc, g[b] = r + dr;
                        return vertex(g);
                    };
                    m.faces.push_back({at(0, 0), at(1, 0), at(1, 1)});
                    m.faces.push_back({at(0, 0), at(1, 1), at(0, 1)});
                }
        }
    return m;
}

// The icosahedron split `level` times, on the sphere of diameter 1.
Mesh icosphere(int level) {
    Mesh m;
    m.closed = true;
    const double g = (1 + std::sqrt(5.0)) / 2;
    std::vector<d3> v = {{-1, g, 0}, {1, g, 0}, {-1, -g, 0}, {1, -g, 0}, {0, -1, g}, {0, 1, g},
                         {0, -1, -g}, {0, 1, -g}, {g, 0, -1}, {g, 0, 1}, {-g, 0, -1}, {-g, 0, 1}};
    auto unit = [](d3 p) {
        const double l = 2 * std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        return d3{p[0] / l, p[1] / l, p[2] / l};
    };
    for (d3& p : v) p = unit(p);
    std::vector<std::array<std::uint32_t, 3>> f = {
        {0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
        {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
        {3, 8, 9},  {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    for (int l = 0; l < level; ++l) {
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> middle;
        auto mid = [&](std::uint32_t a, std::uint32_t b) {
            auto [it, added] = middle.emplace(std::minmax(a, b), std::uint32_t(v.size()));
            if (added) v.push_back(unit({v[a][0] + v[b][0], v[a][1] + v[b][1], v[a][2] + v[b][2]}));
            return it->second;
        };
        std::vector<std::array<std::uint32_t, 3>> next;
        for (const auto& t : f) {
            const std::uint32_t a = mid(t[0], t[1]), b = mid(t[1], t[2]), c = mid(t[2], t[0]);
            next.push_back({t[0], a, c});
            next.push_back({t[1], b, a});
            next.push_back({t[2], c, b});
            next.push_back({a, b, c});
        }
        f = std::move(next);
    }
    m.vertices = std::move(v);
    m.faces = std::move(f);
    return m;
}

// 1,000 triangles of 1 by 0.002 side by side in the plane z = 0.
Mesh strip() {
    Mesh m;
    const int n = 500;
    for (int i = 0; i <= n; ++i) {
        const double x = double(i) / n - 0.5;
        m.vertices.push_back({x, -0.5, 0});
        m.vertices.push_back({x, 0.5, 0});
    }
    for (std::uint32_t i = 0; i < std::uint32_t(n); ++i) {
        const std::uint32_t a = 2 * i, b = a + 1, c = a + 2, d = a + 3;
        m.faces.push_back({a, c, d});
        m.faces.push_back({a, d, b});
    }
    return m;
}

// --- the double-precision oracle, on the float corners the environments hold ---

d3 sub(const d3& a, const d3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
d3 cross(const d3& a, const d3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const d3& a, const d3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
d3 of(const vec3& p) { return {p.x, p.y, p.z}; }

// The line parameter of the crossing of o + t d with the triangle, edges included.
bool crossing(const d3& o, const d3& d, const d3& a, const d3& b, const d3& c, double& t) {
    const d3 e1 = sub(b, a), e2 = sub(c, a), p = cross(d, e2);
    const double det = dot(e1, p);
    if (det == 0) return false;
    const d3 s = sub(o, a), q = cross(s, e1);
    // A hair of slack: the oracle is asked where a line goes, and a line through a corner
    // must not slip between the faces of the oracle's own rounding.
    const double u = dot(s, p) / det, v = dot(d, q) / det, slack = 1e-9;
    if (u < -slack || v < -slack || u + v > 1 + slack) return false;
    t = dot(e2, q) / det;
    return true;
}

struct Placed {
    std::vector<vec3> corners;  // as float, where the environments read them
    std::vector<std::array<std::uint32_t, 3>> faces;
    double size = 0;            // the mesh's extent
    vec3 centre;
};

// The nearest crossing after t_min of the line with every face: its face and t.
bool nearest(const Placed& m, const d3& o, const d3& d, double t_min, int& face, double& t) {
    face = -1;
    for (std::size_t f = 0; f < m.faces.size(); ++f) {
        double at;
        const auto& i = m.faces[f];
        if (crossing(o, d, of(m.corners[i[0]]), of(m.corners[i[1]]), of(m.corners[i[2]]), at) && at > t_min &&
            (face < 0 || at < t))
            face = int(f), t = at;
    }
    return face >= 0;
}

bool share_a_corner(const Placed& m, int a, int b) {
    for (std::uint32_t i : m.faces[std::size_t(a)])
        for (std::uint32_t j : m.faces[std::size_t(b)])
            if (i == j) return true;
    return false;
}

// The features rays aim at: edges shared by two faces and vertices that faces surround
// (an open mesh's rim is left out: a line beside it may rightly miss).
struct Features {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    std::vector<std::uint32_t> vertices;
};

Features features_of(const Mesh& mesh) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> uses;
    for (const auto& f : mesh.faces)
        for (int k = 0; k < 3; ++k) ++uses[std::minmax(f[k], f[(k + 1) % 3])];
    Features out;
    std::vector<bool> rim(mesh.vertices.size(), false);
    for (const auto& [e, n] : uses) {
        if (n == 2) out.edges.push_back(e);
        else rim[e.first] = rim[e.second] = true;
    }
    for (std::uint32_t v = 0; v < mesh.vertices.size(); ++v)
        if (!rim[v]) out.vertices.push_back(v);
    return out;
}

Handle mesh_module(const Placed& m) {
    Handle h = module(CTriangularIndexedMeshRecord);
    x::array<vec3> v;
    x::array<std::uint32_t> i;
    for (const vec3& p : m.corners) v.push_back(p);
    for (const auto& f : m.faces)
        for (std::uint32_t k : f) i.push_back(k);
    h->SetParameter(x::string("Vertex List"), x::any::pointer(&v), nullptr);
    h->SetParameter(x::string("Index List"), x::any::pointer(&i), nullptr);
    return h;
}

// Whether floats at the offset can still draw the mesh: its shortest edge spans many
// float steps there. A centimetre ball a hundred kilometres out collapses onto a few
// float positions, and has no edges left to aim at.
bool representable(const Mesh& mesh, double scale, double offset) {
    double shortest = DBL_MAX;
    for (const auto& f : mesh.faces)
        for (int k = 0; k < 3; ++k) {
            const d3 e = sub(mesh.vertices[f[k]], mesh.vertices[f[(k + 1) % 3]]);
            shortest = std::min(shortest, std::sqrt(dot(e, e)) * scale);
        }
    const double step = std::nextafter(float(offset + scale), FLT_MAX) - float(offset + scale);
    return shortest > 64 * step;
}

struct Ray {
    vec3 from, through;
    bool inside;
};

TEST(WatertightMeshRays, SharedEdgesAndVerticesNeverLetARayThrough) {
    const std::pair<const char*, Mesh> meshes[] = {
        {"square", square()}, {"cube", cube(1)}, {"split cube", cube(8)}, {"icosphere", icosphere(3)},
        {"strip", strip()}};
    // The octree's small meshes also with four lanes where it would take eight.
    const struct {
        const char* name;
        Oxel::ModuleRecord (*record)();
        bool wide;
    } environments[] = {{"octree", COctreeEnvironmentRecord, true},
                        {"octree, four lanes", COctreeEnvironmentRecord, false},
                        {"kd-tree", CkDTreeEnvironmentRecord, true},
                        {"raw", CRawEnvironmentRecord, true}};
    const bool wide_by_default = x::OctreeMesh::wide_lanes();
    std::size_t tested = 0, skipped_cases = 0;
    for (const auto& [mesh_name, mesh] : meshes)
        for (const double scale : {0.01, 1.0, 100.0})
            for (const double offset : {0.0, 1e3, 1e4, 1e5}) {
                const std::string name = std::string(mesh_name) + " x" + std::to_string(scale) + " at " +
                                         std::to_string(offset);
                SCOPED_TRACE(name);
                if (!representable(mesh, scale, offset)) {
                    ++skipped_cases;
                    continue;
                }
                // A turn, so that no edge lies along an axis; then scale and offset.
                const d3 shift = {offset, -0.7 * offset, 0.3 * offset};
                auto place = [&](const d3& p) {
                    const double c = std::cos(0.4), s = std::sin(0.4), c2 = std::cos(0.9), s2 = std::sin(0.9);
                    const d3 r = {c * p[0] - s * p[1], s * p[0] + c * p[1], p[2]};
                    const d3 q = {r[0], c2 * r[1] - s2 * r[2], s2 * r[1] + c2 * r[2]};
                    return d3{q[0] * scale + shift[0], q[1] * scale + shift[1], q[2] * scale + shift[2]};
                };
                Placed m;
                m.faces = mesh.faces;
                m.size = scale;
                for (const d3& p : mesh.vertices) {
                    const d3 w = place(p);
                    m.corners.push_back(vec3(float(w[0]), float(w[1]), float(w[2])));
                }
                const d3 c = place({0, 0, 0});
                m.centre = vec3(float(c[0]), float(c[1]), float(c[2]));

                // Rays: at each feature and a hair (1e-6 of the size) beside it, from
                // random origins outside (in the cone around the surface's normal there,
                // so each one crosses it) and, for a closed mesh, from inside.
                std::mt19937 rng(std::uint32_t(tested + 17));
                std::uniform_real_distribution<double> uni(-1, 1), along(0.05, 0.95), far(0.5, 3);
                auto random_unit = [&] {
                    for (;;) {
                        const d3 p{uni(rng), uni(rng), uni(rng)};
                        const double l = std::sqrt(dot(p, p));
                        if (l > 0.1 && l <= 1) return d3{p[0] / l, p[1] / l, p[2] / l};
                    }
                };
                const Features feats = features_of(mesh);
                std::vector<std::pair<d3, d3>> targets;  // the point, the surface's normal there
                auto normal_of = [&](std::size_t f) {
                    const auto& i = m.faces[f];
                    d3 n = cross(sub(of(m.corners[i[1]]), of(m.corners[i[0]])), sub(of(m.corners[i[2]]), of(m.corners[i[0]])));
                    const double l = std::sqrt(dot(n, n));
                    return l > 0 ? d3{n[0] / l, n[1] / l, n[2] / l} : d3{0, 0, 0};
                };
                auto around = [&](std::uint32_t a, std::uint32_t b) {
                    d3 n{0, 0, 0};
                    for (std::size_t f = 0; f < m.faces.size(); ++f) {
                        const auto& i = m.faces[f];
                        const bool has_a = i[0] == a || i[1] == a || i[2] == a, has_b = i[0] == b || i[1] == b || i[2] == b;
                        if (!has_a || !has_b) continue;
                        const d3 k = normal_of(f);
                        n = {n[0] + k[0], n[1] + k[1], n[2] + k[2]};
                    }
                    const double l = std::sqrt(dot(n, n));
                    return d3{n[0] / l, n[1] / l, n[2] / l};
                };
                const std::size_t step_e = feats.edges.size() / 60 + 1, step_v = feats.vertices.size() / 30 + 1;
                for (std::size_t k = 0; k < feats.edges.size(); k += step_e) {
                    const auto [a, b] = feats.edges[k];
                    const double w = along(rng);
                    const d3 pa = of(m.corners[a]), pb = of(m.corners[b]);
                    targets.push_back({{pa[0] + w * (pb[0] - pa[0]), pa[1] + w * (pb[1] - pa[1]), pa[2] + w * (pb[2] - pa[2])},
                                       around(a, b)});
                }
                for (std::size_t k = 0; k < feats.vertices.size(); k += step_v) {
                    const std::uint32_t v = feats.vertices[k];
                    targets.push_back({of(m.corners[v]), around(v, v)});
                }
                std::vector<Ray> rays;
                for (const auto& [point, normal] : targets)
                    for (int near = 0; near < 3; ++near) {
                        d3 p = point;
                        if (near) {
                            const d3 e = random_unit();
                            for (int j = 0; j < 3; ++j) p[j] += 1e-6 * scale * e[j];
                        }
                        const vec3 through{float(p[0]), float(p[1]), float(p[2])};
                        for (int side = 0; side < 2; ++side) {
                            // Open meshes are crossed from either side.
                            // A closed mesh (convex, centred) is entered along the line from
                            // its centre, turned a little: also at a corner of the cube.
                            const double sign = mesh.closed || side == 0 ? 1 : -1;
                            d3 out = normal;
                            if (mesh.closed) {
                                out = sub(p, c);
                                const double l = std::sqrt(dot(out, out));
                                out = {out[0] / l, out[1] / l, out[2] / l};
                            }
                            const d3 e = random_unit();
                            const double turn = mesh.closed ? 0.3 : 0.6;
                            d3 dir{sign * out[0] + turn * e[0], sign * out[1] + turn * e[1], sign * out[2] + turn * e[2]};
                            const double l = far(rng) * scale / std::sqrt(dot(dir, dir));
                            const vec3 from(float(p[0] + l * dir[0]), float(p[1] + l * dir[1]), float(p[2] + l * dir[2]));
                            rays.push_back({from, through, false});
                        }
                        if (mesh.closed) {
                            const d3 e = random_unit();
                            const double r = 0.25 * scale * std::fabs(uni(rng));
                            const vec3 from(float(c[0] + r * e[0]), float(c[1] + r * e[1]), float(c[2] + r * e[2]));
                            rays.push_back({from, through, true});
                        }
                    }

                // The oracle sees each line cross near its aim (it was aimed so).
                std::vector<std::pair<int, double>> oracle(rays.size());
                for (std::size_t k = 0; k < rays.size(); ++k) {
                    const vec3 d = rays[k].through + (rays[k].through - rays[k].from) - rays[k].from;
                    ASSERT_TRUE(nearest(m, of(rays[k].from), of(d), 0, oracle[k].first, oracle[k].second)) << "ray " << k;
                }

                auto* model = new Oxel::Model;
                model->surface = mesh_module(m);
                model->flags = Oxel::default_model_flags;
                x::array<Handle> models;
                models.push_back(Handle::owning(model));
                for (const auto& [env_name, record, wide] : environments) {
                    SCOPED_TRACE(env_name);
                    x::OctreeMesh::use_wide_lanes(wide && wide_by_default);
                    Handle env_handle = module(record);
                    auto* env = static_cast<Oxel::Environment*>(env_handle.get());
                    ASSERT_TRUE(env->Build(models, nullptr));
                    for (std::size_t k = 0; k < rays.size(); ++k) {
                        const Ray& r = rays[k];
                        const vec3 end = r.through + (r.through - r.from);
                        const x::Ray ray{r.from, end, end - r.from, 0, 0};
                        const d3 o = of(ray.origin), d = of(ray.direction);
                        const auto [face, t] = oracle[k];
                        x::HitRecord hit;
                        ASSERT_TRUE(env->Intersect(ray, hit, 0))
                            << "ray " << k << (r.inside ? " from inside" : " from outside") << " through "
                            << r.through.x << " " << r.through.y << " " << r.through.z;
                        EXPECT_TRUE(env->IsOccluded(ray, 0)) << "ray " << k;
                        // The same face, or a face beside it across the crossed edge or vertex,
                        // at the same point within the rounding of the coordinates.
                        const vec3 at = hit.shading.shading_frame.origin;
                        const d3 expected{o[0] + t * d[0], o[1] + t * d[1], o[2] + t * d[2]};
                        // (The crossing point of a sliver carries the rounding of its small
                        // area: a hundred thousandth of its length on the strip.)
                        const double rounding = 16 * FLT_EPSILON * (1.3 * offset + 4 * scale) + 1e-5 * scale;
                        EXPECT_LE(std::sqrt(dot(sub(of(at), expected), sub(of(at), expected))), rounding) << "ray " << k << " from " << r.from.x << " " << r.from.y << " " << r.from.z << " at " << at.x << " " << at.y
                        << " " << at.z << ", expected " << expected[0] << " " << expected[1] << " " << expected[2];
                        const int piece = hit.shading.piece;
                        EXPECT_TRUE(piece == face || (piece >= 0 && piece < int(m.faces.size()) && share_a_corner(m, piece, face)))
                            << "ray " << k << ": face " << piece << ", nearest " << face;
                        ++tested;
                    }
                }
            }
    x::OctreeMesh::use_wide_lanes(wide_by_default);
    // Every mesh is checked at unit scale at every offset, and every scale at the origin.
    EXPECT_GT(tested, 50000u);
    EXPECT_LT(skipped_cases, 20u);
}

}  // namespace
