#include "core/shading/procedural/ramp_texture.h"

#include "core/shading/textures/textures.h"

#include <algorithm>
#include <cmath>

namespace x {

namespace {

shading_color blend(const shading_color& a, float wa, const shading_color& b, float wb) {
    return shading_color(a.r * wa + b.r * wb, a.g * wa + b.g * wb, a.b * wa + b.b * wb);
}

}  // namespace

void RampTexture::grow_to(std::size_t n) {
    if (colors_.size() >= n) return;
    colors_.resize(n, shading_color(0, 0, 0));
    positions_.resize(n, 0.0f);
}

bool RampTexture::set_stop_color(std::size_t i, const shading_color& c) {
    if (i >= max_stops) return false;
    grow_to(i + 1);
    colors_[i] = c;
    update_average();
    return true;
}

bool RampTexture::set_stop_position(std::size_t i, float position) {
    if (i >= max_stops) return false;
    grow_to(i + 1);
    positions_[i] = position;
    update_average();
    return true;
}

bool RampTexture::add_stop() {
    if (colors_.size() >= max_stops) return false;
    grow_to(colors_.size() + 1);
    update_average();
    return true;
}

void RampTexture::remove_stops() {
    std::vector<shading_color>().swap(colors_);
    std::vector<float>().swap(positions_);
    average_ = shading_color(0, 0, 0);
}

shading_color RampTexture::lookup(float t) const {
    if (!std::isfinite(t)) return colors_[0];
    float u = t - std::floor(t);
    // Just below 0, t - floor(t) rounds up to 1: the top of the period.
    const std::size_t n = colors_.size();
    if (positions_[0] > u) return colors_[0];
    for (std::size_t k = 1; k < n; ++k) {
        const float hi = positions_[k];
        if (hi > u) {
            // Stop k-1 lies at or below u: stop 0 passed the test above, and any later
            // one would have ended the search.
            const float lo = positions_[k - 1];
            const float width = hi - lo;
            return blend(colors_[k - 1], (hi - u) / width, colors_[k], (u - lo) / width);
        }
    }
    return colors_[n - 1];
}

shading_color RampTexture::color_at(float t) const {
    if (colors_.empty()) return shading_color(0, 0, 0);
    if (colors_.size() == 1) return colors_[0];
    return lookup(t);
}

void RampTexture::update_average() {
    const std::size_t n = colors_.size();
    if (n < 2) {
        average_ = n ? colors_[0] : shading_color(0, 0, 0);
        return;
    }
    // Between two neighbouring breakpoints (the positions inside the period, and its
    // ends) the same interval answers every lookup, so the colour is linear there and
    // its mean is the colour at the middle.
    std::vector<float> cuts{0.0f, 1.0f};
    for (float p : positions_)
        if (p > 0 && p < 1) cuts.push_back(p);
    std::sort(cuts.begin(), cuts.end());
    double r = 0, g = 0, b = 0;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        const float width = cuts[i + 1] - cuts[i];
        if (width <= 0) continue;
        const shading_color c = lookup(cuts[i] + width / 2);
        r += double(c.r) * width;
        g += double(c.g) * width;
        b += double(c.b) * width;
    }
    average_ = shading_color(float(r), float(g), float(b));
}

void RampTexture::evaluate(const vec3&, ShadingRecord& hit, shading_color& out) const {
    if (colors_.size() < 2) {
        out = color_at(0);
        return;
    }
    const vec3 q = place(pattern_point(hit));
    out = lookup(q.x + q.y + q.z);
}

void RampTexture::evaluate_at(float u, float v, float w, shading_color& out) const {
    if (colors_.size() < 2) {
        out = color_at(0);
        return;
    }
    const vec3 q = place({u, v, w});
    out = lookup(q.x + q.y + q.z);
}

void RampTexture::average_color(shading_color& out) const { out = average_; }
std::int32_t RampTexture::kind() const { return texture_kind::ramp; }
bool RampTexture::is_black() const { return colors_.empty(); }
bool RampTexture::is_uniform() const { return colors_.size() < 2; }

}  // namespace x
