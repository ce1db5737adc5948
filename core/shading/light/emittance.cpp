/*
 * Answers for an emission that gives no light: the radiance and sampling queries return false
 * without touching their outputs, and the density is 0. Callers must test the result before
 * reading a colour or direction.
 */
#include "core/shading/light/emittance.h"

namespace x {

bool emittance::radiance_to_point(ShadingRecord&, const vec3&, shading_color&) const { return false; }
bool emittance::radiance_in_direction(ShadingRecord&, const vec3&, shading_color&) const { return false; }
bool emittance::emits_towards(ShadingRecord&, const vec3&) const { return false; }
bool emittance::nominal_radiance(ShadingRecord&, shading_color&) const { return false; }
bool emittance::sample_emission(ShadingRecord&, EmissionRecord&, vec3&, shading_color&) const { return false; }
float emittance::emission_pdf(ShadingRecord&, const EmissionRecord&, const vec3&) const { return 0; }
std::int32_t emittance::kind() const { return 0; }
// Goes through the virtual distance form, so overriding attenuation alone changes both.
float emittance::attenuation_at(const vec3& v) const { return attenuation(length(v)); }
float emittance::attenuation(float) const { return 1; }
bool emittance::is_inverse_square() const { return false; }
float emittance::cone_cosine() const { return 0; }
float emittance::cutoff_cosine() const { return 0; }
bool emittance::is_constant() const { return true; }
// Keeps emits_light false although the default side flags (1 | 4 = 5) pass both of its flag tests.
bool emittance::is_black() const { return true; }
bool emittance::leaves_record_alone() const { return false; }

}  // namespace x
