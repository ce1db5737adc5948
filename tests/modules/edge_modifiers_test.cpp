// "Bevel Mapping", "Edge Emphasis" and "Fluorescence": their parameters and panels,
// and what they do to real hits on meshes, against oracles computed apart from the
// modules: the rounded-edge normal of a cube from its analytic faces and edges (face
// centres, edge midpoints, corners, points across the band) under rotated,
// non-uniformly scaled, tiny and far-away frames; the bisector of an octahedron's
// world face normals at its edges; the nearest edge of random closed meshes by brute
// force over every edge; the energy a colour remix keeps.
#include "allocation_count.h"
#include "core/geometry/mesh/mesh.h"
#include "core/kinds/render/environment.h"
#include "core/kinds/appearance/intersection_modifier.h"
#include "core/kinds/appearance/radiance_modifier.h"
#include "core/kinds/appearance/surface.h"
#include "core/math/random.h"
#include "engine/scene/model.h"
#include "modifier_fixtures.h"
#include "texture_modules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Oxel::Handle;
using modifier_testing::strings;
using modifier_testing::bends;
using modifier_testing::paints;
using testing_textures::Engine;
using x::vec3;

constexpr int intersection = Oxel::type_intersection_modifier;
constexpr int radiance = Oxel::type_radiance_modifier;


x::TriangularIndexedMesh make_mesh(const std::vector<vec3>& v, const std::vector<std::uint32_t>& i) {
    x::TriangularIndexedMesh m;
    for (const vec3& p : v) m.vertices.push_back(p);
    for (std::uint32_t k : i) m.indices.push_back(k);
    return m;
}
// [0, s]^3, two outward triangles a face.
x::TriangularIndexedMesh cube(float s = 1) {
    std::vector<vec3> v;
    for (int i = 0; i < 8; ++i) v.push_back(vec3(i & 1 ? s : 0, i & 2 ? s : 0, i & 4 ? s : 0));
    return make_mesh(v, {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                         2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5});
}
x::TriangularIndexedMesh octahedron() {
    return make_mesh({{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}},
                     {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5});
}
// A closed, star-shaped mesh: a UV sphere of `rings` x `sectors` whose vertices lie at
// random radii in [0.8, 1.2], wound outwards.
x::TriangularIndexedMesh lumpy_sphere(int rings, int sectors, x::MersenneTwisterRandom& random) {
    const double pi = 3.14159265358979323846;
    std::vector<vec3> v;
    std::vector<std::uint32_t> f;
    auto radius = [&] { return 0.8f + 0.4f * float(random.next()); };
    v.push_back(vec3(0, 0, radius()));
    for (int r = 1; r < rings; ++r)
        for (int s = 0; s < sectors; ++s) {
            const double t = pi * r / rings, p = 2 * pi * s / sectors;
            v.push_back(vec3(float(std::sin(t) * std::cos(p)), float(std::sin(t) * std::sin(p)), float(std::cos(t))) *
                        radius());
        }
    v.push_back(vec3(0, 0, -radius()));
    const std::uint32_t south = std::uint32_t(v.size() - 1);
    auto at = [&](int r, int s) { return std::uint32_t(1 + (r - 1) * sectors + (s % sectors)); };
    for (int s = 0; s < sectors; ++s) f.insert(f.end(), {0, at(1, s), at(1, s + 1)});
    for (int r = 1; r + 1 < rings; ++r)
        for (int s = 0; s < sectors; ++s)
            f.insert(f.end(), {at(r, s), at(r + 1, s), at(r + 1, s + 1), at(r, s), at(r + 1, s + 1), at(r, s + 1)});
    for (int s = 0; s < sectors; ++s) f.insert(f.end(), {south, at(rings - 1, s + 1), at(rings - 1, s)});
    return make_mesh(v, f);
}

// A general affine frame: the rotation of the Euler angles, axes scaled, at an origin.
x::transform frame_of(float ax, float ay, float az, const vec3& scale, const vec3& origin) {
    x::transform r = x::transform::from_euler_angles(ax, ay, az);
    return x::transform(r.x_axis * scale.x, r.y_axis * scale.y, r.z_axis * scale.z, origin, x::transform::general);
}
// A normal of the model in the world, through the explicit inverse of the frame.
vec3 world_normal(const x::transform& frame, const vec3& n) {
    const x::transform inverse = frame.inverse();
    return x::normalize(vec3(x::dot(inverse.x_axis, n), x::dot(inverse.y_axis, n), x::dot(inverse.z_axis, n)));
}

// One mesh model in the octree environment: real hits as the renderer gets them.
struct MeshModel {
    Engine e;
    Handle surface = e.make("Triangular Mesh", Oxel::type_surface);
    Handle environment = e.make("Octree Environment", Oxel::type_environment);
    x::transform frame;

    explicit MeshModel(const x::TriangularIndexedMesh& mesh, const x::transform& f = x::transform()) : frame(f) {
        x::array<vec3> v = mesh.vertices;
        x::array<std::uint32_t> i = mesh.indices;
        EXPECT_TRUE(surface->SetParameter(x::string("Vertex List"), x::any::pointer(&v), nullptr));
        EXPECT_TRUE(surface->SetParameter(x::string("Index List"), x::any::pointer(&i), nullptr));
        auto* m = new Oxel::Model;
        m->surface = surface;
        m->frame = frame;
        x::array<Handle> models;
        models.push_back(Handle::owning(m));
        EXPECT_TRUE(static_cast<Oxel::Environment&>(*environment).Build(models, nullptr));
    }
    x::TriangularIndexedMesh& mesh() {
        return *static_cast<x::TriangularIndexedMesh*>(static_cast<Oxel::Surface&>(*surface).GetGeometry());
    }
    // The hit of the ray from `from` through `to`, in world coordinates.
    bool shoot(const vec3& from, const vec3& to, x::HitRecord& hit) {
        const vec3 end = from + (to - from) * 2.0f;
        x::Ray ray{from, end, end - from, 0, 0};
        hit.reset();
        return static_cast<Oxel::Environment&>(*environment).Intersect(ray, hit, 0);
    }
    // The hit seen straight along -n from distance 1 (in world units) at a model point.
    x::HitRecord hit_along(const vec3& model_point, const vec3& world_n) {
        x::HitRecord hit;
        const vec3 p = frame.apply_point(model_point);
        EXPECT_TRUE(shoot(p + world_n, p, hit));
        return hit;
    }
};

void expect_near(const vec3& got, const vec3& want, float tolerance, const std::string& what = "") {
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
    EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

float real(const Handle& h, const char* name) {
    x::any v;
    EXPECT_TRUE(h->GetParameter(x::string(name), v, nullptr)) << name;
    EXPECT_EQ(v.get_type(), x::value_type::real) << name;
    return v.get_real();
}

// --- the parameters, alike in the two angle modules ---

struct AngleModule {
    const char* module;
    int type;
    const char* angle;
    const char* length;  // the value whose non-positive value makes the module void
};
const AngleModule angle_modules[] = {{"Bevel Mapping", intersection, "Smoothing Angle", "Thickness"},
                                     {"Edge Emphasis", radiance, "Inner Edge Angle", "Umbra"}};

TEST(EdgeModifiers, AngleAndLengthValues) {
    Engine e;
    for (const AngleModule& m : angle_modules) {
        SCOPED_TRACE(m.module);
        Handle h = e.make(m.module, m.type);
        ASSERT_FALSE(h.empty());
        EXPECT_TRUE(h->IsVoid());
        EXPECT_EQ(real(h, m.angle), 45.0f);
        const struct {
            x::any value;
            float angle;
        } cases[] = {{x::any("30"), 30},       {x::any("  12.5 degrees"), 12.5f}, {x::any("-7"), -7},
                     {x::any("abc"), 0},       {x::any(""), 0},                   {x::any(".5e1x"), 5},
                     {x::any(40), 40},         {x::any(true), 1},                 {x::any(22.5f), 22.5f},
                     {x::any(x::rgb_triple{1, 2, 3}), 0}};
        for (const auto& c : cases) {
            ASSERT_TRUE(h->SetParameter(x::string(m.angle), c.value, nullptr));
            EXPECT_EQ(real(h, m.angle), c.angle) << c.value.to_text().c_str();
        }
        // A text that is not followed by a terminator is read within its length.
        const char bytes[] = {'6', '0', '7', '7'};
        ASSERT_TRUE(h->SetParameter(x::string(m.angle), x::any(x::string(bytes, 2)), nullptr));
        EXPECT_EQ(real(h, m.angle), 60.0f);

        ASSERT_TRUE(h->SetParameter(x::string(m.length), x::any(2), nullptr));
        EXPECT_EQ(real(h, m.length), 2.0f);
        EXPECT_FALSE(h->IsVoid());
        ASSERT_TRUE(h->SetParameter(x::string(m.length), x::any("3"), nullptr));
        EXPECT_EQ(real(h, m.length), 0.0f);
        EXPECT_TRUE(h->IsVoid());
        ASSERT_TRUE(h->SetParameter(x::string(m.length), x::any(-1.0f), nullptr));
        EXPECT_TRUE(h->IsVoid());
        // Not a number is refused, and the module stays as it was.
        EXPECT_FALSE(h->SetParameter(x::string(m.length), x::any(std::nanf("")), nullptr));
        EXPECT_TRUE(h->IsVoid());
        EXPECT_FALSE(h->SetParameter(x::string("Angle"), x::any(1), nullptr));

        std::vector<std::string> choices;
        for (const x::any& c : h->GetParameterChoices(x::string(m.angle), nullptr)) {
            EXPECT_EQ(c.get_type(), x::value_type::string);
            choices.emplace_back(c.get_string().c_str());
        }
        ASSERT_EQ(choices.size(), 19u);
        EXPECT_EQ(choices.front(), "0");
        EXPECT_EQ(choices[1], "5");
        EXPECT_EQ(choices.back(), "90");
        EXPECT_TRUE(h->GetParameterChoices(x::string(m.length), nullptr).empty());
        EXPECT_EQ(h->GetParameterHelp(x::string(m.angle), nullptr), "");

        // A copy keeps the name and the values.
        ASSERT_TRUE(h->SetParameter(x::string(m.length), x::any(0.75f), nullptr));
        h->SetName(x::string("Mine"));
        Handle copy = h->Clone();
        ASSERT_FALSE(copy.empty());
        EXPECT_TRUE(copy.get() != h.get());
        EXPECT_EQ(copy->GetName(), "Mine");
        EXPECT_EQ(real(copy, m.length), 0.75f);
        EXPECT_EQ(real(copy, m.angle), 60.0f);
        EXPECT_EQ(copy->CloneAndUpdate()->GetName(), "Mine");
    }
}

TEST(BevelMapping, NamesAndPanel) {
    Engine e;
    Handle h = e.make("Bevel Mapping", intersection);
    EXPECT_TRUE(h->GetNameRefConst() == nullptr || h->GetNameRefConst()->empty());
    EXPECT_EQ(strings(h->GetParameterNames(nullptr)), (std::vector<std::string>{"Thickness", "Smoothing Angle"}));
    EXPECT_EQ(h->GetParameterGroupCount(0), 1);
    EXPECT_EQ(h->GetParameterGroupName(0, 0), "Bevel Mapping");
    EXPECT_EQ(testing_textures::group_rows(*h, 0), "Smoothing Angle/1 Thickness/1 ");
    EXPECT_EQ(h->GetGroupParameterKind(0, 2, 0), 0);
    EXPECT_EQ(h->GetGroupParameterName(0, 2, 0), "");
    EXPECT_EQ(h->GetParameterGroupName(1, 0), "");
    EXPECT_EQ(h->GetGroupParameterCount(1, 0), 0);
    h->SetName(x::string("Soft Edges"));
    EXPECT_EQ(h->GetParameterGroupName(0, 0), "Soft Edges");
    EXPECT_EQ(h->GetChildCount(), 0u);
    EXPECT_TRUE(strings(h->GetCommandNames(&e.stack)).empty());
    EXPECT_TRUE(h->CloneAndUpdate().empty());
}

TEST(EdgeEmphasis, NamesAndPanel) {
    Engine e;
    Handle h = e.make("Edge Emphasis", radiance);
    EXPECT_EQ(*h->GetNameRefConst(), "Edge Emphasis");
    EXPECT_EQ(strings(h->GetParameterNames(nullptr)),
              (std::vector<std::string>{"Color", "Umbra", "Penumbra Ratio", "Inner Edge Ratio", "Inner Edge Angle"}));
    EXPECT_EQ(real(h, "Penumbra Ratio"), 1.0f);
    EXPECT_EQ(real(h, "Inner Edge Ratio"), 0.1f);
    EXPECT_EQ(h->GetParameterGroupCount(0), 1);
    EXPECT_EQ(h->GetParameterGroupName(0, 0), "Edge Outline");
    EXPECT_EQ(testing_textures::group_rows(*h, 0),
              "Color/1 Inner Edge Angle/1 Umbra/1 Penumbra Ratio/1 Inner Edge Ratio/1 ");
    EXPECT_EQ(h->GetParameterGroupName(1, 0), "");
    EXPECT_EQ(h->GetGroupParameterCount(1, 0), 0);
    // "Color": three floats; anything else is black, and still taken.
    ASSERT_TRUE(h->SetParameter(x::string("Color"), testing_textures::rgb(0.2f, 0.4f, 0.6f), nullptr));
    x::any v;
    ASSERT_TRUE(h->GetParameter(x::string("Color"), v, nullptr));
    EXPECT_TRUE(v.get_rgb() == (x::rgb_triple{0.2f, 0.4f, 0.6f}));
    ASSERT_TRUE(h->SetParameter(x::string("Color"), x::any(0.5f), nullptr));
    ASSERT_TRUE(h->GetParameter(x::string("Color"), v, nullptr));
    EXPECT_TRUE(v.get_rgb() == (x::rgb_triple{0, 0, 0}));
    EXPECT_TRUE(h->CloneAndUpdate().empty());
}

// Off meshes and while void, both leave the hit and the radiance alone.
TEST(EdgeModifiers, OnlyMeshesAndOnlyWhenSet) {
    Engine e;
    Handle sphere = e.make("Sphere", Oxel::type_surface);
    auto* m = new Oxel::Model;
    m->surface = sphere;
    x::array<Handle> models;
    models.push_back(Handle::owning(m));
    Handle environment = e.make("Raw Environment", Oxel::type_environment);
    auto& env = static_cast<Oxel::Environment&>(*environment);
    ASSERT_TRUE(env.Build(models, nullptr));
    x::HitRecord on_sphere;
    x::Ray ray{vec3(0.3f, 0.2f, 5), vec3(0.3f, 0.2f, -5), vec3(0, 0, -10), 0, 0};
    ASSERT_TRUE(env.Intersect(ray, on_sphere, 0));

    MeshModel box(cube());
    x::HitRecord on_cube = box.hit_along(vec3(0.999f, 0.5f, 1), vec3(0, 0, 1));
    ASSERT_EQ(on_cube.shading.geometry, &box.mesh());

    Handle bevel = e.make("Bevel Mapping", intersection);
    Handle edges = e.make("Edge Emphasis", radiance);
    Handle flat = e.make("Bevel Mapping", intersection);
    ASSERT_TRUE(flat->SetParameter(x::string("Smoothing Angle"), x::any(100), nullptr));  // nothing is sharper
    ASSERT_TRUE(flat->SetParameter(x::string("Thickness"), x::any(5), nullptr));
    for (int set = 0; set < 2; ++set) {
        for (x::HitRecord* h : {&on_sphere, &on_cube}) {
            const bool mesh = h == &on_cube;
            x::ShadingRecord hit = h->shading;
            const x::ShadingRecord before = hit;
            EXPECT_EQ(bends(bevel).Modify(hit), set && mesh);
            if (!(set && mesh)) {
                EXPECT_EQ(std::memcmp(&hit, &before, sizeof hit), 0);
            }
            x::shading_color c(0.3f, 0.5f, 0.7f);
            EXPECT_EQ(paints(edges).Modify(hit, c), set && mesh);
            if (!(set && mesh)) {
                EXPECT_TRUE(c.r == 0.3f && c.g == 0.5f && c.b == 0.7f);
            }
        }
        ASSERT_TRUE(bevel->SetParameter(x::string("Thickness"), x::any(1), nullptr));
        ASSERT_TRUE(edges->SetParameter(x::string("Umbra"), x::any(1), nullptr));
    }
    x::ShadingRecord hit = on_cube.shading;
    EXPECT_FALSE(bends(flat).Modify(hit));
}

// --- bevel mapping ---

// The unit cube seen from straight above, near the edge it shares with the +x face:
// w = 0.8 at 0.002 from it with a band of 0.01, nothing from 0.01 on.
TEST(BevelMapping, UnitCubeNearAnEdge) {
    Engine e;
    MeshModel box(cube());
    Handle bevel = e.make("Bevel Mapping", intersection);
    ASSERT_TRUE(bevel->SetParameter(x::string("Thickness"), x::any(1), nullptr));
    ASSERT_TRUE(bevel->SetParameter(x::string("Smoothing Angle"), x::any(45), nullptr));
    x::HitRecord h = box.hit_along(vec3(1 - 0.002f, 0.5f, 1), vec3(0, 0, 1));
    ASSERT_TRUE(bends(bevel).Modify(h.shading));
    expect_near(h.shading.shading_frame.z_axis, vec3(0.6247f, 0, 0.7809f), 2e-4f);
    EXPECT_EQ(h.shading.mapping_normal, vec3(0, 0, 1));
    // The model point was stored for the textures after it.
    expect_near(h.shading.local_point, vec3(0.998f, 0.5f, 1), 1e-6f);
    // 0.01 from the edge: the first float whose distance is not below the band.
    for (float x_at : {std::nextafter(1 - 0.01f, 0.0f), 1 - 0.0101f, 0.7f}) {
        x::HitRecord far = box.hit_along(vec3(x_at, 0.5f, 1), vec3(0, 0, 1));
        EXPECT_FALSE(bends(bevel).Modify(far.shading)) << x_at;
        EXPECT_EQ(far.shading.shading_frame.z_axis, vec3(0, 0, 1));
    }
}

// Two triangles folded 30 degrees along a shared edge, each with two border edges:
// the fold is bevelled below a smoothing angle of 30 degrees only, the borders never.
TEST(BevelMapping, FoldAngleAndOpenBorders) {
    Engine e;
    const float c = std::cos(0.5235987756f), s = std::sin(0.5235987756f);
    // The first face lies in z = 0 on x < 0 facing up; the second goes down at 30 degrees.
    MeshModel fold(make_mesh({{0, 0, 0}, {0, 1, 0}, {-1, 0.5f, 0}, {c, 0.5f, -s}}, {0, 1, 2, 1, 0, 3}));
    Handle bevel = e.make("Bevel Mapping", intersection);
    ASSERT_TRUE(bevel->SetParameter(x::string("Thickness"), x::any(2), nullptr));
    const vec3 up(0, 0, 1);
    for (float angle : {45.0f, 30.5f, 20.0f}) {
        ASSERT_TRUE(bevel->SetParameter(x::string("Smoothing Angle"), x::any(angle), nullptr));
        x::HitRecord near_fold = fold.hit_along(vec3(-0.005f, 0.5f, 0), up);
        const bool bevelled = bends(bevel).Modify(near_fold.shading);
        EXPECT_EQ(bevelled, angle < 30) << angle;
        if (bevelled) {
            // w = 0.75 towards the second face's normal (s, 0, c).
            expect_near(near_fold.shading.shading_frame.z_axis, x::normalize(up + vec3(s, 0, c) * 0.75f), 1e-4f);
        }
        // 0.002 from the border edge from (0, 1) to (-1, 0.5), inside the face.
        const vec3 border = vec3(-0.5f, 0.75f, 0) + x::normalize(vec3(0.5f, -1, 0)) * 0.002f;
        x::HitRecord near_border = fold.hit_along(vec3(border.x, border.y, 0), up);
        EXPECT_FALSE(bends(bevel).Modify(near_border.shading)) << angle;
    }
}

// At an edge itself (w = 1) the shading normal is the bisector of the two faces' world
// normals, here of an octahedron under a frame that turns it and stretches it three
// times along its own z: its face normals, none along an axis, tilt under the
// stretch, and the bisector of the tilted normals is what the renderer must show.
TEST(BevelMapping, OctahedronEdgesUnderAStretchedFrame) {
    Engine e;
    const x::transform frame = frame_of(0.3f, -0.7f, 1.1f, vec3(1, 1, 3), vec3(2, -1, 0.5f));
    x::TriangularIndexedMesh solid = octahedron();
    MeshModel model(solid, frame);
    Handle bevel = e.make("Bevel Mapping", intersection);
    ASSERT_TRUE(bevel->SetParameter(x::string("Thickness"), x::any(1), nullptr));
    // The world normal of a face from its world corners.
    auto face_normal = [&](std::size_t f) {
        const vec3 a = frame.apply_point(solid.vertices[solid.indices[3 * f]]);
        const vec3 b = frame.apply_point(solid.vertices[solid.indices[3 * f + 1]]);
        const vec3 c = frame.apply_point(solid.vertices[solid.indices[3 * f + 2]]);
        return x::normalize(x::cross(b - a, c - a));
    };
    int edges = 0;
    for (std::size_t f = 0; f < 8; ++f)
        for (std::size_t g = f + 1; g < 8; ++g) {
            std::vector<std::uint32_t> shared;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    if (solid.indices[3 * f + i] == solid.indices[3 * g + j]) shared.push_back(solid.indices[3 * f + i]);
            if (shared.size() != 2) continue;
            ++edges;
            const vec3 middle = frame.apply_point((solid.vertices[shared[0]] + solid.vertices[shared[1]]) * 0.5f);
            const vec3 bisector = x::normalize(face_normal(f) + face_normal(g));
            x::HitRecord h;
            ASSERT_TRUE(model.shoot(middle + bisector, middle, h));
            ASSERT_TRUE(bends(bevel).Modify(h.shading)) << f << " " << g;
            expect_near(h.shading.shading_frame.z_axis, bisector, 2e-4f);
        }
    EXPECT_EQ(edges, 12);
}

// The rounded-edge normal of a cube from its analytic geometry: the face of the hit
// and the face across the nearest sharp edge, known from the cube's axes, mapped
// into the world through the explicit inverse of the frame, and leant by the share
// of the band that is left: at face centres nothing, at edge midpoints the bisector,
// at corners the bisector with one of the two faces across, across the band
// linearly less. Frames: plain, turned and stretched, a tenth in size far from the
// origin, a hundredfold turned.
TEST(BevelMapping, CubeAgainstItsAnalyticEdges) {
    struct Case {
        const char* name;
        float size;
        x::transform frame;
    } cases[] = {
        {"plain", 1, x::transform()},
        {"turned and stretched", 1, frame_of(0.4f, 0.2f, -0.9f, vec3(1, 1, 3), vec3(-1, 2, 0.5f))},
        {"small and far", 0.1f, frame_of(0, 0, 0, vec3(1, 1, 1), vec3(1000, -2000, 500))},
        {"large and turned", 100, frame_of(-1.2f, 0.6f, 0.3f, vec3(2, 1, 1), vec3(0, 0, 0))},
    };
    x::MersenneTwisterRandom random;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine e;
        MeshModel box(cube(c.size), c.frame);
        const float band = 0.2f * c.size;
        Handle bevel = e.make("Bevel Mapping", intersection);
        ASSERT_TRUE(bevel->SetParameter(x::string("Thickness"), x::any(band * 100), nullptr));
        // Face (axis a, side s): the outward normal and the model points on it.
        auto normal_of = [](int a, int s) {
            vec3 n(0, 0, 0);
            (a == 0 ? n.x : a == 1 ? n.y : n.z) = s ? 1.0f : -1.0f;
            return n;
        };
        auto on_face = [&](int a, int s, float u, float v) {
            float p[3];
            p[a] = s ? c.size : 0;
            p[(a + 1) % 3] = u * c.size;
            p[(a + 2) % 3] = v * c.size;
            return vec3(p[0], p[1], p[2]);
        };
        int checked = 0, flat = 0;
        for (int a = 0; a < 3; ++a)
            for (int s = 0; s < 2; ++s) {
                const vec3 n = world_normal(c.frame, normal_of(a, s));
                // The face centre: every edge is half a side away.
                x::HitRecord centre = box.hit_along(on_face(a, s, 0.5f, 0.5f), n);
                EXPECT_FALSE(bends(bevel).Modify(centre.shading));
                // Next to the corners (w = 0.98 from both edges), seen along the sum of
                // the three faces' normals: the face leans towards one of the other two.
                for (float u : {0.0f, 1.0f})
                    for (float v : {0.0f, 1.0f}) {
                        const vec3 faces[3] = {n, world_normal(c.frame, normal_of((a + 1) % 3, u > 0)),
                                               world_normal(c.frame, normal_of((a + 2) % 3, v > 0))};
                        const float in = 0.02f * band / c.size;
                        const vec3 p = c.frame.apply_point(on_face(a, s, u > 0 ? 1 - in : in, v > 0 ? 1 - in : in));
                        x::HitRecord corner;
                        ASSERT_TRUE(box.shoot(p + x::normalize(faces[0] + faces[1] + faces[2]) * c.size, p, corner));
                        expect_near(corner.shading.shading_frame.z_axis, n, 1e-4f, "the face's own normal");
                        ASSERT_TRUE(bends(bevel).Modify(corner.shading));
                        const vec3 got = corner.shading.shading_frame.z_axis;
                        const float off = std::fmin(x::length(got - x::normalize(n + faces[1] * 0.98f)),
                                                    x::length(got - x::normalize(n + faces[2] * 0.98f)));
                        EXPECT_LT(off, 2e-3f);
                        ++checked;
                    }
                // Points across the band of each of the four edges, in their middle part
                // (the other edges stay farther than the band there).
                for (int edge = 0; edge < 4; ++edge)
                    for (int k = 0; k < 12; ++k) {
                        const float along = 0.3f + 0.4f * float(random.next());
                        // Next to the edge first (w = 0.98), then up to 1.3 bands in.
                        const float in = k == 0 ? 0.02f * band / c.size : 1.3f * band / c.size * float(random.next());
                        const bool on_u = edge < 2;
                        const bool high = edge % 2;
                        const float across = high ? 1 - in : in;
                        const vec3 p = on_u ? on_face(a, s, across, along) : on_face(a, s, along, across);
                        const vec3 n_across = world_normal(c.frame, normal_of((a + (on_u ? 1 : 2)) % 3, high));
                        // Next to the edge the ray comes along the bisector: along the
                        // normal it would graze a face across that leans outwards.
                        const vec3 seen_along = k == 0 ? x::normalize(n + n_across) : n;
                        x::HitRecord h;
                        ASSERT_TRUE(box.shoot(c.frame.apply_point(p) + seen_along, c.frame.apply_point(p), h))
                            << "face " << a << s << " edge " << edge << " in " << in;
                        ASSERT_EQ(h.shading.geometry, &box.mesh());
                        expect_near(h.shading.shading_frame.z_axis, n, 1e-4f, "the face's own normal");
                        const bool bent = bends(bevel).Modify(h.shading);
                        // The distance of the model point the modifier used to the edge line.
                        const vec3 q = h.shading.local_point;
                        expect_near(q, c.frame.inverse().apply_point(h.shading.shading_frame.origin), 2e-4f * (1 + c.size));
                        const float qa[3] = {q.x, q.y, q.z};
                        const int b = (a + (on_u ? 1 : 2)) % 3;
                        const float da = qa[a] - (s ? c.size : 0), db = qa[b] - (high ? c.size : 0);
                        const float distance = std::sqrt(da * da + db * db);
                        if (distance > band * 0.999f && distance < band * 1.001f) continue;  // too close to call
                        ASSERT_EQ(bent, distance < band) << distance / band;
                        if (!bent) {
                            ++flat;
                            continue;
                        }
                        const float w = (band - distance) / band;
                        expect_near(h.shading.shading_frame.z_axis, x::normalize(n + n_across * w), 2e-3f);
                        ++checked;
                    }
            }
        EXPECT_GT(checked, 200);
        EXPECT_GT(flat, 20);
    }
}

// --- edge emphasis ---

// An edge emphasis that reads its distance back: black lines on a white radiance
// with a solid core of `umbra` hundredths and a band so wide that every distance
// below `reach` is blended, so the radiance that comes out is the share s of the
// band, and the distance is umbra / 100 + s times the band.
struct DistanceProbe {
    Handle module;
    float core, band;
    DistanceProbe(Engine& e, float reach, float angle, float ratio) : module(e.make("Edge Emphasis", radiance)) {
        const float umbra = 1e-4f;
        core = umbra * 0.01f;
        band = reach;
        EXPECT_TRUE(module->SetParameter(x::string("Umbra"), x::any(umbra), nullptr));
        EXPECT_TRUE(module->SetParameter(x::string("Penumbra Ratio"), x::any(reach / core), nullptr));
        band = umbra * (reach / core) * 0.01f;
        EXPECT_TRUE(module->SetParameter(x::string("Inner Edge Angle"), x::any(angle), nullptr));
        EXPECT_TRUE(module->SetParameter(x::string("Inner Edge Ratio"), x::any(ratio), nullptr));
    }
    // The distance the module found; infinity when it drew nothing.
    float distance(x::ShadingRecord& hit) const {
        x::shading_color c(1, 1, 1);
        if (!paints(module).Modify(hit, c)) return INFINITY;
        EXPECT_EQ(c.r, c.g);
        return core + c.r * band;
    }
};

// The faces of a mesh's edges, found by scanning every face.
struct EdgeFaces {
    std::uint32_t a, b;
    std::vector<std::uint32_t> faces;
};
std::vector<EdgeFaces> all_edges(const x::TriangularIndexedMesh& m) {
    std::vector<EdgeFaces> edges;
    for (std::uint32_t f = 0; f < m.face_count(); ++f)
        for (int k = 0; k < 3; ++k) {
            std::uint32_t a = m.indices[3 * f + k], b = m.indices[3 * f + (k + 1) % 3];
            if (a > b) std::swap(a, b);
            bool found = false;
            for (EdgeFaces& e : edges)
                if (e.a == a && e.b == b) e.faces.push_back(f), found = true;
            if (!found) edges.push_back({a, b, {f}});
        }
    return edges;
}
double line_distance2(const vec3& p0, const vec3& p1, const vec3& x) {
    const double ex = p1.x - p0.x, ey = p1.y - p0.y, ez = p1.z - p0.z;
    const double ax = x.x - p0.x, ay = x.y - p0.y, az = x.z - p0.z;
    const double cx = ey * az - ez * ay, cy = ez * ax - ex * az, cz = ex * ay - ey * ax;
    return (cx * cx + cy * cy + cz * cz) / (ex * ex + ey * ey + ez * ez);
}
double segment_distance2(const vec3& p0, const vec3& p1, const vec3& x) {
    const double ex = p1.x - p0.x, ey = p1.y - p0.y, ez = p1.z - p0.z;
    double t = (ex * (x.x - p0.x) + ey * (x.y - p0.y) + ez * (x.z - p0.z)) / (ex * ex + ey * ey + ez * ez);
    t = std::fmax(0.0, std::fmin(1.0, t));
    const double dx = p0.x + t * ex - x.x, dy = p0.y + t * ey - x.y, dz = p0.z + t * ez - x.z;
    return dx * dx + dy * dy + dz * dz;
}

// Brute force over every edge that meets a corner of the hit face (to its segment)
// and the face's own edges (to their lines), each kept or scaled by the rules: an
// outline when the eye sees one face from the front and the other from the back (or
// it has one face), an inner edge when the faces' normals differ by more than the
// angle.
double brute_force_distance(const x::TriangularIndexedMesh& m, const std::vector<EdgeFaces>& edges, std::uint32_t f,
                            const vec3& at, const vec3& eye, float angle, float ratio) {
    auto normal = [&](std::uint32_t g) {
        const vec3 a = m.vertices[m.indices[3 * g]], b = m.vertices[m.indices[3 * g + 1]],
                   c = m.vertices[m.indices[3 * g + 2]];
        return x::normalize(x::cross(b - a, c - a));
    };
    auto front = [&](std::uint32_t g) { return x::dot(normal(g), eye - m.vertices[m.indices[3 * g]]) > 0; };
    const std::uint32_t* corner = &m.indices[3 * f];
    double best = INFINITY;
    for (const EdgeFaces& e : edges) {
        const bool own = std::count(corner, corner + 3, e.a) && std::count(corner, corner + 3, e.b);
        const bool meets = std::count(corner, corner + 3, e.a) || std::count(corner, corner + 3, e.b);
        if (!meets) continue;
        double scale;
        if (e.faces.size() == 1 || front(e.faces[0]) != front(e.faces[1]))
            scale = 1;
        else if (ratio > 0 && std::fabs(x::dot(normal(e.faces[0]), normal(e.faces[1]))) < std::cos(angle * 3.14159265358979 / 180))
            scale = 1 / ratio;
        else
            continue;
        const vec3 p0 = m.vertices[e.a], p1 = m.vertices[e.b];
        best = std::fmin(best, scale * (own ? line_distance2(p0, p1, at) : segment_distance2(p0, p1, at)));
    }
    return std::sqrt(best);
}

// On random closed meshes, hit all over from random eyes: the walk around the hit
// face's corners finds the distance a brute force over every edge finds, first with
// every fold counted as it is, then under the outline, angle and ratio rules.
TEST(EdgeEmphasis, WalkMatchesBruteForceOnRandomClosedMeshes) {
    x::MersenneTwisterRandom random;
    int compared = 0;
    for (int shape = 0; shape < 4; ++shape) {
        Engine e;
        const x::transform frame = frame_of(0.3f * shape, 0.1f, -0.4f, vec3(1, 1 + 0.5f * shape, 1), vec3(shape, 0, 1));
        x::TriangularIndexedMesh solid = lumpy_sphere(5 + shape, 6 + 2 * shape, random);
        MeshModel model(solid, frame);
        const std::vector<EdgeFaces> edges = all_edges(solid);
        for (const EdgeFaces& ed : edges) ASSERT_EQ(ed.faces.size(), 2u);  // closed
        const struct {
            float angle, ratio;
        } rules[] = {{0, 1}, {30, 0.25f}, {50, 0}};
        for (const auto& rule : rules) {
            DistanceProbe probe(e, 3, rule.angle, rule.ratio);
            for (int k = 0; k < 150; ++k) {
                // From a random eye outside towards a random point inside.
                vec3 d(float(random.next()) - 0.5f, float(random.next()) - 0.5f, float(random.next()) - 0.5f);
                if (x::length(d) < 0.05f) continue;
                const vec3 eye_model = x::normalize(d) * (2.0f + 2.0f * float(random.next()));
                const vec3 target(0.3f * (float(random.next()) - 0.5f), 0.3f * (float(random.next()) - 0.5f),
                                  0.3f * (float(random.next()) - 0.5f));
                x::HitRecord h;
                ASSERT_TRUE(model.shoot(frame.apply_point(eye_model), frame.apply_point(target), h));
                x::ShadingRecord hit = h.shading;
                const float got = probe.distance(hit);
                const vec3 eye = frame.inverse().apply_point(h.shading.ray_origin);
                const double want = brute_force_distance(solid, edges, std::uint32_t(hit.piece), hit.local_point, eye,
                                                         rule.angle, rule.ratio);
                if (std::isinf(got)) {
                    EXPECT_GE(want, probe.core + probe.band * 0.999) << "face " << hit.piece;
                    continue;
                }
                EXPECT_NEAR(got, want, 1e-4 * (1 + want)) << "face " << hit.piece << " rule " << rule.angle;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 1000);
}

// Lines on the unit cube, from eyes that make some of the top face's edges outlines
// and leave the others inner edges (folds of 90 degrees).
struct CubeLines : ::testing::Test {
    Engine e;
    MeshModel box{cube()};
    Handle lines = e.make("Edge Emphasis", radiance);
    const x::shading_color red{1, 0, 0}, found{0.2f, 0.4f, 0.6f};

    void SetUp() override {
        ASSERT_TRUE(lines->SetParameter(x::string("Color"), testing_textures::rgb(1, 0, 0), nullptr));
        ASSERT_TRUE(lines->SetParameter(x::string("Umbra"), x::any(4), nullptr));  // 0.04
        ASSERT_TRUE(lines->SetParameter(x::string("Penumbra Ratio"), x::any(0), nullptr));
    }
    // The radiance at a point of the top face seen from `eye`, and whether it changed.
    x::shading_color at(float px, float py, const vec3& eye, bool& changed) {
        x::HitRecord h;
        EXPECT_TRUE(box.shoot(eye, vec3(px, py, 1), h));
        x::shading_color c = found;
        changed = paints(lines).Modify(h.shading, c);
        return c;
    }
};

// From high above and far out along +x, the top face's edge at x = 0 is an outline
// (the -x face is turned away) and its edge at x = 1 an inner edge.
TEST_F(CubeLines, HardBordersAndInnerLinesHalfAsWide) {
    const vec3 eye(6, 0.5f, 10);
    bool changed;
    // Outline: solid up to 0.04, nothing from there on (no penumbra).
    for (float d : {0.0f, 0.01f, 0.039f}) {
        x::shading_color c = at(d, 0.5f, eye, changed);
        EXPECT_TRUE(changed) << d;
        EXPECT_TRUE(c.r == 1 && c.g == 0 && c.b == 0) << d;
    }
    for (float d : {0.0401f, 0.06f}) EXPECT_FALSE((at(d, 0.5f, eye, changed), changed)) << d;
    // Inner edges off.
    ASSERT_TRUE(lines->SetParameter(x::string("Inner Edge Ratio"), x::any(0), nullptr));
    EXPECT_FALSE((at(1 - 0.005f, 0.5f, eye, changed), changed));
    EXPECT_TRUE((at(0.005f, 0.5f, eye, changed), changed));
    // A quarter ratio: the inner line half as wide as the outline.
    ASSERT_TRUE(lines->SetParameter(x::string("Inner Edge Ratio"), x::any(0.25f), nullptr));
    EXPECT_TRUE((at(1 - 0.019f, 0.5f, eye, changed), changed));
    EXPECT_FALSE((at(1 - 0.021f, 0.5f, eye, changed), changed));
    EXPECT_TRUE((at(0.039f, 0.5f, eye, changed), changed));
    // Folds under the angle are no inner edges.
    ASSERT_TRUE(lines->SetParameter(x::string("Inner Edge Angle"), x::any(100), nullptr));
    EXPECT_FALSE((at(1 - 0.005f, 0.5f, eye, changed), changed));
}

// With a penumbra the line fades linearly from the umbra distance, where the blend
// weight is 0 (exactly "Color"), to umbra times (1 + ratio). The hit point is set in
// the record as the renderer caches it, so the distances are exact.
TEST_F(CubeLines, PenumbraBlendsFromTheUmbraOut) {
    ASSERT_TRUE(lines->SetParameter(x::string("Umbra"), x::any(10), nullptr));
    ASSERT_TRUE(lines->SetParameter(x::string("Penumbra Ratio"), x::any(1), nullptr));
    const float u = 10 * 0.01f, p = 10 * 1.0f * 0.01f;
    const vec3 eye(6, 0.5f, 10);
    x::HitRecord h;
    ASSERT_TRUE(box.shoot(eye, vec3(0.3f, 0.3f, 1), h));
    ASSERT_EQ(h.shading.piece, 2);  // the top face's triangle (4, 5, 6)
    for (float d : {0.0f, u, u + 0.25f * p, u + 0.5f * p, u + p, u + 1.5f * p}) {
        x::ShadingRecord hit = h.shading;
        hit.local_point = vec3(d, 0.5f, 1);  // d from the outline x = 0, half a side from the others
        hit.local_point_valid = 1;
        x::shading_color c = found;
        const bool changed = paints(lines).Modify(hit, c);
        EXPECT_EQ(changed, d < u + p) << d;
        const float s = d < u ? 0 : std::fmin((d - u) / p, 1.0f);
        EXPECT_NEAR(c.r, (1 - s) * 1 + s * found.r, 1e-6f) << d;
        EXPECT_NEAR(c.g, s * found.g, 1e-6f) << d;
        if (d == u) {
            EXPECT_TRUE(c.r == 1 && c.g == 0 && c.b == 0);
        }
    }
}

// A cube whose faces are 4 x 4 grids: a triangle in the middle of the top face sees
// only flat folds around it, so nothing is drawn, though the outline of the top face
// (a silhouette from above) lies well within the umbra.
TEST(EdgeEmphasis, OnlyEdgesAroundTheHitFaceCount) {
    Engine e;
    // The top face alone as a grid would be open; the grid is closed by the other
    // five faces of the unit cube, each a grid too.
    std::vector<vec3> v;
    std::vector<std::uint32_t> f;
    const int n = 4;
    for (int a = 0; a < 3; ++a)
        for (int s = 0; s < 2; ++s) {
            const std::uint32_t base = std::uint32_t(v.size());
            for (int j = 0; j <= n; ++j)
                for (int i = 0; i <= n; ++i) {
                    float p[3];
                    p[a] = float(s);
                    p[(a + 1) % 3] = float(i) / n;
                    p[(a + 2) % 3] = float(j) / n;
                    v.push_back(vec3(p[0], p[1], p[2]));
                }
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    std::uint32_t q0 = base + j * (n + 1) + i, q1 = q0 + 1, q2 = q0 + n + 1, q3 = q2 + 1;
                    if (s)
                        f.insert(f.end(), {q0, q1, q3, q0, q3, q2});
                    else
                        f.insert(f.end(), {q0, q3, q1, q0, q2, q3});
                }
        }
    x::TriangularIndexedMesh grid = make_mesh(v, f);
    // The faces meet at the cube's edges once their copies of the edge vertices are one.
    grid.weld_vertices(1e-6f);
    MeshModel box(grid);
    Handle lines = e.make("Edge Emphasis", radiance);
    ASSERT_TRUE(lines->SetParameter(x::string("Umbra"), x::any(100), nullptr));  // a whole unit
    ASSERT_TRUE(lines->SetParameter(x::string("Penumbra Ratio"), x::any(0), nullptr));
    x::HitRecord h;
    ASSERT_TRUE(box.shoot(vec3(0.5f, 0.5f, 10), vec3(0.45f, 0.55f, 1), h));
    x::shading_color c(0.5f, 0.5f, 0.5f);
    EXPECT_FALSE(paints(lines).Modify(h.shading, c));
    EXPECT_EQ(c.r, 0.5f);
    // A triangle at the face's border does see the outline.
    ASSERT_TRUE(box.shoot(vec3(0.5f, 0.5f, 10), vec3(0.1f, 0.5f, 1), h));
    EXPECT_TRUE(paints(lines).Modify(h.shading, c));
    EXPECT_EQ(c.r, 0.0f);
}

// Faces wound against their neighbours around a corner: the face across the hit
// face's first edge and the next one each name the other as the next face, so the
// walk would go back and forth for ever; it ends, and the lines it did find stand.
TEST(EdgeEmphasis, WalkEndsAroundInconsistentWinding) {
    Engine e;
    // f = (v, a, b); m1 = (a, v, c) agrees with f; m2 = (v, c, d) disagrees with m1.
    MeshModel fan(make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5f, -1, 0}, {-1, -1, 0}}, {0, 1, 2, 1, 0, 3, 0, 3, 4}));
    Handle lines = e.make("Edge Emphasis", radiance);
    ASSERT_TRUE(lines->SetParameter(x::string("Umbra"), x::any(5), nullptr));
    ASSERT_TRUE(lines->SetParameter(x::string("Penumbra Ratio"), x::any(0), nullptr));
    x::HitRecord h;
    ASSERT_TRUE(fan.shoot(vec3(0.2f, 0.2f, 3), vec3(0.2f, 0.2f, 0), h));
    ASSERT_EQ(h.shading.piece, 0);
    x::shading_color c(0.5f, 0.5f, 0.5f);
    EXPECT_FALSE(paints(lines).Modify(h.shading, c));  // every edge is 0.2 or more away
    // Near the border edge (v, b) at x = 0: drawn.
    ASSERT_TRUE(fan.shoot(vec3(0.01f, 0.5f, 3), vec3(0.01f, 0.5f, 0), h));
    EXPECT_TRUE(paints(lines).Modify(h.shading, c));
}

// The first hits on a mesh without an edge table, from eight threads at once: the
// table is built once (every thread reads the one table), and every answer is the
// answer of one thread alone.
TEST(EdgeModifiers, FirstHitsFromEightThreadsBuildTheTableOnce) {
    Engine e;
    x::MersenneTwisterRandom random;
    x::TriangularIndexedMesh solid = lumpy_sphere(12, 16, random);
    MeshModel model(solid, frame_of(0.2f, 0.4f, 0.1f, vec3(1, 2, 1), vec3(0, 0, 0)));
    ASSERT_EQ(model.mesh().edge_count(), 0u);
    Handle bevel = e.make("Bevel Mapping", intersection);
    ASSERT_TRUE(bevel->SetParameter(x::string("Thickness"), x::any(20), nullptr));
    ASSERT_TRUE(bevel->SetParameter(x::string("Smoothing Angle"), x::any(5), nullptr));
    Handle lines = e.make("Edge Emphasis", radiance);
    ASSERT_TRUE(lines->SetParameter(x::string("Umbra"), x::any(5), nullptr));
    ASSERT_TRUE(lines->SetParameter(x::string("Inner Edge Angle"), x::any(10), nullptr));
    const int per_thread = 64, threads = 8;
    std::vector<x::HitRecord> hits(per_thread * threads);
    for (x::HitRecord& h : hits) {
        const vec3 d(float(random.next()) - 0.5f, float(random.next()) - 0.5f, float(random.next()) - 0.5f);
        ASSERT_TRUE(model.shoot(x::normalize(d) * 5.0f, vec3(0, 0, 0), h));
    }
    ASSERT_EQ(model.mesh().edge_count(), 0u);

    struct Answer {
        bool bent, painted;
        vec3 normal;
        x::shading_color colour;
    };
    auto answer = [&](x::HitRecord h) {
        Answer a;
        a.bent = bends(bevel).Modify(h.shading);
        a.normal = h.shading.shading_frame.z_axis;
        a.colour = x::shading_color(0.5f, 0.6f, 0.7f);
        a.painted = paints(lines).Modify(h.shading, a.colour);
        return a;
    };
    std::vector<Answer> answers(hits.size());
    std::vector<const x::MeshEdge*> seen(threads);
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            ++ready;
            while (ready.load() < threads) std::this_thread::yield();
            for (int k = 0; k < per_thread; ++k) answers[t * per_thread + k] = answer(hits[t * per_thread + k]);
            seen[t] = model.mesh().edges.data();
        });
    for (std::thread& t : pool) t.join();
    const x::MeshEdge* table = model.mesh().edges.data();
    ASSERT_NE(table, nullptr);
    for (const x::MeshEdge* s : seen) EXPECT_EQ(s, table);
    EXPECT_EQ(model.mesh().edge_count(), 3 * model.mesh().face_count() / 2);
    int bent = 0, painted = 0;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const Answer again = answer(hits[i]);
        EXPECT_EQ(again.bent, answers[i].bent);
        EXPECT_EQ(again.normal, answers[i].normal);
        EXPECT_EQ(again.painted, answers[i].painted);
        EXPECT_EQ(again.colour.r, answers[i].colour.r);
        bent += again.bent, painted += again.painted;
    }
    EXPECT_GT(bent, 10);
    EXPECT_GT(painted, 10);
    EXPECT_LT(painted, int(hits.size()));
    EXPECT_EQ(model.mesh().edges.data(), table);
}

// Once the table is there, a hit allocates nothing.
TEST(EdgeModifiers, HitsAllocateNothing) {
    Engine e;
    MeshModel box(cube());
    Handle bevel = e.make("Bevel Mapping", intersection);
    ASSERT_TRUE(bevel->SetParameter(x::string("Thickness"), x::any(5), nullptr));
    Handle lines = e.make("Edge Emphasis", radiance);
    ASSERT_TRUE(lines->SetParameter(x::string("Umbra"), x::any(5), nullptr));
    Handle remix = e.make("Fluorescence", radiance);
    std::vector<x::HitRecord> hits(200);
    for (std::size_t i = 0; i < hits.size(); ++i)
        hits[i] = box.hit_along(vec3(0.005f * float(i), 0.3f, 1), vec3(0, 0, 1));
    x::ShadingRecord first = hits[0].shading;
    bends(bevel).Modify(first);  // builds the table
    int changed = 0;
    const long before = allocations::count.load();
    for (x::HitRecord& h : hits) {
        x::shading_color c(1, 1, 1);
        changed += bends(bevel).Modify(h.shading) + paints(lines).Modify(h.shading, c) +
                   paints(remix).Modify(h.shading, c);
    }
    EXPECT_EQ(allocations::count.load() - before, 0);
    EXPECT_GT(changed, 200);
}

// --- fluorescence ---

x::rgb_triple row(const Handle& h, const char* name) {
    x::any v;
    EXPECT_TRUE(h->GetParameter(x::string(name), v, nullptr));
    return v.get_rgb();
}

TEST(Fluorescence, RowsPanelAndVoid) {
    Engine e;
    Handle h = e.make("Fluorescence", radiance);
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(*h->GetNameRefConst(), "Fluorescence");
    EXPECT_EQ(strings(h->GetParameterNames(nullptr)), (std::vector<std::string>{"Red", "Green", "Blue"}));
    EXPECT_EQ(h->GetParameterGroupName(0, 0), "Fluorescence");
    EXPECT_EQ(testing_textures::group_rows(*h, 0), "Red/1 Green/1 Blue/1 ");
    EXPECT_EQ(h->GetParameterGroupName(1, 0), "");
    EXPECT_TRUE(h->IsVoid());
    EXPECT_TRUE(h->CloneAndUpdate().empty());

    // The identity: unchanged, and true.
    x::ShadingRecord hit;
    x::shading_color c(0.3f, 0.6f, 0.9f);
    EXPECT_TRUE(paints(h).Modify(hit, c));
    EXPECT_TRUE(c.r == 0.3f && c.g == 0.6f && c.b == 0.9f);

    // Red takes the blue; green and blue stay.
    ASSERT_TRUE(h->SetParameter(x::string("Red"), testing_textures::rgb(0, 0, 1), nullptr));
    EXPECT_FALSE(h->IsVoid());
    EXPECT_TRUE(paints(h).Modify(hit, c));
    EXPECT_TRUE(c.r == 0.9f && c.g == 0.6f && c.b == 0.9f);

    // A row given anything but three floats is zero, and still taken.
    ASSERT_TRUE(h->SetParameter(x::string("Green"), x::any(0.5f), nullptr));
    EXPECT_TRUE(row(h, "Green") == (x::rgb_triple{0, 0, 0}));
    c = x::shading_color(0.3f, 0.6f, 0.9f);
    paints(h).Modify(hit, c);
    EXPECT_EQ(c.g, 0.0f);
    EXPECT_FALSE(h->SetParameter(x::string("Alpha"), testing_textures::rgb(1, 1, 1), nullptr));

    // One entry off the identity is not void; an entry that is not a number is
    // refused, and the module stays the identity.
    Handle one = e.make("Fluorescence", radiance);
    ASSERT_TRUE(one->SetParameter(x::string("Blue"), testing_textures::rgb(0, 0, 0.999f), nullptr));
    EXPECT_FALSE(one->IsVoid());
    Handle refused = e.make("Fluorescence", radiance);
    EXPECT_FALSE(refused->SetParameter(x::string("Blue"), testing_textures::rgb(0, 0, std::nanf("")), nullptr));
    EXPECT_TRUE(refused->IsVoid());
    h->SetName(x::string("Glow"));
    Handle copy = h->Clone();
    EXPECT_EQ(copy->GetName(), "Glow");
    EXPECT_TRUE(row(copy, "Red") == (x::rgb_triple{0, 0, 1}));
    EXPECT_TRUE(row(copy, "Green") == (x::rgb_triple{0, 0, 0}));
    EXPECT_TRUE(row(copy, "Blue") == (x::rgb_triple{0, 0, 1}));
}

// Light absorbed in one band and given out in another: a matrix whose columns sum
// to 1 keeps the total of every radiance, one whose columns sum to less loses what
// it absorbs and never gives out more than it took; the remix is linear.
TEST(Fluorescence, EnergyBalance) {
    Engine e;
    Handle keep = e.make("Fluorescence", radiance);  // 70 % of the blue comes back red
    ASSERT_TRUE(keep->SetParameter(x::string("Red"), testing_textures::rgb(1, 0, 0.7f), nullptr));
    ASSERT_TRUE(keep->SetParameter(x::string("Blue"), testing_textures::rgb(0, 0, 0.3f), nullptr));
    Handle lose = e.make("Fluorescence", radiance);  // ultraviolet-like: blue half lost, a third to green
    ASSERT_TRUE(lose->SetParameter(x::string("Green"), testing_textures::rgb(0.1f, 0.8f, 0.3f), nullptr));
    ASSERT_TRUE(lose->SetParameter(x::string("Blue"), testing_textures::rgb(0, 0.1f, 0.2f), nullptr));
    ASSERT_TRUE(lose->SetParameter(x::string("Red"), testing_textures::rgb(0.9f, 0, 0), nullptr));
    x::MersenneTwisterRandom random;
    x::ShadingRecord hit;
    for (int k = 0; k < 1000; ++k) {
        const x::shading_color in(float(random.next()), float(random.next()), 10 * float(random.next()));
        const double total = double(in.r) + in.g + in.b;
        x::shading_color a = in, b = in;
        ASSERT_TRUE(paints(keep).Modify(hit, a));
        ASSERT_TRUE(paints(lose).Modify(hit, b));
        EXPECT_NEAR(double(a.r) + a.g + a.b, total, 1e-5 * total);
        EXPECT_NEAR(a.r, in.r + 0.7 * in.b, 1e-5 * total);
        EXPECT_EQ(a.g, in.g);
        EXPECT_LE(double(b.r) + b.g + b.b, total * (1 + 1e-6));
        EXPECT_NEAR(double(b.r) + b.g + b.b, 1.0 * in.r + 0.9 * in.g + 0.5 * in.b, 1e-5 * total);
    }
}

}  // namespace
