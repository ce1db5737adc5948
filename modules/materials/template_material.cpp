// "Template Material": a material written in a plug-in library, on the interface
// class OxelPlugin::Material, shown to the renderer as a material module. Its
// scattering is the adaptor OxelPlugin::BaseMaterial; its name, parameters, groups
// and texture components are the plug-in object's.
#include "core/kinds/all.h"
#include "plugin-sdk/templatemodule.h"

// --- registration ---

namespace OxelPlugin {

int TemplateMaterialType() { return Oxel::type_template_material; }
const char* TemplateMaterialName() { return "Template Material"; }

Oxel::ModuleRecord TemplateMaterialRecord() {
    return TemplateRecord(TemplateMaterialName, TemplateMaterialType(), NewTemplateMaterial);
}
const char* TemplateModuleVersion() { return "1.02"; }

}  // namespace OxelPlugin

namespace {

using Base = OxelPlugin::LinkedTemplateModule<Oxel::Material, OxelPlugin::BaseMaterial, OxelPlugin::Material>;

class CTemplateMaterial : public Base {
public:
    explicit CTemplateMaterial(OxelPlugin::Material* object) : Base(object) {}

    Oxel::Handle Clone() const override {
        auto* copy = new CTemplateMaterial(new_instance());
        // The name and the material part's handle.
        static_cast<Oxel::Material&>(*copy) = *this;
        copy_components_to(*copy);
        return Oxel::Handle::owning(copy);
    }

    bool SetParameter(const x::string& name, const x::any& value, Oxel::ObjectStack*) override {
        OxelPlugin::Material* p = plugin_object();
        return OxelPlugin::WritePluginParameter(p, OxelPlugin::FindPluginParameter(p, name), value, true);
    }

    const x::material* GetBrdf() const override { return this; }
    x::material* GetBrdfForEdit() override { return this; }
    x::iconnector<x::texture>* GetBrdfTexture(unsigned index) override { return component_texture(index); }
};

}  // namespace

namespace OxelPlugin {

Oxel::Object* NewTemplateMaterial(Object* plugin_object) {
    return new CTemplateMaterial(static_cast<Material*>(plugin_object));
}

}  // namespace OxelPlugin
