// "Template Light": a light written in a plug-in library, on the interface class
// OxelPlugin::Light, shown to the renderer as an emittance module. Its emission is
// the adaptor OxelPlugin::BaseLight; its name, parameters, groups and texture
// components are the plug-in object's. Colour parameters can be read but not set.
#include "core/kinds/all.h"
#include "plugin-sdk/templatemodule.h"

// --- registration ---

namespace OxelPlugin {

int TemplateLightType() { return Oxel::type_template_light; }
const char* TemplateLightName() { return "Template Light"; }

Oxel::ModuleRecord TemplateLightRecord() {
    return TemplateRecord(TemplateLightName, TemplateLightType(), NewTemplateLight);
}

}  // namespace OxelPlugin

namespace {

using Base = OxelPlugin::LinkedTemplateModule<Oxel::Emittance, OxelPlugin::BaseLight, OxelPlugin::Light>;

class CTemplateLight : public Base {
public:
    explicit CTemplateLight(OxelPlugin::Light* object) : Base(object) {}

    Oxel::Handle Clone() const override {
        auto* copy = new CTemplateLight(new_instance());
        // The name and the emittance module's fields, then the emission part's.
        static_cast<Oxel::Emittance&>(*copy) = *this;
        copy->scale = scale;
        copy->side_flags = side_flags;
        copy->attenuation_constant = attenuation_constant;
        copy->attenuation_linear = attenuation_linear;
        copy->attenuation_quadratic = attenuation_quadratic;
        copy->attenuation_min = attenuation_min;
        copy->attenuation_max = attenuation_max;
        copy_components_to(*copy);
        return Oxel::Handle::owning(copy);
    }

    bool SetParameter(const x::string& name, const x::any& value, Oxel::ObjectStack*) override {
        OxelPlugin::Light* p = plugin_object();
        return OxelPlugin::WritePluginParameter(p, OxelPlugin::FindPluginParameter(p, name), value, false);
    }

    const x::emittance* GetEmittance() const override { return this; }
    x::emittance* GetEmittanceForWrite() override { return this; }
    x::iconnector<x::texture>* GetTextureSlot(unsigned index) override { return component_texture(index); }
};

}  // namespace

namespace OxelPlugin {

Oxel::Object* NewTemplateLight(Object* plugin_object) { return new CTemplateLight(static_cast<Light*>(plugin_object)); }

}  // namespace OxelPlugin
