// "Checker Texture": a three-dimensional checkerboard of "Low Color" and "High
// Color", eight cells to the unit, placed in space by the coordinate parameters of
// the procedural textures. The shape every coordinate-placed procedural module
// follows: its colours, then the placement rows; "<Name> Options", then
// "Coordinates".
#include "core/kinds/appearance/texture.h"
#include "core/shading/procedural/checker_texture.h"

class CCheckerTexture : public Oxel::TextureModule<CCheckerTexture, x::CheckerTexture> {
public:
    static constexpr const char* module_name = "Checker Texture";

    CCheckerTexture() = default;
    CCheckerTexture(const x::shading_color& low, const x::shading_color& high)
        : TextureModule(x::CheckerTexture(low, high)) {}

    static const Oxel::ParameterTable<CCheckerTexture>& Parameters() {
        static const Oxel::ParameterTable<CCheckerTexture> table = {
            Oxel::ColorParameter<CCheckerTexture>("Low Color", &x::CheckerTexture::low, update),
            Oxel::ColorParameter<CCheckerTexture>("High Color", &x::CheckerTexture::high, update),
            Oxel::CoordinateParameters<CCheckerTexture>(),
        };
        return table;
    }
    static const Oxel::GroupTable<CCheckerTexture>& Groups() {
        static const Oxel::GroupTable<CCheckerTexture> table = {
            Oxel::ParameterGroup("Checker Options", {{Oxel::row_value, "Low Color"}, {Oxel::row_value, "High Color"}}),
            Oxel::CoordinatesGroup(),
        };
        return table;
    }

private:
    static void update(CCheckerTexture& t) { t.update_average(); }
};

OXEL_MODULE(CCheckerTexture)
