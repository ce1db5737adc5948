// "Template Texture": a texture written in a plug-in library, on the interface class
// OxelPlugin::Texture, shown to the renderer as a procedural texture module. The
// plug-in's parameters come first, then the placement rows every coordinate-placed
// procedural texture shares ("Offset X/Y/Z", "Scale X/Y/Z", "Local"; its last
// quick-panel group, "Coordinates"), which the module keeps itself.
#include "core/kinds/all.h"
#include "plugin-sdk/templatemodule.h"

#include <string_view>

// --- registration ---

namespace OxelPlugin {

// This value goes into the module record below, so it is what ties the registration to the
// renderer's template texture type.
int TemplateTextureType() { return Oxel::type_template_texture; }
const char* TemplateTextureName() { return "Template Texture"; }

Oxel::ModuleRecord TemplateTextureRecord() {
    return TemplateRecord(TemplateTextureName, TemplateTextureType(), NewTemplateTexture);
}

}  // namespace OxelPlugin

namespace {

using Base = OxelPlugin::TemplateModule<Oxel::Texture, OxelPlugin::BaseTexture, OxelPlugin::Texture>;

using x::begins_with;

// The module is its own rendering part: the placement sits in the inherited offset, scale and
// local, the plug-in object in plugin, which may be empty. A parameter name is tried against the
// placement rows first and reaches the plug-in only if it is neither a row nor of a row's form.
class CTemplateTexture : public Base {
public:
    explicit CTemplateTexture(OxelPlugin::Texture* object) : Base(object) {}

    bool IsVoid() const override { return false; }

    // Copies the name and the placement here; the plug-in object comes from NewInstance, so what
    // it carries over of its own parameters is the plug-in's decision. An empty plugin is cloned
    // as empty, with null passed to the constructor.
    Oxel::Handle Clone() const override {
        OxelPlugin::Texture* source = plugin_object();
        auto* copy =
            new CTemplateTexture(plugin.empty() ? nullptr : static_cast<OxelPlugin::Texture*>(source->NewInstance()));
        *copy->GetNameRef() = *GetNameRefConst();
        copy->offset = offset;
        copy->scale = scale;
        copy->local = local;
        return Oxel::Handle::owning(copy);
    }

    Oxel::StringList GetParameterNames(Oxel::ObjectStack* stack) override {
        Oxel::StringList names = Base::GetParameterNames(stack);
        for (const Placement& row : placement_rows()) names.push_back(row.name);
        return names;
    }

    bool GetParameter(const x::string& name, x::any& value, Oxel::ObjectStack* stack) override {
        if (const Placement* row = placement(name)) return row->get(*this, name, value, stack);
        // A name such as "Offset W" is no row but has the form of one, so it is refused here and
        // never looked up in the plug-in.
        if (is_placement_prefix(name)) return false;
        OxelPlugin::Texture* p = plugin_object();
        return OxelPlugin::ReadPluginParameter(p, OxelPlugin::FindPluginParameter(p, name), value);
    }

    bool SetParameter(const x::string& name, const x::any& value, Oxel::ObjectStack* stack) override {
        if (const Placement* row = placement(name)) return row->set(*this, name, value, stack);
        if (is_placement_prefix(name)) return false;
        OxelPlugin::Texture* p = plugin_object();
        std::int32_t index = OxelPlugin::FindPluginParameter(p, name);
        // An unknown name leaves before the next step, so a refused write never creates a plug-in
        // object.
        if (index < 0) return false;
        if (plugin.empty()) plugin = OxelPlugin::AdoptPluginObject(new OxelPlugin::Texture);
        // The object is asked for again because p was fetched before the line above may have
        // filled plugin.
        return OxelPlugin::WritePluginParameter(plugin_object(), index, value, true);
    }

    // The plug-in's groups, then "Coordinates".
    int GetParameterGroupCount(int panel) override { return Base::GetParameterGroupCount(panel) + 1; }
    x::string GetParameterGroupName(int group, int panel) override {
        return is_coordinates(group) ? coordinates().caption : Base::GetParameterGroupName(group, panel);
    }
    int GetGroupParameterCount(int group, int panel) override {
        return is_coordinates(group) ? static_cast<int>(coordinates().rows.size())
                                     : Base::GetGroupParameterCount(group, panel);
    }
    int GetGroupParameterKind(int group, int row, int panel) override {
        // A row outside the group makes coordinates_row return null, which becomes row_none here
        // and an empty name in GetGroupParameterName.
        if (is_coordinates(group)) return coordinates_row(row) ? coordinates_row(row)->kind : Oxel::row_none;
        return Base::GetGroupParameterKind(group, row, panel);
    }
    x::string GetGroupParameterName(int group, int row, int panel) override {
        if (is_coordinates(group)) return coordinates_row(row) ? coordinates_row(row)->name : x::string();
        return Base::GetGroupParameterName(group, row, panel);
    }

    // Returning the module itself means a placement written through SetParameter is seen by the
    // next evaluation, with no second object to keep in step.
    x::texture* GetTexture() override { return this; }
    const x::texture* GetConstTexture() const override { return this; }

    // Takes over another plug-in texture's placement and shares its plug-in object.
    bool AssignTexture(const x::texture& other) override {
        // The static_cast below depends on this test: only a texture of the same kind may be read
        // as a BaseTexture.
        if (other.kind() != kind()) return false;
        const auto& source = static_cast<const OxelPlugin::BaseTexture&>(other);
        offset = source.offset;
        scale = source.scale;
        local = source.local;
        x::iconnector<OxelPlugin::Texture> previous;
        previous.swap(plugin);
        plugin = source.plugin;
        OxelPlugin::ReleasePluginObject(previous);
        return true;
    }

    // A new rendering part with the default placement and a new plug-in object.
    x::iconnector<x::texture> CopyTexture() const override {
        OxelPlugin::Texture* copy =
            plugin.empty() ? nullptr : static_cast<OxelPlugin::Texture*>(plugin_object()->NewInstance());
        // The result is a plain BaseTexture, not a module, so it has no name and no parameter
        // interface. Its destructor releases the plug-in object adopted here.
        return x::iconnector<x::texture>::owning(new OxelPlugin::BaseTexture(OxelPlugin::AdoptPluginObject(copy)));
    }

private:
    using Placement = Oxel::Parameter<CTemplateTexture>;

    // The placement rows every coordinate-placed texture shares.
    static const Oxel::ParameterRows<CTemplateTexture>& placement_rows() {
        // Built on the first call and then shared by every instance, so the row pointers that
        // placement() hands out stay valid.
        static const Oxel::ParameterRows<CTemplateTexture> rows = Oxel::CoordinateParameters<CTemplateTexture>();
        return rows;
    }
    static const Placement* placement(const x::string& name) {
        for (const Placement& row : placement_rows())
            if (row.name == name) return &row;
        return nullptr;
    }
    static const Oxel::ParameterGroup& coordinates() {
        static const Oxel::ParameterGroup group = Oxel::CoordinatesGroup();
        return group;
    }
    static const Oxel::GroupRow* coordinates_row(int row) {
        const x::array<Oxel::GroupRow>& rows = coordinates().rows;
        return row >= 0 && static_cast<std::size_t>(row) < rows.size() ? &rows[row] : nullptr;
    }
    // Names of the placement's form are the module's, known or not.
    static bool is_placement_prefix(const x::string& name) {
        // The blank belongs to the test: "Scale W" is held back from the plug-in, while "Scaled"
        // goes on to it. "Local" needs no prefix, since placement() matches it exactly.
        return begins_with(name, "Offset ") || begins_with(name, "Scale ");
    }
    // The plug-in's groups take the indices from 0, and the one after them is the placement's.
    // With two plug-in groups, 0 and 1 go to Base and 2 is "Coordinates".
    bool is_coordinates(int group) { return group == Base::GetParameterGroupCount(0); }
};

}  // namespace

namespace OxelPlugin {

// The cast is not checked at run time, so the caller must pass an OxelPlugin::Texture; null stays
// null and gives a module without a plug-in object.
Oxel::Object* NewTemplateTexture(Object* plugin_object) {
    return new CTemplateTexture(static_cast<Texture*>(plugin_object));
}

}  // namespace OxelPlugin
