// "Wood Texture": tree rings around the y axis, wobbling with the angle around it,
// two thirds "High Color" and one third "Low Color" of every ring. No noise.
#include "core/kinds/appearance/texture.h"
#include "core/shading/procedural/noise_textures.h"

class CWoodTexture : public Oxel::TextureModule<CWoodTexture, x::WoodTexture> {
public:
    static constexpr const char* module_name = "Wood Texture";

    static const Oxel::ParameterTable<CWoodTexture>& Parameters() {
        using C = CWoodTexture;
        static const Oxel::ParameterTable<C> table = {
            Oxel::ColorParameter<C>("Low Color", &x::WoodTexture::low, update),
            Oxel::ColorParameter<C>("High Color", &x::WoodTexture::high, update),
            Oxel::CoordinateParameters<C>(),
        };
        return table;
    }
    static const Oxel::GroupTable<CWoodTexture>& Groups() {
        static const Oxel::GroupTable<CWoodTexture> table = {
            Oxel::ParameterGroup("Wood Options", {{Oxel::row_value, "Low Color"}, {Oxel::row_value, "High Color"}}),
            Oxel::CoordinatesGroup(),
        };
        return table;
    }

private:
    static void update(CWoodTexture& t) { t.update_average(); }
};

OXEL_MODULE(CWoodTexture)
