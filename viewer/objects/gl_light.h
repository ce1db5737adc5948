// Oxel::GLLight: the viewer object (type 2) of one engine light. It draws a symbol
// of constant screen size at the light (a ball with a stick pointing backwards),
// and while the light is selected or under the cursor the shape of its emitter: the
// sphere of its radius, the hot-spot and fall-off cones of a spot light, the pyramid
// of a projector. Lights named like a sun ("sun..." in any case) draw a dashed line
// towards the sun with a sun picture and have no box. A light group draws its
// members and reaches the emitter parameters of its members by emitter kind.
//
// The light's box in its own frame is computed once, at construction: grouping and
// ungrouping make new GLLights.
#pragma once

#include "core/base/iconnector.h"
#include "core/color/shadingcolor.h"
#include "core/math/transform.h"
#include "core/math/vec3.h"
#include "engine/scene/light.h"
#include "viewer/objects/gl_object.h"

namespace Oxel {

class GLLight : public GLObject {
public:
    explicit GLLight(const x::iconnector<Light>& light);
    ~GLLight() override = default;

    void SetEnabled(bool enabled) override;
    bool IsEnabled() const override;
    // False for a sun; otherwise the cached box under the light's frame.
    bool GetBoundingBox(x::vec3& min, x::vec3& max) const override;
    // A group: its frame's origin. Otherwise the centre of the box under the frame.
    x::vec3 GetCenter() const override;
    // "Light: NAME" when detailed, else the name.
    x::string GetDescription(bool detailed) const override;
    int GetType() const override { return type_light; }
    x::transform GetFrame() const override;
    // Stores the frame made orthonormal about its z axis; with carry, a group's
    // members move rigidly along.
    bool SetFrame(const x::transform& frame, std::int32_t carry) override;
    float GetFocusDistance() const override;
    bool SetFocusDistance(float distance) override;
    // The light's parameter, else its emittance's. A group reads and writes through
    // the engine light, the emitter parameters by kind ("./#3/Hot Spot").
    bool GetParameter(const x::string& name, x::any& value) override;
    bool SetParameter(const x::string& name, const x::any& value) override;
    // The slider limits of "Hot Spot", "Fall Off", "Width", "Height" and "Radius".
    bool GetParameterRange(const x::string& name, float& min, float& max) override;
    // DrawLight of a light that is not hidden.
    void Render() override;

    // One light in world coordinates, or each member of a group. Expects the view
    // matrix loaded; leaves depth test off and polygons as lines.
    void DrawLight(const Light& light);
    // The sun indicator of the light this object wraps: a dashed line from the world's
    // origin towards the light and the sun picture on it.
    void DrawIcon();
    // Symbol; selected or highlighted also the sphere of the radius.
    void DrawPointLight(const x::transform& frame, float radius, const x::shading_color& colour);
    // Symbol; selected or highlighted also the hot-spot cone (half angle `hot`, in
    // degrees) reaching the focus distance and the fall-off cone nine tenths as long.
    void DrawSpotLight(const x::transform& frame, float distance, float hot, float fall_off,
                       const x::shading_color& colour);
    // Symbol; selected or highlighted also the pyramid of the projected rectangle at
    // the focus distance.
    void DrawProjectorLight(const x::transform& frame, float distance, float width, float height, float focal_length,
                            const x::shading_color& colour);

    const x::iconnector<Light>& GetLight() const { return light_; }

private:
    // The engine light, a new default one put into an empty handle first.
    Light& EditLight() { return *light_.get_or_create(); }
    void DrawSymbol(const x::transform& frame, const x::shading_color& colour);
    bool Emphasised() const { return IsSelected() || IsHighlighted(); }

    x::iconnector<Light> light_;
    x::vec3 box_min_{0, 0, 0};
    x::vec3 box_max_{0, 0, 0};
};

// The translucent colour of a point light's radius sphere: the colour scaled to a
// largest channel of 0.5, alpha 0.3; a dim grey for black.
void SetLightHaloColor(const x::shading_color& colour);
// Every descendant of the light (depth first) takes the transform applied after its
// frame, made orthonormal about its z axis again. Empty member slots get new
// default lights first.
void TransformSubLights(Light& light, const x::transform& transform);
// Whether a light's instance name begins with "sun" in any letter case.
bool IsSunName(const x::string& name);

}  // namespace Oxel
