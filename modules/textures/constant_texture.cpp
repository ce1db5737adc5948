// "Constant Texture": one colour everywhere, the "Color" parameter (an RGB value
// only; anything else is refused and leaves the colour as it was).
#include "core/kinds/texture.h"
#include "core/shading/textures.h"

class CConstantTexture : public Oxel::TextureModule<CConstantTexture, x::ConstantTexture> {
public:
    static constexpr const char* module_name = "Constant Texture";

    CConstantTexture() = default;
    // For importers and editors that make a texture of a given colour.
    explicit CConstantTexture(const x::shading_color& c) : TextureModule(x::ConstantTexture(c)) {}

    static const Oxel::ParameterTable<CConstantTexture>& Parameters() {
        static const Oxel::ParameterTable<CConstantTexture> table = {
            Oxel::param<CConstantTexture>(
                "Color", x::value_type::rgb, "",
                [](CConstantTexture& t, x::any& v) { v = x::rgb_triple{t.color.r, t.color.g, t.color.b}; },
                [](CConstantTexture& t, const x::any& v) {
                    if (v.get_type() != x::value_type::rgb) return false;
                    const x::rgb_triple& c = v.get_rgb();
                    t.color = x::shading_color(c.red, c.green, c.blue);
                    return true;
                }),
        };
        return table;
    }
};

OXEL_MODULE(CConstantTexture)
