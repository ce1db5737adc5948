// "Snell Material": glass, water, gems and every other smooth transparent interface.
// The dielectric model (reflection, refraction, Fresnel weighting, dispersion) takes
// its two colours from the "./Reflection/" and "./Refraction/" channels; its inner
// index is set as one number, as three channel indices, by an Abbe number or from an
// n-k file. The outer index is the scene's to set (index rectification).
//
// Parameters:
//   "Fresnel"                                    Boolean  Fresnel weighting (true)
//   "Dispersion"                                 Boolean  whether the index is per channel
//   "./Index of Refraction/Index"                Real     the index (without channel indices)
//   "./Index of Refraction/Red", "Green", "Blue" Real     the channel indices (with them)
//   "N-K File"                                   String   an n-k file the channel indices come from
//   "./Index of Refraction/Index of Refraction"  Real     the index, shifting the channels (not listed)
//   "./Dispersion/Dispersion"                    Real     the Abbe number, 0 none (not listed)
#include "core/kinds/appearance/material.h"
#include "engine/registry/nk_files.h"
#include "modules/materials/dielectric.h"
#include "modules/materials/material_frame.h"

#include <cmath>

namespace {

using x::dispersion::blue_line;
using x::dispersion::green_line;
using x::dispersion::red_line;

using x::usable_index;

// An index of refraction, inner or per channel: above 0, up to the largest the
// Fresnel terms keep finite.
constexpr Oxel::Range snell_index_range = Oxel::above(0, Oxel::index_range.most);

class CSnellMaterial : public Oxel::MaterialFrame<CSnellMaterial, x::DielectricMaterial, 2> {
    using Frame = Oxel::MaterialFrame<CSnellMaterial, x::DielectricMaterial, 2>;

public:
    static constexpr const char* module_name = "Snell Material";
    static constexpr bool lists_links = true;
    static constexpr const char* channel_paths[2] = {"./Reflection/", "./Refraction/"};
    static constexpr const char* panel_caption = "Reflectance/Transmittance";
    static constexpr Oxel::PanelRow panel_rows[] = {
        {0}, {1}, {-1, "./Index of Refraction/Index of Refraction"}, {-1, "./Dispersion/Dispersion"},
        {-1, "N-K File"}, {-1, "Fresnel"},
    };

    x::string nk_file;

    x::iconnector<x::texture>& channel_texture(unsigned i) { return i == 0 ? reflection : refraction; }

    x::string GetModuleDescription() const override {
        return x::string(
            "A material for simple dielectrics and glasses including fresnel effect and chromatic dispersion.");
    }

    // The index rows fit one state only (one index, or three channel indices): a name
    // is listed while it reads.
    Oxel::StringList GetParameterNames(Oxel::ObjectStack* stack) override {
        Oxel::StringList names;
        x::any value;
        for (const x::string& name : Frame::GetParameterNames(stack))
            if (GetParameter(name, value, stack)) names.push_back(name);
        return names;
    }

    // A copy edits its own channel indices.
    Oxel::Handle Clone() const override {
        Oxel::Handle h = Frame::Clone();
        auto* copy = static_cast<CSnellMaterial*>(h.get());
        if (!inner_channels.empty())
            copy->set_channel_indices(x::iconnector<x::shading_color>::owning(new x::shading_color(*inner_channels)));
        return h;
    }

    // The channel indices from the n spectrum of the named file at the three lines; the
    // extinction is not used. False, indices unchanged, when the file cannot be read or
    // holds no usable index there.
    bool LoadNkFile() {
        x::spectrum<float> n(x::cie::first_wavelength, x::cie::last_wavelength, 0);
        x::spectrum<float> k(x::cie::first_wavelength, x::cie::last_wavelength, 0);
        if (!Oxel::ReadNkFile(nk_file, n, k)) return false;
        x::shading_color c(n.value(red_line), n.value(green_line), n.value(blue_line));
        if (!usable_index(c.r) || !usable_index(c.g) || !usable_index(c.b)) return false;
        set_channel_indices(x::iconnector<x::shading_color>::owning(new x::shading_color(c)));
        return true;
    }

    static const Oxel::ParameterTable<CSnellMaterial>& Parameters();

private:
    x::iconnector<x::shading_color> flat_channels() const {
        return x::iconnector<x::shading_color>::owning(new x::shading_color(inner_index, inner_index, inner_index));
    }

    // A channel index read and written only while the indices are per channel.
    static Oxel::Parameter<CSnellMaterial> channel(const char* name, float x::shading_color::*component) {
        using C = CSnellMaterial;
        return Oxel::param<C>(
            name, Oxel::typed_by_value, "",
            [component](C& m, x::any& v) {
                if (m.inner_channels.empty()) return false;
                v = (*m.inner_channels).*component;
                return true;
            },
            [component](C& m, const x::any& v) {
                if (m.inner_channels.empty()) return false;
                (*m.inner_channels).*component = v.get_real();
                m.set_channel_indices(m.inner_channels);
                return true;
            })
            .in(snell_index_range);
    }

    // The index, shifting the channel indices with it; refused where a channel would
    // not stay a usable index.
    bool shift_index(float n) {
        if (!usable_index(n)) return false;
        if (!inner_channels.empty()) {
            const float shift = n - inner_index;
            const x::shading_color& c = *inner_channels;
            if (!usable_index(c.r + shift) || !usable_index(c.g + shift) || !usable_index(c.b + shift)) return false;
        }
        set_index(n);
        return true;
    }
};

const Oxel::ParameterTable<CSnellMaterial>& CSnellMaterial::Parameters() {
    using C = CSnellMaterial;
    static const Oxel::ParameterTable<C> table = {
        Oxel::param<C>(
            "Fresnel", Oxel::typed_by_value,
            "When fresnel is checked on, this signifies that the reflectance and transmittance of\n"
            "the dielectric is attenuated according to Fresnel's law for unpolarized light. This\n"
            "corresponds to higher attenuation on the reflection when the viewer is directly above\n"
            "the surface and lower if the viewer looks at grazing angle.",
            [](C& m, x::any& v) { v = m.fresnel; }, [](C& m, const x::any& v) { m.fresnel = v.get_bool(); }),
        Oxel::param<C>(
            "Dispersion", Oxel::typed_by_value, "", [](C& m, x::any& v) { v = !m.inner_channels.empty(); },
            [](C& m, const x::any& v) {
                if (!v.get_bool())
                    m.inner_channels.release();
                else if (m.inner_channels.empty())
                    m.set_channel_indices(m.flat_channels());
            }),
        Oxel::param<C>(
            "./Index of Refraction/Index", Oxel::typed_by_value, "",
            [](C& m, x::any& v) {
                if (!m.inner_channels.empty()) return false;
                v = m.inner_index;
                return true;
            },
            [](C& m, const x::any& v) { return m.inner_channels.empty() && m.shift_index(v.get_real()); })
            .in(snell_index_range),
        channel("./Index of Refraction/Red", &x::shading_color::r),
        channel("./Index of Refraction/Green", &x::shading_color::g),
        channel("./Index of Refraction/Blue", &x::shading_color::b),
        Oxel::param<C>(
            "N-K File", Oxel::typed_by_value, "", [](C& m, x::any& v) { v = m.nk_file; },
            [](C& m, const x::any& v) {
                if (v.get_type() == x::value_type::file)
                    m.nk_file = v.get_file();
                else if (v.get_type() == x::value_type::string)
                    m.nk_file = v.get_string();
                else
                    return false;
                return m.nk_file.empty() || m.LoadNkFile();
            })
            .with_choices([](C&) { return Oxel::ListNkFiles(); }),
        Oxel::param<C>(
            "./Index of Refraction/Index of Refraction", Oxel::typed_by_value,
            "The index of refraction refers to the inner part of the surface. When it is exactly 1,\n"
            "the surface is considered to be transparent, while larger values correspond to materials\n"
            "more \"dense\" than the air.",
            [](C& m, x::any& v) { v = m.inner_index; }, [](C& m, const x::any& v) { return m.shift_index(v.get_real()); })
            .in(snell_index_range)
            .unlisted(),
        // An Abbe number needs an index other than 1: the flat triple it would otherwise
        // leave changes nothing but turns the transparent lobe into a refraction.
        Oxel::param<C>(
            "./Dispersion/Dispersion", Oxel::typed_by_value,
            "The magnitude of chromatic dispersion present in the dielectric known also as Abbe number.\n"
            "This amoung corresponds to the ratio (nd-1)/(nf-nc) where nd, nf, nc are the refraction indices at "
            "sodium,\n"
            "hydrogen blue and hydrogen red emitting wavelengths. Note that 0 is a special treated value to zero "
            "dispersion.",
            [](C& m, x::any& v) { v = m.abbe_number(); },
            [](C& m, const x::any& v) {
                if (v.get_type() != x::value_type::real) return false;
                const float abbe = v.get_real();
                if (abbe == 0.0f) {
                    m.inner_channels.release();
                    return true;
                }
                if (!std::isfinite(abbe) || m.inner_index == 1.0f) return false;
                // A triple of its own, unless the number is refused.
                const x::iconnector<x::shading_color> previous = m.inner_channels;
                m.set_channel_indices(m.flat_channels());
                if (m.set_abbe_number(abbe)) return true;
                m.inner_channels = previous;
                return false;
            })
            .unlisted(),
    };
    return table;
}

}  // namespace

OXEL_MODULE(CSnellMaterial)
