// Rendered images written into the test folder for a look.
#pragma once

#include "core/image/image.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace testing_modules {

// Each channel times the scale, clamped to white; row 0 at the top.
inline void save_png(const x::float_image& image, const char* name, float scale) {
    unsigned w = image.columns(), h = image.rows();
    FIBITMAP* bitmap = FreeImage_Allocate(static_cast<int>(w), static_cast<int>(h), 24);
    auto byte = [scale](float v) { return static_cast<BYTE>(std::fmin(std::fmax(v * scale, 0.0f), 1.0f) * 255); };
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            const x::rgbf& p = image.at(x, y);
            RGBQUAD q{byte(p.b), byte(p.g), byte(p.r), 0};
            FreeImage_SetPixelColor(bitmap, x, h - 1 - y, &q);
        }
    FreeImage_Save(FIF_PNG, bitmap, (::testing::TempDir() + name).c_str());
    FreeImage_Unload(bitmap);
}

}  // namespace testing_modules
