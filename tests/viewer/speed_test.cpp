// Drawing a large mesh through the model object costs about what a bare
// vertex-array draw of the same lists does. (A ratio under Mesa's software GL; the
// times are printed for the record.)
//
// The draws are timed in the processor time of this process (the software GL's own
// threads included), not by the clock: on a machine that other work keeps busy the
// clock counts the other processes' turns, and a frame's time swung by a factor of
// three from one second to the next. The two draws still alternate, and a round
// whose medians miss the bound is measured again, twice at most: a draw that is
// really slower misses in every round.
#include "gl_recorder.h"
#include "../time_limits.h"
#include "viewer_test.h"

#include "viewer/drawing/drawing_settings.h"
#include "viewer/editing/gizmos.h"
#include "viewer/objects/gl_model.h"
#include "viewer/scene/gl_setup.h"
#include "viewer/drawing/gl.h"
#include "engine/scene/scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

double process_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The seconds one piece of GL work takes, to its end on the GL side.
template <class Work>
double timed(Work work) {
    glFinish();
    const double t0 = process_seconds();
    work();
    glFinish();
    return process_seconds() - t0;
}

// Whether `ours` costs at most `bound` times `bare`: medians of five alternate runs
// (after one untimed run each), measured again, twice at most, when they miss.
template <class Ours, class Bare>
void compare_costs(const char* what, Ours ours, Bare bare, double bound) {
    timed(ours);
    timed(bare);
    // A sanitized build instruments our side and not the driver's: the ratio would
    // say nothing of the viewer's speed. The work above still ran under it.
    if (testing_time::sanitized) {
        std::printf("1,000,000 triangles, %s: not timed in a sanitized build\n", what);
        return;
    }
    bool within = false;
    for (int round = 1; round <= 3 && !within; ++round) {
        std::vector<double> a, b;
        for (int i = 0; i < 5; ++i) {
            a.push_back(timed(ours));
            b.push_back(timed(bare));
        }
        const double ta = median(a), tb = median(b);
        std::printf("1,000,000 triangles, %s, median of 5 (round %d): viewer %.1f ms, bare %.1f ms, ratio %.3f\n",
                    what, round, 1000 * ta, 1000 * tb, ta / tb);
        within = ta <= bound * tb;
    }
    EXPECT_TRUE(within) << what << " took more than " << bound << " times the bare work in three rounds";
}

// A wavy sheet of 1000 x 500 quads (1,000,000 triangles) over [-7, 7] x [-3.5, 3.5]
// with its analytic vertex normals.
void make_sheet(x::TriangularIndexedMesh& mesh) {
    const std::uint32_t nx = 1000, ny = 500;
    x::array<x::vec3> vertices, normals;
    x::array<std::uint32_t> indices;
    vertices.set_capacity(std::size_t(nx + 1) * (ny + 1), 0);
    normals.set_capacity(std::size_t(nx + 1) * (ny + 1), 0);
    indices.set_capacity(std::size_t(6) * nx * ny, 0);
    for (std::uint32_t j = 0; j <= ny; ++j)
        for (std::uint32_t i = 0; i <= nx; ++i) {
            const float x = -7 + 14.0f * i / nx, y = -3.5f + 7.0f * j / ny;
            vertices.push_back(x::vec3(x, y, 0.2f * std::sin(x) * std::cos(y)));
            normals.push_back(x::normalize(x::vec3(-0.2f * std::cos(x) * std::cos(y), 0.2f * std::sin(x) * std::sin(y), 1)));
        }
    for (std::uint32_t j = 0; j < ny; ++j)
        for (std::uint32_t i = 0; i < nx; ++i) {
            const std::uint32_t a = j * (nx + 1) + i, b = a + 1, c = a + nx + 1, d = c + 1;
            for (std::uint32_t k : {a, b, d, a, d, c}) indices.push_back(k);
        }
    x::Log quiet;
    ASSERT_TRUE(mesh.set_lists(vertices, indices, normals, quiet));
}

// A viewer of the test window's size showing a scene of that model alone, fitted.
void show_alone(Oxel::GLSetup& v, const x::iconnector<Oxel::Model>& m) {
    auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    scene->models.push_back(m);
    v.viewport_width = viewer_test::frame_width;
    v.viewport_height = viewer_test::frame_height;
    v.SetScene(scene);
    v.ResetView();
    v.FitView(false);
}

// The mesh's triangles straight from its lists, with their normals.
void draw_arrays(const x::TriangularIndexedMesh& mesh) {
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, mesh.vertices.data());
    glNormalPointer(GL_FLOAT, 0, mesh.normals.data());
    glDrawElements(GL_TRIANGLES, GLsizei(mesh.indices.size()), GL_UNSIGNED_INT, mesh.indices.data());
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
}

TEST(ViewerSpeed, MillionTriangleMeshCostsAboutABareArrayDraw) {
    viewer_test::SettingsGuard settings;
    Oxel::GLRenderStyle = 4;
    x::iconnector<Oxel::Model> m = viewer_test::NewModel("Triangular Mesh", "Whitted Material");
    viewer_test::SetChannelColour(m->material, "Diffuse", 0.7f, 0.6f, 0.5f);
    x::TriangularIndexedMesh& mesh = viewer_test::MeshOf(*m);
    make_sheet(mesh);
    ASSERT_EQ(mesh.face_count(), 1000000u);
    Oxel::GLModel model(m);

    const GLfloat diffuse[4] = {0.7f, 0.6f, 0.5f, 1}, black[4] = {0, 0, 0, 1};
    auto bare = [&] {
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, black);
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
        draw_arrays(mesh);
    };
    auto time = [](auto draw) {
        viewer_test::BeginFrame();
        viewer_test::LookDownOrtho(16);
        viewer_test::HeadLight(1);
        glFinish();
        const double t0 = process_seconds();
        draw();
        glFinish();
        return process_seconds() - t0;
    };
    // Once each untimed, then alternately, so that a changing load falls on both.
    time(bare);
    time([&] { model.Render(); });
    bool within = false;
    for (int round = 1; round <= 3 && !within; ++round) {
        std::vector<double> model_times, bare_times;
        for (int i = 0; i < 5; ++i) {
            model_times.push_back(time([&] { model.Render(); }));
            bare_times.push_back(time(bare));
        }
        const double t_model = median(model_times), t_bare = median(bare_times);
        std::printf("1,000,000 triangles, solid, median of 5 (round %d): model object %.1f ms, bare vertex-array "
                    "draw %.1f ms, ratio %.3f\n",
                    round, 1000 * t_model, 1000 * t_bare, t_model / t_bare);
        within = t_model <= 1.25 * t_bare;
    }
    EXPECT_TRUE(within) << "the model object's draw took more than 1.25 times the bare draw in three rounds";
    const viewer_test::Frame f = viewer_test::ReadFrame();
    viewer_test::SaveFrame(f, "million_triangles");
    glDisable(GL_LIGHTING);
}

}  // namespace

namespace {

// One viewer frame of a scene holding that mesh (the cursor, the global frame with
// its grid and sky, the model, the overlays) costs about a bare vertex-array draw
// of the mesh, and a pick under the pointer about a bare selection-mode pass over
// the same arrays.
TEST(ViewerSpeed, SceneFrameAndPickOfAMillionTriangles) {
    viewer_test::SettingsGuard settings;
    viewer_test::ViewGuard view;
    Oxel::GLRenderStyle = 4;
    x::iconnector<Oxel::Model> m = viewer_test::NewModel("Triangular Mesh", "Whitted Material");
    viewer_test::SetChannelColour(m->material, "Diffuse", 0.7f, 0.6f, 0.5f);
    x::TriangularIndexedMesh& mesh = viewer_test::MeshOf(*m);
    make_sheet(mesh);
    Oxel::GLSetup v;
    show_alone(v, m);

    const GLfloat diffuse[4] = {0.7f, 0.6f, 0.5f, 1}, black[4] = {0, 0, 0, 1};
    auto arrays = [&] { draw_arrays(mesh); };
    auto frame = [&] {
        v.BeginFrame();
        v.Draw();
    };
    auto bare_frame = [&] {
        v.BeginFrame();
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, black);
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
        arrays();
        glDisable(GL_LIGHTING);
    };
    auto pick = [&] { (void)v.PickObject(320, 240); };
    std::vector<GLuint> buffer(64);
    auto bare_pick = [&] {
        glSelectBuffer(GLsizei(buffer.size()), buffer.data());
        glRenderMode(GL_SELECT);
        glInitNames();
        glPushName(0);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        GLint viewport[4] = {0, 0, viewer_test::frame_width, viewer_test::frame_height};
        gluPickMatrix(320, viewer_test::frame_height - 240, 5, 5, viewport);
        v.MultProjection();
        v.BeginFrame(true);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glLoadName(0);
        arrays();
        glRenderMode(GL_RENDER);
    };
    compare_costs("solid frame", frame, bare_frame, 1.3);
    compare_costs("pick under the pointer", pick, bare_pick, 1.5);
    EXPECT_TRUE(v.PickObject(320, 240) == v.objects[2]);
    frame();
    viewer_test::SaveFrame(viewer_test::ReadFrame(), "million_triangles_scene");
}

}  // namespace

namespace {

// The same scene frame drawn as wireframe (the viewer's default style) costs no
// more than drawn solid: the outline comes from the same vertex list, with the
// mesh's list of lines made once (its first frame, untimed here, makes it).
TEST(ViewerSpeed, WireframeFrameOfAMillionTrianglesCostsNoMoreThanSolid) {
    viewer_test::SettingsGuard settings;
    viewer_test::ViewGuard view;
    x::iconnector<Oxel::Model> m = viewer_test::NewModel("Triangular Mesh", "Whitted Material");
    make_sheet(viewer_test::MeshOf(*m));
    Oxel::GLSetup v;
    show_alone(v, m);
    auto frame_in = [&](int style) {
        return [&v, style] {
            Oxel::GLRenderStyle = style;
            v.BeginFrame();
            v.Draw();
        };
    };
    const auto wireframe = frame_in(1), solid = frame_in(3);
    const double first = timed(wireframe);
    std::printf("first wireframe frame, with its list of lines made: %.1f ms\n", 1000 * first);
    compare_costs("wireframe frame against solid frame", wireframe, solid, 1.0);
    wireframe();
    viewer_test::SaveFrame(viewer_test::ReadFrame(), "million_triangles_wireframe");
}

}  // namespace

namespace {

// A drag step of the selection's gizmo over that mesh, with the frame it calls
// for, costs about the frame alone: moving the model changes its frame, never its
// arrays. (The plain frame is the same scene with the same selection and gizmos.)
TEST(ViewerSpeed, GizmoDragOfAMillionTrianglesCostsAboutAFrame) {
    viewer_test::SettingsGuard settings;
    viewer_test::ViewGuard view;
    Oxel::GLRenderStyle = 4;
    x::iconnector<Oxel::Model> m = viewer_test::NewModel("Triangular Mesh", "Whitted Material");
    make_sheet(viewer_test::MeshOf(*m));
    Oxel::GLSetup v;
    show_alone(v, m);
    auto frame = [&] {
        v.BeginFrame();
        v.Draw();
    };
    // For the record: the frame with nothing selected (after one untimed frame).
    timed(frame);
    std::vector<double> plain;
    for (int i = 0; i < 5; ++i) plain.push_back(timed(frame));
    const double unselected = median(plain);
    v.SelectObject(v.objects[2]);
    ASSERT_EQ(v.gizmos.size(), 2u);
    frame();
    auto* gizmo = static_cast<Oxel::GLGizmo*>(v.gizmos[0].get());
    const x::transform g = gizmo->GizmoFrame();
    const x::vec2 grip = viewer_test::ProjectToWindow(g.origin + g.x_axis * (0.5f * gizmo->Size()));
    const float px = grip.x, py = float(viewer_test::frame_height) - grip.y;
    gizmo->BeginDrag(Oxel::GLTranslateGizmo::arrow_x);
    // The pointer goes 4 px out along the arrow and back, step by step.
    float offset = 0;
    auto drag = [&] {
        const float next = offset == 0 ? 4.0f : 0.0f;
        gizmo->DragStep(Oxel::GLCurrentView, px + next, py, px + offset, py);
        offset = next;
        frame();
    };
    const x::vec3 start = m->frame.origin;
    drag();
    EXPECT_GT(x::length(m->frame.origin - start), 0) << "the step moved the model";
    std::printf("1,000,000 triangles, frame without a selection, median of 5: %.1f ms\n", 1000 * unselected);
    compare_costs("gizmo drag step and its frame", drag, frame, 1.3);
    viewer_test::SaveFrame(viewer_test::ReadFrame(), "million_triangles_gizmo");
}

}  // namespace
