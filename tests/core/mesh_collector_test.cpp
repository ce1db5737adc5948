// The mesh subdivision collector: what photons it takes and where they go, the
// irradiance under an omni light against the closed form, the radiance it answers,
// its ".irr" records, and reading it from many threads.
#include "core/base/log.h"
#include "core/geometry/shapes/triangle.h"
#include "core/shading/light/mesher.h"
#include "mesher_fixtures.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using x::array;
using x::EnergyRecord;
using x::MaxLengthSubdivisionSimpleCollectorMesher;
using x::MeshPhotonRecord;
using x::PhotonHit;
using x::shading_color;
using x::transform;
using x::vec3;
using Collector = MaxLengthSubdivisionSimpleCollectorMesher;

// Gathers everything logged into one string, so a test can look for an "Error: " prefix or for
// silence. The comma in the return statements appends first and then yields the log itself for
// chaining.
struct TextLog : x::Log {
    std::string text;
    x::Log& write(const char* s) override { return text += s, *this; }
    x::Log& write(unsigned int n) override { return text += std::to_string(n), *this; }
    x::Log& write(float f) override { return text += std::to_string(f), *this; }
};

// A material with one diffuse lobe of a constant reflectance.
struct Matte : x::material {
    shading_color colour;
    explicit Matte(shading_color c) : colour(c) {}
    bool lobe_reflectance(const vec3&, x::ShadingRecord&, shading_color& out, std::uint32_t lobe) const override {
        // Compares the whole value, so a mask with several lobes set is refused too, and out is
        // left untouched.
        if (lobe != x::lobe::diffuse) return false;
        out = colour;
        return true;
    }
    std::uint32_t active_lobes() const override { return x::lobe::diffuse; }
};

transform frame_at(const vec3& p) { return transform(vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), p, 1); }

// The hit stores only the address of the frame. The frame must therefore be a named object that
// lives until the hit has been collected; a temporary would leave the pointer dangling.
PhotonHit photon(const transform& frame, float r, float g, float b, float bounces = 0, bool front = true) {
    PhotonHit h;
    h.power[0] = r, h.power[1] = g, h.power[2] = b;
    h.bounces = bounces;
    // The conversion drops the fraction: 1.5 bounces give 1 whole bounce.
    h.whole_bounces = static_cast<std::uint16_t>(bounces);
    h.shading_frame = &frame;
    h.front = front;
    return h;
}

struct Totals {
    double direct = 0, indirect = 0;
};
// Adds up the three channels over all records of a side, so a photon of power (1, 2, 3) reads as 6
// however it was spread over the records.
Totals totals(const array<EnergyRecord>& side) {
    Totals t;
    for (const EnergyRecord& r : side)
        for (int c = 0; c < 3; ++c) t.direct += r.direct[c], t.indirect += r.indirect[c];
    return t;
}

// A unit quad in the plane z = 0 (front side up) at the given detail.
Collector quad_collector(float d = 0.25f) {
    // The log ends with this function, so the collector may use it only during construction, and
    // any message is dropped.
    TextLog log;
    return Collector(transform(), mesher_fixtures::quad(), d, log);
}

// --- what a photon feeds ---

TEST(MeshCollector, RecordsSplitBetweenDirectAndIndirect) {
    struct Case {
        float split, direct, indirect;
    };
    // The split is the indirect share, limited to 0..1, and the direct part gets the rest. With a
    // power of 4, a split of 0.25 gives 3 direct and 1 indirect; -1 counts as 0, and 3 counts as
    // 1.
    const Case cases[] = {{-1, 1, 0},    {-0.5f, 1, 0}, {0, 1, 0},     {0.25f, 0.75f, 0.25f},
                          {0.5f, 0.5f, 0.5f}, {0.99f, 0.01f, 0.99f}, {1, 0, 1}, {1.5f, 0, 1}, {2, 0, 1}, {3, 0, 1}};
    for (const Case& c : cases) {
        Collector q = quad_collector();
        MeshPhotonRecord r;
        r.position = vec3(0.3f, 0.2f, 0);
        r.power[0] = 4, r.power[1] = 0, r.power[2] = 0;
        r.split = c.split;
        r.model_side = 2 * 3 + 1;
        r.face = 0;
        q.collect_record(r);
        Totals t = totals(q.front());
        EXPECT_NEAR(t.direct, 4 * c.direct, 1e-5) << c.split;
        EXPECT_NEAR(t.indirect, 4 * c.indirect, 1e-5) << c.split;
        EXPECT_TRUE(q.back().empty());
    }
}

TEST(MeshCollector, HitsAfterABounceFeedTheIndirectColour) {
    struct Case {
        float bounces;
        std::uint16_t whole;
        bool indirect;
    };
    // Either field can make a photon indirect: more than 1 in bounces, or at least 1 in
    // whole_bounces. Exactly 1 in bounces with no whole bounce is still direct.
    const Case cases[] = {{0, 0, false}, {0.99f, 0, false}, {1, 0, false}, {1, 1, true},
                          {1.5f, 0, true}, {0.5f, 1, true}, {2, 2, true}};
    const transform at = frame_at(vec3(0.6f, 0.7f, 0));
    for (const Case& c : cases) {
        Collector q = quad_collector();
        PhotonHit h = photon(at, 1, 2, 3);
        // Both fields are set by hand because photon() derives one from the other, while the table
        // needs combinations such as 0.5 with 1.
        h.bounces = c.bounces;
        h.whole_bounces = c.whole;
        // The point has x + y = 1.3, beyond the quad's diagonal, so it belongs to face 1.
        q.collect_hit(h, 1);
        Totals t = totals(q.front());
        EXPECT_EQ(t.direct, c.indirect ? 0 : 6) << c.bounces;
        EXPECT_EQ(t.indirect, c.indirect ? 6 : 0) << c.bounces;
    }
}

TEST(MeshCollector, BadPhotonsAreIgnored) {
    const float inf = INFINITY, nan = std::nanf("");
    const transform at = frame_at(vec3(0.2f, 0.2f, 0));
    struct Case {
        const char* name;
        PhotonHit hit;
        std::int32_t face;
    };
    // Differs from a good photon only in its threshold. A value of 0.1 is refused below and 0.05
    // is accepted, so the limit lies between them.
    auto with_threshold = [&](float t) {
        PhotonHit h = photon(at, 1, 1, 1);
        h.threshold = t;
        return h;
    };
    PhotonHit no_frame = photon(at, 1, 1, 1);
    no_frame.shading_frame = nullptr;
    // The quad has faces 0 and 1, which makes 2 the first index out of range. For 1 << 30, three
    // times the face no longer fits in a signed 32-bit index, so the range has to be checked
    // before any such product.
    const Case cases[] = {
        {"black", photon(at, 0, 0, 0), 0},        {"infinite channel", photon(at, inf, 1, 1), 0},
        {"NaN channel", photon(at, nan, 1, 1), 0}, {"negative sum", photon(at, -1, 0, 0), 0},
        {"face -1", photon(at, 1, 1, 1), -1},       {"face beyond the mesh", photon(at, 1, 1, 1), 2},
        {"face far beyond", photon(at, 1, 1, 1), 1 << 30}, {"threshold 0.1", with_threshold(0.1f), 0},
        {"no frame", no_frame, 0},
    };
    for (const Case& c : cases) {
        Collector q = quad_collector();
        q.collect_hit(c.hit, c.face);
        // An empty array, not just a zero sum, is expected: a refused photon must not even bring
        // the side's records into being.
        EXPECT_TRUE(q.front().empty()) << c.name;
    }
    // One good photon leaves a total of 3 in this collector. The bad records that follow must not
    // change it.
    Collector q = quad_collector();
    q.collect_hit(with_threshold(0.05f), 0);
    EXPECT_EQ(totals(q.front()).direct, 3);

    MeshPhotonRecord r;
    r.position = vec3(0.2f, 0.2f, 0);
    r.power[0] = 1;
    // The second value is -1 seen as unsigned, the counterpart of face -1 above.
    for (std::uint32_t face : {2u, 0xFFFFFFFFu}) {
        r.face = face;
        q.collect_record(r);
    }
    // Back to a valid face, so that the infinite power is the only reason left for refusal. The
    // power is repaired in the same way before the NaN split is tried.
    r.face = 0;
    r.power[0] = inf;
    q.collect_record(r);
    r.power[0] = 1;
    r.split = nan;
    q.collect_record(r);
    EXPECT_EQ(totals(q.front()).direct, 3);
}

// --- sides, surfaces that are not meshes, the kind ---

TEST(MeshCollector, AViewerBehindReadsTheBackSide) {
    Collector q = quad_collector();
    const Matte matte(shading_color(1, 1, 1));
    const transform at = frame_at(vec3(0.4f, 0.3f, 0));
    x::HitRecord hit;
    for (int i = 0; i < 50; ++i) q.collect_hit(photon(at, 1, 1, 1), 0);
    // Photons go in first, then finalize turns them into values that radiance can answer from.
    q.finalize(1, nullptr);
    // The direction points towards the viewer, and its sign along the surface normal picks the
    // side: positive z reads the front, negative z the back.
    const shading_color above = q.radiance(matte, hit, at, vec3(0, 0, 1), 0, 2);
    EXPECT_GT(above.r, 0);
    // No photon reached the back: black from below.
    shading_color below = q.radiance(matte, hit, at, vec3(0.1f, 0, -1), 0, 2);
    EXPECT_EQ(below.r + below.g + below.b, 0);
    // Only the diffuse lobe asked for answers.
    shading_color other = q.radiance(matte, hit, at, vec3(0, 0, 1), 0, 1 | 8);
    EXPECT_EQ(other.r, 0);

    // The same photons with the front flag cleared. The frame is unchanged, so the flag alone
    // sends them to the back, where they must give the same brightness as before.
    Collector two = quad_collector();
    for (int i = 0; i < 50; ++i) two.collect_hit(photon(at, 1, 1, 1, 0, false), 0);
    two.finalize(1, nullptr);
    below = two.radiance(matte, hit, at, vec3(0, 0, -1), 0, 2);
    EXPECT_NEAR(below.r, above.r, 1e-5f * above.r);
    EXPECT_EQ(two.radiance(matte, hit, at, vec3(0, 0, 1), 0, 2).r, 0);
}

TEST(MeshCollector, ACollectorOfAnotherSurfaceIsEmpty) {
    TextLog log;
    // A surface that is no indexed mesh gives zero elements. Collecting, finalizing and reading
    // must all still work and do nothing.
    const x::triangle surface(vec3(0, 0, 0), vec3(1, 0, 0), vec3(0, 1, 0));
    Collector c(transform(), surface, 0.1f, log);
    EXPECT_EQ(c.element_count(), 0u);
    EXPECT_EQ(c.kind(), 2);
    const transform at = frame_at(vec3(0.2f, 0.2f, 0));
    c.collect_hit(photon(at, 1, 1, 1), 0);
    MeshPhotonRecord r;
    r.power[0] = 1;
    c.collect_record(r);
    EXPECT_TRUE(c.front().empty());
    c.finalize(1, nullptr);
    x::HitRecord hit;
    EXPECT_EQ(c.radiance(Matte(shading_color(1, 1, 1)), hit, at, vec3(0, 0, 1), 0, 2).r, 0);
    // Such a surface is not an error, unlike the bad detail values in the next test, which do log
    // one.
    EXPECT_TRUE(log.text.empty());

    // The empty slot reads as the bare interface.
    EXPECT_EQ(x::iconnector<x::mesher>()->kind(), 0);
    // Six values of four bytes, three direct and three indirect: the same 24 bytes that a record
    // takes in the \".irr\" file.
    EXPECT_EQ(sizeof(EnergyRecord), 24u);
}

TEST(MeshCollector, ADetailThatIsNotAPositiveNumberLeavesItEmpty) {
    // NaN needs its own care, since every ordering comparison with it is false and a plain test
    // for d <= 0 would let it through.
    for (float d : {0.0f, -0.5f, std::nanf(""), float(INFINITY)}) {
        TextLog log;
        Collector c(transform(), mesher_fixtures::quad(), d, log);
        EXPECT_EQ(c.element_count(), 0u) << d;
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means that the text begins with the prefix.
        EXPECT_EQ(log.text.rfind("Error: ", 0), 0u) << log.text;
    }
}

TEST(MeshCollector, TheCopyIsInWorldSpaceAndSplitAtCreases) {
    TextLog log;
    // Scales by 2 and then moves by (10, 20, 30), so the cube's corner (1, 1, 1) lands on (12, 22,
    // 32).
    const transform frame(vec3(2, 0, 0), vec3(0, 2, 0), vec3(0, 0, 2), vec3(10, 20, 30), 2);
    Collector c(frame, mesher_fixtures::cube(), 0.4f, log);
    const x::TriangularIndexedMesh& m = *c.mesh();
    // The cube has 12 triangles; more elements than that prove that the edges, 2 long in world
    // space, were really divided.
    ASSERT_GT(c.element_count(), 12u);
    EXPECT_EQ(m.face_count(), c.element_count());
    // Source vertices keep their index in the copy, so corner 7 can be looked up directly.
    EXPECT_EQ(m.vertices[7], vec3(12, 22, 32));
    EXPECT_TRUE(m.normals.empty());
    // The cube's corners were copied per face: 24 of them before the edge points.
    for (std::uint32_t v = 8; v < 24; ++v) {
        // Three faces meet at a corner, so each of the 8 corners needs two further copies. Those
        // 16 take the indices 8 to 23, and must still lie on corners.
        const vec3 p = m.vertices[v];
        EXPECT_TRUE((p.x == 10 || p.x == 12) && (p.y == 20 || p.y == 22) && (p.z == 30 || p.z == 32)) << v;
    }
    // Element frames sit at the element's centre, with its normal.
    for (std::uint32_t e : {0u, 7u, c.element_count() - 1}) {
        const transform f = c.element_frame(e);
        // An element's three vertex indices start at 3 * e.
        const std::uint32_t* k = m.indices.data() + 3 * e;
        const vec3 centre = (m.vertices[k[0]] + m.vertices[k[1]] + m.vertices[k[2]]) / 3;
        EXPECT_LT(length(f.origin - centre), 1e-5f);
        EXPECT_GT(dot(f.z_axis, m.face_normal(e)), 0.999f);
    }
    transform inverse;
    EXPECT_TRUE(c.inverse_frame(frame, inverse));
    // Takes the world corner back to (1, 1, 1) in the source's own space.
    EXPECT_LT(length(inverse.apply_point(vec3(12, 22, 32)) - vec3(1, 1, 1)), 1e-6f);
}

// --- the closed form ---

// An omni light of intensity 1 at height h = 1 over the square [-1, 1]^2, 10^6 photons
// shot from it, mesh detail h / 50.
struct LitSquare {
    Collector collector;
    // Sums all three channels, to be comparable with totals().
    double accepted = 0;
    static constexpr int photons = 1000000;

    LitSquare() : collector(make()) {
        // The fixed seed repeats the same photons on every run.
        std::mt19937 random(1234);
        std::uniform_real_distribution<float> unit(0, 1);
        // A light of intensity 1 sends out 4 pi in total per channel, shared equally: about
        // 1.2566e-5 for each of the million photons.
        const float power = float(4 * M_PI / photons);
        // Directions uniform on the sphere, one in each cell of a 1000 x 1000 grid
        // over (z, phi), so that the tiles' photon counts carry little noise.
        const int side = 1000;
        for (int i = 0; i < photons; ++i) {
            // The integer division gives the grid row and the remainder the column. Photon 2345
            // falls in row 2, column 345, so u1 lies in 0.002..0.003 and u2 in 0.345..0.346. The
            // grid has exactly as many cells as there are photons, so side squared must stay equal
            // to the photon count.
            const float u1 = (i / side + unit(random)) / side, u2 = (i % side + unit(random)) / side;
            // Equal steps in z cover equal areas of the sphere, so a uniform z gives uniform
            // directions.
            const float z = 1 - 2 * u1, phi = float(2 * M_PI) * u2;
            // Rounding could push 1 - z * z slightly below zero, and the square root would then be
            // NaN.
            const float s = std::sqrt(std::max(0.0f, 1 - z * z));
            // Level and upward photons never reach the square. Skipping z = 0 also keeps the
            // division below valid.
            if (z >= 0) continue;
            // The ray starts at height 1 and meets the plane where 1 + z * t = 0; for z = -0.5
            // that is t = 2.
            const float t = -1 / z;
            const vec3 p(s * std::cos(phi) * t, s * std::sin(phi) * t, 0);
            if (std::fabs(p.x) > 1 || std::fabs(p.y) > 1) continue;
            const transform at = frame_at(p);
            // The square's diagonal is x + y = 0, so the sign of the sum tells which of the two
            // faces holds the point. The frame lives for this iteration only, so the collector
            // must be done with it when the call returns.
            collector.collect_hit(photon(at, power, power, power), p.x + p.y < 0 ? 0 : 1);
            accepted += 3.0 * power;
        }
    }
    static Collector make() {
        TextLog log;
        // A square of side 2 with its corner at (-1, -1), centred below the light.
        return Collector(transform(), mesher_fixtures::quad(2, vec3(-1, -1, 0)), 0.02f, log);
    }
};

TEST(MeshCollector, IrradianceUnderAnOmniLightMatchesTheClosedForm) {
    LitSquare lit;
    Collector& c = lit.collector;
    // Every accepted photon's power is on the collector.
    const Totals deposited = totals(c.front());
    EXPECT_NEAR(deposited.direct / lit.accepted, 1.0, 1e-4);
    EXPECT_EQ(deposited.indirect, 0);

    c.finalize(1, nullptr);
    // One record per vertex is what allows the lookup by vertex index in the interpolation below.
    ASSERT_EQ(c.front().size(), c.mesh()->vertices.size());
    const Matte matte(shading_color(0.5f, 0.25f, 0.8f));
    const x::TriangularIndexedMesh& m = *c.mesh();
    x::HitRecord hit;
    double worst = 0;
    for (int ty = 0; ty < 4; ++ty)
        for (int tx = 0; tx < 4; ++tx) {
            // The tile's mean of cos / r^2 by the midpoint rule, and the collector's.
            double expected = 0, measured = 0;
            // Each tile is 0.5 wide and takes 40 x 40 samples.
            const int n = 40;
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    // Samples sit at cell centres: the first one of tile 0 is at -1 + 0.5 * 0.0125
                    // = -0.99375.
                    const float x0 = -1 + 0.5f * (tx + (i + 0.5f) / n), y0 = -1 + 0.5f * (ty + (j + 0.5f) / n);
                    const double r2 = double(x0) * x0 + double(y0) * y0 + 1;
                    // The cosine is 1 / r, so cos / r^2 is 1 / r^3. That gives 1 right below the
                    // light and about 0.19 at a corner of the square, where r2 is 3.
                    expected += 1 / (r2 * std::sqrt(r2));
                    const transform at = frame_at(vec3(x0, y0, 0));
                    const std::int32_t face = x0 + y0 < 0 ? 0 : 1;
                    const shading_color l = c.radiance(matte, hit, at, vec3(0, 0, 1), face, 2);
                    // The irradiance the collector holds there, interpolated by hand.
                    const std::int32_t e = c.element_at(at.origin, face);
                    // A negative answer means that no element was found, and it must not be used
                    // as an index.
                    ASSERT_GE(e, 0);
                    const std::uint32_t* k = m.indices.data() + 3 * e;
                    double w[3];
                    ASSERT_TRUE(mesher_fixtures::weights(m.vertices[k[0]], m.vertices[k[1]], m.vertices[k[2]],
                                                         at.origin, w));
                    double irradiance = 0;
                    for (int q = 0; q < 3; ++q) irradiance += w[q] * c.front()[k[q]].direct[0];
                    // A diffuse surface sends back reflectance / pi times its irradiance. The
                    // tolerance is relative, with a tiny constant for values near zero.
                    EXPECT_NEAR(l.r, 0.5 / M_PI * irradiance, 1e-5 * irradiance + 1e-9);
                    EXPECT_NEAR(l.g, 0.25 / M_PI * irradiance, 1e-5 * irradiance + 1e-9);
                    EXPECT_NEAR(l.b, 0.8 / M_PI * irradiance, 1e-5 * irradiance + 1e-9);
                    // Undoes the red reflectance of 0.5 and the division by pi, which gives
                    // irradiance again.
                    measured += l.r * M_PI / 0.5;
                }
            // The largest deviation goes into the test report, so a drift is visible before it
            // passes the limit of 1 %.
            worst = std::max(worst, std::fabs(measured / expected - 1));
            EXPECT_NEAR(measured / expected, 1.0, 0.01) << "tile " << tx << ", " << ty;
        }
    RecordProperty("worst_tile_error", std::to_string(worst));
}

// The indirect light is smoothed over about 50 photons: the iterations fall as the
// photons per element grow, from the limit of 256 (no photon, or fewer than one per
// five elements) down to one.
TEST(MeshCollector, IndirectSmoothingReachesLessFarWithMorePhotons) {
    const Collector c = quad_collector(0.1f);
    const std::uint64_t elements = c.element_count();
    // Keeps elements / 10 well above zero, so that the integer division below still stands for
    // about one photon per ten elements.
    ASSERT_GT(elements, 100u);
    EXPECT_EQ(c.IndirectIterations(0), 256u);
    EXPECT_EQ(c.IndirectIterations(elements / 10), 256u);
    // The expected values follow 50 * elements / photons: one photon per element gives 50, ten
    // give 5, and a thousand give 0.05, which is raised to 1.
    EXPECT_EQ(c.IndirectIterations(elements), 50u);
    EXPECT_EQ(c.IndirectIterations(elements * 10), 5u);
    EXPECT_EQ(c.IndirectIterations(elements * 1000), 1u);
    std::uint32_t last = 256;
    // Runs through 1, 2, 4, 7, 11 and so on. Without the + 1 it would stay at 1, because 1 * 3 / 2
    // is 1 in integers.
    for (std::uint64_t n = 1; n < elements * 100; n = n * 3 / 2 + 1) {
        EXPECT_LE(c.IndirectIterations(n), last) << n;
        last = c.IndirectIterations(n);
    }
}

// --- vertex data ---

TEST(MeshCollector, VertexDataFollowsTheSourceTriangles) {
    TextLog log;
    const x::TriangularIndexedMesh cube = mesher_fixtures::cube();
    Collector c(transform(), cube, 0.3f, log);
    // A linear function of the position is carried over exactly (up to rounding).
    auto f = [](const vec3& p) { return x::vec2(p.x + 0.5f * p.y, p.z - p.y); };
    array<x::vec2> source, target;
    // One value per source vertex, in the source's order; extend_vertex_data refuses other counts.
    for (const vec3& p : cube.vertices) source.push_back(f(p));
    ASSERT_TRUE(c.extend_vertex_data(source, target));
    const x::TriangularIndexedMesh& m = *c.mesh();
    ASSERT_EQ(target.size(), m.vertices.size());
    for (std::size_t v = 0; v < m.vertices.size(); ++v) {
        const x::vec2 want = f(m.vertices[v]);
        EXPECT_NEAR(target[v].x, want.x, 1e-5f) << v;
        EXPECT_NEAR(target[v].y, want.y, 1e-5f) << v;
    }
    array<x::vec2> none;
    EXPECT_FALSE(c.extend_vertex_data(none, target));
    EXPECT_FALSE(c.extend_vertex_data(target, none));  // as many as the subdivided mesh
    // One value too many, 9 for the cube's 8 vertices.
    source.push_back(x::vec2());
    EXPECT_FALSE(c.extend_vertex_data(source, none));  // not one per source vertex
}

// --- the ".irr" records ---

struct TempFile {
    // The struct owns the stream and closes it at the end of the scope. It must not be copied, or
    // the same stream would be closed twice.
    std::FILE* f = scratch_file();
    ~TempFile() {
        if (f) std::fclose(f);
    }
};

Collector lit_quad() {
    Collector q = quad_collector(0.1f);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0, 1);
    for (int i = 0; i < 2000; ++i) {
        const vec3 p(unit(random), unit(random), 0);
        const transform at = frame_at(p);
        // Every third photon has bounced once and every fifth hits the back. Of the 2000, 667 are
        // indirect and 400 are on the back, with some in both groups, so both sides receive both
        // kinds of light.
        q.collect_hit(photon(at, unit(random), unit(random), 1, i % 3 ? 0.0f : 1.0f, i % 5 != 0), p.x + p.y < 1 ? 0 : 1);
    }
    q.finalize(100, nullptr);
    return q;
}

TEST(MeshCollector, WriteThenReadGivesTheSameRecords) {
    Collector q = lit_quad();
    TempFile file;
    ASSERT_TRUE(q.write(file.f));
    // Two counts and 24 bytes per record of each side.
    const long size = std::ftell(file.f);
    EXPECT_EQ(size, long(8 + 24 * (q.front().size() + q.back().size())));
    std::rewind(file.f);
    unsigned char first[4];
    ASSERT_EQ(std::fread(first, 1, 4, file.f), 4u);
    // The count is put together byte by byte, lowest first, so the check does not depend on the
    // byte order of the machine.
    EXPECT_EQ(first[0] | first[1] << 8 | first[2] << 16 | first[3] << 24, int(q.front().size()));
    std::rewind(file.f);

    // Needs the same detail as the written collector: read accepts a side only if its count
    // matches the vertices of this mesh, or is zero.
    Collector r = quad_collector(0.1f);
    TextLog log;
    ASSERT_TRUE(r.read(file.f, log)) << log.text;
    ASSERT_EQ(r.front().size(), q.front().size());
    ASSERT_EQ(r.back().size(), q.back().size());
    for (std::size_t i = 0; i < q.front().size(); ++i)
        for (int c = 0; c < 3; ++c) {
            // Exact equality is right here, since the values pass through the file without any
            // arithmetic.
            ASSERT_EQ(r.front()[i].direct[c], q.front()[i].direct[c]);
            ASSERT_EQ(r.front()[i].indirect[c], q.front()[i].indirect[c]);
        }
    for (std::size_t i = 0; i < q.back().size(); ++i) ASSERT_EQ(r.back()[i].indirect[2], q.back()[i].indirect[2]);
    const Matte matte(shading_color(0.7f, 0.7f, 0.7f));
    x::HitRecord hit;
    const transform at = frame_at(vec3(0.31f, 0.52f, 0));
    // The reading collector was never finalized: the file holds finished values, and radiance
    // works from them at once.
    EXPECT_EQ(r.radiance(matte, hit, at, vec3(0, 0, 1), 0, 2).g, q.radiance(matte, hit, at, vec3(0, 0, 1), 0, 2).g);
    EXPECT_EQ(r.radiance(matte, hit, at, vec3(0, 0, -1), 0, 2).b, q.radiance(matte, hit, at, vec3(0, 0, -1), 0, 2).b);
}

TEST(MeshCollector, DamagedRecordsAreRefusedAndLeaveItEmpty) {
    Collector q = lit_quad();
    const std::uint32_t vertices = q.mesh()->vertices.size();
    // Writes the words lowest byte first and then the given number of zero bytes, which serve as
    // black records or, where four remain, as a zero count.
    auto bytes_of = [](std::initializer_list<std::uint32_t> words, std::size_t extra) {
        std::vector<unsigned char> b;
        for (std::uint32_t w : words)
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(w >> (8 * i)));
        b.resize(b.size() + extra, 0);
        return b;
    };
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        bool good;
    };
    // Two entries have no bytes yet because bytes_of cannot place a second count behind the
    // records; the loop builds them by name. In the case with vertices - 1, the 4 extra bytes form
    // a valid empty back side, so the count alone is wrong. The huge count times 24 does not fit
    // in 32 bits, so the size check must not wrap.
    const Case cases[] = {
        {"both sides empty", bytes_of({0, 0}, 0), true},
        {"front only", bytes_of({vertices}, 24 * vertices + 0), false},  // back count missing
        {"front then an empty back", {}, true},
        {"a count that is not the vertex count", bytes_of({vertices - 1}, 24 * (vertices - 1) + 4), false},
        {"a huge count", bytes_of({0xFFFFFFF0u, 0}, 100), false},
        {"records cut short", bytes_of({vertices}, 24 * vertices - 1), false},
        {"no count at all", bytes_of({}, 2), false},
        {"good front, back count beyond the bytes", {}, false},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> b = c.bytes;
        if (std::string(c.name) == "front then an empty back") {
            b = bytes_of({vertices}, 24 * vertices);
            auto tail = bytes_of({0}, 0);
            b.insert(b.end(), tail.begin(), tail.end());
        } else if (std::string(c.name) == "good front, back count beyond the bytes") {
            b = bytes_of({vertices}, 24 * vertices);
            auto tail = bytes_of({vertices}, 24);
            b.insert(b.end(), tail.begin(), tail.end());
        }
        TempFile file;
        if (!b.empty()) {
            ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), file.f), b.size());
        }
        std::rewind(file.f);
        // Starts out filled, so the empty sides after a failure show that read threw away the
        // earlier records too.
        Collector r = lit_quad();
        TextLog log;
        EXPECT_EQ(r.read(file.f, log), c.good) << c.name;
        if (c.good) {
            EXPECT_TRUE(log.text.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(log.text.rfind("Error: ", 0), 0u) << c.name << ": " << log.text;
        EXPECT_TRUE(r.front().empty()) << c.name;
        EXPECT_TRUE(r.back().empty()) << c.name;
        x::HitRecord hit;
        const transform at = frame_at(vec3(0.3f, 0.3f, 0));
        // A refused file must leave a collector that still answers, with black, and does not look
        // up records that are gone.
        EXPECT_EQ(r.radiance(Matte(shading_color(1, 1, 1)), hit, at, vec3(0, 0, 1), 0, 2).r, 0) << c.name;
    }
    // The bare interface writes nothing and reads nothing.
    TempFile file;
    TextLog log;
    EXPECT_TRUE(x::iconnector<x::mesher>()->write(file.f));
    EXPECT_EQ(std::ftell(file.f), 0);
}

// --- many readers ---

TEST(MeshCollector, EightThreadsReadOneCollectorAlike) {
    Collector q = lit_quad();
    const Matte matte(shading_color(0.6f, 0.5f, 0.4f));
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(0, 1);
    std::vector<vec3> points(20000);
    for (vec3& p : points) p = vec3(unit(random), unit(random), 0);
    // Shares only the collector, the material and the points, which it just reads. The hit record
    // is local, and the output belongs to the caller.
    auto read_all = [&](std::vector<float>& out) {
        x::HitRecord hit;
        out.resize(2 * points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            const transform at = frame_at(points[i]);
            const std::int32_t face = points[i].x + points[i].y < 1 ? 0 : 1;
            // Even places hold the front and odd places the back, so both sides are read
            // concurrently.
            out[2 * i] = q.radiance(matte, hit, at, vec3(0.2f, 0.1f, 1), face, 2).r;
            out[2 * i + 1] = q.radiance(matte, hit, at, vec3(0, 0.3f, -1), face, 2).b;
        }
    };
    std::vector<float> reference;
    // Computed on one thread before the others start, as the answer they must match.
    read_all(reference);
    // Sized once and not grown afterwards, because the threads hold references to its elements.
    std::vector<std::vector<float>> answers(8);
    std::vector<std::thread> threads;
    for (auto& a : answers) threads.emplace_back([&] { read_all(a); });
    for (auto& t : threads) t.join();
    // Compared bit for bit in effect, without tolerance: the same reads must give equal floats
    // whatever the thread timing.
    for (const auto& a : answers) EXPECT_EQ(a, reference);
    float sum = 0;
    for (float v : reference) sum += v;
    // Without this, a collector that answers black everywhere would pass the comparison.
    EXPECT_GT(sum, 0);
}

}  // namespace
