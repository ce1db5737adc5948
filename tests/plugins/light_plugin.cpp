// A plug-in light built as a plug-in author builds one: the interface header and
// nothing else of the engine. A point that sends "Intensity" times the colour of its
// first component equally in every direction; three unnamed components; one
// parameter of each kind a light shows. Its emission keeps no state, so any number
// of render threads may ask it at once.
#include "plugin-sdk/oxelplugin.h"

#include <cmath>
#include <cstring>

namespace Oxel {
class Kernel;
}

namespace {

int deletions = 0;

constexpr float four_pi = 12.566371f;

class BulbLight : public OxelPlugin::Light {
public:
    OxelPlugin::Object* NewInstance() override { return new BulbLight; }
    OxelPlugin::Text GetName() override { return OxelPlugin::Text("Bulb Light"); }
    OxelPlugin::Text GetVersion() override { return OxelPlugin::Text("0.4"); }
    OxelPlugin::Text GetDescription() override { return OxelPlugin::Text("An isotropic test bulb"); }
    std::int32_t GetComponentCount() override { return 3; }
    OxelPlugin::Text GetComponentName(std::int32_t) override { return OxelPlugin::Text(); }

    // 0 "Intensity" Real, 1 "Rings" Integer, 2 "Label" String, 3 "Flash" action, 4 "Tint" RGB.
    std::int32_t GetParameterCount() override { return 5; }
    OxelPlugin::Text GetParameterName(std::int32_t i) override {
        static const char* const names[] = {"Intensity", "Rings", "Label", "Flash", "Tint"};
        return i >= 0 && i < 5 ? OxelPlugin::Text(names[i]) : OxelPlugin::Text();
    }
    std::int32_t GetParameterType(std::int32_t i) override {
        static const std::int32_t types[] = {OxelPlugin::parameter_real, OxelPlugin::parameter_integer,
                                             OxelPlugin::parameter_string, OxelPlugin::parameter_action,
                                             OxelPlugin::parameter_rgb};
        return i >= 0 && i < 5 ? types[i] : 0;
    }
    bool GetRealParameter(std::int32_t i, float& value) override {
        value = intensity;
        return i == 0;
    }
    bool SetRealParameter(std::int32_t i, float value) override {
        if (i != 0) return false;
        intensity = value;
        return true;
    }
    bool GetIntegerParameter(std::int32_t i, std::int32_t& value) override {
        value = rings;
        return i == 1;
    }
    bool SetIntegerParameter(std::int32_t i, std::int32_t value) override {
        if (i != 1) return false;
        rings = value;
        return true;
    }
    bool GetTextParameter(std::int32_t i, OxelPlugin::Text& text) override {
        if (i != 2) return false;
        text = OxelPlugin::Text(label);
        return true;
    }
    bool SetTextParameter(std::int32_t i, const char* text) override {
        if (i != 2 || !text) return false;
        std::strncpy(label, text, sizeof label - 1);
        return true;
    }
    // The action exists; triggering it counts.
    bool GetBooleanParameter(std::int32_t i, bool& value) override {
        value = false;
        return i == 3;
    }
    bool SetBooleanParameter(std::int32_t i, bool value) override {
        if (i != 3) return false;
        flashes += value ? 1 : 0;
        return true;
    }
    bool GetColorParameter(std::int32_t i, OxelPlugin::Color& c) override {
        c = {0.25f, 0.5f, 1};
        return i == 4;
    }
    bool SetColorParameter(std::int32_t, const OxelPlugin::Color*) override { return true; }

    // Intensity x the first component's colour at unit distance, falling off with the
    // square of the distance.
    bool GetRadianceToPoint(OxelPlugin::LightQuery* q) override {
        OxelPlugin::Vector v = q->GetDirection();
        float d2 = v.x * v.x + v.y * v.y + v.z * v.z;
        if (!(d2 > 0)) return false;
        q->SetColor(scaled(q, intensity / d2));
        return true;
    }
    bool GetRadianceInDirection(OxelPlugin::LightQuery* q) override {
        q->SetColor(scaled(q, intensity));
        return true;
    }
    // Uniform over the sphere: pdf 1 / 4 pi, weight radiance x 4 pi.
    bool SampleEmission(OxelPlugin::LightQuery* q) override {
        float z = 1 - 2 * q->GetRandom(), phi = 6.2831855f * q->GetRandom();
        float r = std::sqrt(1 - z * z);
        q->SetDirection({r * std::cos(phi), r * std::sin(phi), z});
        q->SetPdf(1 / four_pi);
        q->SetColor(scaled(q, intensity * four_pi));
        return true;
    }
    float GetEmissionPdf(OxelPlugin::LightQuery*) override { return 1 / four_pi; }

    void Delete(OxelPlugin::Object* object) override {
        ++deletions;
        delete object;
    }

    float intensity = 1;
    std::int32_t rings = 2;
    char label[64] = "bulb";
    int flashes = 0;

private:
    static OxelPlugin::Color scaled(OxelPlugin::LightQuery* q, float k) {
        OxelPlugin::Color c;
        OxelPlugin::LightQuery::GetComponentColor(0, q, &c);
        return {c.red * k, c.green * k, c.blue * k};
    }
};

}  // namespace

extern "C" {
OxelPlugin::Object* GetNewObject() { return new BulbLight; }
const char* GetModuleName() { return "Bulb Light"; }
const char* GetModuleVersion() { return "0.4"; }
const char* GetModuleTemplate() { return "Template Light"; }
// Ignored while a template is named.
int GetModuleType() { return 3; }
bool SetModuleKernel(Oxel::Kernel*) { return true; }
int TestDeleteCount() { return deletions; }
int TestFlashes(OxelPlugin::Object* object) { return static_cast<BulbLight*>(object)->flashes; }
}
