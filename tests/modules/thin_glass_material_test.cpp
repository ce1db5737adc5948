// The "Thin Glass Material": the plate's reflectance and transmittance against the
// bounces inside it summed term by term, the unbent transmitted direction, the
// degenerate directions, the branch series and the module's parameters.
#include "core/math/random.h"
#include "material_fixtures.h"
#include "module_engine.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace testing_materials;
using x::lobe::reflection;
using x::lobe::transparent;

struct Plate {
    testing_modules::Engine e;
    Oxel::Handle handle = e.make("Thin Glass Material", Oxel::type_material);
    Oxel::Material& m = *static_cast<Oxel::Material*>(handle.get());
    const x::material& f = *m.GetBrdf();
    x::ShadingRecord hit;
    x::MersenneTwisterRandom generator;

    explicit Plate(float grey = 1, float index = 1.52f, float outer = 1) {
        link(m, "./Reflectance/", colour(grey, grey, grey));
        set(m, "Index of Refraction", x::any(index));
        m.GetBrdfForEdit()->set_index_of_refraction(outer, nullptr);
    }
    float reflectance(const vec3& d) {
        shading_color c(-1, -1, -1);
        EXPECT_EQ(f.evaluate(d, hit, d, c, reflection), reflection);
        return c.r;
    }
    float transmittance(const vec3& d) {
        shading_color c(-1, -1, -1);
        EXPECT_EQ(f.evaluate(d, hit, d, c, transparent), transparent);
        return c.r;
    }
    x::ScatterRecord record(std::uint32_t mask = ~x::lobe::glossy_sampling) {
        x::ScatterRecord r;
        r.generator = &generator;
        r.lobe_mask = mask;
        return r;
    }
};

// A plate of index n2 in a medium n1 whose body lets a fraction c through at normal
// incidence, seen at the cosine ci: every bounce between the two faces followed in
// turn, for each polarisation, the two averaged.
void plate_by_bounces(double ci, double n1, double n2, double c, double& r, double& t) {
    const double st = n1 / n2 * std::sqrt(1 - ci * ci);
    if (st >= 1) {
        r = 1, t = 0;
        return;
    }
    const double ct = std::sqrt(1 - st * st);
    const double rs = (n1 * ci - n2 * ct) / (n1 * ci + n2 * ct);
    const double rp = (n2 * ci - n1 * ct) / (n2 * ci + n1 * ct);
    const double a = std::pow(c, 1 / ct);  // one pass through the body
    r = t = 0;
    for (double face : {rs * rs, rp * rp}) {
        double inside = 1 - face;  // entered through the front face
        double reflected = face, transmitted = 0;
        for (int k = 0; inside > 1e-17 && k < 10000000; ++k) {
            const double at_back = inside * a;
            transmitted += at_back * (1 - face);
            const double at_front = at_back * face * a;
            reflected += at_front * (1 - face);
            inside = at_front * face;
        }
        r += reflected / 2;
        t += transmitted / 2;
    }
}

vec3 direction(double degrees, double phi = 0.4) {
    const double a = degrees * M_PI / 180;
    return vec3(static_cast<float>(std::sin(a) * std::cos(phi)), static_cast<float>(std::sin(a) * std::sin(phi)),
                static_cast<float>(std::cos(a)));
}

TEST(ThinGlassMaterial, NewMaterialAndParameters) {
    testing_modules::Engine e;
    Oxel::Handle h = e.make("Thin Glass Material", Oxel::type_material);
    ASSERT_FALSE(h.empty());
    Oxel::Material& m = *static_cast<Oxel::Material*>(h.get());
    EXPECT_EQ(m.GetModuleVersion(), x::string("1.02"));
    EXPECT_EQ(m.GetModuleDescription(), x::string());
    Oxel::StringList names = m.GetParameterNames(nullptr);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], x::string("Index of Refraction"));
    EXPECT_EQ(get(m, "Index of Refraction").get_real(), 1.52f);
    EXPECT_EQ(m.GetParameterHelp(x::string("Index of Refraction"), nullptr),
              x::string("The index of refraction for the inner area of the glass. Note that this does not produce "
                        "any light bending due to considering a very thin glass plate."));
    EXPECT_EQ(m.GetBrdf()->active_lobes(), 0u);
    EXPECT_EQ(m.GetBrdf()->kind(), 4);
    EXPECT_EQ(m.GetChildName(0), x::string("./Reflectance/Null Texture"));
    ASSERT_EQ(m.GetParameterGroupCount(0), 1);
    EXPECT_EQ(m.GetParameterGroupName(0, 0), x::string("Reflectance"));
    ASSERT_EQ(m.GetGroupParameterCount(0, 0), 2);
    EXPECT_EQ(m.GetGroupParameterKind(0, 0, 0), Oxel::row_link);
    EXPECT_EQ(m.GetGroupParameterName(0, 0, 0), x::string("./Reflectance/Null Texture"));
    EXPECT_EQ(m.GetGroupParameterName(0, 1, 0), x::string("Index of Refraction"));
    EXPECT_EQ(m.GetGroupParameterKind(0, 2, 0), Oxel::row_none);
    x::any v;
    EXPECT_TRUE(m.GetParameter(x::string("anything@Base"), v, nullptr));
    EXPECT_FALSE(m.GetParameter(x::string("@Based"), v, nullptr));

    EXPECT_TRUE(set(m, "Index of Refraction", x::any(2)));
    EXPECT_EQ(get(m, "Index of Refraction").get_real(), 2.0f);
    for (const x::any& bad : {x::any(0.0f), x::any(-1.5f), x::any("1.5"), x::any(false)})
        EXPECT_FALSE(set(m, "Index of Refraction", bad));
    EXPECT_EQ(get(m, "Index of Refraction").get_real(), 2.0f);
    EXPECT_FALSE(set(m, "Index", x::any(1.5f)));

    // The plate bends no light: it encloses no medium, whatever its index.
    link(m, "./Reflectance/", colour(1, 1, 1));
    EXPECT_EQ(m.GetBrdf()->active_lobes(), reflection | transparent);
    EXPECT_EQ(m.GetBrdf()->index_of_refraction(nullptr), 0.0f);
}

TEST(ThinGlassMaterial, WindowPaneAtNormalIncidence) {
    Plate white;
    EXPECT_NEAR(white.reflectance(vec3(0, 0, 3)), 0.081682f, 1e-6f);
    EXPECT_NEAR(white.transmittance(vec3(0, 0, 3)), 0.918318f, 1e-6f);
    Plate grey(0.5f);
    EXPECT_NEAR(grey.reflectance(vec3(0, 0, 1)), 0.052342f, 1e-6f);
    EXPECT_NEAR(grey.transmittance(vec3(0, 0, 1)), 0.458534f, 1e-6f);
    // Both lobes asked for: the reflection alone answers.
    shading_color c;
    EXPECT_EQ(white.f.evaluate(vec3(0, 0, 1), white.hit, vec3(), c, reflection | transparent), reflection);
    EXPECT_NEAR(c.r, 0.081682f, 1e-6f);
    // The texture's colour is the plate's colour, not what it reflects.
    ASSERT_TRUE(grey.f.lobe_reflectance(vec3(0, 0, 1), grey.hit, c, transparent));
    EXPECT_EQ(c.r, 0.5f);
}

TEST(ThinGlassMaterial, PlateOpticsAreTheBouncesSummed) {
    const float indices[] = {1, 1.33f, 1.5f, 2.42f};
    const double angles[] = {0, 10, 30, 45, 60, 75, 85, 89, 89.9};
    for (float outer : {1.0f, 1.6f})
        for (float n : indices)
            for (float grey : {1.0f, 0.8f, 0.5f, 0.1f})
                for (double a : angles) {
                    SCOPED_TRACE(testing::Message() << "index " << n << " in " << outer << ", colour " << grey << ", "
                                                    << a << " degrees");
                    Plate p(grey, n, outer);
                    const vec3 d = direction(a);
                    const float r = p.reflectance(d), t = p.transmittance(d);
                    double expected_r, expected_t;
                    plate_by_bounces(d.z / x::length(d), outer, n, grey, expected_r, expected_t);
                    EXPECT_NEAR(r, expected_r, 1e-6);
                    EXPECT_NEAR(t, expected_t, 1e-6);
                    if (grey == 1) {
                        EXPECT_NEAR(r + t, 1, 1e-6);
                    }
                    // The same from the other side of the plate.
                    EXPECT_NEAR(p.reflectance(vec3(d.x, d.y, -d.z)), r, 1e-6);
                }
}

// Where no light enters the glass the plate is a mirror: a direction in its plane, and
// past the critical angle of glass thinner than the medium around it.
TEST(ThinGlassMaterial, DegenerateDirectionsMirror) {
    Plate p;
    EXPECT_EQ(p.reflectance(vec3(1, 0, 0)), 1.0f);
    EXPECT_EQ(p.transmittance(vec3(1, 0, 0)), 0.0f);
    Plate thin(1, 1.33f, 1.5f);  // critical angle asin(1.33 / 1.5) = 62.5 degrees
    EXPECT_EQ(thin.reflectance(direction(70)), 1.0f);
    EXPECT_EQ(thin.transmittance(direction(70)), 0.0f);
    EXPECT_LT(thin.reflectance(direction(60)), 1.0f);
    auto record = thin.record();
    vec3 out;
    shading_color w;
    ASSERT_TRUE(thin.f.sample(direction(70), thin.hit, record, out, w));
    EXPECT_EQ(record.sampled_lobe, reflection);
    expect_colour(w, 1, 1, 1);
}

TEST(ThinGlassMaterial, TransmittedLightIsNotBent) {
    for (float n : {1.0f, 1.52f, 2.42f})
        for (double a : {0.0, 30.0, 80.0, 89.9}) {
            Plate p(0.999f, n);  // clear enough to let grazing light through
            auto record = p.record(transparent);
            const vec3 d = direction(a) * 2.5f;
            vec3 out;
            shading_color w;
            bool sampled = false;  // it survives with the plate's transmittance
            for (int i = 0; i < 1000 && !sampled; ++i) sampled = p.f.sample(d, p.hit, record, out, w);
            ASSERT_TRUE(sampled);
            EXPECT_EQ(record.sampled_lobe, transparent);
            EXPECT_EQ(out.x, -d.x);
            EXPECT_EQ(out.y, -d.y);
            EXPECT_EQ(out.z, -d.z);
            EXPECT_NEAR(w.r, 1, 1e-6);  // the whole transmittance, chosen with its own probability
        }
}

TEST(ThinGlassMaterial, BlackGlassScattersNothing) {
    Plate black(0);
    auto record = black.record();
    vec3 out;
    shading_color w;
    EXPECT_FALSE(black.f.sample(vec3(0, 0, 1), black.hit, record, out, w));
    EXPECT_EQ(record.survival_probability, 0.0f);
    EXPECT_EQ(black.f.roulette_reflectance(vec3(0, 0, 1), black.hit, record), 0.0f);
}

TEST(ThinGlassMaterial, BranchSeries) {
    Plate p;
    const vec3 d(0.6f, 0, 0.8f);
    const float r = p.reflectance(d), t = p.transmittance(d);
    auto record = p.record();
    record.roulette_cap = false;
    record.sample_index = 0;
    vec3 out;
    shading_color w;
    ASSERT_TRUE(p.f.sample_default(d, p.hit, record, out, w));
    EXPECT_EQ(record.sampled_lobe, reflection);
    EXPECT_NEAR(w.r, r, 1e-6f);
    EXPECT_NEAR(out.x, -0.6f, 1e-6f);
    EXPECT_EQ(record.sample_index, 1u);
    ASSERT_TRUE(p.f.sample_default(d, p.hit, record, out, w));
    EXPECT_EQ(record.sampled_lobe, transparent);
    EXPECT_NEAR(w.r, t, 1e-6f);
    EXPECT_NEAR(out.z, -0.8f, 1e-6f);
    EXPECT_EQ(record.sample_index, ~0u);

    // Under the cap each branch survives with probability min(2 Y, 1) and is divided by
    // it: a clear pane keeps all its light, a grey one its light on average.
    for (float grey : {1.0f, 0.3f}) {
        Plate q(grey);
        const float qr = q.reflectance(d), qt = q.transmittance(d);
        double sum_r = 0, sum_t = 0;
        const int n = 20000;
        for (int i = 0; i < n; ++i) {
            auto capped = q.record();
            capped.sample_index = 0;
            while (capped.sample_index != ~0u)
                if (q.f.sample_default(d, q.hit, capped, out, w)) (capped.sampled_lobe == reflection ? sum_r : sum_t) += w.r;
        }
        EXPECT_NEAR(sum_r / n, qr, 0.03 * qr) << grey;
        EXPECT_NEAR(sum_t / n, qt, 0.03 * qt) << grey;
    }
}

}  // namespace
