// "Vertex Color OpenGL Shader": a triangle mesh with per-vertex colours, front and
// back faces coloured apart (see the header). Its record is not listed in the
// built-in module table.
#include "modules/shaders/vertex_color_shader.h"

#include "core/geometry/mesh/mesh.h"

namespace {

static_assert(sizeof(x::shading_color) == 3 * sizeof(float), "colour lists are read as three floats per vertex");

// The list as three floats per vertex when it holds a colour for every vertex; null
// (black) otherwise, so that no draw reads past its end.
const float* colours_for(const x::array<x::shading_color>& list, std::size_t vertices) {
    if (list.empty() || list.size() < vertices) return nullptr;
    return &list[0].r;
}

}  // namespace

OXEL_MODULE(CVertexColorShader)

Oxel::Handle CVertexColorShader::Clone() const { return Oxel::Handle::owning(new CVertexColorShader(*this)); }

bool CVertexColorShader::Prepare(Oxel::Model*) { return true; }

bool CVertexColorShader::Draw(Oxel::Model*) {
    const x::surface& held = *surface.get_or_create();
    if (held.type_number() != 18) return false;
    const auto* mesh = dynamic_cast<const x::TriangularIndexedMesh*>(&held);
    Oxel::PreviewDrawing* drawing = GetDrawing();
    if (!mesh || !drawing) return false;
    const std::size_t n = mesh->vertices.size();
    drawing->DrawVertexColouredMesh(*mesh, colours_for(front_colors, n), colours_for(back_colors, n),
                                    use_transform ? &transform : nullptr);
    return true;
}
