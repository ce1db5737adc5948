/*
 * Turns a surface into GL calls: the type number picks a drawing routine, and surfaces that hold
 * another one recurse into it. Most analytic types end in one grid routine that samples position
 * and normal over the unit square. Meshes go through client vertex arrays when GL can index all
 * their data by vertex, and corner by corner in immediate mode otherwise. Both ways read the
 * units, sources and placements of the process-wide texture cache, which must be filled before the
 * call and stay unchanged during it. Index lists are checked before they are used, since GL itself
 * does not check them.
 */
#include "viewer/drawing/surface_drawing.h"

#include "core/geometry/shapes/indirect_surface.h"
#include "core/geometry/shapes/plane.h"
#include "core/shading/textures/bitmap_texture.h"
#include "engine/registry/process.h"

#include <cfloat>
#include <climits>
#include <cmath>

namespace Oxel {

static_assert(sizeof(x::vec3) == 3 * sizeof(float), "vertex arrays read vec3 lists as floats");
static_assert(sizeof(x::vec2) == 2 * sizeof(float), "coordinate arrays read vec2 lists as floats");

namespace {

constexpr x::vec2 corner_coordinates[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
// Wrappers hold surfaces that may hold surfaces; a chain this long is a loop.
constexpr int max_wrapper_depth = 16;
// The largest refinement exponent: 4096 quads to a side.
constexpr unsigned max_level_exponent = 12;

GLTextureCache& cache() { return GLTextureCache::Instance(); }

bool any_unit_enabled(const GLTextureCache& c) {
    for (std::uint8_t e : c.enabled)
        if (e) return true;
    return false;
}

// The placement list may be shorter than the unit list; a unit past its end gets the default
// record, which leaves coordinates as they are.
TexturePlacement placement_of(const GLTextureCache& c, std::size_t unit) {
    return unit < c.placements.size() ? c.placements[unit] : TexturePlacement();
}

// 2^n, with the exponent bounded.
unsigned power_of_two(unsigned n) { return 1u << (n < max_level_exponent ? n : max_level_exponent); }
// level ? 2^(level + shift) : fallback, for shifts -1, 0 and 1.
unsigned grid_count(unsigned level, int shift, unsigned fallback) {
    if (level == 0) return fallback;
    // Level 0 has returned already, so a shift of -1 gives exponent 0 at the least: level 1 makes
    // 1 quad, level 3 makes 4. Level 12 with shift 1 is held at exponent 12.
    return power_of_two(static_cast<unsigned>(static_cast<int>(level) + shift));
}

// Divided by its length when that is at least the smallest normal float.
x::vec3 normalised(const x::vec3& v) {
    float l = x::length(v);
    // A triangle without area has a zero cross product; it is returned as it is, where a division
    // would give NaN.
    return l >= FLT_MIN ? v / l : v;
}

x::vec2 placed(const TexturePlacement& p, x::vec2 c) {
    return x::PlaceCoordinates(c, p.offset_s, p.offset_t, p.scale_s, p.scale_t, p.rotation);
}

x::vec2 fixed_corner(std::size_t c) { return c < 4 ? corner_coordinates[c] : x::vec2{0, 0}; }

// Sets the current coordinate of a unit, so it must come before the glVertex call that takes it
// up. Without the multitexture entry point each call writes the same GL coordinate, and the last
// one before the vertex counts.
void emit(const GLTextureCache& c, std::size_t unit, const x::vec2& st) {
    if (c.UnitCount() > 1 && c.multi_tex_coord)
        c.multi_tex_coord(GL_TEXTURE0 + static_cast<GLenum>(unit), st.x, st.y);
    else
        glTexCoord2f(st.x, st.y);
}

void draw_grid_piece(const x::surface& s, unsigned nu, unsigned nv, std::int32_t piece) {
    const float du = 1.0f / static_cast<float>(nu), dv = 1.0f / static_cast<float>(nv);
    const bool flat = s.is_flat();
    const bool textured = any_unit_enabled(cache());
    // One normal, set ahead of the strips, stays current for the whole piece.
    if (flat) {
        const x::vec3 n = s.normal_at(x::SurfaceParameter(0, 0, piece, 0));
        glNormal3fv(&n.x);
    }
    // glVertex3fv completes the vertex with whatever normal and coordinate are current, so the
    // position goes last.
    auto vertex = [&](float u, float v) {
        const x::SurfaceParameter p(u, v, piece, 0);
        if (!flat) {
            const x::vec3 n = s.normal_at(p);
            glNormal3fv(&n.x);
        }
        if (textured) TexCoordAtParameter(u, v);
        const x::vec3 position = s.point_at(p);
        glVertex3fv(&position.x);
    };
    for (unsigned m = 0; m < nv; ++m) {
        // The upper edge of row m and the lower edge of row m + 1 come from the same product, so
        // neighbouring strips meet at identical parameters and leave no cracks.
        const float lower = static_cast<float>(m) * dv, upper = static_cast<float>(m + 1) * dv;
        glBegin(GL_QUAD_STRIP);
        for (unsigned j = 0; j <= nu; ++j) {
            const float u = static_cast<float>(j) * du;
            // Upper before lower winds the quads counter-clockwise with u to the right and v up.
            vertex(u, upper);
            vertex(u, lower);
        }
        glEnd();
    }
}

// A 10 x 10 quad about the plane's origin in its own axes, whatever its extent.
void draw_plane(const x::plane& plane) {
    const float h = 5;
    // The inverse carries the plane's own axes and origin into the space the surface is drawn in.
    const x::transform frame = plane.to_plane.inverse();
    glNormal3fv(&frame.z_axis.x);
    glBegin(GL_QUADS);
    const float corners[4][2] = {{-h, -h}, {h, -h}, {h, h}, {-h, h}};
    for (const auto& c : corners) {
        // The parameters run from -5 to 5, not 0 to 1, so a repeating texture shows ten times
        // along each side.
        TexCoordAtParameter(c[0], c[1]);
        const x::vec3 p = frame.origin + frame.x_axis * c[0] + frame.y_axis * c[1];
        glVertex3fv(&p.x);
    }
    glEnd();
}

void draw_triangle(const x::surface& s) {
    const x::vec3 p0 = s.vertex(0), p1 = s.vertex(1), p2 = s.vertex(2);
    // Follows the winding: (0,0,0), (1,0,0), (0,1,0) gives (0,0,1).
    const x::vec3 n = normalised(x::cross(p1 - p0, p2 - p0));
    glNormal3fv(&n.x);
    glBegin(GL_TRIANGLES);
    const x::vec3 corners[3] = {p0, p1, p2};
    for (std::uint32_t i = 0; i < 3; ++i) {
        TexCoordAtCorner(i);
        glVertex3fv(&corners[i].x);
    }
    glEnd();
}

void draw_mesh(const x::TriangularIndexedMesh& mesh, int style) {
    switch (style) {
        // Points read the vertex list directly and use no index, so this style needs no mesh
        // check.
        case 0:
            glBegin(GL_POINTS);
            for (const x::vec3& v : mesh.vertices) glVertex3fv(&v.x);
            glEnd();
            break;
        case 1: DrawMeshEdges(mesh); break;
        case 2: DrawMeshArrays(mesh); break;
        default: break;
    }
}

void dispatch(const x::surface& s, unsigned lu, unsigned lv, int style, int depth) {
    // The winding of all the routines below assumes this; it is not restored afterwards.
    glFrontFace(GL_CCW);
    switch (s.type_number()) {
        case 1:
            // The number chooses the case but the cast decides: a surface whose class does not
            // match its number draws nothing.
            if (const auto* plane = dynamic_cast<const x::plane*>(&s)) draw_plane(*plane);
            break;
        case 2:
            // One level above 0 is enough for the grid; the other then falls back to 1 division.
            if (lu == 0 && lv == 0)
                draw_triangle(s);
            else
                DrawSurfaceGrid(s, grid_count(lu, -1, 1), grid_count(lv, -1, 1), -1);
            break;
        // Level 0 gives 16 x 8 quads, the same as level 3 in both directions (2^4 and 2^3).
        case 5: DrawSurfaceGrid(s, grid_count(lu, 1, 16), grid_count(lv, 0, 8), -1); break;
        case 11: DrawSurfaceGrid(s, grid_count(lu, -1, 1), grid_count(lv, -1, 1), -1); break;
        case 18:
            if (const auto* mesh = dynamic_cast<const x::TriangularIndexedMesh*>(&s)) draw_mesh(*mesh, style);
            break;
        case 21:
        case 24:
        case 25:
        case 26:
            // A wrapper that leads back to itself ends here, at depth 16, without having drawn
            // anything.
            if (depth >= max_wrapper_depth) break;
            if (const auto* wrapper = dynamic_cast<const x::IndirectSurface*>(&s))
                if (const x::surface* inner = wrapper->target()) dispatch(*inner, lu, lv, 2, depth + 1);
            break;
        default: break;
    }
}

// The mesh last reported, so that a broken mesh drawn every frame is reported once.
struct Reported {
    // Kept only for comparison and never dereferenced, so the mesh may be gone by then. The list
    // sizes are compared as well, so that a mesh whose lists change length is reported anew.
    const void* mesh = nullptr;
    std::size_t vertices = 0, indices = 0, normals = 0;
    bool operator==(const Reported& o) const {
        return mesh == o.mesh && vertices == o.vertices && indices == o.indices && normals == o.normals;
    }
};

}  // namespace

void DrawSurfaceGL(const x::surface& surface, unsigned level_u, unsigned level_v, int style) {
    dispatch(surface, level_u, level_v, style, 0);
}

void DrawSurfaceGrid(const x::surface& surface, unsigned count_u, unsigned count_v, std::int32_t piece) {
    // The grid step is 1 / count, so a zero count has to stop here.
    if (count_u == 0 || count_v == 0) return;
    if (!surface.is_composite()) {
        draw_grid_piece(surface, count_u, count_v, 0);
    } else if (piece == -1) {
        const std::uint32_t pieces = surface.piece_count();
        // The second bound keeps the cast to a signed piece number from going negative.
        for (std::uint32_t p = 0; p < pieces && p <= INT32_MAX; ++p)
            draw_grid_piece(surface, count_u, count_v, static_cast<std::int32_t>(p));
    } else {
        draw_grid_piece(surface, count_u, count_v, piece);
    }
}

bool CheckMeshForDrawing(const x::TriangularIndexedMesh& mesh) {
    const std::uint32_t* index = mesh.indices.data();
    const std::size_t n = mesh.indices.size();
    // Without indices nothing can be out of range, even with empty vertex lists.
    if (n == 0) return true;
    std::uint32_t largest = 0;
    // If the largest index fits, all do, so one pass serves both lists: with 4 vertices 3 fits and
    // 4 does not.
    for (std::size_t k = 0; k < n; ++k) largest = index[k] > largest ? index[k] : largest;
    const std::size_t vertices = mesh.vertices.size(), normals = mesh.normals.size();
    // Vertex normals are read by vertex index unless there is one per corner.
    const bool normals_by_vertex = normals != 0 && !mesh.has_corner_normals();
    const bool fits = largest < vertices && (!normals_by_vertex || largest < normals);
    if (fits) return true;

    static Reported last;
    Reported now{&mesh, vertices, n, normals};
    if (!(now == last)) {
        last = now;
        x::Log& log = *GlobalLog;
        log.write("Warning: A mesh of ").write(static_cast<unsigned>(vertices)).write(" vertices and ");
        log.write(static_cast<unsigned>(normals)).write(" normals is not drawn: it uses index ");
        log.write(static_cast<unsigned>(largest)).write("\n");
    }
    return false;
}

void DrawMeshEdges(const x::TriangularIndexedMesh& mesh) {
    if (!CheckMeshForDrawing(mesh)) return;
    // From the vertex list the filled drawing uses, with the mesh's own list of
    // lines (each edge once, made on the first outline drawing of the mesh).
    const x::array<std::uint32_t>& lines = mesh.line_indices();
    if (lines.empty()) return;
    glEnableClientState(GL_VERTEX_ARRAY);
    // Arrays left enabled by earlier drawing would be read with this mesh's indices, through
    // pointers that do not belong to it.
    glDisableClientState(GL_NORMAL_ARRAY);
    DisableTexCoordArrays();
    glVertexPointer(3, GL_FLOAT, 0, mesh.vertices.data());
    // In pieces that a GL count holds, each a whole number of lines.
    constexpr std::size_t piece = std::size_t(1) << 30;
    for (std::size_t first = 0; first < lines.size(); first += piece) {
        // GL counts are signed 32-bit. 2^30 fits and is even, so no line is split: 2^30 + 6
        // indices make one full piece and one of 6.
        const std::size_t n = lines.size() - first < piece ? lines.size() - first : piece;
        glDrawElements(GL_LINES, static_cast<GLsizei>(n), GL_UNSIGNED_INT, lines.data() + first);
    }
    glDisableClientState(GL_VERTEX_ARRAY);
}

void DrawMeshArrays(const x::TriangularIndexedMesh& mesh) {
    if (!CheckMeshForDrawing(mesh)) return;
    const std::uint32_t triangles = mesh.face_count();
    if (triangles == 0) return;
    const GLTextureCache& c = cache();
    const bool lighting = glIsEnabled(GL_LIGHTING) == GL_TRUE;
    const bool vertex_normals = mesh.has_vertex_normals();

    // Client arrays serve one coordinate per vertex, unplaced: anything else is
    // computed corner by corner.
    bool plain_coordinates = !any_unit_enabled(c) || c.sources.empty();
    if (!plain_coordinates) {
        plain_coordinates = true;
        // Every listed source must pass, even one whose unit is off. For 8 vertices and 12
        // triangles, 8 entries pass, while 36 entries (one per corner) lead to the slow path.
        for (std::size_t j = 0; j < c.sources.size(); ++j)
            if (!c.sources[j] || c.sources[j]->size() != mesh.vertices.size() || !placement_of(c, j).is_plain())
                plain_coordinates = false;
    }

    // Without lighting the normals have no effect, so a mesh with corner normals or none can use
    // the arrays too. An index count too large for a GL count goes to the loop below.
    if ((vertex_normals || !lighting) && plain_coordinates && mesh.indices.size() <= INT_MAX) {
        glPushMatrix();
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, mesh.vertices.data());
        if (vertex_normals && lighting) {
            glEnableClientState(GL_NORMAL_ARRAY);
            glNormalPointer(GL_FLOAT, 0, mesh.normals.data());
        } else {
            glDisableClientState(GL_NORMAL_ARRAY);
        }
        SetTexCoordArrays();
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(mesh.indices.size()), GL_UNSIGNED_INT, mesh.indices.data());
        // Nothing stays pointed at the mesh's lists, which may be gone by the next
        // array draw.
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_NORMAL_ARRAY);
        DisableTexCoordArrays();
        glPopMatrix();
        return;
    }

    const bool textured = any_unit_enabled(c);
    const bool corner_normals = mesh.has_corner_normals();
    const bool has_normals = !mesh.normals.empty();
    const std::uint32_t* index = mesh.indices.data();
    glBegin(GL_TRIANGLES);
    for (std::uint32_t t = 0; t < triangles; ++t) {
        // Widened before the index is used: three times a large triangle number can exceed 32
        // bits.
        const std::size_t first = 3 * std::size_t(t);
        x::vec3 face;
        // With no normal list the triangle is shaded flat, with a normal computed from its
        // winding.
        if (!has_normals) {
            const x::vec3& p0 = mesh.vertices[index[first]];
            face = normalised(x::cross(mesh.vertices[index[first + 1]] - p0, mesh.vertices[index[first + 2]] - p0));
        }
        for (std::uint32_t k = 0; k < 3; ++k) {
            const std::uint32_t i = index[first + k];
            // For triangle 2, corner 1, a corner list is read at 3 * 2 + 1 = 7 and a vertex list
            // at index[7], which CheckMeshForDrawing has compared with the list's size.
            const x::vec3& n = !has_normals ? face : corner_normals ? mesh.normals[first + k] : mesh.normals[i];
            const x::vec3& p = mesh.vertices[i];
            glNormal3fv(&n.x);
            if (textured) TexCoordAtMeshCorner(i, triangles, t, k, p, n);
            glVertex3fv(&p.x);
        }
    }
    glEnd();
}

void TexCoordAtParameter(float u, float v) {
    const GLTextureCache& c = cache();
    for (std::size_t i = 0; i < c.UnitCount(); ++i) {
        if (!c.enabled[i]) continue;
        const TextureCoordinateList* q = c.Source(i);
        x::vec2 st{u, v};
        // Four entries belong to the corners (0,0), (1,0), (1,1), (0,1) and are blended
        // bilinearly: (1,0) gives entry 1 exactly, (0.5,0.5) a quarter of each. A list of another
        // length is passed over and (u, v) itself is used. The unit's placement plays no part
        // here.
        if (q && q->size() == 4) {
            const x::vec2* e = q->data();
            const float a = (1 - u) * (1 - v), b = u * (1 - v), d = u * v, f = (1 - u) * v;
            st = {a * e[0].x + b * e[1].x + d * e[2].x + f * e[3].x, a * e[0].y + b * e[1].y + d * e[2].y + f * e[3].y};
        }
        emit(c, i, st);
    }
}

void TexCoordAtCorner(std::uint32_t corner) {
    const GLTextureCache& c = cache();
    for (std::size_t i = 0; i < c.UnitCount(); ++i) {
        if (!c.enabled[i]) continue;
        const TextureCoordinateList* q = c.Source(i);
        // Only coordinates from the source are placed; the fallback corner of the unit square is
        // emitted as it is.
        emit(c, i, q && corner < q->size() ? placed(placement_of(c, i), (*q)[corner]) : fixed_corner(corner));
    }
}

void TexCoordAtMeshCorner(std::uint32_t vertex, std::uint32_t triangles, std::uint32_t triangle, std::uint32_t corner,
                          const x::vec3& position, const x::vec3& normal) {
    const GLTextureCache& c = cache();
    for (std::size_t i = 0; i < c.UnitCount(); ++i) {
        if (!c.enabled[i]) continue;
        const TexturePlacement p = placement_of(c, i);
        if (p.projection == 0) {
            const TextureCoordinateList* q = c.Source(i);
            if (!q) {
                emit(c, i, {0, 0});
                continue;
            }
            // One coordinate per triangle corner, else one per vertex.
            const std::size_t entry = q->size() == 3 * std::size_t(triangles) ? 3 * std::size_t(triangle) + corner : vertex;
            emit(c, i, entry < q->size() ? placed(p, (*q)[entry]) : fixed_corner(entry));
        } else if (p.projection >= 1 && p.projection <= 3) {
            // A projection number outside 0 to 3 emits nothing, and the unit keeps its previous
            // coordinate.
            emit(c, i, ProjectTexCoord(p, position, normal));
        }
    }
}

x::vec2 ProjectTexCoord(const TexturePlacement& placement, const x::vec3& p, const x::vec3& n) {
    // Cylindrical and spherical coordinates follow the normal, not the position.
    const bool angular = placement.projection == 2 || placement.projection == 3;
    // Every number but 2 and 3 takes the cubic branch. Placement comes last, on the projected
    // coordinates.
    return placed(placement, angular ? x::AngularCoordinates(n, placement.projection == 3) : x::CubicCoordinates(p, n));
}

void DisableTexCoordArrays() {
    const GLTextureCache& c = cache();
    if (c.UnitCount() > 1 && c.client_active_texture) {
        for (std::size_t i = 0; i < c.UnitCount(); ++i) {
            // The coordinate array switch belongs to the selected client unit, so each unit is
            // selected before it is turned off.
            c.client_active_texture(GL_TEXTURE0 + static_cast<GLenum>(i));
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        }
    } else {
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
}

// Does not compare source lengths with the mesh: DrawMeshArrays has made sure that each source has
// one entry per vertex, and GL would read past the end of a shorter one. The pointers remain set
// until DisableTexCoordArrays ends their use.
void SetTexCoordArrays() {
    const GLTextureCache& c = cache();
    const bool units_apart = c.UnitCount() > 1 && c.client_active_texture;
    for (std::size_t i = 0; i < c.UnitCount(); ++i) {
        if (units_apart) {
            const GLenum unit = GL_TEXTURE0 + static_cast<GLenum>(i);
            // The glIsEnabled query below answers for the active unit, which is separate from the
            // client unit, so both are selected.
            if (c.active_texture) c.active_texture(unit);
            c.client_active_texture(unit);
        }
        const TextureCoordinateList* q = c.Source(i);
        if (c.enabled[i] && glIsEnabled(GL_TEXTURE_2D) == GL_TRUE && q) {
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(2, GL_FLOAT, 0, q->data());
        } else {
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        }
    }
}

}  // namespace Oxel
