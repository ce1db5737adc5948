// "Pinhole Camera": its parameters, and its rays and projections checked against the
// pinhole and thin-lens geometry they come from (rays and back-projections are
// inverse to each other; lens rays meet at the focus point).
#include "core/kinds/render/camera.h"
#include "core/math/random.h"
#include "core/object/any.h"

#include <gtest/gtest.h>

#include <cmath>

Oxel::ModuleRecord CPinholeCameraRecord();

namespace {

using x::vec3;

struct Camera {
    Oxel::Handle handle = Oxel::Handle::owning(CPinholeCameraRecord().create());
    Oxel::Camera& camera = *static_cast<Oxel::Camera*>(handle.get());

    bool set(const char* name, const x::any& v) { return handle->SetParameter(x::string(name), v, nullptr); }
    x::any get(const char* name) {
        x::any v;
        EXPECT_TRUE(handle->GetParameter(x::string(name), v, nullptr)) << name;
        return v;
    }
    float real(const char* name) { return get(name).get_real(); }
    std::string text(const char* name) { return get(name).get_string().c_str(); }
};

void expect_near(const vec3& a, const vec3& b, float tolerance, const char* what) {
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

vec3 unit(const vec3& v) { return x::normalize(v); }

TEST(PinholeCamera, RegistersAndStartsWithTheDefaults) {
    Oxel::ModuleRecord r = CPinholeCameraRecord();
    EXPECT_EQ(r.type, 12);
    EXPECT_STREQ(r.name(), "Pinhole Camera");
    EXPECT_STREQ(r.version(), "1.02");
    EXPECT_EQ(r.kernel_hook, nullptr);

    Camera c;
    EXPECT_STREQ(c.handle->GetName().c_str(), "Pinhole Camera");
    Oxel::StringList names = c.handle->GetParameterNames(nullptr);
    const char* expected[] = {"Focal Length (mm)", "Film Height (mm)", "Resolution", "Frame", "Focus Distance",
                              "f-number", "Lens Samples", "Blades", "Diaphragm", "Projection"};
    ASSERT_EQ(names.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_STREQ(names[i].c_str(), expected[i]);

    EXPECT_FLOAT_EQ(c.real("Focal Length (mm)"), 25);
    EXPECT_FLOAT_EQ(c.real("Film Height (mm)"), 25);
    EXPECT_EQ(c.text("Resolution"), "200x200");
    EXPECT_FLOAT_EQ(c.real("Focus Distance"), 1);
    EXPECT_EQ(c.text("f-number"), "Pinhole");
    EXPECT_EQ(c.get("Lens Samples").get_integer(), 3);
    EXPECT_EQ(c.get("Blades").get_integer(), 6);
    EXPECT_EQ(c.text("Diaphragm"), "Circular");
    EXPECT_EQ(c.text("Projection"), "Planar");
    EXPECT_EQ(c.camera.GetLensSampleCount(), 1);
    expect_near(c.camera.SampleLensPoint(nullptr), vec3(0, 0, 0), 0, "lens point of a pinhole");
    x::any unread;
    EXPECT_FALSE(c.handle->GetParameter(x::string("Focal Length"), unread, nullptr));
    EXPECT_EQ(c.handle->GetParameterType(x::string("Focal Length"), nullptr), 0);
    EXPECT_EQ(c.handle->GetParameterChoices(x::string("f-number"), nullptr).size(), 10u);
    EXPECT_EQ(c.handle->GetParameterChoices(x::string("Resolution"), nullptr).size(), 13u);
    EXPECT_TRUE(c.handle->GetParameterHelp(x::string("Lens Radius"), nullptr).length() > 0);
    EXPECT_EQ(c.handle->GetParameterHelp(x::string("View Area"), nullptr).length(), 0u);
    EXPECT_FALSE(c.set("focal length (mm)", x::any(50.0f)));  // names are matched exactly
}

TEST(PinholeCamera, ResolutionFilmAndSuperSampling) {
    Camera c;
    ASSERT_TRUE(c.set("Resolution", x::any("640x480")));
    float w, h, f;
    ASSERT_TRUE(c.camera.GetFilm(w, h, f));
    EXPECT_FLOAT_EQ(w, 0.025f * 640 / 480);
    EXPECT_FLOAT_EQ(h, 0.025f);
    c.camera.SetSuperSampling(2, 2);
    EXPECT_EQ(c.camera.GetWidth(), 1280);
    EXPECT_EQ(c.camera.GetHeight(), 960);
    EXPECT_EQ(c.text("Resolution"), "640x480");
    int sx = 0, sy = 0;
    c.camera.GetSuperSampling(sx, sy);
    EXPECT_EQ(sx, 2);
    EXPECT_EQ(sy, 2);
    ASSERT_TRUE(c.set("Resolution", x::any("640x480 px")));  // text after the numbers is ignored
    EXPECT_EQ(c.camera.GetWidth(), 640);

    // Refused texts and sizes leave everything as it was: no size of 0, and no pixel
    // count beyond what a render target can index.
    for (const char* bad : {"640X480", "640", "x480", "0x480", "640x0", "65536x65536", "-1x2"})
        EXPECT_FALSE(c.set("Resolution", x::any(bad))) << bad;
    EXPECT_FALSE(c.set("Resolution", x::any(640)));
    c.camera.SetResolution(0, 100);
    c.camera.SetResolution(100000, 100000);
    c.camera.SetSuperSampling(0, 1);
    c.camera.SetSuperSampling(100000, 100000);
    EXPECT_EQ(c.text("Resolution"), "640x480");
    EXPECT_EQ(c.camera.GetWidth(), 640);
    EXPECT_EQ(c.camera.GetHeight(), 480);

    // SetFilm keeps a width that does not match until the film height is set again.
    c.camera.SetFilm(0.05f, 0.025f, 0.025f);
    c.camera.GetFilm(w, h, f);
    EXPECT_FLOAT_EQ(w, 0.05f);
    ASSERT_TRUE(c.set("Film Height (mm)", x::any(30.0f)));
    c.camera.GetFilm(w, h, f);
    EXPECT_FLOAT_EQ(w, 0.030f * 640 / 480);
}

TEST(PinholeCamera, LensParametersFollowEachOther) {
    Camera c;
    ASSERT_TRUE(c.set("Focal Length (mm)", x::any(50.0f)));
    ASSERT_TRUE(c.set("f-number", x::any(2.0f)));
    EXPECT_FLOAT_EQ(c.real("Lens Radius"), 12.5f);
    ASSERT_TRUE(c.set("f-number", x::any("Infinite")));
    EXPECT_EQ(c.text("f-number"), "Pinhole");
    EXPECT_FLOAT_EQ(c.real("Lens Radius"), 0);
    ASSERT_TRUE(c.set("Lens Radius", x::any(10.0f)));
    EXPECT_FLOAT_EQ(c.real("f-number"), 2.5f);
    ASSERT_TRUE(c.set("f-number", x::any("5.6")));
    EXPECT_FLOAT_EQ(c.real("f-number"), 5.6f);
    EXPECT_FALSE(c.set("f-number", x::any("wide")));
    EXPECT_FLOAT_EQ(c.real("f-number"), 5.6f);
    // View Area moves film and focal length together and leaves the lens alone.
    float radius = c.real("Lens Radius");
    ASSERT_TRUE(c.set("View Area", x::any(2.0f)));
    EXPECT_FLOAT_EQ(c.real("Focal Length (mm)"), 2000);
    EXPECT_FLOAT_EQ(c.real("Lens Radius"), radius);
    ASSERT_TRUE(c.set("Focal Length", x::any(2.0f)));  // in units of a 25 mm film
    EXPECT_FLOAT_EQ(c.real("Focal Length (mm)"), 50);
    EXPECT_FLOAT_EQ(c.real("Film Height (mm)"), 25);

    ASSERT_TRUE(c.set("Lens Samples", x::any(0)));
    EXPECT_EQ(c.get("Lens Samples").get_integer(), 1);
    ASSERT_TRUE(c.set("Blades", x::any(2)));
    EXPECT_EQ(c.get("Blades").get_integer(), 3);
    ASSERT_TRUE(c.set("Lens Samples", x::any(4)));
    EXPECT_EQ(c.camera.GetLensSampleCount(), 16);

    EXPECT_FALSE(c.set("Diaphragm", x::any("Round")));
    ASSERT_TRUE(c.set("Diaphragm", x::any("Polygonal")));
    EXPECT_EQ(c.text("Diaphragm"), "Polygonal");
    ASSERT_TRUE(c.set("Projection", x::any(2)));
    EXPECT_EQ(c.text("Projection"), "Spherical");
    EXPECT_FALSE(c.set("Projection", x::any(4)));
    EXPECT_FALSE(c.set("Projection", x::any(1.0f)));
    EXPECT_EQ(c.text("Projection"), "Spherical");

    // The Film group shows the viewed area with the parallel projection.
    ASSERT_TRUE(c.set("Projection", x::any("Parallel")));
    EXPECT_EQ(c.handle->GetGroupParameterCount(0, 0), 2);
    EXPECT_STREQ(c.handle->GetGroupParameterName(0, 1, 0).c_str(), "View Area");
    EXPECT_FALSE(c.camera.IsPerspective());
    EXPECT_EQ(c.camera.GetLensSampleCount(), 1);
}

TEST(PinholeCamera, CloneCopiesEveryField) {
    Camera c;
    c.set("Resolution", x::any("320x240"));
    c.camera.SetSuperSampling(3, 2);
    c.set("f-number", x::any(4.0f));
    x::transform moved;
    moved.origin = vec3(1, 2, 3);
    c.camera.SetFrame(moved);
    Oxel::Handle copy = c.handle->Clone();
    auto& k = *static_cast<Oxel::Camera*>(copy.get());
    EXPECT_STREQ(copy->GetModuleName().c_str(), "Pinhole Camera");
    EXPECT_EQ(k.GetWidth(), 960);
    EXPECT_EQ(k.GetHeight(), 480);
    expect_near(k.GetFrameConst().origin, vec3(1, 2, 3), 0, "frame");
    x::any f;
    copy->GetParameter(x::string("f-number"), f, nullptr);
    EXPECT_FLOAT_EQ(f.get_real(), 4);
}

// A frame turned and moved away from the world axes, so that axis mix-ups show.
x::transform turned_frame() {
    x::transform f(unit(vec3(1, 0, 1)), vec3(0, 1, 0), unit(vec3(-1, 0, 1)), vec3(1, -2, 3), x::transform::orthonormal);
    return f;
}

TEST(PinholeCamera, PlanarRaysAndTheirProjectionsAreInverse) {
    Camera c;
    c.set("Resolution", x::any("199x100"));  // the middle is (99.5, 50)
    x::Ray centre = c.camera.GenerateRay(99.5f, 50);
    expect_near(centre.direction, vec3(0, 0, 1), 1e-7f, "the ray through the middle");
    EXPECT_EQ(centre.open_before, 0);
    EXPECT_EQ(centre.open_beyond, 1);

    // A ray and the projection of any point on it name the same image position, on
    // odd sizes as on even ones (an odd size once put them half a pixel apart).
    c.camera.SetFrame(turned_frame());
    const x::transform& f = c.camera.GetFrameConst();
    for (const char* size : {"199x101", "200x100"}) {
        c.set("Resolution", x::any(size));
        for (float a : {0.25f, 12.5f, 99.0f, 150.25f, 198.0f}) {
            for (float b : {0.25f, 33.0f, 50.5f, 99.0f}) {
                x::Ray r = c.camera.GenerateRay(a, b);
                expect_near(r.origin, f.origin, 1e-6f, "rays start at the eye");
                x::vec2 p;
                ASSERT_TRUE(c.camera.WorldToPixel(r.origin + r.direction * 7.0f, p)) << size << " " << a << " " << b;
                EXPECT_NEAR(p.x, a, 2e-3f) << size;
                EXPECT_NEAR(p.y, b, 2e-3f) << size;
                vec3 lens = f.origin;
                ASSERT_TRUE(c.camera.WorldToPixelThroughLens(r.origin + r.direction * 7.0f, lens, p));
                EXPECT_NEAR(p.x, a, 2e-3f) << size;
                EXPECT_NEAR(p.y, b, 2e-3f) << size;
                EXPECT_NEAR(c.camera.GetDepth(r.origin + r.direction * 7.0f), 7.0f, 1e-4f);
            }
        }
    }
    // The middle pixel of an odd size looks straight ahead, the two middle pixels of
    // an even size symmetrically to either side; the film's edges are the outer
    // edges of the first and last pixels.
    c.set("Resolution", x::any("199x101"));
    expect_near(unit(c.camera.GenerateLensRay(0, 99, 50, nullptr).direction), f.z_axis, 1e-6f, "middle of 199x101");
    c.set("Resolution", x::any("200x100"));
    vec3 d0 = c.camera.GenerateLensRay(0, 99, 49, nullptr).direction;
    vec3 d1 = c.camera.GenerateLensRay(0, 100, 50, nullptr).direction;
    EXPECT_NEAR(x::dot(d0, f.x_axis), -x::dot(d1, f.x_axis), 1e-6f);
    EXPECT_NEAR(x::dot(d0, f.y_axis), -x::dot(d1, f.y_axis), 1e-6f);
    for (const char* size : {"199x101", "200x100"}) {
        c.set("Resolution", x::any(size));
        float w = float(c.camera.GetWidth()), h = float(c.camera.GetHeight());
        x::vec2 p;
        EXPECT_TRUE(c.camera.WorldToPixel(f.origin + c.camera.GenerateRay(0.01f, 0.01f).direction, p)) << size;
        EXPECT_FALSE(c.camera.WorldToPixel(f.origin + c.camera.GenerateRay(-0.01f, 20).direction, p)) << size;
        EXPECT_TRUE(c.camera.WorldToPixel(f.origin + c.camera.GenerateRay(w - 0.01f, h - 0.01f).direction, p)) << size;
        EXPECT_FALSE(c.camera.WorldToPixel(f.origin + c.camera.GenerateRay(w + 0.01f, 20).direction, p)) << size;
        EXPECT_FALSE(c.camera.WorldToPixel(f.origin + c.camera.GenerateRay(20, h + 0.01f).direction, p)) << size;
    }
    c.set("Resolution", x::any("200x100"));
    // Behind the eye, or outside the film: not visible.
    EXPECT_FALSE(c.camera.IsVisible(f.origin - f.z_axis));
    EXPECT_FALSE(c.camera.IsVisible(f.origin));
    EXPECT_FALSE(c.camera.IsVisible(f.origin + f.z_axis + f.x_axis * 2.0f));

    // Importance: f^2 / (cos^3 fw fh); on the axis 1 / (film area at distance f).
    float fw, fh, fl;
    c.camera.GetFilm(fw, fh, fl);
    EXPECT_NEAR(c.camera.GetImportance(f.origin + f.z_axis * 3.0f), fl * fl / (fw * fh), 1e-3f);
    vec3 off = f.z_axis + f.x_axis * 0.5f;
    float cosine = 1 / std::sqrt(1.25f);
    EXPECT_NEAR(c.camera.GetImportance(f.origin + off), fl * fl / (cosine * cosine * cosine * fw * fh), 1e-2f);
    EXPECT_EQ(c.camera.GetImportance(f.origin - f.z_axis), 0);
}

TEST(PinholeCamera, OtherProjections) {
    Camera c;
    c.set("Resolution", x::any("400x200"));  // hw = 200, hh = 100
    ASSERT_TRUE(c.set("Projection", x::any("Cylindrical")));
    expect_near(unit(c.camera.GenerateRay(200 + 100, 100).direction), vec3(1, 0, 0), 1e-6f, "theta = pi / 2");
    ASSERT_TRUE(c.set("Projection", x::any("Spherical")));
    for (float a : {0.0f, 37.0f, 300.0f})
        expect_near(unit(c.camera.GenerateRay(a, 200).direction), vec3(0, 1, 0), 1e-6f, "row hh + H/2");
    // Every point is visible; one straight above the eye maps to column hw.
    x::vec2 p;
    EXPECT_TRUE(c.camera.WorldToPixel(vec3(0, 0, -5), p));
    EXPECT_TRUE(c.camera.WorldToPixel(vec3(0, 3, 0), p));
    EXPECT_FLOAT_EQ(p.x, 200);
    EXPECT_FLOAT_EQ(p.y, 200);
    x::Ray r = c.camera.GenerateRay(123, 45);
    ASSERT_TRUE(c.camera.WorldToPixel(r.direction * 4.0f, p));
    EXPECT_NEAR(p.x, 123, 1e-3f);
    EXPECT_NEAR(p.y, 45, 1e-3f);

    ASSERT_TRUE(c.set("Projection", x::any("Parallel")));
    c.camera.SetFrame(turned_frame());
    const x::transform& f = c.camera.GetFrameConst();
    x::Ray pr = c.camera.GenerateRay(250, 60);
    expect_near(pr.direction, f.z_axis, 1e-6f, "parallel rays run along Z");
    vec3 target = pr.origin + pr.direction * 5.0f;
    ASSERT_TRUE(c.camera.WorldToPixel(target, p));
    EXPECT_NEAR(p.x, 250, 1e-3f);
    EXPECT_NEAR(p.y, 60, 1e-3f);
    EXPECT_FALSE(c.camera.IsVisible(f.origin - f.z_axis));
    // Through a lens point: the point is moved to where the parallel ray starts.
    vec3 lens = f.origin;
    ASSERT_TRUE(c.camera.WorldToPixelThroughLens(target, lens, p));
    expect_near(lens, pr.origin, 1e-5f, "lens point of the parallel ray");
}

TEST(PinholeCamera, LensRaysMeetAtTheFocusPoint) {
    for (const char* diaphragm : {"Circular", "Polygonal"}) {
        Camera c;
        c.set("Diaphragm", x::any(diaphragm));
        c.set("Focal Length (mm)", x::any(50.0f));
        c.set("f-number", x::any(2.0f));
        c.set("Lens Samples", x::any(4));
        c.set("Focus Distance", x::any(3.0f));
        c.camera.SetFrame(turned_frame());
        const x::transform& f = c.camera.GetFrameConst();
        ASSERT_EQ(c.camera.GetLensSampleCount(), 16);
        x::MersenneTwisterRandom generator;
        vec3 d = c.camera.GenerateRay(60.5f, 130.5f).direction;
        vec3 focus = f.origin + d * 3.0f;
        EXPECT_NEAR(x::dot(focus - f.origin, f.z_axis), 3.0f, 1e-5f);
        float spread = 0;
        for (int i = 0; i < 16; ++i) {
            x::Ray r = c.camera.GenerateLensRay(i, 60, 130, &generator);
            expect_near(r.end, focus, 1e-5f, diaphragm);
            vec3 l = r.origin - f.origin;
            EXPECT_NEAR(x::dot(l, f.z_axis), 0, 1e-7f) << "on the lens plane";
            EXPECT_LE(x::length(l), 0.0125f * 1.0001f) << "inside the lens";
            spread = std::fmax(spread, x::length(l));
            // Through the lens point the focus point maps back to the pixel position.
            x::vec2 p;
            vec3 lens = r.origin;
            ASSERT_TRUE(c.camera.WorldToPixelThroughLens(r.origin + r.direction * 2.0f, lens, p));
            EXPECT_NEAR(p.x, 60.5f, 1e-2f);
            EXPECT_NEAR(p.y, 130.5f, 1e-2f);
        }
        EXPECT_GT(spread, 0.005f) << "lens samples cover the lens";
    }
}

// Uniform over the lens: the mean distance from the centre of a disc of radius R is
// 2R/3; that of the regular hexagon of circumradius R is found by brute force over a
// fine grid.
TEST(PinholeCamera, LensPointsAreUniform) {
    Camera c;
    c.set("Focal Length (mm)", x::any(50.0f));
    c.set("f-number", x::any(2.0f));  // R = 0.0125
    const float R = 0.0125f;
    x::MersenneTwisterRandom generator;
    const int n = 20000;
    double mean = 0, mean_x = 0;
    for (int i = 0; i < n; ++i) {
        vec3 p = c.camera.SampleLensPoint(&generator);
        mean += x::length(p) / n;
        mean_x += p.x / n;
    }
    EXPECT_NEAR(mean, 2 * R / 3, R * 0.01);
    EXPECT_NEAR(mean_x, 0, R * 0.01);

    c.set("Diaphragm", x::any("Polygonal"));
    double brute = 0;
    int inside = 0;
    const int grid = 400;
    for (int i = 0; i < grid; ++i) {
        for (int j = 0; j < grid; ++j) {
            double px = (i + 0.5) / grid * 2 - 1, py = (j + 0.5) / grid * 2 - 1;
            // Inside the hexagon with a corner on X: |y| <= sqrt(3)/2 and the slanted edges.
            double ax = std::fabs(px), ay = std::fabs(py);
            if (ay > std::sqrt(3.0) / 2 || std::sqrt(3.0) * ax + ay > std::sqrt(3.0)) continue;
            brute += std::sqrt(px * px + py * py);
            ++inside;
        }
    }
    brute = brute / inside * R;
    mean = 0;
    for (int i = 0; i < n; ++i) mean += x::length(c.camera.SampleLensPoint(&generator)) / n;
    EXPECT_NEAR(mean, brute, R * 0.01);
}

TEST(PinholeCamera, JitteredRayMovesThePositionInsideThePixel) {
    Camera c;
    x::MersenneTwisterRandom generator;
    float a = 10, b = 20;
    vec3 lens(9, 9, 9);
    x::Ray r = c.camera.GenerateJitteredRay(&a, &b, &generator, &lens);
    EXPECT_GE(a, 10);
    EXPECT_LE(a, 11);
    EXPECT_GE(b, 20);
    EXPECT_LE(b, 21);
    expect_near(lens, vec3(0, 0, 0), 0, "lens point of a pinhole");
    expect_near(r.direction, c.camera.GenerateRay(a, b).direction, 0, "the ray through the moved position");
}

}  // namespace
