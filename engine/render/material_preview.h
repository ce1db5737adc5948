// Oxel::MaterialPreview: shows one model's material on a small preview scene rendered
// by the engine's own ray tracer, for the material editor and the library's icons.
//
// The controller borrows a kernel and never owns one. Its scene is not among the
// kernel's scenes: a render makes it the kernel's active scene for its length and
// puts the kernel's state back afterwards, also when the tracer throws. Two kinds
// of preview scene:
//   - a stored scene, bound with Bind together with the render modules that were
//     active right after it was loaded; a render uses those modules;
//   - the internal scene "Material Library" built by BuildInternalScene (a checker
//     floor, a back plane, a sphere of radius 1 named "@Material@", two omni lights
//     of multiplier pi and a pinhole camera); a render uses the kernel's own tracer
//     without indirect light, with the direct light on at its lowest antialiasing,
//     under the global settings of the kernel's active scene.
// The model named "@Material@" shows the material in both.
//
// Every operation runs on the caller's thread. Nothing else may use the kernel while
// Render runs (the editor stops a running preview before it changes anything); Stop
// is the one call another thread may make meanwhile.
#pragma once

#include "core/base/iconnector.h"
#include "core/math/transform.h"
#include "engine/scene/model.h"

namespace x {
class float_image;
}

namespace Oxel {

class Kernel;
class Scene;
class RenderSettings;
class GlobalSettings;
class Camera;

class MaterialPreview {
public:
    // The instance name of the model that shows the material.
    static constexpr const char* material_model_name = "@Material@";

    MaterialPreview() = default;
    MaterialPreview(const MaterialPreview&) = delete;
    MaterialPreview& operator=(const MaterialPreview&) = delete;

    // Takes the kernel's active scene (logging "Warning: Active scene is null\n" when
    // it has none) and a snapshot of its render modules; false for a null kernel.
    bool Bind(Kernel* kernel);
    // Builds and takes the internal scene with the camera at width x height. Objects
    // whose module the kernel's registry lacks are left out, the rest is installed,
    // and the answer is then false.
    bool BuildInternalScene(Kernel* kernel, int width, int height);
    // Puts the model's material, emittance, interior, modifiers and flags onto the
    // preview model, on the preview shape, or, when asked and the model does not
    // emit, on the model's own shape fitted into the preview shape's box. Every call
    // starts from the preview model as it was first found. False without a
    // "@Material@" model.
    bool SetMaterial(const Model& model, bool modelShape);
    bool SetResolution(int width, int height);
    // Turns the camera about the vertical axis through the point it was focused on
    // when bound; the angle is absolute (30 twice stays at 30).
    bool RotateCamera(float degrees);
    // Renders the preview into the image and answers what the preparation and the
    // tracer answered; false when unbound. The kernel's active scene, render modules,
    // irradiance estimator and direct light settings are back as they were when it
    // returns or throws.
    bool Render(x::float_image& image);
    // Asks the tracer that renders the preview to stop; any thread, while Render runs.
    // The tracer's handle is read in place, never copied.
    bool Stop();
    // The image step of the preview's filters (tone mapping) on the image in place.
    bool FilterImage(x::float_image& image);
    bool SetGlobalSettings(const Handle& settings);

    Kernel* GetKernel() const { return kernel_; }
    const x::iconnector<Scene>& GetScene() const { return scene_; }
    bool IsInternal() const { return renderSettings_.empty(); }

private:
    // The preview scene's active camera, or null.
    Camera* active_camera() const;
    bool render_stored(x::float_image& image);
    bool render_internal(x::float_image& image);

    Kernel* kernel_ = nullptr;
    x::iconnector<Scene> scene_;
    x::iconnector<RenderSettings> renderSettings_;
    // The preview model as first found after a bind or build; taken once its surface
    // is set.
    Model savedModel_;
    x::transform cameraFrame_;
};

}  // namespace Oxel
