// Oxel::GLCamera: the viewer object (type 3) of one engine camera: a marker of
// constant screen size (a body and a lens box looking along the camera's z axis)
// and, while the camera is selected or under the cursor, its view volume drawn
// translucent: the pyramid from the eye to the rectangle the film sees at the
// focus distance, or the box of a parallel camera. Frame, focus distance and
// parameters are the engine camera's. The temporary camera a render of the view
// makes ("## Current View ##") shows no marker.
#pragma once

#include "core/base/iconnector.h"
#include "core/kinds/render/camera.h"
#include "viewer/objects/gl_object.h"

namespace Oxel {

class GLCamera : public GLObject {
public:
    explicit GLCamera(const x::iconnector<Camera>& camera);
    ~GLCamera() override = default;

    // A cube of +-0.01 about the camera's position.
    bool GetBoundingBox(x::vec3& min, x::vec3& max) const override;
    x::vec3 GetCenter() const override;
    // One name; the marker drawn without its volume.
    void DrawForPick(unsigned& counter) override;
    // "Camera: NAME" when detailed, else the name.
    x::string GetDescription(bool detailed) const override;
    int GetType() const override { return type_camera; }
    x::transform GetFrame() const override;
    bool SetFrame(const x::transform& frame, std::int32_t carry) override;
    float GetFocusDistance() const override;
    bool SetFocusDistance(float distance) override;
    bool GetParameter(const x::string& name, x::any& value) override;
    bool SetParameter(const x::string& name, const x::any& value) override;
    // The slider limits of "Focal Length (mm)", "Film Height (mm)" and "View Area".
    bool GetParameterRange(const x::string& name, float& min, float& max) override;
    void Render() override;

    // The marker and, unless picking, the view volume of an emphasised camera.
    void DrawCamera(bool pick);

    const x::iconnector<Camera>& GetCamera() const { return camera_; }
    bool IsParallel() const { return parallel_; }

private:
    Camera& EditCamera() { return *camera_.get_or_create(); }

    x::iconnector<Camera> camera_;
    // Fixed when the object is made.
    bool parallel_;
};

}  // namespace Oxel
