// The three example scenes drawn by their model objects in every style, as a user
// of the viewer would see them through each scene's camera. Each frame is saved as a
// picture (VIEWER_SHOT_DIR) and checked for what the scene fixes.
#include "viewer_test.h"

#include "core/kinds/render/camera.h"
#include "core/kinds/appearance/surface.h"
#include "engine/scene/scene.h"
#include "engine/scene/light.h"
#include "viewer/drawing/drawing_settings.h"
#include "viewer/objects/gl_camera.h"
#include "viewer/objects/gl_cursor.h"
#include "viewer/objects/gl_global_settings.h"
#include "viewer/objects/gl_light.h"
#include "viewer/objects/gl_model.h"
#include "viewer/drawing/texture_cache.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>

namespace {

using Oxel::GLModel;
using viewer_test::frame_height;
using viewer_test::frame_width;

struct Example {
    std::vector<std::unique_ptr<GLModel>> models;
    x::transform eye;
    float field_of_view = 45;
};

Example load(const std::string& name) {
    Example e;
    Oxel::Kernel& kernel = viewer_test::TestKernel();
    const std::string file = std::string(OXEL_EXAMPLES) + "/" + name + ".qzx";
    EXPECT_TRUE(kernel.Load(x::string(file.c_str()))) << file;
    const Oxel::Scene& scene = *kernel.GetActiveSceneHandle()->get();
    for (const Oxel::Handle& h : scene.models)
        e.models.push_back(std::make_unique<GLModel>(x::iconnector_cast<Oxel::Model>(h)));
    const auto* camera = dynamic_cast<const Oxel::Camera*>(scene.activeCamera.get());
    EXPECT_TRUE(camera) << name << " has no camera";
    if (camera) {
        e.eye = camera->GetFrameConst();
        float width = 0, height = 0, focal = 0;
        if (camera->GetFilm(width, height, focal) && focal > 0)
            e.field_of_view = 2 * std::atan(0.5f * height / focal) * 180 / 3.14159265f;
    }
    return e;
}

// The passes of the scene drawing: in the solid styles a lit, filled model (light 0
// at the eye, diffuse and specular 2), everything else unlit lines.
void draw_models(const Example& e, int style) {
    Oxel::GLRenderStyle = style;
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    const GLfloat eye[4] = {e.eye.origin.x, e.eye.origin.y, e.eye.origin.z, 1};
    const GLfloat two[4] = {2, 2, 2, 1}, black[4] = {0, 0, 0, 1};
    glLightfv(GL_LIGHT0, GL_POSITION, eye);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, two);
    glLightfv(GL_LIGHT0, GL_SPECULAR, two);
    glLightfv(GL_LIGHT0, GL_AMBIENT, black);
    for (const auto& m : e.models) {
        if (style == 4 || (style == 3 && m->IsSelected())) {
            glEnable(GL_LIGHTING);
            glEnable(GL_LIGHT0);
            glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        } else {
            glDisable(GL_LIGHTING);
            glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        }
        m->Draw();
    }
    glDisable(GL_LIGHTING);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
}

void draw(const Example& e, int style) {
    viewer_test::BeginFrame();
    viewer_test::LookThrough(e.eye, e.field_of_view);
    draw_models(e, style);
}

// The mean colours of the bricks and of the mortar in the brick bitmap.
void brick_colours(x::vec3& brick, x::vec3& mortar) {
    const std::string file = std::string(OXEL_EXAMPLES) + "/textures/bricks.bmp";
    FIBITMAP* b = FreeImage_Load(FIF_BMP, file.c_str(), 0);
    ASSERT_TRUE(b) << file;
    double sum[2][3] = {}, count[2] = {};
    for (unsigned y = 0; y < FreeImage_GetHeight(b); ++y) {
        const BYTE* line = FreeImage_GetScanLine(b, int(y));
        for (unsigned x = 0; x < FreeImage_GetWidth(b); ++x) {
            const double c[3] = {double(line[3 * x + FI_RGBA_RED]), double(line[3 * x + FI_RGBA_GREEN]),
                                 double(line[3 * x + FI_RGBA_BLUE])};
            const int k = c[0] - c[1] > 50 ? 0 : 1;  // red bricks, grey mortar
            for (int i = 0; i < 3; ++i) sum[k][i] += c[i];
            ++count[k];
        }
    }
    FreeImage_Unload(b);
    ASSERT_GT(count[0], 0);
    ASSERT_GT(count[1], 0);
    brick = x::vec3(float(sum[0][0] / count[0]), float(sum[0][1] / count[0]), float(sum[0][2] / count[0]));
    mortar = x::vec3(float(sum[1][0] / count[1]), float(sum[1][1] / count[1]), float(sum[1][2] / count[1]));
}

// The share of the frame's pixels within `tolerance` of a colour in every channel.
double share_near(const viewer_test::Frame& f, const x::vec3& colour, float tolerance) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 2 < f.rgb.size(); i += 3)
        n += std::fabs(f.rgb[i] - colour.x) <= tolerance && std::fabs(f.rgb[i + 1] - colour.y) <= tolerance &&
             std::fabs(f.rgb[i + 2] - colour.z) <= tolerance;
    return double(n) / (f.rgb.size() / 3);
}

class ExampleFrames : public ::testing::Test {
protected:
    void SetUp() override { Oxel::GLTextureCache::Instance().CreateUnits(1); }
    void TearDown() override { Oxel::GLTextureCache::Instance().Release(); }
    viewer_test::SettingsGuard settings_;
};

TEST_F(ExampleFrames, EveryStyleShowsTheModels) {
    x::vec3 brick, mortar;
    brick_colours(brick, mortar);
    for (const char* name : {"box", "outdoor", "textured"}) {
        Example e = load(name);
        ASSERT_FALSE(e.models.empty()) << name;
        for (int style = 0; style <= 4; ++style) {
            draw(e, style);
            const viewer_test::Frame f = viewer_test::ReadFrame();
            viewer_test::SaveFrame(f, std::string(name) + "_style" + std::to_string(style));
            EXPECT_FALSE(f.flat()) << name << " in style " << style;
            if (std::string(name) == "textured" && style == 4) {
                EXPECT_GT(share_near(f, brick, 30), 0.005) << "no brick colour on screen";
                EXPECT_GT(share_near(f, mortar, 30), 0.005) << "no mortar colour on screen";
            }
        }
    }
}

// From straight above a selected sphere of the box, in wireframe: its pole, where the
// lines of the grid meet, is drawn in the selection colour at the view's centre.
TEST_F(ExampleFrames, SelectedSphereInWireframe) {
    Example e = load("box");
    GLModel* mirror = nullptr;
    for (const auto& m : e.models) {
        const Oxel::Model& model = *m->GetModel();
        if (model.GetSurface()->GetGeometry()->type_number() == 5 && model.frame.origin.x < 0) mirror = m.get();
    }
    ASSERT_TRUE(mirror);
    mirror->SetSelected(true);
    const x::vec3 centre = mirror->GetCenter();
    Oxel::GLRenderStyle = 2;
    viewer_test::BeginFrame();
    viewer_test::LookDownOrtho(3);
    glTranslatef(-centre.x, -centre.y, -centre.z);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    for (const auto& m : e.models) m->Draw();
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    const viewer_test::Frame f = viewer_test::ReadFrame();
    viewer_test::SaveFrame(f, "box_selected_sphere_from_above");
    const std::uint8_t* p = f.at(320, 240);
    EXPECT_NEAR(p[0], 217, 2);
    EXPECT_NEAR(p[1], 217, 2);
    EXPECT_NEAR(p[2], 0, 2);
}

// A viewer's eye at `eye` looking at `target`, the world's z axis up on the screen.
x::transform eye_towards(const x::vec3& eye, const x::vec3& target) {
    const x::vec3 z = x::normalize(target - eye);
    const x::vec3 x = x::normalize(x::cross(z, x::vec3(0, 0, 1)));
    return x::transform(x, x::cross(z, x), z, eye, x::transform::orthonormal);
}

// The outdoor example as the viewer shows it in solid style from behind its camera:
// the physical sky on the dome, the ground grid and the global frame's axes, the
// models, the sun's indicator, the camera's marker, the cursor, and a spot light
// added over the lawn. Its cone shows on screen while it is selected.
TEST_F(ExampleFrames, OutdoorLightsCameraCursorAndGlobalFrame) {
    Example e = load("outdoor");
    ASSERT_FALSE(e.models.empty());
    viewer_test::ViewGuard view;
    e.eye = eye_towards(x::vec3(7, -15, 6), x::vec3(-2.5f, 0, 2.5f));
    e.field_of_view = 50;

    const x::iconnector<Oxel::Scene> scene = *viewer_test::TestKernel().GetActiveSceneHandle();
    Oxel::GLGlobalSettings global_frame(scene);
    std::vector<std::unique_ptr<Oxel::GLObject>> others;
    for (const Oxel::Handle& h : scene->lights)
        others.push_back(std::make_unique<Oxel::GLLight>(x::iconnector_cast<Oxel::Light>(h)));
    for (const Oxel::Handle& h : scene->cameras)
        others.push_back(std::make_unique<Oxel::GLCamera>(x::iconnector_cast<Oxel::Camera>(h)));
    ASSERT_EQ(others.size(), 2u) << "the sun and the camera";
    others.back()->SetSelected(true);

    auto spot = x::iconnector<Oxel::Light>::owning(new Oxel::Light);
    spot->emittance = viewer_test::NewModule("Spot Light", Oxel::type_emittance);
    ASSERT_TRUE(spot->GetEmittanceModule()->SetParameterByPath(x::string("Hot Spot"), x::any(40.0f), nullptr));
    ASSERT_TRUE(spot->GetEmittanceModule()->SetParameterByPath(x::string("Fall Off"), x::any(60.0f), nullptr));
    spot->frame = x::transform(x::vec3(1, 0, 0), x::vec3(0, -1, 0), x::vec3(0, 0, -1), x::vec3(1.5f, -1, 3),
                               x::transform::orthonormal);
    spot->focusDistance = 3;
    Oxel::GLLight spot_light(spot);
    // The cursor where the viewer puts it in a new scene.
    Oxel::GLCursor cursor(x::transform(x::vec3(0, 1, 0), x::vec3(0, 0, -1), x::vec3(-1, 0, 0), x::vec3(1, 1, 0),
                                       x::transform::orthonormal));

    auto draw_all = [&] {
        viewer_test::BeginFrame();
        viewer_test::LookThrough(e.eye, e.field_of_view);
        Oxel::GLRenderStyle = 4;
        global_frame.Draw();
        draw_models(e, 4);
        for (const auto& o : others) o->Draw();
        spot_light.Draw();
        cursor.Draw();
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glDisable(GL_CULL_FACE);
        return viewer_test::ReadFrame();
    };
    const viewer_test::Frame plain = draw_all();
    spot_light.SetSelected(true);
    const viewer_test::Frame selected = draw_all();
    viewer_test::SaveFrame(plain, "outdoor_objects_solid");
    viewer_test::SaveFrame(selected, "outdoor_objects_solid_spot_selected");

    // The sky above the house: the dome's colours, not the clear colour, and not one
    // flat colour either.
    std::set<std::uint32_t> sky;
    for (int y = frame_height - 60; y < frame_height; ++y)
        for (int x = 0; x < frame_width; ++x) {
            const std::uint8_t* p = plain.at(x, y);
            sky.insert(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
        }
    EXPECT_GT(sky.size(), 10u) << "the dome is one flat colour";
    EXPECT_EQ(sky.count(115u << 16 | 121u << 8 | 128u), 0u) << "the clear colour shows through the dome";

    // The centre of the cone's base, where the published view projects it.
    const x::vec2 w = viewer_test::ProjectToWindow(spot->frame.origin + spot->frame.z_axis * spot->focusDistance);
    ASSERT_GE(w.x, 0);
    ASSERT_LT(w.x, frame_width);
    ASSERT_GE(w.y, 0);
    ASSERT_LT(w.y, frame_height);
    const std::uint8_t* before = plain.at(int(w.x), int(w.y));
    const std::uint8_t* after = selected.at(int(w.x), int(w.y));
    const int difference = std::abs(before[0] - after[0]) + std::abs(before[1] - after[1]) + std::abs(before[2] - after[2]);
    EXPECT_GT(difference, 30) << "the selected spot's cone does not show at (" << w.x << ", " << w.y << ")";
}

}  // namespace
