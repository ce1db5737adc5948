// The "Fixed OpenGL Shader" and the viewer's drawing settings.
#include "gl_recorder.h"
#include "viewer_test.h"

#include "core/kinds/appearance/shader.h"
#include "core/object/objectstack.h"
#include "engine/scene/scene.h"
#include "modules/materials/materials.h"
#include "viewer/drawing/drawing_settings.h"
#include "viewer/objects/gl_model.h"
#include "viewer/drawing/preview_drawing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace {

using viewer_test::GLRecorder;

// Draws small square meshes through an Oxel::Shader and checks the result in three ways: the GL
// calls a GLRecorder captures, the material state read back from GL, and the pixels of a finished
// frame. The drawing that the shader calls, the model shader handle and the render style are
// process-wide, so a test that draws puts in place what it needs first. The remaining tests
// compare the viewer's startup settings and run the scene commands that fill or empty the shader
// handle. Expected diffuse colours are reflectance times this constant.
constexpr float inverse_pi = 0.31830988618f;

// Goes through the module registry, as the viewer would. dynamic_cast gives null both for a null
// module and for one of another type, so either case returns an empty connector that the caller
// can assert on.
x::iconnector<Oxel::Shader> new_shader() {
    Oxel::Handle h = viewer_test::NewModule("Fixed OpenGL Shader", Oxel::type_shader);
    auto* shader = dynamic_cast<Oxel::Shader*>(h.get());
    return shader ? x::iconnector_cast<Oxel::Shader>(h) : x::iconnector<Oxel::Shader>();
}

// A square mesh model with a new material: the registry's module of that name, or
// the Lambert "Diffuse Material", which the registry does not offer.
x::iconnector<Oxel::Model> diffuse_square(const char* material, float x0, float y0, float size) {
    // The std::string makes this a comparison of text; == on two char pointers would compare
    // addresses. The name must not be null.
    const bool lambert = material == std::string("Diffuse Material");
    x::iconnector<Oxel::Model> model = viewer_test::NewModel("Triangular Mesh", lambert ? nullptr : material);
    if (lambert) model->material = Oxel::NewDiffuseMaterial();
    viewer_test::MakeSquare(*model, x0, y0, size);
    return model;
}

// GL writes four floats for a colour but a single one for GL_SHININESS, so the array starts at
// zero and the exponent is read from element 0.
std::array<float, 4> front_material(GLenum name) {
    std::array<float, 4> v{};
    glGetMaterialfv(GL_FRONT, name, v.data());
    return v;
}

// The colour channels get a tolerance because they pass through float arithmetic such as 0.6 / pi
// = 0.19099; alpha must be exactly 1.
void expect_colour(const std::array<float, 4>& got, float r, float g, float b, const char* what) {
    EXPECT_NEAR(got[0], r, 1e-6f) << what;
    EXPECT_NEAR(got[1], g, 1e-6f) << what;
    EXPECT_NEAR(got[2], b, 1e-6f) << what;
    EXPECT_EQ(got[3], 1.0f) << what;
}

TEST(FixedShader, IsRegisteredAsAShader) {
    const Oxel::Linker& linker = viewer_test::TestKernel().GetLinker();
    bool listed = false;
    for (const x::string& name : linker.GetModuleNames(Oxel::type_shader)) listed |= name == "Fixed OpenGL Shader";
    EXPECT_TRUE(listed);
    x::iconnector<Oxel::Shader> shader = new_shader();
    ASSERT_FALSE(shader.empty());
    EXPECT_EQ(shader->GetModuleType(), 23);
    EXPECT_EQ(shader->GetModuleName(), "Fixed OpenGL Shader");
    EXPECT_EQ(shader->GetModuleVersion(), "1.02");
    EXPECT_EQ(shader->GetName(), "Fixed OpenGL Shader");
}

// Only the diffuse colour carries the factor 1 / pi: reflectance 0.5 becomes 0.15915, while
// ambient, specular and emission arrive as they were set. The rows without a shininess expect the
// exponent 12.8.
TEST(FixedShader, TurnsTheMaterialIntoFixedFunctionState) {
    struct Case {
        const char* what;
        const char* material;
        float shininess;  // < 0: not set
        bool emits;
        std::array<float, 3> ambient, diffuse, specular, emission;
        float exponent;
    } cases[] = {
        {"diffuse 0.5 only", "Diffuse Material", -1, false, {0, 0, 0}, {0.5f * inverse_pi, 0.5f * inverse_pi, 0.5f * inverse_pi},
         {0, 0, 0}, {0, 0, 0}, 12.8f},
        {"Whitted, shininess 64", "Whitted Material", 64, false, {0.1f, 0.2f, 0.3f}, {0.6f * inverse_pi, 0, 0.3f * inverse_pi},
         {0.25f, 0.25f, 0.25f}, {0, 0, 0}, 64},
        {"an emitter", "Diffuse Material", -1, true, {0, 0, 0}, {0.5f * inverse_pi, 0.5f * inverse_pi, 0.5f * inverse_pi},
         {0, 0, 0}, {1, 0.5f, 0.25f}, 12.8f},
    };
    // Draw returns false while no drawing is installed, so this comes before the first shader is
    // used and does not rely on what an earlier test left.
    Oxel::InstallPreviewDrawing();
    for (const Case& c : cases) {
        x::iconnector<Oxel::Model> model = diffuse_square(c.material, 0, 0, 1);
        if (c.material == std::string("Diffuse Material")) {
            viewer_test::SetChannelColour(model->material, "Reflectance", 0.5f, 0.5f, 0.5f);
        } else {
            viewer_test::SetChannelColour(model->material, "Ambient", 0.1f, 0.2f, 0.3f);
            viewer_test::SetChannelColour(model->material, "Diffuse", 0.6f, 0, 0.3f);
            viewer_test::SetChannelColour(model->material, "Specular", 0.25f, 0.25f, 0.25f);
            ASSERT_TRUE(model->material->SetParameterByPath(x::string("Shininess"), x::any(c.shininess), nullptr));
        }
        // The emittance hangs on the model, not on its material, so the emitter row has the same
        // diffuse colour as the first row and differs in emission alone.
        if (c.emits) {
            model->emittance = viewer_test::NewModule("Diffuse Light", Oxel::type_emittance);
            viewer_test::SetChannelColour(model->emittance, "Radiance", 1, 0.5f, 0.25f);
        }
        x::iconnector<Oxel::Shader> shader = new_shader();
        // Created for each case after the model is set up, so the counts below belong to one Draw.
        GLRecorder r;
        ASSERT_TRUE(shader->Draw(model.get()));
        expect_colour(front_material(GL_AMBIENT), c.ambient[0], c.ambient[1], c.ambient[2], c.what);
        expect_colour(front_material(GL_DIFFUSE), c.diffuse[0], c.diffuse[1], c.diffuse[2], c.what);
        expect_colour(front_material(GL_SPECULAR), c.specular[0], c.specular[1], c.specular[2], c.what);
        expect_colour(front_material(GL_EMISSION), c.emission[0], c.emission[1], c.emission[2], c.what);
        EXPECT_NEAR(front_material(GL_SHININESS)[0], c.exponent, 1e-4f) << c.what;
        // Back faces alike; the material first, then the surface filled.
        EXPECT_EQ(r.Of("glMaterialfv").size(), 4u);
        // The read-back above asks for GL_FRONT alone; the face argument of the recorded calls is
        // what shows that back faces get the same colours.
        for (const auto& call : r.Of("glMaterialfv")) EXPECT_EQ(call.args[0], GL_FRONT_AND_BACK);
        // front() on an empty list is undefined, so an empty recording must end the test here.
        ASSERT_FALSE(r.calls().empty());
        EXPECT_EQ(r.calls().front().name, "glMaterialfv");
        EXPECT_EQ(r.Count("glDrawElements"), 1u) << c.what;
    }
}

TEST(FixedShader, DrawsNothingWithoutTheViewer) {
    x::iconnector<Oxel::Model> model = diffuse_square("Diffuse Material", 0, 0, 1);
    x::iconnector<Oxel::Shader> shader = new_shader();
    // The drawing is static and shared by every shader. It is cleared only after the model and
    // shader exist, and must be installed again below or later draws in this process would fail
    // too.
    Oxel::Shader::SetDrawing(nullptr);
    GLRecorder r;
    EXPECT_FALSE(shader->Draw(model.get()));
    EXPECT_TRUE(r.calls().empty());
    Oxel::InstallPreviewDrawing();
    EXPECT_TRUE(shader->Draw(model.get()));
    // A clone draws with what it derives itself.
    x::iconnector<Oxel::Shader> copy = x::iconnector_cast<Oxel::Shader>(shader->Clone());
    ASSERT_FALSE(copy.empty());
    EXPECT_TRUE(copy->Draw(model.get()));
    // The drawing is installed again by now, so this false comes from the null model.
    EXPECT_FALSE(shader->Draw(nullptr));
}

// One shader instance draws every model; each shows its own material.
TEST(FixedShader, TwoModelsKeepTheirOwnColours) {
    viewer_test::SettingsGuard settings;
    // The squares span x from -6 to -2 and from 2 to 6, with y from -2 to 2. At 40 pixels per unit
    // their centres lie 160 pixels left and right of the window's middle, where the pixels are
    // sampled.
    x::iconnector<Oxel::Model> red = diffuse_square("Diffuse Material", -6, -2, 4);
    x::iconnector<Oxel::Model> green = diffuse_square("Diffuse Material", 2, -2, 4);
    viewer_test::SetChannelColour(red->material, "Reflectance", 0.9f, 0.1f, 0);
    viewer_test::SetChannelColour(green->material, "Reflectance", 0, 0.6f, 0.2f);
    // GLModelShader returns a reference, so this replaces the shared handle itself, and both
    // Render calls draw with the same instance. A colour kept from the red model would show up in
    // the green one.
    Oxel::GLModelShader() = new_shader();
    Oxel::GLRenderStyle = 4;

    viewer_test::BeginFrame();
    viewer_test::LookDownOrtho(16);
    viewer_test::HeadLight(3);
    Oxel::GLModel(red).Render();
    Oxel::GLModel(green).Render();
    // Lighting is state of the GL context and would carry over into whatever is drawn next.
    glDisable(GL_LIGHTING);
    const viewer_test::Frame f = viewer_test::ReadFrame();
    viewer_test::SaveFrame(f, "shader_two_models");
    // Lambert under a light of strength 3 straight on: 3 x reflectance / pi.
    auto expect_pixel = [&f](int x, int y, float r, float g, float b) {
        const std::uint8_t* p = f.at(x, y);
        const float want[3] = {r, g, b};
        for (int k = 0; k < 3; ++k) {
            // For reflectance 0.9 this is 3 x 0.9 / pi = 0.859, or 219 of 255; for 0.6 it is 146.
            // The cap matches GL's clamping at full intensity, and the tolerance of two levels
            // leaves room for rounding.
            const float v = std::min(1.0f, 3 * want[k] * inverse_pi) * 255;
            EXPECT_NEAR(p[k], v, 2.0f) << "pixel " << x << ", " << y << " channel " << k;
        }
    };
    expect_pixel(320 - 160, 240, 0.9f, 0.1f, 0);
    expect_pixel(320 + 160, 240, 0, 0.6f, 0.2f);
}

TEST(DrawingSettings, StartInWireframeWithInstanceBoxes) {
    const viewer_test::Settings& s = viewer_test::StartupSettings();
    EXPECT_EQ(s.render_style, 2);
    EXPECT_FALSE(s.hidden_line);
    EXPECT_FALSE(s.wireframe_selection);
    EXPECT_FALSE(s.coloured_wireframe);
    EXPECT_EQ(s.instance_mode, 1);
    EXPECT_FALSE(s.pick_instances);
    // The three channels are copied into vectors so that EXPECT_EQ compares and prints values;
    // arrays would compare as pointers.
    EXPECT_EQ(std::vector<int>(s.model_colour, s.model_colour + 3), (std::vector<int>{200, 200, 200}));
    EXPECT_EQ(std::vector<int>(s.package_colour, s.package_colour + 3), (std::vector<int>{180, 172, 164}));
    EXPECT_FALSE(s.has_shader);
}

// The scene's shader commands fill the one handle the viewer draws with.
TEST(DrawingSettings, SceneCommandsSetTheModelShader) {
    viewer_test::SettingsGuard settings;
    Oxel::ObjectStack stack(&viewer_test::TestKernel());
    Oxel::Scene scene;
    // The command paths below go through "./Models/", so the scene gets one plain model there,
    // owned by the handle.
    scene.SetChild(x::string("./Models/"), Oxel::Handle::owning(new Oxel::Model()), 0);
    ASSERT_TRUE(scene.ExecuteCommandByPath(x::string("./Models/Set All Shaders To Fixed OpenGL Shader"), &stack));
    // Must hold before the handle is dereferenced on the next line.
    ASSERT_FALSE(Oxel::GLModelShader().empty());
    EXPECT_EQ(Oxel::GLModelShader()->GetModuleName(), "Fixed OpenGL Shader");
    // Resetting leaves the handle empty; it does not put another shader in its place.
    ASSERT_TRUE(scene.ExecuteCommandByPath(x::string("./Models/Reset All Shaders"), &stack));
    EXPECT_TRUE(Oxel::GLModelShader().empty());
}

}  // namespace
