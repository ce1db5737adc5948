/*
 * Turns what a plug-in object reports about itself into engine strings, lists and values, and
 * links texture modules to its components. Parameter access goes in two steps: a name becomes an
 * index, then the type the plug-in gives for that index picks the getter or setter. Plug-in texts
 * pass through TakeText and option lists through give_back, so they are copied before their memory
 * is handed back. ComponentLinks holds the linked modules, while the caller's ComponentList holds
 * their texture parts; both use the component index, and SetChild and CloneFrom change them in
 * pairs.
 */
#include "plugin-sdk/templatemodule.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace OxelPlugin {

x::string TakeText(Object* owner, Text& text) {
    x::string copy(text.buffer);
    // The copy above must come first, since the buffer may be gone after this call. A null buffer
    // is not handed back.
    if (text.buffer) owner->FreeString(&text);
    // Whatever FreeString left there belongs to the plug-in.
    text.buffer = nullptr;
    return copy;
}

namespace {

// Empties a list through its owner; an array the owner leaves behind is dropped.
void give_back(Object* owner, TextList& list) {
    // Only a list with neither count nor array skips the owner; a count without an array, or an
    // array with count 0, still goes back.
    if (list.count != 0 || list.texts) owner->FreeStringArray(&list);
    list.count = 0;
    list.texts = nullptr;
}

using x::begins_with;

}  // namespace

// With 3 parameters, index 2 is returned as it is, while 3 gives -1, and so does -1, which reads
// as 4294967295 when unsigned. With a count of 0 no index passes.
std::int32_t FindPluginParameter(Object* object, const x::string& name) {
    std::int32_t index = object->FindParameter(name.c_str());
    std::int32_t count = object->GetParameterCount();
    // Compared as unsigned: -1 and anything past the count is no parameter.
    return static_cast<std::uint32_t>(index) < static_cast<std::uint32_t>(count) ? index : -1;
}

Oxel::StringList PluginParameterNames(Object* object) {
    Oxel::StringList names;
    std::int32_t count = object->GetParameterCount();
    for (std::int32_t i = 0; i < count; ++i) {
        Text t = object->GetParameterName(i);
        names.push_back(TakeText(object, t));
    }
    return names;
}

// Takes the -1 of FindPluginParameter without a check by the caller. The value is assigned only
// after the plug-in's getter has succeeded.
bool ReadPluginParameter(Object* object, std::int32_t index, x::any& value) {
    if (index < 0) return false;
    switch (object->GetParameterType(index)) {
    case parameter_boolean: {
        bool b = false;
        if (!object->GetBooleanParameter(index, b)) return false;
        value = b;
        return true;
    }
    case parameter_integer: {
        std::int32_t n = 0;
        if (!object->GetIntegerParameter(index, n)) return false;
        value = static_cast<int>(n);
        return true;
    }
    case parameter_real: {
        float r = 0;
        if (!object->GetRealParameter(index, r)) return false;
        value = r;
        return true;
    }
    case parameter_string:
    case parameter_file: {
        Text t;
        bool ok = object->GetTextParameter(index, t);
        // Taken before ok is tested, so that a buffer filled by a failing call is handed back too.
        x::string text = TakeText(object, t);
        if (!ok) return false;
        // Both types are read as text; the type is asked again so that a file is stored with
        // set_file, the counterpart of the get_file used when writing.
        if (object->GetParameterType(index) == parameter_file)
            value.set_file(text);
        else
            value = text;
        return true;
    }
    case parameter_rgb: {
        Color c;
        if (!object->GetColorParameter(index, c)) return false;
        value = x::rgb_triple{c.red, c.green, c.blue};
        return true;
    }
    case parameter_action: {
        // The Boolean read only probes whether the plug-in answers for this action; the flag
        // itself is dropped.
        bool ignored = false;
        if (!object->GetBooleanParameter(index, ignored)) return false;
        value.set_pointer(nullptr);
        return true;
    }
    default:
        return false;
    }
}

// False can mean a negative index, an unknown type or a colour that is not settable, as well as a
// refusal by the plug-in's own setter.
bool WritePluginParameter(Object* object, std::int32_t index, const x::any& value, bool colour_settable) {
    if (index < 0) return false;
    switch (object->GetParameterType(index)) {
    case parameter_boolean:
        return object->SetBooleanParameter(index, value.get_bool());
    case parameter_integer:
        return object->SetIntegerParameter(index, value.get_integer());
    case parameter_real:
        return object->SetRealParameter(index, value.get_real());
    case parameter_string:
        return object->SetTextParameter(index, value.get_string().c_str());
    case parameter_file:
        return object->SetTextParameter(index, value.get_file().c_str());
    case parameter_rgb: {
        if (!colour_settable) return false;
        const x::rgb_triple& t = value.get_rgb();
        // The plug-in receives a pointer to this local, which is valid only until the call
        // returns.
        Color c{t.red, t.green, t.blue};
        return object->SetColorParameter(index, &c);
    }
    case parameter_action:
        return object->SetBooleanParameter(index, true);
    default:
        return false;
    }
}

x::string PluginParameterHelp(Object* object, const x::string& name) {
    std::int32_t index = FindPluginParameter(object, name);
    if (index < 0) return x::string();
    Text t = object->GetParameterHelp(index);
    return TakeText(object, t);
}

Oxel::ValueList PluginParameterChoices(Object* object, const x::string& name) {
    Oxel::ValueList choices;
    std::int32_t index = FindPluginParameter(object, name);
    if (index < 0) return choices;
    TextList list = object->GetParameterOptions(index);
    if (list.texts)
        for (std::int32_t i = 0; i < list.count; ++i) choices.push_back(x::any(x::string(list.texts[i].buffer)));
    // Must follow the loop, which copies each option out of the plug-in's array.
    give_back(object, list);
    return choices;
}

int GroupRowKind(std::int32_t entry) {
    // Tested before the component bit: -1 has every bit set and would otherwise count as a
    // component. Entry 0 is a real row, the parameter with index 0.
    if (entry == -1) return Oxel::row_none;
    return (entry & group_component_bit) ? Oxel::row_link : Oxel::row_value;
}

x::string GroupRowName(Object* object, std::int32_t group, std::int32_t row, const ComponentLinks* links) {
    // The entry is either -1, a parameter index, or a component index with group_component_bit
    // set. For component 2 the XOR below takes the bit off and leaves 2; ChildName then checks the
    // range.
    std::int32_t e = object->GetGroupParameter(group, row);
    if (e == -1) return x::string();
    if (e & group_component_bit)
        return links ? links->ChildName(object, static_cast<std::uint32_t>(e ^ group_component_bit)) : x::string();
    Text t = object->GetParameterName(e);
    return TakeText(object, t);
}

// --- components ---

x::string ComponentPath(Object* object, std::uint32_t index) {
    Text t = object->GetComponentName(static_cast<std::int32_t>(index));
    x::string name = TakeText(object, t);
    if (!name.empty()) return "./" + name + "/";
    // The longest result fits: 13 characters before the number, up to 10 digits, the slash and the
    // terminator make 25 bytes.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "./Component #%u/", index);
    return x::string(buffer);
}

// Reverses ComponentPath and ignores what follows the component part: "./Base/Marble" looks up
// "Base", and "./Component #3/Marble" gives 3. The numbered form is tried first and never falls
// back to a name. The number is not checked against the component count, so callers must do that.
std::uint32_t ComponentIndex(Object* object, const x::string& path) {
    const std::uint32_t none = ~std::uint32_t(0);
    if (begins_with(path, "./Component #")) {
        unsigned index = 0;
        return std::sscanf(path.c_str(), "./Component #%u", &index) == 1 ? index : none;
    }
    if (!begins_with(path, "./")) return none;
    std::string_view rest = path.view().substr(2);
    std::size_t slash = rest.find('/');
    x::string name = slash == std::string_view::npos ? x::string() : x::string(rest.data(), static_cast<long>(slash));
    // A -1 from FindComponent turns into all ones here, the same value as none.
    return static_cast<std::uint32_t>(object->FindComponent(name.c_str()));
}

// LinkedTemplateModule calls this with its component count, so that a link and its component
// texture share one index.
void ComponentLinks::resize(std::size_t n) {
    links_.reallocate(n);
    links_.set_count(n);
}

x::string ComponentLinks::ChildName(Object* object, std::uint32_t i) const {
    if (i >= links_.count()) return x::string();
    return ComponentPath(object, i) + links_[i]->GetName();
}

namespace {

// A handle on the texture part of a texture module that does not own it.
x::iconnector<x::texture> texture_part(const ComponentLinks::Link& link) {
    if (link.empty()) return x::iconnector<x::texture>();
    const x::texture* t = link->GetConstTexture();
    // The handle is good only while the link keeps the module alive, so whoever changes a link
    // must renew or release this handle with it.
    return t ? x::iconnector<x::texture>::referring(const_cast<x::texture*>(t)) : x::iconnector<x::texture>();
}

}  // namespace

bool ComponentLinks::SetChild(Object* object, const x::string& path, const Oxel::Handle& child,
                              ComponentList& textures) {
    // Refusals come before any change, so a false result leaves link and texture as they were.
    // This check also backs the cast to Oxel::Texture below.
    if (!child.empty() && child->GetModuleType() != Oxel::type_texture) return false;
    std::uint32_t i = ComponentIndex(object, path);
    // The all-ones index of an unknown path fails here as well.
    if (i >= links_.count() || i >= textures.count()) return false;
    if (child.empty()) {
        // The texture goes first because it refers into the module that the link may be the last
        // to hold.
        textures[i].release();
        links_[i].release();
        return true;
    }
    // The link is set first, since texture_part reads the texture from it.
    links_[i] = x::iconnector_cast<Oxel::Texture>(child);
    textures[i] = texture_part(links_[i]);
    return true;
}

void ComponentLinks::CloneFrom(const ComponentLinks& source, ComponentList& textures) {
    // With 3 links here and 2 in the source, only the first 2 are visited. Slots whose source link
    // is empty keep what they have.
    std::size_t n = links_.count() < source.links_.count() ? links_.count() : source.links_.count();
    for (std::size_t i = 0; i < n && i < textures.count(); ++i) {
        const Link& from = source.links_[i];
        if (from.empty()) continue;
        Oxel::Handle copy = from->Clone();
        // When Clone returns nothing, a new Oxel::Texture fills the slot, so a linked source
        // component always ends up linked here.
        links_[i] = copy.empty() ? Link::owning(new Oxel::Texture) : x::iconnector_cast<Oxel::Texture>(copy);
        // Points at the clone's texture, replacing the handle that copy_components_to had copied
        // from the source module.
        textures[i] = texture_part(links_[i]);
    }
}

}  // namespace OxelPlugin
