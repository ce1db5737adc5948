// "Bitmap Selection" on a display: the icons of the textured example's bitmaps as the
// screen shows them, a file no handler reads, Browse renewing an entry or appending
// one, Cancel, and the purge that waits while a render runs.
#include "Interface/materials/bitmap_selection.h"

#include "engine/kernel/kernel.h"
#include "engine/startup/startup.h"
#include "gui_input.h"
#include "recording_log.h"
#include "time_limits.h"

#include <fx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Host : BitmapSelectionHost {
    Host() {
        Oxel::InitializeApplicationKernel(kernel, x::string(""));
        kernel.SetLog(x::iconnector<x::Log>::owning(log = new RecordingLog));
    }
    Oxel::Kernel& GetKernel() override { return kernel; }
    bool IsRendering() override { return rendering; }
    Oxel::Kernel kernel;
    RecordingLog* log = nullptr;
    bool rendering = false;
};

FX::FXMainWindow* owner() {
    static FX::FXMainWindow* window = [] {
        auto* w = new FX::FXMainWindow(application(), "owner", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 300, 200);
        w->create();
        return w;
    }();
    return window;
}

struct Rgb {
    int r, g, b;
};

int distance2(const Rgb& a, const Rgb& b) {
    return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
}

// The picture's two dominant colours: two-means clustering started from its darkest
// and brightest pixels. For each: the mean, the share of the pixels and the largest
// squared distance of one of its pixels from the mean.
struct Cluster {
    Rgb mean{0, 0, 0};
    double share = 0;
    int spread = 0;
};

std::vector<Cluster> two_dominant_colours(const std::vector<Rgb>& pixels) {
    auto sum = [](const Rgb& p) { return p.r + p.g + p.b; };
    Rgb c[2] = {pixels[0], pixels[0]};
    for (const Rgb& p : pixels) {
        if (sum(p) < sum(c[0])) c[0] = p;
        if (sum(p) > sum(c[1])) c[1] = p;
    }
    std::vector<Cluster> out(2);
    for (int round = 0; round < 20; ++round) {
        long total[2][3] = {}, count[2] = {};
        for (const Rgb& p : pixels) {
            const int k = distance2(p, c[0]) <= distance2(p, c[1]) ? 0 : 1;
            total[k][0] += p.r, total[k][1] += p.g, total[k][2] += p.b, ++count[k];
        }
        for (int k = 0; k < 2; ++k)
            if (count[k])
                c[k] = {int(total[k][0] / count[k]), int(total[k][1] / count[k]), int(total[k][2] / count[k])};
    }
    for (const Rgb& p : pixels) {
        const int k = distance2(p, c[0]) <= distance2(p, c[1]) ? 0 : 1;
        out[k].share += 1.0 / double(pixels.size());
        out[k].spread = std::max(out[k].spread, distance2(p, c[k]));
    }
    out[0].mean = c[0], out[1].mean = c[1];
    return out;
}

// The pixels the X server shows in a window.
std::vector<Rgb> screen_pixels(FX::FXWindow* window) {
    Display* d = gui_input::display();
    XImage* image = XGetImage(d, static_cast<Window>(window->id()), 0, 0, unsigned(window->getWidth()),
                              unsigned(window->getHeight()), AllPlanes, ZPixmap);
    std::vector<Rgb> pixels;
    if (!image) return pixels;
    auto channel = [](unsigned long v, unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) mask >>= 1, ++shift;
        return mask ? int(((v >> shift) & mask) * 255 / mask) : 0;
    };
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            const unsigned long v = XGetPixel(image, x, y);
            pixels.push_back(
                {channel(v, image->red_mask), channel(v, image->green_mask), channel(v, image->blue_mask)});
        }
    XDestroyImage(image);
    return pixels;
}

// A 4 x 4 picture of one colour, saved by the kernel's image handlers.
void save_picture(Oxel::Kernel& kernel, const std::string& file, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    x::image<x::rgb8> picture;
    picture.resize(4, 4);
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) picture.at(x, y) = {r, g, b};
    ASSERT_TRUE(kernel.SaveBitmap(x::string(file.c_str()), picture));
}

// Answers the file dialog: the file chosen and accepted.
void choose_file(FX::FXWindow* window, const std::string& file) {
    auto* files = dynamic_cast<FX::FXFileDialog*>(window);
    ASSERT_NE(files, nullptr);
    files->setFilename(file.c_str());
    ModalSteps::end(window, true);
}

std::string current_directory() {
    char here[4096];
    return getcwd(here, sizeof here) ? std::string(here) : std::string();
}

}  // namespace

TEST(GuiBitmapSelection, TheTexturedExampleShowsItsBricks) {
    NEED_DISPLAY();
    Host host;
    ASSERT_TRUE(host.kernel.Load(x::string((std::string(OXEL_EXAMPLES) + "/textured.qzx").c_str())));
    Oxel::Scene& scene = *host.kernel.ActiveScene().get();
    long brick = -1;
    for (std::size_t i = 0; i < scene.bitmaps.size(); ++i)
        if (std::string(scene.bitmaps[i].name.c_str()).find("bricks") != std::string::npos) brick = long(i);
    ASSERT_GE(brick, 0);
    ASSERT_FALSE(scene.bitmaps[brick].color.empty());
    // The oracle: the brick picture's own two dominant colours, red brick and grey mortar.
    const x::image<x::rgb8>& picture = scene.bitmaps[brick].color->base;
    std::vector<Rgb> source;
    for (std::uint32_t y = 0; y < picture.rows(); ++y)
        for (std::uint32_t x = 0; x < picture.columns(); ++x) {
            const x::rgb8& p = picture.at(x, y);
            source.push_back({p.r, p.g, p.b});
        }
    const std::vector<Cluster> dominant = two_dominant_colours(source);
    ASSERT_GT(distance2(dominant[0].mean, dominant[1].mean), 50 * 50);
    const x::string name = scene.bitmaps[brick].name;
    dBitmapSelection dialog(owner(), nullptr, host);
    EXPECT_STREQ(dialog.getTitle().text(), "Bitmap Selection");
    std::vector<Rgb> shown;
    ModalSteps steps({[&](FX::FXWindow* w) {
        EXPECT_NE(gui_input::texts_of(w).find("Browse...|Ok|Cancel"), std::string::npos);
        // The icon list lays itself out and paints in the toolkit's idle time, which on a
        // loaded machine can come after the dialog shows: the check waits until the
        // picture's main colour is on the screen (a limit only ends a hang).
        auto painted = [&] {
            for (const Rgb& p : shown)
                if (distance2(p, dominant[0].mean) <= dominant[0].spread) return true;
            return false;
        };
        testing_time::wait_until(
            [&] {
                settle();
                shown = screen_pixels(dialog.iconList);
                if (painted()) return true;
                application()->runOneEvent(false);
                return false;
            });
        screenshot("bitmap_selection");
        ModalSteps::end(w, false);
    }});
    dialog.execute(FX::PLACEMENT_OWNER);
    EXPECT_EQ(steps.unexpected, 0);
    ASSERT_EQ(dialog.iconList->getNumItems(), FX::FXint(scene.bitmaps.size()));
    // The label is the file's name (a full path shows only its start in a narrow item).
    const std::string whole = name.c_str();
    EXPECT_EQ(std::string(dialog.iconList->getItemText(FX::FXint(brick)).text()), whole.substr(whole.rfind('/') + 1));
    ASSERT_EQ(scene.bitmaps.size(), 1u) << "one icon of the list is counted below";
    // On the screen, the icon region holds each dominant colour over about its share of
    // the 96 x 96 icon (the icon samples the picture, so the shares move a little).
    for (const Cluster& c : dominant) {
        int near = 0;
        for (const Rgb& p : shown) near += distance2(p, c.mean) <= c.spread;
        const double share = near / (96.0 * 96.0);
        EXPECT_GT(share, 0.75 * c.share) << c.mean.r << " " << c.mean.g << " " << c.mean.b;
        EXPECT_LT(share, 1.25 * c.share) << c.mean.r << " " << c.mean.g << " " << c.mean.b;
    }
}

// Opened for a texture, the dialog starts on the texture's own bitmap: Ok without a
// click keeps it (chosen by its whole name), and only Ok on nothing empties it.
TEST(GuiBitmapSelection, TheTexturesBitmapIsPreselected) {
    NEED_DISPLAY();
    Host host;
    ASSERT_TRUE(host.kernel.Load(x::string((std::string(OXEL_EXAMPLES) + "/textured.qzx").c_str())));
    Oxel::Scene& scene = *host.kernel.ActiveScene().get();
    ASSERT_FALSE(scene.bitmaps.empty());
    const Oxel::BitmapInfo& used = scene.bitmaps[0];
    for (const bool click_away : {false, true}) {
        dBitmapSelection::selectedName = x::string();
        dBitmapSelection dialog(owner(), nullptr, host);
        dialog.PreselectImages(used.color.block(), used.float_bitmap.block());
        ASSERT_GE(dialog.iconList->getCurrentItem(), 0);
        EXPECT_TRUE(dialog.iconList->isItemSelected(dialog.iconList->getCurrentItem()));
        ModalSteps steps({[&](FX::FXWindow*) {
            if (click_away) dialog.iconList->killSelection();
            dialog.handle(dialog.okButton, FXSEL(FX::SEL_COMMAND, dBitmapSelection::ID_OK), nullptr);
        }});
        EXPECT_EQ(dialog.execute(FX::PLACEMENT_OWNER), 1u);
        EXPECT_EQ(std::string(dBitmapSelection::selectedName.c_str()), click_away ? "" : used.name.c_str());
    }
}

TEST(GuiBitmapSelection, BrowseRenewsOrAppendsAndABadFileKeepsTheDialogOpen) {
    NEED_DISPLAY();
    Host host;
    const std::string folder = ::testing::TempDir() + "picker_" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string bad = folder + "/not_an_image.png", picture = folder + "/plain.bmp";
    std::ofstream(bad) << "no picture";
    save_picture(host.kernel, picture, 200, 10, 10);
    const std::string before = current_directory();
    ASSERT_NE(before, folder);
    // A file no handler reads, then a new file: appended, chosen, the dialog accepted.
    dBitmapSelection::selectedName = x::string("earlier");
    {
        dBitmapSelection dialog(owner(), nullptr, host);
        bool still_open = false;
        std::string title;
        ModalSteps steps({[&](FX::FXWindow*) { gui_input::click(dialog.browseButton, 20, 20); },
                          [&](FX::FXWindow* files) {
                              title = ModalSteps::title(files);
                              choose_file(files, bad);
                          },
                          [&](FX::FXWindow* box) {
                              EXPECT_EQ(ModalSteps::title(box), "Error");
                              EXPECT_NE(gui_input::texts_of(box).find("Failed to open image! Unsupported extension?"),
                                        std::string::npos);
                              ModalSteps::end(box, true);
                          },
                          // Browse again once the box is gone and the dialog is back. A click
                          // sent as the box closed could still be on its way when the dialog
                          // came back, and the dialog went to the file dialog's step.
                          [&](FX::FXWindow* back) {
                              EXPECT_EQ(back, &dialog);
                              gui_input::click(dialog.browseButton, 20, 20);
                          },
                          [&](FX::FXWindow* files) {
                              still_open = dialog.shown();
                              choose_file(files, picture);
                          }});
        EXPECT_EQ(dialog.execute(FX::PLACEMENT_OWNER), 1u);
        EXPECT_EQ(steps.unexpected, 0);
        EXPECT_TRUE(steps.done());
        EXPECT_EQ(title, "Open Image");
        EXPECT_TRUE(still_open);
        EXPECT_STREQ(dBitmapSelection::selectedName.c_str(), picture.c_str());
        EXPECT_EQ(dialog.iconList->getNumItems(), 1);
    }
    Oxel::Scene& scene = *host.kernel.ActiveScene().get();
    ASSERT_EQ(scene.bitmaps.size(), 1u);
    EXPECT_STREQ(scene.bitmaps[0].path.c_str(), picture.c_str());
    ASSERT_FALSE(scene.bitmaps[0].color.empty());
    // As a texture that took the entry holds it.
    const Oxel::BitmapInfo texture = scene.bitmaps[0];
    EXPECT_EQ(texture.color->base.at(0, 0).r, 200);
    // The file changed on disk and browsed again: no new entry, the new picture inside
    // the same handle; the file dialog starts in the file's folder.
    save_picture(host.kernel, picture, 10, 10, 200);
    {
        dBitmapSelection dialog(owner(), nullptr, host);
        std::string started_in;
        ModalSteps steps({[&](FX::FXWindow*) { gui_input::click(dialog.browseButton, 20, 20); },
                          [&](FX::FXWindow* files) {
                              started_in = static_cast<FX::FXFileDialog*>(files)->getDirectory().text();
                              choose_file(files, picture);
                          }});
        EXPECT_EQ(dialog.execute(FX::PLACEMENT_OWNER), 1u);
        EXPECT_EQ(steps.unexpected, 0);
        EXPECT_EQ(started_in, folder);
        EXPECT_EQ(dialog.iconList->getNumItems(), 1);
    }
    ASSERT_EQ(scene.bitmaps.size(), 1u);
    EXPECT_EQ(scene.bitmaps[0].color.get(), texture.color.get());
    EXPECT_EQ(texture.color->base.at(0, 0).b, 200);
    EXPECT_EQ(texture.color->base.at(0, 0).r, 10);
    // Cancel keeps the chosen name.
    {
        dBitmapSelection dialog(owner(), nullptr, host);
        ModalSteps steps({[&](FX::FXWindow* w) { ModalSteps::end(w, false); }});
        EXPECT_EQ(dialog.execute(FX::PLACEMENT_OWNER), 0u);
    }
    EXPECT_STREQ(dBitmapSelection::selectedName.c_str(), picture.c_str());
    EXPECT_EQ(current_directory(), before);  // Browse never changes the current directory
    std::remove(bad.c_str());
    std::remove(picture.c_str());
    ::rmdir(folder.c_str());
}

TEST(GuiBitmapSelection, NothingIsPurgedWhileARenderRuns) {
    NEED_DISPLAY();
    Host host;
    auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    host.kernel.AddScene(scene);
    host.kernel.SetActiveScene(scene);
    Oxel::BitmapInfo unused;
    unused.name = unused.path = x::string("/nowhere/unused.bmp");
    unused.color = x::iconnector<Oxel::ColorPyramid>::owning(new Oxel::ColorPyramid);
    scene->bitmaps.push_back(unused);
    unused = Oxel::BitmapInfo();  // only the list holds the image now
    host.rendering = true;
    {
        dBitmapSelection dialog(owner(), nullptr, host);
        EXPECT_EQ(dialog.iconList->getNumItems(), 1);
        ModalSteps steps({[&](FX::FXWindow* w) { ModalSteps::end(w, false); }});
        dialog.execute(FX::PLACEMENT_OWNER);
    }
    EXPECT_EQ(scene->bitmaps.size(), 1u);
    host.rendering = false;
    {
        dBitmapSelection dialog(owner(), nullptr, host);
        EXPECT_EQ(dialog.iconList->getNumItems(), 0);
    }
    EXPECT_EQ(scene->bitmaps.size(), 0u);
}
