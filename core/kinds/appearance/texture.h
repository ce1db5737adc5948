// The module base of textures (type 17). A module of this kind includes this header alone.
#pragma once

#include "core/kinds/module/module.h"
#include "core/shading/textures/proceduraltexture.h"

namespace Oxel {

class Texture : public Object {
public:
    Texture() = default;
    Texture(const Texture&) = default;
    Texture& operator=(const Texture&) = default;

    int GetModuleType() const override;
    x::string GetModuleName() const override;
    // Void without an x::texture part, or when that part is black.
    bool IsVoid() const override;

    virtual void* Reserved72();
    virtual void* Reserved73();
    virtual x::texture* GetTexture();
    virtual const x::texture* GetConstTexture() const;
    // Takes over the values of another template of the same kind.
    virtual bool AssignTexture(const x::texture& other);
    virtual void UpdateTexture();
    virtual x::iconnector<x::texture> CopyTexture() const;
};

// The frame of a texture module over one rendering template T: the template is the
// module's second base and holds all of its state, so GetTexture answers the live
// template that materials and lights evaluate in place.
template <class M, class T>
class TextureModule : public Module<M, Texture>, public T {
public:
    TextureModule() = default;
    explicit TextureModule(const T& part) : T(part) {}

    x::texture* GetTexture() override { return this; }
    const x::texture* GetConstTexture() const override { return this; }
    // Takes over every field of a template of the same kind; false, unchanged, for another kind.
    bool AssignTexture(const x::texture& other) override {
        if (other.kind() != T::kind()) return false;
        static_cast<T&>(*this) = static_cast<const T&>(other);
        return true;
    }
    // A detached copy of the template.
    x::iconnector<x::texture> CopyTexture() const override {
        return x::iconnector<x::texture>::owning(new T(static_cast<const T&>(*this)));
    }
    Handle Clone() const override { return Handle::owning(new M(static_cast<const M&>(*this))); }
};

// A colour field of a texture template as a parameter: it reads as RGB and takes an
// RGB value only, each channel from 0 to largest_colour; anything else answers false
// and leaves the colour as it was. `changed`, when given, runs after every write (to
// keep a derived colour up to date).
template <class C, class Owner>
Parameter<C> ColorParameter(const char* name, x::shading_color Owner::*member, void (*changed)(C&) = nullptr) {
    return param<C>(
               name, x::value_type::rgb, "",
               [member](C& c, x::any& v) {
                   const x::shading_color& colour = c.*member;
                   v = x::rgb_triple{colour.r, colour.g, colour.b};
               },
               [member, changed](C& c, const x::any& v) {
                   if (v.get_type() != x::value_type::rgb) return false;
                   const x::rgb_triple& t = v.get_rgb();
                   c.*member = x::shading_color(t.red, t.green, t.blue);
                   if (changed) changed(c);
                   return true;
               })
        .in(colour_range);
}

// "Color", the second name a two-colour texture's setter takes for one of its
// colours: it writes like ColorParameter, is not listed and cannot be read.
template <class C, class Owner>
Parameter<C> ColorAlias(x::shading_color Owner::*member, void (*changed)(C&) = nullptr) {
    Parameter<C> p = ColorParameter<C>("Color", member, changed).unlisted();
    p.get = nullptr;
    return p;
}

// An octave count of a noise texture as an Integer parameter, from 0 to `most`. The
// count is stored unsigned and every evaluation runs it.
template <class C, class Owner>
Parameter<C> OctaveParameter(const char* name, std::uint32_t Owner::*member, std::uint32_t most) {
    return param<C>(
               name, x::value_type::integer, "", [member](C& c, x::any& v) { v = static_cast<int>(c.*member); },
               [member](C& c, const x::any& v) { c.*member = static_cast<std::uint32_t>(v.get_integer()); })
        .in(between(0, most));
}

// The placement of the procedural textures that put their pattern in space, as
// parameters: "Offset X", "Offset Y", "Offset Z", "Scale X", "Scale Y", "Scale Z"
// (Reals) and "Local" (a Boolean), read from and written to the x::ProceduralTexture
// base of C. A Real takes an Integer, a Real or a Boolean, a Boolean takes an Integer
// or a Real (true when not 0), and any other value stores 0 or false. Offsets and
// scales lie within +-texture_coordinate_bound (a scale of 0 or below is allowed: it
// collapses or mirrors the pattern), so that the cells the patterns count stay far
// inside the numbers their indices hold. A module lists the rows among its own and
// shows them as its "Coordinates" group:
//
//   static const Oxel::ParameterTable<CChecker>& Parameters() {
//       static const Oxel::ParameterTable<CChecker> table = {
//           ...colour rows..., Oxel::CoordinateParameters<CChecker>(), ...further rows...};
//       return table;
//   }
//   static const Oxel::GroupTable<CChecker>& Groups() {
//       static const Oxel::GroupTable<CChecker> table = {
//           Oxel::ParameterGroup("Checker Options", {...}), Oxel::CoordinatesGroup()};
//       return table;
//   }
inline constexpr const char* coordinate_parameter_names[7] = {"Offset X", "Offset Y", "Offset Z", "Scale X",
                                                              "Scale Y",  "Scale Z",  "Local"};
constexpr double texture_coordinate_bound = 1e6;
constexpr Range texture_coordinate_range = between(-texture_coordinate_bound, texture_coordinate_bound);

template <class C>
ParameterRows<C> CoordinateParameters() {
    static_assert(std::is_base_of_v<x::ProceduralTexture, C>, "the placement lives in x::ProceduralTexture");
    ParameterRows<C> rows;
    for (int i = 0; i < 3; ++i)
        rows.push_back(param<C>(
                           coordinate_parameter_names[i], x::value_type::real, "",
                           [i](C& c, x::any& v) { v = c.offset[i]; },
                           [i](C& c, const x::any& v) { c.offset[i] = v.get_real(); })
                           .in(texture_coordinate_range));
    for (int i = 0; i < 3; ++i)
        rows.push_back(param<C>(
                           coordinate_parameter_names[3 + i], x::value_type::real, "",
                           [i](C& c, x::any& v) { v = c.scale[i]; },
                           [i](C& c, const x::any& v) { c.scale[i] = v.get_real(); })
                           .in(texture_coordinate_range));
    rows.push_back(param<C>(
        coordinate_parameter_names[6], x::value_type::boolean, "", [](C& c, x::any& v) { v = c.local; },
        [](C& c, const x::any& v) { c.local = v.get_bool(); }));
    return rows;
}

// The quick-panel group "Coordinates": the seven placement rows, each a value field.
inline ParameterGroup CoordinatesGroup() {
    ParameterGroup group("Coordinates", {});
    for (const char* name : coordinate_parameter_names) group.rows.push_back(GroupRow{row_value, x::string(name)});
    return group;
}

}  // namespace Oxel

OXEL_DEFAULT_INSTANCE(Oxel::Texture)
