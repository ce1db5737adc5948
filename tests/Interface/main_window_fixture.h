// The window tests' interactive main window: the engine started, the console
// hidden; the working directory, the log and the window titles put back when it
// goes, so that an opened scene's name does not carry over to the next test. With the event
// pump and the wait for a load the tests share.
#pragma once

#include "Interface/app_state.h"
#include "Interface/console_window.h"
#include "Interface/main_window.h"
#include "Interface/startup_rules.h"
#include "Interface/workers.h"
#include "engine/kernel/kernel.h"
#include "gui_app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

// Runs the toolkit's events for that many milliseconds.
inline void pump(int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        application()->runWhileEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Until the loading thread is done (six seconds at most).
inline void wait_for_load() {
    for (int i = 0; i < 300 && loadInProgress; ++i) pump(20);
}

struct MainWindowFixture {
    MainWindowFixture() {
        EXPECT_TRUE(getcwd(here, sizeof here));
        batchMode = false;
        window = new dMainFrame(application());
        window->create();
        window->console->hide();
        pump(300);
    }
    ~MainWindowFixture() {
        delete window;
        Oxel::GlobalLog = saved_log;
        sceneTitle = saved_scene_title;
        windowTitle = saved_window_title;
        EXPECT_EQ(chdir(here), 0);
    }
    x::iconnector<x::Log> saved_log = Oxel::GlobalLog;
    FX::FXString saved_scene_title = sceneTitle;
    FX::FXString saved_window_title = windowTitle;
    char here[4096] = {};
    dMainFrame* window = nullptr;
};
