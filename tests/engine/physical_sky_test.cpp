#include "engine/sky/physical_sky.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Oxel::PhysicalSky;
using Oxel::SkyRgb;

constexpr double Pi = 3.14159265358979323846;
const float NaN = std::numeric_limits<float>::quiet_NaN();

void ExpectRgbNear(const SkyRgb& c, double r, double g, double b, double tolerance) {
    EXPECT_NEAR(c.r, r, tolerance);
    EXPECT_NEAR(c.g, g, tolerance);
    EXPECT_NEAR(c.b, b, tolerance);
}

bool IsBlack(const SkyRgb& c) { return c.r == 0.0f && c.g == 0.0f && c.b == 0.0f; }

TEST(PhysicalSky, DefaultsAndSetters) {
    PhysicalSky sky;
    EXPECT_EQ(sky.GetTurbidity(), 2.0f);
    EXPECT_EQ(sky.GetTurbiditySquared(), 4.0f);
    EXPECT_EQ(sky.GetSunZenith(), 0.0f);
    EXPECT_EQ(sky.GetSunAzimuth(), 0.0f);
    EXPECT_EQ(sky.luminanceGamma, 1.2f);
    EXPECT_EQ(sky.chromaticityGamma, 1.8f);

    sky.SetTurbidity(3.0f);
    EXPECT_EQ(sky.GetTurbidity(), 3.0f);
    EXPECT_EQ(sky.GetTurbiditySquared(), 9.0f);
    sky.SetTurbidity(-1.5f);  // stored without a range check
    EXPECT_EQ(sky.GetTurbidity(), -1.5f);
    EXPECT_EQ(sky.GetTurbiditySquared(), 2.25f);

    sky.SetSunPosition(7.0f, -10.0f);  // not normalised
    EXPECT_EQ(sky.GetSunZenith(), 7.0f);
    EXPECT_EQ(sky.GetSunAzimuth(), -10.0f);
}

// At the zenith with the sun there the Perez ratio is exactly 1, so the colour is
// that of the zenith values: Yz = 15.50, x = 0.26674, y = 0.2772, Y' = 0.6253.
TEST(PhysicalSky, DefaultZenith) {
    PhysicalSky sky;
    EXPECT_NEAR(sky.ZenithChromaticity(PhysicalSky::ZenithXMatrix), 0.26674, 1e-6);
    EXPECT_NEAR(sky.ZenithChromaticity(PhysicalSky::ZenithYMatrix), 0.2772, 1e-6);
    EXPECT_EQ(sky.PerezFunction(-1.1056f, -0.2833f, 5.2797f, -2.3359f, 0.2363f, 0.0f, 0.0f), 1.0f);

    // About (0.66, 0.78, 1.00); the figures are the formulas in double precision.
    ExpectRgbNear(sky.GetRadiance(0.0f, 0.0f), 0.661869, 0.775391, 0.996460, 2e-5);

    sky.chromaticityGamma = 1.0f;  // the linear colour, clamped but not corrected
    ExpectRgbNear(sky.GetRadiance(0.0f, 0.0f), 0.475762, 0.632612, 0.993638, 2e-5);
}

// Reference colours from the formulas evaluated in double precision. One record
// serves every row, so a value kept from the row before would show.
TEST(PhysicalSky, RadianceTable) {
    struct Row {
        float turbidity, sunZenith, sunAzimuth, theta, phi;
        double r, g, b;
    };
    const Row rows[] = {
        // T = 3, sun at 45 degrees, 60 degrees from the zenith towards the sun: brighter
        // and whiter, blue above 1 ...
        {3, float(Pi / 4), 0.3f, float(Pi / 3), 0.3f, 0.772267, 0.837825, 1.013503},
        // ... and away from it: darker and bluer.
        {3, float(Pi / 4), 0.3f, float(Pi / 3), float(0.3 + Pi), 0.403576, 0.573676, 0.798794},
        {5, 1.2f, -1.0f, 1.0f, 0.5f, 0.512819, 0.584737, 0.662170},
        {8, 0.3f, 2.0f, 1.5f, -2.0f, 0.740005, 0.741653, 0.676205},
        // Sun below the horizon: chi < 0, the zenith luminance taken by its size.
        {2, 1.8f, 0.0f, 0.2f, 0.0f, 0.318472, 0.324699, 0.252569},
        // Low sun, looked at just above the horizon.
        {4, 1.5f, 1.0f, PhysicalSky::MaxViewZenith, 1.0f, 0.962351, 0.715193, 0.233099},
        {2, 0, 0, 0, 0, 0.661869, 0.775391, 0.996460},
    };
    PhysicalSky sky;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "T " << row.turbidity << " sun " << row.sunZenith
                                        << " view " << row.theta << ", " << row.phi);
        sky.SetTurbidity(row.turbidity);
        sky.SetSunPosition(row.sunZenith, row.sunAzimuth);
        ExpectRgbNear(sky.GetRadiance(row.theta, row.phi), row.r, row.g, row.b, 5e-5);
    }
}

// A direction gives the colour of its angles as the global settings form them:
// theta = acos(z/|d|) held to at most 1.569051, phi = atan2(y, x) - pi/2.
TEST(PhysicalSky, DirectionMatchesAngles) {
    const x::vec3 directions[] = {
        {0, 0, 1},      {0.3f, -0.4f, 0.866f}, {1, 0, 0},        {0, 1, 0.001f},
        {-2, 3, 5},     {0.5f, 0.5f, -0.2f},   {0, 0, -1},       {-0.0f, 0, -1},
        {1e-30f, 0, 1e-30f}, {3e30f, -1e30f, 2e30f}, {0.1f, -0.9f, 0.01f},
    };
    PhysicalSky sky;
    sky.SetTurbidity(3.5f);
    sky.SetSunPosition(1.1f, 0.7f);
    for (const x::vec3& d : directions) {
        SCOPED_TRACE(testing::Message() << d.x << " " << d.y << " " << d.z);
        const double length = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
        const double theta = std::min(std::acos(d.z / length), double(PhysicalSky::MaxViewZenith));
        const double phi = std::atan2(double(d.y), double(d.x)) - Pi / 2;
        const SkyRgb expected = sky.GetRadiance(float(theta), float(phi));
        const SkyRgb got = sky.GetRadianceInDirection(d);
        ExpectRgbNear(got, expected.r, expected.g, expected.b, 3e-4);
    }

    // Downward reads the sky just above the horizon at the same azimuth.
    const SkyRgb below = sky.GetRadianceInDirection({0.6f, 0.8f, -0.5f});
    const SkyRgb above = sky.GetRadianceInDirection({0.6f, 0.8f, -0.9f});
    ExpectRgbNear(below, above.r, above.g, above.b, 1e-6);
    EXPECT_FALSE(IsBlack(below));
}

TEST(PhysicalSky, XyYToRgb) {
    // D65 white at Y = 1 is RGB white.
    float rgb[3];
    const float white[3] = {0.3127f, 0.3290f, 1.0f};
    PhysicalSky::SkyXyYToRgb(white, rgb);
    EXPECT_NEAR(rgb[0], 1.0, 2e-3);
    EXPECT_NEAR(rgb[1], 1.0, 2e-3);
    EXPECT_NEAR(rgb[2], 1.0, 2e-3);

    // No chromaticity y, no colour: the division by y is never made.
    const float bad[][3] = {{0.3f, 0.0f, 1.0f}, {0.3f, -0.1f, 1.0f}, {0.3f, NaN, 1.0f},
                            {0.3f, 1e-40f, 1.0f}, {NaN, 0.3f, 1.0f}};
    for (const auto& xyY : bad) {
        rgb[0] = rgb[1] = rgb[2] = 5.0f;
        PhysicalSky::SkyXyYToRgb(xyY, rgb);
        EXPECT_EQ(rgb[0], 0.0f);
        EXPECT_EQ(rgb[1], 0.0f);
        EXPECT_EQ(rgb[2], 0.0f);
    }
}

// The model's formulas fed with values outside its domain: results stay finite and
// non-negative, and a sky without a defined colour is black.
TEST(PhysicalSky, FaultsGiveSoundColours) {
    PhysicalSky sky;

    // Negative turbidity puts the zenith chromaticity y below 0 (-0.0763 here) while
    // the luminance stays positive; the published formulas would make a green.
    sky.SetTurbidity(-20.0f);
    sky.SetSunPosition(1.0f, 0.0f);
    EXPECT_TRUE(IsBlack(sky.GetRadiance(0.0f, 0.0f)));

    sky.SetTurbidity(NaN);
    EXPECT_TRUE(IsBlack(sky.GetRadiance(0.5f, 0.0f)));
    sky.SetTurbidity(2.0f);
    EXPECT_TRUE(IsBlack(sky.GetRadiance(NaN, 0.0f)));
    EXPECT_TRUE(IsBlack(sky.GetRadianceInDirection({0, 0, 0})));
    EXPECT_TRUE(IsBlack(sky.GetRadianceInDirection({NaN, 0, 1})));
    EXPECT_TRUE(IsBlack(sky.GetRadianceInDirection({std::numeric_limits<float>::infinity(), 0, 1})));

    // A display gamma of 0, below 0 or NaN leaves the colour linear.
    sky.SetSunPosition(0.7f, 0.2f);
    sky.chromaticityGamma = 1.0f;
    const SkyRgb linear = sky.GetRadiance(1.2f, 2.0f);
    for (float gamma : {0.0f, -1.8f, NaN, 1e-40f}) {
        sky.chromaticityGamma = gamma;
        const SkyRgb c = sky.GetRadiance(1.2f, 2.0f);
        EXPECT_EQ(c.r, linear.r) << gamma;
        EXPECT_EQ(c.g, linear.g) << gamma;
        EXPECT_EQ(c.b, linear.b) << gamma;
    }
}

// Every turbidity (zero and negative ones too), sun and view angle, the horizon and
// below included, gives finite non-negative channels.
TEST(PhysicalSky, SweepStaysFinite) {
    PhysicalSky sky;
    const float turbidities[] = {-30, -5, 0, 0.5f, 1, 1.643f, 2, 3, 6, 10, 30, 100};
    const float gammas[] = {1.2f, 0.0f, -2.0f, 1e-3f};
    int coloured = 0;
    for (float t : turbidities) {
        sky.SetTurbidity(t);
        for (int s = 0; s <= 12; ++s) {
            sky.SetSunPosition(float(s * Pi / 12), float(s * 0.9));
            for (float lg : gammas) {
                sky.luminanceGamma = lg;
                for (int v = 0; v <= 24; ++v) {
                    const float theta = float(v * Pi / 24);  // to pi: the horizon and below
                    for (int a = 0; a < 8; ++a) {
                        const SkyRgb c = sky.GetRadiance(theta, float(a * Pi / 4));
                        const bool sound = std::isfinite(c.r) && std::isfinite(c.g) &&
                                           std::isfinite(c.b) && c.r >= 0 && c.g >= 0 && c.b >= 0;
                        ASSERT_TRUE(sound) << "T " << t << " sun " << s << " gamma " << lg
                                           << " theta " << theta << " phi " << a;
                        coloured += !IsBlack(c);
                    }
                }
            }
        }
    }
    EXPECT_GT(coloured, 0);
}

}  // namespace
