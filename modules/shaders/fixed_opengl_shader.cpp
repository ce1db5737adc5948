// "Fixed OpenGL Shader": draws a model in the viewer with the fixed-function
// material its material and emittance give: the ambient, diffuse (over pi, the
// Lambert normalisation the renderer divides by) and specular lobe colours, the
// nominal emitted radiance, and the material's "Shininess" (12.8 when it has no Real
// one). The model's surface is drawn filled at the default refinement.
//
// The material is derived again for every model drawn: one shader instance draws
// every model of the viewer, and each must show its own colours. The field keeps
// the last derived material, which a clone copies.
#include "core/kinds/appearance/shader.h"

#include "engine/scene/model.h"

namespace {

using Oxel::Model;

class CFixedOpenGL : public Oxel::Module<CFixedOpenGL, Oxel::Shader> {
public:
    static constexpr const char* module_name = "Fixed OpenGL Shader";

    Oxel::Handle Clone() const override { return Oxel::Handle::owning(new CFixedOpenGL(*this)); }

    bool Prepare(Model* model) override {
        if (!model) return false;
        const x::material& brdf = *model->GetMaterial()->GetBrdf();
        const x::emittance& emission = *model->GetEmittance()->GetEmittance();

        // A neutral hit at the surface's first piece, its parameter given so that no
        // texture searches the surface for it. A surface without pieces is not handed
        // over: a texture would look up a face it does not have.
        x::ShadingRecord hit;
        const x::surface* geometry = model->GetSurface()->GetGeometry();
        hit.geometry = geometry && geometry->piece_count() > 0 ? const_cast<x::surface*>(geometry) : nullptr;
        hit.parameter = x::SurfaceParameter(0, 0, 0, 0);
        hit.parameter_valid = 1;

        const x::vec3 up(0, 0, 1);
        lobe_colour(brdf, up, hit, x::lobe::ambient, 1.0f, material_.ambient);
        lobe_colour(brdf, up, hit, x::lobe::diffuse, 0.31830987f, material_.diffuse);
        lobe_colour(brdf, up, hit, x::lobe::specular, 1.0f, material_.specular);

        x::shading_color e;
        if (emission.nominal_radiance(hit, e))
            set(material_.emission, e.r, e.g, e.b);
        else
            set(material_.emission, 0, 0, 0);

        x::any shininess;
        if (model->GetMaterial()->GetParameterByPath(x::string("Shininess"), shininess, nullptr) &&
            shininess.get_type() == x::value_type::real)
            material_.shininess = shininess.get_real() * 0.0078125f;
        else
            material_.shininess = 0.1f;
        return true;
    }

    // False when the model cannot be prepared or nothing is installed to draw with.
    bool Draw(Model* model) override {
        if (!Prepare(model)) return false;
        Oxel::PreviewDrawing* drawing = GetDrawing();
        if (!drawing) return false;
        drawing->SetMaterial(material_);
        drawing->DrawSurface(*model->GetSurface()->GetGeometry(), 0, 0, 2);
        return true;
    }

private:
    static void set(float (&c)[4], float r, float g, float b) {
        c[0] = r, c[1] = g, c[2] = b, c[3] = 1;
    }
    static void lobe_colour(const x::material& brdf, const x::vec3& direction, x::ShadingRecord& hit,
                            std::uint32_t lobe, float scale, float (&out)[4]) {
        x::shading_color c;
        if (brdf.lobe_reflectance(direction, hit, c, lobe))
            set(out, c.r * scale, c.g * scale, c.b * scale);
        else
            set(out, 0, 0, 0);
    }

    Oxel::PreviewMaterial material_;
};

}  // namespace

OXEL_MODULE(CFixedOpenGL)
