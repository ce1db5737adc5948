// The model object: boxes and centres, pick names, colours, solid shading,
// textures, hiding and moving.
#include "gl_recorder.h"
#include "viewer_test.h"

#include "core/kinds/appearance/material.h"
#include "core/shading/textures/bitmap_texture.h"
#include "engine/scene/modelpackage.h"
#include "viewer/drawing/drawing_settings.h"
#include "viewer/objects/gl_model.h"
#include "viewer/drawing/texture_cache.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Oxel::GLModel;
using Oxel::Model;
using viewer_test::At;
using viewer_test::ExpectNear;
using viewer_test::GLRecorder;
using viewer_test::PackageAt;
using viewer_test::PackageOf;
using viewer_test::SphereModel;

using ModelHandle = x::iconnector<Model>;

// A square mesh with a Whitted material whose channels have constant colours.
ModelHandle whitted_square(std::initializer_list<std::pair<const char*, x::vec3>> channels) {
    // The arguments are the lower left corner and the side, so this square runs from -1 to 1 both
    // ways. Some tests call MakeSquare again on the result to place the square elsewhere.
    ModelHandle m = viewer_test::NewModel("Triangular Mesh", "Whitted Material");
    viewer_test::MakeSquare(*m, -1, -1, 2);
    // Channels left out of the list are not touched, so an empty list leaves the material as
    // NewModel made it.
    for (const auto& c : channels) viewer_test::SetChannelColour(m->material, c.first, c.second.x, c.second.y, c.second.z);
    return m;
}

// The texture unit of the main window, for the length of a test.
struct TextureUnit {
    // The cache is one shared instance. Tests declare this struct before their models, so the
    // models are destroyed first and Release runs after them.
    TextureUnit() { Oxel::GLTextureCache::Instance().CreateUnits(1); }
    ~TextureUnit() { Oxel::GLTextureCache::Instance().Release(); }
};

// A pyramid whose base is `columns` x `rows` of one colour, with the given reduced
// levels (the half-size one last), each of its own colour.
x::iconnector<Oxel::ColorPyramid> pyramid(std::uint32_t columns, std::uint32_t rows,
                                         std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> levels) {
    auto p = x::iconnector<Oxel::ColorPyramid>::owning(new Oxel::ColorPyramid);
    // resize takes rows before columns, the reverse of this function's parameters.
    p->base.resize(rows, columns);
    for (const auto& l : levels) {
        x::image<x::rgb8> level;
        // The pairs are columns first, so {1000, 250} becomes resize(250, 1000).
        level.resize(l.second, l.first);
        p->levels.push_back(level);
    }
    return p;
}

// Puts a bitmap texture with this pyramid into the material's diffuse channel.
x::BitmapTexture& set_bitmap(Model& model, const x::iconnector<Oxel::ColorPyramid>& colour) {
    auto* bitmap = new x::BitmapTexture;
    bitmap->color = colour;
    // The model must carry an Oxel::Material, as whitted_square gives it, because the cast result
    // is used without a further check.
    auto* material = dynamic_cast<Oxel::Material*>(model.material.get());
    // This is a pointer to the material's own handle, so assigning through it puts the bitmap into
    // the material and hands over ownership.
    x::iconnector<x::texture>* diffuse = material->GetBrdfTexture(1);
    EXPECT_TRUE(diffuse);
    *diffuse = x::iconnector<x::texture>::owning(bitmap);
    // The reference holds only as long as the material keeps the texture. It lets a caller change
    // a field such as smooth after the bitmap is in place.
    return *bitmap;
}

TEST(GLModel, PackageCentreIsTheMeanOfItsInstances) {
    // The mean is (0 + 2 + 4) / 3 = 2 across and (0 + 0 + 6) / 3 = 2 up. The centre of the box
    // would be (2, 3, 0), so the two rules cannot be mistaken for each other.
    GLModel three(PackageAt({{0, 0, 0}, {2, 0, 0}, {4, 6, 0}}));
    ExpectNear(three.GetCenter(), x::vec3(2, 2, 0));
    x::vec3 min, max;
    ASSERT_TRUE(three.GetBoundingBox(min, max));
    // Each instance reaches 0.5 from its origin, so the box runs from 0 - 0.5 to 4 + 0.5 across
    // and to 6 + 0.5 up.
    ExpectNear(min, x::vec3(-0.5f, -0.5f, -0.5f));
    ExpectNear(max, x::vec3(4.5f, 6.5f, 0.5f));

    // With no instances there is nothing to average: the centre falls back to the origin and the
    // box call answers false.
    GLModel none(PackageAt({}));
    ExpectNear(none.GetCenter(), x::vec3(0, 0, 0));
    EXPECT_FALSE(none.GetBoundingBox(min, max));
}

TEST(GLModel, CentreAndBoxFollowTheFrame) {
    // Without sub-models: the box's centre under the frame.
    ModelHandle ball = SphereModel(1, At(3, 0, 0));
    GLModel alone(ball);
    ExpectNear(alone.GetCenter(), x::vec3(3, 0, 0));
    x::vec3 min, max;
    ASSERT_TRUE(alone.GetBoundingBox(min, max));
    ExpectNear(min, x::vec3(2, -1, -1));
    // The box was taken once: moving the model moves it.
    alone.SetFrame(At(0, 5, 0), -1);
    // SetFrame replaces the frame and does not add to it: from (3, 0, 0) the ball goes to (0, 5,
    // 0), not to (3, 5, 0).
    ASSERT_TRUE(alone.GetBoundingBox(min, max));
    ExpectNear(min, x::vec3(-1, 4, -1));
    ExpectNear(alone.GetCenter(), x::vec3(0, 5, 0));

    // With a sub-model: the frame's origin, wherever the box lies.
    ModelHandle group = SphereModel(1, At(10, 0, 0));
    group->subModels.push_back(SphereModel(1, At(20, 0, 0)));
    GLModel grouped(group);
    // The box spans 9 to 21 across, so its middle would be 15. The answer 10 shows that the frame
    // decides.
    ExpectNear(grouped.GetCenter(), x::vec3(10, 0, 0));
    ASSERT_TRUE(grouped.GetBoundingBox(min, max));
    ExpectNear(min, x::vec3(9, -1, -1));
    ExpectNear(max, x::vec3(21, 1, 1));

    // Nothing bounded: the zero box at the origin, still a box.
    GLModel empty(ModelHandle::owning(new Model));
    // An empty model answers true here, unlike the package without instances in the test above,
    // which answers false.
    ASSERT_TRUE(empty.GetBoundingBox(min, max));
    ExpectNear(min, x::vec3(0, 0, 0));
    ExpectNear(max, x::vec3(0, 0, 0));
}

TEST(GLModel, PackagesTakeOnePickNameOrOnePerInstance) {
    viewer_test::SettingsGuard settings;
    GLModel package(PackageOf(25));
    for (bool per_instance : {false, true}) {
        Oxel::GLPickInstances = per_instance;
        // The 25 instances share one name unless picking by instance is on. The instance mode
        // changes what is drawn but must not change this number.
        const unsigned names = per_instance ? 25 : 1;
        EXPECT_EQ(package.GetPickNameCount(), names);
        for (int mode : {0, 1, 2}) {
            Oxel::GLInstanceMode = mode;
            // Starting at 7 instead of 0 catches a draw that numbers its names from zero and
            // ignores the caller's counter.
            unsigned counter = 7;
            GLRecorder r;
            package.DrawForPick(counter);
            EXPECT_EQ(counter, 7 + names) << mode;
            const auto loads = r.Of("glLoadName");
            ASSERT_EQ(loads.size(), names) << mode;
            // Names are handed out without gaps, here 7 to 31 for 25 instances, and the counter is
            // left at 32, the first free name for the next object.
            for (unsigned i = 0; i < names; ++i) EXPECT_EQ(loads[i].args[0], 7 + i);
        }
    }
    package.SetPickable(false);
    // A model that cannot be picked takes no names at all.
    EXPECT_EQ(package.GetPickNameCount(), 0u);
    package.SetPickable(true);
    ModelHandle hidden = SphereModel(1, x::transform());
    // Visibility is a bit in the engine model's flags, so clearing it there is enough for the
    // viewer object to draw nothing.
    hidden->flags &= ~Oxel::flag_visible;
    GLModel invisible(hidden);
    EXPECT_EQ(invisible.GetPickNameCount(), 0u);
    unsigned counter = 0;
    GLRecorder r;
    invisible.DrawForPick(counter);
    invisible.Render();
    // The count and the draw must agree on zero. If the draw moved the counter, the names of the
    // objects after it would no longer match their counts.
    EXPECT_EQ(counter, 0u);
    EXPECT_TRUE(r.calls().empty());
}

TEST(GLModel, InstanceModesDrawInstancesBoxesOrPoints) {
    viewer_test::SettingsGuard settings;
    GLModel package(PackageAt({{0, 0, 0}, {2, 0, 0}, {4, 6, 0}}));
    Oxel::GLInstanceMode = 0;
    GLRecorder r;
    package.Render();
    EXPECT_EQ(r.Count("glBegin"), 3u * 8);  // three spheres of 8 strips
    // Every instance pushes two matrices, so three instances make 3 * 2 = 6.
    EXPECT_EQ(r.Count("glPushMatrix"), 6u);  // the instance's frame, then the model's
    EXPECT_EQ(r.Count("glPushMatrix"), r.Count("glPopMatrix"));
    Oxel::GLInstanceMode = 1;
    // The recorder keeps adding calls until it is cleared, and the counts below are for one draw.
    r.Clear();
    package.Render();
    auto boxes = r.Primitives();
    ASSERT_EQ(boxes.size(), 3u);
    for (const auto& b : boxes) {
        EXPECT_EQ(b.mode, GLenum(GL_QUADS));
        // A box is six faces of four corners, 24 vertices.
        EXPECT_EQ(b.vertices.size(), 24u);
        // The positions are in the instance's own space. Even the box of the instance at x = 4 has
        // corners at -0.5 and 0.5, since the matrix does the placing.
        for (const auto& v : b.vertices) EXPECT_NEAR(std::fabs(v.position.x), 0.5f, 1e-6f);
    }
    EXPECT_EQ(r.Of("glColor3ubv")[0].args, (std::vector<double>{180, 172, 164}));
    Oxel::GLInstanceMode = 2;
    r.Clear();
    package.Render();
    auto points = r.Primitives();
    // All the instances share one glBegin, one vertex each.
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].mode, GLenum(GL_POINTS));
    ASSERT_EQ(points[0].vertices.size(), 3u);
    // Unlike the boxes, the points carry the instance's origin in the vertex itself.
    ExpectNear(points[0].vertices[2].position, x::vec3(4, 6, 0));
}

TEST(GLModel, PointAndLineColours) {
    viewer_test::SettingsGuard settings;
    // The rows fix which state wins. Selection beats highlighting and the coloured wireframe,
    // being unpickable beats highlighting, and highlighting beats the coloured wireframe. The
    // plain colour is left when none of them applies.
    struct Case {
        const char* what;
        int style;
        bool selected, pickable, highlighted, coloured, emitter;
        std::vector<double> colour;  // glColor3f, or glColor3ubv bytes when above 1
    } cases[] = {
        {"selected", 2, true, true, true, true, false, {0.85, 0.85, 0}},
        {"not pickable", 0, false, false, true, false, false, {0.15, 0.15, 0.15}},
        {"highlighted", 1, false, true, true, true, false, {0.3, 0.5, 1.0}},
        {"coloured wireframe", 0, false, true, false, true, false, {0.7, 0.6, 0.6}},
        {"coloured emitter", 2, false, true, false, true, true, {1, 1, 1}},
        {"plain", 2, false, true, false, false, true, {200, 200, 200}},
        {"coloured, but mixed", 3, false, true, false, true, false, {200, 200, 200}},
    };
    for (const Case& c : cases) {
        // The coloured wireframe adds diffuse, translucent and half the specular: red is 0.5 + 0.1
        // + 0.1 = 0.7, green and blue are 0.5 + 0 + 0.1 = 0.6.
        ModelHandle m = whitted_square({{"Diffuse", {0.5f, 0.5f, 0.5f}},
                                        {"Translucent", {0.1f, 0, 0}},
                                        {"Specular", {0.2f, 0.2f, 0.2f}}});
        // With colouring on, the emitter's radiance takes the place of the material's colour,
        // which gives white. With colouring off, the emitter makes no difference and the plain
        // colour stays.
        if (c.emitter) {
            m->emittance = viewer_test::NewModule("Diffuse Light", Oxel::type_emittance);
            viewer_test::SetChannelColour(m->emittance, "Radiance", 1, 1, 1);
        }
        GLModel model(m);
        model.SetSelected(c.selected);
        model.SetPickable(c.pickable);
        model.SetHighlighted(c.highlighted);
        Oxel::GLRenderStyle = c.style;
        Oxel::GLColoredWireframe = c.coloured;
        GLRecorder r;
        model.Render();
        // The test is strictly above 1, so the emitter's {1, 1, 1} still counts as floats and only
        // the 200s are looked up as bytes.
        const bool bytes = c.colour[0] > 1;
        const auto colours = r.Of(bytes ? "glColor3ubv" : "glColor3f");
        // One colour call for the whole draw: a second one would mean that two of the states had
        // both been applied.
        ASSERT_EQ(colours.size(), 1u) << c.what;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(colours[0].args[k], c.colour[k], 1e-6) << c.what;
    }
}

TEST(GLModel, SelectedAndDisabledColoursOnScreen) {
    viewer_test::SettingsGuard settings;
    ModelHandle left = whitted_square({});
    ModelHandle right = whitted_square({});
    // The squares are moved apart, to -6 to -2 and to 2 to 6 across, so that each can be read from
    // its own pixel.
    viewer_test::MakeSquare(*left, -6, -2, 4);
    viewer_test::MakeSquare(*right, 2, -2, 4);
    GLModel selected(left), disabled(right);
    selected.SetSelected(true);
    disabled.SetPickable(false);
    viewer_test::BeginFrame();
    viewer_test::LookDownOrtho(16);
    selected.Render();
    disabled.Render();
    const viewer_test::Frame f = viewer_test::ReadFrame();
    // The view is 16 units wide over 640 pixels, 40 to a unit with x = 0 at 320. Pixel 160 is x =
    // -4 and pixel 480 is x = 4, the middles of the two squares.
    const std::uint8_t* s = f.at(160, 240);
    const std::uint8_t* d = f.at(480, 240);
    // The colour 0.85 becomes 0.85 * 255 = 216.75, and 0.15 becomes 38.25. The tolerance of 1
    // leaves room for either rounding.
    EXPECT_NEAR(s[0], 217, 1);
    EXPECT_NEAR(s[1], 217, 1);
    EXPECT_EQ(s[2], 0);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(d[k], 38, 1);
}

TEST(GLModel, SolidShadingFromTheMaterial) {
    viewer_test::SettingsGuard settings;
    Oxel::GLRenderStyle = 4;
    // Refraction gives both the diffuse colour and the opacity: 0.5 leaves an alpha of 1 - 0.5 =
    // 0.5, while 1 would leave 0 and is held at 0.1 so that clear glass still shows. Reflection
    // goes to the specular colour and brings the shininess of 128, the highest OpenGL accepts.
    struct Case {
        const char* what;
        std::initializer_list<std::pair<const char*, x::vec3>> channels;
        std::vector<double> diffuse, specular;
        double shininess;
        bool blended;
    } cases[] = {
        {"diffuse", {{"Diffuse", {0.4f, 0.5f, 0.6f}}}, {0.4, 0.5, 0.6, 1}, {0, 0, 0, 1}, 0, false},
        {"glass", {{"Refraction", {0.5f, 0.5f, 0.5f}}}, {0.5, 0.5, 0.5, 0.5}, {0, 0, 0, 1}, 0, true},
        {"clear glass", {{"Refraction", {1, 1, 1}}}, {1, 1, 1, 0.1}, {0, 0, 0, 1}, 0, true},
        {"mirror", {{"Reflection", {0.9f, 0.9f, 0.9f}}}, {0, 0, 0, 1}, {0.9, 0.9, 0.9, 1}, 128, false},
        {"nothing", {}, {0, 0, 0, 1}, {0, 0, 0, 1}, 0, false},
    };
    for (const Case& c : cases) {
        GLModel model(whitted_square(c.channels));
        GLRecorder r;
        model.Render();
        std::vector<double> diffuse, specular;
        for (const auto& call : r.Of("glMaterialfv")) {
            // The first two recorded arguments are the face and the parameter name, and the four
            // colour values follow. If a parameter is set twice, the later call is the one
            // compared.
            std::vector<double> v(call.args.begin() + 2, call.args.end());
            if (call.args[1] == GL_DIFFUSE) diffuse = v;
            if (call.args[1] == GL_SPECULAR) specular = v;
        }
        ASSERT_EQ(diffuse.size(), 4u) << c.what;
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(diffuse[k], c.diffuse[k], 1e-6) << c.what;
            EXPECT_NEAR(specular[k], c.specular[k], 1e-6) << c.what;
        }
        ASSERT_EQ(r.Of("glMaterialf").size(), 1u);
        EXPECT_NEAR(r.Of("glMaterialf")[0].args[2], c.shininess, 1e-6) << c.what;
        bool blend_on = false, blend_off_after = false;
        for (const auto& call : r.calls()) {
            if (call.name == "glEnable" && call.args[0] == GL_BLEND) blend_on = true;
            // A disable counts only when an enable came before it, so a draw that merely switches
            // blending off at its start does not pass for one that cleans up.
            if (call.name == "glDisable" && call.args[0] == GL_BLEND) blend_off_after = blend_on;
        }
        EXPECT_EQ(blend_on, c.blended) << c.what;
        // Blending left on would carry over into whatever is drawn next, so the glass cases must
        // switch it off again.
        EXPECT_EQ(blend_off_after, c.blended) << c.what;
        EXPECT_EQ(r.Count("glDrawElements"), 1u) << c.what;
    }
}

TEST(GLModel, MixedStyleShadesOnlyTheSelection) {
    viewer_test::SettingsGuard settings;
    Oxel::GLRenderStyle = 3;
    GLModel model(whitted_square({{"Diffuse", {0.4f, 0.5f, 0.6f}}}));
    GLRecorder r;
    model.Render();
    // In style 3 an unselected model is still drawn, but without any material being set.
    EXPECT_EQ(r.Count("glMaterialfv"), 0u);
    EXPECT_EQ(r.Count("glDrawElements"), 1u);
    model.SetSelected(true);
    r.Clear();
    model.Render();
    // The same model, now selected, goes through the material path.
    EXPECT_EQ(r.Count("glMaterialfv"), 4u);
}

TEST(GLModel, TextureLevelsStayBelowTheLimit) {
    // The levels are listed from small to large. In the first row 8000 and 4000 are both too wide,
    // so 2000 x 500 is the largest that fits.
    struct Case {
        std::uint32_t columns, rows;
        std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> levels;
        std::uint32_t want_columns, want_rows;
    } cases[] = {
        {8000, 2000, {{1000, 250}, {2000, 500}, {4000, 1000}}, 2000, 500},
        {3379, 16, {}, 1, 1},  // too large itself (the test is strictly below), no level
        {3378, 16, {}, 3378, 16},
        {3379, 3379, {{1689, 1689}, {3379, 3379}}, 1689, 1689},  // a level no smaller is passed over
    };
    for (const Case& c : cases) {
        auto p = pyramid(c.columns, c.rows, c.levels);
        // The result is a reference, so the pyramid has to outlive its use here.
        const x::image<x::rgb8>& chosen = Oxel::SelectTextureLevel(*p, 3379);
        EXPECT_EQ(chosen.columns(), c.want_columns) << c.columns << " x " << c.rows;
        EXPECT_EQ(chosen.rows(), c.want_rows) << c.columns << " x " << c.rows;
        if (c.want_columns == 1) {
            // When nothing fits, the answer is a single mid-grey pixel instead of an empty image.
            EXPECT_EQ(chosen.at(0, 0).g, 128);
        }
    }
    const std::uint32_t limit = Oxel::TextureSizeLimit();
    EXPECT_LE(limit, 3379u);
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    // The limit itself is excluded, hence the + 1: where OpenGL allows 2048, a limit of 2049 still
    // lets a texture of exactly 2048 through.
    EXPECT_LE(limit, std::uint32_t(largest) + 1);
}

TEST(GLModel, LargeBitmapUploadsItsFittingLevel) {
    viewer_test::SettingsGuard settings;
    TextureUnit unit;
    Oxel::GLRenderStyle = 4;
    ModelHandle m = whitted_square({});
    // The expected level needs a limit above 2000, so the OpenGL in use must take textures at
    // least that wide.
    set_bitmap(*m, pyramid(8000, 2000, {{1000, 250}, {2000, 500}, {4000, 1000}}));
    GLModel model(m);
    GLRecorder r;
    model.Render();
    const auto uploads = r.Of("glTexImage2D");
    ASSERT_EQ(uploads.size(), 1u);
    // The recorded values are the mipmap level, the width and the height. There is one upload, and
    // it is not the 8000 x 2000 base.
    EXPECT_EQ(uploads[0].args, (std::vector<double>{0, 2000, 500}));
    // The unit is cleared after the draw: no list stays pointed at.
    EXPECT_EQ(Oxel::GLTextureCache::Instance().enabled[0], 0);
    EXPECT_EQ(Oxel::GLTextureCache::Instance().sources[0], nullptr);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
}

TEST(GLModel, TexturesUploadOnceAndShowTheirPixels) {
    viewer_test::SettingsGuard settings;
    TextureUnit unit;
    Oxel::GLRenderStyle = 4;
    // Two squares, two bitmaps: left half red and right half blue, and all green.
    auto halves = pyramid(2048, 2048, {});
    // At 2048 the base is below the cap of 3379 and the pyramid has no levels, so the base itself
    // is meant to be uploaded.
    for (std::uint32_t y = 0; y < 2048; ++y)
        for (std::uint32_t x = 0; x < 2048; ++x) halves->base.at(x, y) = x < 1024 ? x::rgb8{230, 20, 10} : x::rgb8{10, 20, 230};
    auto green = pyramid(64, 64, {});
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) green->base.at(x, y) = x::rgb8{20, 200, 40};
    ModelHandle a = whitted_square({}), b = whitted_square({});
    viewer_test::MakeSquare(*a, -7, -4, 8);
    // At 40 pixels to a unit this square covers pixels 400 to 559 across, and the sample at 480
    // lies in its middle.
    viewer_test::MakeSquare(*b, 2, -2, 4);
    set_bitmap(*a, halves).smooth = false;
    set_bitmap(*b, green);
    GLModel first(a), second(b);

    GLRecorder r;
    viewer_test::Frame f;
    for (int frame = 0; frame < 10; ++frame) {
        viewer_test::BeginFrame();
        viewer_test::LookDownOrtho(16);
        viewer_test::HeadLight(1);
        first.Render();
        second.Render();
        // Lighting is OpenGL state that outlasts the draw, so each round switches it off before
        // the frame is read or the next one begins.
        glDisable(GL_LIGHTING);
        if (frame == 9) f = viewer_test::ReadFrame();
    }
    // Twenty draws make two uploads, so from the second frame on the textures come from the cache.
    EXPECT_EQ(r.Count("glTexImage2D"), 2u);  // one for each bitmap, in ten frames
    EXPECT_EQ(Oxel::GLTextureCache::Instance().TextureCount(), 2u);
    viewer_test::SaveFrame(f, "textures");
    auto expect_pixel = [&f](int x, int y, int red, int g, int blue) {
        const std::uint8_t* p = f.at(x, y);
        EXPECT_NEAR(p[0], red, 2) << x << ", " << y;
        EXPECT_NEAR(p[1], g, 2) << x << ", " << y;
        EXPECT_NEAR(p[2], blue, 2) << x << ", " << y;
    };
    // Square a covers pixels 40 to 359 across: its texture's halves meet at 200.
    expect_pixel(100, 240, 230, 20, 10);
    // Pixel 300 is x = (300 - 320) / 40 = -0.5, right of the square's middle at x = -3, so it
    // falls in the blue half.
    expect_pixel(300, 240, 10, 20, 230);
    expect_pixel(480, 240, 20, 200, 40);

    // Once nothing else holds a bitmap, its texture goes with the next new upload.
    a = ModelHandle();
    // The bitmap is reached through the engine model, which both the handle and the viewer object
    // hold, and the pyramid also through the local handle. All three must be let go before the
    // texture counts as unused.
    first = GLModel(ModelHandle());
    halves = x::iconnector<Oxel::ColorPyramid>();
    ModelHandle c = whitted_square({});
    set_bitmap(*c, pyramid(8, 8, {}));
    GLModel(c).Render();
    // Two textures, plus the new one, minus the one nobody holds any more.
    EXPECT_EQ(Oxel::GLTextureCache::Instance().TextureCount(), 2u);  // green and the new one
}

TEST(GLModel, HidingGoesIntoTheEngineModel) {
    ModelHandle group = SphereModel(1, x::transform());
    group->subModels.push_back(SphereModel(1, At(2, 0, 0)));
    group->subModels.push_back(SphereModel(1, At(4, 0, 0)));
    GLModel model(group);
    EXPECT_FALSE(model.IsHidden());
    model.SetHidden(true);
    // Hiding the group clears the visible bit in each sub-model as well as in the group itself.
    for (std::size_t i = 0; i < 2; ++i) EXPECT_FALSE(group->GetSubModel(i)->flags & Oxel::flag_visible);
    EXPECT_FALSE(group->flags & Oxel::flag_visible);
    GLRecorder r;
    model.Render();
    EXPECT_TRUE(r.calls().empty());
    model.SetHidden(false);
    EXPECT_FALSE(model.IsHidden());
    // A sub-model hidden in the engine hides the group, whatever the GL flag says.
    GLModel other(group);
    // Only the second sub-model is hidden here; the group and the first one stay visible, and that
    // is enough for the whole group to count as hidden.
    group->EditSubModel(1)->flags &= ~Oxel::flag_visible;
    EXPECT_TRUE(other.IsHidden());
}

TEST(GLModel, FramesCarrySubModelsAndInstancesOnlyWhenAsked) {
    // The value is passed on as the second argument of SetFrame: -1 takes the parts along, 0
    // leaves them where they are.
    for (std::int32_t carry : {-1, 0}) {
        ModelHandle group = SphereModel(1, x::transform());
        group->subModels.push_back(SphereModel(1, At(2, 0, 0)));
        GLModel model(group);
        EXPECT_TRUE(model.SetFrame(At(0, 3, 0), carry));
        ExpectNear(group->frame.origin, x::vec3(0, 3, 0));
        // Carried, the sub-model makes the same move as its parent, (2, 0, 0) + (0, 3, 0).
        // Otherwise only the group's own frame changes.
        ExpectNear(group->GetSubModel(0)->frame.origin, carry ? x::vec3(2, 3, 0) : x::vec3(2, 0, 0));

        auto package = PackageAt({{1, 0, 0}, {0, 1, 0}});
        GLModel packaged(package);
        EXPECT_TRUE(packaged.SetFrame(At(0, 0, 5), carry));
        ExpectNear(package->frame.origin, x::vec3(0, 0, 5));
        // Instances follow the same rule as sub-models: (0, 1, 0) moves by (0, 0, 5) only when
        // carried.
        ExpectNear(package->instanceFrames[1].origin, carry ? x::vec3(0, 1, 5) : x::vec3(0, 1, 0));
    }
}

TEST(GLModel, EachModelDrawsUnderItsOwnWorldFrame) {
    viewer_test::SettingsGuard settings;
    // A quarter turn about z plus an offset, so that a swapped axis or a transposed matrix shows
    // up in the numbers below.
    x::transform turned(x::vec3(0, 1, 0), x::vec3(-1, 0, 0), x::vec3(0, 0, 1), x::vec3(1, 2, 3), x::transform::orthonormal);
    ModelHandle group = SphereModel(1, turned);
    group->subModels.push_back(SphereModel(1, At(7, 0, 0)));
    GLModel model(group);
    GLRecorder r;
    model.Render();
    const auto frames = r.Of("glMultMatrixd");
    ASSERT_EQ(frames.size(), 2u);
    // OpenGL reads matrices by column: the three axes, each followed by 0, then the origin
    // followed by 1.
    EXPECT_EQ(frames[0].args, (std::vector<double>{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}));
    // Multiplied onto the parent's, this frame would put the sub-model at (1, 9, 3) and not at (7,
    // 0, 0).
    EXPECT_EQ(frames[1].args, (std::vector<double>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 0, 0, 1}));
    // The sub-model's frame is not multiplied onto its parent's.
    std::vector<std::string> order;
    for (const auto& c : r.calls())
        if (c.name == "glPushMatrix" || c.name == "glPopMatrix" || c.name == "glMultMatrixd") order.push_back(c.name);
    // The first matrix is popped before the second is pushed, so the two frames are siblings and
    // not nested.
    EXPECT_EQ(order, (std::vector<std::string>{"glPushMatrix", "glMultMatrixd", "glPopMatrix", "glPushMatrix",
                                                "glMultMatrixd", "glPopMatrix"}));
}

TEST(GLModel, SharedSurfacesDrawAsTheirBoxUntilSelected) {
    viewer_test::SettingsGuard settings;
    ModelHandle m = viewer_test::NewModel("Surface Instance");
    GLModel model(m);
    GLint depth_before = 0, depth_after = 0;
    // The real stack depth is compared as well as the recorded calls, because a missing pop would
    // shift everything drawn later.
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth_before);
    GLRecorder r;
    model.Render();
    // The draw returned early, its matrix popped all the same.
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth_after);
    EXPECT_EQ(depth_after, depth_before);
    EXPECT_EQ(r.Count("glPushMatrix"), 1u);
    EXPECT_EQ(r.Count("glPopMatrix"), 1u);
    auto boxes = r.Primitives();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].mode, GLenum(GL_QUADS));
    EXPECT_EQ(boxes[0].vertices.size(), 24u);
    model.SetSelected(true);
    r.Clear();
    model.Render();
    EXPECT_EQ(r.Count("glBegin"), 0u);  // its unnamed surface draws nothing
}

TEST(GLModel, DescriptionsShortAndLong) {
    ModelHandle m = whitted_square({});
    m->SetName(x::string("Chair"));
    m->material->SetName(x::string("Oak"));
    GLModel model(m);
    EXPECT_EQ(model.GetDescription(false), "Chair");
    // A square is two triangles over four corners, hence 4 vertices and 2 faces.
    EXPECT_EQ(model.GetDescription(true), "Model: Chair, \nMaterial: Oak, \nVertices: 4, \nFaces: 2");
    ModelHandle bare = ModelHandle::owning(new Model);
    bare->SetName(x::string("Empty"));
    // Without a surface or a material the long description shrinks to the name, with no empty
    // labels.
    EXPECT_EQ(GLModel(bare).GetDescription(true), "Empty");
    x::any value;
    // The parameter named Enabled and the SetEnabled and IsEnabled calls share one state, so a
    // change made either way is seen by the other.
    EXPECT_TRUE(model.SetParameter(x::string("Enabled"), x::any(false)));
    EXPECT_FALSE(model.IsEnabled());
    model.SetEnabled(true);
    EXPECT_TRUE(model.GetParameter(x::string("Enabled"), value));
    EXPECT_TRUE(value.get_bool());
}

}  // namespace
