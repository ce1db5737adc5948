// Window tests: they need a display and run in the virtual X session of
// gui_session.sh (ctest runs them there, not one by one).
#include "Interface/app_state.h"
#include "Interface/console_log.h"
#include "Interface/console_window.h"
#include "Interface/crash_guard.h"
#include "Interface/language.h"
#include "Interface/main_window.h"
#include "Interface/rendered_image.h"
#include "Interface/startup_rules.h"
#include "Interface/tone_mapping.h"
#include "Interface/workers.h"
#include "engine/registry/process.h"

#include <fx.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

FX::FXApp* application() {
    // FOX allows one FXApp in a process, so the tests share this one, made on the first call and
    // never deleted. The arguments are static so that they last as long as the application does.
    static FX::FXApp* app = nullptr;
    if (!app) {
        static int argc = 1;
        static char name[] = "tests_Interface";
        static char* argv[] = {name, nullptr};
        app = new FX::FXApp("Dev OVE Tests", "Quarimond Rendering System Tests");
        app->init(argc, argv);
        app->create();
    }
    return app;
}

// GTEST_SKIP returns from the function it stands in, so this belongs in the test body itself, not
// in a helper. It comes before the first application() call, which connects to the display.
#define NEED_DISPLAY()                                           \
    do {                                                         \
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display"; \
    } while (0)

// The screen as an X window dump; the session turns the dumps into pictures at its end.
void screenshot(const char* name) {
    // Does nothing unless the session names a folder. The command's result is not looked at, so a
    // failed dump fails no test.
    if (const char* folder = std::getenv("GUI_SHOT_DIR"))
        std::system((std::string("xwd -root -silent -out ") + folder + "/" + name + ".xwd").c_str());
}

// Throws out of the event loop, then looks at the box the crash guard shows and
// closes it as a user would.
class CrashDriver : public FX::FXObject {
    FXDECLARE(CrashDriver)
public:
    enum { ID_CRASH = 1, ID_LOOK };
    std::string modal_title;
    long onCrash(FX::FXObject*, FX::FXSelector, void*) {
        // Armed before the throw, since nothing after it runs. The timeout outlives the broken
        // event loop and fires about 300 ms later, inside the modal loop of the crash box.
        application()->addTimeout(this, ID_LOOK, 300);
        throw std::runtime_error("crash in a command");
    }
    long onLook(FX::FXObject*, FX::FXSelector, void*) {
        if (auto* box = dynamic_cast<FX::FXTopWindow*>(application()->getModalWindow())) {
            modal_title = box->getTitle().text();
            screenshot("crash");
        }
        // Called whether or not a box was found, so that a modal loop cannot keep the test
        // waiting. Without a box the title stays empty and the test's comparison fails.
        application()->stopModal();
        return 1;
    }
};

// Both messages are timeouts, so the identifier alone decides which handler runs.
FXDEFMAP(CrashDriver) CrashDriverMap[] = {
    FXMAPFUNC(FX::SEL_TIMEOUT, CrashDriver::ID_CRASH, CrashDriver::onCrash),
    FXMAPFUNC(FX::SEL_TIMEOUT, CrashDriver::ID_LOOK, CrashDriver::onLook),
};
FXIMPLEMENT(CrashDriver, FX::FXObject, CrashDriverMap, ARRAYNUMBER(CrashDriverMap))

TEST(GuiCrashGuard, ShowsTheCrashBoxAndKeepsTheScene) {
    NEED_DISPLAY();
    InitLanguageTable(nullptr);
    // A writable array, because mkdtemp puts the real name in place of the X characters.
    char folder[] = "/tmp/guicrashXXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    char here[4096];
    ASSERT_TRUE(getcwd(here, sizeof here));
    // The rescue file is opened by a relative name, so the working directory decides where it
    // lands; the check below looks for it in this folder.
    ASSERT_EQ(chdir(folder), 0);

    FX::FXApp* app = application();
    FX::FXMainWindow* window = new FX::FXMainWindow(app, "crash test", nullptr, nullptr, FX::DECOR_ALL, 0, 0, 300, 200);
    window->create();
    window->show(FX::PLACEMENT_SCREEN);
    CrashDriver driver;
    app->addTimeout(&driver, CrashDriver::ID_CRASH, 200);

    // The default actions with the real box, but with a save that writes a stub file, so that the
    // test needs no engine or scene.
    CrashGuardActions actions = DefaultCrashGuardActions(
        [app](const x::string& caption, const x::string& text) { ShowCrashBox(app, caption.c_str(), text.c_str()); });
    actions.saveScene = [](const x::string& name) { return bool(std::ofstream(name.c_str()) << "scene"); };
    // The guard saves and shows its box only while this is set; the quit test below checks the
    // other case.
    crashSaveArmed = true;
    EXPECT_TRUE(RunWithCrashGuard([app] { app->run(); }, actions));
    EXPECT_EQ(driver.modal_title, "Quarimond has just crashed :(");
    EXPECT_EQ(access((std::string(folder) + "/recovered.xml").c_str(), F_OK), 0);

    delete window;
    // Back out before the folder is removed, or later tests would run in a directory that no
    // longer exists.
    EXPECT_EQ(chdir(here), 0);
    std::system((std::string("rm -rf ") + folder).c_str());
}

TEST(GuiConsole, WorkerMessagesReachTheWindowInOrder) {
    NEED_DISPLAY();
    // The log is global to the process: the console's own takes its place here, and the saved one
    // goes back before the window and its console are deleted.
    x::iconnector<x::Log> saved = Oxel::GlobalLog;
    FX::FXApp* app = application();
    FX::FXMainWindow* window = new FX::FXMainWindow(app, "console test");
    dConsole* console = new dConsole(window);
    window->create();
    ASSERT_EQ(Oxel::GlobalLog->get_type(), 11);
    EXPECT_STREQ(console->getTitle().text(), "Console Log");

    Oxel::GlobalLog->write("start ").write(2.0).write("\n");
    SetConsoleLogBuffered(true);
    // Joining at once fixes the order: the worker's line is in the buffer before the window's
    // thread writes its own. While buffering is on, both are held back, even the one from the
    // window's thread, and turning it off appends them in the order written.
    std::thread([] { Oxel::GlobalLog->write("from the worker\n"); }).join();
    Oxel::GlobalLog->write("from the window\n");
    EXPECT_STREQ(console->logText->getText().text(), "start 2\n");
    SetConsoleLogBuffered(false);
    EXPECT_STREQ(console->logText->getText().text(), "start 2\nfrom the worker\nfrom the window\n");

    Oxel::GlobalLog = saved;
    delete window;
}

TEST(GuiRenderedImage, ShowsTheToneMappedRender) {
    NEED_DISPLAY();
    FX::FXApp* app = application();
    FX::FXMainWindow* window = new FX::FXMainWindow(app, "image test");
    dRenderedImage* rendered = new dRenderedImage(window);
    window->create();

    x::float_image& image = Oxel::RenderImage;
    // Rows come first in resize() but the column first in at(), so this is an image 64 wide and 48
    // high.
    image.resize(48, 64);
    image.supersampling_x = image.supersampling_y = 1;
    for (std::uint32_t y = 0; y < 48; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) image.at(x, y) = {x < 32 ? 0.25f : 1.0f, 0.0f, 0.5f};
    image.picture = true;
    DisplayToneState.method = tone_gamma_correction;
    // With exposure 2 the left half's red becomes 0.25 * 2 = 0.5, shown as 128, and blue 0.5 * 2 =
    // 1, shown as 255. On the right, red reaches 1 * 2 = 2 and is cut to 255.
    DisplayToneState.exposure = 2.0f;
    DisplayToneState.reverseCorrection = false;

    rendered->UpdateImage();
    ASSERT_EQ(rendered->displayImage->getWidth(), 64);
    ASSERT_EQ(rendered->displayImage->getHeight(), 48);
    EXPECT_EQ(rendered->displayImage->getPixel(3, 5), FXRGB(128, 0, 255));
    EXPECT_EQ(rendered->displayImage->getPixel(40, 5), FXRGB(255, 0, 255));
    rendered->reductionFactor = 2;
    rendered->UpdateImage();
    EXPECT_EQ(rendered->displayImage->getWidth(), 32);
    rendered->show(FX::PLACEMENT_SCREEN);
    for (int i = 0; i < 10; ++i) {  // let the server map and paint it
        app->runWhileEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    screenshot("rendered");

    FX::FXImage small(app, nullptr, FX::IMAGE_OWNED, 20, 20);
    small.create();
    // The whole render is fitted into the 20 by 20 image: its first column still falls in the left
    // half and its last in the right, hence the same two colours as above.
    dRenderedImage::UpdateProgress(nullptr, &small, 20, 20);
    EXPECT_EQ(small.getPixel(0, 0), FXRGB(128, 0, 255));
    EXPECT_EQ(small.getPixel(19, 19), FXRGB(255, 0, 255));

    // The render and the tone state are globals, so what is set here would carry over to later
    // tests.
    image.picture = false;
    DisplayToneState.method = tone_none;
    DisplayToneState.exposure = 1.0f;
    DisplayToneState.reverseCorrection = true;
    delete window;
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
    dMainFrame* window = new dMainFrame(app);
    window->create();  // starts the engine, whose banner goes to the console window
    EXPECT_STREQ(window->getTitle().text(), "Quarimond 2008 Tarn Edition");
    ASSERT_NE(window->console, nullptr);
    EXPECT_NE(std::string(window->console->logText->getText().text()).find("QUARIMOND 2008 TARN EDITION"),
              std::string::npos);
    EXPECT_EQ(programFolder.c_str(), ExecutableFolder());
    window->console->hide();
    // Thirty rounds of 50 ms, about 1.5 seconds, for the window to be mapped and painted before
    // the picture is taken.
    for (int i = 0; i < 30; ++i) {
        app->runWhileEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    screenshot("main");

    // The command is handed straight to the window, with no event loop running. It disarms the
    // guard and stores the settings but leaves the window object alive, to be deleted below.
    window->handle(window, FXSEL(FX::SEL_COMMAND, dMainFrame::ID_QUIT), nullptr);
    EXPECT_FALSE(crashSaveArmed);
    // The -5 comes back when the entry is missing, so an entry that was never written cannot pass
    // for the expected 1.
    EXPECT_EQ(app->reg().readIntEntry("Settings", "Apply Default Gamma Correction", -5), 1);
    EXPECT_EQ(app->reg().readIntEntry("Settings", "Render Priority", -5), Oxel::GetRenderPriority());

    // A crash while the program shuts down saves nothing and shows nothing.
    int steps = 0;
    // Each of the three actions counts its call, so a total of 0 proves that none ran. The guard
    // still catches the exception and returns true.
    CrashGuardActions actions{[&steps](std::chrono::milliseconds) { return ++steps > 0; },
                              [&steps](const x::string&) { return ++steps > 0; },
                              [&steps](const x::string&, const x::string&) { ++steps; }};
    EXPECT_TRUE(RunWithCrashGuard([] { throw std::runtime_error("during shut-down"); }, actions));
    EXPECT_EQ(steps, 0);

    // Quitting cleared this global; it is armed again for whatever runs next in the process.
    crashSaveArmed = true;
    delete window;
    Oxel::GlobalLog = saved;
    EXPECT_EQ(chdir(here), 0);
}

}  // namespace
