// The plug-in interface: the classes a plug-in library derives its materials, lights
// and textures from, and the query records through which it reads the engine's data
// while the engine asks it for a colour, a sample or a density.
//
// This header needs nothing but the C++ standard library: plug-in authors include it
// and nothing else. The engine reaches a plug-in object only through the virtual
// operations below, in the order they are declared; that order is the contract
// between the engine and every plug-in compiled against it, so operations are never
// reordered, removed or inserted. Every operation has a default body, compiled into
// the plug-in from this header, and a plug-in overrides only what it supports.
//
// Memory: each side frees only what it allocated. Texts and text lists that an
// object returns are allocated by the plug-in (as arrays) and handed back by the
// engine to the same object's FreeString and FreeStringArray; objects are destroyed
// through their own Delete. The query accessors are defined in the engine and
// resolved when the library is loaded.
//
// Threads: the engine renders on all processors at once and takes no lock around a
// plug-in. The rendering operations (Texture::Evaluate, the Material operations from
// GetLobeComponent on, the Light operations from GetRadianceToPoint on) are called
// from every render thread at the same time, on the same object, and one object may
// serve two modules (a texture module assigned another's template shares its
// object). These operations only read their object: whatever a call works out
// belongs in its locals or its query record. Every other operation (parameters,
// groups, texts, NewInstance, Delete) is called while no render runs.
//
// A library exports, with C linkage:
//   OxelPlugin::Object* GetNewObject();         a new object of the plug-in's class
//   const char* GetModuleName();                the module's display name
//   const char* GetModuleVersion();             its version text
//   const char* GetModuleTemplate();            "Template Material", "Template Texture"
//                                               or "Template Light"
//   bool SetModuleKernel(Oxel::Kernel*);        optional
#pragma once

#include <cstdint>
#include <cstring>

namespace x {
struct EmissionRecord;
struct ScatterRecord;
struct ShadingRecord;
}  // namespace x

namespace OxelPlugin {

class BaseLight;
class BaseMaterial;
class BaseTexture;

// Three floats: a point or a direction.
struct Vector {
    float x = 0, y = 0, z = 0;
};

// Three floats: red, green, blue.
struct Color {
    float red = 0, green = 0, blue = 0;
};

// Parameter type codes of Object::GetParameterType.
enum ParameterType : std::int32_t {
    parameter_none = 0,
    parameter_boolean = 1,  // Get/SetBooleanParameter
    parameter_integer = 2,  // Get/SetIntegerParameter, 32-bit signed
    parameter_real = 3,     // Get/SetRealParameter, 32-bit float
    parameter_string = 4,   // GetTextParameter / SetTextParameter
    parameter_file = 5,     // a file name, as text
    parameter_rgb = 6,      // Get/SetColorParameter
    parameter_action = 7,   // no value: GetBooleanParameter succeeds when the action
                            // exists, SetBooleanParameter(true) triggers it
};

// Bit of a group row that marks a component index instead of a parameter index.
constexpr std::int32_t group_component_bit = 0x10000;

// A text handed from a plug-in to the engine: a zero-terminated buffer allocated as a
// character array by the plug-in, or null for the empty text. Destroying a text
// releases its buffer; the engine never lets one die holding a buffer, it hands it
// back to the object's FreeString first.
class Text {
public:
    Text() = default;
    // A copy of a zero-terminated text (null or "" gives a copy of "").
    explicit Text(const char* text) {
        if (!text) text = "";
        std::size_t n = std::strlen(text) + 1;
        buffer = new char[n];
        std::memcpy(buffer, text, n);
    }
    Text(Text&& other) noexcept : buffer(other.buffer) { other.buffer = nullptr; }
    Text& operator=(Text&& other) noexcept {
        if (this != &other) {
            delete[] buffer;
            buffer = other.buffer;
            other.buffer = nullptr;
        }
        return *this;
    }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    ~Text() { delete[] buffer; }

    const char* c_str() const { return buffer ? buffer : ""; }

    char* buffer = nullptr;
};

// The choices of a parameter: count texts in an array allocated as an array. Count 0
// and a null array is the empty list.
class TextList {
public:
    TextList() = default;
    TextList(TextList&& other) noexcept : count(other.count), texts(other.texts) {
        other.count = 0;
        other.texts = nullptr;
    }
    TextList& operator=(TextList&& other) noexcept {
        if (this != &other) {
            delete[] texts;
            count = other.count;
            texts = other.texts;
            other.count = 0;
            other.texts = nullptr;
        }
        return *this;
    }
    TextList(const TextList&) = delete;
    TextList& operator=(const TextList&) = delete;
    ~TextList() { delete[] texts; }

    std::int32_t count = 0;
    Text* texts = nullptr;
};

// The light query: what the engine asks a light with. Every field is a pointer,
// null when the call has no value for it; a query lives for one call only.
class LightQuery {
public:
    x::EmissionRecord* sample;  // emission sampling state
    x::ShadingRecord* hit;
    Vector* direction;
    Color* color;  // the result
    BaseLight* light;

    // The next number in [0, 1) of the sampling record's generator.
    float GetRandom() const;
    // Records the density of the emitted direction.
    void SetPdf(float pdf) const;
    // Stores a word in the emission record for the light's own use.
    void SetSampleWord(std::uint32_t value) const;
    Vector GetPoint() const;   // the hit point, world coordinates
    Vector GetNormal() const;  // the shading normal
    // The hit point in the model's own frame.
    Vector GetLocalPoint() const;
    Vector GetDirection() const { return direction ? *direction : Vector(); }
    // For SampleEmission: the sampled emission direction.
    void SetDirection(const Vector& v) const {
        if (direction) *direction = v;
    }
    void SetColor(const Color& c) const {
        if (color) *color = c;
    }
    // The colour of component texture index at the query's hit, through the lights'
    // colour hook; black for a component the light does not have.
    static void GetComponentColor(std::int32_t index, const LightQuery* query, Color* out);
};

// The material query. Directions are in the hit's shading frame (z along the shading
// normal): the given one towards the viewer, the sampled one towards the light or the
// next path vertex.
class MaterialQuery {
public:
    x::ScatterRecord* record;  // sampling state; null for evaluation
    Vector* given;
    x::ShadingRecord* hit;
    Vector* sampled;
    Color* color;  // the result: the scattering value or the sample's weight
    BaseMaterial* material;

    Vector GetGivenDirection() const { return given ? *given : Vector(); }
    Vector GetSampledDirection() const { return sampled ? *sampled : Vector(); }
    void SetSampledDirection(const Vector& v) const {
        if (sampled) *sampled = v;
    }
    void SetColor(const Color& c) const {
        if (color) *color = c;
    }
    Vector GetPoint() const;
    Vector GetNormal() const;
    Vector GetLocalPoint() const;
    // Writes the colour of component texture index (through the materials' colour
    // hook) and returns its luminance; black and 0 for a component the material does
    // not have.
    static float GetComponentColor(std::int32_t index, const MaterialQuery* query, Color* out);
    float GetRandom() const;
    // The sampling record's sample count of a lobe when the lobe is requested, else 0.
    std::int32_t GetDiffuseSampleCount() const;
    std::int32_t GetSpecularSampleCount() const;
    std::int32_t GetTranslucentSampleCount() const;
    std::int32_t GetTransmittedSampleCount() const;
    // The sampling record's flags: the roulette probability is the reflectance capped
    // by the record's cap; the next flag; the caller wants the extra densities.
    bool IsProbabilityCapped() const;
    bool GetSampleFlag() const;
    bool WantsExtraPdfs() const;
    // The probability with which the sample was taken.
    void SetProbability(float p) const;
    void SetPdf(float pdf) const;
    void SetExtraPdfs(float forward, float reverse) const;
    float GetSampleScalar() const;
    void SetSampleScalar(float value) const;
    // Marks the sequence of the record as finished.
    void ClearLobeIndex() const;
    Vector GetSampleVector() const;
};

// The texture query.
class TextureQuery {
public:
    Vector* direction;  // as the caller passed it: shading-frame coordinates
    x::ShadingRecord* hit;  // null for explicit coordinates
    Vector* coordinates;    // the placed (scaled and offset) coordinates
    Color* color;           // the result
    BaseTexture* texture;

    Vector GetDirection() const { return direction ? *direction : Vector(); }
    // The direction carried to world axes by the hit's shading frame; unchanged
    // without a hit.
    Vector GetWorldDirection() const;
    Vector GetCoordinates() const { return coordinates ? *coordinates : Vector(); }
    // The hit point, or the coordinates without a hit.
    Vector GetPoint() const;
    // The shading normal, or (0, 0, 1) without a hit.
    Vector GetNormal() const;
    // The origin of the ray that made the hit, or (0, 0, 1) without a hit.
    Vector GetRayOrigin() const;
    void SetColor(const Color& c) const {
        if (color) *color = c;
    }
};

// --- the interface classes ---

class Object {
public:
    Object() = default;
    virtual ~Object() {}

    // A new object of the plug-in's class (the engine's clones ask for it).
    virtual Object* NewInstance() { return new Object; }
    virtual Text GetName() { return Text(); }
    virtual Text GetVersion() { return Text(); }
    virtual Text GetDescription() { return Text(); }
    // Components: named textures the object reads its colours from.
    virtual std::int32_t GetComponentCount() { return 0; }
    virtual Text GetComponentName(std::int32_t) { return Text(); }
    virtual std::int32_t GetParameterCount() { return 0; }
    virtual Text GetParameterName(std::int32_t) { return Text(); }
    virtual TextList GetParameterOptions(std::int32_t) { return TextList(); }
    virtual Text GetParameterHelp(std::int32_t) { return Text(); }
    virtual std::int32_t GetParameterType(std::int32_t) { return parameter_none; }
    virtual bool GetBooleanParameter(std::int32_t, bool&) { return false; }
    virtual bool GetIntegerParameter(std::int32_t, std::int32_t&) { return false; }
    virtual bool GetRealParameter(std::int32_t, float&) { return false; }
    virtual bool GetTextParameter(std::int32_t, Text&) { return false; }
    virtual bool GetColorParameter(std::int32_t, Color&) { return false; }
    virtual bool SetBooleanParameter(std::int32_t, bool) { return false; }
    virtual bool SetIntegerParameter(std::int32_t, std::int32_t) { return false; }
    virtual bool SetRealParameter(std::int32_t, float) { return false; }
    // The text belongs to the engine and lives for the call only.
    virtual bool SetTextParameter(std::int32_t, const char*) { return false; }
    virtual bool SetColorParameter(std::int32_t, const Color*) { return false; }
    // Parameter groups of the engine's property panels. A row is a parameter index,
    // a component index with group_component_bit set, or -1 for none.
    virtual std::int32_t GetGroupCount() { return 0; }
    virtual Text GetGroupName(std::int32_t) { return Text(); }
    virtual std::int32_t GetGroupSize(std::int32_t) { return 0; }
    virtual std::int32_t GetGroupParameter(std::int32_t, std::int32_t) { return -1; }
    // Releases a text this object returned and leaves it empty.
    virtual void FreeString(Text* text) {
        if (!text) return;
        delete[] text->buffer;
        text->buffer = nullptr;
    }
    // Releases a text list this object returned: empties the list first, then
    // releases its texts from the last to the first and the array.
    virtual void FreeStringArray(TextList* list) {
        if (!list) return;
        std::int32_t count = list->count;
        Text* texts = list->texts;
        list->count = 0;
        list->texts = nullptr;
        if (!texts) return;
        for (std::int32_t i = count; i-- > 0;) {
            delete[] texts[i].buffer;
            texts[i].buffer = nullptr;
        }
        delete[] texts;
    }
    // Destroys an object of this library; the engine's only way to free one.
    virtual void Delete(Object* object) { delete object; }
    // Index of the component or parameter of that name (whole text, letter case
    // counts), the lowest when several share it; -1 when absent.
    virtual std::int32_t FindComponent(const char* name) {
        return find_name(name, GetComponentCount(), &Object::GetComponentName);
    }
    virtual std::int32_t FindParameter(const char* name) {
        return find_name(name, GetParameterCount(), &Object::GetParameterName);
    }

private:
    std::int32_t find_name(const char* name, std::int32_t count, Text (Object::*name_of)(std::int32_t)) {
        if (!name) name = "";
        for (std::int32_t i = 0; i < count; ++i) {
            Text t = (this->*name_of)(i);
            // A null buffer is the empty text; the text is released (as the array it
            // was allocated as) whether or not it matched.
            bool equal = std::strcmp(t.c_str(), name) == 0;
            delete[] t.buffer;
            t.buffer = nullptr;
            if (equal) return i;
        }
        return -1;
    }
};

class Material : public Object {
public:
    // A plain material: a clone of a plug-in that does not make its own instances
    // still answers the material operations.
    Object* NewInstance() override { return new Material; }

    virtual std::int32_t Reserved() { return 0; }
    // The rendering operations, from here on: called from every render thread at
    // once, they only read the object (see the top of this header).
    // The component that textures a lobe (a lobe bit), -1 for none.
    virtual std::int32_t GetLobeComponent(std::uint32_t) { return -1; }
    // The lobes that have a texture.
    virtual std::uint32_t GetActiveLobes() { return 0; }
    // Samples a direction with the query's sampling record.
    virtual bool SampleWithRecord(MaterialQuery*) { return false; }
    // Takes sample number counter of the material's own sequence.
    virtual bool Sample(std::int32_t, MaterialQuery*) { return false; }
    // Writes the scattering value of the direction pair; returns the lobes that
    // contributed.
    virtual std::int32_t Evaluate(MaterialQuery*) { return 0; }
    virtual float GetPdf(MaterialQuery*) { return 0; }
    virtual float GetRouletteReflectance(MaterialQuery*) { return 0; }
};

class Light : public Object {
public:
    Object* NewInstance() override { return new Light; }

    // The rendering operations, from here on: called from every render thread at
    // once, they only read the object (see the top of this header).
    // Radiance arriving at the hit point; also whether the light sends light that way.
    virtual bool GetRadianceToPoint(LightQuery*) { return false; }
    virtual bool GetRadianceInDirection(LightQuery*) { return false; }
    virtual bool SampleEmission(LightQuery*) { return false; }
    virtual float GetEmissionPdf(LightQuery*) { return 0; }
};

class Texture : public Object {
public:
    Object* NewInstance() override { return new Texture; }

    // Writes the colour at the query's coordinates; the default writes black. Called
    // from every render thread at once, it only reads the object (see the top of this
    // header).
    virtual bool Evaluate(TextureQuery* query) {
        if (query) query->SetColor(Color());
        return false;
    }
};

}  // namespace OxelPlugin
