// The camera object (marker, view volume, parameters) and the 3D cursor.
#include "gl_recorder.h"
#include "viewer_test.h"

#include "core/kinds/render/camera.h"
#include "viewer/objects/gl_camera.h"
#include "viewer/objects/gl_cursor.h"
#include "viewer/drawing/published_view.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Oxel::GLCamera;
using Oxel::GLCursor;
using viewer_test::At;
using viewer_test::ExpectNear;
using viewer_test::GLPrimitive;
using viewer_test::GLRecorder;
using viewer_test::ParallelView;

using CameraHandle = x::iconnector<Oxel::Camera>;

// A "Pinhole Camera" with the film in millimetres.
CameraHandle pinhole(const x::transform& frame, float width_mm, float height_mm, float focal_mm, float focus,
                     bool parallel = false) {
    // Builds the camera through the module system, so the parameters the tests reach by name, such
    // as "Projection" and "Focal Length (mm)", exist on it. A camera made with plain new, as in
    // WithoutAUsableFilmTheMarkerHasNoVolume, has no usable film.
    Oxel::Handle h = viewer_test::NewModule("Pinhole Camera", Oxel::type_camera);
    auto camera = x::iconnector_cast<Oxel::Camera>(h);
    EXPECT_FALSE(camera.empty());
    if (parallel) {
        EXPECT_TRUE(camera->SetParameterByPath(x::string("Projection"), x::any("Parallel"), nullptr));
    }
    camera->SetFrame(frame);
    // The engine camera takes its film in metres: 36 x 24 mm with a 35 mm focal length goes in as
    // 0.036, 0.024 and 0.035.
    camera->SetFilm(width_mm * 0.001f, height_mm * 0.001f, focal_mm * 0.001f);
    camera->SetFocusDistance(focus);
    return camera;
}

// A camera at (0, 0, 5) looking straight down, its film's x along the world's x.
x::transform looking_down() {
    // The arguments are the x, y and z axes, then the origin. The z axis is the viewing direction;
    // y has to point along the world's -y to keep the frame right-handed once z points down.
    return x::transform(x::vec3(1, 0, 0), x::vec3(0, -1, 0), x::vec3(0, 0, -1), x::vec3(0, 0, 5),
                        x::transform::orthonormal);
}

// The extent of a primitive's vertices along each axis, and their middle.
void extent(const GLPrimitive& p, x::vec3& size, x::vec3& centre) {
    // Both bounds start from the first vertex, so the primitive must have at least one.
    x::vec3 lo = p.vertices[0].position, hi = lo;
    for (const auto& v : p.vertices)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::fmin(lo[k], v.position[k]);
            hi[k] = std::fmax(hi[k], v.position[k]);
        }
    size = hi - lo;
    centre = (hi + lo) * 0.5f;
}

// The tilted, off-origin frame matters: with axes along the world's, a volume built on the wrong
// axis or without the camera's origin could still pass.
TEST(GLCamera, PerspectiveVolumeReachesTheFarRectangle) {
    ParallelView view(2);
    const x::transform frame = x::transform::frame_from_normal(x::vec3(1, 2, 3), x::vec3(-1, 2, 0.5f));
    GLCamera camera(pinhole(frame, 36, 24, 35, 3.5f));
    {
        GLRecorder r;
        camera.Draw();
        EXPECT_TRUE(r.Primitives(GL_TRIANGLES).empty()) << "no volume unless selected or highlighted";
    }
    camera.SetSelected(true);
    GLRecorder r;
    camera.Draw();
    const auto volume = r.Primitives(GL_TRIANGLES);
    ASSERT_EQ(volume.size(), 1u);
    // Four triangles, one per side of the pyramid. The first vertex of each is the apex at the
    // camera, the other two are corners of the far rectangle.
    ASSERT_EQ(volume[0].vertices.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i) {
        // The volume is recorded in world coordinates, unlike the marker's boxes, which are
        // recorded in the camera's own frame. Its points are therefore taken relative to the
        // origin and measured along the frame's axes.
        const x::vec3 p = volume[0].vertices[i].position - frame.origin;
        if (i % 3 == 0) {
            ExpectNear(p, x::vec3(0, 0, 0));
            continue;
        }
        // The far rectangle lies at the focus distance. By similar triangles its half sizes are
        // 3.5 x 18 / 35 = 1.8 and 3.5 x 12 / 35 = 1.2.
        EXPECT_NEAR(x::dot(p, frame.z_axis), 3.5f, 1e-5f);
        EXPECT_NEAR(std::fabs(x::dot(p, frame.x_axis)), 1.8f, 1e-5f);
        EXPECT_NEAR(std::fabs(x::dot(p, frame.y_axis)), 1.2f, 1e-5f);
    }
    EXPECT_FLOAT_EQ(volume[0].vertices[0].colour[3], 0.1f);
    // These states are left as they are when Draw returns: depth test off and polygons as lines.
    // Whatever is drawn next has to set the modes it needs. GL_POLYGON_MODE returns two values,
    // front and back, hence the array.
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    GLint mode[2];
    glGetIntegerv(GL_POLYGON_MODE, mode);
    EXPECT_EQ(mode[0], GL_LINE);
}

// Seen from above along its axis, a selected camera's pyramid covers the rectangle
// its field of view opens to at the focus distance: 2 atan(12 / 35) high and
// 2 atan(18 / 35) wide, at 3.5 units half sizes of 1.2 and 1.8.
TEST(GLCamera, VolumeMatchesTheFieldOfViewOnScreen) {
    viewer_test::ViewGuard view;
    // From a height of 5 and with a focus distance of 3.5, the pyramid's base lies at z = 1.5.
    GLCamera camera(pinhole(looking_down(), 36, 24, 35, 3.5f));
    camera.SetSelected(true);
    viewer_test::BeginFrame();
    viewer_test::LookDownOrtho(6);
    camera.Draw();
    const viewer_test::Frame f = viewer_test::ReadFrame();
    viewer_test::SaveFrame(f, "camera_volume_from_above");

    const float half_w = 3.5f * std::tan(std::atan(18.0f / 35)), half_h = 3.5f * std::tan(std::atan(12.0f / 35));
    const float bg[3] = {0.45f, 0.475f, 0.5f}, yellow[3] = {0.9f, 0.9f, 0.1f};
    const struct {
        float x, y;
        bool inside;
    } samples[] = {{half_w - 0.05f, 0.5f, true},   {half_w + 0.05f, 0.5f, false}, {0.5f, half_h - 0.05f, true},
                   {0.5f, half_h + 0.05f, false},  {-half_w + 0.05f, -half_h + 0.05f, true},
                   {-half_w - 0.05f, -0.5f, false}, {0.5f, -half_h - 0.05f, false}};
    // The samples sit 0.05 inside or outside an edge, so a volume slightly too large or too small
    // on either axis fails.
    for (const auto& s : samples) {
        // The view is parallel and looks straight down, so a point's height does not move it on
        // screen. Projecting at z = 0 finds the same pixel as the base at z = 1.5.
        const x::vec2 w = viewer_test::ProjectToWindow(x::vec3(s.x, s.y, 0));
        const std::uint8_t* p = f.at(int(w.x), int(w.y));
        for (int k = 0; k < 3; ++k) {
            // One layer of yellow at alpha 0.1 over the background: red is 0.1 x 0.9 + 0.9 x 0.45
            // = 0.495, about 126 against 115 outside. A second layer would give about 137, so the
            // tolerance of 2.5 also catches a face drawn twice.
            const float expected = s.inside ? 0.1f * yellow[k] + 0.9f * bg[k] : bg[k];
            EXPECT_NEAR(p[k], expected * 255, 2.5) << s.x << ", " << s.y << " channel " << k;
        }
    }
}

TEST(GLCamera, NotDrawnWhileTheEyeIsNear) {
    viewer_test::ViewGuard view;
    GLCamera camera(pinhole(At(0, 0, 0), 36, 24, 35, 15));
    for (float distance : {3.9f, 4.1f}) {
        // The distance is judged from the published eye, not from the GL matrices, and afresh on
        // each Draw. The two values straddle the limit of 4; beyond it the unselected camera draws
        // two primitives, the body and the lens.
        Oxel::GLCurrentView.eye = x::vec3(0, distance, 0);
        GLRecorder r;
        camera.Draw();
        EXPECT_EQ(r.Count("glBegin"), distance < 4 ? 0u : 2u) << distance;
    }
}

TEST(GLCamera, BodyBoxKeepsItsSizeInAParallelView) {
    ParallelView view(2);
    // In a parallel view the distance to the camera must not affect the marker's size, so heights
    // far apart have to give identical boxes.
    for (float z : {0.0f, -50.0f, 400.0f}) {
        GLCamera camera(pinhole(At(0, 0, z), 36, 24, 35, 1));
        GLRecorder r;
        camera.Draw();
        const auto boxes = r.Primitives(GL_QUADS);
        ASSERT_EQ(boxes.size(), 2u);
        x::vec3 size, centre;
        extent(boxes[0], size, centre);  // the body, in the camera's frame
        ExpectNear(size, x::vec3(0.06f, 0.06f, 0.12f), 1e-6f);
        // Along z the body spans -0.15 to -0.03 and the lens -0.06 to 0, so they overlap by 0.03
        // and both stay behind the camera's origin, out of its own view.
        ExpectNear(centre, x::vec3(0, 0, -0.09f), 1e-6f);
        extent(boxes[1], size, centre);  // the lens, ending at the camera
        ExpectNear(size, x::vec3(0.03f, 0.03f, 0.06f), 1e-6f);
        ExpectNear(centre, x::vec3(0, 0, -0.03f), 1e-6f);
        // An unmatched push would leave the camera's frame applied to everything drawn after it.
        EXPECT_EQ(r.Count("glPushMatrix"), r.Count("glPopMatrix"));
        EXPECT_FLOAT_EQ(boxes[0].vertices[0].colour[2], 0.3f);  // the plain marker colour
    }
}

TEST(GLCamera, TheRenderedViewsCameraShowsNoMarker) {
    ParallelView view(2);
    CameraHandle c = pinhole(At(0, 0, 0), 36, 24, 35, 1);
    // The marker is suppressed by this exact name, and being selected does not bring it back.
    c->SetName(x::string("## Current View ##"));
    GLCamera camera(c);
    camera.SetSelected(true);
    GLRecorder r;
    camera.Draw();
    unsigned counter = 7;
    // The counter moves from 7 to 8 although nothing is drawn, so the pick names of the objects
    // that follow do not shift.
    camera.DrawForPick(counter);
    EXPECT_EQ(r.Count("glBegin"), 0u);
    EXPECT_EQ(counter, 8u) << "its pick name is still used";
}

TEST(GLCamera, WithoutAUsableFilmTheMarkerHasNoVolume) {
    ParallelView view(2);
    const struct {
        const char* what;
        CameraHandle camera;
    } cases[] = {
        {"plain camera", CameraHandle::owning(new Oxel::Camera)},
        {"focal length 0", pinhole(At(0, 0, 0), 36, 24, 0, 1)},
        {"negative focal length", pinhole(At(0, 0, 0), 36, 24, -35, 1)},
    };
    // The volume's size comes from dividing by the focal length, so zero or negative values must
    // give no volume, while the marker itself remains.
    for (const auto& c : cases) {
        GLCamera camera(c.camera);
        camera.SetSelected(true);
        GLRecorder r;
        camera.Draw();
        EXPECT_EQ(r.Primitives(GL_QUADS).size(), 2u) << c.what << ": the marker";
        EXPECT_TRUE(r.Primitives(GL_TRIANGLES).empty()) << c.what;
        // The translucent volume is what uses glColor4f; a count of zero shows that its drawing
        // was not even begun.
        EXPECT_EQ(r.Count("glColor4f"), 0u) << c.what;
    }
}

TEST(GLCamera, ParallelCameraShowsTheBoxItSees) {
    ParallelView view(2);
    const x::transform frame = x::transform::frame_from_normal(x::vec3(0, 1, 0), x::vec3(1, 0, 0));
    GLCamera camera(pinhole(frame, 2000, 1000, 35, 3, true));  // a 2 x 1 view area
    EXPECT_TRUE(camera.IsParallel());
    camera.SetHighlighted(true);
    GLRecorder r;
    camera.Draw();
    const auto quads = r.Primitives(GL_QUADS);
    // The body and the lens come first, then the volume. A parallel camera's volume is made of
    // quads, not triangles, so it appears in this list as the third entry.
    ASSERT_EQ(quads.size(), 3u);
    ASSERT_EQ(quads[2].vertices.size(), 16u);
    for (const auto& v : quads[2].vertices) {
        const x::vec3 p = v.position - frame.origin;
        const float along = x::dot(p, frame.z_axis);
        // Each corner lies either in the camera's plane or at the focus distance of 3. The half
        // sizes 1 and 0.5 come straight from the 2 x 1 film; the focal length plays no part.
        EXPECT_TRUE(std::fabs(along) < 1e-5f || std::fabs(along - 3) < 1e-5f) << along;
        EXPECT_NEAR(std::fabs(x::dot(p, frame.x_axis)), 1, 1e-5f);
        EXPECT_NEAR(std::fabs(x::dot(p, frame.y_axis)), 0.5f, 1e-5f);
    }
    EXPECT_FLOAT_EQ(quads[2].vertices[0].colour[3], 0.2f);  // the highlighted volume
}

TEST(GLCamera, ForwardsToTheEngineCamera) {
    CameraHandle c = pinhole(At(1, 2, 3), 36, 24, 35, 2);
    c->SetName(x::string("Front"));
    GLCamera camera(c);
    EXPECT_EQ(camera.GetType(), 3);
    EXPECT_EQ(camera.GetDescription(true), "Camera: Front");
    EXPECT_EQ(camera.GetDescription(false), "Front");
    x::vec3 min, max;
    ASSERT_TRUE(camera.GetBoundingBox(min, max));
    // The bounding box is a fixed 0.01 either way around the origin; it does not follow the size
    // of the drawn marker.
    ExpectNear(min, x::vec3(0.99f, 1.99f, 2.99f));
    ExpectNear(max, x::vec3(1.01f, 2.01f, 3.01f));
    ExpectNear(camera.GetCenter(), x::vec3(1, 2, 3));
    EXPECT_FLOAT_EQ(camera.GetFocusDistance(), 2);
    EXPECT_TRUE(camera.SetFocusDistance(6));
    // Reading back from the engine camera shows that the viewer object changes the shared camera
    // and not a copy.
    EXPECT_FLOAT_EQ(c->GetFocusDistance(), 6);
    x::any value;
    ASSERT_TRUE(camera.GetParameter(x::string("Focal Length (mm)"), value));
    EXPECT_NEAR(value.get_real(), 35, 1e-3f);
    EXPECT_TRUE(camera.SetParameter(x::string("Focal Length (mm)"), x::any(50.0f)));
    float w, h, focal;
    ASSERT_TRUE(c->GetFilm(w, h, focal));
    // The parameter is in millimetres and the film in metres, so 50 arrives as 0.05.
    EXPECT_NEAR(focal, 0.05f, 1e-6f);
    EXPECT_TRUE(camera.SetFrame(At(4, 5, 6), 0));
    ExpectNear(c->GetFrameConst().origin, x::vec3(4, 5, 6));

    const struct {
        const char* name;
        bool known;
        float min, max;
    } ranges[] = {{"Focal Length (mm)", true, 0.2f, 100}, {"Film Height (mm)", true, 0.02f, 100},
                  {"View Area", true, 0.02f, 100},       {"focal length (mm)", false, 0, 0},
                  {"Focus Distance", false, 0, 0}};
    for (const auto& r : ranges) {
        // The -1 values show that an unknown name leaves both outputs untouched. Names are
        // case-sensitive, and the focus distance has no range here although it can be set.
        float min = -1, max = -1;
        EXPECT_EQ(camera.GetParameterRange(x::string(r.name), min, max), r.known) << r.name;
        EXPECT_FLOAT_EQ(min, r.known ? r.min : -1);
        EXPECT_FLOAT_EQ(max, r.known ? r.max : -1);
    }

    // An empty handle gets a plain camera before it is changed.
    GLCamera empty{CameraHandle()};
    EXPECT_FALSE(empty.IsParallel());
    EXPECT_TRUE(empty.SetFrame(At(1, 0, 0), -1));
    ASSERT_FALSE(empty.GetCamera().empty());
    ExpectNear(empty.GetCenter(), x::vec3(1, 0, 0));
    // The shared default camera must stay at the origin; had the change been written to it, other
    // users of the default would see the camera move.
    ExpectNear(x::default_instance<Oxel::Camera>::get()->GetFrameConst().origin, x::vec3(0, 0, 0));
}

TEST(GLCursor, IsTheCursorFrame) {
    GLCursor cursor(At(1, 2, 3));
    EXPECT_EQ(cursor.GetDescription(true), "Cursor Frame");
    EXPECT_EQ(cursor.GetDescription(false), "Cursor Frame");
    EXPECT_EQ(cursor.GetType(), 6);
    x::vec3 min, max;
    ASSERT_TRUE(cursor.GetBoundingBox(min, max));
    ExpectNear(min, x::vec3(0.99f, 1.99f, 2.99f));
    ExpectNear(max, x::vec3(1.01f, 2.01f, 3.01f));
    ExpectNear(cursor.GetCenter(), x::vec3(1, 2, 3));
    float a, b;
    EXPECT_FALSE(cursor.GetParameterRange(x::string("Radius"), a, b));
    // A cursor has no focus distance, so setting one is refused.
    EXPECT_FALSE(cursor.SetFocusDistance(2));
    EXPECT_TRUE(cursor.SetFrame(At(0, 0, 9), 0));
    ExpectNear(cursor.GetFrame().origin, x::vec3(0, 0, 9));
}

TEST(GLCursor, AxesHaveTheirLengthAndColours) {
    ParallelView view(2);
    const struct {
        bool selected, highlighted, pickable;
        float colour[3];
    } cases[] = {
        {false, false, true, {0.75f, 0.15f, 0.1f}},
        {true, false, true, {0.9f, 0.9f, 0.15f}},
        {false, true, true, {0.3f, 0.5f, 1}},
        {true, true, false, {0.15f, 0.15f, 0.15f}},
    };
    // The last case is both selected and highlighted but not pickable, and still expects the grey:
    // being unpickable overrides the other two colours.
    for (const auto& c : cases) {
        GLCursor cursor(At(0, 0, 0));
        cursor.SetSelected(c.selected);
        cursor.SetHighlighted(c.highlighted);
        cursor.SetPickable(c.pickable);
        GLRecorder r;
        cursor.Draw();
        const auto lines = r.Primitives(GL_LINES);
        ASSERT_EQ(lines.size(), 1u);
        ASSERT_EQ(lines[0].vertices.size(), 6u);
        for (int axis = 0; axis < 3; ++axis) {
            x::vec3 end(0, 0, 0);
            // Half an axis is 0.04 x 1.5 x the view's height of 2 = 0.12, and each line runs
            // through the origin from -0.12 to 0.12.
            end[axis] = 0.12f;
            ExpectNear(lines[0].vertices[2 * axis].position, -end, 1e-6f);
            ExpectNear(lines[0].vertices[2 * axis + 1].position, end, 1e-6f);
        }
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(lines[0].vertices[0].colour[k], c.colour[k]);
    }
}

// Normal drawing turns the depth test off for the axes: they show over a square in
// front of them. Pick drawing leaves the depth test alone.
TEST(GLCursor, AxesAreDrawnOverEverything) {
    viewer_test::ViewGuard view;
    viewer_test::BeginFrame();
    viewer_test::LookDownOrtho(4);
    // The blue square at z = 1 is nearer to the eye than the cursor at z = 0, so with the depth
    // test on it would hide the axes.
    glColor3f(0, 0, 1);
    glBegin(GL_QUADS);
    glVertex3f(-1, -1, 1);
    glVertex3f(1, -1, 1);
    glVertex3f(1, 1, 1);
    glVertex3f(-1, 1, 1);
    glEnd();
    GLCursor cursor(At(0, 0, 0));
    {
        GLRecorder r;
        cursor.Draw();
        const auto& calls = r.calls();
        // The list's size stands for "not found". If the depth test is never turned off, off stays
        // at the size and cannot be less than begin, so the check fails as it should.
        std::size_t off = calls.size(), begin = calls.size();
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].name == "glDisable" && calls[i].args[0] == GL_DEPTH_TEST && off == calls.size()) off = i;
            if (calls[i].name == "glBegin" && begin == calls.size()) begin = i;
        }
        EXPECT_LT(off, begin);
    }
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST)) << "back on afterwards";
    const viewer_test::Frame f = viewer_test::ReadFrame();
    viewer_test::SaveFrame(f, "cursor_over_a_square");
    // The axes reach 0.04 x 1.5 x 3 = 0.18 (the view is 3 high); sample on the x axis.
    const x::vec2 w = viewer_test::ProjectToWindow(x::vec3(0.1f, 0, 0));
    const std::uint8_t* p = f.at(int(w.x), int(w.y));
    EXPECT_NEAR(p[0], 0.75 * 255, 12);
    EXPECT_NEAR(p[1], 0.15 * 255, 12);
    EXPECT_NEAR(p[2], 0.1 * 255, 12);
    const x::vec2 beyond = viewer_test::ProjectToWindow(x::vec3(0.25f, 0, 0));
    EXPECT_EQ(f.at(int(beyond.x), int(beyond.y))[2], 255) << "the square beyond the axis";

    GLRecorder r;
    unsigned counter = 0;
    cursor.DrawForPick(counter);
    EXPECT_EQ(counter, 1u);
    EXPECT_EQ(r.Count("glLoadName"), 1u);
    // Pick drawing must change no enable state at all, so the depth test keeps whatever setting
    // the pick pass chose.
    EXPECT_EQ(r.Count("glDisable") + r.Count("glEnable"), 0u);
    EXPECT_EQ(r.Primitives(GL_LINES).size(), 1u);
}

TEST(GLCursor, PickNamesFollowPickableAndHidden) {
    GLCursor cursor;
    unsigned counter = 5;
    cursor.SetHidden(true);
    {
        GLRecorder r;
        cursor.DrawForPick(counter);
        cursor.Draw();
        // Hiding suppresses the drawing but still uses up a pick name, taking the counter from 5
        // to 6.
        EXPECT_EQ(counter, 6u);
        EXPECT_EQ(r.Count("glBegin"), 0u);
    }
    // Unlike hiding, being unpickable uses no name: the counter stays at 6. GetPickNameCount has
    // to agree with how far DrawForPick moves the counter.
    cursor.SetPickable(false);
    GLRecorder r;
    cursor.DrawForPick(counter);
    EXPECT_EQ(counter, 6u);
    EXPECT_EQ(r.Count("glLoadName"), 0u);
    EXPECT_EQ(cursor.GetPickNameCount(), 0u);
}

}  // namespace
