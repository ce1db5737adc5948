/*
 * Gives texture its default behaviour, which derived classes replace piece by piece;
 * ConstantTexture, for one, keeps the flat bump normal and the color_model answer from here.
 */
#include "core/shading/textures/texture.h"

namespace x {

// The local static is built on the first call, so static initialisers elsewhere can use it in any
// order.
const shading_color& texture::black() {
    static const shading_color zero(0, 0, 0);
    return zero;
}

void texture::evaluate(const vec3&, ShadingRecord&, shading_color& out) const { out = black(); }
void texture::evaluate_at(float, float, float, shading_color& out) const { out = black(); }
void texture::average_color(shading_color& out) const { out = black(); }
vec3 texture::bump_normal(ShadingRecord&) const { return vec3(0, 0, 1); }
std::int32_t texture::kind() const { return 0; }
std::int32_t texture::color_model() const { return rgb_model; }
bool texture::is_black() const { return true; }
bool texture::is_white() const { return false; }
bool texture::is_uniform() const { return true; }
bool texture::is_view_dependent() const { return false; }
bool texture::is_procedural() const { return false; }

}  // namespace x
