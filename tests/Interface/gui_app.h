// What the window tests share: the one toolkit application of the process, the
// display test, and screen dumps for the session to turn into pictures.
#pragma once

#include <fx.h>

#include <cstdlib>
#include <string>

inline FX::FXApp* application() {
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

#define NEED_DISPLAY()                                             \
    do {                                                           \
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display"; \
    } while (0)

// The screen as an X window dump; the session turns the dumps into pictures at its end.
inline void screenshot(const char* name) {
    if (const char* folder = std::getenv("GUI_SHOT_DIR"))
        std::system((std::string("xwd -root -silent -out ") + folder + "/" + name + ".xwd").c_str());
}

// Until the X server has handled every request the program sent and the program
// every event that came back of them (input sent through the server, the repaints it
// caused): the state the next step reads, however loaded the machine is.
void settle();
