// The GL scene's frame: the objects in the render style, the selection on top, the
// gizmos over a cleared depth buffer, then the screen overlays.
#include "viewer/scene/gl_scene.h"

#include "engine/scene/scene.h"
#include "viewer/drawing/drawing_settings.h"
#include "viewer/drawing/gl.h"
#include "viewer/drawing/gl_frame.h"
#include "viewer/objects/gl_multi.h"
#include "viewer/drawing/overlay_pictures.h"
#include "viewer/drawing/published_view.h"

#include <cmath>
#include <shared_mutex>

namespace Oxel {

namespace {

// Window coordinates, origin at the bottom left; both matrices pushed.
void begin_window_projection(int width, int height) {
    // Each begin must be matched by end_window_projection before the caller returns, or the matrix
    // stacks grow with each frame. The model-view stack is current on return, so callers can
    // translate and rotate straight away.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, width, 0, height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // end_window_projection does not turn the depth test back on, so whatever draws next has to
    // set it for itself.
    glDisable(GL_DEPTH_TEST);
}

// Popping brings back the saved matrices even when the caller has loaded another projection in
// between, as DrawHoverStrip does for its thumbnails. The model-view stack is current afterwards.
void end_window_projection() {
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

// The fourth component of 1 makes this a light at a point, not a direction. OpenGL transforms the
// position by the model-view matrix current at the call, so the view must be loaded first.
void light_at_eye(const x::vec3& eye) {
    const GLfloat position[4] = {eye.x, eye.y, eye.z, 1};
    glLightfv(GL_LIGHT0, GL_POSITION, position);
}

bool selected_or_highlighted(const GLObject& object) { return object.IsSelected() || object.IsHighlighted(); }

}  // namespace

// Counts over the same list that DrawObjectsForPick walks: the gizmos when there are any, else the
// objects. The global style is capped at 2 while counting and put back after, so style 4 counts as
// 2 and is 4 again on return.
unsigned GLScene::CountPickNames() const {
    unsigned n = 0;
    const x::array<GLObjectHandle>& list = gizmos.empty() ? objects : gizmos;
    const int style = GLRenderStyle;
    if (GLRenderStyle > 2) GLRenderStyle = 2;
    for (const GLObjectHandle& object : list) n += object->GetPickNameCount();
    GLRenderStyle = style;
    return n;
}

// While gizmos exist they are the only things offered to the pick, and objects behind them cannot
// be hit. Otherwise the objects are drawn with the style capped at 2, the same cap CountPickNames
// uses.
void GLScene::DrawObjectsForPick() {
    if (scene.empty()) return;
    unsigned counter = 0;
    if (!gizmos.empty()) {
        for (const GLObjectHandle& gizmo : gizmos) gizmo.get()->DrawForPick(counter);
        return;
    }
    const int style = GLRenderStyle;
    if (GLRenderStyle > 2) GLRenderStyle = 2;
    for (const GLObjectHandle& object : objects) object.get()->DrawForPick(counter);
    GLRenderStyle = style;
}

// A selected instance has no entry of its own in the object list, so the loops over the objects
// miss it and it is drawn here. Of a group only the direct members are looked at, and the other
// kinds among them are skipped because the object loops draw them.
void GLScene::DrawSelectedInstances() {
    if (selection.empty()) return;
    if (selection->GetType() == type_selected_instance) {
        selection.get()->Draw();
        return;
    }
    if (const auto* group = dynamic_cast<const GLMulti*>(selection.get()))
        for (const GLObjectHandle& member : group->GetMembers())
            if (member->GetType() == type_selected_instance) member.get()->Draw();
}

void GLScene::Draw() {
    if (scene.empty()) return;
    // The colours come from materials and emitters a render's set-up may be writing.
    const std::shared_lock<std::shared_mutex> reading(SceneDerivedValuesMutex());
    // The shared lock is held until Draw returns, so the gizmos and overlays are drawn under it
    // too. Nothing called from here may lock the same mutex again on this thread.
    const x::vec3 eye = view_frame.origin;

    // 1. The objects.
    if (GLHiddenLineMode) {
        // Hidden lines take two passes. The models are first filled, which lays down their depth;
        // the second pass draws lines, and those behind a filled surface fail the depth test.
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glEnable(GL_POLYGON_OFFSET_FILL);
        // Pushes the filled surfaces slightly away from the eye. Without it, a model's own edges
        // would lie at the same depth as its faces and break up.
        glPolygonOffset(1, 1);
        glEnable(GL_CULL_FACE);
        const bool coloured = GLColoredWireframe;
        GLColoredWireframe = false;
        for (const GLObjectHandle& object : objects)
            if (object->GetType() == type_model) object.get()->Draw();
        DrawSelectedInstances();
        GLColoredWireframe = coloured;
        glDisable(GL_CULL_FACE);
        glDisable(GL_POLYGON_OFFSET_FILL);
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        // The colour arrays are globals that other drawing reads, so the line pass sets them to
        // black and the saved values go back right after it.
        std::uint8_t model[3], package[3];
        for (int k = 0; k < 3; ++k) {
            model[k] = GLModelColor[k], package[k] = GLPackageColor[k];
            GLModelColor[k] = GLPackageColor[k] = 0;
        }
        for (const GLObjectHandle& object : objects) object.get()->Draw();
        DrawSelectedInstances();
        for (int k = 0; k < 3; ++k) GLModelColor[k] = model[k], GLPackageColor[k] = package[k];
    } else if (GLRenderStyle <= 2) {
        for (const GLObjectHandle& object : objects) object.get()->Draw();
        DrawSelectedInstances();
    } else {
        const GLfloat bright[4] = {2, 2, 2, 1};
        for (const GLObjectHandle& object : objects) {
            // Style 4 fills all models; any other style above 2 fills only the selected ones and
            // leaves the rest as unlit lines. Both branches set the lighting and polygon mode in
            // full, since the object before may have taken the other branch.
            if (object->GetType() == type_model && (GLRenderStyle == 4 || object->IsSelected())) {
                glEnable(GL_LIGHTING);
                glEnable(GL_LIGHT0);
                light_at_eye(eye);
                glLightfv(GL_LIGHT0, GL_DIFFUSE, bright);
                glLightfv(GL_LIGHT0, GL_SPECULAR, bright);
                glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
            } else {
                glDisable(GL_LIGHTING);
                glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
            }
            object.get()->Draw();
        }
        glDisable(GL_LIGHTING);
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        if (highlight_selection) {
            // With the depth test off, the selection shows through whatever stands in front of it.
            // The style is forced to 2 for this pass only.
            glDisable(GL_DEPTH_TEST);
            const int style = GLRenderStyle;
            GLRenderStyle = 2;
            for (const GLObjectHandle& object : objects)
                if (selected_or_highlighted(*object)) object.get()->Draw();
            DrawSelectedInstances();
            GLRenderStyle = style;
            glEnable(GL_DEPTH_TEST);
        }
    }

    // 2. The gizmos' state.
    glDisable(GL_LINE_SMOOTH);
    glDisable(GL_POLYGON_SMOOTH);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
    glLineWidth(0.5f);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_DEPTH_TEST);
    glPolygonMode(GL_FRONT, GL_FILL);
    glPolygonMode(GL_BACK, GL_POINT);
    glEnable(GL_CULL_FACE);
    light_at_eye(eye);
    // A filled model may have left the diffuse light at 2, so the gizmos set their own value.
    const GLfloat ambient[4] = {0, 0, 0, 1}, diffuse[4] = {0.5f, 0.5f, 0.5f, 1};
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glDisable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    // 3. The gizmos over everything.
    if (!gizmos.empty()) {
        // Clearing only the depth keeps the picture but lets the gizmos cover it, while they still
        // hide each other correctly.
        glClear(GL_DEPTH_BUFFER_BIT);
        for (const GLObjectHandle& gizmo : gizmos) gizmo.get()->Draw();
    }

    // 4. - 8. The overlays.
    glDisable(GL_CULL_FACE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDisable(GL_LIGHTING);
    glDisable(GL_BLEND);
    glDisable(GL_POLYGON_SMOOTH);
    glDisable(GL_LINE_SMOOTH);
    glEnable(GL_DEPTH_TEST);
    DrawOverlay();
    DrawHoverStrip();
    // The test on focal_ratio also guards the division by it in DrawFilmFrame.
    if ((projection == 0 && focal_ratio > 0) || (projection == 1 && parallel_height > 0)) DrawFilmFrame();
    if (mouse_action == 6 && brush_radius > 0) DrawBrushSquare();
}

void GLScene::DrawOverlay() {
    const int w = viewport_width, h = viewport_height;
    begin_window_projection(w, h);

    // The compass: the up direction, or the viewing direction when that lies
    // flatter, in the global frame.
    const x::transform& g = GetGlobalFrameConst();
    const x::vec3 up = g.inverse_vector(view_frame.y_axis * -1.0f);
    const x::vec3 forward = g.inverse_vector(view_frame.z_axis);
    // Compares the squared lengths in the global x-y plane and keeps the longer one. For a level
    // view with z upwards, up gives 0 and forward gives 1, so forward is used; looking straight
    // down it is the other way round, and atan2 still gets a usable direction.
    const x::vec3& u = up.x * up.x + up.y * up.y > forward.x * forward.x + forward.y * forward.y ? up : forward;
    const float angle = std::atan2(u.y, u.x);
    glColor4f(1, 1, 1, 0.9f);
    glEnable(GL_BLEND);
    // Each colour channel acts as its own opacity, so black parts of the picture leave the scene
    // untouched. A channel of 0.5 over a scene value of 1 gives 0.5 * 0.5 + 0.5 * 1 = 0.75.
    glBlendFunc(GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR);
    glEnable(GL_TEXTURE_2D);
    // Only level 0 is uploaded, and OpenGL's default minifying filter wants mipmaps, so without
    // this line the texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 64, 64, 0, GL_RGB, GL_UNSIGNED_BYTE, CompassPicture());
    glPushMatrix();
    glTranslatef(float(w - 10 - 32), float(10 + 32), 0);
    // A direction along global y (90 degrees) leaves the picture upright; one along global x (0
    // degrees) turns it 90 degrees counterclockwise.
    glRotatef((3.14159265f / 2 - angle) * 180 / 3.14159265f, 0, 0, 1);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0), glVertex2f(-32, -32);
    glTexCoord2f(1, 0), glVertex2f(32, -32);
    glTexCoord2f(1, 1), glVertex2f(32, 32);
    glTexCoord2f(0, 1), glVertex2f(-32, 32);
    glEnd();
    glPopMatrix();
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);

    // The lock and camera signs at the top left.
    glColor4f(0.9f, 0.9f, 0.9f, 0.9f);
    glEnable(GL_BLEND);
    int x = 10;
    if (IsLocked()) {
        // A 36 pixel sign with a gap of 10 above it: in a window 600 high it covers 554 to 590.
        // The camera sign starts at 10, or at 56 when the lock stands before it.
        glRasterPos2i(x, h - 46);
        glDrawPixels(36, 36, GL_RGB, GL_UNSIGNED_BYTE, LockPicture());
        x = 56;
    }
    if (IsCameraView()) {
        glRasterPos2i(x, h - 46);
        glDrawPixels(36, 36, GL_RGB, GL_UNSIGNED_BYTE, IsCameraMounted() ? MountedCameraPicture() : CameraPicture());
    }
    glDisable(GL_BLEND);
    end_window_projection();
}

void GLScene::DrawHoverStrip() {
    if (hover_list.empty() || !selection_info) return;
    const int w = viewport_width, h = viewport_height;
    begin_window_projection(w, h);
    for (std::size_t i = 0; i < hover_list.size(); ++i) {
        // Cells are 58 pixels apart: the first runs from 12 to 59, the second from 70 to 117. An
        // unselected cell is shifted two pixels left and up with a shadow below and to the right,
        // so a selected one looks pressed in.
        const float x0 = 12 + 58.0f * i, x1 = x0 + 47;
        glColor3f(0.9f, 0.9f, 0.9f);
        if (hover_list[i]->IsSelected()) {
            glRectf(x0, 8, x1, 55);
            glColor3f(1, 1, 0);
            glBegin(GL_LINE_LOOP);
            glVertex2f(x0, 8), glVertex2f(x1, 8), glVertex2f(x1, 55), glVertex2f(x0, 55);
            glEnd();
        } else {
            glRectf(x0 - 2, 10, x0 + 45, 57);
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glColor4f(0, 0, 0, 0.2f);
            glBegin(GL_LINES);
            glVertex2f(x0, 9), glVertex2f(x0 + 46, 9);
            glVertex2f(x0 + 46, 10), glVertex2f(x0 + 46, 55);
            glVertex2f(x0, 8), glVertex2f(x1, 8);
            glVertex2f(x1, 10), glVertex2f(x1, 55);
            glEnd();
            glDisable(GL_BLEND);
            glColor3f(0.3f, 0.05f, 0.05f);
            glBegin(GL_LINE_LOOP);
            glVertex2f(x0 - 2, 10), glVertex2f(x0 + 45, 10), glVertex2f(x0 + 45, 57), glVertex2f(x0 - 2, 57);
            glEnd();
        }
    }
    // The thumbnails: each object framed from the eye's direction.
    glMatrixMode(GL_PROJECTION);
    // This replaces the window projection, which is no longer needed; the one to return to is
    // still on the stack until end_window_projection.
    glLoadIdentity();
    const float f = focal_factor > 0 ? focal_factor : 1;
    const double n = near_distance, fa = far_distance;
    const double projection_matrix[16] = {2 * f, 0, 0, 0, 0, 2 * f, 0, 0, 0, 0, -(fa + n) / (fa - n), -1,
                                          0,     0, -2 * fa * n / (fa - n), 0};
    glLoadMatrixd(projection_matrix);
    glMatrixMode(GL_MODELVIEW);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    for (std::size_t i = 0; i < hover_list.size(); ++i) {
        x::vec3 min, max;
        // An object without a box keeps its empty cell, so the later ones stay in their places.
        if (!hover_list[i]->GetBoundingBox(min, max)) continue;
        view_frame.inverse().apply_to_box(min, max);
        const float b = std::fmax(max.x - min.x, std::fmax(max.y - min.y, max.z - min.z));
        // Grows the box to a cube with the longest side b, in view coordinates. On each axis the
        // end farther from zero stays and the other moves: 2 to 4 with b = 6 becomes -2 to 4, and
        // -5 to 1 with b = 8 becomes -5 to 3.
        for (int k = 0; k < 3; ++k) {
            float& lo = k == 0 ? min.x : k == 1 ? min.y : min.z;
            float& hi = k == 0 ? max.x : k == 1 ? max.y : max.z;
            const bool keep_min = hi <= 0 || (lo < 0 && -lo > hi);
            if (keep_min)
                hi = lo + b;
            else
                lo = hi - b;
        }
        const x::vec3 c = (min + max) * 0.5f;
        x::transform eye = view_frame;
        // The eye stands 0.9 * b / f before the cube's front. With f = 1 half the visible height
        // is 0.45 b at the front and 0.7 b at the middle, against 0.5 b for half the cube.
        eye.origin = view_frame.apply_point(x::vec3(c.x, c.y, min.z - 0.9f * b / f));
        x::transform flipped = eye;
        // The view frame has y downwards and z forwards, while OpenGL looks along negative z with
        // y upwards, so both axes are turned.
        flipped.y_axis = flipped.y_axis * -1.0f;
        flipped.z_axis = flipped.z_axis * -1.0f;
        glLoadIdentity();
        MultFrame(flipped.inverse());
        const bool selected = hover_list[i]->IsSelected();
        const GLfloat yellow[4] = {0.75f, 0.7f, 0.1f, 1}, blue[4] = {0.1f, 0.2f, 0.75f, 1};
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, selected ? yellow : blue);
        // Keeps each thumbnail one pixel inside its square: the first starts at 13, 9 when
        // selected and at 11, 11 when not, following the shift of the cells.
        if (selected)
            glViewport(GLint(10 + 58 * i + 3), 9, 46, 46);
        else
            glViewport(GLint(10 + 58 * i + 1), 11, 46, 46);
        light_at_eye(eye.origin);
        hover_list[i].get()->Draw();
    }
    end_window_projection();
    // The thumbnails left the viewport at a 46 pixel square, and the overlays after this need the
    // whole window.
    glViewport(0, 0, w, h);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_FALSE);
    glDisable(GL_LIGHTING);
}

void GLScene::DrawFilmFrame() {
    // In perspective the frame lies one unit ahead, where the film is 1 / focal_ratio high: a
    // ratio of 2 gives a half height of 0.25, and an aspect of 1.5 then a half width of 0.375.
    const float h = projection == 1 ? 0.5f * extent_x : 0.5f / focal_ratio;
    const float a = film_aspect;
    GLMatrixScope scope(view_frame);
    glDisable(GL_DEPTH_TEST);
    glColor3f(0, 0, 0.6f);
    glEnable(GL_LINE_STIPPLE);
    glLineStipple(1, 0x0F0F);
    glBegin(GL_LINE_LOOP);
    glVertex3f(h * a, h, 1), glVertex3f(h * a, -h, 1), glVertex3f(-h * a, -h, 1), glVertex3f(-h * a, h, 1);
    glEnd();
    glDisable(GL_LINE_STIPPLE);
}

void GLScene::DrawBrushSquare() {
    if (viewport_height <= 0) return;
    const GLPublishedView& v = GLCurrentView;
    const float mx = GLMousePosition[0], my = GLMousePosition[1];
    float z, s;
    // s is the size of one pixel on the plane at distance z. In perspective, with a window 400 by
    // 500 and the mouse at x = 300, cx is (300 - 200) / 500 = 0.2; a brush radius of 10 gives a
    // half side of 0.02, so the square is 20 pixels wide.
    if (projection == 0) {
        z = focal_factor;
        s = 1.0f / float(viewport_height);
    } else {
        z = 1;
        s = 0.6f * 2 * std::fmax(extent_x, extent_y * v.film_aspect) / float(viewport_height);
    }
    const float cx = (mx - viewport_width / 2.0f) * s, cy = (my - viewport_height / 2.0f) * s;
    const float r = brush_radius;
    GLMatrixScope scope(view_frame);
    glDisable(GL_DEPTH_TEST);
    glColor3f(0.9f, 0.2f, 0.2f);
    glBegin(GL_LINE_LOOP);
    glVertex3f(cx - r * s, cy + r * s, z), glVertex3f(cx - r * s, cy - r * s, z);
    glVertex3f(cx + r * s, cy - r * s, z), glVertex3f(cx + r * s, cy + r * s, z);
    glEnd();
}

}  // namespace Oxel
