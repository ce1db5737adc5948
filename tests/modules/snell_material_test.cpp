// The dielectric model and the "Snell Material": Fresnel factors against the Fresnel
// equations written from the angles, Snell's law, total internal reflection at the
// critical angle, a slab that gives back what enters it, dispersion (Abbe numbers, one
// wavelength per path, per-channel branches), the module's parameters and n-k files,
// and nested glass spheres through the scene's index rectification.
#include "core/kinds/render/environment.h"
#include "core/math/random.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "material_fixtures.h"
#include "module_engine.h"
#include "modules/materials/dielectric.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using namespace testing_materials;
using x::lobe::reflection;
using x::lobe::refraction;
using x::lobe::transparent;

// A colour part that counts how often it is read.
struct CountingPart : ColourPart {
    // Mutable because evaluate is const. The critical-angle test reads this count to show that a
    // lobe which cannot occur does not even have its colour looked up.
    mutable int reads = 0;
    void evaluate(const vec3& d, x::ShadingRecord& hit, shading_color& out) const override {
        ++reads;
        ColourPart::evaluate(d, hit, out);
    }
};

// A dielectric in air with white reflection and refraction colours.
struct Glass {
    // These stand before m because m's connectors only refer to them. Members are destroyed in
    // reverse order, so the material goes before the colours it points at. A copied Glass would
    // still point at the colours of the first one.
    CountingPart reflected, refracted;
    x::DielectricMaterial m;
    x::MersenneTwisterRandom generator;
    x::ShadingRecord hit;

    // Without a reflection colour, refraction is the only scattering left, so sample has no lobe
    // to choose between and its weights carry no choice probability.
    explicit Glass(float index, bool with_reflection = true) {
        if (with_reflection) m.reflection = x::iconnector<x::texture>::referring(&reflected);
        m.refraction = x::iconnector<x::texture>::referring(&refracted);
        m.inner_index = index;
    }
    x::ScatterRecord record(std::uint32_t mask = ~x::lobe::glossy_sampling) {
        x::ScatterRecord r;
        // The record borrows this Glass's generator, so successive records continue one random
        // sequence, and a record must not outlive its Glass.
        r.generator = &generator;
        r.lobe_mask = mask;
        return r;
    }
    // The Fresnel reflectance and transmittance as evaluate answers them.
    float reflectance(const vec3& d) {
        shading_color c(0, 0, 0);
        // The colours are white, so the red channel is the bare factor. evaluate returns the lobes
        // it answered for, and none of them counts as a factor of 0. The same d is passed for both
        // directions: the tests rely on the factor depending on the angle of d alone.
        return m.evaluate(d, hit, d, c, reflection) ? c.r : 0;
    }
    float transmittance(const vec3& d) {
        shading_color c(0, 0, 0);
        return m.evaluate(d, hit, d, c, refraction) ? c.r : 0;
    }
};

vec3 direction(double degrees, bool outside, double phi = 0.7) {
    // The angle is measured from the normal +z, and phi is an azimuth in radians. Its default
    // keeps x and y both non-zero, so an error in either axis shows. For 60 degrees outside this
    // gives about (0.662, 0.558, 0.5); inside, only z changes sign.
    const double t = degrees * M_PI / 180;
    return vec3(static_cast<float>(std::sin(t) * std::cos(phi)), static_cast<float>(std::sin(t) * std::sin(phi)),
                static_cast<float>(outside ? std::cos(t) : -std::cos(t)));
}

double sine_of(const vec3& v) {
    // Dividing by the length lets callers pass directions that are not normalised. Taking the sine
    // from x and y, not from 1 - cos^2, keeps it accurate near the normal. The result is the same
    // for v above and below the surface.
    return std::sqrt(double(v.x) * v.x + double(v.y) * v.y) / std::sqrt(double(x::dot(v, v)));
}

// Fresnel's equations for unpolarised light from the angle of incidence (its cosine
// ci) and the angle inside, from n1 into n2; 1 past the critical angle.
double fresnel_reference(double ci, double n1, double n2) {
    // Snell's law gives the sine inside. At normal incidence from 1 into 1.5, ci = 1 gives st = 0
    // and ct = 1, so rs = -0.5 / 2.5 = -0.2, rp = 0.2 and the result is 0.04.
    const double st = n1 / n2 * std::sqrt(1 - ci * ci);
    // From 1.5 into 1 at a sine of 0.7, st is 1.05: there is no refracted angle, and going on
    // would take the root of a negative number.
    if (st >= 1) return 1;
    const double ct = std::sqrt(1 - st * st);
    const double rs = (n1 * ci - n2 * ct) / (n1 * ci + n2 * ct);
    const double rp = (n2 * ci - n1 * ct) / (n2 * ci + n1 * ct);
    return (rs * rs + rp * rp) / 2;
}

// --- must-show: the plain interface ---

TEST(DielectricMaterial, EqualIndicesPassLightStraightThrough) {
    Glass g(1, false);
    EXPECT_EQ(g.m.active_lobes(), refraction | transparent);
    EXPECT_EQ(g.m.kind(), 5);
    auto record = g.record();
    const vec3 d(0.3f, -0.2f, 0.9f);
    vec3 out;
    shading_color w;
    ASSERT_TRUE(g.m.sample(d, g.hit, record, out, w));
    EXPECT_EQ(record.sampled_lobe, transparent);
    // Exact comparison: the direction has to be negated, not recomputed through a refraction
    // formula. d is not a unit vector (its squared length is 0.94), so this also pins that its
    // length is kept.
    EXPECT_EQ(out.x, -d.x);
    EXPECT_EQ(out.y, -d.y);
    EXPECT_EQ(out.z, -d.z);
    expect_colour(w, 1, 1, 1);
    // A reflection colour is added now to show that it yields nothing: with n1 = n2 both Fresnel
    // amplitudes have a zero numerator.
    g.m.reflection = x::iconnector<x::texture>::referring(&g.reflected);
    EXPECT_EQ(g.reflectance(d), 0.0f);
    shading_color c;
    EXPECT_EQ(g.m.evaluate(d, g.hit, d, c, transparent), transparent);
    EXPECT_EQ(c.r, 1.0f);
}

TEST(DielectricMaterial, NormalIncidenceInGlass) {
    Glass g(1.5f);
    EXPECT_EQ(g.m.active_lobes(), reflection | refraction);
    // 0.04 is ((1.5 - 1) / (1.5 + 1))^2, and 0.96 is the rest. The vector has length 2, so the
    // factor must not assume a normalised direction.
    EXPECT_NEAR(g.reflectance(vec3(0, 0, 2)), 0.04f, 1e-7f);
    EXPECT_NEAR(g.transmittance(vec3(0, 0, 2)), 0.96f, 1e-7f);
    g.m.fresnel = false;  // both lobes keep their whole colour
    EXPECT_EQ(g.reflectance(vec3(0, 0, 2)), 1.0f);
    EXPECT_EQ(g.transmittance(vec3(0, 0, 2)), 1.0f);
}

TEST(DielectricMaterial, PastTheCriticalAngleFromInsideOnlyTheReflection) {
    Glass g(1.5f);
    // A unit vector below the surface with sine 0.7. 1.5 * 0.7 = 1.05 is over 1, so no refracted
    // direction exists.
    const vec3 d(0.7f, 0, -std::sqrt(1 - 0.49f));  // sin 0.7 > 1 / 1.5
    auto record = g.record();
    // Many draws, because a wrong choice between the lobes would show up only some of the time.
    // The weight must stay white as well: reflection is certain here, so no probability is divided
    // out.
    for (int i = 0; i < 200; ++i) {
        vec3 out;
        shading_color w;
        ASSERT_TRUE(g.m.sample(d, g.hit, record, out, w));
        EXPECT_EQ(record.sampled_lobe, reflection);
        // Both directions point away from the surface, so a mirror reflection negates x and y and
        // keeps z.
        EXPECT_EQ(out.x, -d.x);
        EXPECT_EQ(out.z, d.z);
        expect_colour(w, 1, 1, 1);
    }
    // This check comes before the call to transmittance below, so that it counts only what
    // sampling read.
    EXPECT_EQ(g.refracted.reads, 0);
    EXPECT_EQ(g.reflectance(d), 1.0f);
    EXPECT_EQ(g.transmittance(d), 0.0f);
    EXPECT_FALSE(g.m.can_scatter(d, g.hit, d, refraction));
}

// --- the physics tables ---

struct Medium {
    float index;
    bool outside;
};
// Each index is met from both sides, since the ratio of indices turns over with the side. Index 1
// covers the case where nothing bends.
const Medium media[] = {{1, true},     {1, false},    {1.33f, true}, {1.33f, false},
                        {1.5f, true},  {1.5f, false}, {2.42f, true}, {2.42f, false}};
// From normal incidence to almost grazing. From inside, the critical angles are about 48.8 degrees
// for 1.33, 41.8 for 1.5 and 24.4 for 2.42, so the table has entries on both sides of each.
const double angles[] = {0, 10, 30, 45, 60, 75, 85, 89, 89.9};

TEST(DielectricMaterial, FresnelFactorsAreTheFresnelEquations) {
    for (const Medium& medium : media)
        for (double a : angles) {
            SCOPED_TRACE(testing::Message() << "index " << medium.index << (medium.outside ? " outside " : " inside ")
                                            << a << " degrees");
            Glass g(medium.index);
            const vec3 d = direction(a, medium.outside);
            // The cosine is taken from the rounded float direction, not from a. Near grazing the
            // Fresnel factors change so fast that the rounding of d alone could use up the
            // tolerance.
            const double ci = std::fabs(d.z) / std::sqrt(double(x::dot(d, d)));
            const double n1 = medium.outside ? 1 : medium.index, n2 = medium.outside ? medium.index : 1;
            const double reference = fresnel_reference(ci, n1, n2);
            const float f = g.reflectance(d), t = g.transmittance(d);
            EXPECT_NEAR(f, reference, 1e-6);
            // The reference is exactly 1 only through its early return past the critical angle, so
            // the comparison with == is deliberate. Everywhere else the two factors must add up to
            // 1, as nothing is absorbed.
            if (reference == 1) {
                EXPECT_EQ(t, 0.0f);  // total internal reflection
            } else {
                EXPECT_NEAR(f + t, 1, 1e-6);
            }
        }
}

TEST(DielectricMaterial, RefractionFollowsSnellsLaw) {
    for (const Medium& medium : media)
        for (double a : angles) {
            Glass g(medium.index, false);
            g.m.fresnel = false;
            const vec3 d = direction(a, medium.outside);
            // eta is the index on the far side over the index on d's side. At 30 degrees into 1.5
            // the sine goes from 0.5 to 0.5 / 1.5 = 0.333; from inside, eta is 0.667 and the sine
            // grows to 0.75.
            const double eta = medium.outside ? medium.index : 1 / double(medium.index);
            // Past the critical angle a material with only a refraction has nothing to sample, and
            // the ASSERT below would end the whole table early.
            if (sine_of(d) >= eta) continue;  // totally reflected
            auto record = g.record(refraction);
            vec3 out;
            shading_color w;
            ASSERT_TRUE(g.m.sample(d, g.hit, record, out, w));
            EXPECT_NEAR(sine_of(out), sine_of(d) / eta, 1e-6) << medium.index << " " << a;
            // Opposite signs of z mean that the ray really crosses the surface.
            EXPECT_LT(out.z * d.z, 0.0f);
            // This is the z component of the cross product of out and d. It is 0 when their
            // horizontal parts lie on one line.
            EXPECT_NEAR(out.x * d.y - out.y * d.x, 0, 1e-7);  // in the plane of incidence
        }
}

TEST(DielectricMaterial, TotalInternalReflectionBeginsAtTheCriticalAngle) {
    for (float n : {1.33f, 1.5f, 2.42f}) {
        Glass g(n);
        const double critical = std::asin(1 / double(n)) * 180 / M_PI;
        // The step is 1e-4 radians, about 0.0057 degrees, turned into the unit direction takes. It
        // pins the onset tightly (41.81 degrees for 1.5) while staying well above float rounding.
        const double step = 1e-4 * 180 / M_PI;
        // The empty second direction shows that the answer hangs on the incoming side alone:
        // can_scatter tells whether a refraction exists for d, not whether a given pair matches.
        EXPECT_TRUE(g.m.can_scatter(direction(critical - step, false), g.hit, vec3(), refraction)) << n;
        EXPECT_GT(g.transmittance(direction(critical - step, false)), 0.0f) << n;
        EXPECT_FALSE(g.m.can_scatter(direction(critical + step, false), g.hit, vec3(), refraction)) << n;
        EXPECT_EQ(g.reflectance(direction(critical + step, false)), 1.0f) << n;
        // From outside there is no critical angle.
        EXPECT_TRUE(g.m.can_scatter(direction(89.9, true), g.hit, vec3(), refraction)) << n;
    }
}

// Into a slab of 1.5 through its top face and out through its bottom face: the
// radiance scale 1 / eta^2 on the way in and eta^2 on the way out cancel, and the ray
// leaves parallel to the way it came.
TEST(DielectricMaterial, ASlabGivesBackWhatEntersIt) {
    Glass g(1.5f, false);
    g.m.fresnel = false;
    const x::transform top;  // normal +z
    // y is turned over together with z, which makes this a half turn about x and not a mirror
    // image, so the frame stays right-handed.
    const x::transform bottom(vec3(1, 0, 0), vec3(0, -1, 0), vec3(0, 0, -1), vec3(0, 0, -1), 1);  // normal -z
    for (double a : {0.0, 20.0, 45.0, 70.0, 89.0}) {
        // One record serves both faces, as it would along one path.
        auto record = g.record(refraction);
        const vec3 towards_viewer = direction(a, true);  // world frame
        vec3 inside, out;
        shading_color w1, w2;
        // sample works in the local frame of the surface, with the normal along z, so each
        // direction goes through inverse_vector on the way in and apply_vector on the way out.
        ASSERT_TRUE(g.m.sample(top.inverse_vector(towards_viewer), g.hit, record, inside, w1));
        const vec3 travelling = top.apply_vector(inside);
        // The ray arrives along travelling, but sample wants the direction pointing back along it,
        // hence the minus. In the bottom frame that direction has a negative z, so this face is
        // met from inside and the ratio of indices turns over.
        ASSERT_TRUE(g.m.sample(bottom.inverse_vector(-travelling), g.hit, record, out, w2));
        // For 1.5 the weights are 1 / 2.25 = 0.444 and 2.25. Neither is 1 alone; only the product
        // is.
        EXPECT_NEAR(w1.r * w2.r, 1, 1e-6) << a;
        const vec3 leaving = x::normalize(bottom.apply_vector(out));
        const vec3 incoming = -x::normalize(towards_viewer);
        EXPECT_NEAR(x::dot(leaving, incoming), 1, 1e-6) << a;
    }
}

// --- dispersion ---

TEST(DielectricMaterial, AbbeNumberSetsTheChannelIndices) {
    Glass g(1.5f);
    ASSERT_TRUE(g.m.set_abbe_number(50));
    ASSERT_FALSE(g.m.inner_channels.empty());
    // The Abbe number is (green - 1) / (blue - red), so 50 at index 1.5 asks for a spread of 0.5 /
    // 50 = 0.01. Green stays at the index, with red 0.003937 below it and blue 0.006063 above.
    expect_colour(*g.m.inner_channels, 1.496063f, 1.5f, 1.506063f);
    EXPECT_NEAR(g.m.abbe_number(), 50, 1e-3);
    EXPECT_EQ(g.m.inner_index, 1.5f);

    Glass none(1.5f), air(1);
    EXPECT_FALSE(none.m.set_abbe_number(0));
    EXPECT_TRUE(none.m.inner_channels.empty());
    // At index 1 the numerator n - 1 is 0, so no spread matches the number asked for and the call
    // is refused.
    EXPECT_FALSE(air.m.set_abbe_number(50));
    EXPECT_TRUE(air.m.inner_channels.empty());
    EXPECT_EQ(air.m.abbe_number(), 0.0f);

    // The differences between the channels are kept, not the Abbe number: the spread is still
    // 0.01, so the number becomes 0.6 / 0.01 = 60.
    g.m.set_index(1.6f);  // the channels shift with the index
    expect_colour(*g.m.inner_channels, 1.596063f, 1.6f, 1.606063f);
}

// One wavelength per path: drawn at the first dispersive refraction, whose weight
// carries that wavelength's colour, and kept untinted by every later one.
TEST(DielectricMaterial, OneWavelengthPerPathTintedOnce) {
    Glass g(1.5f, false);
    g.m.set_abbe_number(50);
    g.m.fresnel = false;
    // Both values count as no wavelength drawn yet, so the first refraction must replace either of
    // them.
    for (float chosen : {-1.0f, 0.0f}) {
        SCOPED_TRACE(chosen);
        auto record = g.record(refraction);
        record.unscaled_transmission = true;  // the weight is the colour filter alone
        record.wavelength = chosen;
        vec3 out;
        shading_color w;
        ASSERT_TRUE(g.m.sample(vec3(0.4f, 0.1f, 0.9f), g.hit, record, out, w));
        const float l = record.wavelength;
        EXPECT_GE(l, 400.0f);
        EXPECT_LT(l, 700.0f);
        const shading_color filter = x::dispersion::wavelength_color(l);
        expect_colour(w, filter.r, filter.g, filter.b);
        EXPECT_FALSE(w.r == w.g && w.g == w.b);  // tinted
        // The index the refraction used is the one at that wavelength.
        const double n = x::dispersion::index_at(*g.m.inner_channels, l);
        // The sine is checked against the index at the drawn wavelength, which ties the bend to
        // the tint: a ray coloured for one wavelength but bent for another fails here.
        EXPECT_NEAR(sine_of(out), sine_of(vec3(0.4f, 0.1f, 0.9f)) / n, 1e-6);

        // The second refraction leaves from inside with the same record. Its weight must be white,
        // because a second filter on the same path would tint it twice.
        ASSERT_TRUE(g.m.sample(vec3(-0.2f, 0.3f, -0.8f), g.hit, record, out, w));
        EXPECT_EQ(record.wavelength, l);
        expect_colour(w, 1, 1, 1);
    }
    // A reflection draws no lasting wavelength: the path is not tinted.
    Glass mirror(1.5f);
    mirror.m.set_abbe_number(50);
    auto record = mirror.record(reflection);
    record.roulette_cap = false;
    vec3 out;
    shading_color w;
    ASSERT_TRUE(mirror.m.sample(vec3(0, 0, 1), mirror.hit, record, out, w));
    // The record still holds the mark for no wavelength, so a later refraction on this path
    // remains free to draw one and apply its tint.
    EXPECT_EQ(record.wavelength, -1.0f);
}

// The colour filter averages to white: over the drawn wavelengths of many paths, and
// by a fine sum over [400, 700] nm.
TEST(DielectricMaterial, WavelengthFiltersAverageToWhite) {
    // The channel means are close to 1 but not exactly 1. Drawing and fine summing are held to the
    // same numbers, so a change to the colour curve has to be carried into this table.
    const double expected[3] = {1.0002, 0.9998, 0.9961};
    Glass g(1.5f, false);
    g.m.set_abbe_number(50);
    g.m.fresnel = false;
    const int n = 200000;
    double sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
    for (int i = 0; i < n; ++i) {
        // Each turn needs a fresh record. A reused one would keep the first wavelength, and every
        // later weight would be plain white, so the filter would not be tested.
        auto record = g.record(refraction);
        record.unscaled_transmission = true;
        vec3 out;
        shading_color w;
        ASSERT_TRUE(g.m.sample(vec3(0, 0, 1), g.hit, record, out, w));
        const double c[3] = {w.r, w.g, w.b};
        for (int k = 0; k < 3; ++k) sum[k] += c[k], squares[k] += c[k] * c[k];
    }
    for (int k = 0; k < 3; ++k) {
        // The standard error of the mean is the root of the variance over n. The tolerance of four
        // such errors follows the spread of each channel, so chance alone rarely fails the test.
        const double mean = sum[k] / n, error = std::sqrt((squares[k] / n - mean * mean) / n);
        EXPECT_NEAR(mean, expected[k], 4 * error) << "channel " << k;
    }
    const int steps = 300000;
    double fine[3] = {0, 0, 0};
    for (int i = 0; i < steps; ++i) {
        // Midpoint rule: 300000 steps over 300 nm sample the middle of each 0.001 nm interval, the
        // first at 400.0005. No random draw is involved, which allows the much tighter tolerance.
        const shading_color c = x::dispersion::wavelength_color(400 + 300 * (i + 0.5f) / steps);
        fine[0] += c.r, fine[1] += c.g, fine[2] += c.b;
    }
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(fine[k] / steps, expected[k], 1e-4) << "channel " << k;
    EXPECT_TRUE(x::dispersion::wavelength_color(399.9f).is_black());
    EXPECT_TRUE(x::dispersion::wavelength_color(700.1f).is_black());
}

// Callers that follow every branch get the reflection, then one refraction per colour
// channel they carry, each bent by its own index and holding that channel's whole share.
TEST(DielectricMaterial, PerChannelBranches) {
    struct Row {
        const char* name;
        const float* weights;
        // The channels expected in order, 0 for red to 2 for blue. Only the first count entries
        // are read.
        std::uint32_t channels[3];
        std::uint32_t count;
    };
    static const float red_and_blue[3] = {1, 0, 1};
    const Row rows[] = {{"red and blue", red_and_blue, {0, 2}, 2}, {"all (no weights)", nullptr, {0, 1, 2}, 3}};
    for (float outer : {1.0f, 1.33f}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << row.name << " in a medium of " << outer);
            Glass g(1.5f);
            g.m.set_abbe_number(50);
            g.m.outer_index = outer;
            // One record is kept through all the calls below, because sample_index in it says
            // which branch comes next.
            auto record = g.record();
            record.roulette_cap = false;
            record.channel_weights = row.weights;
            // Starting at 0 asks for the branches one by one: the reflection moves the index to 1,
            // each refraction follows in turn, and after the last one the index reads ~0u, which
            // tells the caller to stop.
            record.sample_index = 0;
            const vec3 d(0.5f, 0, 0.8f);
            vec3 out;
            shading_color w;
            ASSERT_TRUE(g.m.sample_default(d, g.hit, record, out, w));
            EXPECT_EQ(record.sampled_lobe, reflection);
            EXPECT_EQ(record.sample_index, 1u);
            const float eta = 1.5f / outer;
            // One transmittance is shared by the channels; only the bend and the radiance scale
            // below differ from channel to channel.
            const double t = g.transmittance(d);
            for (std::uint32_t k = 0; k < row.count; ++k) {
                ASSERT_TRUE(g.m.sample_default(d, g.hit, record, out, w));
                EXPECT_EQ(record.sampled_lobe, refraction);
                EXPECT_EQ(record.sampled_count, row.count);
                const std::uint32_t c = row.channels[k];
                const float channels[3] = {g.m.inner_channels->r, g.m.inner_channels->g, g.m.inner_channels->b};
                // The ratio is taken against the surrounding medium. Red is 1.496063 in air but
                // 1.496063 / 1.33 = 1.1249 in the denser one.
                const double eta_k = channels[c] / outer;
                EXPECT_NEAR(sine_of(out), sine_of(d) / eta_k, 1e-6);
                const float got[3] = {w.r, w.g, w.b};
                // The branch carries nothing in the other two channels, so adding up the branches
                // counts each channel once. Red in air expects t / 1.496063^2, that is t / 2.2382.
                for (std::uint32_t j = 0; j < 3; ++j)
                    EXPECT_NEAR(got[j], j == c ? t / (eta_k * eta_k) : 0, 1e-6) << "channel " << c;
            }
            EXPECT_EQ(record.sample_index, ~0u);
            (void)eta;
        }
    }
}

TEST(DielectricMaterial, IndicesForTheScene) {
    Glass g(1.5f);
    g.m.set_abbe_number(40);
    x::iconnector<shading_color> channels;
    EXPECT_EQ(g.m.index_of_refraction(&channels), 1.5f);
    // The same pointer comes back, so the caller shares the channel indices with the material and
    // does not get a copy.
    EXPECT_EQ(channels.get(), g.m.inner_channels.get());
    Glass opaque(1.7f);
    // Without a refraction colour no light gets inside, and the material answers 0 as its index
    // although inner_index is 1.7.
    opaque.m.refraction = x::iconnector<x::texture>();
    EXPECT_EQ(opaque.m.index_of_refraction(&channels), 0.0f);
    EXPECT_EQ(channels.get(), g.m.inner_channels.get());  // untouched

    // The enclosing index takes part in every ratio; one that is no positive number
    // (an index 0 of the global medium) is not taken.
    x::iconnector<shading_color> water = x::iconnector<shading_color>::owning(new shading_color(1.33f, 1.33f, 1.33f));
    EXPECT_TRUE(g.m.set_index_of_refraction(1.33f, &water));
    EXPECT_EQ(g.m.outer_index, 1.33f);
    EXPECT_EQ(g.m.outer_channels.get(), water.get());
    // Index and channels are handled separately: the 0 is skipped, yet the null channels still
    // clear the earlier ones, and the call returns true all the same.
    EXPECT_TRUE(g.m.set_index_of_refraction(0, nullptr));
    EXPECT_EQ(g.m.outer_index, 1.33f);
    EXPECT_TRUE(g.m.outer_channels.empty());
}

// --- the module ---

struct Snell {
    // The order of the members matters: handle is made through e, and m refers to the object that
    // handle holds. On destruction the handle is let go before the engine.
    testing_modules::Engine e;
    Oxel::Handle handle = e.make("Snell Material", Oxel::type_material);
    Oxel::Material& m = *static_cast<Oxel::Material*>(handle.get());
    // The cast is unchecked and holds only because this module's GetBrdf hands out a
    // DielectricMaterial.
    const x::DielectricMaterial& model() const { return *static_cast<const x::DielectricMaterial*>(m.GetBrdf()); }
    Oxel::StringList names() { return m.GetParameterNames(nullptr); }
};

void expect_names(const Oxel::StringList& names, std::initializer_list<const char*> expected) {
    // A failed ASSERT leaves only this helper, not the calling test, but it does keep the loop
    // from indexing past the end of names.
    ASSERT_EQ(names.size(), expected.size());
    std::size_t i = 0;
    for (const char* n : expected) EXPECT_STREQ(names[i++].c_str(), n);
}

TEST(SnellMaterial, NewMaterial) {
    Snell s;
    ASSERT_FALSE(s.handle.empty());
    EXPECT_EQ(s.m.GetModuleVersion(), x::string("1.02"));
    EXPECT_EQ(s.m.GetModuleDescription(),
              x::string("A material for simple dielectrics and glasses including fresnel effect and chromatic "
                        "dispersion."));
    // With one index the list has four names. Per-channel indices replace the single entry with
    // three, as IndexAndDispersion shows.
    expect_names(s.names(), {"Fresnel", "Dispersion", "./Index of Refraction/Index", "N-K File"});
    EXPECT_TRUE(get(s.m, "Fresnel").get_bool());
    EXPECT_FALSE(get(s.m, "Dispersion").get_bool());
    EXPECT_EQ(get(s.m, "./Index of Refraction/Index").get_real(), 1.0f);
    // This parameter can be read although the list above leaves it out; 0 stands for no
    // dispersion.
    EXPECT_EQ(get(s.m, "./Dispersion/Dispersion").get_real(), 0.0f);
    EXPECT_EQ(get(s.m, "N-K File").get_type(), x::value_type::string);
    EXPECT_EQ(s.m.GetParameterType(x::string("Fresnel"), nullptr), x::value_type::boolean);
    // The type is 0 because Red does not exist as a parameter while the material has a single
    // index.
    EXPECT_EQ(s.m.GetParameterType(x::string("./Index of Refraction/Red"), nullptr), 0);
    EXPECT_EQ(s.m.GetBrdf()->active_lobes(), 0u);
    EXPECT_EQ(s.m.GetChildName(0), x::string("./Reflection/Null Texture"));
    EXPECT_EQ(s.m.GetChildName(1), x::string("./Refraction/Null Texture"));
    EXPECT_EQ(s.m.GetTextureLinkCount(), 2u);
    EXPECT_EQ(s.m.GetParameterHelp(x::string("./Dispersion/Dispersion"), nullptr),
              x::string("The magnitude of chromatic dispersion present in the dielectric known also as Abbe number.\n"
                        "This amoung corresponds to the ratio (nd-1)/(nf-nc) where nd, nf, nc are the refraction "
                        "indices at sodium,\n"
                        "hydrogen blue and hydrogen red emitting wavelengths. Note that 0 is a special treated value "
                        "to zero dispersion."));
    EXPECT_EQ(s.m.GetParameterHelp(x::string("Dispersion"), nullptr), x::string());

    ASSERT_EQ(s.m.GetParameterGroupCount(0), 1);
    EXPECT_EQ(s.m.GetParameterGroupName(0, 0), x::string("Reflectance/Transmittance"));
    ASSERT_EQ(s.m.GetGroupParameterCount(0, 0), 6);
    // The rows shown to a user differ from the listed names: the index and the Abbe number each
    // appear under a path that GetParameterNames does not give.
    const char* rows[] = {"./Reflection/Null Texture", "./Refraction/Null Texture",
                          "./Index of Refraction/Index of Refraction", "./Dispersion/Dispersion", "N-K File",
                          "Fresnel"};
    for (int r = 0; r < 6; ++r) {
        EXPECT_EQ(s.m.GetGroupParameterName(0, r, 0), x::string(rows[r]));
        EXPECT_EQ(s.m.GetGroupParameterKind(0, r, 0), r < 2 ? Oxel::row_link : Oxel::row_value);
    }
    EXPECT_EQ(s.m.GetGroupParameterCount(1, 0), 0);

    x::any v;
    EXPECT_TRUE(s.m.GetParameter(x::string("./Refraction/@Base"), v, nullptr));
    EXPECT_FALSE(s.m.GetParameter(x::string("./Specular/@Base"), v, nullptr));
    EXPECT_TRUE(link(s.m, "./Refraction/", colour(1, 1, 1)));
    // The index is still 1 here, so the new refraction colour also brings the transparent lobe.
    EXPECT_EQ(s.m.GetBrdf()->active_lobes(), refraction | transparent);
}

TEST(SnellMaterial, IndexAndDispersion) {
    Snell s;
    // The index has to come first: at the default of 1 the Abbe number on the next line would be
    // refused.
    ASSERT_TRUE(set(s.m, "./Index of Refraction/Index", x::any(1.5f)));
    ASSERT_TRUE(set(s.m, "./Dispersion/Dispersion", x::any(50.0f)));
    expect_names(s.names(), {"Fresnel", "Dispersion", "./Index of Refraction/Red", "./Index of Refraction/Green",
                             "./Index of Refraction/Blue", "N-K File"});
    EXPECT_NEAR(get(s.m, "./Index of Refraction/Red").get_real(), 1.496063f, 1e-6f);
    EXPECT_NEAR(get(s.m, "./Index of Refraction/Green").get_real(), 1.5f, 1e-6f);
    EXPECT_NEAR(get(s.m, "./Index of Refraction/Blue").get_real(), 1.506063f, 1e-6f);
    EXPECT_NEAR(get(s.m, "./Dispersion/Dispersion").get_real(), 50, 1e-3f);
    EXPECT_TRUE(get(s.m, "Dispersion").get_bool());
    // The single Index is refused while there are three, whereas the path used below is accepted
    // in this state and shifts all three channels together.
    EXPECT_FALSE(set(s.m, "./Index of Refraction/Index", x::any(1.4f)));  // not while per channel

    ASSERT_TRUE(set(s.m, "./Index of Refraction/Index of Refraction", x::any(1.6f)));
    expect_colour(*s.model().inner_channels, 1.596063f, 1.6f, 1.606063f, 2e-6f);

    // The type counts, not only the value: the real 50 was taken above, the integer 50 is not, and
    // the refusal leaves the channels alone.
    EXPECT_FALSE(set(s.m, "./Dispersion/Dispersion", x::any(50)));  // an Integer
    expect_colour(*s.model().inner_channels, 1.596063f, 1.6f, 1.606063f, 2e-6f);
    ASSERT_TRUE(set(s.m, "./Dispersion/Dispersion", x::any(0.0f)));
    EXPECT_TRUE(s.model().inner_channels.empty());
    EXPECT_EQ(get(s.m, "./Index of Refraction/Index").get_real(), 1.6f);

    // One channel at a time; green is the index.
    ASSERT_TRUE(set(s.m, "Dispersion", x::any(true)));
    // Switching dispersion on starts from a flat triple at the current index, ready for the
    // channels to be set one by one.
    expect_colour(*s.model().inner_channels, 1.6f, 1.6f, 1.6f);
    ASSERT_TRUE(set(s.m, "./Index of Refraction/Red", x::any(1.4f)));
    expect_colour(*s.model().inner_channels, 1.4f, 1.6f, 1.6f);
    EXPECT_EQ(s.model().inner_index, 1.6f);
    ASSERT_TRUE(set(s.m, "./Index of Refraction/Green", x::any(1.55f)));
    EXPECT_EQ(s.model().inner_index, 1.55f);
    ASSERT_TRUE(set(s.m, "Dispersion", x::any(1)));  // already per channel: kept
    EXPECT_EQ(s.model().inner_channels->r, 1.4f);
    ASSERT_TRUE(set(s.m, "Dispersion", x::any(false)));
    EXPECT_TRUE(s.model().inner_channels.empty());
    // Switching back keeps the last green value, not the 1.6 from before the channels were edited.
    EXPECT_EQ(s.model().inner_index, 1.55f);
    EXPECT_FALSE(set(s.m, "./Index of Refraction/Blue", x::any(1.5f)));  // not while one index
}

// Values that would leave no usable index are refused and change nothing.
TEST(SnellMaterial, RefusedValues) {
    Snell s;
    ASSERT_TRUE(set(s.m, "./Index of Refraction/Index", x::any(1.5f)));
    // NaN is in the list because each ordered comparison with it is false: a check that only
    // refuses values <= 0 would let it in.
    for (const x::any& bad : {x::any(0.0f), x::any(-1.2f), x::any("glass"), x::any(false), x::any(NAN)}) {
        EXPECT_FALSE(set(s.m, "./Index of Refraction/Index", bad));
        EXPECT_FALSE(set(s.m, "./Index of Refraction/Index of Refraction", bad));
    }
    EXPECT_EQ(s.model().inner_index, 1.5f);
    ASSERT_TRUE(set(s.m, "./Dispersion/Dispersion", x::any(30.0f)));
    EXPECT_FALSE(set(s.m, "./Index of Refraction/Red", x::any(0)));
    // An Abbe number of 30 at index 1.5 is a spread of 0.5 / 30 = 0.0167, with red about 0.0066
    // below green. Shifted to 0.005, red would be about -0.0016.
    EXPECT_FALSE(set(s.m, "./Index of Refraction/Index of Refraction", x::any(0.005f)));  // red would go below 0
    EXPECT_NEAR(get(s.m, "./Dispersion/Dispersion").get_real(), 30, 1e-3f);

    // At index 1 an Abbe number has nothing to spread: refused, no flat triple left.
    Snell air;
    link(air.m, "./Refraction/", colour(1, 1, 1));
    EXPECT_FALSE(set(air.m, "./Dispersion/Dispersion", x::any(50.0f)));
    EXPECT_FALSE(get(air.m, "Dispersion").get_bool());
    EXPECT_EQ(air.m.GetBrdf()->active_lobes(), refraction | transparent);
    EXPECT_FALSE(set(air.m, "No Such Parameter", x::any(1.0f)));
}

// A scene file keeps the listed parameters in list order and sets them again in that
// order: a new material ends as the saved one was.
TEST(SnellMaterial, ListedParametersReplayInOrder) {
    struct Row {
        const char* name;
        float index, abbe;
        bool fresnel;
    };
    for (const Row& row : {Row{"one index", 1.5f, 0, true}, Row{"dispersive", 1.5f, 40, true},
                           Row{"diamond without Fresnel", 2.42f, 55, false}}) {
        SCOPED_TRACE(row.name);
        Snell saved, loaded;
        set(saved.m, "./Index of Refraction/Index", x::any(row.index));
        if (row.abbe != 0) set(saved.m, "./Dispersion/Dispersion", x::any(row.abbe));
        set(saved.m, "Fresnel", x::any(row.fresnel));
        // The order carries the result: Dispersion comes before Red, Green and Blue in the list,
        // and those three are refused until it has made the channels. The Abbe number is not
        // listed, so the spread comes back through the channel values alone.
        for (const x::string& name : saved.names()) EXPECT_TRUE(loaded.m.SetParameter(name, get(saved.m, name.c_str()), nullptr)) << name.c_str();
        EXPECT_EQ(loaded.model().inner_index, row.index);
        EXPECT_EQ(loaded.model().fresnel, row.fresnel);
        ASSERT_EQ(loaded.model().inner_channels.empty(), row.abbe == 0);
        if (row.abbe != 0) {
            const shading_color& c = *saved.model().inner_channels;
            // A tolerance of 0: the channels must come back exactly, without a detour through a
            // recomputed Abbe number.
            expect_colour(*loaded.model().inner_channels, c.r, c.g, c.b, 0);
        }
    }
}

TEST(SnellMaterial, CloneHasItsOwnChannelIndices) {
    Snell s;
    link(s.m, "./Refraction/", colour(1, 1, 1));
    set(s.m, "./Index of Refraction/Index", x::any(1.5f));
    set(s.m, "./Dispersion/Dispersion", x::any(50.0f));
    set(s.m, "Fresnel", x::any(false));
    Oxel::Handle copy = s.m.Clone();
    auto& c = *static_cast<Oxel::Material*>(copy.get());
    // The channel indices sit behind a connector, so a clone that copied only the connector would
    // change the original's red here too.
    ASSERT_TRUE(set(c, "./Index of Refraction/Red", x::any(1.3f)));
    EXPECT_NEAR(s.model().inner_channels->r, 1.496063f, 1e-6f);
    EXPECT_FALSE(get(c, "Fresnel").get_bool());
    EXPECT_NE(c.GetChild(1), s.m.GetChild(1));  // the texture is copied too
    EXPECT_EQ(c.GetBrdf()->active_lobes(), refraction);
}

TEST(SnellMaterial, NkFiles) {
    const ScratchFolder folder("snell_nk");
    ASSERT_FALSE(folder.path.empty());
    const std::string file = folder / "glass.nk";
    // Wavelengths in nm from 400 to 700, n falling by 0.01 per 100 nm.
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // After the range and the count come four pairs of n and k, for 400, 500, 600 and 700 nm, with
    // k at 0 throughout.
    std::fputs("0 400 700 4  1.53 0  1.52 0  1.51 0  1.50 0\n", f);
    std::fclose(f);

    Snell s;
    set(s.m, "./Index of Refraction/Index", x::any(1.7f));
    EXPECT_FALSE(set(s.m, "N-K File", x::any("no such file.nk")));
    // The name is kept even though loading failed, while the index and the channels stay as they
    // were.
    EXPECT_EQ(get(s.m, "N-K File").get_string(), x::string("no such file.nk"));
    EXPECT_TRUE(s.model().inner_channels.empty());
    EXPECT_EQ(s.model().inner_index, 1.7f);
    EXPECT_TRUE(set(s.m, "N-K File", x::any("")));
    EXPECT_FALSE(set(s.m, "N-K File", x::any(3.0f)));

    x::any name;
    name.set_file(x::string(file.c_str()));
    ASSERT_TRUE(set(s.m, "N-K File", name));
    ASSERT_FALSE(s.model().inner_channels.empty());
    // Linear interpolation between the samples at 656.3, 589.3 and 486.1 nm. Red lies 0.563 of the
    // way from 600 to 700, so it is 1.51 - 0.00563 = 1.50437; green comes to 1.51107 and blue to
    // 1.52139.
    expect_colour(*s.model().inner_channels, 1.51f - 0.01f * 0.563f, 1.52f - 0.01f * 0.893f,
                  1.53f - 0.01f * 0.861f, 1e-5f);
    EXPECT_EQ(s.model().inner_index, s.model().inner_channels->g);
    EXPECT_TRUE(get(s.m, "Dispersion").get_bool());
    EXPECT_EQ(s.names().size(), 6u);
}

// A drop of water in a ball of glass: preparing the scene gives the drop the ball's
// index as the one around it, and the ball the air's.
TEST(SnellMaterial, NestedSpheresTakeTheIndexAroundThem) {
    testing_modules::Engine e;
    auto glass = [&](float index, float radius, vec3 at) {
        // Each ball gets a material of its own. The surrounding index is stored in the material,
        // so one shared by both could not hold two different values.
        Oxel::Handle material = e.make("Snell Material", Oxel::type_material);
        link(*material, "./Refraction/", colour(1, 1, 1));
        set(*material, "./Index of Refraction/Index", x::any(index));
        auto* m = new Oxel::Model;
        m->surface = e.make("Sphere", Oxel::type_surface);
        m->surface->SetParameter(x::string("Radius"), x::any(radius), nullptr);
        m->frame.origin = at;
        m->material = material;
        // The handle takes over the model created with new above.
        return Oxel::Handle::owning(m);
    };
    auto model_of = [](const Oxel::Handle& h) -> const x::DielectricMaterial& {
        // This reads the material through the model, so the checks below see what preparing the
        // scene wrote into it. The casts are unchecked and fit only the models built by glass.
        return *static_cast<const x::DielectricMaterial*>(static_cast<Oxel::Model*>(h.get())->GetMaterial()->GetBrdf());
    };
    Oxel::Scene scene;
    // The drop's centre is about 0.54 from the ball's, and with its radius of 0.5 it reaches to
    // about 1.04, well within the ball's radius of 2. It is wholly enclosed and the two surfaces
    // do not cross.
    Oxel::Handle ball = glass(1.5f, 2, vec3(0, 0, 0)), drop = glass(1.33f, 0.5f, vec3(0.3f, -0.2f, 0.4f));
    scene.SetChild(x::string("./Models/"), ball, 0);
    scene.SetChild(x::string("./Models/"), drop, 0);
    auto environment = x::iconnector_cast<Oxel::Environment>(e.make("Raw Environment", Oxel::type_environment));
    // The indices around the spheres are settled in this call, so the checks have to come after
    // it.
    ASSERT_TRUE(scene.PrepareEnvironment(environment));
    EXPECT_EQ(model_of(drop).outer_index, 1.5f);
    EXPECT_EQ(model_of(ball).outer_index, 1.0f);
}

}  // namespace
