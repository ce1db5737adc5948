// Background and sky radiance of the global settings: image placement against the
// bilinear formula worked by hand, the sky maps' coordinates on axis directions, the
// physical sky below the horizon, and the colour hook.
#include "core/kinds/appearance/material.h"
#include "engine/scene/globalsettings.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Oxel::GlobalSettings;
using x::shading_color;
using x::vec3;

// A float image whose pixel (column c, row r) is (c, r, 100 r + c): every bilinear
// blend can be checked channel by channel.
x::iconnector<x::float_bitmap> ramp(std::uint32_t rows, std::uint32_t columns) {
    auto* image = new x::float_bitmap;
    image->resize(rows, columns);
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t c = 0; c < columns; ++c) image->at(c, r) = {float(c), float(r), float(100 * r + c)};
    image->average = {7, 8, 9};
    return x::iconnector<x::float_bitmap>::owning(image);
}

// The pixel blend at fractional pixel coordinates (cx, cy) of the ramp.
shading_color ramp_at(float cx, float cy) { return shading_color(cx, cy, 100 * cy + cx); }

void expect_colour(const shading_color& got, const shading_color& want, const char* what) {
    EXPECT_NEAR(got.r, want.r, 1e-4) << what;
    EXPECT_NEAR(got.g, want.g, 1e-4) << what;
    EXPECT_NEAR(got.b, want.b, 1e-3) << what;
}

struct Settings : GlobalSettings {
    Settings() {
        linearLightflow = false;
        backgroundColor = shading_color(0.5f, 0.25f, 0.125f);
    }
};

// Picture positions map to image pixels: pixel k of an axis is centred at k + 0.5,
// so image coordinate u reads between pixels N u - 0.5 and N u + 0.5.
TEST(BackgroundRadiance, ImagePlacements) {
    Settings g;
    g.backgroundImage.hdr_image = ramp(4, 4);
    struct Row {
        const char* name;
        std::int32_t type;
        float x, y;
        std::uint32_t width, height;
        bool background;  // the background colour, not the image
        float cx, cy;     // else the ramp at these pixel coordinates
    };
    const Row rows[] = {
        // Centred 4 x 4 in 100 x 100: (50, 50) is the image centre, between pixels 1 and 2.
        {"centred, centre", 1, 50, 50, 100, 100, false, 1.5f, 1.5f},
        {"centred, one right", 1, 51, 50, 100, 100, false, 2.5f, 1.5f},
        {"centred, s = 1", 1, 52, 50, 100, 100, true, 0, 0},
        {"centred, s = -1", 1, 48, 50, 100, 100, true, 0, 0},
        {"centred, t below", 1, 50, 47.5f, 100, 100, true, 0, 0},
        // Tiled: u = x / 4, repeating every 4 pixels.
        {"tiled", 2, 1, 2, 100, 100, false, 0.5f, 1.5f},
        {"tiled, next tile", 2, 5, 6, 100, 100, false, 0.5f, 1.5f},
        // Fit: u = x / width over the whole picture.
        {"fit", 3, 25, 75, 50, 100, false, 1.5f, 2.5f},
    };
    for (const Row& row : rows) {
        g.backgroundType = row.type;
        shading_color c = g.GetBackgroundRadiance(row.x, row.y, row.width, row.height);
        expect_colour(c, row.background ? g.backgroundColor : ramp_at(row.cx, row.cy), row.name);
    }
    // Every other type answers the background colour.
    for (std::int32_t type : {0, 4, 5, 6, 7, 8, 9, -1}) {
        g.backgroundType = type;
        expect_colour(g.GetBackgroundRadiance(50, 50, 100, 100), g.backgroundColor, "other type");
    }
}

// A 10-pixel-wide tile repeats; an image of one column cannot be centred; an image
// without pixels is black.
TEST(BackgroundRadiance, SmallAndEmptyImages) {
    Settings g;
    g.backgroundType = Oxel::background_tiled_image;
    g.backgroundImage.hdr_image = ramp(2, 10);
    shading_color a = g.GetBackgroundRadiance(15, 0.5f, 64, 64), b = g.GetBackgroundRadiance(5, 0.5f, 64, 64);
    expect_colour(a, b, "tile repeats");
    expect_colour(b, ramp_at(4.5f, 0), "tile");

    g.backgroundType = Oxel::background_centered_image;
    g.backgroundImage.hdr_image = ramp(4, 1);
    expect_colour(g.GetBackgroundRadiance(50, 50, 100, 100), g.backgroundColor, "one column");

    g.backgroundImage.hdr_image = x::iconnector<x::float_bitmap>();
    for (std::int32_t type : {1, 2, 3}) {
        g.backgroundType = type;
        shading_color c = g.GetBackgroundRadiance(0.5f, 0.5f, 100, 100);
        expect_colour(c, type == 1 ? g.backgroundColor : shading_color(0, 0, 0), "empty image");
    }
}

// The alpha pyramid is read when "Alpha Channel" is set and there is no float image.
TEST(BackgroundRadiance, AlphaChannelSelectsTheAlphaPyramid) {
    Settings g;
    g.backgroundType = Oxel::background_fit_image;
    auto* alpha = new Oxel::AlphaPyramid;
    alpha->base.resize(2, 2);
    for (std::uint32_t r = 0; r < 2; ++r)
        for (std::uint32_t c = 0; c < 2; ++c) alpha->base.at(c, r) = 51;
    g.backgroundImage.alpha = x::iconnector<Oxel::AlphaPyramid>::owning(alpha);
    auto* colour = new Oxel::ColorPyramid;
    colour->base.resize(2, 2);
    for (std::uint32_t r = 0; r < 2; ++r)
        for (std::uint32_t c = 0; c < 2; ++c) colour->base.at(c, r) = {255, 0, 255};
    g.backgroundImage.color = x::iconnector<Oxel::ColorPyramid>::owning(colour);
    expect_colour(g.GetBackgroundRadiance(1, 1, 4, 4), shading_color(1, 0, 1), "colour");
    g.backgroundImage.alpha_channel = true;
    expect_colour(g.GetBackgroundRadiance(1, 1, 4, 4), shading_color(0.2f, 0.2f, 0.2f), "alpha");
}

TEST(SkyRadiance, MapsReadTheirImageWhereTheDirectionPoints) {
    Settings g;
    g.backgroundImage.hdr_image = ramp(4, 8);  // 8 columns, 4 rows
    g.skyIntensity = 2;
    struct Row {
        const char* name;
        std::int32_t type;
        vec3 direction;
        float cx, cy;
    };
    const Row rows[] = {
        // Probe: +y and -y both read the centre; +x reads u = 0.5 - 0.5 / pi * acos(0) = 0.25.
        {"probe +y", 5, {0, 1, 0}, 3.5f, 1.5f},
        {"probe -y", 5, {0, -1, 0}, 3.5f, 1.5f},
        {"probe +x", 5, {1, 0, 0}, 1.5f, 1.5f},
        {"probe, not unit", 5, {3, 3, 0}, 2.5f, 1.5f},  // unit: acos(0.7071) = pi / 4
        // Hemisphere: +z is row 0 (clamped: v = 0 reads pixel 0 fully); +y is
        // phi = pi/2, u = 0.75; the horizon is the last row.
        {"hemisphere zenith", 6, {0, 1e-7f, 1}, 5.5f, 0},
        {"hemisphere +y", 6, {0, 1, 0}, 5.5f, 3},
        {"hemisphere, below", 6, {0, 1, -1}, 5.5f, 3},
        // Sphere: the horizon is the middle row, the nadir the last.
        {"sphere horizon", 7, {0, 1, 0}, 5.5f, 1.5f},
        {"sphere nadir", 7, {0, 1e-7f, -1}, 5.5f, 3},
    };
    for (const Row& row : rows) {
        g.backgroundType = row.type;
        shading_color want = ramp_at(row.cx, row.cy);
        shading_color c = g.GetSkyRadiance(row.direction);
        expect_colour(c, shading_color(2 * want.r, 2 * want.g, 2 * want.b), row.name);
    }
    // u = 1 on the hemisphere wraps to 0: an equal blend of the first and last columns.
    g.backgroundType = Oxel::hemispherical_sky;
    shading_color c = g.GetSkyRadiance(vec3(1, 0, 0));
    EXPECT_NEAR(c.r, 2 * 3.5f, 1e-4);
    EXPECT_NEAR(c.g, 2 * 3.0f, 1e-4);
    // A direction that is no direction sees black sky.
    for (std::int32_t type : {5, 6, 7, 8}) {
        g.backgroundType = type;
        EXPECT_TRUE(g.GetSkyRadiance(vec3(0, 0, 0)).is_black()) << type;
        EXPECT_TRUE(g.GetSkyRadiance(vec3(NAN, 0, 1)).is_black()) << type;
    }
    // The image types and the plain background colour leave the sky black.
    for (std::int32_t type : {0, 1, 2, 3}) {
        g.backgroundType = type;
        EXPECT_TRUE(g.GetSkyRadiance(vec3(0, 0, 1)).is_black()) << type;
        EXPECT_TRUE(g.GetSkyColor().is_black()) << type;
    }
    g.backgroundType = Oxel::sky_probe;
    expect_colour(g.GetSkyColor(), shading_color(14, 16, 18), "average");
}

// The sky frame turns directions into its local axes before any map reads them.
TEST(SkyRadiance, SkyFrameAndPhysicalSkyBelowTheHorizon) {
    Settings g;
    g.backgroundType = Oxel::physical_sky;
    g.physicalSky.SetSunPosition(0.6f, 0.4f);
    const float phi = std::atan2(0.3f, 0.8f);
    Oxel::SkyRgb want = g.physicalSky.GetRadiance(1.569051f, static_cast<float>(phi - 1.5707963267948966));
    shading_color c = g.GetSkyRadiance(x::normalize(vec3(0.8f, 0.3f, -0.5f)));
    EXPECT_NEAR(c.r, want.r, 1e-4 * want.r);
    EXPECT_NEAR(c.g, want.g, 1e-4 * want.g);
    EXPECT_NEAR(c.b, want.b, 1e-4 * want.b);

    // A frame whose z axis is the world's x: the world +x direction is the local zenith.
    shading_color zenith = g.GetSkyRadiance(vec3(0, 0, 1));
    g.skyFrame = x::transform({0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {5, 5, 5}, x::transform::orthonormal);
    shading_color turned = g.GetSkyRadiance(vec3(1, 0, 0));
    EXPECT_FLOAT_EQ(turned.r, zenith.r);
    EXPECT_FLOAT_EQ(turned.b, zenith.b);
}

TEST(SkyRadiance, ColourHookOnlyWithLinearLightflow) {
    Settings g;
    g.backgroundColor = shading_color(0.5f, 0.5f, 0.5f);
    Oxel::ColorHook saved = Oxel::Material::color_hook();
    Oxel::Material::color_hook().square = true;
    for (bool linear : {true, false}) {
        g.linearLightflow = linear;
        const float want = linear ? 0.25f : 0.5f;
        g.backgroundType = Oxel::background_color;
        EXPECT_EQ(g.GetBackgroundRadiance(1, 1, 2, 2).g, want);
        g.backgroundType = Oxel::sky_color;
        EXPECT_EQ(g.GetSkyRadiance(vec3(0, 0, 1)).g, want);
        EXPECT_EQ(g.GetSkyColor().g, 0.5f);  // one representative colour: no hook
    }
    Oxel::Material::color_hook() = saved;
}

}  // namespace
