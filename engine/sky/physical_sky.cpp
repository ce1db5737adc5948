#include "engine/sky/physical_sky.h"

#include <algorithm>
#include <cmath>

namespace Oxel {

namespace {

constexpr float Pi = 3.14159265358979323846f;

// Luminance at which the display mapping is taken as saturated.
constexpr float SaturatedLuminance = 1e20f;

// cos, sin and 1 / cos of the zenith angle limit of direction look-ups, as float
// (fixed values, so that no look-up depends on the order of static initialisation).
constexpr float CosMaxViewZenith = 0x1.c98502p-10f;   // 0.00174529862
constexpr float SinMaxViewZenith = 0x1.ffffccp-1f;    // 0.99999845
constexpr float InverseCosMaxViewZenith = 0x1.1e7be2p+9f;  // 572.967834

bool IsFinite(float v) { return std::isfinite(v); }

// e^a; below -104 the float result is 0, given here without the library's slow
// underflow path, which rays near the horizon would take three times each.
inline float Exp(float a) { return a < -104.0f ? 0.0f : std::exp(a); }

// Every matrix entry is non-zero, so an infinite or undefined X, Y or Z shows in all
// three channels.
inline void XyYToRgb(const float xyY[3], float rgb[3]) {
    rgb[0] = rgb[1] = rgb[2] = 0.0f;
    const float x = xyY[0], y = xyY[1], Y = xyY[2];
    if (!(y > 0.0f)) return;
    const float X = x * Y / y;
    const float Z = (1.0f - x - y) * Y / y;
    const float r = 3.240479f * X - 1.537150f * Y - 0.498535f * Z;
    const float g = -0.969256f * X + 1.875991f * Y + 0.041556f * Z;
    const float b = 0.055648f * X - 0.204043f * Y + 1.057311f * Z;
    if (!IsFinite(r) || !IsFinite(g) || !IsFinite(b)) return;
    rgb[0] = r;
    rgb[1] = g;
    rgb[2] = b;
}

}  // namespace

const float PhysicalSky::ZenithXMatrix[3][4] = {
    {0.00166f, -0.00375f, 0.00209f, 0.0f},
    {-0.02903f, 0.06377f, -0.03202f, 0.00394f},
    {0.11693f, -0.21196f, 0.06052f, 0.25886f},
};

const float PhysicalSky::ZenithYMatrix[3][4] = {
    {0.00275f, -0.00610f, 0.00317f, 0.0f},
    {-0.04214f, 0.08970f, -0.04153f, 0.00516f},
    {0.15346f, -0.26756f, 0.06670f, 0.26688f},
};

PhysicalSky::PhysicalSky() { Refresh(); }

void PhysicalSky::SetTurbidity(float t) {
    turbidity = t;
    turbiditySquared = t * t;
    Refresh();
}

void PhysicalSky::SetSunPosition(float zenith, float azimuth) {
    sunZenith = zenith;
    sunAzimuth = azimuth;
    Refresh();
}

inline float PhysicalSky::Perez::At(float inverseCosTheta, float gamma,
                                   float cosGammaSquared) const {
    return (1.0f + A * Exp(B * inverseCosTheta)) *
           (1.0f + C * Exp(D * gamma) + E * cosGammaSquared);
}

void PhysicalSky::Refresh() {
    const float T = turbidity;
    cosSunZenith = std::cos(sunZenith);
    sinSunZenith = std::sin(sunZenith);
    sunX = -sinSunZenith * std::sin(sunAzimuth);
    sunY = sinSunZenith * std::cos(sunAzimuth);

    perezY = {0.1787f * T - 1.4630f, -0.3554f * T + 0.4275f, -0.0227f * T + 5.3251f,
              0.1206f * T - 2.5771f, -0.0670f * T + 0.3703f, 0.0f};
    perezX = {-0.0193f * T - 0.2592f, -0.0665f * T + 0.0008f, -0.0004f * T + 0.2125f,
              -0.0641f * T - 0.8989f, -0.0033f * T + 0.0452f, 0.0f};
    perezChromaY = {-0.0167f * T - 0.2608f, -0.0950f * T + 0.0092f, -0.0079f * T + 0.2102f,
                    -0.0441f * T - 1.6537f, -0.0109f * T + 0.0529f, 0.0f};

    // For a sun below the horizon chi turns negative and so may the zenith
    // luminance; the model takes its size.
    const float chi = (4.0f / 9.0f - T / 120.0f) * (Pi - 2.0f * sunZenith);
    const float zenithLuminance =
        std::fabs((4.0453f * T - 4.9710f) * std::tan(chi) - 0.2155f * T + 2.4192f);

    // The Perez value at the zenith: theta 0, so the angle to the sun is theta_s.
    // Where it is 0 the scale is infinite, and a look-up gives an infinite or
    // undefined quantity that Evaluate turns into full luminance or black.
    const float cosSunSquared = cosSunZenith * cosSunZenith;
    perezY.scale = zenithLuminance / perezY.At(1.0f, sunZenith, cosSunSquared);
    perezX.scale = ZenithChromaticity(ZenithXMatrix) / perezX.At(1.0f, sunZenith, cosSunSquared);
    perezChromaY.scale =
        ZenithChromaticity(ZenithYMatrix) / perezChromaY.At(1.0f, sunZenith, cosSunSquared);
}

float PhysicalSky::ZenithChromaticity(const float matrix[3][4]) const {
    const float t = sunZenith;
    const float t2 = t * t;
    const float t3 = t2 * t;
    const float weights[3] = {turbiditySquared, turbidity, 1.0f};
    float sum = 0.0f;
    for (int row = 0; row < 3; ++row)
        sum += weights[row] *
               (matrix[row][0] * t3 + matrix[row][1] * t2 + matrix[row][2] * t + matrix[row][3]);
    return sum;
}

float PhysicalSky::PerezFunction(float A, float B, float C, float D, float E, float theta,
                                 float gamma) const {
    const float cosGamma = std::cos(gamma);
    const float cosSun = std::cos(sunZenith);
    const float f = (1.0f + A * std::exp(B / std::cos(theta))) *
                    (1.0f + C * std::exp(D * gamma) + E * cosGamma * cosGamma);
    const float f0 = (1.0f + A * std::exp(B)) *
                     (1.0f + C * std::exp(D * sunZenith) + E * cosSun * cosSun);
    return f / f0;
}

void PhysicalSky::SkyXyYToRgb(const float xyY[3], float rgb[3]) { XyYToRgb(xyY, rgb); }

SkyRgb PhysicalSky::Evaluate(float inverseCosTheta, float cosGamma) const {
    // Angle between view and sun, and its squared cosine, which the model takes as
    // cos(gamma)^2 with gamma limited to [0, pi].
    float gamma, cosGammaSquared;
    if (cosGamma > 1.0f) {
        gamma = 0.0f;
        cosGammaSquared = 1.0f;
    } else if (cosGamma < -1.0f) {
        gamma = Pi;
        cosGammaSquared = 1.0f;
    } else {
        gamma = std::acos(cosGamma);
        cosGammaSquared = cosGamma * cosGamma;
    }

    const float luminance = perezY.scale * perezY.At(inverseCosTheta, gamma, cosGammaSquared);
    if (!(luminance > 0.0f)) return {};  // also an undefined (NaN) luminance

    const float displayLuminance =
        luminance > SaturatedLuminance
            ? 1.0f
            : 1.0f - std::exp(-0.1f * std::pow(luminance, 1.0f / luminanceGamma));

    const float xyY[3] = {perezX.scale * perezX.At(inverseCosTheta, gamma, cosGammaSquared),
                          perezChromaY.scale *
                              perezChromaY.At(inverseCosTheta, gamma, cosGammaSquared),
                          displayLuminance};
    float rgb[3];
    XyYToRgb(xyY, rgb);
    for (float& c : rgb)
        if (!(c > 0.0f)) c = 0.0f;

    if (chromaticityGamma != 1.0f) {
        // A gamma of 0, below 0 or NaN has no meaningful exponent (0 would turn a
        // black channel infinite); the colour then stays linear.
        const float exponent = 1.0f / chromaticityGamma;
        if (exponent > 0.0f && IsFinite(exponent)) {
            for (float& c : rgb) c = std::pow(c, exponent);
            if (!IsFinite(rgb[0]) || !IsFinite(rgb[1]) || !IsFinite(rgb[2])) return {};
        }
    }
    return {rgb[0], rgb[1], rgb[2]};
}

SkyRgb PhysicalSky::GetRadiance(float theta, float phi) const {
    const float cosTheta = std::cos(theta);
    const float cosGamma =
        std::sin(theta) * sinSunZenith * std::cos(sunAzimuth - phi) + cosTheta * cosSunZenith;
    return Evaluate(1.0f / cosTheta, cosGamma);
}

SkyRgb PhysicalSky::GetRadianceInDirection(const x::vec3& local) const {
    float dx = local.x, dy = local.y, dz = local.z;
    float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (!(length >= 1e-18f && length <= 1e18f)) {
        // Too short or too long to square in float: work on the vector scaled to a
        // largest component of 1.
        const float largest = std::max({std::fabs(dx), std::fabs(dy), std::fabs(dz)});
        if (!(largest > 0.0f) || !IsFinite(largest)) return {};
        dx /= largest, dy /= largest, dz /= largest;
        length = std::sqrt(dx * dx + dy * dy + dz * dz);
    }

    const float cosTheta = dz / length;
    if (cosTheta >= CosMaxViewZenith) {
        // sin(theta) cos(phi_s - phi) sin(theta_s) is the horizontal part of the
        // unit view vector dotted with that of the unit sun vector.
        const float cosGamma = (sunX * dx + sunY * dy + cosSunZenith * dz) / length;
        return Evaluate(length / dz, cosGamma);
    }

    // At or below the horizon: the sky just above it at the same azimuth.
    const float horizontal = std::sqrt(dx * dx + dy * dy);
    float cosAzimuth, sinAzimuth;  // of atan2(y, x)
    if (horizontal > 0.0f) {
        cosAzimuth = dx / horizontal;
        sinAzimuth = dy / horizontal;
    } else {
        // Straight down: the azimuth is whatever atan2 makes of the signed zeros.
        const float a = std::atan2(dy, dx);
        cosAzimuth = std::cos(a);
        sinAzimuth = std::sin(a);
    }
    const float cosGamma = SinMaxViewZenith * (sunX * cosAzimuth + sunY * sinAzimuth) +
                           CosMaxViewZenith * cosSunZenith;
    return Evaluate(InverseCosMaxViewZenith, cosGamma);
}

}  // namespace Oxel
