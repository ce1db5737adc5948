// The Fresnel conductor template against the physics it stands for: the closed form
// at normal incidence, the exact complex Fresnel equations at every angle, the
// limits at grazing incidence, and the symmetry of the viewing direction.
#include "core/shading/procedural/fresnel_conductor_texture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace {

using x::shading_color;
using x::vec3;

// The unpolarised reflectance of a conductor of index n + ik at cosine c, from the
// complex amplitudes of the two polarisations.
double exact_reflectance(double n, double k, double c) {
    using complex = std::complex<double>;
    complex eta(n, k);
    complex cos_t = std::sqrt(1.0 - (1.0 - c * c) / (eta * eta));
    complex rs = (c - eta * cos_t) / (c + eta * cos_t);
    complex rp = (eta * c - cos_t) / (eta * c + cos_t);
    return (std::norm(rs) + std::norm(rp)) / 2;
}

shading_color seen_from(const x::FresnelConductorTexture& t, const vec3& direction) {
    x::ShadingRecord hit;
    shading_color out;
    t.evaluate(direction, hit, out);
    return out;
}

TEST(FresnelConductor, NormalIncidenceIsTheClosedForm) {
    struct Case {
        float n, k;
    } cases[] = {{1.5f, 0}, {0.2f, 3}, {1, 0}, {0.27f, 2.78f}, {1.17f, 2.40f}, {2.9f, 3.1f}, {0.05f, 4.2f}};
    for (const Case& c : cases) {
        const double n = c.n, k = c.k;
        const double closed = ((n - 1) * (n - 1) + k * k) / ((n + 1) * (n + 1) + k * k);
        EXPECT_NEAR(x::FresnelConductorTexture::reflectance(c.n, c.k, 1), std::pow(closed, double(0.55f)), 1e-6)
            << c.n << " " << c.k;
        EXPECT_NEAR(exact_reflectance(c.n, c.k, 1), closed, 1e-12);
    }
    EXPECT_NEAR(x::FresnelConductorTexture::reflectance(1.5f, 0, 1), 0.1703f, 1e-4f);
    EXPECT_NEAR(x::FresnelConductorTexture::reflectance(0.2f, 3, 1), 0.9571f, 1e-4f);
}

// For metals (k >= 3) the formula stays within 1 % of the exact reflectance, both
// raised to 0.55, at every angle up to 85 degrees.
TEST(FresnelConductor, MetalsFollowTheExactFresnelEquations) {
    double worst = 0;
    for (float n : {0.2f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f})
        for (float k : {3.0f, 4.0f, 6.0f, 10.0f, 30.0f})
            for (int degrees = 0; degrees <= 85; ++degrees) {
                float c = float(std::cos(degrees * M_PI / 180));
                double exact = std::pow(exact_reflectance(n, k, c), double(0.55f));
                double ours = x::FresnelConductorTexture::reflectance(n, k, c);
                double gap = std::fabs(ours - exact) / exact;
                worst = std::max(worst, gap);
                EXPECT_LT(gap, 0.01) << "n " << n << " k " << k << " at " << degrees;
            }
    EXPECT_GT(worst, 0.005);  // the formula is not the exact one, only close to it
}

TEST(FresnelConductor, GrazingAndDegenerateDirections) {
    // n = 1, k = 0: no interface, black head-on; every interface reflects all at grazing.
    x::FresnelConductorTexture vacuum(shading_color(1, 1, 1), shading_color(0, 0, 0));
    EXPECT_EQ(seen_from(vacuum, vec3(0, 0, 1)).r, 0.0f);
    EXPECT_EQ(seen_from(vacuum, vec3(1, 0, 0)).g, 1.0f);
    // The default (n = k = 0) is 0/0 at grazing incidence: its limit 1, not NaN.
    x::FresnelConductorTexture empty;
    for (const vec3& d : {vec3(0, 1, 0), vec3(0, 0, 1), vec3(0.6f, 0, 0.8f)}) {
        shading_color c = seen_from(empty, d);
        EXPECT_EQ(c.b, 1.0f) << d.x << " " << d.z;
    }
    // A zero direction reads as the normal; any length gives the same cosine.
    x::FresnelConductorTexture gold(shading_color(0.27f, 0.42f, 1.4f), shading_color(2.78f, 2.4f, 1.8f));
    shading_color head_on = seen_from(gold, vec3(0, 0, 1));
    shading_color zero = seen_from(gold, vec3(0, 0, 0));
    EXPECT_EQ(zero.r, head_on.r);
    EXPECT_EQ(zero.b, head_on.b);
    shading_color tilted = seen_from(gold, vec3(0.3f, 0.4f, 0.5f));
    shading_color long_tilted = seen_from(gold, vec3(3e30f, 4e30f, 5e30f));
    EXPECT_FLOAT_EQ(long_tilted.g, tilted.g);
    // Below the surface: the mirror image above it.
    for (const vec3& d : {vec3(0.3f, 0.4f, 0.5f), vec3(-0.9f, 0.1f, 0.05f), vec3(0, 0, 2)}) {
        shading_color above = seen_from(gold, d), below = seen_from(gold, vec3(d.x, d.y, -d.z));
        EXPECT_EQ(above.r, below.r);
        EXPECT_EQ(above.g, below.g);
        EXPECT_EQ(above.b, below.b);
    }
    // Channels are independent: each its own n and k.
    EXPECT_NEAR(head_on.b, x::FresnelConductorTexture::reflectance(1.4f, 1.8f, 1), 1e-7f);
}

TEST(FresnelConductor, TemplateFacts) {
    x::FresnelConductorTexture t;
    EXPECT_EQ(t.kind(), 12);
    EXPECT_TRUE(t.is_view_dependent());
    EXPECT_FALSE(t.is_black());
    EXPECT_FALSE(t.is_uniform());
    EXPECT_FALSE(t.is_white());
    EXPECT_TRUE(t.is_procedural());
    EXPECT_EQ(t.base_frequency(), 1.0f);
    shading_color out(1, 1, 1);
    t.evaluate_at(0.1f, 0.2f, 0.3f, out);
    EXPECT_TRUE(out.is_black());
    t.average_color(out);
    EXPECT_TRUE(out.is_black());
    // The bump probes evaluate_at only: the normal stays unperturbed in direction.
    x::ShadingRecord hit;
    vec3 b = t.bump_normal(hit);
    EXPECT_EQ(b.x, 0.0f);
    EXPECT_EQ(b.y, 0.0f);
    EXPECT_GT(b.z, 0.0f);
}

}  // namespace
