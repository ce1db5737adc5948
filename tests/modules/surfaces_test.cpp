// The surface modules "Plane", "Sphere" and "Triangular Mesh" as scenes and scripts
// reach them: registration, parameters, commands and the surface operations.
#include "core/kinds/appearance/surface.h"
#include "core/geometry/mesh/mesh.h"
#include "engine/registry/process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

// Drives three surface modules through their records and the generic object interface: values go
// in and out as x::any by parameter name, commands as text. Small helpers at the top create a
// module, wrap lists as pointers and read them back, and the tests build on them. Where the
// interface doesn't show enough, the mesh tests cast GetGeometry() to the mesh type and look at
// its normals and edge tree. Mesh lists go in vertices first, then indices, then normals, because
// each is judged against the ones already held.
Oxel::ModuleRecord CPlaneRecord();
Oxel::ModuleRecord CSphereRecord();
Oxel::ModuleRecord CTriangularIndexedMeshRecord();

namespace {

using x::vec3;

// Gathers both kinds of write into one string, numbers in decimal, and returns itself so that
// chained writes land in the same text.
struct TextLog : x::Log {
    std::string text;
    x::Log& write(const char* s) override {
        text += s;
        return *this;
    }
    x::Log& write(unsigned int n) override {
        text += std::to_string(n);
        return *this;
    }
};

// Catches what the modules write to the shared log while the test runs.
struct LogCapture {
    // Initialised before the constructor body replaces the global log, so it holds the earlier log
    // for the destructor to put back.
    x::iconnector<x::Log> saved = Oxel::GlobalLog;
    // A plain pointer for reading the text; the connector made in the constructor takes over
    // ownership, so nothing here deletes it. Use it only while the capture is alive.
    TextLog* log = new TextLog;
    LogCapture() { Oxel::GlobalLog = x::iconnector<x::Log>::owning(log); }
    ~LogCapture() { Oxel::GlobalLog = saved; }
};

// Takes the record function itself, so one helper serves the three modules. The cast is unchecked:
// the record must create an Oxel::Surface, which the returned pointer then owns.
std::unique_ptr<Oxel::Surface> create(Oxel::ModuleRecord (*record)()) {
    return std::unique_ptr<Oxel::Surface>(static_cast<Oxel::Surface*>(record().create()));
}

// The direction is the full difference of the end points, not a unit vector, so the length of the
// segment is part of it. The plane test relies on this: a segment that stops short of the surface
// must not hit.
x::Ray segment(const vec3& from, const vec3& to) { return x::Ray{from, to, to - from, 0, 0}; }

template <class T>
x::array<T> list(std::initializer_list<T> items) {
    x::array<T> a;
    for (const T& t : items) a.push_back(t);
    return a;
}

// Returns whether the module accepted the value, which the refusal tests check; calls that ignore
// the result are plain setup.
bool set(Oxel::Object& o, const char* name, const x::any& v) { return o.SetParameter(x::string(name), v, nullptr); }
// A refused read is reported under the parameter's name but doesn't stop the test; the caller then
// goes on with the any as it stands.
x::any get(Oxel::Object& o, const char* name) {
    x::any v;
    EXPECT_TRUE(o.GetParameter(x::string(name), v, nullptr)) << name;
    return v;
}
// The element type must match the parameter, since the pointer in the any carries no type to
// check: vec3 for vertices and normals, std::uint32_t for indices. The reference is to the array
// the module points at, not to a copy.
template <class T>
const x::array<T>& list_of(Oxel::Object& o, const char* name) {
    return *static_cast<const x::array<T>*>(get(o, name).get_pointer());
}
// Drops const only to fit the any's pointer type. A null passes through unchanged, which the tests
// use to ask for an empty list.
x::any pointer_to(const void* list) { return x::any::pointer(const_cast<void*>(list)); }
bool run(Oxel::Object& o, const char* command) { return o.ExecuteCommand(x::string(command), nullptr); }

// A mesh module holding the unit square as two triangles.
std::unique_ptr<Oxel::Surface> square_mesh() {
    // The faces (0, 1, 2) and (2, 1, 3) share the edge between vertices 1 and 2, and both wind so
    // that their normals point along +z. With four vertices and six corners, the length of a
    // normal or texture list tells whether it is per vertex or per corner.
    auto m = create(CTriangularIndexedMeshRecord);
    auto v = list<vec3>({vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(1, 1, 0)});
    auto i = list<std::uint32_t>({0, 1, 2, 2, 1, 3});
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and can't be used
    // in a function that returns one.
    EXPECT_TRUE(set(*m, "Vertex List", pointer_to(&v)));
    EXPECT_TRUE(set(*m, "Index List", pointer_to(&i)));
    return m;
}

TEST(SurfaceModules, Registration) {
    struct Row {
        Oxel::ModuleRecord (*record)();
        const char* name;
    } rows[] = {{CPlaneRecord, "Plane"}, {CSphereRecord, "Sphere"}, {CTriangularIndexedMeshRecord, "Triangular Mesh"}};
    for (const Row& r : rows) {
        Oxel::ModuleRecord record = r.record();
        EXPECT_STREQ(record.name(), r.name);
        EXPECT_STREQ(record.version(), "1.02");
        EXPECT_EQ(record.type, 15);
        EXPECT_EQ(record.kernel_hook, nullptr);
        // The type and the name are checked on a created module as well as on its record, so the
        // two can't drift apart unnoticed.
        auto s = create(r.record);
        EXPECT_EQ(s->GetModuleType(), 15);
        EXPECT_EQ(std::string(s->GetName().c_str()), r.name);
        EXPECT_EQ(s->GetReferencedSurface(), nullptr);
    }
}

// --- the mesh ---

TEST(TriangularMesh, ParametersInOrderWithTypesAndHelp) {
    auto m = create(CTriangularIndexedMeshRecord);
    Oxel::StringList names = m->GetParameterNames(nullptr);
    const char* expected[] = {"Vertex List", "Normal List", "Index List", "Smooth", "AA Tolerance"};
    const int types[] = {2001, 2001, 2002, 1, 3};
    // Asserted, not expected, since the loop below indexes five names.
    ASSERT_EQ(names.size(), 5u);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(std::string(names[k].c_str()), expected[k]);
        EXPECT_EQ(m->GetParameterType(names[k], nullptr), types[k]);
    }
    EXPECT_EQ(std::string(m->GetParameterHelp(x::string("Normal List"), nullptr).c_str()),
              "The 3d normal list. Note that the list is non-empty only if the mesh is smooth.");
    EXPECT_EQ(std::string(m->GetParameterHelp(x::string("Index List"), nullptr).c_str()),
              "The index list (used for triangle indexing to the shared nodes).");
    EXPECT_TRUE(m->GetCommandNames(nullptr).empty());
    // A new module: flat, tolerance 15, nothing to hit.
    EXPECT_FALSE(get(*m, "Smooth").get_bool());
    EXPECT_EQ(get(*m, "AA Tolerance").get_real(), 15.0f);
    EXPECT_EQ(m->GetComplexity(), 0.0f);
    EXPECT_TRUE(list_of<vec3>(*m, "Vertex List").empty());
}

// A normal list as long as the index list is read per corner, and one as long as the vertex list
// per vertex. On the square, six normals set the flag and four clear it; where both counts are
// three, the vertex reading wins.
TEST(TriangularMesh, CornerNormalFlagFollowsTheListLengths) {
    auto m = square_mesh();
    // Fetched once and read after later edits, so this test also relies on the module keeping the
    // same geometry object while its lists change.
    auto* mesh = static_cast<x::TriangularIndexedMesh*>(m->GetGeometry());
    auto up = [](std::size_t n) {
        x::array<vec3> a;
        for (std::size_t k = 0; k < n; ++k) a.push_back(vec3(0, 0, 1));
        return a;
    };
    auto six = up(6), four = up(4);
    ASSERT_TRUE(set(*m, "Normal List", pointer_to(&six)));
    EXPECT_TRUE(mesh->per_corner_normals);
    EXPECT_TRUE(get(*m, "Smooth").get_bool());
    ASSERT_TRUE(set(*m, "Normal List", pointer_to(&four)));
    EXPECT_FALSE(mesh->per_corner_normals);

    // One triangle over three vertices, each used once: read per vertex.
    auto one = create(CTriangularIndexedMeshRecord);
    auto v = list<vec3>({vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0)});
    auto i = list<std::uint32_t>({0, 1, 2});
    auto three = up(3);
    set(*one, "Vertex List", pointer_to(&v));
    set(*one, "Index List", pointer_to(&i));
    set(*one, "Normal List", pointer_to(&three));
    EXPECT_FALSE(static_cast<x::TriangularIndexedMesh*>(one->GetGeometry())->per_corner_normals);

    // Smooth off then on: corner normals become vertex normals.
    ASSERT_TRUE(set(*m, "Normal List", pointer_to(&six)));
    ASSERT_TRUE(set(*m, "Smooth", x::any(false)));
    EXPECT_TRUE(list_of<vec3>(*m, "Normal List").empty());
    ASSERT_TRUE(set(*m, "Smooth", x::any(true)));
    // Four normals, one for each vertex, and not the six corner normals that were there before:
    // switching Smooth off discarded those, and switching it on computed new ones.
    EXPECT_EQ(list_of<vec3>(*m, "Normal List").size(), 4u);
    EXPECT_TRUE(mesh->has_vertex_normals());
}

// A list that doesn't fit must leave the mesh as it was, including the edge tree built from it,
// and must log an error. A list that fits must drop that tree, or later edge queries would answer
// for the old shape.
TEST(TriangularMesh, ListsAreCheckedAndRefusedWhole) {
    LogCapture capture;
    auto m = square_mesh();
    // A squared search radius that the query lowers to the squared distance of the edge it finds,
    // so it has to be set afresh before the next query.
    float r2 = 10;
    m->GetGeometry()->query_edges(vec3(0.2f, 0.2f, 0), vec3(), r2, nullptr, nullptr);
    auto* mesh = static_cast<x::TriangularIndexedMesh*>(m->GetGeometry());
    // The query builds the tree on demand. Without this check, the later one that refused lists
    // left the tree alone would have nothing to compare with.
    ASSERT_TRUE(mesh->edge_tree.built());

    // The three misfits are four indices, which is no multiple of three; index 4 where the
    // vertices end at 3; and three vertices while the indices still name vertex 3.
    struct Case {
        const char* parameter;
        x::array<std::uint32_t> indices;
        x::array<vec3> vertices;
    } cases[] = {
        {"Index List", list<std::uint32_t>({0, 1, 2, 2}), {}},
        {"Index List", list<std::uint32_t>({0, 1, 4}), {}},
        {"Vertex List", {}, list<vec3>({vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0)})},
    };
    for (const Case& c : cases) {
        capture.log->text.clear();
        const void* source = c.parameter[0] == 'I' ? static_cast<const void*>(&c.indices) : &c.vertices;
        EXPECT_FALSE(set(*m, c.parameter, pointer_to(source)));
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the text begins with the prefix. The text is cleared before each case, so an earlier
        // message can't pass for this one.
        EXPECT_EQ(capture.log->text.rfind("Error: ", 0), 0u) << capture.log->text;
        EXPECT_EQ(list_of<vec3>(*m, "Vertex List").size(), 4u);
        EXPECT_EQ(list_of<std::uint32_t>(*m, "Index List").size(), 6u);
    }
    EXPECT_TRUE(mesh->edge_tree.built());  // nothing changed

    // A real for a list, or a null list under indices: refused. A list that fits
    // replaces the old one and drops what was built from it.
    EXPECT_FALSE(set(*m, "Vertex List", x::any(1.0f)));
    // The six indices are still in place and would name vertices that no longer exist. Once the
    // index list has been emptied, the same null is accepted below.
    EXPECT_FALSE(set(*m, "Vertex List", pointer_to(nullptr)));
    auto moved = list<vec3>({vec3(5, 0, 0), vec3(6, 0, 0), vec3(5, 1, 0), vec3(6, 1, 0)});
    EXPECT_TRUE(set(*m, "Vertex List", pointer_to(&moved)));
    EXPECT_FALSE(mesh->edge_tree.built());
    EXPECT_TRUE(mesh->edges.empty());
    r2 = 100;
    // The query point is vertex 0 of the moved square, so the nearest edge is at distance 0 and
    // the radius falls from 100 to 0. An answer from the old square would have left it at 16, the
    // squared distance from x = 5 to x = 1.
    EXPECT_GE(m->GetGeometry()->query_edges(vec3(5, 0, 0), vec3(), r2, nullptr, nullptr), 0);
    EXPECT_EQ(r2, 0.0f);
    // Null lists empty the mesh (indices first, then the vertices they named).
    EXPECT_TRUE(set(*m, "Index List", pointer_to(nullptr)));
    EXPECT_TRUE(set(*m, "Vertex List", pointer_to(nullptr)));
    EXPECT_TRUE(list_of<vec3>(*m, "Vertex List").empty());
}

// The setter converts instead of refusing: true becomes 1, the integer 7 becomes 7.0, and text
// that is no number becomes 0 and still counts as accepted. A tolerance of 0 also stops faces from
// being smoothly joined, as the patch test shows.
TEST(TriangularMesh, ToleranceConversions) {
    auto m = create(CTriangularIndexedMeshRecord);
    EXPECT_TRUE(set(*m, "AA Tolerance", x::any(true)));
    EXPECT_EQ(get(*m, "AA Tolerance").get_real(), 1.0f);
    EXPECT_TRUE(set(*m, "AA Tolerance", x::any("text")));
    EXPECT_EQ(get(*m, "AA Tolerance").get_real(), 0.0f);
    EXPECT_TRUE(set(*m, "AA Tolerance", x::any(7)));
    EXPECT_EQ(get(*m, "AA Tolerance").get_real(), 7.0f);
}

TEST(TriangularMesh, SmoothingCommands) {
    auto m = square_mesh();
    // A command needs its "./Smoothing/" path and exact capitals, and an angle has to follow
    // "Smooth" after a space as a number. A bare angle, a word in its place or a further path step
    // is refused.
    struct Case {
        const char* command;
        bool accepted;
    } cases[] = {
        {"Smooth 30", false},           {"./Smoothing/smooth", false}, {"./Smoothing/flat", false},
        {"./Smoothing/30", false},      {"./Smoothing/Smooth x", false}, {"./Smoothing/Smooth/30", false},
        {"./Smoothing/Flat", true},     {"./Smoothing/Smooth", true},  {"./Smoothing/Smooth 30", true},
    };
    // The order of the cases matters: "Smooth 30" runs last, and the check after the loop expects
    // the corner normals it leaves behind. "Smooth" without an angle gives vertex normals instead.
    for (const Case& c : cases) EXPECT_EQ(run(*m, c.command), c.accepted) << c.command;
    auto* mesh = static_cast<x::TriangularIndexedMesh*>(m->GetGeometry());
    EXPECT_TRUE(mesh->has_corner_normals());
    ASSERT_TRUE(run(*m, "./Smoothing/Flat"));
    EXPECT_FALSE(get(*m, "Smooth").get_bool());
    // Reached through a path, as the model's surface is.
    EXPECT_TRUE(m->ExecuteCommandByPath(x::string("./Smoothing/Smooth"), nullptr));
    EXPECT_TRUE(mesh->has_vertex_normals());
}

TEST(TriangularMesh, SmoothPatches) {
    auto m = create(CTriangularIndexedMeshRecord);
    // Faces 0 and 1 share an edge in z = 0; face 2 lies h above face 0's far corner.
    const float h = 0.1f;
    auto v = list<vec3>({vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(1, 1, 0), vec3(3, 0, h),
                         vec3(4, 0, h), vec3(3, 1, h)});
    auto i = list<std::uint32_t>({0, 1, 2, 2, 1, 3, 4, 5, 6});
    set(*m, "Vertex List", pointer_to(&v));
    set(*m, "Index List", pointer_to(&i));
    // The two faces lie in one plane and share an edge, so nothing leans out of either tangent
    // plane.
    EXPECT_TRUE(m->AreSmoothlyJoined(0, 1));
    EXPECT_TRUE(m->AreSmoothlyJoined(0, 0));
    // Nearest corners (1, 0, 0) and (3, 0, h): e^2 = 4 + h^2; the offset leans out of
    // both tangent planes by h, so (2h)^2 = 0.04 against e^2 / 4 + 0.00004 = 1.00254.
    EXPECT_TRUE(m->AreSmoothlyJoined(0, 2));
    // Only the third face is raised, from 0.1 to 1.1. By the rule worked out above, the answer
    // turns where 4h^2 equals (4 + h^2) / 4, near h = 0.52, so both heights are well clear of the
    // limit.
    auto far = list<vec3>({vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(1, 1, 0), vec3(3, 0, 1.1f),
                           vec3(4, 0, 1.1f), vec3(3, 1, 1.1f)});
    set(*m, "Vertex List", pointer_to(&far));
    EXPECT_FALSE(m->AreSmoothlyJoined(0, 2));  // 4.84 > (4 + 1.21) / 4 + 0.00004
    set(*m, "AA Tolerance", x::any(0.0f));
    // With zero tolerance even a face and itself don't count as joined, so the tolerance is tested
    // before the shortcut for equal faces can answer.
    EXPECT_FALSE(m->AreSmoothlyJoined(0, 0));
    EXPECT_FALSE(m->AreSmoothlyJoined(0, 1));
    set(*m, "AA Tolerance", x::any(15.0f));
    // The tolerance is back at 15, so the refusal comes from the face number and not from the zero
    // set before.
    EXPECT_FALSE(m->AreSmoothlyJoined(0, 99));  // no such face
}

TEST(TriangularMesh, EditsKeepTheTextureCoordinates) {
    // Subdividing two triangles: the per-vertex list grows from 4 to 10 entries, with
    // (0, 0) for the unused slot 7 and midpoints for the edge vertices.
    auto m = square_mesh();
    x::array<x::vec2> uv = list<x::vec2>({x::vec2(0, 0), x::vec2(1, 0), x::vec2(0, 1), x::vec2(1, 1)});
    ASSERT_TRUE(m->Subdivide(&uv));
    // The list grows by one slot for each of the six corners, 4 + 6 = 10, although the two
    // triangles have only five distinct edges. The shared edge (1, 2) is stored once, in slot 6,
    // which leaves one slot without a vertex.
    ASSERT_EQ(uv.size(), 10u);
    EXPECT_EQ(uv[7], x::vec2(0, 0));
    EXPECT_EQ(uv[6], x::vec2(0.5f, 0.5f));  // edge (1, 2)
    EXPECT_EQ(uv[4], x::vec2(0.5f, 0));     // edge (0, 1)
    EXPECT_FALSE(get(*m, "Smooth").get_bool());
    // Each of the two triangles became four, and the mesh reports its triangle count as its
    // complexity.
    EXPECT_EQ(m->GetComplexity(), 8.0f);

    // Per corner: twelve entries per old triangle, the corners of its four.
    auto c = square_mesh();
    x::array<x::vec2> corners;
    // Six entries match the index count and not the four vertices, so the list is read per corner.
    // Corner k gets the coordinate (k, 0), which makes the midpoints easy to tell.
    for (int k = 0; k < 6; ++k) corners.push_back(x::vec2(float(k), 0));
    ASSERT_TRUE(c->Subdivide(&corners));
    // Two triangles times four parts times three corners. The first part keeps corner 0 and takes
    // the midpoints of its two edges: halfway from 0 to 1 is 0.5, and halfway from 0 to 2 is 1.
    ASSERT_EQ(corners.size(), 24u);
    EXPECT_EQ(corners[0], x::vec2(0, 0));
    EXPECT_EQ(corners[1], x::vec2(0.5f, 0));
    EXPECT_EQ(corners[2], x::vec2(1, 0));
    EXPECT_EQ(corners[3], x::vec2(1, 0));

    // Flipping swaps the second and third corner; twice restores.
    auto f = square_mesh();
    x::array<x::vec2> t = corners;
    // Cut to six entries to fit the unsubdivided square, one for each corner. Entries 1 and 2 hold
    // 0.5 and 1, so a swap between them shows.
    t.set_count(6);
    x::array<x::vec2> original = t;
    ASSERT_TRUE(f->FlipNormals(&t));
    EXPECT_EQ(t[1], original[2]);
    ASSERT_TRUE(f->FlipNormals(&t));
    for (int k = 0; k < 6; ++k) EXPECT_EQ(t[k], original[k]);

    // Welding turns a per-vertex list into a per-corner one when anything merged.
    auto w = create(CTriangularIndexedMeshRecord);
    // Vertices 3 and 4 repeat the positions of 1 and 2, so welding leaves four distinct vertices.
    // The merged ones carry different coordinates, (1, 1) against (3, 1), which a list with one
    // entry per vertex could no longer hold; one entry per corner keeps both.
    auto v = list<vec3>({vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(1, 0, 0), vec3(0, 1, 0), vec3(1, 1, 0)});
    auto i = list<std::uint32_t>({0, 1, 2, 3, 4, 5});
    set(*w, "Vertex List", pointer_to(&v));
    set(*w, "Index List", pointer_to(&i));
    x::array<x::vec2> per_vertex;
    for (int k = 0; k < 6; ++k) per_vertex.push_back(x::vec2(float(k), 1));
    ASSERT_TRUE(w->WeldVertices(&per_vertex, 0.001f));
    ASSERT_EQ(per_vertex.size(), 6u);
    EXPECT_EQ(per_vertex[3], x::vec2(3, 1));  // corner 3 kept its own coordinates
    // The corner that named vertex 3 now names vertex 1, the first at that position.
    EXPECT_EQ(list_of<std::uint32_t>(*w, "Index List")[3], 1u);
}

TEST(TriangularMesh, CloneAndComplexity) {
    auto m = create(CTriangularIndexedMeshRecord);
    x::array<vec3> v;
    x::array<std::uint32_t> i;
    for (int k = 0; k < 1000; ++k) {
        for (int c = 0; c < 3; ++c) {
            // Triangle k has its corners at (k, 0), (k + 1, 0) and (k, 1); the comparisons add 1
            // as integers. The row of 1000 triangles has no overlaps, so a point inside one
            // identifies its number.
            v.push_back(vec3(float(k + (c == 1)), float(c == 2), 0));
            i.push_back(std::uint32_t(3 * k + c));
        }
    }
    set(*m, "Vertex List", pointer_to(&v));
    set(*m, "Index List", pointer_to(&i));
    set(*m, "AA Tolerance", x::any(3.0f));
    m->SetName(x::string("Box"));
    EXPECT_EQ(m->GetComplexity(), 1000.0f);
    Oxel::Handle copy = m->Clone();
    auto* s = static_cast<Oxel::Surface*>(copy.get());
    EXPECT_EQ(s->GetComplexity(), 1000.0f);
    EXPECT_EQ(std::string(s->GetName().c_str()), "Box");
    EXPECT_EQ(get(*s, "AA Tolerance").get_real(), 3.0f);
    // The clone must have a geometry of its own, or edits to one module would show in the other.
    EXPECT_NE(s->GetGeometry(), m->GetGeometry());
    x::transform f;
    std::int32_t piece = -1;
    // The segment runs down through (500.2, 0.2). Within triangle 500 the offsets 0.2 and 0.2 add
    // up to 0.4, less than 1, so the point is inside and the piece must be 500. The hit is asked
    // of the clone, which shows that its lists were copied in usable form.
    ASSERT_TRUE(s->Intersect(segment(vec3(500.2f, 0.2f, 0.2f), vec3(500.2f, 0.2f, -1)), f, piece));
    EXPECT_EQ(piece, 500);
}

// --- sphere and plane ---

TEST(Sphere, ModuleParameterAndHits) {
    auto s = create(CSphereRecord);
    EXPECT_EQ(get(*s, "Radius").get_real(), 1.0f);
    x::any v;
    // Parameter names are matched with their capitals, so the lower-case name is unknown.
    EXPECT_FALSE(s->GetParameter(x::string("radius"), v, nullptr));
    EXPECT_TRUE(set(*s, "Radius", x::any(3)));
    // The integer 3 was converted on the way in: it reads back as a real and not with the type it
    // was set with.
    EXPECT_EQ(get(*s, "Radius").get_type(), x::value_type::real);
    EXPECT_EQ(get(*s, "Radius").get_real(), 3.0f);
    EXPECT_EQ(s->GetParameterType(x::string("Radius"), nullptr), 3);
    EXPECT_TRUE(s->GetParameterHelp(x::string("Radius"), nullptr).empty());
    EXPECT_EQ(s->GetComplexity(), 1.0f);
    set(*s, "Radius", x::any(1.0f));
    x::transform f;
    std::int32_t piece = -1;
    ASSERT_TRUE(s->Intersect(segment(vec3(0, 0, -5), vec3(0, 0, 5)), f, piece));
    EXPECT_EQ(piece, 0);
    EXPECT_NEAR(f.origin.z, -1, 1e-6f);
    x::array<x::transform> frames;
    x::array<std::int32_t> pieces;
    // The segment runs through the whole sphere, so both crossings are returned, whereas Intersect
    // above gave just the nearer one at z = -1.
    EXPECT_EQ(s->IntersectAll(segment(vec3(0, 0, -5), vec3(0, 0, 5)), frames, pieces), 2u);
    ASSERT_EQ(pieces.size(), 2u);
    // The bitwise or is zero only when both piece numbers are zero; a sphere has a single piece.
    EXPECT_EQ(pieces[0] | pieces[1], 0);
    vec3 lo, hi;
    ASSERT_TRUE(s->GetBoundingBox(lo, hi));
    EXPECT_EQ(hi, vec3(1, 1, 1));
    Oxel::Handle copy = s->Clone();
    EXPECT_EQ(get(*copy.get(), "Radius").get_real(), 1.0f);
}

TEST(Plane, ModuleHits) {
    auto p = create(CPlaneRecord);
    EXPECT_TRUE(p->GetParameterNames(nullptr).empty());
    EXPECT_EQ(p->GetComplexity(), 0.5f);
    vec3 lo, hi;
    // The plane has no finite box and says so by returning false, so a caller must check the
    // result before using the corners.
    EXPECT_FALSE(p->GetBoundingBox(lo, hi));
    x::transform f;
    std::int32_t piece = -1;
    ASSERT_TRUE(p->Intersect(segment(vec3(0, 0, 1), vec3(0, 0, -1)), f, piece));
    EXPECT_EQ(piece, 0);
    EXPECT_EQ(f.origin, vec3(0, 0, 0));
    EXPECT_TRUE(p->IsHit(segment(vec3(0, 0, 1), vec3(0, 0, -1))));
    // The segment ends at z = 0.5, above the plane. Its direction points at the plane, so a test
    // that ignored the length would report a hit.
    EXPECT_FALSE(p->IsHit(segment(vec3(0, 0, 1), vec3(0, 0, 0.5f))));
    EXPECT_EQ(p->GetGeometry()->type_number(), 1);
}

}  // namespace
