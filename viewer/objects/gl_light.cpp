/*
 * Draws a light, or a group of lights, as small symbols with the emitter's shape added when
 * emphasised, and forwards edits to the light or its emitter. Render walks down the sub-lights
 * through DrawLight, which picks a colour and then a spot, projector or point drawing by the
 * emitter's module name. Selection and highlighting belong to this one object, so the lights of a
 * group change colour together. The drawing helpers leave the depth test off and polygons in line
 * mode, which the next shape starts from. SetFrame is the counterpart for groups: it can carry the
 * sub-lights along.
 */
#include "viewer/objects/gl_light.h"

#include "core/kinds/appearance/emittance.h"
#include "engine/registry/module_slot.h"
#include "viewer/drawing/gl.h"
#include "viewer/drawing/published_view.h"
#include "viewer/drawing/shapes.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace Oxel {

namespace {

constexpr float degrees_to_radians = 0.017453292f;

// A 32 x 32 RGB picture of a yellow sun with eight rays on black, bottom row first.
// Black leaves the background as it is under the blending the indicator draws with.
const std::uint8_t* sun_picture() {
    // The picture is filled once, when the static flag below is initialised, and its address stays
    // valid for the rest of the program.
    static std::uint8_t pixels[32 * 32 * 3];
    static const bool drawn = [] {
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                // The centre 15.5 lies between the middle pixels, which makes the 32-pixel picture
                // symmetric.
                const float dx = static_cast<float>(x) - 15.5f, dy = static_cast<float>(y) - 15.5f;
                const float r = std::sqrt(dx * dx + dy * dy);
                // Distance to the nearest of the eight ray directions, across the ray.
                const float angle = std::atan2(dy, dx);
                const float step = 0.78539816f;
                // Subtracting the nearest multiple of 45 degrees leaves the angle to the closest
                // ray: a pixel at 50 degrees is off by 5.
                const float off = angle - step * std::nearbyint(angle / step);
                const bool disk = r <= 7.5f;
                // r * sin(off) is the distance across the ray, so a ray is about 2 pixels wide
                // along its whole length. Radii between 7.5 and 9.5 stay black and separate the
                // disk from the rays.
                const bool ray = r >= 9.5f && r <= 15.5f && std::fabs(r * std::sin(off)) <= 1.0f;
                std::uint8_t* p = pixels + 3 * (32 * y + x);
                p[0] = disk || ray ? 255 : 0;
                p[1] = disk ? 220 : ray ? 180 : 0;
                p[2] = disk ? 40 : 0;
            }
        return true;
    }();
    (void)drawn;
    return pixels;
}

// A parameter read as a Real, following a value that refers to another.
bool read_real(Object& object, const char* name, float& out) {
    x::any value;
    if (!object.GetParameterByPath(x::string(name), value, nullptr)) return false;
    // The reference has to be followed before the type test, or a parameter that refers to a Real
    // would be turned down. On failure out is not written, so callers may use it only after a true
    // result.
    value.dereference();
    if (value.get_type() != x::value_type::real) return false;
    out = value.get_real();
    return true;
}

void colour(const x::shading_color& c) { glColor3f(c.r, c.g, c.b); }

// The translucent state of an emphasised emitter shape, and back to the state
// between shapes.
void begin_translucent() {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_DEPTH_TEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    // Both faces are needed, since the shapes are seen through and some are open at the base.
    // end_translucent switches culling on again, so the two functions must be called as a pair.
    glDisable(GL_CULL_FACE);
}

void end_translucent() {
    glDisable(GL_BLEND);
    glEnable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
}

// The light group's path of an emitter parameter: the parameters of spot lights and
// projectors name their emitter kind.
x::string group_path(const x::string& name) {
    const char* kind = nullptr;
    if (name == "Hot Spot" || name == "Fall Off")
        kind = "3";
    else if (name == "Width" || name == "Height")
        kind = "5";
    // "Width" becomes "./#5/Width" and "Fall Off" becomes "./#3/Fall Off"; other names pass
    // through unchanged.
    return kind ? x::string("./#") + kind + "/" + name : name;
}

}  // namespace

// This is a prefix test: "Sun", "SUN 2" and "sunset" all match. Setting bit 0x20 turns an ASCII
// capital into its small letter.
bool IsSunName(const x::string& name) {
    const std::string_view n = name.view();
    if (n.size() < 3) return false;
    const char* sun = "sun";
    for (int i = 0; i < 3; ++i)
        if ((n[i] | 0x20) != sun[i]) return false;
    return true;
}

// Scales the colour so that its largest channel is 0.5, keeping the hue whatever the brightness:
// (2, 1, 0) becomes (0.5, 0.25, 0). Black is handled first because the division would be 0 / 0.
void SetLightHaloColor(const x::shading_color& k) {
    if (k.r == 0 && k.g == 0 && k.b == 0) {
        glColor4f(0.05f, 0.05f, 0.05f, 0.3f);
        return;
    }
    float m = k.r > k.g ? k.r : k.g;
    m = m > k.b ? m : k.b;
    glColor4f(k.r / (2 * m), k.g / (2 * m), k.b / (2 * m), 0.3f);
}

// The same t is applied at every depth, not combined with the parent's frame, so sub-light frames
// are treated as absolute. Orthonormalizing keeps rounding from building up in the axes over many
// moves.
void TransformSubLights(Light& light, const x::transform& t) {
    for (std::size_t i = 0; i < light.subLights.size(); ++i) {
        Light& sub = *light.EditSubLight(i);
        sub.frame = x::transform::compose(t, sub.frame);
        sub.frame.orthonormalize(2);
        TransformSubLights(sub, t);
    }
}

// The box is measured once in the light's own axes, which is why the inverse frame is passed.
// GetBoundingBox and GetCenter then only apply the current frame, so a moved light needs no new
// measurement. Without a box it shrinks to the frame's origin.
GLLight::GLLight(const x::iconnector<Light>& light) : light_(light) {
    const Light& l = *light_.get();
    const x::transform local = l.frame.inverse();
    if (!l.GetBoundingBox(box_min_, box_max_, &local)) box_min_ = box_max_ = x::vec3(0, 0, 0);
}

void GLLight::SetEnabled(bool enabled) { EditLight().SetEnabled(enabled); }
bool GLLight::IsEnabled() const { return light_->IsEnabled(); }

bool GLLight::GetBoundingBox(x::vec3& min, x::vec3& max) const {
    const Light& l = *light_.get();
    // A sun reports no box, and min and max stay as the caller left them.
    if (IsSunName(*l.GetNameRefConst())) return false;
    min = box_min_;
    max = box_max_;
    l.frame.apply_to_box(min, max);
    return true;
}

// A group is centred on its own frame's origin, a single light on the middle of its box.
x::vec3 GLLight::GetCenter() const {
    const Light& l = *light_.get();
    if (!l.subLights.empty()) return l.frame.origin;
    return l.frame.apply_point((box_min_ + box_max_) * 0.5f);
}

x::string GLLight::GetDescription(bool detailed) const {
    const Light& l = *light_.get();
    // An unnamed light is named by its emitter's module ("Omni Light").
    if (!detailed)
        return StepName(*l.GetNameRefConst(), l.emittance.empty() ? l.GetModuleName() : l.emittance->GetModuleName());
    return "Light: " + l.GetName();
}

x::transform GLLight::GetFrame() const { return light_->frame; }

bool GLLight::SetFrame(const x::transform& frame, std::int32_t carry) {
    Light& l = EditLight();
    // The product takes the old frame to the new one, so it must be formed before l.frame is
    // overwritten. Moving a group from x = 1 to x = 4 without turning it takes a sub-light at x =
    // 2 to x = 5. With carry 0 the sub-lights stay where they are.
    if (carry && !l.subLights.empty()) TransformSubLights(l, x::transform::compose(frame, l.frame.inverse()));
    l.frame = frame;
    l.frame.orthonormalize(2);
    return true;
}

float GLLight::GetFocusDistance() const { return light_->focusDistance; }

bool GLLight::SetFocusDistance(float distance) {
    EditLight().focusDistance = distance;
    return true;
}

// A single light is asked first and its emitter only if the light does not answer, so the light
// wins when both know a name. A group is asked once, through the path from group_path.
bool GLLight::GetParameter(const x::string& name, x::any& value) {
    Light& l = *light_.get();
    if (!l.subLights.empty()) return l.GetParameterByPath(group_path(name), value, nullptr);
    return l.GetParameterByPath(name, value, nullptr) ||
           l.GetEmittanceModule()->GetParameterByPath(name, value, nullptr);
}

bool GLLight::SetParameter(const x::string& name, const x::any& value) {
    Light& l = EditLight();
    if (!l.subLights.empty()) return l.SetParameterByPath(group_path(name), value, nullptr);
    // Tried in the same order as in GetParameter: the light first, then its emitter.
    if (l.SetParameterByPath(name, value, nullptr)) return true;
    return FillSlot<Emittance>(l.emittance)->SetParameterByPath(name, value, nullptr);
}

bool GLLight::GetParameterRange(const x::string& name, float& min, float& max) {
    static const GLParameterRange ranges[] = {
        {"Hot Spot", 0.1f, 180}, {"Fall Off", 0.1f, 180}, {"Width", 0.01f, 100},
        {"Height", 0.01f, 100},  {"Radius", 0, 1000},
    };
    return FindParameterRange(ranges, name, min, max);
}

void GLLight::Render() {
    if (!IsHidden()) DrawLight(*light_.get());
}

// For a group only the leaves are drawn; the group itself gets no symbol.
void GLLight::DrawLight(const Light& light) {
    if (!light.subLights.empty()) {
        for (std::size_t i = 0; i < light.subLights.size(); ++i) DrawLight(*light.GetSubLight(i));
        return;
    }
    // The sun's line and picture come in addition to the emitter's symbol, which is still drawn
    // below.
    if (IsSunName(*light.GetNameRefConst())) DrawIcon();

    Emittance& emitter = *light.GetEmittanceModule();
    // Black remains for a light that is disabled and neither selected nor highlighted.
    x::shading_color k(0, 0, 0);
    if (IsSelected()) {
        k = x::shading_color(0.9f, 0.9f, 0.1f);
    } else if (IsHighlighted()) {
        k = x::shading_color(0.1f, 0.2f, 0.7f);
    } else if (light.IsEnabled()) {
        // This light grey stands unless the emitter has a constant radiance colour that can be
        // read as rgb; selection and highlighting never get as far as this lookup.
        k = x::shading_color(0.9f, 0.9f, 0.9f);
        x::any value;
        if (emitter.GetParameterByPath(x::string("./Radiance/Constant Texture/Color"), value, nullptr)) {
            value.dereference();
            if (value.get_type() == x::value_type::rgb) {
                const x::rgb_triple& c = value.get_rgb();
                k = x::shading_color(c.red, c.green, c.blue);
            }
        }
    }

    const x::string kind = emitter.GetModuleName();
    if (kind == "Spot Light") {
        // These are filled by read_real, and the && chain lets them be used only when both reads
        // succeeded. If one fails, control falls through to the point light at the end.
        float hot, fall_off;
        if (read_real(emitter, "Hot Spot", hot) && read_real(emitter, "Fall Off", fall_off)) {
            // The parameters are full angles and DrawSpotLight takes angles from the axis: a hot
            // spot of 60 is passed as 30.
            DrawSpotLight(light.frame, light.focusDistance, 0.5f * hot, 0.5f * fall_off, k);
            return;
        }
    } else if (kind == "Projector Light") {
        float width, height, focal;
        if (read_real(emitter, "Width", width) && read_real(emitter, "Height", height) &&
            read_real(emitter, "Focal Length", focal)) {
            DrawProjectorLight(light.frame, light.focusDistance, width, height, focal, k);
            return;
        }
    }
    DrawPointLight(light.frame, light.radius, k);
}

// Treats the light's position as a direction from the scene's origin: a dashed line runs 50 units
// that way, with the sun picture at 10 units. A light at the origin has no direction, so its line
// shrinks to a point.
void GLLight::DrawIcon() {
    x::vec3 d = light_->frame.origin;
    const float length = x::length(d);
    if (length >= FLT_MIN) d = d / length;
    const x::vec3 end = d * 50;

    glEnable(GL_LINE_STIPPLE);
    glLineStipple(1, 0x0F0F);
    if (IsSelected())
        glColor3f(0.9f, 0.9f, 0.1f);
    else if (IsHighlighted())
        glColor3f(0.1f, 0.2f, 0.7f);
    else
        glColor3f(1, 1, 1);
    glBegin(GL_LINES);
    glVertex3f(0, 0, 0);
    glVertex3fv(&end.x);
    glEnd();
    // The gaps of the first pass drawn black: dashes that show on any background.
    glLineStipple(1, 0xF0F0);
    glColor3f(0, 0, 0);
    glBegin(GL_LINES);
    glVertex3f(0, 0, 0);
    glVertex3fv(&end.x);
    glEnd();
    glDisable(GL_LINE_STIPPLE);

    glEnable(GL_BLEND);
    // Each channel is weighted by itself: a value of 1 replaces the background, 0 keeps it, and
    // the values between mix.
    glBlendFunc(GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR);
    const x::vec3 at = d * 10;
    // The raster position passes through the current matrices but the picture is copied in pixels,
    // so it keeps its screen size. If the point is clipped, GL draws no picture.
    glRasterPos3f(at.x, at.y, at.z);
    // The picture's rows are 96 bytes, read whatever the texture uploads left set.
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    // Rows of 96 bytes divide by 4, so this alignment adds no padding between them. The pop below
    // gives back the caller's unpacking values.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glDrawPixels(32, 32, GL_RGB, GL_UNSIGNED_BYTE, sun_picture());
    glPopClientAttrib();
    glDisable(GL_BLEND);
}

void GLLight::DrawSymbol(const x::transform& frame, const x::shading_color& k) {
    const x::vec3 p = frame.origin;
    // Size follows the marker unit at the light, not the light's radius or the scale of its frame.
    const float s = 0.01f * MarkerUnit(p);
    colour(k);
    glEnable(GL_DEPTH_TEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    DrawSphere(p, s, 8, 4);
    // The stick points backwards: the light faces the side without it.
    const x::vec3 q = p - frame.z_axis * (2 * s);
    DrawTube(p, q, s / 3, s / 3, 8, 4);
    if (s / 3 > 0) {
        // The two directions are opposite, each pointing out of its own end of the stick.
        DrawCone(p, p - q, s / 3, 0, 8, 4);
        DrawCone(q, q - p, s / 3, 0, 8, 4);
    }
    glDisable(GL_DEPTH_TEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
}

void GLLight::DrawPointLight(const x::transform& frame, float radius, const x::shading_color& k) {
    DrawSymbol(frame, k);
    // An unemphasised light ends with its symbol, whose state is already restored. The sphere
    // below uses the light's real radius in scene units, unlike the symbol.
    if (!Emphasised()) return;
    begin_translucent();
    SetLightHaloColor(k);
    DrawSphere(frame.origin, radius, 16, 8);
    end_translucent();
}

void GLLight::DrawSpotLight(const x::transform& frame, float distance, float hot, float fall_off,
                            const x::shading_color& k) {
    DrawSymbol(frame, k);
    if (!Emphasised()) return;
    // A cone of 90 degrees or more about the axis (a full angle of 180 or more) has
    // no base; a negative distance points it backwards.
    if (!(distance >= 0)) return;
    const x::vec3 p = frame.origin, z = frame.z_axis;
    begin_translucent();
    // Both angles are measured from the axis in degrees. At a distance of 10, a hot spot angle of
    // 45 gives a base radius of 10 * tan(45) = 10.
    if (hot < 90) {
        glColor4f(0.7f, 0.7f, 0.1f, 0.3f);
        DrawTube(p, p + z * distance, 0, distance * std::tan(hot * degrees_to_radians), 16, 1);
    }
    if (fall_off < 90) {
        glColor4f(0.1f, 0.7f, 0.7f, 0.3f);
        DrawTube(p, p + z * (0.9f * distance), 0, distance * std::tan(fall_off * degrees_to_radians), 16, 1);
    }
    end_translucent();
}

void GLLight::DrawProjectorLight(const x::transform& frame, float distance, float width, float height,
                                 float focal_length, const x::shading_color& k) {
    DrawSymbol(frame, k);
    if (!Emphasised()) return;
    begin_translucent();
    if (IsSelected())
        glColor4f(0.9f, 0.9f, 0.1f, 0.1f);
    else
        glColor4f(0.1f, 0.3f, 0.7f, 0.2f);
    const x::vec3 p = frame.origin;
    const x::vec3 b = p + frame.z_axis * distance;
    // Half the film width is scaled from the focal length out to the distance: a distance of 10, a
    // width of 2 and a focal length of 5 give 10 * 2 * 0.5 / 5 = 2.
    const x::vec3 a = frame.x_axis * (distance * width * 0.5f / focal_length);
    const x::vec3 h = frame.y_axis * (distance * height * 0.5f / focal_length);
    // Each pair is one edge of the far rectangle and shares its corners with the neighbouring
    // pairs. Joined to the light's position, the four edges form the sides of a pyramid whose base
    // stays open.
    const x::vec3 corners[4][2] = {{b + a - h, b - a - h}, {b + a + h, b + a - h}, {b - a + h, b + a + h},
                                   {b - a - h, b - a + h}};
    glBegin(GL_TRIANGLES);
    for (const auto& side : corners) {
        glVertex3fv(&p.x);
        glVertex3fv(&side[0].x);
        glVertex3fv(&side[1].x);
    }
    glEnd();
    end_translucent();
}

}  // namespace Oxel
