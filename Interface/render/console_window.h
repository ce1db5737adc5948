// The console window: the engine's and the GUI's messages in a read-only text.
// Built by the main window in the interactive mode before the engine starts; its
// log then becomes GlobalLog, so the start-up banner already lands here. Its close
// button hides it; the Window commands show it again.
#pragma once

#include "Interface/common/console_log.h"

#include "Interface/common/window_places.h"

#include <fx.h>

// The console's text: new lines keep the end in sight unless the user has scrolled
// away from it, and the line-number bar numbers the lines there are, not the empty
// rows below the last one.
class dConsoleText : public FX::FXText {
public:
    dConsoleText(FX::FXComposite* parent, FX::FXuint options, FX::FXint pl, FX::FXint pr, FX::FXint pt, FX::FXint pb)
        : FX::FXText(parent, nullptr, 0, options, 0, 0, 0, 0, pl, pr, pt, pb) {}
    // Appends without notifying; the view follows when the end was in sight.
    void AppendFollowing(const char* text, FX::FXint length);

protected:
    void drawNumbers(FX::FXDCWindow& dc, FX::FXint x, FX::FXint y, FX::FXint w, FX::FXint h) const override;

private:
    // The lines the bar numbers: the rows, less an empty one after a closing newline.
    FX::FXint Lines() const;
};

// The log of the console window: a BufferedConsoleLog writing into the text widget.
class FXConsoleLog : public BufferedConsoleLog {
public:
    explicit FXConsoleLog(dConsoleText* text, std::size_t pending_limit = default_pending_limit)
        : BufferedConsoleLog(pending_limit), text_(text) {}

protected:
    void append_to_window(const char* text, std::size_t length) override;

private:
    dConsoleText* text_;  // not owned
};

class dConsole : public FX::FXDialogBox {
public:
    // Builds the window and makes its log GlobalLog (the previous log is released).
    explicit dConsole(FX::FXWindow* owner);
    void create() override;
    dConsoleText* logText = nullptr;
};

// Where the console goes when the main window's place was kept but its own was
// not, so that it leaves the main window's menu bar, tool bar, scene tree and, where
// the screen has room, its viewer in sight: beside the main window where the screen
// has room for it, else below it (shortened to the room there, down to 150 pixels),
// else over the lower right corner of its viewer (whose top left corner is
// `viewer`, in screen coordinates), shrunk to fit the screen. `decoration` is what
// a window manager may add above a window (its title bar).
ScreenRectangle PlaceConsole(int screenW, int screenH, const ScreenRectangle& main, int viewerX, int viewerY,
                              int consoleW, int consoleH, int decoration);
