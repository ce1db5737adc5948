/*
 * Connects the preview's drawing interface to fixed-function OpenGL: materials become glMaterial
 * state and surfaces go to DrawSurfaceGL. InstallPreviewDrawing has to run before Shader can draw
 * through it.
 */
#include "viewer/preview_drawing.h"

#include "viewer/gl.h"
#include "viewer/surface_drawing.h"

namespace Oxel {

namespace {

class GLPreviewDrawing : public PreviewDrawing {
public:
    void SetMaterial(const PreviewMaterial& material) override { ApplyPreviewMaterial(material); }
    void DrawSurface(const x::surface& geometry, unsigned level_u, unsigned level_v, int style) override {
        DrawSurfaceGL(geometry, level_u, level_v, style);
    }
};

}  // namespace

void ApplyPreviewMaterial(const PreviewMaterial& m) {
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, m.ambient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, m.diffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, m.specular);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, m.emission);
    // GL's exponent runs from 0 to 128, so a shininess of 0.5 becomes 64.
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, m.shininess * 128);
}

void InstallPreviewDrawing() {
    // Static because Shader is handed its address; repeated calls pass the same object.
    static GLPreviewDrawing drawing;
    Shader::SetDrawing(&drawing);
}

}  // namespace Oxel
