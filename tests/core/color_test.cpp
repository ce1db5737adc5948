#include "core/color/color.h"
#include "core/color/shadingcolor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using color = x::color<float>;
using rgb = x::rgb<float, x::color<float>>;
using xyz = x::xyz<float, x::color<float>>;
using plain_rgb = x::rgb<float, x::colordummy<float>>;
using spectrum = x::spectrum<float>;

x::ColorConversion entry(int source, int destination) {
    return x::ColorConversionTable[source * x::ColorKindCount + destination];
}

// A colour of a model without a class (grey, L*u*v*): kind K, three values as
// channels; a grey's value is its channel 0 and its luminance.
template <int K>
class model_color : public color {
public:
    float v[3] = {0, 0, 0};
    std::int32_t kind() const override { return K; }
    std::uint32_t channel_count() const override { return K == x::ColorGrey ? 1 : 3; }
    float channel(std::uint32_t i) const override { return i < 3 ? v[i] : 0; }
    void set_channel(std::uint32_t i, float value) override {
        if (i < 3) v[i] = value;
    }
    void fill(float value) override { v[0] = v[1] = v[2] = value; }
    float luminance() const override { return v[0]; }
};
using grey = model_color<x::ColorGrey>;
using luv = model_color<x::ColorLuv>;

// A sampled colour (kind 5) that answers only the sample slots, without storage.
class sampled : public color {
public:
    float first, last, stored_luminance = -1;
    std::vector<float> values;
    sampled(float first_, float last_, std::vector<float> values_) : first(first_), last(last_), values(values_) {}
    std::int32_t kind() const override { return x::ColorSampled; }
    bool is_sampled() const override { return true; }
    std::uint32_t sample_count() const override { return std::uint32_t(values.size()); }
    float sample_wavelength(std::uint32_t i) const override {
        return first + (last - first) / float(values.size() - 1) * float(i);
    }
    float sample(std::uint32_t i) const override { return i < values.size() ? values[i] : 0; }
    void set_sample(std::uint32_t i, float value) override {
        if (i < values.size()) values[i] = value;
    }
    void set_luminance(float value) override { stored_luminance = value; }
};

// An unknown colour model.
class alien : public color {
public:
    std::int32_t kind() const override { return 9; }
};

// 81 samples from 380 to 780 nm.
spectrum cie_grid(float value = 0) {
    spectrum s(380, 780, 81);
    s.fill(value);
    return s;
}

TEST(Color, MatchingFunctionsAndBasis) {
    xyz probe;
    ASSERT_EQ(probe.table_size(), 81u);
    const float* xbar = probe.matching_function(0);
    // Given to six digits.
    EXPECT_NEAR(xbar[0], 6.55081e-05, 6.55081e-05 * 1e-5);
    EXPECT_NEAR(xbar[1], 0.000102941, 0.000102941 * 1e-5);
    EXPECT_NEAR(xbar[2], 0.000196524, 0.000196524 * 1e-5);
    EXPECT_EQ(probe.matching_function(1)[0], 0.0f);
    EXPECT_EQ(probe.matching_function(7), probe.matching_function(2));  // any other row is z-bar
    EXPECT_EQ(probe.spectral_basis(0)[0], 0.00191664f);
    EXPECT_EQ(probe.spectral_basis(1)[0], -0.00192599f);
    EXPECT_EQ(probe.spectral_basis(2)[0], 0.00471424f);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(probe.spectral_basis(i)[80], 0.0f);
        double sum = 0;
        for (int k = 0; k < 81; ++k) sum += probe.matching_function(i)[k];
        EXPECT_NEAR(sum, 1.0, 1e-6) << "row " << i;
        // The basis is dual to the matching functions.
        for (std::uint32_t j = 0; j < 3; ++j) {
            double dot = 0;
            for (int k = 0; k < 81; ++k) dot += double(probe.spectral_basis(i)[k]) * probe.matching_function(j)[k];
            EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 5e-6) << i << " " << j;
        }
    }
}

TEST(Color, RgbXyzMatrices) {
    // Equal-energy white, to the digits of the stored matrix (its Z row sums to 1.00003).
    xyz out;
    entry(2, 3)(rgb(1, 1, 1), out);
    EXPECT_NEAR(out.X, 1.0f, 1e-6);
    EXPECT_NEAR(out.Y, 1.0f, 1e-6);
    EXPECT_NEAR(out.Z, 1.0f, 4e-5);
    EXPECT_NEAR(rgb(1, 1, 1).luminance(), 1.0f, 1e-6);

    // Unit colours pick the matrix columns as stored.
    entry(2, 3)(rgb(1, 0, 0), out);
    EXPECT_EQ(out.X, 0.514138f);
    EXPECT_EQ(out.Y, 0.265103f);
    EXPECT_EQ(out.Z, 0.0241002f);
    rgb back;
    entry(3, 2)(xyz(0, 0, 1), back);
    EXPECT_EQ(back.r, -0.398468f);
    EXPECT_EQ(back.g, 0.0438215f);
    EXPECT_EQ(back.b, 1.17717f);
    EXPECT_EQ(rgb(0, 1, 0).luminance(), 0.670107f);

    // Grey g to RGB is (g, g, g) to the precision of the inverse matrix.
    grey g;
    g.v[0] = 0.6f;
    rgb from_grey;
    entry(1, 2)(g, from_grey);
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_NEAR(from_grey.channel(i), 0.6f, 0.6f * 4e-5f) << i;
}

TEST(Color, Luv) {
    struct Case {
        float X, Y, Z, L, u, v;
    };
    const Case cases[] = {
        {50, 50, 50, 116 * std::cbrt(0.5f) - 16, 0, 0},
        {0, 0, 0, 0, 0, 0},
        {0.5f, 0.5f, 0.5f, 903.3f * 0.005f, 0, 0},  // below the cube-root range
    };
    for (const Case& c : cases) {
        luv l;
        entry(3, 4)(xyz(c.X, c.Y, c.Z), l);
        EXPECT_NEAR(l.v[0], c.L, 1e-4) << c.X;
        EXPECT_NEAR(l.v[1], c.u, 1e-5) << c.X;
        EXPECT_NEAR(l.v[2], c.v, 1e-5) << c.X;
        xyz back;
        entry(4, 3)(l, back);
        EXPECT_NEAR(back.X, c.X, 1e-4 * (1 + c.X)) << c.X;
        EXPECT_NEAR(back.Y, c.Y, 1e-4 * (1 + c.Y)) << c.X;
        EXPECT_NEAR(back.Z, c.Z, 1e-4 * (1 + c.Z)) << c.X;
    }
    EXPECT_NEAR(116 * std::cbrt(0.5f) - 16, 76.07f, 0.005f);

    // A coloured XYZ goes there and back.
    luv l;
    entry(3, 4)(xyz(20, 30, 10), l);
    EXPECT_GT(l.v[2], 0);  // more Y than white: positive v*
    xyz back;
    entry(4, 3)(l, back);
    EXPECT_NEAR(back.X, 20, 1e-3);
    EXPECT_NEAR(back.Z, 10, 1e-3);

    // L* = 0 gives black whatever u* and v* say.
    luv dark;
    dark.v[1] = 5;
    dark.v[2] = -3;
    entry(4, 3)(dark, back);
    EXPECT_EQ(back.X + back.Y + back.Z, 0.0f);
}

TEST(Color, XyzValueAlongWavelengths) {
    xyz c(0.3f, 0.5f, 0.2f);
    const float* bx = c.spectral_basis(0);
    const float* by = c.spectral_basis(1);
    const float* bz = c.spectral_basis(2);
    auto at = [&](int k) { return 0.3f * bx[k] + 0.5f * by[k] + 0.2f * bz[k]; };
    EXPECT_FLOAT_EQ(c.value(300), at(0));
    EXPECT_FLOAT_EQ(c.value(380), at(0));
    EXPECT_FLOAT_EQ(c.value(600), at(44));
    EXPECT_FLOAT_EQ(c.value(602), at(44) + (at(45) - at(44)) * 0.4f);
    EXPECT_EQ(c.value(780), 0.0f);
    EXPECT_EQ(c.value(900), 0.0f);
    EXPECT_TRUE(std::isnan(c.value(std::nanf(""))));
    // RGB goes through its XYZ.
    rgb red(1, 0, 0);
    EXPECT_FLOAT_EQ(red.value(500), xyz(0.514138f, 0.265103f, 0.0241002f).value(500));
}

TEST(Color, FlatSpectrumIsWhite) {
    spectrum flat = cie_grid(1);
    EXPECT_NEAR(flat.luminance(), 1.0f, 1e-6);
    xyz out;
    entry(6, 3)(flat, out);
    EXPECT_NEAR(out.X, 1.0f, 1e-6);
    EXPECT_NEAR(out.Y, 1.0f, 1e-6);
    EXPECT_NEAR(out.Z, 1.0f, 1e-6);

    // Another grid covering the range is also white; one sample is constant.
    spectrum coarse(300, 900, 7);
    coarse.fill(2);
    EXPECT_NEAR(coarse.luminance(), 2.0f, 1e-6);
    spectrum single(500, 500, 1);
    single.fill(3);
    entry(6, 3)(single, out);
    EXPECT_NEAR(out.Z, 3.0f, 1e-5);

    // The sampled interface without storage converts the same way, on its own grid.
    sampled s(380, 780, std::vector<float>(81, 1.0f));
    entry(5, 3)(s, out);
    EXPECT_NEAR(out.X, 1.0f, 1e-6);
    EXPECT_NEAR(out.Z, 1.0f, 1e-6);
    // 180, 280, ..., 780 nm: 1 up to 680 nm, then falling linearly to 0 at 780 nm.
    sampled ramp(180, 780, {1, 1, 1, 1, 1, 1, 0});
    entry(5, 3)(ramp, out);
    const float* ybar = xyz().matching_function(1);
    double expect = 0;
    for (int k = 0; k < 81; ++k) expect += ybar[k] * (k <= 60 ? 1.0 : (80 - k) / 20.0);
    EXPECT_NEAR(out.Y, expect, 1e-6);
}

TEST(Color, XyzToSpectrumAndBack) {
    const xyz start(0.2f, 0.7f, 0.4f);
    spectrum s = cie_grid();
    entry(3, 6)(start, s);
    EXPECT_EQ(s.luminance(), 0.7f);
    EXPECT_FLOAT_EQ(s.sample(44), start.value(600));
    xyz back;
    entry(6, 3)(s, back);
    EXPECT_NEAR(back.X, 0.2f, 5e-6);
    EXPECT_NEAR(back.Y, 0.7f, 5e-6);
    EXPECT_NEAR(back.Z, 0.4f, 5e-6);

    // Through RGB and through a sampled colour.
    rgb colour(0.9f, 0.4f, 0.1f);
    entry(2, 6)(colour, s);
    rgb again;
    entry(6, 2)(s, again);
    EXPECT_NEAR(again.r, 0.9f, 2e-5);
    EXPECT_NEAR(again.g, 0.4f, 2e-5);
    EXPECT_NEAR(again.b, 0.1f, 2e-5);
    sampled target(380, 780, std::vector<float>(81, 0.0f));
    entry(3, 5)(start, target);
    EXPECT_EQ(target.stored_luminance, 0.7f);
    EXPECT_FLOAT_EQ(target.values[44], start.value(600));
}

TEST(Color, ConversionTableRows) {
    // Row 0: black into every model; column 0: nothing.
    color none;
    rgb r(0.5f, 0.5f, 0.5f);
    entry(0, 2)(none, r);
    EXPECT_TRUE(r.is_black());
    spectrum s = cie_grid(1);
    entry(0, 6)(none, s);
    EXPECT_TRUE(s.is_black());
    EXPECT_EQ(s.sample(10), 0.0f);
    rgb untouched(0.1f, 0.2f, 0.3f);
    for (int k = 0; k < 7; ++k) entry(k, 0)(untouched, none);

    // Into grey: the luminance.
    struct Case {
        const char* name;
        const color* source;
        int kind;
        float expect;
    };
    const rgb colour(0.2f, 0.4f, 0.6f);
    const xyz tristimulus(0.3f, 0.45f, 0.9f);
    const spectrum flat = cie_grid(0.25f);
    const Case to_grey[] = {
        {"rgb", &colour, 2, colour.luminance()},
        {"xyz", &tristimulus, 3, 0.45f},
        {"spectrum", &flat, 6, 0.25f},
    };
    for (const Case& c : to_grey) {
        grey g;
        entry(c.kind, 1)(*c.source, g);
        EXPECT_FLOAT_EQ(g.v[0], c.expect) << c.name;
    }
    grey g;
    g.v[0] = 0.8f;
    xyz from_grey;
    entry(1, 3)(g, from_grey);
    EXPECT_EQ(from_grey.Y, 0.8f);
    spectrum grey_spectrum = cie_grid();
    entry(1, 6)(g, grey_spectrum);
    EXPECT_EQ(grey_spectrum.sample(0), 0.8f);
    EXPECT_NEAR(grey_spectrum.luminance(), 0.8f, 1e-6);
    grey copy;
    entry(1, 1)(g, copy);
    EXPECT_EQ(copy.v[0], 0.8f);

    // L*u*v* of white RGB: L* = 116 * 0.01^(1/3) - 16 with Y = 1.
    luv l;
    entry(2, 4)(rgb(1, 1, 1), l);
    EXPECT_NEAR(l.v[0], 116 * std::cbrt(0.01f) - 16, 1e-3);
    EXPECT_NEAR(l.v[1], 0.0f, 1e-3);

    // Sampled to sampled: equal counts copy by index, whatever the grids.
    sampled a(400, 700, {1, 2, 3}), b(500, 600, {0, 0, 0});
    entry(5, 5)(a, b);
    EXPECT_EQ(b.values, (std::vector<float>{1, 2, 3}));
}

TEST(Color, SpectrumGridAndValue) {
    spectrum s(400, 700, 4);  // 400, 500, 600, 700
    for (std::uint32_t i = 0; i < 4; ++i) s.set_sample(i, float(i + 1));
    s.set_sample(4, 99);  // beyond the count: ignored
    EXPECT_EQ(s.sample(4), 0.0f);
    EXPECT_EQ(s.sample_wavelength(2), 600.0f);
    struct Case {
        float wavelength, value;
    };
    const Case cases[] = {{300, 1}, {400, 1}, {450, 1.5f}, {600, 3}, {675, 3.75f}, {700, 4}, {800, 4}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(s.value(c.wavelength), c.value) << c.wavelength;
    EXPECT_EQ(spectrum().value(500), 0.0f);
    spectrum one(550, 550, 1);
    one.set_sample(0, 7);
    EXPECT_EQ(one.value(100), 7.0f);
    EXPECT_EQ(one.sample_wavelength(0), 550.0f);
    EXPECT_EQ(s.kind(), x::ColorSpectrum);
    EXPECT_EQ(s.min_wavelength(), 400.0f);
    EXPECT_EQ(s.max_wavelength(), 700.0f);
}

TEST(Color, SpectrumArithmetic) {
    // Same grid: sample by sample. A product of two disjoint halves is black although
    // both factors are bright: the luminance is recomputed, not multiplied.
    spectrum low = cie_grid(), high = cie_grid();
    for (std::uint32_t i = 0; i < 81; ++i) (i < 40 ? low : high).set_sample(i, 1);
    low.multiply(cie_grid(1));
    high.multiply(cie_grid(1));
    EXPECT_GT(low.luminance(), 0.1f);
    EXPECT_GT(high.luminance(), 0.1f);
    spectrum product = low;
    product.multiply(high);
    EXPECT_EQ(product.sample(20), 0.0f);
    EXPECT_EQ(product.luminance(), 0.0f);
    EXPECT_TRUE(product.is_black());

    spectrum sum = low;
    sum.add(high);
    EXPECT_EQ(sum.sample(20), 1.0f);
    EXPECT_EQ(sum.sample(60), 1.0f);
    EXPECT_FLOAT_EQ(sum.luminance(), low.luminance() + high.luminance());
    sum.subtract_scaled(high, 0.5f);
    EXPECT_EQ(sum.sample(60), 0.5f);
    sum.scale(4);
    EXPECT_EQ(sum.sample(60), 2.0f);
    EXPECT_FLOAT_EQ(sum.luminance(), 4 * (low.luminance() + 0.5f * high.luminance()));
    sum.divide_scalar(2);
    EXPECT_EQ(sum.sample(20), 2.0f);

    // Samples that integrate to zero: not all zero, yet black.
    spectrum edge = cie_grid();
    edge.set_sample(80, 5);  // 780 nm, where every matching function is 0
    edge.multiply(cie_grid(1));
    EXPECT_EQ(edge.sample(80), 5.0f);
    EXPECT_TRUE(edge.is_black());

    // Adding an RGB colour: its reconstructed value at each sample, its luminance.
    spectrum base = cie_grid(0.5f);
    const float before = base.luminance();
    const rgb red(1, 0, 0);
    base.add(red);
    EXPECT_FLOAT_EQ(base.sample(44), 0.5f + xyz(0.514138f, 0.265103f, 0.0241002f).value(600));
    EXPECT_FLOAT_EQ(base.luminance(), before + red.luminance());

    // Scaled multiplication and division go through the other colour's values.
    spectrum twice = cie_grid(2);
    twice.multiply_scaled(cie_grid(3), 0.5f);
    EXPECT_FLOAT_EQ(twice.sample(30), 3.0f);
    EXPECT_NEAR(twice.luminance(), 3.0f, 1e-5);
    twice.divide_scaled(cie_grid(3), 2);
    EXPECT_FLOAT_EQ(twice.sample(30), 0.5f);
    twice.assign_combination(cie_grid(1), 2, cie_grid(1), 3);
    EXPECT_FLOAT_EQ(twice.sample(7), 5.0f);
    EXPECT_NEAR(twice.luminance(), 5.0f, 1e-5);
}

TEST(Color, SpectrumAssignmentResamplesOrReplacesGrid) {
    // A source whose values equal the wavelength.
    spectrum ramp = cie_grid();
    for (std::uint32_t i = 0; i < 81; ++i) ramp.set_sample(i, ramp.sample_wavelength(i));
    ramp.set_luminance(42);

    spectrum coarse(400, 700, 4);
    coarse.assign(ramp);
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(coarse.sample(i), 400.0f + 100 * i);
    EXPECT_EQ(coarse.luminance(), 42.0f);
    EXPECT_EQ(coarse.min_wavelength(), 400.0f);

    // The table's spectrum-to-spectrum entry replaces the grid.
    entry(6, 6)(ramp, coarse);
    EXPECT_EQ(coarse.sample_count(), 81u);
    EXPECT_EQ(coarse.min_wavelength(), 380.0f);
    EXPECT_EQ(coarse.sample(80), 780.0f);
    EXPECT_EQ(coarse.luminance(), 42.0f);

    // Same grid: samples and luminance copied.
    spectrum same = cie_grid();
    same.assign_scaled(ramp, 2);
    EXPECT_EQ(same.sample(1), 770.0f);
    EXPECT_EQ(same.luminance(), 84.0f);
}

TEST(Color, RgbAndXyzOperations) {
    rgb a(1, 2, 3);
    color& c = a;
    EXPECT_EQ(c.kind(), x::ColorRgb);
    EXPECT_EQ(c.channel_count(), 3u);
    EXPECT_TRUE(c.has_channels());
    EXPECT_FALSE(c.is_sampled());
    EXPECT_EQ(c.channel_wavelength(0), 600.0f);
    EXPECT_EQ(c.channel_wavelength(2), 450.0f);
    EXPECT_EQ(c.channel(3), 0.0f);
    c.add(rgb(1, 1, 1));  // through the table's RGB-to-RGB copy
    EXPECT_EQ(a.b, 4.0f);
    c.multiply_scaled(rgb(2, 2, 2), 0.5f);
    EXPECT_EQ(a.g, 3.0f);
    c.divide_scaled(rgb(1, 3, 1), 1);
    EXPECT_EQ(a.g, 1.0f);
    c.assign_combination3(rgb(1, 0, 0), 2, rgb(0, 1, 0), 3, rgb(0, 0, 1), 4);
    EXPECT_EQ(a.r, 2.0f);
    EXPECT_EQ(a.g, 3.0f);
    EXPECT_EQ(a.b, 4.0f);

    // Another model converts first: XYZ white is RGB white to the inverse's precision.
    rgb w;
    w.add(xyz(1, 1, 1));
    EXPECT_NEAR(w.r, 1.0f, 4e-5);
    EXPECT_NEAR(w.g, 1.0f, 4e-5);
    EXPECT_NEAR(w.b, 1.0f, 4e-5);
    rgb from_spectrum;
    from_spectrum.assign(cie_grid(1));
    EXPECT_NEAR(from_spectrum.g, 1.0f, 4e-5);

    // An unknown model: assignment leaves the colour, arithmetic treats it as black.
    rgb kept(0.1f, 0.2f, 0.3f);
    kept.assign(alien());
    EXPECT_EQ(kept.g, 0.2f);
    kept.multiply(alien());
    EXPECT_TRUE(kept.is_black());

    // XYZ: Y is the luminance and can be set.
    xyz t(0.2f, 0.3f, 0.4f);
    color& tc = t;
    EXPECT_TRUE(tc.is_cie_xyz());
    EXPECT_EQ(tc.luminance(), 0.3f);
    tc.set_luminance(0.9f);
    EXPECT_EQ(t.Y, 0.9f);
    tc.add(rgb(1, 0, 0));
    EXPECT_FLOAT_EQ(t.X, 0.2f + 0.514138f);
    tc.fill(1);
    EXPECT_TRUE(tc.is_white());
    EXPECT_EQ(tc.min_wavelength(), 380.0f);

    // Base colour: black, nothing.
    color none;
    EXPECT_TRUE(none.is_black());
    EXPECT_FALSE(none.has_channels());
    EXPECT_EQ(none.luminance(), 0.0f);
}

TEST(Color, PlainRgbValues) {
    static_assert(sizeof(plain_rgb) == 3 * sizeof(float), "three plain floats");
    plain_rgb p(0.5f, 0.25f, 1);
    p.multiply(plain_rgb(2, 4, 1));
    EXPECT_TRUE(p.is_white());
    p.add_scaled(rgb(1, 1, 1), -1);  // mixes with the polymorphic kind
    EXPECT_TRUE(p.is_black());
    p.assign(xyz(0, 1, 0));  // any colour through the table
    EXPECT_NEAR(p.r, -1.16686f, 1e-6);
    rgb r;
    r.assign(plain_rgb(0.1f, 0.2f, 0.3f));
    EXPECT_EQ(r.b, 0.3f);
    EXPECT_FLOAT_EQ(plain_rgb(1, 1, 1).luminance(), rgb(1, 1, 1).luminance());
}

}  // namespace

TEST(RgbArithmetic, ChannelWise) {
    x::shading_color a(1, 2, 4), b(0.5f, 0.25f, 2);
    auto expect = [](const x::shading_color& c, float r, float g, float bl) {
        EXPECT_FLOAT_EQ(c.r, r);
        EXPECT_FLOAT_EQ(c.g, g);
        EXPECT_FLOAT_EQ(c.b, bl);
    };
    expect(a + b, 1.5f, 2.25f, 6);
    expect(a - b, 0.5f, 1.75f, 2);
    expect(a * b, 0.5f, 0.5f, 8);
    expect(a * 2.0f, 2, 4, 8);
    expect(2.0f * a, 2, 4, 8);
    expect(a / 4.0f, 0.25f, 0.5f, 1);
    x::shading_color c = a;
    c += b;
    c *= b;
    c *= 2.0f;
    expect(c, 1.5f, 1.125f, 24);
}
