/*
 * Lets plug-in lights, materials and textures take part in rendering: a call from the renderer is
 * packed into a query, handed to the plug-in object, and the answer copied back. Vectors and
 * colours travel as local copies in the plug-in's own types, so a result counts only where the
 * method stores it afterwards, while the hit is passed by address. Lights and materials also size
 * their component list from the object when constructed, and the material's lobe lookups index
 * that list later. Each adaptor releases its plug-in object on destruction.
 */
#include "plugin-sdk/adaptors.h"

#include "core/math/random.h"

namespace OxelPlugin {

namespace {

// Plug-in kinds of the three templates.
constexpr std::int32_t plugin_kind = 10000;

Vector to_plugin(const x::vec3& v) { return {v.x, v.y, v.z}; }
x::vec3 from_plugin(const Vector& v) { return {v.x, v.y, v.z}; }
Color to_plugin(const x::shading_color& c) { return {c.r, c.g, c.b}; }
// Writes the three channels in place and leaves anything else in the target as it was.
void store(const Color& c, x::shading_color& out) {
    out.r = c.red;
    out.g = c.green;
    out.b = c.blue;
}

// Empty handles for each component the object reports, within the bound.
void size_components(ComponentList& list, Object* object) {
    std::int32_t n = object ? object->GetComponentCount() : 0;
    // The count comes from the plug-in, so it is bounded before the cast to an unsigned size: a
    // reported -1 becomes 0 instead of a huge number, and anything above max_components is cut to
    // it.
    if (n < 0) n = 0;
    if (n > max_components) n = max_components;
    list.reallocate(static_cast<std::size_t>(n));
    list.set_count(static_cast<std::size_t>(n));
}

}  // namespace

// --- light ---

BaseLight::BaseLight(const x::iconnector<Light>& object) : plugin(object) {
    scale = 1.0f;
    size_components(components, plugin.get());
}

BaseLight::~BaseLight() { ReleasePluginObject(plugin); }

// The colour starts as the caller's, so a plug-in that leaves it alone leaves out unchanged. It is
// copied back even when the answer is false.
bool BaseLight::radiance_to_point(x::ShadingRecord& hit, const x::vec3& v, x::shading_color& out) const {
    Vector direction = to_plugin(v);
    Color colour = to_plugin(out);
    LightQuery query{nullptr, &hit, &direction, &colour, const_cast<BaseLight*>(this)};
    bool answer = object()->GetRadianceToPoint(&query);
    store(colour, out);
    return answer;
}

bool BaseLight::radiance_in_direction(x::ShadingRecord& hit, const x::vec3& v, x::shading_color& out) const {
    Vector direction = to_plugin(v);
    Color colour = to_plugin(out);
    LightQuery query{nullptr, &hit, &direction, &colour, const_cast<BaseLight*>(this)};
    bool answer = object()->GetRadianceInDirection(&query);
    store(colour, out);
    return answer;
}

// Runs the plug-in's full radiance query and drops the colour, so it costs as much as
// radiance_to_point.
bool BaseLight::emits_towards(x::ShadingRecord& hit, const x::vec3& v) const {
    Vector direction = to_plugin(v);
    Color scratch;
    LightQuery query{nullptr, &hit, &direction, &scratch, const_cast<BaseLight*>(this)};
    return object()->GetRadianceToPoint(&query);
}

bool BaseLight::nominal_radiance(x::ShadingRecord&, x::shading_color&) const { return false; }

bool BaseLight::sample_emission(x::ShadingRecord& hit, x::EmissionRecord& record, x::vec3& direction,
                                x::shading_color& out) const {
    // The direction goes both ways: the caller's value goes in, and whatever the plug-in leaves
    // there is copied back, whether or not it reports success.
    Vector sampled = to_plugin(direction);
    Color colour = to_plugin(out);
    LightQuery query{&record, &hit, &sampled, &colour, const_cast<BaseLight*>(this)};
    bool answer = object()->SampleEmission(&query);
    direction = from_plugin(sampled);
    store(colour, out);
    return answer;
}

float BaseLight::emission_pdf(x::ShadingRecord& hit, const x::EmissionRecord& record,
                              const x::vec3& direction) const {
    // The caller's record is read-only here: the plug-in works on a copy that shares
    // its generator.
    x::EmissionRecord copy = record;
    Vector v = to_plugin(direction);
    // There is no colour in this query, so a plug-in's GetEmissionPdf must not touch that pointer.
    LightQuery query{&copy, &hit, &v, nullptr, const_cast<BaseLight*>(this)};
    return object()->GetEmissionPdf(&query);
}

std::int32_t BaseLight::kind() const { return plugin_kind; }

float BaseLight::attenuation(float d) const {
    // With coefficients 0, 0, 1 a distance of 2 gives 0.25, which a minimum of 0.5 would raise to
    // 0.5. At distance 0 the division gives infinity, and the upper limit is returned.
    float a = 1.0f / (attenuation_constant + attenuation_linear * d + attenuation_quadratic * d * d);
    if (a < attenuation_min) return attenuation_min;
    if (a > attenuation_max) return attenuation_max;
    return a;
}

bool BaseLight::is_inverse_square() const {
    // The limits count as well as the coefficients: a minimum above 0 or a smaller maximum would
    // bend the curve away from 1/d² at far or near distances.
    return attenuation_constant == 0 && attenuation_linear == 0 && attenuation_quadratic == 1 &&
           attenuation_min == 0 && attenuation_max >= std::numeric_limits<float>::max();
}

bool BaseLight::is_constant() const { return false; }
bool BaseLight::is_black() const { return scale == 0; }

// --- material ---

BaseMaterial::BaseMaterial(const x::iconnector<Material>& object) : plugin(object) {
    size_components(components, plugin.get());
}

BaseMaterial::~BaseMaterial() { ReleasePluginObject(plugin); }

// The return value is the plug-in's own lobe bits; can_scatter relies on 0 meaning that nothing
// scatters.
std::uint32_t BaseMaterial::evaluate(const x::vec3& v, x::ShadingRecord& hit, const x::vec3& l,
                                     x::shading_color& out, std::uint32_t) const {
    Vector given = to_plugin(v), sampled = to_plugin(l);
    Color colour = to_plugin(out);
    MaterialQuery query{nullptr, &given, &hit, &sampled, &colour, const_cast<BaseMaterial*>(this)};
    std::int32_t lobes = object()->Evaluate(&query);
    store(colour, out);
    return static_cast<std::uint32_t>(lobes);
}

bool BaseMaterial::can_scatter(const x::vec3& v, x::ShadingRecord& hit, const x::vec3& l,
                               std::uint32_t lobe_mask) const {
    // Evaluates in full and discards the colour, since only the lobe bits matter here.
    x::shading_color scratch(0, 0, 0);
    return evaluate(v, hit, l, scratch, lobe_mask) != 0;
}

bool BaseMaterial::sample(const x::vec3& v, x::ShadingRecord& hit, x::ScatterRecord& record, x::vec3& l,
                          x::shading_color& weight) const {
    Vector given = to_plugin(v), sampled = to_plugin(l);
    Color colour = to_plugin(weight);
    MaterialQuery query{&record, &given, &hit, &sampled, &colour, const_cast<BaseMaterial*>(this)};
    bool answer = object()->SampleWithRecord(&query);
    l = from_plugin(sampled);
    store(colour, weight);
    return answer;
}

bool BaseMaterial::sample_default(const x::vec3& v, x::ShadingRecord& hit, x::ScatterRecord& record, x::vec3& l,
                                  x::shading_color& weight) const {
    Vector given = to_plugin(v), sampled = to_plugin(l);
    Color colour = to_plugin(weight);
    MaterialQuery query{&record, &given, &hit, &sampled, &colour, const_cast<BaseMaterial*>(this)};
    // The plug-in sees the index before it advances: 0 on a call that leaves 1 behind. All ones
    // reaches it as -1 and is kept, because adding one would wrap to 0 and start the sequence
    // again.
    bool answer = object()->Sample(static_cast<std::int32_t>(record.sample_index), &query);
    // All ones is the finished sequence.
    if (record.sample_index != ~std::uint32_t(0)) ++record.sample_index;
    l = from_plugin(sampled);
    store(colour, weight);
    return answer;
}

float BaseMaterial::pdf(const x::vec3& v, x::ShadingRecord& hit, const x::ScatterRecord& record, const x::vec3& l,
                        bool) const {
    x::ScatterRecord copy = record;  // read-only for the caller
    Vector given = to_plugin(v), sampled = to_plugin(l);
    MaterialQuery query{&copy, &given, &hit, &sampled, nullptr, const_cast<BaseMaterial*>(this)};
    return object()->GetPdf(&query);
}

float BaseMaterial::roulette_reflectance(const x::vec3& v, x::ShadingRecord& hit,
                                         const x::ScatterRecord& record) const {
    x::ScatterRecord copy = record;
    Vector given = to_plugin(v);
    // Neither a sampled direction nor a colour exists here, so the plug-in has only the given
    // direction, the hit and the record copy to work from.
    MaterialQuery query{&copy, &given, &hit, nullptr, nullptr, const_cast<BaseMaterial*>(this)};
    return object()->GetRouletteReflectance(&query);
}

std::int32_t BaseMaterial::kind() const { return plugin_kind; }
std::uint32_t BaseMaterial::active_lobes() const { return object()->GetActiveLobes(); }

x::iconnector<x::texture> BaseMaterial::lobe_texture(std::uint32_t lobe) const {
    // The cast lets one comparison reject both ends: a component of -1 becomes 4294967295, which
    // is beyond any count, and the result is an empty connector.
    std::uint32_t c = static_cast<std::uint32_t>(object()->GetLobeComponent(lobe));
    return c < components.count() ? components[c] : x::iconnector<x::texture>();
}

bool BaseMaterial::GetLobeColor(x::ShadingRecord& hit, x::shading_color& out, std::uint32_t lobe) const {
    std::uint32_t c = static_cast<std::uint32_t>(object()->GetLobeComponent(lobe));
    // A lobe without a component leaves out untouched.
    if (c >= components.count()) return false;
    // The caller gives no direction, so a fixed one stands in; a component that depends on the
    // view answers for this one alone.
    static constexpr x::vec3 up{0, 0, 1};
    components[c]->evaluate(up, hit, out);
    return true;
}

// --- texture ---

BaseTexture::BaseTexture(const x::iconnector<Texture>& object) : plugin(object) {}

BaseTexture::~BaseTexture() { ReleasePluginObject(plugin); }

void BaseTexture::evaluate(const x::vec3& direction, x::ShadingRecord& hit, x::shading_color& out) const {
    Vector d = to_plugin(direction);
    // The plug-in receives coordinates with the placement already applied and must not apply it
    // again.
    Vector coordinates = to_plugin(place(pattern_point(hit)));
    Color colour = to_plugin(out);
    TextureQuery query{&d, &hit, &coordinates, &colour, const_cast<BaseTexture*>(this)};
    object()->Evaluate(&query);
    store(colour, out);
}

void BaseTexture::evaluate_at(float u, float v, float w, x::shading_color& out) const {
    Vector d{0, 0, 1};
    Vector coordinates = to_plugin(place({u, v, w}));
    Color colour = to_plugin(out);
    // There is no hit when only coordinates are given, so a plug-in's Evaluate has to cope with a
    // null one. The direction is a fixed +z, and the coordinates are placed as in evaluate().
    TextureQuery query{&d, nullptr, &coordinates, &colour, const_cast<BaseTexture*>(this)};
    object()->Evaluate(&query);
    store(colour, out);
}

std::int32_t BaseTexture::kind() const { return plugin_kind; }
std::int32_t BaseTexture::color_model() const { return rgb_model; }
// The plug-in is not asked for these properties. The fixed answers promise nothing about its
// colour: it may be non-black, vary over the surface and change with the direction that evaluate()
// passes in.
bool BaseTexture::is_black() const { return false; }
bool BaseTexture::is_uniform() const { return false; }
bool BaseTexture::is_view_dependent() const { return true; }

}  // namespace OxelPlugin
