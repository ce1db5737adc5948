/*
 * Paints small grey pictures in memory from rings, discs and rectangles. Each accessor builds its
 * picture on the first call into a function-local static and returns a pointer to those bytes,
 * which the caller must not free. Shapes overwrite one another, so the order of the painting calls
 * decides what stays visible.
 */
#include "viewer/drawing/overlay_pictures.h"

#include <cmath>
#include <vector>

namespace Oxel {

namespace {

struct Picture {
    int size;
    std::vector<std::uint8_t> rgb;
    explicit Picture(int n) : size(n), rgb(std::size_t(3) * n * n, 0) {}
    void set(int x, int y, std::uint8_t v) {
        // Pixels outside the picture are dropped, so a shape may reach past the edge.
        if (x < 0 || y < 0 || x >= size || y >= size) return;
        std::uint8_t* p = &rgb[3 * (std::size_t(y) * size + x)];
        p[0] = p[1] = p[2] = v;
    }
    void rect(int x0, int y0, int x1, int y1, std::uint8_t v) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) set(x, y, v);
    }
    // A ring (or disc, inner 0) about (cx, cy).
    void ring(float cx, float cy, float inner, float outer, std::uint8_t v) {
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                // Measured from the pixel's centre, hence the added half.
                const float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
                if (d >= inner && d <= outer) set(x, y, v);
            }
    }
};

// A ring with a needle pointing up (north), its north half bright, its south dim.
Picture make_compass() {
    Picture p(64);
    p.ring(32, 32, 26, 29, 160);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const float dx = std::fabs(x + 0.5f - 32), dy = y + 0.5f - 32;
            // The half-width shrinks from 6 at the middle to 0 at distance 24: row 32 (dy 0.5)
            // allows 5.875, twelve pixels, and row 53 (dy 21.5) allows 0.625, the last two pixels.
            if (dy >= 0 && dy <= 24 && dx <= 6 * (1 - dy / 24)) p.set(x, y, 255);
            if (dy < 0 && dy >= -24 && dx <= 6 * (1 + dy / 24)) p.set(x, y, 110);
        }
    return p;
}

Picture make_lock() {
    Picture p(36);
    p.ring(18, 20, 5, 8, 230);  // the shackle: the ring's upper half stays
    // Blacks out the ring's lower half, so it has to come before the body, which is painted into
    // the same rows.
    p.rect(0, 0, 35, 19, 0);
    p.rect(8, 4, 27, 19, 230);  // the body
    p.rect(16, 8, 19, 14, 0);   // the keyhole
    return p;
}

Picture make_camera(bool mounted) {
    Picture p(36);
    p.rect(4, 8, 25, 24, 230);         // body
    p.ring(14.5f, 16.5f, 0, 5, 0);     // lens
    p.ring(14.5f, 16.5f, 0, 3, 230);
    for (int i = 0; i < 8; ++i) p.rect(26, 12 - i / 2 + 4, 26 + i, 20 + i / 2 - 4, 230);  // hood
    if (mounted) {
        p.rect(12, 26, 17, 33, 230);   // the mount
        p.rect(6, 31, 23, 33, 230);
    }
    return p;
}

}  // namespace

const std::uint8_t* CompassPicture() {
    static const Picture p = make_compass();
    return p.rgb.data();
}

const std::uint8_t* LockPicture() {
    static const Picture p = make_lock();
    return p.rgb.data();
}

const std::uint8_t* CameraPicture() {
    static const Picture p = make_camera(false);
    return p.rgb.data();
}

const std::uint8_t* MountedCameraPicture() {
    static const Picture p = make_camera(true);
    return p.rgb.data();
}

}  // namespace Oxel
