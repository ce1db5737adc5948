// The global frame: its axes, grid and pick name, and the sky dome.
#include "gl_recorder.h"
#include "viewer_test.h"

#include "engine/scene/globalsettings.h"
#include "engine/scene/scene.h"
#include "viewer/drawing/drawing_settings.h"
#include "viewer/objects/gl_global_settings.h"
#include "viewer/drawing/published_view.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Oxel::GLGlobalSettings;
using Oxel::GlobalSettings;
using viewer_test::At;
using viewer_test::ExpectNear;
using viewer_test::GLPrimitive;
using viewer_test::GLRecorder;
using viewer_test::ParallelView;

using SceneHandle = x::iconnector<Oxel::Scene>;

// A scene whose global settings have that background type.
SceneHandle scene_with(std::int32_t background) {
    // The returned handle owns the new scene. The tests go on editing the settings through it
    // before they draw or build the dome.
    auto scene = SceneHandle::owning(new Oxel::Scene);
    scene->EditGlobalSettings()->backgroundType = background;
    return scene;
}

TEST(GLGlobalSettings, IsTheGlobalFrame) {
    SceneHandle scene = scene_with(Oxel::physical_sky);
    scene->EditGlobalSettings()->skyFrame = At(1, 2, 3);
    GLGlobalSettings frame(scene);
    EXPECT_EQ(frame.GetDescription(true), "Global Frame");
    EXPECT_EQ(frame.GetDescription(false), "Global Frame");
    EXPECT_EQ(frame.GetType(), 5);
    x::vec3 min, max;
    ASSERT_TRUE(frame.GetBoundingBox(min, max));
    // The box is the origin of the sky frame give or take 0.01 on each axis, so neither the length
    // of the axes nor the grid enters into it.
    ExpectNear(min, x::vec3(0.99f, 1.99f, 2.99f));
    ExpectNear(max, x::vec3(1.01f, 2.01f, 3.01f));
    // Moving the object moves the scene's sky frame.
    EXPECT_TRUE(frame.SetFrame(At(4, 0, 0), 0));
    ExpectNear(scene->GetGlobalSettings()->skyFrame.origin, x::vec3(4, 0, 0));
    ExpectNear(frame.GetCenter(), x::vec3(4, 0, 0));

    // Without a scene the default settings are read, and a frame gets settings of its own.
    GLGlobalSettings alone{SceneHandle()};
    ExpectNear(alone.GetFrame().origin, x::vec3(0, 0, 0));
    EXPECT_TRUE(alone.SetFrame(At(0, 5, 0), 0));
    ASSERT_FALSE(alone.GetSettings().empty());
    ExpectNear(alone.GetFrame().origin, x::vec3(0, 5, 0));
    // SetFrame must not write through to the shared default instance, or every other reader of the
    // defaults would see the origin at (0, 5, 0).
    ExpectNear(x::default_instance<GlobalSettings>::get()->skyFrame.origin, x::vec3(0, 0, 0));
}

TEST(GLGlobalSettings, RadianceBecomesBytes) {
    // The expected bytes agree with 256 times the radiance, cut to a whole number and held within
    // 0 to 255: 0.9 gives 230.4 and so 230, 0.999 gives 255.7 and so 255, 2 is held at 255. NaN
    // has no place in that range and must come out as 0.
    const struct {
        float radiance;
        int byte;
    } cases[] = {{2.0f, 255}, {0.5f, 128}, {-1, 0}, {0, 0}, {0.25f, 64}, {0.999f, 255}, {0.9f, 230}, {NAN, 0},
                 {INFINITY, 255}};
    for (const auto& c : cases) EXPECT_EQ(Oxel::RadianceByte(c.radiance), c.byte) << c.radiance;
}

TEST(GLGlobalSettings, PickNamesFollowPickableAndHidden) {
    ParallelView view;
    GLGlobalSettings frame(scene_with(Oxel::background_color));
    unsigned counter = 2;
    {
        GLRecorder r;
        frame.DrawForPick(counter);
        EXPECT_EQ(counter, 3u);
        // The pick pass leaves out the grid, which would otherwise catch clicks over its whole
        // area, and it leaves the depth test alone.
        EXPECT_EQ(r.Primitives(GL_LINES).size(), 1u) << "the axes alone";
        EXPECT_EQ(r.Count("glDisable"), 0u);
    }
    frame.SetHidden(true);
    {
        GLRecorder r;
        frame.DrawForPick(counter);
        frame.Draw();
        // The counter moves on although nothing is drawn, so the names of objects that come later
        // do not shift when the frame is hidden.
        EXPECT_EQ(counter, 4u) << "a hidden global frame still takes its name";
        EXPECT_EQ(r.Count("glLoadName"), 1u);
        EXPECT_EQ(r.Count("glBegin"), 0u);
    }
    frame.SetPickable(false);
    GLRecorder r;
    frame.DrawForPick(counter);
    // The frame is still hidden here, but now it takes no name at all. Code that turns names back
    // into objects must therefore count hidden objects and skip those that are not pickable.
    EXPECT_EQ(counter, 4u);
    EXPECT_EQ(r.Count("glLoadName"), 0u);
}

TEST(GLGlobalSettings, GridAndAxes) {
    viewer_test::SettingsGuard settings;
    ParallelView view;
    // Each row of colours belongs to one axis: x, y, z. A flag paints all three axes alike. The
    // last case sets selected and highlighted too, so being not pickable wins over both; which of
    // those two wins on a pickable frame is not covered by this table.
    const struct {
        bool selected, highlighted, pickable;
        float colours[3][3];
    } cases[] = {
        {false, false, true, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {true, false, true, {{0.85f, 0.85f, 0}, {0.85f, 0.85f, 0}, {0.85f, 0.85f, 0}}},
        {false, true, true, {{0.3f, 0.5f, 1}, {0.3f, 0.5f, 1}, {0.3f, 0.5f, 1}}},
        {true, true, false, {{0.15f, 0.15f, 0.15f}, {0.15f, 0.15f, 0.15f}, {0.15f, 0.15f, 0.15f}}},
    };
    for (const auto& c : cases) {
        GLGlobalSettings frame(scene_with(Oxel::physical_sky));
        frame.SetSelected(c.selected);
        frame.SetHighlighted(c.highlighted);
        frame.SetPickable(c.pickable);
        GLRecorder r;
        frame.Draw();
        const auto lines = r.Primitives(GL_LINES);
        ASSERT_EQ(lines.size(), 3u);
        // The thin lines, then every fifth, then the axes 0.2 x 1.5 x 2 long.
        ASSERT_EQ(lines[0].vertices.size(), 4u * 40);
        // Steps of 1 from -25 to 25 give 51 positions: 11 multiples of 5 and 40 others. Each
        // position has one line in either direction of the plane, hence four vertices per
        // position.
        ASSERT_EQ(lines[1].vertices.size(), 4u * 11);
        EXPECT_FLOAT_EQ(lines[0].vertices[0].colour[0], 0.425f);
        EXPECT_FLOAT_EQ(lines[1].vertices[0].colour[0], 0.35f);
        for (const auto& v : lines[1].vertices) {
            // Whole numbers are exact in a float, so the remainder can be compared with 0 without
            // a tolerance.
            EXPECT_EQ(std::fmod(std::fabs(v.position.x), 5.0f) == 0 || std::fabs(v.position.x) == 25, true);
            EXPECT_EQ(v.position.z, 0);
        }
        ASSERT_EQ(lines[2].vertices.size(), 6u);
        // Each axis is a pair of vertices, the origin first: the y axis takes vertices 2 and 3.
        for (int axis = 0; axis < 3; ++axis) {
            x::vec3 end(0, 0, 0);
            end[axis] = 0.6f;
            ExpectNear(lines[2].vertices[2 * axis].position, x::vec3(0, 0, 0));
            ExpectNear(lines[2].vertices[2 * axis + 1].position, end);
            for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(lines[2].vertices[2 * axis].colour[k], c.colours[axis][k]);
        }
        // Widths are set between batches, never inside one: 0.75, 1.5, back to 1,
        // 3 for the axes, back to 1.
        std::vector<double> widths;
        // OpenGL rejects glLineWidth between glBegin and glEnd, which is why lines of different
        // width need batches of their own.
        bool inside = false;
        for (const auto& call : r.calls()) {
            if (call.name == "glBegin") inside = true;
            if (call.name == "glEnd") inside = false;
            if (call.name == "glLineWidth") {
                EXPECT_FALSE(inside);
                widths.push_back(call.args[0]);
            }
        }
        // All of these widths have exact binary values, so they compare equal even after a
        // conversion between float and double.
        EXPECT_EQ(widths, (std::vector<double>{0.75, 1.5, 1, 3, 1}));
    }
}

// The depth test is off for the grid, unless hidden lines are shown; always off
// for the axes, and on again afterwards.
TEST(GLGlobalSettings, GridHidesBehindModelsInHiddenLineMode) {
    viewer_test::SettingsGuard settings;
    ParallelView view;
    for (bool hidden_line : {false, true}) {
        Oxel::GLHiddenLineMode = hidden_line;
        GLGlobalSettings frame(scene_with(Oxel::background_color));
        // The test is switched on before the recording starts, so the check at the end shows that
        // Draw leaves it on.
        glEnable(GL_DEPTH_TEST);
        GLRecorder r;
        frame.Draw();
        std::size_t depth_off = 0;
        for (const auto& call : r.calls()) {
            // The grid is the first batch. Stopping at its glBegin keeps the glDisable for the
            // axes out of the count.
            if (call.name == "glBegin") break;
            depth_off += call.name == "glDisable" && call.args[0] == GL_DEPTH_TEST;
        }
        EXPECT_EQ(depth_off, hidden_line ? 0u : 1u);
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
    }
}

TEST(GLGlobalSettings, SkyDomeOnlyInSolidStyleForSkies) {
    viewer_test::SettingsGuard settings;
    ParallelView view;
    const struct {
        std::int32_t background;
        int style;
        unsigned rows, columns;
    } cases[] = {
        {Oxel::background_color, 4, 0, 0},   {Oxel::background_fit_image, 4, 0, 0}, {Oxel::physical_sky, 2, 0, 0},
        {Oxel::physical_sky, 3, 0, 0},       {Oxel::physical_sky, 4, 64, 128},     {Oxel::sky_color, 4, 2, 4},
        {Oxel::spherical_sky, 4, 256, 512},
    };
    for (const auto& c : cases) {
        Oxel::GLRenderStyle = c.style;
        GLGlobalSettings frame(scene_with(c.background));
        GLRecorder r;
        frame.Draw();
        const auto strips = r.Of("glDrawArrays");
        EXPECT_EQ(strips.size(), c.rows) << "type " << c.background << " in style " << c.style;
        EXPECT_EQ(frame.GetDomeRows(), c.rows);
        // A row holds one cell more than it has columns, since the last cell closes the ring: the
        // sky colour dome has 2 x 5 = 10 cells.
        EXPECT_EQ(frame.GetDomeCells().size(), std::size_t(c.rows) * (c.columns + (c.rows ? 1 : 0)));
        for (std::size_t e = 0; e < strips.size(); ++e) {
            EXPECT_EQ(strips[e].args[0], GL_QUAD_STRIP);
            // A cell is two vertices, upper and lower, and the rows lie one after another in a
            // single array. With 128 columns a strip takes 258 vertices, so row 1 starts at vertex
            // 258 and row 2 at 516.
            EXPECT_EQ(strips[e].args[1], 2.0 * e * (c.columns + 1));
            EXPECT_EQ(strips[e].args[2], 2.0 * (c.columns + 1));
        }
        if (!strips.empty()) {
            // Vertex and colour arrays are let go after the dome.
            EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
            EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY));
        }
    }
}

TEST(GLGlobalSettings, DomeRowsRunFromPoleToPoleOnTheUnitSphere) {
    SceneHandle scene = scene_with(Oxel::sky_color);
    scene->EditGlobalSettings()->backgroundColor = x::shading_color(0.5f, 0.25f, 1.0f);
    GLGlobalSettings frame(scene);
    // The dome is built directly, without Draw, so this test needs neither a view nor a recorder.
    frame.BuildSkyDome();
    ASSERT_EQ(frame.GetDomeRows(), 2u);
    ASSERT_EQ(frame.GetDomeRowLength(), 5u);
    const auto& cells = frame.GetDomeCells();
    for (unsigned e = 0; e < 2; ++e)
        for (unsigned i = 0; i < 5; ++i) {
            const auto& cell = cells[e * 5 + i];
            for (const auto* v : {&cell.upper, &cell.lower}) {
                const x::vec3 p(v->position[0], v->position[1], v->position[2]);
                EXPECT_NEAR(x::length(p), 1, 1e-5f);
                EXPECT_EQ(v->colour[0], 128);
                EXPECT_EQ(v->colour[1], 64);
                EXPECT_EQ(v->colour[2], 255);
            }
            // Heights run linearly from the south pole; columns go once around.
            EXPECT_NEAR(cell.lower.position[2], -1 + float(e), 1e-6f);
            EXPECT_NEAR(cell.upper.position[2], float(e), 1e-6f);
            // The upper ring of row 0 is the equator. At the poles x and y vanish and an azimuth
            // would mean nothing.
            if (e == 0) {
                const float phi = std::atan2(cell.upper.position[1], cell.upper.position[0]);
                // Sine and cosine are compared because atan2 answers within -pi to pi: column 3
                // comes back as -pi/2 where the formula gives 3pi/2, and column 4 as 0 where it
                // gives 2pi.
                EXPECT_NEAR(std::cos(phi), std::cos(6.2831853f * float(i) / 4), 1e-5f);
                EXPECT_NEAR(std::sin(phi), std::sin(6.2831853f * float(i) / 4), 1e-5f);
            }
        }
}

// The dome shows the physical sky around the eye as the global frame turns it: its
// brightest vertex lies in the azimuth of the sun the sky frame places in the world.
TEST(GLGlobalSettings, DomeIsBrightestUnderTheSun) {
    for (float turn : {0.0f, 1.5707964f, 2.5f}) {
        SceneHandle scene = scene_with(Oxel::physical_sky);
        GlobalSettings& g = *scene->EditGlobalSettings();
        ASSERT_TRUE(g.SetSunDirection(x::vec3(0.6f, 0, 0.8f)));
        g.skyFrame = x::transform::from_euler_angles(0, 0, turn);
        // The sun direction is given in the sky frame's own axes. A quarter turn takes (0.6, 0,
        // 0.8) to (0, 0.6, 0.8) in the world.
        const x::vec3 sun = g.skyFrame.apply_vector(g.GetSunDirection());
        // No channel clipped: the sun's direction itself reads about 0.8.
        const x::shading_color at_sun = g.GetSkyRadiance(sun);
        g.skyIntensity = 0.8f / std::fmax(at_sun.r, std::fmax(at_sun.g, at_sun.b));

        GLGlobalSettings frame(scene);
        frame.BuildSkyDome();
        // Starting below zero lets even a black vertex be taken, so a direction is set after the
        // first cell.
        int best = -1;
        x::vec3 best_direction;
        for (const auto& cell : frame.GetDomeCells()) {
            const int sum = cell.upper.colour[0] + cell.upper.colour[1] + cell.upper.colour[2];
            // Clipped channels would make different vertices look equally bright, and the search
            // would then keep just the first of them.
            ASSERT_LT(cell.upper.colour[0], 255);
            if (sum <= best) continue;
            best = sum;
            // Dome positions are in the sky frame's axes too, so they are turned into the world
            // before they are compared with the sun.
            best_direction = g.skyFrame.apply_vector(
                x::vec3(cell.upper.position[0], cell.upper.position[1], cell.upper.position[2]));
        }
        // The physical sky is brightest low over the horizon under the sun: the
        // brightest vertex lies in the sun's azimuth, within a column of the grid.
        const x::vec3 a = x::normalize(x::vec3(best_direction.x, best_direction.y, 0));
        const x::vec3 b = x::normalize(x::vec3(sun.x, sun.y, 0));
        // A larger cosine means a smaller angle: one of 128 columns spans about 2.8 degrees, whose
        // cosine is about 0.9988.
        EXPECT_GT(x::dot(a, b), std::cos(6.2831853f / 128)) << "turned by " << turn;
        EXPECT_GT(best_direction.z, 0) << "above the horizon";
    }
}

TEST(GLGlobalSettings, SkyPortalsDarkenTheLowerEdges) {
    SceneHandle scene = scene_with(Oxel::sky_color);
    scene->EditGlobalSettings()->backgroundColor = x::shading_color(1, 1, 1);
    scene->EditGlobalSettings()->skyPortalsPresent = true;
    GLGlobalSettings frame(scene);
    frame.BuildSkyDome();
    for (const auto& cell : frame.GetDomeCells()) {
        // This holds in every row, so each one runs from the background colour at its top to black
        // at its bottom. Neighbouring rows thus differ in colour along their common ring and
        // cannot share its vertices, which is why a cell keeps both an upper and a lower one.
        EXPECT_EQ(cell.upper.colour[0], 255);
        EXPECT_EQ(cell.lower.colour[0], 0);
    }
}

}  // namespace
