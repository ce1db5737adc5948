// Oxel::Camera: the base class of the camera modules. It places the camera by one
// frame (the eye at its origin, the z axis the direction kept when the frame is
// made orthonormal) and adds the questions a ray tracer asks a camera: primary
// rays, lens samples, render size, and projections of world points back onto the
// image. The plain camera ("Null Camera") answers the inert defaults below; the
// render thread and the sun and sky wizard also use plain cameras as temporaries.
#pragma once

#include "core/kinds/module/module.h"
#include "core/object/object.h"
#include "core/math/ray.h"
#include "core/math/transform.h"
#include "core/math/vec2.h"
#include "core/math/vec3.h"

namespace x {
class random;
}  // namespace x

namespace Oxel {

class Camera : public Object {
public:
    Camera() = default;
    Camera(const Camera&) = default;
    Camera& operator=(const Camera&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;

    // Render size in pixels: the base resolution times the super-sampling factors.
    virtual int GetWidth() const;
    virtual int GetHeight() const;
    virtual void SetResolution(int width, int height);
    virtual void GetSuperSampling(int& factor_x, int& factor_y) const;
    virtual void SetSuperSampling(int factor_x, int factor_y);

    // The primary ray through a continuous image position (pixels).
    virtual x::Ray GenerateRay(float x, float y) const;
    // May move the position inside its pixel (written back) and reports the lens
    // point it used when lens_point is not null.
    virtual x::Ray GenerateJitteredRay(float* x, float* y, x::random* generator, x::vec3* lens_point) const;
    // Sensor importance towards a world point (light tracers connect to the camera).
    virtual float GetImportance(const x::vec3& point) const;
    virtual int GetLensSampleCount() const;
    // Lens ray `sample` (0 to GetLensSampleCount() - 1) through the centre of pixel
    // (x, y); a generator or none (the program-wide one) places it inside its stratum.
    virtual x::Ray GenerateLensRay(int sample, float x, float y, x::random* generator) const;
    virtual x::vec3 SampleLensPoint(x::random* generator) const;
    virtual float GetFocusDistance() const;
    virtual bool GetFilm(float& width, float& height, float& focal_length) const;
    // False only for a parallel projection.
    virtual bool IsPerspective() const;
    // Projections of world points onto the image; false outside the film.
    virtual bool IsVisible(const x::vec3& point) const;
    virtual bool WorldToPixel(const x::vec3& point, x::vec2& pixel) const;
    // A parallel projection moves the lens point to where its ray towards the point starts.
    virtual bool WorldToPixelThroughLens(const x::vec3& point, x::vec3& lens_point, x::vec2& pixel) const;
    // A point's depth as the depth tracer shows it.
    virtual float GetDepth(const x::vec3& point) const;
    virtual x::transform& GetFrame();
    virtual const x::transform& GetFrameConst() const;
    // Stores the frame made orthonormal around its z axis.
    virtual void SetFrame(const x::transform& frame);
    // Moves the camera by t after its present frame, through the two virtual frame
    // accessors so that a camera overriding them sees the move too.
    virtual void ApplyTransform(const x::transform& t);
    virtual void SetFocusDistance(float distance);
    virtual void SetFilm(float width, float height, float focal_length);

private:
    x::transform frame_;
};

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::Camera)
