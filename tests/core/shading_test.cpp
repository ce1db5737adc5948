// The default bodies of the texture, material and emittance interfaces.
#include "core/shading/light/emittance.h"
#include "core/shading/light/material.h"
#include "core/shading/textures/texture.h"

#include <gtest/gtest.h>

namespace {

using x::shading_color;
using x::vec3;

TEST(ShadingDefaults, TextureIsBlackAndUniform) {
    // The test relies on an empty connector being dereferenceable: it yields an object that
    // answers with the default bodies.
    x::iconnector<x::texture> empty;
    const x::texture& t = *empty;
    x::ShadingRecord hit;
    // The colour starts white and is set back to white before each later call, so a black result
    // must have been written by that call and not left over from the one before.
    shading_color c(1, 1, 1);
    t.evaluate(vec3(0, 0, 1), hit, c);
    EXPECT_EQ(c.r + c.g + c.b, 0.0f);
    c = shading_color(1, 1, 1);
    t.evaluate_at(0.5f, 0.5f, 0, c);
    EXPECT_EQ(c.g, 0.0f);
    c = shading_color(1, 1, 1);
    t.average_color(c);
    EXPECT_EQ(c.b, 0.0f);
    EXPECT_EQ(t.bump_normal(hit), vec3(0, 0, 1));
    EXPECT_EQ(t.kind(), 0);
    EXPECT_EQ(t.color_model(), 2);
    EXPECT_TRUE(t.is_black());
    EXPECT_FALSE(t.is_white());
    EXPECT_TRUE(t.is_uniform());
    EXPECT_FALSE(t.is_view_dependent());
    EXPECT_FALSE(t.is_procedural());
}

// A material with a fixed pdf whose evaluation gives (1, 2, 3) in the diffuse lobe.
class Fixed : public x::material {
public:
    explicit Fixed(float p) : p_(p) {}
    // The pdf ignores its arguments, so the outcome of weight depends only on the number given to
    // the constructor.
    float pdf(const vec3&, x::ShadingRecord&, const x::ScatterRecord&, const vec3&, bool) const override {
        return p_;
    }
    std::uint32_t evaluate(const vec3&, x::ShadingRecord&, const vec3&, shading_color& out,
                           std::uint32_t mask) const override {
        seen_mask = mask;
        out = shading_color(1, 2, 3);
        return x::lobe::diffuse;
    }
    float p_;
    // Mutable because evaluate is const but has to note the mask it was given.
    mutable std::uint32_t seen_mask = 0;
};

TEST(ShadingDefaults, MaterialWeightIsEvaluationOverPdf) {
    x::ShadingRecord hit;
    vec3 v(0, 0, 1), l(0, 1, 1);
    // NaN needs its own case: every ordered comparison with it is false, so a test for p <= 0
    // alone would let it through to the division.
    for (float p : {0.0f, -1.0f, NAN}) {
        x::ScatterRecord record;
        shading_color c(7, 7, 7);
        EXPECT_FALSE(Fixed(p).weight(v, hit, record, l, c, false)) << p;
        EXPECT_EQ(c.r, 7.0f) << p;  // nothing written
        EXPECT_EQ(record.pdf, 1.0f) << p;
    }
    x::ScatterRecord record;
    // Two lobes are requested but evaluate answers with diffuse only. The mask must reach evaluate
    // whole, while sampled_lobe must take the returned lobe and not the request.
    record.lobe_mask = x::lobe::diffuse | x::lobe::specular;
    shading_color c;
    Fixed two(2);
    ASSERT_TRUE(two.weight(v, hit, record, l, c, false));
    EXPECT_EQ(two.seen_mask, x::lobe::diffuse | x::lobe::specular);
    // Each channel is divided by the pdf of 2, so (1, 2, 3) becomes (0.5, 1, 1.5).
    EXPECT_FLOAT_EQ(c.r, 0.5f);
    EXPECT_FLOAT_EQ(c.g, 1.0f);
    EXPECT_FLOAT_EQ(c.b, 1.5f);
    EXPECT_EQ(record.pdf, 2.0f);
    EXPECT_EQ(record.sampled_lobe, x::lobe::diffuse);
}

TEST(ShadingDefaults, MaterialScattersNothing) {
    x::iconnector<x::material> empty;
    const x::material& m = *empty;
    x::ShadingRecord hit;
    x::ScatterRecord record;
    // The 9s and 5s are markers that show which outputs the defaults leave unwritten.
    vec3 l(9, 9, 9);
    shading_color w(5, 5, 5), c(5, 5, 5);
    // A refused sample still updates the record: the survival probability of 0 and the sample
    // index end the path, although the direction is not touched.
    EXPECT_FALSE(m.sample_default(vec3(0, 0, 1), hit, record, l, w));
    EXPECT_EQ(record.sample_index, ~0u);  // no further sample
    EXPECT_EQ(record.sampled_count, 1u);
    EXPECT_EQ(record.survival_probability, 0.0f);
    EXPECT_EQ(l, vec3(9, 9, 9));
    // Unlike the texture defaults, which write black, this returns no lobes and leaves the colour
    // as it was. A caller has to look at the returned mask before using the colour.
    EXPECT_EQ(m.evaluate(vec3(0, 0, 1), hit, l, c, ~0u), 0u);
    EXPECT_EQ(c.r, 5.0f);
    EXPECT_FALSE(m.can_scatter(vec3(0, 0, 1), hit, l, ~0u));
    EXPECT_EQ(m.kind(), 0);
    EXPECT_EQ(m.active_lobes(), 0u);
    EXPECT_TRUE(m.lobe_texture(x::lobe::diffuse).empty());
    EXPECT_TRUE(m.is_lobe_uniform());
    EXPECT_EQ(m.index_of_refraction(nullptr), 0.0f);
    EXPECT_FALSE(x::material().set_index_of_refraction(1.5f, nullptr));
}

class InverseSquare : public x::emittance {
public:
    // Only attenuation is overridden, so attenuation_at below still runs the base body.
    float attenuation(float d) const override { return 1 / (d * d); }
};

TEST(ShadingDefaults, EmittanceEmitsNothing) {
    x::iconnector<x::emittance> empty;
    const x::emittance& e = *empty;
    EXPECT_EQ(e.scale, 1.0f);
    EXPECT_EQ(e.side_flags, 5u);
    x::ShadingRecord hit;
    shading_color c(3, 3, 3);
    // The refusal is in the return value alone; the colour keeps its 3s and is not set to black.
    EXPECT_FALSE(e.radiance_to_point(hit, vec3(0, 0, 1), c));
    EXPECT_EQ(c.r, 3.0f);
    x::EmissionRecord record;
    vec3 d;
    EXPECT_FALSE(e.sample_emission(hit, record, d, c));
    EXPECT_EQ(e.emission_pdf(hit, record, vec3(0, 0, 1)), 0.0f);
    EXPECT_EQ(e.attenuation(10), 1.0f);
    EXPECT_EQ(e.attenuation_at(vec3(3, 4, 0)), 1.0f);
    EXPECT_TRUE(e.is_black());
    EXPECT_TRUE(e.is_constant());
    // attenuation_at goes through the virtual attenuation of the vector's length.
    EXPECT_FLOAT_EQ(InverseSquare().attenuation_at(vec3(3, 4, 0)), 1.0f / 25);
}

}  // namespace
