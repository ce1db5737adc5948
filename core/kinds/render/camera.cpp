/*
 * Holds the camera's placement frame and answers the other questions with fixed defaults. Jittered
 * and lens rays fall back on the virtual GenerateRay, and the through-lens projection on
 * WorldToPixel, so a camera that overrides just those two changes these variants as well. Lens
 * points come from the frame's origin.
 */
#include "core/kinds/render/camera.h"

namespace Oxel {

namespace {

// What a camera without a projection answers for every ray.
x::Ray default_ray() {
    x::Ray ray;
    ray.origin = x::vec3(0, 0, 0);
    ray.end = x::vec3(1, 1, 1);
    // Equals end minus origin and is not unit length: it measures about 1.73.
    ray.direction = x::vec3(1, 1, 1);
    return ray;
}

}  // namespace

int Camera::GetModuleType() const { return type_camera; }
x::string Camera::GetModuleName() const { return x::string("Null Camera"); }

int Camera::GetWidth() const { return 0; }
int Camera::GetHeight() const { return 0; }
void Camera::SetResolution(int, int) {}

void Camera::GetSuperSampling(int& factor_x, int& factor_y) const {
    factor_x = 1;
    factor_y = 1;
}

void Camera::SetSuperSampling(int, int) {}

x::Ray Camera::GenerateRay(float, float) const { return default_ray(); }

x::Ray Camera::GenerateJitteredRay(float* x, float* y, x::random*, x::vec3* lens_point) const {
    // Only lens_point may be null; x and y are always read, and are left unmoved here.
    if (lens_point) *lens_point = GetFrameConst().origin;
    return GenerateRay(*x, *y);
}

float Camera::GetImportance(const x::vec3&) const { return 0; }
int Camera::GetLensSampleCount() const { return 1; }
x::Ray Camera::GenerateLensRay(int, float x, float y, x::random*) const { return GenerateRay(x, y); }
x::vec3 Camera::SampleLensPoint(x::random*) const { return GetFrameConst().origin; }
float Camera::GetFocusDistance() const { return 1; }
bool Camera::GetFilm(float&, float&, float&) const { return false; }
bool Camera::IsPerspective() const { return true; }
bool Camera::IsVisible(const x::vec3&) const { return false; }
bool Camera::WorldToPixel(const x::vec3&, x::vec2&) const { return false; }

bool Camera::WorldToPixelThroughLens(const x::vec3& point, x::vec3&, x::vec2& pixel) const {
    // The lens point stays as the caller passed it.
    return WorldToPixel(point, pixel);
}

float Camera::GetDepth(const x::vec3&) const { return 0; }
// Writes through this reference skip the orthonormalizing that SetFrame does.
x::transform& Camera::GetFrame() { return frame_; }
const x::transform& Camera::GetFrameConst() const { return frame_; }

void Camera::SetFrame(const x::transform& frame) {
    frame_ = frame;
    frame_.orthonormalize(2);
}

// Storing through SetFrame keeps scale or skew in t out of the frame's axes.
void Camera::ApplyTransform(const x::transform& t) { SetFrame(x::transform::compose(t, GetFrameConst())); }

void Camera::SetFocusDistance(float) {}
void Camera::SetFilm(float, float, float) {}

}  // namespace Oxel
