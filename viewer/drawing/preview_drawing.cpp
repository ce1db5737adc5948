/*
 * Carries out the engine's preview drawing with fixed-function OpenGL. Materials go to glMaterial
 * and surfaces to DrawSurfaceGL, while vertex-coloured meshes are drawn here from client arrays.
 * InstallPreviewDrawing hands Shader the one instance, through which these calls arrive.
 */
#include "viewer/drawing/preview_drawing.h"

#include "viewer/drawing/gl.h"
#include "viewer/drawing/gl_frame.h"
#include "viewer/drawing/surface_drawing.h"

#include <climits>

namespace Oxel {

namespace {

class GLPreviewDrawing : public PreviewDrawing {
public:
    void SetMaterial(const PreviewMaterial& material) override { ApplyPreviewMaterial(material); }
    void DrawSurface(const x::surface& geometry, unsigned level_u, unsigned level_v, int style) override {
        DrawSurfaceGL(geometry, level_u, level_v, style);
    }
    void DrawVertexColouredMesh(const x::TriangularIndexedMesh& mesh, const float* front, const float* back,
                                const x::transform* frame) override {
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glEnable(GL_CULL_FACE);
        // Two passes give each side its own colours: culling front faces leaves the back ones to
        // take `back`, then the reverse for `front`.
        glCullFace(GL_FRONT);
        draw_coloured(mesh, back, frame);
        glCullFace(GL_BACK);
        draw_coloured(mesh, front, frame);
        // The earlier mode is not saved: lines, and culling of back faces, stay set for whatever
        // draws next.
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    }

private:
    static void draw_coloured(const x::TriangularIndexedMesh& mesh, const float* colours, const x::transform* frame) {
        // An index its vertex list cannot serve draws nothing (and is reported once).
        if (!CheckMeshForDrawing(mesh) || mesh.indices.size() > INT_MAX) return;
        // Pushed only after the checks above, so their early return leaves the matrix stack
        // balanced.
        if (frame) {
            glPushMatrix();
            MultFrame(*frame);
        }
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, mesh.vertices.data());
        // Colours are three packed floats per vertex, in the order of the vertex list; a null list
        // draws the mesh black.
        if (colours) {
            glEnableClientState(GL_COLOR_ARRAY);
            glColorPointer(3, GL_FLOAT, 0, colours);
        } else {
            glDisableClientState(GL_COLOR_ARRAY);
            glColor3f(0, 0, 0);
        }
        glDisableClientState(GL_NORMAL_ARRAY);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(mesh.indices.size()), GL_UNSIGNED_INT, mesh.indices.data());
        // Nothing stays pointed at the mesh's or the shader's lists.
        glDisableClientState(GL_COLOR_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
        if (frame) glPopMatrix();
    }
};

}  // namespace

void ApplyPreviewMaterial(const PreviewMaterial& m) {
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, m.ambient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, m.diffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, m.specular);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, m.emission);
    // GL accepts exponents from 0 to 128, so a shininess of 0.5 becomes 64 and one above 1 is
    // rejected.
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, m.shininess * 128);
}

void InstallPreviewDrawing() {
    // Static because Shader is given its address, which must stay valid after this returns.
    static GLPreviewDrawing drawing;
    Shader::SetDrawing(&drawing);
}

}  // namespace Oxel
