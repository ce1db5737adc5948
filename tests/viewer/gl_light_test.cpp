// The marker shapes, and the light object: symbols, sun indicators, emitter shapes
// of selected lights, colours, parameters and frames.
#include "gl_recorder.h"
#include "viewer_test.h"

#include "core/object/objectstack.h"
#include "engine/scene/light.h"
#include "viewer/objects/gl_light.h"
#include "viewer/drawing/published_view.h"
#include "viewer/drawing/shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using Oxel::GLLight;
using Oxel::Light;
using viewer_test::At;
using viewer_test::ExpectNear;
using viewer_test::GLPrimitive;
using viewer_test::GLRecorder;
using viewer_test::ParallelView;

using LightHandle = x::iconnector<Light>;

// A light at the frame with a new emittance module of that name (none: the default).
LightHandle make_light(const char* emitter, const x::transform& frame, const char* name = "") {
    auto light = LightHandle::owning(new Light);
    if (emitter) light->emittance = viewer_test::NewModule(emitter, Oxel::type_emittance);
    light->frame = frame;
    light->SetName(x::string(name));
    return light;
}

void set_real(Light& light, const char* name, float value) {
    ASSERT_TRUE(light.GetEmittanceModule()->SetParameterByPath(x::string(name), x::any(value), nullptr)) << name;
}

LightHandle spot(const x::transform& frame, float hot, float fall_off, float distance) {
    LightHandle l = make_light("Spot Light", frame);
    set_real(*l, "Hot Spot", hot);
    set_real(*l, "Fall Off", fall_off);
    l->focusDistance = distance;
    return l;
}

// The strips of `pairs` vertex pairs among the recorded primitives.
std::vector<GLPrimitive> strips_of(const GLRecorder& r, std::size_t pairs) {
    std::vector<GLPrimitive> out;
    for (const GLPrimitive& p : r.Primitives(GL_QUAD_STRIP))
        if (p.vertices.size() == 2 * pairs) out.push_back(p);
    return out;
}

// The polygon normal of strip quad k (Newell's method): its winding's direction.
x::vec3 quad_normal(const GLPrimitive& strip, std::size_t k) {
    const x::vec3 q[4] = {strip.vertices[2 * k].position, strip.vertices[2 * k + 1].position,
                          strip.vertices[2 * k + 3].position, strip.vertices[2 * k + 2].position};
    x::vec3 n(0, 0, 0);
    for (int i = 0; i < 4; ++i) n += x::cross(q[i], q[(i + 1) % 4]);
    return n;
}

// Every quad of the strips winds counter-clockwise about the normal given with it.
void expect_outward_winding(const std::vector<GLPrimitive>& strips) {
    for (const GLPrimitive& s : strips)
        for (std::size_t k = 0; k + 3 < s.vertices.size(); k += 2) {
            const x::vec3 n = quad_normal(s, k / 2);
            if (x::length(n) < 1e-9f) continue;  // a quad shrunk to the pole or the apex
            EXPECT_GT(x::dot(n, s.vertices[k].normal), 0) << "quad " << k / 2;
        }
}

TEST(Shapes, SphereTubeAndDiskHaveTheirGeometryAndFaceOutwards) {
    const x::vec3 c(1, 2, 3);
    {
        GLRecorder r;
        Oxel::DrawSphere(c, 0.5f, 8, 4);
        const auto strips = strips_of(r, 9);
        ASSERT_EQ(strips.size(), 4u);
        for (const GLPrimitive& s : strips)
            for (const auto& v : s.vertices) {
                EXPECT_NEAR(x::length(v.position - c), 0.5f, 1e-5f);
                ExpectNear(v.normal, (v.position - c) / 0.5f);
            }
        expect_outward_winding(strips);
    }
    {
        // A cone from its apex at the origin to a base of radius 2 at (0, 3, 0): rings
        // at the radius the distance along the axis gives, normals across the side.
        GLRecorder r;
        const x::vec3 to(0, 3, 0);
        Oxel::DrawTube(x::vec3(0, 0, 0), to, 0, 2, 16, 2);
        const auto strips = strips_of(r, 17);
        ASSERT_EQ(strips.size(), 2u);
        for (const GLPrimitive& s : strips)
            for (const auto& v : s.vertices) {
                const float along = v.position.y;
                const float radial = std::sqrt(v.position.x * v.position.x + v.position.z * v.position.z);
                EXPECT_NEAR(radial, along * 2 / 3, 1e-5f);
                EXPECT_NEAR(x::length(v.normal), 1, 1e-5f);
                // The normal of the slanted side: across the line from the apex to the
                // base in the normal's own plane through the axis.
                const x::vec3 across(v.normal.x, 0, v.normal.z);
                const x::vec3 out = across / x::length(across);
                const x::vec3 line = x::normalize(x::vec3(out.x * 2, 3, out.z * 2));
                EXPECT_NEAR(x::dot(v.normal, line), 0, 1e-4f);
                EXPECT_LT(v.normal.y, 0) << "a cone opening along +y faces backwards along the axis";
            }
        // The base ring at the far end has the full radius.
        EXPECT_NEAR(strips[1].vertices[0].position.y, 3, 1e-5f);
        expect_outward_winding(strips);
    }
    {
        // A ring between radii 1 and 2 facing (0, 0, -1) at height 4.
        GLRecorder r;
        Oxel::DrawCone(x::vec3(0, 0, 4), x::vec3(0, 0, -3), 2, 1, 8, 1);
        const auto strips = strips_of(r, 9);
        ASSERT_EQ(strips.size(), 1u);
        for (const auto& v : strips[0].vertices) {
            EXPECT_FLOAT_EQ(v.position.z, 4);
            const float radius = std::sqrt(v.position.x * v.position.x + v.position.y * v.position.y);
            EXPECT_TRUE(std::fabs(radius - 1) < 1e-5f || std::fabs(radius - 2) < 1e-5f) << radius;
            ExpectNear(v.normal, x::vec3(0, 0, -1));
        }
        expect_outward_winding(strips);
    }
    {
        // Degenerate requests draw nothing.
        GLRecorder r;
        Oxel::DrawTube(c, c, 1, 1, 8, 4);
        Oxel::DrawCone(c, x::vec3(0, 0, 0), 1, 0, 8, 4);
        EXPECT_EQ(r.Count("glBegin"), 0u);
    }
}

TEST(Shapes, BoxFacesComeWithOutwardNormalsInTheirOrder) {
    GLRecorder r;
    Oxel::DrawBox(x::vec3(1, 0, 0), x::vec3(0.5f, 1, 2));
    const auto primitives = r.Primitives();
    ASSERT_EQ(primitives.size(), 1u);
    ASSERT_EQ(primitives[0].mode, GLenum(GL_QUADS));
    ASSERT_EQ(primitives[0].vertices.size(), 24u);
    const x::vec3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int f = 0; f < 6; ++f) {
        const auto& v = primitives[0].vertices;
        ExpectNear(v[4 * f].normal, normals[f]);
        x::vec3 n(0, 0, 0);
        for (int i = 0; i < 4; ++i) {
            // Every corner lies on the face's plane.
            const x::vec3 p = v[4 * f + i].position - x::vec3(1, 0, 0);
            const float extent = normals[f].x != 0 ? 0.5f : normals[f].y != 0 ? 1.0f : 2.0f;
            EXPECT_NEAR(x::dot(p, normals[f]), extent, 1e-6f) << "face " << f;
            n += x::cross(v[4 * f + i].position, v[4 * f + (i + 1) % 4].position);
        }
        EXPECT_GT(x::dot(n, normals[f]), 0) << "face " << f << " winds inwards";
    }
}

TEST(GLLight, SunNamesHaveNoBoxAndDrawTheIndicator) {
    viewer_test::ViewGuard view;
    const struct {
        const char* name;
        bool sun;
    } cases[] = {{"Sunlight", true}, {"SUN 2", true}, {"sun", true}, {"Su", false}, {"The sun", false}, {"", false}};
    for (const auto& c : cases) {
        GLLight light(make_light("Omni Light", At(3, 4, 12), c.name));
        x::vec3 min(9, 9, 9), max(9, 9, 9);
        EXPECT_EQ(light.GetBoundingBox(min, max), !c.sun) << c.name;
        if (c.sun) {
            EXPECT_EQ(min.x, 9) << "the outputs stay untouched";
        } else {
            ExpectNear(min, x::vec3(3, 4, 12));
            ExpectNear(max, x::vec3(3, 4, 12));
        }
        GLRecorder r;
        light.Draw();
        EXPECT_EQ(r.Count("glDrawPixels"), c.sun ? 1u : 0u) << c.name;
        EXPECT_EQ(r.Count("glLineStipple"), c.sun ? 2u : 0u) << c.name;
        if (!c.sun) continue;
        // The dashed line runs from the world's origin 50 units towards the light,
        // the picture sits 10 units along it.
        const x::vec3 d = x::normalize(x::vec3(3, 4, 12));
        const auto lines = r.Primitives();
        ASSERT_GE(lines.size(), 2u);
        for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(lines[k].mode, GLenum(GL_LINES));
            ExpectNear(lines[k].vertices[0].position, x::vec3(0, 0, 0));
            ExpectNear(lines[k].vertices[1].position, d * 50);
        }
        const auto raster = r.Of("glRasterPos3f");
        ASSERT_EQ(raster.size(), 1u);
        ExpectNear(x::vec3(float(raster[0].args[0]), float(raster[0].args[1]), float(raster[0].args[2])), d * 10);
    }
}

TEST(GLLight, SymbolKeepsItsSizeOnTheScreen) {
    viewer_test::ViewGuard view;
    Oxel::GLPublishedView& v = Oxel::GLCurrentView;
    const struct {
        bool parallel;
        float extent_y;
        float expected;
    } cases[] = {{false, 1, 0.075f}, {true, 4, 0.06f}};
    for (const auto& c : cases) {
        v.eye = x::vec3(0, 0, 0);
        v.z_axis = x::vec3(0, 0, 2);  // not of unit length: the depth is measured along its direction
        v.focal_factor = 1;
        v.parallel = c.parallel;
        v.extent_y = c.extent_y;
        GLLight light(make_light("Omni Light", At(0, 0, 10)));
        GLRecorder r;
        light.Draw();
        const auto ball = strips_of(r, 9);
        ASSERT_EQ(ball.size(), 16u);  // the ball's four stacks, the stick's four rings, two disks of four
        for (const auto& vertex : ball[0].vertices)
            EXPECT_NEAR(x::length(vertex.position - x::vec3(0, 0, 10)), c.expected, 1e-6f);
        // The stick points backwards from the ball, two radii long.
        float lowest = 10;
        for (std::size_t k = 4; k < 16; ++k)
            for (const auto& vertex : ball[k].vertices) lowest = std::fmin(lowest, vertex.position.z);
        EXPECT_NEAR(lowest, 10 - 2 * c.expected, 1e-5f);
    }
}

// The cone strips of a selected spot light: apex at the light, base ring at a
// distance along its z axis.
struct Cone {
    float length, radius;
    float colour[4];
};
std::vector<Cone> cones_of(const GLRecorder& r, const x::transform& frame) {
    std::vector<Cone> out;
    for (const GLPrimitive& s : strips_of(r, 17)) {
        Cone c{};
        const x::vec3 base = s.vertices[0].position - frame.origin;
        c.length = x::dot(base, frame.z_axis);
        c.radius = x::length(base - frame.z_axis * c.length);
        for (int k = 0; k < 4; ++k) c.colour[k] = s.vertices[0].colour[k];
        // Every vertex of the cone is the apex or on the base ring.
        for (std::size_t i = 0; i < s.vertices.size(); ++i) {
            const x::vec3 p = s.vertices[i].position - frame.origin;
            if (i % 2) {
                EXPECT_NEAR(x::length(p), 0, 1e-5f);
            } else {
                EXPECT_NEAR(x::dot(p, frame.z_axis), c.length, 1e-4f);
                EXPECT_NEAR(x::length(p - frame.z_axis * c.length), c.radius, 1e-4f);
            }
        }
        out.push_back(c);
    }
    return out;
}

TEST(GLLight, SelectedSpotShowsItsHotSpotAndFallOffCones) {
    viewer_test::ViewGuard view;
    const x::transform frame = x::transform::frame_from_normal(x::vec3(1, -2, 3), x::vec3(1, 1, -1));
    GLLight light(spot(frame, 60, 90, 4));
    {
        GLRecorder r;
        light.Draw();
        EXPECT_TRUE(cones_of(r, frame).empty()) << "an unselected spot shows its symbol alone";
    }
    light.SetSelected(true);
    GLRecorder r;
    light.Draw();
    const auto cones = cones_of(r, frame);
    ASSERT_EQ(cones.size(), 2u);
    EXPECT_NEAR(cones[0].length, 4, 1e-4f);
    EXPECT_NEAR(cones[0].radius, 4 * std::tan(30 * 3.14159265f / 180), 1e-3f);  // 2.309
    EXPECT_NEAR(cones[1].length, 3.6f, 1e-4f);
    EXPECT_NEAR(cones[1].radius, 4, 1e-3f);
    const float yellow[4] = {0.7f, 0.7f, 0.1f, 0.3f}, cyan[4] = {0.1f, 0.7f, 0.7f, 0.3f};
    for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(cones[0].colour[k], yellow[k]);
        EXPECT_FLOAT_EQ(cones[1].colour[k], cyan[k]);
    }
    // The state between shapes: depth test off, outlines.
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
    GLint mode[2];
    glGetIntegerv(GL_POLYGON_MODE, mode);
    EXPECT_EQ(mode[0], GL_LINE);
    EXPECT_EQ(mode[1], GL_LINE);
}

// Seen along its axis from above, a selected spot pointing down shows the disk of
// the hot-spot cone over the wider disk of the fall-off cone, each at the radius
// its angle opens to: inside both, the background under both translucent colours;
// between them, under the fall-off colour alone; outside, the background.
TEST(GLLight, SpotConesOpenAtTheirAnglesOnScreen) {
    viewer_test::ViewGuard view;
    x::transform down(x::vec3(1, 0, 0), x::vec3(0, -1, 0), x::vec3(0, 0, -1), x::vec3(0, 0, 5), x::transform::orthonormal);
    GLLight light(spot(down, 60, 90, 4));  // disks of radius 2.309 and 4
    light.SetSelected(true);
    viewer_test::BeginFrame();
    viewer_test::LookDownOrtho(12);
    light.Draw();
    const viewer_test::Frame f = viewer_test::ReadFrame();
    viewer_test::SaveFrame(f, "light_spot_cones_from_above");

    const float bg[3] = {0.45f, 0.475f, 0.5f}, yellow[3] = {0.7f, 0.7f, 0.1f}, cyan[3] = {0.1f, 0.7f, 0.7f};
    float one[3], both[3];
    for (int k = 0; k < 3; ++k) {
        one[k] = 0.3f * cyan[k] + 0.7f * bg[k];
        both[k] = 0.3f * cyan[k] + 0.7f * (0.3f * yellow[k] + 0.7f * bg[k]);
    }
    // Along the x axis, where the cones' polygons have a corner at their full radius.
    const struct {
        float radius;
        const float* colour;
    } samples[] = {{1.0f, both}, {2.2f, both}, {2.45f, one}, {3.9f, one}, {4.1f, bg}, {5.0f, bg}};
    for (const auto& s : samples) {
        const x::vec2 w = viewer_test::ProjectToWindow(x::vec3(s.radius, 0, 0));
        const std::uint8_t* p = f.at(int(w.x), int(w.y));
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], s.colour[k] * 255, 3) << "radius " << s.radius << " channel " << k;
    }
}

TEST(GLLight, ConesThatCannotCloseAreNotDrawn) {
    ParallelView view;
    const struct {
        float hot, fall_off, distance;
        std::size_t cones;
    } cases[] = {
        {60, 90, 4, 2}, {180, 90, 4, 1}, {90, 180, 4, 1}, {180, 180, 4, 0}, {200, 250, 4, 0}, {60, 90, -1, 0},
    };
    for (const auto& c : cases) {
        const x::transform frame = At(0, 0, 0);
        GLLight light(spot(frame, c.hot, c.fall_off, c.distance));
        light.SetSelected(true);
        GLRecorder r;
        light.Draw();
        const auto cones = cones_of(r, frame);
        EXPECT_EQ(cones.size(), c.cones) << c.hot << " / " << c.fall_off << " at " << c.distance;
        for (const Cone& cone : cones) EXPECT_TRUE(std::isfinite(cone.radius));
        // The symbol is there in every case.
        EXPECT_EQ(strips_of(r, 9).size(), 16u);
    }
}

TEST(GLLight, SelectedProjectorShowsItsPyramid) {
    viewer_test::ViewGuard view;
    const x::transform frame = x::transform::frame_from_normal(x::vec3(2, 0, 1), x::vec3(0, 1, 0));
    LightHandle l = make_light("Projector Light", frame);
    set_real(*l, "Width", 36);
    set_real(*l, "Height", 24);
    set_real(*l, "Focal Length", 50);
    l->focusDistance = 2;
    GLLight light(l);
    light.SetSelected(true);
    GLRecorder r;
    light.Draw();
    const auto triangles = r.Primitives(GL_TRIANGLES);
    ASSERT_EQ(triangles.size(), 1u);
    const auto& v = triangles[0].vertices;
    ASSERT_EQ(v.size(), 12u);
    for (std::size_t i = 0; i < v.size(); ++i) {
        const x::vec3 p = v[i].position - frame.origin;
        if (i % 3 == 0) {
            ExpectNear(p, x::vec3(0, 0, 0));
            continue;
        }
        // A corner of the 1.44 x 0.96 base at distance 2.
        EXPECT_NEAR(x::dot(p, frame.z_axis), 2, 1e-5f);
        EXPECT_NEAR(std::fabs(x::dot(p, frame.x_axis)), 0.72f, 1e-5f);
        EXPECT_NEAR(std::fabs(x::dot(p, frame.y_axis)), 0.48f, 1e-5f);
    }
    EXPECT_FLOAT_EQ(v[0].colour[3], 0.1f);  // the selected projector's alpha
}

TEST(GLLight, ColoursFollowFlagsEnabledAndRadiance) {
    viewer_test::ViewGuard view;
    const struct {
        const char* what;
        bool selected, highlighted, enabled, coloured;
        float expected[3];
    } cases[] = {
        {"plain", false, false, true, false, {0.9f, 0.9f, 0.9f}},
        {"radiance colour", false, false, true, true, {2, 1, 0.5f}},
        {"disabled", false, false, false, true, {0, 0, 0}},
        {"highlighted", false, true, true, true, {0.1f, 0.2f, 0.7f}},
        {"selected", true, true, false, true, {0.9f, 0.9f, 0.1f}},
    };
    for (const auto& c : cases) {
        LightHandle l = make_light("Omni Light", At(0, 0, -5));
        if (c.coloured) {
            viewer_test::SetChannelColour(l->emittance, "Radiance", 2, 1, 0.5f);
        } else {
            // A radiance that is no constant colour keeps the plain colour.
            Oxel::ObjectStack stack(&viewer_test::TestKernel());
            ASSERT_TRUE(l->emittance->ExecuteCommandByPath(x::string("./Radiance/Set Checker Texture"), &stack));
        }
        l->enabled = c.enabled;
        GLLight light(l);
        light.SetSelected(c.selected);
        light.SetHighlighted(c.highlighted);
        GLRecorder r;
        light.Draw();
        const auto colours = r.Of("glColor3f");
        ASSERT_FALSE(colours.empty()) << c.what;
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(float(colours[0].args[k]), c.expected[k]) << c.what;
    }
}

TEST(GLLight, RadiusSphereTakesTheHaloColour) {
    viewer_test::ViewGuard view;
    const struct {
        float colour[3];
        float expected[4];
    } halos[] = {
        {{0, 0, 0}, {0.05f, 0.05f, 0.05f, 0.3f}},
        {{0.9f, 0.9f, 0.1f}, {0.5f, 0.5f, 0.1f / 1.8f, 0.3f}},
        {{4, 2, 1}, {0.5f, 0.25f, 0.125f, 0.3f}},
    };
    for (const auto& h : halos) {
        GLRecorder r;
        Oxel::SetLightHaloColor(x::shading_color(h.colour[0], h.colour[1], h.colour[2]));
        const auto c = r.Of("glColor4f");
        ASSERT_EQ(c.size(), 1u);
        for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(float(c[0].args[k]), h.expected[k]);
    }
    // A selected omni light shows the sphere of its radius in that colour.
    LightHandle l = make_light("Omni Light", At(1, 1, 1));
    l->radius = 0.7f;
    GLLight light(l);
    light.SetSelected(true);
    GLRecorder r;
    light.Draw();
    const auto sphere = strips_of(r, 17);
    ASSERT_EQ(sphere.size(), 8u);
    for (const auto& v : sphere[3].vertices) EXPECT_NEAR(x::length(v.position - x::vec3(1, 1, 1)), 0.7f, 1e-5f);
    EXPECT_FLOAT_EQ(sphere[0].vertices[0].colour[0], 0.5f);
    EXPECT_FLOAT_EQ(sphere[0].vertices[0].colour[3], 0.3f);
}

TEST(GLLight, ParameterRanges) {
    GLLight light{LightHandle()};
    const struct {
        const char* name;
        bool known;
        float min, max;
    } cases[] = {{"Hot Spot", true, 0.1f, 180}, {"Fall Off", true, 0.1f, 180}, {"Width", true, 0.01f, 100},
                 {"Height", true, 0.01f, 100},  {"Radius", true, 0, 1000},      {"Focus Distance", false, 0, 0},
                 {"radius", false, 0, 0}};
    for (const auto& c : cases) {
        float min = -7, max = -7;
        EXPECT_EQ(light.GetParameterRange(x::string(c.name), min, max), c.known) << c.name;
        EXPECT_FLOAT_EQ(min, c.known ? c.min : -7) << c.name;
        EXPECT_FLOAT_EQ(max, c.known ? c.max : -7) << c.name;
    }
}

// A light that keeps the paths it is asked for.
class PathRecordingLight : public Light {
public:
    bool GetParameterByPath(const x::string& path, x::any& value, Oxel::ObjectStack* stack) override {
        paths.push_back(std::string(path.c_str()));
        return Light::GetParameterByPath(path, value, stack);
    }
    std::vector<std::string> paths;
};

TEST(GLLight, GroupsReachEmitterParametersByKind) {
    auto* recording = new PathRecordingLight;
    auto group = LightHandle::owning(recording);
    LightHandle member_spot = spot(At(1, 0, 0), 50, 70, 4);
    LightHandle member_projector = make_light("Projector Light", At(-1, 0, 0));
    set_real(*member_projector, "Width", 30);
    group->subLights.push_back(make_light("Omni Light", At(0, 1, 0)));
    group->subLights.push_back(member_spot);
    group->subLights.push_back(member_projector);
    GLLight light(group);

    const struct {
        const char* name;
        const char* path;
        float value;
    } cases[] = {{"Hot Spot", "./#3/Hot Spot", 50}, {"Fall Off", "./#3/Fall Off", 70}, {"Width", "./#5/Width", 30},
                 {"Radius", "Radius", 0.2f}};
    for (const auto& c : cases) {
        recording->paths.clear();
        x::any value;
        EXPECT_TRUE(light.GetParameter(x::string(c.name), value)) << c.name;
        ASSERT_FALSE(recording->paths.empty());
        EXPECT_EQ(recording->paths[0], c.path);
        EXPECT_NEAR(value.get_real(), c.value, 1e-3f) << c.name;
    }
    // Writing goes to every member of the kind.
    EXPECT_TRUE(light.SetParameter(x::string("Hot Spot"), x::any(40.0f)));
    x::any hot;
    ASSERT_TRUE(member_spot->GetEmittanceModule()->GetParameterByPath(x::string("Hot Spot"), hot, nullptr));
    EXPECT_NEAR(hot.get_real(), 40, 1e-3f);

    // A group draws its members alone: three symbols, no symbol of its own.
    ParallelView view;
    GLRecorder r;
    light.Draw();
    EXPECT_EQ(strips_of(r, 9).size(), 3u * 16u);
}

TEST(GLLight, SingleLightReadsItselfThenItsEmittance) {
    LightHandle l = spot(At(0, 0, 0), 60, 90, 4);
    l->radius = 0.5f;
    GLLight light(l);
    x::any value;
    ASSERT_TRUE(light.GetParameter(x::string("Radius"), value));
    EXPECT_FLOAT_EQ(value.get_real(), 0.5f);
    ASSERT_TRUE(light.GetParameter(x::string("Hot Spot"), value));
    EXPECT_NEAR(value.get_real(), 60, 1e-3f);
    EXPECT_TRUE(light.SetParameter(x::string("Fall Off"), x::any(100.0f)));
    ASSERT_TRUE(light.GetParameter(x::string("Fall Off"), value));
    EXPECT_NEAR(value.get_real(), 100, 1e-3f);
    EXPECT_FALSE(light.GetParameter(x::string("No Such Parameter"), value));

    // An empty handle reads as the default light and gets one of its own to write.
    GLLight empty{LightHandle()};
    EXPECT_FLOAT_EQ(empty.GetFocusDistance(), 4);
    EXPECT_TRUE(empty.SetFocusDistance(7));
    ASSERT_FALSE(empty.GetLight().empty());
    EXPECT_FLOAT_EQ(empty.GetFocusDistance(), 7);
    EXPECT_FLOAT_EQ(x::default_instance<Light>::get()->focusDistance, 4);
    EXPECT_EQ(empty.GetDescription(true), "Light: Default Light");
    EXPECT_EQ(empty.GetDescription(false), "Default Light");
    EXPECT_EQ(empty.GetType(), 2);
}

TEST(GLLight, FramesStayOrthonormalAndCarryTheGroup) {
    // A sheared frame is stored orthonormal, keeping the direction of its z axis.
    GLLight single(make_light("Omni Light", At(0, 0, 0)));
    x::transform sheared(x::vec3(2, 0, 0), x::vec3(1, 1, 0), x::vec3(0, 1, 3), x::vec3(5, 6, 7), x::transform::general);
    EXPECT_TRUE(single.SetFrame(sheared, -1));
    const x::transform f = single.GetFrame();
    ExpectNear(f.z_axis, x::normalize(x::vec3(0, 1, 3)));
    EXPECT_NEAR(x::dot(f.x_axis, f.y_axis), 0, 1e-6f);
    EXPECT_NEAR(x::length(f.x_axis), 1, 1e-6f);
    ExpectNear(f.origin, x::vec3(5, 6, 7));
    ExpectNear(single.GetCenter(), x::vec3(5, 6, 7));

    // A group's members move rigidly with it when carried, and stay otherwise.
    auto group = make_light(nullptr, At(0, 0, 0));
    group->subLights.push_back(make_light("Omni Light", At(1, 0, 0)));
    group->subLights.push_back(make_light("Omni Light", At(0, 2, 0)));
    GLLight light(group);
    ExpectNear(light.GetCenter(), x::vec3(0, 0, 0));  // a group's centre is its origin
    x::transform turned = x::transform::from_euler_angles(0, 0, 1.5707964f);
    turned.origin = x::vec3(10, 0, 0);
    EXPECT_TRUE(light.SetFrame(turned, -1));
    ExpectNear(group->GetSubLight(0)->frame.origin, x::vec3(10, 1, 0));
    ExpectNear(group->GetSubLight(1)->frame.origin, x::vec3(8, 0, 0));
    ExpectNear(group->GetSubLight(0)->frame.x_axis, x::vec3(0, 1, 0));
    EXPECT_TRUE(light.SetFrame(At(0, 0, 0), 0));
    ExpectNear(group->GetSubLight(0)->frame.origin, x::vec3(10, 1, 0));
    ExpectNear(light.GetCenter(), x::vec3(0, 0, 0));
}

TEST(GLLight, HiddenLightsDrawNothingAndPickOneName) {
    viewer_test::ViewGuard view;
    GLLight light(make_light("Omni Light", At(0, 0, 0)));
    light.SetHidden(true);
    EXPECT_TRUE(light.GetLight()->IsEnabled()) << "hiding is the viewer's alone";
    GLRecorder r;
    light.Draw();
    EXPECT_EQ(r.Count("glBegin"), 0u);
    unsigned counter = 4;
    light.DrawForPick(counter);
    EXPECT_EQ(counter, 5u);
    light.SetEnabled(false);
    EXPECT_FALSE(light.IsEnabled());
    EXPECT_FALSE(light.GetLight()->enabled);
}

}  // namespace
