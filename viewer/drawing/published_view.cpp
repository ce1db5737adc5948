/*
 * Holds the published view and sizes markers from it: in perspective, depth 10 with focal factor 2
 * gives 10 * 0.75 / 2 = 3.75.
 */
#include "viewer/drawing/published_view.h"

#include <cfloat>
#include <cmath>

namespace Oxel {

GLPublishedView GLCurrentView;
float GLMousePosition[2] = {0, 0};
std::int32_t GLCarryAlong = -1;

float MarkerUnit(const x::vec3& point) {
    const GLPublishedView& v = GLCurrentView;
    if (v.parallel) return 1.5f * v.extent_y;
    x::vec3 n = v.z_axis;
    const float length = x::length(n);
    if (length >= FLT_MIN) n = n / length;
    return std::fabs(x::dot(n, point - v.eye)) * 0.75f / v.focal_factor;
}

}  // namespace Oxel
