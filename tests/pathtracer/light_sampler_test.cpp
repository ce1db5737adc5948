// The light sampler: its tables for near, distant, soft and portal lights; emitter
// choice; emitter points uniform in area against SurfacePdf; emitted directions
// against Pdf (chi-square, and Pdf integrating to 1 with nothing outside where the
// sampler goes); the power an emitter's records carry.
#include "pathtracer/path_scene.h"

#include "core/geometry/mesh/mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

namespace {

using Oxel::PathTracer;
using Oxel::PathVertex;
using path_scene::At;
using path_scene::Builder;
using x::shading_color;
using x::vec3;

constexpr double pi = 3.14159265358979;

// The floor and the ceiling of the unit cube: a scene box of [0, 1]^3.
void UnitBox(Builder& b) {
    b.Quad({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, b.Grey(0.5f));
    b.Quad({0, 0, 1}, {1, 0, 0}, {0, 1, 0}, b.Grey(0.5f));
}

// Pearson's chi-square over bins with at least 5 expected (the others pooled into
// one); plausible unless the upper tail is below 1e-4 (Wilson-Hilferty).
::testing::AssertionResult Plausible(const std::vector<double>& observed, const std::vector<double>& expected) {
    double chi2 = 0, pooled_o = 0, pooled_e = 0;
    int bins = 0;
    for (std::size_t i = 0; i < observed.size(); ++i) {
        if (expected[i] < 5) {
            pooled_o += observed[i], pooled_e += expected[i];
            continue;
        }
        chi2 += (observed[i] - expected[i]) * (observed[i] - expected[i]) / expected[i];
        ++bins;
    }
    if (pooled_e >= 5) {
        chi2 += (pooled_o - pooled_e) * (pooled_o - pooled_e) / pooled_e;
        ++bins;
    } else if (pooled_o > 10 + 5 * pooled_e) {
        return ::testing::AssertionFailure() << pooled_o << " samples where " << pooled_e << " are expected";
    }
    const double k = bins - 1;
    if (k < 1) return ::testing::AssertionFailure() << "too few bins";
    const double z = (std::cbrt(chi2 / k) - (1 - 2 / (9 * k))) / std::sqrt(2 / (9 * k));
    if (z > 3.72) return ::testing::AssertionFailure() << "chi-square " << chi2 << " over " << k << " degrees (z " << z << ")";
    return ::testing::AssertionSuccess();
}

// 1 - z of a unit vector, exact for directions close to +z.
double OneMinusZ(const vec3& l) {
    return l.z > 0 ? (double(l.x) * l.x + double(l.y) * l.y) / (1 + l.z) : 1 - double(l.z);
}

// Directions binned by q = 1 - z in [0, q_max] (nq equal steps: equal solid angle)
// and azimuth (nphi), in the frame of each sample's emitter vertex (`own_frame`) or
// in `axes`. Expected counts are Pdf integrated over each bin (midpoint rule on an
// 8 x 8 grid, from the first sample's vertex); q beyond q_max is one more bin,
// integrated on a coarse grid. Pdf must also equal every sample's stored pdf and
// integrate to 1 over the sphere.
void ExpectDirectionsFollowPdf(PathTracer& tracer, bool own_frame, const x::transform& axes, double q_max, int samples,
                               const std::string& what, int nq = 8, int nphi = 8) {
    const Oxel::PathTracer::LightSampler& sampler = tracer.Sampler();
    x::EmissionRecord record = tracer.emissionSample;
    std::vector<double> observed(static_cast<std::size_t>(nq * nphi + 1), 0), expected(observed.size(), 0);
    x::HitRecord first;
    x::transform first_frame;
    int mismatched = 0;
    for (int s = 0; s < samples; ++s) {
        x::HitRecord hit;
        PathVertex point, direction;
        vec3 origin;
        ASSERT_EQ(sampler.Sample(record, hit, point, &direction, origin), 2) << what;
        const float pdf = sampler.Pdf(hit, direction.direction, record);
        if (!(std::fabs(pdf - direction.pdf) <= 1e-3f * direction.pdf)) ++mismatched;
        const x::transform& f = own_frame ? hit.shading.shading_frame : axes;
        if (s == 0) first = hit, first_frame = f;
        const vec3 l = f.inverse_vector(direction.direction);
        const double q = OneMinusZ(l);
        if (q >= q_max) {
            observed.back() += 1;
            continue;
        }
        const double phi = std::atan2(double(l.y), double(l.x)) + pi;
        const int iq = std::min(nq - 1, static_cast<int>(q / q_max * nq));
        const int ip = std::min(nphi - 1, static_cast<int>(phi / (2 * pi) * nphi));
        observed[static_cast<std::size_t>(iq * nphi + ip)] += 1;
    }
    EXPECT_EQ(mismatched, 0) << what << ": Pdf differs from the sampled pdf";
    // The integral of Pdf over q in [q0, q1] and the full turn, on an n x n grid.
    auto integral = [&](double q0, double q1, double phi0, double phi1, int n) {
        double sum = 0;
        const double dq = (q1 - q0) / n, dphi = (phi1 - phi0) / n;
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b) {
                const double q = q0 + (a + 0.5) * dq, phi = phi0 + (b + 0.5) * dphi - pi;
                const double s = std::sqrt(std::max(0.0, q * (2 - q)));
                const vec3 l(float(s * std::cos(phi)), float(s * std::sin(phi)), float(1 - q));
                const vec3 d = first_frame.x_axis * l.x + first_frame.y_axis * l.y + first_frame.z_axis * l.z;
                sum += sampler.Pdf(first, d, record) * dq * dphi;
            }
        return sum;
    };
    double total = 0;
    for (int iq = 0; iq < nq; ++iq)
        for (int ip = 0; ip < nphi; ++ip) {
            const double e = integral(q_max * iq / nq, q_max * (iq + 1) / nq, 2 * pi * ip / nphi,
                                      2 * pi * (ip + 1) / nphi, 8);
            expected[static_cast<std::size_t>(iq * nphi + ip)] = e * samples;
            total += e;
        }
    const double outside = q_max < 2 ? integral(q_max, 2, 0, 2 * pi, 96) : 0;
    expected.back() = outside * samples;
    EXPECT_NEAR(total + outside, 1, 0.01) << what << ": Pdf integrates to " << total << " + " << outside;
    EXPECT_TRUE(Plausible(observed, expected)) << what;
}

// The emitter a sample chose: its model or light.
const void* ChosenEmitter(const x::HitRecord& hit) {
    return hit.light ? static_cast<const void*>(hit.light) : static_cast<const void*>(hit.model);
}

// --- tables ---

// A far omni light sees the unit scene under less than 0.998 in cosine... only from
// far away: 1000 units gives a disk over the scene, whose rays start 4 disk radii
// before it; 3 units a cone of solid angle 2 pi (1 - c); inside the box, the
// emittance's own sampling (code 0), or a soft-shadow record (code index x 16 + 8).
TEST(LightSampler, TablesOfNearAndDistantLights) {
    Builder b;
    UnitBox(b);
    b.Omni({0.5f, 0.5f, 1000}, 1);
    b.Omni({0.5f, 0.5f, 3}, 1);
    b.Omni({0.5f, 0.5f, 0.5f}, 1);
    Oxel::Light& soft = b.Omni({0.25f, 0.5f, 0.5f}, 1);
    soft.softShadow = true;
    soft.radius = 0.1f;
    PathTracer tracer;
    ASSERT_TRUE(b.Prepare(tracer));
    const Oxel::PathTracer::LightSampler& sampler = tracer.Sampler();
    ASSERT_EQ(sampler.lights.size(), 4u);
    ASSERT_EQ(sampler.emitterRecords.size(), 3u);
    EXPECT_EQ(sampler.emitterCodes[0], 0u * 16 + 2);
    EXPECT_EQ(sampler.emitterCodes[1], 1u * 16 + 1);
    EXPECT_EQ(sampler.emitterCodes[2], 0u);
    EXPECT_EQ(sampler.emitterCodes[3], 2u * 16 + 8);
    EXPECT_FLOAT_EQ(sampler.emitterRecords[2].softRadius, 0.1f);

    // The scene box as the environment has it (a hair wider than the cube).
    vec3 lo, hi;
    ASSERT_TRUE(tracer.Scenery().GetBoundingBox(lo, hi));
    const vec3 centre = (lo + hi) * 0.5f;
    // The disk: at the box centre, across the axis, radius the farthest corner's
    // distance from the axis.
    const Oxel::EmitterRecord& disk = sampler.emitterRecords[0];
    const double r = std::hypot(hi.x - centre.x, hi.y - centre.y);
    EXPECT_NEAR(disk.radius, r, 1e-5);
    EXPECT_NEAR(disk.pdfScale, 1 / (pi * r * r), 1e-4);
    EXPECT_NEAR(x::length(disk.frame.origin - centre), 0, 1e-5f);
    EXPECT_NEAR(disk.frame.z_axis.z, -1, 1e-6f);
    // The cone: c the smallest cosine of a corner seen from the light.
    double c = 1;
    for (int k = 0; k < 8; ++k) {
        const double dx = (k & 4 ? hi.x : lo.x) - 0.5, dy = (k & 2 ? hi.y : lo.y) - 0.5, dz = (k & 1 ? hi.z : lo.z) - 3.0;
        const double ax = centre.x - 0.5, ay = centre.y - 0.5, az = centre.z - 3.0;
        c = std::min(c, (dx * ax + dy * ay + dz * az) / std::sqrt((dx * dx + dy * dy + dz * dz) * (ax * ax + ay * ay + az * az)));
    }
    EXPECT_LE(c, 0.998);
    EXPECT_NEAR(sampler.emitterRecords[1].pdfScale, 2 * pi * (1 - c), 1e-4 * 2 * pi * (1 - c));
    EXPECT_NEAR(sampler.emitterRecords[1].coneParameter, 1 - c, 1e-4 * (1 - c));

    // Rays of the disk light start 4 radii before the disk, towards a point on it; the
    // density of their direction is the one stored.
    x::EmissionRecord record = tracer.emissionSample;
    int seen = 0;
    for (int i = 0; i < 400; ++i) {
        x::HitRecord hit;
        PathVertex point, direction;
        vec3 origin;
        ASSERT_EQ(sampler.Sample(record, hit, point, &direction, origin), 2);
        if (hit.light != sampler.lights[0].get()) continue;
        ++seen;
        const vec3 on_disk = origin + direction.direction * (4 * disk.radius);
        EXPECT_NEAR(x::dot(on_disk - disk.frame.origin, disk.frame.z_axis), 0, 1e-3f);
        EXPECT_LE(x::length(on_disk - disk.frame.origin), disk.radius * 1.0001f);
        EXPECT_NEAR(sampler.Pdf(hit, direction.direction, record), direction.pdf, 1e-3f * direction.pdf);
    }
    EXPECT_GT(seen, 50);
}


// A mesh emitter of two triangles of areas 1 and 3 beside one light: each triangle is
// chosen with probability 1/4, the light with 1/2; SurfacePdf is 1 / (A P E).
TEST(LightSampler, MeshEmitterBesideALight) {
    Builder b;
    Oxel::Model& mesh = b.Mesh({{0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, 0, 1}, {3, 0, 1}, {0, 2, 1}}, b.Grey(0.5f));
    mesh.emittance = b.AreaEmitter(1);
    b.Omni({5, 5, 5}, 1);
    PathTracer tracer;
    ASSERT_TRUE(b.Prepare(tracer));
    const Oxel::PathTracer::LightSampler& sampler = tracer.Sampler();
    ASSERT_EQ(sampler.EmitterCount(), 2u);
    x::EmissionRecord record = tracer.emissionSample;
    const int n = 40000;
    int counts[3] = {0, 0, 0};
    for (int i = 0; i < n; ++i) {
        x::HitRecord hit;
        PathVertex point;
        vec3 origin;
        ASSERT_EQ(sampler.Sample(record, hit, point, nullptr, origin), 1);
        if (hit.light) {
            ++counts[2];
            EXPECT_EQ(point.kind, Oxel::vertex_light_point);
            continue;
        }
        ASSERT_EQ(hit.model, &mesh);
        const int piece = hit.shading.piece;
        ASSERT_TRUE(piece == 0 || piece == 1);
        ++counts[piece];
        const double area = piece == 0 ? 1 : 3;
        EXPECT_NEAR(sampler.SurfacePdf(hit), 1 / (area * 2 * 2), 1e-6);
        EXPECT_NEAR(point.pdf, 1 / (area * 2 * 2), 1e-6);
        EXPECT_NEAR(point.throughput.g, area * 2 * 2, 1e-5);
        EXPECT_EQ(point.kind, Oxel::vertex_visible_emitter_point);
        EXPECT_EQ(hit.face_index, piece);
    }
    for (int k = 0; k < 3; ++k) {
        const double p = k == 2 ? 0.5 : 0.25;
        EXPECT_NEAR(counts[k], n * p, 4 * std::sqrt(n * p * (1 - p))) << k;
    }
}

// Two mesh emitters, each of two triangles of its own areas (the second with bent
// vertex normals, turned and moved by its frame): a sampled point's density is
// SurfacePdf's at that point, and its frames are those the mesh gives for the sampled
// parameter bit for bit, whichever model and piece it lies on.
TEST(LightSampler, EveryEmitterPieceKeepsItsOwnArea) {
    Builder b;
    Oxel::Model& first = b.Mesh({{0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, 0, 1}, {3, 0, 1}, {0, 2, 1}}, b.Grey(0.5f));
    first.emittance = b.AreaEmitter(1);
    Oxel::Model& second =
        b.Mesh({{0, 0, 4}, {5, 0, 4}, {0, 1, 4}, {0, 0, 6}, {0.5f, 0, 6}, {0, 0.5f, 6}}, b.Grey(0.5f),
               {{0.2f, 0, 1}, {0, 0.3f, 1}, {-0.1f, -0.1f, 1}, {0, 0, 1}, {0.4f, 0.1f, 1}, {0, -0.2f, 1}});
    second.emittance = b.AreaEmitter(1);
    second.frame = x::transform(vec3(0, 0.6f, 0.8f), vec3(1, 0, 0), vec3(0, 0.8f, -0.6f), vec3(1, -2, 0.5f),
                                x::transform::orthonormal);
    PathTracer tracer;
    ASSERT_TRUE(b.Prepare(tracer));
    const Oxel::PathTracer::LightSampler& sampler = tracer.Sampler();
    ASSERT_EQ(sampler.EmitterCount(), 2u);
    x::EmissionRecord record = tracer.emissionSample;
    int seen[2][2] = {{0, 0}, {0, 0}};
    for (int i = 0; i < 4000; ++i) {
        x::HitRecord hit;
        PathVertex point;
        vec3 origin;
        ASSERT_EQ(sampler.Sample(record, hit, point, nullptr, origin), 1);
        ASSERT_TRUE(hit.model == &first || hit.model == &second);
        const int piece = hit.shading.piece;
        ASSERT_TRUE(piece == 0 || piece == 1);
        ++seen[hit.model == &second][piece];
        const float expected = sampler.SurfacePdf(hit);
        ASSERT_NEAR(point.pdf, expected, 1e-6f * expected) << "model " << (hit.model == &second) << " piece " << piece;
        x::HitRecord framed = hit;
        const x::transform frame =
            hit.model->GetSurface()->GetGeometry()->frame_at_in(hit.shading.parameter, hit.model->frame, nullptr);
        Oxel::CompletePathVertex(framed, frame, &hit.shading.parameter);
        const x::transform* got[2] = {&hit.shading.geometric_frame, &hit.shading.shading_frame};
        const x::transform* want[2] = {&framed.shading.geometric_frame, &framed.shading.shading_frame};
        for (int k = 0; k < 2; ++k) {
            const vec3 a[4] = {got[k]->x_axis, got[k]->y_axis, got[k]->z_axis, got[k]->origin};
            const vec3 w[4] = {want[k]->x_axis, want[k]->y_axis, want[k]->z_axis, want[k]->origin};
            for (int j = 0; j < 4; ++j)
                ASSERT_TRUE(a[j].x == w[j].x && a[j].y == w[j].y && a[j].z == w[j].z)
                    << "model " << (hit.model == &second) << " piece " << piece << " frame " << k << " vector " << j;
            ASSERT_EQ(got[k]->kind, want[k]->kind);
        }
    }
    for (const auto& model : seen)
        for (const int count : model) EXPECT_GT(count, 500);
}

// Emitter k of E answers u in [k/E, (k + 1)/E): emitting models first, then lights.
TEST(LightSampler, EmitterChosenByTheFirstNumber) {
    Builder b;
    Oxel::Model& quad = b.Quad({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, b.Grey(0.5f));
    quad.emittance = b.AreaEmitter(1);
    quad.flags &= ~Oxel::flag_visible;
    b.Omni({0.5f, 0.5f, 0.5f}, 1);
    b.Omni({0.2f, 0.5f, 0.5f}, 1);
    PathTracer tracer;
    ASSERT_TRUE(b.Prepare(tracer));
    const Oxel::PathTracer::LightSampler& sampler = tracer.Sampler();
    ASSERT_EQ(sampler.EmitterCount(), 3u);
    const void* emitters[3] = {&quad, sampler.lights[0].get(), sampler.lights[1].get()};
    for (int k = 0; k < 3; ++k)
        for (float u : {k / 3.0f + 1e-4f, (k + 1) / 3.0f - 1e-4f}) {
            path_scene::ListedRandom numbers({u});
            x::EmissionRecord record = tracer.emissionSample;
            record.generator = &numbers;
            x::HitRecord hit;
            PathVertex point;
            vec3 origin;
            ASSERT_EQ(sampler.Sample(record, hit, point, nullptr, origin), 1);
            EXPECT_EQ(ChosenEmitter(hit), emitters[k]) << u;
            // A model rays cannot see is reached only by sampling.
            if (k == 0) {
                EXPECT_EQ(point.kind, Oxel::vertex_light_point);
            }
            EXPECT_FLOAT_EQ(record.wavelength, -1);
        }
}

// Without emitters there is nothing to sample; disabled, negative and black lights
// and black emitters are no emitters; a plane emits no point (it has no area).
TEST(LightSampler, NoEmitterNoSample) {
    Builder b;
    UnitBox(b);
    b.Omni({0.5f, 0.5f, 0.5f}, 0);
    b.Omni({0.5f, 0.5f, 0.5f}, 1).negativeLight = true;
    b.Omni({0.5f, 0.5f, 0.5f}, 1).enabled = false;
    b.Quad({0, 0, 0.5f}, {1, 0, 0}, {0, 1, 0}, b.Grey(0.5f)).emittance = b.AreaEmitter(0);
    PathTracer tracer;
    ASSERT_TRUE(b.Prepare(tracer));
    EXPECT_EQ(tracer.Sampler().EmitterCount(), 0u);
    x::EmissionRecord record = tracer.emissionSample;
    x::HitRecord hit;
    PathVertex point, direction;
    vec3 origin;
    EXPECT_EQ(tracer.Sampler().Sample(record, hit, point, &direction, origin), 0);
    Oxel::PathHits hits;
    Oxel::PathVertices vertices;
    tracer.TraceLightSubPath(hits, vertices);
    EXPECT_EQ(hits.size(), 0u);
    EXPECT_EQ(vertices.size(), 0u);
    // The shared default sampler of an empty handle has no emitter either.
    EXPECT_EQ(x::default_instance<Oxel::PathTracer::LightSampler>::get()->Sample(record, hit, point, &direction, origin), 0);

    // A glowing plane: no point of it can be drawn uniformly, so it starts no path
    // and the density of its points is 0.
    Builder plane;
    Oxel::Model& ground = plane.Add("Plane", x::transform(), plane.Grey(0.5f));
    ground.emittance = plane.AreaEmitter(1);
    PathTracer on_plane;
    ASSERT_TRUE(plane.Prepare(on_plane));
    EXPECT_EQ(on_plane.Sampler().EmitterCount(), 0u);
    x::HitRecord on_ground;
    on_ground.model = &ground;
    on_ground.shading.piece = 0;
    EXPECT_EQ(on_plane.Sampler().SurfacePdf(on_ground), 0);
}

// A distant omni light above a scene with a visible sky portal: every ray starts on a
// portal triangle that faces away from the light; a portal facing the light leaves the
// light out. A sky portal under a black sky emits nothing.
TEST(LightSampler, PortalsOfADistantLight) {
    for (bool facing_light : {false, true}) {
        Builder b;
        UnitBox(b);
        Oxel::GlobalSettings& settings = b.settings();
        settings.backgroundType = Oxel::sky_color;
        settings.backgroundColor = shading_color(1, 1, 1);
        // The portal in the middle of the box, its normal down (away from the light) or up.
        Oxel::Model& portal = facing_light ? b.Quad({0.25f, 0.25f, 0.5f}, {0.5f, 0, 0}, {0, 0.5f, 0}, Oxel::Handle())
                                           : b.Quad({0.25f, 0.25f, 0.5f}, {0, 0.5f, 0}, {0.5f, 0, 0}, Oxel::Handle());
        portal.emittance = b.e.make("Sky Portal Light", Oxel::type_emittance);
        b.Omni({0.5f, 0.5f, 20}, 1);
        PathTracer tracer;
        ASSERT_TRUE(b.Prepare(tracer));
        const Oxel::PathTracer::LightSampler& sampler = tracer.Sampler();
        ASSERT_TRUE(settings.skyPortalsPresent);
        ASSERT_EQ(sampler.emittingModels.size(), 1u);  // the portal passes the sky
        if (facing_light) {
            EXPECT_EQ(sampler.lights.size(), 0u);
            continue;
        }
        ASSERT_EQ(sampler.lights.size(), 1u);
        ASSERT_EQ(sampler.emitterCodes[0], 0u * 16 + 4);
        const Oxel::EmitterRecord& table = sampler.emitterRecords[0];
        ASSERT_EQ(table.triangles.size(), 2u);
        // The weights: the solid angle of the quarter square, 20 - 0.5 units below.
        EXPECT_NEAR(table.totalWeight, 0.25 / (19.5 * 19.5), 1e-3 * table.totalWeight);
        x::EmissionRecord record = tracer.emissionSample;
        for (int i = 0; i < 200; ++i) {
            x::HitRecord hit;
            PathVertex point, direction;
            vec3 origin;
            ASSERT_EQ(sampler.Sample(record, hit, point, &direction, origin), 2);
            if (!hit.light) continue;
            EXPECT_NEAR(origin.z, 0.5f, 1e-5f);
            EXPECT_TRUE(origin.x >= 0.25f && origin.x <= 0.75f && origin.y >= 0.25f && origin.y <= 0.75f);
            EXPECT_LT(direction.direction.z, 0);
            EXPECT_FLOAT_EQ(direction.pdf, 1 / table.totalWeight);
        }
        // Directions past the portals are never sampled: their density is 0.
        x::HitRecord light;
        PathVertex point;
        vec3 origin;
        path_scene::ListedRandom last({0.99f});
        record.generator = &last;
        ASSERT_EQ(sampler.Sample(record, light, point, nullptr, origin), 1);
        ASSERT_TRUE(light.light);
        EXPECT_EQ(sampler.Pdf(light, vec3(0.3f, 0, -1), record), 0);
        EXPECT_FLOAT_EQ(sampler.Pdf(light, vec3(0.01f, 0, -1), record), 1 / table.totalWeight);
    }
    Builder dark;
    UnitBox(dark);
    dark.settings().backgroundType = Oxel::background_color;
    dark.Quad({0, 0, 1}, {0, 1, 0}, {1, 0, 0}, Oxel::Handle()).emittance =
        dark.e.make("Sky Portal Light", Oxel::type_emittance);
    PathTracer tracer;
    ASSERT_TRUE(dark.Prepare(tracer));
    EXPECT_EQ(tracer.Sampler().EmitterCount(), 0u);
}

// --- densities ---

// Emitted directions against Pdf for every kind of direction table and emittance:
// an omni light inside the box and far outside (cone and disk), a spot light, a sky
// portal, a mesh emitter and a "Sphere" emitter.
TEST(LightSampler, DirectionsFollowPdf) {
    const int n = 60000;
    {
        Builder b;
        UnitBox(b);
        b.Omni({0.5f, 0.5f, 0.5f}, 1);
        PathTracer t;
        ASSERT_TRUE(b.Prepare(t));
        ExpectDirectionsFollowPdf(t, true, x::transform(), 2, n, "omni inside");
    }
    for (float height : {3.0f, 30.0f}) {
        Builder b;
        UnitBox(b);
        b.Omni({0.7f, 0.4f, height}, 1);
        PathTracer t;
        ASSERT_TRUE(b.Prepare(t));
        const Oxel::EmitterRecord& table = t.Sampler().emitterRecords[0];
        double q_max;
        if (height < 10) {
            ASSERT_EQ(t.Sampler().emitterCodes[0] & 7, 1u);
            q_max = table.coneParameter;
        } else {
            ASSERT_EQ(t.Sampler().emitterCodes[0] & 7, 2u);
            // The disk seen from the light: a cone of half-angle atan(r / h).
            const double h = x::length(table.frame.origin - vec3(0.7f, 0.4f, height)), r = table.radius;
            q_max = 1 - h / std::sqrt(h * h + r * r);
        }
        x::transform axes = table.frame;
        ExpectDirectionsFollowPdf(t, false, axes, q_max, n, height < 10 ? "omni cone" : "omni disk");
    }
    {
        Builder b;
        UnitBox(b);
        Oxel::Handle spot = b.Emitter("Spot Light", {1, 1, 1}, "Inverse Square");
        ASSERT_TRUE(spot->SetParameter(x::string("Fall Off"), x::any(60.0f), nullptr));
        ASSERT_TRUE(spot->SetParameter(x::string("Hot Spot"), x::any(30.0f), nullptr));
        b.AddLight(spot, x::transform::frame_from_normal({0.5f, 0.5f, 0.9f}, {0.2f, 0, -1}));
        PathTracer t;
        ASSERT_TRUE(b.Prepare(t));
        ExpectDirectionsFollowPdf(t, true, x::transform(), 1 - std::cos(pi / 6), n, "spot");
    }
    {
        Builder b;
        b.Quad({0, 0, 0}, {0.5f, 0, 0}, {0, 2, 0}, b.Grey(0.5f)).emittance = b.AreaEmitter(1);
        PathTracer t;
        ASSERT_TRUE(b.Prepare(t));
        ExpectDirectionsFollowPdf(t, true, x::transform(), 2, n, "mesh emitter");
    }
    {
        Builder b;
        b.Sphere({1, 2, 3}, 0.5f, b.Grey(0.5f)).emittance = b.AreaEmitter(1);
        PathTracer t;
        ASSERT_TRUE(b.Prepare(t));
        ExpectDirectionsFollowPdf(t, true, x::transform(), 2, n, "sphere emitter");
    }
}

// A distant light through a sky portal: directions binned by where they cross the
// portal (a 4 x 4 grid on it), against Pdf over each cell's solid angle.
TEST(LightSampler, PortalDirectionsFollowPdf) {
    Builder b;
    UnitBox(b);
    b.settings().backgroundType = Oxel::sky_color;
    b.settings().backgroundColor = shading_color(1, 1, 1);
    b.Quad({0, 0, 1}, {0, 1, 0}, {1, 0, 0}, Oxel::Handle()).emittance = b.e.make("Sky Portal Light", Oxel::type_emittance);
    const vec3 light(0.3f, 0.6f, 12);
    b.Omni(light, 1);
    PathTracer t;
    ASSERT_TRUE(b.Prepare(t));
    const Oxel::PathTracer::LightSampler& sampler = t.Sampler();
    ASSERT_EQ(sampler.lights.size(), 1u);
    ASSERT_EQ(sampler.emitterCodes[0] & 7, 4u);
    x::EmissionRecord record = t.emissionSample;
    const int n = 60000, cells = 4;
    std::vector<double> observed(cells * cells, 0), expected(cells * cells, 0);
    x::HitRecord first;
    int drawn = 0;
    while (drawn < n) {
        x::HitRecord hit;
        PathVertex point, direction;
        vec3 origin;
        ASSERT_EQ(sampler.Sample(record, hit, point, &direction, origin), 2);
        if (!hit.light) continue;
        if (drawn++ == 0) first = hit;
        const vec3 d = direction.direction;
        const float t1 = (1 - light.z) / d.z;
        const float x = light.x + d.x * t1, y = light.y + d.y * t1;
        ASSERT_TRUE(x >= -1e-4f && x <= 1.0001f && y >= -1e-4f && y <= 1.0001f) << x << " " << y;
        const int cx = std::min(cells - 1, static_cast<int>(x * cells)), cy = std::min(cells - 1, static_cast<int>(y * cells));
        observed[cy * cells + cx] += 1;
    }
    double total = 0;
    const int m = 16;
    for (int cy = 0; cy < cells; ++cy)
        for (int cx = 0; cx < cells; ++cx) {
            double sum = 0;
            for (int a = 0; a < m; ++a)
                for (int c = 0; c < m; ++c) {
                    const vec3 p((cx + (a + 0.5f) / m) / cells, (cy + (c + 0.5f) / m) / cells, 1);
                    const vec3 d = p - light;
                    const double r2 = x::dot(d, d), area = 1.0 / (cells * cells * m * m);
                    sum += sampler.Pdf(first, d, record) * area * std::fabs(d.z) / std::sqrt(r2) / r2;
                }
            expected[cy * cells + cx] = sum * n;
            total += sum;
        }
    EXPECT_NEAR(total, 1, 0.01);
    EXPECT_TRUE(Plausible(observed, expected));
}

// Emitter points uniform in area: a mesh of unequal triangles, each cut into k^2
// equal sub-triangles, and a sphere in bands of equal height and equal sectors,
// against SurfacePdf times each bin's area.
TEST(LightSampler, PointsFollowSurfacePdf) {
    const int n = 60000;
    {
        Builder b;
        const std::vector<vec3> corners = {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1.5f, 0.2f, 1.3f}, {0.1f, 2, 1.8f}};
        b.Mesh(corners, b.Grey(0.5f)).emittance = b.AreaEmitter(1);
        PathTracer t;
        ASSERT_TRUE(b.Prepare(t));
        const int k = 4;
        // Per piece, 2 k^2 slots: cell (i, j) of the (u, v) grid, lower or upper half.
        std::vector<double> observed(4 * k * k, 0), expected(4 * k * k, 0);
        double areas[2];
        for (int piece = 0; piece < 2; ++piece) {
            const vec3& a = corners[3 * piece];
            areas[piece] = 0.5 * x::length(x::cross(corners[3 * piece + 1] - a, corners[3 * piece + 2] - a));
        }
        x::EmissionRecord record = t.emissionSample;
        for (int s = 0; s < n; ++s) {
            x::HitRecord hit;
            PathVertex point;
            vec3 origin;
            ASSERT_EQ(t.Sampler().Sample(record, hit, point, nullptr, origin), 1);
            const int piece = hit.shading.piece;
            ASSERT_TRUE(piece == 0 || piece == 1);
            ASSERT_NEAR(t.Sampler().SurfacePdf(hit), 1 / (areas[piece] * 2), 1e-5 / areas[piece]);
            // Barycentric coordinates from the corners.
            const vec3 a = corners[3 * piece], e1 = corners[3 * piece + 1] - a, e2 = corners[3 * piece + 2] - a;
            const vec3 p = hit.shading.shading_frame.origin - a;
            ASSERT_NEAR(x::dot(p, x::cross(e1, e2)) / x::length(x::cross(e1, e2)), 0, 1e-5);
            const double d11 = x::dot(e1, e1), d12 = x::dot(e1, e2), d22 = x::dot(e2, e2);
            const double p1 = x::dot(p, e1), p2 = x::dot(p, e2), det = d11 * d22 - d12 * d12;
            const double u = (d22 * p1 - d12 * p2) / det * k, v = (d11 * p2 - d12 * p1) / det * k;
            ASSERT_TRUE(u > -1e-3 && v > -1e-3 && u + v < k + 1e-3) << u << " " << v;
            const int i = std::clamp(static_cast<int>(u), 0, k - 1), j = std::clamp(static_cast<int>(v), 0, k - 1);
            const int upper = (u - i) + (v - j) > 1 && i + j < k - 1 ? 1 : 0;
            observed[piece * 2 * k * k + (i * k + j) * 2 + upper] += 1;
        }
        for (int piece = 0; piece < 2; ++piece)
            for (int i = 0; i < k; ++i)
                for (int j = 0; i + j < k; ++j)
                    for (int upper = 0; upper < (i + j < k - 1 ? 2 : 1); ++upper)
                        expected[piece * 2 * k * k + (i * k + j) * 2 + upper] = n / (2.0 * k * k);
        EXPECT_TRUE(Plausible(observed, expected)) << "mesh";
    }
    {
        Builder b;
        const vec3 centre(1, 2, 3);
        const float r = 0.5f;
        b.Sphere(centre, r, b.Grey(0.5f)).emittance = b.AreaEmitter(1);
        PathTracer t;
        ASSERT_TRUE(b.Prepare(t));
        const int nz = 8, nphi = 8;
        std::vector<double> observed(nz * nphi, 0), expected(nz * nphi, n / double(nz * nphi));
        x::EmissionRecord record = t.emissionSample;
        for (int s = 0; s < n; ++s) {
            x::HitRecord hit;
            PathVertex point;
            vec3 origin;
            ASSERT_EQ(t.Sampler().Sample(record, hit, point, nullptr, origin), 1);
            ASSERT_NEAR(t.Sampler().SurfacePdf(hit), 1 / (4 * pi * r * r), 1e-5);
            const vec3 p = hit.shading.shading_frame.origin - centre;
            ASSERT_NEAR(x::length(p), r, 1e-5f);
            const double z = p.z / r, phi = std::atan2(double(p.y), double(p.x)) + pi;
            const int iz = std::clamp(static_cast<int>((z + 1) / 2 * nz), 0, nz - 1);
            const int ip = std::clamp(static_cast<int>(phi / (2 * pi) * nphi), 0, nphi - 1);
            observed[iz * nphi + ip] += 1;
        }
        EXPECT_TRUE(Plausible(observed, expected)) << "sphere";
    }
}

// The emitted-direction record's throughput over E, averaged over the samples that
// chose an emitter, is that emitter's power (into the directions its table covers):
// 4 pi I for an omni light, pi Le A for a one-sided face, 4 pi^2 r^2 Le for a glowing
// sphere, I 2 pi (1 - c) through a cone, I times the disk's solid angle through a disk.
TEST(LightSampler, EmittedPower) {
    Builder b;
    UnitBox(b);
    const float intensity = 2, multiplier = 1.5f, le = 3, r = 0.2f;
    Oxel::Light& omni = b.AddLight(b.Emitter("Omni Light", {intensity, intensity, intensity}, "Inverse Square"),
                                   At({0.5f, 0.5f, 0.5f}), multiplier);
    Oxel::Light& cone = b.Omni({0.5f, 0.5f, 3}, intensity);
    Oxel::Light& disk = b.Omni({0.5f, 0.5f, 40}, intensity);
    Oxel::Model& face = b.Quad({0, 0, 0.2f}, {0.5f, 0, 0}, {0, 0.3f, 0}, b.Grey(0.5f));
    face.emittance = b.AreaEmitter(le);
    Oxel::Model& ball = b.Sphere({0.3f, 0.3f, 0.6f}, r, b.Grey(0.5f));
    ball.emittance = b.AreaEmitter(le);
    PathTracer tracer;
    ASSERT_TRUE(b.Prepare(tracer));
    const Oxel::PathTracer::LightSampler& sampler = tracer.Sampler();
    ASSERT_EQ(sampler.EmitterCount(), 5u);
    ASSERT_EQ(sampler.emitterCodes[1] & 7, 1u);
    ASSERT_EQ(sampler.emitterCodes[2] & 7, 2u);
    const double c = 1 - sampler.emitterRecords[0].coneParameter;
    const double h = 39.5, rd = sampler.emitterRecords[1].radius;
    std::map<const void*, double> power = {
        {&omni, 4 * pi * intensity * multiplier},
        {&cone, intensity * 2 * pi * (1 - c)},
        {&disk, intensity * 2 * pi * (1 - h / std::sqrt(h * h + rd * rd))},
        {&face, pi * le * 0.5 * 0.3},
        {&ball, 4 * pi * pi * r * r * le},
    };
    std::map<const void*, std::pair<double, int>> sums;
    Oxel::PathHits hits;
    Oxel::PathVertices vertices;
    for (int i = 0; i < 50000; ++i) {
        tracer.TraceLightSubPath(hits, vertices);
        ASSERT_GE(vertices.size(), 2u);
        auto& s = sums[ChosenEmitter(hits[0])];
        s.first += vertices[1].throughput.g / 5;
        s.second += 1;
        EXPECT_FLOAT_EQ(vertices[1].throughput.r, vertices[1].weight.r * vertices[0].throughput.r);
        EXPECT_FLOAT_EQ(vertices[1].cumulativePdf, vertices[1].pdf * vertices[0].cumulativePdf);
    }
    ASSERT_EQ(sums.size(), 5u);
    for (const auto& [emitter, expected] : power) {
        const auto& s = sums[emitter];
        ASSERT_GT(s.second, 0);
        EXPECT_NEAR(s.first / s.second, expected, 0.005 * expected);
    }
}

}  // namespace
