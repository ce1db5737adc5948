// The engine modules that wrap plug-in objects: "Template Material", "Template
// Texture" and "Template Light". Their records carry the kind's type code with the
// template bit; the registry never makes one on its own but hands each new object of
// a plug-in library that names one of them to its create function, and the module
// then owns the object (through OxelPlugin::AdoptPluginObject).
//
// What the three share lives here: the module's name, version and description, its
// parameters with their types, help texts and choices, and its quick-panel groups all
// come from the plug-in object; texts are copied and handed back to the object's own
// FreeString (lists to FreeStringArray). The material and the light also show the
// plug-in's components as children that link texture modules.
#pragma once

#include "core/object/any.h"
#include "core/base/iconnector.h"
#include "core/kinds/all.h"
#include "core/object/object.h"
#include "core/object/objectstack.h"
#include "core/base/xarray.h"
#include "core/base/xstring.h"
#include "core/kinds/module/module.h"
#include "plugin-sdk/adaptors.h"
#include "plugin-sdk/oxelplugin.h"

#include <cstdint>

namespace OxelPlugin {

// --- registration of the three template modules ---

Oxel::Object* NewTemplateMaterial(Object* plugin_object);
Oxel::Object* NewTemplateTexture(Object* plugin_object);
Oxel::Object* NewTemplateLight(Object* plugin_object);
int TemplateMaterialType();
int TemplateTextureType();
int TemplateLightType();
const char* TemplateMaterialName();
const char* TemplateTextureName();
const char* TemplateLightName();
const char* TemplateModuleVersion();
// The registry records: no create function of their own (they only wrap), no
// kernel hook, the kind's type code with the template bit.
inline Oxel::ModuleRecord TemplateRecord(Oxel::TextFunction name, int type, Oxel::WrapFunction wrap) {
    Oxel::ModuleRecord record;
    record.name = name;
    record.version = TemplateModuleVersion;
    record.type = type;
    record.wrap = wrap;
    return record;
}
Oxel::ModuleRecord TemplateMaterialRecord();
Oxel::ModuleRecord TemplateTextureRecord();
Oxel::ModuleRecord TemplateLightRecord();

// --- texts and parameters of a plug-in object ---

// The text as an engine string; the buffer goes back to the object's FreeString. A
// buffer the object leaves behind is not the engine's to free: it is dropped.
x::string TakeText(Object* owner, Text& text);

// The parameter's index, or -1 when the object has no parameter of that name.
std::int32_t FindPluginParameter(Object* object, const x::string& name);
Oxel::StringList PluginParameterNames(Object* object);
// Reads parameter index by its type: Boolean, Integer, Real, String, File, RGB, or
// a null object pointer for an action that exists. False when the type is unknown or
// the plug-in refuses, the value then unchanged.
bool ReadPluginParameter(Object* object, std::int32_t index, x::any& value);
// Writes it, converted to the parameter's type; an action is triggered whatever the
// value. A colour is written only when colours are settable.
bool WritePluginParameter(Object* object, std::int32_t index, const x::any& value, bool colour_settable);
x::string PluginParameterHelp(Object* object, const x::string& name);
Oxel::ValueList PluginParameterChoices(Object* object, const x::string& name);

// Kind of a group row entry: 0 for -1, 5 for a component, 1 for a parameter.
int GroupRowKind(std::int32_t entry);
class ComponentLinks;
// Name of a group row: the parameter's name; for a component, its child name when
// the module shows components (links not null) and has it, else empty.
x::string GroupRowName(Object* object, std::int32_t group, std::int32_t row, const ComponentLinks* links);

// --- component links ---

// The child path of a component: "./" + its name + "/", or "./Component #i/" when
// the plug-in gives it no name.
x::string ComponentPath(Object* object, std::uint32_t index);
// The component a child path names (numbered or by name), or all ones.
std::uint32_t ComponentIndex(Object* object, const x::string& path);

// A plug-in's components as linked texture modules (the children) and the x::texture
// parts the adaptor reads its colours from.
class ComponentLinks {
public:
    using Link = x::iconnector<Oxel::Texture>;

    void resize(std::size_t n);
    std::size_t count() const { return links_.count(); }
    Link* link(std::size_t i) { return i < links_.count() ? &links_[i] : nullptr; }
    const Link* link(std::size_t i) const { return i < links_.count() ? &links_[i] : nullptr; }

    // Child name: the component path followed by the linked texture's name.
    x::string ChildName(Object* object, std::uint32_t i) const;
    // Links a texture module (type 17) at the component the path names, or clears the
    // link and the texture for an empty handle.
    bool SetChild(Object* object, const x::string& path, const Oxel::Handle& child, ComponentList& textures);
    // Links of another module's components, each texture module cloned.
    void CloneFrom(const ComponentLinks& source, ComponentList& textures);
    // The texture-slot commands of every component ("Set " + a texture module's name,
    // "Reset"), each under its component path, in component order.
    Oxel::StringList CommandNames(Object* object, Oxel::ObjectStack* stack) const;
    // A slot command under a component path; false for a path that names no component.
    bool Execute(Object* object, const x::string& command, Oxel::ObjectStack* stack, ComponentList& textures);

private:
    x::array<Link> links_;
};

// The object-interface part shared by the three modules. PluginClass is the
// interface class, ModuleBase the engine module base and Adaptor the rendering part.
template <class ModuleBase, class Adaptor, class PluginClass>
class TemplateModule : public ModuleBase, public Adaptor {
public:
    explicit TemplateModule(PluginClass* object) : Adaptor(AdoptPluginObject(object)) {}

    x::string GetModuleName() const override {
        Text t = plugin_object()->GetName();
        return TakeText(plugin_object(), t);
    }
    x::string GetModuleVersion() const override {
        Text t = plugin_object()->GetVersion();
        return TakeText(plugin_object(), t);
    }
    x::string GetModuleDescription() const override {
        Text t = plugin_object()->GetDescription();
        return TakeText(plugin_object(), t);
    }

    Oxel::StringList GetParameterNames(Oxel::ObjectStack*) override { return PluginParameterNames(plugin_object()); }
    bool GetParameter(const x::string& name, x::any& value, Oxel::ObjectStack*) override {
        return ReadPluginParameter(plugin_object(), FindPluginParameter(plugin_object(), name), value);
    }
    x::string GetParameterHelp(const x::string& name, Oxel::ObjectStack*) override {
        return PluginParameterHelp(plugin_object(), name);
    }
    Oxel::ValueList GetParameterChoices(const x::string& name, Oxel::ObjectStack*) override {
        return PluginParameterChoices(plugin_object(), name);
    }

    int GetParameterGroupCount(int) override { return plugin_object()->GetGroupCount(); }
    x::string GetParameterGroupName(int group, int) override {
        Text t = plugin_object()->GetGroupName(group);
        return TakeText(plugin_object(), t);
    }
    int GetGroupParameterCount(int group, int) override { return plugin_object()->GetGroupSize(group); }
    int GetGroupParameterKind(int group, int row, int) override {
        return GroupRowKind(plugin_object()->GetGroupParameter(group, row));
    }
    x::string GetGroupParameterName(int group, int row, int) override {
        return GroupRowName(plugin_object(), group, row, component_links());
    }

    PluginClass* plugin_object() const { return this->plugin.get(); }

protected:
    // The module's component links; null for a module that shows no components.
    virtual const ComponentLinks* component_links() const { return nullptr; }
};

// A template module whose plug-in components are its children: texture modules
// linked under the component paths, whose texture parts feed the adaptor.
template <class ModuleBase, class Adaptor, class PluginClass>
class LinkedTemplateModule : public TemplateModule<ModuleBase, Adaptor, PluginClass> {
public:
    explicit LinkedTemplateModule(PluginClass* object) : TemplateModule<ModuleBase, Adaptor, PluginClass>(object) {
        links.resize(this->components.count());
    }

    unsigned GetChildCount() const override { return static_cast<unsigned>(links.count()); }
    // The links are texture handles, not object slots: children are read through
    // GetChild, and GetChildSlot answers none.
    Oxel::Handle GetChild(unsigned index) const override {
        const ComponentLinks::Link* link = links.link(index);
        return link ? Oxel::Handle(*link) : Oxel::Handle();
    }
    x::string GetChildName(unsigned index) const override { return links.ChildName(this->plugin_object(), index); }
    bool SetChild(const x::string& name, const Oxel::Handle& child, int) override {
        return links.SetChild(this->plugin_object(), name, child, this->components);
    }

    unsigned GetTextureLinkCount() const override { return static_cast<unsigned>(links.count()); }
    x::iconnector<Oxel::Texture>* GetTextureLink(unsigned index) override { return links.link(index); }

    // The module is on the stack while its components' commands are listed or run,
    // so that a texture module made for a slot sees whom it is made for.
    Oxel::StringList GetCommandNames(Oxel::ObjectStack* stack) override {
        Oxel::StackLayer layer(stack, this);
        return links.CommandNames(this->plugin_object(), stack);
    }
    bool ExecuteCommand(const x::string& command, Oxel::ObjectStack* stack) override {
        Oxel::StackLayer layer(stack, this);
        return links.Execute(this->plugin_object(), command, stack, this->components);
    }

    ComponentLinks links;

protected:
    const ComponentLinks* component_links() const override { return &links; }

    // A clone's object is the plug-in's new instance of this one's (none when this
    // module has none); it shares the component textures and holds clones of the
    // linked texture modules.
    PluginClass* new_instance() const {
        return this->plugin.empty() ? nullptr : static_cast<PluginClass*>(this->plugin_object()->NewInstance());
    }
    void copy_components_to(LinkedTemplateModule& copy) const {
        for (std::size_t i = 0; i < copy.components.count() && i < this->components.count(); ++i)
            copy.components[i] = this->components[i];
        copy.links.CloneFrom(links, copy.components);
    }
    // Component texture i when the module has that component.
    x::iconnector<x::texture>* component_texture(unsigned index) {
        return index < links.count() && index < this->components.count() ? &this->components[index] : nullptr;
    }
};

}  // namespace OxelPlugin
