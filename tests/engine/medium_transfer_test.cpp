// Media along path segments: which medium each operation chooses, transmittance and
// in-scattering with the per-thread nesting bound, and the fall-backs.
#include "core/kinds/appearance/interior.h"
#include "core/math/ray.h"
#include "core/shading/hit/hitrecord.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/model.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Oxel::GlobalSettings;
using Oxel::Handle;
using x::shading_color;
using x::vec3;

// A medium whose transmittance is `tint` and whose in-scattered light is `glow`;
// it records the segments it was asked about. With `nested` set, its in-scattering
// asks the settings for a nested segment, as a fog's single scattering does.
struct Fog : Oxel::Interior {
    shading_color tint, glow;
    bool answers = true;
    GlobalSettings* nested = nullptr;
    mutable std::vector<std::pair<vec3, vec3>> asked;
    mutable shading_color nested_light{0, 0, 0};
    mutable unsigned counter_seen = 99;

    Fog(shading_color t, shading_color g) : tint(t), glow(g) {}
    bool ComputeTransmittance(const vec3& a, const vec3& b, shading_color& out) const override {
        asked.push_back({a, b});
        if (answers) out = tint;
        return answers;
    }
    bool ComputeInScattering(const vec3& a, const vec3& b, shading_color& out, x::random* g,
                             int thread) const override {
        counter_seen = nested ? nested->transferDepthCounters[thread] : 99;
        if (nested) {
            shading_color t(1, 1, 1);
            nested->ApplyMediumToInfinity(x::Ray{a, b, b - a, 0, 0}, &t, &nested_light, g,
                                          static_cast<unsigned>(thread));
        }
        if (answers) out = glow;
        return answers;
    }
};

struct Scene {
    GlobalSettings settings;
    Fog* global = new Fog({0.5f, 0.5f, 0.5f}, {1, 0, 0});
    Fog* fog_a = new Fog({0.25f, 0.25f, 0.25f}, {0, 1, 0});
    Fog* fog_b = new Fog({0.125f, 0.125f, 0.125f}, {0, 0, 1});
    Fog* fog_m = new Fog({0.0625f, 0.0625f, 0.0625f}, {1, 1, 1});
    Handle keep_m = Handle::owning(fog_m);
    Oxel::Model model_a, model_b, bare;
    x::HitRecord a, b;
    Oxel::MediumPoint m;

    Scene() {
        settings.globalMedium = Handle::owning(global);
        model_a.interior = Handle::owning(fog_a);
        model_b.interior = Handle::owning(fog_b);
        // Hit a at the origin facing +z, hit b at (0, 0, 2) facing +z.
        a.model = &model_a;
        a.shading.shading_frame.origin = vec3(0, 0, 0);
        a.shading.geometric_frame.z_axis = vec3(0, 0, 1);
        b.model = &model_b;
        b.shading.shading_frame.origin = vec3(0, 0, 2);
        b.shading.geometric_frame.z_axis = vec3(0, 0, 1);
        m.position = vec3(0, 0, 1);
    }
    // The medium whose tint T ended with, by its red channel.
    const char* used(const shading_color& T) const {
        if (T.r == 1) return "none";
        if (T.r == global->tint.r) return "global";
        if (T.r == fog_a->tint.r) return "a";
        if (T.r == fog_b->tint.r) return "b";
        if (T.r == fog_m->tint.r) return "m";
        return "?";
    }
};

// The segment a -> b goes along both normals: it leaves a along its normal and
// arrives at b along its normal, so b's object holds it; flipping b's normal hands
// the segment to the global medium, flipping a's to a.
TEST(MediumTransfer, ChoiceOfMedium) {
    Scene s;
    auto run = [&](auto op) {
        shading_color T(1, 1, 1);
        op(&T);
        return std::string(s.used(T));
    };
    x::random* g = nullptr;
    EXPECT_EQ(run([&](shading_color* T) { s.settings.ApplyMediumBetweenVertices(s.a, s.b, T, nullptr, g, 0); }), "b");
    s.a.shading.geometric_frame.z_axis = vec3(0, 0, -1);
    EXPECT_EQ(run([&](shading_color* T) { s.settings.ApplyMediumBetweenVertices(s.a, s.b, T, nullptr, g, 0); }), "a");
    // GetMediumTransmittance tries b first.
    EXPECT_EQ(std::string(s.used(s.settings.GetMediumTransmittance(s.a, s.b))), "b");
    s.b.shading.geometric_frame.z_axis = vec3(0, 0, -1);
    EXPECT_EQ(std::string(s.used(s.settings.GetMediumTransmittance(s.a, s.b))), "a");
    s.a.shading.geometric_frame.z_axis = vec3(0, 0, 1);
    EXPECT_EQ(run([&](shading_color* T) { s.settings.ApplyMediumBetweenVertices(s.a, s.b, T, nullptr, g, 0); }),
              "global");
    // A leading interior reference wins: b's before a's.
    s.a.medium = s.fog_m;
    EXPECT_EQ(std::string(s.used(s.settings.GetMediumTransmittance(s.a, s.b))), "m");
    s.a.medium = nullptr;

    // From the camera at z = 5 down to b (normal +z): arriving against the normal,
    // outside b; from below, inside.
    EXPECT_EQ(run([&](shading_color* T) { s.settings.ApplyMediumFromCamera(vec3(0, 0, -5), s.b, T, nullptr, g, 0); }),
              "global");
    s.b.shading.geometric_frame.z_axis = vec3(0, 0, 1);
    EXPECT_EQ(run([&](shading_color* T) { s.settings.ApplyMediumFromCamera(vec3(0, 0, 5), s.b, T, nullptr, g, 0); }),
              "global");
    EXPECT_EQ(run([&](shading_color* T) { s.settings.ApplyMediumFromCamera(vec3(0, 0, -5), s.b, T, nullptr, g, 0); }),
              "b");
    // Leaving a against its normal runs inside a; along it, outside.
    EXPECT_EQ(run([&](shading_color* T) { s.settings.ApplyMediumToPoint(s.a, vec3(0, 0, -3), T, nullptr, g, 0); }), "a");
    EXPECT_EQ(run([&](shading_color* T) { s.settings.ApplyMediumToPoint(s.a, vec3(0, 0, 3), T, nullptr, g, 0); }),
              "global");
    // An object without an interior holds a segment that crosses no medium at all.
    s.a.model = &s.bare;
    EXPECT_EQ(run([&](shading_color* T) { s.settings.ApplyMediumToPoint(s.a, vec3(0, 0, -3), T, nullptr, g, 0); }),
              "none");
    s.a.model = &s.model_a;

    // Medium points: their own medium, else the other's, else the global medium.
    Oxel::MediumPoint empty;
    EXPECT_EQ(run([&](shading_color* T) { s.settings.ApplyMediumBetweenMediumPoints(s.m, empty, T, nullptr, g, 0); }),
              "global");
    s.m.medium = s.fog_m;
    EXPECT_EQ(run([&](shading_color* T) { s.settings.ApplyMediumBetweenMediumPoints(empty, s.m, T, nullptr, g, 0); }),
              "m");
    EXPECT_EQ(run([&](shading_color* T) { s.settings.ApplyMediumFromMediumPointToPoint(s.m, vec3(), T, nullptr, g, 0); }),
              "m");
    EXPECT_EQ(run([&](shading_color* T) { s.settings.ApplyMediumFromPointToMediumPoint(vec3(), empty, T, nullptr, g, 0); }),
              "global");
    // Vertex a (normal +z) towards m at z = 1: along the normal, so m's medium; the
    // other way round the vertex is tried second.
    EXPECT_EQ(run([&](shading_color* T) { s.settings.ApplyMediumFromVertexToMediumPoint(s.a, s.m, T, nullptr, g, 0); }),
              "m");
    s.m.position = vec3(0, 0, -1);
    EXPECT_EQ(run([&](shading_color* T) { s.settings.ApplyMediumFromVertexToMediumPoint(s.a, s.m, T, nullptr, g, 0); }),
              "a");
    EXPECT_EQ(run([&](shading_color* T) { s.settings.ApplyMediumFromMediumPointToVertex(s.m, s.a, T, nullptr, g, 0); }),
              "m");
    s.m.medium = nullptr;
    EXPECT_EQ(run([&](shading_color* T) { s.settings.ApplyMediumFromMediumPointToVertex(s.m, s.a, T, nullptr, g, 0); }),
              "a");
}

// Depth 1: the outermost segment adds its in-scattered light, a nested one only its
// transmittance; the counter is 1 during the outer call and 0 after it.
TEST(MediumTransfer, InScatteringNestsOnceAtDepthOne) {
    Scene s;
    s.global->nested = &s.settings;
    shading_color T(1, 1, 1), L(0.5f, 0.5f, 0.5f);
    s.settings.ApplyMediumToInfinity(x::Ray{vec3(1, 2, 3), vec3(), vec3(0, 0, 2), 0, 0}, &T, &L, nullptr, 0);
    EXPECT_EQ(T.r, 0.5f);
    EXPECT_EQ(L.r, 1.5f);
    EXPECT_EQ(L.g, 0.5f);
    EXPECT_EQ(s.global->counter_seen, 1u);
    EXPECT_TRUE(s.global->nested_light.is_black());
    EXPECT_EQ(s.settings.transferDepthCounters[0], 0u);
    // The end lies 10000 along the unit direction; the nested call asked too.
    ASSERT_EQ(s.global->asked.size(), 2u);
    EXPECT_EQ(s.global->asked[0].second, vec3(1, 2, 10003));

    // Depth 2 lets the nested call add its light.
    s.settings.transferRecursionDepth = 2;
    L = shading_color(0, 0, 0);
    s.settings.ApplyMediumToInfinity(x::Ray{vec3(), vec3(), vec3(1, 0, 0), 0, 0}, nullptr, &L, nullptr, 0);
    EXPECT_EQ(s.global->nested_light.r, 1.0f);
    EXPECT_EQ(s.settings.transferDepthCounters[0], 0u);
}

TEST(MediumTransfer, DepthZeroRefusalsAndMissingMedia) {
    for (std::int32_t depth : {0, -1}) {
        Scene s;
        s.settings.transferRecursionDepth = depth;
        shading_color T(1, 1, 1), L(0, 0, 0);
        s.settings.ApplyMediumToInfinity(x::Ray{vec3(), vec3(), vec3(0, 0, 1), 0, 0}, &T, &L, nullptr, 0);
        EXPECT_EQ(T.g, 0.5f) << depth;
        EXPECT_TRUE(L.is_black()) << depth;
    }
    // A thread beyond the counters gets transmittance and no in-scattering.
    Scene s;
    shading_color T(1, 1, 1), L(0, 0, 0);
    s.settings.ApplyMediumToInfinity(x::Ray{vec3(), vec3(), vec3(0, 0, 1), 0, 0}, &T, &L, nullptr, 7);
    EXPECT_EQ(T.g, 0.5f);
    EXPECT_TRUE(L.is_black());
    // A zero direction ends the segment at its origin.
    s.global->asked.clear();
    s.settings.ApplyMediumToInfinity(x::Ray{vec3(4, 5, 6), vec3(), vec3(), 0, 0}, &T, nullptr, nullptr, 0);
    ASSERT_EQ(s.global->asked.size(), 1u);
    EXPECT_EQ(s.global->asked[0].second, vec3(4, 5, 6));
    // A medium that refuses leaves T as it was and adds nothing; its transmittance
    // reads as clear.
    s.global->answers = false;
    T = shading_color(1, 1, 1);
    s.settings.ApplyMediumToInfinity(x::Ray{vec3(), vec3(), vec3(0, 0, 1), 0, 0}, &T, &L, nullptr, 0);
    EXPECT_EQ(T.b, 1.0f);
    EXPECT_TRUE(L.is_black());
    x::HitRecord far = s.b;
    far.model = nullptr;
    shading_color clear = s.settings.GetMediumTransmittance(s.b, far);
    EXPECT_EQ(clear.r, 1.0f);
    // Without a global medium nothing changes.
    s.settings.globalMedium = Handle();
    T = shading_color(0.75f, 0.75f, 0.75f);
    s.settings.ApplyMediumToInfinity(x::Ray{vec3(), vec3(), vec3(0, 0, 1), 0, 0}, &T, &L, nullptr, 0);
    EXPECT_EQ(T.r, 0.75f);
    EXPECT_TRUE(L.is_black());
    EXPECT_EQ(s.settings.GetMediumTransmittance(s.b, far).g, 1.0f);
}

// --- the path tracers' segment media ---

// The medium of a segment x -> y: y's own medium, else x's; else the object y is
// entered through (along its normal), else the one x is left into (against its
// normal); else the global medium. An object without an interior holds none.
TEST(MediumTransfer, SegmentMediumInAllFourCases) {
    Scene s;
    EXPECT_EQ(s.settings.GetSegmentMedium(s.a, s.b), s.fog_b);  // entering b along its normal
    s.b.shading.geometric_frame.z_axis = vec3(0, 0, -1);
    EXPECT_EQ(s.settings.GetSegmentMedium(s.a, s.b), s.global);
    s.a.shading.geometric_frame.z_axis = vec3(0, 0, -1);
    EXPECT_EQ(s.settings.GetSegmentMedium(s.a, s.b), s.fog_a);  // leaving a against its normal
    s.a.medium = s.fog_m;
    EXPECT_EQ(s.settings.GetSegmentMedium(s.a, s.b), s.fog_m);
    s.b.medium = s.fog_b;
    EXPECT_EQ(s.settings.GetSegmentMedium(s.a, s.b), s.fog_b);
    s.a.medium = s.b.medium = nullptr;
    s.a.model = &s.bare;
    EXPECT_EQ(s.settings.GetSegmentMedium(s.a, s.b), nullptr);
    s.settings.globalMedium = Handle();
    s.a.model = &s.model_a;
    s.a.shading.geometric_frame.z_axis = vec3(0, 0, 1);
    EXPECT_EQ(s.settings.GetSegmentMedium(s.a, s.b), nullptr);
}

// The transparent hits between two vertices, found far one first, are sorted from
// the start before the pieces' media multiply: a -> near in the global medium, near
// -> far inside near's object, far -> b inside far's.
TEST(MediumTransfer, ThroughHitsSortsFromTheStart) {
    Scene s;
    Oxel::Model near_model, far_model;
    near_model.interior = Handle::owning(new Fog({0.25f, 0.25f, 0.25f}, {0, 0, 0}));
    far_model.interior = Handle::owning(new Fog({0.125f, 0.125f, 0.125f}, {0, 0, 0}));
    auto hit = [](Oxel::Model* m, float z) {
        x::HitRecord h;
        h.model = m;
        h.shading.shading_frame.origin = vec3(0, 0, z);
        h.shading.geometric_frame.z_axis = vec3(0, 0, -1);  // facing a
        return h;
    };
    x::HitRecord start = hit(nullptr, 0), end = hit(nullptr, 3);
    x::array<x::HitRecord> hits;
    hits.push_back(hit(&far_model, 2));
    hits.push_back(hit(&near_model, 1));
    const shading_color t = s.settings.GetMediumTransmittanceThroughHits(start, end, hits);
    EXPECT_FLOAT_EQ(t.r, 0.5f * 0.25f * 0.125f);
    EXPECT_EQ(hits[0].model, &near_model);
    // Unsorted, far -> near would have run inside far's object the wrong way round.
    // Equal distances keep their order; one hit needs no sorting.
    x::array<x::HitRecord> one;
    one.push_back(hit(&near_model, 1));
    EXPECT_FLOAT_EQ(s.settings.GetMediumTransmittanceThroughHits(start, end, one).r, 0.5f * 0.25f);
    x::array<x::HitRecord> none;
    EXPECT_FLOAT_EQ(s.settings.GetMediumTransmittanceThroughHits(start, end, none).r, 0.5f);
}

// Only the global medium, from the origin 10000 units along the direction; a
// direction of no length ends where it starts.
TEST(MediumTransfer, ToInfinity) {
    Scene s;
    EXPECT_EQ(s.settings.GetMediumTransmittanceToInfinity(x::Ray{vec3(1, 2, 3), vec3(), vec3(0, 0, 2), 0, 0}).r, 0.5f);
    ASSERT_EQ(s.global->asked.size(), 1u);
    EXPECT_EQ(s.global->asked[0].second, vec3(1, 2, 10003));
    s.settings.GetMediumTransmittanceToInfinity(x::Ray{vec3(4, 5, 6), vec3(), vec3(), 0, 0});
    EXPECT_EQ(s.global->asked.back().second, vec3(4, 5, 6));
    s.settings.globalMedium = Handle();
    EXPECT_TRUE(s.settings.GetMediumTransmittanceToInfinity(x::Ray{vec3(), vec3(), vec3(0, 0, 1), 0, 0}).is_white());
}

// A medium that draws its scattering point half-way, or refuses.
struct HalfWay : Fog {
    HalfWay() : Fog({1, 1, 1}, {0, 0, 0}) {}
    bool refuses = false;
    mutable x::Ray seen;
    bool SampleDistance(const x::Ray& ray, x::ScatterRecord& record, shading_color& weight, vec3& point) const override {
        seen = ray;
        if (refuses) return false;
        point = ray.origin + ray.direction * 0.5f;
        weight = shading_color(2, 2, 2);
        record.pdf = 0.75f;
        return true;
    }
};

// Sampling a medium vertex between two vertices: the medium by the rule above, the
// bounded segment x -> y, and on success the out vertex (here y itself) becomes a
// medium vertex at the point; a refusal or no medium leaves it as it was.
TEST(MediumTransfer, SampleMediumVertex) {
    Scene s;
    auto* medium = new HalfWay;
    s.model_b.interior = Handle::owning(medium);
    x::ScatterRecord record;
    shading_color weight;
    x::HitRecord y = s.b;
    y.face_index = 7;
    ASSERT_TRUE(s.settings.SampleMediumVertex(s.a, y, record, weight, y));
    EXPECT_EQ(medium->seen.origin, vec3(0, 0, 0));
    EXPECT_EQ(medium->seen.end, vec3(0, 0, 2));
    EXPECT_EQ(medium->seen.direction, vec3(0, 0, 2));
    EXPECT_EQ(medium->seen.open_before + medium->seen.open_beyond, 0);
    EXPECT_EQ(y.medium, medium);
    EXPECT_EQ(y.model, nullptr);
    EXPECT_EQ(y.light, nullptr);
    EXPECT_EQ(y.model_index, -1);
    EXPECT_EQ(y.face_index, -1);
    EXPECT_EQ(y.shading.shading_frame.origin, vec3(0, 0, 1));
    EXPECT_EQ(y.shading.front_origin, vec3(0, 0, 1));
    EXPECT_EQ(y.shading.back_origin, vec3(0, 0, 1));
    EXPECT_EQ(weight.g, 2);
    EXPECT_EQ(record.pdf, 0.75f);

    medium->refuses = true;
    x::HitRecord untouched = s.b;
    EXPECT_FALSE(s.settings.SampleMediumVertex(s.a, untouched, record, weight, untouched));
    EXPECT_EQ(untouched.model, &s.model_b);
    s.b.model = &s.bare;  // an object without an interior: no medium at all
    EXPECT_FALSE(s.settings.SampleMediumVertex(s.a, s.b, record, weight, untouched));

    // Along a ray, the global medium only.
    auto* global = new HalfWay;
    s.settings.globalMedium = Handle::owning(global);
    x::HitRecord out;
    const x::Ray ray{vec3(0, 0, 0), vec3(0, 0, 4), vec3(0, 0, 4), 0, 1};
    ASSERT_TRUE(s.settings.SampleGlobalMediumVertex(ray, record, weight, out));
    EXPECT_EQ(out.medium, global);
    EXPECT_EQ(out.shading.shading_frame.origin, vec3(0, 0, 2));
    s.settings.globalMedium = Handle();
    EXPECT_FALSE(s.settings.SampleGlobalMediumVertex(ray, record, weight, out));
}

}  // namespace
