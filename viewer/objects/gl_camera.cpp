/*
 * Draws one engine camera as a marker plus, when emphasised, a translucent view volume, and passes
 * edits back to that camera. Render and DrawForPick both lead to DrawCamera, whose flag keeps the
 * volume out of picking. Frame, focus distance and parameters are not copied here: they are read
 * through the handle and written through EditCamera, so the next drawing picks up a change. Once
 * DrawCamera has begun to draw, it hands GL back with the depth test off and polygons in line
 * mode.
 */
#include "viewer/objects/gl_camera.h"

#include "viewer/drawing/gl.h"
#include "viewer/drawing/gl_frame.h"
#include "viewer/drawing/published_view.h"
#include "viewer/drawing/shapes.h"

#include <cfloat>

namespace Oxel {

namespace {

// A vector shorter than FLT_MIN comes back unchanged, because dividing by a zero length would put
// NaN into the matrix and the volume's corners.
x::vec3 unit_or_kept(const x::vec3& v) {
    const float length = x::length(v);
    return length >= FLT_MIN ? v / length : v;
}

void vertex(const x::vec3& p) { glVertex3fv(&p.x); }

}  // namespace

// The test reads the member camera_, which is already set because it is declared before parallel_.
GLCamera::GLCamera(const x::iconnector<Camera>& camera) : camera_(camera), parallel_(!camera_->IsPerspective()) {}

bool GLCamera::GetBoundingBox(x::vec3& min, x::vec3& max) const {
    MarkerBox(camera_->GetFrameConst().origin, min, max);
    return true;
}

x::vec3 GLCamera::GetCenter() const { return camera_->GetFrameConst().origin; }

// An object that is not pickable uses up no name. A hidden one does, although DrawCamera then
// draws nothing under it.
void GLCamera::DrawForPick(unsigned& counter) {
    if (!IsPickable()) return;
    glLoadName(counter);
    DrawCamera(true);
    ++counter;
}

x::string GLCamera::GetDescription(bool detailed) const {
    const Camera& c = *camera_.get();
    return detailed ? "Camera: " + c.GetName() : StepName(*c.GetNameRefConst(), c.GetModuleName());
}

x::transform GLCamera::GetFrame() const { return camera_->GetFrameConst(); }

bool GLCamera::SetFrame(const x::transform& frame, std::int32_t) {
    EditCamera().SetFrame(frame);
    return true;
}

float GLCamera::GetFocusDistance() const { return camera_->GetFocusDistance(); }

bool GLCamera::SetFocusDistance(float distance) {
    EditCamera().SetFocusDistance(distance);
    return true;
}

bool GLCamera::GetParameter(const x::string& name, x::any& value) {
    return camera_->GetParameterByPath(name, value, nullptr);
}

bool GLCamera::SetParameter(const x::string& name, const x::any& value) {
    return EditCamera().SetParameterByPath(name, value, nullptr);
}

bool GLCamera::GetParameterRange(const x::string& name, float& min, float& max) {
    static const GLParameterRange ranges[] = {
        {"Focal Length (mm)", 0.2f, 100}, {"Film Height (mm)", 0.02f, 100}, {"View Area", 0.02f, 100}};
    return FindParameterRange(ranges, name, min, max);
}

void GLCamera::Render() { DrawCamera(false); }

void GLCamera::DrawCamera(bool pick) {
    if (IsHidden()) return;
    Camera& camera = EditCamera();
    if (*camera.GetNameRefConst() == "## Current View ##") return;
    const x::transform& f = camera.GetFrameConst();
    const x::vec3 X = unit_or_kept(f.x_axis), Y = unit_or_kept(f.y_axis), Z = unit_or_kept(f.z_axis);
    const x::vec3 O = f.origin;
    float a = 0, b = 0, c = 0;
    // A camera without a film (the plain camera) has a marker but no volume.
    const bool film = camera.GetFilm(a, b, c);
    // The distance also decides how near the eye may come: with d = 15 the camera is skipped once
    // the eye is closer than 4 * 15 / 15 = 4 units.
    const float d = camera.GetFocusDistance();

    // Not drawn while the viewer's eye is at or very near the camera.
    if (4 * d / 15 > x::length(O - GLCurrentView.eye)) return;
    const float s = 0.01f * MarkerUnit(O);

    glEnable(GL_DEPTH_TEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    {
        // The axes were brought to unit length above, so a scaled camera frame does not change the
        // marker's size; s alone sets it.
        GLMatrixScope scope(x::transform(X, Y, Z, O, x::transform::general));
        if (IsSelected())
            glColor3f(0.9f, 0.9f, 0.1f);
        else if (IsHighlighted())
            glColor3f(0.1f, 0.2f, 0.7f);
        else
            glColor3f(0, 0.1f, 0.3f);
        // The camera looks along +z; the lens ends at the camera's position.
        DrawBox(x::vec3(0, 0, -3 * s), x::vec3(s, s, 2 * s));
        DrawBox(x::vec3(0, 0, -s), x::vec3(s / 2, s / 2, s));
    }
    // Restored before the early returns below, so a camera drawn without its volume leaves the
    // same state as one drawn with it.
    glDisable(GL_DEPTH_TEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    if (pick || !(IsSelected() || IsHighlighted())) return;
    // A perspective volume divides by the focal length.
    if (!film || (!parallel_ && !(c > 0))) return;

    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_DEPTH_TEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    if (IsSelected())
        glColor4f(0.9f, 0.9f, 0.1f, 0.1f);
    else
        glColor4f(0.1f, 0.3f, 0.7f, 0.2f);
    const x::vec3 F = O + Z * d;
    if (parallel_) {
        // Here a and b are the full width and height of the view: a = 4 and b = 2 give half-edges
        // of 2 and 1.
        const x::vec3 w = X * (a / 2), h = Y * (b / 2);
        // The four sides, each between an edge of the near and of the far rectangle.
        const x::vec3 edges[4][2] = {{w - h, w + h}, {w + h, h - w}, {h - w, -w - h}, {-w - h, w - h}};
        glBegin(GL_QUADS);
        for (const auto& e : edges) {
            vertex(O + e[0]);
            vertex(O + e[1]);
            vertex(F + e[1]);
            vertex(F + e[0]);
        }
        glEnd();
    } else {
        // Similar triangles scale the film from the focal length c out to d: with a = 2, c = 5 and
        // d = 10 the half-width is 10 * 2 / 10 = 2.
        const x::vec3 w = X * (d * a / (2 * c)), h = Y * (d * b / (2 * c));
        // The corners run around the rectangle, so each one and its successor span one side of the
        // pyramid; the % 4 below joins the last to the first.
        const x::vec3 corners[4] = {F + w - h, F + w + h, F - w + h, F - w - h};
        glBegin(GL_TRIANGLES);
        for (int i = 0; i < 4; ++i) {
            vertex(O);
            vertex(corners[i]);
            vertex(corners[(i + 1) % 4]);
        }
        glEnd();
    }
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
}

}  // namespace Oxel
