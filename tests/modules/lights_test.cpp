// The light modules through the object interface and their emission parts against
// physics: sampled directions follow the pdf (histograms over the sphere with a
// fixed seed), sample weights are radiance over pdf, and the emitted power,
// integrated numerically over the sphere, matches the closed form.
#include "core/kinds/appearance/emittance.h"
#include "core/kinds/appearance/texture.h"
#include "core/math/random.h"
#include "core/object/objectstack.h"
#include "core/shading/textures/textures.h"
#include "engine/registry/texture_stack.h"
#include "engine/registry/process.h"
#include "ies_fixtures.h"
#include "module_engine.h"
#include "modules/lights/ies_photometry.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using Oxel::Handle;
using x::shading_color;
using x::vec3;

constexpr double pi = 3.14159265358979323846;

struct Engine : testing_modules::Engine {
    Handle make(const char* name, int type = Oxel::type_emittance) { return testing_modules::Engine::make(name, type); }
};

Oxel::Emittance* light_of(const Handle& h) { return dynamic_cast<Oxel::Emittance*>(h.get()); }
x::emittance& part_of(const Handle& h) { return *light_of(h)->GetEmittanceForWrite(); }

x::string text_of(Oxel::Object& o, const char* name) {
    x::any v;
    EXPECT_TRUE(o.GetParameter(x::string(name), v, nullptr)) << name;
    return v.get_string();
}
float real_of(Oxel::Object& o, const char* name) {
    x::any v;
    EXPECT_TRUE(o.GetParameter(x::string(name), v, nullptr)) << name;
    return v.get_real();
}

// Links a constant texture of the colour through the "./Radiance/" commands.
void link_constant(Engine& e, const Handle& light, float r, float g, float b) {
    ASSERT_TRUE(light->ExecuteCommand(x::string("./Radiance/Set Constant Texture"), &e.stack));
    ASSERT_TRUE(light->SetParameter(x::string("Color"), x::any(x::rgb_triple{r, g, b}), nullptr) ||
                light->GetChild(0)->SetParameter(x::string("Color"), x::any(x::rgb_triple{r, g, b}), nullptr));
}

// Answers its explicit coordinates as its colour: shows where a projector reads.
class CoordinateTexture : public x::texture {
public:
    void evaluate_at(float u, float v, float w, shading_color& out) const override { out = shading_color(u, v, w); }
    bool is_black() const override { return false; }
};

TEST(LightModules, RegisteredAsEmittances) {
    Engine e;
    for (const char* name : {"Diffuse Light", "Omni Light", "Projector Light", "Sky Portal Light", "Spot Light"}) {
        Handle h = e.make(name);
        ASSERT_FALSE(h.empty()) << name;
        EXPECT_EQ(h->GetModuleType(), 18);
        EXPECT_EQ(h->GetModuleVersion(), "1.02");
        // No texture yet; the portal is never void.
        EXPECT_EQ(h->IsVoid(), std::string(name) != "Sky Portal Light") << name;
    }
}

TEST(LightModules, AttenuationTexts) {
    Engine e;
    Handle omni = e.make("Omni Light");
    EXPECT_EQ(text_of(*omni, "Attenuation"), "None");
    struct Case {
        const char* text;
        bool accepted;
        const char* reads;
        float d, attenuation;
    } cases[] = {
        {"Inverse Square", true, "Inverse Square", 2, 0.25f},
        {"Inverse", true, "Inverse", 4, 0.25f},
        {"1:0:0 2", true, "1:0:0 2", 100, 2},
        {"1:0:0 0.5 2", true, "None", 3, 1},
        {"0:1:0 0 5", true, "0:1:0 0 5", 0.1f, 5},
        {"0:0:1", true, "Inverse Square", 0, FLT_MAX},
        {"1:2:3 abc", true, "1:2:3", 1, 1.0f / 6},
        {"0:0:-1", true, "0:0:-1", 2, 0},
        {"2:0:0 0.5", true, "2:0:0 0.5", 7, 0.5f},
        {"1 : 0 : 0", false, "2:0:0 0.5", 7, 0.5f},
        {"1:2", false, "2:0:0 0.5", 7, 0.5f},
        {"inverse", false, "2:0:0 0.5", 7, 0.5f},
        {"0:0:0", false, "2:0:0 0.5", 7, 0.5f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(omni->SetParameter(x::string("Attenuation"), x::any(c.text), nullptr), c.accepted) << c.text;
        EXPECT_EQ(text_of(*omni, "Attenuation"), c.reads) << c.text;
        EXPECT_FLOAT_EQ(part_of(omni).attenuation(c.d), c.attenuation) << c.text;
    }
    EXPECT_FALSE(omni->SetParameter(x::string("Attenuation"), x::any(1), nullptr));
    Oxel::ValueList choices = omni->GetParameterChoices(x::string("Attenuation"), nullptr);
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(choices[2].get_string(), "Inverse Square");
}

TEST(OmniLight, LinkColorAndBase) {
    Engine e;
    Handle omni = e.make("Omni Light");
    EXPECT_EQ(omni->GetChildName(0), "./Radiance/Null Texture");
    x::any v;
    EXPECT_FALSE(omni->GetParameter(x::string("Color"), v, nullptr));
    x::ShadingRecord record;
    EXPECT_FLOAT_EQ(part_of(omni).emission_pdf(record, x::EmissionRecord(), vec3(1, 2, 3)), 0.07957747f);
    link_constant(e, omni, 0.5f, 1, 2);
    EXPECT_FALSE(omni->IsVoid());
    EXPECT_EQ(omni->GetChildName(0), "./Radiance/Constant Texture");
    EXPECT_EQ(omni->GetGroupParameterName(0, 0, 0), "Color");
    // A colour must be an RGB value.
    EXPECT_FALSE(omni->SetParameter(x::string("Color"), x::any(3), nullptr));
    ASSERT_TRUE(omni->GetParameter(x::string("Color"), v, nullptr));
    EXPECT_EQ(v.get_rgb(), (x::rgb_triple{0.5f, 1, 2}));
    // The linked module shows the colour too.
    ASSERT_TRUE(omni->SetParameter(x::string("Color"), x::any(x::rgb_triple{1, 1, 1}), nullptr));
    ASSERT_TRUE(omni->GetChild(0)->GetParameter(x::string("Color"), v, nullptr));
    EXPECT_EQ(v.get_rgb().red, 1.0f);

    // A material is not a texture; an empty handle unlinks.
    Handle material = Handle::owning(new Oxel::Material);
    EXPECT_FALSE(omni->SetChild(x::string("./Radiance/x"), material, Oxel::type_any));
    EXPECT_FALSE(omni->SetChild(x::string("./Colour/"), Handle(), Oxel::type_any));
    EXPECT_FALSE(omni->IsVoid());
    EXPECT_FALSE(omni->SetParameter(x::string("Attenuation@Base"), x::any(1), nullptr));

    // "@Base" hands out the template with its owner: a spot light that takes it keeps
    // the texture alive after the omni light is gone.
    Handle spot = e.make("Spot Light");
    x::any base;
    ASSERT_TRUE(omni->GetParameter(x::string("./Radiance/@Base"), base, nullptr));
    EXPECT_TRUE(spot->SetParameter(x::string("Radiance"), base, nullptr));
    EXPECT_FALSE(spot->SetParameter(x::string("Radiance"), x::any(2), nullptr));
    int not_a_reference = 0;
    EXPECT_FALSE(spot->SetParameter(x::string("Radiance"), x::any::pointer(&not_a_reference), nullptr));
    EXPECT_FALSE(spot->GetParameter(x::string("Radiance"), v, nullptr));
    omni.release();
    x::ShadingRecord hit;
    shading_color c;
    ASSERT_TRUE(part_of(spot).radiance_to_point(hit, vec3(0, 0, 1), c));
    EXPECT_EQ(c.g, 1.0f);

    // Clones own a clone of the linked texture.
    Handle a = e.make("Omni Light");
    link_constant(e, a, 0.25f, 0.25f, 0.25f);
    Handle b = a->Clone();
    ASSERT_TRUE(b->SetParameter(x::string("Color"), x::any(x::rgb_triple{1, 0, 0}), nullptr));
    ASSERT_TRUE(a->GetParameter(x::string("Color"), v, nullptr));
    EXPECT_EQ(v.get_rgb().red, 0.25f);
    EXPECT_TRUE(a->ExecuteCommand(x::string("./Radiance/Reset"), nullptr));
    EXPECT_TRUE(a->IsVoid());
}

TEST(SpotLight, ConesAndDefaults) {
    Engine e;
    Handle spot = e.make("Spot Light");
    EXPECT_NEAR(real_of(*spot, "Hot Spot"), 40, 1e-4);
    EXPECT_NEAR(real_of(*spot, "Fall Off"), 45, 1e-4);
    x::emittance& s = part_of(spot);
    EXPECT_FLOAT_EQ(s.cone_cosine(), 0.9317861f);
    EXPECT_FLOAT_EQ(s.cutoff_cosine(), 0.9317861f);
    x::ShadingRecord hit;
    EXPECT_NEAR(s.emission_pdf(hit, x::EmissionRecord(), vec3(0, 0, 1)), 2.090829f, 2e-6f);
    link_constant(e, spot, 1, 1, 1);
    shading_color c(7, 7, 7);
    // On the fall-off cone: no light (either refused or a factor that vanishes).
    float f = 0.9238795f;
    bool lit = s.radiance_to_point(hit, vec3(std::sqrt(1 - f * f), 0, f), c);
    EXPECT_TRUE(!lit || c.r < 1e-3f);
    // On the hot-spot cone: full strength; behind the light nothing.
    float h = 0.9396926f;
    ASSERT_TRUE(s.radiance_to_point(hit, vec3(std::sqrt(1 - h * h) * 0.999f, 0, h), c));
    EXPECT_NEAR(c.r, 1, 1e-3f);
    EXPECT_FALSE(s.radiance_to_point(hit, vec3(0, 0, -1), c));
    EXPECT_EQ(s.emission_pdf(hit, x::EmissionRecord(), vec3(0, 0, -1)), 0.0f);
    // Angles need numbers.
    EXPECT_FALSE(spot->SetParameter(x::string("Hot Spot"), x::any("wide"), nullptr));
    EXPECT_NEAR(real_of(*spot, "Hot Spot"), 40, 1e-4);
    EXPECT_EQ(spot->GetGroupParameterCount(0, 0), 4);
    EXPECT_EQ(spot->GetGroupParameterName(0, 3, 0), "Hot Spot");
}

TEST(ProjectorLight, RectangleAndCoordinates) {
    Engine e;
    Handle p = e.make("Projector Light");
    x::emittance& s = part_of(p);
    x::ShadingRecord hit;
    x::EmissionRecord record;
    EXPECT_FLOAT_EQ(s.emission_pdf(hit, record, vec3(0, 0, 1)), 1);
    EXPECT_FLOAT_EQ(s.emission_pdf(hit, record, vec3(1, 0, 1)), 2.8284271f);
    EXPECT_TRUE(s.emits_towards(hit, vec3(0.49f, 0, 1)));
    EXPECT_FALSE(s.emits_towards(hit, vec3(0.5f, 0, 1)));
    EXPECT_FALSE(s.emits_towards(hit, vec3(0, 0, -1)));

    Oxel::TextureReference coordinates;
    coordinates.texture = x::iconnector<x::texture>::owning(new CoordinateTexture);
    ASSERT_TRUE(p->SetParameter(x::string("Radiance"), coordinates.AsValue(), nullptr));
    shading_color c;
    ASSERT_TRUE(s.radiance_to_point(hit, vec3(0.25f, -0.25f, 1), c));
    EXPECT_FLOAT_EQ(c.r, 0.75f);
    EXPECT_FLOAT_EQ(c.g, 0.25f);

    // Lengths must be positive numbers: a focal length of 0 would make the pdf 1/0.
    for (const char* name : {"Width", "Height", "Focal Length"}) {
        EXPECT_FALSE(p->SetParameter(x::string(name), x::any("abc"), nullptr)) << name;
        EXPECT_FALSE(p->SetParameter(x::string(name), x::any(0.0f), nullptr)) << name;
        EXPECT_EQ(real_of(*p, name), 1.0f);
    }
    EXPECT_TRUE(p->SetParameter(x::string("Width"), x::any(true), nullptr));
    EXPECT_EQ(p->GetGroupParameterKind(0, 0, 0), 5);
    EXPECT_EQ(p->GetGroupParameterName(0, 0, 0), "./Radiance/Null Texture");
    EXPECT_EQ(p->GetGroupParameterName(0, 3, 0), "Height");
}

TEST(DiffuseLight, UnitsScaleSidesAndPanel) {
    Engine e;
    Handle d = e.make("Diffuse Light");
    Oxel::Emittance* light = light_of(d);
    EXPECT_TRUE(d->SetParameter(x::string("Unit"), x::any("Lumens per Square Meter"), nullptr));
    EXPECT_EQ(text_of(*d, "Unit"), "Lumens/m2");
    EXPECT_FALSE(d->SetParameter(x::string("Unit"), x::any("Lux"), nullptr));
    EXPECT_EQ(text_of(*d, "Unit"), "Lumens/m2");
    EXPECT_EQ(text_of(*d, "Attenuation"), "Inverse Square");

    Handle defaults = e.make("Diffuse Light");
    for (float area : {0.0f, 2.0f, -1.0f, NAN}) {
        light_of(defaults)->SetEmitterArea(area);
        EXPECT_EQ(part_of(defaults).scale, 1.0f) << area;
    }
    ASSERT_TRUE(d->SetParameter(x::string("Unit"), x::any("Watts"), nullptr));
    ASSERT_TRUE(d->SetParameter(x::string("Power"), x::any(10.0f), nullptr));
    EXPECT_EQ(part_of(d).scale, 1.0f);  // until the area is given
    light->SetEmitterArea(2);
    EXPECT_FLOAT_EQ(part_of(d).scale, 10 / (3.1415927f * 2));

    EXPECT_TRUE(d->IsVoid());
    EXPECT_EQ(d->GetParameterGroupName(0, 0), "Self Luminance");
    EXPECT_EQ(d->GetGroupParameterCount(0, 0), 7);
    EXPECT_EQ(d->GetGroupParameterName(0, 0, 0), "./Radiance/Null Texture");
    EXPECT_EQ(d->GetGroupParameterKind(0, 0, 0), 5);
    EXPECT_EQ(d->GetGroupParameterName(0, 6, 0), "Back Side");

    for (const char* t : {"0:0:1", "1:0:0", "0:1:0"}) ASSERT_TRUE(d->SetParameter(x::string("Attenuation"), x::any(t), nullptr));
    EXPECT_EQ(text_of(*d, "Attenuation"), "Inverse");
    EXPECT_FALSE(d->SetParameter(x::string("Attenuation"), x::any("1:2"), nullptr));
    for (const char* t : {"2:0:0 0.5", "1:0:1 0 10"}) {
        ASSERT_TRUE(d->SetParameter(x::string("Attenuation"), x::any(t), nullptr));
        EXPECT_EQ(text_of(*d, "Attenuation"), t);
    }

    // Both sides: every pdf halves; a direction in the surface gets nothing.
    x::ShadingRecord hit;
    x::EmissionRecord uniform, cosine;
    cosine.cosine_weighted = 1;
    vec3 v(0.3f, 0.4f, 0.5f);
    float one_uniform = part_of(d).emission_pdf(hit, uniform, v);
    float one_cosine = part_of(d).emission_pdf(hit, cosine, v);
    ASSERT_TRUE(d->SetParameter(x::string("Back Side"), x::any(true), nullptr));
    EXPECT_FLOAT_EQ(part_of(d).emission_pdf(hit, uniform, v), one_uniform / 2);
    EXPECT_FLOAT_EQ(part_of(d).emission_pdf(hit, cosine, v), one_cosine / 2);
    EXPECT_EQ(part_of(d).emission_pdf(hit, uniform, vec3(1, 0, 0)), 0.0f);
    EXPECT_FALSE(d->SetParameter(x::string("Color"), x::any(x::rgb_triple{1, 1, 1}), nullptr));
}

// --- physics ---

// A fixed grid of equal solid angle over the sphere: bands of z, sectors of phi.
struct SphereGrid {
    static constexpr int bands = 24, sectors = 48;
    static int bin(const vec3& d) {
        float l = length(d);
        double z = d.z / l, phi = std::atan2(d.y, d.x);
        if (phi < 0) phi += 2 * pi;
        int b = std::min(bands - 1, int((z + 1) / 2 * bands));
        int s = std::min(sectors - 1, int(phi / (2 * pi) * sectors));
        return b * sectors + s;
    }
    // The integral of f over bin i by the midpoint rule on a sub-grid.
    static double integrate_bin(int i, const std::function<double(const vec3&)>& f, int n = 8) {
        int b = i / sectors, s = i % sectors;
        double dz = 2.0 / bands / n, dphi = 2 * pi / sectors / n, sum = 0;
        for (int a = 0; a < n; ++a)
            for (int c = 0; c < n; ++c) {
                double z = -1 + 2.0 * b / bands + (a + 0.5) * dz;
                double phi = 2 * pi * s / sectors + (c + 0.5) * dphi;
                double r = std::sqrt(std::max(0.0, 1 - z * z));
                sum += f(vec3(float(r * std::cos(phi)), float(r * std::sin(phi)), float(z)));
            }
        return sum * dz * dphi;
    }
    // The integral of f over the whole sphere.
    static double integrate(const std::function<double(const vec3&)>& f, int n = 8) {
        double sum = 0;
        for (int i = 0; i < bands * sectors; ++i) sum += integrate_bin(i, f, n);
        return sum;
    }
};

// Draws n directions and compares each bin's share with the pdf's integral over it
// (within five standard deviations plus a little for the bins the support cuts), and
// checks that every sample's weight is the radiance it was drawn with over its pdf.
void expect_samples_follow_pdf(const x::emittance& light, bool cosine_weighted, int n,
                               const std::function<bool(const vec3&)>& support) {
    x::MersenneTwisterRandom generator;
    generator.seed(1234);
    x::EmissionRecord record;
    record.generator = &generator;
    record.cosine_weighted = cosine_weighted;
    std::vector<int> counts(SphereGrid::bands * SphereGrid::sectors, 0);
    int drawn = 0;
    x::ShadingRecord hit;
    for (int k = 0; k < n; ++k) {
        vec3 d;
        shading_color w;
        if (!light.sample_emission(hit, record, d, w)) continue;
        ++drawn;
        ++counts[SphereGrid::bin(d)];
        EXPECT_NEAR(record.pdf, light.emission_pdf(hit, record, d), 1e-3f * record.pdf);
    }
    ASSERT_GT(drawn, n * 0.99);
    double total = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        double p = SphereGrid::integrate_bin(int(i), [&](const vec3& d) {
            return support(d) ? double(light.emission_pdf(hit, record, d)) : 0.0;
        });
        total += p;
        double expected = p * drawn;
        double sigma = std::sqrt(expected + 1);
        EXPECT_NEAR(counts[i], expected, 5 * sigma + 0.02 * expected + 3) << "bin " << i;
    }
    EXPECT_NEAR(total, 1, 0.01);  // the pdf integrates to one over its support
}

TEST(LightPhysics, SampledDensityEqualsPdf) {
    Engine e;
    auto everywhere = [](const vec3&) { return true; };
    Handle omni = e.make("Omni Light");
    link_constant(e, omni, 1, 1, 1);
    expect_samples_follow_pdf(part_of(omni), false, 200000, everywhere);

    Handle spot = e.make("Spot Light");
    ASSERT_TRUE(spot->SetParameter(x::string("Fall Off"), x::any(120.0f), nullptr));
    ASSERT_TRUE(spot->SetParameter(x::string("Hot Spot"), x::any(60.0f), nullptr));
    link_constant(e, spot, 1, 1, 1);
    expect_samples_follow_pdf(part_of(spot), false, 200000, everywhere);

    Handle projector = e.make("Projector Light");
    ASSERT_TRUE(projector->SetParameter(x::string("Width"), x::any(3.0f), nullptr));
    ASSERT_TRUE(projector->SetParameter(x::string("Height"), x::any(1.5f), nullptr));
    link_constant(e, projector, 1, 1, 1);
    x::emittance& p = part_of(projector);
    x::ShadingRecord hit;
    expect_samples_follow_pdf(p, false, 200000, [&](const vec3& d) { return p.emits_towards(hit, d); });

    Handle diffuse = e.make("Diffuse Light");
    ASSERT_TRUE(diffuse->ExecuteCommand(x::string("./Radiance/Set Constant Texture"), &e.stack));
    ASSERT_TRUE(diffuse->GetChild(0)->SetParameter(x::string("Color"), x::any(x::rgb_triple{1, 1, 1}), nullptr));
    for (bool both : {false, true}) {
        ASSERT_TRUE(diffuse->SetParameter(x::string("Back Side"), x::any(both), nullptr));
        expect_samples_follow_pdf(part_of(diffuse), false, 200000, everywhere);
        expect_samples_follow_pdf(part_of(diffuse), true, 200000, everywhere);
    }

    e.settings().backgroundType = Oxel::sky_color;
    e.settings().backgroundColor = shading_color(1, 1, 1);
    Handle portal = e.make("Sky Portal Light");
    expect_samples_follow_pdf(part_of(portal), false, 200000, everywhere);
}

// The sample weight is the radiance (intensity at unit distance) over the pdf.
TEST(LightPhysics, SampleWeightIsRadianceOverPdf) {
    Engine e;
    x::MersenneTwisterRandom generator;
    generator.seed(99);
    x::EmissionRecord record;
    record.generator = &generator;
    x::ShadingRecord hit;
    for (const char* name : {"Omni Light", "Spot Light", "Projector Light"}) {
        Handle h = e.make(name);
        link_constant(e, h, 0.5f, 1, 2);
        x::emittance& s = part_of(h);
        for (int k = 0; k < 200; ++k) {
            vec3 d;
            shading_color w, l;
            if (!s.sample_emission(hit, record, d, w)) continue;
            ASSERT_TRUE(s.radiance_to_point(hit, d / length(d), l)) << name;
            EXPECT_NEAR(w.b, l.b / record.pdf, 1e-3f * w.b) << name;
        }
    }
}

// Emitted power: the intensity at unit distance integrated over the sphere (a finer
// sub-grid for beams with hard edges).
double power_of(const x::emittance& light, int n = 8) {
    x::ShadingRecord hit;
    return SphereGrid::integrate(
        [&](const vec3& d) {
            shading_color c;
            return light.radiance_to_point(hit, d, c) ? double(c.g) : 0.0;
        },
        n);
}

TEST(LightPhysics, OmniPowerIsFourPiTimesIntensity) {
    Engine e;
    Handle omni = e.make("Omni Light");
    link_constant(e, omni, 0, 3, 0);
    EXPECT_NEAR(power_of(part_of(omni)), 4 * pi * 3, 1e-4 * 4 * pi * 3);
}

// I on the hot-spot cap of cosine H, I sin(pi/2 (c - F) / (H - F)) on the ring down to
// F: 2 pi I [(1 - H) + 2 (H - F) / pi].
TEST(LightPhysics, SpotPowerIsTwoPiTimesCapPlusTwoOverPiOfTheRing) {
    Engine e;
    Handle spot = e.make("Spot Light");
    ASSERT_TRUE(spot->SetParameter(x::string("Fall Off"), x::any(100.0f), nullptr));
    ASSERT_TRUE(spot->SetParameter(x::string("Hot Spot"), x::any(50.0f), nullptr));
    link_constant(e, spot, 0, 2, 0);
    double f = std::cos(50 * pi / 180), h = std::cos(25 * pi / 180);
    double expected = 2 * pi * 2 * ((1 - h) + 2 * (h - f) / pi);
    EXPECT_NEAR(power_of(part_of(spot)), expected, 2e-3 * expected);
}

// A constant intensity through a W x H rectangle at distance F: the rectangle's solid
// angle 4 asin(ab / sqrt((a^2 + F^2)(b^2 + F^2))), a = W/2, b = H/2.
TEST(LightPhysics, ProjectorPowerIsIntensityTimesRectangleSolidAngle) {
    Engine e;
    Handle p = e.make("Projector Light");
    ASSERT_TRUE(p->SetParameter(x::string("Width"), x::any(2.0f), nullptr));
    ASSERT_TRUE(p->SetParameter(x::string("Height"), x::any(1.0f), nullptr));
    ASSERT_TRUE(p->SetParameter(x::string("Focal Length"), x::any(1.5f), nullptr));
    link_constant(e, p, 0, 1, 0);
    double a = 1, b = 0.5, f = 1.5;
    double omega = 4 * std::asin(a * b / std::sqrt((a * a + f * f) * (b * b + f * f)));
    EXPECT_NEAR(power_of(part_of(p), 32), omega, 1e-3 * omega);
}

// A Lambertian emitter of radiance L sends pi L per unit area from each side; with the
// unit "Watts" and power P over area A its radiance is P / (pi A), so it emits P.
TEST(LightPhysics, DiffuseExitanceIsPiTimesRadiancePerSide) {
    Engine e;
    Handle d = e.make("Diffuse Light");
    ASSERT_TRUE(d->ExecuteCommand(x::string("./Radiance/Set Constant Texture"), &e.stack));
    ASSERT_TRUE(d->GetChild(0)->SetParameter(x::string("Color"), x::any(x::rgb_triple{0, 1, 0}), nullptr));
    ASSERT_TRUE(d->SetParameter(x::string("Unit"), x::any("Watts"), nullptr));
    ASSERT_TRUE(d->SetParameter(x::string("Power"), x::any(12.0f), nullptr));
    const float area = 3;
    light_of(d)->SetEmitterArea(area);
    EXPECT_NEAR(power_of(part_of(d)) * area, 12, 12e-3);
    ASSERT_TRUE(d->SetParameter(x::string("Back Side"), x::any(true), nullptr));
    EXPECT_NEAR(power_of(part_of(d)) * area, 24, 24e-3);
}

// --- the sky portal ---

// A hit on a portal whose geometric axes are the world axes.
x::ShadingRecord portal_hit() {
    x::ShadingRecord hit;
    hit.geometric_frame = x::transform();
    return hit;
}

TEST(SkyPortal, BlackForColourAndImageBackgrounds) {
    Engine e;
    Handle portal = e.make("Sky Portal Light");
    x::emittance& s = part_of(portal);
    Oxel::GlobalSettings& g = e.settings();
    g.backgroundColor = shading_color(0.5f, 0.5f, 0.5f);
    x::ShadingRecord hit = portal_hit();
    for (int type = 0; type <= 3; ++type) {
        g.backgroundType = type;
        EXPECT_TRUE(s.is_black()) << type;
        shading_color c(1, 1, 1);
        ASSERT_TRUE(s.radiance_in_direction(hit, vec3(0, 0, 1), c));
        EXPECT_TRUE(c.is_black()) << type;
        EXPECT_FALSE(portal->IsVoid());
    }
    g.backgroundType = Oxel::sky_color;
    EXPECT_FALSE(s.is_black());
    g.skyIntensity = 0;
    EXPECT_TRUE(s.is_black());
    g.backgroundType = Oxel::physical_sky;
    EXPECT_TRUE(s.is_black());
    g.skyIntensity = 1;
    EXPECT_FALSE(s.is_black());
    g.backgroundType = Oxel::sky_color;
    g.backgroundColor = shading_color(0, 0, 0);
    EXPECT_TRUE(s.is_black());

    EXPECT_FLOAT_EQ(s.emission_pdf(hit, x::EmissionRecord(), vec3(0, 0, 1)), 0.15915494f);
    EXPECT_FLOAT_EQ(s.emission_pdf(hit, x::EmissionRecord(), vec3(1, 0, 0.001f)), 0.15915494f);
    EXPECT_EQ(s.emission_pdf(hit, x::EmissionRecord(), vec3(1, 0, 0)), 0.0f);
    EXPECT_EQ(s.emission_pdf(hit, x::EmissionRecord(), vec3(0, 0, -1)), 0.0f);
    EXPECT_EQ(s.attenuation(3), 9.0f);
    EXPECT_EQ(s.attenuation_at(vec3(1, 2, 2)), 9.0f);
    EXPECT_TRUE(portal->GetParameterNames(nullptr).empty());
}

TEST(SkyPortal, RadianceFallsOffWithCosineOverSquaredDistance) {
    Engine e;
    Handle portal = e.make("Sky Portal Light");
    x::emittance& s = part_of(portal);
    Oxel::GlobalSettings& g = e.settings();
    g.backgroundType = Oxel::sky_color;
    g.backgroundColor = shading_color(0.2f, 0.4f, 0.8f);
    g.skyIntensity = 2;
    x::ShadingRecord hit = portal_hit();
    shading_color c;
    ASSERT_TRUE(s.radiance_to_point(hit, vec3(0, 0, 2), c));
    EXPECT_FLOAT_EQ(c.g, 0.8f / 4);
    ASSERT_TRUE(s.radiance_to_point(hit, vec3(2, 0, 2), c));
    EXPECT_FLOAT_EQ(c.b, 1.6f * 0.7071068f / 8);
    EXPECT_FALSE(s.radiance_to_point(hit, vec3(2, 0, -2), c));
    // A portal without a kernel is dark and says so.
    e.linker->SetKernel(nullptr);
    EXPECT_TRUE(s.is_black());
    ASSERT_TRUE(s.radiance_in_direction(hit, vec3(0, 0, 1), c));
    EXPECT_TRUE(c.is_black());
}

// The sky probe reads the direction's components as cosines: the portal asks the sky
// with a unit vector whatever the length of v.
TEST(SkyPortal, AsksTheSkyWithAUnitDirection) {
    Engine e;
    Handle portal = e.make("Sky Portal Light");
    Oxel::GlobalSettings& g = e.settings();
    g.backgroundType = Oxel::sky_probe;
    auto* pyramid = new Oxel::ColorPyramid;
    pyramid->base.resize(4, 4);
    for (unsigned y = 0; y < 4; ++y)
        for (unsigned x = 0; x < 4; ++x) pyramid->base.at(x, y) = {std::uint8_t(60 * x), std::uint8_t(60 * y), 9};
    g.backgroundImage.color = x::iconnector<Oxel::ColorPyramid>::owning(pyramid);
    x::ShadingRecord hit = portal_hit();
    shading_color near, far;
    ASSERT_TRUE(part_of(portal).radiance_in_direction(hit, vec3(0.3f, 0.5f, 0.4f), near));
    ASSERT_TRUE(part_of(portal).radiance_in_direction(hit, vec3(0.9f, 1.5f, 1.2f), far));
    EXPECT_FLOAT_EQ(near.r, far.r);
    EXPECT_FLOAT_EQ(near.g, far.g);
    shading_color direct = g.GetSkyRadiance(normalize(vec3(-0.3f, -0.5f, -0.4f)));
    EXPECT_FLOAT_EQ(near.r, direct.r);
}

// A Lambertian opening of radiance L passes pi L per unit area.
TEST(LightPhysics, SkyPortalExitanceIsPiTimesSkyRadiance) {
    Engine e;
    Handle portal = e.make("Sky Portal Light");
    Oxel::GlobalSettings& g = e.settings();
    g.backgroundType = Oxel::sky_color;
    g.backgroundColor = shading_color(0, 1.5f, 0);
    EXPECT_NEAR(power_of(part_of(portal)), pi * 1.5, 1e-3 * pi * 1.5);
}

TEST(GlobalSettingsSky, RadianceByTypeIntensityAndHook) {
    Oxel::GlobalSettings g;
    g.backgroundColor = shading_color(0.5f, 0.25f, 1);
    g.skyIntensity = 2;
    g.backgroundType = Oxel::background_color;
    EXPECT_TRUE(g.GetSkyRadiance(vec3(0, 0, 1)).is_black());
    EXPECT_TRUE(g.GetSkyColor().is_black());
    g.backgroundType = Oxel::sky_color;
    EXPECT_EQ(g.GetSkyRadiance(vec3(0, 0, 1)).r, 1.0f);
    EXPECT_EQ(g.GetSkyColor().b, 2.0f);
    g.backgroundType = Oxel::physical_sky;
    g.skyIntensity = 1;
    Oxel::SkyRgb zenith = g.physicalSky.GetRadianceInDirection(vec3(0, 0, 1));
    EXPECT_EQ(g.GetSkyRadiance(vec3(0, 0, 1)).g, zenith.g);
    EXPECT_EQ(g.GetSkyColor().g, zenith.g);
    // With linear light flow the materials' colour hook applies: squaring 0.5 gives 0.25.
    g.backgroundType = Oxel::sky_color;
    g.skyIntensity = 1;
    Oxel::ColorHook saved = Oxel::Material::color_hook();
    Oxel::Material::color_hook().square = true;
    EXPECT_EQ(g.GetSkyRadiance(vec3(0, 0, 1)).r, 0.25f);
    g.linearLightflow = false;
    EXPECT_EQ(g.GetSkyRadiance(vec3(0, 0, 1)).r, 0.5f);
    Oxel::Material::color_hook() = saved;
}

// --- the IES light ---

// A light over an IES file of its own, with a white constant texture.
struct IesLight {
    Engine e;
    testing_ies::Folder folder{"oxel-ies-light"};
    testing_modules::TextLog* log = new testing_modules::TextLog;
    x::iconnector<x::Log> saved = Oxel::GlobalLog;
    Handle light = e.make("IES Light");

    IesLight() {
        Oxel::GlobalLog = x::iconnector<x::Log>::owning(log);
        light->ExecuteCommand(x::string("./Radiance/Set Constant Texture"), &e.stack);
        light->SetParameter(x::string("Color"), x::any(x::rgb_triple{1, 1, 1}), nullptr);
    }
    ~IesLight() {
        Oxel::GlobalLog = saved;
        Oxel::SetApplicationDirectory(x::string());
    }
    bool load(const std::string& path) {
        return light->SetParameter(x::string("Filename"), x::any::file(x::string(path.c_str())), nullptr);
    }
    bool load_text(const std::string& text, const char* name = "lamp.ies") { return load(folder.write(name, text)); }
    x::emittance& part() { return part_of(light); }
};

using testing_ies::angles;
using testing_ies::ies_text;

// C candela in every direction: one horizontal angle, vertical 0..180 in 5 degrees.
std::string isotropic_ies(float candela) {
    return ies_text(angles(0, 180, 5), {0}, [=](float, float) { return candela; }, 4 * float(pi) * candela);
}

TEST(IesLightModule, FileParameterAndRefusals) {
    IesLight l;
    EXPECT_EQ(l.light->GetModuleType(), 18);
    EXPECT_EQ(l.light->GetModuleVersion(), "1.02");
    EXPECT_EQ(l.part().kind(), 6);
    EXPECT_EQ(l.part().side_flags, 7u);
    EXPECT_TRUE(l.part().is_inverse_square());
    Oxel::StringList names = l.light->GetParameterNames(nullptr);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "Filename");
    EXPECT_EQ(names[1], "Attenuation");
    EXPECT_TRUE(l.light->IsVoid());  // no file yet

    Oxel::SetApplicationDirectory(x::string(l.folder.dir.c_str()));
    x::any v;
    ASSERT_TRUE(l.light->GetParameter(x::string("Filename"), v, nullptr));
    EXPECT_EQ(v.get_type(), x::value_type::file);
    EXPECT_EQ(std::string(v.get_file().c_str()), l.folder.dir.string() + "/ies/*.ies");

    // Vertical 0..90 in 5 degree steps: the light ends at the cut-off 19/37 of 180 degrees.
    std::string quarter = ies_text(angles(0, 90, 5), {0}, [](float, float) { return 683.0f; });
    ASSERT_TRUE(l.load_text(quarter)) << l.log->text;
    EXPECT_FALSE(l.light->IsVoid());
    EXPECT_TRUE(l.log->text.empty()) << l.log->text;
    x::ShadingRecord hit;
    const float cutoff = 19.0f / 37;
    EXPECT_NEAR(l.part().emission_pdf(hit, x::EmissionRecord(), vec3(0, 0, 2)), 0.05066059f / (0.00001f * cutoff),
                1e-6 * 0.05066059f / (0.00001f * cutoff));
    const double edge = cutoff * pi;
    EXPECT_TRUE(l.part().emits_towards(hit, vec3(float(std::sin(edge - 1e-3)), 0, float(std::cos(edge - 1e-3)))));
    EXPECT_FALSE(l.part().emits_towards(hit, vec3(float(std::sin(edge + 1e-3)), 0, float(std::cos(edge + 1e-3)))));
    shading_color c;
    ASSERT_TRUE(l.part().radiance_to_point(hit, vec3(0.3f, -0.2f, 1), c));
    EXPECT_NEAR(c.g, 1 / (0.09 + 0.04 + 1), 1e-5);  // 1 W/sr, inverse square
    EXPECT_FALSE(l.part().radiance_to_point(hit, vec3(0, 0, -1), c));
    EXPECT_FALSE(l.part().radiance_to_point(hit, vec3(0, 0, 0), c));

    // The render copy holds its own table: it needs no file.
    Handle copy = l.light->CloneAndUpdate();
    ASSERT_FALSE(copy.empty());

    // A refused file: false, the name kept, the table gone, one "Error: " line with
    // the file and the reason.
    std::string broken = l.folder.write("broken.ies", quarter.substr(0, quarter.size() - 20));
    EXPECT_FALSE(l.load(broken));
    ASSERT_TRUE(l.light->GetParameter(x::string("Filename"), v, nullptr));
    EXPECT_EQ(std::string(v.get_file().c_str()), broken);
    EXPECT_TRUE(l.light->IsVoid());
    EXPECT_TRUE(static_cast<Oxel::Emittance&>(*l.light).CloneAndUpdate().empty());
    EXPECT_EQ(l.log->text, "Error: IES file \"" + broken + "\": the file ends inside the candela values\n");
    ASSERT_TRUE(part_of(copy).radiance_to_point(hit, vec3(0, 0, 1), c));  // the copy is untouched
    EXPECT_FLOAT_EQ(c.r, 1);

    struct Refused {
        const char* what;
        std::string path;
        const char* says;
    } refused[] = {
        {"missing", (l.folder.dir / "none.ies").string(), "can not be opened"},
        {"a folder", l.folder.dir.string(), "not a regular file"},
        {"descending angles", l.folder.write("down.ies", ies_text({90, 0}, {0}, [](float, float) { return 1.0f; })),
         "do not ascend"},
    };
    for (const Refused& r : refused) {
        l.log->text.clear();
        EXPECT_FALSE(l.load(r.path)) << r.what;
        EXPECT_EQ(l.log->text.rfind("Error: IES file \"", 0), 0u) << r.what;
        EXPECT_NE(l.log->text.find(r.says), std::string::npos) << r.what << ": " << l.log->text;
    }
    // A pipe would hold the load forever.
    ASSERT_EQ(::mkfifo((l.folder.dir / "pipe.ies").c_str(), 0600), 0);
    EXPECT_FALSE(l.load((l.folder.dir / "pipe.ies").string()));
    EXPECT_FALSE(l.light->SetParameter(x::string("Filename"), x::any(3), nullptr));
}

TEST(IesLightModule, InstalledFilesByTheirLeaf) {
    IesLight l;
    Oxel::SetApplicationDirectory(x::string(l.folder.dir.c_str()));
    l.folder.write("ies/lamp.ies", isotropic_ies(683));
    EXPECT_TRUE(l.load("/nowhere/lamp.ies"));
    EXPECT_TRUE(l.load("lamp.ies"));
    // Only the leaf is looked for: a name cannot climb out of the folder.
    l.folder.write("outside.ies", isotropic_ies(683));
    EXPECT_FALSE(l.load("../outside.ies"));
    EXPECT_FALSE(l.load("ies/../../outside.ies/.."));
}

TEST(IesLightModule, AreaGroupsAndClones) {
    IesLight l;
    ASSERT_TRUE(l.load_text(isotropic_ies(683)));
    auto& light = static_cast<Oxel::Emittance&>(*l.light);
    EXPECT_TRUE(light.SetEmitterArea(4));
    EXPECT_FLOAT_EQ(l.part().scale, 0.25f);
    // No area is no reason to make the light infinitely bright.
    EXPECT_TRUE(light.SetEmitterArea(0));
    EXPECT_TRUE(light.SetEmitterArea(-1));
    EXPECT_FLOAT_EQ(l.part().scale, 0.25f);

    EXPECT_EQ(l.light->GetParameterGroupCount(0), 1);
    EXPECT_EQ(l.light->GetParameterGroupName(0, 0), "Radiance");
    EXPECT_EQ(l.light->GetParameterGroupName(1, 0), "");
    EXPECT_EQ(l.light->GetGroupParameterCount(0, 0), 2);
    EXPECT_EQ(l.light->GetGroupParameterName(0, 0, 0), "Color");
    EXPECT_EQ(l.light->GetGroupParameterKind(0, 0, 0), 1);
    EXPECT_EQ(l.light->GetGroupParameterName(0, 1, 0), "Filename");
    EXPECT_EQ(l.light->GetGroupParameterKind(0, 1, 0), 1);
    EXPECT_EQ(l.light->GetGroupParameterKind(1, 0, 0), 0);

    Handle copy = l.light->Clone();
    x::any v;
    ASSERT_TRUE(copy->GetParameter(x::string("Filename"), v, nullptr));
    EXPECT_NE(std::string(v.get_file().c_str()).find("lamp.ies"), std::string::npos);
    x::ShadingRecord hit;
    shading_color c;
    ASSERT_TRUE(part_of(copy).radiance_to_point(hit, vec3(1, 0, 0), c));
    EXPECT_FLOAT_EQ(c.b, 0.25f);
    // The texture is the copy's own.
    ASSERT_TRUE(copy->SetParameter(x::string("Color"), x::any(x::rgb_triple{0, 0, 2}), nullptr));
    ASSERT_TRUE(l.part().radiance_to_point(hit, vec3(1, 0, 0), c));
    EXPECT_FLOAT_EQ(c.b, 0.25f);
    EXPECT_TRUE(l.light->ExecuteCommand(x::string("./Radiance/Reset"), nullptr));
    EXPECT_TRUE(l.light->IsVoid());
    EXPECT_EQ(l.light->GetGroupParameterKind(0, 0, 0), 6);
}

// C candela everywhere emit 4 pi C / 683 W: the mean sample weight, the intensity
// integrated over the sphere and the file's own lumens agree.
TEST(IesLightPhysics, FluxOfAnIsotropicFile) {
    IesLight l;
    const float candela = 1500;
    ASSERT_TRUE(l.load_text(isotropic_ies(candela)));
    const double watts = 4 * pi * candela / 683;
    x::MersenneTwisterRandom generator;
    generator.seed(57);
    x::EmissionRecord record;
    record.generator = &generator;
    x::ShadingRecord hit;
    double sum = 0;
    const int n = 1000000;
    for (int k = 0; k < n; ++k) {
        vec3 d;
        shading_color w;
        if (l.part().sample_emission(hit, record, d, w)) sum += w.g;
    }
    EXPECT_NEAR(sum / n, watts, 0.01 * watts);
    EXPECT_NEAR(power_of(l.part()), watts, 1e-3 * watts);
    // In lumens, against the file's lamp.
    IesPhotometry record_of_file;
    ASSERT_TRUE(ReadIesFile((l.folder.dir / "lamp.ies").c_str(), record_of_file));
    EXPECT_NEAR(power_of(l.part()) * 683, record_of_file.lumens_per_lamp, 1e-3 * record_of_file.lumens_per_lamp);

    // The same as an omni light of colour C / 683 in every direction.
    Handle omni = l.e.make("Omni Light");
    link_constant(l.e, omni, candela / 683, candela / 683, candela / 683);
    ASSERT_TRUE(omni->SetParameter(x::string("Attenuation"), x::any("Inverse Square"), nullptr));
    for (const vec3& v : {vec3(0, 0, 1), vec3(1, 2, -3), vec3(-0.5f, 0.1f, 0.2f), vec3(0, 0, -4)}) {
        shading_color a, b;
        ASSERT_TRUE(l.part().radiance_to_point(hit, v, a));
        ASSERT_TRUE(part_of(omni).radiance_to_point(hit, v, b));
        EXPECT_NEAR(a.r, b.r, 1e-5 * b.r);
    }
}

TEST(IesLightPhysics, SamplesFollowThePdf) {
    IesLight l;
    // A beam that fades towards its edge at 60 degrees, brighter towards +x.
    ASSERT_TRUE(l.load_text(ies_text(angles(0, 60, 10), angles(0, 180, 45),
                                     [](float v, float h) { return 1000 - 15 * v + 2 * (180 - h); })));
    x::ShadingRecord hit;
    x::emittance& p = l.part();
    // The cone ends at 7 / 19 of 180 degrees (the row after the last lit one). Bins of
    // polar angle and azimuth, each expected to hold the pdf's integral over it (by
    // the midpoint rule in theta and phi, where the density is sin theta x pdf).
    const double cone = 7.0 / 19 * pi;
    constexpr int bands = 12, sectors = 16, n = 200000;
    x::MersenneTwisterRandom generator;
    generator.seed(7);
    x::EmissionRecord record;
    record.generator = &generator;
    std::vector<int> counts(bands * sectors, 0);
    for (int k = 0; k < n; ++k) {
        vec3 d;
        shading_color w;
        ASSERT_TRUE(p.sample_emission(hit, record, d, w));
        EXPECT_NEAR(record.pdf, p.emission_pdf(hit, record, d), 1e-4 * record.pdf);
        double theta = std::acos(std::clamp(double(d.z) / length(d), -1.0, 1.0)), phi = std::atan2(d.y, d.x);
        if (phi < 0) phi += 2 * pi;
        ASSERT_LE(theta, cone + 1e-5);
        ++counts[std::min(bands - 1, int(theta / cone * bands)) * sectors + std::min(sectors - 1, int(phi / (2 * pi) * sectors))];
    }
    double total = 0;
    for (int b = 0; b < bands; ++b)
        for (int c = 0; c < sectors; ++c) {
            double mass = 0;
            const int m = 16;
            for (int i = 0; i < m; ++i)
                for (int j = 0; j < m; ++j) {
                    double theta = cone * (b + (i + 0.5) / m) / bands, phi = 2 * pi * (c + (j + 0.5) / m) / sectors;
                    vec3 d(float(std::sin(theta) * std::cos(phi)), float(std::sin(theta) * std::sin(phi)), float(std::cos(theta)));
                    mass += p.emission_pdf(hit, record, d) * std::sin(theta);
                }
            mass *= cone / bands / m * (2 * pi / sectors / m);
            total += mass;
            EXPECT_NEAR(counts[b * sectors + c], mass * n, 5 * std::sqrt(mass * n) + 3) << b << " " << c;
        }
    EXPECT_NEAR(total, 1, 1e-3);
    // The sample weight is the radiance over the pdf.
    for (int k = 0; k < 500; ++k) {
        vec3 d;
        shading_color w, r;
        if (!p.sample_emission(hit, record, d, w)) continue;
        ASSERT_TRUE(p.radiance_to_point(hit, d, r));
        EXPECT_NEAR(w.g, r.g / record.pdf, 2e-3 * w.g);
    }
}

}  // namespace
