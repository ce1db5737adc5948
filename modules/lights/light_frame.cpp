// The shared parts of the light modules (see light_frame.h).
#include "modules/lights/light_frame.h"

#include "core/base/number_text.h"
#include "core/object/objectpath.h"
#include "engine/registry/texture_slot.h"
#include "engine/system/text_scan.h"

#include <cmath>
#include <string_view>

namespace Oxel {

namespace {

// Backs the light modules' shared behaviour: the text form of the distance attenuation, and the
// texture link that supplies a light's colour. RadianceLink keeps three handles in step: the link
// owning the texture module, the emission part's handle referring to a template, and the owner of
// a template taken from elsewhere. Linking a child or a successful command drops that owner, while
// taking a reference replaces part and owner together.
constexpr std::string_view radiance_prefix = "./Radiance/";

}  // namespace

bool Attenuation::Parse(const x::any& value) {
    if (value.get_type() != x::value_type::string) return false;
    const x::string& text = value.get_string();
    // Everything is built in a local that starts from the defaults, so a refused text changes
    // nothing, and limits the text doesn't give go back to 0 and FLT_MAX.
    Attenuation a;
    if (text == "None") {
    } else if (text == "Inverse") {
        a.constant = 0, a.linear = 1;
    } else if (text == "Inverse Square") {
        a.constant = 0, a.quadratic = 1;
    } else {
        // "%f:%f:%f %f %f": a colon must follow its number directly; a blank matches
        // any run of white space or none; scanning stops at the first mismatch.
        float n[5];
        int count = 0;
        std::string_view rest = text.view();
        static const char* const separators[5] = {"", ":", ":", " ", " "};
        for (int i = 0; i < 5; ++i) {
            if (!ScanLiteral(rest, separators[i])) break;
            const char* p = rest.data();
            if (!x::scan_float(p, rest.data() + rest.size(), n[i])) break;
            rest.remove_prefix(static_cast<std::size_t>(p - rest.data()));
            ++count;
        }
        // "1:0:0.5 0.1" gives a count of 4: the minimum becomes 0.1 and the maximum keeps its
        // default. Entries of n past count are never set, so nothing below may read them.
        if (count < 3) return false;
        for (int i = 0; i < count; ++i)
            if (!std::isfinite(n[i])) return false;
        // A denominator of 0 at every distance makes the light infinitely bright.
        if (n[0] == 0 && n[1] == 0 && n[2] == 0) return false;
        a.constant = n[0], a.linear = n[1], a.quadratic = n[2];
        if (count > 3) a.minimum = n[3];
        if (count > 4) a.maximum = n[4];
    }
    *this = a;
    return true;
}

x::string Attenuation::Format() const {
    // A constant factor of 1 is untouched by limits on either side of it, so a minimum of 0.2 with
    // a maximum of 5 still gives "None".
    if (quadratic == 0 && linear == 0 && constant == 1 && minimum < 1 && maximum > 1) return x::string("None");
    if (quadratic == 0 && linear == 1 && constant == 0 && minimum == 0 && maximum >= FLT_MAX)
        return x::string("Inverse");
    if (is_inverse_square()) return x::string("Inverse Square");
    x::string text;
    text << constant << ":" << linear << ":" << quadratic;
    // The limits are told apart by position alone, so a minimum of 0 is written too when a maximum
    // follows, as in "1:0:0.5 0 4".
    if (minimum != 0 || maximum < FLT_MAX) text << " " << minimum;
    if (maximum < FLT_MAX) text << " " << maximum;
    return text;
}

ValueList Attenuation::Choices() {
    ValueList choices;
    // These spellings must match the ones Parse compares against.
    for (const char* c : {"None", "Inverse", "Inverse Square"}) choices.push_back(x::any(c));
    return choices;
}

bool ReadLightReal(const x::any& value, float& out) {
    std::int32_t type = value.get_type();
    // On refusal out is left unset, so callers must test the result before reading it.
    if (type != x::value_type::integer && type != x::value_type::real && type != x::value_type::boolean) return false;
    out = value.get_real();
    return true;
}

// --- the radiance link ---

x::string RadianceLink::ChildName() const { return TextureLinkName(link, radiance_prefix); }

bool RadianceLink::SetChild(const x::string& name, const Handle& child, x::iconnector<x::texture>& part) {
    if (!LinkTextureChild(link, radiance_prefix, name, child)) return false;
    // The part lets go before the owner, because its template may live in what the owner keeps
    // alive.
    part.release();
    owner.release();
    const x::texture* t = link.empty() ? nullptr : link->GetConstTexture();
    if (t) part = x::iconnector<x::texture>::referring(const_cast<x::texture*>(t));
    return true;
}

StringList RadianceLink::CommandNames(ObjectStack* stack) const {
    return ListTextureLinkCommands(link, radiance_prefix, stack);
}

bool RadianceLink::Execute(const x::string& command, ObjectStack* stack, x::iconnector<x::texture>& part) {
    if (!ExecuteTextureLinkCommand(link, radiance_prefix, command, stack, part)) return false;
    // A refused command returns earlier and so keeps the owner of a template still in use.
    owner.release();
    return true;
}

x::any RadianceLink::BaseValue(const x::iconnector<x::texture>& part) const {
    // Without a link, the owner kept by TakeRadiance goes along, so the receiver can hold the
    // template's owner too.
    return TextureReference{part, link.empty() ? owner : Handle(link)}.AsValue();
}

bool RadianceLink::TakeRadiance(const x::any& value, x::iconnector<x::texture>& part) {
    const TextureReference* reference = TextureReference::From(value);
    if (!reference) return false;
    // Both taken before anything is let go: the reference may be this light's own.
    x::iconnector<x::texture> texture = reference->texture;
    Handle keep = reference->owner;
    // The part moves to the new template while the old owner still holds the previous one.
    part = texture;
    owner = keep;
    return true;
}

void RadianceLink::CloneInto(RadianceLink& copy, x::iconnector<x::texture>& copy_part) const {
    // LinkedLight::Clone copy-constructs first, so without a link the copied part and owner simply
    // stand.
    if (link.empty()) return;
    copy.link = CloneTextureLink(link);
    if (copy.link.empty()) copy.link = x::iconnector<Texture>::owning(new Texture);
    copy.owner.release();
    const x::texture* t = copy.link->GetConstTexture();
    // The copied part still refers to the source's template; it must be pointed at the clone's, or
    // emptied.
    copy_part = t ? x::iconnector<x::texture>::referring(const_cast<x::texture*>(t)) : x::iconnector<x::texture>();
}

bool GetLightColor(const x::iconnector<x::texture>& part, x::any& value) {
    // The kind test is what makes the downcast below valid.
    if (part->kind() != x::texture_kind::constant) return false;
    const x::shading_color& c = static_cast<const x::ConstantTexture&>(*part).color;
    value = x::rgb_triple{c.r, c.g, c.b};
    return true;
}

bool SetLightColor(x::iconnector<x::texture>& part, const x::any& value) {
    if (part.empty()) part = x::iconnector<x::texture>::owning(new x::texture);
    if (part->kind() != x::texture_kind::constant || value.get_type() != x::value_type::rgb) return false;
    const x::rgb_triple& c = value.get_rgb();
    static_cast<x::ConstantTexture&>(*part).color = x::shading_color(c.red, c.green, c.blue);
    return true;
}

}  // namespace Oxel
