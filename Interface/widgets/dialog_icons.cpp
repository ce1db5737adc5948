/*
 * Draws small icons pixel by pixel into FOX icon buffers, with no image files. The stroked
 * pictures share one painter, which colours a pixel by its distance to the nearest line segment,
 * while the folder is built from rectangle tests. The icons come back painted but not yet created
 * on the display side.
 */
#include "Interface/widgets/dialog_icons.h"

#include <cmath>

float SegmentDistance(float px, float py, float ax, float ay, float bx, float by) {
    const float dx = bx - ax, dy = by - ay;
    // Where the perpendicular from the point meets the line, 0 at a and 1 at b. The squared length
    // divides, so the two ends must differ.
    float t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
    // Past an end the nearest point is that end, which gives the strokes round caps.
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    const float ex = ax + t * dx - px, ey = ay + t * dy - py;
    return std::sqrt(ex * ex + ey * ey);
}

namespace {

// Strokes of width 3.5 (at 24 pixels, narrower on smaller icons) with a dark rim;
// `strokes` holds x0 y0 x1 y1 per stroke.
FX::FXIcon* stroked_icon(FX::FXApp* application, const float (*strokes)[4], int count, FX::FXColor colour,
                         int size = 24) {
    const FX::FXColor clear = FXRGB(255, 0, 255), rim = FXRGB(40, 40, 40);
    // Given no pixels, IMAGE_OWNED makes the icon allocate its own buffer, which it also frees.
    auto* icon = new FX::FXIcon(application, nullptr, clear, FX::IMAGE_OWNED | FX::IMAGE_KEEP | FX::IMAGE_ALPHACOLOR,
                                size, size);
    FX::FXColor* pixels = icon->getData();
    // Half widths, compared with the distance from a stroke's centre line; the rim adds one pixel
    // on each side.
    const float stroke = size >= 24 ? 1.75f : 1.2f, edge = stroke + 1;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float d = 1e9f;
            for (int i = 0; i < count; ++i)
                d = std::fmin(d, SegmentDistance(x + 0.5f, y + 0.5f, strokes[i][0], strokes[i][1], strokes[i][2],
                                                  strokes[i][3]));
            // Hard steps, because a blend with the transparent colour would no longer match it and
            // would show. In the insert arrow, pixel (7, 9) has its centre 1.5 below the shaft:
            // beyond 1.2 but within 2.2, so it is rim.
            pixels[y * size + x] = d <= stroke ? colour : d <= edge ? rim : clear;
        }
    return icon;
}

}  // namespace

FX::FXIcon* NewTickIcon(FX::FXApp* application) {
    static const float strokes[][4] = {{4, 13, 9.5f, 19}, {9.5f, 19, 20, 5}};
    return stroked_icon(application, strokes, 2, FXRGB(40, 170, 60));
}

FX::FXIcon* NewCrossIcon(FX::FXApp* application) {
    static const float strokes[][4] = {{5, 5, 19, 19}, {19, 5, 5, 19}};
    return stroked_icon(application, strokes, 2, FXRGB(210, 50, 40));
}

FX::FXIcon* NewSmallCrossIcon(FX::FXApp* application) {
    static const float strokes[][4] = {{4, 4, 12, 12}, {12, 4, 4, 12}};
    return stroked_icon(application, strokes, 2, FXRGB(210, 50, 40), 16);
}

FX::FXIcon* NewInsertIcon(FX::FXApp* application) {
    // An arrow pointing right, into the row it goes before.
    static const float strokes[][4] = {{3, 8, 12, 8}, {12, 8, 8, 4}, {12, 8, 8, 12}};
    return stroked_icon(application, strokes, 3, FXRGB(40, 110, 200), 16);
}

FX::FXIcon* NewFolderIcon(FX::FXApp* application) {
    const FX::FXColor clear = FXRGB(255, 0, 255), rim = FXRGB(120, 90, 20), body = FXRGB(235, 200, 60);
    auto* icon = new FX::FXIcon(application, nullptr, clear, FX::IMAGE_OWNED | FX::IMAGE_KEEP | FX::IMAGE_ALPHACOLOR,
                                16, 16);
    FX::FXColor* pixels = icon->getData();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // The tab on the left of the top edge, then the body below it.
            const bool tab = y >= 2 && y <= 3 && x >= 1 && x <= 6;
            const bool folder = y >= 4 && y <= 13 && x >= 1 && x <= 14;
            const bool edge = folder && (y == 4 || y == 13 || x == 1 || x == 14);
            // The tab is solid rim colour; only the body has an inside.
            pixels[y * 16 + x] = tab || edge ? rim : folder ? body : clear;
        }
    return icon;
}
