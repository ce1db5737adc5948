// The analytic clear daylight sky of Preetham, Shirley and Smits (1999): zenith
// luminance and chromaticity from turbidity and sun height, spread over the dome by
// the Perez distribution, then mapped to a displayable range, converted to RGB and
// gamma-corrected.
//
// Angles are radians in the sky frame's local axes: the zenith angle is measured from
// +z, the azimuth is atan2(y, x) - pi/2, so 0 points along +y and pi/2 along -x. The
// sun angles and the view angles share this convention.
//
// GetRadiance runs once per ray that leaves the scene. Everything that depends only
// on turbidity and the sun (Perez coefficients, zenith values divided by the Perez
// value at the zenith, the sun's sines and cosines) is worked out when those change,
// which is why they are set through SetTurbidity and SetSunPosition only. Reading
// the sky takes no lock and changes nothing, so render threads share one record.
#pragma once

#include "core/math/vec3.h"

namespace Oxel {

// A sky colour: linear-light RGB after the display gamma; channels may exceed 1.
struct SkyRgb {
    float r = 0, g = 0, b = 0;
};

class PhysicalSky {
public:
    // Zenith chromaticity matrices: rows multiply T^2, T and 1, columns multiply
    // theta_s^3, theta_s^2, theta_s and 1.
    static const float ZenithXMatrix[3][4];
    static const float ZenithYMatrix[3][4];

    // Directions are looked up no lower than this zenith angle (just above the
    // horizon): the model is not defined at or below it.
    static constexpr float MaxViewZenith = 1.569051f;

    PhysicalSky();

    // Any value is stored, zero and negative ones included.
    void SetTurbidity(float t);
    // Stored as given, not normalised.
    void SetSunPosition(float zenith, float azimuth);

    float GetTurbidity() const { return turbidity; }
    float GetTurbiditySquared() const { return turbiditySquared; }
    float GetSunZenith() const { return sunZenith; }
    float GetSunAzimuth() const { return sunAzimuth; }

    // Sky colour for the view direction at zenith angle theta and azimuth phi. Theta
    // is used as given; callers keep it above the horizon.
    SkyRgb GetRadiance(float theta, float phi) const;

    // Sky colour for a direction in the sky frame's local axes: the zenith angle is
    // acos(z / |d|) held to at most MaxViewZenith, the azimuth atan2(y, x) - pi/2, as
    // the global settings ask for their physical sky. Works on the vector itself
    // without forming the view angles. A zero or non-finite direction is black.
    SkyRgb GetRadianceInDirection(const x::vec3& local) const;

    // Perez distribution of one quantity at (theta, gamma) relative to its value at
    // the zenith for the current sun: F(theta, gamma) / F(0, theta_s).
    float PerezFunction(float A, float B, float C, float D, float E, float theta, float gamma) const;

    // [T^2, T, 1] . matrix . [theta_s^3, theta_s^2, theta_s, 1].
    float ZenithChromaticity(const float matrix[3][4]) const;

    // (x, y, Y) to linear RGB through XYZ (BT.709 primaries, D65 white). A
    // chromaticity with y <= 0 (or NaN), or one whose XYZ overflows, has no colour
    // and gives black.
    static void SkyXyYToRgb(const float xyY[3], float rgb[3]);

private:
    float turbidity = 2.0f;
    float turbiditySquared = 4.0f;
    float sunZenith = 0.0f;
    float sunAzimuth = 0.0f;

public:
    // Written directly by the owner.
    float luminanceGamma = 1.2f;     // exponent of the luminance mapping
    float chromaticityGamma = 1.8f;  // display gamma of the RGB result

private:
    // One quantity's Perez coefficients, and its zenith value over F(0, theta_s):
    // the quantity in a direction is scale x F(theta, gamma).
    struct Perez {
        float A, B, C, D, E, scale;
        float At(float inverseCosTheta, float gamma, float cosGammaSquared) const;
    };

    void Refresh();
    SkyRgb Evaluate(float inverseCosTheta, float cosGamma) const;

    Perez perezY{}, perezX{}, perezChromaY{};
    float cosSunZenith = 1.0f, sinSunZenith = 0.0f;
    // Horizontal direction of the sun scaled by sin(theta_s): the local (x, y) of the
    // unit sun vector.
    float sunX = 0.0f, sunY = 0.0f;
};

}  // namespace Oxel
