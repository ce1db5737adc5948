// What the light modules with a colour texture share ("Omni Light", "Spot Light",
// "Projector Light", "Diffuse Light"): the attenuation with distance and its text
// form, the texture link "./Radiance/" with its commands, "Color", "Radiance" and the
// "@Base" reads, the colour hook, cloning.
//
// A light's emission part (an x::emittance) reads its colour from a template handle
// that refers into the linked texture module without owning it; the link owns the
// module. A template handed over through "Radiance" comes with its owner, which the
// light keeps as well, so no emission part ever reads a freed template.
#pragma once

#include "core/kinds/appearance/emittance.h"
#include "core/kinds/appearance/texture.h"
#include "core/math/random.h"
#include "core/shading/textures/textures.h"
#include "engine/registry/texture_stack.h"

#include <cfloat>
#include <cstdint>

namespace Oxel {

// a(d) = 1 / (c + l d + q d^2), raised to the minimum when below it, else lowered to
// the maximum when above it.
struct Attenuation {
    float constant = 1, linear = 0, quadratic = 0;
    float minimum = 0, maximum = FLT_MAX;

    float at(float d) const {
        float a = 1 / (constant + linear * d + quadratic * d * d);
        if (minimum > a) return minimum;
        if (a > maximum) return maximum;
        return a;
    }
    bool is_inverse_square() const {
        return constant == 0 && linear == 0 && quadratic == 1 && minimum == 0 && maximum >= FLT_MAX;
    }
    // "None", "Inverse", "Inverse Square", or "c:l:q [min [max]]" ("%f:%f:%f %f %f").
    // False, unchanged, for a value that is not a String, fewer than three numbers,
    // a number that is not finite, or c = l = q = 0 (infinite at every distance).
    bool Parse(const x::any& value);
    // The preset's name, or "c:l:q" with the minimum and maximum when they matter
    // ("%g" numbers); parses back to the same state.
    x::string Format() const;

    static ValueList Choices();
};

// A real light parameter: Integer, Real or Boolean; false for any other value.
bool ReadLightReal(const x::any& value, float& out);

// The texture link and the "./Radiance/" child vocabulary of one light.
struct RadianceLink {
    x::iconnector<Texture> link;
    // The owner of a template taken through "Radiance" (empty otherwise).
    Handle owner;

    // "./Radiance/" + the linked module's name ("Null Texture" without one).
    x::string ChildName() const;
    // The name must begin with "./Radiance/"; an empty handle unlinks; anything but a
    // texture module is refused.
    bool SetChild(const x::string& name, const Handle& child, x::iconnector<x::texture>& part);
    StringList CommandNames(ObjectStack* stack) const;
    bool Execute(const x::string& command, ObjectStack* stack, x::iconnector<x::texture>& part);
    // "@Base": a reference to the part's template and its owner.
    x::any BaseValue(const x::iconnector<x::texture>& part) const;
    // "Radiance": takes a reference's template (and keeps its owner); the link stays.
    bool TakeRadiance(const x::any& value, x::iconnector<x::texture>& part);
    // The copy's link holds a clone of the linked module, and the copy's part refers to it.
    void CloneInto(RadianceLink& copy, x::iconnector<x::texture>& copy_part) const;
};

// "Color": the colour of the constant texture the part refers to.
bool GetLightColor(const x::iconnector<x::texture>& part, x::any& value);
// An RGB value only; an empty part first receives a plain template (which then
// refuses the colour).
bool SetLightColor(x::iconnector<x::texture>& part, const x::any& value);

// The texture colour through the emittance colour hook.
inline x::shading_color HookedColor(const x::texture& t, const x::vec3& v, x::ShadingRecord& hit) {
    x::shading_color c;
    t.evaluate(v, hit, c);
    Emittance::color_hook().apply(c);
    return c;
}
inline x::shading_color HookedColorAt(const x::texture& t, float u, float v) {
    x::shading_color c;
    t.evaluate_at(u, v, 0, c);
    Emittance::color_hook().apply(c);
    return c;
}
inline x::shading_color Scaled(x::shading_color c, float f) { return x::shading_color(c.r * f, c.g * f, c.b * f); }

}  // namespace Oxel

namespace x {

// The emission part of a textured light: the colour texture, the attenuation and the
// answers that follow from them alone.
class TexturedEmittance : public emittance {
public:
    iconnector<texture> radiance_texture;
    Oxel::Attenuation falloff;

    float attenuation(float d) const override { return falloff.at(d); }
    bool is_inverse_square() const override { return falloff.is_inverse_square(); }
    bool is_constant() const override { return radiance_texture->is_uniform(); }
    bool is_black() const override { return scale == 0 || radiance_texture->is_black(); }
};

}  // namespace x

namespace Oxel {

// "Attenuation" of a light module over a TexturedEmittance, with its three choices.
template <class M>
Parameter<M> AttenuationParameter() {
    return param<M>(
               "Attenuation", x::value_type::string, "", [](M& l, x::any& v) { v = l.falloff.Format(); },
               [](M& l, const x::any& v) { return l.falloff.Parse(v); })
        .with_choices([](M&) { return Attenuation::Choices(); });
}

// A light module M over an emission part P that reads its colour from P::radiance_texture.
// Parameter names the frame answers before M's table: any name ending in "@Base"
// (read), "Color" when M::has_color, "Radiance" (write) when M::has_radiance.
template <class M, class P>
class LinkedLight : public Module<M, Emittance>, public P {
    using Base = Module<M, Emittance>;

public:
    RadianceLink radiance;

    unsigned GetChildCount() const override { return 1; }
    // The link is changed only through SetChild and the commands.
    Handle* GetChildSlot(unsigned) override { return nullptr; }
    Handle GetChild(unsigned index) const override { return index == 0 ? Handle(radiance.link) : Handle(); }
    x::string GetChildName(unsigned index) const override { return index == 0 ? radiance.ChildName() : x::string(); }
    bool SetChild(const x::string& name, const Handle& child, int) override {
        return radiance.SetChild(name, child, this->radiance_texture);
    }
    StringList GetCommandNames(ObjectStack* stack) override { return radiance.CommandNames(stack); }
    bool ExecuteCommand(const x::string& command, ObjectStack* stack) override {
        return radiance.Execute(command, stack, this->radiance_texture);
    }

    bool GetParameter(const x::string& name, x::any& value, ObjectStack* stack) override {
        if (x::ends_with(name.view(), "@Base")) {
            value = radiance.BaseValue(this->radiance_texture);
            return true;
        }
        if (M::has_color && name == "Color") return GetLightColor(this->radiance_texture, value);
        return Base::GetParameter(name, value, stack);
    }
    bool SetParameter(const x::string& name, const x::any& value, ObjectStack* stack) override {
        if (x::ends_with(name.view(), "@Base")) return false;
        if (M::has_radiance && name == "Radiance") return radiance.TakeRadiance(value, this->radiance_texture);
        if (M::has_color && name == "Color")
            return TakesValue(*this, name, x::value_type::rgb, colour_range, value, stack) &&
                   SetLightColor(this->radiance_texture, value);
        return Base::SetParameter(name, value, stack);
    }
    const Range* GetParameterRange(const x::string& name) override {
        if (M::has_color && name == "Color") return &colour_range;
        return Base::GetParameterRange(name);
    }

    const x::emittance* GetEmittance() const override { return this; }
    x::emittance* GetEmittanceForWrite() override { return this; }
    unsigned GetTextureLinkCount() const override { return 1; }
    x::iconnector<Texture>* GetTextureLink(unsigned index) override { return index == 0 ? &radiance.link : nullptr; }
    x::iconnector<x::texture>* GetTextureSlot(unsigned index) override { return index == 0 ? &this->radiance_texture : nullptr; }

    Handle Clone() const override {
        M* copy = new M(static_cast<const M&>(*this));
        radiance.CloneInto(copy->radiance, copy->radiance_texture);
        return Handle::owning(copy);
    }

    // The emission part's texture, or the black default while it has none.
    const x::texture& colour_texture() const { return *this->radiance_texture; }
};

// A point light's quick panel: the one group "Radiance" with "Color" while the texture
// is a constant (else the "./Radiance/" link), then the value row M::panel_row.
template <class M, class P>
class ColorPanelLight : public LinkedLight<M, P> {
public:
    int GetParameterGroupCount(int) override { return 1; }
    x::string GetParameterGroupName(int group, int) override { return x::string(group == 0 ? "Radiance" : ""); }
    int GetGroupParameterCount(int group, int) override { return group == 0 ? 2 : 0; }
    int GetGroupParameterKind(int group, int row, int) override {
        if (group != 0) return row_none;
        if (row == 0) return constant_colour() ? row_value : row_link_alt;
        return row_value;
    }
    x::string GetGroupParameterName(int group, int row, int) override {
        if (group != 0) return x::string();
        if (row == 0) return constant_colour() ? x::string("Color") : this->GetChildName(0);
        return x::string(row == 1 ? M::panel_row : "");
    }

private:
    bool constant_colour() const { return this->radiance_texture->kind() == x::texture_kind::constant; }
};

}  // namespace Oxel
