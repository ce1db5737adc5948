/*
 * Shows a scene's global frame as axes on a ground grid, with the sky painted behind them in solid
 * style. Render works from back to front: the dome, then the grid, then the axes, so its order of
 * calls matters as much as the depth test. The dome is sampled once into cells_ by BuildSkyDome,
 * and DrawSkyDome then hands that array to GL on each drawing. Moving the object writes the sky
 * frame into the settings, and both the matrices and the axis length are taken from there.
 */
#include "viewer/objects/gl_global_settings.h"

#include "core/geometry/shapes/sphere.h"
#include "engine/registry/module_slot.h"
#include "viewer/drawing/drawing_settings.h"
#include "viewer/drawing/gl.h"
#include "viewer/drawing/gl_frame.h"
#include "viewer/drawing/published_view.h"

#include <cstddef>

namespace Oxel {

namespace {

// DrawSkyDome reads the cells as one flat run of vertices, so padding in either struct would shift
// each vertex after the first. Four colour bytes and three 4-byte floats make the 16.
static_assert(sizeof(GLGlobalSettings::DomeVertex) == 16, "the dome's vertex arrays step 16 bytes");
static_assert(sizeof(GLGlobalSettings::DomeCell) == 32, "a dome cell is two vertices");

void set_vertex(GLGlobalSettings::DomeVertex& v, const x::vec3& p, const x::shading_color& c) {
    v.position[0] = p.x, v.position[1] = p.y, v.position[2] = p.z;
    v.colour[0] = RadianceByte(c.r), v.colour[1] = RadianceByte(c.g), v.colour[2] = RadianceByte(c.b);
    v.colour[3] = 255;
}

}  // namespace

// The negated test also catches NaN, which fails every comparison. The cap comes before the cast
// because converting a float outside the byte's range is undefined. For example 0.5 gives 128,
// while 1.0 scales to 256 and is held at 255.
std::uint8_t RadianceByte(float value) {
    if (!(value >= 0)) return 0;
    const float scaled = value * 256;
    return scaled >= 255 ? 255 : static_cast<std::uint8_t>(scaled);
}

GLGlobalSettings::GLGlobalSettings(const x::iconnector<Scene>& scene) {
    const Handle& held = scene->globalSettings;
    // Anything but global settings in the scene's slot reads as the defaults.
    if (dynamic_cast<const GlobalSettings*>(HeldObject(held))) settings_ = x::iconnector_cast<GlobalSettings>(held);
}

bool GLGlobalSettings::GetBoundingBox(x::vec3& min, x::vec3& max) const {
    MarkerBox(settings_->skyFrame.origin, min, max);
    return true;
}

// Grid and dome are left out, so a click on the ground plane or the sky does not pick this object.
void GLGlobalSettings::DrawForPick(unsigned& counter) {
    if (!IsPickable()) return;
    glLoadName(counter);
    if (!IsHidden()) {
        GLMatrixScope scope(settings_->skyFrame);
        DrawAxes(AxisLength());
    }
    ++counter;
}

x::string GLGlobalSettings::GetDescription(bool) const { return x::string("Global Frame"); }

x::transform GLGlobalSettings::GetFrame() const { return settings_->skyFrame; }

// The dome's cells are left as they are: their positions are in the frame's own axes, so the
// matrix set in Render turns them.
bool GLGlobalSettings::SetFrame(const x::transform& frame, std::int32_t) {
    settings_.get_or_create()->skyFrame = frame;
    return true;
}

float GLGlobalSettings::AxisLength() const { return 0.2f * MarkerUnit(settings_->skyFrame.origin); }

void GLGlobalSettings::Render() {
    if (IsHidden()) return;
    const GlobalSettings& settings = *settings_.get();
    const x::transform& frame = settings.skyFrame;
    // The two comparisons rely on the sky types being consecutive in the enumeration, and the
    // range has to agree with the cases in BuildSkyDome.
    if (GLRenderStyle == 4 && settings.backgroundType >= sky_color && settings.backgroundType <= physical_sky) {
        // The unit dome about the eye, turned with the global frame.
        GLMatrixScope scope(x::transform(frame.x_axis, frame.y_axis, frame.z_axis, GLCurrentView.eye, frame.kind));
        RenderSkyDome();
    }
    // The dome's matrix ended with its block above; grid and axes sit at the frame's own origin,
    // not at the eye.
    GLMatrixScope scope(frame);
    const float length = AxisLength();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_LINE_SMOOTH);
    // In hidden line mode the grid keeps the depth test, so geometry can cover it. The axes lose
    // the test in both modes.
    if (!GLHiddenLineMode) glDisable(GL_DEPTH_TEST);
    DrawGrid();
    glDisable(GL_DEPTH_TEST);
    DrawAxes(length);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_LINE_SMOOTH);
    glDisable(GL_BLEND);
}

void GLGlobalSettings::DrawAxes(float length) const {
    // A state colour set here stays current for all three axes; otherwise the loop gives each axis
    // its own.
    const bool own_colours = IsPickable() && !IsSelected() && !IsHighlighted();
    if (!IsPickable())
        glColor3f(0.15f, 0.15f, 0.15f);
    else if (IsSelected())
        glColor3f(0.85f, 0.85f, 0);
    else if (IsHighlighted())
        glColor3f(0.3f, 0.5f, 1);
    glLineWidth(3);
    glBegin(GL_LINES);
    for (int k = 0; k < 3; ++k) {
        float end[3] = {0, 0, 0};
        end[k] = length;
        // The comparisons convert to 0 or 1, so x is red, y green and z blue.
        if (own_colours) glColor3f(k == 0, k == 1, k == 2);
        glVertex3f(0, 0, 0);
        glVertex3fv(end);
    }
    glEnd();
    glLineWidth(1);
}

void GLGlobalSettings::DrawGrid() const {
    // The thin lines first, then every fifth over them; widths change between batches.
    for (const bool major : {false, true}) {
        if (major) {
            glColor3f(0.35f, 0.35f, 0.35f);
            glLineWidth(1.5f);
        } else {
            glColor3f(0.425f, 0.425f, 0.425f);
            glLineWidth(0.75f);
        }
        // Line width cannot be changed between glBegin and glEnd, hence one batch per width.
        glBegin(GL_LINES);
        for (int k = -25; k <= 25; ++k) {
            // A line belongs to one pass only: k = -10 is drawn in the wide pass, k = 7 in the
            // thin one. Of the 51 values of k, 11 are wide.
            if ((k % 5 == 0) != major) continue;
            const float f = static_cast<float>(k);
            glVertex3f(f, -25, 0);
            glVertex3f(f, 25, 0);
            glVertex3f(-25, f, 0);
            glVertex3f(25, f, 0);
        }
        glEnd();
    }
    glLineWidth(1);
}

void GLGlobalSettings::RenderSkyDome() {
    // With the depth test off GL writes no depth either, so a dome of radius 1 around the eye
    // hides nothing that is drawn later.
    glDisable(GL_DEPTH_TEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    if (cells_.empty()) BuildSkyDome();
    DrawSkyDome();
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glEnable(GL_DEPTH_TEST);
}

void GLGlobalSettings::BuildSkyDome() {
    const GlobalSettings& settings = *settings_.get();
    unsigned columns, rows;
    switch (settings.backgroundType) {
        case sky_color: columns = 4, rows = 2; break;
        case sky_probe:
        case hemispherical_sky:
        case spherical_sky: columns = 512, rows = 256; break;
        case physical_sky: columns = 128, rows = 64; break;
        default: return;
    }
    // The extra column repeats the first one at u = 1 and closes the seam. A plain colour sky
    // takes 2 * 5 = 10 cells, the finest grid 256 * 513 = 131328, about 4 MB.
    cells_.assign(std::size_t(rows) * (columns + 1), DomeCell{});
    rows_ = rows;
    row_length_ = columns + 1;
    const x::sphere<x::ident> unit;
    const x::transform& frame = settings.skyFrame;
    const x::shading_color black(0, 0, 0);
    // Dome points are in the frame's axes; the sky is asked along the same direction turned into
    // scene axes.
    auto sky = [&](const x::vec3& p) { return settings.GetSkyRadiance(frame.apply_vector(p)); };
    for (unsigned e = 0; e < rows; ++e)
        for (unsigned i = 0; i <= columns; ++i) {
            const float u = static_cast<float>(i) / static_cast<float>(columns);
            const x::vec3 upper = unit.point_at(x::SurfaceParameter(u, float(e + 1) / float(rows), 0, 0));
            const x::vec3 lower = unit.point_at(x::SurfaceParameter(u, float(e) / float(rows), 0, 0));
            DomeCell& cell = cells_[std::size_t(e) * row_length_ + i];
            set_vertex(cell.upper, upper, sky(upper));
            // Where sky portals bring the sky in, the lower edges fade to black.
            set_vertex(cell.lower, lower, settings.skyPortalsPresent ? black : sky(lower));
        }
}

void GLGlobalSettings::DrawSkyDome() const {
    if (cells_.empty()) return;
    const GLsizei stride = sizeof(DomeVertex);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    // Arrays left enabled by other drawing would be read through their own pointers by
    // glDrawArrays, perhaps past their end.
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    // GL keeps these addresses until the draws below, so cells_ must not be resized in between.
    glVertexPointer(3, GL_FLOAT, stride, cells_[0].upper.position);
    glColorPointer(3, GL_UNSIGNED_BYTE, stride, cells_[0].upper.colour);
    // Offsets count vertices, two per cell: with 5 cells in a row, row 1 starts at vertex 10 and
    // takes 10. A strip per row keeps the end of one row from joining the start of the next.
    for (unsigned e = 0; e < rows_; ++e)
        glDrawArrays(GL_QUAD_STRIP, static_cast<GLint>(2 * e * row_length_), static_cast<GLsizei>(2 * row_length_));
    // Nothing stays pointed at the cells.
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

}  // namespace Oxel
