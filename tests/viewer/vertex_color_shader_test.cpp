// The "Vertex Color OpenGL Shader": a held mesh drawn with one colour per vertex,
// front and back faces apart.
#include "gl_recorder.h"
#include "viewer_test.h"

#include "core/geometry/mesh/mesh.h"
#include "modules/shaders/vertex_color_shader.h"
#include "viewer/drawing/preview_drawing.h"

#include <gtest/gtest.h>

// Declared here so that the first test can read the shader's record directly, as the linker does
// not list it.
Oxel::ModuleRecord CVertexColorShaderRecord();

namespace {

using viewer_test::GLRecorder;

// The square [-1, 1]^2 at height 0 facing +z, four vertices.
x::TriangularIndexedMesh* new_square() {
    // The caller gets a raw pointer and has to hand it to an owning connector, as square_mesh()
    // does. BrokenMeshDrawsNothing keeps it raw for a moment so that it can spoil an index.
    auto* mesh = new x::TriangularIndexedMesh;
    x::array<x::vec3> vertices, normals;
    x::array<std::uint32_t> indices;
    for (const auto& c : {x::vec3(-1, -1, 0), x::vec3(1, -1, 0), x::vec3(1, 1, 0), x::vec3(-1, 1, 0)})
        vertices.push_back(c);
    // Two triangles share the diagonal from vertex 0 to vertex 2. Both run counter-clockwise seen
    // from +z, GL's default front side: edges (2, 0) and (0, 2) of the first have a cross product
    // of +4 in z.
    for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(i);
    x::Log quiet;
    EXPECT_TRUE(mesh->set_lists(vertices, indices, normals, quiet));
    return mesh;
}

x::iconnector<x::surface> square_mesh() { return x::iconnector<x::surface>::owning(new_square()); }

// Appends to the list without clearing it, so the result has n entries only if the list was empty
// before.
void fill(x::array<x::shading_color>& list, std::size_t n, float r, float g, float b) {
    for (std::size_t i = 0; i < n; ++i) list.push_back(x::shading_color(r, g, b));
}

TEST(VertexColorShader, HasItsRecordButIsNotListed) {
    const Oxel::ModuleRecord record = CVertexColorShaderRecord();
    EXPECT_STREQ(record.name(), "Vertex Color OpenGL Shader");
    EXPECT_STREQ(record.version(), "1.02");
    EXPECT_EQ(record.type, 23);
    const Oxel::Linker& linker = viewer_test::TestKernel().GetLinker();
    // A negative index means that the lookup found nothing, although the record itself exists.
    EXPECT_LT(linker.FindModule(x::string("Vertex Color OpenGL Shader"), Oxel::type_shader), 0);
    CVertexColorShader shader;
    EXPECT_TRUE(shader.GetParameterNames(nullptr).empty());
    EXPECT_EQ(shader.GetChildCount(), 0u);
    EXPECT_TRUE(shader.Prepare(nullptr));
}

// With no surface set beforehand, Draw returns false without a recorded GL call, yet the shader
// holds a surface afterwards.
TEST(VertexColorShader, NewInstanceDrawsNothing) {
    Oxel::InstallPreviewDrawing();
    CVertexColorShader shader;
    GLRecorder r;
    EXPECT_FALSE(shader.Draw(nullptr));
    EXPECT_TRUE(r.calls().empty());
    EXPECT_FALSE(shader.surface.empty()) << "a plain surface was put in";
}

TEST(VertexColorShader, EmptyListsDrawTwiceInBlack) {
    Oxel::InstallPreviewDrawing();
    CVertexColorShader shader;
    shader.surface = square_mesh();
    GLRecorder r;
    EXPECT_TRUE(shader.Draw(nullptr));
    EXPECT_EQ(r.Count("glDrawElements"), 2u);
    EXPECT_EQ(r.Count("glColorPointer"), 0u);
    const auto black = r.Of("glColor3f");
    ASSERT_EQ(black.size(), 2u);
    // With no colour array in use, each of the two passes sets black as the current colour, which
    // then holds for every vertex.
    for (const auto& c : black) EXPECT_EQ(c.args, (std::vector<double>{0, 0, 0}));
    // Back faces first (front ones culled), then front faces.
    const auto cull = r.Of("glCullFace");
    ASSERT_EQ(cull.size(), 2u);
    EXPECT_EQ(cull[0].args[0], GL_FRONT);
    EXPECT_EQ(cull[1].args[0], GL_BACK);
    // GL_POLYGON_MODE returns two values, front then back, so the query needs room for two
    // integers.
    GLint mode[2], culled;
    glGetIntegerv(GL_POLYGON_MODE, mode);
    glGetIntegerv(GL_CULL_FACE_MODE, &culled);
    // These checks fix the state that Draw leaves behind: line mode on both sides and back-face
    // culling on. Whatever draws next has to set its own state, as BeginFrame() does with filled
    // polygons and no culling.
    EXPECT_EQ(mode[0], GL_LINE);
    EXPECT_EQ(mode[1], GL_LINE);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_EQ(culled, GL_BACK);
    // Both client arrays have to be off again, or a later draw call could read through pointers
    // into lists that were freed with this shader.
    EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
    // All tests share one GL context, so culling left on would carry over into the next test.
    glDisable(GL_CULL_FACE);
}

// From above the square shows its front colour, from below its back colour; a
// colour list shorter than the vertex list draws black and is never read.
TEST(VertexColorShader, FrontAndBackFacesTakeTheirColours) {
    Oxel::InstallPreviewDrawing();
    // The counts are to be read against the square's four vertices, and expected holds red, green
    // and blue as bytes.
    const struct {
        const char* what;
        std::size_t front_count, back_count;
        bool from_below;
        int expected[3];
    } cases[] = {
        {"front", 4, 4, false, {255, 0, 0}},
        {"back", 4, 4, true, {0, 255, 0}},
        {"short front list", 3, 4, false, {0, 0, 0}},
        {"short back list", 4, 2, true, {0, 0, 0}},
        {"longer list", 9, 4, false, {255, 0, 0}},
    };
    for (const auto& c : cases) {
        // A new shader for each case gives fill() empty lists to append to.
        CVertexColorShader shader;
        shader.surface = square_mesh();
        fill(shader.front_colors, c.front_count, 1, 0, 0);
        fill(shader.back_colors, c.back_count, 0, 1, 0);
        viewer_test::BeginFrame();
        viewer_test::LookDownOrtho(4);
        // This has to follow LookDownOrtho(), which loads the identity. The half turn takes (x, y,
        // z) to (x, -y, -z), so the square stays centred and shows its underside.
        if (c.from_below) glRotatef(180, 1, 0, 0);
        GLRecorder r;
        ASSERT_TRUE(shader.Draw(nullptr));
        glDisable(GL_CULL_FACE);
        // A list is handed to GL only when it covers every vertex.
        const auto pointers = r.Of("glColorPointer");
        // Each comparison adds 0 or 1. The short front list with 3 and 4 colours expects one
        // pointer, the longer list with 9 and 4 expects two.
        std::size_t full = (c.front_count >= 4) + (c.back_count >= 4);
        ASSERT_EQ(pointers.size(), full) << c.what;
        for (const auto& p : pointers) {
            // Argument 3 of glColorPointer is the address, after size, type and stride. It is
            // recorded as a double, which holds whole numbers exactly up to 2^53.
            const auto address = static_cast<std::uintptr_t>(p.args[3]);
            const bool front = address == reinterpret_cast<std::uintptr_t>(&shader.front_colors[0].r);
            const bool back = address == reinterpret_cast<std::uintptr_t>(&shader.back_colors[0].r);
            EXPECT_TRUE((front && c.front_count >= 4) || (back && c.back_count >= 4)) << c.what;
        }
        const viewer_test::Frame f = viewer_test::ReadFrame();
        const std::uint8_t* p = f.at(320, 240);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], c.expected[k], 1) << c.what << " channel " << k;
        if (c.from_below) continue;
        // Outside the square: the background.
        EXPECT_NEAR(f.at(320 + 200, 240)[2], 128, 1) << c.what;
    }
}

TEST(VertexColorShader, TransformAppliesToBothPasses) {
    Oxel::InstallPreviewDrawing();
    CVertexColorShader shader;
    shader.surface = square_mesh();
    shader.transform.origin = x::vec3(1.5f, 0, 0);
    shader.use_transform = true;
    GLint depth_before, depth_after;
    // The matrix stack depth is compared across Draw, so a push without its pop shows up even if
    // the picture looks right.
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth_before);
    GLRecorder r;
    ASSERT_TRUE(shader.Draw(nullptr));
    glDisable(GL_CULL_FACE);
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth_after);
    EXPECT_EQ(depth_before, depth_after);
    EXPECT_EQ(r.Count("glPushMatrix"), 2u);
    EXPECT_EQ(r.Count("glPopMatrix"), 2u);
    const auto m = r.Of("glMultMatrixd");
    ASSERT_EQ(m.size(), 2u);
    // GL matrices are stored by columns, so element 12 is the x translation. 1.5 has an exact
    // binary form, which allows an exact comparison.
    for (const auto& call : m) EXPECT_EQ(call.args[12], 1.5);
    // Order within each pass: push, multiply, draw, pop.
    std::vector<std::string> order;
    // Other recorded calls are left out, so state changes between these four steps do not affect
    // the comparison.
    for (const auto& c : r.calls())
        if (c.name == "glPushMatrix" || c.name == "glMultMatrixd" || c.name == "glDrawElements" ||
            c.name == "glPopMatrix")
            order.push_back(c.name);
    EXPECT_EQ(order, (std::vector<std::string>{"glPushMatrix", "glMultMatrixd", "glDrawElements", "glPopMatrix",
                                               "glPushMatrix", "glMultMatrixd", "glDrawElements", "glPopMatrix"}));
}

TEST(VertexColorShader, BrokenMeshDrawsNothing) {
    Oxel::InstallPreviewDrawing();
    // Has to exist before Draw, so that the warning lands in this log.
    viewer_test::LogCapture log;
    CVertexColorShader shader;
    x::TriangularIndexedMesh* mesh = new_square();
    // Changed after set_lists() has accepted the lists, so the bad index is still there when Draw
    // meets the mesh. It is the last corner of the second triangle.
    mesh->indices[5] = 40;  // past the four vertices
    shader.surface = x::iconnector<x::surface>::owning(mesh);
    fill(shader.front_colors, 4, 1, 0, 0);
    GLRecorder r;
    // Draw still reports true here, unlike for a shader without a surface; only the missing draw
    // call and the warning show the failure.
    EXPECT_TRUE(shader.Draw(nullptr));
    glDisable(GL_CULL_FACE);
    EXPECT_EQ(r.Count("glDrawElements"), 0u);
    EXPECT_NE(log.text().find("Warning: "), std::string::npos);
}

TEST(VertexColorShader, ClonesShareTheSurfaceAndCopyTheLists) {
    CVertexColorShader shader;
    shader.surface = square_mesh();
    fill(shader.front_colors, 4, 1, 0, 0);
    shader.use_transform = true;
    shader.transform.origin = x::vec3(0, 2, 0);
    shader.SetName(x::string("Painted"));
    Oxel::Handle copy = shader.Clone();
    auto* c = dynamic_cast<CVertexColorShader*>(copy.get());
    ASSERT_TRUE(c);
    // Both shaders refer to the same surface, so a change to the mesh shows in both, while the
    // colours below have storage of their own.
    EXPECT_EQ(c->surface, shader.surface);
    ASSERT_EQ(c->front_colors.size(), 4u);
    EXPECT_NE(&c->front_colors[0], &shader.front_colors[0]);
    EXPECT_TRUE(c->use_transform);
    EXPECT_EQ(c->transform.origin.y, 2);
    EXPECT_EQ(c->GetName(), "Painted");
}

}  // namespace
