// The "Ramp Texture" module through the object interface: its stops as numbered
// parameters and commands, the quick panel that grows with them, and its colours
// against a plain reference of the blend and a numeric mean over one period.
#include "core/kinds/appearance/texture.h"
#include "core/shading/procedural/ramp_texture.h"
#include "texture_modules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using Oxel::Handle;

using testing_textures::Engine;
using testing_textures::expect_list;
using testing_textures::group_rows;
using testing_textures::rgb;
using testing_textures::set;
using testing_textures::texture_of;

x::shading_color at(const Handle& h, float u, float v = 0, float w = 0) {
    x::shading_color c;
    texture_of(h)->GetConstTexture()->evaluate_at(u, v, w, c);
    return c;
}

x::shading_color average(const Handle& h) {
    x::shading_color c;
    texture_of(h)->GetConstTexture()->average_color(c);
    return c;
}

// A ramp module with the given stops (colour grey levels and positions).
Handle ramp(Engine& e, const std::vector<float>& greys, const std::vector<float>& positions) {
    Handle h = e.make("Ramp Texture");
    for (std::size_t i = 0; i < greys.size(); ++i) {
        EXPECT_TRUE(set(*h, "Color #" + std::to_string(i), rgb(greys[i], 1 - greys[i], 0.5f)));
        EXPECT_TRUE(set(*h, "Position #" + std::to_string(i), x::any(positions[i])));
    }
    return h;
}

TEST(RampTextureModule, ParametersGroupsAndDefaults) {
    Engine e;
    Handle h = e.make("Ramp Texture");
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(h->GetModuleType(), 17);
    EXPECT_EQ(h->GetModuleVersion(), "1.02");
    expect_list(h->GetParameterNames(nullptr),
                {"Offset X", "Offset Y", "Offset Z", "Scale X", "Scale Y", "Scale Z", "Local"});
    expect_list(h->GetCommandNames(nullptr), {"Add Color", "Remove Colors"});
    for (auto [name, want] : {std::pair{"Scale X", 1.0f}, {"Scale Y", 0.0f}, {"Scale Z", 0.0f}, {"Offset X", 0.0f}}) {
        x::any v;
        ASSERT_TRUE(h->GetParameter(x::string(name), v, nullptr)) << name;
        EXPECT_EQ(v.get_real(), want) << name;
    }
    x::any local;
    ASSERT_TRUE(h->GetParameter(x::string("Local"), local, nullptr));
    EXPECT_TRUE(local.get_bool());

    const x::texture& t = *texture_of(h)->GetConstTexture();
    EXPECT_EQ(t.kind(), 9);
    EXPECT_EQ(t.color_model(), 2);
    EXPECT_TRUE(t.is_procedural());
    EXPECT_FALSE(t.is_view_dependent());
    // No stops: black, void, uniform.
    EXPECT_TRUE(h->IsVoid());
    EXPECT_TRUE(t.is_black());
    EXPECT_TRUE(t.is_uniform());
    EXPECT_EQ(at(h, 0.3f).r, 0.0f);

    EXPECT_EQ(h->GetParameterGroupCount(0), 2);
    EXPECT_EQ(h->GetParameterGroupName(0, 0), "Ramp Options");
    EXPECT_EQ(h->GetParameterGroupName(1, 0), "Coordinates");
    EXPECT_EQ(h->GetParameterGroupName(2, 0), "");
    EXPECT_EQ(group_rows(*h, 0), "Add Color/1 Remove Colors/1 ");
    EXPECT_EQ(group_rows(*h, 1), "Offset X/1 Offset Y/1 Offset Z/1 Scale X/1 Scale Y/1 Scale Z/1 Local/1 ");

    // Two stops: 2n + 2 rows, 2n + 7 names, stops first.
    EXPECT_TRUE(h->ExecuteCommand(x::string("Add Color"), nullptr));
    EXPECT_TRUE(h->ExecuteCommand(x::string("Add Color"), nullptr));
    EXPECT_FALSE(h->ExecuteCommand(x::string("Add Colour"), nullptr));
    EXPECT_EQ(group_rows(*h, 0),
              "Add Color/1 Remove Colors/1 Color #0/1 Position #0/1 Color #1/1 Position #1/1 ");
    EXPECT_EQ(h->GetGroupParameterKind(0, 6, 0), 0);
    expect_list(h->GetParameterNames(nullptr), {"Color #0", "Position #0", "Color #1", "Position #1", "Offset X",
                                                "Offset Y", "Offset Z", "Scale X", "Scale Y", "Scale Z", "Local"});
    EXPECT_EQ(h->GetParameterType(x::string("Color #1"), nullptr), x::value_type::rgb);
    EXPECT_EQ(h->GetParameterType(x::string("Position #0"), nullptr), x::value_type::real);
    EXPECT_FALSE(h->IsVoid());
}

TEST(RampTextureModule, StopsAsNumberedParameters) {
    Engine e;
    Handle h = e.make("Ramp Texture");
    // "Color #3" on an empty ramp: four stops, three black at 0.
    EXPECT_TRUE(set(*h, "Color #3", rgb(0.2f, 0.4f, 0.6f)));
    expect_list(h->GetParameterNames(nullptr),
                {"Color #0", "Position #0", "Color #1", "Position #1", "Color #2", "Position #2", "Color #3",
                 "Position #3", "Offset X", "Offset Y", "Offset Z", "Scale X", "Scale Y", "Scale Z", "Local"});
    for (int i = 0; i < 4; ++i) {
        x::any c, p;
        ASSERT_TRUE(h->GetParameter(x::string(("Color #" + std::to_string(i)).c_str()), c, nullptr));
        ASSERT_TRUE(h->GetParameter(x::string(("Position #" + std::to_string(i)).c_str()), p, nullptr));
        EXPECT_EQ(c.get_type(), x::value_type::rgb);
        EXPECT_EQ(c.get_rgb(), (i == 3 ? x::rgb_triple{0.2f, 0.4f, 0.6f} : x::rgb_triple{0, 0, 0})) << i;
        EXPECT_EQ(p.get_real(), 0.0f);
    }
    // Past the count, reading answers false; trailing characters are ignored.
    x::any v;
    EXPECT_FALSE(h->GetParameter(x::string("Color #4"), v, nullptr));
    EXPECT_FALSE(h->GetParameter(x::string("Position #4"), v, nullptr));
    EXPECT_TRUE(h->GetParameter(x::string("Color #3 and more"), v, nullptr));
    EXPECT_EQ(v.get_rgb().red, 0.2f);
    // No number after the prefix: false both ways, nothing added.
    for (const char* name : {"Color #x", "Position #", "Color #-1", "Color # 1"}) {
        EXPECT_FALSE(h->GetParameter(x::string(name), v, nullptr)) << name;
        EXPECT_FALSE(set(*h, name, rgb(1, 1, 1))) << name;
    }
    // An absurd index is refused before anything grows.
    EXPECT_FALSE(set(*h, "Color #4294967295", rgb(1, 1, 1)));
    EXPECT_FALSE(set(*h, "Position #1024", x::any(0.5f)));
    EXPECT_FALSE(set(*h, "Color #99999999999999999999999", rgb(1, 1, 1)));
    EXPECT_EQ(texture_of(h)->GetConstTexture()->is_uniform(), false);
    EXPECT_EQ(h->GetParameterNames(nullptr).size(), 2u * 4 + 7);
    EXPECT_TRUE(set(*h, "Position #1023", x::any(0.5f)));
    EXPECT_EQ(h->GetParameterNames(nullptr).size(), 2u * 1024 + 7);

    // Any value: a Real colour sets black, a String position 0.
    EXPECT_TRUE(set(*h, "Color #1", rgb(1, 1, 1)));
    EXPECT_TRUE(set(*h, "Color #1", x::any(0.75f)));
    ASSERT_TRUE(h->GetParameter(x::string("Color #1"), v, nullptr));
    EXPECT_EQ(v.get_rgb(), (x::rgb_triple{0, 0, 0}));
    EXPECT_TRUE(set(*h, "Position #2", x::any(2)));
    ASSERT_TRUE(h->GetParameter(x::string("Position #2"), v, nullptr));
    EXPECT_EQ(v.get_real(), 2.0f);
    EXPECT_TRUE(set(*h, "Position #2", x::any("0.5")));
    ASSERT_TRUE(h->GetParameter(x::string("Position #2"), v, nullptr));
    EXPECT_EQ(v.get_real(), 0.0f);
}

TEST(RampTextureModule, CommandsAndTheirRows) {
    Engine e;
    Handle h = e.make("Ramp Texture");
    EXPECT_TRUE(h->ExecuteCommand(x::string("Add Color"), nullptr));
    EXPECT_TRUE(set(*h, "Add Color", x::any(false)));  // any value runs the command
    EXPECT_EQ(h->GetParameterNames(nullptr).size(), 2u * 2 + 7);
    EXPECT_TRUE(set(*h, "Color #1", rgb(1, 1, 1)));
    EXPECT_TRUE(set(*h, "Position #1", x::any(1.0f)));
    EXPECT_GT(average(h).r, 0.0f);
    x::any v;
    ASSERT_TRUE(h->GetParameter(x::string("Remove Colors"), v, nullptr));
    EXPECT_EQ(v.get_type(), x::value_type::pointer);
    EXPECT_EQ(v.get_pointer(), nullptr);

    EXPECT_TRUE(h->ExecuteCommand(x::string("Remove Colors"), nullptr));
    EXPECT_EQ(h->GetParameterNames(nullptr).size(), 7u);
    EXPECT_EQ(average(h).r, 0.0f);
    EXPECT_EQ(average(h).g, 0.0f);
    EXPECT_TRUE(h->IsVoid());
    EXPECT_TRUE(set(*h, "Remove Colors", x::any(1)));

    // One stop: its colour everywhere, and the average.
    EXPECT_TRUE(set(*h, "Color #0", rgb(0.3f, 0.6f, 0.9f)));
    EXPECT_EQ(at(h, -7.5f).g, 0.6f);
    EXPECT_EQ(at(h, 0.5f).b, 0.9f);
    EXPECT_EQ(average(h).r, 0.3f);
    EXPECT_TRUE(texture_of(h)->GetConstTexture()->is_uniform());
}

TEST(RampTextureModule, BlendsBetweenStops) {
    Engine e;
    // Black at 0, white at 1: grey = u, repeated over negative x as well.
    Handle bw = ramp(e, {0, 1}, {0, 1});
    for (auto [xx, grey] : {std::pair{0.25f, 0.25f}, {1.25f, 0.25f}, {-0.75f, 0.25f}, {0.0f, 0.0f}, {-0.5f, 0.5f}})
        EXPECT_NEAR(at(bw, xx).r, grey, 1e-6f) << xx;
    EXPECT_GT(at(bw, 0.999f).r, 0.99f);
    // Non-finite coordinates read as stop 0.
    for (float bad : {INFINITY, -INFINITY, NAN}) EXPECT_EQ(at(bw, bad).r, 0.0f);
    // The default scales (1, 0, 0) read local x alone.
    EXPECT_NEAR(at(bw, 0.25f, 0.6f, 0.3f).r, 0.25f, 1e-6f);

    // Red at 0.2, blue at 0.8.
    Handle h = e.make("Ramp Texture");
    EXPECT_TRUE(set(*h, "Color #0", rgb(1, 0, 0)));
    EXPECT_TRUE(set(*h, "Position #0", x::any(0.2f)));
    EXPECT_TRUE(set(*h, "Color #1", rgb(0, 0, 1)));
    EXPECT_TRUE(set(*h, "Position #1", x::any(0.8f)));
    EXPECT_EQ(at(h, 0.1f).r, 1.0f);
    EXPECT_EQ(at(h, 0.9f).b, 1.0f);
    EXPECT_NEAR(at(h, 0.5f).r, 0.5f, 1e-6f);
    EXPECT_NEAR(at(h, 0.5f).b, 0.5f, 1e-6f);
    // Exactly on a stop: exactly its colour.
    x::shading_color on = at(h, 0.2f);
    EXPECT_EQ(on.r, 1.0f);
    EXPECT_EQ(on.b, 0.0f);

    // Positions 0.5, 0.2, 0.9 at 0.6: the second and third stops blend.
    Handle unsorted = ramp(e, {0.1f, 0.2f, 0.9f}, {0.5f, 0.2f, 0.9f});
    const float w = (0.6f - 0.2f) / 0.7f;
    EXPECT_NEAR(at(unsorted, 0.6f).r, 0.2f * (1 - w) + 0.9f * w, 1e-6f);

    // Offsets and scales: t = x sx + ox + y sy + oy + z sz + oz.
    EXPECT_TRUE(set(*bw, "Scale Y", x::any(2.0f)));
    EXPECT_TRUE(set(*bw, "Offset Z", x::any(0.125f)));
    EXPECT_NEAR(at(bw, 0.25f, 0.125f, 7.0f).r, 0.625f, 1e-6f);
}

// The colour of stops (grey[i], 1 - grey[i], 0.5) at positions p, by the definition:
// the fractional part, stop 0 below its position, the first later stop above u ends
// the interval, the last stop when none does.
float reference_red(const std::vector<float>& grey, const std::vector<float>& p, float t) {
    const double u = t - std::floor(t);  // in float, as the coordinate is
    if (p[0] > u) return grey[0];
    for (std::size_t k = 1; k < p.size(); ++k)
        if (p[k] > u) return float((grey[k - 1] * (p[k] - u) + grey[k] * (u - p[k - 1])) / (p[k] - p[k - 1]));
    return grey.back();
}

TEST(RampTextureModule, MatchesTheDefinitionAndItsMean) {
    Engine e;
    std::mt19937 rng(55);
    std::uniform_real_distribution<float> unit(0, 1);
    for (int trial = 0; trial < 40; ++trial) {
        const int n = 2 + trial % 6;
        std::vector<float> grey, p;
        for (int i = 0; i < n; ++i) {
            grey.push_back(unit(rng));
            // Mostly ascending, some shuffled, some outside [0, 1] or equal.
            float q = trial % 3 == 0 ? unit(rng) * 1.4f - 0.2f : (i + unit(rng)) / n;
            if (trial % 5 == 1 && i == 2) q = p[1];
            p.push_back(q);
        }
        Handle h = ramp(e, grey, p);
        for (int k = -200; k <= 200; ++k) {
            const float xx = k * 0.0173f;
            EXPECT_NEAR(at(h, xx).r, reference_red(grey, p, xx), 2e-5f) << "trial " << trial << " x " << xx;
            EXPECT_NEAR(at(h, xx).g, 1 - reference_red(grey, p, xx), 2e-5f);
        }
        // The stored mean against a midpoint sum over one period.
        const int samples = 200000;
        double sum = 0;
        for (int s = 0; s < samples; ++s) sum += reference_red(grey, p, float((s + 0.5) / samples));
        EXPECT_NEAR(average(h).r, sum / samples, 1e-4) << "trial " << trial;
        EXPECT_NEAR(average(h).b, 0.5f, 1e-6f);
    }
}

// Evaluated at a hit: with "Local" in the model frame, else in world space.
TEST(RampTextureModule, PlacedAtAHit) {
    Engine e;
    Handle h = ramp(e, {0, 1}, {0, 1});
    const x::texture& t = *texture_of(h)->GetConstTexture();
    x::ShadingRecord hit;
    hit.model_frame = x::transform({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {10.5f, 0, 0}, x::transform::orthonormal);
    hit.shading_frame.origin = {10.75f, 3, 0};
    x::shading_color c;
    t.evaluate(x::vec3(0, 0, 1), hit, c);
    EXPECT_NEAR(c.r, 0.25f, 1e-5f);
    EXPECT_TRUE(set(*h, "Local", x::any(false)));
    hit.local_point_valid = 0;
    t.evaluate(x::vec3(0, 0, 1), hit, c);
    EXPECT_NEAR(c.r, 0.75f, 1e-5f);
}

// A clone and AssignTexture carry the stops and the mean; another kind is refused.
TEST(RampTextureModule, CopiesCarryTheStops) {
    Engine e;
    Handle h = ramp(e, {0.25f, 1}, {0, 1});
    Handle c = h->Clone();
    EXPECT_NEAR(at(c, 0.5f).r, 0.625f, 1e-6f);
    EXPECT_NEAR(average(c).r, 0.625f, 1e-6f);
    Handle other = e.make("Ramp Texture");
    EXPECT_TRUE(texture_of(other)->AssignTexture(*texture_of(h)->GetConstTexture()));
    EXPECT_EQ(other->GetParameterNames(nullptr).size(), 2u * 2 + 7);
    EXPECT_NEAR(average(other).r, 0.625f, 1e-6f);
    Handle checker = e.make("Checker Texture");
    EXPECT_FALSE(texture_of(other)->AssignTexture(*texture_of(checker)->GetConstTexture()));
    // Editing the clone leaves the original as it was.
    EXPECT_TRUE(c->ExecuteCommand(x::string("Remove Colors"), nullptr));
    EXPECT_NEAR(at(h, 0.5f).r, 0.625f, 1e-6f);
}

}  // namespace
