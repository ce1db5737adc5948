// The "Fresnel Ramp Texture" module: its parameters and panel, and its weight against
// the exact unpolarised Fresnel reflectance of a dielectric on both sides.
#include "core/kinds/appearance/texture.h"
#include "core/shading/procedural/fresnel_ramp_texture.h"
#include "texture_modules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using Oxel::Handle;

using testing_textures::Engine;
using testing_textures::expect_list;
using testing_textures::group_rows;
using testing_textures::rgb;
using testing_textures::set;
using testing_textures::texture_of;

// The colour's red channel seen along d: with low black and high white, the weight.
float seen(const Handle& h, x::vec3 d) {
    // The record stays default-built, so the direction is the only thing that changes from one
    // call to the next.
    x::ShadingRecord hit;
    x::shading_color c;
    texture_of(h)->GetConstTexture()->evaluate(d, hit, c);
    // The explicit check matters because a NaN compares unequal to everything and would slip
    // through an EXPECT_NE on the result.
    EXPECT_FALSE(std::isnan(c.r));
    return c.r;
}

// The unpolarised reflectance of light arriving at cos_i from a medium of index n1
// onto one of index n2; 1 under total internal reflection.
double fresnel(double cos_i, double n1, double n2) {
    // Snell's law. The max keeps a cosine rounded slightly above 1 from putting a negative number
    // under the root and yielding NaN.
    const double sin_t = n1 / n2 * std::sqrt(std::max(0.0, 1 - cos_i * cos_i));
    // This must come before the next root, whose argument turns negative past the critical angle:
    // from 1.5 into 1 at cos_i 0.6, sin_t is 1.5 * 0.8 = 1.2.
    if (sin_t >= 1) return 1;
    const double cos_t = std::sqrt(1 - sin_t * sin_t);
    const double rs = (n1 * cos_i - n2 * cos_t) / (n1 * cos_i + n2 * cos_t);
    const double rp = (n2 * cos_i - n1 * cos_t) / (n2 * cos_i + n1 * cos_t);
    // Unpolarised light is the mean of both polarisations. Head-on from 1 into 1.5, rs is -0.2 and
    // rp is 0.2, which gives 0.04.
    return (rs * rs + rp * rp) / 2;
}

TEST(FresnelRampTextureModule, ParametersAndPanel) {
    Engine e;
    Handle h = e.make("Fresnel Ramp Texture");
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(h->GetModuleType(), 17);
    EXPECT_EQ(h->GetModuleVersion(), "1.02");
    expect_list(h->GetParameterNames(nullptr),
                {"Low Color", "High Color", "Index of Refraction", "Inverted Attenuation", "Exit Attenuation"});
    EXPECT_TRUE(h->GetCommandNames(nullptr).empty());
    EXPECT_EQ(h->GetParameterGroupCount(0), 1);
    EXPECT_EQ(h->GetParameterGroupName(0, 0), "Fresnel Ramp Options");
    EXPECT_EQ(group_rows(*h, 0),
              "Reflectance 0/1 Reflectance 90/1 Index of Refraction/1 Inverted Attenuation/1 Exit Attenuation/1 ");

    // The reference is kept across the later set calls, so the averages below also show that a
    // parameter change reaches a texture already fetched.
    const x::texture& t = *texture_of(h)->GetConstTexture();
    EXPECT_EQ(t.kind(), 11);
    EXPECT_TRUE(t.is_view_dependent());
    EXPECT_FALSE(t.is_black());
    EXPECT_FALSE(t.is_uniform());
    EXPECT_FALSE(h->IsVoid());
    x::any v;
    ASSERT_TRUE(h->GetParameter(x::string("Index of Refraction"), v, nullptr));
    // Index 0 is the default, under which the weight is the plain cosine and not a Fresnel term.
    EXPECT_EQ(v.get_real(), 0.0f);
    ASSERT_TRUE(h->GetParameter(x::string("Exit Attenuation"), v, nullptr));
    EXPECT_TRUE(v.get_bool());
    ASSERT_TRUE(h->GetParameter(x::string("Inverted Attenuation"), v, nullptr));
    EXPECT_FALSE(v.get_bool());

    // "Reflectance 90" is the high colour; the average follows.
    EXPECT_TRUE(set(*h, "Reflectance 90", rgb(0.5f, 0.25f, 1)));
    ASSERT_TRUE(h->GetParameter(x::string("High Color"), v, nullptr));
    EXPECT_EQ(v.get_rgb(), (x::rgb_triple{0.5f, 0.25f, 1}));
    x::shading_color avg;
    t.average_color(avg);
    // The average is the midpoint of both colours: black and 0.5 give 0.25 here, and once the low
    // colour is white, (1 + 0.5) / 2 gives 0.75.
    EXPECT_EQ(avg.r, 0.25f);
    EXPECT_EQ(avg.g, 0.125f);
    EXPECT_TRUE(set(*h, "Reflectance 0", rgb(1, 1, 1)));
    t.average_color(avg);
    EXPECT_EQ(avg.r, 0.75f);
    ASSERT_TRUE(h->GetParameter(x::string("Reflectance 0"), v, nullptr));
    EXPECT_EQ(v.get_rgb(), (x::rgb_triple{1, 1, 1}));

    // Refusals: colours take RGB only, the index a Real only, the flags anything but RGB.
    EXPECT_FALSE(set(*h, "Low Color", x::any(0.5f)));
    // The value 2 is an integer, and the index does not convert it to a Real.
    EXPECT_FALSE(set(*h, "Index of Refraction", x::any(2)));
    EXPECT_FALSE(set(*h, "Inverted Attenuation", rgb(1, 1, 1)));
    EXPECT_TRUE(set(*h, "Inverted Attenuation", x::any(1)));
    ASSERT_TRUE(h->GetParameter(x::string("Inverted Attenuation"), v, nullptr));
    EXPECT_TRUE(v.get_bool());
    // Text is accepted but reads as false. The flag starts out true, so the check below proves
    // that the call really wrote it.
    EXPECT_TRUE(set(*h, "Exit Attenuation", x::any("text")));
    ASSERT_TRUE(h->GetParameter(x::string("Exit Attenuation"), v, nullptr));
    EXPECT_FALSE(v.get_bool());
    EXPECT_FALSE(set(*h, "Reflectance 45", rgb(1, 1, 1)));

    // The clone has to carry the edited high colour, not the default white.
    Handle c = h->Clone();
    ASSERT_TRUE(c->GetParameter(x::string("High Color"), v, nullptr));
    EXPECT_EQ(v.get_rgb().red, 0.5f);
}

TEST(FresnelRampTextureModule, CosineWithoutAnIndex) {
    Engine e;
    Handle h = e.make("Fresnel Ramp Texture");
    EXPECT_EQ(seen(h, {0, 0, 1}), 1.0f);
    // Neither the sign of z nor the length of the direction may change the cosine ramp.
    EXPECT_EQ(seen(h, {0, 0, -3}), 1.0f);
    EXPECT_EQ(seen(h, {1, 0, 0}), 0.0f);
    EXPECT_NEAR(seen(h, {0.8f, 0, 0.6f}), 0.6f, 1e-6f);
    // The length is 2, so the cosine is 1.2 / 2 = 0.6.
    EXPECT_NEAR(seen(h, {0, 1.6f, -1.2f}), 0.6f, 1e-6f);
    // A zero direction reads as head-on.
    EXPECT_EQ(seen(h, {0, 0, 0}), 1.0f);
}

TEST(FresnelRampTextureModule, WeightIsTheDielectricReflectance) {
    Engine e;
    Handle h = e.make("Fresnel Ramp Texture");
    // A nonzero index switches the weight from the cosine to the Fresnel reflectance.
    ASSERT_TRUE(set(*h, "Index of Refraction", x::any(1.5f)));
    EXPECT_NEAR(seen(h, {0, 0, 1}), 0.04f, 1e-6f);
    EXPECT_NEAR(seen(h, {std::sqrt(3.0f) / 2, 0, 0.5f}), 0.0892f, 1e-4f);
    // Total internal reflection from inside.
    EXPECT_EQ(seen(h, {0.8f, 0, -0.6f}), 1.0f);
    for (float eta : {1.2f, 1.5f, 2.4f}) {
        ASSERT_TRUE(set(*h, "Index of Refraction", x::any(eta)));
        for (int k = 0; k <= 40; ++k) {
            // The sweep stops a milliradian short of grazing, where the reflectance climbs steeply
            // towards 1.
            const double theta = k * (M_PI / 2 - 1e-3) / 40;
            for (float scale : {1.0f, 0.01f, 50.0f}) {
                // Unnormalised directions must give the weight of the unit vector, so the expected
                // value ignores the scale.
                const float sx = float(std::sin(theta)) * scale, cz = float(std::cos(theta)) * scale;
                EXPECT_NEAR(seen(h, {sx, 0, cz}), fresnel(std::cos(theta), 1, eta), 2e-5) << eta << " " << theta;
                // A negative z means leaving the dielectric, so the indices swap. The tilt moves
                // from x to y, which must make no difference.
                EXPECT_NEAR(seen(h, {0, sx, -cz}), fresnel(std::cos(theta), eta, 1), 2e-5) << eta << " " << theta;
            }
        }
    }
    // Inverted: the transmittance, the complement wherever light gets through.
    ASSERT_TRUE(set(*h, "Inverted Attenuation", x::any(true)));
    for (float eta : {1.2f, 1.5f, 2.4f}) {
        ASSERT_TRUE(set(*h, "Index of Refraction", x::any(eta)));
        for (int k = 0; k <= 40; ++k) {
            const double theta = k * (M_PI / 2 - 1e-3) / 40;
            const float sx = float(std::sin(theta)), cz = float(std::cos(theta));
            // The reference takes the same rounded cosine that the direction holds.
            EXPECT_NEAR(seen(h, {sx, 0, cz}), 1 - fresnel(cz, 1, eta), 2e-5) << eta << " " << theta;
            EXPECT_NEAR(seen(h, {sx, 0, -cz}), 1 - fresnel(cz, eta, 1), 2e-5) << eta << " " << theta;
        }
    }
    ASSERT_TRUE(set(*h, "Index of Refraction", x::any(1.5f)));
    EXPECT_NEAR(seen(h, {0, 0, 1}), 0.96f, 1e-6f);
    EXPECT_EQ(seen(h, {0.8f, 0, -0.6f}), 0.0f);
    // Head-on reflectance is equal from both sides, so a zero direction gives 1 - 0.04 whichever
    // side it is taken for.
    EXPECT_NEAR(seen(h, {0, 0, 0}), 0.96f, 1e-6f);
}

TEST(FresnelRampTextureModule, IndexOneAndExitAttenuationOff) {
    Engine e;
    Handle h = e.make("Fresnel Ramp Texture");
    ASSERT_TRUE(set(*h, "Index of Refraction", x::any(1.0f)));
    // Equal media reflect nothing, even at the grazing direction (1, 0, 0), where the reference
    // formula above would return 1 instead.
    for (x::vec3 d : {x::vec3(0, 0, 1), x::vec3(0.8f, 0, 0.6f), x::vec3(0.8f, 0, -0.6f), x::vec3(1, 0, 0)})
        EXPECT_EQ(seen(h, d), 0.0f);
    ASSERT_TRUE(set(*h, "Inverted Attenuation", x::any(true)));
    for (x::vec3 d : {x::vec3(0, 0, 1), x::vec3(0.8f, 0, 0.6f), x::vec3(0.8f, 0, -0.6f)}) EXPECT_EQ(seen(h, d), 1.0f);

    ASSERT_TRUE(set(*h, "Index of Refraction", x::any(1.5f)));
    ASSERT_TRUE(set(*h, "Exit Attenuation", x::any(false)));
    ASSERT_TRUE(set(*h, "Low Color", rgb(0.2f, 0, 0)));
    // With exit attenuation off, every leaving direction gets the even mix 0.2 + 0.5 * 0.8 = 0.6,
    // including the one that would otherwise reflect totally.
    for (x::vec3 d : {x::vec3(0, 0, -1), x::vec3(0.8f, 0, -0.6f), x::vec3(0, 0.1f, -0.9f)}) EXPECT_EQ(seen(h, d), 0.6f);
    // The entering side still follows the angle. Inversion is still on, so head-on gives about 0.2
    // + 0.96 * 0.8 = 0.968.
    EXPECT_NE(seen(h, {0, 0, 1}), 0.6f);
}

}  // namespace
