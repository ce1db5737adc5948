// "Windy Texture": wind on water, a slow fractal noise (the wind's strength) times a
// fast one (the waves' height) between "Low Color" and "High Color".
#include "core/kinds/appearance/texture.h"
#include "core/shading/procedural/noise_textures.h"

// Both tables are built on first use and shared by all instances, so their entries name members
// and take the module as an argument instead of holding one.
class CWindyTexture : public Oxel::TextureModule<CWindyTexture, x::WindyTexture> {
public:
    static constexpr const char* module_name = "Windy Texture";

    static const Oxel::ParameterTable<CWindyTexture>& Parameters() {
        using C = CWindyTexture;
        // The three colour entries carry update, so that the average can follow a colour change;
        // octaves, omegas and "Symmetric" carry none. The alias acts on the same member as "High
        // Color".
        static const Oxel::ParameterTable<C> table = {
            Oxel::ColorParameter<C>("Low Color", &x::WindyTexture::low, update),
            Oxel::ColorParameter<C>("High Color", &x::WindyTexture::high, update),
            Oxel::ColorAlias<C>(&x::WindyTexture::high, update),
            Oxel::CoordinateParameters<C>(),
            Oxel::value<C, float>("Strength Omega", &C::strength_omega, "").in(Oxel::unit_range),
            Oxel::OctaveParameter<C>("Strength Octaves", &x::WindyTexture::strength_octaves, x::max_noise_octaves),
            Oxel::value<C, float>("Height Omega", &C::height_omega, "").in(Oxel::unit_range),
            Oxel::OctaveParameter<C>("Height Octaves", &x::WindyTexture::height_octaves, x::max_noise_octaves),
            Oxel::value<C, bool>("Symmetric", &C::symmetric, ""),
        };
        return table;
    }
    static const Oxel::GroupTable<CWindyTexture>& Groups() {
        // Rows refer to parameters by name alone, so a parameter renamed above must be renamed
        // here too. The order is free: octaves come before omegas here, but not in the parameter
        // table.
        static const Oxel::GroupTable<CWindyTexture> table = {
            Oxel::ParameterGroup("Windy Options",
                                 {{Oxel::row_value, "Low Color"},
                                  {Oxel::row_value, "High Color"},
                                  {Oxel::row_value, "Strength Octaves"},
                                  {Oxel::row_value, "Height Octaves"},
                                  {Oxel::row_value, "Strength Omega"},
                                  {Oxel::row_value, "Height Omega"},
                                  {Oxel::row_value, "Symmetric"}}),
            Oxel::CoordinatesGroup(),
        };
        return table;
    }

private:
    // Static, because the shared table stores it once and passes in the module that changed.
    static void update(CWindyTexture& t) { t.update_average(); }
};

OXEL_MODULE(CWindyTexture)
