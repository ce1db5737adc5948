// A plug-in texture from the interface header alone: its colour is the placed
// coordinates it is asked at. No kernel hook.
#include "plugin-sdk/oxelplugin.h"

namespace {

class CoordinateTexture : public OxelPlugin::Texture {
public:
    OxelPlugin::Object* NewInstance() override { return new CoordinateTexture; }
    OxelPlugin::Text GetName() override { return OxelPlugin::Text("Coordinate Texture"); }
    bool Evaluate(OxelPlugin::TextureQuery* query) override {
        OxelPlugin::Vector p = query->GetCoordinates();
        query->SetColor({p.x, p.y, p.z});
        return true;
    }
};

}  // namespace

extern "C" {
OxelPlugin::Object* GetNewObject() { return new CoordinateTexture; }
const char* GetModuleName() { return "Coordinate Texture"; }
const char* GetModuleVersion() { return "1.0"; }
const char* GetModuleTemplate() { return "Template Texture"; }
}
