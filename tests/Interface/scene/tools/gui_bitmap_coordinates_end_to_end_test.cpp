// "Bitmap Coordinates" in the main window on the textured example: reached from the
// Tools menu, following the viewer's selection, its scale written into the brick
// wall and kept by a saved scene that the program then renders in batch mode, and
// refusing to write while a render runs.
#include "Interface/scene/tools/bitmap_coordinates.h"
#include "Interface/scene/gl_viewer.h"
#include "viewer/objects/gl_model.h"

#include "gui_input.h"
#include "gui_main_window.h"
#include "scratch_folder.h"

#include <FreeImage.h>
#include <fx.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using C = dBitmapCoordinates;

void wait_for_render_end() { EXPECT_TRUE(pump_until([] { return !renderStarted; })) << "the render did not end"; }

// The textured example opened, the brick wall selected in the viewer as a click
// would (the viewer then brings the scene tree, and so the window, in line), and
// "Bitmap Coordinates" opened from the Tools menu.
struct BrickWall {
    explicit BrickWall(MainWindowFixture& f) : window(f.window) {
        EXPECT_TRUE(window->StartLoading((std::string(OXEL_EXAMPLES) + "/textured.qzx").c_str(), false, false));
        wait_for_load();
        dialog = window->bitmapCoordinates;
        EXPECT_EQ(window->handle(window, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_BITMAP_COORDINATES), nullptr), 1);
        settle();
        const Oxel::Scene& scene = *GlobalKernel.ActiveScene().get();
        for (std::size_t i = 0; i < scene.models.size(); ++i) {
            const x::string* name = scene.models[i]->GetNameRefConst();
            if (name && *name == "Brick Wall") wall = x::iconnector_cast<Oxel::Model>(scene.models[i]);
        }
        EXPECT_FALSE(wall.empty());
        for (const Oxel::GLObjectHandle& object : window->viewer->objects)
            if (const auto* m = dynamic_cast<const Oxel::GLModel*>(object.get()); m && m->GetModel() == wall)
                window->viewer->SelectObject(object);
        window->SyncSceneTree();
        settle();
    }
    // A field of the wall's bitmap as its module's parameter reads it.
    std::string field(const char* name) const {
        x::any value;
        if (!wall->material->GetParameterByPath(x::string("./Diffuse/Bitmap Texture/") + name, value, nullptr))
            return "<none>";
        return value.to_text().c_str();
    }
    // Types the value into both scale rows, a key at a time.
    void type_scale(const std::string& value) {
        for (int k : {2, 3}) {
            dialog->texts[k]->setText(FX::FXString::null);
            dialog->texts[k]->setFocus();
            settle();
            gui_input::type(dialog, value);
            settle();
        }
    }
    dMainFrame* window;
    dBitmapCoordinates* dialog = nullptr;
    x::iconnector<Oxel::Model> wall;
};

// Brick courses along one column of a picture the program saved: the runs of
// mortar (bluish grey, where bricks are red) between the first lit row and the
// sphere. The column is 4 pixels right of the centre of a 640 x 480 picture: the
// wall there lies at x = 0.0375 m, where at scale 1 and 2 alike the column passes
// between the vertical joints of every course (they are at multiples of 1/8 m of x
// divided by the scale), so only the horizontal mortar lines are crossed; the sphere's
// top shows at row 151 (examples/make_examples.sh places wall, sphere and camera).
int mortar_lines(const std::string& file) {
    FIBITMAP* loaded = FreeImage_Load(FreeImage_GetFileType(file.c_str()), file.c_str());
    if (!loaded) return -1;
    FIBITMAP* picture = FreeImage_ConvertTo24Bits(loaded);
    FreeImage_Unload(loaded);
    int lines = -1;
    if (picture && FreeImage_GetWidth(picture) == 640 && FreeImage_GetHeight(picture) == 480) {
        lines = 0;
        bool lit = false, mortar = false;
        for (int row = 0; row < 145; ++row) {
            RGBQUAD c;
            FreeImage_GetPixelColor(picture, 324, 479 - row, &c);  // row 0 of the file is the bottom
            lit = lit || c.rgbRed > 40;
            const bool now = lit && c.rgbRed > 40 && c.rgbBlue > 0.42 * c.rgbRed;
            if (now && !mortar) ++lines;
            mortar = now;
        }
    }
    if (picture) FreeImage_Unload(picture);
    return lines;
}

// The scene saved with its bitmaps into the folder, then rendered there by the
// program in batch mode; the mortar lines of its picture.
int save_and_batch_render(dMainFrame* window, const std::string& folder, const std::string& name) {
    if (window->SaveSceneAs(FX::FXString((folder + "/" + name + ".qzx").c_str()), 1) != 1) return -1;
    // The program renders at the normal priority (its settings in this test's own
    // home): beside a busy machine a render that yields to everything else would take
    // many minutes.
    const char* home = std::getenv("HOME");
    if (!home || !*home) return -1;
    const std::string settings = std::string(home) + "/.foxrc/Quarimond Rendering System";
    if (std::system(("mkdir -p '" + settings + "'").c_str()) != 0) return -1;
    std::ofstream(settings + "/Dev OVE") << "[Settings]\nRender Priority=0\n";
    const std::string command = "cd '" + folder + "' && '" + OXEL_QUARIMOND + "' " + name + ".qzx -o " + name +
                                ".png >" + name + ".log 2>&1";
    if (std::system(command.c_str()) != 0) return -1;
    return mortar_lines(folder + "/" + name + ".png");
}

}  // namespace

// The window follows the selection: nothing selected disables it; the brick wall
// shows its cubic projection and its scale 0.6.
TEST(GuiBitmapCoordinatesWindow, TheToolsMenuOpensItOnTheViewersSelection) {
    NEED_DISPLAY();
    MainWindowFixture f;
    BrickWall b(f);
    ASSERT_TRUE(b.dialog);
    EXPECT_TRUE(b.dialog->shown());
    EXPECT_STREQ(b.dialog->getTitle().text(), "Bitmap Coordinates");
    EXPECT_TRUE(b.dialog->texts[2]->isEnabled());
    EXPECT_STREQ(b.dialog->texts[2]->getText().text(), "0.600");
    EXPECT_EQ(b.dialog->dials[3]->getValue(), 60);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(b.dialog->projectionButtons[i]->getBackColor(), i == 1 ? C::current_colour : C::idle_colour) << i;

    f.window->viewer->ClearSelection();
    f.window->SyncSceneTree();
    EXPECT_FALSE(b.dialog->texts[2]->isEnabled());
    EXPECT_TRUE(b.dialog->texts[2]->getText().empty());
}

// Scale 1, then scale 2, set in the window on the brick wall; each time the scene is
// saved and the program renders it in batch mode: the second picture shows twice as
// many brick courses along the column as the first.
TEST(GuiBitmapCoordinatesWindow, ScaleTwoDoublesTheBrickCoursesOfABatchRender) {
    NEED_DISPLAY();
    MainWindowFixture f;
    BrickWall b(f);
    ScratchFolder folder;
    ASSERT_TRUE(GlobalKernel.ActiveScene()->activeCamera->SetParameterByPath(x::string("Resolution"),
                                                                             x::any("640x480"), nullptr));
    b.type_scale("1");
    ASSERT_EQ(b.field("Scale X"), "1");
    ASSERT_EQ(b.field("Scale Y"), "1");
    const int before = save_and_batch_render(f.window, folder.path, "scale1");
    b.type_scale("2");
    ASSERT_EQ(b.field("Scale Y"), "2");
    const int after = save_and_batch_render(f.window, folder.path, "scale2");
    ASSERT_GE(before, 6) << folder.path;
    EXPECT_NEAR(after, 2 * before, 1) << before << " courses before";
}

// A value typed while a render runs writes nothing: the render's picture is the one
// the same render gave before, and the texture is as it was; once the render has
// ended the same keystrokes write, and the picture changes.
TEST(GuiBitmapCoordinatesWindow, AWriteDuringARenderIsRefused) {
    NEED_DISPLAY();
    MainWindowFixture f;
    BrickWall b(f);
    ASSERT_TRUE(GlobalKernel.ActiveScene()->activeCamera->SetParameterByPath(x::string("Resolution"),
                                                                             x::any("80x60"), nullptr));
    auto render = [&] {
        EXPECT_EQ(f.window->handle(f.window, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_RENDER_NOW), nullptr), 1);
        wait_for_render_end();
        return Oxel::RenderImage;
    };
    const x::float_image first = render();
    ASSERT_TRUE(first.has_pixels());
    {
        SceneValuesHold hold;  // the render waits in its set-up meanwhile
        EXPECT_EQ(f.window->handle(f.window, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_RENDER_NOW), nullptr), 1);
        EXPECT_TRUE(IsApplicationBusy());
        b.type_scale("2");
        EXPECT_EQ(b.dialog->handle(b.dialog, FXSEL(FX::SEL_COMMAND, C::ID_SPHERICAL_PROJECTION), nullptr), 0);
        EXPECT_EQ(b.field("Scale X"), "0.6");
        EXPECT_EQ(b.field("Scale Y"), "0.6");
        EXPECT_EQ(b.field("Projection"), "Cubic");
    }
    wait_for_render_end();
    const x::float_image during = Oxel::RenderImage;
    // The share of pixels that differ from the first picture by more than a level of
    // the display in a channel: the same picture, up to where two runs of a render may
    // differ at all (none here: a spot light and no sampled light), against another
    // brick pattern on the wall.
    auto share_changed = [&](const x::float_image& other) {
        if (other.element_count() != first.element_count()) return 1.0;
        std::size_t changed = 0;
        for (std::size_t i = 0; i < first.element_count(); ++i) {
            const x::rgbf& p = first.pixels()[i];
            const x::rgbf& q = other.pixels()[i];
            changed += std::max({std::fabs(p.r - q.r), std::fabs(p.g - q.g), std::fabs(p.b - q.b)}) > 1.0f / 255;
        }
        return double(changed) / double(first.element_count());
    };
    const double refused = share_changed(during);
    b.type_scale("2");
    EXPECT_EQ(b.field("Scale X"), "2");
    const double written = share_changed(render());
    EXPECT_LT(refused, 0.01);
    EXPECT_GT(written, 0.05);
}
