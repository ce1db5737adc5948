// "Perlin Noise Texture": stone, clouds and smudges from a fractal sum of gradient
// noise between "Low Color" and "High Color", as turbulence on request.
#include "core/kinds/appearance/texture.h"
#include "core/shading/procedural/noise_textures.h"

// Exposes the fields of x::PerlinNoiseTexture as named parameters and arranges those names as
// editor rows. The parameter table binds names to fields, and the group table refers to them by
// text alone, so a renamed parameter must change in both. The colour entries also carry a hook
// that refreshes the texture's average.
class CPerlinNoiseTexture : public Oxel::TextureModule<CPerlinNoiseTexture, x::PerlinNoiseTexture> {
public:
    static constexpr const char* module_name = "Perlin Noise Texture";

    static const Oxel::ParameterTable<CPerlinNoiseTexture>& Parameters() {
        using C = CPerlinNoiseTexture;
        // Built once, on the first call, and shared by all instances, so entries hold member
        // pointers and not values. "High Color" and the colour alias both bind to high.
        static const Oxel::ParameterTable<C> table = {
            Oxel::ColorParameter<C>("Low Color", &x::PerlinNoiseTexture::low, update),
            Oxel::ColorParameter<C>("High Color", &x::PerlinNoiseTexture::high, update),
            Oxel::ColorAlias<C>(&x::PerlinNoiseTexture::high, update),
            Oxel::CoordinateParameters<C>(),
            Oxel::OctaveParameter<C>("Octaves", &x::PerlinNoiseTexture::octaves, x::max_noise_octaves),
            Oxel::value<C, float>("Omega", &C::omega, "").in(Oxel::unit_range),
            Oxel::value<C, bool>("Turbulence", &C::turbulence, ""),
        };
        return table;
    }
    static const Oxel::GroupTable<CPerlinNoiseTexture>& Groups() {
        static const Oxel::GroupTable<CPerlinNoiseTexture> table = {
            Oxel::ParameterGroup("Perlin Noise Options",
                                 {{Oxel::row_value, "Low Color"},
                                  {Oxel::row_value, "High Color"},
                                  {Oxel::row_value, "Octaves"},
                                  {Oxel::row_value, "Omega"},
                                  {Oxel::row_value, "Turbulence"}}),
            Oxel::CoordinatesGroup(),
        };
        return table;
    }

private:
    // Static, so it can be passed without an object; Octaves, Omega and Turbulence are bound
    // without it.
    static void update(CPerlinNoiseTexture& t) { t.update_average(); }
};

OXEL_MODULE(CPerlinNoiseTexture)
