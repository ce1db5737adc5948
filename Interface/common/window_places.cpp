#include "Interface/common/window_places.h"

#include <algorithm>
#include <cstdio>

// Last: the X headers define None, Bool and Status as macros.
#include <X11/Xlib.h>

WindowPlaces FirstStartPlaces(int screenW, int screenH) {
    const int gap = 8;
    // The console keeps a fifth of the height, enough for a dozen lines, below a
    // main window as wide as the screen.
    const int consoleH = std::max(150, screenH / 5);
    const int w = std::max(400, screenW - 2 * window_border_allowance);
    const int mainH =
        std::max(300, screenH - consoleH - 2 * (window_title_allowance + window_border_allowance) - gap);
    // Each inside below room for a title bar: a manager that puts the inside where
    // it was asked for keeps the title bar on the screen too.
    WindowPlaces places;
    places.main = {window_border_allowance, window_title_allowance, w, mainH};
    places.console = {window_border_allowance, places.main.y + mainH + window_border_allowance + gap +
                                                    window_title_allowance,
                      w, consoleH};
    return places;
}

std::string PlaceText(const ScreenRectangle& place) {
    char text[64];
    std::snprintf(text, sizeof text, "%d %d %d %d", place.x, place.y, place.w, place.h);
    return text;
}

bool ReadPlace(const char* text, int screenW, int screenH, int minimumW, int minimumH, ScreenRectangle& place) {
    ScreenRectangle r{};
    char rest = 0;
    if (!text || std::sscanf(text, "%d %d %d %d %c", &r.x, &r.y, &r.w, &r.h, &rest) != 4) return false;
    if (r.w < minimumW || r.h < minimumH || r.w > 4 * screenW || r.h > 4 * screenH) return false;
    const long seenW = std::max(0, std::min(r.x + r.w, screenW) - std::max(r.x, 0));
    const long seenH = std::max(0, std::min(r.y + r.h, screenH) - std::max(r.y, 0));
    if (2 * seenW * seenH < long(r.w) * r.h) return false;
    place = r;
    return true;
}

ScreenRectangle WindowPlace(FX::FXTopWindow& window) {
    ScreenRectangle place{window.getX(), window.getY(), window.getWidth(), window.getHeight()};
    auto* display = static_cast<Display*>(window.getApp()->getDisplay());
    if (!display || !window.id()) return place;
    Window child = 0;
    int x = 0, y = 0;
    if (XTranslateCoordinates(display, static_cast<Window>(window.id()), DefaultRootWindow(display), 0, 0, &x, &y,
                              &child)) {
        place.x = x;
        place.y = y;
    }
    return place;
}
