// Where the program's windows open. At the first start the main window takes the
// screen's width and most of its height, and the console the strip below it, so
// that neither covers the other; at quit the places the user left them in go into
// the settings, and the next start opens them there again.
#pragma once

#include <fx.h>

#include <string>

// x, y, width and height of a window's inside, in screen pixels.
struct ScreenRectangle {
    int x, y, w, h;
};

// What a window manager may add around a window: a title bar above it and a border
// on each side (no window manager adds nothing).
constexpr int window_title_allowance = 30;
constexpr int window_border_allowance = 8;

struct WindowPlaces {
    ScreenRectangle main, console;
};

// The first start's places on a screen of that size.
WindowPlaces FirstStartPlaces(int screenW, int screenH);

// A place as the settings keep it ("x y w h") and read back: false when the text
// holds no such four numbers, the size is below the minimum, or less than half of
// the window would be on the screen (a smaller screen since).
std::string PlaceText(const ScreenRectangle& place);
bool ReadPlace(const char* text, int screenW, int screenH, int minimumW, int minimumH, ScreenRectangle& place);

// Where a shown window's inside is on the screen, as the place to ask for at the
// next start.
ScreenRectangle WindowPlace(FX::FXTopWindow& window);
