// The console window: the engine's and the GUI's messages in a read-only text.
// Built by the main window in the interactive mode before the engine starts; its
// log then becomes GlobalLog, so the start-up banner already lands here. Its close
// button hides it; the Window commands show it again.
#pragma once

#include "Interface/console_log.h"

#include <fx.h>

// The log of the console window: a BufferedConsoleLog writing into the text widget.
class FXConsoleLog : public BufferedConsoleLog {
public:
    explicit FXConsoleLog(FX::FXText* text, std::size_t pending_limit = default_pending_limit)
        : BufferedConsoleLog(pending_limit), text_(text) {}

protected:
    void append_to_window(const char* text, std::size_t length) override;

private:
    FX::FXText* text_;  // not owned
};

class dConsole : public FX::FXDialogBox {
public:
    // Builds the window and makes its log GlobalLog (the previous log is released).
    explicit dConsole(FX::FXWindow* owner);
    void create() override;

    FX::FXText* logText = nullptr;
};
