// "Vertex Color OpenGL Shader": draws a triangle mesh it holds itself with one colour
// per vertex, one list for the front faces and one for the back faces. It has its
// registration record but is not in the built-in module table, so no scene selects
// it; it offers no parameters, children or commands, so its mesh and colours are set
// in code alone.
#pragma once

#include "core/base/iconnector.h"
#include "core/base/xarray.h"
#include "core/color/shadingcolor.h"
#include "core/kinds/appearance/shader.h"
#include "core/math/transform.h"
#include "core/math/vec2.h"

class CVertexColorShader : public Oxel::Module<CVertexColorShader, Oxel::Shader> {
public:
    static constexpr const char* module_name = "Vertex Color OpenGL Shader";

    // Shares the surface and the shared record; copies the lists and the transform.
    Oxel::Handle Clone() const override;
    // Nothing to prepare.
    bool Prepare(Oxel::Model* model) override;
    // Draws the held mesh (the model is not used): false without a triangle mesh or
    // without the viewer's drawing. A colour list shorter than the mesh's vertex list
    // draws black.
    bool Draw(Oxel::Model* model) override;

    // Empty until the first draw puts a plain surface in.
    x::iconnector<x::surface> surface;
    // One colour per mesh vertex.
    x::array<x::shading_color> front_colors;
    x::array<x::shading_color> back_colors;
    // Not read by the drawing.
    x::array<x::vec2> points;
    // Both passes are drawn under it while use_transform is set.
    x::transform transform;
    // Not read by the drawing.
    Oxel::Handle shared_record;
    bool use_transform = false;
};
