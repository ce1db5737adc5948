#include "Interface/render/console_window.h"

#include "Interface/common/language.h"
#include "engine/registry/process.h"

#include <algorithm>
#include <climits>
#include <cstdio>

void FXConsoleLog::append_to_window(const char* text, std::size_t length) {
    while (length > 0) {
        FX::FXint n = static_cast<FX::FXint>(length > INT_MAX ? INT_MAX : length);
        text_->AppendFollowing(text, n);
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

void dConsoleText::AppendFollowing(const char* text, FX::FXint n) {
    // Following while the bottom of the text is in sight (within a row), a text
    // shorter than the window included; a user who scrolled up keeps the view.
    // (The text keeps its scroll range with its rows, not its visible rows.)
    const bool following = getContentHeight() + getYPosition() <= getViewportHeight() + font->getFontHeight();
    const FX::FXint lines = Lines();
    appendText(text, n, FALSE);
    // New lines are numbered in the bar, which the text does not draw again itself.
    if (Lines() != lines) update(0, 0, barwidth, getHeight());
    if (following && getContentHeight() > getViewportHeight())
        setPosition(getXPosition(), getViewportHeight() - getContentHeight());
}

FX::FXint dConsoleText::Lines() const {
    // The row after a closing newline holds no line.
    return nrows - (length > 0 && getByte(length - 1) == '\n' ? 1 : 0);
}

void dConsoleText::drawNumbers(FX::FXDCWindow& dc, FX::FXint x, FX::FXint y, FX::FXint w, FX::FXint h) const {
    const FX::FXint rowHeight = font->getFontHeight();
    dc.setForeground(barColor);
    dc.fillRectangle(x, y, w, h);
    const FX::FXint lines = Lines();
    FX::FXint first = (y - pos_y - margintop) / rowHeight, last = (y + h - pos_y - margintop) / rowHeight;
    if (first < toprow) first = toprow;
    if (last >= toprow + nvisrows) last = toprow + nvisrows - 1;
    if (last >= lines) last = lines - 1;
    dc.setForeground(numberColor);
    const FX::FXint digit = font->getTextWidth("8", 1);
    char number[24];
    for (FX::FXint row = first; row <= last; ++row) {
        const int n = std::snprintf(number, sizeof number, "%d", row + 1);
        dc.drawText(barwidth - (n + 1) * digit, pos_y + margintop + row * rowHeight + font->getFontAscent(), number,
                    n);
    }
}

ScreenRectangle PlaceConsole(int screenW, int screenH, const ScreenRectangle& main, int viewerX, int viewerY,
                             int consoleW, int consoleH, int decoration) {
    const int gap = 8, shortest = 150;
    const int right = main.x + main.w, bottom = main.y + main.h;
    if (right + gap + consoleW <= screenW) return {right + gap, main.y, consoleW, consoleH};
    const int below = screenH - (bottom + decoration + gap);
    if (below >= std::min(consoleH, shortest))
        return {main.x, bottom + decoration + gap, consoleW, std::min(consoleH, below)};
    // Over the viewer, flush with its lower right corner, never left of it or
    // above it (its title bar included).
    ScreenRectangle r{std::max(viewerX, right - consoleW), std::max(viewerY + decoration, bottom - consoleH),
                       consoleW, consoleH};
    r.w = std::max(1, std::min(r.w, std::min(right, screenW) - r.x));
    r.h = std::max(1, std::min(r.h, std::min(bottom, screenH) - r.y));
    return r;
}

dConsole::dConsole(FX::FXWindow* owner)
    : FX::FXDialogBox(owner, GetLanguageString(CONS_TITLE), FX::DECOR_ALL, 50, 150, 550, 400, 0, 0, 10, 10, 4,
                      4) {
    FX::FXHorizontalFrame* frame = new FX::FXHorizontalFrame(
        this, FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y | FX::FRAME_SUNKEN | FX::FRAME_THICK, 0, 0, 0, 0, 0, 0, 0, 0);
    logText = new dConsoleText(frame, FX::TEXT_READONLY | FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y, 3, 3, 2, 2);
    logText->setBarColumns(6);
    logText->setBackColor(FXRGB(80, 80, 80));
    Oxel::GlobalLog = x::iconnector<x::Log>::owning(new FXConsoleLog(logText));
}

void dConsole::create() { FX::FXDialogBox::create(); }
