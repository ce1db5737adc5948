// "Marble Texture": veins from the sine of the height disturbed by fractal noise,
// through a spline of grey-blue stone colours tinted by "High Color" and "Low
// Color". Its bump keeps only the octaves its step can show.
#include "core/kinds/appearance/texture.h"
#include "core/shading/procedural/noise_textures.h"

class CMarbleTexture : public Oxel::TextureModule<CMarbleTexture, x::MarbleTexture> {
public:
    static constexpr const char* module_name = "Marble Texture";

    static const Oxel::ParameterTable<CMarbleTexture>& Parameters() {
        using C = CMarbleTexture;
        static const Oxel::ParameterTable<C> table = {
            Oxel::ColorParameter<C>("Low Color", &x::MarbleTexture::low, update),
            Oxel::ColorParameter<C>("High Color", &x::MarbleTexture::high, update),
            Oxel::ColorAlias<C>(&x::MarbleTexture::high, update),
            Oxel::CoordinateParameters<C>(),
            Oxel::OctaveParameter<C>("Octaves", &x::MarbleTexture::octaves, x::max_noise_octaves),
            Oxel::value<C, float>("Omega", &C::omega, "").in(Oxel::unit_range),
            Oxel::value<C, float>("Variation", &C::variation, "").in(Oxel::texture_coordinate_range),
        };
        return table;
    }
    static const Oxel::GroupTable<CMarbleTexture>& Groups() {
        static const Oxel::GroupTable<CMarbleTexture> table = {
            Oxel::ParameterGroup("Marble Options",
                                 {{Oxel::row_value, "Low Color"},
                                  {Oxel::row_value, "High Color"},
                                  {Oxel::row_value, "Octaves"},
                                  {Oxel::row_value, "Omega"},
                                  {Oxel::row_value, "Variation"}}),
            Oxel::CoordinatesGroup(),
        };
        return table;
    }

private:
    static void update(CMarbleTexture& t) { t.update_average(); }
};

OXEL_MODULE(CMarbleTexture)
