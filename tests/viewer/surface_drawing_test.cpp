// The GL drawing of surfaces: the shape of the calls each surface kind makes, the
// texture coordinates, and the pixels the shapes cover.
#include "gl_recorder.h"
#include "viewer_test.h"

#include "core/geometry/shapes/box.h"
#include "core/geometry/shapes/indirect_surface.h"
#include "core/geometry/mesh/mesh.h"
#include "core/geometry/shapes/plane.h"
#include "core/geometry/shapes/sphere.h"
#include "viewer/drawing/surface_drawing.h"
#include "viewer/drawing/texture_cache.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <cmath>

namespace {

using viewer_test::GLRecorder;
using Oxel::GLTextureCache;

// Passes spheres, boxes, planes, meshes and wrappers to Oxel::DrawSurfaceGL and checks the GL
// calls recorded around it, or the pixels it leaves. A mesh can take two paths: one glDrawElements
// from its own lists, or glBegin with values worked out corner by corner when lighting lacks
// normals or the texture placement is not plain. Texture input comes from the single
// GLTextureCache, which OneUnit fills and empties. Lighting and texturing are GL context state
// that picks the path, so tests switch them on before drawing and off afterwards.
constexpr float tolerance = 1e-5f;

void expect_near(const x::vec3& a, const x::vec3& b, float eps = tolerance) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

// A unit square in the z = 0 plane of two triangles, with vertex normals +z.
x::TriangularIndexedMesh square_mesh(bool normals) {
    x::TriangularIndexedMesh m;
    for (x::vec3 v : {x::vec3(0, 0, 0), x::vec3(1, 0, 0), x::vec3(1, 1, 0), x::vec3(0, 1, 0)}) {
        m.vertices.push_back(v);
        // Without normals the list stays empty, not filled with zeros; the flat shading test
        // depends on that.
        if (normals) m.normals.push_back(x::vec3(0, 0, 1));
    }
    // Both triangles use the diagonal 0-2, so the mesh has 4 vertices, 6 corners and 5 distinct
    // edges. The tests below count on these numbers.
    for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) m.indices.push_back(i);
    return m;
}

// One texture unit, enabled, reading `source` with `placement`; emptied afterwards.
class OneUnit {
public:
    // The three lists run in parallel, with entry 0 describing unit 0, so they are set together
    // and keep one length. The cache is handed a pointer to the coordinates, so the list must
    // outlive this object.
    OneUnit(const Oxel::TextureCoordinateList* source, const Oxel::TexturePlacement& placement) {
        GLTextureCache& c = GLTextureCache::Instance();
        c.enabled = {1};
        c.sources = {source};
        c.placements = {placement};
    }
    // Empties the lists and does not bring back earlier contents, so two of these objects must not
    // overlap in time.
    ~OneUnit() {
        GLTextureCache& c = GLTextureCache::Instance();
        c.enabled.clear();
        c.sources.clear();
        c.placements.clear();
    }
};

// Strips follow level_u and pairs follow level_v, and higher levels are coarser: (0, 0) gives 8
// strips of 17 pairs, 272 vertices, and (2, 2) gives 4 strips of 9 pairs, 72 vertices. A strip of
// 17 pairs holds 16 quads, hence the odd counts.
TEST(SurfaceDrawing, SphereIsAGridOfQuadStrips) {
    struct Case {
        unsigned level_u, level_v, strips, pairs;
    } cases[] = {{0, 0, 8, 17}, {2, 2, 4, 9}, {1, 3, 8, 5}};
    x::sphere<x::ident> sphere(2.0f);
    for (const Case& c : cases) {
        GLRecorder r;
        Oxel::DrawSurfaceGL(sphere, c.level_u, c.level_v, 2);
        auto strips = r.Primitives();
        ASSERT_EQ(strips.size(), c.strips) << c.level_u << ", " << c.level_v;
        for (const auto& s : strips) {
            EXPECT_EQ(s.mode, GLenum(GL_QUAD_STRIP));
            ASSERT_EQ(s.vertices.size(), 2 * c.pairs);
            for (const auto& v : s.vertices) {
                // On the sphere, with the outward unit normal.
                EXPECT_NEAR(x::length(v.position), 2.0f, 1e-5f);
                // The sphere is centred on the origin with radius 2, so the position divided by 2
                // is the outward unit normal.
                expect_near(v.normal, v.position / 2.0f);
            }
        }
        EXPECT_EQ(r.Count("glNormal3fv"), 2 * c.pairs * c.strips);  // one per vertex: not flat
    }
}

TEST(SurfaceDrawing, BoxIsSixQuadsWithTheirFaceNormals) {
    x::box box(x::transform(), x::vec3(1, 2, 3));
    GLRecorder r;
    Oxel::DrawSurfaceGL(box, 0, 0, 2);
    auto faces = r.Primitives();
    ASSERT_EQ(faces.size(), 6u);
    EXPECT_EQ(r.Count("glNormal3fv"), 6u);  // flat: one normal per face
    // The expected extents come from the box's own bounds, so the test need not know how the
    // constructor reads 1, 2, 3.
    x::vec3 lo, hi;
    ASSERT_TRUE(box.bounding_box(lo, hi));
    std::vector<x::vec3> normals;
    for (const auto& f : faces) {
        EXPECT_EQ(f.mode, GLenum(GL_QUAD_STRIP));
        ASSERT_EQ(f.vertices.size(), 4u);
        const x::vec3 n = f.vertices[0].normal;
        EXPECT_NEAR(x::length(n), 1.0f, tolerance);
        // Every corner lies on the face the normal points out of.
        const float face = n.x + n.y + n.z > 0 ? x::dot(hi, n) : x::dot(lo, n);
        // A face normal here lies along one axis, so the sign of its component sum tells which
        // bound it points to. For n = (0, -1, 0) the sum is -1 and the face value is dot(lo, n) =
        // -lo.y, which every corner must match.
        for (const auto& v : f.vertices) {
            expect_near(v.normal, n);
            EXPECT_NEAR(x::dot(v.position, n), face, 1e-5f);
        }
        // Equal normals are 0 apart, while different axis directions are at least 1.41 apart, so
        // 0.5 separates them clearly. Comparing with all earlier faces proves the six differ
        // pairwise.
        for (const x::vec3& m : normals) EXPECT_GT(x::length(m - n), 0.5f) << "two faces share a normal";
        normals.push_back(n);
    }
}

TEST(SurfaceDrawing, PlaneIsATenByTenQuadAboutItsOrigin) {
    // A plane through (1, 2, 3) whose axes are turned about z.
    x::plane plane;
    const x::transform frame(x::vec3(0.6f, 0.8f, 0), x::vec3(-0.8f, 0.6f, 0), x::vec3(0, 0, 1), x::vec3(1, 2, 3),
                             x::transform::orthonormal);
    // to_plane leads from the world into the plane's frame, so it is the inverse of the frame that
    // places the plane.
    plane.to_plane = frame.inverse();
    GLRecorder r;
    Oxel::DrawSurfaceGL(plane, 3, 1, 0);  // levels and style change nothing
    auto quads = r.Primitives();
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_EQ(quads[0].mode, GLenum(GL_QUADS));
    ASSERT_EQ(quads[0].vertices.size(), 4u);
    // In the plane's own axes, in drawing order. The first corner comes out at (1 - 3 + 4, 2 - 4 -
    // 3, 3) = (2, -5, 3) in the world.
    const float corners[4][2] = {{-5, -5}, {5, -5}, {5, 5}, {-5, 5}};
    for (int i = 0; i < 4; ++i) {
        expect_near(quads[0].vertices[i].position,
                    frame.origin + frame.x_axis * corners[i][0] + frame.y_axis * corners[i][1]);
        // The frame turns about z only, so the normal stays +z.
        expect_near(quads[0].vertices[i].normal, x::vec3(0, 0, 1));
    }
}

TEST(SurfaceDrawing, PlaneAndSphereCoverTheirProjectedOutlines) {
    // From above, 16 world units across 640 pixels: 40 pixels per unit, the origin
    // at pixel (320, 240).
    x::plane plane;
    plane.to_plane = x::transform();
    x::sphere<x::ident> sphere(1.0f);
    viewer_test::BeginFrame();
    viewer_test::LookDownOrtho(16);
    glColor3f(1, 0, 0);
    Oxel::DrawSurfaceGL(plane, 0, 0, 2);
    glColor3f(0, 0, 1);
    glPushMatrix();
    // With radius 1 the raised sphere just touches the plane at z = 0, so no part of it is hidden
    // below.
    glTranslatef(0, 0, 1);  // above the plane
    Oxel::DrawSurfaceGL(sphere, 0, 0, 2);
    glPopMatrix();
    const viewer_test::Frame f = viewer_test::ReadFrame();
    viewer_test::SaveFrame(f, "plane_and_sphere");
    auto is = [&f](int x, int y, int r, int g, int b) {
        const std::uint8_t* p = f.at(x, y);
        return p[0] == r && p[1] == g && p[2] == b;
    };
    // The plane's square spans pixels 120 to 519 and 40 to 439.
    EXPECT_TRUE(is(121, 42, 255, 0, 0));
    // The probes stay a pixel or more inside or outside the computed edges, so rounding at the
    // border cannot decide the result.
    EXPECT_TRUE(is(518, 438, 255, 0, 0));
    EXPECT_FALSE(is(118, 240, 255, 0, 0));
    EXPECT_FALSE(is(520, 240, 255, 0, 0));
    EXPECT_FALSE(is(320, 441, 255, 0, 0));
    // The sphere's outline: its 16-gon reaches at least cos(pi / 16) of the radius.
    for (int a = 0; a < 360; a += 15) {
        const double t = a * 3.14159265358979 / 180;
        // The radius is 40 pixels and the 16-gon comes in to 40 x cos(pi / 16) = 39.2 at worst.
        // Rounding shifts a probe by at most 0.71 pixels, so 37 stays inside and 42 stays outside,
        // where the red plane must show.
        const int xi = 320 + int(std::lround(37 * std::cos(t))), yi = 240 + int(std::lround(37 * std::sin(t)));
        const int xo = 320 + int(std::lround(42 * std::cos(t))), yo = 240 + int(std::lround(42 * std::sin(t)));
        EXPECT_TRUE(is(xi, yi, 0, 0, 255)) << a;
        EXPECT_TRUE(is(xo, yo, 255, 0, 0)) << a;
    }
}

TEST(SurfaceDrawing, MeshWithPlainCoordinatesUsesVertexArrays) {
    x::TriangularIndexedMesh mesh = square_mesh(true);
    Oxel::TextureCoordinateList uv;
    for (x::vec2 c : {x::vec2{0, 0}, x::vec2{1, 0}, x::vec2{1, 1}, x::vec2{0, 1}}) uv.push_back(c);
    Oxel::TexturePlacement placement;
    glEnable(GL_LIGHTING);
    glEnable(GL_TEXTURE_2D);
    {
        // The block ends this unit's life before the next one is built, so the second destructor
        // does not empty lists that are still in use.
        OneUnit unit(&uv, placement);
        GLRecorder r;
        Oxel::DrawSurfaceGL(mesh, 0, 0, 2);
        ASSERT_EQ(r.Count("glDrawElements"), 1u);
        EXPECT_EQ(r.Of("glDrawElements")[0].args, (std::vector<double>{GL_TRIANGLES, 6, GL_UNSIGNED_INT}));
        EXPECT_EQ(r.Count("glBegin"), 0u);
        EXPECT_EQ(r.Count("glTexCoordPointer"), 1u);
        // Equal counts mean that any matrix pushed while drawing is popped again.
        EXPECT_EQ(r.Count("glPushMatrix"), r.Count("glPopMatrix"));
        // No client array is left pointing at the mesh's lists.
        for (GLenum array : {GL_VERTEX_ARRAY, GL_NORMAL_ARRAY, GL_TEXTURE_COORD_ARRAY})
            EXPECT_FALSE(glIsEnabled(array)) << array;
    }
    {
        // Turned by 15 degrees: coordinates are computed corner by corner.
        placement.rotation = 15;
        // Built after the rotation is changed, because the constructor is where the cache receives
        // the placement.
        OneUnit unit(&uv, placement);
        GLRecorder r;
        Oxel::DrawSurfaceGL(mesh, 0, 0, 2);
        EXPECT_EQ(r.Count("glDrawElements"), 0u);
        auto triangles = r.Primitives();
        ASSERT_EQ(triangles.size(), 1u);
        EXPECT_EQ(triangles[0].mode, GLenum(GL_TRIANGLES));
        ASSERT_EQ(triangles[0].vertices.size(), 6u);
        // The expected turn is counter-clockwise: (1, 0) becomes (cos 15, sin 15) = (0.966,
        // 0.259).
        const float c = std::cos(15 * 3.14159265f / 180), s = std::sin(15 * 3.14159265f / 180);
        const std::uint32_t index[6] = {0, 1, 2, 0, 2, 3};
        for (int k = 0; k < 6; ++k) {
            const x::vec2 q = uv[index[k]];
            EXPECT_NEAR(triangles[0].vertices[k].texcoord.x, q.x * c - q.y * s, 1e-5f);
            EXPECT_NEAR(triangles[0].vertices[k].texcoord.y, q.x * s + q.y * c, 1e-5f);
            expect_near(triangles[0].vertices[k].normal, x::vec3(0, 0, 1));
        }
    }
    // Both switches belong to the context, not to the recorder or the unit, so they have to be
    // turned off by hand.
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
}

TEST(SurfaceDrawing, MeshWithoutNormalsIsFlatShadedUnderLighting) {
    x::TriangularIndexedMesh mesh = square_mesh(false);
    // Vertex 2 is shared, yet its triangles now have the normals (0, -1, 1) and (-1, 0, 1) before
    // scaling to unit length. One normal per vertex cannot express that, so the corners must be
    // sent separately.
    mesh.vertices[2] = x::vec3(1, 1, 1);  // the two triangles now face apart
    glEnable(GL_LIGHTING);
    GLRecorder r;
    Oxel::DrawSurfaceGL(mesh, 0, 0, 2);
    // Comes before the assertions, since a failing ASSERT returns from the test and would leave
    // lighting on.
    glDisable(GL_LIGHTING);
    EXPECT_EQ(r.Count("glDrawElements"), 0u);
    auto triangles = r.Primitives();
    ASSERT_EQ(triangles.size(), 1u);
    ASSERT_EQ(triangles[0].vertices.size(), 6u);
    for (int t = 0; t < 2; ++t) {
        const auto* v = &triangles[0].vertices[3 * t];
        // The expected normal is worked out from the recorded positions in their drawn order, so
        // it checks the winding as well as the direction.
        const x::vec3 n = x::normalize(x::cross(v[1].position - v[0].position, v[2].position - v[0].position));
        for (int k = 0; k < 3; ++k) expect_near(v[k].normal, n);
    }
    // Without lighting the arrays serve, normals or not.
    GLRecorder unlit;
    Oxel::DrawSurfaceGL(mesh, 0, 0, 2);
    EXPECT_EQ(unlit.Count("glDrawElements"), 1u);
}

// The mesh has two triangles, so only a list of 6 is read by corner number; the other lengths are
// read by vertex index, even 5, which fits neither count.
TEST(SurfaceDrawing, MeshCoordinateListsArePerCornerOnlyAtThreePerTriangle) {
    x::TriangularIndexedMesh mesh = square_mesh(true);
    struct Case {
        std::size_t entries;
        bool per_corner;
    } cases[] = {{6, true}, {4, false}, {5, false}, {2, false}};
    Oxel::TexturePlacement placement;
    placement.offset_s = 0.5f;  // not plain: corner by corner
    const std::uint32_t index[6] = {0, 1, 2, 0, 2, 3};
    const x::vec2 fixed[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const Case& c : cases) {
        Oxel::TextureCoordinateList list;
        // Entry i holds (i, 10 i), so a wrong coordinate shows which entry was read.
        for (std::size_t i = 0; i < c.entries; ++i) list.push_back(x::vec2{float(i), 10.0f * float(i)});
        OneUnit unit(&list, placement);
        GLRecorder r;
        Oxel::DrawSurfaceGL(mesh, 0, 0, 2);
        auto triangles = r.Primitives();
        ASSERT_EQ(triangles.size(), 1u);
        ASSERT_EQ(triangles[0].vertices.size(), 6u);
        for (std::size_t k = 0; k < 6; ++k) {
            // With 2 entries, corner 1 reads entry 1 and gives (1 + 0.5, 10); corner 2 asks for
            // entry 2, past the end, and gets the fixed (1, 1) without the offset.
            const std::size_t entry = c.per_corner ? k : index[k];
            // An entry past the list's end stands in as the fixed corner, unplaced.
            const x::vec2 want = entry < c.entries ? x::vec2{list[entry].x + 0.5f, list[entry].y} : fixed[entry];
            // Exact comparison works because halves and small whole numbers have exact float
            // values.
            EXPECT_EQ(triangles[0].vertices[k].texcoord.x, want.x) << c.entries << " entries, corner " << k;
            EXPECT_EQ(triangles[0].vertices[k].texcoord.y, want.y) << c.entries << " entries, corner " << k;
        }
    }
}

TEST(SurfaceDrawing, ProjectionsTakeTheirCoordinatesFromTheNormal) {
    const x::vec3 p(1, 2, 3);
    struct Case {
        std::int32_t projection;
        x::vec3 normal;
        x::vec2 st;
    } cases[] = {
        {1, {0, 0, 1}, {1, 2}},          // Cubic: (x, y) on a face up
        {1, {0.6f, 0.6f, 0.5f}, {1, 3}}, // |n.y| is not smaller than |n.x|: (x, z)
        {1, {-0.9f, 0.1f, 0.1f}, {2, 3}},  // (y, z)
        {2, {0, 1, 0}, {0.25f, 0}},      // Cylindrical: the normal's azimuth and height
        {2, {0, -1, 0}, {0.75f, 0}},
        {3, {0, 0, 1}, {0, 1}},          // Spherical: t = (n.z + 1) / 2
        {3, {1, 0, 0}, {0, 0.5f}},
    };
    // Calls the projection directly, without GL. The point's components all differ, so a cubic
    // result shows which two were taken. The cylindrical azimuth is a fraction of a full turn kept
    // in 0 to 1: +y gives 90 / 360 = 0.25 and -y gives 0.75, not -0.25.
    for (const Case& c : cases) {
        Oxel::TexturePlacement placement;
        placement.projection = c.projection;
        const x::vec2 st = Oxel::ProjectTexCoord(placement, p, c.normal);
        EXPECT_NEAR(st.x, c.st.x, 1e-6f) << c.projection;
        EXPECT_NEAR(st.y, c.st.y, 1e-6f) << c.projection;
    }
    // Then placed: rotated a quarter turn, scaled and offset.
    Oxel::TexturePlacement placed;
    placed.projection = 1;
    placed.rotation = 90;
    placed.scale_s = 2;
    placed.offset_t = 1;
    // The order matters: rotation gives (-2, 1), scaling s by 2 gives (-4, 1), and the offset
    // gives (-4, 2). Scaling first would end at (-2, 3).
    const x::vec2 st = Oxel::ProjectTexCoord(placed, p, x::vec3(0, 0, 1));  // (1, 2) -> (-2, 1)
    EXPECT_NEAR(st.x, -4, 1e-5f);
    EXPECT_NEAR(st.y, 2, 1e-5f);
}

TEST(SurfaceDrawing, WrappersDrawWhatTheyHold) {
    // A wrapper that holds no surface must be accepted and draw nothing.
    x::IndirectSurface empty;
    GLRecorder r;
    Oxel::DrawSurfaceGL(empty, 0, 0, 0);
    EXPECT_EQ(r.Count("glBegin"), 0u);
    EXPECT_EQ(r.Count("glDrawElements"), 0u);

    // A mesh held by a wrapper is drawn filled whatever style was asked.
    auto mesh = x::iconnector<x::surface>::owning(new x::TriangularIndexedMesh(square_mesh(true)));
    x::IndirectSurface wrapper(mesh);
    // Drops the calls recorded so far, so the counts below cover the next draw alone.
    r.Clear();
    Oxel::DrawSurfaceGL(wrapper, 0, 0, 1);
    EXPECT_EQ(r.Count("glDrawElements"), 1u);
    EXPECT_EQ(r.Count("glBegin"), 0u);
}

TEST(SurfaceDrawing, MeshStylesAreDrawnAsAsked) {
    x::TriangularIndexedMesh mesh = square_mesh(true);
    GLRecorder r;
    Oxel::DrawSurfaceGL(mesh, 0, 0, 0);
    auto points = r.Primitives();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].mode, GLenum(GL_POINTS));
    // Points are drawn once per vertex, not once per corner, which would give 6.
    EXPECT_EQ(points[0].vertices.size(), 4u);
    r.Clear();
    // The outline: one draw of the mesh's five edges as lines from its vertex list.
    Oxel::DrawSurfaceGL(mesh, 0, 0, 1);
    EXPECT_EQ(r.Count("glBegin"), 0u);
    const auto lines = r.Of("glDrawElements");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].args[0], double(GL_LINES));
    // Five edges with two ends each; the shared diagonal counts once, where outlining each
    // triangle separately would need 12 indices.
    EXPECT_EQ(lines[0].args[1], 10.0);
    const auto pointer = r.Of("glVertexPointer");
    ASSERT_EQ(pointer.size(), 1u);
    // The recorder keeps arguments as doubles, so the address goes through the same conversion
    // before comparing. A match shows that the lines use the mesh's own vertices, not a copy.
    EXPECT_EQ(pointer[0].args[3], double(reinterpret_cast<std::uintptr_t>(mesh.vertices.data())));
    // Nothing stays pointed at the mesh's list.
    EXPECT_EQ(glIsEnabled(GL_VERTEX_ARRAY), GLboolean(GL_FALSE));
    r.Clear();
    // Style 3 is accepted but draws nothing for a mesh.
    Oxel::DrawSurfaceGL(mesh, 0, 0, 3);
    EXPECT_EQ(r.Count("glBegin") + r.Count("glDrawElements"), 0u);
}

TEST(SurfaceDrawing, MeshIndexOutOfRangeDrawsNothingAndWarnsOnce) {
    struct Case {
        const char* what;
        void (*spoil)(x::TriangularIndexedMesh&);
    } cases[] = {
        {"index past the vertices", [](x::TriangularIndexedMesh& m) { m.indices[4] = 4; }},
        {"normal list short of the vertices", [](x::TriangularIndexedMesh& m) { m.normals.set_count(3); }},
    };
    for (const Case& c : cases) {
        // A new mesh and a new log for each case, so a warning already given for one mesh cannot
        // hide or add to the next.
        x::TriangularIndexedMesh mesh = square_mesh(true);
        c.spoil(mesh);
        viewer_test::LogCapture log;
        // Normals are needed only under lighting, so the case with the short normal list depends
        // on this.
        glEnable(GL_LIGHTING);
        // Outline and filled drawing must both refuse the mesh, and the repeated style checks that
        // the warning is not given again.
        for (int style : {1, 2, 2}) {
            GLRecorder r;
            Oxel::DrawSurfaceGL(mesh, 0, 0, style);
            EXPECT_EQ(r.Count("glBegin"), 0u) << c.what;
            EXPECT_EQ(r.Count("glDrawElements"), 0u) << c.what;
            EXPECT_EQ(r.Count("glVertex3fv"), 0u) << c.what;
        }
        glDisable(GL_LIGHTING);
        // Drawn three times, reported once.
        const std::string& text = log.text();
        // rfind with position 0 can match only at the very start, so this tests that the log
        // begins with the warning; the search from 1 then looks for a second one.
        EXPECT_EQ(text.rfind("Warning: ", 0), 0u) << c.what << ": " << text;
        EXPECT_EQ(text.find("Warning: ", 1), std::string::npos) << c.what << ": " << text;
    }
    // A sound mesh still draws.
    x::TriangularIndexedMesh mesh = square_mesh(true);
    GLRecorder r;
    Oxel::DrawSurfaceGL(mesh, 0, 0, 2);
    EXPECT_EQ(r.Count("glDrawElements"), 1u);
}

}  // namespace
