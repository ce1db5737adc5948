// A window's pixels as the screen shows them, read back from the X server.
#pragma once

#include "gui_app.h"

#include <fx.h>

#include <cstddef>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

// The window as the screen shows it, RGB.
struct Pixels {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char* at(int x, int y) const { return &rgb[3 * (std::size_t(y) * width + x)]; }
};

inline Pixels grab(FX::FXWindow& window) {
    Display* display = static_cast<Display*>(application()->getDisplay());
    Pixels p;
    p.width = window.getWidth();
    p.height = window.getHeight();
    XImage* image = XGetImage(display, static_cast<Window>(window.id()), 0, 0, unsigned(p.width), unsigned(p.height),
                              AllPlanes, ZPixmap);
    if (!image) return Pixels();
    p.rgb.resize(std::size_t(3) * p.width * p.height);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const unsigned long v = XGetPixel(image, x, y);
            unsigned char* out = &p.rgb[3 * (std::size_t(y) * p.width + x)];
            out[0] = static_cast<unsigned char>((v & image->red_mask) >> 16);
            out[1] = static_cast<unsigned char>((v & image->green_mask) >> 8);
            out[2] = static_cast<unsigned char>(v & image->blue_mask);
        }
    XDestroyImage(image);
    return p;
}

// Pixels that differ between two grabs of one size (every pixel when the sizes differ).
inline long changed_pixels(const Pixels& a, const Pixels& b) {
    if (a.width != b.width || a.height != b.height) return long(a.width) * a.height;
    long n = 0;
    for (std::size_t i = 0; i + 2 < a.rgb.size(); i += 3)
        n += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
    return n;
}
