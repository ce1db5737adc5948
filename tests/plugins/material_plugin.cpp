// A plug-in material built as a plug-in author builds one: the interface header and
// nothing else of the engine. It scatters like a Lambert surface of its second
// component's colour (white while unlinked) scaled by its "Albedo", and counts its
// deletions and kernel hand-overs for the test. Its two components are unnamed.
#include "plugin-sdk/oxelplugin.h"

namespace Oxel {
class Kernel;
}

namespace {

int deletions = 0;
int kernel_calls = 0;

class SwatchMaterial : public OxelPlugin::Material {
public:
    OxelPlugin::Object* NewInstance() override { return new SwatchMaterial; }
    OxelPlugin::Text GetName() override { return OxelPlugin::Text("Swatch Material"); }
    std::int32_t GetComponentCount() override { return 2; }
    std::int32_t GetParameterCount() override { return 1; }
    OxelPlugin::Text GetParameterName(std::int32_t i) override {
        return i == 0 ? OxelPlugin::Text("Albedo") : OxelPlugin::Text();
    }
    std::int32_t GetParameterType(std::int32_t i) override { return i == 0 ? OxelPlugin::parameter_real : 0; }
    bool GetRealParameter(std::int32_t i, float& value) override {
        value = albedo;
        return i == 0;
    }
    bool SetRealParameter(std::int32_t i, float value) override {
        if (i != 0) return false;
        albedo = value;
        return true;
    }
    std::int32_t Evaluate(OxelPlugin::MaterialQuery* query) override {
        OxelPlugin::Vector l = query->GetSampledDirection();
        if (l.z <= 0) return 0;
        // The engine's accessor, resolved when the library was loaded.
        OxelPlugin::Color c;
        float luminance = OxelPlugin::MaterialQuery::GetComponentColor(1, query, &c);
        if (luminance == 0) c = {1, 1, 1};  // unlinked: white
        const float k = albedo * l.z / 3.14159265f;
        query->SetColor({c.red * k, c.green * k, c.blue * k});
        return 2;  // the diffuse lobe
    }
    void Delete(OxelPlugin::Object* object) override {
        ++deletions;
        delete object;
    }

    float albedo = 0.5f;
};

}  // namespace

extern "C" {
OxelPlugin::Object* GetNewObject() { return new SwatchMaterial; }
const char* GetModuleName() { return "Swatch Material"; }
const char* GetModuleVersion() { return "0.3"; }
const char* GetModuleTemplate() { return "Template Material"; }
// Ignored while a template is named.
int GetModuleType() { return 6; }
bool SetModuleKernel(Oxel::Kernel*) {
    ++kernel_calls;
    return true;
}
int TestDeleteCount() { return deletions; }
int TestKernelCalls() { return kernel_calls; }
}
