/*
 * Builds the console dialog and wraps its text widget in a new log that becomes GlobalLog, through
 * which messages reach the widget.
 */
#include "Interface/console_window.h"

#include "Interface/language.h"
#include "engine/registry/process.h"

#include <climits>

void FXConsoleLog::append_to_window(const char* text, std::size_t length) {
    while (length > 0) {
        // appendText takes an int count, so longer text goes in pieces of at most INT_MAX bytes.
        FX::FXint n = static_cast<FX::FXint>(length > INT_MAX ? INT_MAX : length);
        text_->appendText(text, n, FALSE);
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

dConsole::dConsole(FX::FXWindow* owner)
    : FX::FXDialogBox(owner, GetLanguageString(CONS_TITLE), FX::DECOR_ALL, 50, 150, 550, 400, 0, 0, 10, 10, 4,
                      4) {
    FX::FXHorizontalFrame* frame = new FX::FXHorizontalFrame(
        this, FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y | FX::FRAME_SUNKEN | FX::FRAME_THICK, 0, 0, 0, 0, 0, 0, 0, 0);
    logText = new FX::FXText(frame, nullptr, 0, FX::TEXT_READONLY | FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y, 0, 0,
                             0, 0, 3, 3, 2, 2);
    logText->setBarColumns(6);
    logText->setBackColor(FXRGB(80, 80, 80));
    // The log keeps a bare pointer to logText, so the widget must exist first.
    Oxel::GlobalLog = x::iconnector<x::Log>::owning(new FXConsoleLog(logText));
}

void dConsole::create() { FX::FXDialogBox::create(); }
