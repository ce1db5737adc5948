/*
 * Draws the scene's free cursor frame as three crossed lines and stores the frame it is given.
 * Render and DrawForPick both load the frame as a matrix and call DrawAxes, so what can be picked
 * has the same size and place as what is seen.
 */
#include "viewer/objects/gl_cursor.h"

#include "viewer/drawing/gl.h"
#include "viewer/drawing/gl_frame.h"
#include "viewer/drawing/published_view.h"

namespace Oxel {

bool GLCursor::GetBoundingBox(x::vec3& min, x::vec3& max) const {
    MarkerBox(frame_.origin, min, max);
    return true;
}

// The name is used up even while the cursor is hidden; only an unpickable cursor leaves the
// counter alone.
void GLCursor::DrawForPick(unsigned& counter) {
    if (!IsPickable()) return;
    glLoadName(counter);
    if (!IsHidden()) {
        GLMatrixScope scope(frame_);
        DrawAxes(HalfLength());
    }
    ++counter;
}

x::string GLCursor::GetDescription(bool) const { return x::string("Cursor Frame"); }

bool GLCursor::SetFrame(const x::transform& frame, std::int32_t) {
    frame_ = frame;
    return true;
}

void GLCursor::Render() {
    if (IsHidden()) return;
    GLMatrixScope scope(frame_);
    const float half = HalfLength();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_LINE_SMOOTH);
    // Without the depth test the lines show through geometry in front of them; it is switched on
    // again afterwards.
    glDisable(GL_DEPTH_TEST);
    DrawAxes(half);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_LINE_SMOOTH);
    glDisable(GL_BLEND);
}

// The factors make 0.04 of a marker unit: a unit of 5 gives lines reaching 0.2 each way.
float GLCursor::HalfLength() const { return MarkerUnit(frame_.origin) * 0.2f * 0.2f; }

// Being unpickable outranks selection, and selection outranks highlighting.
void GLCursor::DrawAxes(float half) const {
    if (!IsPickable())
        glColor3f(0.15f, 0.15f, 0.15f);
    else if (IsSelected())
        glColor3f(0.9f, 0.9f, 0.15f);
    else if (IsHighlighted())
        glColor3f(0.3f, 0.5f, 1);
    else
        glColor3f(0.75f, 0.15f, 0.1f);
    glLineWidth(3);
    glBegin(GL_LINES);
    glVertex3f(-half, 0, 0);
    glVertex3f(half, 0, 0);
    glVertex3f(0, -half, 0);
    glVertex3f(0, half, 0);
    glVertex3f(0, 0, -half);
    glVertex3f(0, 0, half);
    glEnd();
    glLineWidth(1);
}

}  // namespace Oxel
