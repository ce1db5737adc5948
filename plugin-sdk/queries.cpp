// The query accessors plug-ins call back into the engine with. Everything here runs
// inside a rendering call: no allocation, no lock.
#include "core/shading/light/emittance.h"
#include "core/shading/hit/hitrecord.h"
#include "core/shading/light/material.h"
#include "core/kinds/all.h"
#include "core/math/random.h"
#include "plugin-sdk/adaptors.h"
#include "plugin-sdk/oxelplugin.h"

namespace OxelPlugin {

namespace {

Vector to_plugin(const x::vec3& v) { return {v.x, v.y, v.z}; }

// A record without a generator draws from the program-wide one, as a plain generator does.
float draw(x::random* generator) { return generator ? generator->next() : x::GlobalRandom.next(); }

// Without a hit this is (0, 0, 0), which can't be told apart from a hit at the world origin.
Vector hit_point(const x::ShadingRecord* hit) { return hit ? to_plugin(hit->shading_frame.origin) : Vector(); }
// The zero vector returned without a hit is not a unit normal; TextureQuery::GetNormal tests the
// hit itself so that it can answer (0, 0, 1) instead.
Vector hit_normal(const x::ShadingRecord* hit) { return hit ? to_plugin(hit->shading_frame.z_axis) : Vector(); }

// The cached model-frame point, or the hit point mapped into the model frame; the
// result is left in the record's slot without marking it valid.
Vector local_point(x::ShadingRecord* hit) {
    if (!hit) return Vector();
    // As the valid flag stays clear, the next call maps the point again instead of reading the
    // slot. The slot is written on a query that looks read-only, so a hit record must not be
    // shared between render threads.
    if (!hit->local_point_valid) hit->local_point = hit->model_frame.inverse_point(hit->shading_frame.origin);
    return to_plugin(hit->local_point);
}

// Component index of a list, or null.
const x::iconnector<x::texture>* component(const ComponentList& list, std::int32_t index) {
    // The cast lets one comparison reject both ends of the range: -1 becomes 4294967295, which
    // fails the test just as an index past the end does.
    std::uint32_t i = static_cast<std::uint32_t>(index);
    return i < list.count() ? &list[i] : nullptr;
}

std::int32_t lobe_count(const x::ScatterRecord* record, std::uint32_t lobe, std::uint32_t count) {
    return record && (record->lobe_mask & lobe) ? static_cast<std::int32_t>(count) : 0;
}

}  // namespace

// --- light query ---

float LightQuery::GetRandom() const { return draw(sample ? sample->generator : nullptr); }

void LightQuery::SetPdf(float pdf) const {
    if (sample) sample->pdf = pdf;
}

void LightQuery::SetSampleWord(std::uint32_t value) const {
    if (sample) sample->reserved = value;
}

Vector LightQuery::GetPoint() const { return hit_point(hit); }
Vector LightQuery::GetNormal() const { return hit_normal(hit); }
Vector LightQuery::GetLocalPoint() const { return local_point(hit); }

void LightQuery::GetComponentColor(std::int32_t index, const LightQuery* query, Color* out) {
    if (!out) return;
    *out = Color();
    // Black is already in out here, so each early return from this point leaves a defined colour.
    if (!query || !query->light || !query->hit) return;
    const x::iconnector<x::texture>* texture = component(query->light->components, index);
    if (!texture) return;
    // A light's component is always seen along +z, whatever direction the query holds; the
    // material version passes the given direction.
    static constexpr x::vec3 up{0, 0, 1};
    x::shading_color c(0, 0, 0);
    (*texture)->evaluate(up, *query->hit, c);
    // The hook works on the local colour, so out receives only the finished value.
    Oxel::Emittance::color_hook().apply(c);
    *out = {c.r, c.g, c.b};
}

// --- material query ---

Vector MaterialQuery::GetPoint() const { return hit_point(hit); }
Vector MaterialQuery::GetNormal() const { return hit_normal(hit); }
Vector MaterialQuery::GetLocalPoint() const { return local_point(hit); }

// A null out is allowed: the texture is still evaluated and the luminance returned.
float MaterialQuery::GetComponentColor(std::int32_t index, const MaterialQuery* query, Color* out) {
    Color black;
    if (out) *out = black;
    if (!query || !query->material || !query->hit) return 0;
    const x::iconnector<x::texture>* texture = component(query->material->components, index);
    if (!texture) return 0;
    x::vec3 given = query->given ? x::vec3(query->given->x, query->given->y, query->given->z) : x::vec3(0, 0, 1);
    // Starts black, so a texture that writes nothing yields black and not an indeterminate colour.
    x::shading_color c(0, 0, 0);
    (*texture)->evaluate(given, *query->hit, c);
    Oxel::Material::color_hook().apply(c);
    if (out) *out = {c.r, c.g, c.b};
    // Taken after the hook, so the luminance belongs to the same colour that out receives.
    return c.luminance();
}

float MaterialQuery::GetRandom() const { return draw(record ? record->generator : nullptr); }

// The count is read before lobe_count can test the record, hence the null test in the argument.
// With diffuse_samples at 4, the answer is 4 when the mask has the diffuse bit and 0 when it has
// not.
std::int32_t MaterialQuery::GetDiffuseSampleCount() const {
    return lobe_count(record, x::lobe::diffuse, record ? record->diffuse_samples : 0);
}
std::int32_t MaterialQuery::GetSpecularSampleCount() const {
    return lobe_count(record, x::lobe::specular, record ? record->specular_samples : 0);
}
std::int32_t MaterialQuery::GetTranslucentSampleCount() const {
    return lobe_count(record, x::lobe::translucent, record ? record->translucent_samples : 0);
}
std::int32_t MaterialQuery::GetTransmittedSampleCount() const {
    return lobe_count(record, x::lobe::transmitted, record ? record->transmitted_samples : 0);
}

bool MaterialQuery::IsProbabilityCapped() const { return record && record->roulette_cap; }
bool MaterialQuery::GetSampleFlag() const { return record && record->unscaled_transmission; }
bool MaterialQuery::WantsExtraPdfs() const { return record && record->forward_and_reverse; }

void MaterialQuery::SetProbability(float p) const {
    if (record) record->survival_probability = p;
}
void MaterialQuery::SetPdf(float pdf) const {
    if (record) record->pdf = pdf;
}
// Both densities are stored whether or not WantsExtraPdfs holds.
void MaterialQuery::SetExtraPdfs(float forward, float reverse) const {
    if (!record) return;
    record->forward_pdf = forward;
    record->reverse_pdf = reverse;
}

float MaterialQuery::GetSampleScalar() const { return record ? record->wavelength : 0; }
void MaterialQuery::SetSampleScalar(float value) const {
    if (record) record->wavelength = value;
}

void MaterialQuery::ClearLobeIndex() const {
    // All bits set is the finished mark; adding one to it would wrap to 0, the start of a
    // sequence.
    if (record) record->sample_index = ~std::uint32_t(0);
}

Vector MaterialQuery::GetSampleVector() const {
    // The weights are optional in a record; when present, the pointer must lead to at least three
    // floats.
    if (!record || !record->channel_weights) return Vector();
    const float* v = record->channel_weights;
    return {v[0], v[1], v[2]};
}

// --- texture query ---

Vector TextureQuery::GetWorldDirection() const {
    Vector d = GetDirection();
    if (!hit) return d;
    const x::transform& f = hit->shading_frame;
    // Sums the frame's axes weighted by the components and leaves out the origin, since a
    // direction has no position. For example, (0, 0, 1) gives z_axis, the shading normal.
    return to_plugin(f.x_axis * d.x + f.y_axis * d.y + f.z_axis * d.z);
}

Vector TextureQuery::GetPoint() const { return hit ? hit_point(hit) : GetCoordinates(); }
Vector TextureQuery::GetNormal() const { return hit ? hit_normal(hit) : Vector{0, 0, 1}; }
Vector TextureQuery::GetRayOrigin() const { return hit ? to_plugin(hit->ray_origin) : Vector{0, 0, 1}; }

}  // namespace OxelPlugin
