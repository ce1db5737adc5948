// The camera base: identity, defaults and the frame operations.
#include "core/kinds/render/camera.h"

#include <gtest/gtest.h>

namespace {

// Each component gets its own non-fatal check, so one mismatch still lets the other two report;
// the tolerance is a few units in the last place, and the label tells which vector failed.
void expect_vec(const x::vec3& got, float x, float y, float z, const char* what) {
    EXPECT_FLOAT_EQ(got.x, x) << what;
    EXPECT_FLOAT_EQ(got.y, y) << what;
    EXPECT_FLOAT_EQ(got.z, z) << what;
}

TEST(Camera, NewCameraAnswersTheDefaults) {
    Oxel::Camera camera;
    EXPECT_EQ(camera.GetModuleType(), 12);
    EXPECT_STREQ(camera.GetName().c_str(), "Null Camera");
    EXPECT_EQ(camera.GetFrameConst().kind, 1);
    expect_vec(camera.GetFrameConst().z_axis, 0, 0, 1, "z axis");
    EXPECT_EQ(camera.GetWidth(), 0);
    EXPECT_EQ(camera.GetHeight(), 0);
    // Both start at 7, a value the defaults never give, so reading 1 afterwards proves the call
    // wrote them.
    int sx = 7, sy = 7;
    camera.GetSuperSampling(sx, sy);
    EXPECT_EQ(sx, 1);
    EXPECT_EQ(sy, 1);
    EXPECT_EQ(camera.GetLensSampleCount(), 1);
    EXPECT_EQ(camera.GetFocusDistance(), 1.0f);
    EXPECT_TRUE(camera.IsPerspective());
    float w = 5, h = 5, f = 5;
    EXPECT_FALSE(camera.GetFilm(w, h, f));
    EXPECT_EQ(w, 5.0f);  // nothing written

    // The pixel (3, 4) leaves no trace in the expected ray: a plain camera has no projection. The
    // direction (1, 1, 1) is end minus origin, not scaled to unit length.
    x::Ray ray = camera.GenerateRay(3, 4);
    expect_vec(ray.origin, 0, 0, 0, "default ray origin");
    expect_vec(ray.end, 1, 1, 1, "default ray end");
    expect_vec(ray.direction, 1, 1, 1, "default ray direction");
    EXPECT_EQ(ray.open_before, 0);
    EXPECT_EQ(ray.open_beyond, 0);

    // An empty camera handle reads as a plain camera.
    x::iconnector<Oxel::Camera> empty;
    EXPECT_STREQ(empty->GetModuleName().c_str(), "Null Camera");
}

TEST(Camera, SetFrameMakesTheFrameOrthonormalAroundZ) {
    Oxel::Camera camera;
    // The axes have lengths 2, 3 and 2, so unit axes afterwards can only come from SetFrame. The
    // origin (1, 2, 3) must survive unscaled, which the lens checks below confirm.
    x::transform scaled({2, 0, 0}, {0, 3, 0}, {0, 0, 2}, {1, 2, 3}, x::transform::orthogonal);
    camera.SetFrame(scaled);
    const x::transform& f = camera.GetFrameConst();
    EXPECT_EQ(f.kind, 1);
    expect_vec(f.z_axis, 0, 0, 1, "z axis");
    expect_vec(f.x_axis, 1, 0, 0, "x axis");
    expect_vec(f.y_axis, 0, 1, 0, "y axis");
    // The lens point of a plain camera is the eye.
    expect_vec(camera.SampleLensPoint(nullptr), 1, 2, 3, "lens sample");
    float px = 0.5f, py = 0.5f;
    x::vec3 lens;
    camera.GenerateJitteredRay(&px, &py, nullptr, &lens);
    expect_vec(lens, 1, 2, 3, "jittered lens point");
}

TEST(Camera, ApplyTransformMovesAfterTheFrame) {
    Oxel::Camera camera;
    x::transform shift({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 5}, x::transform::orthonormal);
    camera.ApplyTransform(shift);
    expect_vec(camera.GetFrameConst().origin, 0, 0, 5, "origin");
    expect_vec(camera.GetFrameConst().x_axis, 1, 0, 0, "x axis");

    // The move is made through the virtual accessors: a camera keeping its frame
    // elsewhere sees it.
    struct Elsewhere : Oxel::Camera {
        // Getter and setter are both overridden onto this one field. Had ApplyTransform used the
        // base's own frame directly, this one would stay at (1, 1, 1) and the base's would move.
        x::transform kept;
        const x::transform& GetFrameConst() const override { return kept; }
        void SetFrame(const x::transform& t) override { kept = t; }
    } other;
    other.kept.origin = x::vec3(1, 1, 1);
    other.ApplyTransform(shift);
    expect_vec(other.kept.origin, 1, 1, 6, "moved kept frame");
    // The qualified call bypasses the override and reads the base's own frame.
    expect_vec(other.Camera::GetFrameConst().origin, 0, 0, 0, "base frame untouched");
}

TEST(Camera, LensFormsAnswerAsThePlainForms) {
    // A camera with a real projection: the lens forms must fall back to it.
    struct Projecting : Oxel::Camera {
        // The pixel is stored in the ray's end, so a test can read back which coordinates a lens
        // form passed on.
        x::Ray GenerateRay(float x, float y) const override {
            x::Ray r;
            r.end = x::vec3(x, y, 1);
            return r;
        }
        bool WorldToPixel(const x::vec3& p, x::vec2& pixel) const override {
            pixel = x::vec2(p.x, p.y);
            return true;
        }
    } camera;
    // The leading 9 must not reach the projection: the end is (2, 3, 1), built from the second and
    // third arguments.
    expect_vec(camera.GenerateLensRay(9, 2, 3, nullptr).end, 2, 3, 1, "lens ray");
    x::vec2 pixel;
    x::vec3 lens(0, 0, 0);
    EXPECT_TRUE(camera.WorldToPixelThroughLens({4, 5, 6}, lens, pixel));
    EXPECT_EQ(pixel, x::vec2(4, 5));
    // Pixel coordinates go in by pointer, and the lens output may be null when the caller does not
    // want the point.
    float px = 7, py = 8;
    expect_vec(camera.GenerateJitteredRay(&px, &py, nullptr, nullptr).end, 7, 8, 1, "jittered ray");
}

}  // namespace
