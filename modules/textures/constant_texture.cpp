// "Constant Texture": one colour everywhere, the "Color" parameter (an RGB value
// only; anything else is refused and leaves the colour as it was).
#include "core/kinds/appearance/texture.h"
#include "core/shading/textures/textures.h"
#include "modules/textures/textures.h"

class CConstantTexture : public Oxel::TextureModule<CConstantTexture, x::ConstantTexture> {
public:
    static constexpr const char* module_name = "Constant Texture";

    CConstantTexture() = default;
    // For importers and editors that make a texture of a given colour.
    explicit CConstantTexture(const x::shading_color& c) : TextureModule(x::ConstantTexture(c)) {}

    static const Oxel::ParameterTable<CConstantTexture>& Parameters() {
        static const Oxel::ParameterTable<CConstantTexture> table = {
            Oxel::ColorParameter<CConstantTexture>("Color", &x::ConstantTexture::color),
        };
        return table;
    }
};

OXEL_MODULE(CConstantTexture)


x::iconnector<Oxel::Texture> Oxel::NewConstantTexture(const x::shading_color& colour) {
    return x::iconnector<Texture>::owning(new CConstantTexture(colour));
}
