// The material editor from end to end: the box example's glass sphere gets another
// colour in the editor, Apply writes it into the scene, and a render of the scene
// then differs from the one before on the sphere alone.
#include "Interface/material_editor.h"

#include "core/image/image.h"
#include "core/kinds/camera.h"
#include "core/shading/texture_layers.h"
#include "gui_input.h"
#include "material_editor_fixture.h"

#include <fx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// Whether the camera's ray through the image point meets the sphere.
bool meets_sphere(const Oxel::Camera& camera, float x, float y, const x::vec3& centre, float radius) {
    const x::Ray ray = camera.GenerateRay(x, y);
    const x::vec3 d = ray.direction, o = ray.origin - centre;
    const double a = double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z;
    const double b = 2.0 * (double(o.x) * d.x + double(o.y) * d.y + double(o.z) * d.z);
    const double c = double(o.x) * o.x + double(o.y) * o.y + double(o.z) * o.z - double(radius) * radius;
    const double disc = b * b - 4 * a * c;
    return disc >= 0 && (-b + std::sqrt(disc)) > 0;
}

bool differs(const x::rgbf& a, const x::rgbf& b) {
    const float da[3] = {a.r, a.g, a.b}, db[3] = {b.r, b.g, b.b};
    for (int k = 0; k < 3; ++k)
        if (std::fabs(da[k] - db[k]) > 0.01f + 0.02f * std::max(std::fabs(da[k]), std::fabs(db[k]))) return true;
    return false;
}

}  // namespace

// The glass's refracted colour, a grey of 0.9, becomes a red through its layer's
// button, and Apply writes it into the scene. The render after it differs from the
// one before only where the glass sphere shows or sends light. The pixels inside
// the sphere's outline as the camera projects it (a pixel counts when the ray
// through any of its corners meets the sphere) nearly all change, and they are
// most of the changed ones: the rest is the sphere's image in the mirror sphere
// beside it and the tinted light it lets through onto the floor (80 % inside at
// this size). Nothing above the sphere changes.
TEST(GuiMaterialEditorEndToEnd, GlassColourChangesOnlyTheSphere) {
    NEED_DISPLAY();
    MainWindowFixture f;
    InitLanguageTable(nullptr);
    open_direct_box(*f.window);
    const x::iconnector<Oxel::Scene> scene = x::iconnector<Oxel::Scene>::from_block(GlobalKernel.ActiveScene().block());
    auto& camera = dynamic_cast<Oxel::Camera&>(*scene->activeCamera.get());
    camera.SetResolution(96, 72);
    x::iconnector<Oxel::Model> glass;
    for (std::size_t i = 0; i < scene->models.size(); ++i)
        if (scene->models[i]->HasName(x::string("Glass Sphere")))
            glass = x::iconnector_cast<Oxel::Model>(scene->models[i]);
    ASSERT_FALSE(glass.empty());
    x::any radius;
    ASSERT_TRUE(glass->surface->GetParameterByPath(x::string("Radius"), radius, nullptr));
    const x::vec3 centre = glass->frame.origin;

    x::float_image before;
    ASSERT_TRUE(GlobalKernel.Render(before));
    {
        ModelList models;
        models.push_back(glass);
        dMaterialEditor d(f.window, nullptr, dMaterialEditor::material_mode);
        d.SetModels(models, 0);
        d.create();
        LayerSection* refraction = nullptr;
        for (std::size_t i = 0; i < d.sections[0].size(); ++i)
            if (std::string(d.sections[0][i].name.c_str()).rfind("./Refraction/", 0) == 0) refraction = &d.sections[0][i];
        ASSERT_NE(refraction, nullptr);
        ASSERT_EQ(refraction->layers.size(), 1u);
        {
            ModalSteps steps({[](FX::FXWindow* w) {
                auto* dialog = dynamic_cast<FX::FXColorDialog*>(w);
                ASSERT_NE(dialog, nullptr);
                dialog->setRGBA(FXRGB(230, 60, 40));
                ModalSteps::end(w, true);
            }});
            EXPECT_EQ(send(d, refraction->layers[0].button, FX::SEL_COMMAND, dMaterialEditor::ID_COLOR_LAYER), 1);
            EXPECT_EQ(steps.unexpected, 0);
        }
        EXPECT_EQ(d.handle(d.applyButton, FXSEL(FX::SEL_COMMAND, dMaterialEditor::ID_APPLY), nullptr), 1);
        d.handle(&d, FXSEL(FX::SEL_CLOSE, 0), nullptr);
    }
    EXPECT_EQ(GlobalKernel.ActiveScene().block(), scene.block());
    x::float_image after;
    ASSERT_TRUE(GlobalKernel.Render(after));
    ASSERT_EQ(after.columns(), before.columns());
    ASSERT_EQ(after.rows(), before.rows());

    int inside = 0, insideChanged = 0, changed = 0, top = int(before.rows()), changedAbove = 0;
    for (std::uint32_t y = 0; y < before.rows(); ++y)
        for (std::uint32_t x = 0; x < before.columns(); ++x) {
            bool in = false;
            for (int corner = 0; corner < 4 && !in; ++corner)
                in = meets_sphere(camera, float(x + (corner & 1)), float(y + (corner >> 1)), centre, radius.get_real());
            const bool change = differs(before.at(x, y), after.at(x, y));
            inside += in;
            insideChanged += in && change;
            changed += change;
            if (in) top = std::min(top, int(y));
        }
    // Walls, ceiling and lamp above the sphere neither show it nor get light from it.
    for (int y = 0; y + 4 < top; ++y)
        for (std::uint32_t x = 0; x < before.columns(); ++x) changedAbove += differs(before.at(x, y), after.at(x, y));
    std::printf("sphere outline: %d pixels, %d of them changed; changed in all: %d (%.1f %% inside the outline)\n",
                inside, insideChanged, changed, changed ? 100.0 * insideChanged / changed : 0.0);
    ASSERT_GT(inside, 100) << "the sphere is not in the picture";
    EXPECT_EQ(changedAbove, 0) << "pixels above the sphere changed";
    EXPECT_GE(insideChanged * 100, inside * 95) << "the sphere's own pixels did not change";
    EXPECT_GE(insideChanged * 4, changed * 3) << "most changes lie outside the sphere";
}
