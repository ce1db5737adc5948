// Window tests: they need a display and run in the virtual X session of
// gui_session.sh (ctest runs them there, not one by one).
#include "Interface/common/app_state.h"
#include "Interface/common/console_log.h"
#include "Interface/render/console_window.h"
#include "Interface/shell/crash_guard.h"
#include "Interface/render/display_image.h"
#include "Interface/scene/gl_viewer.h"
#include "Interface/common/language.h"
#include "Interface/shell/main_window.h"
#include "Interface/render/rendered_image.h"
#include "Interface/shell/startup_rules.h"
#include "Interface/render/tone_mapping.h"
#include "Interface/common/window_places.h"
#include "Interface/shell/workers.h"
#include "engine/registry/process.h"
#include "engine/scene/scene.h"

#include "gui_app.h"
#include "gui_main_window.h"
#include "scratch_folder.h"

#include <fx.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <vector>
#include <fstream>
#include <malloc.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
// Last: the X headers define None, Bool and Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Throws out of the event loop, then looks at the box the crash guard shows and
// closes it as a user would.
class CrashDriver : public FX::FXObject {
    FXDECLARE(CrashDriver)
public:
    enum { ID_CRASH = 1, ID_LOOK };
    std::string modal_title;
    long onCrash(FX::FXObject*, FX::FXSelector, void*) {
        application()->addTimeout(this, ID_LOOK, 300);
        throw std::runtime_error("crash in a command");
    }
    long onLook(FX::FXObject*, FX::FXSelector, void*) {
        if (auto* box = dynamic_cast<FX::FXTopWindow*>(application()->getModalWindow())) {
            modal_title = box->getTitle().text();
            screenshot("crash");
        }
        application()->stopModal();
        return 1;
    }
};

FXDEFMAP(CrashDriver) CrashDriverMap[] = {
    FXMAPFUNC(FX::SEL_TIMEOUT, CrashDriver::ID_CRASH, CrashDriver::onCrash),
    FXMAPFUNC(FX::SEL_TIMEOUT, CrashDriver::ID_LOOK, CrashDriver::onLook),
};
FXIMPLEMENT(CrashDriver, FX::FXObject, CrashDriverMap, ARRAYNUMBER(CrashDriverMap))

TEST(GuiCrashGuard, ShowsTheCrashBoxAndKeepsTheScene) {
    NEED_DISPLAY();
    InitLanguageTable(nullptr);
    std::string folder = scratch_root() + "/guicrashXXXXXX";
    ASSERT_TRUE(mkdtemp(&folder[0]));
    char here[4096];
    ASSERT_TRUE(getcwd(here, sizeof here));
    ASSERT_EQ(chdir(folder.c_str()), 0);

    FX::FXApp* app = application();
    FX::FXMainWindow* window = new FX::FXMainWindow(app, "crash test", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 300, 200);
    window->create();
    window->show(FX::PLACEMENT_SCREEN);
    CrashDriver driver;
    {
        // FOX unlinks a timer's record before calling its handler and puts it back
        // after: a handler that throws loses it. The program ends after a crash, so
        // the record is one the leak checker is told to let go.
#ifdef __SANITIZE_ADDRESS__
        __lsan::ScopedDisabler record_lost_by_the_crash;
#endif
        app->addTimeout(&driver, CrashDriver::ID_CRASH, 200);
    }

    CrashGuardActions actions = DefaultCrashGuardActions(
        [app](const x::string& caption, const x::string& text) { ShowCrashBox(app, caption.c_str(), text.c_str()); });
    actions.saveScene = [](const x::string& name) { return bool(std::ofstream(name.c_str()) << "scene"); };
    crashSaveArmed = true;
    EXPECT_TRUE(RunWithCrashGuard([app] { app->run(); }, actions));
    EXPECT_EQ(driver.modal_title, "Quarimond has just crashed :(");
    EXPECT_EQ(access((std::string(folder) + "/recovered.xml").c_str(), F_OK), 0);

    delete window;
    EXPECT_EQ(chdir(here), 0);
    std::system((std::string("rm -rf ") + folder).c_str());
}

// A console window on a bare main window; the global log it took goes back with it.
struct ConsoleStage {
    ConsoleStage() : window(new FX::FXMainWindow(application(), "console test")), console(new dConsole(window)) {
        window->create();
    }
    ~ConsoleStage() {
        Oxel::GlobalLog = saved;
        delete window;
    }
    x::iconnector<x::Log> saved = Oxel::GlobalLog;
    FX::FXMainWindow* window;
    dConsole* console;
};

TEST(GuiConsole, WorkerMessagesReachTheWindowInOrder) {
    NEED_DISPLAY();
    ConsoleStage stage;
    dConsole* console = stage.console;
    ASSERT_EQ(Oxel::GlobalLog->get_type(), 11);
    EXPECT_STREQ(console->getTitle().text(), "Console Log");

    Oxel::GlobalLog->write("start ").write(2.0).write("\n");
    SetConsoleLogBuffered(true);
    std::thread([] { Oxel::GlobalLog->write("from the worker\n"); }).join();
    Oxel::GlobalLog->write("from the window\n");
    EXPECT_STREQ(console->logText->getText().text(), "start 2\n");
    SetConsoleLogBuffered(false);
    EXPECT_STREQ(console->logText->getText().text(), "start 2\nfrom the worker\nfrom the window\n");
}

// The console follows the lines as they come, unless the user has scrolled up;
// its line-number bar numbers the lines there are, not the empty rows below them.
TEST(GuiConsole, FollowsNewLinesUnlessScrolledUpAndNumbersOnlyItsLines) {
    NEED_DISPLAY();
    ConsoleStage stage;
    FX::FXApp* app = application();
    dConsole* console = stage.console;
    console->create();
    console->show(FX::PLACEMENT_DEFAULT);
    dConsoleText& text = *console->logText;
    // The events, the slide a wheel starts on the scroll bar's wheel timer to its end, then
    // the layout and the painting an idle event loop makes.
    auto settle = [app, &text] {
        pump_until([&] { return !app->hasTimeout(text.verticalScrollBar(), FX::FXScrollBar::ID_TIMEWHEEL); });
        for (int pass = 0; pass < 2; ++pass) {
            app->forceRefresh();
            ::settle();
        }
    };
    settle();

    // Three lines in a window of twenty rows: the bar below the third row is bare.
    for (int i = 1; i <= 3; ++i) Oxel::GlobalLog->write("line ").write(i).write("\n");
    settle();
    const FX::FXint row = text.getFont()->getFontHeight(), top = text.getMarginTop();
    ASSERT_GE(text.getHeight() / row, 10);
    const int bar = text.getBarColumns() * text.getFont()->getTextWidth("8", 1);
    auto bar_pixels_unlike_its_colour = [&](int first_row, int rows) {
        Display* display = static_cast<Display*>(application()->getDisplay());
        XImage* image = XGetImage(display, static_cast<Window>(text.id()), 0, top + first_row * row, unsigned(bar),
                                  unsigned(rows * row), AllPlanes, ZPixmap);
        if (!image) return -1;
        const FX::FXColor c = text.getBarColor();
        int n = 0;
        for (int y = 0; y < rows * row; ++y)
            for (int x = 0; x < bar; ++x) {
                const unsigned long v = XGetPixel(image, x, y);
                n += ((v >> 16) & 255) != FXREDVAL(c) || ((v >> 8) & 255) != FXGREENVAL(c) || (v & 255) != FXBLUEVAL(c);
            }
        XDestroyImage(image);
        return n;
    };
    EXPECT_GT(bar_pixels_unlike_its_colour(0, 3), 0) << "the three lines are numbered";
    EXPECT_EQ(bar_pixels_unlike_its_colour(3, 6), 0) << "no numbers below the last line";
    // A line that comes in pieces is numbered with its first one.
    Oxel::GlobalLog->write("line 4 in ");
    settle();
    EXPECT_GT(bar_pixels_unlike_its_colour(3, 1), 0) << "the fourth line is numbered";
    EXPECT_EQ(bar_pixels_unlike_its_colour(4, 5), 0);
    Oxel::GlobalLog->write("pieces\n");

    // 200 lines: the last one is in sight.
    for (int i = 5; i <= 200; ++i) Oxel::GlobalLog->write("line ").write(i).write("\n");
    settle();
    // At the bottom: the text's last row ends the view.
    auto at_bottom = [&] { return text.getYPosition() == text.getViewportHeight() - text.getContentHeight(); };
    EXPECT_GT(text.getContentHeight(), 2 * text.getViewportHeight());
    EXPECT_TRUE(at_bottom()) << text.getYPosition();
    screenshot("console_200_lines");

    // Scrolled up with the wheel, the view stays where the user put it.
    FX::FXEvent wheel{};
    wheel.type = FX::SEL_MOUSEWHEEL;
    wheel.code = 10 * 120;
    text.handle(&text, FXSEL(FX::SEL_MOUSEWHEEL, 0), &wheel);
    settle();
    ASSERT_GT(text.getYPosition(), text.getViewportHeight() - text.getContentHeight() + text.getViewportHeight());
    // The line at the top stays (the text may align the view to that line's row).
    const FX::FXint top_line = text.getTopLine();
    Oxel::GlobalLog->write("line 201\n");
    settle();
    EXPECT_EQ(text.getTopLine(), top_line);
    EXPECT_FALSE(at_bottom());

    // Wheeled back to the end, it follows again.
    wheel.code = -10 * 120;
    for (int i = 0; i < 100 && !at_bottom(); ++i) {
        text.handle(&text, FXSEL(FX::SEL_MOUSEWHEEL, 0), &wheel);
        settle();
    }
    ASSERT_TRUE(at_bottom());
    Oxel::GlobalLog->write("line 202\n");
    settle();
    EXPECT_TRUE(at_bottom()) << text.getYPosition();
}

// Where the console goes beside a kept main window: beside it when the screen has
// room, else below it (shortened to the room there), else over its viewer's lower
// right, never over the bars and the tree (left of and above the viewer).
TEST(ConsolePlacement, BesideBelowOrOverTheViewer) {
    const ScreenRectangle main{240, 212, 800, 600};
    struct Case {
        int screen_w, screen_h;
        ScreenRectangle expected;
    } cases[] = {
        {1920, 1200, {1048, 212, 550, 400}},  // room on the right
        {1280, 1300, {240, 850, 550, 400}},   // room below, the title bar counted
        {1280, 1024, {240, 850, 550, 174}},   // less room below: a shorter console
        {1280, 900, {490, 412, 550, 400}},    // no room below: over the viewer's lower right corner
        {900, 700, {490, 412, 410, 288}},     // the screen cuts the main window: what of it shows
    };
    for (const Case& c : cases) {
        const ScreenRectangle r = PlaceConsole(c.screen_w, c.screen_h, main, 480, 250, 550, 400, 30);
        EXPECT_EQ(std::vector<int>({r.x, r.y, r.w, r.h}),
                  std::vector<int>({c.expected.x, c.expected.y, c.expected.w, c.expected.h}))
            << c.screen_w << " x " << c.screen_h;
    }
}

// The first start on a screen: a main window across its width and most of its
// height, each window's inside below room for a title bar, the console in the strip
// below the main window and its frame.
TEST(WindowPlaces, FirstStart) {
    struct Case {
        int screen_w, screen_h;
        ScreenRectangle main, console;
    } cases[] = {
        {1280, 1024, {8, 30, 1264, 736}, {8, 812, 1264, 204}},
        {1920, 1080, {8, 30, 1904, 780}, {8, 856, 1904, 216}},
        {800, 600, {8, 30, 784, 366}, {8, 442, 784, 150}},
    };
    for (const Case& c : cases) {
        const WindowPlaces p = FirstStartPlaces(c.screen_w, c.screen_h);
        EXPECT_EQ(std::vector<int>({p.main.x, p.main.y, p.main.w, p.main.h}),
                  std::vector<int>({c.main.x, c.main.y, c.main.w, c.main.h}))
            << c.screen_w << " x " << c.screen_h;
        EXPECT_EQ(std::vector<int>({p.console.x, p.console.y, p.console.w, p.console.h}),
                  std::vector<int>({c.console.x, c.console.y, c.console.w, c.console.h}))
            << c.screen_w << " x " << c.screen_h;
        EXPECT_GE(p.console.y, p.main.y + p.main.h + window_border_allowance + window_title_allowance);
        EXPECT_LE(p.console.y + p.console.h, c.screen_h);
    }
}

// A kept place is read back when it is one and most of it is on the screen.
TEST(WindowPlaces, KeptPlaces) {
    const struct {
        const char* text;
        bool read;
    } cases[] = {
        {"8 30 900 640", true},     {"-100 -20 900 640", true},  // mostly on the screen
        {"", false},                {"8 30 900", false},         {"8 30 900 640 1", false},
        {"8 30 wide 640", false},   {"8 30 200 150", false},     // below the least size
        {"5000 30 900 640", false},  {"-800 30 900 640", false},  // off the screen
    };
    for (const auto& c : cases) {
        ScreenRectangle place{1, 2, 3, 4};
        EXPECT_EQ(ReadPlace(c.text, 1280, 1024, 400, 300, place), c.read) << c.text;
        if (c.read) EXPECT_EQ(PlaceText(place), c.text);
        else EXPECT_EQ(PlaceText(place), "1 2 3 4") << c.text;
    }
    ScreenRectangle unread{};
    EXPECT_FALSE(ReadPlace(nullptr, 1280, 1024, 400, 300, unread));
}

// The program's console at its start leaves the main window's menu bar, scene tree
// and viewer in sight.
TEST(GuiConsole, AtTheStartItLeavesTheMenuBarAndTheTreeFree) {
    NEED_DISPLAY();
    MainWindowFixture f;
    dMainFrame& w = *f.window;
    auto screen_rectangle = [&](FX::FXWindow* window) {
        FX::FXint x = 0, y = 0;
        window->translateCoordinatesTo(x, y, w.getRoot(), 0, 0);
        return ScreenRectangle{x, y, window->getWidth(), window->getHeight()};
    };
    auto overlap = [](const ScreenRectangle& a, const ScreenRectangle& b) {
        return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
    };
    const ScreenRectangle console{w.console->getX(), w.console->getY(), w.console->getWidth(),
                                   w.console->getHeight()};
    EXPECT_FALSE(overlap(console, screen_rectangle(w.menuBar)));
    EXPECT_FALSE(overlap(console, screen_rectangle(w.sceneTree)));
    EXPECT_FALSE(overlap(console, screen_rectangle(w.viewer)));
    EXPECT_GE(console.w, 200);
    EXPECT_GE(console.h, 150);
}

// The rendered-image window without a main window: nothing saves, nothing renders.
namespace {
struct NoMainWindow : RenderedImageHost {
    bool SaveRenderedImage(FX::FXWindow*) override { return false; }
    void StopRender() override {}
} no_main_window;
}  // namespace

// A refresh sends only the changed rows; the server's copy must still be the whole
// picture the window holds, whichever rows changed.
TEST(GuiRenderedImage, ChangedRowsReachTheServer) {
    NEED_DISPLAY();
    FX::FXApp* app = application();
    FX::FXMainWindow* window = new FX::FXMainWindow(app, "image rows test");
    dRenderedImage* rendered = new dRenderedImage(window, no_main_window);
    window->create();
    rendered->create();  // its image has a server copy
    x::float_image& image = Oxel::RenderImage;
    image.resize(40, 50);
    image.supersampling_x = image.supersampling_y = 1;
    for (std::uint32_t y = 0; y < 40; ++y)
        for (std::uint32_t x = 0; x < 50; ++x) image.at(x, y) = {0.02f * x, 0.025f * y, 0.3f};
    image.picture = true;
    DisplayToneState.method = tone_none;
    DisplayToneState.reverseCorrection = false;
    rendered->UpdateImage();
    struct Rows {
        std::uint32_t low, high;
    } changes[] = {{0, 0}, {39, 39}, {7, 12}, {3, 30}};
    float value = 0.9f;
    for (const Rows& rows : changes) {
        for (std::uint32_t y = rows.low; y <= rows.high; ++y) image.at(y % 50, y) = {value, 1 - value, value};
        value -= 0.2f;
        rendered->UpdateImage();
        const std::vector<std::uint32_t> shown = DisplayImageBuffers.displayPixels;
        rendered->displayImage->restore();  // the server's pixels into the client buffer
        EXPECT_EQ(DisplayImageBuffers.displayPixels, shown) << rows.low << " to " << rows.high;
        EXPECT_EQ(rendered->displayImage->getPixel(rows.high % 50, rows.high), shown[rows.high * 50 + rows.high % 50]);
    }
    image.picture = false;
    DisplayToneState.reverseCorrection = true;
    delete window;
}

TEST(GuiRenderedImage, ShowsTheToneMappedRender) {
    NEED_DISPLAY();
    FX::FXApp* app = application();
    FX::FXMainWindow* window = new FX::FXMainWindow(app, "image test");
    dRenderedImage* rendered = new dRenderedImage(window, no_main_window);
    window->create();

    x::float_image& image = Oxel::RenderImage;
    image.resize(48, 64);
    image.supersampling_x = image.supersampling_y = 1;
    for (std::uint32_t y = 0; y < 48; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) image.at(x, y) = {x < 32 ? 0.25f : 1.0f, 0.0f, 0.5f};
    image.picture = true;
    DisplayToneState.method = tone_gamma_correction;
    DisplayToneState.exposure = 2.0f;
    DisplayToneState.reverseCorrection = false;

    rendered->UpdateImage();
    ASSERT_EQ(rendered->displayImage->getWidth(), 64);
    ASSERT_EQ(rendered->displayImage->getHeight(), 48);
    EXPECT_EQ(rendered->displayImage->getPixel(3, 5), FXRGB(128, 0, 255));
    EXPECT_EQ(rendered->displayImage->getPixel(40, 5), FXRGB(255, 0, 255));
    // Refreshes keep no memory: each showed the kept buffer, none left a copy behind.
    std::size_t heap_before = mallinfo2().uordblks;
    for (int i = 0; i < 20; ++i) rendered->UpdateImage();
    EXPECT_LT(mallinfo2().uordblks, heap_before + 64 * 48 * 4);
    rendered->reductionFactor = 2;
    rendered->UpdateImage();
    EXPECT_EQ(rendered->displayImage->getWidth(), 32);
    rendered->show(FX::PLACEMENT_SCREEN);
    settle();  // mapped and painted
    screenshot("rendered");

    FX::FXImage small(app, nullptr, FX::IMAGE_OWNED, 20, 20);
    small.create();
    dRenderedImage::UpdateProgress(nullptr, &small, 20, 20);
    EXPECT_EQ(small.getPixel(0, 0), FXRGB(128, 0, 255));
    EXPECT_EQ(small.getPixel(19, 19), FXRGB(255, 0, 255));

    image.picture = false;
    DisplayToneState.method = tone_none;
    DisplayToneState.exposure = 1.0f;
    DisplayToneState.reverseCorrection = true;
    delete window;
}

// A tone filter that keeps the values it is given.
class RecordingFilter : public Oxel::Filter {
public:
    bool SetParameter(const x::string& name, const x::any& value, Oxel::ObjectStack*) override {
        if (value.get_type() == x::value_type::real) values[name.c_str()] = value.get_real();
        return true;
    }
    std::map<std::string, double> values;
};

void send(FX::FXObject* target, FX::FXuint type, FX::FXuint id) { target->handle(nullptr, FXSEL(type, id), nullptr); }

TEST(GuiRenderedImage, DialsAndFieldsEditTheToneState) {
    NEED_DISPLAY();
    FX::FXApp* app = application();
    FX::FXMainWindow* window = new FX::FXMainWindow(app, "dial test");
    dRenderedImage* rendered = new dRenderedImage(window, no_main_window);
    window->create();
    auto* filter = new RecordingFilter;
    rendered->toneFilter = Oxel::Handle::owning(filter);
    dRenderedImage::ValuePair& exposure = rendered->pairs[dRenderedImage::exposure_pair];
    dRenderedImage::ValuePair& gamma = rendered->pairs[dRenderedImage::gamma_pair];

    // Typed values: kept as typed, the dial at ten times the value within its range.
    const struct {
        const char* text;
        float stored;
        int dial;
    } typed[] = {{"2.5", 2.5f, 25}, {"0.05", 0.05f, 1}, {"letters", 0.0f, 1}, {"300", 300.0f, 2000}};
    for (const auto& c : typed) {
        exposure.field->setText(c.text);
        send(rendered, FX::SEL_CHANGED, dRenderedImage::ID_EXPOSURE_FIELD);
        EXPECT_FLOAT_EQ(DisplayToneState.exposure, c.stored) << c.text;
        EXPECT_EQ(exposure.dial->getValue(), c.dial) << c.text;
        EXPECT_FLOAT_EQ(static_cast<float>(filter->values["Exposure"]), c.stored) << c.text;
    }

    // A dial that moves shows its value; only its release applies it.
    filter->values.clear();
    gamma.dial->setValue(22);
    send(rendered, FX::SEL_CHANGED, dRenderedImage::ID_GAMMA_DIAL);
    EXPECT_STREQ(gamma.field->getText().text(), "2.20");
    EXPECT_FLOAT_EQ(DisplayToneState.gamma, 2.2f);
    EXPECT_EQ(filter->values.count("Gamma"), 0u);
    send(rendered, FX::SEL_COMMAND, dRenderedImage::ID_GAMMA_DIAL);
    EXPECT_FLOAT_EQ(static_cast<float>(filter->values["Gamma"]), 2.2f);

    // Zoom: 1 to 16 and back, the buttons off at the ends.
    FX::FXButton* in = new FX::FXButton(window, "in");
    FX::FXButton* out = new FX::FXButton(window, "out");
    in->create();
    out->create();
    const std::uint32_t outward[] = {2, 4, 8, 16, 16};
    for (std::uint32_t factor : outward) {
        send(rendered, FX::SEL_COMMAND, dRenderedImage::ID_ZOOM_OUT);
        EXPECT_EQ(rendered->reductionFactor, factor);
    }
    rendered->handle(out, FXSEL(FX::SEL_UPDATE, dRenderedImage::ID_ZOOM_OUT), nullptr);
    EXPECT_FALSE(out->isEnabled());
    const std::uint32_t inward[] = {8, 4, 2, 1, 1};
    for (std::uint32_t factor : inward) {
        send(rendered, FX::SEL_COMMAND, dRenderedImage::ID_ZOOM_IN);
        EXPECT_EQ(rendered->reductionFactor, factor);
    }
    rendered->handle(in, FXSEL(FX::SEL_UPDATE, dRenderedImage::ID_ZOOM_IN), nullptr);
    EXPECT_FALSE(in->isEnabled());
    rendered->handle(out, FXSEL(FX::SEL_UPDATE, dRenderedImage::ID_ZOOM_OUT), nullptr);
    EXPECT_TRUE(out->isEnabled());

    // Outside batch mode the close button only hides the window.
    batchMode = false;
    rendered->show(FX::PLACEMENT_DEFAULT);
    EXPECT_EQ(rendered->handle(nullptr, FXSEL(FX::SEL_CLOSE, 0), nullptr), 1);
    EXPECT_FALSE(rendered->shown());

    DisplayToneState.exposure = 1.0f;
    DisplayToneState.gamma = 1.0f;
    delete window;
}

}  // namespace

namespace {

// A tracer that paints its picture at once, then renders on until it is told to stop.
class SlowTracer : public Oxel::RayTracer {
public:
    x::string GetModuleName() const override { return "Slow Test Tracer"; }
    bool ExecuteCommand(const x::string& command, Oxel::ObjectStack*) override {
        if (command != "Stop Tracing") return false;
        stopped = true;
        return true;
    }
    float GetProgress(x::string* status) override {
        if (status) *status = "Tracing";
        return 0.5f;
    }
    bool Render(x::float_image& image) override {
        image.resize(24, 32);
        image.supersampling_x = image.supersampling_y = 1;
        image.set_shared_weight(1.0);
        for (std::uint32_t y = 0; y < 24; ++y)
            for (std::uint32_t x = 0; x < 32; ++x) image.at(x, y) = {x / 32.0f, y / 24.0f, 0.5f};
        image.set_shown_picture(true);
        testing_time::wait_until([&] { return stopped.load(); });
        return true;
    }
    std::atomic<bool> stopped{false};
};

// Closes the rendered-image window twice during the render: the first question is
// answered No, the second Yes.
class CloseDriver : public FX::FXObject {
    FXDECLARE(CloseDriver)
public:
    enum { ID_CLOSE = 1, ID_ANSWER };
    dRenderedImage* window = nullptr;
    std::string question;
    std::vector<long> results;        // what each close answered
    std::vector<bool> keptRendering;  // keepRendering after each close
    std::vector<bool> shownAfter;     // the window after each close
    long onClose(FX::FXObject*, FX::FXSelector, void*) {
        application()->addTimeout(this, ID_ANSWER, 300);
        results.push_back(window->handle(this, FXSEL(FX::SEL_CLOSE, 0), nullptr));
        keptRendering.push_back(keepRendering);
        shownAfter.push_back(window->shown());
        if (results.size() == 1) application()->addTimeout(this, ID_CLOSE, 300);
        return 1;
    }
    long onAnswer(FX::FXObject*, FX::FXSelector, void*) {
        if (auto* box = dynamic_cast<FX::FXMessageBox*>(application()->getModalWindow())) {
            question = box->getTitle().text();
            if (results.empty()) screenshot("abort");
            FX::FXuint answer = results.empty() ? FX::FXMessageBox::ID_CLICKED_NO : FX::FXMessageBox::ID_CLICKED_YES;
            box->handle(this, FXSEL(FX::SEL_COMMAND, answer), nullptr);
        }
        return 1;
    }
};

FXDEFMAP(CloseDriver) CloseDriverMap[] = {
    FXMAPFUNC(FX::SEL_TIMEOUT, CloseDriver::ID_CLOSE, CloseDriver::onClose),
    FXMAPFUNC(FX::SEL_TIMEOUT, CloseDriver::ID_ANSWER, CloseDriver::onAnswer),
};
FXIMPLEMENT(CloseDriver, FX::FXObject, CloseDriverMap, ARRAYNUMBER(CloseDriverMap))

TEST(GuiBatch, ARenderStoppedFromTheWindowStillSavesItsPicture) {
    NEED_DISPLAY();
    x::iconnector<x::Log> saved = Oxel::GlobalLog;
    char here[4096];
    ASSERT_TRUE(getcwd(here, sizeof here));
    std::string folder = scratch_root() + "/guibatchXXXXXX";
    ASSERT_TRUE(mkdtemp(&folder[0]));
    const std::string output = std::string(folder) + "/partial.png";

    FX::FXApp* app = application();
    batchMode = true;
    dMainFrame* window = new dMainFrame(app);
    window->create();
    window->renderedImage->create();  // the program's create pass makes the owned windows too
    auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
    scene->cameras.push_back(Oxel::Handle::owning(new Oxel::Camera));
    scene->activeCamera = scene->cameras[0];
    GlobalKernel.AddScene(scene);
    GlobalKernel.SetActiveScene(scene);
    auto* tracer = new SlowTracer;
    GlobalKernel.SetActiveRayTracer(x::iconnector<Oxel::RayTracer>::owning(tracer));
    window->renderedImage->InstallToneFilter();

    // The scene counts as loaded: the steps start at the render.
    SetCommandLine({"quarimond", std::string(folder) + "/scene.qzx", "-o", output});
    window->lastOpenSucceeded = true;
    batchStep = 1;
    exitStatus = -1;
    CloseDriver driver;
    driver.window = window->renderedImage;
    app->addTimeout(window, dMainFrame::ID_TIMER_COMMAND_LINE_RENDER, 1);
    app->addTimeout(&driver, CloseDriver::ID_CLOSE, 600);
    app->run();  // until the steps quit

    EXPECT_EQ(driver.question, "Abort Render?");
    // No: the render goes on and the close is refused; Yes: stopped, the window stays.
    EXPECT_EQ(driver.results, (std::vector<long>{0, 1}));
    EXPECT_EQ(driver.keptRendering, (std::vector<bool>{true, false}));
    EXPECT_EQ(driver.shownAfter, (std::vector<bool>{true, true}));
    EXPECT_TRUE(tracer->stopped);
    EXPECT_FALSE(keepRendering);
    EXPECT_EQ(batchStep, 3u);
    EXPECT_EQ(exitStatus, 0);
    EXPECT_FALSE(window->renderedImage->shown());
    EXPECT_EQ(std::system(("identify -format %wx%h " + output + " | grep -qx 32x24").c_str()), 0);

    batchMode = false;
    keepRendering = true;
    exitStatus = 0;
    batchStep = 0;
    SetCommandLine({});
    delete window;
    GlobalKernel = Oxel::Kernel();
    Oxel::GlobalLog = saved;
    EXPECT_EQ(chdir(here), 0);
    std::system((std::string("rm -rf ") + folder).c_str());
}

}  // namespace

namespace {

TEST(GuiMainWindow, ConfirmedQuitDisarmsTheCrashGuard) {
    NEED_DISPLAY();
    x::iconnector<x::Log> saved = Oxel::GlobalLog;
    char here[4096];
    ASSERT_TRUE(getcwd(here, sizeof here));
    FX::FXApp* app = application();
    batchMode = false;
    crashSaveArmed = true;
    // The priority the last quit stored is the one this start renders at.
    app->reg().writeIntEntry("Settings", "Render Priority", 0);
    Oxel::SetRenderPriority(-2);
    dMainFrame* window = new dMainFrame(app);
    window->create();  // starts the engine, whose banner goes to the console window
    EXPECT_EQ(Oxel::GetRenderPriority(), 0);
    EXPECT_STREQ(window->getTitle().text(), "Quarimond 2008 Tarn Edition");
    ASSERT_NE(window->console, nullptr);
    EXPECT_NE(std::string(window->console->logText->getText().text()).find("QUARIMOND 2008 TARN EDITION"),
              std::string::npos);
    EXPECT_EQ(programFolder.c_str(), ExecutableFolder());
    window->console->hide();
    settle();
    screenshot("main");

    window->handle(window, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_QUIT), nullptr);
    EXPECT_FALSE(crashSaveArmed);
    EXPECT_EQ(app->reg().readIntEntry("Settings", "Apply Default Gamma Correction", -5), 1);
    EXPECT_EQ(app->reg().readIntEntry("Settings", "Render Priority", -5), Oxel::GetRenderPriority());

    // A crash while the program shuts down saves nothing and shows nothing.
    int steps = 0;
    CrashGuardActions actions{[&steps](std::chrono::milliseconds) { return ++steps > 0; },
                              [&steps](const x::string&) { return ++steps > 0; },
                              [&steps](const x::string&, const x::string&) { ++steps; }};
    EXPECT_TRUE(RunWithCrashGuard([] { throw std::runtime_error("during shut-down"); }, actions));
    EXPECT_EQ(steps, 0);

    crashSaveArmed = true;
    delete window;
    Oxel::SetRenderPriority(-2);
    app->reg().writeIntEntry("Settings", "Render Priority", -2);
    Oxel::GlobalLog = saved;
    EXPECT_EQ(chdir(here), 0);
}

}  // namespace
