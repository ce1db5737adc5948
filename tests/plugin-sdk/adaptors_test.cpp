// The adaptors that present plug-in objects as the engine's emittance, material and
// texture templates, and the query accessors plug-ins read the engine's data with.
#include "core/kinds/all.h"
#include "plugin-sdk/adaptors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using OxelPlugin::Color;
using OxelPlugin::Vector;
using x::shading_color;
using x::vec3;

// A texture of one colour.
class Uniform : public x::texture {
public:
    explicit Uniform(shading_color c) : c_(c) {}
    // The point and the hit are ignored, so a colour read back through an adaptor tells which
    // component was asked, whatever the position.
    void evaluate(const vec3&, x::ShadingRecord&, shading_color& out) const override { out = c_; }

private:
    shading_color c_;
};

x::iconnector<x::texture> uniform(float r, float g, float b) {
    return x::iconnector<x::texture>::owning(new Uniform(shading_color(r, g, b)));
}

// Fields other than the shading frame's origin keep their defaults; a test that needs axes, a
// model frame or a ray origin sets them afterwards.
x::ShadingRecord hit_at(vec3 p) {
    x::ShadingRecord hit;
    hit.shading_frame.origin = p;
    return hit;
}

// Counts its deletions through the plug-in's own operation.
int deletions = 0;

// A texture plug-in that records what its query shows.
class ProbeTexture : public OxelPlugin::Texture {
public:
    // The answers are copied into fields during the call, so a test can compare them after
    // evaluate has returned. A null hit is recorded as well, since explicit coordinates come
    // without one.
    bool Evaluate(OxelPlugin::TextureQuery* q) override {
        coordinates = q->GetCoordinates();
        point = q->GetPoint();
        normal = q->GetNormal();
        direction = q->GetDirection();
        had_hit = q->hit != nullptr;
        q->SetColor({0.25f, 0.5f, 0.75f});
        return true;
    }
    // Counting here rather than in a destructor matters: a handle that deleted the object
    // directly, going round this operation, would leave the counter short.
    void Delete(OxelPlugin::Object* object) override {
        ++deletions;
        delete object;
    }
    Vector coordinates, point, normal, direction;
    bool had_hit = false;
};

// A material plug-in with two components that answers from its queries.
class ProbeMaterial : public OxelPlugin::Material {
public:
    std::int32_t GetComponentCount() override { return 2; }
    // With two components, lobe 2 gives the valid index 1, lobe 8 gives 5, which is past the
    // count, and other lobes give -1 for no component. The three answers exercise the three cases
    // of lobe_texture.
    std::int32_t GetLobeComponent(std::uint32_t lobe) override { return lobe == 2 ? 1 : lobe == 8 ? 5 : -1; }
    // 10 is 2 | 8, the two lobes that GetLobeComponent gives an index for.
    std::uint32_t GetActiveLobes() override { return 10; }
    std::int32_t Evaluate(OxelPlugin::MaterialQuery* q) override {
        q->SetColor({3, 3, 3});  // written even when nothing scatters
        return lobes;
    }
    bool Sample(std::int32_t counter, OxelPlugin::MaterialQuery* q) override {
        passed = counter;
        q->SetSampledDirection({0, 0, 1});
        return true;
    }
    // The numbers differ from each other, so a value that lands in the wrong field of the record
    // shows up in the test. The sample counts and the cap are read back for the opposite
    // direction, from record to plug-in.
    bool SampleWithRecord(OxelPlugin::MaterialQuery* q) override {
        q->SetSampledDirection({1, 0, 0});
        q->SetColor({0.5f, 0.5f, 0.5f});
        q->SetPdf(0.25f);
        q->SetProbability(0.5f);
        q->SetExtraPdfs(2, 3);
        diffuse = q->GetDiffuseSampleCount();
        specular = q->GetSpecularSampleCount();
        capped = q->IsProbabilityCapped();
        return true;
    }
    float GetPdf(OxelPlugin::MaterialQuery* q) override {
        q->SetPdf(9);  // lands in a copy: the caller's record is read-only
        return 0.125f;
    }
    void Delete(OxelPlugin::Object* object) override {
        ++deletions;
        delete object;
    }
    std::int32_t lobes = 0;
    // Starts at a value no test passes as a position, so a call that did not reach Sample cannot
    // look like a correct one.
    std::int32_t passed = 99;
    std::int32_t diffuse = -1, specular = -1;
    bool capped = false;
};

// A light plug-in that sends light only upwards.
class ProbeLight : public OxelPlugin::Light {
public:
    bool GetRadianceToPoint(OxelPlugin::LightQuery* q) override {
        // Refuses before writing a colour; a horizontal direction, z = 0, counts as refused too.
        if (q->GetDirection().z <= 0) return false;
        q->SetColor({1, 2, 3});
        return true;
    }
    bool SampleEmission(OxelPlugin::LightQuery* q) override {
        q->SetDirection({0, 0, 1});
        q->SetColor({4, 4, 4});
        q->SetPdf(0.5f);
        q->SetSampleWord(77);
        return true;
    }
    // Differs from the 0.5 that SampleEmission stores, so the test can tell this answer from the
    // pdf left in the record.
    float GetEmissionPdf(OxelPlugin::LightQuery*) override { return 0.3f; }
    void Delete(OxelPlugin::Object* object) override {
        ++deletions;
        delete object;
    }
};

TEST(TextureAdaptor, PlacesThePointBeforeAskingThePlugin) {
    auto* probe = new ProbeTexture;
    // The adaptor's handle owns the probe. The raw pointer stays usable for reading the recorded
    // fields just as long as the adaptor lives.
    OxelPlugin::BaseTexture adaptor(OxelPlugin::AdoptPluginObject<OxelPlugin::Texture>(probe));
    adaptor.scale = {2, 2, 2};
    adaptor.offset = {1, 0, 0};
    adaptor.local = false;

    x::ShadingRecord hit = hit_at({0.5f, -1, 3});
    // The normal is turned to +y because evaluate_at reports +z; a normal of +z here would not
    // show that it came from the hit.
    hit.shading_frame.z_axis = {0, 1, 0};
    shading_color out;
    adaptor.evaluate(vec3(0, 0, 1), hit, out);
    EXPECT_EQ(probe->coordinates.x, 2.0f);  // 2 * 0.5 + 1
    EXPECT_EQ(probe->coordinates.y, -2.0f);
    EXPECT_EQ(probe->coordinates.z, 6.0f);
    EXPECT_TRUE(probe->had_hit);
    EXPECT_EQ(probe->point.x, 0.5f);  // the hit point itself
    EXPECT_EQ(probe->normal.y, 1.0f);
    EXPECT_EQ(out.r, 0.25f);
    EXPECT_EQ(out.b, 0.75f);

    // Local: the same map of the hit point in the model's frame (here shifted by 10 in x).
    adaptor.local = true;
    // The hit point moves by the same 10 as the model's origin, so its local x is 10.5 - 10 = 0.5
    // and 2 * 0.5 + 1 = 2 again. Using the world point by mistake would give 22.
    hit.model_frame.origin = {10, 0, 0};
    x::ShadingRecord local_hit = hit_at({10.5f, -1, 3});
    local_hit.model_frame = hit.model_frame;
    adaptor.evaluate(vec3(0, 0, 1), local_hit, out);
    EXPECT_EQ(probe->coordinates.x, 2.0f);
    EXPECT_EQ(probe->coordinates.y, -2.0f);
    EXPECT_EQ(probe->coordinates.z, 6.0f);
    // Evaluating in local mode also marks the record's local point as valid, unlike the query's
    // GetLocalPoint, which stores the point without marking it.
    EXPECT_TRUE(local_hit.local_point_valid);

    // Explicit coordinates: no hit, the point is the coordinates, the normal up.
    adaptor.evaluate_at(1, 2, 3, out);
    // Scale and offset still apply: 2 * 1 + 1 = 3, 2 * 2 = 4, 2 * 3 = 6. The adaptor is still in
    // local mode here, but there is no hit and so no model frame to go through.
    EXPECT_EQ(probe->coordinates.x, 3.0f);
    EXPECT_EQ(probe->coordinates.y, 4.0f);
    EXPECT_EQ(probe->coordinates.z, 6.0f);
    EXPECT_FALSE(probe->had_hit);
    EXPECT_EQ(probe->point.x, 3.0f);
    EXPECT_EQ(probe->point.z, 6.0f);
    EXPECT_EQ(probe->normal.z, 1.0f);
    EXPECT_EQ(probe->direction.z, 1.0f);

    EXPECT_EQ(adaptor.kind(), 10000);
    EXPECT_EQ(adaptor.color_model(), 2);
    EXPECT_FALSE(adaptor.is_black());
    EXPECT_FALSE(adaptor.is_uniform());
    EXPECT_TRUE(adaptor.is_procedural());
    EXPECT_TRUE(adaptor.is_view_dependent());  // the query shows the plug-in the view
}

TEST(TextureAdaptor, WithoutPluginObjectAnswersBlack) {
    OxelPlugin::BaseTexture adaptor;
    // Starts white, so the zeros below show that black was written and not that the colour was
    // left alone.
    shading_color out(1, 1, 1);
    adaptor.evaluate_at(0, 0, 0, out);
    EXPECT_EQ(out.r, 0.0f);
    EXPECT_EQ(out.g, 0.0f);
    EXPECT_EQ(out.b, 0.0f);
}

TEST(Adaptors, ReleasingTheLastReferenceDeletesThroughThePlugin) {
    // The counter is shared by the whole program and other tests delete probes too, so it is reset
    // here; the checks below then count up from zero.
    deletions = 0;
    { OxelPlugin::BaseTexture adaptor(OxelPlugin::AdoptPluginObject<OxelPlugin::Texture>(new ProbeTexture)); }
    EXPECT_EQ(deletions, 1);
    { OxelPlugin::BaseMaterial adaptor(OxelPlugin::AdoptPluginObject<OxelPlugin::Material>(new ProbeMaterial)); }
    EXPECT_EQ(deletions, 2);
    { OxelPlugin::BaseLight adaptor(OxelPlugin::AdoptPluginObject<OxelPlugin::Light>(new ProbeLight)); }
    EXPECT_EQ(deletions, 3);

    // A further reference keeps the object: the adaptor drops only its own, and the
    // last handle to go deletes it, once.
    x::iconnector<OxelPlugin::Material> kept = OxelPlugin::AdoptPluginObject<OxelPlugin::Material>(new ProbeMaterial);
    {
        OxelPlugin::BaseMaterial adaptor(kept);
        // The word reads 10 while two handles hold the object and 6 once the adaptor is gone, so
        // one reference is worth 4 in it.
        EXPECT_EQ(kept.word(), 10u);
    }
    EXPECT_EQ(deletions, 3);
    EXPECT_EQ(kept.word(), 6u);
    kept.release();
    EXPECT_EQ(deletions, 4);

    // A handle made by the engine's plain owning block is also handed back to the plug-in.
    { OxelPlugin::BaseMaterial adaptor(x::iconnector<OxelPlugin::Material>::owning(new ProbeMaterial)); }
    EXPECT_EQ(deletions, 5);
}

TEST(MaterialAdaptor, ForwardsEachCallToItsSlot) {
    auto* probe = new ProbeMaterial;
    OxelPlugin::BaseMaterial m(OxelPlugin::AdoptPluginObject<OxelPlugin::Material>(probe));
    // The adaptor takes the number of its component slots from the plug-in's GetComponentCount.
    ASSERT_EQ(m.components.count(), 2u);
    x::ShadingRecord hit = hit_at({0, 0, 0});
    vec3 v(0, 0, 1), l(0, 0, 1);
    shading_color out;

    // can_scatter follows the lobes evaluate reports, whatever colour it writes.
    probe->lobes = 0;
    EXPECT_EQ(m.evaluate(v, hit, l, out, ~0u), 0u);
    EXPECT_EQ(out.r, 3.0f);
    EXPECT_FALSE(m.can_scatter(v, hit, l, ~0u));
    probe->lobes = 2;
    EXPECT_TRUE(m.can_scatter(v, hit, l, ~0u));

    // sample_default passes the record's position and advances it, unless finished.
    x::ScatterRecord record;
    record.sample_index = 2;
    vec3 sampled;
    EXPECT_TRUE(m.sample_default(v, hit, record, sampled, out));
    EXPECT_EQ(probe->passed, 2);
    EXPECT_EQ(record.sample_index, 3u);
    EXPECT_EQ(sampled.z, 1.0f);
    // ~0u stands for a finished record. As a signed number the plug-in sees it as -1, and adding
    // one would wrap it to 0, which would start the sequence again.
    record.sample_index = ~0u;
    m.sample_default(v, hit, record, sampled, out);
    EXPECT_EQ(probe->passed, -1);
    EXPECT_EQ(record.sample_index, ~0u);

    // sample: the record is the plug-in's to read and fill.
    x::ScatterRecord r2;
    // The mask asks for diffuse alone, so the plug-in reads 4 diffuse samples but 0 specular ones,
    // although the record holds 6.
    r2.lobe_mask = x::lobe::diffuse;
    r2.diffuse_samples = 4;
    r2.specular_samples = 6;
    EXPECT_TRUE(m.sample(v, hit, r2, sampled, out));
    EXPECT_EQ(sampled.x, 1.0f);
    EXPECT_EQ(out.g, 0.5f);
    EXPECT_EQ(r2.pdf, 0.25f);
    EXPECT_EQ(r2.survival_probability, 0.5f);
    EXPECT_EQ(r2.forward_pdf, 2.0f);
    EXPECT_EQ(r2.reverse_pdf, 3.0f);
    EXPECT_EQ(probe->diffuse, 4);
    EXPECT_EQ(probe->specular, 0);  // specular not requested
    EXPECT_TRUE(probe->capped);

    const x::ScatterRecord r3;
    EXPECT_EQ(m.pdf(v, hit, r3, l, false), 0.125f);
    // 1 is the value of a fresh record; a 9 here would mean that the plug-in's SetPdf had reached
    // the caller's record.
    EXPECT_EQ(r3.pdf, 1.0f);

    EXPECT_EQ(m.kind(), 10000);
    EXPECT_EQ(m.active_lobes(), 10u);
}

TEST(MaterialAdaptor, LobeTexturesAndComponentColours) {
    auto* probe = new ProbeMaterial;
    OxelPlugin::BaseMaterial m(OxelPlugin::AdoptPluginObject<OxelPlugin::Material>(probe));
    m.components[0] = uniform(1, 1, 1);
    m.components[1] = uniform(0, 1, 0);

    // Lobe 2 names component 1; lobe 8 names 5, past the count; others name none.
    EXPECT_TRUE(m.lobe_texture(2) == m.components[1]);
    EXPECT_TRUE(m.lobe_texture(8).empty());
    EXPECT_TRUE(m.lobe_texture(1).empty());
    x::ShadingRecord hit = hit_at({0, 0, 0});
    shading_color c(7, 7, 7);
    EXPECT_TRUE(m.GetLobeColor(hit, c, 2));
    EXPECT_EQ(c.g, 1.0f);
    c = shading_color(7, 7, 7);
    // When a lobe has no texture the call returns false and leaves the colour as it was, so the 7
    // survives. GetComponentColor below differs: it writes black.
    EXPECT_FALSE(m.GetLobeColor(hit, c, 8));
    EXPECT_EQ(c.r, 7.0f);

    Vector given{0, 0, 1};
    OxelPlugin::MaterialQuery q{nullptr, &given, &hit, nullptr, nullptr, &m};
    struct Row {
        std::int32_t index;
        float luminance, red, green;
    };
    // Pure green gives its luminance weight, 0.670107, and white gives 1. Index 2 equals the count
    // and -1 lies below it; both return 0 and overwrite the 5s with black.
    const Row rows[] = {{0, 1.0f, 1, 1}, {1, 0.670107f, 0, 1}, {2, 0, 0, 0}, {-1, 0, 0, 0}};
    for (const Row& r : rows) {
        Color out{5, 5, 5};
        float y = OxelPlugin::MaterialQuery::GetComponentColor(r.index, &q, &out);
        EXPECT_NEAR(y, r.luminance, 1e-6) << r.index;
        EXPECT_EQ(out.red, r.red) << r.index;
        EXPECT_EQ(out.green, r.green) << r.index;
    }

    // Component colours pass the materials' colour hook.
    Oxel::ColorHook saved = Oxel::Material::color_hook();
    // Squaring leaves 0 and 1 unchanged, so the rows above could not show the hook at work; 0.5
    // becomes 0.25 in both the colour and the luminance.
    Oxel::Material::color_hook().square = true;
    m.components[0] = uniform(0.5f, 0.5f, 0.5f);
    Color out;
    float y = OxelPlugin::MaterialQuery::GetComponentColor(0, &q, &out);
    // The hook is shared by materials at large, so it is put back before the checks, and tests
    // that run later see the old one.
    Oxel::Material::color_hook() = saved;
    EXPECT_EQ(out.red, 0.25f);
    EXPECT_NEAR(y, 0.25f, 1e-6);
}

TEST(LightAdaptor, ForwardsAndKeepsItsOwnAnswers) {
    OxelPlugin::BaseLight light(OxelPlugin::AdoptPluginObject<OxelPlugin::Light>(new ProbeLight));
    x::ShadingRecord hit = hit_at({0, 0, 0});
    shading_color out;
    EXPECT_TRUE(light.radiance_to_point(hit, vec3(0, 0, 1), out));
    EXPECT_EQ(out.b, 3.0f);
    // Agrees with the plug-in's own test on z: a slanted direction with z = 1 is accepted, the
    // downward one refused.
    EXPECT_TRUE(light.emits_towards(hit, vec3(0, 0.1f, 1)));
    EXPECT_FALSE(light.emits_towards(hit, vec3(0, 0, -1)));
    EXPECT_FALSE(light.nominal_radiance(hit, out));

    x::EmissionRecord record;
    vec3 direction;
    EXPECT_TRUE(light.sample_emission(hit, record, direction, out));
    EXPECT_EQ(direction.z, 1.0f);
    EXPECT_EQ(out.g, 4.0f);
    EXPECT_EQ(record.pdf, 0.5f);
    EXPECT_EQ(record.reserved, 77u);
    // The answer comes from GetEmissionPdf, not from the 0.5 the sampling call has just stored in
    // the record.
    EXPECT_EQ(light.emission_pdf(hit, record, direction), 0.3f);

    EXPECT_EQ(light.kind(), 10000);
    EXPECT_TRUE(light.is_inverse_square());
    EXPECT_FLOAT_EQ(light.attenuation(2), 0.25f);
    // The distance is the length of the vector, 5 for (0, 3, 4), hence 1 / 25.
    EXPECT_FLOAT_EQ(light.attenuation_at(vec3(0, 3, 4)), 1.0f / 25);
    light.attenuation_max = 0.5f;
    EXPECT_FALSE(light.is_inverse_square());
    // Uncapped, 1 / (0.1 * 0.1) would be 100; the maximum cuts it to 0.5. With such a cap the
    // falloff no longer counts as inverse square.
    EXPECT_EQ(light.attenuation(0.1f), 0.5f);
    EXPECT_FALSE(light.is_constant());
    EXPECT_FALSE(light.is_black());
    // A zero scale makes the light black by itself, whatever the plug-in would answer.
    light.scale = 0;
    EXPECT_TRUE(light.is_black());
}

TEST(LightAdaptor, WithoutPluginObjectAnswersNothing) {
    OxelPlugin::BaseLight light;
    x::ShadingRecord hit = hit_at({0, 0, 0});
    shading_color out;
    x::EmissionRecord record;
    vec3 direction;
    EXPECT_FALSE(light.radiance_to_point(hit, vec3(0, 0, 1), out));
    EXPECT_FALSE(light.emits_towards(hit, vec3(0, 0, 1)));
    EXPECT_FALSE(light.sample_emission(hit, record, direction, out));
    EXPECT_EQ(light.emission_pdf(hit, record, direction), 0.0f);
    EXPECT_EQ(light.components.count(), 0u);
    EXPECT_EQ(light.scale, 1.0f);
}

TEST(Queries, HitAccessors) {
    x::ShadingRecord hit = hit_at({1, 2, 3});
    // The axes are a cyclic permutation of the world's, so a mixed-up axis or a skipped
    // transformation changes the results below.
    hit.shading_frame.x_axis = {0, 1, 0};
    hit.shading_frame.y_axis = {0, 0, 1};
    hit.shading_frame.z_axis = {1, 0, 0};
    hit.model_frame.origin = {1, 0, 0};
    hit.ray_origin = {5, 5, 5};

    OxelPlugin::LightQuery lq{nullptr, &hit, nullptr, nullptr, nullptr};
    EXPECT_EQ(lq.GetPoint().z, 3.0f);
    EXPECT_EQ(lq.GetNormal().x, 1.0f);
    Vector local = lq.GetLocalPoint();
    // World (1, 2, 3) less the model's origin (1, 0, 0) leaves (0, 2, 3).
    EXPECT_EQ(local.x, 0.0f);
    EXPECT_EQ(local.y, 2.0f);
    EXPECT_FALSE(hit.local_point_valid);  // stored, not marked valid
    EXPECT_EQ(hit.local_point.y, 2.0f);

    // A direction in the shading frame carried to world axes.
    Vector d{1, 2, 3};
    OxelPlugin::TextureQuery tq{&d, &hit, nullptr, nullptr, nullptr};
    Vector w = tq.GetWorldDirection();
    // 1 * (0, 1, 0) + 2 * (0, 0, 1) + 3 * (1, 0, 0) = (3, 1, 2).
    EXPECT_EQ(w.x, 3.0f);
    EXPECT_EQ(w.y, 1.0f);
    EXPECT_EQ(w.z, 2.0f);
    EXPECT_EQ(tq.GetRayOrigin().x, 5.0f);
    OxelPlugin::TextureQuery no_hit{&d, nullptr, nullptr, nullptr, nullptr};
    // Without a hit there is no frame to turn the direction by, so it comes back as given; the ray
    // origin falls back to a fixed point with z = 1.
    EXPECT_EQ(no_hit.GetWorldDirection().x, 1.0f);
    EXPECT_EQ(no_hit.GetRayOrigin().z, 1.0f);

    // Light component colours through the emittances' hook; black past the count.
    OxelPlugin::BaseLight light;
    // An adaptor without a plug-in starts with no components, so room is made first, then the
    // count is raised, and the slot is assigned last.
    light.components.reallocate(1);
    light.components.set_count(1);
    light.components[0] = uniform(0.5f, 1, 0);
    OxelPlugin::LightQuery cq{nullptr, &hit, nullptr, nullptr, &light};
    Color c;
    OxelPlugin::LightQuery::GetComponentColor(0, &cq, &c);
    EXPECT_EQ(c.red, 0.5f);
    EXPECT_EQ(c.green, 1.0f);
    // The colour still holds 0.5 and 1 from the call before, so the zeros show that an index equal
    // to the count writes black.
    OxelPlugin::LightQuery::GetComponentColor(1, &cq, &c);
    EXPECT_EQ(c.red, 0.0f);
    EXPECT_EQ(c.green, 0.0f);
}

}  // namespace
