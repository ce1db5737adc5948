#include "core/geometry/mesh/mesher_geometry.h"

#include "core/base/log.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

namespace x {

namespace {

constexpr std::uint32_t none = 0xFFFFFFFFu;

// Installs a freshly built list in place of a mesh list, also when the old one was a
// view over someone else's buffer (assignment would copy into that buffer).
template <class T>
void replace_list(array<T>& target, array<T>&& fresh) {
    target.~array<T>();
    new (&target) array<T>(std::move(fresh));
}

void drop_shading_lists(TriangularIndexedMesh& mesh) {
    replace_list(mesh.normals, array<vec3>());
    replace_list(mesh.tangents, array<vec3>());
    mesh.per_corner_normals = false;
    mesh.clear_derived_data();
}

// a + (b - a) s, worked out in double so that the points of an edge or a line lie on
// it as closely as float allows.
vec3 along(const vec3& a, const vec3& b, double s) {
    return vec3(float(a.x + (double(b.x) - a.x) * s), float(a.y + (double(b.y) - a.y) * s),
                float(a.z + (double(b.z) - a.z) * s));
}

double distance(const vec3& a, const vec3& b) {
    double dx = double(b.x) - a.x, dy = double(b.y) - a.y, dz = double(b.z) - a.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Twice the area of the triangle, in double; NaN or infinite for non-finite corners.
double double_area(const vec3& a, const vec3& b, const vec3& c) {
    double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
    double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
    double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    return std::sqrt(nx * nx + ny * ny + nz * nz);
}

// Inner points of an edge of length len: n = floor(len / d + 0.5), none when n is 0,
// else n - 1 but at most limit. A length that is not a number gets none.
std::uint32_t inner_points(double len, double d, std::uint32_t limit) {
    double q = len / d + 0.5;
    if (!(q >= 2)) return 0;
    if (q >= double(limit) + 2) return limit;
    return static_cast<std::uint32_t>(std::floor(q)) - 1;
}

// The inner points of line j of a triangle with side counts k0 (line 0) and kr (line r).
std::uint32_t line_points(std::uint32_t k0, std::uint32_t kr, std::uint32_t j, std::uint32_t r) {
    if (kr >= k0) return k0 + static_cast<std::uint32_t>(std::uint64_t(j) * (kr - k0) / r);
    return k0 - static_cast<std::uint32_t>(std::uint64_t(j) * (k0 - kr) / r);
}

// How a triangle with inner-point counts c[0] (edge 0-1), c[1] (edge 1-2), c[2] (edge
// 2-0) is cut: its apex corner, and the sectors (base inner points + 1).
struct Cut {
    int apex;
    std::uint32_t sectors;
};

Cut cut_of(const std::uint32_t* c) {
    auto gap = [](std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; };
    int apex;
    if (gap(c[0], c[1]) < gap(c[2], c[1]) && gap(c[0], c[1]) < gap(c[2], c[0]))
        apex = 1;
    else if (gap(c[2], c[1]) < gap(c[2], c[0]))
        apex = 2;
    else
        apex = 0;
    return {apex, c[(apex + 1) % 3] + 1};
}

}  // namespace

// --- crease split ---

bool mesher_geometry::split_creases(TriangularIndexedMesh& mesh, float c, Log& log) {
    if (!mesh.lists_valid()) {
        log.write("Error: Can not split the creases of a mesh whose index list does not fit its vertices\n");
        return false;
    }
    const std::size_t vertex_count = mesh.vertices.size();
    const std::size_t face_count = mesh.face_count();
    // Per vertex and per copy: the normal it was claimed with and the next copy.
    std::vector<vec3> claimed(vertex_count);
    std::vector<std::uint8_t> has_normal(vertex_count, 0);
    std::vector<std::uint32_t> next(vertex_count, none);
    std::vector<std::uint32_t> original;  // per copy, the vertex it copies
    array<std::uint32_t> indices(mesh.indices.size(), 0);
    const std::uint32_t* source = mesh.indices.data();
    for (std::size_t f = 0; f < face_count; ++f) {
        const vec3 n = mesh.face_normal(static_cast<std::uint32_t>(f));
        const bool usable = dot(n, n) > 0.5f;  // unit, finite
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t v = source[3 * f + k];
            indices[3 * f + k] = v;
            if (!usable) continue;
            if (!has_normal[v]) {
                has_normal[v] = 1;
                claimed[v] = n;
                continue;
            }
            if (dot(n, claimed[v]) >= c) continue;
            std::uint32_t last = v, w = next[v], found = none;
            for (; w != none; last = w, w = next[w]) {
                if (dot(n, claimed[w]) >= c) {
                    found = w;
                    break;
                }
            }
            if (found == none) {
                const std::size_t fresh = claimed.size();
                if (fresh >= none) {
                    log.write("Error: Splitting the creases of a mesh of ").write(unsigned(vertex_count))
                        .write(" vertices would need more than 32-bit vertex indices\n");
                    return false;
                }
                found = static_cast<std::uint32_t>(fresh);
                claimed.push_back(n);
                next.push_back(none);
                original.push_back(v);
                next[last] = found;
            }
            indices[3 * f + k] = found;
        }
    }
    array<vec3> vertices(vertex_count + original.size(), 0);
    for (std::size_t i = 0; i < vertex_count; ++i) vertices[i] = mesh.vertices[i];
    for (std::size_t i = 0; i < original.size(); ++i) vertices[vertex_count + i] = mesh.vertices[original[i]];
    replace_list(mesh.vertices, std::move(vertices));
    replace_list(mesh.indices, std::move(indices));
    drop_shading_lists(mesh);
    return true;
}

// --- subdivision ---

bool mesher_geometry::subdivide_max_length(TriangularIndexedMesh& mesh, float d, std::uint32_t limit,
                                           array<std::uint32_t>& locators, array<std::uint32_t>& offsets,
                                           Log& log) {
    if (!(d > 0) || !std::isfinite(d)) {
        log.write("Error: Mesh subdivision needs a finite length above 0, not ").write(d).write("\n");
        return false;
    }
    if (!mesh.lists_valid()) {
        log.write("Error: Can not subdivide a mesh whose index list does not fit its vertices\n");
        return false;
    }
    const array<vec3>& vertices = mesh.vertices;
    const std::uint32_t* index = mesh.indices.data();
    const std::size_t vertex_count = vertices.size();
    const std::size_t face_count = mesh.face_count();

    // Triangles of zero or non-finite area take no part: they get no element, and
    // their edges get points only through a neighbour.
    std::vector<std::uint8_t> valid(face_count);
    for (std::size_t t = 0; t < face_count; ++t) {
        double a = double_area(vertices[index[3 * t]], vertices[index[3 * t + 1]], vertices[index[3 * t + 2]]);
        valid[t] = a > 0 && std::isfinite(a);
    }

    // Undirected edges in order of first use, found through a table of slots counted
    // by the lower vertex (a counting sort, no search structure).
    std::vector<std::uint32_t> first_slot(vertex_count + 1, 0);
    for (std::size_t t = 0; t < face_count; ++t) {
        if (!valid[t]) continue;
        for (int k = 0; k < 3; ++k) ++first_slot[std::min(index[3 * t + k], index[3 * t + (k + 1) % 3]) + 1];
    }
    for (std::size_t v = 0; v < vertex_count; ++v) first_slot[v + 1] += first_slot[v];
    std::vector<std::uint32_t> slot_high(first_slot[vertex_count]), slot_edge(first_slot[vertex_count]);
    std::vector<std::uint32_t> slots_used(vertex_count, 0);
    std::vector<std::uint32_t> edge_low, edge_high;
    std::vector<std::uint32_t> face_edge(3 * face_count, none);
    for (std::size_t t = 0; t < face_count; ++t) {
        if (!valid[t]) continue;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = index[3 * t + k], b = index[3 * t + (k + 1) % 3];
            const std::uint32_t low = std::min(a, b), high = std::max(a, b);
            const std::uint32_t begin = first_slot[low], end = begin + slots_used[low];
            std::uint32_t edge = none;
            for (std::uint32_t s = begin; s < end; ++s)
                if (slot_high[s] == high) {
                    edge = slot_edge[s];
                    break;
                }
            if (edge == none) {
                edge = static_cast<std::uint32_t>(edge_low.size());
                slot_high[end] = high;
                slot_edge[end] = edge;
                ++slots_used[low];
                edge_low.push_back(low);
                edge_high.push_back(high);
            }
            face_edge[3 * t + k] = edge;
        }
    }
    std::vector<std::uint32_t>().swap(slot_high);
    std::vector<std::uint32_t>().swap(slot_edge);

    // Inner points of every edge, numbered after the present vertices.
    const std::size_t edge_count = edge_low.size();
    std::vector<std::uint32_t> edge_points(edge_count);
    std::vector<std::uint64_t> edge_start(edge_count);
    std::uint64_t next_vertex = vertex_count;
    for (std::size_t e = 0; e < edge_count; ++e) {
        edge_points[e] = inner_points(distance(vertices[edge_low[e]], vertices[edge_high[e]]), d, limit);
        edge_start[e] = next_vertex;
        next_vertex += edge_points[e];
    }

    // The run of edge k of triangle t, along the triangle's corner order.
    auto edge_run = [&](std::size_t t, int k, std::uint32_t* run) {
        const std::uint32_t e = face_edge[3 * t + k];
        const std::uint32_t n = edge_points[e];
        const std::uint32_t start = static_cast<std::uint32_t>(edge_start[e]);
        if (n == 0 || index[3 * t + k] == edge_low[e]) {
            run[0] = start, run[1] = n * 2;
        } else {
            run[0] = start + n - 1, run[1] = n * 2 + 1;
        }
    };
    auto counts_of = [&](std::size_t t, std::uint32_t* c) {
        for (int k = 0; k < 3; ++k) c[k] = edge_points[face_edge[3 * t + k]];
    };

    // Every count in 64 bits before anything is appended.
    std::uint64_t element_total = 0, word_total = 0, line_vertex_total = 0;
    for (std::size_t t = 0; t < face_count; ++t) {
        if (!valid[t]) {
            word_total += 2;
            continue;
        }
        std::uint32_t c[3];
        counts_of(t, c);
        if (c[0] == 0 && c[1] == 0 && c[2] == 0) {
            word_total += 2;
            element_total += 1;
            continue;
        }
        const Cut cut = cut_of(c);
        const std::uint32_t r = cut.sectors, k0 = c[cut.apex], kr = c[(cut.apex + 2) % 3];
        word_total += 3 * std::uint64_t(r) + 8;
        std::uint32_t previous = k0;
        for (std::uint32_t j = 1; j <= r; ++j) {
            const std::uint32_t k = j == r ? kr : line_points(k0, kr, j, r);
            if (j < r) line_vertex_total += k;
            element_total += std::uint64_t(previous) + k + 1;
            previous = k;
        }
    }
    const std::uint64_t vertex_total = next_vertex + line_vertex_total;
    if (vertex_total >= none || element_total > std::uint64_t(std::numeric_limits<std::int32_t>::max()) ||
        word_total >= none) {
        log.write("Error: Subdividing a mesh of ").write(unsigned(face_count)).write(" triangles at ").write(d)
            .write(" would make more vertices or elements than 32-bit indices can number\n");
        return false;
    }

    array<vec3> points(static_cast<std::size_t>(vertex_total), 0);
    for (std::size_t v = 0; v < vertex_count; ++v) points[v] = vertices[v];
    for (std::size_t e = 0; e < edge_count; ++e) {
        const std::uint32_t n = edge_points[e];
        for (std::uint32_t i = 0; i < n; ++i)
            points[edge_start[e] + i] =
                along(vertices[edge_low[e]], vertices[edge_high[e]], double(i + 1) / double(n + 1));
    }
    array<std::uint32_t> elements(static_cast<std::size_t>(3 * element_total), 0);
    array<std::uint32_t> words(static_cast<std::size_t>(word_total), 0);
    array<std::uint32_t> starts(face_count, 0);

    std::size_t w = 0, element = 0;
    std::uint32_t vertex = static_cast<std::uint32_t>(next_vertex);
    std::vector<std::uint32_t> line_end;
    auto emit = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        elements[3 * element] = a, elements[3 * element + 1] = b, elements[3 * element + 2] = c;
        ++element;
    };
    for (std::size_t t = 0; t < face_count; ++t) {
        starts[t] = static_cast<std::uint32_t>(w);
        if (!valid[t]) {
            words[w++] = 0;
            words[w++] = none;
            continue;
        }
        std::uint32_t c[3];
        counts_of(t, c);
        if (c[0] == 0 && c[1] == 0 && c[2] == 0) {
            words[w++] = 0;
            words[w++] = static_cast<std::uint32_t>(element);
            emit(index[3 * t], index[3 * t + 1], index[3 * t + 2]);
            continue;
        }
        const Cut cut = cut_of(c);
        const std::uint32_t r = cut.sectors;
        const int a = cut.apex, b0 = (a + 1) % 3, b1 = (a + 2) % 3;
        const std::uint32_t apex = index[3 * t + a];
        std::uint32_t* locator = words.data() + w;
        w += 3 * std::size_t(r) + 8;
        locator[0] = r;
        locator[1] = apex;
        locator[2] = index[3 * t + b0];
        locator[3] = index[3 * t + b1];
        std::uint32_t* base = locator + 4;
        edge_run(t, b0, base);  // the base edge runs from corner a + 1 to a + 2
        std::uint32_t* sector_first = locator + 6;
        std::uint32_t* lines = locator + 6 + r;
        // Line 0 leaves the apex along the corner order; line r is the other side,
        // turned round so that it starts at the apex too.
        edge_run(t, a, lines);
        std::uint32_t side[2];
        edge_run(t, b1, side);
        const std::uint32_t kr = run_count(side);
        lines[2 * r] = kr ? run_at(side, kr - 1) : side[0];
        lines[2 * r + 1] = kr * 2 + ((side[1] & 1) ^ 1);
        if (kr == 0) lines[2 * r + 1] = 0;
        line_end.assign(r + 1, 0);
        line_end[0] = locator[2];
        line_end[r] = locator[3];
        const std::uint32_t k0 = run_count(lines);
        const vec3 apex_point = vertices[apex];
        for (std::uint32_t j = 1; j < r; ++j) {
            const std::uint32_t end = run_at(base, j - 1);
            const std::uint32_t k = line_points(k0, kr, j, r);
            line_end[j] = end;
            lines[2 * j] = vertex;
            lines[2 * j + 1] = k * 2;
            for (std::uint32_t i = 1; i <= k; ++i)
                points[vertex++] = along(apex_point, points[end], double(i) / double(k + 1));
        }
        // Point i of line j: its inner points from the apex outwards, then its end.
        auto at = [&](std::uint32_t j, std::uint32_t i) {
            const std::uint32_t* run = lines + 2 * j;
            return i < run_count(run) ? run_at(run, i) : line_end[j];
        };
        for (std::uint32_t j = 0; j < r; ++j) {
            sector_first[j] = static_cast<std::uint32_t>(element);
            const std::uint32_t m = run_count(lines + 2 * j), n = run_count(lines + 2 * j + 2);
            emit(apex, at(j, 0), at(j + 1, 0));
            const std::uint32_t both = std::min(m, n);
            for (std::uint32_t e = 1; e <= both; ++e) {
                emit(at(j, e - 1), at(j, e), at(j + 1, e - 1));
                emit(at(j + 1, e - 1), at(j, e), at(j + 1, e));
            }
            for (std::uint32_t s = 1; s + n <= m; ++s) emit(at(j, n + s - 1), at(j, n + s), at(j + 1, n));
            for (std::uint32_t s = 1; s + m <= n; ++s) emit(at(j + 1, m + s - 1), at(j, m), at(j + 1, m + s));
        }
    }

    replace_list(mesh.vertices, std::move(points));
    replace_list(mesh.indices, std::move(elements));
    drop_shading_lists(mesh);
    locators = std::move(words);
    offsets = std::move(starts);
    return true;
}

// --- point location ---

std::int32_t mesher_geometry::locate_element(const array<std::uint32_t>& locators,
                                             const array<std::uint32_t>& offsets, const array<vec3>& vertices,
                                             const vec3& point, std::uint32_t triangle) {
    if (triangle >= offsets.size()) return -1;
    const std::size_t w = offsets[triangle];
    if (w + 2 > locators.size()) return -1;
    const std::uint32_t* locator = locators.data() + w;
    const std::uint32_t r = locator[0];
    if (r == 0) return locator[1] == none ? -1 : static_cast<std::int32_t>(locator[1]);

    // The point as apex + x (B0 - apex) + y (B1 - apex), by least squares in double.
    const vec3& a = vertices[locator[1]];
    const vec3& b0 = vertices[locator[2]];
    const vec3& b1 = vertices[locator[3]];
    const double ux = double(b0.x) - a.x, uy = double(b0.y) - a.y, uz = double(b0.z) - a.z;
    const double vx = double(b1.x) - a.x, vy = double(b1.y) - a.y, vz = double(b1.z) - a.z;
    const double px = double(point.x) - a.x, py = double(point.y) - a.y, pz = double(point.z) - a.z;
    const double uu = ux * ux + uy * uy + uz * uz, uv = ux * vx + uy * vy + uz * vz, vv = vx * vx + vy * vy + vz * vz;
    const double pu = px * ux + py * uy + pz * uz, pv = px * vx + py * vy + pz * vz;
    const double det = uu * vv - uv * uv;
    const std::uint32_t* sector_first = locator + 6;
    if (!(det > 0)) return static_cast<std::int32_t>(sector_first[0]);
    const double x = std::max(0.0, (pu * vv - pv * uv) / det);
    const double y = std::max(0.0, (pv * uu - pu * uv) / det);

    // The sector: where the line from the apex through the point meets the base; the
    // base points lie at multiples of 1 / r along it.
    const double depth = x + y;
    const double t = depth > 0 ? std::min(1.0, y / depth) : 0.0;
    const std::uint32_t h = std::min(static_cast<std::uint32_t>(t * r), r - 1);
    const double mu = std::min(1.0, std::max(0.0, t * r - h));
    // Weights of the sector's two base points (beta towards line h + 1).
    const double alpha = depth * (1 - mu), beta = depth * mu;
    const std::uint32_t* lines = locator + 6 + r;
    const std::uint32_t m = run_count(lines + 2 * h), n = run_count(lines + 2 * h + 2);
    const std::uint32_t both = std::min(m, n);
    // Point i of line h lies at depth (i + 1) / (m + 1), of line h + 1 at (i + 1) / (n
    // + 1); g counts the rungs (point i of both lines joined) between the apex and the
    // point.
    const double g = std::min(alpha * (m + 1) + beta * (n + 1), both + 2.0);
    std::uint32_t local;
    if (g <= 1 || (m == n && both == 0)) {
        local = 0;
    } else if (g <= both + 1 || m == n) {
        const std::uint32_t e = std::min(both, static_cast<std::uint32_t>(std::ceil(g)) - 1);
        // Row e is cut by the diagonal from point e of line h to point e - 1 of line
        // h + 1; the first triangle holds point e - 1 of line h.
        const bool first = alpha * (m + 1) / (e + 1) + beta * (n + 1) / e <= 1;
        local = first ? 2 * e - 1 : 2 * e;
    } else if (m > n) {
        // The fan from the end of line h + 1 over the outer points of line h.
        const double towards = 1 - beta > 0 ? alpha / (1 - beta) : 1.0;
        const double s = std::floor(towards * (m + 1)) - n;
        local = 2 * both + static_cast<std::uint32_t>(std::min(double(m - n), std::max(1.0, s)));
    } else {
        const double towards = 1 - alpha > 0 ? beta / (1 - alpha) : 1.0;
        const double s = std::floor(towards * (n + 1)) - m;
        local = 2 * both + static_cast<std::uint32_t>(std::min(double(n - m), std::max(1.0, s)));
    }
    return static_cast<std::int32_t>(sector_first[h] + local);
}

}  // namespace x
