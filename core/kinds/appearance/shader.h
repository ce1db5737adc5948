// The module base of shaders (type 23): the viewer's drawing of a model. A module of this kind includes this header alone.
//
// The engine links no graphics library. A shader computes what it draws with and
// hands the drawing to the PreviewDrawing the viewer installs; without one (the
// engine alone, a script tool) a shader prepares but draws nothing.
#pragma once

#include "core/kinds/module/module.h"

namespace x {
class TriangularIndexedMesh;
}  // namespace x

namespace Oxel {

// The fixed-function material of a preview: RGBA colours and the shininess as a
// fraction of 128 (the exponent is 128 times it).
struct PreviewMaterial {
    float ambient[4] = {0.2f, 0.2f, 0.2f, 1};
    float specular[4] = {0, 0, 0, 1};
    float diffuse[4] = {0.8f, 0.8f, 0.8f, 1};
    float emission[4] = {0, 0, 0, 1};
    float shininess = 0;
};

// The viewer's drawing as shaders reach it; it draws into the current context under
// the matrices its caller set.
class PreviewDrawing {
public:
    virtual ~PreviewDrawing() = default;
    // The front and back material of the lighting that follows.
    virtual void SetMaterial(const PreviewMaterial& material) = 0;
    // The geometry at the given refinement levels (0: the defaults) and mesh style
    // (0 points, 1 edges, 2 filled).
    virtual void DrawSurface(const x::surface& geometry, unsigned level_u, unsigned level_v, int style) = 0;
    // A triangle mesh filled through vertex arrays, twice: the back faces with the
    // back colours, then the front faces with the front colours. A colour list holds
    // three floats per vertex of the mesh; null draws black. With a frame both passes
    // are drawn under it. Leaves polygons as lines and back faces culled.
    virtual void DrawVertexColouredMesh(const x::TriangularIndexedMesh& mesh, const float* front, const float* back,
                                        const x::transform* frame) = 0;
};

// Draws an engine model in the viewer. No shared default instance.
class Shader : public Object {
public:
    Shader() = default;
    Shader(const Shader&) = default;
    Shader& operator=(const Shader&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;

    virtual bool Prepare(Model* model);
    virtual bool Reserved73();
    virtual bool Draw(Model* model);

    // The drawing shaders use; null until the viewer installs one. Not owned.
    static PreviewDrawing* GetDrawing();
    static void SetDrawing(PreviewDrawing* drawing);
};

}  // namespace Oxel
