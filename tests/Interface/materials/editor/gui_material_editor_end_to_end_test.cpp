// The material editor from end to end: the box example's glass sphere gets another
// colour in the editor, Apply writes it into the scene, and a render of the scene
// then differs from the one before on the sphere alone.
#include "Interface/materials/editor/material_editor.h"

#include "core/image/image.h"
#include "core/kinds/render/camera.h"
#include "core/shading/textures/texture_layers.h"
#include "gui_input.h"
#include "material_editor_fixture.h"

#include <fx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

struct Ball {
    x::vec3 centre;
    double radius = 0;
};

// The nearest distance along o + t d (t > 0) at which the line meets the ball, or -1.
double meet(const x::vec3& o, const x::vec3& d, const Ball& b) {
    const double ox = double(o.x) - b.centre.x, oy = double(o.y) - b.centre.y, oz = double(o.z) - b.centre.z;
    const double a = double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z;
    const double h = ox * d.x + oy * d.y + oz * d.z;
    const double c = ox * ox + oy * oy + oz * oz - b.radius * b.radius;
    const double disc = h * h - a * c;
    if (disc < 0) return -1;
    const double near = (-h - std::sqrt(disc)) / a, far = (-h + std::sqrt(disc)) / a;
    return near > 1e-9 ? near : far > 1e-9 ? far : -1;
}

// Where the glass sphere shows or sends light along a camera ray, in the box lit by
// its ceiling lamp alone: the ray meets the glass; or it meets the mirror sphere
// first and the mirror's reflection finds the glass (or floor it lights); or it
// meets the floor (z = 0) where some point of the lamp is seen through the glass, or
// where the glass shows in the mirror (the lamp's light reaches it through both).
enum class Reach { none, direct, mirrored, lit_through };

Reach glass_reach(const x::vec3& o, const x::vec3& d, const Ball& glass, const Ball& mirror, bool mirrored = false) {
    // A convex mirror never shows itself: a reflected ray leaves it.
    const double tg = meet(o, d, glass), tm = mirrored ? -1 : meet(o, d, mirror);
    if (tg > 0 && (tm < 0 || tg < tm)) return mirrored ? Reach::mirrored : Reach::direct;
    if (tm > 0) {
        const x::vec3 p(float(o.x + tm * d.x), float(o.y + tm * d.y), float(o.z + tm * d.z));
        x::vec3 n(float(p.x - mirror.centre.x), float(p.y - mirror.centre.y), float(p.z - mirror.centre.z));
        const double len = std::sqrt(double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z);
        n = x::vec3(float(n.x / len), float(n.y / len), float(n.z / len));
        const double dn = double(d.x) * n.x + double(d.y) * n.y + double(d.z) * n.z;
        const x::vec3 r(float(d.x - 2 * dn * n.x), float(d.y - 2 * dn * n.y), float(d.z - 2 * dn * n.z));
        return glass_reach(p, r, glass, mirror, true) != Reach::none ? Reach::mirrored : Reach::none;
    }
    if (d.z >= 0) return Reach::none;
    const double tf = -double(o.z) / d.z;
    const x::vec3 p(float(o.x + tf * d.x), float(o.y + tf * d.y), 0.0f);
    // The lamp: x in [-0.25, 0.25], y in [-0.05, 0.45] at z = 1.995 (examples/make_examples.sh).
    for (int i = 0; i <= 8; ++i)
        for (int j = 0; j <= 8; ++j) {
            const x::vec3 q(float(-0.25 + 0.5 * i / 8), float(-0.05 + 0.5 * j / 8), 1.995f);
            const x::vec3 s(q.x - p.x, q.y - p.y, q.z - p.z);
            const double t = meet(p, s, glass);
            if (t > 0 && t < 1) return Reach::lit_through;
        }
    if (mirrored) return Reach::none;
    // Light the mirror sphere sends through the glass onto the floor: the floor point
    // sees the glass in the mirror.
    for (int i = 1; i < 32; ++i)
        for (int j = 0; j < 64; ++j) {
            const double theta = M_PI * i / 32, phi = 2 * M_PI * j / 64;
            const x::vec3 n(float(std::sin(theta) * std::cos(phi)), float(std::sin(theta) * std::sin(phi)),
                            float(std::cos(theta)));
            const x::vec3 m(float(mirror.centre.x + mirror.radius * n.x), float(mirror.centre.y + mirror.radius * n.y),
                            float(mirror.centre.z + mirror.radius * n.z));
            const x::vec3 in(m.x - p.x, m.y - p.y, m.z - p.z);
            const double dn = double(in.x) * n.x + double(in.y) * n.y + double(in.z) * n.z;
            if (dn >= 0) continue;
            const x::vec3 r(float(in.x - 2 * dn * n.x), float(in.y - 2 * dn * n.y), float(in.z - 2 * dn * n.z));
            if (meet(m, r, glass) > 0) return Reach::lit_through;
        }
    return Reach::none;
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
// one before only where the glass sphere shows or sends light: nearly every pixel of
// its outline changes, and at least 95 % of the changed pixels are the sphere's own,
// its image in the mirror sphere beside it, or the floor it lights through, directly
// or by the mirror (98.5 % at this size; the outline alone holds 80 %). Nothing
// above the sphere changes.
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
    auto ball = [&](const char* name) {
        Ball b;
        for (std::size_t i = 0; i < scene->models.size(); ++i)
            if (scene->models[i]->HasName(x::string(name))) {
                const auto& model = static_cast<const Oxel::Model&>(*scene->models[i].get());
                x::any radius;
                EXPECT_TRUE(model.surface->GetParameterByPath(x::string("Radius"), radius, nullptr)) << name;
                b.radius = radius.get_real();
                b.centre = model.frame.origin;
            }
        return b;
    };
    const Ball glassBall = ball("Glass Sphere"), mirrorBall = ball("Mirror Sphere");
    ASSERT_GT(glassBall.radius, 0);
    ASSERT_GT(mirrorBall.radius, 0);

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
        close_dropping(d);
    }
    EXPECT_EQ(GlobalKernel.ActiveScene().block(), scene.block());
    x::float_image after;
    ASSERT_TRUE(GlobalKernel.Render(after));
    ASSERT_EQ(after.columns(), before.columns());
    ASSERT_EQ(after.rows(), before.rows());

    // A pixel is the glass sphere's when the ray through any of its corners or its
    // centre finds the glass directly, in the mirror or through the light on the floor.
    int inside = 0, insideChanged = 0, changed = 0, changedReached = 0, top = int(before.rows()), changedAbove = 0;
    for (std::uint32_t y = 0; y < before.rows(); ++y)
        for (std::uint32_t x = 0; x < before.columns(); ++x) {
            bool in = false, reached = false;
            const float points[5][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0.5f, 0.5f}};
            for (const auto& at : points) {
                const x::Ray ray = camera.GenerateRay(float(x) + at[0], float(y) + at[1]);
                const Reach r = glass_reach(ray.origin, ray.direction, glassBall, mirrorBall);
                in = in || r == Reach::direct;
                reached = reached || r != Reach::none;
            }
            const bool change = differs(before.at(x, y), after.at(x, y));
            inside += in;
            insideChanged += in && change;
            changed += change;
            changedReached += reached && change;
            if (in) top = std::min(top, int(y));
        }
    // Walls, ceiling and lamp above the sphere neither show it nor get light from it.
    for (int y = 0; y + 4 < top; ++y)
        for (std::uint32_t x = 0; x < before.columns(); ++x) changedAbove += differs(before.at(x, y), after.at(x, y));
    std::printf("sphere outline: %d pixels, %d of them changed; changed in all: %d, %d where the glass shows or "
                "sends light (%.1f %%), %d inside its outline\n",
                inside, insideChanged, changed, changedReached, changed ? 100.0 * changedReached / changed : 0.0,
                insideChanged);
    ASSERT_GT(inside, 100) << "the sphere is not in the picture";
    EXPECT_EQ(changedAbove, 0) << "pixels above the sphere changed";
    EXPECT_GE(insideChanged * 100, inside * 95) << "the sphere's own pixels did not change";
    EXPECT_GE(changedReached * 100, changed * 95) << "pixels changed where the glass sphere neither shows nor lights";
}
