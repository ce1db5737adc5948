// The pictures batch mode writes, through the program's own steps in its window:
// the Cornell box of tests/scenes, lit directly, opened from its file, rendered on
// every processor and saved. A float picture holds the render's linear radiance, in
// its format's row order, and that radiance is the scene's (Cycles' direct light of
// the same box, reference_direct.tsv); an 8-bit picture goes through the display's
// curve as it always did.
#include "Interface/common/app_state.h"
#include "Interface/shell/batch_render.h"
#include "Interface/shell/main_window.h"
#include "Interface/render/rendered_image.h"
#include "Interface/shell/startup_rules.h"
#include "Interface/render/tone_mapping.h"
#include "core/kinds/io/image_handler.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/process.h"

#include "gui_app.h"
#include "read_pfm.h"
#include "scratch_folder.h"

#include <FreeImage.h>
#include <fx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The film of the last render as the file should hold it: row 0 at the top, each
// pixel divided by the accumulated weight.
struct Film {
    int width = 0, height = 0;
    std::vector<float> pixels;  // three per pixel
    const float* at(int x, int y) const { return &pixels[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

Film CurrentFilm() {
    const x::float_image& image = Oxel::RenderImage;
    Film film{static_cast<int>(image.columns()), static_cast<int>(image.rows()), {}};
    const float scale = image.weight != 0.0 ? static_cast<float>(1.0 / image.weight) : 1.0f;
    for (unsigned y = 0; y < image.rows(); ++y)
        for (unsigned x = 0; x < image.columns(); ++x) {
            const x::rgbf& p = image.at(x, y);
            film.pixels.insert(film.pixels.end(), {p.r * scale, p.g * scale, p.b * scale});
        }
    return film;
}

// A float file read through the image library, row 0 at the top (the library's
// scan line 0 is the bottom one).
Film ReadThroughLibrary(const std::string& file) {
    Film film;
    FIBITMAP* dib = FreeImage_Load(FreeImage_GetFileType(file.c_str(), 0), file.c_str(), 0);
    if (!dib) return film;
    FIBITMAP* floats = FreeImage_ConvertToRGBF(dib);
    FreeImage_Unload(dib);
    if (!floats) return film;
    film.width = static_cast<int>(FreeImage_GetWidth(floats));
    film.height = static_cast<int>(FreeImage_GetHeight(floats));
    for (int y = 0; y < film.height; ++y) {
        const auto* line = reinterpret_cast<const FIRGBF*>(FreeImage_GetScanLine(floats, film.height - 1 - y));
        for (int x = 0; x < film.width; ++x) film.pixels.insert(film.pixels.end(), {line[x].red, line[x].green, line[x].blue});
    }
    FreeImage_Unload(floats);
    return film;
}

// Runs the program's batch steps on the command line `quarimond scene -o output`
// in a window of its own, as main does; true when the run wrote its picture.
bool RunBatch(const std::string& scene, const std::string& output) {
    x::iconnector<x::Log> saved_log = Oxel::GlobalLog;
    char here[4096];
    if (!getcwd(here, sizeof here)) return false;
    batchMode = true;
    SetCommandLine({"quarimond", scene, "-o", output});
    batchStep = 0;
    exitStatus = -1;
    auto* window = new dMainFrame(application());
    window->create();
    window->renderedImage->create();
    application()->addTimeout(window, dMainFrame::ID_TIMER_COMMAND_LINE_RENDER, 1);
    application()->run();  // until the steps quit
    const bool written = exitStatus == batch_image_written && batchStep == 3;
    delete window;
    batchMode = false;
    batchStep = 0;
    exitStatus = 0;
    SetCommandLine({});
    Oxel::GlobalLog = saved_log;
    return chdir(here) == 0 && written;
}

class GuiBatchPictures : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder.path.empty()); }
    ScratchFolder folder;
    // At the reference's own size: its patch means hold for these pixels.
    const std::string scene = std::string(OXEL_SOURCE) + "/tests/scenes/cornell.xml";
};

// The rows of a table beside the scenes of tests/scenes, split at tabs, "#" lines
// left out.
std::vector<std::vector<std::string>> SceneTable(const char* name) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(std::string(OXEL_SOURCE) + "/tests/scenes/" + name);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream fields_of(line);
        for (std::string field; std::getline(fields_of, field, '\t');) fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

// The patches of the film against Cycles' direct light of the same box: a float
// picture holds the scene's light, whatever the display does with it.
void ExpectTheScenesDirectLight(const Film& film) {
    int patches = 0;
    for (const auto& p : SceneTable("patches.tsv")) {
        if (p.size() < 6 || p[0] != "cornell") continue;
        const double x0 = std::stod(p[2]), y0 = std::stod(p[3]), x1 = std::stod(p[4]), y1 = std::stod(p[5]);
        double want[3] = {-1, -1, -1}, got[3] = {0, 0, 0};
        for (const auto& r : SceneTable("reference_direct.tsv"))
            if (r.size() >= 5 && r[0] == "cornell" && r[1] == p[1])
                for (int k = 0; k < 3; ++k) want[k] = std::stod(r[2 + k]);
        ASSERT_GE(want[0], 0) << p[1];
        int n = 0;
        for (int y = 0; y < film.height; ++y)
            for (int x = 0; x < film.width; ++x) {
                const double u = (x + 0.5) / film.width, v = (y + 0.5) / film.height;
                if (u < x0 || u > x1 || v < y0 || v > y1) continue;
                for (int k = 0; k < 3; ++k) got[k] += film.at(x, y)[k];
                ++n;
            }
        ASSERT_GT(n, 0) << p[1];
        // The soft shadows' noise is below half a percent of these means.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k] / n, want[k], 0.02 * want[k] + 1e-6) << p[1] << " " << k;
        ++patches;
    }
    EXPECT_EQ(patches, 10);
}

TEST_F(GuiBatchPictures, FloatPicturesHoldTheFilmInTheirFormatsRowOrder) {
    NEED_DISPLAY();
    struct Case {
        const char* name;
        bool one_rgbe_step;  // Radiance HDR keeps an 8-bit mantissa per pixel
    } cases[] = {{"box.pfm", false}, {"box.hdr", true}, {"box.exr", false}};
    for (const Case& c : cases) {
        const std::string output = folder / c.name;
        ASSERT_TRUE(RunBatch(scene, output)) << c.name;
        const Film film = CurrentFilm();
        ASSERT_EQ(film.width, 256);
        ASSERT_EQ(film.height, 256);
        ExpectTheScenesDirectLight(film);
        // The PFM file read by the format's own rule, bottom row first; the others
        // through the image library.
        Film file;
        if (std::string(c.name).find(".pfm") != std::string::npos) {
            const PfmImage pfm = ReadPfm(output);
            file = {pfm.width, pfm.height, pfm.pixels};
        } else {
            file = ReadThroughLibrary(output);
        }
        ASSERT_EQ(file.width, film.width) << c.name;
        ASSERT_EQ(file.height, film.height) << c.name;
        int wrong = 0;
        for (int y = 0; y < film.height; ++y)
            for (int x = 0; x < film.width; ++x) {
                const float* f = film.at(x, y);
                const float* g = file.at(x, y);
                const float largest = std::max({f[0], f[1], f[2]});
                for (int k = 0; k < 3; ++k) {
                    const float bound = c.one_rgbe_step ? largest / 128 : 1e-6f * std::fabs(f[k]);
                    if (!(std::fabs(g[k] - f[k]) <= bound)) ++wrong;
                }
            }
        EXPECT_EQ(wrong, 0) << c.name;
    }
}

// An 8-bit picture is the film through the display's tone curve and its
// reconstruction filter, as the program always wrote it.
TEST_F(GuiBatchPictures, AnEightBitPictureKeepsTheDisplayCurve) {
    NEED_DISPLAY();
    const std::string output = folder / "box.png";
    ASSERT_TRUE(RunBatch(scene, output));
    Oxel::ImageHandler plain;
    x::image<x::rgb8> want;
    ASSERT_TRUE(plain.ConvertToBitmap(Oxel::RenderImage, want, ToneMapColor,
                                      DisplayToneState.reconstructionFilter.load()));
    FIBITMAP* dib = FreeImage_Load(FIF_PNG, output.c_str(), 0);
    ASSERT_NE(dib, nullptr);
    ASSERT_EQ(FreeImage_GetWidth(dib), want.columns());
    ASSERT_EQ(FreeImage_GetHeight(dib), want.rows());
    int wrong = 0;
    for (unsigned y = 0; y < want.rows(); ++y)
        for (unsigned x = 0; x < want.columns(); ++x) {
            RGBQUAD q;
            FreeImage_GetPixelColor(dib, x, want.rows() - 1 - y, &q);
            const x::rgb8& p = want.at(x, y);
            if (q.rgbRed != p.r || q.rgbGreen != p.g || q.rgbBlue != p.b) ++wrong;
        }
    FreeImage_Unload(dib);
    EXPECT_EQ(wrong, 0);
    // The display decodes the scene's colours for its curve ("Linear Lightflow"
    // under the reverse correction): the lit back wall, 0.3 in the scene's light,
    // is far beyond white on the screen and in the file.
    const Film film = CurrentFilm();
    EXPECT_GT(film.at(100, 92)[0], 1.0f);
}

}  // namespace
