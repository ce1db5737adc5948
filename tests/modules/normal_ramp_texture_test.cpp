// The "Normal Ramp Texture" module: its parameters and panel, and its colour on the
// normals of a sphere in plain, rotated and non-uniformly scaled model frames against
// (1 + cos) / 2 of the angle to the direction in the model's axes.
#include "core/kinds/appearance/texture.h"
#include "core/shading/procedural/normal_ramp_texture.h"
#include "texture_modules.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using Oxel::Handle;

using testing_textures::Engine;
using testing_textures::expect_list;
using testing_textures::group_rows;
using testing_textures::rgb;
using testing_textures::set;
using testing_textures::texture_of;

// The red channel at the point of latitude lat, longitude lon of a unit sphere in
// the model frame f: the hit's shading normal is the sphere's world normal, the model
// normal carried by the inverse transpose and normalised.
float on_sphere(const Handle& h, const x::transform& f, double lat, double lon) {
    const x::vec3 nm{float(std::cos(lat) * std::cos(lon)), float(std::cos(lat) * std::sin(lon)), float(std::sin(lat))};
    const x::transform inv = f.inverse();
    // Rows of the inverse as columns: the inverse transpose applied to nm.
    x::vec3 nw{inv.x_axis.x * nm.x + inv.x_axis.y * nm.y + inv.x_axis.z * nm.z,
               inv.y_axis.x * nm.x + inv.y_axis.y * nm.y + inv.y_axis.z * nm.z,
               inv.z_axis.x * nm.x + inv.z_axis.y * nm.y + inv.z_axis.z * nm.z};
    nw = nw * (1 / x::length(nw));
    x::ShadingRecord hit;
    hit.model_frame = f;
    hit.shading_frame.z_axis = nw;
    hit.shading_frame.origin = f.apply_point(nm);
    x::shading_color c;
    texture_of(h)->GetConstTexture()->evaluate(x::vec3(0, 0, 1), hit, c);
    EXPECT_FALSE(std::isnan(c.r));
    return c.r;
}

x::shading_color at(const Handle& h, float u, float v, float w) {
    x::shading_color c;
    texture_of(h)->GetConstTexture()->evaluate_at(u, v, w, c);
    return c;
}

TEST(NormalRampTextureModule, ParametersAndPanel) {
    Engine e;
    Handle h = e.make("Normal Ramp Texture");
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(h->GetModuleVersion(), "1.02");
    expect_list(h->GetParameterNames(nullptr),
                {"Low Color", "High Color", "Direction X", "Direction Y", "Direction Z"});
    EXPECT_EQ(h->GetParameterGroupCount(0), 1);
    EXPECT_EQ(h->GetParameterGroupName(0, 0), "Normal Ramp Options");
    EXPECT_EQ(group_rows(*h, 0), "Low Color/1 High Color/1 Direction X/1 Direction Y/1 Direction Z/1 ");
    const x::texture& t = *texture_of(h)->GetConstTexture();
    EXPECT_EQ(t.kind(), 10);
    EXPECT_FALSE(t.is_view_dependent());
    EXPECT_FALSE(t.is_uniform());

    x::any v;
    ASSERT_TRUE(h->GetParameter(x::string("Direction Z"), v, nullptr));
    EXPECT_EQ(v.get_real(), 1.0f);
    EXPECT_TRUE(set(*h, "Direction X", x::any(3)));
    ASSERT_TRUE(h->GetParameter(x::string("Direction X"), v, nullptr));
    EXPECT_EQ(v.get_real(), 3.0f);
    EXPECT_TRUE(set(*h, "Direction X", x::any("2")));  // any value; a String reads 0
    ASSERT_TRUE(h->GetParameter(x::string("Direction X"), v, nullptr));
    EXPECT_EQ(v.get_real(), 0.0f);
    EXPECT_FALSE(set(*h, "Low Color", x::any(1)));
    EXPECT_FALSE(set(*h, "Direction W", x::any(1)));
    EXPECT_TRUE(set(*h, "Low Color", rgb(0.5f, 0, 0)));
    x::shading_color avg;
    t.average_color(avg);
    EXPECT_EQ(avg.r, 0.75f);
    EXPECT_EQ(avg.g, 0.5f);
}

TEST(NormalRampTextureModule, ExplicitNormals) {
    Engine e;
    Handle h = e.make("Normal Ramp Texture");
    EXPECT_EQ(at(h, 0, 0, -5).r, 0.0f);
    EXPECT_EQ(at(h, 0, 0, 7).r, 1.0f);
    EXPECT_EQ(at(h, 1, 0, 0).r, 0.5f);
    EXPECT_NEAR(at(h, 1, 0, 1).r, (1 + std::sqrt(0.5f)) / 2, 1e-6f);
    // A zero normal or a zero direction: the high colour, never NaN.
    EXPECT_EQ(at(h, 0, 0, 0).r, 1.0f);
    for (const char* n : {"Direction X", "Direction Y", "Direction Z"}) ASSERT_TRUE(set(*h, n, x::any(0.0f)));
    for (x::vec3 n : {x::vec3(0, 0, -1), x::vec3(1, 0, 0), x::vec3(0, 0, 0)}) EXPECT_EQ(at(h, n.x, n.y, n.z).r, 1.0f);
    // The direction's length does not matter.
    ASSERT_TRUE(set(*h, "Direction Z", x::any(2.0f)));
    EXPECT_NEAR(at(h, 1, 0, 1).r, (1 + std::sqrt(0.5f)) / 2, 1e-6f);
    EXPECT_EQ(at(h, 0, 0, -1).r, 0.0f);
}

TEST(NormalRampTextureModule, NormalsInTheModelsAxes) {
    Engine e;
    Handle h = e.make("Normal Ramp Texture");
    const x::transform identity;
    EXPECT_NEAR(on_sphere(h, identity, M_PI / 2, 0), 1.0f, 1e-6f);
    EXPECT_NEAR(on_sphere(h, identity, -M_PI / 2, 0), 0.0f, 1e-6f);
    EXPECT_NEAR(on_sphere(h, identity, 0, 1.0), 0.5f, 1e-6f);

    // Rotated 180 degrees about x: the world top is the model's bottom.
    const x::transform flipped({1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {5, 0, 0}, x::transform::orthonormal);
    x::ShadingRecord hit;
    hit.model_frame = flipped;
    hit.shading_frame.z_axis = {0, 0, 1};
    x::shading_color c;
    texture_of(h)->GetConstTexture()->evaluate(x::vec3(0, 0, 1), hit, c);
    EXPECT_EQ(c.r, 0.0f);

    // Scaled frames, uniform and not, rotated and moved: every point keeps the colour
    // of its model latitude.
    const float s = std::sqrt(0.5f);
    const x::transform frames[] = {
        x::transform({2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 0, 0}, x::transform::general),
        x::transform({1, 0, 0}, {0, 1, 0}, {0, 0, 4}, {0, 0, 0}, x::transform::general),
        x::transform({s, s, 0}, {-3 * s, 3 * s, 0}, {0, 0, 0.5f}, {100, -20, 3}, x::transform::general),
    };
    for (const x::transform& f : frames)
        for (double lat = -1.5; lat <= 1.5; lat += 0.25)
            for (double lon : {0.0, 1.0, 2.5})
                EXPECT_NEAR(on_sphere(h, f, lat, lon), (1 + std::sin(lat)) / 2, 2e-5) << lat << " " << lon;
    EXPECT_NEAR(on_sphere(h, frames[1], M_PI / 4, 0.3), 0.8536f, 1e-4f);
}

}  // namespace
